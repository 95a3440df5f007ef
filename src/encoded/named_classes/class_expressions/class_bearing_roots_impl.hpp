// Bodies of the class-bearing roots pass; included by class_bearing_roots.hpp.
//
// Each root gathers its definitions in a list of its own and hands them to
// the pass's collection only when every complex operand compiled: a root
// abandoned halfway leaves nothing behind, so the root loop later finds
// either all of a root's definitions or none and defers it whole.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

namespace tarnwick::encoded::named_classes::class_expressions {

// Walks the root dispatch once, in order, and sends each class-bearing root to the handler for its
// kind. A handler resolves the root's fields, skips operands that are plain literals, compiles the
// rest, and adds the outcome to classes_. Abandoning a root is a successful return with nothing
// collected, while an error status ends the whole pass. The handlers share the budget, the
// collected definitions and the digest memo, which is keyed by the position that run advances.
// finish comes last and moves those collections out, so one object serves one run.
template <class View>
class ClassBearingRootsPass {
public:
    ClassBearingRootsPass(const EncodedView<View>& view, const SliceSymbolContext& context,
                          const roles::ObjectRoleSignature& objects, const roles::DataPropertySignature& data,
                          AnonymousScopeMaps maps, const NamespaceBytes& ns, NamedClassBudget& budget)
        : view_(view), context_(context), objects_(objects), data_(data), maps_(maps), ns_(ns), budget_(budget) {}

    EncodedResult<ClassBearingDefinitions> run() {
        for (const symbols::DispatchedRoot root : context_.seed->root_dispatch) {
            // The charge falls on each dispatched root, including kinds the switch ignores, so a
            // long dispatch without class expressions still counts against the budget.
            TW_TRY_STATUS(charge_named_class_work(budget_));
            // Advanced before the switch, so the first root has position 1, and also for ignored
            // kinds, so that the number stays the root's place in the dispatch when it is
            // remembered with a digest.
            ++position_;
            const uint32_t node = symbols::dispatched_node_id(root);
            switch (symbols::dispatched_handler(root)) {
                case RootHandler::SubClassOf: TW_TRY_STATUS(subclass(node)); break;
                case RootHandler::EquivalentClasses: TW_TRY_STATUS(class_set(node, true)); break;
                case RootHandler::DisjointClasses: TW_TRY_STATUS(class_set(node, false)); break;
                case RootHandler::DisjointUnion: TW_TRY_STATUS(disjoint_union(node)); break;
                case RootHandler::ObjectPropertyDomain:
                case RootHandler::ObjectPropertyRange:
                case RootHandler::DataPropertyDomain:
                    // These three kinds share one helper, which adds to classes_ directly. It is
                    // given neither position_ nor root_digests_, so this path leaves no entry in
                    // the digest memo.
                    TW_TRY_STATUS(compile_class_constraint_definition(view_, context_, objects_, data_,
                                                                      symbols::dispatched_handler(root), node, ns_,
                                                                      maps_, classes_, budget_));
                    break;
                case RootHandler::HasKey: TW_TRY_STATUS(has_key(node)); break;
                case RootHandler::ClassAssertion: TW_TRY_STATUS(class_assertion(node)); break;
                default: break;
            }
        }
        return finish();
    }

private:
    // The root being visited: its place in the root dispatch, counted from 1.
    uint64_t position_ = 0;

    using Definitions = std::vector<GeneratedClassDefinition>;

    // Handlers state the tag and arity they rely on before they touch a field; the field indexes
    // they use afterwards all lie below the arity given here.
    EncodedResult<EncodedNode> root_node(uint32_t node_id, NodeTag tag, uint64_t arity, std::string_view shape) {
        return read_class_bearing_root(view_, node_id, tag, arity, shape);
    }

    // Fields of a node sit in consecutive rows, so field 1 of a node whose first row is 40 is read
    // from row 41. The label only serves the error text. The collection is returned by value
    // because the resolved component is local.
    EncodedResult<ResolvedCollection> collection_field(const EncodedNode& node, uint64_t index, std::string_view label) {
        TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view_, node.first_field_row + index));
        TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, label));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
        // A component that resolves to something else is an invariant error and stops the pass; it
        // does not merely abandon the root.
        const auto* collection = std::get_if<ResolvedCollection>(&resolved);
        if (collection == nullptr)
            return common::fail(lib::encoded_invariant_error(std::string(label) + " did not resolve to a collection"));
        return *collection;
    }

    // Member k is read from first_item_row + k, so callers keep the position below item_count.
    EncodedResult<uint32_t> member_node(const ResolvedCollection& collection, uint64_t position, std::string_view label) {
        TW_TRY_ASSIGN(std::optional<EncodedComponent> item, read_item_component(view_, collection.first_item_row + position));
        TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(item, label));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
        const auto* ref = std::get_if<ResolvedNode>(&resolved);
        if (ref == nullptr)
            return common::fail(lib::encoded_invariant_error(std::string(label) + " did not resolve to a node"));
        return ref->node_id;
    }

    // A literal needs no generated definition, which is why class_set, has_key and class_assertion
    // pass over it. disjoint_union applies the same test the other way round, to require a literal
    // as its defined class.
    EncodedResult<bool> is_literal(uint32_t node) { return is_class_literal_operand(view_, context_, node, budget_); }

    // The definitions of a complex operand at a polarity, or none when it
    // has no compiled form (the root is then abandoned).
    EncodedResult<std::optional<Definitions>> compile_operand(uint32_t node, DefinitionPolarity polarity) {
        return compile_root_class_expression(view_, context_, objects_, data_, node, polarity, ns_, maps_, budget_);
    }

    static EncodedStatus append_all(Definitions& into, Definitions&& from, std::string_view failure) {
        // Space for the final size is requested up front, for example 5 when 3 are held and 2
        // arrive, so an allocation failure is reported with the caller's text before any
        // definition has been moved.
        TW_TRY_STATUS(lib::reserve_exact(into, uint64_t{into.size()} + from.size(), failure));
        for (GeneratedClassDefinition& definition : from) into.push_back(std::move(definition));
        return {};
    }

    // Hands a finished root's definitions to the pass with its digest.
    EncodedStatus collect(uint32_t root, Definitions&& definitions, bool digest_always) {
        // Calls in this class pass false, so a root that gathered nothing leaves here before a
        // digest is computed or remembered.
        if (definitions.empty() && !digest_always) return {};
        // Both counters are read before the digest is computed, since the memo takes them as the
        // marks from which the digest's cost was charged. Read afterwards, they would already
        // include it.
        const uint64_t work = budget_.work, owned = budget_.owned;
        TW_TRY_ASSIGN(Digest digest, canonical_node_digest_named_class(view_, root, maps_, budget_));
        TW_TRY_STATUS(root_digests_.remember(position_, root, digest, work, owned, budget_));
        // Each definition receives the same root digest. An error halfway through leaves some of
        // them in classes_, but it also ends the run, so no partial root reaches a result.
        for (GeneratedClassDefinition& definition : definitions)
            TW_TRY_STATUS(collect_generated_class_definitions(classes_, std::move(definition), digest, budget_));
        return {};
    }

    // Does not go through collect: the operand compiler already returns the digest and the budget
    // marks taken for it, and collect would compute and charge the digest a second time.
    EncodedStatus subclass(uint32_t root) {
        TW_TRY_ASSIGN(SubclassOperands operands,
                      compile_subclass_operands(view_, context_, objects_, data_, maps_, ns_, root, budget_));
        if (operands.abandoned) return {};
        // Reached for a root that was not abandoned even if it produced no definitions, so here
        // the digest is remembered in a case where collect would return early.
        TW_TRY_STATUS(root_digests_.remember(position_, root, operands.digest, operands.digest_work_mark,
                                             operands.digest_owned_mark, budget_));
        for (GeneratedClassDefinition& definition : operands.definitions)
            TW_TRY_STATUS(collect_generated_class_definitions(classes_, std::move(definition), operands.digest, budget_));
        return {};
    }

    // EquivalentClasses (both polarities, negative first) and
    // DisjointClasses (negative only).
    EncodedStatus class_set(uint32_t root, bool equivalent) {
        const std::string_view shape = equivalent ? "equivalent-classes" : "disjoint-classes";
        const std::string_view failure = equivalent ? "equivalent Boolean definition allocation failed"
                                                    : "disjoint Boolean definition allocation failed";
        TW_TRY_ASSIGN(EncodedNode node,
                      root_node(root, equivalent ? NodeTag::EquivalentClasses : NodeTag::DisjointClasses, 2, shape));
        TW_TRY_ASSIGN(ResolvedCollection members, collection_field(node, 0, std::string(shape) + " expressions"));
        // Built once, outside the loop, because member_node takes only a view of it for each
        // member.
        const std::string member_label = std::string(shape) + " member";
        Definitions gathered;
        for (uint64_t k = 0; k < members.item_count; ++k) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t member, member_node(members, k, member_label));
            TW_TRY_ASSIGN(bool literal, is_literal(member));
            if (literal) continue;
            TW_TRY_ASSIGN(std::optional<Definitions> negative, compile_operand(member, DefinitionPolarity::negative));
            // Returning drops the local list. If the second member compiled and the third does
            // not, the second's definitions vanish with it and classes_ has not been touched.
            if (!negative) return {};
            Definitions positive;
            // Members of an equivalence stand on both sides of an inclusion, so they need both
            // polarities. For a disjointness this list stays empty and adds nothing to the count
            // or the append below.
            if (equivalent) {
                TW_TRY_ASSIGN(std::optional<Definitions> compiled, compile_operand(member, DefinitionPolarity::positive));
                if (!compiled) return {};
                positive = std::move(*compiled);
            }
            const uint64_t count = uint64_t{negative->size()} + positive.size();
            // Charged before the gathered list grows, so an exhausted budget stops the root first.
            // Two negative and three positive definitions charge 5 * 360 = 1800.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, count * 360));
            TW_TRY_STATUS(append_all(gathered, std::move(*negative), failure));
            TW_TRY_STATUS(append_all(gathered, std::move(positive), failure));
        }
        return collect(root, std::move(gathered), false);
    }

    // Produces a negative definition for each member that is neither a literal nor a nominal set,
    // and one positive definition for the union of all members. The union's definition must end up
    // last in the gathered list, because it is the one marked with the root.
    EncodedStatus disjoint_union(uint32_t root) {
        TW_TRY_ASSIGN(EncodedNode node, root_node(root, NodeTag::DisjointUnion, 3, "disjoint-union"));
        TW_TRY_ASSIGN(uint32_t defined,
                      read_named_class_node_field(view_, node.first_field_row, 0, "disjoint-union defined class"));
        TW_TRY_ASSIGN(bool defined_literal, is_literal(defined));
        // A defined class that is not a literal abandons the root before any member is read.
        if (!defined_literal) return {};
        TW_TRY_ASSIGN(ResolvedCollection members, collection_field(node, 1, "disjoint-union expressions"));
        if (members.item_count < 2)
            return common::fail(lib::encoded_invariant_error("disjoint-union root has fewer than two members"));
        // A value here means that the union as a whole reduces to one class literal. There is then
        // no outer definition to make, and the root leaves before a member is compiled.
        TW_TRY_ASSIGN(std::optional<ClassLiteral> union_literal,
                      normalize_class_boolean_operand(view_, context_, members.first_item_row, members.item_count,
                                                      budget_));
        if (union_literal) return {};
        // The union is assembled here and its members are compiled at depth 1, so that level is
        // checked against the limit before the first of them.
        TW_TRY_STATUS(check_named_class_limit(1, budget_.limits.expression_depth, "class-expression depth"));
        Definitions gathered;
        std::vector<NormalizedClassTerm> terms;
        for (uint64_t k = 0; k < members.item_count; ++k) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t member, member_node(members, k, "disjoint-union member"));
            // Compiled for both polarities because the one term serves twice: in the member's own
            // negative definition and in the positive definition of the union.
            TW_TRY_ASSIGN(std::optional<NormalizedClassTerm> term,
                          compile_class_expression(view_, context_, objects_, data_, member, false, ClassPolarity::both,
                                                   1, maps_, budget_));
            if (!term) return {};
            if (!std::holds_alternative<AtomicLiteralTerm>(term->form) &&
                !std::holds_alternative<NominalSetTerm>(term->form)) {
                // Atomizing works on a clone, so the term that joins the union below is still the
                // one that was compiled. The clone has to be made before the original is moved
                // away.
                TW_TRY_ASSIGN(NormalizedClassTerm copy, clone_class_expression_tree(*term));
                TW_TRY_STATUS(atomize_generated_definition(copy, true, member, DefinitionPolarity::negative, ns_,
                                                           gathered, budget_));
            }
            TW_TRY_STATUS(push_normalized_class_term(terms, std::move(*term), budget_));
        }
        TW_TRY_ASSIGN(NormalizedClassTerm union_term,
                      collect_class_literals(context_.entities(), std::move(terms), false, budget_));
        // Joining the terms can leave something other than a Boolean term. No outer definition
        // exists then, and the member definitions gathered so far are dropped too, which keeps the
        // root all or nothing.
        if (!std::holds_alternative<ClassBooleanTerm>(union_term.form)) return {};
        // Remembered to prove that the expansion appended something: with two member definitions
        // gathered, the list must hold at least three afterwards.
        const size_t before = gathered.size();
        TW_TRY_ASSIGN(StructuralKey outer, expand_recursive_class_definition(union_term, false, 0,
                                                                             DefinitionPolarity::positive, ns_,
                                                                             gathered, budget_));
        if (gathered.empty()) return common::fail(err_recursive_disjoint_union_definition_disappeared());
        GeneratedClassDefinition& last = gathered.back();
        // The last entry is about to be marked with the root, so it must be new, carry the key the
        // expansion returned, and be positive. Without these checks a member's definition could be
        // marked instead.
        if (gathered.size() <= before || last.generated_key != outer || last.polarity != DefinitionPolarity::positive)
            return common::fail(lib::encoded_invariant_error("recursive disjoint-union outer definition changed"));
        // Pays for the one 32-bit node ID appended next.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 4));
        TW_TRY_STATUS(lib::guard_allocation("recursive disjoint-union root allocation failed",
                                            [&] { last.root_nodes.push_back(root); }));
        return collect(root, std::move(gathered), false);
    }

    // Resolves the properties before looking at the class, so a property that fails to resolve
    // ends the pass even when the class is a literal and needs no definition.
    EncodedStatus has_key(uint32_t root) {
        TW_TRY_ASSIGN(EncodedNode node, root_node(root, NodeTag::HasKey, 4, "has-key"));
        TW_TRY_ASSIGN(ResolvedCollection object_properties, collection_field(node, 1, "has-key object properties"));
        TW_TRY_ASSIGN(ResolvedCollection data_properties, collection_field(node, 2, "has-key data properties"));
        // One of the two lists may be empty, but not both.
        if (object_properties.item_count == 0 && data_properties.item_count == 0)
            return common::fail(lib::encoded_invariant_error("has-key root no longer contains a property"));
        for (uint64_t k = 0; k < object_properties.item_count; ++k) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t property, member_node(object_properties, k, "has-key object property"));
            // The resolved role is not kept; the call matters here only for its failure and its
            // charge.
            TW_TRY_STATUS(resolve_object_property_role(view_, context_, objects_, property, budget_));
        }
        for (uint64_t k = 0; k < data_properties.item_count; ++k) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t property, member_node(data_properties, k, "has-key data property"));
            TW_TRY_STATUS(data_ranges::resolve_data_property_role(view_, context_, data_.symbols, property, budget_));
        }
        TW_TRY_ASSIGN(uint32_t expression,
                      read_named_class_node_field(view_, node.first_field_row, 0, "has-key class expression"));
        TW_TRY_ASSIGN(bool literal, is_literal(expression));
        if (literal) return {};
        // Negative, because the class of a key is a condition: the key applies to individuals that
        // belong to it.
        TW_TRY_ASSIGN(std::optional<Definitions> definitions, compile_operand(expression, DefinitionPolarity::negative));
        if (!definitions) return {};
        return collect(root, std::move(*definitions), false);
    }

    EncodedStatus class_assertion(uint32_t root) {
        TW_TRY_ASSIGN(EncodedNode node, root_node(root, NodeTag::ClassAssertion, 3, "class-assertion"));
        TW_TRY_ASSIGN(uint32_t expression,
                      read_named_class_node_field(view_, node.first_field_row, 0, "class-assertion class expression"));
        TW_TRY_ASSIGN(bool literal, is_literal(expression));
        if (literal) return {};
        // Positive, because the axiom asserts membership in the class. The expression is compiled
        // before the individual is examined, so its work stays charged even if the individual then
        // abandons the root.
        TW_TRY_ASSIGN(std::optional<Definitions> definitions, compile_operand(expression, DefinitionPolarity::positive));
        if (!definitions) return {};
        TW_TRY_ASSIGN(uint32_t individual,
                      read_named_class_node_field(view_, node.first_field_row, 1, "class-assertion individual"));
        TW_TRY_ASSIGN(EncodedNode individual_node, read_node(view_, individual));
        if (individual_node.tag == NodeTag::Entity) {
            // An entity outside the reachable mapping is an invariant error, whereas a reachable
            // entity of the wrong kind only abandons the root.
            const std::optional<uint32_t> entity = reachable_entity_of_node(context_, individual);
            if (!entity)
                return common::fail(
                    lib::encoded_invariant_error("class-assertion individual is absent from the reachable entity mapping"));
            TW_TRY_ASSIGN(const EntitySymbol* symbol, entity_at(context_, *entity, "atomic class entity ID is dangling"));
            // A kind is told by the display; the key is the Entity node's
            // canonical bytes and never reads as a kind word.
            if (!display_has_prefix(symbol->display, kNamedIndividualPrefix)) return {};
        } else if (individual_node.tag != NodeTag::AnonymousIndividual) {
            // Anonymous individuals pass without a lookup; a node that is neither an entity nor
            // anonymous abandons the root.
            return {};
        }
        return collect(root, std::move(*definitions), false);
    }

    // Sorted by key and polarity, each definition's identifier and digest
    // lists canonical, and the data definitions carried inside moved out
    // with the provenance of the class definition that carried them.
    EncodedResult<ClassBearingDefinitions> finish() {
        ClassBearingDefinitions out;
        out.classes = classes_.take();
        TW_TRY_STATUS(charge_named_class_sort(budget_, out.classes.size()));
        std::sort(out.classes.begin(), out.classes.end(),
                  [](const GeneratedClassDefinition& a, const GeneratedClassDefinition& b) {
                      // Definitions with equal keys become neighbours, with the positive one first
                      // by the order of the enumerators. Key and polarity together are unique, so
                      // the unstable sort still gives one fixed order.
                      if (!key_equal(a.key, b.key)) return key_less(a.key, b.key);
                      return a.polarity < b.polarity;
                  });
        for (GeneratedClassDefinition& definition : out.classes) {
            TW_TRY_STATUS(sort_unique(definition.source_nodes));
            TW_TRY_STATUS(sort_unique(definition.root_nodes));
            // Has to happen before the loop below, which copies this list as the provenance of the
            // data definitions.
            TW_TRY_STATUS(sort_unique(definition.provenance));
        }
        GeneratedDataDefinitionList data;
        for (GeneratedClassDefinition& definition : out.classes) {
            // Taken out whole, so the class definitions returned no longer carry data definitions.
            // As the classes are sorted by now, the data definitions are collected in class key
            // order and not in root order.
            std::vector<GeneratedDataDefinition> pending = std::move(definition.data_dependencies);
            definition.data_dependencies.clear();
            for (GeneratedDataDefinition& dependency : pending) {
                // Each dependency consumes a list of its own, while the class definition keeps its
                // provenance, so two dependencies mean two copies.
                std::vector<Digest> digests;
                TW_TRY_STATUS(lib::guard_allocation("generated definition provenance allocation failed",
                                                    [&] { digests = definition.provenance; }));
                TW_TRY_STATUS(collect_generated_data_definitions(data, std::move(dependency), std::move(digests),
                                                                 budget_));
            }
        }
        out.data = data.take();
        out.root_digests = std::move(root_digests_);
        // Built after the last change to the order and content of the classes; sorting or erasing
        // afterwards would leave the index out of step.
        TW_TRY_ASSIGN(out.class_index, GeneratedClassIndex::build(out.classes, budget_));
        return out;
    }

    template <class T>
    EncodedStatus sort_unique(std::vector<T>& values) {
        // Sorting comes first because std::unique removes only adjacent duplicates: 7, 3, 7
        // becomes 3, 7, 7 and then 3, 7.
        TW_TRY_STATUS(charge_named_class_sort(budget_, values.size()));
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return {};
    }

    // Of the inputs only maps_ is held by value. The others are references, so the pass must not
    // outlive the call that created it.
    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    const roles::ObjectRoleSignature& objects_;
    const roles::DataPropertySignature& data_;
    AnonymousScopeMaps maps_;
    const NamespaceBytes& ns_;
    NamedClassBudget& budget_;
    GeneratedClassDefinitionList classes_;
    // Filled by collect and subclass, then moved into the result by finish.
    RootDigestMemo root_digests_;
};

template <class View>
EncodedResult<ClassBearingDefinitions> compile_class_bearing_roots(const EncodedView<View>& view,
                                                                   const SliceSymbolContext& context,
                                                                   const roles::ObjectRoleSignature& objects,
                                                                   const roles::DataPropertySignature& data,
                                                                   AnonymousScopeMaps maps,
                                                                   const DefinitionNamespace& ns,
                                                                   NamedClassBudget& budget) {
    // The namespace is dereferenced only after this test, and the pass keeps a reference into it
    // for the length of the call.
    if (!ns) return ClassBearingDefinitions{};
    ClassBearingRootsPass<View> pass(view, context, objects, data, maps, *ns, budget);
    return pass.run();
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
