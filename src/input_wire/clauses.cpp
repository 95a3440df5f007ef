// Term, atom, clause, fact and disjunction decoding. Identifiers inside terms
// are checked per use (against the predicate's sorts and the symbol counts),
// not when the term pool is read, because one term record may serve atoms of
// different predicates.
#include "input_wire/clauses.hpp"

#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::input_wire {

namespace {

// Marks the second ID field of a term record as unused. Variables and individuals must hold it
// there, and data constants must not.
constexpr uint32_t kAbsent = rules::kAbsentTermId;
// Term records hold the program encoding of the sort as a byte.
constexpr uint8_t kObject = rules::sort_code(rules::ProgramSort::object);
constexpr uint8_t kData = rules::sort_code(rules::ProgramSort::data);

// Decodes one 12-byte record: tag, sort, two reserved bytes, then two 32-bit IDs. Tag 0 is a
// variable of either sort, tag 1 an individual of object sort, and tag 2 a data constant whose IDs
// name a source literal and a data identity. The IDs are not bounded here. The caller must supply
// 12 readable bytes.
InputWireResult<rules::Term> read_term_record(const uint8_t* r) {
    const uint8_t tag = r[0];
    const uint8_t sort = r[1];
    // Must come before the cast to ProgramSort below, which would otherwise take an arbitrary
    // byte.
    if (sort > 1) return fail_wire("term sort discriminant is invalid");
    // Nonzero reserved bytes are reported as a version error, unlike the other faults of a record,
    // which are plain wire errors.
    if (load_u16(r + 2) != 0) return common::fail(version_error("term reserved bits are nonzero"));
    const uint32_t first = load_u32(r + 4);
    const uint32_t second = load_u32(r + 8);
    if (tag == 0 && second == kAbsent)
        return rules::Term(rules::Variable{first, static_cast<rules::ProgramSort>(sort)});
    if (tag == 1 && sort == kObject && second == kAbsent) return rules::Term(rules::IndividualTerm{first});
    if (tag == 2 && sort == kData && second != kAbsent)
        return rules::Term(rules::DataConstant{first, second});
    // Reached by an unknown tag, or by a known tag with the wrong sort or sentinel, such as an
    // individual marked as data or a variable whose second ID is present.
    return fail_wire("term tag/sort/sentinel is invalid");
}

// Whether read_term_record accepts the record: the same rules as a plain
// test, so the pool check builds an error only for the record that fails.
bool term_record_valid(const uint8_t* r) {
    const uint8_t tag = r[0];
    const uint8_t sort = r[1];
    if (sort > 1 || r[2] != 0 || r[3] != 0) return false;
    const bool absent = load_u32(r + 8) == kAbsent;
    return (tag == 0 && absent) || (tag == 1 && sort == kObject && absent) || (tag == 2 && sort == kData && !absent);
}

// check_atom_arguments over the records of a checked term pool, with the same
// checks in the same order, so checking an atom needs no decoded copy.
InputWireStatus check_atom_term_records(const uint8_t* r, uint32_t count, const std::vector<rules::ProgramSort>& sorts,
                                        const ArgumentCounts& counts, bool ground) {
    // Also the bounds check for `sorts[i]` in the loop below.
    if (count != sorts.size()) return fail_wire("atom arity does not match its predicate");
    for (uint32_t i = 0; i < count; ++i, r += 12) {
        const uint8_t position = rules::sort_code(sorts[i]);
        const uint8_t sort = r[1];
        const uint32_t first = load_u32(r + 4);
        switch (r[0]) {
            case 0:
                // In a ground atom, a variable of the right sort is reported as a variable and one
                // of the wrong sort as a sort mismatch. Both are refused, and only the message
                // differs.
                if (ground && sort == position) return fail_wire("ground atom contains a variable");
                if (sort != position) return fail_wire("atom argument sort does not match its predicate");
                break;
            case 1:
                if (position != kObject) return fail_wire("atom argument sort does not match its predicate");
                if (first >= counts.individuals) return fail_wire("atom individual ID is dangling");
                break;
            // Stands for tag 2 alone, because the pool check has already refused every tag above
            // 2. Records that have not passed that check must not be brought here.
            default:
                if (position != kData) return fail_wire("atom argument sort does not match its predicate");
                if (first >= counts.source_literals || load_u32(r + 8) >= counts.data_values)
                    return fail_wire("atom literal/data identity ID is dangling");
                break;
        }
    }
    return {};
}

// The predicate and term range that start clause-atom and ground-atom
// records alike, and the terms they name.
InputWireStatus check_atom_record(const uint8_t* r, const TermPool& terms, const rules::PredicateRegistry& predicates,
                                  const ArgumentCounts& counts, DecodeBudget& budget, bool ground) {
    const uint32_t first = load_u32(r + 4);
    const uint32_t count = load_u32(r + 8);
    // The range must be proved before the records are addressed through `first` below.
    TW_TRY_STATUS(check_row_range(terms.count, first, count, ground ? "ground atom terms" : "atom terms"));
    // Many atoms may name the same term rows, so the work is not bounded by the size of the
    // sections and is charged per use: 1,000 atoms sharing 500 terms cost 6,000,000 bytes. The
    // multiplication is done in 64 bits because 12 times a large count, such as 400,000,000,
    // exceeds 32.
    TW_TRY_STATUS(budget.charge(12 * static_cast<uint64_t>(count)));
    const uint32_t predicate_id = load_u32(r);
    if (predicate_id >= predicates.size())
        return fail_wire(ground ? "ground atom predicate ID is dangling" : "atom predicate ID is dangling");
    return check_atom_term_records(terms.records.data() + 12 * static_cast<size_t>(first), count,
                                   predicates[predicate_id].argument_sorts, counts, ground);
}

}  // namespace

// Picks out the three symbol counts that bound IDs inside terms, so a section check computes them
// once and not for each atom.
ArgumentCounts argument_counts(const SymbolCounts& counts) {
    return ArgumentCounts{count_of(counts, rules::SymbolDomainKind::individual),
                          count_of(counts, rules::SymbolDomainKind::source_literal),
                          count_of(counts, rules::SymbolDomainKind::data_value)};
}

// Decodes the whole section in order, so a term's index in the list is its row in the section. The
// first bad record ends the read with its error.
InputWireResult<std::vector<rules::Term>> read_terms_section(Bytes section) {
    std::vector<rules::Term> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 12, out, "terms"));
    for (size_t i = 0; i < records.count; ++i) {
        TW_TRY_ASSIGN(rules::Term term, read_term_record(records.data.data() + 12 * i));
        out.push_back(term);
    }
    return out;
}

// Applies the record rules of read_terms_section but builds no list of terms: the pool keeps the
// records as bytes, and the atom checks read them in place.
InputWireResult<TermPool> check_terms_section(Bytes section) {
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, 12));
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 12 * i;
        // The decoder is called only for its error, and its value is dropped. If it accepted a
        // record that term_record_valid refuses, the loop would carry on past it, so the two sets
        // of rules must change together.
        if (!term_record_valid(r)) TW_TRY_STATUS(read_term_record(r));
    }
    return TermPool{records.data, records.count};
}

// The form for decoded terms. It must stay in step with check_atom_term_records, including the
// order of the tests, so that an atom gets the same verdict and message through either one.
InputWireStatus check_atom_arguments(std::span<const rules::Term> arguments,
                                     const std::vector<rules::ProgramSort>& sorts,
                                     const ArgumentCounts& counts, bool ground) {
    if (arguments.size() != sorts.size()) return fail_wire("atom arity does not match its predicate");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const rules::ProgramSort position = sorts[i];
        const rules::Term& t = arguments[i];
        if (const auto* v = std::get_if<rules::Variable>(&t)) {
            if (ground && v->sort == position) return fail_wire("ground atom contains a variable");
            if (v->sort != position) return fail_wire("atom argument sort does not match its predicate");
        } else if (const auto* ind = std::get_if<rules::IndividualTerm>(&t)) {
            if (position != rules::ProgramSort::object)
                return fail_wire("atom argument sort does not match its predicate");
            if (ind->individual_id >= counts.individuals) return fail_wire("atom individual ID is dangling");
        } else {
            const auto& d = std::get<rules::DataConstant>(t);
            if (position != rules::ProgramSort::data)
                return fail_wire("atom argument sort does not match its predicate");
            if (d.source_literal_id >= counts.source_literals || d.data_identity_id >= counts.data_values)
                return fail_wire("atom literal/data identity ID is dangling");
        }
    }
    return {};
}

// Reads the raw records, so the range must come from a pool that check_terms_section has accepted.
InputWireStatus check_atom_arguments(const rules::TermRange& arguments, const std::vector<rules::ProgramSort>& sorts,
                                     const ArgumentCounts& counts, bool ground) {
    return check_atom_term_records(arguments.records(), static_cast<uint32_t>(arguments.size()), sorts, counts, ground);
}

// Each 12-byte row holds a predicate ID and a term range. The term pool must have been checked
// first, since its tags are relied on here. Variables are allowed, and which clause owns a row is
// settled later by check_clauses_section.
InputWireResult<AtomPool> check_atoms_section(Bytes section, const TermPool& terms,
                                              const rules::PredicateRegistry& predicates, const SymbolCounts& counts,
                                              DecodeBudget& budget) {
    const ArgumentCounts ac = argument_counts(counts);
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, 12));
    for (size_t i = 0; i < records.count; ++i) {
        TW_TRY_STATUS(check_atom_record(records.data.data() + 12 * i, terms, predicates, ac, budget, false));
    }
    return AtomPool{records.data, records.count};
}

// The first 12 bytes of a row have the layout of a clause atom, and a provenance range follows at
// bytes 12 and 16. Variables are refused. Whether a row is a positive fact, a negative fact or a
// disjunct is not decided here: that follows from its position, through read_fact_partitions and
// read_ground_disjunctions_section.
InputWireResult<CheckedRecords> check_ground_atoms_section(Bytes section, const TermPool& terms, Bytes u32_pool,
                                                           const rules::PredicateRegistry& predicates,
                                                           const SymbolCounts& counts, uint32_t provenance_count,
                                                           DecodeBudget& budget) {
    const ArgumentCounts ac = argument_counts(counts);
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, rules::kGroundRecordBytes));
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + rules::kGroundRecordBytes * i;
        TW_TRY_STATUS(check_atom_record(r, terms, predicates, ac, budget, true));
        TW_TRY_ASSIGN(rules::IdRange provenance, view_u32_pool_range(u32_pool, load_u32(r + 12), load_u32(r + 16), budget));
        TW_TRY_STATUS(check_provenance_list(provenance, provenance_count, "ground atom"));
    }
    return CheckedRecords{records.data, records.count};
}

// Walks the clauses with a cursor, `next`, over the atom rows: each body must start where the
// previous head ended, and each head where its own body ends. If clause 0 has two body atoms and
// one head atom, it owns rows 0 to 2 and clause 1 must start at 3. No atom can then be shared or
// skipped.
InputWireResult<CheckedRecords> check_clauses_section(Bytes section, const AtomPool& atoms, Bytes u32_pool,
                                                      uint32_t provenance_count, DecodeBudget& budget) {
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, rules::kClauseRecordBytes));
    uint32_t next = 0;
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + rules::kClauseRecordBytes * i;
        if (load_u32(r) != i) return fail_wire("clause IDs are not dense");
        const uint32_t body_first = load_u32(r + 4);
        const uint32_t body_count = load_u32(r + 8);
        const uint32_t head_first = load_u32(r + 12);
        const uint32_t head_count = load_u32(r + 16);
        if (body_first != next) return fail_wire("clause atom ranges are not contiguous and canonical");
        // Without the overflow check, a cursor of 3 and a count of 4294967295 would wrap to 2 and
        // could match a forged head start.
        const auto body_end = common::checked_add_u32(next, body_count);
        if (!body_end) return fail_wire("clause body range overflows");
        if (head_first != *body_end) return fail_wire("clause atom ranges are not contiguous and canonical");
        // Either side may be empty on its own; only a clause with neither is refused.
        if (body_count == 0 && head_count == 0) return fail_wire("clause body and head are both empty");
        TW_TRY_STATUS(check_row_range(atoms.count, body_first, body_count, "clause body"));
        TW_TRY_STATUS(check_row_range(atoms.count, head_first, head_count, "clause head"));
        TW_TRY_ASSIGN(rules::IdRange provenance, view_u32_pool_range(u32_pool, load_u32(r + 20), load_u32(r + 24), budget));
        TW_TRY_STATUS(check_provenance_list(provenance, provenance_count, "clause"));
        TW_TRY_ASSIGN(rules::IdRange join_order, view_u32_pool_range(u32_pool, load_u32(r + 28), load_u32(r + 32), budget));
        // The join order must list every body position exactly once. For a body of three, {2, 0,
        // 1} passes and {0, 0, 2} does not; an empty body needs an empty order.
        if (join_order.size() != body_count) return fail_wire("clause join order length does not match its body");
        if (!is_permutation_of_positions(join_order, body_count))
            return fail_wire("clause join order is not a body permutation");
        const auto head_end = common::checked_add_u32(head_first, head_count);
        if (!head_end) return fail_wire("clause head range overflows");
        next = *head_end;
    }
    // Catches atoms left over after the last clause. With no clauses at all, the atom section must
    // be empty too.
    if (next != atoms.count) return fail_wire("clauses do not exactly partition the atom section");
    return CheckedRecords{records.data, records.count};
}

// Positive facts take the first rows and negative facts the rows right after them. Of ten ground
// atoms, 5 positive and 2 negative facts fill rows 0 to 6, and the returned end, 7, is where the
// disjunctions must begin.
InputWireResult<FactPartitions> read_fact_partitions(size_t ground_atoms, uint32_t positive_first,
                                                     uint32_t positive_count, uint32_t negative_first,
                                                     uint32_t negative_count) {
    TW_TRY_STATUS(check_row_range(ground_atoms, positive_first, positive_count, "positive facts"));
    if (positive_first != 0) return fail_wire("positive fact range must begin at zero");
    if (negative_first != positive_count) return fail_wire("negative facts do not immediately follow positive facts");
    TW_TRY_STATUS(check_row_range(ground_atoms, positive_count, negative_count, "negative facts"));
    const auto end = common::checked_add_u32(positive_count, negative_count);
    if (!end) return fail_wire("negative fact range overflows");
    return FactPartitions{positive_count, negative_count, *end};
}

// Continues from `facts_end` with the same kind of cursor as the clauses, and copies the decoded
// atoms into each disjunction. With facts ending at 7 and ten ground atoms, the only possible
// split is one disjunction of three, because each needs at least two disjuncts.
InputWireResult<std::vector<rules::GroundDisjunctionIR>> read_ground_disjunctions_section(
    Bytes section, const rules::GroundAtomTable& ground_atoms, Bytes u32_pool, uint32_t provenance_count,
    uint32_t facts_end, DecodeBudget& budget) {
    std::vector<rules::GroundDisjunctionIR> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 20, out, "ground disjunctions"));
    uint32_t next = facts_end;
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 20 * i;
        if (load_u32(r) != i) return fail_wire("ground disjunction IDs are not dense");
        const uint32_t first = load_u32(r + 4);
        const uint32_t count = load_u32(r + 8);
        if (first != next || count < 2) return fail_wire("ground disjunction range is noncanonical or too short");
        rules::GroundDisjunctionIR disjunction;
        disjunction.disjunction_id = static_cast<uint32_t>(i);
        // Must precede the loop below, which indexes `ground_atoms` without a check of its own.
        TW_TRY_STATUS(check_row_range(ground_atoms.size(), first, count, "ground disjuncts"));
        TW_TRY_STATUS(reserve_list(disjunction.disjuncts, count, "ground disjuncts"));
        try {
            // The end is computed in size_t, so that the sum of two 32-bit values does not wrap
            // where size_t is wider.
            for (size_t k = first; k < static_cast<size_t>(first) + count; ++k)
                disjunction.disjuncts.push_back(ground_atoms[k].decode());
        } catch (const std::exception& thrown) {
            // Only running out of memory becomes a resource error; any other exception is passed
            // on unchanged.
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(resource_error("ground disjuncts allocation failed"));
        }
        TW_TRY_ASSIGN(disjunction.provenance_ids, read_u32_pool_range<rules::IdList>(u32_pool, load_u32(r + 12), load_u32(r + 16), budget));
        bool bad = disjunction.provenance_ids.empty();
        for (uint32_t id : disjunction.provenance_ids) bad = bad || id >= provenance_count;
        // Each disjunct must carry exactly the provenance list of its disjunction: under {1, 4}, a
        // disjunct that lists only {1} is refused.
        for (const auto& d : disjunction.disjuncts) bad = bad || d.provenance_ids != disjunction.provenance_ids;
        if (bad) return fail_wire("ground disjunction provenance is empty, dangling, or inconsistent");
        TW_TRY_STATUS(check_u32_range_sorted_unique(disjunction.provenance_ids, "ground disjunction provenance"));
        const auto end = common::checked_add_u32(next, count);
        if (!end) return fail_wire("ground disjunction range overflows");
        next = *end;
        out.push_back(std::move(disjunction));
    }
    // Together with the cursor, this makes each ground atom either a fact or a member of exactly
    // one disjunction. Without disjunctions, the facts must cover the whole table.
    if (next != ground_atoms.size()) return fail_wire("facts and disjunctions do not partition ground atoms");
    return out;
}

}  // namespace tarnwick::input_wire
