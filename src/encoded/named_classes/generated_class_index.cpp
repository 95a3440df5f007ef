/*
 * Answers which generated class definition lists a given expression or root node, and where a
 * definition's generated key lies among sorted symbol values. The build step flattens the node
 * lists into two sorted arrays; lookups bisect them when an index is attached and scan the list
 * when it is not, with the same first match either way. Symbol positions come from ordering the
 * keys and then walking the values once, and are attached to the list afterwards. Index, positions
 * and list are tied together by list position alone, so they must describe the same unchanged
 * list.
 */
#include "encoded/named_classes/generated_class_index.hpp"

#include <algorithm>
#include <functional>

#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes {

EncodedResult<GeneratedClassIndex> GeneratedClassIndex::build(std::span<const GeneratedClassDefinition> definitions,
                                                              NamedClassBudget& budget) {
    constexpr std::string_view failure = "generated class index allocation failed";
    // Entries store list positions in 32 bits, so a longer list is refused before the loop below
    // could wrap its counter.
    if (definitions.size() > UINT32_MAX) return common::fail(lib::encoded_resource_limit_error(failure));
    uint64_t sources = 0, roots = 0;
    for (const GeneratedClassDefinition& d : definitions) {
        if (__builtin_add_overflow(sources, uint64_t{d.source_nodes.size()}, &sources) ||
            __builtin_add_overflow(roots, uint64_t{d.root_nodes.size()}, &roots))
            return common::fail(err_named_class_owned_bytes_overflowed());
    }
    uint64_t entries = 0, bytes = 0;
    // Three source nodes and two root nodes make 5 entries and a charge of 60 bytes.
    if (__builtin_add_overflow(sources, roots, &entries) || __builtin_mul_overflow(entries, uint64_t{12}, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
    // The charges come before the reservations, so an exhausted budget ends the build before the
    // arrays are allocated.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    TW_TRY_STATUS(charge_named_class_sort(budget, sources));
    TW_TRY_STATUS(charge_named_class_sort(budget, roots));
    GeneratedClassIndex index;
    TW_TRY_STATUS(lib::reserve_exact(index.by_source_node_, sources, failure));
    TW_TRY_STATUS(lib::reserve_exact(index.by_root_node_, roots, failure));
    for (uint32_t position = 0; position < definitions.size(); ++position) {
        const GeneratedClassDefinition& d = definitions[position];
        for (uint32_t node : d.source_nodes) index.by_source_node_.push_back(Entry{node, d.polarity, position});
        for (uint32_t node : d.root_nodes) index.by_root_node_.push_back(Entry{node, d.polarity, position});
    }
    // Entries compare by node, then polarity, then position, the order the bisection in first()
    // relies on.
    std::sort(index.by_source_node_.begin(), index.by_source_node_.end());
    std::sort(index.by_root_node_.begin(), index.by_root_node_.end());
    return index;
}

// Needs entries in ascending order. Position 0 is the smallest there is, so the probe sorts no
// later than any entry of its pair: with entries (5, positive, 2) and (5, positive, 7), probing
// (5, positive, 0) lands on position 2.
std::optional<uint32_t> GeneratedClassIndex::first(std::span<const Entry> entries, uint32_t node,
                                                   DefinitionPolarity polarity) {
    // Entries of one (node, polarity) are ascending by position: the first
    // is the one a scan in list order would meet first.
    const auto it = std::lower_bound(entries.begin(), entries.end(), Entry{node, polarity, 0});
    // With no entry for the pair, the bisection stops at the next larger one or at the end, so
    // node and polarity are both checked again.
    if (it == entries.end() || it->node != node || it->polarity != polarity) return std::nullopt;
    return it->position;
}

std::optional<uint32_t> GeneratedClassIndex::first_with_source_node(uint32_t node, DefinitionPolarity polarity) const {
    return first(by_source_node_, node, polarity);
}

std::optional<uint32_t> GeneratedClassIndex::first_positive_with_root_node(uint32_t root) const {
    return first(by_root_node_, root, DefinitionPolarity::positive);
}

// The result points into the borrowed list and lasts no longer than that list does.
const GeneratedClassDefinition* GeneratedClassDefinitions::with_source_node(uint32_t node,
                                                                            DefinitionPolarity polarity) const {
    if (index_ != nullptr) {
        const std::optional<uint32_t> position = index_->first_with_source_node(node, polarity);
        // The index holds bare positions, which are meaningful here because it was built from this
        // same list.
        return position ? &list_[*position] : nullptr;
    }
    for (const GeneratedClassDefinition& definition : list_) {
        if (definition.polarity != polarity) continue;
        // The bisection needs each definition's source nodes in ascending order.
        if (std::binary_search(definition.source_nodes.begin(), definition.source_nodes.end(), node))
            return &definition;
    }
    return nullptr;
}

// Works like with_source_node, but over root nodes and with the polarity fixed to positive; the
// scan needs root nodes in ascending order.
const GeneratedClassDefinition* GeneratedClassDefinitions::positive_with_root_node(uint32_t root) const {
    if (index_ != nullptr) {
        const std::optional<uint32_t> position = index_->first_positive_with_root_node(root);
        return position ? &list_[*position] : nullptr;
    }
    for (const GeneratedClassDefinition& definition : list_) {
        if (definition.polarity != DefinitionPolarity::positive) continue;
        if (std::binary_search(definition.root_nodes.begin(), definition.root_nodes.end(), root)) return &definition;
    }
    return nullptr;
}

}  // namespace tarnwick::encoded::named_classes

namespace tarnwick::encoded::named_classes {

namespace {

// The view borrows the key's bytes. Character views compare bytes as unsigned values, so these
// keys order the same way as the string keys of the symbol values.
std::string_view key_text(const StructuralKey& key) {
    return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

}  // namespace

EncodedResult<std::vector<size_t>> order_generated_class_keys(std::span<const GeneratedClassDefinition> definitions) {
    std::vector<size_t> order;
    TW_TRY_STATUS(lib::guard_allocation("generated class position allocation failed", [&] {
        order.resize(definitions.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Positions are sorted instead of definitions, so the list stays as it is and the result
        // can index it.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return key_text(definitions[a].generated_key) < key_text(definitions[b].generated_key);
        });
    }));
    return order;
}

// Needs values ascending by key and key_order ascending by generated key, since the cursor only
// moves forward. The result is indexed by list position, not by key order.
EncodedResult<std::vector<uint64_t>> locate_generated_class_keys(std::span<const GeneratedClassDefinition> definitions,
                                                                 std::span<const rules::SymbolValue> values,
                                                                 std::span<const size_t> key_order) {
    if (key_order.size() != definitions.size())
        return common::fail(lib::encoded_invariant_error("generated class key order does not match its definitions"));
    std::vector<uint64_t> positions;
    TW_TRY_STATUS(lib::guard_allocation("generated class position allocation failed",
                                        [&] { positions.assign(definitions.size(), kGeneratedClassUnlocated); }));
    // Keys ascend along `key_order`: each is found by walking on from where
    // the one before it stopped, in short steps and then by bisection.
    auto below = [](const rules::SymbolValue& v, std::string_view key) { return std::string_view(v.key) < key; };
    auto at = values.begin();
    for (const size_t i : key_order) {
        // The order comes from the caller, so each position is checked before it indexes the
        // definitions.
        if (i >= definitions.size())
            return common::fail(lib::encoded_invariant_error("generated class key order does not match its definitions"));
        const std::string_view key = key_text(definitions[i].generated_key);
        for (int steps = 0; at != values.end() && below(*at, key); ++at)
            if (++steps == 8) {
                // The eighth value found below the key ends the stepping, and bisection takes over
                // from that value on. Short gaps thus cost a few comparisons and long ones a
                // logarithmic number.
                at = std::lower_bound(at, values.end(), key, below);
                break;
            }
        // The cursor stays on a match, so a following definition with an equal key finds the same
        // value. A key with no match keeps the unlocated mark set above.
        if (at != values.end() && std::string_view(at->key) == key)
            positions[i] = static_cast<uint64_t>(at - values.begin());
    }
    return positions;
}

EncodedResult<std::vector<uint64_t>> locate_generated_class_keys(std::span<const GeneratedClassDefinition> definitions,
                                                                 std::span<const rules::SymbolValue> values) {
    TW_TRY_ASSIGN(const std::vector<size_t> order, order_generated_class_keys(definitions));
    return locate_generated_class_keys(definitions, values, order);
}

std::optional<uint64_t> GeneratedClassDefinitions::symbol_position(const GeneratedClassDefinition& definition,
                                                                   std::span<const rules::SymbolValue> values) const {
    // Positions hold just for the span they were found in, so the values must be the same memory
    // and length, not merely equal contents.
    if (positions_.size() != list_.size() || list_.empty() || values_.data() != values.data() ||
        values_.size() != values.size())
        return std::nullopt;
    const GeneratedClassDefinition* at = &definition;
    // The definition must be an element of this list; an equal copy elsewhere yields none. The std
    // function objects give a total order even for pointers into unrelated storage, where the
    // built-in operators do not.
    if (!std::less_equal<const GeneratedClassDefinition*>()(list_.data(), at) ||
        !std::less<const GeneratedClassDefinition*>()(at, list_.data() + list_.size()))
        return std::nullopt;
    const uint64_t position = positions_[static_cast<size_t>(at - list_.data())];
    if (position == kGeneratedClassUnlocated) return std::nullopt;
    return position;
}

}  // namespace tarnwick::encoded::named_classes
