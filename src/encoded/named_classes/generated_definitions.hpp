// Generated class definitions: every complex class expression of an axiom
// is replaced by a fresh class that stands for it at one reading, and the
// compile records what the fresh class means (its operands as atoms, the
// restriction it is, the seeds of every complex expression involved). The
// definitions of one compile are kept unique by (key, polarity): a repeat
// only adds its expression and root identifiers and its provenance to the
// first one.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// The class or data definitions of one compile in insertion order, with an
// ordered index on (key, polarity) so that finding the first equal
// definition costs a logarithmic number of key comparisons instead of a scan
// of the list: with millions of definitions a scan per insertion would make
// collection quadratic. The index's nodes are covered by the per-definition
// charge.
template <class Definition>
class GeneratedDefinitionList {
public:
    GeneratedDefinitionList() : index_(IdentityLess{&definitions_}) {}
    GeneratedDefinitionList(const GeneratedDefinitionList&) = delete;
    GeneratedDefinitionList& operator=(const GeneratedDefinitionList&) = delete;

    std::span<const Definition> definitions() const { return definitions_; }
    std::vector<Definition> take() {
        index_.clear();
        return std::move(definitions_);
    }

    // The first definition with this identity, or null.
    Definition* find(std::span<const uint8_t> key, DefinitionPolarity polarity);
    // Appends a definition known to be new and indexes it.
    EncodedStatus append(Definition&& definition);

private:
    struct Probe {
        std::span<const uint8_t> key;
        DefinitionPolarity polarity;
    };
    struct IdentityLess {
        using is_transparent = void;
        const std::vector<Definition>* list;
        bool operator()(uint32_t a, uint32_t b) const;
        bool operator()(uint32_t a, const Probe& b) const;
        bool operator()(const Probe& a, uint32_t b) const;
    };

    std::vector<Definition> definitions_;
    std::set<uint32_t, IdentityLess> index_;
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

}  // namespace tarnwick::encoded::named_classes
