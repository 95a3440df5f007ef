// Construction reads the ontology first and checks its contract before the
// configuration is even read, so a document from another core version is
// reported as a version problem, not as whatever the configuration reader
// would have tripped over.
#include "session/construction.hpp"

#include <string>

#include "input_wire/config.hpp"
#include "lib/panic.hpp"
#include "store/state.hpp"

namespace tarnwick::session {

using lib::add_error_detail;
using lib::contain_panic;
using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_error_from_input_wire;
using lib::NativeError;

// Each of the six numbers must match exactly, so a document with a higher minor version is turned
// away just like one with a lower: api_minor 3 fails as surely as api_minor 1. The result is an
// error value, not a throw, and construction stops on it before the configuration is parsed.
NativeStatus check_core_contract(const input_wire::OntologyMetadata& metadata) {
    if (metadata.api_major == 0 && metadata.api_minor == 2 && metadata.model_schema == 2 &&
        metadata.wire_major == 1 && metadata.wire_minor == 2 && metadata.adapter_protocol == 1)
        return {};
    NativeError error = make_native_error(ExceptionKind::BackendVersionError, "NATIVE_CORE_VERSION",
                                          "native session core metadata is incompatible with the compiled core contract");
    error = add_error_detail(std::move(error), "expected_api", "0.2");
    error = add_error_detail(std::move(error), "observed_api",
                             std::to_string(metadata.api_major) + "." + std::to_string(metadata.api_minor));
    return common::fail(std::move(error));
}

NativeResult<NativeSession> create_session_from_documents(std::vector<uint8_t>&& ontology,
                                                          std::vector<uint8_t>&& configuration,
                                                          CancellationRef cancellation) {
    // Both readers, the contract check and the engine's construction run inside this wrapper, so
    // an exception from one of them is dealt with here instead of reaching the caller directly.
    return contain_panic("native session-construction panic was contained", [&]() -> NativeResult<NativeSession> {
        const input_wire::InputLimits limits = input_wire::session_input_limits();
        auto document = input_wire::read_ontology_document(std::move(ontology), limits);
        // The ontology reader reports in its own error type and has to be converted; the
        // configuration reader's error below is passed on as it is.
        if (!document.ok()) return common::fail(native_error_from_input_wire(std::move(document).error()));
        TW_TRY_STATUS(check_core_contract(document->metadata));
        auto config = input_wire::read_config_document(std::move(configuration), limits);
        if (!config.ok()) return common::fail(std::move(config).error());
        // This path has no compiler digest to record, hence the empty optional, and the flag for
        // an encoded compiler that ran without the interpreter lock stays false.
        return construct_native_session(std::move(document).value(), config.value(), std::move(cancellation),
                                        std::nullopt, false);
    });
}

// Builds a throwaway state and needs no session, documents or engine, so it can run before any of
// them exist.
NativeStatus run_self_test() {
    return contain_panic("native self-test panic was contained", []() -> NativeStatus {
        store::TableauState state = store::new_tableau_state();
        return store::check_tableau_state_invariants(state);
    });
}

}  // namespace tarnwick::session
