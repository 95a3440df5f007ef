// The normal form of a class expression as a literal: a possibly negated
// atomic class or nominal. Complement chains are peeled, owl:Thing and
// owl:Nothing act as neutral and absorbing operands of Booleans, repeated
// operands collapse, and restrictions that are Thing or Nothing whatever
// the interpretation become those built-ins. Anything the normaliser does
// not recognise is not a literal and is compiled structurally, never an
// error.
//
// Expressions nest up to the depth limit, and normalising one visits its
// complements, Boolean operands and restriction fillers; the normaliser
// keeps those on its own stack of frames, so the native stack does not grow
// with the input.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "encoded/accessors.hpp"
#include "encoded/named_classes/class_expressions/nominal_members.hpp"
#include "encoded/named_classes/class_expressions/restriction_normal_forms.hpp"
#include "encoded/named_classes/expression_stack.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// Defined in the .cpp so that the templates below share one error text. check_depth is where this
// header raises it.
EncodedError class_expression_depth_limit_error();

// The complement of a literal: owl:Thing and owl:Nothing swap; a negated
// literal loses its negation (and its complement node unless the negation
// was implicit); any other positive literal is negated, standing at the
// complement node when the complemented node was an Entity or ObjectOneOf.
template <class View>
EncodedResult<ClassLiteral> resolve_complemented_atomic_class(const EncodedView<View>& view,
                                                              const SliceSymbolContext& context, ClassLiteral literal,
                                                              uint32_t complement_node,
                                                              bool inner_is_entity_or_nominal) {
    // Only positive atomic classes are looked up here. A nominal keeps a node id in its id field,
    // so that id must not index the entity table.
    const std::span<const EntitySymbol> entities = context.entities();
    if (!literal.negated && literal.kind == ClassLiteralKind::atomic_class) {
        // The id indexes the entity table, so it is bounds-checked before its display is compared
        // with the built-in names.
        if (literal.id >= entities.size())
            return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
        // Swapping the built-ins means this function does not put a negation on owl:Thing or
        // owl:Nothing. Boolean operands can then recognise both by testing positive atomic
        // literals alone.
        const bool thing = entity_display_is(context, literal.id, kThingDisplay);
        if (thing || entity_display_is(context, literal.id, kNothingDisplay)) {
            TW_TRY_ASSIGN(ClassLiteral swapped,
                          find_required_builtin_class_defined(entities, literal.node,
                                                              thing ? kNothingDisplay : kThingDisplay));
            return swapped;
        }
    }
    if (literal.negated) {
        // An implicit negation left literal.node at the positive expression, so clearing the two
        // flags is enough and no node has to be read.
        if (literal.implicit_negation) {
            literal.negated = false;
            literal.implicit_negation = false;
            return literal;
        }
        // An explicitly negated literal stands at its complement node. The positive literal must
        // stand at that node's operand, so complementing the literal for ObjectComplementOf(A)
        // moves node from the complement to A.
        TW_TRY_ASSIGN(EncodedNode node, read_node(view, literal.node));
        if (node.tag != static_cast<uint16_t>(NodeTag::ObjectComplementOf) || node.end_field_row < node.first_field_row ||
            node.arity() != 1)
            return common::fail(
                lib::encoded_invariant_error("normalized negative class literal lost its complement expression"));
        TW_TRY_ASSIGN(literal.node, read_named_class_node_field(view, node.first_field_row, 0,
                                                                "normalized class-complement operand"));
        literal.negated = false;
        return literal;
    }
    literal.negated = true;
    // Standing at the complement node is only right when that node's operand is the literal
    // itself. For the complement of ObjectIntersectionOf(A A) the operand is the intersection, so
    // node stays at A and the negation is marked implicit. The branch above, which reads the
    // operand back, relies on this.
    if (inner_is_entity_or_nominal) {
        literal.node = complement_node;
        literal.implicit_negation = false;
    } else {
        literal.implicit_negation = true;
    }
    return literal;
}

// Runs the normalisation as a loop over walk_. The begin_ methods either finish a result at once
// or push a frame that waits for one. deliver hands a finished result to the top frame, and
// advance starts the next operand of a Boolean frame. Each public method resets walk_, so one
// object can serve several calls in turn, but the view, context and budget it refers to must
// outlive it.
template <class View>
class ClassNormalizer {
public:
    ClassNormalizer(const EncodedView<View>& view, const SliceSymbolContext& context, NamedClassBudget& budget)
        : view_(view), context_(context), budget_(budget) {}

    // Accepts any class expression node, complements included. The given depth is checked before
    // the node is read.
    EncodedResult<ClassNormalForm> literal(uint32_t node, uint64_t depth, bool in_boolean_operand) {
        walk_.reset();
        TW_TRY_STATUS(begin_literal(node, depth, in_boolean_operand));
        return run();
    }

    // Skips complement peeling, so an ObjectComplementOf passed here falls to the default case and
    // comes back as not a literal. The starting depth is not checked here either; only nested
    // steps check theirs.
    EncodedResult<ClassNormalForm> expression(uint32_t node_id, uint64_t depth, bool in_boolean_operand) {
        walk_.reset();
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, node_id));
        TW_TRY_STATUS(begin_expression(node, depth, in_boolean_operand));
        return run();
    }

    // Serves operand lists given as a range of item rows with no Boolean node of their own. The
    // range is wrapped as a canonical_set collection and then follows the same path as a real
    // Boolean node. The depth is that of the imagined Boolean, so the operands are normalised at
    // depth + 1.
    EncodedResult<ClassNormalForm> boolean_operands(uint64_t first_item_row, uint64_t count, bool is_union,
                                                    uint64_t depth) {
        walk_.reset();
        TW_TRY_STATUS(begin_boolean(ResolvedCollection{ComponentKind::canonical_set, first_item_row, count}, is_union,
                                    depth));
        return run();
    }

private:
    static constexpr std::string_view kStackFailure = "class normalization stack allocation failed";

    enum class FrameKind : uint8_t { complement, boolean, restriction };
    // One struct serves all three kinds, and kind tells which group of fields is meaningful. The
    // other groups keep their defaults.
    struct Frame {
        FrameKind kind = FrameKind::complement;
        // complement: the peeled chain
        bool odd = false;
        // The innermost complement of the chain, because each peeled node overwrites the last. Its
        // operand is the first node that is not a complement, which is what a negated literal's
        // node must lead back to.
        uint32_t complement = 0;
        bool inner_is_entity_or_nominal = false;
        // boolean
        ResolvedCollection operands{};
        uint64_t next = 0;
        // Depth of the Boolean itself; its operands are normalised one level deeper.
        uint64_t depth = 0;
        bool is_union = false;
        // complex_seen records an operand that was itself complex, and several records two
        // differing regular literals. Either one makes the result complex unless an absorbing
        // operand turns up.
        bool complex_seen = false, several = false;
        // Each holds the first literal of its sort, so the result carries the node of the earliest
        // matching operand.
        std::optional<ClassLiteral> absorbing, neutral, regular;
        // restriction waiting for its object filler
        EncodedNode node{};
        // The flag belongs to the restriction, not to its filler, so it is kept here until the
        // filler's result arrives.
        bool in_boolean_operand = false;
        bool cardinality_is_zero = false;
    };

    // The limit is inclusive: with a limit of 5, depth 5 passes and depth 6 fails.
    EncodedStatus check_depth(uint64_t depth) {
        if (depth > budget_.limits.expression_depth) return common::fail(class_expression_depth_limit_error());
        return {};
    }

    // The caller must already have finished a result or pushed a frame through one of the begin_
    // methods.
    EncodedResult<ClassNormalForm> run() {
        return walk_.run([&] { return advance(); }, [&] { return deliver(); });
    }

    EncodedStatus begin_literal(uint32_t node_id, uint64_t depth, bool in_boolean_operand) {
        TW_TRY_STATUS(check_depth(depth));
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, node_id));
        if (node.tag != static_cast<uint16_t>(NodeTag::ObjectComplementOf))
            return begin_expression(node, depth, in_boolean_operand);
        Frame chain;
        chain.kind = FrameKind::complement;
        // Each peeled complement costs one unit of depth and one work charge, so a long chain
        // cannot slip past the limits. Three complements over A starting at depth 0 put A at depth
        // 3, which fails when the limit is 2.
        while (node.tag == static_cast<uint16_t>(NodeTag::ObjectComplementOf)) {
            if (node.end_field_row < node.first_field_row || node.arity() != 1)
                return common::fail(lib::encoded_invariant_error("class complement no longer has schema-2 shape"));
            // Tested before the increment, since wrapping to 0 would make the depth check pass.
            if (depth == UINT64_MAX)
                return common::fail(lib::encoded_resource_limit_error("class-complement depth overflowed"));
            ++depth;
            TW_TRY_STATUS(check_depth(depth));
            TW_TRY_STATUS(charge_named_class_work(budget_));
            chain.complement = node.node_id;
            TW_TRY_ASSIGN(uint32_t operand,
                          read_named_class_node_field(view_, node.first_field_row, 0, "class-complement operand"));
            TW_TRY_ASSIGN(node, read_node(view_, operand));
            // Only the parity matters: two complements cancel, while three act as one.
            chain.odd = !chain.odd;
        }
        chain.inner_is_entity_or_nominal = node.tag == static_cast<uint16_t>(NodeTag::Entity) ||
                                           node.tag == static_cast<uint16_t>(NodeTag::ObjectOneOf);
        // An even chain pushes nothing, so the inner result stands unchanged. An odd chain must be
        // pushed before the inner expression begins, so that it lies beneath any frame of that
        // expression and receives its final result.
        if (chain.odd) TW_TRY_STATUS(walk_.push(std::move(chain), kStackFailure));
        return begin_expression(node, depth, in_boolean_operand);
    }

    // Only sets up the frame; advance starts the operands later. The operand depth is checked here
    // once for the whole list, so a Boolean sitting exactly at the limit fails even when it has no
    // operands.
    EncodedStatus begin_boolean(const ResolvedCollection& operands, bool is_union, uint64_t depth) {
        if (depth == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("class-expression depth overflowed"));
        TW_TRY_STATUS(check_depth(depth + 1));
        Frame frame;
        frame.kind = FrameKind::boolean;
        frame.operands = operands;
        frame.is_union = is_union;
        frame.depth = depth;
        return walk_.push(std::move(frame), kStackFailure);
    }

    // On success this has either finished a result or left a frame on the stack. It does not check
    // the depth of the node it is given, which is left to the caller.
    EncodedStatus begin_expression(const EncodedNode& node, uint64_t depth, bool in_boolean_operand) {
        const auto tag = static_cast<NodeTag>(node.tag);
        switch (tag) {
            case NodeTag::Entity: {
                const std::optional<uint32_t> entity = reachable_entity_of_node(context_, node.node_id);
                if (!entity)
                    return common::fail(
                        lib::encoded_invariant_error("atomic class is absent from the reachable entity mapping"));
                if (*entity >= context_.entities().size())
                    return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
                // An entity that is not a class is not treated as an error: it finishes as not a
                // literal and is left to structural compilation.
                if (!entity_has_flag(context_, *entity, kEntityIsClass,
                                     [](std::string_view d) { return display_has_prefix(d, kClassPrefix); })) {
                    walk_.finish(ClassNormalForm::not_literal());
                    return {};
                }
                ClassLiteral literal;
                literal.kind = ClassLiteralKind::atomic_class;
                literal.id = *entity;
                literal.node = node.node_id;
                walk_.finish(ClassNormalForm::of(literal));
                return {};
            }
            case NodeTag::ObjectOneOf: {
                // A false result means the members do not form a usable nominal, which again is
                // not an error. A failed read is passed on as one.
                TW_TRY_ASSIGN(bool named, read_object_nominal_members(view_, context_, node.node_id, budget_));
                if (!named) {
                    walk_.finish(ClassNormalForm::not_literal());
                    return {};
                }
                ClassLiteral literal;
                literal.kind = ClassLiteralKind::nominal;
                // A nominal is identified by its node id, unlike an atomic class, whose id is an
                // entity index. Code that uses id must look at kind first.
                literal.id = node.node_id;
                literal.node = node.node_id;
                walk_.finish(ClassNormalForm::of(literal));
                return {};
            }
            case NodeTag::ObjectIntersectionOf:
            case NodeTag::ObjectUnionOf: {
                if (node.end_field_row < node.first_field_row || node.arity() != 1)
                    return common::fail(
                        lib::encoded_invariant_error("class Boolean expression no longer has schema-2 shape"));
                TW_TRY_ASSIGN(ResolvedCollection operands,
                              roles::read_collection_field(view_, node, 0, "class Boolean operands",
                                                           "class Boolean operands did not resolve to a collection"));
                return begin_boolean(operands, tag == NodeTag::ObjectUnionOf, depth);
            }
            case NodeTag::ObjectSomeValuesFrom:
            case NodeTag::ObjectAllValuesFrom:
            case NodeTag::ObjectHasValue:
            case NodeTag::ObjectHasSelf:
            case NodeTag::ObjectMinCardinality:
            case NodeTag::ObjectMaxCardinality:
            case NodeTag::ObjectExactCardinality:
            case NodeTag::DataSomeValuesFrom:
            case NodeTag::DataAllValuesFrom:
            case NodeTag::DataHasValue:
            case NodeTag::DataMinCardinality:
            case NodeTag::DataMaxCardinality:
            case NodeTag::DataExactCardinality: {
                // The step either settles the restriction without looking at a filler or names the
                // filler to normalise first, along with the depth to use for it.
                TW_TRY_ASSIGN(RestrictionStep step, begin_restriction_normal_form(view_, context_, node, depth,
                                                                                  in_boolean_operand, budget_));
                if (step.done) {
                    walk_.finish(*step.done);
                    return {};
                }
                Frame frame;
                frame.kind = FrameKind::restriction;
                frame.node = node;
                frame.in_boolean_operand = in_boolean_operand;
                frame.cardinality_is_zero = step.cardinality_is_zero;
                // Pushed before the filler begins, so the filler's result is delivered to this
                // frame. The filler gets false for in_boolean_operand because it is an operand of
                // the restriction, not of the surrounding Boolean.
                TW_TRY_STATUS(walk_.push(std::move(frame), kStackFailure));
                return begin_literal(step.filler, step.filler_depth, false);
            }
            default:
                walk_.finish(ClassNormalForm::not_literal());
                return {};
        }
    }

    // Complement and restriction frames need exactly one result, so they are popped here and
    // finish with their own. A Boolean frame normally stays on the stack to collect more operands.
    EncodedStatus deliver() {
        Frame& frame = walk_.frames.back();
        const ClassNormalForm form = walk_.result;
        switch (frame.kind) {
            case FrameKind::complement: {
                // Copied because pop_back destroys the frame that the reference points to. The
                // restriction case copies its frame for the same reason.
                const Frame chain = frame;
                walk_.frames.pop_back();
                // Only a literal can be complemented here. A complex or not-a-literal outcome
                // passes through the complement unchanged.
                if (!form.is_literal()) {
                    walk_.finish(form);
                    return {};
                }
                TW_TRY_ASSIGN(ClassLiteral complemented,
                              resolve_complemented_atomic_class(view_, context_, form.literal, chain.complement,
                                                                chain.inner_is_entity_or_nominal));
                walk_.finish(ClassNormalForm::of(complemented));
                return {};
            }
            case FrameKind::restriction: {
                const Frame waiting = frame;
                walk_.frames.pop_back();
                // The filler is handed over as an optional literal, so the restriction can be
                // finished even when the filler did not reduce to one.
                TW_TRY_ASSIGN(ClassNormalForm done,
                              finish_restriction_normal_form(context_, waiting.node, waiting.in_boolean_operand,
                                                             waiting.cardinality_is_zero, form.as_literal()));
                walk_.finish(done);
                return {};
            }
            case FrameKind::boolean:
                return take_operand(frame, form);
        }
        return {};
    }

    // Returning without finishing a result leaves the frame on top, so advance goes on to the next
    // operand.
    EncodedStatus take_operand(Frame& frame, const ClassNormalForm& form) {
        // A complex operand does not end the walk, because a later absorbing one can still decide
        // the result: a union of A, a complex operand and owl:Thing is owl:Thing.
        if (form.outcome == ClassNormalForm::Outcome::complex) {
            frame.complex_seen = true;
            return {};
        }
        // One such operand makes the whole Boolean not a literal, and the remaining operands are
        // not visited. This holds even if an absorbing operand was seen earlier, so the outcome
        // does not depend on operand order. The frame reference is dead after the pop and must not
        // be used again.
        if (form.outcome == ClassNormalForm::Outcome::not_a_literal) {
            walk_.frames.pop_back();
            walk_.finish(ClassNormalForm::not_literal());
            return {};
        }
        const ClassLiteral& literal = form.literal;
        const std::span<const EntitySymbol> entities = context_.entities();
        const bool positive_atomic = literal.kind == ClassLiteralKind::atomic_class && !literal.negated;
        if (positive_atomic) {
            if (literal.id >= entities.size())
                return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
            // owl:Thing absorbs a union and owl:Nothing absorbs an intersection. The neutral test
            // further down uses the opposite pairing.
            if (entity_display_is(context_, literal.id, frame.is_union ? kThingDisplay : kNothingDisplay)) {
                if (!frame.absorbing) frame.absorbing = literal;
                return {};
            }
        }
        // Once an absorbing operand is known, other literals cannot change the result. They are
        // still normalised, since one that is not a literal would override it.
        if (frame.absorbing) return {};
        if (positive_atomic &&
            entity_display_is(context_, literal.id, frame.is_union ? kNothingDisplay : kThingDisplay)) {
            if (!frame.neutral) frame.neutral = literal;
            return {};
        }
        // Comparing with the first regular literal is enough: A, A stays a single literal, while
        // A, B sets several, and nothing later clears it.
        if (!frame.regular) frame.regular = literal;
        else if (!same_class_literal(*frame.regular, literal)) frame.several = true;
        return {};
    }

    // Only Boolean frames have operands left to start. Complement and restriction frames are
    // pushed together with the start of their inner expression, so meeting one here means its
    // result was lost.
    EncodedStatus advance() {
        Frame& frame = walk_.frames.back();
        if (frame.kind != FrameKind::boolean)
            return common::fail(lib::encoded_invariant_error("class normalization frame lost its operand"));
        if (frame.next < frame.operands.item_count) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t operand,
                          roles::read_member_node(view_, frame.operands, frame.next, "class Boolean operand",
                                                  "class Boolean operand did not resolve to a node"));
            // Moved on before the operand begins, because begin_literal can push onto the stack
            // that holds this frame, and the reference should not be used after that.
            ++frame.next;
            return begin_literal(operand, frame.depth + 1, true);
        }
        // An empty operand list leaves all the fields unset and stays not a literal.
        ClassNormalForm out = ClassNormalForm::not_literal();
        // The order sets the precedence. In an intersection, owl:Nothing wins over everything
        // collected; A with B is complex; A with owl:Thing gives A; owl:Thing alone gives
        // owl:Thing. The neutral literal is therefore used only when no other operand was
        // collected.
        if (frame.absorbing) out = ClassNormalForm::of(*frame.absorbing);
        else if (frame.complex_seen || frame.several) out = ClassNormalForm::complex_form();
        else if (frame.regular) out = ClassNormalForm::of(*frame.regular);
        else if (frame.neutral) out = ClassNormalForm::of(*frame.neutral);
        // The frame goes before the result is finished, so deliver finds the enclosing frame on
        // top.
        walk_.frames.pop_back();
        walk_.finish(out);
        return {};
    }

    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    // Shared with the caller and charged as the walk goes, so work adds up across calls that use
    // the same budget.
    NamedClassBudget& budget_;
    // Holds the waiting frames and the latest finished result, through which the begin_ methods,
    // deliver and advance pass values to one another.
    ExpressionStack<Frame, ClassNormalForm> walk_;
};

// The entry point: peels complement chains and complements the result.
template <class View>
EncodedResult<ClassNormalForm> normalize_class_literal(const EncodedView<View>& view, const SliceSymbolContext& context,
                                                       uint32_t node, uint64_t depth, bool in_boolean_operand,
                                                       NamedClassBudget& budget) {
    ClassNormalizer<View> normalizer(view, context, budget);
    return normalizer.literal(node, depth, in_boolean_operand);
}

// The same for a node that is not an ObjectComplementOf.
template <class View>
EncodedResult<ClassNormalForm> normalize_class_expression_node(const EncodedView<View>& view,
                                                               const SliceSymbolContext& context, uint32_t node,
                                                               uint64_t depth, bool in_boolean_operand,
                                                               NamedClassBudget& budget) {
    ClassNormalizer<View> normalizer(view, context, budget);
    return normalizer.expression(node, depth, in_boolean_operand);
}

// The intersection (or union) of the nodes an operand list references.
template <class View>
EncodedResult<ClassNormalForm> normalize_class_boolean_operands(const EncodedView<View>& view,
                                                                const SliceSymbolContext& context,
                                                                uint64_t first_item_row, uint64_t count, bool is_union,
                                                                uint64_t depth, NamedClassBudget& budget) {
    ClassNormalizer<View> normalizer(view, context, budget);
    return normalizer.boolean_operands(first_item_row, count, is_union, depth);
}

// Normalises a filler outside any Boolean and reduces the outcome to an optional literal. Callers
// that must tell complex from not a literal need normalize_class_literal instead.
template <class View>
EncodedResult<std::optional<ClassLiteral>> normalize_restriction_filler_literal(const EncodedView<View>& view,
                                                                                const SliceSymbolContext& context,
                                                                                uint32_t node, uint64_t depth,
                                                                                NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form, normalize_class_literal(view, context, node, depth, false, budget));
    return form.as_literal();
}

// Treats the list as a union at depth 0, so its operands are normalised at depth 1. The outcome is
// reduced to an optional literal, as for fillers.
template <class View>
EncodedResult<std::optional<ClassLiteral>> normalize_class_boolean_operand(const EncodedView<View>& view,
                                                                           const SliceSymbolContext& context,
                                                                           uint64_t first_item_row, uint64_t count,
                                                                           NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form,
                  normalize_class_boolean_operands(view, context, first_item_row, count, true, 0, budget));
    return form.as_literal();
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
