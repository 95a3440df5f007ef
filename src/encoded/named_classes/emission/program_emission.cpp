/*
 * Moves the pending records of a root loop through their collectors into normalised lists, then
 * derives a program's provenance, predicates, scalar role order, clauses and facts from those
 * lists. The stages run in a fixed order, since each reads what earlier ones left in the program
 * or in local stage records. They share one budget, so the order also decides which charge fails
 * first. A finished run records its symbols, limits and the amounts it charged. A merge of a
 * single slice can use that record to take over the slice's output and pay the same amounts
 * without running the stages.
 */
#include "encoded/named_classes/emission/program_emission.hpp"

#include "encoded/named_classes/emission/clause_emission.hpp"
#include "encoded/named_classes/emission/ground_fact_builders.hpp"

namespace tarnwick::encoded::named_classes::emission {

using handlers::ObjectCharacteristicKind;
using handlers::normalize_class_assertions;
using handlers::normalize_data_boolean_clauses;
using handlers::normalize_data_property_assertions;
using handlers::normalize_data_property_domains;
using handlers::normalize_data_property_ranges;
using handlers::normalize_data_quantifier_constraints;
using handlers::normalize_datatype_definitions;
using handlers::normalize_different_individuals;
using handlers::normalize_disjoint_classes;
using handlers::normalize_functional_data_properties;
using handlers::normalize_generated_boolean_clauses;
using handlers::normalize_has_keys;
using handlers::normalize_named_class_edges;
using handlers::normalize_object_property_assertions;
using handlers::normalize_object_property_characteristics;
using handlers::normalize_object_property_constraints;
using handlers::normalize_same_individuals;

// The lists are handled one after another under the same budget, and the first failure returns at
// once with the partly filled result dropped. Swapping two steps would leave the lists alone but
// could change which error a tight budget reports.
EncodedResult<NamedClassItems> collect_named_class_items(PendingNamedClassItems&& p, NamedClassBudget& budget) {
    NamedClassItems out;
    TW_TRY_ASSIGN(out.edges, normalize_named_class_edges(std::move(p.edges), budget));
    TW_TRY_ASSIGN(out.generated_boolean_clauses,
                  normalize_generated_boolean_clauses(std::move(p.generated_boolean_clauses), budget));
    TW_TRY_ASSIGN(out.disjoint_classes, normalize_disjoint_classes(std::move(p.disjoint_classes), budget));
    TW_TRY_ASSIGN(out.object_property_constraints,
                  normalize_object_property_constraints(std::move(p.object_property_constraints), budget));
    TW_TRY_ASSIGN(out.data_quantifier_constraints,
                  normalize_data_quantifier_constraints(std::move(p.data_quantifier_constraints), budget));
    TW_TRY_ASSIGN(out.object_property_characteristics,
                  normalize_object_property_characteristics(std::move(p.object_property_characteristics), budget));
    TW_TRY_ASSIGN(out.data_property_domains, normalize_data_property_domains(std::move(p.data_property_domains), budget));
    TW_TRY_ASSIGN(out.data_property_ranges, normalize_data_property_ranges(std::move(p.data_property_ranges), budget));
    TW_TRY_ASSIGN(out.data_boolean_clauses, normalize_data_boolean_clauses(std::move(p.data_boolean_clauses), budget));
    TW_TRY_ASSIGN(out.datatype_definitions, normalize_datatype_definitions(std::move(p.datatype_definitions), budget));
    TW_TRY_ASSIGN(out.has_keys, normalize_has_keys(std::move(p.has_keys), budget));
    TW_TRY_ASSIGN(out.functional_data_properties,
                  normalize_functional_data_properties(std::move(p.functional_data_properties), budget));
    TW_TRY_ASSIGN(out.class_assertions, normalize_class_assertions(std::move(p.class_assertions), budget));
    TW_TRY_ASSIGN(out.object_property_assertions,
                  normalize_object_property_assertions(std::move(p.object_property_assertions), budget));
    // Negative assertions go through the same collector as the positive ones. Only the list they
    // land in keeps the two apart, here and for the data property assertions below.
    TW_TRY_ASSIGN(out.negative_object_property_assertions,
                  normalize_object_property_assertions(std::move(p.negative_object_property_assertions), budget));
    TW_TRY_ASSIGN(out.data_property_assertions,
                  normalize_data_property_assertions(std::move(p.data_property_assertions), budget));
    TW_TRY_ASSIGN(out.negative_data_property_assertions,
                  normalize_data_property_assertions(std::move(p.negative_data_property_assertions), budget));
    TW_TRY_ASSIGN(out.same_individuals, normalize_same_individuals(std::move(p.same_individuals), budget));
    TW_TRY_ASSIGN(out.different_individuals, normalize_different_individuals(std::move(p.different_individuals), budget));
    return out;
}

namespace {

// What the predicate stage makes: the value-split lists that the clauses
// read after it, the registry and its descriptor texts.
struct PredicateStage {
    std::vector<uint32_t> value_splits;
    std::vector<uint32_t> split_properties;
    NamedClassPredicateRegistry predicates;
    // Needed only until the scalar role order is built, then released ahead of the clause stage.
    PredicateDescriptorTexts descriptors;
};

// Holds both fact lists until the second one has succeeded, so the program receives the two
// together or neither.
struct FactStage {
    std::vector<GroundFact> positive;
    std::vector<GroundFact> negative;
};

// Runs the stages in dependency order: provenance, value splits, predicates, scalar order,
// clauses, facts. Results are stored in the program as they come, so a failure can leave it with,
// say, new provenance and predicates but old clauses. A caller must not use the outputs after an
// error.
EncodedStatus emit_stages(NamedClassProgram& program, const EmissionSymbols& symbols, NamedClassBudget& budget) {
    // These are spans over the program's own items, read by every later stage, so the items must
    // not be changed or moved while the stages run.
    const NamedClassItemLists items = program.items.lists();
    ProvenanceItemIds item_ids;
    PredicateStage made;
    auto predicate_stage = [&](NamedClassBudget& b) -> EncodedStatus {
        // The value splits come first because the predicate inputs below refer to them. The clause
        // stage later reads the same two lists, which is why they live outside this lambda.
        TW_TRY_ASSIGN(made.value_splits, value_split_data_ranges(items, program.data_ranges.values, b));
        TW_TRY_ASSIGN(made.split_properties, value_split_properties(items, program.data_ranges.values, b));
        // Of the individuals, the predicates learn only whether the domain and the named list are
        // non-empty, not what is in them.
        const NamedClassPredicateInputs predicate_inputs{program.object_nominals,
                                                         items,
                                                         symbols.thing,
                                                         symbols.nothing,
                                                         symbols.universal_data_range,
                                                         !program.individuals.domain.values.empty(),
                                                         !program.named_individuals.empty(),
                                                         made.value_splits,
                                                         symbols.universal_roles};
        TW_TRY_ASSIGN(made.predicates, build_named_class_predicates(predicate_inputs, b, &made.descriptors));
        return {};
    };
    TW_TRY_ASSIGN(program.provenance, build_named_class_provenance(items, budget, &item_ids));
    TW_TRY_STATUS(predicate_stage(budget));
    // Made only after the table and the item identifiers are filled, because it is built from
    // both. The clause and fact stages resolve their provenance through it, so the table has to
    // stay as it is from here on.
    const ProvenanceLookup provenance(program.provenance, item_ids);
    // The registry moves to its final place before the scalar order, clause and fact inputs are
    // formed, since those name the program's copy and not the stage's.
    program.predicates = std::move(made.predicates);
    std::vector<std::string_view> descriptor_views;
    TW_TRY_STATUS(lib::guard_allocation("scalar predicate ordering allocation failed", [&] {
        descriptor_views.reserve(made.descriptors.spans.size());
        // Each view points into the descriptor texts, so the texts must outlive this vector.
        for (size_t i = 0; i < made.descriptors.spans.size(); ++i) descriptor_views.push_back(made.descriptors.at(i));
    }));
    // Tested before the casts below, which would silently wrap: a count of 4294967296 would become
    // 0.
    if (symbols.object_role_count > UINT32_MAX || symbols.data_property_count > UINT32_MAX)
        return common::fail(lib::encoded_invariant_error("named-class role signature exceeds u32"));
    TW_TRY_ASSIGN(program.scalar_order,
                  build_scalar_role_predicates(program.predicates.predicates,
                                               static_cast<uint32_t>(symbols.object_role_count),
                                               static_cast<uint32_t>(symbols.data_property_count),
                                               symbols.bottom_data_property, budget, descriptor_views));
    // The views go before the texts they point into. Swapping with an empty vector gives the
    // memory back, where clear() would keep the capacity through the clause and fact stages.
    std::vector<std::string_view>().swap(descriptor_views);
    made.descriptors = PredicateDescriptorTexts{};
    const ClauseEmissionInputs clause_inputs{program.object_nominals, items, symbols.thing, symbols.nothing,
                                             symbols.universal_data_range, program.predicates, program.scalar_order,
                                             provenance, made.value_splits, made.split_properties,
                                             symbols.universal_roles};
    // Nominal usage and the role flag cost nothing, so they are known
    // before the clauses without changing any charge.
    const ObjectNominalUsage usage = object_nominal_usage(program.object_nominals, items);
    bool functional_roles = false;
    // Any kind other than reflexive raises the flag. A list of reflexive entries alone, or an
    // empty list, leaves it false.
    for (const auto& c : items.object_property_characteristics)
        if (c.content.kind != ObjectCharacteristicKind::reflexive) functional_roles = true;
    const FactInputs fact_inputs{items,
                                 program.individuals.domain.values,
                                 symbols.thing,
                                 program.predicates,
                                 program.literals.source_literals,
                                 program.literals.data_values,
                                 program.literals.data_identity,
                                 program.named_individuals,
                                 provenance,
                                 program.scalar_order};
    FactStage facts;
    auto fact_stage = [&](NamedClassBudget& b) -> EncodedStatus {
        TW_TRY_ASSIGN(facts.positive, build_positive_facts(fact_inputs, usage, functional_roles, !items.has_keys.empty(), b));
        // Built second because it takes the number of positive facts as an argument.
        TW_TRY_ASSIGN(facts.negative, build_negative_facts(fact_inputs, facts.positive.size(), b));
        return {};
    };
    TW_TRY_ASSIGN(program.clauses, emit_named_class_clauses(clause_inputs, budget));
    TW_TRY_STATUS(fact_stage(budget));
    program.positive_facts = std::move(facts.positive);
    program.negative_facts = std::move(facts.negative);
    return {};
}

// Whether the emission inputs of the two programs, besides the symbols,
// are equal.
bool same_emission_inputs(const NamedClassProgram& a, const NamedClassProgram& b) {
    // Compares the parts of the program that emit_stages reads, and of the individuals and
    // literals only those parts. An input newly read by a stage must be added here too, or two
    // programs that differ in it would count as equal and the wrong output would be reused.
    return a.items == b.items && a.data_ranges == b.data_ranges && a.object_nominals == b.object_nominals &&
           a.individuals.domain == b.individuals.domain && a.named_individuals == b.named_individuals &&
           a.literals.source_literals == b.literals.source_literals &&
           a.literals.data_values == b.literals.data_values && a.literals.data_identity == b.literals.data_identity;
}

}  // namespace

// Clears the record before anything can fail, so a failed run leaves an empty record and never
// that of an earlier run beside half-replaced output.
EncodedStatus emit_named_class_program(NamedClassProgram& program, const EmissionSymbols& symbols,
                                       NamedClassBudget& budget) {
    program.emission = EmissionRecord{};
    // The budget may already carry charges from earlier work, so the run's own share is taken as a
    // difference: work going from 1000 to 1450 is recorded as 450.
    const uint64_t work = budget.work, owned = budget.owned;
    TW_TRY_STATUS(emit_stages(program, symbols, budget));
    program.emission = EmissionRecord{true,
                                      symbols,
                                      budget.work - work,
                                      budget.owned - owned,
                                      budget.limits.predicate_count,
                                      budget.limits.clause_count,
                                      budget.limits.fact_count,
                                      budget.limits.provenance_count};
    return {};
}

// Tests run from cheap to costly, and nothing is charged or written until all have passed. A false
// result therefore leaves program and budget as they were, and the caller can go on to emit. An
// error, unlike false, must be passed on.
EncodedResult<bool> reuse_single_slice_emission(NamedClassProgram& program, const NamedClassProgram& source,
                                                NamedClassProgram* spent, const EmissionSymbols& symbols,
                                                NamedClassBudget& budget) {
    // The source is const, so moving out of it needs this second, writable pointer to the same
    // object. Any other object would supply lists that the tests below never looked at.
    if (spent != nullptr && spent != &source)
        return common::fail(lib::encoded_invariant_error("merged slice lent another program than its own"));
    const EmissionRecord& run = source.emission;
    // The recorded limits are compared, not the actual counts. A run made under a clause limit of
    // 500 is reused under 500 or 800, but under 400 the stages run again even if it made only ten
    // clauses.
    const NamedClassLimits& limits = budget.limits;
    // Each count check of the stages compares with a limit at least as
    // large as the one the source's run passed.
    if (!run.recorded || !(run.symbols == symbols) || limits.predicate_count < run.predicate_count_limit ||
        limits.clause_count < run.clause_count_limit || limits.fact_count < run.fact_count_limit ||
        limits.provenance_count < run.provenance_count_limit)
        return false;
    // A charge that would fail is left to the stages, which fail at the
    // same charge with the same words.
    if (!named_class_charge_fits(budget, run.work_units, run.owned_bytes)) return false;
    // Left to the end because it walks the whole lists, while the tests above look at a few
    // numbers and the symbols.
    if (!same_emission_inputs(program, source)) return false;
    TW_TRY_STATUS(charge_named_class_work_units(budget, run.work_units));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, run.owned_bytes));
    // Copying the record lets this program serve as the source of a later reuse. It keeps the
    // limits of the original run, which may be lower than those of the present budget.
    program.emission = run;
    if (spent != nullptr) {
        // From here the source still carries its record but no longer its lists, so it must not be
        // offered as a source again.
        program.provenance = std::move(spent->provenance);
        program.predicates = std::move(spent->predicates);
        program.scalar_order = std::move(spent->scalar_order);
        program.clauses = std::move(spent->clauses);
        program.positive_facts = std::move(spent->positive_facts);
        program.negative_facts = std::move(spent->negative_facts);
        return true;
    }
    // Copying allocates and so is guarded. The charges are already taken at this point, so a
    // failure comes back as an error and not as false.
    TW_TRY_STATUS(lib::guard_allocation("merged named-class emission allocation failed", [&] {
        program.provenance = source.provenance;
        program.predicates = source.predicates;
        program.scalar_order = source.scalar_order;
        program.clauses = source.clauses;
        program.positive_facts = source.positive_facts;
        program.negative_facts = source.negative_facts;
    }));
    return true;
}

}  // namespace tarnwick::encoded::named_classes::emission
