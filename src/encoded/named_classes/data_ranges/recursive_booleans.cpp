// Nested data Booleans are expanded with an explicit stack: each frame
// collects its operands, and a nested Boolean's frame hands its generated
// key back to the frame below when its own definition is appended.
#include "encoded/named_classes/data_ranges/recursive_booleans.hpp"

#include <algorithm>

#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

namespace {

// `key` decides order and distinctness while the frame is closed; `operand` is what the definition
// finally stores. A nested Boolean carries its generated key in both.
struct WorkingOperand {
    StructuralKey key;
    DataDefinitionOperand operand;
};

// One Boolean under expansion. `next` is the first operand not yet taken and equals
// operands.size(), since both grow together. `boolean` is borrowed, so the input tree must outlive
// the stack.
struct DataFrame {
    const BooleanDataRange* boolean = nullptr;
    bool selected = false;
    SeedCollection seeds;
    std::vector<WorkingOperand> operands;
    size_t next = 0;
};

// What differs between the data member and the datatype member.
struct DataWords {
    const char* working_failure;
    const char* synthetic;
    const char* distinct;
    // Bytes charged per operand when close_operands builds the final list.
    uint64_t final_charge;
    const char* final_failure;
};

constexpr DataWords kDataWords{"recursive data definition operand allocation failed",
                               "recursive data definition contains a synthetic atomic operand",
                               "recursive data definition lost distinct operands", 32,
                               "recursive generated operand allocation failed"};
// Used only for the bottom frame of a datatype Boolean; the Booleans nested in it are expanded
// with kDataWords.
constexpr DataWords kDatatypeWords{"datatype Boolean operand allocation failed",
                                   "datatype Boolean definition contains a synthetic atomic operand",
                                   "recursive datatype Boolean definition lost distinct operands", 32,
                                   "datatype Boolean operand result allocation failed"};

uint16_t data_tag(bool intersection) {
    return static_cast<uint16_t>(intersection ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf);
}

// Prepares a frame before any operand is taken: it seeds the Boolean's own key, then charges and
// reserves the operand list.
EncodedStatus open_frame(DataFrame& frame, const BooleanDataRange& boolean, bool selected, const DataWords& words,
                         NamedClassBudget& budget) {
    frame.boolean = &boolean;
    frame.selected = selected;
    TW_TRY_ASSIGN(ExpressionSeed own, literals::data_range_seed(boolean.key, data_tag(boolean.intersection), budget));
    TW_TRY_STATUS(collect_data_range_seeds(frame.seeds, std::move(own), budget));
    // The product is checked before charging, so a huge operand count is reported as an overflow
    // instead of wrapping to a small charge.
    const auto charge = common::checked_mul(uint64_t{boolean.operands.size()}, uint64_t{56});
    if (!charge) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *charge));
    // Each operand is pushed once, either by take_atoms or by drain, so one slot per operand is
    // enough for the whole life of the frame.
    return lib::reserve_exact(frame.operands, boolean.operands.size(), words.working_failure);
}

// Opens the frame of `boolean` on top of the stack.
EncodedStatus push_frame(std::vector<DataFrame>& stack, const BooleanDataRange& boolean, bool selected,
                         const DataWords& words, NamedClassBudget& budget) {
    // The frame is built off the stack, so a failure while opening it leaves the stack as it was.
    // Growing the stack may move the frames, so references to them must not be used after this
    // call.
    DataFrame frame;
    TW_TRY_STATUS(open_frame(frame, boolean, selected, words, budget));
    TW_TRY_STATUS(lib::reserve_one_more(stack, words.working_failure));
    stack.push_back(std::move(frame));
    return {};
}

// Takes the frame's atomic operands up to its next nested Boolean; true
// when a nested Boolean is waiting at `next`.
EncodedResult<bool> take_atoms(DataFrame& frame, const DataWords& words, NamedClassBudget& budget) {
    const auto& operands = frame.boolean->operands;
    while (frame.next < operands.size()) {
        const auto* atomic = std::get_if<AtomicDataRange>(&operands[frame.next].form);
        // `next` stays on the nested Boolean; drain moves it on once that Boolean's generated key
        // has come back.
        if (!atomic) return true;
        if (atomic->mode == AtomicRangeMode::synthetic) return common::fail(lib::encoded_invariant_error(words.synthetic));
        for (const ExpressionSeed& seed : atomic->seeds) {
            // The collector takes its seed by move, but the input tree is const and must keep its
            // own, hence the copy.
            ExpressionSeed copy;
            TW_TRY_STATUS(lib::guard_allocation("data-range seed collection allocation failed", [&] { copy = seed; }));
            TW_TRY_STATUS(collect_data_range_seeds(frame.seeds, std::move(copy), budget));
        }
        WorkingOperand working;
        TW_TRY_STATUS(lib::guard_allocation(words.working_failure, [&] { working.key = atomic->key; }));
        // The operand keeps the atom's node and its sign apart, while the key above is taken from
        // the range as a whole.
        working.operand = DataAtomOperand{atomic->literal.atom,
                                          atomic->literal.kind == DataRangeLiteralKind::negated_atom};
        frame.operands.push_back(std::move(working));
        ++frame.next;
    }
    return false;
}

struct SortedOperands {
    std::vector<DataDefinitionOperand> operands;
    SeedCollection seeds;
};

// Sorts the operands, checks them distinct, seeds the set key and sorts the
// seeds.
EncodedResult<SortedOperands> close_operands(DataFrame& frame, const DataWords& words, NamedClassBudget& budget) {
    auto& working = frame.operands;
    TW_TRY_STATUS(charge_named_class_sort(budget, working.size()));
    // Sorted through positions: the operands themselves stay where they are.
    std::vector<uint32_t> order;
    TW_TRY_STATUS(lib::reserve_exact(order, working.size(), words.working_failure));
    // Positions are sorted in place of the operands: keys c, a, b give the order 1, 2, 0, which
    // then drives the set key and the final list alike.
    for (uint32_t i = 0; i < working.size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return key_less(working[a].key, working[b].key); });
    // Fewer than two operands count as repeated, so an empty or single-operand Boolean ends in the
    // same error as a duplicate. After sorting, equal keys are neighbours, so comparing adjacent
    // positions finds them.
    bool repeated = working.size() < 2;
    for (size_t i = 1; i < order.size() && !repeated; ++i)
        repeated = key_equal(working[order[i - 1]].key, working[order[i]].key);
    if (repeated) return common::fail(lib::encoded_invariant_error(words.distinct));
    const bool intersection = frame.boolean->intersection;
    // The set key is encoded in sorted order, so it does not depend on the order in which the
    // operands were written. Nested operands enter it by their generated keys, whereas the seed
    // from open_frame uses the Boolean's own key.
    TW_TRY_ASSIGN(StructuralKey set_key,
                  encode_set_key_recursive_data_definition(
                      intersection, order, [&](uint32_t i) -> const StructuralKey& { return working[i].key; },
                      budget));
    TW_TRY_ASSIGN(ExpressionSeed set_seed, literals::data_range_seed(set_key, data_tag(intersection), budget));
    TW_TRY_STATUS(collect_data_range_seeds(frame.seeds, std::move(set_seed), budget));
    // Runs after the last seed has been added, so the set seed is ordered with the others.
    TW_TRY_STATUS(sort_unique_seeds(frame.seeds, budget));
    const auto charge = common::checked_mul(uint64_t{working.size()}, words.final_charge);
    if (!charge) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *charge));
    SortedOperands out;
    TW_TRY_STATUS(lib::reserve_exact(out.operands, working.size(), words.final_failure));
    for (uint32_t i : order) out.operands.push_back(working[i].operand);
    out.seeds = std::move(frame.seeds);
    return out;
}

// Appends the definition of a finished frame; returns its generated key.
EncodedResult<StructuralKey> define(DataFrame& frame, uint32_t expression, const NamespaceBytes& ns,
                                    DefinitionPolarity polarity, std::vector<GeneratedDataDefinition>& out,
                                    NamedClassBudget& budget) {
    // kDataWords is right for every frame that gets here: the one bottom frame with other words is
    // never defined.
    TW_TRY_ASSIGN(SortedOperands sorted, close_operands(frame, kDataWords, budget));
    const BooleanDataRange& boolean = *frame.boolean;
    // The generated name comes from the namespace, the Boolean's own key and the polarity, not
    // from the set key.
    TW_TRY_ASSIGN(GeneratedEntity generated, generated_data_definition(ns, boolean.key,
                                                                       polarity == DefinitionPolarity::negative, budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, generated.key.size()));
    // Copied before generated.key is moved into the definition below; the caller needs it to refer
    // to this definition.
    StructuralKey result;
    TW_TRY_STATUS(lib::guard_allocation("recursive data definition allocation failed",
                                        [&] { result = generated.key; }));
    GeneratedDataDefinition definition;
    // Only a selected frame records the source expression. Nested frames are opened unselected, so
    // their definitions start with no source node.
    if (frame.selected) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
        TW_TRY_STATUS(lib::guard_allocation("recursive data definition expression allocation failed",
                                            [&] { definition.source_nodes.push_back(expression); }));
    }
    TW_TRY_STATUS(lib::guard_allocation("recursive data definition allocation failed",
                                        [&] { definition.key = boolean.key; }));
    definition.seeds = std::move(sorted.seeds);
    definition.operands = std::move(sorted.operands);
    definition.generated_key = std::move(generated.key);
    definition.generated_display = std::move(generated.display);
    definition.intersection = boolean.intersection;
    definition.polarity = polarity;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 176));
    TW_TRY_STATUS(lib::reserve_one_more(out, "recursive data definition allocation failed"));
    // A nested Boolean is finished before the one around it, so its definition comes earlier in
    // `out`.
    out.push_back(std::move(definition));
    return result;
}

// Runs the frames above `base` (the stack's size when called) to
// completion; every nested Boolean is expanded unselected.
EncodedStatus drain(std::vector<DataFrame>& stack, size_t base, const DataWords& bottom_words, bool define_bottom,
                    uint32_t expression,
                    const NamespaceBytes& ns, DefinitionPolarity polarity, std::vector<GeneratedDataDefinition>& out,
                    std::optional<StructuralKey>& finished, NamedClassBudget& budget) {
    // For A and (B or C), the bottom frame takes A and stops at the union. A second frame takes B
    // and C, is defined first and popped, and its key becomes the bottom frame's second operand.
    // The bottom frame then has nothing left to take and is defined last.
    while (stack.size() > base) {
        DataFrame& top = stack.back();
        const DataWords& words = stack.size() == base + 1 ? bottom_words : kDataWords;
        TW_TRY_ASSIGN(bool nested_waiting, take_atoms(top, words, budget));
        if (nested_waiting) {
            // This reference points into the input tree, not into the stack, so it stays valid
            // when push_frame grows the stack. `top` may not, hence the immediate restart of the
            // loop.
            const auto& nested = std::get<BooleanDataRange>(top.boolean->operands[top.next].form);
            TW_TRY_STATUS(push_frame(stack, nested, false, kDataWords, budget));
            continue;
        }
        // The bottom frame stays on the stack with its operands collected but not sorted, for the
        // caller to close.
        if (stack.size() == base + 1 && !define_bottom) return {};
        TW_TRY_ASSIGN(StructuralKey key, define(top, expression, ns, polarity, out, budget));
        stack.pop_back();
        if (stack.size() == base) {
            finished = std::move(key);
            return {};
        }
        DataFrame& parent = stack.back();
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, key.size()));
        WorkingOperand working;
        // The operand copies the key first, because the next line moves it away.
        working.operand = NestedDataOperand{key};
        working.key = std::move(key);
        parent.operands.push_back(std::move(working));
        // Steps past the nested Boolean that take_atoms stopped at; without this the same one
        // would be expanded again on the next round.
        ++parent.next;
    }
    return {};
}

}  // namespace

// Returns the generated key of the outermost Boolean, whose definition is the last one appended.
// Nested Booleans share its namespace and polarity. On failure, definitions already appended stay
// in `out`.
EncodedResult<StructuralKey> expand_recursive_data_definition(const BooleanDataRange& boolean, bool selected,
                                                              uint32_t expression, const NamespaceBytes& ns,
                                                              DefinitionPolarity polarity,
                                                              std::vector<GeneratedDataDefinition>& out,
                                                              NamedClassBudget& budget) {
    std::vector<DataFrame> stack;
    TW_TRY_STATUS(push_frame(stack, boolean, selected, kDataWords, budget));
    std::optional<StructuralKey> finished;
    TW_TRY_STATUS(drain(stack, 0, kDataWords, true, expression, ns, polarity, out, finished, budget));
    if (!finished) return common::fail(lib::encoded_invariant_error("recursive data definition lost its operands"));
    return std::move(*finished);
}

// Expands only the nested Booleans into definitions. The outermost one gets no generated name: its
// sorted operands and seeds go back to the caller, and `polarity` affects just the nested
// definitions.
EncodedResult<ExpandedDatatypeBoolean> expand_recursive_datatype_boolean(const BooleanDataRange& boolean,
                                                                         const NamespaceBytes& ns,
                                                                         DefinitionPolarity polarity,
                                                                         std::vector<GeneratedDataDefinition>& out,
                                                                         NamedClassBudget& budget) {
    if (boolean.operands.size() < 2)
        return common::fail(lib::encoded_invariant_error("recursive datatype Boolean definition lost its operands"));
    std::vector<DataFrame> stack;
    TW_TRY_STATUS(push_frame(stack, boolean, false, kDatatypeWords, budget));
    std::optional<StructuralKey> unused;
    // The expression 0 is never recorded, since no frame of this call is selected.
    TW_TRY_STATUS(drain(stack, 0, kDatatypeWords, false, 0, ns, polarity, out, unused, budget));
    // drain left the bottom frame in place because define_bottom is false, so back() is the
    // outermost Boolean with all its operands taken.
    TW_TRY_ASSIGN(SortedOperands sorted, close_operands(stack.back(), kDatatypeWords, budget));
    ExpandedDatatypeBoolean expanded;
    expanded.operands = std::move(sorted.operands);
    expanded.seeds = std::move(sorted.seeds);
    return expanded;
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
