// The generated class definitions of a compile as the later stages read
// them: the list in collection order and an index from every expression
// node and every root node a definition lists to the definitions that list
// it. Handlers, symbol assignment and the operand lookups ask "which
// definition stands for this node at this polarity" once per operand; a
// scan of the list per question made compiling grow with the square of the
// number of complex expressions.
//
// A lookup answers exactly as a scan in list order would: the first
// definition of the polarity that lists the node. Lists handed over without
// an index (small fixtures) are scanned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes {

class GeneratedClassIndex {
public:
    // Indexes every source node and root node of every definition;
    // charges 12 owned bytes per entry before the index grows
    // ("generated class index allocation failed").
    static EncodedResult<GeneratedClassIndex> build(std::span<const GeneratedClassDefinition> definitions,
                                                    NamedClassBudget& budget);

    // The position of the first definition of `polarity` whose source
    // nodes contain `node`.
    std::optional<uint32_t> first_with_source_node(uint32_t node, DefinitionPolarity polarity) const;
    // The position of the first positive definition whose root nodes
    // contain `root`.
    std::optional<uint32_t> first_positive_with_root_node(uint32_t root) const;

private:
    struct Entry {
        uint32_t node = 0;
        DefinitionPolarity polarity = DefinitionPolarity::positive;
        uint32_t position = 0;
        friend auto operator<=>(const Entry&, const Entry&) = default;
    };
    static std::optional<uint32_t> first(std::span<const Entry> entries, uint32_t node, DefinitionPolarity polarity);

    std::vector<Entry> by_source_node_;  // ascending
    std::vector<Entry> by_root_node_;    // ascending
};

// Where a definition's generated class lies among the class-expression
// symbols, for none.
inline constexpr uint64_t kGeneratedClassUnlocated = UINT64_MAX;

// Where each definition's generated class key lies among `values` (key
// order), by position: one sort of the definitions' keys and one walk
// along the values, in place of a search per question. A key that is not
// there is kGeneratedClassUnlocated. Charges nothing: each position is
// charged as the search it stands for when it is read
// ("generated class position allocation failed").
EncodedResult<std::vector<uint64_t>> locate_generated_class_keys(std::span<const GeneratedClassDefinition> definitions,
                                                                 std::span<const rules::SymbolValue> values);

// The same in two steps, so that one sort serves walks along several
// domains: the definitions' positions ascending by generated key (ties in
// list order), then the walk along `values` in that order.
EncodedResult<std::vector<size_t>> order_generated_class_keys(std::span<const GeneratedClassDefinition> definitions);
EncodedResult<std::vector<uint64_t>> locate_generated_class_keys(std::span<const GeneratedClassDefinition> definitions,
                                                                 std::span<const rules::SymbolValue> values,
                                                                 std::span<const size_t> key_order);

// A borrowed list of generated class definitions with its index when the
// compile built one, and where their classes lie among the class-expression
// symbols once those are numbered.
class GeneratedClassDefinitions {
public:
    GeneratedClassDefinitions() = default;
    GeneratedClassDefinitions(std::span<const GeneratedClassDefinition> list, const GeneratedClassIndex* index)
        : list_(list), index_(index) {}
    // A list alone is scanned.
    template <class Range>
        requires std::convertible_to<const Range&, std::span<const GeneratedClassDefinition>>
    GeneratedClassDefinitions(const Range& list) : list_(list) {}

    std::span<const GeneratedClassDefinition> list() const { return list_; }
    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    const GeneratedClassDefinition* with_source_node(uint32_t node, DefinitionPolarity polarity) const;
    const GeneratedClassDefinition* positive_with_root_node(uint32_t root) const;

    // The same list, knowing the position of each definition's class among
    // `values` (as locate_generated_class_keys found them there).
    GeneratedClassDefinitions with_symbol_positions(std::span<const uint64_t> positions,
                                                    std::span<const rules::SymbolValue> values) const {
        GeneratedClassDefinitions out = *this;
        out.positions_ = positions;
        out.values_ = values;
        return out;
    }
    // The position of `definition`'s class among `values` when this list
    // holds it and knows it for those very values; none otherwise (the
    // caller then searches).
    std::optional<uint64_t> symbol_position(const GeneratedClassDefinition& definition,
                                            std::span<const rules::SymbolValue> values) const;

private:
    std::span<const GeneratedClassDefinition> list_;
    const GeneratedClassIndex* index_ = nullptr;
    std::span<const uint64_t> positions_;
    std::span<const rules::SymbolValue> values_;
};

}  // namespace tarnwick::encoded::named_classes
