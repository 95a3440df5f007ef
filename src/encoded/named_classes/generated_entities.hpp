// The identities of the fresh classes and datatypes that stand for
// normalised definitions, and the entity domain of one slice that holds
// them beside the source entities the program still needs. An identity is
// derived only from the compile's definition namespace, the polarity and
// the definition's structural key, so equal definitions in any slice, run
// or process receive the same IRI, key and display.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes {

// The 32 namespace bytes a compile names its generated entities from; they
// enter every generated IRI as their 64-character lowercase hexadecimal text.
using NamespaceBytes = std::array<uint8_t, 32>;

// The reserved IRI space of generated entities. A source entity whose IRI
// lies here would be indistinguishable from a generated one.
inline constexpr std::string_view kGeneratedClassIriPrefix = "urn:tarnwick:generated:v1:class:";
inline constexpr std::string_view kGeneratedDataIriPrefix = "urn:tarnwick:generated:v1:data:";
inline constexpr uint64_t kGeneratedClassIriLength = 170;
inline constexpr uint64_t kGeneratedDataIriLength = 169;

// `negative` selects the word "negative" (else "positive").
EncodedResult<GeneratedEntity> generated_class_definition(const NamespaceBytes& ns, std::span<const uint8_t> key,
                                                          bool negative, NamedClassBudget& budget);
EncodedResult<GeneratedEntity> generated_data_definition(const NamespaceBytes& ns, std::span<const uint8_t> key,
                                                         bool negative, NamedClassBudget& budget);

// The display of owl:Thing or owl:Nothing, rdfs:Literal, or an identifier
// found in either ascending list. No charge: the callers charge the
// searches they make.
bool is_retained_signature_symbol(std::span<const uint32_t> first, const rules::SymbolValue& symbol,
                                  std::span<const uint32_t> second);

struct GeneratedEntityDomain {
    rules::SymbolDomain domain;
    // Per source entity, its identifier in `domain` or 0xFFFFFFFF.
    std::vector<uint32_t> source_entity_map;
};

inline constexpr uint32_t kDroppedSourceEntity = 0xFFFFFFFF;

// The source entities that are built in, declared or reachable, with every
// generated class and datatype, numbered afresh in key order. A generated
// entity whose key equals a source entity's key (a source IRI in the
// reserved generated space) is "generated entity collides with the source
// signature"; two equal generated entities become one symbol.
EncodedResult<GeneratedEntityDomain> build_generated_entity_domain(const rules::SymbolDomain& source,
                                                                   std::span<const uint32_t> declared,
                                                                   std::span<const GeneratedEntity> classes,
                                                                   std::span<const GeneratedEntity> datatypes,
                                                                   std::span<const uint32_t> reachable,
                                                                   NamedClassBudget& budget);
// The same over the definitions themselves, read where they lie: a list of
// their keys and displays copied out first cost two heap blocks per
// generated entity that the domain copies again.
EncodedResult<GeneratedEntityDomain> build_generated_entity_domain_from_definitions(
    const rules::SymbolDomain& source, std::span<const uint32_t> declared,
    std::span<const GeneratedClassDefinition> classes, std::span<const GeneratedDataDefinition> datatypes,
    std::span<const uint32_t> reachable, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
