// The named-class compile of one slice: its semantic evidence, its
// generated definitions, its symbol domains, the root loop that hands every
// class axiom to its handler, and the emission stages that turn the
// collected items into the slice's named-class program.
//
// One body serves both views of the encoded document; it keeps nothing
// between calls and polls nothing (its callers checkpoint around it). The
// first error ends the call and drops everything built: the caller gets the
// error alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/handlers/axiom_handlers.hpp"
#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/data_range_symbols.hpp"
#include "encoded/named_classes/data_ranges/data_range_literals.hpp"
#include "encoded/named_classes/class_expressions/data_range_prepasses.hpp"
#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/data_ranges/recursive_data_ranges.hpp"
#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/emission/generated_class_emission.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/domains/individual_symbols.hpp"
#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "encoded/named_classes/emission/program_emission.hpp"
#include "encoded/named_classes/domains/selected_nominals.hpp"
#include "encoded/named_classes/semantic_evidence.hpp"
#include "encoded/named_classes/small_checks.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/scope_maps.hpp"

namespace tarnwick::encoded::named_classes::driver {

// The maps are taken by value and checked before any stage uses them. An empty ns is accepted and
// leaves out the definitions made for data-property ranges. The simple inclusions must come sorted
// by sub-role, and they matter only for finding the universal roles.
template <class View>
EncodedResult<emission::NamedClassProgram> compile_named_classes(
    const EncodedView<View>& view, const SliceSymbolContext& context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, AnonymousScopeMaps maps, const DefinitionNamespace& ns,
    const NamedClassLimits& limits, std::span<const roles::SimpleRoleInclusion> simple_inclusions = {});

// ---- Definitions ---------------------------------------------------------------------

namespace detail {

// The named-class budget as the anonymous-scope map check sees it.
struct ScopeMapCheckBudget {
    // Held by reference, so work charged during the map check lands on the same counters as every
    // later stage.
    NamedClassBudget& budget;
    EncodedStatus charge_work(uint64_t n) { return charge_named_class_work_units(budget, n); }
    uint64_t scope_map_limit() const { return budget.limits.anonymous_scope_map_count; }
};

// The root loop's counters and identities.
struct RootLoopState {
    // One digest per compiled root, taken from the root's provenance. A root that yields several
    // edges or facts still adds a single entry.
    std::vector<Digest> identities;
    // Compared with the compiled-root limit after every dispatch. Deferred roots do not enter that
    // comparison.
    uint64_t compiled = 0;
    uint64_t deferred = 0;
};

// Returns a status so that a handler branch can count the root and leave the dispatcher in one
// return statement.
EncodedStatus count_deferred_root(RootLoopState& state);
// Called once, after the last root and before the identities move into the program. It takes the
// budget, so it can still fail the compile.
EncodedStatus finish_root_identities(RootLoopState& state, NamedClassBudget& budget);

// Item is deduced from both the list and the record, so the record must be passed as an rvalue: an
// lvalue would deduce a reference type, conflict with the list's element type and fail to compile.
template <class Item>
EncodedStatus append_root_record(std::vector<Item>& list, Item&& item, uint64_t bytes, std::string_view failed,
                                 NamedClassBudget& budget) {
    // The order is charge, reserve, push. A refused charge leaves the list untouched, and a failed
    // reservation comes back as an error carrying the caller's text instead of surfacing inside
    // push_back.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::reserve_one_more(list, failed));
    list.push_back(std::move(item));
    return {};
}

// Appends a whole batch under one charge and one reservation. With 5 records in the list and 3 new
// facts, it charges 3 * 72 = 216 bytes, reserves room for 8 and then moves the facts over without
// growing the list again.
template <class Item>
EncodedStatus append_root_facts(std::vector<Item>& list, std::vector<Item>&& facts, std::string_view failed,
                                NamedClassBudget& budget) {
    uint64_t bytes = 0;
    // The product is checked before it is charged, because a wrapped value would bill a huge batch
    // as a small one.
    if (__builtin_mul_overflow(uint64_t{facts.size()}, uint64_t{72}, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::reserve_exact(list, uint64_t{list.size()} + facts.size(), failed));
    for (Item& fact : facts) list.push_back(std::move(fact));
    return {};
}

// Compiles one root into the pending lists. A deferred root is counted; a
// compiled one pushes its identity before its records.
template <class View>
EncodedStatus dispatch_named_class_root(const handlers::AxiomHandlerContext<View>& h, const SliceSymbolContext& context,
                                        symbols::DispatchedRoot dispatched,
                                        std::span<const data_ranges::PlannedDatatypeBoolean> planned,
                                        emission::PendingNamedClassItems& pending, RootLoopState& state) {
    using R = RootHandler;
    // The budget is the one inside the handler context, so what the handlers charge and what the
    // appends below charge count against the same limits.
    NamedClassBudget& budget = h.budget;
    const uint32_t root = symbols::dispatched_node_id(dispatched);
    const RootHandler handler = symbols::dispatched_handler(dispatched);
    // Hands over both the identity list and the compiled counter, so the two are kept together in
    // one place. Every branch that compiles a root must call this exactly once.
    auto identity = [&](const Digest& digest) {
        return push_compiled_root_identity(state.identities, state.compiled, digest, budget);
    };
    // Edges do not go straight onto the list: push_named_class_edge also receives the ids of Thing
    // and Nothing. Subclass, equivalence and disjointness roots all send their edges through here,
    // so they are treated alike.
    auto edge = [&](handlers::CompiledNamedClassEdge&& e) {
        return handlers::push_named_class_edge(pending.edges, std::move(e), h.thing_id, h.nothing_id, budget);
    };
    // One record, or a deferred root.
    auto one = [&](auto result, auto& list, uint64_t bytes, std::string_view failed) -> EncodedStatus {
        // Two layers are unwrapped here. A failed result returns its error at once, while a
        // successful but empty outcome means the root is deferred, which is no error.
        TW_TRY_ASSIGN(auto outcome, std::move(result));
        if (!outcome) return count_deferred_root(state);
        // The provenance is read here because the next statement moves the whole record away.
        TW_TRY_STATUS(identity(outcome->provenance));
        return append_root_record(list, std::move(*outcome), bytes, failed, budget);
    };
    // A disjointness root may give edges, a group record or both. Its identity is pushed once for
    // the whole root, before either kind is appended.
    auto disjoint = [&](auto result, std::string_view failed) -> EncodedStatus {
        TW_TRY_ASSIGN(handlers::AxiomRootOutcome<handlers::DisjointClassOutcome> outcome, std::move(result));
        if (!outcome) return count_deferred_root(state);
        TW_TRY_STATUS(identity(outcome->provenance));
        for (handlers::CompiledNamedClassEdge& e : outcome->edges) TW_TRY_STATUS(edge(std::move(e)));
        if (outcome->group)
            TW_TRY_STATUS(append_root_record(pending.disjoint_classes, std::move(*outcome->group), 88, failed, budget));
        return {};
    };
    // For roots that expand into several facts. The first fact's provenance stands for the root,
    // so a root with three facts adds three records but one identity.
    auto facts = [&](auto result, auto& list, std::string_view empty, std::string_view failed) -> EncodedStatus {
        TW_TRY_ASSIGN(auto outcome, std::move(result));
        if (!outcome) return count_deferred_root(state);
        // An outcome that is present but empty breaks the handler's contract and is reported as an
        // invariant error, not counted as deferred. The check must stay ahead of front(), which is
        // undefined on an empty vector.
        if (outcome->empty()) return common::fail(lib::encoded_invariant_error(empty));
        TW_TRY_STATUS(identity(outcome->front().provenance));
        return append_root_facts(list, std::move(*outcome), failed, budget);
    };
    switch (handler) {
        case R::SubClassOf: {
            TW_TRY_ASSIGN(handlers::AxiomRootOutcome<handlers::CompiledNamedClassEdge> outcome,
                          handlers::compile_subclass_root(h, root));
            if (!outcome) return count_deferred_root(state);
            TW_TRY_STATUS(identity(outcome->provenance));
            return edge(std::move(*outcome));
        }
        case R::EquivalentClasses: {
            TW_TRY_ASSIGN(handlers::AxiomRootOutcome<std::vector<handlers::CompiledNamedClassEdge>> outcome,
                          handlers::compile_equivalent_classes_root(h, root));
            if (!outcome) return count_deferred_root(state);
            if (outcome->empty())
                return common::fail(lib::encoded_invariant_error("named equivalent-classes root emitted no edges"));
            // Read before the loop, which moves every edge out, the first one included.
            TW_TRY_STATUS(identity(outcome->front().provenance));
            for (handlers::CompiledNamedClassEdge& e : *outcome) TW_TRY_STATUS(edge(std::move(e)));
            return {};
        }
        case R::DisjointClasses:
            return disjoint(handlers::compile_disjoint_classes_root(h, root),
                            "named disjoint-classes allocation failed");
        case R::DisjointUnion:
            return disjoint(handlers::compile_disjoint_union_root(h, root), "disjoint-union allocation failed");
        // Domain and range share one handler function and one list. The handler value passed along
        // is what tells the two apart.
        case R::ObjectPropertyDomain:
        case R::ObjectPropertyRange:
            return one(handlers::compile_object_property_constraint_root(h, handler, root),
                       pending.object_property_constraints, 64, "named object-property constraint allocation failed");
        // These roots produce a plain record with no empty outcome, so they either compile or fail
        // and are never deferred.
        case R::FunctionalObjectProperty:
        case R::InverseFunctionalObjectProperty:
        case R::ReflexiveObjectProperty: {
            TW_TRY_ASSIGN(handlers::CompiledObjectPropertyCharacteristic c,
                          handlers::compile_object_property_characteristic_root(h, handler, root));
            TW_TRY_STATUS(identity(c.provenance));
            return append_root_record(pending.object_property_characteristics, std::move(c), 40,
                                      "named object-property characteristic allocation failed", budget);
        }
        case R::DataPropertyDomain:
            return one(handlers::compile_data_property_domain_root(h, root), pending.data_property_domains, 44,
                       "named data-property domain allocation failed");
        case R::DataPropertyRange:
            return one(handlers::compile_data_property_range_root(h, root), pending.data_property_ranges, 44,
                       "named data-property range allocation failed");
        case R::FunctionalDataProperty: {
            TW_TRY_ASSIGN(handlers::CompiledFunctionalDataProperty c,
                          handlers::compile_functional_data_property_root(h, root));
            TW_TRY_STATUS(identity(c.provenance));
            return append_root_record(pending.functional_data_properties, std::move(c), 36,
                                      "named functional data-property allocation failed", budget);
        }
        case R::DatatypeDefinition: {
            // The plan made before symbol assignment decides the route. A planned definition
            // writes its clauses into the pending boolean clauses during the call and returns only
            // a digest, so nothing is added to datatype_definitions. A definition without a plan
            // becomes an ordinary record there.
            if (const data_ranges::PlannedDatatypeBoolean* plan =
                    data_ranges::find_planned_datatype_boolean(planned, root)) {
                TW_TRY_ASSIGN(Digest digest, data_ranges::compile_datatype_boolean_definition_root(
                                                 h.view, context, h.data_ranges, *plan, h.maps,
                                                 pending.data_boolean_clauses, budget));
                return identity(digest);
            }
            return one(handlers::compile_datatype_definition_root(h, root), pending.datatype_definitions, 48,
                       "named datatype-definition allocation failed");
        }
        case R::HasKey:
            return one(handlers::compile_has_key_root(h, root), pending.has_keys, 88, "named key allocation failed");
        case R::SameIndividual:
            return facts(handlers::compile_same_individual_root(h, root), pending.same_individuals,
                         "named same-individual root emitted no facts", "named same-individual allocation failed");
        case R::DifferentIndividuals:
            return facts(handlers::compile_different_individuals_root(h, root), pending.different_individuals,
                         "named different-individuals root emitted no facts",
                         "named different-individuals allocation failed");
        case R::ClassAssertion:
            return one(handlers::compile_class_assertion_root(h, root), pending.class_assertions, 44,
                       "named class-assertion allocation failed");
        case R::ObjectPropertyAssertion:
            return one(handlers::compile_object_property_assertion_root(h, root, NodeTag::ObjectPropertyAssertion),
                       pending.object_property_assertions, 44, "named object-property assertion allocation failed");
        // Written out instead of using the shared helper because the destination list depends on
        // the property found in the compiled content.
        case R::NegativeObjectPropertyAssertion: {
            TW_TRY_ASSIGN(auto outcome, handlers::compile_object_property_assertion_root(
                                            h, root, NodeTag::NegativeObjectPropertyAssertion));
            if (!outcome) return count_deferred_root(state);
            TW_TRY_STATUS(identity(outcome->provenance));
            // owl:topObjectProperty joins every pair, which the tableau never
            // draws as edges: denying one of its edges denies that its
            // subject exists.
            if (outcome->content.property == h.object_roles.top_object_role_id) {
                // For example, denying that a is joined to b by the top role becomes the assertion
                // that a belongs to Nothing, and b is not carried over. The new record keeps the
                // root's provenance, so it still leads back to the axiom it came from.
                const handlers::ObjectPropertyAssertion& denied = outcome->content;
                return append_root_record(
                    pending.class_assertions,
                    handlers::CompiledClassAssertion{handlers::ClassAssertion{h.nothing_id, denied.subject, false},
                                                     outcome->provenance},
                    44, "named class-assertion allocation failed", budget);
            }
            return append_root_record(pending.negative_object_property_assertions, std::move(*outcome), 44,
                                      "named negative object-property assertion allocation failed", budget);
        }
        case R::DataPropertyAssertion:
            return one(handlers::compile_data_property_assertion_root(h, root, NodeTag::DataPropertyAssertion),
                       pending.data_property_assertions, 48, "named data-property assertion allocation failed");
        case R::NegativeDataPropertyAssertion:
            return one(handlers::compile_data_property_assertion_root(h, root, NodeTag::NegativeDataPropertyAssertion),
                       pending.negative_data_property_assertions, 48,
                       "named negative data-property assertion allocation failed");
        // A rule is counted as deferred without its content being read here.
        case R::SWRLRule: return count_deferred_root(state);
        // Roots with any other handler succeed without being counted. The compiled and deferred
        // totals can therefore add up to less than the number of dispatched roots.
        default: return {};
    }
}

// An ObjectOneOf may name one individual twice under two IRIs that the
// slice's symbols unite, or list members in source order: each binding's
// members become strictly ascending, as every later stage reads them.
EncodedStatus canonicalize_binding_members(std::vector<ObjectNominalBinding>& bindings, NamedClassBudget& budget);

// The entities the entity domain keeps besides those the normalised
// expressions reach, ascending: the declared ones and every named
// individual the individual domain keeps for its semantic evidence alone
// (one named only under an expression that normalises away), so that the
// published individual signature binds every individual symbol.
EncodedResult<std::vector<uint32_t>> entities_retained_beside_reachable(const SliceSymbolContext& context,
                                                                        NamedClassBudget& budget);

// Named individuals in record order, 4 owned bytes each.
EncodedResult<std::vector<uint32_t>> named_individual_ids(std::span<const IndividualSignatureEntry> records,
                                                          NamedClassBudget& budget);
// The declared entities of the slice with their identifiers in the
// slice's entity domain.
EncodedResult<std::vector<emission::PublishedDeclaredEntity>> publish_declared_entities(
    std::span<const symbols::DeclaredEntityRecord> declared, const GeneratedEntityDomain& entities,
    NamedClassBudget& budget);
// The class signature over the program's entity domain, generated classes
// included, ascending by class-expression symbol; and the individual
// signature over the same domain.
// `key_order` is order_generated_class_keys of the generated classes.
EncodedResult<std::vector<domains::ClassSignatureEntry>> publish_class_signature(
    std::span<const domains::ClassSignatureEntry> source, const GeneratedClassDefinitions& generated,
    std::span<const size_t> key_order, const rules::SymbolDomain& classes, const GeneratedEntityDomain& entities,
    NamedClassBudget& budget);
EncodedResult<std::vector<IndividualSignatureEntry>> publish_individual_signature(
    std::span<const IndividualSignatureEntry> source, const GeneratedEntityDomain& entities, NamedClassBudget& budget);
// Moves the budget's final counters and the limit the manifest reads into
// the program.
void close_named_class_program(emission::NamedClassProgram& program, NamedClassBudget& budget);
// The slice's roles whose edges join every pair of elements, by its own
// inclusions (sorted by sub-role, as the inclusion stage leaves them).
EncodedResult<std::vector<uint32_t>> slice_universal_roles(const roles::ObjectRoleSignature& objects,
                                                           std::span<const roles::SimpleRoleInclusion> inclusions,
                                                           NamedClassBudget& budget);

}  // namespace detail

// The stages run in dependency order. Generated definitions are completed first, because the
// entity, class and data-range domains are built from them. The domains come next, because
// handlers and emitters refer to entries by symbol. Items are then gathered in pending lists and
// emitted, and the signatures are published last. Moving a stage earlier means checking that each
// input it reads is already final.
template <class View>
EncodedResult<emission::NamedClassProgram> compile_named_classes(
    const EncodedView<View>& view, const SliceSymbolContext& caller_context, const roles::ObjectRoleSignature& objects,
    const roles::DataPropertySignature& data, AnonymousScopeMaps maps, const DefinitionNamespace& ns,
    const NamedClassLimits& limits, std::span<const roles::SimpleRoleInclusion> simple_inclusions) {
    // One budget lasts for the whole call, so the limits apply to the sum of all stages and not to
    // each stage alone.
    NamedClassBudget budget{limits};
    emission::NamedClassProgram program;
    {
        detail::ScopeMapCheckBudget check{budget};
        TW_TRY_STATUS(check_anonymous_scope_maps(maps, check));
    }
    // Every stage reads the entities' displays through flags made once.
    TW_TRY_ASSIGN(const std::vector<uint8_t> entity_flags,
                  class_expressions::build_entity_display_flags(caller_context.entities()));
    // The caller's context is const, so the display flags are attached to a copy. From here on
    // every stage must be given this copy and not caller_context, which was not given these flags.
    SliceSymbolContext context = caller_context;
    context.entity_flags = entity_flags;
    TW_TRY_ASSIGN(program.evidence, collect_semantic_evidence(view, context, budget));
    TW_TRY_ASSIGN(class_expressions::ClassBearingDefinitions definitions,
                  class_expressions::compile_class_bearing_roots(view, context, objects, data, maps, ns, budget));
    // Declared outside the blocks because it is read three more times: when data-range symbols are
    // assigned, when defined datatypes are collected and in the root loop. All three must see the
    // same plan.
    std::vector<data_ranges::PlannedDatatypeBoolean> planned;
    // This step dereferences ns, so it is skipped when there is none. The datatype planning below
    // receives ns as it is and runs either way.
    if (ns) {
        class_expressions::GeneratedDataDefinitionList with_ranges;
        // The definitions are moved into an indexed list, extended there and taken back. Until
        // take() returns them, definitions.data is in a moved-from state and must not be read.
        TW_TRY_STATUS(class_expressions::index_generated_data_definitions(with_ranges, std::move(definitions.data)));
        TW_TRY_STATUS(class_expressions::add_data_property_range_definitions(view, context, data, maps, *ns,
                                                                             with_ranges, budget));
        definitions.data = with_ranges.take();
        // New definitions may have been added, so the order is established again before the next
        // stage indexes the list.
        TW_TRY_STATUS(class_expressions::order_generated_data_definitions(definitions.data, budget));
    }
    {
        class_expressions::GeneratedDataDefinitionList with_datatypes;
        TW_TRY_STATUS(class_expressions::index_generated_data_definitions(with_datatypes, std::move(definitions.data)));
        // Planning is handed the indexed list that also holds the range definitions from the step
        // above. The list is taken back and ordered once more afterwards, which fixes the data
        // definitions for all the stages that follow.
        TW_TRY_ASSIGN(planned,
                      class_expressions::plan_datatype_booleans(view, context, maps, ns, with_datatypes, budget));
        definitions.data = with_datatypes.take();
        TW_TRY_STATUS(class_expressions::order_generated_data_definitions(definitions.data, budget));
    }
    // Its entity ids feed the entity, data-range and individual domains, and its literal node ids
    // feed the literal symbols.
    TW_TRY_ASSIGN(class_expressions::NormalizedReachability reachable,
                  class_expressions::collect_normalized_reachability(view, context, budget));
    {
        TW_TRY_ASSIGN(const std::vector<uint32_t> retained,
                      detail::entities_retained_beside_reachable(context, budget));
        // Combines the seed's entity symbols, the retained ones, the generated class and data
        // definitions and the reachable entities. It must follow both blocks that can extend
        // definitions.data, or entities of the later definitions would be left out.
        TW_TRY_ASSIGN(program.entities,
                      build_generated_entity_domain_from_definitions(context.seed->entity_symbols, retained,
                                                                     definitions.classes, definitions.data,
                                                                     reachable.entity_ids, budget));
    }
    TW_TRY_ASSIGN(program.declared_entities,
                  detail::publish_declared_entities(context.seed->declared_entities, program.entities, budget));
    TW_TRY_ASSIGN(std::vector<uint32_t> declared_classes,
                  build_declared_class_signature(context.seed->declared_entities, budget));
    TW_TRY_ASSIGN(program.classes,
                  domains::assign_class_expression_symbols(view, context, declared_classes, maps,
                                                           definitions.indexed_classes(), budget));
    // Where each generated class lies among the class-expression symbols,
    // found once for every later question.
    TW_TRY_ASSIGN(const std::vector<size_t> generated_key_order, order_generated_class_keys(definitions.classes));
    TW_TRY_ASSIGN(const std::vector<uint64_t> class_positions,
                  locate_generated_class_keys(definitions.classes, program.classes.domain.values,
                                              generated_key_order));
    // Joins the generated classes to their places in the class domain. It is read by the emission,
    // the root loop and the final signature, so definitions.classes, class_positions and the class
    // domain must stay as they are until then.
    const GeneratedClassDefinitions located_classes =
        definitions.indexed_classes().with_symbol_positions(class_positions, program.classes.domain.values);
    TW_TRY_ASSIGN(rules::SymbolDomain data_ranges,
                  domains::assign_data_range_symbols(view, context, reachable.entity_ids, maps, definitions.classes,
                                                     definitions.data, planned, budget));
    program.data_ranges = std::move(data_ranges);
    TW_TRY_ASSIGN(program.defined_datatypes,
                  data_ranges::collect_defined_datatypes(view, context, context.seed->root_dispatch,
                                                         program.data_ranges.values, planned, maps, budget));
    TW_TRY_ASSIGN(program.individuals,
                  domains::assign_individual_symbols(view, context, reachable.entity_ids, maps, budget));
    // Needs both the class domain and the individual signature, which is why it waits for the two
    // assignments above.
    TW_TRY_ASSIGN(program.object_nominals,
                  domains::collect_selected_object_nominals(view, context, program.classes.domain.values,
                                                            program.individuals.individual_signature,
                                                            definitions.classes, maps, budget));
    // Members listed as 7, 3, 7 end up as 3, 7. This must happen before emission, which relies on
    // strictly ascending members.
    TW_TRY_STATUS(detail::canonicalize_binding_members(program.object_nominals, budget));
    TW_TRY_ASSIGN(program.literals,
                  domains::assign_source_literal_symbols(view, context, reachable.literal_node_ids, budget));
    // Reads the signature as the individual stage left it. The published signature replaces it
    // only at the end of the call.
    TW_TRY_ASSIGN(program.named_individuals,
                  detail::named_individual_ids(program.individuals.individual_signature, budget));
    const std::span<const rules::SymbolValue> class_values = program.classes.domain.values;
    // Thing and Nothing have to be in the class domain. If either lookup fails, the compile ends
    // here, before any item is produced.
    TW_TRY_ASSIGN(uint32_t thing, find_required_builtin_class(class_values, kThingDisplay));
    TW_TRY_ASSIGN(uint32_t nothing, find_required_builtin_class(class_values, kNothingDisplay));
    TW_TRY_ASSIGN(uint32_t universal, find_universal_data_range(program.data_ranges.values));

    // Three producers fill these lists: the generated class definitions, the generated data
    // definitions and the root loop.
    emission::PendingNamedClassItems pending;
    // This local shares its name with the namespace. Qualified names such as
    // emission::emit_generated_class_definitions still work, because lookup before :: ignores
    // variables. The same holds for the local data_ranges above.
    const emission::GeneratedEmissionInputs<View> emission{view, class_values, program.classes.class_signature,
                                                           program.data_ranges, maps};
    // Generated edges and property constraints go into the same lists that the root loop later
    // extends, so they come ahead of the items made from the source axioms.
    TW_TRY_STATUS(emission::emit_generated_class_definitions(
        emission, located_classes,
        emission::GeneratedDefinitionItems{pending.edges, pending.generated_boolean_clauses,
                                           pending.object_property_constraints, pending.data_quantifier_constraints},
        budget));
    TW_TRY_STATUS(domains::emit_generated_data_boolean_definitions(view, context, program.data_ranges.values,
                                                                   definitions.data, maps, pending.data_boolean_clauses,
                                                                   budget));

    detail::RootLoopState state;
    {
        // The members are filled by position, so this order has to match the declaration of
        // AxiomHandlerContext. Several neighbours have the same type, such as thing and nothing,
        // and swapping them would compile without complaint.
        const handlers::AxiomHandlerContext<View> h{view,
                                                    context,
                                                    class_values,
                                                    program.classes.class_signature,
                                                    objects,
                                                    data,
                                                    located_classes,
                                                    program.individuals.domain,
                                                    program.individuals.individual_signature,
                                                    program.literals,
                                                    program.data_ranges.values,
                                                    definitions.data,
                                          thing,
                                          nothing,
                                          maps,
                                          budget,
                                          &definitions.root_digests};
        uint64_t position = 0;
        for (const symbols::DispatchedRoot root : context.seed->root_dispatch) {
            // Charged for every dispatched root, including those that end up deferred or ignored.
            TW_TRY_STATUS(charge_named_class_work(budget));
            // Positions start at 1: the counter is raised first, so the first root reports 1 and
            // the third reports 3. The memo is told before the root is dispatched, since the
            // handlers reach it through the context.
            definitions.root_digests.reach(++position);
            TW_TRY_STATUS(detail::dispatch_named_class_root(h, context, root, planned, pending, state));
            // Checked after the dispatch, when the root's records are already pending. That does
            // no harm, because a failure returns the error and discards the pending lists with
            // everything else.
            TW_TRY_STATUS(check_named_class_limit(state.compiled, budget.limits.compiled_root_count, "compiled root count"));
        }
    }
    // The handlers were the last to use the memo. The context that points to it has gone out of
    // scope, so its contents can be dropped before the final stages.
    definitions.root_digests = class_expressions::RootDigestMemo();
    TW_TRY_STATUS(detail::finish_root_identities(state, budget));
    program.compiled_root_identities = std::move(state.identities);
    program.compiled_roots = state.compiled;
    program.deferred_roots = state.deferred;

    // Consumes the pending lists, so every producer must have finished by now.
    TW_TRY_ASSIGN(program.items, emission::collect_named_class_items(std::move(pending), budget));
    // Moved only now, because the handler context above still read these definitions. After this
    // line they must be read from the program. The generated classes stay behind, since the class
    // signature still needs them.
    program.data_definitions = std::move(definitions.data);
    TW_TRY_ASSIGN(std::vector<uint32_t> universal_roles,
                  detail::slice_universal_roles(objects, simple_inclusions, budget));
    // Filled by position like the handler context: the two builtin classes and the universal data
    // range, then the object-role and data-property counts, the bottom data property and the
    // universal roles.
    const emission::EmissionSymbols symbols{thing,
                                            nothing,
                                            universal,
                                            objects.symbols.values.size(),
                                            data.symbols.values.size(),
                                            data.bottom_data_property_id,
                                            std::move(universal_roles)};
    // Works on the program in place, so the domains, items and data definitions have to be stored
    // in it first.
    TW_TRY_STATUS(emission::emit_named_class_program(program, symbols, budget));
    // The current signature is the source for its own replacement. Earlier stages, the handlers
    // among them, read the version being replaced, so this cannot move up before the root loop.
    TW_TRY_ASSIGN(program.classes.class_signature,
                  detail::publish_class_signature(program.classes.class_signature, located_classes,
                                                  generated_key_order, program.classes.domain, program.entities,
                                                  budget));
    TW_TRY_ASSIGN(program.individuals.individual_signature,
                  detail::publish_individual_signature(program.individuals.individual_signature, program.entities,
                                                       budget));
    // Has to stay last: it records the final counters, and the two publishing steps above still
    // take the budget. A new stage that charges anything belongs before this call.
    detail::close_named_class_program(program, budget);
    return program;
}

}  // namespace tarnwick::encoded::named_classes::driver

namespace tarnwick::encoded::named_classes::driver {
// Stops files that include this header from instantiating the ByteView version implicitly, so one
// source file has to provide the explicit instantiation. Its parameter list must be kept in step
// with the template's when that changes.
extern template EncodedResult<emission::NamedClassProgram> compile_named_classes<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&,
    const roles::DataPropertySignature&, AnonymousScopeMaps, const DefinitionNamespace&, const NamedClassLimits&,
    std::span<const roles::SimpleRoleInclusion>);
}  // namespace tarnwick::encoded::named_classes::driver
