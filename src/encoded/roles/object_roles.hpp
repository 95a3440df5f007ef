// The object-role signature: every object-property expression the role
// compilers can meet in a slice (each named property, its inverse, and the
// top and bottom roles, which are their own inverses), numbered in the byte
// order of their canonical keys. Later stages name roles only by these
// identifiers and find inverses only through `inverse_role_ids`, which is
// recomputed from the displays on every build, never carried across a merge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/roles/signatures.hpp"
#include "encoded/symbols/seed.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::roles {

inline constexpr std::string_view kOwlTopObjectProperty = "http://www.w3.org/2002/07/owl#topObjectProperty";
inline constexpr std::string_view kOwlBottomObjectProperty = "http://www.w3.org/2002/07/owl#bottomObjectProperty";

struct ObjectRoleSignature {
    rules::SymbolDomain symbols{rules::SymbolDomainKind::object_role, {}};
    std::vector<uint32_t> inverse_role_ids;
    uint32_t top_object_role_id = 0;
    uint32_t bottom_object_role_id = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const ObjectRoleSignature&, const ObjectRoleSignature&) = default;
};

extern const SignatureWords kObjectRoleWords;

EncodedResult<ObjectRoleSignature> compile_object_role_symbols(const symbols::EntitySeed& seed,
                                                               const SignatureLimits& limits = {});
EncodedResult<ObjectRoleSignature> merge_object_role_slices(std::span<const ObjectRoleSignature> slices,
                                                            const SignatureLimits& limits = {});
EncodedStatus check_object_role_domain(const ObjectRoleSignature& signature);

// The key of the named object property `iri`, charged byte by byte.
EncodedResult<std::string> object_role_key(std::string_view iri, lib::CompileBudget& budget);
// ObjectInverseOf over a key: 0x0A, 0x01, LEB128 of its length, the key.
EncodedResult<std::string> inverse_object_role_key(std::string_view key, lib::CompileBudget& budget);
// The key of the inverse of a signature symbol, by the form of its display.
EncodedResult<std::string> inverse_key_of_object_role(const rules::SymbolValue& symbol, lib::CompileBudget& budget);
EncodedResult<uint32_t> lookup_object_role_key(std::span<const rules::SymbolValue> symbols, std::string_view key,
                                               lib::CompileBudget& budget, KeyHint hint = {});

// The roles whose edges join every pair of elements, ascending:
// owl:topObjectProperty, every role it is included in, and their inverses.
// `supers(r, reach)` calls `reach(s)` (an EncodedStatus) on each role s that
// r is included in; `charge(n)` is asked before n more bytes are held. Each
// role is reached once, and such roles are few, so a sorted list holds them.
template <class Supers, class Charge>
EncodedResult<std::vector<uint32_t>> universal_object_roles(uint32_t top, std::span<const uint32_t> inverse_role_ids,
                                                            Supers supers, Charge charge) {
    std::vector<uint32_t> found;
    std::vector<uint32_t> queue;
    auto reach = [&](uint32_t r) -> EncodedStatus {
        if (r >= inverse_role_ids.size()) return common::fail(lib::encoded_invariant_error("universal role is dangling"));
        auto at = std::lower_bound(found.begin(), found.end(), r);
        if (at != found.end() && *at == r) return {};
        TW_TRY_STATUS(charge(uint64_t{8}));
        if (!lib::try_allocation([&] {
                found.insert(at, r);
                queue.push_back(r);
            }))
            return common::fail(lib::encoded_resource_limit_error("universal role allocation failed"));
        return {};
    };
    TW_TRY_STATUS(reach(top));
    for (size_t next = 0; next < queue.size(); ++next) {
        const uint32_t r = queue[next];
        TW_TRY_STATUS(reach(inverse_role_ids[r]));
        TW_TRY_STATUS(supers(r, reach));
    }
    return found;
}

}  // namespace tarnwick::encoded::roles
