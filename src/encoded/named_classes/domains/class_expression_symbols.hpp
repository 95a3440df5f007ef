// The class-expression symbol domain of one slice: every class and class
// expression the slice's named-class program mentions gets one symbol,
// numbered in the byte order of its key. Named classes, the complex
// expressions that edges and facts refer to (selected by walking the roots
// the way their handlers will resolve them), the complements the compiler
// builds without a node of their own, and the fresh classes of generated
// definitions are staged first and numbered once, so that an expression
// reached several ways (a document's ObjectComplementOf(A) and the
// complement built for A) has one key and one symbol.
//
// Every limit counts staged entries, before equal keys merge: the stage
// charges what it holds, not what it keeps.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/class_expressions/class_subsumption.hpp"
#include "encoded/named_classes/class_expressions/restriction_operands.hpp"
#include "encoded/named_classes/domains/symbol_numbering.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/normalized_terms.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/small_checks.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/symbols/reachability.hpp"

namespace tarnwick::encoded::named_classes::domains {

// A named class's symbol: its class-expression ID, its entity and whether
// the slice declares it. Ascending by both IDs.
struct ClassSignatureEntry {
    uint32_t class_expression_id = 0;
    uint32_t entity_id = 0;
    bool declared = false;
    friend bool operator==(const ClassSignatureEntry&, const ClassSignatureEntry&) = default;
};

// The domain kind is fixed by the initializer and the numbering step fills in just the values, so
// a default-made object already is a valid empty class-expression domain.
struct ClassExpressionSymbols {
    rules::SymbolDomain domain{rules::SymbolDomainKind::class_expression, {}};
    std::vector<ClassSignatureEntry> class_signature;
    friend bool operator==(const ClassExpressionSymbols&, const ClassExpressionSymbols&) = default;
};

// `declared_classes`: the strictly ascending entity IDs of the slice's
// declared classes. `definitions`: the generated class definitions of the
// class-bearing roots pass, in collection order.
template <class View>
EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> declared_classes,
    AnonymousScopeMaps maps, GeneratedClassDefinitions definitions, NamedClassBudget& budget);

// ---- Shared parts of both views ---------------------------------------------------

// The display prefix of a selected class expression's tag, empty for a tag
// that cannot be selected.
std::string_view selected_class_expression_prefix(uint16_t tag);

// Stages the selected node with its canonical key (the name of the limit is
// "class-expression"), the complements built without a node of their own,
// and the synthetic and generated classes of the definitions.
EncodedStatus stage_class_expression_key(std::vector<StagedSymbol>& staged, CanonicalBytes&& key, uint16_t tag,
                                         NamedClassBudget& budget);
EncodedStatus stage_definition_classes(std::vector<StagedSymbol>& staged,
                                       std::span<const GeneratedClassDefinition> definitions,
                                       NamedClassBudget& budget);

// The numbered domain and its signature.
EncodedResult<ClassExpressionSymbols> number_class_expression_symbols(std::vector<StagedSymbol>&& staged,
                                                                      NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

// Walks the selected roots the way their handlers will resolve them and
// selects the document expressions (and built complements) that will need
// a symbol: a root whose handler will defer selects nothing.
template <class View>
class ClassExpressionSelector {
public:
    // The view, context, selection and budget are held by reference and must outlive the selector.
    // Results of all roots gather in the one selection, and the caller sorts it and removes
    // repeats once the last root is done.
    ClassExpressionSelector(const EncodedView<View>& view, const SliceSymbolContext& context, AnonymousScopeMaps maps,
                            GeneratedClassDefinitions definitions, ClassExpressionSelection& selection,
                            NamedClassBudget& budget)
        : view_(view), context_(context), maps_(maps), definitions_(definitions), selection_(selection),
          budget_(budget) {}

    // Costs one work unit for each root, also for those whose handler has no class expression to
    // select. An error from a root method is passed straight up, while an empty success may mean
    // that nothing was selected.
    EncodedStatus root(symbols::DispatchedRoot dispatched) {
        TW_TRY_STATUS(charge_named_class_work(budget_));
        const RootHandler handler = symbols::dispatched_handler(dispatched);
        // Filtering before read_node spares the node read for roots that cannot select anything.
        // The list in selects_class_expressions must match the switch below: a handler added to
        // the switch alone is not reached, and one added to the list alone falls to the default
        // and selects nothing.
        if (!selects_class_expressions(handler)) return {};
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, symbols::dispatched_node_id(dispatched)));
        switch (handler) {
            case RootHandler::SubClassOf: return subclass(node);
            case RootHandler::EquivalentClasses: return equivalent(node);
            case RootHandler::DisjointClasses: return disjoint(node);
            case RootHandler::DisjointUnion: return disjoint_union(node);
            case RootHandler::ObjectPropertyDomain:
            case RootHandler::ObjectPropertyRange:
                return positive_operand(node, 1, "object-property constraint class expression");
            case RootHandler::DataPropertyDomain: return positive_operand(node, 1, "data-property domain class expression");
            // The class operand of an assertion is field 0, whereas the domain and range roots
            // above carry theirs in field 1 after the property.
            case RootHandler::ClassAssertion: return positive_operand(node, 0, "class-assertion class-expression operand");
            case RootHandler::HasKey: return has_key(node);
            default: return {};
        }
    }

private:
    static bool selects_class_expressions(RootHandler handler) {
        switch (handler) {
            case RootHandler::SubClassOf:
            case RootHandler::EquivalentClasses:
            case RootHandler::DisjointClasses:
            case RootHandler::DisjointUnion:
            case RootHandler::ObjectPropertyDomain:
            case RootHandler::ObjectPropertyRange:
            case RootHandler::DataPropertyDomain:
            case RootHandler::ClassAssertion:
            case RootHandler::HasKey: return true;
            default: return false;
        }
    }

    // The normal form decides the path in each root method: a literal is selected directly,
    // anything else needs a generated definition for the node in the right polarity.
    EncodedResult<ClassNormalForm> operand(uint32_t node) {
        return class_expressions::normalize_class_operand(view_, context_, node, budget_);
    }
    // Null is an ordinary answer, meaning that no definition covers this node in this polarity.
    // What follows from it is left to the caller: some return with nothing selected, and the
    // second pass over equivalent classes treats it as an error.
    const GeneratedClassDefinition* definition(uint32_t node, DefinitionPolarity polarity) const {
        return find_record_of_kind_with_member(definitions_, node, polarity);
    }
    EncodedStatus select_literal(const ClassLiteral& literal) {
        return select_synthetic_complements(selection_, literal, budget_);
    }
    // Accepts null and does nothing, so callers can pass on a lookup result, or the unset
    // definition of a literal side, without testing it first.
    EncodedStatus select_nominals(const GeneratedClassDefinition* definition) {
        if (definition == nullptr) return {};
        return select_flagged_class_expressions(selection_, definition->operands, budget_);
    }
    EncodedResult<uint32_t> field(const EncodedNode& node, uint64_t index, std::string_view what) {
        return read_named_class_node_field(view_, node.first_field_row, index, what);
    }
    // Two messages are in play: the plain text for the field itself and a longer one for a field
    // of the wrong shape, such as "has-key object properties did not resolve to a collection".
    EncodedResult<ResolvedCollection> collection(const EncodedNode& node, uint64_t index, std::string_view what) {
        std::string not_collection(what);
        not_collection += " did not resolve to a collection";
        return roles::read_collection_field(view_, node, index, what, not_collection);
    }
    // Positions count from 0 up to item_count - 1. As with collections, a second message is made
    // for an item that is not a node.
    EncodedResult<uint32_t> member(const ResolvedCollection& members, uint64_t position, std::string_view what) {
        std::string not_node(what);
        not_node += " did not resolve to a node";
        return roles::read_member_node(view_, members, position, what, not_node);
    }

    // The two sides take opposite polarities: the antecedent needs a negative definition, the
    // consequent a positive one. Both sides are settled before the first selection, so a root that
    // lacks one of its definitions leaves the selection untouched.
    EncodedStatus subclass(const EncodedNode& node) {
        TW_TRY_ASSIGN(uint32_t sub, field(node, 0, "subclass antecedent"));
        TW_TRY_ASSIGN(uint32_t sup, field(node, 1, "subclass consequent"));
        TW_TRY_ASSIGN(ClassNormalForm sub_form, operand(sub));
        TW_TRY_ASSIGN(ClassNormalForm sup_form, operand(sup));
        const GeneratedClassDefinition* sub_definition = nullptr;
        const GeneratedClassDefinition* sup_definition = nullptr;
        // For A and B below C, the antecedent is no literal, so its node must have a negative
        // definition. Without one the method returns here, before C is selected. When the side is
        // a literal the pointer stays null, which select_nominals accepts further down.
        if (!sub_form.is_literal()) {
            sub_definition = definition(sub, DefinitionPolarity::negative);
            if (sub_definition == nullptr) return {};
        }
        if (!sup_form.is_literal()) {
            sup_definition = definition(sup, DefinitionPolarity::positive);
            if (sup_definition == nullptr) return {};
        }
        // The test compares two literals, so it is skipped as soon as one side rests on a
        // definition. A true answer means the axiom needs no symbols and ends the root before
        // anything is selected.
        if (sub_form.is_literal() && sup_form.is_literal()) {
            TW_TRY_ASSIGN(bool trivial,
                          class_expressions::lookup_atomic_class_entity(view_, context_.entities(), sub_form.literal,
                                                                        sup_form.literal, maps_, budget_));
            if (trivial) return {};
        }
        if (sub_form.is_literal()) TW_TRY_STATUS(select_literal(sub_form.literal));
        TW_TRY_STATUS(select_nominals(sub_definition));
        if (sup_form.is_literal()) TW_TRY_STATUS(select_literal(sup_form.literal));
        return select_nominals(sup_definition);
    }

    // Works in two passes over the same members. The first only checks that each one can be
    // resolved, the second selects. Merging them would leave the early members selected when a
    // later one turns out to have no definition.
    EncodedStatus equivalent(const EncodedNode& node) {
        TW_TRY_ASSIGN(ResolvedCollection members, collection(node, 0, "equivalent-classes expressions"));
        for (uint64_t i = 0; i < members.item_count; ++i) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t item, member(members, i, "equivalent-classes member"));
            TW_TRY_ASSIGN(ClassNormalForm form, operand(item));
            if (form.is_literal()) continue;
            // Equivalence implies subsumption both ways, so a member that is no literal stands on
            // both sides and needs both polarities. If A is a literal and the second member has
            // just a positive definition, nothing is selected, not even for A.
            if (definition(item, DefinitionPolarity::negative) == nullptr ||
                definition(item, DefinitionPolarity::positive) == nullptr)
                return {};
        }
        for (uint64_t i = 0; i < members.item_count; ++i) {
            // The second pass is charged like the first, so a root of three members that gets this
            // far costs six work units here, besides what the operand normalisation charges.
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t item, member(members, i, "equivalent-classes member"));
            TW_TRY_ASSIGN(ClassNormalForm form, operand(item));
            if (form.is_literal()) {
                TW_TRY_STATUS(select_literal(form.literal));
                continue;
            }
            const GeneratedClassDefinition* negative = definition(item, DefinitionPolarity::negative);
            const GeneratedClassDefinition* positive = definition(item, DefinitionPolarity::positive);
            // The first pass returned early if either definition was absent, and the definitions
            // are not changed in between. A null at this point is therefore an internal error and
            // not a reason to defer.
            if (negative == nullptr || positive == nullptr)
                return common::fail(lib::encoded_invariant_error("validated equivalent Boolean definition disappeared"));
            TW_TRY_STATUS(select_nominals(negative));
            TW_TRY_STATUS(select_nominals(positive));
        }
        return {};
    }

    EncodedStatus disjoint(const EncodedNode& node) {
        TW_TRY_ASSIGN(ResolvedCollection members, collection(node, 0, "disjoint-classes expressions"));
        // Counts the members that can take part in a disjoint pair. Positions are counted, not
        // distinct classes, so a class listed twice adds two.
        uint64_t live = 0;
        for (uint64_t i = 0; i < members.item_count; ++i) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t item, member(members, i, "disjoint-classes member"));
            TW_TRY_ASSIGN(ClassNormalForm form, operand(item));
            if (!form.is_literal()) {
                // Disjoint members act as conditions, so the negative polarity is enough, unlike
                // for equivalent classes. One member without it ends the root before the second
                // pass has selected anything.
                if (definition(item, DefinitionPolarity::negative) == nullptr) return {};
            } else {
                const ClassLiteral& literal = form.literal;
                // Just a plain, unnegated atomic class is compared with the nothing class. Negated
                // literals and other literal kinds count as live without the lookup.
                if (literal.kind == ClassLiteralKind::atomic_class && !literal.negated) {
                    TW_TRY_ASSIGN(bool nothing,
                                  class_expressions::atomic_class_is(context_.entities(), literal, kNothingDisplay));
                    // The nothing class is disjoint from every class, so it adds no constraint and
                    // is not counted. A list of A and owl:Nothing gives 1 live member, and A, B
                    // and owl:Nothing gives 2.
                    if (nothing) continue;
                }
            }
            if (live == UINT64_MAX)
                return common::fail(lib::encoded_resource_limit_error("disjoint-class live-member count overflowed"));
            ++live;
        }
        // Disjointness needs a pair, so with zero or one live member there is nothing to state and
        // nothing is selected.
        if (live < 2) return {};
        for (uint64_t i = 0; i < members.item_count; ++i) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t item, member(members, i, "disjoint-classes member"));
            TW_TRY_ASSIGN(ClassNormalForm form, operand(item));
            // Members that are not literals are passed over: the flagged operands of all
            // definitions are already selected by assign_class_expression_symbols before it visits
            // the roots.
            if (form.is_literal()) TW_TRY_STATUS(select_literal(form.literal));
        }
        return {};
    }

    EncodedStatus disjoint_union(const EncodedNode& node) {
        // The row order is tested first, so arity is not asked of a node whose field rows run
        // backwards. Any field count other than three is an error, not a deferral.
        if (node.end_field_row < node.first_field_row || node.arity() != 3)
            return common::fail(lib::encoded_invariant_error("disjoint-union root no longer has schema-2 shape"));
        TW_TRY_ASSIGN(uint32_t defined, field(node, 0, "disjoint-union defined class"));
        TW_TRY_ASSIGN(ClassNormalForm defined_form, operand(defined));
        if (!defined_form.is_literal()) return {};
        TW_TRY_ASSIGN(ResolvedCollection members, collection(node, 1, "disjoint-union expressions"));
        // The members are normalised together, as the operands of one union. That union has no
        // node of its own in the document, so when it is no literal its record is looked up by the
        // ID of the root node.
        TW_TRY_ASSIGN(ClassNormalForm union_form,
                      class_expressions::normalize_class_boolean_operands(view_, context_, members.first_item_row,
                                                                          members.item_count, true, 0, budget_));
        if (!union_form.is_literal() && find_live_record_with_member(definitions_, node.node_id) == nullptr)
            return {};
        TW_TRY_STATUS(select_literal(defined_form.literal));
        for (uint64_t i = 0; i < members.item_count; ++i) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t item, member(members, i, "disjoint-union member"));
            TW_TRY_ASSIGN(ClassNormalForm form, operand(item));
            if (form.is_literal()) {
                TW_TRY_STATUS(select_literal(form.literal));
                continue;
            }
            if (definition(item, DefinitionPolarity::negative) == nullptr) return {};
        }
        return {};
    }

    // Serves the roots whose class expression is a conclusion, hence the positive polarity. A
    // missing definition needs no test of its own: select_nominals takes the null and the root
    // selects nothing.
    EncodedStatus positive_operand(const EncodedNode& node, uint64_t index, std::string_view what) {
        TW_TRY_ASSIGN(uint32_t expression, field(node, index, what));
        TW_TRY_ASSIGN(ClassNormalForm form, operand(expression));
        if (form.is_literal()) return select_literal(form.literal);
        return select_nominals(definition(expression, DefinitionPolarity::positive));
    }

    EncodedStatus has_key(const EncodedNode& node) {
        // The two property collections are resolved just for their errors and the results are
        // dropped. A malformed list therefore fails the root before its class expression is read.
        TW_TRY_STATUS(collection(node, 1, "has-key object properties"));
        TW_TRY_STATUS(collection(node, 2, "has-key data properties"));
        TW_TRY_ASSIGN(uint32_t expression, field(node, 0, "has-key class expression"));
        TW_TRY_ASSIGN(ClassNormalForm form, operand(expression));
        if (form.is_literal()) return select_literal(form.literal);
        // Membership in the keyed class is a condition for the key to apply, so the negative
        // definition is the one looked up. If there is none, nothing is selected.
        return select_nominals(definition(expression, DefinitionPolarity::negative));
    }

    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    AnonymousScopeMaps maps_;
    GeneratedClassDefinitions definitions_;
    ClassExpressionSelection& selection_;
    NamedClassBudget& budget_;
};

template <class View>
EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const uint32_t> declared_classes,
    AnonymousScopeMaps maps, GeneratedClassDefinitions definitions, NamedClassBudget& budget) {
    const uint64_t limit = budget.limits.class_expression_symbol_count;
    std::vector<StagedSymbol> staged;
    const std::span<const EntitySymbol> entities = context.entities();
    // Room for the entities and seeds at once (capacity is not charged;
    // each staged entry is): growing one entry at a time moved the list
    // again and again.
    uint64_t room = entities.size();
    // Adds up an estimate for the first two stages. Ten entities and two definitions with three
    // seeds each give 16. The reservation is capped by the limit, so with a limit of 12 it makes
    // room for 12.
    for (const GeneratedClassDefinition& definition : definitions) room += definition.class_seeds.size();
    TW_TRY_STATUS(lib::reserve_exact(staged, std::min(room, limit), "named-class symbol allocation failed"));
    for (size_t id = 0; id < entities.size(); ++id) {
        // Charged for each entity in the table, also for those that are not classes and are
        // skipped on the next line.
        TW_TRY_STATUS(charge_named_class_work(budget));
        if (!display_has_prefix(entities[id].display, kClassPrefix)) continue;
        // An entity's ID is its position in the table, so the index serves both as the staged
        // entity ID and as the value searched for among the declared classes.
        const auto entity_id = static_cast<uint32_t>(id);
        // Relies on declared_classes being ascending. With an unsorted list the search could miss
        // a class and mark it undeclared without any error.
        const bool declared = std::binary_search(declared_classes.begin(), declared_classes.end(), entity_id);
        TW_TRY_STATUS(stage_named_entity_symbol(staged, entities[id], entity_id, declared, limit, "symbol count",
                                                "named-class symbol allocation failed", budget));
    }
    for (const GeneratedClassDefinition& definition : definitions)
        for (const ClassExpressionSeed& seed : definition.class_seeds)
            TW_TRY_STATUS(push_seeded_class_expression(staged, seed, budget));

    ClassExpressionSelection selection;
    // Covers every definition, whether or not a root leads to it. The selector may pick the same
    // operands again, and the removal of repeats below takes care of that.
    for (const GeneratedClassDefinition& definition : definitions)
        TW_TRY_STATUS(select_flagged_class_expressions(selection, definition.operands, budget));
    ClassExpressionSelector<View> selector(view, context, maps, definitions, selection, budget);
    // The selector writes into the selection by reference, so both lists in it are complete only
    // after this loop. Sorting them earlier would miss expressions added by later roots.
    for (const symbols::DispatchedRoot root : context.seed->root_dispatch) TW_TRY_STATUS(selector.root(root));

    std::vector<uint32_t>& selected = selection.expressions;
    // Sorted so that equal node IDs become neighbours and each node's key is written once. A
    // selection of 9, 4, 9 shrinks to 4, 9, while the sort is charged for three.
    TW_TRY_STATUS(charge_named_class_sort(budget, selected.size()));
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (const uint32_t node_id : selected) {
        // Checked before the key is written, so an expression beyond the limit fails without the
        // cost of encoding its whole tree.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, "class-expression"));
        TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node_id, maps, 0, budget));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
        TW_TRY_STATUS(stage_class_expression_key(staged, std::move(key), node.tag, budget));
    }

    auto& complements = selection.synthetic_complements;
    TW_TRY_STATUS(charge_named_class_sort(budget, complements.size()));
    // Pairs sort by kind and then by ID, and a repeat is a pair equal in both. The same number
    // under two kinds stays as two entries, because it names different things.
    std::sort(complements.begin(), complements.end());
    complements.erase(std::unique(complements.begin(), complements.end()), complements.end());
    for (const auto& complement : complements) {
        // Named, not bound by a structured binding: the lambda below captures
        // the entity ID, which not every compiler we build with allows.
        const uint32_t kind = complement.first;
        // What the ID refers to depends on the kind: for an atomic class it is a position in the
        // entity table, for the other kinds a node of the view.
        const auto id = complement.second;
        StructuralKey operand;
        if (kind == static_cast<uint32_t>(ClassLiteralKind::atomic_class)) {
            // Entity IDs count from 0, so an ID equal to the table size is already out of range.
            // This must precede the display and key reads below.
            if (id >= entities.size())
                return common::fail(lib::encoded_invariant_error("synthetic class-complement entity ID is dangling"));
            if (!display_has_prefix(entities[id].display, kClassPrefix))
                return common::fail(lib::encoded_invariant_error("synthetic class-complement entity changed kind"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entities[id].key.size()));
            TW_TRY_STATUS(lib::guard_allocation("synthetic class-complement key allocation failed", [&] {
                operand.assign(entities[id].key.begin(), entities[id].key.end());
            }));
        } else {
            // Uses the same writer, maps and starting depth argument as the selected nodes above.
            // If the operand were encoded differently here, the complement's key would differ from
            // that of an equal ObjectComplementOf in the document, and one expression would get
            // two symbols.
            TW_TRY_ASSIGN(operand, write_canonical_node_named_class(view, id, maps, 0, budget));
        }
        TW_TRY_ASSIGN(StructuralKey key, object_complement_key(operand, budget));
        // The complement goes in as a seed with the ObjectComplementOf tag, through the same push
        // as the definitions' own seeds.
        TW_TRY_ASSIGN(ClassExpressionSeed seed,
                      class_expression_seed(key, static_cast<uint16_t>(NodeTag::ObjectComplementOf), budget));
        TW_TRY_STATUS(push_seeded_class_expression(staged, seed, budget));
    }

    TW_TRY_STATUS(stage_definition_classes(staged, definitions.list(), budget));
    // The staged list is given up here, so every stage has to be finished first. Equal keys from
    // different stages meet only in this step, which is why the limits above see them counted
    // separately.
    return number_class_expression_symbols(std::move(staged), budget);
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<ClassExpressionSymbols> assign_class_expression_symbols<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const uint32_t>, AnonymousScopeMaps,
    GeneratedClassDefinitions, NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
