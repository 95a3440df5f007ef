// The one failure kind whose definition issue the shared diagnostic table
// leaves out, and the key comparison of the precedence rules.
#include "encoded/profile/datatype_preflight.hpp"

namespace tarnwick::encoded::profile {

std::optional<ProfileDatatypeDiagnostic> profile_datatype_definition_diagnostic(DatatypeFailureKind kind) {
    if (kind == DatatypeFailureKind::invalid_pattern)
        return ProfileDatatypeDiagnostic{"INVALID_FACET_VALUE",
                                         "xsd:pattern facet is not a valid XML Schema regular expression"};
    return profile_datatype_failure_diagnostic(kind);
}

const ProfileBytes* smaller_profile_key(const ProfileBytes* a, const ProfileBytes* b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    return compare_profile_bytes(*b, *a) < 0 ? b : a;
}

}  // namespace tarnwick::encoded::profile
