// The individual symbol domain of one slice: the named individuals the
// slice keeps (semantically reachable or found by normalized reachability)
// and the anonymous individuals that class and property assertions name.
// An anonymous individual is keyed by its canonical bytes with its scope
// renamed through the slice's anonymous-scope maps, so the same individual
// seen from two slices, or twice in one, has one key; its display spells
// out the mapped scope and the local key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

struct IndividualSymbols {
    rules::SymbolDomain domain{rules::SymbolDomainKind::individual, {}};
    std::vector<IndividualSignatureEntry> individual_signature;
    friend bool operator==(const IndividualSymbols&, const IndividualSymbols&) = default;
};

// `normalized_entity_ids`: the strictly ascending entity IDs that normalized
// reachability collected.
template <class View>
EncodedResult<IndividualSymbols> assign_individual_symbols(const EncodedView<View>& view,
                                                           const SliceSymbolContext& context,
                                                           std::span<const uint32_t> normalized_entity_ids,
                                                           AnonymousScopeMaps maps, NamedClassBudget& budget);

// Appends the local key's bytes as lowercase hexadecimal, high nibble
// first; a byte the column no longer has is "anonymous-individual
// local-key byte disappeared".
template <class View>
EncodedStatus read_anonymous_local_key_hex(const ResolvedScalar<View>& local_key, std::string& display);

}  // namespace tarnwick::encoded::named_classes
