// Generated class definitions: every complex class expression of an axiom
// is replaced by a fresh class that stands for it at one reading, and the
// compile records what the fresh class means (its operands as atoms, the
// restriction it is, the seeds of every complex expression involved). The
// definitions of one compile are kept unique by (key, polarity): a repeat
// only adds its expression and root identifiers and its provenance to the
// first one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

// The class or data definitions of one compile in insertion order, with a
// hashed index on (key, polarity) so that finding the first equal
// definition compares keys only on a full hash match instead of scanning
// the list (quadratic over millions of definitions) or walking a tree (a
// node allocation per definition and a logarithmic number of key
// comparisons, the keys sharing long openings). The index's slots are
// covered by the per-definition charge: at most two slots of eight bytes
// per definition, and four while the table doubles.
template <class Definition>
class GeneratedDefinitionList {
public:
    GeneratedDefinitionList() = default;
    GeneratedDefinitionList(const GeneratedDefinitionList&) = delete;
    GeneratedDefinitionList& operator=(const GeneratedDefinitionList&) = delete;

    std::span<const Definition> definitions() const { return definitions_; }
    std::vector<Definition> take() {
        std::vector<Slot>().swap(slots_);
        return std::move(definitions_);
    }

    // The first definition with this identity, or null.
    Definition* find(std::span<const uint8_t> key, DefinitionPolarity polarity);
    // Appends a definition known to be new and indexes it.
    EncodedStatus append(Definition&& definition);

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = kEmpty;  // in `definitions_`
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    static uint32_t hash_of(std::span<const uint8_t> key, DefinitionPolarity polarity);
    // The slot holding (key, polarity), or the empty slot where it belongs.
    size_t probe(std::span<const uint8_t> key, DefinitionPolarity polarity, uint32_t hash) const;
    // Doubles the table (at least 16 slots) when one more definition would
    // fill more than half of it.
    EncodedStatus make_room(std::string_view failure);

    std::vector<Definition> definitions_;
    std::vector<Slot> slots_;  // a power of two in size, or empty
};

using GeneratedClassDefinitionList = GeneratedDefinitionList<GeneratedClassDefinition>;
using GeneratedDataDefinitionList = GeneratedDefinitionList<GeneratedDataDefinition>;

// Adds the definition with one provenance digest: merged into an equal
// first definition ("equivalent generated class definitions disagree" when
// any field but the identifier lists and provenance differs), else
// appended under the class-expression symbol limit.
EncodedStatus collect_generated_class_definitions(GeneratedClassDefinitionList& list,
                                                  GeneratedClassDefinition&& definition, const Digest& digest,
                                                  NamedClassBudget& budget);

// Adds a data definition with its pending digests (non-empty; the
// definition's own provenance must be empty).
EncodedStatus collect_generated_data_definitions(GeneratedDataDefinitionList& list,
                                                 GeneratedDataDefinition&& definition, std::vector<Digest>&& digests,
                                                 NamedClassBudget& budget);

// The generated class that stands for a complex term at a polarity: the
// definitions of its complex operands first (inner before outer), then its
// own, all appended to `out` unmerged; returns the generated class's key.
// With `selected`, the outermost definition records `expression` among its
// source nodes. Terms nest up to the depth limit; they are walked with an
// explicit stack.
EncodedResult<StructuralKey> atomize_generated_definition(const NormalizedClassTerm& term, bool selected,
                                                          uint32_t expression, DefinitionPolarity polarity,
                                                          const NamespaceBytes& ns,
                                                          std::vector<GeneratedClassDefinition>& out,
                                                          NamedClassBudget& budget);

// A class Boolean at a polarity: the same walk with the Boolean as the
// outermost term.
EncodedResult<StructuralKey> expand_recursive_class_definition(const NormalizedClassTerm& boolean_term, bool selected,
                                                               uint32_t expression, DefinitionPolarity polarity,
                                                               const NamespaceBytes& ns,
                                                               std::vector<GeneratedClassDefinition>& out,
                                                               NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::class_expressions
