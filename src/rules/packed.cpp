// Encoding natively assembled clauses and ground atoms into packed pools, and
// decoding views back into records. Pools are sized in one pass first, so an
// encoding allocates once and never leaves a half-built table behind.
#include "rules/packed.hpp"

#include <limits>
#include <new>

namespace tarnwick::rules {

namespace {

using common::store_u32;

// Sizes of the pools a batch of records needs, counted in 64 bits and refused
// beyond u32 indexes, the width of every reference inside a record.
struct PoolCounts {
    // Element counts rather than bytes; PoolWriter multiplies them by the record sizes.
    uint64_t terms = 0;
    uint64_t atoms = 0;
    uint64_t ids = 0;
    // The largest accepted count is 4294967295, so the writer's u32 counters reach their final
    // value without wrapping.
    void check() const {
        constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
        if (terms > kMax || atoms > kMax || ids > kMax) throw std::bad_alloc();
    }
};

// One owned buffer holding every pool of a table, written front to back.
class PoolWriter {
public:
    // Lays the buffer out as terms, atoms, IDs, records. With 3 terms, 2 atoms, 1 ID and one
    // clause, the atoms start at byte 36, the IDs at 60, the records at 64, and the buffer is 100
    // bytes long.
    PoolWriter(const PoolCounts& counts, size_t record_bytes, size_t records) {
        counts.check();
        const size_t terms = kTermRecordBytes * counts.terms;
        const size_t atoms = kAtomRecordBytes * counts.atoms;
        const size_t ids = 4 * counts.ids;
        auto bytes = std::make_shared<std::vector<uint8_t>>(terms + atoms + ids + record_bytes * records);
        term_at_ = bytes->data();
        atom_at_ = term_at_ + terms;
        id_at_ = atom_at_ + atoms;
        records_ = id_at_ + ids;
        record_at_ = records_;
        // Copies the cursors while they still stand at the pool starts; later writes move the
        // cursors but not these pointers. Moving the shared pointer leaves the buffer where it is.
        pools_ = PackedPools{std::move(bytes), term_at_, atom_at_, id_at_, counts.terms, counts.atoms, counts.ids};
    }

    // Each returns the index of the first element written.
    uint32_t terms(const TermList& list) {
        // An empty list returns the next free index, which may equal the pool size; range_inside
        // accepts that when the count is 0.
        const uint32_t first = next_term_;
        for (const Term& t : list) {
            encode_term_record(t, term_at_);
            term_at_ += kTermRecordBytes;
            ++next_term_;
        }
        return first;
    }
    // Arguments go to the term pool, so the atom records of one list stay adjacent. On a fresh
    // writer, a two-argument atom followed by a one-argument atom stores term ranges (0, 2) and
    // (2, 1) and returns 0.
    uint32_t atoms(const AtomList& list) {
        const uint32_t first = next_atom_;
        for (const Atom& a : list) {
            const uint32_t term_first = terms(a.arguments);
            store_u32(atom_at_, a.predicate_id);
            store_u32(atom_at_ + 4, term_first);
            store_u32(atom_at_ + 8, static_cast<uint32_t>(a.arguments.size()));
            atom_at_ += kAtomRecordBytes;
            ++next_atom_;
        }
        return first;
    }
    uint32_t ids(const IdList& list) {
        const uint32_t first = next_id_;
        for (uint32_t id : list) {
            store_u32(id_at_, id);
            id_at_ += 4;
            ++next_id_;
        }
        return first;
    }
    // Nothing marks where a record ends, so a caller must write exactly nine fields per clause or
    // five per ground atom.
    void field(uint32_t value) {
        store_u32(record_at_, value);
        record_at_ += 4;
    }
    void range(uint32_t first, size_t count) {
        field(first);
        field(static_cast<uint32_t>(count));
    }

    // The table copies this, owner included, which keeps the buffer alive after the writer is
    // gone.
    const PackedPools& pools() const { return pools_; }
    const uint8_t* records() const { return records_; }

private:
    PackedPools pools_;
    uint8_t* records_ = nullptr;
    uint8_t* term_at_ = nullptr;
    uint8_t* atom_at_ = nullptr;
    uint8_t* id_at_ = nullptr;
    uint8_t* record_at_ = nullptr;
    // These count elements while the cursors above advance in bytes; each pair must move together.
    uint32_t next_term_ = 0;
    uint32_t next_atom_ = 0;
    uint32_t next_id_ = 0;
};

}  // namespace

void encode_term_record(const Term& term, uint8_t* out) {
    // Clears the two padding bytes and leaves tag 0 for a variable. TermRange compares raw bytes,
    // so stray values here would make equal terms differ.
    std::memset(out, 0, kTermRecordBytes);
    uint32_t first = 0;
    uint32_t second = kAbsentTermId;
    if (const auto* v = std::get_if<Variable>(&term)) {
        out[1] = sort_code(v->sort);
        first = v->index;
    } else if (const auto* i = std::get_if<IndividualTerm>(&term)) {
        out[0] = 1;
        // decode_term_record ignores this sort for individuals, but it must be constant for the
        // bytes to compare equal.
        out[1] = sort_code(ProgramSort::object);
        first = i->individual_id;
    } else {
        const auto& d = std::get<DataConstant>(term);
        out[0] = 2;
        out[1] = sort_code(ProgramSort::data);
        first = d.source_literal_id;
        // Both IDs take part in byte comparison, so constants sharing an identity but not a source
        // literal are unequal.
        second = d.data_identity_id;
    }
    common::store_u32(out + 4, first);
    common::store_u32(out + 8, second);
}

// The list is a copy and no longer depends on the packed bytes.
TermList TermRange::to_list() const {
    TermList out;
    out.reserve(count_);
    for (const Term& t : *this) out.push_back(t);
    return out;
}

IdList IdRange::to_list() const {
    IdList out;
    out.reserve(count_);
    for (uint32_t id : *this) out.push_back(id);
    return out;
}

Atom AtomView::decode() const { return Atom{predicate_id, arguments.to_list()}; }

AtomList AtomRange::to_list() const {
    AtomList out;
    out.reserve(count_);
    for (const AtomView& a : *this) out.push_back(a.decode());
    return out;
}

// Atom records hold term pool indexes, so their bytes can differ for equal atoms, say first term 0
// in one table and 7 in another. Comparing views follows the index and compares predicate and
// argument bytes instead.
bool operator==(const AtomRange& a, const AtomRange& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

DLClause ClauseView::decode() const {
    return DLClause{clause_id, body.to_list(), head.to_list(), join_order.to_list(), provenance_ids.to_list()};
}

GroundAtom GroundAtomView::decode() const {
    return GroundAtom{predicate_id, arguments.to_list(), provenance_ids.to_list()};
}

// Does no bounds checks: it relies on adopt or the encoding constructor having made every range
// valid. The view holds bare pointers, so some table sharing the bytes must outlive it.
ClauseView ClauseTable::at(const uint8_t* r) const {
    using common::load_u32;
    // The view lists join order before provenance, while the record stores provenance at 20 and
    // join order at 28. The casts keep the ID offset out of 32-bit arithmetic, where index
    // 1073741824 times 4 would wrap to 0.
    return ClauseView{load_u32(r),
                      AtomRange(pools_.atoms + kAtomRecordBytes * load_u32(r + 4), pools_.terms, load_u32(r + 8)),
                      AtomRange(pools_.atoms + kAtomRecordBytes * load_u32(r + 12), pools_.terms, load_u32(r + 16)),
                      IdRange(pools_.ids + 4 * static_cast<size_t>(load_u32(r + 28)), load_u32(r + 32)),
                      IdRange(pools_.ids + 4 * static_cast<size_t>(load_u32(r + 20)), load_u32(r + 24))};
}

namespace {

bool range_inside(uint32_t first, uint32_t count, uint64_t pool) {
    // Widening first keeps the sum exact: 4294967295 + 2 gives 4294967297, not 1.
    return uint64_t(first) + count <= pool;
}

// Atoms [first, first + count) and the term range of each.
bool atoms_inside(const PackedPools& pools, uint32_t first, uint32_t count) {
    // Must precede the loop, which reads the atom records this range names.
    if (!range_inside(first, count, pools.atom_count)) return false;
    for (uint64_t a = first; a < uint64_t(first) + count; ++a) {
        const uint8_t* atom = pools.atoms + kAtomRecordBytes * a;
        if (!range_inside(common::load_u32(atom + 4), common::load_u32(atom + 8), pools.term_count)) return false;
    }
    return true;
}

}  // namespace

// Keeps a bare pointer to the records, so the owner in the pools must keep those bytes alive too.
// Empty input yields an empty table.
std::optional<ClauseTable> ClauseTable::adopt(PackedPools pools, std::span<const uint8_t> records) {
    using common::load_u32;
    // 72 bytes make two records; 40 are refused.
    if (records.size() % kClauseRecordBytes != 0) return std::nullopt;
    const size_t count = records.size() / kClauseRecordBytes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = records.data() + kClauseRecordBytes * i;
        if (!atoms_inside(pools, load_u32(r + 4), load_u32(r + 8)) ||
            !atoms_inside(pools, load_u32(r + 12), load_u32(r + 16)) ||
            !range_inside(load_u32(r + 20), load_u32(r + 24), pools.id_count) ||
            !range_inside(load_u32(r + 28), load_u32(r + 32), pools.id_count))
            return std::nullopt;
    }
    return ClauseTable(std::move(pools), records.data(), count);
}

std::optional<GroundAtomTable> GroundAtomTable::adopt(PackedPools pools, std::span<const uint8_t> records) {
    using common::load_u32;
    if (records.size() % kGroundRecordBytes != 0) return std::nullopt;
    const size_t count = records.size() / kGroundRecordBytes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = records.data() + kGroundRecordBytes * i;
        // Ground records point straight at terms, so the atom pool is not consulted.
        if (!range_inside(load_u32(r + 4), load_u32(r + 8), pools.term_count) ||
            !range_inside(load_u32(r + 12), load_u32(r + 16), pools.id_count))
            return std::nullopt;
    }
    return GroundAtomTable(std::move(pools), records.data(), count);
}

// The counting pass must match the writing pass exactly, because the writer does not check its
// cursors against the pool ends.
ClauseTable::ClauseTable(std::span<const DLClause> clauses) {
    PoolCounts counts;
    for (const DLClause& c : clauses) {
        counts.atoms += c.body.size() + c.head.size();
        for (const auto* side : {&c.body, &c.head})
            for (const Atom& a : *side) counts.terms += a.arguments.size();
        counts.ids += c.provenance_ids.size() + c.join_order.size();
    }
    PoolWriter writer(counts, kClauseRecordBytes, clauses.size());
    // Field order must match the offsets ClauseTable::at reads. A first clause with one body atom,
    // one head atom, one provenance ID and one join-order entry stores its ID, then 0,1, 1,1, 0,1,
    // 1,1.
    for (const DLClause& c : clauses) {
        writer.field(c.clause_id);
        writer.range(writer.atoms(c.body), c.body.size());
        writer.range(writer.atoms(c.head), c.head.size());
        writer.range(writer.ids(c.provenance_ids), c.provenance_ids.size());
        writer.range(writer.ids(c.join_order), c.join_order.size());
    }
    *this = ClauseTable(writer.pools(), writer.records(), clauses.size());
}

GroundAtomTable::GroundAtomTable(std::span<const GroundAtom> atoms) {
    // The atom count stays 0, so that pool takes no bytes and the IDs follow the terms directly.
    PoolCounts counts;
    for (const GroundAtom& g : atoms) {
        counts.terms += g.arguments.size();
        counts.ids += g.provenance_ids.size();
    }
    PoolWriter writer(counts, kGroundRecordBytes, atoms.size());
    for (const GroundAtom& g : atoms) {
        writer.field(g.predicate_id);
        writer.range(writer.terms(g.arguments), g.arguments.size());
        writer.range(writer.ids(g.provenance_ids), g.provenance_ids.size());
    }
    *this = GroundAtomTable(writer.pools(), writer.records(), atoms.size());
}

}  // namespace tarnwick::rules
