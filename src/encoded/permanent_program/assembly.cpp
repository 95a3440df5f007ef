/*
 * Merges the named-class program and the role-clause program, held as fragments 0 and 1, into one
 * checked clause program. The driver at the end refuses unsupported input, opens a budget with the
 * input's byte count, then merges predicates, provenance, clauses and facts in that order: the
 * first two stages produce the remap tables by which the last two rewrite fragment IDs. Output IDs
 * come from sorted content, and equal records become one with united provenance. Storage is
 * charged to the shared budget as it is taken and released as it is handed on, so the steps of
 * each stage must stay in balance.
 */
#include "encoded/permanent_program/assembly.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "common/little_endian.hpp"
#include "common/result.hpp"
#include "common/sha256.hpp"
#include "common/small_vector.hpp"
#include "encoded/clause_canonical.hpp"
#include "encoded/permanent_program/datatype_model.hpp"
#include "encoded/permanent_program/literal_identities.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "input_wire/validation.hpp"
#include "rules/ir_json.hpp"
#include "rules/ir_text_order.hpp"

namespace tarnwick::encoded::permanent_program {

using rules::Atom;
using rules::AtomList;
using rules::DataConstant;
using rules::DLClause;
using rules::GroundAtom;
using rules::IndividualTerm;
using rules::Predicate;
using rules::PredicateKind;
using rules::ProvenanceEntry;
using rules::Term;
using rules::Variable;

const lib::TestCheckpointWords kPermanentProgramCheckpoints = {
    "permanent-program checkpoint count overflowed",
    "native permanent-program assembly was interrupted at a test checkpoint"};

namespace {

// Accounted sizes of the records the merges hold.
constexpr uint64_t kPredicateBytes = 112;
// The sizes are written out, not taken from `sizeof`, so changing a record's layout does not move
// the budget by itself. A charge and its later release must name the same constant, or the balance
// drifts.
constexpr uint64_t kStagedPredicateBytes = 152;
constexpr uint64_t kKeySlotBytes = 24;
// One flat charge for a pair of remap tables, with `kRemapEntryBytes` added for each entry of
// both. Tables of 10 and 5 entries cost 48 + 15 * 4 = 108 bytes in `make_remaps`, and the driver
// gives the same kind of sum back after the fact merge.
constexpr uint64_t kRemapPairBytes = 48;
constexpr uint64_t kRemapEntryBytes = 4;
constexpr uint64_t kProvenanceBytes = 32;
constexpr uint64_t kStagedProvenanceBytes = 48;
constexpr uint64_t kDigestBytes = 32;
constexpr uint64_t kClauseBytes = 104;
constexpr uint64_t kStagedClauseBytes = 128;
constexpr uint64_t kFactBytes = 56;
constexpr uint64_t kTermBytes = 12;
constexpr uint64_t kAtomBytes = 32;
constexpr uint64_t kIdBytes = 4;
constexpr uint64_t kSymbolValueBytes = 56;
constexpr uint64_t kStagedDisjunctionBytes = 48;
constexpr uint64_t kTransitionOrderBytes = 24;
constexpr uint64_t kTransitionIndexBytes = 8;
constexpr uint64_t kLiteralSemanticBytes = 104;

lib::EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
lib::EncodedError limit(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// A sum that does not fit stays at the maximum. Plain unsigned addition would wrap, and a huge
// size would then be charged as a small one.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    // The division tests the product before it is formed; the check for zero comes first because
    // `a` is the divisor. For a = 2^33 and b = 2^31 the product would be 2^64, which is one too
    // many, so the maximum is returned.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

EncodedStatus charge(PermanentProgramBudget& budget, uint64_t n) { return lib::charge_permanent_program_bytes(budget, n); }
EncodedStatus release(PermanentProgramBudget& budget, uint64_t n) {
    return lib::release_permanent_program_bytes(budget, n);
}
EncodedStatus work(PermanentProgramBudget& budget, uint64_t n) { return lib::charge_permanent_program_work(budget, n); }
EncodedStatus charge_product(PermanentProgramBudget& budget, uint64_t count, uint64_t each) {
    return charge(budget, saturating_mul(count, each));
}
EncodedStatus release_product(PermanentProgramBudget& budget, uint64_t count, uint64_t each) {
    return release(budget, saturating_mul(count, each));
}
EncodedStatus check_limit(uint64_t observed, uint64_t allowed, std::string_view name) {
    return lib::check_permanent_program_limit(observed, allowed, name);
}

template <class List>
EncodedStatus reserve(List& list, uint64_t n, std::string_view message) {
    return lib::reserve_exact(list, n, message);
}

// Appends one element, doubling the capacity (at least 4) and moving the
// list's charge with it, so that a list built one element at a time is
// charged for what it holds.
template <class List, class T>
EncodedStatus push_charged(List& list, T&& value, uint64_t each, PermanentProgramBudget& budget) {
    // The old capacity is read before the list can grow, because the charge moves from old to new.
    // With 128-byte elements an empty list goes to capacity 4 and a charge of 512, and the fifth
    // element moves it to 8 and 1024. A list that starts with room of its own, such as an inline
    // buffer, must have that room charged by the caller beforehand, since the resize takes it as
    // already paid.
    const uint64_t old_capacity = list.capacity();
    if (list.size() == list.capacity()) {
        const uint64_t want = std::max<uint64_t>(4, 2 * old_capacity);
        TW_TRY_STATUS(reserve(list, want, "permanent-program vector allocation failed"));
    }
    TW_TRY_STATUS(lib::resize_permanent_program_bytes(budget, saturating_mul(old_capacity, each),
                                                      saturating_mul(list.capacity(), each)));
    return lib::push_or_fail(list, std::forward<T>(value), "permanent-program vector allocation failed");
}

// Counts capacity and not size, since that is what the list really holds. Two atoms of two
// arguments, without spare room, come to 2 * 32 + 2 * 2 * 12 = 112 bytes. Spare slots count at the
// atom size alone.
uint64_t atom_list_owned_bytes(const AtomList& atoms) {
    uint64_t total = saturating_mul(atoms.capacity(), kAtomBytes);
    for (const Atom& atom : atoms) total = saturating_add(total, saturating_mul(atom.arguments.capacity(), kTermBytes));
    return total;
}

// Covers what hangs off the clause, not the clause record itself: the list that holds the record
// charges `kClauseBytes` or `kStagedClauseBytes` for it. Anything that changes the capacity of one
// of these four lists has to move the charge too.
uint64_t clause_owned_bytes(const DLClause& clause) {
    uint64_t total = saturating_add(atom_list_owned_bytes(clause.body), atom_list_owned_bytes(clause.head));
    return saturating_add(
        total, saturating_mul(saturating_add(clause.provenance_ids.capacity(), clause.join_order.capacity()), kIdBytes));
}

// As for clauses, the fact record is left to the list that holds it, so moving a fact between
// lists leaves this part of the charge untouched.
uint64_t fact_owned_bytes(const GroundAtom& fact) {
    return saturating_add(saturating_mul(fact.arguments.capacity(), kTermBytes),
                          saturating_mul(fact.provenance_ids.capacity(), kIdBytes));
}

// Argument sorts count one byte each, annotation entries four, and the internal key its string
// capacity. An absent internal key adds nothing.
uint64_t predicate_owned_bytes(const Predicate& p) {
    uint64_t total = saturating_add(p.argument_sorts.capacity(), saturating_mul(p.annotation.capacity(), kIdBytes));
    return saturating_add(total, p.internal_key ? p.internal_key->capacity() : 0);
}

// Gives data variables the lower rank by name, so the term order does not hang on how the enum's
// values happen to be numbered.
int sort_rank(rules::ProgramSort sort) { return sort == rules::ProgramSort::data ? 0 : 1; }

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Unites `from` into `into`: ascending, without repeats. The kept list's
// charge follows its capacity; the appended list is the caller's to drop.
EncodedStatus merge_provenance_id_lists(rules::IdList& into, const rules::IdList& from, PermanentProgramBudget& budget) {
    // Read before the append, which may grow the list. Uniting {1, 4} with {2, 4} gives {1, 4, 2,
    // 4}, sorted and reduced to {1, 2, 4}. Erasing does not shrink the capacity, so the charge set
    // at the end follows the grown list and not its three entries.
    const uint64_t old_capacity = into.capacity();
    TW_TRY_STATUS(lib::guard_allocation("permanent-program vector allocation failed", [&] {
        for (uint32_t id : from) into.push_back(id);
    }));
    std::sort(into.begin(), into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
    return lib::resize_permanent_program_bytes(budget, saturating_mul(old_capacity, kIdBytes),
                                               saturating_mul(into.capacity(), kIdBytes));
}

// In the merged table a predicate's ID is its position, so a bounds check is the whole lookup. The
// pointer stays good only while the table behind the span is neither resized nor moved.
EncodedResult<const Predicate*> lookup_predicate(std::span<const Predicate> predicates, uint32_t id) {
    if (id >= predicates.size()) return common::fail(invariant("predicate ID is dangling"));
    return &predicates[id];
}

// The kinds of the merged predicates, by ID: what the per-atom stages read of
// a predicate, kept apart so that looking one up touches two bytes instead
// of a whole predicate record scattered among tens of thousands.
using PredicateKinds = std::span<const PredicateKind>;
constexpr uint64_t kPredicateKindBytes = 2;

// Entry i holds the kind of predicate i, which relies on the table being in ID order. The charge
// stays with the caller, who gives it back through `release_predicate_kinds`.
EncodedResult<std::vector<PredicateKind>> predicate_kinds(std::span<const Predicate> predicates,
                                                          PermanentProgramBudget& budget) {
    std::vector<PredicateKind> kinds;
    TW_TRY_STATUS(charge_product(budget, predicates.size(), kPredicateKindBytes));
    TW_TRY_STATUS(reserve(kinds, predicates.size(), "permanent-program vector allocation failed"));
    for (const Predicate& p : predicates) kinds.push_back(p.kind);
    return kinds;
}

EncodedStatus release_predicate_kinds(std::vector<PredicateKind>& kinds, PermanentProgramBudget& budget) {
    // The length is taken before the vector is emptied; read afterwards it would be 0 and nothing
    // would be released.
    const uint64_t n = kinds.size();
    kinds = {};
    return release_product(budget, n, kPredicateKindBytes);
}

// Accounted bytes of one entry of a key order.
constexpr uint64_t kKeyOrderBytes = 16;

// The positions of `n` keys in the byte order of the keys, a prefix first,
// equal keys in position order: the order a stable sort by key gives. The
// texts sorted here share long prefixes (every rule key begins with the same
// field names), so they are ordered eight bytes at a time, most significant
// first, as integers: a range whose eight bytes agree is ordered again by
// the next eight (an explicit stack of ranges, not recursion), and the texts
// themselves are never compared.
template <class KeyOf>
EncodedResult<std::vector<uint32_t>> stable_key_order(size_t n, KeyOf key_of, PermanentProgramBudget& budget) {
    // `head` holds the eight key bytes now being compared, and `index` the key's original
    // position. Entries move while sorting and the keys themselves stay where they are.
    struct Entry {
        uint64_t head;
        uint32_t index;
    };
    struct Range {
        size_t begin, end, offset;
    };
    // Keys hold no zero byte, so a key that ends inside the eight bytes
    // reads as smaller than every longer key with the same start, and two
    // keys with equal eight bytes that end there are equal.
    auto head_at = [&](uint32_t index, size_t offset) {
        const std::string_view key = key_of(index);
        // Loading big-endian puts the first byte in the most significant place, so comparing
        // integers compares bytes in text order. Near the end of a key the missing bytes are
        // filled with zeros: "ab" reads as 0x6162000000000000 and sorts before "abc",
        // 0x6162630000000000.
        if (offset + 8 <= key.size()) return common::load_u64_big_endian(key.data() + offset);
        uint64_t head = 0;
        for (size_t k = 0; k < 8; ++k)
            head = (head << 8) | (offset + k < key.size() ? static_cast<uint8_t>(key[offset + k]) : 0);
        return head;
    };
    std::vector<Entry> entries;
    std::vector<Range> ranges;
    TW_TRY_STATUS(reserve(entries, n, "permanent-program vector allocation failed"));
    TW_TRY_STATUS(charge_product(budget, n, kKeyOrderBytes));
    // Positions are stored in 32 bits, so `n` must fit that range. The callers that sort facts and
    // clauses test their counts before coming here.
    for (size_t i = 0; i < n; ++i) entries.push_back(Entry{0, static_cast<uint32_t>(i)});
    // No key or a single key is in order as it stands, and no range is pushed, so the loop below
    // does not run.
    if (n > 1) TW_TRY_STATUS(lib::push_or_fail(ranges, Range{0, n, 0}, "permanent-program vector allocation failed"));
    while (!ranges.empty()) {
        Range range = ranges.back();
        ranges.pop_back();
        // Every key of the range agrees with the first one up to `offset`;
        // skip what they all share beyond it before reading heads.
        const std::string_view first = key_of(entries[range.begin].index);
        // Starts as all that is left of the first key and can only shrink as the others are
        // compared with it; at 0 the scan stops early. For "role:1" and "role:22" it ends at 5, so
        // the heads are read from "1" and "22" and not from the text both share.
        size_t shared = first.size() - std::min(first.size(), range.offset);
        for (size_t k = range.begin + 1; k < range.end && shared > 0; ++k) {
            const std::string_view other = key_of(entries[k].index);
            size_t common = 0;
            // Subtracting the smaller of the two sizes gives 0 for a key that ends before the
            // offset, where a plain subtraction would wrap. The bound also keeps both comparison
            // loops inside the shorter key.
            const size_t limit = std::min(shared, other.size() - std::min(other.size(), range.offset));
            const char* a = first.data() + range.offset;
            const char* b = other.data() + range.offset;
            while (common + 8 <= limit && std::memcmp(a + common, b + common, 8) == 0) common += 8;
            while (common < limit && a[common] == b[common]) ++common;
            shared = common;
        }
        range.offset += shared;
        for (size_t k = range.begin; k < range.end; ++k) entries[k].head = head_at(entries[k].index, range.offset);
        // `std::sort` does not keep equal elements in place, so the index decides between equal
        // heads. That is what gives equal keys their position order.
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(range.begin),
                  entries.begin() + static_cast<std::ptrdiff_t>(range.end), [](const Entry& a, const Entry& b) {
                      return a.head != b.head ? a.head < b.head : a.index < b.index;
                  });
        for (size_t run = range.begin; run < range.end;) {
            size_t stop = run + 1;
            while (stop < range.end && entries[stop].head == entries[run].head) ++stop;
            if (stop - run > 1 && key_of(entries[run].index).size() > range.offset + 8)
                TW_TRY_STATUS(lib::push_or_fail(ranges, Range{run, stop, range.offset + 8},
                                                "permanent-program vector allocation failed"));
            run = stop;
        }
    }
    std::vector<uint32_t> order;
    TW_TRY_STATUS(lib::guard_allocation("permanent-program vector allocation failed", [&] {
        order.reserve(n);
        for (const Entry& e : entries) order.push_back(e.index);
    }));
    // The returned order remains charged by its capacity, and the caller releases it when done.
    // The working entries were charged by `n` and are released by `n`.
    TW_TRY_STATUS(charge_product(budget, order.capacity(), kIdBytes));
    TW_TRY_STATUS(release_product(budget, n, kKeyOrderBytes));
    return order;
}

// The order keys of n records (`rules/ir_text_order.hpp`) in one buffer:
// sorting and comparing these short keys, laid out one after another, is
// sorting and comparing the records' texts without writing them.
class OrderKeys {
public:
    // `length_of(i)` and `append(out, i)`: the length and the bytes of the
    // i-th key. The buffer is charged at its exact size before it is
    // written.
    template <class LengthOf, class Append>
    EncodedStatus build(size_t n, LengthOf length_of, Append append, PermanentProgramBudget& budget) {
        // The first pass adds up lengths, so the buffer is allocated once at its final size and
        // the charge is made before any byte is written. Lengths 5, 0 and 7 give a total of 12 and
        // the ends 5, 5 and 12.
        uint64_t total = 0;
        for (size_t i = 0; i < n; ++i) total = saturating_add(total, length_of(i));
        TW_TRY_STATUS(charge(budget, total));
        // Twice `kIdBytes` is the eight bytes of one 64-bit end offset.
        TW_TRY_STATUS(charge_product(budget, n, kIdBytes * 2));
        charged_ = saturating_add(total, saturating_mul(n, kIdBytes * 2));
        TW_TRY_STATUS(reserve(bytes_, total, "permanent-program order-key allocation failed"));
        TW_TRY_STATUS(reserve(ends_, n, "permanent-program order-key allocation failed"));
        for (size_t i = 0; i < n; ++i) {
            append(bytes_, i);
            ends_.push_back(bytes_.size());
        }
        // The charge rests on `length_of` and `append` agreeing about each key. If their totals
        // differ the buffer may have grown past what was charged, so the build fails here.
        if (bytes_.size() != total) return common::fail(invariant("permanent-program order key changed length"));
        return {};
    }
    // A key runs from the previous key's end to its own, and the first starts at 0. With ends 5, 5
    // and 12, key 1 is empty and key 2 covers bytes 5 to 11. The view points into `bytes_` and is
    // dead once `release_all` has run.
    std::string_view operator[](size_t i) const {
        const uint64_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_.data() + begin, ends_[i] - begin);
    }
    EncodedStatus release_all(PermanentProgramBudget& budget) {
        bytes_ = {};
        ends_ = {};
        // The amount is copied and the field cleared before the release, so a second call gives
        // back nothing.
        const uint64_t charged = charged_;
        charged_ = 0;
        return release(budget, charged);
    }

private:
    std::string bytes_;
    std::vector<uint64_t> ends_;
    uint64_t charged_ = 0;
};

// Sorts facts by the bytes of their ground-atom texts, equal texts in their
// present order: positions are sorted by order key, then the facts follow
// them cycle by cycle, each moved once.
EncodedStatus sort_facts_by_ground_atom_key(std::vector<GroundAtom>& facts, PermanentProgramBudget& budget) {
    const uint64_t n = facts.size();
    if (n < 2) return {};
    // The largest 32-bit value marks a position already filled in the loop below, so it must not
    // also be a real position.
    if (n >= UINT32_MAX) return common::fail(limit("permanent-program fact count exceeds u32"));
    OrderKeys keys;
    TW_TRY_STATUS(keys.build(
        n, [&](size_t i) { return rules::ground_atom_order_key_length(facts[i]); },
        [&](std::string& out, size_t i) { rules::append_ground_atom_order_key(out, facts[i]); }, budget));
    TW_TRY_ASSIGN(std::vector<uint32_t> order, stable_key_order(n, [&](size_t i) { return keys[i]; }, budget));
    // The sorted positions are all that is needed from here on, so the key buffer is dropped
    // before the facts are moved. Moving them first would leave the keys describing places the
    // facts no longer occupy.
    TW_TRY_STATUS(keys.release_all(budget));
    constexpr uint32_t kPlaced = UINT32_MAX;
    // `order[j]` names the fact that belongs at place j. For order {2, 0, 1} the loop holds fact
    // 0, moves fact 2 to place 0 and fact 1 to place 2, then puts the held fact at place 1.
    // Marking places as they are filled makes the outer loop skip the rest of a finished cycle. A
    // fact already in place is a cycle of one and goes straight back.
    for (size_t i = 0; i < n; ++i) {
        if (order[i] == kPlaced) continue;
        GroundAtom held = std::move(facts[i]);
        size_t j = i;
        for (;;) {
            const size_t from = order[j];
            order[j] = kPlaced;
            if (from == i) {
                facts[j] = std::move(held);
                break;
            }
            facts[j] = std::move(facts[from]);
            j = from;
        }
    }
    return release_product(budget, order.capacity(), kIdBytes);
}

// Leaves provenance out on purpose: the same fact stated by two sources has to compare equal for
// the merges to unite its provenance.
bool same_ground_atom(const GroundAtom& a, const GroundAtom& b) {
    return a.predicate_id == b.predicate_id && a.arguments == b.arguments;
}

// Compares term by term and lets a list that is a prefix of the other come first. An arity
// difference therefore matters only when the shared positions are equal.
int compare_term_lists(const rules::TermList& a, const rules::TermList& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = compare_terms(a[i], b[i]); c != 0) return c;
    return three_way(a.size(), b.size());
}

}  // namespace

// ---- Orders and keys --------------------------------------------------------

int compare_terms(const Term& a, const Term& b) {
    // Terms of different kinds are ordered by their place in the variant, which also settles that
    // the `std::get` calls below meet the alternative they ask for.
    if (a.index() != b.index()) return three_way(a.index(), b.index());
    if (const auto* va = std::get_if<Variable>(&a)) {
        const auto& vb = std::get<Variable>(b);
        // Sort comes before index, so every data variable precedes every variable of the other
        // sort, whatever their numbers.
        if (int c = three_way(sort_rank(va->sort), sort_rank(vb.sort)); c != 0) return c;
        return three_way(va->index, vb.index);
    }
    if (const auto* ia = std::get_if<IndividualTerm>(&a))
        return three_way(ia->individual_id, std::get<IndividualTerm>(b).individual_id);
    const auto& da = std::get<DataConstant>(a);
    const auto& db = std::get<DataConstant>(b);
    // Constants with the same data identity sort next to each other but stay distinct while their
    // source literals differ. A result of 0 needs both IDs to agree.
    if (int c = three_way(da.data_identity_id, db.data_identity_id); c != 0) return c;
    return three_way(da.source_literal_id, db.source_literal_id);
}

// Compares IDs as numbers. The text order used for the final form can disagree, because there
// index 10 comes before 9, so a list sorted by one order must not be searched or merged under the
// other.
int compare_atoms_structurally(const Atom& a, const Atom& b) {
    if (int c = three_way(a.predicate_id, b.predicate_id); c != 0) return c;
    return compare_term_lists(a.arguments, b.arguments);
}

// Kinds whose first two arguments may trade places. `normalize_symmetric_atom` puts those two in
// term order, without which the same equality written both ways round would survive as two atoms.
bool is_symmetric_kind(PredicateKind kind) {
    return kind == PredicateKind::equality || kind == PredicateKind::inequality ||
           kind == PredicateKind::annotated_equality || kind == PredicateKind::ordering_guard;
}

std::string atom_key(const Atom& atom) {
    std::string out;
    rules::IrJsonWriter(out).atom(atom);
    return out;
}

// Writes the full JSON text of a rule. The clause merge sorts by the shorter order key instead,
// which stands for the same order, so this text is not built for each clause there.
std::string rule_key(std::span<const Atom> body, std::span<const Atom> head) {
    std::string out;
    rules::IrJsonWriter(out).rule_key(body, head);
    return out;
}

std::string ground_atom_key(const GroundAtom& fact) {
    std::string out;
    rules::IrJsonWriter(out).ground_atom(fact);
    return out;
}

// The key leaves out the predicate's own ID and its filler's ID, since both are local to a
// fragment and would keep equal predicates of two fragments apart. The filler enters as the
// SHA-256 digest of its own key, so a key covers the whole filler chain without growing with its
// length. The caller must therefore have the filler's key first.
std::string predicate_key(const Predicate& p, const std::string* filler_key) {
    roles::PredicateDescriptorFields fields{p.annotation, p.argument_sorts, p.cardinality, nullptr, std::nullopt,
                                            p.kind, p.role_id, p.symbol_id};
    // Declared outside the branch because `fields` keeps a pointer to it until the descriptor has
    // been written.
    common::Sha256Digest filler;
    if (filler_key != nullptr) {
        filler = common::sha256_digest(*filler_key);
        fields.filler = &filler;
    }
    if (p.internal_key) fields.internal_key = *p.internal_key;
    std::string out;
    roles::append_predicate_descriptor(out, fields);
    return out;
}

// ---- Whole-program checks ---------------------------------------------------

EncodedStatus check_logical_roots_and_cardinalities(const NamedClassAssemblyInput& input,
                                                    uint64_t deferred_root_count) {
    if (input.over_wide_cardinality) {
        const std::vector<uint8_t>& magnitude = *input.over_wide_cardinality;
        // The magnitude is stored with the lowest byte first, so zeros at the end are leading
        // zeros of the number and are trimmed. If nothing is left the value was zero, which cannot
        // be too wide, and the input is reported as broken.
        size_t top = magnitude.size();
        while (top > 0 && magnitude[top - 1] == 0) --top;
        if (top == 0) return common::fail(invariant("cardinality magnitude became empty"));
        std::string hex;
        TW_TRY_STATUS(lib::guard_allocation("cardinality hexadecimal allocation failed", [&] {
            static constexpr char kHex[] = "0123456789abcdef";
            // Bytes are written from the highest down, and the highest one drops a leading zero
            // digit. The bytes 0, 0, 0, 0, 1 give "1" followed by four times "00", so 100000000,
            // which is 2^32 and the first value past the limit.
            for (size_t i = top; i-- > 0;) {
                const uint8_t byte = magnitude[i];
                if (i + 1 != top || byte >= 16) hex += kHex[byte >> 4];
                hex += kHex[byte & 15];
            }
        }));
        lib::EncodedError error = limit("cardinality exceeds the unsigned 32-bit IR limit");
        error = lib::add_encoded_error_detail(std::move(error), "limit", "u32");
        error = lib::add_encoded_error_detail(std::move(error), "observed_hex", std::move(hex));
        error = lib::add_encoded_error_detail(std::move(error), "allowed", "4294967295");
        return common::fail(std::move(error));
    }
    // Tested by subtraction before the sum is formed, since a wrapped sum could come out as 0 and
    // let a program with uncompiled roots through the next check.
    if (deferred_root_count > UINT64_MAX - input.uncompiled_root_count)
        return common::fail(limit("permanent-program deferred logical-root count overflowed"));
    const uint64_t roots = deferred_root_count + input.uncompiled_root_count;
    if (roots != 0) {
        return common::fail(lib::encoded_view_invalid_error(
            "permanent-program source semantics contain uncompiled logical roots (count=" + std::to_string(roots) +
            ")"));
    }
    return {};
}

// Adds up what the whole input holds, and the driver opens the budget with this figure. The later
// stages release these lists with the same per-record constants, so a size changed here must
// change at the matching release too. It must run before anything is moved out of the input,
// because a moved-from list would count as empty.
EncodedResult<uint64_t> count_program_owned_bytes(const PermanentProgramInput& input) {
    uint64_t total = 0;
    bool overflow = false;
    auto add = [&](uint64_t a) {
        // Once set, the flag stays set and the total stays at the maximum, so the loops need no
        // error handling and the failure is reported once at the end.
        if (a > UINT64_MAX - total) overflow = true;
        total = overflow ? UINT64_MAX : total + a;
    };
    auto product = [&](uint64_t a, uint64_t b) {
        if (a != 0 && b > UINT64_MAX / a) {
            overflow = true;
            return UINT64_MAX;
        }
        return a * b;
    };
    const NamedClassAssemblyInput& nc = input.named_classes;
    for (const rules::SymbolDomain& domain : nc.symbol_domains) {
        add(product(domain.values.capacity(), kSymbolValueBytes));
        for (const rules::SymbolValue& value : domain.values) {
            add(value.key.capacity());
            add(value.display.capacity());
        }
    }
    const AssemblyFragment& f = nc.program;
    add(product(f.predicates.capacity(), kPredicateBytes));
    for (const Predicate& p : f.predicates) add(predicate_owned_bytes(p));
    add(product(f.clauses.capacity(), kClauseBytes));
    for (const DLClause& c : f.clauses) add(clause_owned_bytes(c));
    // Both polarities are counted alike here; the split matters again in the fact merge.
    for (const auto* facts : {&f.positive_facts, &f.negative_facts}) {
        add(product(facts->capacity(), kFactBytes));
        for (const GroundAtom& g : *facts) add(fact_owned_bytes(g));
    }
    add(product(f.provenance.capacity(), kProvenanceBytes));
    for (const ProvenanceEntry& e : f.provenance) add(product(e.source_sha256.capacity(), kDigestBytes));
    const roles::RoleClauseProgram& rc = input.role_clauses;
    add(product(rc.predicates.capacity(), kPredicateBytes));
    for (const Predicate& p : rc.predicates) add(predicate_owned_bytes(p));
    add(product(rc.clauses.capacity(), kClauseBytes));
    for (const DLClause& c : rc.clauses) add(clause_owned_bytes(c));
    add(product(rc.provenance.capacity(), kProvenanceBytes));
    for (const ProvenanceEntry& e : rc.provenance) add(product(e.source_sha256.capacity(), kDigestBytes));
    const DatatypeSources& ds = nc.datatype_sources;
    add(product(ds.definitions.capacity(), 8));
    add(product(ds.literal_identities.capacity(), 8));
    add(product(ds.literal_semantics.capacity(), kLiteralSemanticBytes));
    for (const named_classes::domains::LiteralSemanticSeed& seed : ds.literal_semantics) {
        add(seed.lexical_form.capacity());
        add(seed.datatype_iri.capacity());
        if (seed.language) add(seed.language->capacity());
    }
    const rules::RoleModelIR& rm = input.role_model;
    add(product(rm.inverse_role_ids.capacity(), kIdBytes));
    add(product(rm.simple_inclusions.capacity(), 8));
    add(product(rm.data_inclusions.capacity(), 8));
    add(product(rm.complex_inclusions.capacity(), 32));
    for (const auto& inclusion : rm.complex_inclusions) add(product(inclusion.chain.capacity(), kIdBytes));
    add(product(rm.non_simple_components.capacity(), kIdBytes));
    add(product(rm.automata.capacity(), 64));
    for (const auto& automaton : rm.automata) {
        add(product(automaton.final_states.capacity(), kIdBytes));
        add(product(automaton.transitions.capacity(), 12));
    }
    if (overflow) return common::fail(limit("permanent-program owned-byte count overflowed"));
    return total;
}

// Returns, for every automaton, the positions of its transitions in canonical order and leaves the
// transitions themselves where they are. The charges made here are not released in this function:
// the orders belong to the result and live on in the assembled program.
EncodedResult<std::vector<std::vector<size_t>>> order_role_transitions(const rules::RoleModelIR& model,
                                                                        PermanentProgramBudget& budget) {
    TW_TRY_STATUS(charge_product(budget, model.automata.size(), kTransitionOrderBytes));
    std::vector<std::vector<size_t>> orders;
    TW_TRY_STATUS(reserve(orders, model.automata.size(), "permanent-program role-transition order allocation failed"));
    for (const rules::RoleAutomatonIR& automaton : model.automata) {
        const uint64_t n = automaton.transitions.size();
        TW_TRY_STATUS(charge_product(budget, n, kTransitionIndexBytes));
        // Charges the comparisons of a sort in advance: 8 transitions cost 8 * 3 = 24 units, a
        // single one costs 1 and an empty automaton nothing.
        TW_TRY_STATUS(work(budget, n < 2 ? n : saturating_mul(n, lib::ceil_log2(n))));
        std::vector<size_t> order;
        TW_TRY_STATUS(reserve(order, n, "permanent-program role-transition index allocation failed"));
        for (size_t i = 0; i < n; ++i) order.push_back(i);
        const auto& ts = automaton.transitions;
        // Present role IDs first; numbers by their decimal text, which is
        // the byte order of the transitions' canonical texts.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const rules::RoleTransitionIR& x = ts[a];
            const rules::RoleTransitionIR& y = ts[b];
            // A transition without a role sorts after all that have one. Among roles, 10 comes
            // before 9, because the decimal texts are compared and not the numbers. Source and
            // then target state decide what is left.
            if (x.role_id.has_value() != y.role_id.has_value()) return x.role_id.has_value();
            if (x.role_id && *x.role_id != *y.role_id) return compare_decimal_text(*x.role_id, *y.role_id) < 0;
            if (x.source_state != y.source_state) return compare_decimal_text(x.source_state, y.source_state) < 0;
            return compare_decimal_text(x.target_state, y.target_state) < 0;
        });
        orders.push_back(std::move(order));
    }
    return orders;
}

EncodedResult<rules::SymbolTable> assemble_symbol_domains(rules::SymbolTable domains, PermanentProgramBudget& budget) {
    using K = rules::SymbolDomainKind;
    // Both a list of the kinds that must be present and the order they must come in. Together with
    // the size check it shows that each kind occurs exactly once.
    static constexpr std::array<K, 8> kOrder = {K::class_expression, K::data_property, K::data_range, K::data_value,
                                                K::entity,           K::individual,    K::object_role, K::source_literal};
    if (domains.size() != kOrder.size())
        return common::fail(invariant("permanent-program symbol domains have the wrong kinds"));
    for (size_t i = 0; i < kOrder.size(); ++i)
        if (domains[i].kind != kOrder[i])
            return common::fail(invariant("permanent-program symbol domains have the wrong kinds"));
    TW_TRY_STATUS(charge(budget, 256));
    for (const rules::SymbolDomain& domain : domains)
        for (size_t i = 0; i < domain.values.size(); ++i) {
            // A value's identifier has to equal its position, because other records refer to
            // symbols by that number. One unit of work per value bounds the scan.
            if (domain.values[i].identifier != i)
                return common::fail(invariant("permanent-program symbol IDs are not dense"));
            TW_TRY_STATUS(work(budget, 1));
        }
    return domains;
}

EncodedStatus remap_fragment_ids(rules::IdList& ids, const RemapTable& table, std::string_view label) {
    // A clause or fact without any provenance is refused, since its origin would be lost in the
    // merged program.
    if (ids.empty()) return common::fail(invariant("permanent-program " + std::string(label) + " is empty"));
    for (uint32_t& id : ids) {
        if (id >= table.size()) return common::fail(invariant(std::string(label) + " ID is dangling"));
        // An unset entry means the merge that built the table skipped this
        // identifier: copying it on would only surface later as a dangling
        // ID far from its cause.
        if (table[id] == kUnsetRemapEntry)
            return common::fail(invariant(std::string(label) + " ID maps to an unset remap entry"));
        id = table[id];
    }
    // The table need not keep the order, and it may send two local IDs to one merged ID, so the
    // list is sorted and reduced again. With the table {5, 1, 5} the IDs {0, 2} become {5, 5} and
    // then {5}, while {0, 1} become {1, 5}. The capacity does not change, so neither does the
    // charge.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return {};
}

// ---- Alpha-canonical form ---------------------------------------------------
//
// A canonical clause has the first two arguments of every symmetric atom in
// term order, each side sorted by atom key without repeated keys, and its
// variables numbered 0, 1, ... by first occurrence (body, then head, left to
// right). Renaming changes the keys and sorting changes the first
// occurrences, so the form is sought by alternating the two in the shared
// pass engine, starting from the structural order. Where the alternation
// settles this is the one form of the clause; where it cannot (keys order
// indices as decimal text, so long chains and wide at-most clauses may keep
// trading places) the engine stops after a bound fixed by the variable count
// and keeps its last form. That form is a function of the input clause
// alone, so equal clauses still merge and the program stays deterministic;
// such a clause is still sorted by key and densely numbered, which is all
// the program check asks of it.

namespace {

// The numbering words of the permanent program; their own type, because
// permanent clauses may carry individuals and data constants, which the
// numbering below passes over instead of refusing.
struct PermanentNumberingWords {
    const char* allocation = "permanent-program vector allocation failed";
    const char* exceeds_u32 = "permanent-program variable ID exceeds u32";
};

// Found by argument-dependent lookup from the pass engine for the words
// above: first-occurrence numbering over the variables of a clause that may
// also hold constants.
EncodedResult<VariableNumbering> number_by_first_occurrence(const AtomList& body, const AtomList& head,
                                                            const PermanentNumberingWords& words) {
    // Walks the body and then the head. For a body p(x7, x3) and a head q(x3), 7 becomes 0 and 3
    // becomes 1. The key joins index and sort, so two variables with one index but different sorts
    // get numbers of their own.
    VariableNumbering numbering;
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list)
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) continue;
                const VariableKey key{v->index, v->sort};
                if (numbering.numbers.find(key) != nullptr) continue;
                const uint64_t next = numbering.numbers.size();
                if (next > UINT32_MAX) return common::fail(limit(words.exceeds_u32));
                TW_TRY_STATUS(lib::guard_allocation(words.allocation, [&] {
                    numbering.numbers.emplace(key, static_cast<uint32_t>(next));
                }));
                // `identity` stays true only if every variable already carries the number it would
                // be given. The pass engine can then see that renaming would change nothing.
                if (v->index != next) numbering.identity = false;
            }
    return numbering;
}

// Has to run again after each renaming, because new indices can reverse the order of the two
// arguments: equality(x2, x1) becomes equality(x1, x2). The predicate ID is checked against the
// table first, as it comes straight from the clause.
EncodedStatus normalize_symmetric_atom(Atom& atom, PredicateKinds kinds) {
    if (atom.predicate_id >= kinds.size()) return common::fail(invariant("predicate ID is dangling"));
    if (!is_symmetric_kind(kinds[atom.predicate_id])) return {};
    if (atom.arguments.size() < 2)
        return common::fail(invariant("permanent-program symmetric atom has the wrong arity"));
    if (compare_terms(atom.arguments[1], atom.arguments[0]) < 0) std::swap(atom.arguments[0], atom.arguments[1]);
    return {};
}

// A stable sort of a clause side: insertion for the few atoms of nearly
// every side (the library's merge sort takes a buffer from the heap each
// time), the library's sort beyond.
template <class Less>
EncodedStatus stable_sort_atoms(AtomList& atoms, Less less) {
    if (atoms.size() <= 16) {
        for (size_t i = 1; i < atoms.size(); ++i) {
            // An atom not less than its left neighbour is already in place and is not moved, so a
            // sorted side costs one comparison per atom. Both comparisons are strict, which leaves
            // equal atoms in their order.
            if (!less(atoms[i], atoms[i - 1])) continue;
            Atom moving = std::move(atoms[i]);
            size_t j = i;
            for (; j > 0 && less(moving, atoms[j - 1]); --j) atoms[j] = std::move(atoms[j - 1]);
            atoms[j] = std::move(moving);
        }
        return {};
    }
    return lib::guard_allocation("permanent-program vector allocation failed",
                                 [&] { std::stable_sort(atoms.begin(), atoms.end(), less); });
}

// Sorts in structural order and drops repeats, releasing their arguments.
EncodedStatus sort_dedup_atoms(AtomList& atoms, PermanentProgramBudget& budget) {
    TW_TRY_STATUS(stable_sort_atoms(
        atoms, [](const Atom& a, const Atom& b) { return compare_atoms_structurally(a, b) < 0; }));
    // `kept` counts the atoms retained so far, and they sit at the front. For a, a, b the second a
    // is dropped and b moves to place 1. Equal atoms are neighbours after the sort, so looking at
    // the last kept one is enough.
    size_t kept = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (kept > 0 && atoms[kept - 1] == atoms[i]) {
            // Only the arguments are given back. The list keeps its capacity through the erase
            // below, so the slot of a dropped atom remains charged.
            TW_TRY_STATUS(release_product(budget, atoms[i].arguments.capacity(), kTermBytes));
            continue;
        }
        // Skipping the move when nothing has been dropped yet avoids moving an atom onto itself.
        if (kept != i) atoms[kept] = std::move(atoms[i]);
        ++kept;
    }
    atoms.erase(atoms.begin() + static_cast<std::ptrdiff_t>(kept), atoms.end());
    return {};
}

// The hooks the shared pass engine calls for one permanent clause. It refers to the caller's kinds
// and budget without owning either, so it must not outlive the call that built it.
struct PermanentAlphaRules {
    PredicateKinds kinds;
    PermanentProgramBudget& budget;
    PermanentNumberingWords words;

    // The clause has settled when its numbering keeps every index and both
    // sides are strictly in key order: exactly when one more renaming and
    // sort would give back the same rule key on dense variables.
    bool check_before_renaming() const { return true; }
    // A clause with 3 distinct variables gets at most 5 passes. The bound depends on the clause
    // alone, which keeps the result the same from run to run.
    uint64_t pass_bound(uint64_t distinct) const { return distinct + 2; }
    const PermanentNumberingWords& numbering_words() const { return words; }

    EncodedStatus charge_pass(const AtomList&, const AtomList&, uint64_t distinct) {
        // The map is charged and released at once: the peak records that the pass needs it, and
        // nothing stays charged between passes.
        TW_TRY_STATUS(work(budget, 1));
        // The numbering's entries are held only while the pass runs.
        TW_TRY_STATUS(charge_product(budget, distinct, kCanonicalVariableMapBytes));
        return release_product(budget, distinct, kCanonicalVariableMapBytes);
    }

    // Strictness matters here. Two neighbours with equal text also return false, so that another
    // pass runs and drops the repeat.
    EncodedResult<bool> sides_in_key_order(const AtomList& body, const AtomList& head) {
        for (const AtomList* side : {&body, &head})
            for (size_t i = 1; i < side->size(); ++i)
                if (rules::atom_text_order((*side)[i - 1], (*side)[i]) >= 0) return false;
        return true;
    }

    // Renames the side in place (the pass engine hands it over), then
    // orders it by atom text and drops atoms whose texts repeat.
    EncodedResult<AtomList> rename_side(AtomList side, const VariableNumbering& numbering) {
        const uint64_t n = side.size();
        // Measured before any change, so that dropped atoms need no release of their own: the
        // resize near the end sets the whole side's old bytes against its new ones.
        const uint64_t owned_before = atom_list_owned_bytes(side);
        TW_TRY_STATUS(charge_product(budget, n, kCanonicalAtomBytes));
        for (Atom& atom : side) {
            for (Term& term : atom.arguments)
                if (auto* v = std::get_if<Variable>(&term)) {
                    // The numbering was built from both sides of this clause, so a variable
                    // missing from it means the numbering belongs to some other form of the
                    // clause.
                    const uint32_t* number = numbering.numbers.find(VariableKey{v->index, v->sort});
                    if (number == nullptr)
                        return common::fail(invariant("permanent-program variable mapping is incomplete"));
                    v->index = *number;
                }
            // Must come before the sort, since the text being sorted includes the order of the two
            // arguments.
            TW_TRY_STATUS(normalize_symmetric_atom(atom, kinds));
        }
        TW_TRY_STATUS(
            stable_sort_atoms(side, [](const Atom& a, const Atom& b) { return rules::atom_text_order(a, b) < 0; }));
        size_t kept = 0;
        for (size_t k = 0; k < side.size(); ++k) {
            if (kept > 0 && rules::atom_text_order(side[kept - 1], side[k]) == 0) continue;
            if (kept != k) side[kept] = std::move(side[k]);
            ++kept;
        }
        side.erase(side.begin() + static_cast<std::ptrdiff_t>(kept), side.end());
        // The renamed side replaces the old one: its lists take over the
        // charge, the working records are released.
        TW_TRY_STATUS(lib::resize_permanent_program_bytes(budget, owned_before, atom_list_owned_bytes(side)));
        TW_TRY_STATUS(release_product(budget, n, kCanonicalAtomBytes));
        return side;
    }
};

EncodedStatus alpha_canonicalize_by_kinds(AtomList& body, AtomList& head, PredicateKinds kinds,
                                          PermanentProgramBudget& budget) {
    // Symmetric atoms are put in order before the structural sort. Otherwise two spellings of one
    // equality would not be neighbours, and `sort_dedup_atoms` would keep both.
    for (AtomList* side : {&body, &head})
        for (Atom& atom : *side) TW_TRY_STATUS(normalize_symmetric_atom(atom, kinds));
    TW_TRY_STATUS(sort_dedup_atoms(body, budget));
    TW_TRY_STATUS(sort_dedup_atoms(head, budget));
    // Collects every occurrence and then counts the distinct ones after sorting. `std::unique`
    // serves only to find that count, and the tail it leaves behind is not used again.
    common::SmallVector<VariableKey, 8> variables;  // most clauses have a few
    for (const AtomList* side : {&body, &head})
        for (const Atom& atom : *side)
            for (const Term& term : atom.arguments)
                if (const auto* v = std::get_if<Variable>(&term))
                    TW_TRY_STATUS(lib::guard_allocation("permanent-program vector allocation failed", [&] {
                        variables.emplace_back(v->index, v->sort);
                    }));
    std::sort(variables.begin(), variables.end());
    const uint64_t distinct =
        static_cast<uint64_t>(std::unique(variables.begin(), variables.end()) - variables.begin());
    // The distinct count sizes this charge, the charges made in each pass and the bound on the
    // passes, so it is fixed before the first pass. Renaming gives distinct variables distinct
    // numbers and cannot raise it.
    TW_TRY_STATUS(charge_product(budget, distinct, kCanonicalVariableBytes));
    PermanentAlphaRules stage_rules{kinds, budget, {}};
    TW_TRY_STATUS(run_alpha_passes(body, head, distinct, stage_rules));
    return release_product(budget, distinct, kCanonicalVariableBytes);
}

}  // namespace

EncodedStatus alpha_canonicalize_clause(AtomList& body, AtomList& head, std::span<const Predicate> predicates,
                                        PermanentProgramBudget& budget) {
    // Builds a kind table for this one call. The clause merge calls the inner function with a
    // table shared by all its clauses, which saves a walk over the whole predicate list for each
    // of them.
    TW_TRY_ASSIGN(std::vector<PredicateKind> kinds, predicate_kinds(predicates, budget));
    TW_TRY_STATUS(alpha_canonicalize_by_kinds(body, head, kinds, budget));
    return release_predicate_kinds(kinds, budget);
}

// ---- Join order -------------------------------------------------------------

namespace {

// The join order of a body. Each examined candidate is one unit of work:
// charged here, or, when `examined` is given, counted there for the caller
// to charge (a clause planned before the merge is charged only if kept).
EncodedResult<rules::IdList> plan_join_order_by_kinds(const AtomList& body, PredicateKinds kinds,
                                                      PermanentProgramBudget& budget, uint64_t* examined) {
    // Greedy planning: each step scores all atoms not yet placed and takes the lowest, then treats
    // its variables as bound. The result lists positions in the body and moves no atom. Three
    // atoms cost 3 + 2 + 1 = 6 examinations, so the work grows with the square of the body. The
    // body must be in its final order, as later sorting would make the positions point at other
    // atoms.
    const uint64_t b = body.size();
    TW_TRY_STATUS(charge(budget, b));
    rules::IdList order;
    if (b > 0) TW_TRY_STATUS(reserve(order, b, "permanent-program join-order allocation failed"));
    TW_TRY_STATUS(charge_product(budget, b, kIdBytes));
    common::SmallVector<bool, 8> placed;
    TW_TRY_STATUS(lib::guard_allocation("permanent-program join-order allocation failed",
                                        [&] { placed.resize(b, false); }));
    common::SmallVector<VariableKey, 8> bound;  // charged by capacity, the inline one included
    TW_TRY_STATUS(charge_product(budget, bound.capacity(), kCanonicalVariableBytes));
    for (uint64_t step = 0; step < b; ++step) {
        // Lower is better in every field. `deferred` is 1 for an equality, inequality or ordering
        // guard that still has an unbound variable, and `disconnected` is 1 when the atom shares
        // no variable with those already placed.
        struct Score {
            int deferred, disconnected;
            uint64_t unbound, arity;
            const Atom* atom;  // its text breaks ties
        };
        // For the body C(x1), R(x0, x1), x0 != x1 the first step takes C, which has one unbound
        // variable against two for R, while the inequality is deferred. With x1 bound, R is
        // connected and has one unbound variable left. After it both variables are bound, the
        // inequality is no longer deferred, and the order is 0, 1, 2.
        auto less = [](const Score& x, const Score& y) {
            if (x.deferred != y.deferred) return x.deferred < y.deferred;
            if (x.disconnected != y.disconnected) return x.disconnected < y.disconnected;
            if (x.unbound != y.unbound) return x.unbound < y.unbound;
            if (x.arity != y.arity) return x.arity < y.arity;
            return rules::atom_text_order(*x.atom, *y.atom) < 0;
        };
        std::optional<size_t> best;
        Score best_score{};
        for (size_t i = 0; i < b; ++i) {
            if (placed[i]) continue;
            if (examined)
                *examined = saturating_add(*examined, 1);
            else
                TW_TRY_STATUS(work(budget, 1));
            const Atom& atom = body[i];
            if (atom.predicate_id >= kinds.size())
                return common::fail(invariant("permanent-program join predicate is dangling"));
            const PredicateKind kind = kinds[atom.predicate_id];
            common::SmallVector<VariableKey, 4> seen;  // an atom has few arguments
            uint64_t unbound = 0, bound_count = 0;
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) continue;
                const VariableKey key{v->index, v->sort};
                // A variable repeated inside the atom counts once, so R(x0, x0) has one unbound
                // variable and not two. Constants were passed over above.
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                seen.push_back(key);
                if (std::find(bound.begin(), bound.end(), key) != bound.end())
                    ++bound_count;
                else
                    ++unbound;
            }
            const bool deferred_kind = kind == PredicateKind::equality || kind == PredicateKind::inequality ||
                                       kind == PredicateKind::ordering_guard;
            // An atom holding only constants has nothing bound either, so it counts as
            // disconnected, but with 0 unbound variables it comes before the other disconnected
            // atoms of its deferral class.
            Score score{deferred_kind && unbound > 0 ? 1 : 0, bound_count == 0 ? 1 : 0, unbound,
                        atom.arguments.size(), &atom};
            // Only a strictly lower score replaces the best one, so between atoms equal in every
            // respect the earlier position wins and the plan is deterministic.
            if (!best || less(score, best_score)) {
                best = i;
                best_score = score;
            }
        }
        if (!best) return common::fail(invariant("permanent-program join planning lost an atom"));
        if (*best > UINT32_MAX) return common::fail(limit("permanent-program join index exceeds u32"));
        order.push_back(static_cast<uint32_t>(*best));
        placed[*best] = true;
        // Binds what the chosen atom mentions, each variable once. The next step's scores depend
        // on this, and so does the charge, which grows with the list.
        for (const Term& term : body[*best].arguments)
            if (const auto* v = std::get_if<Variable>(&term)) {
                const VariableKey key{v->index, v->sort};
                if (std::find(bound.begin(), bound.end(), key) == bound.end())
                    TW_TRY_STATUS(push_charged(bound, key, kCanonicalVariableBytes, budget));
            }
    }
    // Gives back the placement flags and the bound list. The order's own bytes stay charged,
    // because it becomes part of the clause and `clause_owned_bytes` counts it.
    TW_TRY_STATUS(release(budget, b));
    TW_TRY_STATUS(release_product(budget, bound.capacity(), kCanonicalVariableBytes));
    return order;
}

}  // namespace

EncodedResult<rules::IdList> plan_clause_join_order(const AtomList& body, std::span<const Predicate> predicates,
                                                    PermanentProgramBudget& budget) {
    TW_TRY_ASSIGN(std::vector<PredicateKind> kinds, predicate_kinds(predicates, budget));
    // Without a counter to fill, the planner charges its work to the budget directly.
    TW_TRY_ASSIGN(rules::IdList order, plan_join_order_by_kinds(body, kinds, budget, nullptr));
    TW_TRY_STATUS(release_predicate_kinds(kinds, budget));
    return order;
}

// ---- Predicate merge --------------------------------------------------------

namespace {

// `in_progress` marks the predicates now on the stack. Meeting one of them again as a filler means
// the chain has come back to itself.
enum class Visit : uint8_t { unvisited, in_progress, done };

// The keys of one fragment's predicates, each written after its filler's
// (an explicit stack: filler chains are as long as the input makes them).
EncodedResult<std::vector<std::string>> write_fragment_predicate_keys(const std::vector<Predicate>& predicates,
                                                                      PermanentProgramBudget& budget) {
    const uint64_t n = predicates.size();
    std::vector<Visit> visits;
    std::vector<std::string> keys;
    TW_TRY_STATUS(reserve(visits, n, "permanent-program predicate staging allocation failed"));
    TW_TRY_STATUS(reserve(keys, n, "permanent-program predicate staging allocation failed"));
    visits.assign(n, Visit::unvisited);
    keys.resize(n);
    // The first part pays for the visit marks, which are released at the end of this function. The
    // part for the key slots stays until the predicate merge has moved the keys out, and each text
    // is charged separately as it is written.
    TW_TRY_STATUS(charge(budget, saturating_add(n, saturating_mul(n, kKeySlotBytes))));
    std::vector<size_t> stack;
    for (size_t i = 0; i < n; ++i) {
        // Fillers are looked up by position, so a predicate whose ID is not its position would be
        // keyed with the wrong filler.
        if (predicates[i].predicate_id != i) return common::fail(invariant("fragment predicate IDs are not dense"));
        if (visits[i] == Visit::done) continue;
        stack.clear();
        stack.push_back(i);
        visits[i] = Visit::in_progress;
        while (!stack.empty()) {
            const size_t top = stack.back();
            const Predicate& p = predicates[top];
            // If the filler has no key yet it is pushed, and this predicate stays below it to be
            // looked at again. For 0 with filler 1 and 1 with filler 2 the stack grows to 0, 1, 2,
            // and the keys are written for 2, then 1, then 0.
            if (p.filler_predicate_id) {
                const uint32_t f = *p.filler_predicate_id;
                if (f >= n || f == top)
                    return common::fail(invariant("fragment filler predicate is dangling or self-referential"));
                if (visits[f] == Visit::in_progress)
                    return common::fail(invariant("fragment predicate filler graph contains a cycle"));
                if (visits[f] == Visit::unvisited) {
                    visits[f] = Visit::in_progress;
                    TW_TRY_STATUS(lib::push_or_fail(stack, size_t{f},
                                                    "permanent-program predicate staging allocation failed"));
                    continue;
                }
            }
            std::string key;
            TW_TRY_STATUS(lib::guard_allocation("permanent-program predicate key write failed", [&] {
                // The pointer into `keys` stays good because the vector was given its full size at
                // the start and does not grow.
                key = predicate_key(p, p.filler_predicate_id ? &keys[*p.filler_predicate_id] : nullptr);
            }));
            TW_TRY_STATUS(charge(budget, key.capacity()));
            TW_TRY_STATUS(work(budget, 1));
            keys[top] = std::move(key);
            visits[top] = Visit::done;
            stack.pop_back();
        }
    }
    TW_TRY_STATUS(release(budget, n));
    return keys;
}

// Guards against two different predicates sharing a key. The IDs of the predicates and their
// fillers are left out, since they are still local to the fragments; the key already covers the
// filler by its digest.
bool predicate_payloads_equal(const Predicate& a, const Predicate& b) {
    return a.kind == b.kind && a.argument_sorts == b.argument_sorts && a.symbol_id == b.symbol_id &&
           a.role_id == b.role_id && a.cardinality == b.cardinality && a.annotation == b.annotation &&
           a.internal_key == b.internal_key;
}

// `fragment` and `position` say where the predicate came from. They choose the remap entry to fill
// and, later, the table by which its filler is translated.
struct StagedPredicate {
    std::string key;
    Predicate predicate;
    uint8_t fragment;
    uint32_t position;
};

EncodedStatus make_remaps(RemapPair& remaps, const FragmentPair& fragments, size_t (*count)(const AssemblyFragment&),
                          PermanentProgramBudget& budget) {
    uint64_t total = 0;
    for (size_t f = 0; f < 2; ++f) {
        const uint64_t n = count(fragments[f]);
        TW_TRY_STATUS(reserve(remaps[f], n, "permanent-program vector allocation failed"));
        // Starts every entry as unset, so an ID that a merge failed to place is found when it is
        // used and is not mistaken for predicate or entry 0.
        remaps[f].assign(n, kUnsetRemapEntry);
        total = saturating_add(total, n);
    }
    return charge(budget, saturating_add(kRemapPairBytes, saturating_mul(total, kRemapEntryBytes)));
}

}  // namespace

// Stages the predicates of both fragments, sorts them by key and numbers the distinct ones in that
// order. If fragment 0 has the keys b, a and fragment 1 has b, then a becomes 0 and b becomes 1,
// with remaps {1, 0} and {1}. Afterwards the fragments hold no predicates, and the later stages
// reach them through the remaps and the merged table.
template <class Checkpoints>
StageResult<PredicateMerge> merge_permanent_predicates(FragmentPair& fragments, PermanentProgramBudget& budget,
                                                       const AssemblyLimits& limits, Checkpoints& checkpoints) {
    const uint64_t total = uint64_t{fragments[0].predicates.size()} + fragments[1].predicates.size();
    TW_TRY_STATUS(check_limit(total, limits.max_predicates, "source predicate count"));
    PredicateMerge merge;
    TW_TRY_STATUS(make_remaps(
        merge.remaps, fragments, [](const AssemblyFragment& f) { return f.predicates.size(); }, budget));
    std::vector<StagedPredicate> staged;
    TW_TRY_STATUS(reserve(staged, total, "permanent-program predicate staging allocation failed"));
    TW_TRY_STATUS(charge_product(budget, total, kStagedPredicateBytes));
    for (uint8_t f = 0; f < 2; ++f) {
        TW_TRY_ASSIGN(std::vector<std::string> keys, write_fragment_predicate_keys(fragments[f].predicates, budget));
        // The vector is moved out whole, so its capacity can be released once its predicates have
        // been staged.
        std::vector<Predicate> predicates = std::move(fragments[f].predicates);
        fragments[f].predicates = {};
        for (size_t p = 0; p < predicates.size(); ++p) {
            // The check passes at positions 0, 256, 512 and so on, which keeps the time between
            // two chances to stop bounded. An empty fragment passes none.
            if (p % 256 == 0) TW_TRY_STATUS(checkpoints.pass("permanent-program-predicate"));
            staged.push_back(StagedPredicate{std::move(keys[p]), std::move(predicates[p]), f, static_cast<uint32_t>(p)});
            TW_TRY_STATUS(work(budget, 1));
        }
        TW_TRY_STATUS(release_product(budget, keys.capacity(), kKeySlotBytes));
        TW_TRY_STATUS(release_product(budget, predicates.capacity(), kPredicateBytes));
    }
    // Equal keys come out in staging order, so the copy kept is the one from fragment 0 whenever
    // both fragments have the predicate.
    TW_TRY_ASSIGN(std::vector<uint32_t> order,
                  stable_key_order(staged.size(), [&](size_t i) { return std::string_view(staged[i].key); }, budget));
    TW_TRY_STATUS(work(budget, total));
    std::vector<StagedPredicate> selected;
    TW_TRY_STATUS(reserve(selected, total, "permanent-program predicate selection allocation failed"));
    TW_TRY_STATUS(charge_product(budget, selected.capacity(), kStagedPredicateBytes));
    for (uint32_t position : order) {
        StagedPredicate& entry = staged[position];
        uint64_t merged_id;
        // The order puts equal keys next to each other, so comparing with the last selected entry
        // finds every repeat.
        if (!selected.empty() && selected.back().key == entry.key) {
            if (!predicate_payloads_equal(selected.back().predicate, entry.predicate))
                return common::fail(invariant("equal permanent-program predicate keys have conflicting payloads"));
            merged_id = selected.size() - 1;
            // A repeat gives back its key and the lists it owns. Its staging slot is released with
            // the whole staged list below.
            TW_TRY_STATUS(release(budget, entry.key.capacity()));
            TW_TRY_STATUS(release(budget, predicate_owned_bytes(entry.predicate)));
        } else {
            merged_id = selected.size();
            if (merged_id > UINT32_MAX) return common::fail(limit("permanent-program predicate ID exceeds u32"));
            selected.push_back(std::move(entry));
        }
        merge.remaps[entry.fragment][entry.position] = static_cast<uint32_t>(merged_id);
    }
    TW_TRY_STATUS(release_product(budget, staged.capacity(), kStagedPredicateBytes));
    TW_TRY_STATUS(release_product(budget, order.capacity(), kIdBytes));
    staged = {};
    TW_TRY_STATUS(check_limit(selected.size(), limits.max_predicates, "predicate count"));
    TW_TRY_STATUS(reserve(merge.predicates, selected.size(), "permanent-program predicate output allocation failed"));
    TW_TRY_STATUS(charge_product(budget, merge.predicates.capacity(), kPredicateBytes));
    // A second loop is needed because a filler can sort after the predicate that names it, so its
    // merged ID is known only once all have been placed. The remap of the fragment this copy came
    // from is the right one, as the filler ID is still local to it.
    for (size_t j = 0; j < selected.size(); ++j) {
        StagedPredicate& entry = selected[j];
        if (entry.predicate.filler_predicate_id) {
            const RemapTable& table = merge.remaps[entry.fragment];
            const uint32_t local = *entry.predicate.filler_predicate_id;
            if (local >= table.size() || table[local] == kUnsetRemapEntry)
                return common::fail(invariant("filler predicate ID is dangling"));
            entry.predicate.filler_predicate_id = table[local];
        }
        entry.predicate.predicate_id = static_cast<uint32_t>(j);
        TW_TRY_STATUS(release(budget, entry.key.capacity()));
        merge.predicates.push_back(std::move(entry.predicate));
    }
    TW_TRY_STATUS(release_product(budget, selected.capacity(), kStagedPredicateBytes));
    return merge;
}

// ---- Provenance merge -------------------------------------------------------

namespace {

// Orders by the digests one after another, then by their number, then with source entries before
// generated ones. The provenance ID is ignored, which lets the same entry from both fragments
// compare equal.
int compare_provenance(const ProvenanceEntry& a, const ProvenanceEntry& b) {
    const size_t n = std::min(a.source_sha256.size(), b.source_sha256.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = three_way(a.source_sha256[i], b.source_sha256[i]); c != 0) return c;
    if (int c = three_way(a.source_sha256.size(), b.source_sha256.size()); c != 0) return c;
    return three_way(a.generated, b.generated);
}

struct StagedProvenance {
    ProvenanceEntry entry;
    uint8_t fragment;
    uint32_t position;
};

}  // namespace

// Follows the pattern of the predicate merge, with the digests themselves as the sort key. Clauses
// and facts are rewritten through the remaps made here, so this stage has to run before both.
template <class Checkpoints>
StageResult<ProvenanceMerge> merge_permanent_provenance(FragmentPair& fragments, PermanentProgramBudget& budget,
                                                        const AssemblyLimits& limits, Checkpoints& checkpoints) {
    const uint64_t total = uint64_t{fragments[0].provenance.size()} + fragments[1].provenance.size();
    ProvenanceMerge merge;
    TW_TRY_STATUS(make_remaps(
        merge.remaps, fragments, [](const AssemblyFragment& f) { return f.provenance.size(); }, budget));
    std::vector<StagedProvenance> staged;
    TW_TRY_STATUS(reserve(staged, total, "permanent-program provenance staging allocation failed"));
    TW_TRY_STATUS(charge_product(budget, total, kStagedProvenanceBytes));
    for (uint8_t f = 0; f < 2; ++f) {
        std::vector<ProvenanceEntry> entries = std::move(fragments[f].provenance);
        fragments[f].provenance = {};
        for (size_t p = 0; p < entries.size(); ++p) {
            if (p % 256 == 0) TW_TRY_STATUS(checkpoints.pass("permanent-program-provenance-entry"));
            const ProvenanceEntry& e = entries[p];
            // An entry's ID must equal its position, and its digests must be present and strictly
            // ascending. Ascending lists without repeats are what lets a plain comparison
            // recognise two equal entries.
            bool canonical = e.provenance_id == p && !e.source_sha256.empty();
            for (size_t d = 1; canonical && d < e.source_sha256.size(); ++d)
                canonical = e.source_sha256[d - 1] < e.source_sha256[d];
            if (!canonical) return common::fail(invariant("fragment provenance is not canonical"));
            staged.push_back(StagedProvenance{std::move(entries[p]), f, static_cast<uint32_t>(p)});
            TW_TRY_STATUS(work(budget, 1));
        }
        TW_TRY_STATUS(release_product(budget, entries.capacity(), kProvenanceBytes));
    }
    TW_TRY_STATUS(check_limit(total, limits.max_provenance_entries, "source provenance count"));
    std::stable_sort(staged.begin(), staged.end(), [](const StagedProvenance& a, const StagedProvenance& b) {
        return compare_provenance(a.entry, b.entry) < 0;
    });
    TW_TRY_STATUS(reserve(merge.entries, total, "permanent-program provenance allocation failed"));
    TW_TRY_STATUS(charge_product(budget, merge.entries.capacity(), kProvenanceBytes));
    for (StagedProvenance& s : staged) {
        uint64_t merged_id;
        // Equal entries are neighbours after the sort. The repeat gives back its digest list, and
        // its remap entry points at the one kept.
        if (!merge.entries.empty() && compare_provenance(merge.entries.back(), s.entry) == 0) {
            merged_id = merge.entries.size() - 1;
            TW_TRY_STATUS(release_product(budget, s.entry.source_sha256.capacity(), kDigestBytes));
        } else {
            merged_id = merge.entries.size();
            if (merged_id > UINT32_MAX) return common::fail(limit("permanent-program provenance ID exceeds u32"));
            s.entry.provenance_id = static_cast<uint32_t>(merged_id);
            merge.entries.push_back(std::move(s.entry));
        }
        merge.remaps[s.fragment][s.position] = static_cast<uint32_t>(merged_id);
    }
    TW_TRY_STATUS(release_product(budget, staged.capacity(), kStagedProvenanceBytes));
    TW_TRY_STATUS(check_limit(merge.entries.size(), limits.max_provenance_entries, "provenance count"));
    return merge;
}

// ---- Clause merge -----------------------------------------------------------

namespace {

// A clause is planned as it is staged, while its atoms are at hand; the
// planner's work is charged when the clause is kept.
struct StagedClause {
    DLClause clause;
    uint64_t owned_bytes = 0;  // as staged, before any provenance union
    uint64_t join_work = 0;
};

// The rule keys' order keys of the staged clauses.
EncodedStatus build_rule_order_keys(OrderKeys& keys, const std::vector<StagedClause>& staged,
                                    PermanentProgramBudget& budget) {
    // The key covers body and head alone. Clauses that differ just in provenance get equal keys,
    // which is how the merge finds them.
    auto body = [&](size_t i) {
        return std::span<const Atom>(staged[i].clause.body.data(), staged[i].clause.body.size());
    };
    auto head = [&](size_t i) {
        return std::span<const Atom>(staged[i].clause.head.data(), staged[i].clause.head.size());
    };
    return keys.build(
        staged.size(), [&](size_t i) { return rules::rule_order_key_length(body(i), head(i)); },
        [&](std::string& out, size_t i) { rules::append_rule_order_key(out, body(i), head(i)); }, budget);
}

// An empty head passes this test as well, so the caller checks for that first.
bool head_is_ground(const AtomList& head) {
    for (const Atom& atom : head)
        for (const Term& term : atom.arguments)
            if (std::holds_alternative<Variable>(term)) return false;
    return true;
}

// A clause with the same atom on both sides holds in any case and can be dropped. Both sides must
// already be canonical, or an equality with its arguments reversed would be missed.
bool is_tautology(const AtomList& body, const AtomList& head) {
    for (const Atom& h : head)
        for (const Atom& b : body)
            if (h == b) return true;
    return false;
}

EncodedStatus stage_clause(std::vector<StagedClause>& staged, DLClause clause, PredicateKinds kinds,
                           PermanentProgramBudget& budget) {
    uint64_t join_work = 0;
    // Planning comes before the size is measured, so that the join order is part of `owned`. The
    // planner's examinations go into `join_work` instead of the budget.
    TW_TRY_ASSIGN(clause.join_order, plan_join_order_by_kinds(clause.body, kinds, budget, &join_work));
    const uint64_t owned = clause_owned_bytes(clause);
    return push_charged(staged, StagedClause{std::move(clause), owned, join_work}, kStagedClauseBytes, budget);
}

const common::Sha256Digest& builtin_digest() {
    // A function-local static is initialised once, also when several threads arrive together, so
    // the text is hashed a single time.
    static const common::Sha256Digest digest = common::sha256_digest(roles::kBuiltinClauseProvenanceText);
    return digest;
}

// The kinds that need a complement clause, each with its positive partner. The clause merge uses
// the same function to count these clauses in advance, so the reserved room matches what is
// appended.
std::optional<PredicateKind> positive_kind_of(PredicateKind kind) {
    switch (kind) {
        case PredicateKind::negated_concept: return PredicateKind::concept_;
        case PredicateKind::negated_nominal: return PredicateKind::nominal;
        case PredicateKind::negated_object_role: return PredicateKind::object_role;
        case PredicateKind::negated_data_role: return PredicateKind::data_role;
        case PredicateKind::negated_data_range: return PredicateKind::data_range;
        default: return std::nullopt;
    }
}

EncodedResult<Atom> complement_atom(const Predicate& p, PermanentProgramBudget& budget) {
    Atom atom;
    atom.predicate_id = p.predicate_id;
    if (!p.argument_sorts.empty())
        TW_TRY_STATUS(reserve(atom.arguments, p.argument_sorts.size(), "permanent-program complement-atom allocation failed"));
    TW_TRY_STATUS(charge_product(budget, p.argument_sorts.size(), kTermBytes));
    // Argument j becomes variable j with the predicate's own sort. The two atoms of a complement
    // clause are built separately and share their variables through these indices, which needs
    // both predicates to have the same argument sorts.
    for (size_t j = 0; j < p.argument_sorts.size(); ++j) {
        if (j > UINT32_MAX) return common::fail(limit("permanent-program complement variable exceeds u32"));
        atom.arguments.push_back(Variable{static_cast<uint32_t>(j), p.argument_sorts[j]});
    }
    return atom;
}

EncodedStatus append_complement_clauses_staged(std::vector<StagedClause>& staged, std::span<const Predicate> predicates,
                                               PredicateKinds kinds, std::span<const ProvenanceEntry> provenance,
                                               PermanentProgramBudget& budget) {
    // The entry that stands for built-in clauses must be in the merged table, even if no negative
    // predicate turns up. The complement clauses have no source of their own and carry this
    // entry's ID.
    const ProvenanceEntry* builtin = nullptr;
    for (const ProvenanceEntry& e : provenance)
        if (e.generated && e.source_sha256.size() == 1 && e.source_sha256[0] == builtin_digest()) {
            builtin = &e;
            break;
        }
    if (builtin == nullptr) return common::fail(invariant("permanent-program provenance has no built-in entry"));
    // The positive predicates of the complementable kinds, ordered by the
    // fields a complement must agree on and then by ID, so that each
    // negative predicate finds the first matching one by binary search
    // instead of a scan of the whole table.
    auto twin_less = [](const Predicate& a, const Predicate& b) {
        return std::tie(a.kind, a.argument_sorts, a.symbol_id, a.role_id, a.annotation, a.internal_key) <
               std::tie(b.kind, b.argument_sorts, b.symbol_id, b.role_id, b.annotation, b.internal_key);
    };
    std::vector<uint32_t> positives;
    for (size_t i = 0; i < predicates.size(); ++i) {
        const PredicateKind kind = predicates[i].kind;
        if (kind == PredicateKind::concept_ || kind == PredicateKind::nominal || kind == PredicateKind::object_role ||
            kind == PredicateKind::data_role || kind == PredicateKind::data_range)
            TW_TRY_STATUS(lib::push_or_fail(positives, static_cast<uint32_t>(i),
                                            "permanent-program complement-clause allocation failed"));
    }
    TW_TRY_STATUS(charge_product(budget, positives.capacity(), kIdBytes));
    // The positions were collected in ascending order and the sort is stable, so among positives
    // that agree in all compared fields the one with the lowest ID comes first.
    std::stable_sort(positives.begin(), positives.end(),
                     [&](uint32_t a, uint32_t b) { return twin_less(predicates[a], predicates[b]); });
    for (const Predicate& n : predicates) {
        const std::optional<PredicateKind> positive = positive_kind_of(n.kind);
        if (!positive) continue;
        // Takes the negative predicate's fields under the positive kind, so that one comparison
        // serves both the sort and the search. Cardinality is not among the compared fields.
        Predicate probe;
        probe.kind = *positive;
        probe.argument_sorts = n.argument_sorts;
        probe.symbol_id = n.symbol_id;
        probe.role_id = n.role_id;
        probe.annotation = n.annotation;
        probe.internal_key = n.internal_key;
        auto it = std::lower_bound(positives.begin(), positives.end(), probe,
                                   [&](uint32_t id, const Predicate& q) { return twin_less(predicates[id], q); });
        // The search returns the first positive not less than the probe. If the probe is not less
        // than it either, the two agree in every compared field; otherwise the negative predicate
        // has no partner.
        if (it == positives.end() || twin_less(probe, predicates[*it]))
            return common::fail(invariant("permanent-program negative predicate has no positive complement"));
        const Predicate* p = &predicates[*it];
        // The clause has both atoms in the body and an empty head: whatever satisfies the
        // predicate and its negation at once is a contradiction.
        DLClause clause;
        TW_TRY_STATUS(reserve(clause.body, 2, "permanent-program complement-clause allocation failed"));
        TW_TRY_STATUS(charge(budget, 2 * kAtomBytes));
        TW_TRY_ASSIGN(Atom positive_atom, complement_atom(*p, budget));
        TW_TRY_ASSIGN(Atom negative_atom, complement_atom(n, budget));
        clause.body.push_back(std::move(positive_atom));
        clause.body.push_back(std::move(negative_atom));
        TW_TRY_STATUS(lib::guard_allocation("permanent-program complement provenance allocation failed",
                                            [&] { clause.provenance_ids.push_back(builtin->provenance_id); }));
        TW_TRY_STATUS(charge(budget, kIdBytes));
        // Complement clauses get the same canonical form as the others, so one that a fragment
        // already states merges with it instead of appearing twice.
        TW_TRY_STATUS(alpha_canonicalize_by_kinds(clause.body, clause.head, kinds, budget));
        TW_TRY_STATUS(stage_clause(staged, std::move(clause), kinds, budget));
    }
    return release_product(budget, positives.capacity(), kIdBytes);
}

}  // namespace

EncodedStatus append_complement_clauses(std::vector<DLClause>& staged, std::span<const Predicate> predicates,
                                        std::span<const ProvenanceEntry> provenance, PermanentProgramBudget& budget) {
    std::vector<StagedClause> keyed;
    TW_TRY_ASSIGN(std::vector<PredicateKind> kinds, predicate_kinds(predicates, budget));
    TW_TRY_STATUS(append_complement_clauses_staged(keyed, predicates, kinds, provenance, budget));
    TW_TRY_STATUS(release_predicate_kinds(kinds, budget));
    for (StagedClause& s : keyed) {
        // Unplanned, as the merge's other staged clauses arrive.
        TW_TRY_STATUS(release_product(budget, s.clause.join_order.capacity(), kIdBytes));
        s.clause.join_order = {};
        TW_TRY_STATUS(lib::push_or_fail(staged, std::move(s.clause), "permanent-program vector allocation failed"));
    }
    return release_product(budget, keyed.capacity(), kStagedClauseBytes);
}

EncodedResult<std::vector<rules::GroundDisjunctionIR>> merge_ground_disjunctions(
    std::vector<rules::GroundDisjunctionIR> staged, PermanentProgramBudget& budget, const AssemblyLimits& limits) {
    // A staged record holds its disjuncts as ground atoms carrying no
    // provenance of their own, structurally sorted, and its provenance.
    auto list_less = [](const rules::GroundDisjunctionIR& a, const rules::GroundDisjunctionIR& b) {
        // Compares the disjuncts one by one and puts the shorter list first when one is the start
        // of the other. Records with the same disjuncts end up side by side, whatever their
        // provenance.
        const size_t n = std::min(a.disjuncts.size(), b.disjuncts.size());
        for (size_t i = 0; i < n; ++i) {
            if (int c = three_way(a.disjuncts[i].predicate_id, b.disjuncts[i].predicate_id); c != 0) return c < 0;
            if (int c = compare_term_lists(a.disjuncts[i].arguments, b.disjuncts[i].arguments); c != 0) return c < 0;
        }
        return a.disjuncts.size() < b.disjuncts.size();
    };
    std::stable_sort(staged.begin(), staged.end(), list_less);
    const uint64_t n = staged.size();
    std::vector<rules::GroundDisjunctionIR> merged;
    if (n > 0) TW_TRY_STATUS(reserve(merged, n, "permanent-program ground-disjunction merge allocation failed"));
    TW_TRY_STATUS(charge_product(budget, n, kStagedDisjunctionBytes));
    auto same = [](const rules::GroundDisjunctionIR& a, const rules::GroundDisjunctionIR& b) {
        if (a.disjuncts.size() != b.disjuncts.size()) return false;
        for (size_t i = 0; i < a.disjuncts.size(); ++i)
            if (!same_ground_atom(a.disjuncts[i], b.disjuncts[i])) return false;
        return true;
    };
    for (rules::GroundDisjunctionIR& record : staged) {
        if (!merged.empty() && same(merged.back(), record)) {
            TW_TRY_STATUS(merge_provenance_id_lists(merged.back().provenance_ids, record.provenance_ids, budget));
            // The disjuncts were head atoms of a clause and are still charged at the atom size, so
            // that is the size released here. It changes to the fact size only for the records
            // that survive.
            uint64_t bytes = saturating_mul(record.disjuncts.capacity(), kAtomBytes);
            for (const GroundAtom& g : record.disjuncts)
                bytes = saturating_add(bytes, saturating_mul(g.arguments.capacity(), kTermBytes));
            bytes = saturating_add(bytes, saturating_mul(record.provenance_ids.capacity(), kIdBytes));
            TW_TRY_STATUS(release(budget, bytes));
            continue;
        }
        merged.push_back(std::move(record));
    }
    TW_TRY_STATUS(release_product(budget, staged.capacity(), kStagedDisjunctionBytes));
    staged = {};
    // Disjunctions are held to the clause limit, and the disjuncts of all of them together to the
    // fact limit. Ten disjunctions of three atoms count as 10 against the first and 30 against the
    // second.
    if (merged.size() > limits.max_clauses)
        return common::fail(limit("permanent-program ground disjunction count exceeds its limit"));
    uint64_t disjuncts = 0;
    for (const auto& record : merged) {
        if (record.disjuncts.size() > UINT64_MAX - disjuncts)
            return common::fail(limit("permanent-program ground-disjunct count overflowed"));
        disjuncts += record.disjuncts.size();
    }
    if (disjuncts > limits.max_facts)
        return common::fail(limit("permanent-program ground disjunct count exceeds its limit"));
    std::vector<rules::GroundDisjunctionIR> out;
    TW_TRY_STATUS(reserve(out, merged.size(), "permanent-program ground-disjunction output allocation failed"));
    TW_TRY_STATUS(charge_product(budget, out.capacity(), kFactBytes));
    for (size_t j = 0; j < merged.size(); ++j) {
        rules::GroundDisjunctionIR& record = merged[j];
        rules::GroundDisjunctionIR result;
        TW_TRY_STATUS(reserve(result.disjuncts, record.disjuncts.size(),
                              "permanent-program ground-disjunct output allocation failed"));
        TW_TRY_STATUS(charge_product(budget, result.disjuncts.capacity(), kFactBytes));
        for (GroundAtom& g : record.disjuncts) {
            // Each disjunct receives a copy of the record's provenance, after merging, so that it
            // names all sources of the disjunction.
            TW_TRY_STATUS(lib::guard_allocation("permanent-program provenance clone allocation failed",
                                                [&] { g.provenance_ids = record.provenance_ids; }));
            TW_TRY_STATUS(charge_product(budget, g.provenance_ids.size(), kIdBytes));
            result.disjuncts.push_back(std::move(g));
        }
        // Completes the change of accounting: the output slots were charged at the fact size
        // above, and the atom-size charge from the clause head is given back.
        TW_TRY_STATUS(release_product(budget, record.disjuncts.capacity(), kAtomBytes));
        // The merge needed the structural order, while the output lists disjuncts by their text.
        // The disjunction's own ID below still follows the structural order of the merged records.
        TW_TRY_STATUS(sort_facts_by_ground_atom_key(result.disjuncts, budget));
        if (j > UINT32_MAX) return common::fail(limit("permanent-program ground-disjunction ID exceeds u32"));
        result.disjunction_id = static_cast<uint32_t>(j);
        result.provenance_ids = std::move(record.provenance_ids);
        out.push_back(std::move(result));
    }
    TW_TRY_STATUS(release_product(budget, n, kStagedDisjunctionBytes));
    return out;
}

template <class Checkpoints>
StageResult<ClauseMerge> merge_permanent_clauses(FragmentPair& fragments, const RemapPair& predicate_remaps,
                                                 const RemapPair& provenance_remaps,
                                                 std::span<const Predicate> predicates,
                                                 std::span<const ProvenanceEntry> provenance,
                                                 PermanentProgramBudget& budget, const AssemblyLimits& limits,
                                                 Checkpoints& checkpoints) {
    // Each fragment clause ends in one of four ways: dropped as a tautology, turned into a fact,
    // turned into a ground disjunction, or staged as a rule. The staged ones are joined by the
    // complement clauses, sorted by rule key and reduced to one of each.
    const uint64_t total = uint64_t{fragments[0].clauses.size()} + fragments[1].clauses.size();
    if (total > limits.max_clauses)
        return common::fail(limit("permanent-program source clause count exceeds its limit"));
    ClauseMerge merge;
    TW_TRY_ASSIGN(std::vector<PredicateKind> kinds, predicate_kinds(predicates, budget));
    // One complement clause per negative predicate joins the staged ones.
    uint64_t complements = 0;
    // Counted in advance so that the staging list is reserved once for the fragment clauses and
    // the complement clauses together.
    for (PredicateKind kind : kinds)
        if (positive_kind_of(kind)) ++complements;
    std::vector<StagedClause> staged;
    if (total + complements > 0)
        TW_TRY_STATUS(reserve(staged, total + complements, "permanent-program clause staging allocation failed"));
    if (total > 0)
        TW_TRY_STATUS(reserve(merge.promoted_facts, total, "permanent-program promoted-fact allocation failed"));
    TW_TRY_STATUS(charge_product(budget, staged.capacity(), kStagedClauseBytes));
    TW_TRY_STATUS(charge_product(budget, merge.promoted_facts.capacity(), kFactBytes));
    std::vector<rules::GroundDisjunctionIR> disjunctions;
    for (uint8_t f = 0; f < 2; ++f) {
        std::vector<DLClause> clauses = std::move(fragments[f].clauses);
        fragments[f].clauses = {};
        for (size_t o = 0; o < clauses.size(); ++o) {
            if (o % 64 == 0) TW_TRY_STATUS(checkpoints.pass("permanent-program-clause"));
            DLClause& clause = clauses[o];
            if (clause.clause_id != o) return common::fail(invariant("fragment clause IDs are not dense"));
            // Predicate IDs are translated before the canonical form is sought: the sort compares
            // these IDs, and `kinds` is indexed by merged ones.
            for (AtomList* side : {&clause.body, &clause.head})
                for (Atom& atom : *side) {
                    if (atom.predicate_id >= predicate_remaps[f].size() ||
                        predicate_remaps[f][atom.predicate_id] == kUnsetRemapEntry)
                        return common::fail(invariant("atom predicate ID is dangling"));
                    atom.predicate_id = predicate_remaps[f][atom.predicate_id];
                }
            TW_TRY_STATUS(alpha_canonicalize_by_kinds(clause.body, clause.head, kinds, budget));
            // Tested before the provenance is translated, since a dropped clause has no further
            // use for it. All that the clause owned is released.
            if (!clause.body.empty() && !clause.head.empty() && is_tautology(clause.body, clause.head)) {
                TW_TRY_STATUS(release(budget, clause_owned_bytes(clause)));
                continue;
            }
            TW_TRY_STATUS(remap_fragment_ids(clause.provenance_ids, provenance_remaps[f], "clause provenance"));
            // The old join order names body positions from before the sort, so it no longer fits.
            // `stage_clause` plans a new one for the rules.
            TW_TRY_STATUS(release_product(budget, clause.join_order.capacity(), kIdBytes));
            clause.join_order = {};
            // A ground head under an empty body holds without condition. A clause with an empty
            // body and an empty head does not come in here; it is a contradiction and has to stay
            // a clause.
            if (clause.body.empty() && !clause.head.empty() && head_is_ground(clause.head)) {
                if (clause.head.size() == 1) {
                    GroundAtom fact;
                    // Predicate and provenance are merged IDs by now, which is why the fact merge
                    // takes promoted facts without translating them.
                    fact.predicate_id = clause.head[0].predicate_id;
                    fact.arguments = std::move(clause.head[0].arguments);
                    fact.provenance_ids = std::move(clause.provenance_ids);
                    // Only the two atom lists are given back. The arguments and provenance move
                    // into the fact with their charge.
                    TW_TRY_STATUS(release_product(budget, clause.body.capacity() + clause.head.capacity(), kAtomBytes));
                    merge.promoted_facts.push_back(std::move(fact));
                    continue;
                }
                // The canonical form left the head in text order, but `merge_ground_disjunctions`
                // compares records structurally, so the atoms are put in that order first.
                std::sort(clause.head.begin(), clause.head.end(),
                          [](const Atom& a, const Atom& b) { return compare_atoms_structurally(a, b) < 0; });
                rules::GroundDisjunctionIR record;
                TW_TRY_STATUS(reserve(record.disjuncts, clause.head.size(), "permanent-program vector allocation failed"));
                for (Atom& atom : clause.head) {
                    GroundAtom g;
                    g.predicate_id = atom.predicate_id;
                    g.arguments = std::move(atom.arguments);
                    record.disjuncts.push_back(std::move(g));
                }
                record.provenance_ids = std::move(clause.provenance_ids);
                // The body's room is released, while the head's atom charge passes to the record
                // and is settled in `merge_ground_disjunctions`.
                TW_TRY_STATUS(release_product(budget, clause.body.capacity(), kAtomBytes));
                TW_TRY_STATUS(push_charged(disjunctions, std::move(record), kStagedDisjunctionBytes, budget));
                TW_TRY_STATUS(work(budget, 1));
                continue;
            }
            TW_TRY_STATUS(stage_clause(staged, std::move(clause), kinds, budget));
            TW_TRY_STATUS(work(budget, 1));
        }
        TW_TRY_STATUS(release_product(budget, clauses.capacity(), kClauseBytes));
    }
    TW_TRY_STATUS(append_complement_clauses_staged(staged, predicates, kinds, provenance, budget));
    TW_TRY_STATUS(release_predicate_kinds(kinds, budget));
    // Positions and clause IDs are stored in 32 bits, so the count is tested before the sort
    // narrows them.
    if (staged.size() > UINT32_MAX) return common::fail(limit("permanent-program clause ID exceeds u32"));
    OrderKeys keys;
    TW_TRY_STATUS(build_rule_order_keys(keys, staged, budget));
    TW_TRY_ASSIGN(std::vector<uint32_t> order,
                  stable_key_order(staged.size(), [&](size_t i) { return keys[i]; }, budget));
    // The kept clauses go straight to the output in key order, numbered as
    // they arrive; a clause whose key repeats the last kept one gives it its
    // provenance.
    TW_TRY_STATUS(reserve(merge.clauses, staged.size(), "permanent-program clause output allocation failed"));
    TW_TRY_STATUS(charge_product(budget, merge.clauses.capacity(), kClauseBytes));
    // Remembers a position among the staged clauses. The kept clause has been moved out by then,
    // but its key lies in a separate buffer and can still be compared.
    std::optional<uint32_t> last_kept;
    uint64_t join_work = 0;
    for (uint32_t position : order) {
        StagedClause& s = staged[position];
        if (last_kept && keys[*last_kept] == keys[position]) {
            DLClause& kept = merge.clauses.back();
            // Equal keys should mean equal clauses. Comparing the clauses themselves keeps a fault
            // in the key from silently merging two different rules.
            if (!(kept.body == s.clause.body && kept.head == s.clause.head))
                return common::fail(invariant("equal permanent-program rule keys have conflicting clauses"));
            TW_TRY_STATUS(merge_provenance_id_lists(kept.provenance_ids, s.clause.provenance_ids, budget));
            TW_TRY_STATUS(release(budget, s.owned_bytes));
            continue;
        }
        last_kept = position;
        // Only clauses that are kept contribute. If two equal clauses took 6 examinations each to
        // plan, 6 units are charged and not 12. The sum goes to the budget after the loop.
        join_work = saturating_add(join_work, s.join_work);
        s.clause.clause_id = static_cast<uint32_t>(merge.clauses.size());
        merge.clauses.push_back(std::move(s.clause));
    }
    TW_TRY_STATUS(keys.release_all(budget));
    TW_TRY_STATUS(release_product(budget, staged.capacity(), kStagedClauseBytes));
    TW_TRY_STATUS(release_product(budget, order.capacity(), kIdBytes));
    staged = {};
    if (merge.clauses.size() > limits.max_clauses)
        return common::fail(limit("permanent-program clause count exceeds its limit"));
    TW_TRY_STATUS(work(budget, join_work));
    TW_TRY_ASSIGN(merge.ground_disjunctions, merge_ground_disjunctions(std::move(disjunctions), budget, limits));
    return merge;
}

// ---- Fact merge -------------------------------------------------------------

template <class Checkpoints>
StageResult<FactMerge> merge_permanent_facts(FragmentPair& fragments, std::vector<GroundAtom> promoted,
                                             const RemapPair& predicate_remaps, const RemapPair& provenance_remaps,
                                             std::span<const Predicate> predicates, PermanentProgramBudget& budget,
                                             const AssemblyLimits& limits, Checkpoints& checkpoints) {
    // The role-clause program states no facts; a fragment 1 that carries
    // some was built wrongly, and its facts must not vanish unreported.
    if (!fragments[1].positive_facts.empty() || !fragments[1].negative_facts.empty())
        return common::fail(invariant("permanent-program role-clause fragment carries facts"));
    // The source limit counts what the fragments state, while promoted facts are added only to the
    // staging size. With 3 stated and 2 promoted facts, 3 is held against the limit and room is
    // made for 5. After merging, the limit is applied again to all facts kept.
    uint64_t source = 0;
    for (const AssemblyFragment& f : fragments)
        source = saturating_add(source, saturating_add(f.positive_facts.size(), f.negative_facts.size()));
    TW_TRY_STATUS(check_limit(source, limits.max_facts, "source fact count"));
    const uint64_t staged_count = saturating_add(source, promoted.size());
    std::vector<GroundAtom> staged;
    TW_TRY_STATUS(reserve(staged, staged_count, "permanent-program fact staging allocation failed"));
    TW_TRY_STATUS(charge_product(budget, staged_count, kFactBytes));
    // Promoted facts go in first. They passed their remapping in the clause merge, and running it
    // a second time would translate merged IDs as if they were local ones.
    for (GroundAtom& fact : promoted) staged.push_back(std::move(fact));
    TW_TRY_STATUS(release_product(budget, promoted.capacity(), kFactBytes));
    promoted = {};
    for (uint8_t f = 0; f < 2; ++f)
        for (const bool negative_partition : {false, true}) {
            std::vector<GroundAtom> facts =
                std::move(negative_partition ? fragments[f].negative_facts : fragments[f].positive_facts);
            (negative_partition ? fragments[f].negative_facts : fragments[f].positive_facts) = {};
            for (size_t p = 0; p < facts.size(); ++p) {
                if (p % 256 == 0) TW_TRY_STATUS(checkpoints.pass("permanent-program-fact"));
                GroundAtom& fact = facts[p];
                if (fact.predicate_id >= predicate_remaps[f].size() ||
                    predicate_remaps[f][fact.predicate_id] == kUnsetRemapEntry)
                    return common::fail(invariant("fact predicate ID is dangling"));
                // The predicate is translated before the polarity check, because the kind is read
                // from the merged table.
                fact.predicate_id = predicate_remaps[f][fact.predicate_id];
                TW_TRY_STATUS(remap_fragment_ids(fact.provenance_ids, provenance_remaps[f], "fact provenance"));
                TW_TRY_ASSIGN(const Predicate* predicate, lookup_predicate(predicates, fact.predicate_id));
                // Each fact must lie in the list that matches its predicate's kind. The output is
                // split by kind alone, so a misplaced fact would otherwise change sides unnoticed.
                if (rules::is_negated_kind(predicate->kind) != negative_partition)
                    return common::fail(invariant("fragment fact is stored in the wrong polarity partition"));
                staged.push_back(std::move(fact));
                TW_TRY_STATUS(work(budget, 1));
            }
            TW_TRY_STATUS(release_product(budget, facts.capacity(), kFactBytes));
        }
    // One sort serves the merge and the output order: facts with equal
    // arguments and predicate are adjacent in the order of their texts, and
    // once merged they differ there, so that order is the order of the
    // merged facts' texts.
    if (staged.size() >= UINT32_MAX) return common::fail(limit("permanent-program fact count exceeds u32"));
    std::vector<uint32_t> order;
    {
        OrderKeys keys;
        TW_TRY_STATUS(keys.build(
            staged.size(), [&](size_t i) { return rules::ground_atom_order_key_length(staged[i]); },
            [&](std::string& out, size_t i) { rules::append_ground_atom_order_key(out, staged[i]); }, budget));
        TW_TRY_ASSIGN(order, stable_key_order(staged.size(), [&](size_t i) { return keys[i]; }, budget));
        TW_TRY_STATUS(keys.release_all(budget));
    }
    std::vector<GroundAtom> kept;
    TW_TRY_STATUS(reserve(kept, staged.size(), "permanent-program fact merge allocation failed"));
    TW_TRY_STATUS(charge_product(budget, kept.capacity(), kFactBytes));
    for (uint32_t position : order) {
        GroundAtom& fact = staged[position];
        // Repeats are neighbours in the key order. The fact kept takes over the other's
        // provenance, and the repeat gives back its own lists.
        if (!kept.empty() && same_ground_atom(kept.back(), fact)) {
            TW_TRY_STATUS(merge_provenance_id_lists(kept.back().provenance_ids, fact.provenance_ids, budget));
            TW_TRY_STATUS(release(budget, fact_owned_bytes(fact)));
            continue;
        }
        kept.push_back(std::move(fact));
    }
    TW_TRY_STATUS(release_product(budget, order.capacity(), kIdBytes));
    order = {};
    TW_TRY_STATUS(release_product(budget, staged_count, kFactBytes));
    staged = {};
    TW_TRY_STATUS(check_limit(kept.size(), limits.max_facts, "fact count"));
    FactMerge merge;
    uint64_t negative_count = 0;
    // The negative facts are counted first so that both output lists can be reserved at their
    // exact sizes.
    for (const GroundAtom& fact : kept) {
        TW_TRY_ASSIGN(const Predicate* predicate, lookup_predicate(predicates, fact.predicate_id));
        if (rules::is_negated_kind(predicate->kind)) ++negative_count;
    }
    TW_TRY_STATUS(reserve(merge.negative, negative_count, "permanent-program vector allocation failed"));
    TW_TRY_STATUS(reserve(merge.positive, kept.size() - negative_count, "permanent-program vector allocation failed"));
    TW_TRY_STATUS(charge_product(budget, merge.negative.capacity() + merge.positive.capacity(), kFactBytes));
    // Splitting in one pass keeps the key order within each list, so neither needs sorting again.
    for (GroundAtom& fact : kept)
        (rules::is_negated_kind(predicates[fact.predicate_id].kind) ? merge.negative : merge.positive)
            .push_back(std::move(fact));
    TW_TRY_STATUS(release_product(budget, kept.capacity(), kFactBytes));
    return merge;
}

// ---- Expressivity -----------------------------------------------------------

rules::Expressivity compute_program_expressivity(const ExpressivitySources& sources,
                                                 const NamedClassEvidenceFlags& flags) {
    // The features start from what the named-class compiler recorded and from the sources. The
    // scans below can only switch one on, so their order does not affect the result.
    rules::Expressivity e;
    const auto& predicates = sources.predicates;
    const auto& model = *sources.role_model;
    const auto& entries = sources.provenance;
    // An ID outside the table gives no kind, and an empty optional compares unequal to any kind,
    // so such an atom sets no feature.
    auto kind_of = [&](uint32_t id) -> std::optional<PredicateKind> {
        if (id >= predicates.size()) return std::nullopt;
        return predicates[id].kind;
    };
    // True as soon as one entry comes from the source. A clause united with a generated one still
    // counts as stated by the ontology.
    auto has_source_provenance = [&](const rules::IdList& ids) {
        for (uint32_t id : ids)
            if (id < entries.size() && !entries[id].generated) return true;
        return false;
    };
    e.inverse_roles = evidence(flags, NamedClassEvidence::inverse_roles);
    e.nominals = evidence(flags, NamedClassEvidence::nominals);
    e.number_restrictions = evidence(flags, NamedClassEvidence::number_restrictions);
    e.keys = evidence(flags, NamedClassEvidence::keys);
    e.abox = evidence(flags, NamedClassEvidence::assertions);
    e.bottom_properties = evidence(flags, NamedClassEvidence::bottom_properties);
    e.unknown_datatypes = sources.unknown_datatypes;
    // A program whose datatype model is not empty uses datatypes; the
    // program's own validation insists on it.
    e.datatypes = sources.datatype_model;
    e.non_horn = sources.ground_disjunctions;
    e.complex_roles = !model.complex_inclusions.empty() || !model.automata.empty();
    for (const Predicate& p : predicates) {
        using K = PredicateKind;
        switch (p.kind) {
            case K::nominal:
            case K::negated_nominal: e.nominals = true; break;
            case K::data_range:
            case K::negated_data_range: e.datatypes = true; break;
            case K::at_least_data:
                e.datatypes = true;
                e.number_restrictions = true;
                break;
            case K::data_role:
            case K::negated_data_role:
                // A data role counts as use of datatypes unless it is the bottom data property,
                // which alone does not show that the source uses any.
                if (!p.role_id || *p.role_id != model.bottom_data_property_id) e.datatypes = true;
                break;
            case K::at_least_object:
            case K::annotated_equality: e.number_restrictions = true; break;
            default: break;
        }
    }
    // Compares the predicate's role with the bottom role of its own kind. Object and data roles
    // are checked against different IDs, since the same number may stand for either.
    auto on_bottom_role = [&](const Atom& atom) {
        const auto kind = kind_of(atom.predicate_id);
        if (!kind) return false;
        const Predicate& p = predicates[atom.predicate_id];
        if (*kind == PredicateKind::object_role || *kind == PredicateKind::negated_object_role)
            return p.role_id && *p.role_id == model.bottom_object_role_id;
        if (*kind == PredicateKind::data_role || *kind == PredicateKind::negated_data_role)
            return p.role_id && *p.role_id == model.bottom_data_property_id;
        return false;
    };
    for (const DLClause& clause : sources.clauses) {
        // Two or more head atoms are a disjunction, which a Horn clause cannot have.
        if (clause.head.size() >= 2) e.non_horn = true;
        bool guard = false, individual = false, equality = false;
        for (const Atom& atom : clause.body) {
            const auto kind = kind_of(atom.predicate_id);
            guard = guard || kind == PredicateKind::ordering_guard;
            individual = individual || kind == PredicateKind::named_individual;
        }
        for (const Atom& atom : clause.head) equality = equality || kind_of(atom.predicate_id) == PredicateKind::equality;
        // A key shows itself by this combination: an ordering guard and a named individual in the
        // body with an equality in the head. One or two of the three do not suffice.
        if (guard && individual && equality) e.keys = true;
        // Only clauses with a source entry count, because generated clauses may mention the bottom
        // roles whether or not the ontology does. The scan is skipped once the feature is known.
        if (!e.bottom_properties && has_source_provenance(clause.provenance_ids)) {
            for (const AtomList* side : {&clause.body, &clause.head})
                for (const Atom& atom : *side)
                    if (on_bottom_role(atom)) e.bottom_properties = true;
        }
    }
    for (const auto* facts : {&sources.positive_facts, &sources.negative_facts})
        for (const GroundAtom& fact : *facts)
            if (has_source_provenance(fact.provenance_ids)) e.abox = true;
    return e;
}

// ---- Driver -----------------------------------------------------------------

namespace {

// Leaves the fragment's fact lists empty, as the fact merge requires of fragment 1. The three
// lists are moved, so the role-clause program is used up by this call.
AssemblyFragment role_clause_fragment(roles::RoleClauseProgram& program) {
    AssemblyFragment fragment;
    fragment.predicates = std::move(program.predicates);
    fragment.clauses = std::move(program.clauses);
    fragment.provenance = std::move(program.provenance);
    return fragment;
}

// owl:topObjectProperty joins every pair of elements, and so does every
// property it is included in; the tableau draws none of those edges. The
// named-class compiler reads a restriction, domain or range on such a
// property without them, and a negative assertion of the top property as a
// contradiction. What else would read such an edge (a key, a chain into a
// property that is not itself above the top property, a negative assertion
// of a property above it) would miss consequences, so the program is
// refused rather than answered wrongly.
StageStatus refuse_universal_edge_reads(const AssemblyFragment& named, const rules::RoleModelIR& model,
                                        PermanentProgramBudget& budget) {
    const uint64_t roles = model.object_role_count;
    // The inverse map must have one entry per object role and the top role must be among them,
    // since the search below indexes by role.
    if (model.top_object_role_id >= roles || model.inverse_role_ids.size() != roles || roles > UINT32_MAX)
        return common::fail(invariant("role model's top object role or inverse map is dangling"));
    const auto& inclusions = model.simple_inclusions;
    TW_TRY_STATUS(work(budget, inclusions.size()));
    for (size_t i = 0; i < inclusions.size(); ++i) {
        // Strictly ascending pairs, so a repeat is refused too. The binary search in `supers`
        // relies on this order and could otherwise miss inclusions, which would let a program
        // through that has to be refused.
        const bool ordered = i == 0 || inclusions[i - 1] < inclusions[i];
        if (inclusions[i].first >= roles || inclusions[i].second >= roles || !ordered)
            return common::fail(invariant("role model's simple inclusions are not canonical"));
    }
    auto supers = [&](uint32_t role, auto& reach) -> EncodedStatus {
        // The pair (role, 0) is not greater than any pair starting with this role, so the search
        // lands on the first of them. For the inclusions (1, 4), (2, 0), (2, 5), (3, 1) and role 2
        // it reaches 0 and then 5.
        auto at = std::lower_bound(inclusions.begin(), inclusions.end(), rules::RolePair{role, 0});
        TW_TRY_STATUS(work(budget, 1));
        for (; at != inclusions.end() && at->first == role; ++at) {
            TW_TRY_STATUS(work(budget, 1));
            TW_TRY_STATUS(reach(at->second));
        }
        return {};
    };
    // Adds up what the search charges through the callback, so that the same amount can be
    // released when all checks have passed.
    uint64_t held = 0;
    TW_TRY_ASSIGN(const std::vector<uint32_t> universal,
                  roles::universal_object_roles(model.top_object_role_id, model.inverse_role_ids, supers,
                                                [&](uint64_t n) {
                                                    held += n;
                                                    return charge(budget, n);
                                                }));
    auto is_universal = [&](uint32_t role) { return std::binary_search(universal.begin(), universal.end(), role); };
    auto refuse = [](std::string_view what) -> StageStatus {
        return common::fail(lib::feature_not_implemented_error(
            "top_object_property_edges",
            std::string("edges of owl:topObjectProperty, or of a property it is included in, read by ").append(what)));
    };
    // Looks predicates up in the named-class fragment by local ID, so this check has to run before
    // the merge empties that table. A predicate of another kind, or without a role, reads no edge
    // and gives false.
    auto reads_universal = [&](uint32_t predicate_id, PredicateKind kind) -> EncodedResult<bool> {
        TW_TRY_ASSIGN(const Predicate* p, lookup_predicate(named.predicates, predicate_id));
        if (p->kind != kind || !p->role_id) return false;
        if (*p->role_id >= roles) return common::fail(invariant("object-role predicate's role is dangling"));
        return is_universal(*p->role_id);
    };
    TW_TRY_STATUS(work(budget, saturating_add(named.clauses.size(), named.negative_facts.size())));
    for (const DLClause& clause : named.clauses)
        for (const Atom& atom : clause.body) {
            TW_TRY_ASSIGN(bool read, reads_universal(atom.predicate_id, PredicateKind::object_role));
            if (read) return refuse("a key");
        }
    for (const GroundAtom& fact : named.negative_facts) {
        TW_TRY_ASSIGN(bool read, reads_universal(fact.predicate_id, PredicateKind::negated_object_role));
        if (read) return refuse("a negative property assertion");
    }
    for (const rules::ComplexRoleInclusion& inclusion : model.complex_inclusions) {
        TW_TRY_STATUS(work(budget, inclusion.chain.size()));
        if (inclusion.super_role >= roles) return common::fail(invariant("complex role inclusion is dangling"));
        // A chain leading into a universal role tells nothing new, as that role joins every pair
        // already, so its members are not examined.
        if (is_universal(inclusion.super_role)) continue;
        for (uint32_t member : inclusion.chain) {
            if (member >= roles) return common::fail(invariant("complex role inclusion is dangling"));
            if (is_universal(member)) return refuse("a property chain");
        }
    }
    TW_TRY_STATUS(release(budget, held));
    return {};
}

EncodedResult<DatatypeSourceView> datatype_source_view(const NamedClassAssemblyInput& nc) {
    // Finds a domain by its kind instead of its position, because this runs before
    // `assemble_symbol_domains` has checked the order of the table.
    auto domain = [&](rules::SymbolDomainKind kind) -> const rules::SymbolDomain* {
        for (const rules::SymbolDomain& d : nc.symbol_domains)
            if (d.kind == kind) return &d;
        return nullptr;
    };
    const rules::SymbolDomain* ranges = domain(rules::SymbolDomainKind::data_range);
    const rules::SymbolDomain* literals = domain(rules::SymbolDomainKind::source_literal);
    const rules::SymbolDomain* values = domain(rules::SymbolDomainKind::data_value);
    if (ranges == nullptr || literals == nullptr || values == nullptr)
        return common::fail(invariant("permanent-program symbol domains have the wrong kinds"));
    return DatatypeSourceView{*ranges, *literals, *values, nc.datatype_sources,
                              evidence(nc.evidence, NamedClassEvidence::unsupported_extension)};
}

template <class Checkpoints>
StageStatus pass(Checkpoints& checkpoints, std::string_view phase) {
    TW_TRY_STATUS(checkpoints.pass(phase));
    return {};
}

}  // namespace

template <class Checkpoints>
StageResult<AssembledProgram> assemble_permanent_program(PermanentProgramInput input, const AssemblyLimits& limits,
                                                         Checkpoints& checkpoints) {
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-preflight"));
    NamedClassAssemblyInput& nc = input.named_classes;
    // Refusals that concern the whole input come first, before any budget is opened or any list is
    // moved.
    TW_TRY_STATUS(check_logical_roots_and_cardinalities(nc, input.deferred_root_count));
    TW_TRY_ASSIGN(DatatypeSourceView datatype_sources, datatype_source_view(nc));
    TW_TRY_ASSIGN(bool semantic_phase, check_datatype_source_semantics(datatype_sources));
    // Must see the input complete. The moves further down would make the count too small, and the
    // releases that follow would then give back more than was charged.
    TW_TRY_ASSIGN(uint64_t input_bytes, count_program_owned_bytes(input));
    TW_TRY_ASSIGN(PermanentProgramBudget budget,
                  lib::check_permanent_program_input_peak_bytes(
                      lib::PermanentProgramLimits{.work_limit = limits.max_work,
                                                  .peak_owned_byte_limit = limits.max_owned_bytes},
                      input_bytes));
    // Works on fragment-local IDs and the original predicate table, so it belongs before the
    // fragments are handed to the merges.
    TW_TRY_STATUS(refuse_universal_edge_reads(nc.program, input.role_model, budget));
    AssembledProgram out;
    TW_TRY_ASSIGN(out.transition_orders, order_role_transitions(input.role_model, budget));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-role-transition-order"));
    rules::DatatypeModelIR& datatype_model = out.program.datatype_model;
    TW_TRY_ASSIGN(datatype_model.literal_identities,
                  build_literal_identities(datatype_sources.source_literals, datatype_sources.data_values,
                                           nc.datatype_sources, semantic_phase, budget));
    TW_TRY_ASSIGN(datatype_model.semantic_payload_json,
                  encode_datatype_model_payload(datatype_sources, datatype_model.literal_identities, budget));
    // The last use of `datatype_sources`. The definitions and symbol domains it was built from are
    // moved away in the next two steps, so nothing that reads it may be placed after them.
    TW_TRY_ASSIGN(datatype_model.unknown_datatype_ids, collect_unknown_datatype_ids(datatype_sources, budget));
    datatype_model.datatype_definitions = std::move(nc.datatype_sources.definitions);
    TW_TRY_ASSIGN(out.program.symbol_domains, assemble_symbol_domains(std::move(nc.symbol_domains), budget));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-symbols"));

    // Index 0 is the named-class program and index 1 the role clauses. The remap tables use the
    // same indices, and the fact merge accepts facts from index 0 alone.
    FragmentPair fragments{std::move(nc.program), role_clause_fragment(input.role_clauses)};
    TW_TRY_ASSIGN(PredicateMerge predicates, merge_permanent_predicates(fragments, budget, limits, checkpoints));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-predicates"));
    TW_TRY_ASSIGN(ProvenanceMerge provenance, merge_permanent_provenance(fragments, budget, limits, checkpoints));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-provenance"));
    // Needs the remaps of both earlier stages and also their merged tables: the predicates for
    // kinds and complement clauses, the provenance for the built-in entry.
    TW_TRY_ASSIGN(ClauseMerge clauses,
                  merge_permanent_clauses(fragments, predicates.remaps, provenance.remaps, predicates.predicates,
                                          provenance.entries, budget, limits, checkpoints));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-clauses"));
    TW_TRY_ASSIGN(FactMerge facts,
                  merge_permanent_facts(fragments, std::move(clauses.promoted_facts), predicates.remaps,
                                        provenance.remaps, predicates.predicates, budget, limits, checkpoints));
    // The fact merge was the last reader of the remaps. The size is worked out before a pair is
    // cleared, since cleared tables have no capacity left to count.
    for (RemapPair* pair : {&predicates.remaps, &provenance.remaps}) {
        const uint64_t bytes = saturating_add(
            kRemapPairBytes, saturating_mul(saturating_add((*pair)[0].capacity(), (*pair)[1].capacity()), kRemapEntryBytes));
        *pair = {};
        TW_TRY_STATUS(release(budget, bytes));
    }
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-facts"));

    const bool unknown_datatypes = !datatype_model.unknown_datatype_ids.empty();
    // Refers to the merged tables where they stand, so the expressivity is computed before they
    // are moved into the program below.
    ExpressivitySources sources{predicates.predicates,  clauses.clauses,      facts.positive,
                                facts.negative,         provenance.entries,   &input.role_model,
                                unknown_datatypes,      !clauses.ground_disjunctions.empty(),
                                !datatype_model.literal_identities.empty() ||
                                    !datatype_model.datatype_definitions.empty() || unknown_datatypes};
    rules::ClauseProgram& program = out.program;
    // The program's validation compares these features with its contents, so they have to be
    // filled in before the checks further down.
    program.expressivity = compute_program_expressivity(sources, nc.evidence);
    program.predicates = std::move(predicates.predicates);
    TW_TRY_STATUS(lib::guard_allocation("permanent-program vector allocation failed", [&] {
        program.clauses = rules::ClauseTable(clauses.clauses);
        program.positive_facts = rules::GroundAtomTable(facts.positive);
        program.negative_facts = rules::GroundAtomTable(facts.negative);
    }));
    program.ground_disjunctions = std::move(clauses.ground_disjunctions);
    program.provenance.entries = std::move(provenance.entries);
    program.role_model = std::move(input.role_model);
    out.domains.declared_entities = std::move(nc.declared_entities);
    out.domains.named_individuals = std::move(nc.named_individuals);

    if (auto status = input_wire::validate_program_sections(program); !status.ok())
        return common::fail(invariant("assembled permanent program failed the decoded-program validator: " +
                                      status.error().message));
    // The decoded-program validator checks shapes and references; the
    // engine's own check also refuses what no compiler may emit (a head
    // variable the body does not bind, for one). A program that fails it
    // is refused here, where its cause is known, not when a session is
    // built on it.
    auto checked = rules::check_clause_program(program);
    if (!checked.ok())
        return common::fail(invariant("assembled permanent program failed the clause-program check: " +
                                      checked.error().message));
    out.checked = std::move(checked).value();
    if (auto status = input_wire::read_declared_entities_section(program.symbol_domains,
                                                                 out.domains.declared_entities,
                                                                 out.domains.named_individuals);
        !status.ok())
        return common::fail(invariant("assembled session domains failed the decoded-domain validator: " +
                                      status.error().message));
    TW_TRY_STATUS(pass(checkpoints, "permanent-program-publication"));
    // Copied last, so the result reports the work and bytes of every stage.
    out.budget = budget;
    return out;
}

// The templates are defined in this source file, so other files can link only against the
// instances made here. A new checkpoint type needs a line of its own below, and a changed
// signature has to be changed in this list as well.
#define TW_PERMANENT_PROGRAM_INSTANCES(Checkpoints)                                                                   \
    template StageResult<PredicateMerge> merge_permanent_predicates(FragmentPair&, PermanentProgramBudget&,          \
                                                                    const AssemblyLimits&, Checkpoints&);              \
    template StageResult<ProvenanceMerge> merge_permanent_provenance(FragmentPair&, PermanentProgramBudget&,         \
                                                                     const AssemblyLimits&, Checkpoints&);             \
    template StageResult<ClauseMerge> merge_permanent_clauses(                                                       \
        FragmentPair&, const RemapPair&, const RemapPair&, std::span<const Predicate>, std::span<const ProvenanceEntry>, \
        PermanentProgramBudget&, const AssemblyLimits&, Checkpoints&);                                               \
    template StageResult<FactMerge> merge_permanent_facts(FragmentPair&, std::vector<GroundAtom>, const RemapPair&, \
                                                          const RemapPair&, std::span<const Predicate>,             \
                                                          PermanentProgramBudget&, const AssemblyLimits&, Checkpoints&); \
    template StageResult<AssembledProgram> assemble_permanent_program(PermanentProgramInput, const AssemblyLimits&, \
                                                                      Checkpoints&);

TW_PERMANENT_PROGRAM_INSTANCES(SessionCheckpoints)
TW_PERMANENT_PROGRAM_INSTANCES(ParityCheckpoints)

}  // namespace tarnwick::encoded::permanent_program
