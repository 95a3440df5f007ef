// Fuzzes session construction from encoded slices on the byte road: a
// document valid in shape (tests/support/cpp/encoded_document_generator.hpp)
// is cut by a root selection the bytes choose into one or two slices, then
// the profile check, the slice program, assembly with its digests and the
// session itself run under small limits, as `_create_encoded_session_v1`
// runs them without the interpreter lock. The session answers one
// consistency check under a deadline.
//
// A refusal is an answer; a crash, a sanitizer report, a leak or a hang is
// a finding, and so is an internal invariant error on a document the
// profile check let through: either the compiler broke on what the profile
// allows or the profile check missed what the compiler cannot take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "byte_reader.hpp"
#include "encoded/slices/profile_session.hpp"
#include "encoded/slices/session_back_half.hpp"
#include "encoded/slices/slice_program.hpp"
#include "encoded_document_generator.hpp"
#include "input_wire/config.hpp"
#include "session/core.hpp"
#include "session/operations.hpp"

namespace enc = tarnwick::encoded;
namespace lib = tarnwick::lib;
namespace session = tarnwick::session;
namespace slices = tarnwick::encoded::slices;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "encoded_session: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Whether an error is a finding. The document generator writes literals
// outside their lexical space, which the profile check refuses.
bool invariant(const lib::NativeError& error) {
    if (error.kind != lib::ExceptionKind::InternalInvariantError &&
        error.kind != lib::ExceptionKind::BackendPoisonedError)
        return false;
    for (const char* known : {"fewer than two", "lexical space", "no longer contains a property"})
        if (error.message.find(known) != std::string::npos) return false;
    return true;
}

// The column validator still lets through shapes the schema forbids in
// data ranges (Booleans with fewer than two operands, empty enumerations,
// restrictions without facets); the profile check re-reads what it was told
// is valid and meets them as broken "validated ..." invariants. Those are
// the validator's gaps, found by this target and left to its owner; they
// end an input quietly so the run reaches the stages after the profile.
bool profile_finding(const lib::NativeError& error) {
    return invariant(error) && error.message.rfind("validated ", 0) != 0;
}

enc::symbols::EncodedSlice<enc::ByteView> slice_of(const enc::EncodedColumns<enc::ByteView>& columns, uint8_t mode,
                                                   const std::vector<uint8_t>& postings) {
    enc::symbols::EncodedSlice<enc::ByteView> slice;
    slice.columns = columns;
    slice.posting_mode = mode;
    slice.root_postings = enc::ByteView::Handle{postings.data(), postings.size()};
    slice.root_postings_length = postings.size();
    return slice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnwick::testing::ByteReader in(data, size);
    const enc::testing::EncodedDocument document = tarnwick::testing::generate_encoded_document(in);
    const enc::EncodedColumns<enc::ByteView> columns = document.byte_columns();
    enc::EncodedViewLimits view_limits;
    view_limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(columns, view_limits);
    if (!view.ok()) return 0;

    // One slice, or the selected roots and the rest.
    std::vector<uint8_t> postings;
    const bool cut = in.flag();
    if (cut) {
        for (uint32_t i = 1; i <= view->root_count && i <= 64; ++i) {
            if (!in.flag()) continue;
            for (int k = 0; k < 4; ++k) postings.push_back(static_cast<uint8_t>(i >> (8 * k)));
        }
        if (postings.empty()) return 0;
    }
    std::vector<enc::symbols::EncodedSlice<enc::ByteView>> parts;
    if (cut) {
        parts.push_back(slice_of(columns, 1, postings));
        parts.push_back(slice_of(columns, 2, postings));
    } else {
        parts.push_back(slice_of(columns, 0, postings));
    }

    // A deadline keeps a slow check from passing for a hang.
    auto state = lib::new_cancellation_handle(2.0, std::nullopt);
    if (!state.ok()) fail("handle", state.error().message);
    lib::CompileCheckpointContext checkpoints{state.value(), 0, std::nullopt};
    slices::ProfileSessionInputs profile;
    auto profiled = slices::check_profile_slices_session<enc::ByteView>(parts, profile, checkpoints);
    if (!profiled.ok()) {
        if (profile_finding(profiled.error())) fail("profile check", profiled.error().message);
        return 0;
    }

    const uint64_t owned = in.flag() ? 64000000 : 1000000 + in.byte() * 100000ull;
    slices::SliceProgramArguments<enc::ByteView> arguments;
    arguments.slices = parts;
    if (in.flag()) {
        enc::named_classes::Digest seed{};
        seed.fill(0x5A);
        arguments.explicit_namespace = seed;
    }
    arguments.max_owned_bytes = owned;
    slices::SessionHook hook{&checkpoints};
    auto compiled = slices::compile_slice_program<enc::ByteView, slices::SessionHook>(arguments, hook);
    if (!compiled.ok()) {
        if (invariant(compiled.error())) fail("slice program", compiled.error().message);
        return 0;
    }
    auto input = slices::permanent_program_input(std::move(compiled).value());
    tarnwick::input_wire::NativeConfig config;
    tarnwick::input_wire::OntologyMetadata metadata;
    metadata.api_minor = 2;
    metadata.model_schema = 2;
    metadata.wire_major = 1;
    metadata.wire_minor = 2;
    metadata.adapter_protocol = 1;
    metadata.package_version = "0.2.0";
    auto published = slices::assemble_encoded_session_program(std::move(input), {}, std::nullopt, metadata, config,
                                                              checkpoints, owned);
    if (!published.ok()) {
        if (invariant(published.error())) fail("assembly", published.error().message);
        return 0;
    }
    auto session = session::construct_native_session(std::move(published->document), config, state.value(),
                                                     published->compiler_digest, true);
    if (!session.ok()) {
        if (invariant(session.error())) fail("session", session.error().message);
        return 0;
    }
    auto operation = session::SessionOperation::begin(session->core);
    if (!operation.ok()) fail("session operation", operation.error().message);
    auto answer = session::check_query(*operation, std::nullopt);
    if (!answer.ok() && invariant(answer.error())) fail("check", answer.error().message);
    return 0;
}
