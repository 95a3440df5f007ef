// Clauses and ground atoms kept packed: fixed-size little-endian records in
// shared pools (terms, atoms, u32 lists, clause and ground-atom records), in
// exactly the layout of an input document's program sections.
//
// A program read from a document therefore adopts the document's own checked
// sections instead of decoding millions of clauses into separate lists: the
// table keeps the document bytes alive and hands out views that decode a
// record when it is looked at. A program assembled natively encodes its
// records into a pool of its own once. Tables are immutable and share their
// bytes when copied; editing means building a new table.
//
// Term records are 12 bytes: tag (0 variable, 1 individual, 2 data constant),
// sort (program encoding), two zero bytes, then two u32 IDs, the second
// 0xFFFFFFFF unless the term is a data constant. Records reach a table only
// in that canonical form, so equal terms have equal bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/little_endian.hpp"
#include "rules/records.hpp"

namespace tarnwick::rules {

inline constexpr size_t kTermRecordBytes = 12;
inline constexpr size_t kAtomRecordBytes = 12;    // predicate, first term, term count
inline constexpr size_t kClauseRecordBytes = 36;  // ID, body, head, provenance and join-order ranges
inline constexpr size_t kGroundRecordBytes = 20;  // predicate, term range, provenance range
inline constexpr uint32_t kAbsentTermId = 0xFFFFFFFFu;

inline Term decode_term_record(const uint8_t* r) {
    const uint32_t first = common::load_u32(r + 4);
    switch (r[0]) {
        case 0:
            return Variable{first, static_cast<ProgramSort>(r[1])};
        case 1:
            return IndividualTerm{first};
        default:
            return DataConstant{first, common::load_u32(r + 8)};
    }
}

void encode_term_record(const Term& term, uint8_t* out);

// A random-access range of records decoded on access. `Range` supplies
// `value_type`, `size()` and `at(const uint8_t* record)`, and its records
// are `Stride` bytes apart.
template <class Range, size_t Stride>
class PackedIterator {
public:
    using value_type = typename Range::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;
    using iterator_category = std::input_iterator_tag;

    PackedIterator() = default;
    PackedIterator(const Range* range, const uint8_t* record) : range_(range), record_(record) {}
    value_type operator*() const { return range_->at(record_); }
    PackedIterator& operator++() {
        record_ += Stride;
        return *this;
    }
    PackedIterator operator++(int) {
        PackedIterator before = *this;
        record_ += Stride;
        return before;
    }
    friend bool operator==(const PackedIterator& a, const PackedIterator& b) { return a.record_ == b.record_; }

private:
    const Range* range_ = nullptr;
    const uint8_t* record_ = nullptr;
};

class TermRange {
public:
    using value_type = Term;
    using iterator = PackedIterator<TermRange, kTermRecordBytes>;

    TermRange() = default;
    TermRange(const uint8_t* records, uint32_t count) : records_(records), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Term operator[](size_t i) const { return decode_term_record(records_ + kTermRecordBytes * i); }
    Term at(const uint8_t* record) const { return decode_term_record(record); }
    iterator begin() const { return iterator(this, records_); }
    iterator end() const { return iterator(this, records_ + kTermRecordBytes * count_); }
    const uint8_t* records() const { return records_; }
    TermList to_list() const;
    friend bool operator==(const TermRange& a, const TermRange& b) {
        return a.count_ == b.count_ && (a.count_ == 0 || std::memcmp(a.records_, b.records_, kTermRecordBytes * a.count_) == 0);
    }

private:
    const uint8_t* records_ = nullptr;
    uint32_t count_ = 0;
};

class IdRange {
public:
    using value_type = uint32_t;
    using iterator = PackedIterator<IdRange, 4>;

    IdRange() = default;
    IdRange(const uint8_t* values, uint32_t count) : values_(values), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint32_t operator[](size_t i) const { return common::load_u32(values_ + 4 * i); }
    uint32_t at(const uint8_t* value) const { return common::load_u32(value); }
    iterator begin() const { return iterator(this, values_); }
    iterator end() const { return iterator(this, values_ + 4 * count_); }
    IdList to_list() const;
    friend bool operator==(const IdRange& a, const IdRange& b) {
        return a.count_ == b.count_ && (a.count_ == 0 || std::memcmp(a.values_, b.values_, 4 * a.count_) == 0);
    }

private:
    const uint8_t* values_ = nullptr;
    uint32_t count_ = 0;
};

struct AtomView {
    uint32_t predicate_id = 0;
    TermRange arguments;
    Atom decode() const;
    friend bool operator==(const AtomView&, const AtomView&) = default;
};

class AtomRange {
public:
    using value_type = AtomView;
    using iterator = PackedIterator<AtomRange, kAtomRecordBytes>;

    AtomRange() = default;
    AtomRange(const uint8_t* records, const uint8_t* terms, uint32_t count)
        : records_(records), terms_(terms), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    AtomView operator[](size_t i) const { return at(records_ + kAtomRecordBytes * i); }
    AtomView at(const uint8_t* r) const {
        return AtomView{common::load_u32(r),
                        TermRange(terms_ + kTermRecordBytes * common::load_u32(r + 4), common::load_u32(r + 8))};
    }
    iterator begin() const { return iterator(this, records_); }
    iterator end() const { return iterator(this, records_ + kAtomRecordBytes * count_); }
    AtomList to_list() const;
    friend bool operator==(const AtomRange& a, const AtomRange& b);

private:
    const uint8_t* records_ = nullptr;
    const uint8_t* terms_ = nullptr;
    uint32_t count_ = 0;
};

struct ClauseView {
    uint32_t clause_id = 0;
    AtomRange body;
    AtomRange head;
    IdRange join_order;
    IdRange provenance_ids;
    DLClause decode() const;
    friend bool operator==(const ClauseView&, const ClauseView&) = default;
};

struct GroundAtomView {
    uint32_t predicate_id = 0;
    TermRange arguments;
    IdRange provenance_ids;
    GroundAtom decode() const;
    friend bool operator==(const GroundAtomView&, const GroundAtomView&) = default;
};

// The pools a table's records point into, and who keeps them alive.
struct PackedPools {
    std::shared_ptr<const void> owner;
    const uint8_t* terms = nullptr;
    const uint8_t* atoms = nullptr;
    const uint8_t* ids = nullptr;
    // Records in each pool; a table is only built over records whose every
    // range lies inside these.
    uint64_t term_count = 0;
    uint64_t atom_count = 0;
    uint64_t id_count = 0;
};

// What the clause and ground-atom tables share: records of one size in ID
// order, decoded to views on access and to records on request, and compared
// by content. `Derived` supplies `at(const uint8_t* record)`.
template <class Derived, class View, class Record, size_t Stride>
class PackedTable {
public:
    using value_type = View;
    using iterator = PackedIterator<Derived, Stride>;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    View operator[](size_t i) const { return self().at(records_ + Stride * i); }
    iterator begin() const { return iterator(&self(), records_); }
    iterator end() const { return iterator(&self(), records_ + Stride * count_); }
    std::vector<Record> to_vector() const {
        std::vector<Record> out;
        out.reserve(count_);
        for (const View& view : *this) out.push_back(view.decode());
        return out;
    }
    friend bool operator==(const Derived& a, const Derived& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

protected:
    PackedTable() = default;
    // `records` are records whose every range lies inside the pools.
    PackedTable(PackedPools pools, const uint8_t* records, size_t count)
        : pools_(std::move(pools)), records_(records), count_(count) {}
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    PackedPools pools_;
    const uint8_t* records_ = nullptr;
    size_t count_ = 0;
};

// Clauses in ID order. Building one from records throws std::bad_alloc when
// the pools cannot be allocated or would exceed u32 indexes, as a vector's
// allocation does, so callers catch it where they allocate in bulk.
class ClauseTable : public PackedTable<ClauseTable, ClauseView, DLClause, kClauseRecordBytes> {
public:
    ClauseTable() = default;
    ClauseTable(std::span<const DLClause> clauses);
    ClauseTable(const std::vector<DLClause>& clauses) : ClauseTable(std::span<const DLClause>(clauses)) {}
    ClauseTable(std::initializer_list<DLClause> clauses)
        : ClauseTable(std::span<const DLClause>(clauses.begin(), clauses.size())) {}
    // Views `records` (whole clause records) over `pools`, after checking
    // that every range of every record, and the term range of every atom
    // they name, lies inside its pool; none when one does not.
    static std::optional<ClauseTable> adopt(PackedPools pools, std::span<const uint8_t> records);
    ClauseView at(const uint8_t* r) const;

private:
    ClauseTable(PackedPools pools, const uint8_t* records, size_t count)
        : PackedTable(std::move(pools), records, count) {}
};

// Ground atoms in order (facts of one polarity); the same allocation rules.
class GroundAtomTable : public PackedTable<GroundAtomTable, GroundAtomView, GroundAtom, kGroundRecordBytes> {
public:
    GroundAtomTable() = default;
    GroundAtomTable(std::span<const GroundAtom> atoms);
    GroundAtomTable(const std::vector<GroundAtom>& atoms) : GroundAtomTable(std::span<const GroundAtom>(atoms)) {}
    GroundAtomTable(std::initializer_list<GroundAtom> atoms)
        : GroundAtomTable(std::span<const GroundAtom>(atoms.begin(), atoms.size())) {}
    // As ClauseTable::adopt, for ground-atom records.
    static std::optional<GroundAtomTable> adopt(PackedPools pools, std::span<const uint8_t> records);
    GroundAtomView at(const uint8_t* r) const {
        return GroundAtomView{
            common::load_u32(r),
            TermRange(pools_.terms + kTermRecordBytes * common::load_u32(r + 4), common::load_u32(r + 8)),
            IdRange(pools_.ids + 4 * static_cast<size_t>(common::load_u32(r + 12)), common::load_u32(r + 16))};
    }

private:
    GroundAtomTable(PackedPools pools, const uint8_t* records, size_t count)
        : PackedTable(std::move(pools), records, count) {}
};

}  // namespace tarnwick::rules
