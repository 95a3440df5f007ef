// The data-property signature: each named data property of a slice and the
// top and bottom data properties, numbered in key order. Built by the same
// builder as the object-role signature; data properties have no inverses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "encoded/roles/signatures.hpp"
#include "encoded/symbols/seed.hpp"

namespace tarnwick::encoded::roles {

inline constexpr std::string_view kOwlTopDataProperty = "http://www.w3.org/2002/07/owl#topDataProperty";
inline constexpr std::string_view kOwlBottomDataProperty = "http://www.w3.org/2002/07/owl#bottomDataProperty";

struct DataPropertySignature {
    rules::SymbolDomain symbols{rules::SymbolDomainKind::data_property, {}};
    uint32_t top_data_property_id = 0;
    uint32_t bottom_data_property_id = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const DataPropertySignature&, const DataPropertySignature&) = default;
};

extern const SignatureWords kDataPropertyWords;

EncodedResult<DataPropertySignature> compile_data_property_symbols(const symbols::EntitySeed& seed,
                                                                   const SignatureLimits& limits = {});
EncodedResult<DataPropertySignature> merge_data_property_slices(std::span<const DataPropertySignature> slices,
                                                                const SignatureLimits& limits = {});
EncodedStatus check_data_property_domain(const DataPropertySignature& signature);

EncodedResult<std::string> data_property_key(std::string_view iri, lib::CompileBudget& budget);
EncodedResult<uint32_t> lookup_data_property_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                                 lib::CompileBudget& budget);

}  // namespace tarnwick::encoded::roles
