// Bodies of the data-range compiler; included by recursive_data_ranges.hpp.
#pragma once

#include <algorithm>
#include <string>

#include "encoded/named_classes/literals/literal_representation.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

// The recursive compiler, one frame per data Boolean whose operands are
// still being compiled. A frame carries the complement flag its operands
// are compiled under and the operator the Boolean has after De Morgan.
template <class View>
class RecursiveDataRangeCompiler {
public:
    // The view, the context and the budget are held by reference and must outlive the compiler;
    // the budget is shared with the caller, so what is charged here counts against the caller's
    // limits.
    RecursiveDataRangeCompiler(const EncodedView<View>& view, const SliceSymbolContext& context,
                               AnonymousScopeMaps maps, NamedClassBudget& budget)
        : view_(view), context_(context), maps_(maps), budget_(budget) {}

    // The first call to begin either leaves a finished result, for an atom or a range that is not
    // handled, or pushes the outermost frame. From there advance starts the next operand of the
    // innermost frame, and deliver hands a finished operand to the frame waiting for it. The same
    // result slot serves inner operands and the final answer.
    EncodedResult<std::optional<CompiledDataRange>> run(uint32_t node, bool complemented, uint64_t depth) {
        walk_.reset();
        TW_TRY_STATUS(begin(node, complemented, depth));
        return walk_.run([&] { return advance(); }, [&] { return deliver(); });
    }

private:
    static constexpr std::string_view kStackFailure = "recursive data-range stack allocation failed";

    // One open Boolean. It is filled in by begin, gathers terms through deliver and is used up by
    // conclude.
    struct Frame {
        bool complemented = false;
        bool intersection = false;
        // The level at which each operand starts, with this Boolean's own level already counted.
        // All siblings start from this same value, so a deep operand does not use up the depth of
        // the one after it.
        uint64_t operand_depth = 0;
        ResolvedCollection operands{};
        // Index of the next operand to start, relative to the first item row of the collection. It
        // reaches item_count once every operand has been started.
        uint64_t next = 0;
        // Operands compiled so far, after melting; they can outnumber the source operands.
        // Conclude removes neutral terms and repeats and puts the rest in key order.
        std::vector<CompiledDataRange> terms;
    };

    // Complements and Booleans each cost one level. From depth 0, the complement of an
    // intersection reaches 1 at the complement and 2 at the intersection, so its operands start at
    // 2. The overflow test has to come before the increment, because an unsigned wrap to 0 would
    // pass the limit check.
    EncodedStatus enter_level(uint64_t& depth) {
        if (depth == UINT64_MAX) return common::fail(err_encoded_resource_limit("data-range depth overflowed"));
        ++depth;
        return check_named_class_limit(depth, budget_.limits.expression_depth, kDataRangeDepthName);
    }

    // Ends in one of three ways when nothing fails: a finished atom, a finished none, or a new
    // frame with no result yet. Both depth and complemented are local copies, updated as
    // complements are peeled off, so the caller's frame keeps its own values.
    EncodedStatus begin(uint32_t node_id, bool complemented, uint64_t depth) {
        using lib::encoded_invariant_error;
        TW_TRY_ASSIGN(EncodedNode node, read_node(view_, node_id));
        // Complements are peeled in a loop and need no frame. Each one flips the flag and costs a
        // level: two complements around A leave the flag as it came in, but the depth has grown by
        // 2. Charging every step bounds the work on a long chain.
        while (node.tag == NodeTag::DataComplementOf) {
            if (node.end_field_row < node.first_field_row || node.arity() != 1)
                return common::fail(encoded_invariant_error("recursive data complement no longer has schema-2 shape"));
            TW_TRY_STATUS(enter_level(depth));
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(uint32_t operand, read_named_class_node_field(view_, node.first_field_row, 0,
                                                                        "recursive data-complement operand"));
            TW_TRY_ASSIGN(node, read_node(view_, operand));
            complemented = !complemented;
        }
        TW_TRY_ASSIGN(std::optional<DataRangeLiteral> literal,
                      classify_data_range_node(view_, context_, node.node_id, depth, budget_));
        if (literal && is_atom_literal(*literal)) {
            // The sign reported by the classifier and the sign gathered from the peeled
            // complements combine by exclusive or, so two negations cancel: a negated atom met
            // under a complement comes out as the plain atom.
            const bool complement = (literal->kind == DataRangeLiteralKind::negated_atom) != complemented;
            TW_TRY_ASSIGN(AtomicDataRange range, atomic_range(literal->atom, depth, complement));
            walk_.finish(CompiledDataRange(std::move(range)));
            return {};
        }
        // A node that is neither an atom nor a data Boolean gives none, which is not an error. If
        // frames are open, deliver then turns each enclosing Boolean into none as well.
        if (node.tag != NodeTag::DataIntersectionOf && node.tag != NodeTag::DataUnionOf) {
            walk_.finish(std::nullopt);
            return {};
        }
        if (node.end_field_row < node.first_field_row || node.arity() != 1)
            return common::fail(
                encoded_invariant_error("recursive data Boolean expression no longer has schema-2 shape"));
        TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view_, node.first_field_row));
        TW_TRY_ASSIGN(EncodedComponent component,
                      expect_validated_component(present, "recursive data Boolean operands"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
        const auto* operands = std::get_if<ResolvedCollection>(&resolved);
        if (operands == nullptr)
            return common::fail(
                encoded_invariant_error("recursive data Boolean operands did not resolve to a collection"));
        // A source Boolean with fewer than two operands breaks an invariant and is an error.
        // Coming down to one operand later, in conclude, is an ordinary outcome.
        if (operands->item_count < 2)
            return common::fail(encoded_invariant_error("recursive data Boolean expression has fewer than two operands"));
        // The level is entered before the frame is built, so a Boolean beyond the depth limit is
        // refused before it takes any stack.
        TW_TRY_STATUS(enter_level(depth));
        Frame frame;
        frame.complemented = complemented;
        // De Morgan: a complement swaps the operator, while the operands are compiled under the
        // same flag. For the complement of DataIntersectionOf(A, B), true != true gives false, so
        // the frame is a union, and its terms become the complements of A and B.
        frame.intersection = complemented != (node.tag == NodeTag::DataIntersectionOf);
        frame.operand_depth = depth;
        // The pointer refers into the local `resolved`, so the collection is copied into the
        // frame, which lives on after this call returns.
        frame.operands = *operands;
        return walk_.push(std::move(frame), kStackFailure);
    }

    // The atom `a` (its complement when `complement`) at level `depth`.
    EncodedResult<AtomicDataRange> atomic_range(uint32_t atom, uint64_t depth, bool complement) {
        // Two keys are kept: operand_key is the key of the bare atom, and key is that of the range
        // itself. They are equal for a plain atom and differ for a complement.
        AtomicDataRange range;
        TW_TRY_ASSIGN(range.operand_key, write_canonical_node_named_class(view_, atom, maps_, 0, budget_));
        TW_TRY_ASSIGN(EncodedNode atom_node, read_node(view_, atom));
        // A named entity adds no seed of its own; any other atom does. A complement adds one more
        // for itself, so a complemented DataOneOf yields two seeds, a complemented named datatype
        // one and a plain named datatype none.
        if (atom_node.tag != NodeTag::Entity) {
            TW_TRY_ASSIGN(ExpressionSeed seed, literals::data_range_seed(range.operand_key, atom_node.tag, budget_));
            TW_TRY_STATUS(collect_data_range_seeds(range.seeds, std::move(seed), budget_));
        }
        if (complement) {
            TW_TRY_ASSIGN(range.key, data_complement_key(range.operand_key, budget_));
            TW_TRY_ASSIGN(ExpressionSeed seed,
                          literals::data_range_seed(range.key, tag_value(NodeTag::DataComplementOf), budget_));
            TW_TRY_STATUS(collect_data_range_seeds(range.seeds, std::move(seed), budget_));
        } else {
            // The plain atom holds its key twice, so the second copy is charged before it is
            // allocated, and a failed allocation comes back as a status.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, range.operand_key.size()));
            TW_TRY_STATUS(lib::guard_allocation("recursive data-range key allocation failed",
                                                [&] { range.key = range.operand_key; }));
        }
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 104));
        range.literal = DataRangeLiteral{complement ? DataRangeLiteralKind::negated_atom
                                                    : DataRangeLiteralKind::positive_atom,
                                         atom, atom, depth};
        range.mode = complement ? AtomicRangeMode::complement : AtomicRangeMode::atom;
        return range;
    }

    // Takes the operand just finished into the innermost open frame. A none closes that frame with
    // none and skips its remaining operands. Repeated for each enclosing frame, this makes a
    // single unhandled operand turn the whole range into none.
    EncodedStatus deliver() {
        Frame& frame = walk_.frames.back();
        if (!walk_.result) {
            walk_.frames.pop_back();
            walk_.finish(std::nullopt);
            return {};
        }
        // A moved-from optional still holds a value, so the slot must be reset explicitly, or the
        // used operand would still look like a result.
        CompiledDataRange operand = std::move(*walk_.result);
        walk_.result.reset();
        // Splicing one level is enough. The inner Boolean melted its own operands in the same way,
        // so what it holds are atoms or Booleans of the other operator. In DataUnionOf(A,
        // complement of DataIntersectionOf(B, C)) the inner range arrives as a union, and the
        // terms become A, complement of B and complement of C.
        if (auto* boolean = std::get_if<BooleanDataRange>(&operand.form);
            boolean != nullptr && boolean->intersection == frame.intersection) {
            for (CompiledDataRange& inner : boolean->operands)
                TW_TRY_STATUS(push_normalized_data_term(frame.terms, std::move(inner), budget_));
            return {};
        }
        return push_normalized_data_term(frame.terms, std::move(operand), budget_);
    }

    // Starts one operand per call, or closes the frame once all have been started and delivered.
    EncodedStatus advance() {
        Frame& frame = walk_.frames.back();
        if (frame.next < frame.operands.item_count) {
            TW_TRY_STATUS(charge_named_class_work(budget_));
            TW_TRY_ASSIGN(std::optional<EncodedComponent> item,
                          read_item_component(view_, frame.operands.first_item_row + frame.next));
            TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(item, "recursive data Boolean operand"));
            TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view_, component));
            const auto* ref = std::get_if<ResolvedNode>(&resolved);
            if (ref == nullptr)
                return common::fail(
                    lib::encoded_invariant_error("recursive data Boolean operand did not resolve to a node"));
            // The index moves on before begin runs, since begin may push a frame and thereby move
            // the storage that `frame` refers to. For the same reason nothing reads `frame` after
            // that call.
            ++frame.next;
            return begin(ref->node_id, frame.complemented, frame.operand_depth);
        }
        // Conclude moves the terms out of the frame, so the frame must stay on the stack until it
        // returns; only then is it popped and the result passed on to the frame below or to the
        // caller.
        TW_TRY_ASSIGN(std::optional<CompiledDataRange> out, conclude(frame));
        walk_.frames.pop_back();
        walk_.finish(std::move(out));
        return {};
    }

    EncodedResult<std::optional<CompiledDataRange>> conclude(Frame& frame) {
        // rdfs:Literal and its complement are the top and bottom ranges. The
        // literal normaliser reduces a Boolean they decide, and one they
        // leave a single operand of, before it gets here; beside a nested
        // Boolean, as in DataIntersectionOf(rdfs:Literal, DataUnionOf(A, B)),
        // they reach this frame, and declining the range would leave a legal
        // axiom uncompiled. A neutral one is dropped and an absorbing one is
        // the range.
        std::optional<CompiledDataRange> neutral;
        // Write position for compacting the terms in place: those kept slide down over the neutral
        // ones without changing their order.
        size_t kept = 0;
        for (size_t k = 0; k < frame.terms.size(); ++k) {
            const auto* atom = std::get_if<AtomicDataRange>(&frame.terms[k].form);
            if (atom != nullptr) {
                // Atoms built by atomic_range are either plain or complemented, so a synthetic one
                // here means that an invariant is broken.
                if (atom->mode == AtomicRangeMode::synthetic)
                    return common::fail(
                        lib::encoded_invariant_error("recursive data Boolean contains a synthetic atomic operand"));
                TW_TRY_ASSIGN(bool literal, lookup_atomic_datatype(view_, context_, atom->literal.atom, false));
                if (literal) {
                    const bool top = atom->mode == AtomicRangeMode::atom;
                    // Top decides a union and bottom decides an intersection. Top in a union gives
                    // true != false and bottom in an intersection false != true, and either is
                    // returned as the whole range. Top in an intersection and bottom in a union
                    // compare equal and are neutral.
                    if (top != frame.intersection) return std::optional<CompiledDataRange>(std::move(frame.terms[k]));
                    // The first neutral term is set aside in case nothing else remains: an
                    // intersection whose terms are all rdfs:Literal is rdfs:Literal itself.
                    if (!neutral) neutral = std::move(frame.terms[k]);
                    continue;
                }
            }
            // The guard avoids moving a term onto itself, which could leave it emptied.
            if (kept != k) frame.terms[kept] = std::move(frame.terms[k]);
            ++kept;
        }
        frame.terms.erase(frame.terms.begin() + static_cast<std::ptrdiff_t>(kept), frame.terms.end());
        // At least two terms were delivered to every frame, so an empty list here means that all
        // of them were neutral and `neutral` holds a value.
        if (frame.terms.empty()) return neutral;
        // Key order makes the Boolean's key independent of the order in which operands were
        // written, and puts equal keys side by side, which std::unique below relies on.
        TW_TRY_STATUS(charge_named_class_sort(budget_, frame.terms.size()));
        std::stable_sort(frame.terms.begin(), frame.terms.end(),
                         [](const CompiledDataRange& a, const CompiledDataRange& b) {
                             return key_less(a.structural_key(), b.structural_key());
                         });
        // Flattening can bring one operand in twice, as in
        // DataUnionOf(A, DataUnionOf(A, B)); a Boolean is idempotent, so the
        // repeat is dropped rather than the whole range declined, which would
        // leave a legal axiom uncompiled. A range that comes down to one
        // operand is that operand.
        const auto repeats = std::unique(frame.terms.begin(), frame.terms.end(),
                                         [](const CompiledDataRange& a, const CompiledDataRange& b) {
                                             return key_equal(a.structural_key(), b.structural_key());
                                         });
        frame.terms.erase(repeats, frame.terms.end());
        // A single survivor is returned without a Boolean around it. It may itself be a Boolean of
        // the other operator, which the parent frame can then melt: within a union,
        // DataIntersectionOf(rdfs:Literal, DataUnionOf(A, B)) contributes A and B directly.
        if (frame.terms.size() == 1) return std::optional<CompiledDataRange>(std::move(frame.terms.front()));
        BooleanDataRange boolean;
        // The key is computed from the sorted, distinct terms while the frame still owns them; the
        // move into `boolean` has to come afterwards.
        TW_TRY_ASSIGN(boolean.key, encode_set_key_recursive_data_boolean(
                                       frame.intersection, frame.terms,
                                       [](const CompiledDataRange& t) -> const StructuralKey& { return t.structural_key(); },
                                       budget_));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 56));
        boolean.operands = std::move(frame.terms);
        boolean.intersection = frame.intersection;
        return std::optional<CompiledDataRange>(CompiledDataRange(std::move(boolean)));
    }

    const EncodedView<View>& view_;
    const SliceSymbolContext& context_;
    AnonymousScopeMaps maps_;
    NamedClassBudget& budget_;
    // The open frames, innermost last, and the result slot through which begin, advance and
    // deliver pass finished ranges.
    ExpressionStack<Frame, std::optional<CompiledDataRange>> walk_;
};

template <class View>
EncodedResult<std::optional<CompiledDataRange>> compile_recursive_data_range(const EncodedView<View>& view,
                                                                             const SliceSymbolContext& context,
                                                                             uint32_t node_id, bool complemented,
                                                                             uint64_t depth, AnonymousScopeMaps maps,
                                                                             NamedClassBudget& budget) {
    RecursiveDataRangeCompiler<View> compiler(view, context, maps, budget);
    return compiler.run(node_id, complemented, depth);
}

// Peels the complements, flattens the operands into signed atoms, then builds keys, seeds and the
// sorted operand list. It is stricter than the recursive compiler: rdfs:Literal among the atoms, a
// repeated operand or fewer than two atoms gives none here, where conclude would reduce the
// Boolean. Budget charged before a none stays spent.
template <class View>
EncodedResult<std::optional<NormalizedDataBoolean>> normalize_data_boolean_expression(const EncodedView<View>& view,
                                                                                       const SliceSymbolContext& context,
                                                                                       uint32_t node_id,
                                                                                       AnonymousScopeMaps maps,
                                                                                       NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    using Result = std::optional<NormalizedDataBoolean>;
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // Only the count is kept, since its parity gives the polarity and its size the depth. Three
    // complements around an intersection give level 4 and, being odd, a union of complemented
    // operands.
    uint64_t complements = 0;
    while (node.tag == NodeTag::DataComplementOf) {
        if (node.end_field_row < node.first_field_row || node.arity() != 1)
            return common::fail(encoded_invariant_error("data complement no longer has schema-2 shape"));
        if (complements == UINT64_MAX) return common::fail(err_data_boolean_complement_depth_overflowed());
        ++complements;
        TW_TRY_STATUS(check_named_class_limit(complements, budget.limits.expression_depth, kDataRangeDepthName));
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(uint32_t operand,
                      read_named_class_node_field(view, node.first_field_row, 0, "data-complement operand"));
        TW_TRY_ASSIGN(node, read_node(view, operand));
    }
    if (node.tag != NodeTag::DataIntersectionOf && node.tag != NodeTag::DataUnionOf) return Result();
    if (node.end_field_row < node.first_field_row || node.arity() != 1)
        return common::fail(encoded_invariant_error("data Boolean expression no longer has schema-2 shape"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_validated_component(present, "data Boolean operands"));
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    const auto* operands = std::get_if<ResolvedCollection>(&resolved);
    if (operands == nullptr)
        return common::fail(encoded_invariant_error("data Boolean operands did not resolve to a collection"));
    if (operands->item_count < 2)
        return common::fail(encoded_invariant_error("data Boolean expression has fewer than two operands"));
    if (complements == UINT64_MAX) return common::fail(err_encoded_resource_limit("data-range depth overflowed"));
    const uint64_t level = complements + 1;
    TW_TRY_STATUS(check_named_class_limit(level, budget.limits.expression_depth, kDataRangeDepthName));
    const bool odd = complements % 2 == 1;
    const bool intersection = (node.tag == NodeTag::DataIntersectionOf) != odd;

    std::vector<FlatDataLiteral> flat;
    for (uint64_t k = 0; k < operands->item_count; ++k) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_ASSIGN(std::optional<EncodedComponent> item, read_item_component(view, operands->first_item_row + k));
        TW_TRY_ASSIGN(EncodedComponent item_component, expect_validated_component(item, "data Boolean operand"));
        TW_TRY_ASSIGN(ResolvedComponent<View> resolved_item, resolve_component(view, item_component));
        const auto* ref = std::get_if<ResolvedNode>(&resolved_item);
        if (ref == nullptr)
            return common::fail(encoded_invariant_error("data Boolean operand did not resolve to a node"));
        // Each operand is flattened under the shared polarity and against the operator after De
        // Morgan, adding its atoms to `flat`. One operand that does not fit ends the attempt, and
        // the atoms gathered so far are discarded.
        TW_TRY_ASSIGN(bool flattened,
                      flatten_nested_data_boolean(view, context, ref->node_id, odd, intersection, level, flat, budget));
        if (!flattened) return Result();
    }
    if (flat.size() < 2) return Result();
    // This check compares node ids pairwise, before any key is built. An atom and its complement
    // differ in sign and do not count as a repeat. The rdfs:Literal test ignores the sign, so its
    // complement leads to none too.
    for (size_t k = 0; k < flat.size(); ++k) {
        TW_TRY_ASSIGN(bool top, lookup_atomic_datatype(view, context, flat[k].atom, false));
        if (top) return Result();
        for (size_t earlier = 0; earlier < k; ++earlier)
            if (flat[earlier].atom == flat[k].atom && flat[earlier].negated == flat[k].negated) return Result();
    }

    // Ties each literal to its key, so that sorting by key carries the literal along.
    struct Entry {
        StructuralKey key;
        DataRangeLiteral literal;
    };
    const uint64_t n = flat.size();
    uint64_t entry_bytes = 0;
    // The product is checked before it is charged, because a wrapped value would charge far less
    // than the vector takes.
    if (__builtin_mul_overflow(n, uint64_t{48}, &entry_bytes)) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entry_bytes));
    std::vector<Entry> entries;
    TW_TRY_STATUS(lib::reserve_exact(entries, n, "data Boolean key allocation failed"));
    NormalizedDataBoolean out;
    for (const FlatDataLiteral& literal : flat) {
        TW_TRY_ASSIGN(StructuralKey operand_key, write_canonical_node_named_class(view, literal.atom, maps, 0, budget));
        TW_TRY_ASSIGN(EncodedNode atom_node, read_node(view, literal.atom));
        // A negated operand that is not a named entity needs a seed for the bare atom as well as
        // for its complement, so the atom's seed is collected before the sign is looked at.
        if (atom_node.tag != NodeTag::Entity) {
            TW_TRY_ASSIGN(ExpressionSeed seed, literals::data_range_seed(operand_key, atom_node.tag, budget));
            TW_TRY_STATUS(collect_data_range_seeds(out.seeds, std::move(seed), budget));
        }
        Entry entry;
        entry.literal = DataRangeLiteral{literal.negated ? DataRangeLiteralKind::negated_atom
                                                         : DataRangeLiteralKind::positive_atom,
                                         literal.atom, literal.atom, literal.depth};
        // From here the operand's key is that of the signed range: the complement's key when
        // negated, otherwise the atom's key, moved because it is not needed again.
        if (literal.negated) {
            TW_TRY_ASSIGN(entry.key, data_complement_key(operand_key, budget));
            TW_TRY_ASSIGN(ExpressionSeed seed,
                          literals::data_range_seed(entry.key, tag_value(NodeTag::DataComplementOf), budget));
            TW_TRY_STATUS(collect_data_range_seeds(out.seeds, std::move(seed), budget));
        } else {
            entry.key = std::move(operand_key);
        }
        entries.push_back(std::move(entry));
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, n));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return key_less(a.key, b.key); });
    // Two different nodes can be equal in structure, such as two separate DataOneOf nodes with the
    // same content. The id comparison above lets them through; equal keys, adjacent after the
    // sort, catch them here.
    for (size_t k = 1; k < entries.size(); ++k)
        if (key_equal(entries[k - 1].key, entries[k].key)) return Result();
    TW_TRY_ASSIGN(out.key, encode_set_key_data_boolean(
                               intersection, entries, [](const Entry& e) -> const StructuralKey& { return e.key; },
                               budget));
    // The Boolean gets a seed of its own, tagged with the operator after De Morgan and not with
    // the tag in the source. The recursive compiler's conclude adds no such seed.
    TW_TRY_ASSIGN(ExpressionSeed boolean_seed,
                  literals::data_range_seed(
                      out.key, tag_value(intersection ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf), budget));
    TW_TRY_STATUS(collect_data_range_seeds(out.seeds, std::move(boolean_seed), budget));
    // Sorting waits until the Boolean's own seed is in. Operands may share a seed: an anonymous
    // atom beside its own complement asks for the atom's seed twice, and one is kept.
    TW_TRY_STATUS(sort_unique_seeds(out.seeds, budget));
    uint64_t operand_bytes = 0;
    if (__builtin_mul_overflow(n, uint64_t{24}, &operand_bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, operand_bytes));
    TW_TRY_STATUS(lib::reserve_exact(out.operands, n, "normalized data Boolean operand allocation failed"));
    // The operands follow the entry order, the same order from which the key was encoded.
    for (const Entry& entry : entries) out.operands.push_back(entry.literal);
    out.intersection = intersection;
    return Result(std::move(out));
}

// An atom is looked up through its node and sign, a nested definition through the key of its
// generated datatype. That datatype must already be among the symbols; a key that is not found is
// reported as a failure, not as none.
template <class View>
EncodedResult<DataRangeOperand> resolve_nested_generated_data_definition(
    const EncodedView<View>& view, const SliceSymbolContext& context, std::span<const rules::SymbolValue> symbols,
    const DataDefinitionOperand& operand, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    if (const auto* atom = std::get_if<DataAtomOperand>(&operand))
        return lookup_atomic_data_range_symbol(view, context, symbols, atom->atom, atom->negated, maps, budget);
    // Anything that is not an atom is taken to be nested; std::get would throw for a further
    // alternative, so a new operand kind has to be handled before this point.
    const auto& nested = std::get<NestedDataOperand>(operand);
    TW_TRY_ASSIGN(std::optional<uint64_t> position, find_data_range_symbol(symbols, nested.generated_key, budget));
    return data_range_operand_at(position, false, "nested generated data definition symbol disappeared",
                                 "nested generated data definition range ID exceeds u32");
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
