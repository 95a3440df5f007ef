// The byte-view session instance of the definition reader, compiled once.
#include "encoded/profile/data_ranges/datatype_definitions.hpp"

namespace tarnwick::encoded::profile::data_ranges {

// Puts the session's checkpoint context into a hook and passes all other arguments on to the
// definition reader template, so a walk over byte views can call this plain function without
// naming a hook type.
ProfileStatus read_profile_datatype_definition_session_bytes(const EncodedView<ByteView>& view, uint32_t node_id,
                                                             std::span<const uint8_t> statement_key,
                                                             std::vector<ProfileDatatypeDefinition>& definitions,
                                                             ProfileBudget& budget,
                                                             named_classes::NamedClassBudget& literal_budget,
                                                             lib::CompileCheckpointContext& context) {
    // The hook is built on the address of the caller's context and lives just for this call.
    SessionProfileHook hook{&context};
    return read_profile_datatype_definition(view, node_id, statement_key, definitions, budget, literal_budget, hook);
}

}  // namespace tarnwick::encoded::profile::data_ranges
