// The ground facts of a named-class program: how its object nominals are
// used, the positive facts (built-in owl:Thing and named-individual
// memberships and the positive assertions, facts that state the same thing
// merged with the union of their provenance) and the negative facts
// (negated class memberships and the negative assertions, one fact per
// record). The exact number of positive facts is known before a row is
// staged, so the limit is tested before the work, and the merge is checked
// against it afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/named_classes/emission/ground_facts.hpp"
#include "encoded/named_classes/emission/item_lists.hpp"
#include "encoded/named_classes/emission/predicate_registry.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes::emission {

enum class ObjectNominalUsage : uint8_t { absent = 0, unreferenced = 1, negated = 2 };

// Whether some nominal class occurs negated in the class-bearing items.
// Cannot fail and charges nothing.
ObjectNominalUsage object_nominal_usage(std::span<const ObjectNominalBinding> bindings,
                                        const NamedClassItemLists& items);

struct FactInputs {
    NamedClassItemLists items;
    std::span<const rules::SymbolValue> individuals;  // identifier order
    uint32_t thing_symbol = 0;
    const NamedClassPredicateRegistry& registry;
    const rules::SymbolDomain& source_literals;
    const rules::SymbolDomain& data_values;
    std::span<const domains::SourceDataIdentity> literal_mapping;  // one per source literal
    std::span<const uint32_t> named_individuals;
    ProvenanceLookup provenance;
    std::span<const uint32_t> scalar_order;
};

EncodedResult<std::vector<GroundFact>> build_positive_facts(const FactInputs& in, ObjectNominalUsage usage,
                                                            bool functional_roles, bool has_keys,
                                                            NamedClassBudget& budget);

EncodedResult<std::vector<GroundFact>> build_negative_facts(const FactInputs& in, uint64_t positive_count,
                                                            NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
