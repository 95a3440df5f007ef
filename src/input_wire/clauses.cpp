// Term, atom, clause, fact and disjunction decoding. Identifiers inside terms
// are checked per use (against the predicate's sorts and the symbol counts),
// not when the term pool is read, because one term record may serve atoms of
// different predicates.
#include "input_wire/clauses.hpp"

#include "common/checked.hpp"

namespace tarnwick::input_wire {

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

InputWireStatus check_provenance(std::span<const uint32_t> ids, uint32_t provenance_count, std::string_view what) {
    bool bad = ids.empty();
    for (uint32_t id : ids) bad = bad || id >= provenance_count;
    if (bad) return fail_wire(std::string(what) + " provenance is empty or dangling");
    // The label is joined only on failure: this runs once per clause and fact.
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i - 1] >= ids[i]) return fail_wire(std::string(what) + " provenance is not sorted and unique");
    return {};
}

InputWireResult<rules::Term> read_term_record(const uint8_t* r) {
    const uint8_t tag = r[0];
    const uint8_t sort = r[1];
    if (sort > 1) return fail_wire("term sort discriminant is invalid");
    if (load_u16(r + 2) != 0) return common::fail(version_error("term reserved bits are nonzero"));
    const uint32_t first = load_u32(r + 4);
    const uint32_t second = load_u32(r + 8);
    if (tag == 0 && second == kAbsent) return rules::Term(rules::Variable{first, sort});
    if (tag == 1 && sort == rules::kSortObject && second == kAbsent) return rules::Term(rules::IndividualTerm{first});
    if (tag == 2 && sort == rules::kSortData && second != kAbsent)
        return rules::Term(rules::DataConstant{first, second});
    return fail_wire("term tag/sort/sentinel is invalid");
}

// Whether read_term_record accepts the record: the same rules as a plain
// test, so the pool check builds an error only for the record that fails.
bool term_record_valid(const uint8_t* r) {
    const uint8_t tag = r[0];
    const uint8_t sort = r[1];
    if (sort > 1 || r[2] != 0 || r[3] != 0) return false;
    const bool absent = load_u32(r + 8) == kAbsent;
    return (tag == 0 && absent) || (tag == 1 && sort == rules::kSortObject && absent) ||
           (tag == 2 && sort == rules::kSortData && !absent);
}

// A record of a checked term pool.
rules::Term decode_term(const uint8_t* r) {
    const uint32_t first = load_u32(r + 4);
    switch (r[0]) {
        case 0:
            return rules::Variable{first, r[1]};
        case 1:
            return rules::IndividualTerm{first};
        default:
            return rules::DataConstant{first, load_u32(r + 8)};
    }
}

// Appends terms [first, first + count) of a checked pool; the range is in bounds.
void append_terms(rules::TermList& out, const TermPool& terms, uint32_t first, uint32_t count) {
    out.reserve(out.size() + count);
    const uint8_t* r = terms.records.data() + 12 * static_cast<size_t>(first);
    for (uint32_t k = 0; k < count; ++k, r += 12) out.push_back(decode_term(r));
}

// Atoms [first, first + count) of a checked atom pool, appended to `out`.
void append_atoms(rules::AtomList& out, const AtomPool& atoms, const TermPool& terms, uint32_t first,
                  uint32_t count) {
    out.reserve(out.size() + count);
    const uint8_t* r = atoms.records.data() + 12 * static_cast<size_t>(first);
    for (uint32_t k = 0; k < count; ++k, r += 12) {
        rules::Atom& atom = out.emplace_back();
        atom.predicate_id = load_u32(r);
        append_terms(atom.arguments, terms, load_u32(r + 4), load_u32(r + 8));
    }
}

// check_atom_arguments over the records of a checked term pool, with the same
// checks in the same order, so checking an atom needs no decoded copy.
InputWireStatus check_atom_term_records(const uint8_t* r, uint32_t count, const std::vector<uint8_t>& sorts,
                                        const ArgumentCounts& counts, bool ground) {
    if (count != sorts.size()) return fail_wire("atom arity does not match its predicate");
    for (uint32_t i = 0; i < count; ++i, r += 12) {
        const uint8_t position = sorts[i];
        const uint8_t sort = r[1];
        const uint32_t first = load_u32(r + 4);
        switch (r[0]) {
            case 0:
                if (ground && sort == position) return fail_wire("ground atom contains a variable");
                if (sort != position) return fail_wire("atom argument sort does not match its predicate");
                break;
            case 1:
                if (position != rules::kSortObject) return fail_wire("atom argument sort does not match its predicate");
                if (first >= counts.individuals) return fail_wire("atom individual ID is dangling");
                break;
            default:
                if (position != rules::kSortData) return fail_wire("atom argument sort does not match its predicate");
                if (first >= counts.source_literals || load_u32(r + 8) >= counts.data_values)
                    return fail_wire("atom literal/data identity ID is dangling");
                break;
        }
    }
    return {};
}

// "{label} range is dangling" and "{label} allocation failed", as for any row
// range taken from a pool, then the atoms themselves.
InputWireStatus take_atoms(rules::AtomList& out, const AtomPool& atoms, const TermPool& terms, uint32_t first,
                           uint32_t count, std::string_view label) {
    TW_TRY_STATUS(check_row_range(atoms.count, first, count, label));
    TW_TRY_STATUS(reserve_list(out, count, label));
    try {
        append_atoms(out, atoms, terms, first, count);
    } catch (const std::bad_alloc&) {
        return common::fail(resource_error(std::string(label) + " allocation failed"));
    }
    return {};
}

}  // namespace

ArgumentCounts argument_counts(const SymbolCounts& counts) {
    return ArgumentCounts{count_of(counts, rules::SymbolDomainKind::individual),
                          count_of(counts, rules::SymbolDomainKind::source_literal),
                          count_of(counts, rules::SymbolDomainKind::data_value)};
}

InputWireResult<std::vector<rules::Term>> read_terms_section(Bytes section) {
    std::vector<rules::Term> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 12, out, "terms"));
    for (size_t i = 0; i < records.count; ++i) {
        TW_TRY_ASSIGN(rules::Term term, read_term_record(records.data.data() + 12 * i));
        out.push_back(term);
    }
    return out;
}

InputWireResult<TermPool> check_terms_section(Bytes section) {
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, 12));
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 12 * i;
        if (!term_record_valid(r)) TW_TRY_STATUS(read_term_record(r));
    }
    return TermPool{records.data, records.count};
}

InputWireStatus check_atom_arguments(std::span<const rules::Term> arguments, const std::vector<uint8_t>& sorts,
                                     const ArgumentCounts& counts, bool ground) {
    if (arguments.size() != sorts.size()) return fail_wire("atom arity does not match its predicate");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const uint8_t position = sorts[i];
        const rules::Term& t = arguments[i];
        if (const auto* v = std::get_if<rules::Variable>(&t)) {
            if (ground && v->sort == position) return fail_wire("ground atom contains a variable");
            if (v->sort != position) return fail_wire("atom argument sort does not match its predicate");
        } else if (const auto* ind = std::get_if<rules::IndividualTerm>(&t)) {
            if (position != rules::kSortObject) return fail_wire("atom argument sort does not match its predicate");
            if (ind->individual_id >= counts.individuals) return fail_wire("atom individual ID is dangling");
        } else {
            const auto& d = std::get<rules::DataConstant>(t);
            if (position != rules::kSortData) return fail_wire("atom argument sort does not match its predicate");
            if (d.source_literal_id >= counts.source_literals || d.data_identity_id >= counts.data_values)
                return fail_wire("atom literal/data identity ID is dangling");
        }
    }
    return {};
}

InputWireResult<AtomPool> check_atoms_section(Bytes section, const TermPool& terms,
                                              const rules::PredicateRegistry& predicates, const SymbolCounts& counts) {
    const ArgumentCounts ac = argument_counts(counts);
    TW_TRY_ASSIGN(FixedRecords records, split_fixed_records(section, 12));
    uint64_t* budget = current_decode_budget();
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 12 * i;
        const uint32_t first = load_u32(r + 4);
        const uint32_t count = load_u32(r + 8);
        TW_TRY_STATUS(check_row_range(terms.count, first, count, "atom terms"));
        TW_TRY_STATUS(charge_decoded_bytes(budget, 12 * static_cast<uint64_t>(count)));
        const uint32_t predicate_id = load_u32(r);
        if (predicate_id >= predicates.size()) return fail_wire("atom predicate ID is dangling");
        TW_TRY_STATUS(check_atom_term_records(terms.records.data() + 12 * static_cast<size_t>(first), count,
                                              predicates[predicate_id].argument_sorts, ac, false));
    }
    return AtomPool{records.data, records.count};
}

InputWireResult<std::vector<rules::GroundAtom>> read_ground_atoms_section(Bytes section, const TermPool& terms,
                                                                          Bytes u32_pool,
                                                                          const rules::PredicateRegistry& predicates,
                                                                          const SymbolCounts& counts,
                                                                          uint32_t provenance_count) {
    const ArgumentCounts ac = argument_counts(counts);
    std::vector<rules::GroundAtom> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 20, out, "ground atoms"));
    uint64_t* budget = current_decode_budget();
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 20 * i;
        rules::GroundAtom& atom = out.emplace_back();
        const uint32_t first = load_u32(r + 4);
        const uint32_t count = load_u32(r + 8);
        TW_TRY_STATUS(check_row_range(terms.count, first, count, "ground atom terms"));
        TW_TRY_STATUS(charge_decoded_bytes(budget, 12 * static_cast<uint64_t>(count)));
        TW_TRY_STATUS(reserve_list(atom.arguments, count, "ground atom terms"));
        atom.predicate_id = load_u32(r);
        if (atom.predicate_id >= predicates.size()) return fail_wire("ground atom predicate ID is dangling");
        TW_TRY_STATUS(check_atom_term_records(terms.records.data() + 12 * static_cast<size_t>(first), count,
                                              predicates[atom.predicate_id].argument_sorts, ac, true));
        append_terms(atom.arguments, terms, first, count);
        TW_TRY_STATUS(read_u32_pool_range_into(atom.provenance_ids, u32_pool, load_u32(r + 12), load_u32(r + 16), budget));
        TW_TRY_STATUS(check_provenance(atom.provenance_ids, provenance_count, "ground atom"));
    }
    return out;
}

InputWireResult<std::vector<rules::DLClause>> read_clauses_section(Bytes section, const AtomPool& atoms,
                                                                   const TermPool& terms, Bytes u32_pool,
                                                                   uint32_t provenance_count) {
    std::vector<rules::DLClause> out;
    TW_TRY_ASSIGN(FixedRecords records, reserve_fixed_records(section, 36, out, "clauses"));
    uint64_t* budget = current_decode_budget();
    uint32_t next = 0;
    for (size_t i = 0; i < records.count; ++i) {
        const uint8_t* r = records.data.data() + 36 * i;
        if (load_u32(r) != i) return fail_wire("clause IDs are not dense");
        const uint32_t body_first = load_u32(r + 4);
        const uint32_t body_count = load_u32(r + 8);
        const uint32_t head_first = load_u32(r + 12);
        const uint32_t head_count = load_u32(r + 16);
        if (body_first != next) return fail_wire("clause atom ranges are not contiguous and canonical");
        const auto body_end = common::checked_add_u32(next, body_count);
        if (!body_end) return fail_wire("clause body range overflows");
        if (head_first != *body_end) return fail_wire("clause atom ranges are not contiguous and canonical");
        if (body_count == 0 && head_count == 0) return fail_wire("clause body and head are both empty");
        // Built in place: a clause is too large to build and then move.
        rules::DLClause& clause = out.emplace_back();
        clause.clause_id = static_cast<uint32_t>(i);
        TW_TRY_STATUS(take_atoms(clause.body, atoms, terms, body_first, body_count, "clause body"));
        TW_TRY_STATUS(take_atoms(clause.head, atoms, terms, head_first, head_count, "clause head"));
        TW_TRY_STATUS(
            read_u32_pool_range_into(clause.provenance_ids, u32_pool, load_u32(r + 20), load_u32(r + 24), budget));
        TW_TRY_STATUS(check_provenance(clause.provenance_ids, provenance_count, "clause"));
        TW_TRY_STATUS(read_u32_pool_range_into(clause.join_order, u32_pool, load_u32(r + 28), load_u32(r + 32), budget));
        if (clause.join_order.size() != body_count) return fail_wire("clause join order length does not match its body");
        if (!is_permutation_of_positions(clause.join_order, body_count))
            return fail_wire("clause join order is not a body permutation");
        const auto head_end = common::checked_add_u32(head_first, head_count);
        if (!head_end) return fail_wire("clause head range overflows");
        next = *head_end;
    }
    if (next != atoms.count) return fail_wire("clauses do not exactly partition the atom section");
    return out;
}

InputWireResult<FactPartitions> read_fact_partitions(std::vector<rules::GroundAtom>& ground_atoms,
                                                     uint32_t positive_first, uint32_t positive_count,
                                                     uint32_t negative_first, uint32_t negative_count) {
    FactPartitions out;
    TW_TRY_STATUS(check_row_range(ground_atoms.size(), positive_first, positive_count, "positive facts"));
    if (positive_first != 0) return fail_wire("positive fact range must begin at zero");
    if (negative_first != positive_count) return fail_wire("negative facts do not immediately follow positive facts");
    TW_TRY_ASSIGN(out.negative, take_row_range(ground_atoms, positive_count, negative_count, "negative facts"));
    const auto end = common::checked_add_u32(positive_count, negative_count);
    if (!end) return fail_wire("negative fact range overflows");
    out.positive_count = positive_count;
    out.facts_end = *end;
    return out;
}

std::vector<rules::GroundAtom> keep_positive_facts(std::vector<rules::GroundAtom>&& ground_atoms,
                                                   const FactPartitions& facts) {
    // Shrinking never allocates, and the pool's rows past the positive facts
    // have been moved out already.
    ground_atoms.erase(ground_atoms.begin() + facts.positive_count, ground_atoms.end());
    return std::move(ground_atoms);
}

InputWireResult<std::vector<rules::GroundDisjunctionIR>> read_ground_disjunctions_section(
    Bytes section, std::vector<rules::GroundAtom>& ground_atoms, Bytes u32_pool, uint32_t provenance_count,
    uint32_t facts_end) {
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
        TW_TRY_ASSIGN(disjunction.disjuncts, take_row_range(ground_atoms, first, count, "ground disjuncts"));
        TW_TRY_ASSIGN(disjunction.provenance_ids, read_u32_pool_range<rules::IdList>(u32_pool, load_u32(r + 12), load_u32(r + 16)));
        bool bad = disjunction.provenance_ids.empty();
        for (uint32_t id : disjunction.provenance_ids) bad = bad || id >= provenance_count;
        for (const auto& d : disjunction.disjuncts) bad = bad || d.provenance_ids != disjunction.provenance_ids;
        if (bad) return fail_wire("ground disjunction provenance is empty, dangling, or inconsistent");
        TW_TRY_STATUS(check_u32_range_sorted_unique(disjunction.provenance_ids, "ground disjunction provenance"));
        const auto end = common::checked_add_u32(next, count);
        if (!end) return fail_wire("ground disjunction range overflows");
        next = *end;
        out.push_back(std::move(disjunction));
    }
    if (next != ground_atoms.size()) return fail_wire("facts and disjunctions do not partition ground atoms");
    return out;
}

}  // namespace tarnwick::input_wire
