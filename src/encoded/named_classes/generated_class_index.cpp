#include "encoded/named_classes/generated_class_index.hpp"

#include <algorithm>

#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes {

EncodedResult<GeneratedClassIndex> GeneratedClassIndex::build(std::span<const GeneratedClassDefinition> definitions,
                                                              NamedClassBudget& budget) {
    constexpr std::string_view failure = "generated class index allocation failed";
    if (definitions.size() > UINT32_MAX) return common::fail(lib::encoded_resource_limit_error(failure));
    uint64_t sources = 0, roots = 0;
    for (const GeneratedClassDefinition& d : definitions) {
        if (__builtin_add_overflow(sources, uint64_t{d.source_nodes.size()}, &sources) ||
            __builtin_add_overflow(roots, uint64_t{d.root_nodes.size()}, &roots))
            return common::fail(err_named_class_owned_bytes_overflowed());
    }
    uint64_t entries = 0, bytes = 0;
    if (__builtin_add_overflow(sources, roots, &entries) || __builtin_mul_overflow(entries, uint64_t{12}, &bytes))
        return common::fail(err_named_class_owned_bytes_overflowed());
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
    std::sort(index.by_source_node_.begin(), index.by_source_node_.end());
    std::sort(index.by_root_node_.begin(), index.by_root_node_.end());
    return index;
}

std::optional<uint32_t> GeneratedClassIndex::first(std::span<const Entry> entries, uint32_t node,
                                                   DefinitionPolarity polarity) {
    // Entries of one (node, polarity) are ascending by position: the first
    // is the one a scan in list order would meet first.
    const auto it = std::lower_bound(entries.begin(), entries.end(), Entry{node, polarity, 0});
    if (it == entries.end() || it->node != node || it->polarity != polarity) return std::nullopt;
    return it->position;
}

std::optional<uint32_t> GeneratedClassIndex::first_with_source_node(uint32_t node, DefinitionPolarity polarity) const {
    return first(by_source_node_, node, polarity);
}

std::optional<uint32_t> GeneratedClassIndex::first_positive_with_root_node(uint32_t root) const {
    return first(by_root_node_, root, DefinitionPolarity::positive);
}

const GeneratedClassDefinition* GeneratedClassDefinitions::with_source_node(uint32_t node,
                                                                            DefinitionPolarity polarity) const {
    if (index_ != nullptr) {
        const std::optional<uint32_t> position = index_->first_with_source_node(node, polarity);
        return position ? &list_[*position] : nullptr;
    }
    for (const GeneratedClassDefinition& definition : list_) {
        if (definition.polarity != polarity) continue;
        if (std::binary_search(definition.source_nodes.begin(), definition.source_nodes.end(), node))
            return &definition;
    }
    return nullptr;
}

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
