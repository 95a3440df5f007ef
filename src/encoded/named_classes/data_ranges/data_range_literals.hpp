// The normal form of a data range as a literal: an atom (a named datatype,
// a DataOneOf or a DatatypeRestriction), possibly complemented, or the mark
// that the range is a genuine data Boolean that needs a generated
// definition. Chains of complements are peeled, Booleans whose operands
// collapse to one literal (absorbing, neutral and repeated operands) are
// reduced, and rdfs:Literal and its complement are recognised as the top and
// bottom data ranges.
//
// Data ranges nest as deep as the document likes, up to the depth limit,
// so every walk here keeps its own stack of frames instead of the call
// stack: the deepest admitted range costs heap, never native stack.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/named_classes/expression_stack.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

inline constexpr std::string_view kDataRangeDepthName = "data-range depth";

EncodedError data_range_depth_limit_error();

// `atom` names a node only when this holds: a data_boolean literal is built with zeros in its
// other fields, so that kind must be ruled out before `atom` is read as a node ID.
inline bool is_atom_literal(const DataRangeLiteral& literal) {
    return literal.kind == DataRangeLiteralKind::positive_atom || literal.kind == DataRangeLiteralKind::negated_atom;
}

// True for the positive literal whose atom is the Entity node of rdfs:Literal
// (the top data range); charges nothing.
template <class View>
EncodedResult<bool> lookup_atomic_datatype(const EncodedView<View>& view, const SliceSymbolContext& context,
                                           uint32_t atom, bool negated) {
    if (negated) return false;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, atom));
    if (node.tag != static_cast<uint16_t>(NodeTag::Entity)) return false;
    const std::optional<uint32_t> entity = reachable_entity_of_node(context, atom);
    if (!entity)
        return common::fail(
            lib::encoded_invariant_error("atomic data-range entity is absent from the reachable entity mapping"));
    TW_TRY_ASSIGN(const EntitySymbol* symbol, entity_at(context, *entity, "atomic datatype entity ID is dangling"));
    return symbol->display == kRdfsLiteralDisplay;
}

// With `want_top` the top test; otherwise true exactly for the negated
// rdfs:Literal atom (the bottom data range), without reading anything for
// a positive literal.
template <class View>
EncodedResult<bool> lookup_optional_atomic_datatype(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                    uint32_t atom, bool negated, bool want_top) {
    if (want_top) return lookup_atomic_datatype(view, context, atom, negated);
    if (!negated) return false;
    // The negation is already established here, so the lookup asks about the bare atom. For the
    // complement of rdfs:Literal (`negated` true, `want_top` false) it answers true; passing
    // `negated` on would make it answer false each time.
    return lookup_atomic_datatype(view, context, atom, false);
}

// Works out one literal with a stack of frames. begin() leaves either a finished result or a
// Boolean frame on top, with a frame for any peeled complements beneath. deliver() hands a pending
// result to the top frame; otherwise advance() moves the top Boolean to its next operand or
// concludes it, which yields a result for the frame below. None passes down through each enclosing
// frame, so one unrecognised operand makes the whole range none.
template <class View>
class DataRangeNormalizer {
public:
    DataRangeNormalizer(const EncodedView<View>& view, const SliceSymbolContext& context, NamedClassBudget& budget)
        : view_(view), context_(context), budget_(budget) {}

    // `peel` false classifies the node as it is (a complement is none).
    EncodedResult<std::optional<DataRangeLiteral>> run(uint32_t node, uint64_t depth, bool peel) {
        // A run that stops on an error can leave frames behind, so the stack is cleared before the
        // next one starts.
        walk_.reset();
        TW_TRY_STATUS(begin(node, depth, peel));
        return walk_.run([&] { return advance(); }, [&] { return deliver(); });
    }

private:
    static constexpr std::string_view kStackFailure = "data-range normalization stack allocation failed";

    // `boolean` tells which fields are in use: `odd` and `complement` for a chain of complements,
    // the later ones for a data Boolean. A chain frame is never asked to advance, because
    // classify() leaves either a result or a Boolean frame above it.
    struct Frame {
        bool boolean = false;
        // A peeled chain waiting for the classification of its inner node.
        bool odd = false;
        // The innermost complement of the chain, the one whose operand is the inner node; it
        // becomes the literal's source when the chain negates a positive atom.
        uint32_t complement = 0;
        // A data Boolean walking its operands.
        bool intersection = false;
        uint64_t operand_depth = 0;
        ResolvedCollection operands{};
        uint64_t next = 0;
        // The first operand of each sort, kept whole so that the reduced literal carries its
        // source and depth. Absorbing decides the Boolean alone (bottom in an intersection, top in
        // a union), neutral changes nothing (the reverse), regular is any other atom literal.
        std::optional<DataRangeLiteral> absorbing, neutral, regular;
        // `nested` records an operand that is itself a genuine Boolean, `differ` two regular
        // operands that disagree in atom or sign. Either rules out a single literal unless an
        // absorbing operand is found.
        bool nested = false, differ = false;
    };

    EncodedStatus check_depth(uint64_t depth) {
        // The limit is inclusive: with expression_depth 3, depth 3 passes and depth 4 fails.
        if (depth > budget_.limits.expression_depth) return common::fail(data_range_depth_limit_error());
        return {};
    }

    // Folds a chain of complements into one frame, however long; each complement adds one to the
    // depth and is charged. Say node 7 complements 6, 6 complements 5 and 5 complements datatype
    // 4, from depth 0: the loop ends at node 4 with depth 3, `odd` true and `complement` 5, and
    // the result is the negated atom 4 with source 5 and depth 3.
    EncodedStatus begin(uint32_t node_id, uint64_t depth, bool peel) {
        if (peel) TW_TRY_STATUS(check_depth(depth));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, node_id));
        if (!peel || node.tag != static_cast<uint16_t>(NodeTag::DataComplementOf)) return classify(node, depth);
        Frame chain;
        while (node.tag == static_cast<uint16_t>(NodeTag::DataComplementOf)) {
            if (node.end_field_row < node.first_field_row || node.arity() != 1)
                return common::fail(lib::encoded_invariant_error("data complement no longer has schema-2 shape"));
            // Tested before the increment, which would wrap to 0 and slip under the limit check.
            if (depth == UINT64_MAX)
                return common::fail(lib::encoded_resource_limit_error("data-complement depth overflowed"));
            ++depth;
            TW_TRY_STATUS(check_depth(depth));
            TW_TRY_STATUS(charge_named_class_work(budget_));
            chain.complement = node.node_id;
            TW_TRY_ASSIGN(uint32_t operand,
                          read_named_class_node_field(view_, node.first_field_row, 0, "data-complement operand"));
            TW_TRY_ASSIGN(node, read_node(view_, operand));
            chain.odd = !chain.odd;
        }
        // Pushed before classify(), so that the inner node's result, or that of the Boolean frame
        // it opens, is delivered to this chain.
        TW_TRY_STATUS(walk_.push(std::move(chain), kStackFailure));
        return classify(node, depth);
    }

    // Finishes at once for an atom or an unrecognised node and opens a frame for a Boolean.
    // Complements are not followed: DataComplementOf reaches the default case and gives none,
    // which `peel` false relies on.
    EncodedStatus classify(const EncodedNode& node, uint64_t depth) {
        const auto tag = static_cast<NodeTag>(node.tag);
        const bool shaped = node.end_field_row >= node.first_field_row;
        switch (tag) {
            case NodeTag::Entity: {
                const std::optional<uint32_t> entity = reachable_entity_of_node(context_, node.node_id);
                if (!entity)
                    return common::fail(lib::encoded_invariant_error(
                        "atomic data-range entity is absent from the reachable entity mapping"));
                TW_TRY_ASSIGN(const EntitySymbol* symbol,
                              entity_at(context_, *entity, "atomic data-range entity ID is dangling"));
                // An Entity node can also name something other than a datatype; that gives none,
                // not an error.
                if (!display_has_prefix(symbol->display, kDatatypePrefix)) {
                    walk_.finish(std::nullopt);
                    return {};
                }
                walk_.finish(atom(node.node_id, depth));
                return {};
            }
            case NodeTag::DataOneOf:
            case NodeTag::DatatypeRestriction: {
                const uint64_t arity = tag == NodeTag::DataOneOf ? 1 : 2;
                if (!shaped || node.arity() != arity)
                    return common::fail(
                        lib::encoded_invariant_error("atomic data-range expression no longer has schema-2 shape"));
                walk_.finish(atom(node.node_id, depth));
                return {};
            }
            case NodeTag::DataIntersectionOf:
            case NodeTag::DataUnionOf: {
                if (!shaped || node.arity() != 1)
                    return common::fail(
                        lib::encoded_invariant_error("data Boolean expression no longer has schema-2 shape"));
                Frame frame;
                frame.boolean = true;
                frame.intersection = tag == NodeTag::DataIntersectionOf;
                TW_TRY_ASSIGN(frame.operands,
                              roles::read_collection_field(view_, node, 0, "data Boolean operands",
                                                           "data Boolean operands did not resolve to a collection"));
                // advance() relies on this: once at least two operands have been delivered, a
                // Boolean for which nothing else was recorded has a neutral operand to return.
                if (frame.operands.item_count < 2)
                    return common::fail(
                        lib::encoded_invariant_error("data Boolean expression has fewer than two operands"));
                if (depth == UINT64_MAX)
                    return common::fail(lib::encoded_resource_limit_error("data-range depth overflowed"));
                frame.operand_depth = depth + 1;
                TW_TRY_STATUS(check_depth(frame.operand_depth));
                return walk_.push(std::move(frame), kStackFailure);
            }
            default:
                walk_.finish(std::nullopt);
                return {};
        }
    }

    static DataRangeLiteral atom(uint32_t node, uint64_t depth) {
        return DataRangeLiteral{DataRangeLiteralKind::positive_atom, node, node, depth};
    }

    // The top frame takes the literal just produced.
    EncodedStatus deliver() {
        Frame& frame = walk_.frames.back();
        std::optional<DataRangeLiteral> literal = walk_.result;
        if (!frame.boolean) {
            // Copied out because pop_back() ends the frame that `frame` refers to.
            const bool odd = frame.odd;
            const uint32_t complement = frame.complement;
            walk_.frames.pop_back();
            // An even chain leaves the literal as it is, and a data Boolean carries no sign, so it
            // passes through unchanged. A negated atom can arrive from a Boolean that reduced to
            // it: the complement of an intersection whose operands are both the complement of D
            // yields the positive D, with `source` set to the atom.
            if (literal && odd) {
                if (literal->kind == DataRangeLiteralKind::positive_atom) {
                    literal->kind = DataRangeLiteralKind::negated_atom;
                    literal->source = complement;
                } else if (literal->kind == DataRangeLiteralKind::negated_atom) {
                    literal->kind = DataRangeLiteralKind::positive_atom;
                    literal->source = literal->atom;
                }
            }
            walk_.finish(literal);
            return {};
        }
        // One unrecognised operand ends the Boolean at once, even when an absorbing operand was
        // already seen.
        if (!literal) {
            walk_.frames.pop_back();
            walk_.finish(std::nullopt);
            return {};
        }
        // Its `atom` is just 0, so it must not reach the lookups below. The walk goes on because a
        // later absorbing operand can still decide the Boolean.
        if (literal->kind == DataRangeLiteralKind::data_boolean) {
            frame.nested = true;
            return {};
        }
        const bool negated = literal->kind == DataRangeLiteralKind::negated_atom;
        TW_TRY_ASSIGN(bool absorbing,
                      lookup_optional_atomic_datatype(view_, context_, literal->atom, negated, !frame.intersection));
        if (absorbing && !frame.absorbing) frame.absorbing = literal;
        // Once an absorbing operand is known the others cannot change the reduction, but they are
        // still walked, so an unrecognised operand still gives none and a malformed one still
        // fails.
        if (absorbing || frame.absorbing) return {};
        TW_TRY_ASSIGN(bool neutral,
                      lookup_optional_atomic_datatype(view_, context_, literal->atom, negated, frame.intersection));
        if (neutral) {
            if (!frame.neutral) frame.neutral = literal;
            return {};
        }
        // Kind and atom are compared, not source or depth: D met at two depths is one repeated
        // operand, while D and its complement differ. Structural atoms count as equal only when
        // they are the same node ID.
        if (!frame.regular) frame.regular = literal;
        else if (frame.regular->kind != literal->kind || frame.regular->atom != literal->atom) frame.differ = true;
        return {};
    }

    // The top frame has no pending result: a Boolean moves to its next
    // operand or concludes.
    EncodedStatus advance() {
        Frame& frame = walk_.frames.back();
        if (frame.next < frame.operands.item_count) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t operand,
                          roles::read_member_node(view_, frame.operands, frame.next, "data Boolean operand",
                                                  "data Boolean operand did not resolve to a node"));
            // Moved on before begin(), which may push a frame, after which `frame` may no longer
            // be valid.
            ++frame.next;
            return begin(operand, frame.operand_depth, true);
        }
        std::optional<DataRangeLiteral> out;
        // The order matters. Absorbing comes before `nested`, so the union of rdfs:Literal and a
        // nested Boolean is rdfs:Literal. The intersection of D, rdfs:Literal and D has one
        // distinct regular literal and becomes D; the intersection of rdfs:Literal with itself
        // falls through to `neutral`.
        if (frame.absorbing) out = frame.absorbing;
        else if (frame.nested || frame.differ) out = DataRangeLiteral{DataRangeLiteralKind::data_boolean, 0, 0, 0};
        else if (frame.regular) out = frame.regular;
        else out = frame.neutral;
        walk_.frames.pop_back();
        walk_.finish(out);
        return {};
    }

    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    NamedClassBudget& budget_;
    ExpressionStack<Frame, std::optional<DataRangeLiteral>> walk_;
};

// The literal of a data range, or none when the node is not a data range
// this compiler recognises.
template <class View>
EncodedResult<std::optional<DataRangeLiteral>> normalize_data_range_literal(const EncodedView<View>& view,
                                                                            const SliceSymbolContext& context,
                                                                            uint32_t node, uint64_t depth,
                                                                            NamedClassBudget& budget) {
    DataRangeNormalizer<View> normalizer(view, context, budget);
    return normalizer.run(node, depth, true);
}

// The same for a node that is not itself peeled: a DataComplementOf given
// directly is none.
template <class View>
EncodedResult<std::optional<DataRangeLiteral>> classify_data_range_node(const EncodedView<View>& view,
                                                                        const SliceSymbolContext& context,
                                                                        uint32_t node, uint64_t depth,
                                                                        NamedClassBudget& budget) {
    // With `peel` false the depth of `node` itself is not checked; the operands of a Boolean still
    // are.
    DataRangeNormalizer<View> normalizer(view, context, budget);
    return normalizer.run(node, depth, false);
}

// Atom literals only: a data Boolean and none are both none.
template <class View>
EncodedResult<std::optional<DataRangeLiteral>> normalize_data_filler_literal(const EncodedView<View>& view,
                                                                             const SliceSymbolContext& context,
                                                                             uint32_t node, uint64_t depth,
                                                                             NamedClassBudget& budget) {
    TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                  normalize_data_range_literal(view, context, node, depth, budget));
    if (literal && !is_atom_literal(*literal)) literal.reset();
    return literal;
}

// Appends the atom literals of `node`, seen through complements, while its
// nested Booleans have the wanted effective kind (De Morgan: a complemented
// union is an intersection). False at the first operand that cannot be
// flattened; the entries appended so far stay in the list.
template <class View>
EncodedResult<bool> flatten_nested_data_boolean(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                uint32_t node_id, bool negated, bool want_intersection, uint64_t depth,
                                                std::vector<FlatDataLiteral>& list, NamedClassBudget& budget) {
    struct Pending {
        ResolvedCollection operands;
        uint64_t next;
        bool negated;
        uint64_t depth;
    };
    std::vector<Pending> stack;
    // Raises the depth in place; `d` is visit()'s own copy, so sibling operands keep theirs.
    auto bump_depth = [&](uint64_t& d) -> EncodedStatus {
        if (d == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error("data-range depth overflowed"));
        ++d;
        if (d > budget.limits.expression_depth) return common::fail(data_range_depth_limit_error());
        return {};
    };
    // One node: appended, opened (its operands pushed) or refused.
    auto visit = [&](uint32_t id, bool neg, uint64_t d) -> EncodedResult<bool> {
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, id));
        while (node.tag == static_cast<uint16_t>(NodeTag::DataComplementOf)) {
            if (node.end_field_row < node.first_field_row || node.arity() != 1)
                return common::fail(lib::encoded_invariant_error("nested data complement no longer has schema-2 shape"));
            TW_TRY_STATUS(bump_depth(d));
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_ASSIGN(uint32_t operand, read_named_class_node_field(view, node.first_field_row, 0,
                                                                        "nested data-complement operand"));
            TW_TRY_ASSIGN(node, read_node(view, operand));
            neg = !neg;
        }
        const auto tag = static_cast<NodeTag>(node.tag);
        if (tag != NodeTag::DataIntersectionOf && tag != NodeTag::DataUnionOf) {
            // Complements were peeled above, so an atom literal is positive here and `neg` alone
            // carries its sign.
            TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                          classify_data_range_node(view, context, node.node_id, d, budget));
            if (!literal || !is_atom_literal(*literal)) return false;
            // Counts the entries already in the list, so the limit covers the whole list and not
            // just this call. Limit, charge and reservation come before the append, so a failure
            // leaves the entries as they were.
            TW_TRY_STATUS(check_named_class_limit(uint64_t{list.size()} + 1, budget.limits.data_range_symbol_count,
                                                  "flattened data Boolean operand count"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 24));
            TW_TRY_STATUS(lib::reserve_one_more(list, "flattened data Boolean operand allocation failed"));
            // Nothing is reduced here: repeated atoms and rdfs:Literal are appended like any
            // other.
            list.push_back(FlatDataLiteral{literal->depth, literal->atom, neg});
            return true;
        }
        if (node.end_field_row < node.first_field_row || node.arity() != 1)
            return common::fail(
                lib::encoded_invariant_error("nested data Boolean expression no longer has schema-2 shape"));
        // The inner comparison gives the effective kind: a union (false) with `neg` true gives
        // true, an intersection. A Boolean of the other kind refuses the whole flattening; it is
        // not kept as a single operand.
        if (((tag == NodeTag::DataIntersectionOf) != neg) != want_intersection) return false;
        TW_TRY_ASSIGN(ResolvedCollection operands,
                      roles::read_collection_field(view, node, 0, "nested data Boolean operands",
                                                   "nested data Boolean operands did not resolve to a collection"));
        if (operands.item_count < 2)
            return common::fail(
                lib::encoded_invariant_error("nested data Boolean expression has fewer than two operands"));
        TW_TRY_STATUS(bump_depth(d));
        TW_TRY_STATUS(lib::reserve_one_more(stack, "data-range normalization stack allocation failed"));
        // The operands inherit `neg`, since the complement of a union of B and C is the
        // intersection of their complements.
        stack.push_back(Pending{operands, 0, neg, d});
        return true;
    };
    // Take the intersection of A and the complement of the union of B and C, wanted as an
    // intersection from depth 0. The outer node opens with operands at depth 1, and A is appended
    // there, not negated. The complement raises the depth to 2 and flips the sign, the union opens
    // with operands at depth 3, and B and C are appended as negated at depth 3.
    TW_TRY_ASSIGN(bool flattened, visit(node_id, negated, depth));
    if (!flattened) return false;
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.operands.item_count) {
            stack.pop_back();
            continue;
        }
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(uint32_t operand,
                      roles::read_member_node(view, top.operands, top.next, "nested data Boolean operand",
                                              "nested data Boolean operand did not resolve to a node"));
        ++top.next;
        // Copied, with `next` already moved on, because visit() may push onto `stack` and
        // reallocate it, which leaves `top` dangling.
        const bool neg = top.negated;
        const uint64_t d = top.depth;
        TW_TRY_ASSIGN(bool ok, visit(operand, neg, d));
        if (!ok) return false;
    }
    return true;
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
