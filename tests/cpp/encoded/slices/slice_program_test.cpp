// The slice program over retained bytes: one ontology as one slice, cut
// into slices, or selected from one document by postings assembles into
// one program with one set of fingerprints; its sites run in program order
// and each stops it; its own limits fail with their messages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoded/slices/profile_session.hpp"
#include "encoded_document_generator.hpp"
#include "slice_program_support.hpp"

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

struct NoHook {
    lib::NativeStatus operator()(std::string_view) { return {}; }
};

// Records every site; fails at the `stop`-th (0 stops nowhere).
struct RecordingHook {
    std::vector<std::string> phases;
    size_t stop = 0;
    lib::NativeStatus operator()(std::string_view phase) {
        phases.emplace_back(phase);
        if (phases.size() == stop) return common::fail(lib::native_invariant_error("stopped at " + std::string(phase)));
        return {};
    }
};

// Generated definitions are named under a namespace: without one their
// roots are deferred, and assembly refuses a program with deferred roots.
const named_classes::DefinitionNamespace kNamespace = [] {
    named_classes::Digest d{};
    d.fill(0x42);
    return named_classes::DefinitionNamespace(d);
}();

template <class Hook = NoHook>
lib::NativeResult<SliceProgramOutput> run(const std::vector<SliceBytes>& bytes, Hook&& hook = {},
                                          std::optional<uint64_t> max_owned_bytes = std::nullopt,
                                          named_classes::DefinitionNamespace ns = std::nullopt) {
    const auto slices = byte_slices(bytes);
    SliceProgramArguments<ByteView> arguments;
    arguments.slices = slices;
    arguments.explicit_namespace = ns;
    arguments.max_owned_bytes = max_owned_bytes;
    return compile_slice_program<ByteView>(arguments, hook);
}

std::string text_of(const std::vector<SliceBytes>& bytes) { return outcome_text(run(bytes, NoHook{}, std::nullopt, kNamespace)); }

Cut random_cut(size_t axioms, size_t parts, std::mt19937& rng) {
    Cut cut(parts);
    for (size_t i = 0; i < axioms; ++i) cut[rng() % parts].push_back(i);
    for (auto& part : cut)
        if (part.empty()) part.push_back(rng() % axioms);  // an axiom stated twice is still one axiom
    return cut;
}

TEST(SliceProgram, SlicingAndSelectionAssembleOneProgram) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const size_t n = axioms.size();
    const std::string whole = text_of(cut_slices(axioms, {all_axioms(n)}));
    ASSERT_EQ(whole.find("failed"), std::string::npos) << whole;
    // Every family left its mark, so a family lost on some road shows.
    for (const char* needle : {"\"clauses\":[{", "\"positive_facts\":[{", "\"negative_facts\":[{", "\"automata\":[{"})
        EXPECT_NE(whole.find(needle), std::string::npos) << needle;

    std::mt19937 rng(2417);
    std::vector<std::pair<std::string, Cut>> cuts = {
        {"halves", {}},
        {"one axiom each", {}},
        {"declarations apart", {}},
    };
    for (size_t i = 0; i < n; ++i) {
        cuts[1].second.push_back({i});
        if (cuts[0].second.empty()) cuts[0].second.resize(2);
        cuts[0].second[i < n / 2 ? 0 : 1].push_back(i);
    }
    cuts[2].second = {{0, 1, 2, 3}, {}};
    for (size_t i = 4; i < n; ++i) cuts[2].second[1].push_back(i);
    for (int round = 0; round < 4; ++round)
        cuts.push_back({"random " + std::to_string(round), random_cut(n, 2 + rng() % 4, rng)});
    for (const auto& [name, cut] : cuts) {
        EXPECT_EQ(text_of(cut_slices(axioms, cut)), whole) << name << ", cut into documents";
        EXPECT_EQ(text_of(selected_slices(axioms, cut, 1)), whole) << name << ", included";
        EXPECT_EQ(text_of(selected_slices(axioms, cut, 2)), whole) << name << ", excluded";
    }
}

// An anonymous individual met only in a data-property assertion in one
// slice and in a class assertion in another is one individual: the first
// slice's maps are decoded although none of its roots is a class axiom.
TEST(SliceProgram, AnAnonymousIndividualOfADataAssertionMeetsItsOtherSlice) {
    const auto none = W::set({});
    const std::vector<Axiom> axioms = {
        [=](W& w, uint8_t scope) {
            return w.add(NodeTag::DataPropertyAssertion, {W::node(dprop(w, "d")), W::node(anonymous(w, scope)),
                                                          W::node(integer(w, "7")), none});
        },
        [=](W& w, uint8_t scope) {
            return w.add(NodeTag::ClassAssertion, {W::node(cls(w, "A")), W::node(anonymous(w, scope)), none});
        },
    };
    const std::string whole = text_of(cut_slices(axioms, {{0, 1}}));
    ASSERT_EQ(whole.find("failed"), std::string::npos) << whole;
    // Data-property assertion first (no map: its scope is the target) and
    // second (mapped onto the first).
    EXPECT_EQ(text_of(cut_slices(axioms, {{0}, {1}})), whole);
    EXPECT_EQ(text_of(cut_slices(axioms, {{1}, {0}})), whole);
    // Without the map the two are different individuals: the comparison
    // above can see a lost map.
    std::vector<SliceBytes> unmapped = cut_slices(axioms, {{1}, {0}});
    unmapped[1].scope_maps.clear();
    EXPECT_NE(text_of(unmapped), whole);
}

std::vector<std::string> program_sites(size_t slices) {
    std::vector<std::string> sites = {"program-preflight"};
    for (size_t k = 0; k < slices; ++k)
        for (const char* s : {"source-object-role", "source-data-role", "source-data-inclusion", "source-simple-role",
                              "source-complex-role", "source-role-characteristic", "source-named-class", "source-slice"})
            sites.push_back(s);
    for (const char* s : {"merged-object-role", "merged-data-role", "merged-named-class", "merged-data-inclusion",
                          "merged-data-hierarchy", "merged-simple-role", "merged-complex-role",
                          "merged-role-characteristic", "merged-object-role-hierarchy", "merged-role-semantics",
                          "merged-role-automata", "merged-role-model", "merged-role-clause-publication"})
        sites.push_back(s);
    return sites;
}

TEST(SliceProgram, SitesRunInProgramOrderAndEachStopsTheProgram) {
    const std::vector<Axiom> axioms = mixed_ontology();
    std::mt19937 rng(7);
    const auto bytes = cut_slices(axioms, random_cut(axioms.size(), 2, rng));
    RecordingHook recorded;
    ASSERT_TRUE(run(bytes, recorded).ok());
    // The symbol transaction's sites come after the preflight and end with
    // the declaration proof; the program's own follow in order.
    std::vector<std::string> own;
    size_t proof = 0;
    for (size_t i = 0; i < recorded.phases.size(); ++i) {
        const std::string& p = recorded.phases[i];
        if (p.starts_with("source-symbol") || p == "source-declaration-proof") {
            EXPECT_GT(i, 0u);
            proof = i;
        } else {
            own.push_back(p);
        }
    }
    EXPECT_EQ(recorded.phases[proof], "source-declaration-proof");
    EXPECT_EQ(recorded.phases[proof + 1], "source-object-role");
    EXPECT_EQ(own, program_sites(2));

    // Every site stops the program with the hook's own error, before the
    // next site.
    for (size_t stop = 1; stop <= recorded.phases.size(); ++stop) {
        RecordingHook hook;
        hook.stop = stop;
        auto result = run(bytes, hook);
        ASSERT_FALSE(result.ok()) << stop;
        EXPECT_EQ(result.error().message, "stopped at " + recorded.phases[stop - 1]);
        EXPECT_EQ(hook.phases.size(), stop);
    }

    // The debug programs' numbered checkpoint: its message and details.
    uint64_t counter = 0;
    symbols::TestCheckpoint numbered{&counter, 3};
    auto stopped = run(bytes, numbered);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "native encoded compilation was interrupted at a test checkpoint");
    EXPECT_EQ(stopped.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
    EXPECT_EQ(stopped.error().details.at("checkpoint"), "3");
    EXPECT_EQ(stopped.error().details.at("phase"), recorded.phases[2]);
}

lib::CompileCheckpointContext checkpoint_context(std::optional<uint64_t> armed = std::nullopt) {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, armed};
}

std::vector<uint8_t> overlay_context(uint8_t fill) {
    std::vector<uint8_t> out(kStructuralContextDomain.begin(), kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(7);
    for (char c : std::string_view("overlay")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(1);
    out.push_back(0x28);
    out.push_back(6);
    for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(2);
    for (int i = 0; i < 32; ++i) out.push_back(fill);
    return out;
}

SliceFingerprintRequest overlay_request(bool alias) {
    auto context = parse_deferred_structural_context(StructuralContextKind::overlay, overlay_context(0x5a));
    EXPECT_TRUE(context.ok());
    return SliceFingerprintRequest{std::move(context).value(), alias};
}

struct SessionRun {
    lib::NativeResult<SliceProgramOutput> result;
    uint64_t checkpoints = 0;
};

SessionRun run_session(const std::vector<SliceBytes>& bytes, const SliceFingerprintRequest* request,
                       named_classes::DefinitionNamespace ns = std::nullopt,
                       std::optional<uint64_t> armed = std::nullopt,
                       std::optional<uint64_t> max_owned_bytes = std::nullopt) {
    const auto slices = byte_slices(bytes);
    SliceProgramArguments<ByteView> arguments;
    arguments.slices = slices;
    arguments.max_owned_bytes = max_owned_bytes;
    arguments.fingerprints = request;
    arguments.explicit_namespace = ns;
    lib::CompileCheckpointContext context = checkpoint_context(armed);
    auto result = compile_slice_program_session_bytes(arguments, context);
    return SessionRun{std::move(result), context.checkpoint_counter};
}

TEST(SliceProgram, DeferredFingerprintsAgreeAcrossSlicingsAndNameTheDefinitions) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const size_t n = axioms.size();
    std::mt19937 rng(99);
    for (bool alias : {false, true}) {
        const SliceFingerprintRequest request = overlay_request(alias);
        SessionRun whole = run_session(cut_slices(axioms, {all_axioms(n)}), &request);
        ASSERT_TRUE(whole.result.ok()) << whole.result.error().message;
        ASSERT_TRUE(whole.result->fingerprints.has_value());
        const MergedFingerprints expected = *whole.result->fingerprints;
        // The named classes were compiled under the logical fingerprint: the
        // same program as with it given as the namespace.
        const std::string with_namespace = outcome_text(std::move(run_session(cut_slices(axioms, {all_axioms(n)}),
                                                                              nullptr, expected.logical)
                                                                      .result));
        ASSERT_EQ(with_namespace.find("failed"), std::string::npos) << with_namespace;
        EXPECT_EQ(assembled_text(std::move(*whole.result)), with_namespace);
        const Cut cut = random_cut(n, 3, rng);
        for (auto bytes : {cut_slices(axioms, cut), selected_slices(axioms, cut, 1), selected_slices(axioms, cut, 2)}) {
            SessionRun sliced = run_session(bytes, &request);
            ASSERT_TRUE(sliced.result.ok()) << sliced.result.error().message;
            ASSERT_TRUE(sliced.result->fingerprints.has_value());
            EXPECT_EQ(sliced.result->fingerprints->structural, expected.structural);
            EXPECT_EQ(sliced.result->fingerprints->logical, expected.logical);
            EXPECT_EQ(sliced.result->fingerprints->signature, expected.signature);
            EXPECT_EQ(assembled_text(std::move(*sliced.result)), with_namespace);
        }
    }
    // Without a request there are none.
    SessionRun plain = run_session(cut_slices(axioms, {all_axioms(n)}), nullptr);
    ASSERT_TRUE(plain.result.ok());
    EXPECT_FALSE(plain.result->fingerprints.has_value());
}

TEST(SliceProgram, FingerprintsWithAnExplicitNamespaceConflictAfterTheSymbols) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const SliceFingerprintRequest request = overlay_request(false);
    named_classes::Digest ns{};
    ns.fill(3);
    SessionRun conflict = run_session(cut_slices(axioms, {{0, 1}, {2, 3}}), &request, ns);
    ASSERT_FALSE(conflict.result.ok());
    EXPECT_EQ(conflict.result.error().message,
              "encoded deferred fingerprints conflict with an explicit definition namespace");
    EXPECT_EQ(conflict.result.error().kind, lib::ExceptionKind::BackendMismatchError);
    // The preflight and every symbol site were passed first.
    RecordingHook recorded;
    ASSERT_TRUE(run(cut_slices(axioms, {{0, 1}, {2, 3}}), recorded).ok());
    size_t symbol_sites = 1;
    for (const std::string& p : recorded.phases)
        if (p.starts_with("source-symbol") || p == "source-declaration-proof") ++symbol_sites;
    EXPECT_EQ(conflict.checkpoints, symbol_sites);
    // A hook without a checkpoint context cannot count the fingerprint
    // stages' own checkpoints: refused, not run without them.
    const auto owned = cut_slices(axioms, {{0, 1}});
    const auto slices = byte_slices(owned);
    SliceProgramArguments<ByteView> arguments;
    arguments.slices = slices;
    arguments.fingerprints = &request;
    NoHook hook;
    auto refused = compile_slice_program<ByteView>(arguments, hook);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::InternalInvariantError) << refused.error().message;
}

TEST(SliceProgram, SessionCheckpointsCountThroughEveryStageAndStopAtTheArmedOne) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const auto bytes = cut_slices(axioms, {{0, 1, 2, 3, 4, 5, 30}, {6, 7, 8, 31, 32}});
    const SliceFingerprintRequest request = overlay_request(false);
    SessionRun full = run_session(bytes, &request);
    ASSERT_TRUE(full.result.ok()) << full.result.error().message;
    ASSERT_GT(full.checkpoints, program_sites(2).size());
    std::vector<std::string> phases;
    for (uint64_t armed = 1; armed <= full.checkpoints; ++armed) {
        SessionRun stopped = run_session(bytes, &request, std::nullopt, armed);
        ASSERT_FALSE(stopped.result.ok()) << armed;
        const lib::NativeError& e = stopped.result.error();
        EXPECT_EQ(e.message, "native encoded session construction was interrupted at a test checkpoint");
        EXPECT_EQ(e.kind, lib::ExceptionKind::ReasonerInterruptedError);
        EXPECT_EQ(e.details.at("checkpoint"), std::to_string(armed));
        EXPECT_EQ(stopped.checkpoints, armed);
        phases.push_back(e.details.at("phase"));
    }
    EXPECT_EQ(phases.front(), "program-preflight");
    EXPECT_EQ(phases.back(), "merged-role-clause-publication");
    for (const char* fingerprint_site : {"source-fingerprint-preflight", "source-fingerprint-complete",
                                         "merged-fingerprint-preflight", "merged-fingerprint-complete"})
        EXPECT_NE(std::find(phases.begin(), phases.end(), fingerprint_site), phases.end()) << fingerprint_site;
    // The fingerprints come before the first slice's stages.
    EXPECT_LT(std::find(phases.begin(), phases.end(), "merged-fingerprint-complete"),
              std::find(phases.begin(), phases.end(), "source-object-role"));
    // One past the last checkpoint arms nothing that is reached.
    EXPECT_TRUE(run_session(bytes, &request, std::nullopt, full.checkpoints + 1).result.ok());
}

TEST(SliceProgram, SliceCountLimitsComeBeforeAnySite) {
    RecordingHook hook;
    auto empty = run(std::vector<SliceBytes>{}, hook);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "encoded slice program requires at least one slice");
    EXPECT_EQ(empty.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    EXPECT_TRUE(hook.phases.empty());

    // Empty column sets: nothing is read before the count is judged.
    for (size_t count : {size_t{32770}, size_t{32769}}) {
        std::vector<symbols::EncodedSlice<ByteView>> slices(count);
        SliceProgramArguments<ByteView> arguments;
        arguments.slices = slices;
        RecordingHook counted;
        auto result = compile_slice_program<ByteView>(arguments, counted);
        ASSERT_FALSE(result.ok());
        if (count == 32770) {
            EXPECT_EQ(result.error().message, "encoded slice program exceeds its slice limit");
            EXPECT_EQ(result.error().kind, lib::ExceptionKind::ResourceLimitError);
            EXPECT_TRUE(counted.phases.empty());
        } else {
            EXPECT_NE(result.error().message, "encoded slice program exceeds its slice limit");
            ASSERT_FALSE(counted.phases.empty());
            EXPECT_EQ(counted.phases.front(), "program-preflight");
        }
    }
}

TEST(SliceProgram, TheOwnedByteLimitBoundsTheSlicesTogether) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const auto one = cut_slices(axioms, {all_axioms(axioms.size())});
    // The smallest limit the whole ontology compiles under, by bisection.
    uint64_t low = 0, high = kSliceProgramOwnedBytes;
    ASSERT_TRUE(run(one, NoHook{}, high).ok());
    while (high - low > 1) {
        const uint64_t mid = low + (high - low) / 2;
        (run(one, NoHook{}, mid).ok() ? high : low) = mid;
    }
    auto short_by_one = run(one, NoHook{}, high - 1);
    ASSERT_FALSE(short_by_one.ok());
    EXPECT_EQ(short_by_one.error().kind, lib::ExceptionKind::ResourceLimitError) << short_by_one.error().message;
    EXPECT_EQ(short_by_one.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    // Exactly the limit passes, and compiles the same program as the default.
    EXPECT_EQ(outcome_text(run(one, NoHook{}, high)), outcome_text(run(one)));

    // The same ontology stated twice, in two slices, needs more than once:
    // the source budget is shared by the slices.
    const auto twice = cut_slices(axioms, {all_axioms(axioms.size()), all_axioms(axioms.size())});
    auto shared = run(twice, NoHook{}, high);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error().kind, lib::ExceptionKind::ResourceLimitError) << shared.error().message;
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

struct ProfiledRun {
    lib::NativeResult<SliceProgramOutput> result;
    uint64_t checkpoints = 0;
};

ProfiledRun run_profiled(const std::vector<SliceBytes>& bytes, bool validate, std::optional<uint64_t> armed = {},
                         bool empty_origin_context = false) {
    const auto slices = byte_slices(bytes);
    SliceProgramArguments<ByteView> arguments;
    arguments.slices = slices;
    arguments.explicit_namespace = kNamespace;
    ProfileSessionInputs inputs;
    inputs.validate_profile = validate;
    if (empty_origin_context) inputs.origin_rows.emplace();
    lib::CompileCheckpointContext context = checkpoint_context(armed);
    auto result = compile_profile_slices_session_bytes(arguments, inputs, context);
    return ProfiledRun{std::move(result), context.checkpoint_counter};
}

// Each pass of a construction takes the column check of the pass before
// it; a check must not outlive its construction, or a later construction
// over the same slice records would skip the check of changed bytes.
TEST(ProfiledSliceProgram, ColumnChecksDoNotOutliveTheirConstruction) {
    const std::vector<Axiom> axioms = mixed_ontology();
    Cut cut(2);
    for (size_t i = 0; i < axioms.size(); ++i) cut[i % 2].push_back(i);
    for (bool validate : {true, false}) {
        SCOPED_TRACE(validate ? "with the profile check" : "without the profile check");
        std::vector<SliceBytes> bytes = cut_slices(axioms, cut);
        const auto slices = byte_slices(bytes);
        auto construct = [&] {
            SliceProgramArguments<ByteView> arguments;
            arguments.slices = slices;
            arguments.explicit_namespace = kNamespace;
            ProfileSessionInputs inputs;
            inputs.validate_profile = validate;
            lib::CompileCheckpointContext context = checkpoint_context();
            return compile_profile_slices_session_bytes(arguments, inputs, context);
        };
        auto first = construct();
        ASSERT_TRUE(first.ok()) << first.error().message;
        for (const auto& slice : slices) EXPECT_EQ(slice.checked, nullptr);
        // A node tag no schema knows, in the second slice.
        bytes[1].doc[Column::node_tags][0] = 0xFF;
        auto second = construct();
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().code, "NATIVE_ENCODED_VIEW_INVALID") << second.error().message;
    }
}

TEST(ProfiledSliceProgram, OneNumberingRunsThroughTheProfileCheckAndTheProgram) {
    const std::vector<Axiom> axioms = mixed_ontology();
    Cut cut = {{0, 1, 2, 3, 4, 5, 6, 30, 31}, {7, 8, 9, 10, 11, 12, 33, 34}};
    for (size_t i = 37; i < axioms.size(); ++i) cut[i % 2].push_back(i);
    const auto bytes = cut_slices(axioms, cut);
    ProfiledRun checked = run_profiled(bytes, true);
    ASSERT_TRUE(checked.result.ok()) << checked.result.error().message;
    ProfiledRun unchecked = run_profiled(bytes, false);
    ASSERT_TRUE(unchecked.result.ok()) << unchecked.result.error().message;
    EXPECT_EQ(assembled_text(std::move(*checked.result)), assembled_text(std::move(*unchecked.result)));
    ASSERT_GT(checked.checkpoints, unchecked.checkpoints);
    auto phase_at = [&](bool validate, uint64_t n) {
        ProfiledRun stopped = run_profiled(bytes, validate, n);
        EXPECT_FALSE(stopped.result.ok());
        return stopped.result.ok() ? std::string() : stopped.result.error().details.at("phase");
    };
    // The profile check opens the numbering; switched off it counts nothing.
    EXPECT_EQ(phase_at(true, 1), "profile-program-preflight");
    EXPECT_EQ(phase_at(false, 1), "program-preflight");
    const uint64_t profile_sites = checked.checkpoints - unchecked.checkpoints;
    EXPECT_EQ(phase_at(true, profile_sites + 1), "program-preflight");
    EXPECT_EQ(phase_at(true, checked.checkpoints), "merged-role-clause-publication");

    // An origin context without rows still runs the origin stage, between
    // the profile merge and the slice program.
    ProfiledRun origins = run_profiled(bytes, true, std::nullopt, true);
    ASSERT_TRUE(origins.result.ok()) << origins.result.error().message;
    ASSERT_GT(origins.checkpoints, checked.checkpoints);
    ProfiledRun at_origin = run_profiled(bytes, true, profile_sites + 1, true);
    ASSERT_FALSE(at_origin.result.ok());
    EXPECT_EQ(at_origin.result.error().details.at("phase"), "profile-origin-preflight");
}

TEST(ProfiledSliceProgram, AnOntologyOutsideTheProfileIsRefusedUnlessTheCheckIsOff) {
    // An irreflexive transitive property: a non-simple role where a simple
    // one is required.
    const std::vector<Axiom> axioms = {
        [](W& w, uint8_t) { return w.object_property_characteristic(NodeTag::TransitiveObjectProperty, prop(w, "t")); },
        [](W& w, uint8_t) { return w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, prop(w, "t")); },
        [](W& w, uint8_t) { return w.sub_class_of(cls(w, "A"), cls(w, "B")); },
        [](W& w, uint8_t) { return w.declaration(prop(w, "t")); },
        [](W& w, uint8_t) { return w.declaration(cls(w, "A")); },
        [](W& w, uint8_t) { return w.declaration(cls(w, "B")); },
    };
    // Declared and simple, the same ontology is inside the profile.
    ProfiledRun inside = run_profiled(cut_slices(axioms, {{1, 2, 3, 4, 5}}), true);
    EXPECT_TRUE(inside.result.ok()) << inside.result.error().message;
    ProfiledRun refused = run_profiled(cut_slices(axioms, {{0, 2, 3}, {1, 4, 5}}), true);
    ASSERT_FALSE(refused.result.ok());
    const lib::NativeError& e = refused.result.error();
    EXPECT_TRUE(e.message.starts_with("ontology is outside OWL 2 DL: ")) << e.message;
    EXPECT_EQ(e.code, "OWL2DL_PROFILE_VIOLATION");
    EXPECT_EQ(e.kind, lib::ExceptionKind::OntologyProfileError);
    EXPECT_EQ("ontology is outside OWL 2 DL: " + e.details.at("rule_ids"), e.message);
    EXPECT_NE(e.details.at("issue_count"), "0");
    // No checkpoint of the slice program was reached.
    ProfiledRun unchecked = run_profiled(cut_slices(axioms, {{0, 2, 3}, {1, 4, 5}}), false);
    EXPECT_TRUE(unchecked.result.ok()) << unchecked.result.error().message;
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

// A root the slice program could not compile reaches assembly as counted,
// and assembly refuses the program rather than drop the axiom: here a
// generated definition with no namespace to name it.
TEST(SliceProgram, DeferredRootsReachAssemblyCounted) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const std::vector<SliceBytes> bytes = cut_slices(axioms, {{0, 1, 4}, {6}});
    auto output = run(bytes);
    ASSERT_TRUE(output.ok()) << output.error().message;
    EXPECT_EQ(output->named_classes.deferred_roots, 1u);
    EXPECT_EQ(assembled_text(std::move(*output)),
              "assembly failed: permanent-program source semantics contain uncompiled logical roots (count=1)");
    EXPECT_EQ(outcome_text(run(bytes, NoHook{}, std::nullopt, kNamespace)).find("failed"), std::string::npos);
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

// A role-characteristic root is identified with its annotations, whose
// anonymous individuals go through the slice's maps: the same annotated
// axiom stated in two slices under two mapped scopes is one axiom.
TEST(SliceProgram, RoleCharacteristicRootsReadTheirSliceMaps) {
    const std::vector<Axiom> axioms = {
        [](W& w, uint8_t) { return w.declaration(prop(w, "t")); },
        [](W& w, uint8_t scope) {
            const uint32_t note = w.annotation(w.entity("annotation_property", "http://x/note"), anonymous(w, scope));
            return w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, prop(w, "t"), {note});
        },
    };
    const std::string whole = text_of(cut_slices(axioms, {{0, 1}}));
    ASSERT_EQ(whole.find("failed"), std::string::npos) << whole;
    EXPECT_EQ(text_of(cut_slices(axioms, {{0, 1}, {1}})), whole);
    std::vector<SliceBytes> unmapped = cut_slices(axioms, {{0, 1}, {1}});
    unmapped[1].scope_maps.clear();
    EXPECT_NE(text_of(unmapped), whole);
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing
namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

// Below the owned bytes a program needs, every limit fails as a resource
// limit; which stage meets it moves from the symbols through the slices'
// stages to the merged ones as the limit grows, the last merged stage last.
TEST(SliceProgram, AnOwnedByteSweepMeetsEveryStageAsAResourceLimit) {
    const std::vector<Axiom> axioms = mixed_ontology();
    Cut cut(2);
    for (size_t i = 0; i < axioms.size(); ++i) cut[i * 2 / axioms.size()].push_back(i);
    const auto bytes = cut_slices(axioms, cut);
    std::vector<std::string> order;
    uint64_t limit = 0;
    for (;; limit += 1009) {
        ASSERT_LT(limit, kSliceProgramOwnedBytes);
        auto result = run(bytes, NoHook{}, limit, kNamespace);
        if (result.ok()) break;
        const lib::NativeError& e = result.error();
        ASSERT_EQ(e.code, "NATIVE_ENCODED_RESOURCE_LIMIT") << e.message;
        ASSERT_EQ(e.kind, lib::ExceptionKind::ResourceLimitError) << e.message;
        if (order.empty() || order.back() != e.message) order.push_back(e.message);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "encoded symbol extraction exceeds its owned-byte limit");
    EXPECT_EQ(order.back(), "role-clause compilation exceeds its owned-byte limit");
    for (const char* stage : {"named-class compilation exceeds its owned-byte limit",
                              "role-characteristic compilation exceeds its owned-byte limit",
                              "role-semantics compilation exceeds its owned-byte limit"})
        EXPECT_NE(std::find(order.begin(), order.end(), stage), order.end()) << stage;
    // The first limit that passes compiles what the default limit compiles.
    EXPECT_EQ(outcome_text(run(bytes, NoHook{}, limit, kNamespace)), text_of(bytes));

    // With fingerprints asked for, the retained symbols and the
    // contribution table are judged between the symbols and the slices.
    const SliceFingerprintRequest request = overlay_request(false);
    std::vector<std::string> fingerprinted;
    for (uint64_t l = 0;; l += 1009) {
        ASSERT_LT(l, kSliceProgramOwnedBytes);
        SessionRun session = run_session(bytes, &request, std::nullopt, std::nullopt, l);
        if (session.result.ok()) break;
        const lib::NativeError& e = session.result.error();
        ASSERT_EQ(e.kind, lib::ExceptionKind::ResourceLimitError) << e.message;
        if (fingerprinted.empty() || fingerprinted.back() != e.message) fingerprinted.push_back(e.message);
    }
    const auto retained = std::find(fingerprinted.begin(), fingerprinted.end(),
                                    "encoded fingerprint retained phases exceed the owned-byte limit");
    ASSERT_NE(retained, fingerprinted.end());
    EXPECT_EQ(fingerprinted.front(), "encoded symbol extraction exceeds its owned-byte limit");
    EXPECT_LT(retained, std::find(fingerprinted.begin(), fingerprinted.end(),
                                  "named-class compilation exceeds its owned-byte limit"));
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

// An interrupt set from another thread is seen at the next checkpoint: here
// before the first one, which then fails without counting, with the
// interrupt's reason.
TEST(SliceProgram, AnInterruptStopsTheSessionProgramAtItsNextCheckpoint) {
    const std::vector<Axiom> axioms = mixed_ontology();
    const auto owned = cut_slices(axioms, {{0, 1, 2}, {3, 4}});
    const auto slices = byte_slices(owned);
    SliceProgramArguments<ByteView> arguments;
    arguments.slices = slices;
    arguments.explicit_namespace = kNamespace;
    lib::CompileCheckpointContext context = checkpoint_context();
    std::thread([&] { ASSERT_TRUE(context.cancellation->interrupt(std::string("enough")).ok()); }).join();
    auto result = compile_slice_program_session_bytes(arguments, context);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
    EXPECT_EQ(result.error().message, "enough");
    EXPECT_EQ(context.checkpoint_counter, 0u);
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing

namespace tarnwick::encoded::slices::testing {
namespace slice_program_test {

// A root stated in two slices is counted uncompiled in each; the counts
// aside, the refusal is the same.
std::string without_root_count(std::string text) {
    const size_t at = text.find(" (count=");
    if (at != std::string::npos) text.erase(at);
    return text;
}

// Generated documents: the same roots however they reach the program (all
// roots, every root included, two slices that include and exclude halves,
// the document stated twice) compile into one program, or fail alike.
TEST(SliceProgram, GeneratedDocumentsCompileAlikeHoweverTheirRootsAreSelected) {
    std::mt19937 rng(31337);
    int compiled = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> seed(64 + rng() % 192);
        for (uint8_t& b : seed) b = static_cast<uint8_t>(rng());
        tarnwick::testing::ByteReader reader(seed.data(), seed.size());
        SliceBytes all;
        all.doc = tarnwick::testing::generate_encoded_document(reader);
        const uint32_t roots = static_cast<uint32_t>(all.doc.columns[0].size());
        if (roots < 2) continue;
        std::vector<uint32_t> every, half;
        for (uint32_t r = 1; r <= roots; ++r) {
            every.push_back(r);
            if (r <= roots / 2) half.push_back(r);
        }
        SliceBytes included = all, first = all, rest = all;
        included.mode = 1;
        included.postings = postings_of(every);
        first.mode = 1;
        first.postings = postings_of(half);
        rest.mode = 2;
        rest.postings = postings_of(half);
        auto text = [](std::vector<SliceBytes> slices) {
            return without_root_count(outcome_text(run(slices, NoHook{}, std::nullopt, kNamespace)));
        };
        const std::string once = text({all});
        EXPECT_EQ(text({included}), once) << round;
        EXPECT_EQ(text({all, all}), once) << round;
        if (once.starts_with("slice program failed")) continue;
        EXPECT_EQ(text({first, rest}), once) << round;
        if (once.find("failed") == std::string::npos) ++compiled;
    }
    // Enough of them get through to assembly for the comparison to mean
    // something.
    EXPECT_GT(compiled, 30);
}

}  // namespace slice_program_test
}  // namespace tarnwick::encoded::slices::testing
