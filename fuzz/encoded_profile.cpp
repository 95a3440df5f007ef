// Fuzzes the OWL 2 DL profile check on documents that are valid by
// construction in shape (the structured generator of the encoded targets).
// Each valid document is walked whole and, cut in two by a root selection
// the remaining bytes choose, walked as two slices and merged; everything
// runs in the byte view under small limits, so the limits fire too. A
// validated document must never reach an internal invariant error, and the
// two slices must merge to the whole document's merged program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoded/profile/walk/merge.hpp"
#include "encoded/profile/walk/walk.hpp"
#include "encoded/slices/profile_manifest.hpp"
#include "encoded_document_generator.hpp"

namespace enc = tarnwick::encoded;
namespace profile = tarnwick::encoded::profile;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "encoded_profile: %s: %s\n", what, detail.c_str());
    std::abort();
}

void expect_no_invariant(const profile::ProfileError& error, const char* where) {
    const std::string_view code = error.code();
    if (code == "NATIVE_ENCODED_INVARIANT" || code == "NATIVE_INVARIANT")
        fail(where, std::string(code) + ": " + error.message());
}

// Every list and count of a program, without the spent counters.
std::string summary(const profile::ProfileProgram& p) {
    std::string out;
    for (const auto& i : p.issues) {
        out += std::string(i.rule_id) + "|" + i.message + "|" + std::string(i.constructor.value_or("-")) + "|";
        if (i.provenance_sha256) out.append(i.provenance_sha256->begin(), i.provenance_sha256->end());
        out += "\n";
    }
    auto keys = [&](const std::vector<profile::ProfileBytes>& list) {
        for (const auto& k : list) out.append(k.begin(), k.end()), out += "\n";
    };
    keys(p.axiom_keys);
    keys(p.extension_keys);
    keys(p.anonymous_vertices);
    for (const auto& e : p.entity_uses) out += e.iri + "\n";
    for (const auto& e : p.entity_declarations) out += e.iri + "\n";
    out += std::to_string(p.datatype_definitions.size()) + " " + std::to_string(p.datatype_failures.size()) + " " +
           std::to_string(p.literals.size()) + " " + std::to_string(p.role_inclusions.size()) + " " +
           std::to_string(p.complex_role_inclusions.size()) + " " + std::to_string(p.non_simple_role_seeds.size()) +
           " " + std::to_string(p.simple_role_requirements.size()) + (p.conforms ? " yes" : " no");
    return out;
}

profile::ProfileLimits small_limits(uint8_t choice) {
    profile::ProfileLimits limits;
    limits.work_limit = 200000 + (choice & 0x0f) * 50000;
    limits.owned_byte_limit = 4000000 + (choice >> 4) * 1000000;
    limits.issue_limit = 64;
    limits.canonical_depth_limit = 64;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnwick::testing::ByteReader in(data, size);
    const enc::testing::EncodedDocument document = tarnwick::testing::generate_encoded_document(in);
    auto view = enc::validate_encoded_columns<enc::ByteView>(document.byte_columns(), enc::EncodedViewLimits{});
    if (!view.ok()) return 0;
    const profile::ProfileLimits limits = small_limits(in.flag() ? 0xff : 0x00);
    const auto policy = in.flag() ? profile::data_ranges::UnsupportedDatatypePolicy::ignore_with_warning
                                  : profile::data_ranges::UnsupportedDatatypePolicy::error;
    profile::CancellableProfileHook hook;
    auto whole = profile::walk::walk_profile_roots(*view, {}, limits, {}, policy, hook);
    if (!whole.ok()) {
        expect_no_invariant(whole.error(), "whole walk");
        return 0;
    }
    auto manifest = enc::slices::write_profile_manifest(*whole, in.flag());
    if (!manifest.ok() && manifest.error().code == "NATIVE_ENCODED_INVARIANT") fail("manifest", manifest.error().message);

    profile::ProfileRootSelection first;
    first.mode = enc::RootSelectionMode::include;
    for (uint32_t r = 1; r <= view->root_count && r < 4096; ++r)
        if (in.flag()) first.roots.push_back(r);
    profile::ProfileRootSelection second = first;
    second.mode = enc::RootSelectionMode::exclude;
    if (first.roots.empty()) return 0;
    auto a = profile::walk::walk_profile_roots(*view, {}, limits, first, policy, hook);
    auto b = profile::walk::walk_profile_roots(*view, {}, limits, second, policy, hook);
    if (!a.ok()) expect_no_invariant(a.error(), "first slice");
    if (!b.ok()) expect_no_invariant(b.error(), "second slice");
    if (!a.ok() || !b.ok()) return 0;
    std::vector<profile::ProfileProgram> sources;
    sources.push_back(std::move(*a));
    sources.push_back(std::move(*b));
    // The merge runs under the full limits, as the slice driver runs it.
    auto merged = profile::walk::merge_profile_programs(std::move(sources), profile::ProfileLimits(), policy, hook);
    std::vector<profile::ProfileProgram> alone;
    alone.push_back(std::move(*whole));
    auto remerged = profile::walk::merge_profile_programs(std::move(alone), profile::ProfileLimits(), policy, hook);
    if (!merged.ok()) expect_no_invariant(merged.error(), "merge");
    if (!remerged.ok()) expect_no_invariant(remerged.error(), "remerge");
    if (merged.ok() && remerged.ok() && summary(*merged) != summary(*remerged))
        fail("slices", "two slices merge to another program than the whole document");
    return 0;
}
