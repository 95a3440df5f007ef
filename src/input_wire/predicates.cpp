// Predicate decoding. Presence bits and the 0xFFFFFFFF sentinel must agree in
// both directions, so the sentinel can never be mistaken for a present value
// by any later stage that only looks at the optional.
#include "input_wire/predicates.hpp"

#include <algorithm>

namespace tarnwick::input_wire {

namespace {

using rules::PredicateKind;
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// Both ends are inclusive.
bool kind_between(PredicateKind kind, uint16_t low, uint16_t high) {
    uint16_t k = rules::kind_number(kind);
    return k >= low && k <= high;
}

// The size test must come first: std::equal takes its length from sorts and would otherwise read
// past a shorter expected list.
bool sorts_are(const std::vector<rules::ProgramSort>& sorts, std::initializer_list<rules::ProgramSort> expected) {
    return sorts.size() == expected.size() && std::equal(sorts.begin(), sorts.end(), expected.begin());
}

}  // namespace

// Works on the numeric kind. Kinds 8 and 9 take one or more arguments, the other listed kinds a
// fixed number. A kind without a branch is refused, so a kind added to the enum needs an arity
// here before it can be read.
InputWireStatus check_predicate_arity(const rules::Predicate& p) {
    const size_t arity = p.argument_sorts.size();
    const uint16_t k = rules::kind_number(p.kind);
    bool fits;
    if (k <= 3 || k == 12 || k == 13 || k == 15 || k == 16 || k == 18)
        fits = arity == 1;
    else if ((k >= 4 && k <= 7) || k == 10 || k == 11 || k == 17)
        fits = arity == 2;
    else if (k == 14)
        fits = arity == 3;
    else if (k == 8 || k == 9)
        fits = arity >= 1;
    else
        fits = false;
    if (!fits) return fail_wire("predicate arity does not match its kind");
    return {};
}

// Expects a fully decoded predicate, with optional fields, annotation and key already filled in. A
// filler is tested here for presence alone, because it may name a later record;
// read_predicates_section checks its range once all records are known.
InputWireStatus check_predicate_kind_rules(const rules::Predicate& p, const SymbolCounts& counts) {
    using rules::ProgramSort;
    const uint16_t k = rules::kind_number(p.kind);
    const auto& sorts = p.argument_sorts;
    // Sorts.
    if (k <= 3 || k == 12 || k == 13 || k == 15 || k == 16 || k == 18) {
        if (!sorts_are(sorts, {ProgramSort::object})) return fail_wire("object-unary predicate has an invalid sort");
    } else if (k == 4 || k == 5) {
        if (!sorts_are(sorts, {ProgramSort::object, ProgramSort::object}))
            return fail_wire("object-role predicate sorts are invalid");
    } else if (k == 6 || k == 7) {
        if (!sorts_are(sorts, {ProgramSort::object, ProgramSort::data}))
            return fail_wire("data-role predicate sorts are invalid");
    } else if (k == 8 || k == 9) {
        for (ProgramSort s : sorts)
            if (s != ProgramSort::data) return fail_wire("data-range predicate has an object sort");
    } else if (k == 10 || k == 11 || k == 17) {
        // Accepts object/object or data/data. This test also guarantees that sorts[0] exists for
        // the kind 17 key check below.
        if (sorts.size() != 2 || sorts[0] != sorts[1]) return fail_wire("equality/ordering predicate mixes term sorts");
    } else if (k == 14) {
        if (!sorts_are(sorts, {ProgramSort::object, ProgramSort::object, ProgramSort::object}))
            return fail_wire("annotated-equality predicate sorts are invalid");
    }
    // Cardinality fields.
    const bool cardinality_kind = k >= 12 && k <= 14;
    // Kinds 12 to 14 need a nonzero cardinality, a role and a filler together; other kinds may
    // have neither a cardinality nor a filler.
    if (cardinality_kind) {
        if (!p.cardinality || *p.cardinality == 0 || !p.role_id || !p.filler_predicate_id)
            return fail_wire("cardinality predicate fields are incomplete");
    } else if (p.cardinality || p.filler_predicate_id) {
        return fail_wire("non-cardinality predicate carries cardinality fields");
    }
    // Role.
    const bool role_kind = k >= 4 && k <= 7;
    if (role_kind && !p.role_id) return fail_wire("role predicate has no role ID");
    // Cardinality kinds are exempt because the block above has already required their role.
    if (!role_kind && !cardinality_kind && p.role_id) return fail_wire("predicate kind cannot carry a role ID");
    // Symbol.
    if (k <= 3) {
        // The presence test short-circuits the dereference, so an absent ID and one at or above
        // the class-expression count give the same error.
        if (!p.symbol_id || *p.symbol_id >= count_of(counts, rules::SymbolDomainKind::class_expression))
            return fail_wire("concept predicate symbol ID is absent or dangling");
    } else if (k == 8 || k == 9) {
        if (!p.symbol_id || *p.symbol_id >= count_of(counts, rules::SymbolDomainKind::data_range))
            return fail_wire("data-range predicate symbol ID is absent or dangling");
    } else if (p.symbol_id) {
        return fail_wire("predicate kind cannot carry a symbol ID");
    }
    // Annotation.
    const auto& a = p.annotation;
    // For kinds 2 and 3 the annotation is a non-empty, strictly increasing list of individual IDs.
    // With 9 individuals, {4, 8} passes and {4, 9} is dangling.
    if (k == 2 || k == 3) {
        if (a.empty()) return fail_wire("nominal annotation is empty");
        TW_TRY_STATUS(check_u32_sorted_unique(a, "nominal annotation"));
        const uint32_t individuals = count_of(counts, rules::SymbolDomainKind::individual);
        for (uint32_t id : a)
            if (id >= individuals) return fail_wire("nominal individual ID is dangling");
    } else if (k == 13) {
        // The empty test guards front() and the role test guards the dereference, so their order
        // matters. Kinds 12 and 14 do not come here; they fall to the last branch and must have no
        // annotation.
        if (a.empty() || !p.role_id || a.front() != *p.role_id)
            return fail_wire("data at-least annotation does not begin with its role");
    } else if (k == 15) {
        if (a.size() != 2) return fail_wire("automaton-state annotation must have component/state IDs");
    } else if (k == 16) {
        if (a.size() != 1) return fail_wire("disjoint-guard annotation must have one ID");
    } else if (!a.empty()) {
        return fail_wire("predicate kind cannot carry annotations");
    }
    // Internal key.
    if (p.internal_key.has_value() != kind_between(p.kind, 15, 18))
        return fail_wire("predicate internal-key presence does not match its kind");
    // The dereference relies on the check just above, which makes a key mandatory for kinds 15 to
    // 18. Both sorts are equal by now, so the first one selects the expected text.
    if (k == 17) {
        const char* expected = sorts[0] == ProgramSort::object ? "canonical-object-order" : "canonical-data-order";
        if (*p.internal_key != expected) return fail_wire("ordering-guard internal key is noncanonical");
    }
    return {};
}

// Decodes and checks one record at a time, then makes a second pass for the filler references,
// which need the final predicate count.
InputWireResult<rules::PredicateRegistry> read_predicates_section(Bytes section, Bytes strings, Bytes u32_pool,
                                                                  const SymbolCounts& counts, DecodeBudget& budget) {
    rules::PredicateRegistry out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 48, out, "predicates"));
    static constexpr const char* kFieldNames[4] = {"symbol_id", "role_id", "cardinality", "filler_predicate_id"};
    for (size_t i = 0; i < records.count; ++i) {
        Bytes r = records[i];
        rules::Predicate p;
        // Record i must carry ID i, so a predicate's ID is also its index in the returned list.
        // IDs 0, 2 fail at the second record.
        if (load_u32(r.data()) != i) return fail_wire("predicate IDs are not dense");
        const uint16_t kind = load_u16(r.data() + 4);
        // Has to precede the cast below, which would accept an out-of-range number.
        if (kind >= rules::kPredicateKindCount) return fail_wire("predicate kind discriminant is invalid");
        p.predicate_id = static_cast<uint32_t>(i);
        p.kind = static_cast<PredicateKind>(kind);
        const uint16_t flags = load_u16(r.data() + 6);
        // Five bits are defined: bits 0 to 3 mark the optional fields in the order of kFieldNames,
        // bit 4 the internal key. For example, 14 (2 + 4 + 8) means role, cardinality and filler
        // are present, as kinds 12 and 14 require.
        if (flags > 31) return common::fail(version_error("predicate flags are invalid"));
        TW_TRY_ASSIGN(std::vector<uint32_t> sorts, read_u32_pool_range(u32_pool, load_u32(r.data() + 8),
                                                                       load_u32(r.data() + 12), budget));
        TW_TRY_STATUS(reserve_list(p.argument_sorts, sorts.size(), "predicate sorts"));
        for (uint32_t s : sorts) {
            if (s > 1) return fail_wire("term sort discriminant is invalid");
            p.argument_sorts.push_back(static_cast<rules::ProgramSort>(s));
        }
        TW_TRY_STATUS(check_predicate_arity(p));
        // This order must match kFieldNames, the flag bits and the wire layout, where field f lies
        // at 16 + 4 * f: symbol at 16, role at 20, cardinality at 24, filler at 28.
        std::optional<uint32_t>* fields[4] = {&p.symbol_id, &p.role_id, &p.cardinality, &p.filler_predicate_id};
        for (int f = 0; f < 4; ++f) {
            const uint32_t value = load_u32(r.data() + 16 + 4 * f);
            const bool present = (flags >> f) & 1;
            if (present && value == kAbsent)
                return fail_wire(std::string("present predicate ") + kFieldNames[f] + " uses the absent sentinel");
            if (!present && value != kAbsent)
                return fail_wire(std::string("absent predicate ") + kFieldNames[f] + " has a concrete value");
            if (present) *fields[f] = value;
        }
        TW_TRY_ASSIGN(p.annotation, read_u32_pool_range(u32_pool, load_u32(r.data() + 32), load_u32(r.data() + 36), budget));
        const uint32_t key_offset = load_u32(r.data() + 40);
        const uint32_t key_length = load_u32(r.data() + 44);
        // A present key cannot be empty, since read_pool_string refuses length zero. An absent key
        // must have both offset and length zero, which leaves one encoding for absence.
        if (flags & 16) {
            TW_TRY_ASSIGN(p.internal_key, read_pool_string(strings, key_offset, key_length, budget));
        } else if (key_offset != 0 || key_length != 0) {
            return fail_wire("absent predicate internal key has a nonzero reference");
        }
        // Placed after the last field is decoded, because the rules relate kind, sorts, optional
        // fields, annotation and key to one another.
        TW_TRY_STATUS(check_predicate_kind_rules(p, counts));
        out.push_back(std::move(p));
    }
    // Fillers may point forward, so this waits until out is complete. Among five predicates,
    // predicate 2 may name 4, but not itself or 5.
    for (const rules::Predicate& p : out)
        if (p.filler_predicate_id && (*p.filler_predicate_id == p.predicate_id || *p.filler_predicate_id >= out.size()))
            return fail_wire("cardinality filler predicate ID is dangling or self-referential");
    return out;
}

}  // namespace tarnwick::input_wire
