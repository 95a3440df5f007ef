// The handlers of class axioms. Each axiom becomes subclass edges between
// class-expression symbols: a literal (an atomic class, a nominal, or the
// complement of one) has a symbol of its own, a complex expression the
// generated class that stands for it at the polarity of its position,
// negative on the left of an inclusion and positive on the right. An
// equivalence of n classes is the cycle of its n inclusions; a disjointness
// is a group with a linear key (disjoint_classes.hpp); a disjoint union is
// the disjointness of its members plus the inclusions in both directions
// between the defined class and the union.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/class_expressions/class_subsumption.hpp"
#include "encoded/named_classes/class_expressions/restriction_operands.hpp"
#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/domains/class_operand_symbols.hpp"
#include "encoded/named_classes/handlers/axiom_handler_frame.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/handlers/disjoint_classes.hpp"
#include "encoded/named_classes/normalized_terms.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::handlers {

// Whether an operand has a symbol at `polarity`: a literal always has one,
// a complex operand only through a generated definition of that polarity.
inline bool operand_has_symbol(const ClassNormalForm& form, const GeneratedClassDefinitions& definitions,
                               uint32_t node, DefinitionPolarity polarity) {
    // Only the presence of a symbol is tested here, and the symbol itself comes later from
    // class_operand_at. The definitions are searched only for a complex operand, because the
    // literal test comes first and settles the matter. A record of the other polarity does not
    // count: a node defined only positively has no symbol on the left of an inclusion.
    return form.is_literal() || find_record_of_kind_with_member(definitions, node, polarity) != nullptr;
}

// Resolves an operand node to its class symbol with the tables the handler context carries. There
// are two separate ways to fail: an error travels in the EncodedResult, while an empty optional
// means that the operand has no symbol at this polarity. The caller decides what an empty optional
// means, a deferred root before validation or a broken invariant after it.
template <class View>
EncodedResult<std::optional<ClassOperand>> class_operand_at(const AxiomHandlerContext<View>& h, uint32_t node,
                                                            DefinitionPolarity polarity) {
    return domains::resolve_class_operand_symbol(h.view, h.symbols, h.class_expressions, h.class_signature, node,
                                                 polarity, h.class_definitions, h.maps, h.budget);
}

// The literal form of a root's class operand; non-literals of every kind
// read alike.
template <class View>
EncodedResult<ClassNormalForm> normalize_root_operand(const AxiomHandlerContext<View>& h, uint32_t node) {
    // This gives only the form, which tells a handler whether the operand is a literal. The symbol
    // still has to be resolved from the node and a polarity.
    return class_expressions::normalize_class_operand(h.view, h.symbols, node, h.budget);
}

// Builds the edge of an axiom root. The `false` is the edge's `generated` flag, which sets it
// apart from edges of generated definitions. When the collector merges equal edges it combines the
// flags with "or", so this edge can still end up in a record marked as generated.
inline CompiledNamedClassEdge axiom_edge(ClassOperand sub, ClassOperand super, const Digest& provenance) {
    return CompiledNamedClassEdge{NamedClassEdge{sub, super, false}, provenance};
}

// SubClassOf(A, B): one edge A ⊑ B. A trivially true inclusion between
// literals compiles to owl:Nothing ⊑ owl:Thing, which the driver's push
// drops: the root counts as compiled and adds nothing.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledNamedClassEdge>> compile_subclass_root(const AxiomHandlerContext<View>& h,
                                                                              uint32_t root) {
    // The antecedent is read and normalized in full before the consequent is touched, so with two
    // malformed operands the error of the first is the one reported.
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::SubClassOf, 3, "subclass"));
    TW_TRY_ASSIGN(uint32_t a, read_axiom_operand(h.view, node, 0, "subclass antecedent"));
    TW_TRY_ASSIGN(ClassNormalForm sub,
                  class_expressions::normalize_class_literal(h.view, h.symbols, a, 0, false, h.budget));
    TW_TRY_ASSIGN(uint32_t b, read_axiom_operand(h.view, node, 1, "subclass consequent"));
    TW_TRY_ASSIGN(ClassNormalForm super, normalize_root_operand(h, b));
    // Both sides are checked before any symbol is resolved or any digest computed. The left side
    // needs a negative definition and the right side a positive one; exchanging the two would look
    // up a definition that bounds the expression in the wrong direction. A missing definition is a
    // deferral and not an error.
    if (!operand_has_symbol(sub, h.class_definitions, a, DefinitionPolarity::negative)) return kDeferredRoot;
    if (!operand_has_symbol(super, h.class_definitions, b, DefinitionPolarity::positive)) return kDeferredRoot;
    // The triviality test compares two literals, so it runs only when both forms hold one. An
    // inclusion with a complex side goes straight on to its edge.
    if (sub.is_literal() && super.is_literal()) {
        TW_TRY_ASSIGN(bool trivial, class_expressions::is_trivial_class_subsumption(
                                        h.view, h.symbols.entities(), sub.literal, super.literal, h.maps, h.budget));
        // The root must still return an edge here, because an empty outcome would mean that it was
        // deferred. The two built-in classes are looked up by display name, and a failed lookup is
        // an error that ends the root.
        if (trivial) {
            TW_TRY_ASSIGN(uint32_t nothing, find_required_builtin_class(h.class_expressions, kNothingDisplay));
            TW_TRY_ASSIGN(uint32_t thing, find_required_builtin_class(h.class_expressions, kThingDisplay));
            TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
            return AxiomRootOutcome<CompiledNamedClassEdge>(
                axiom_edge(ClassOperand{nothing, false}, ClassOperand{thing, false}, digest));
        }
    }
    // The earlier check does not make this result certain to be present: it accepts every literal
    // without looking for its symbol. An empty optional therefore still defers the root here, for
    // the left side as for the right side below.
    TW_TRY_ASSIGN(std::optional<ClassOperand> sub_symbol, class_operand_at(h, a, DefinitionPolarity::negative));
    if (!sub_symbol) return kDeferredRoot;
    TW_TRY_ASSIGN(std::optional<ClassOperand> super_symbol, class_operand_at(h, b, DefinitionPolarity::positive));
    if (!super_symbol) return kDeferredRoot;
    // The digest is computed last, so a root that is deferred for want of a symbol never pays for
    // one.
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledNamedClassEdge>(axiom_edge(*sub_symbol, *super_symbol, digest));
}

// EquivalentClasses(C0, ..., Cn-1): the cycle C0 ⊑ C1, ..., Cn-1 ⊑ C0, n
// edges rather than one per ordered pair. Every member occurs on both
// sides, so a complex member needs definitions of both polarities.
template <class View>
EncodedResult<AxiomRootOutcome<std::vector<CompiledNamedClassEdge>>> compile_equivalent_classes_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::EquivalentClasses, 2, "equivalent-classes"));
    TW_TRY_ASSIGN(ResolvedCollection items,
                  read_axiom_collection(h.view, node, 0, "equivalent-classes expressions",
                                        "equivalent-classes expressions did not resolve to a collection"));
    // The members are gathered and validated before any edge is built. The edge of member i also
    // needs member i + 1, and a member without a symbol has to defer the root while nothing has
    // been produced yet.
    std::vector<uint32_t> members;
    TW_TRY_STATUS(reserve_axiom_scratch(members, items.item_count, 4, "equivalent-classes member allocation overflowed",
                                        "equivalent-classes member allocation failed", h.budget));
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t member, read_axiom_member(h.view, items, k, "equivalent-classes member",
                                                         "equivalent-classes member did not resolve to a node",
                                                         h.budget));
        TW_TRY_ASSIGN(ClassNormalForm form, normalize_root_operand(h, member));
        // One missing definition defers the whole axiom. Leaving out just that member's edges
        // would break the cycle, and the remaining inclusions would no longer make the other
        // classes equivalent.
        if (!operand_has_symbol(form, h.class_definitions, member, DefinitionPolarity::negative) ||
            !operand_has_symbol(form, h.class_definitions, member, DefinitionPolarity::positive))
            return kDeferredRoot;
        members.push_back(member);
    }
    // Each item that passes the loop adds exactly one member, so this catches a collection of zero
    // or one items. A single member would otherwise give the edge C0 ⊑ C0, which says nothing.
    if (members.size() < 2)
        return common::fail(lib::encoded_invariant_error("equivalent-classes root has fewer than two members"));
    // One digest serves the whole cycle, since every edge of it comes from the same root.
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    std::vector<CompiledNamedClassEdge> edges;
    TW_TRY_STATUS(reserve_axiom_scratch(edges, members.size(), 44, "equivalent-classes edge allocation overflowed",
                                        "equivalent-classes edge allocation failed", h.budget));
    for (size_t i = 0; i < members.size(); ++i) {
        // Member i is resolved negatively as the left side of its own edge, and it is resolved
        // again, positively, as the right side of the edge before it. For a complex member these
        // can be two different generated classes.
        TW_TRY_ASSIGN(std::optional<ClassOperand> sub, class_operand_at(h, members[i], DefinitionPolarity::negative));
        // The first loop has already accepted this member at both polarities, so an empty symbol
        // now means the tables contradict each other. That is reported as an invariant error and
        // not as a deferral.
        if (!sub)
            return common::fail(lib::encoded_invariant_error("validated equivalent-class antecedent became unsupported"));
        // The remainder closes the cycle. With three members, i = 0 and i = 1 pair with members 1
        // and 2, and i = 2 gives (2 + 1) % 3 = 0, the edge C2 ⊑ C0. With two members the edges are
        // C0 ⊑ C1 and C1 ⊑ C0.
        TW_TRY_ASSIGN(std::optional<ClassOperand> super,
                      class_operand_at(h, members[(i + 1) % members.size()], DefinitionPolarity::positive));
        if (!super)
            return common::fail(lib::encoded_invariant_error("validated equivalent-class consequent became unsupported"));
        // Repeated members are not filtered out. EquivalentClasses(A, A, B) yields A ⊑ A, A ⊑ B
        // and B ⊑ A, and push_named_class_edge drops an edge like the first, whose two sides are
        // equal.
        edges.push_back(axiom_edge(*sub, *super, digest));
    }
    return AxiomRootOutcome<std::vector<CompiledNamedClassEdge>>(std::move(edges));
}

// The disjointness member of an operand resolved at negative polarity: its
// literal and the key of its symbol (the generated class's key for a
// complex member).
template <class View>
EncodedResult<AxiomRootOutcome<DisjointClassMember>> disjoint_member_of(const AxiomHandlerContext<View>& h,
                                                                        uint32_t member, const ClassNormalForm& form) {
    // Disjointness puts its members on the left of an inclusion, as in D1 ⊓ D2 ⊑ ⊥, which is why
    // the negative polarity is the one asked for.
    TW_TRY_ASSIGN(std::optional<ClassOperand> literal, class_operand_at(h, member, DefinitionPolarity::negative));
    if (!literal) return kDeferredRoot;
    DisjointClassMember out;
    out.literal = *literal;
    // The form decides where the key comes from. A literal's key is derived from its symbol and
    // its negation, while a complex member takes over the key stored in its generated definition.
    if (form.is_literal()) {
        TW_TRY_ASSIGN(out.key, normalized_class_literal_key(h.class_expressions, literal->symbol, literal->negated,
                                                            h.budget));
        return AxiomRootOutcome<DisjointClassMember>(std::move(out));
    }
    // This repeats the negative lookup to reach the record itself, because class_operand_at hands
    // back only the symbol. A symbol without a record is an inconsistency, hence the error below.
    const GeneratedClassDefinition* definition =
        find_record_of_kind_with_member(h.class_definitions, member, DefinitionPolarity::negative);
    if (definition == nullptr)
        return common::fail(lib::encoded_invariant_error("validated disjoint Boolean definition disappeared"));
    // The bytes are charged before the copy, so an exhausted budget stops the work before memory
    // is taken. The key is copied and not moved because the definition stays in the shared table,
    // where other roots may need it.
    TW_TRY_STATUS(charge_named_class_owned_bytes(h.budget, definition->generated_key.size()));
    TW_TRY_STATUS(lib::guard_allocation("disjoint-classes member allocation failed",
                                        [&] { out.key = definition->generated_key; }));
    return AxiomRootOutcome<DisjointClassMember>(std::move(out));
}

// DisjointClasses: a first pass decides whether the axiom says anything
// (fewer than two live members, owl:Nothing not counting, say nothing); a
// second builds the members of the disjointness group.
template <class View>
EncodedResult<AxiomRootOutcome<DisjointClassOutcome>> compile_disjoint_classes_root(const AxiomHandlerContext<View>& h,
                                                                                    uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::DisjointClasses, 2, "disjoint-classes"));
    TW_TRY_ASSIGN(ResolvedCollection items,
                  read_axiom_collection(h.view, node, 0, "disjoint-classes expressions",
                                        "disjoint-classes expressions did not resolve to a collection"));
    constexpr std::string_view kMember = "disjoint-classes member";
    constexpr std::string_view kNotANode = "disjoint-classes member did not resolve to a node";
    // Counts the members that can make the axiom say something. Nothing is stored in this pass, so
    // an axiom without content costs no member list.
    uint64_t live = 0;
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t member, read_axiom_member(h.view, items, k, kMember, kNotANode, h.budget));
        TW_TRY_ASSIGN(ClassNormalForm form,
                      class_expressions::normalize_class_literal(h.view, h.symbols, member, 0, false, h.budget));
        // A member counts unless it proves to be plain owl:Nothing. Nominals, complements and
        // complex expressions all count, and so does a repeated member: DisjointClasses(A, A) has
        // two live members and goes on to the second pass.
        bool counts = true;
        if (!form.is_literal()) {
            // A missing definition defers the root at once, even where the finished count would
            // have stayed below two.
            if (!operand_has_symbol(form, h.class_definitions, member, DefinitionPolarity::negative))
                return kDeferredRoot;
        } else if (form.literal.kind == ClassLiteralKind::atomic_class && !form.literal.negated) {
            // Only an atomic class that is not negated can be owl:Nothing itself. The complement
            // of owl:Nothing is equivalent to owl:Thing and must keep counting, so the negated
            // case never reaches this lookup.
            TW_TRY_ASSIGN(const EntitySymbol* entity,
                          entity_at(h.symbols, form.literal.id, "atomic class entity ID is dangling"));
            counts = entity->display != kNothingDisplay;
        }
        if (counts && __builtin_add_overflow(live, uint64_t{1}, &live))
            return common::fail(lib::encoded_resource_limit_error("disjoint-class live-member count overflowed"));
    }
    // DisjointClasses(A, owl:Nothing) ends here with one live member. The outcome is present but
    // holds only its provenance, so the root counts as compiled and not as deferred.
    if (live < 2) {
        TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
        DisjointClassOutcome says_nothing;
        says_nothing.provenance = digest;
        return AxiomRootOutcome<DisjointClassOutcome>(std::move(says_nothing));
    }
    // The second pass takes in every item, owl:Nothing included, which is why the list is reserved
    // for the item count and not for `live`. For DisjointClasses(A, B, owl:Nothing), `live` is 2
    // and three members are passed on. The IDs of owl:Thing and owl:Nothing go along to the
    // normalization.
    std::vector<DisjointClassMember> members;
    TW_TRY_STATUS(reserve_axiom_scratch(members, items.item_count, 32, "disjoint-classes member allocation overflowed",
                                        "disjoint-classes member allocation failed", h.budget));
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t member, read_axiom_member(h.view, items, k, kMember, kNotANode, h.budget));
        TW_TRY_ASSIGN(ClassNormalForm form, normalize_root_operand(h, member));
        // Two layers are unwrapped here: the macro passes an error on, and the test below handles
        // an empty outcome, which defers the whole root.
        TW_TRY_ASSIGN(AxiomRootOutcome<DisjointClassMember> resolved, disjoint_member_of(h, member, form));
        if (!resolved) return kDeferredRoot;
        members.push_back(std::move(*resolved));
    }
    // At least two members were live and each item has been pushed once, so a shorter list can
    // only mean that the two passes saw different collections.
    if (members.size() < 2)
        return common::fail(lib::encoded_invariant_error("disjoint-classes root has fewer than two members"));
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    TW_TRY_ASSIGN(DisjointClassOutcome outcome, normalize_disjoint_class_axioms(std::move(members), h.thing_id,
                                                                                h.nothing_id, digest, h.budget));
    return AxiomRootOutcome<DisjointClassOutcome>(std::move(outcome));
}

// DisjointUnion(C, D1, ..., Dm): C ⊑ D1 ⊔ ... ⊔ Dm, every Di ⊑ C, and the
// disjointness of the Di. Deferred as a whole when any part has no symbol:
// no edge of a deferred root reaches the driver.
template <class View>
EncodedResult<AxiomRootOutcome<DisjointClassOutcome>> compile_disjoint_union_root(const AxiomHandlerContext<View>& h,
                                                                                  uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::DisjointUnion, 3, "disjoint-union"));
    TW_TRY_ASSIGN(uint32_t defined, read_axiom_operand(h.view, node, 0, "disjoint-union defined class"));
    TW_TRY_ASSIGN(ClassNormalForm defined_form,
                  class_expressions::normalize_class_literal(h.view, h.symbols, defined, 0, false, h.budget));
    // The defined class occurs on both sides, in C ⊑ D1 ⊔ ... ⊔ Dm and in every Di ⊑ C. A complex
    // one is always deferred here, without a search for its definitions, and this happens before
    // the member collection is read.
    if (!defined_form.is_literal()) return kDeferredRoot;
    TW_TRY_ASSIGN(ResolvedCollection items,
                  read_axiom_collection(h.view, node, 1, "disjoint-union expressions",
                                        "disjoint-union expressions did not resolve to a collection"));
    // A collection that is too short is an error here, whereas DisjointClasses accepts fewer than
    // two live members as an axiom without content.
    if (items.item_count < 2)
        return common::fail(lib::encoded_invariant_error("disjoint-union root has fewer than two members"));
    // The members may reduce to a single literal, and then the union needs no generated class. An
    // empty result means that they did not, and the union must be found among the definitions.
    TW_TRY_ASSIGN(std::optional<ClassLiteral> union_literal,
                  class_expressions::normalize_class_boolean_operand(h.view, h.symbols, items.first_item_row,
                                                                     items.item_count, h.budget));
    // The axiom holds a collection and no expression node for the union, so the generated union is
    // looked up under the ID of the root itself.
    const GeneratedClassDefinition* generated_union = find_live_record_with_member(h.class_definitions, root);
    if (!union_literal && generated_union == nullptr) return kDeferredRoot;
    TW_TRY_ASSIGN(std::optional<ClassOperand> defined_symbol,
                  domains::resolve_disjoint_union_member(h.view, h.symbols, h.class_expressions, h.class_signature,
                                                         defined, h.maps, h.budget));
    if (!defined_symbol) return kDeferredRoot;
    ClassOperand union_symbol;
    // The literal wins when both are at hand. Otherwise generated_union is not null, because the
    // case where both are missing has returned above, so the dereference in the other branch
    // holds.
    if (union_literal) {
        TW_TRY_ASSIGN(union_symbol, domains::lookup_atomic_class_operand(h.view, h.class_expressions, h.class_signature,
                                                                         *union_literal, h.maps, h.budget));
    } else {
        // The lookup takes text, so the key bytes are viewed as characters without a copy. The
        // view is valid only as long as the definition record keeps its key.
        const std::string_view key(reinterpret_cast<const char*>(generated_union->generated_key.data()),
                                   generated_union->generated_key.size());
        TW_TRY_ASSIGN(uint32_t symbol,
                      lookup_named_class_symbol(h.class_expressions, key, h.budget,
                                                "generated disjoint-union class symbol disappeared",
                                                "generated disjoint-union class ID exceeds u32"));
        // The generated class stands for the union itself, so the operand is not negated.
        union_symbol = ClassOperand{symbol, false};
    }
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));

    // There is one edge from the defined class to the union and one edge from each member to the
    // defined class. Three members give 3 + 1 = 4 edges.
    uint64_t edge_count = 0;
    if (__builtin_add_overflow(items.item_count, uint64_t{1}, &edge_count))
        return common::fail(lib::encoded_resource_limit_error("disjoint-union definition edge count overflowed"));
    std::vector<CompiledNamedClassEdge> definition_edges;
    TW_TRY_STATUS(reserve_axiom_scratch(definition_edges, edge_count, 44,
                                        "disjoint-union definition edge allocation overflowed",
                                        "disjoint-union definition edge allocation failed", h.budget));
    // This single edge carries the direction C ⊑ D1 ⊔ ... ⊔ Dm, because union_symbol stands for
    // the whole right side. The opposite direction is built member by member in the loop.
    definition_edges.push_back(axiom_edge(*defined_symbol, union_symbol, digest));
    std::vector<DisjointClassMember> members;
    TW_TRY_STATUS(reserve_axiom_scratch(members, items.item_count, 32, "disjoint-union member allocation overflowed",
                                        "disjoint-union member allocation failed", h.budget));
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t member, read_axiom_member(h.view, items, k, "disjoint-union member",
                                                         "disjoint-union member did not resolve to a node", h.budget));
        TW_TRY_ASSIGN(std::optional<ClassOperand> literal, class_operand_at(h, member, DefinitionPolarity::negative));
        // Edges and members collected so far live in local vectors, so leaving in the middle of
        // the loop discards them together.
        if (!literal) return kDeferredRoot;
        // The one negative symbol of the member serves twice, as the left side of Di ⊑ C here and
        // as its entry in the disjointness group below.
        definition_edges.push_back(axiom_edge(*literal, *defined_symbol, digest));
        DisjointClassMember entry;
        entry.literal = *literal;
        TW_TRY_ASSIGN(entry.key,
                      normalized_class_literal_key(h.class_expressions, literal->symbol, literal->negated, h.budget));
        members.push_back(std::move(entry));
    }
    // The disjointness is normalized from the members alone, and the definition edges join its
    // outcome afterwards.
    TW_TRY_ASSIGN(DisjointClassOutcome outcome, normalize_disjoint_class_axioms(std::move(members), h.thing_id,
                                                                                h.nothing_id, digest, h.budget));
    // The outcome may already hold edges of its own, so room is made for both lists together.
    // Reserving only for definition_edges could let the loop below allocate outside the guarded
    // call.
    TW_TRY_STATUS(lib::reserve_exact(outcome.edges, uint64_t{outcome.edges.size()} + definition_edges.size(),
                                     "disjoint-union edge merge allocation failed"));
    for (CompiledNamedClassEdge& edge : definition_edges) outcome.edges.push_back(std::move(edge));
    return AxiomRootOutcome<DisjointClassOutcome>(std::move(outcome));
}

}  // namespace tarnwick::encoded::named_classes::handlers
