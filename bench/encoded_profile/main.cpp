// The OWL 2 DL profile check in the byte view (the walk of two slices and
// their merge, with the session's checkpoint hook) on a generated document
// of about a million nodes that mixes class, property, data and assertion
// axioms with custom datatypes, facets and patterns, against SHA-256 over
// the same column bytes. The two alternate pass by pass and each keeps its
// best, so a shared machine's changing load falls on both alike.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "blocking/sha256.hpp"
#include "encoded/profile/walk_instances.hpp"
#include "encoded/validation.hpp"
#include "encoded_document_writer.hpp"

namespace enc = tarnwick::encoded;
namespace profile = tarnwick::encoded::profile;
using W = enc::testing::DocumentWriter;

namespace {

constexpr int kRepetitions = 3;
constexpr int kUnits = 55000;
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
const std::string kBase = "http://example.org/profile#";

template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

enc::testing::EncodedDocument generate() {
    W w;
    const uint32_t integer = w.entity("datatype", kXsd + "integer");
    const uint32_t string = w.entity("datatype", kXsd + "string");
    const uint32_t min_inclusive = w.iri(kXsd + "minInclusive");
    const uint32_t pattern = w.iri(kXsd + "pattern");
    std::vector<uint32_t> properties;
    for (int k = 0; k < 8; ++k) {
        properties.push_back(w.object_property(kBase + "p" + std::to_string(k)));
        w.root(enc::RootKind::axiom, w.declaration(properties.back()));
    }
    auto cls = [&](int i) { return w.entity("class", kBase + "C" + std::to_string(i % kUnits)); };
    auto individual = [&](int i) { return w.entity("named_individual", kBase + "a" + std::to_string(i % kUnits)); };
    for (int i = 0; i < kUnits; ++i) {
        const uint32_t c = cls(i);
        const uint32_t d = w.data_property(kBase + "d" + std::to_string(i));
        const uint32_t a = individual(i);
        const uint32_t p = properties[i % properties.size()];
        for (uint32_t e : {c, d, a}) w.root(enc::RootKind::axiom, w.declaration(e));
        w.root(enc::RootKind::axiom,
               w.sub_class_of(c, w.add(enc::NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(cls(i + 1))})));
        const uint32_t facet =
            w.add(enc::NodeTag::FacetRestriction, {W::node(min_inclusive), W::node(w.literal(std::to_string(i), integer))});
        const uint32_t range = w.add(enc::NodeTag::DatatypeRestriction, {W::node(integer), W::set({facet})});
        w.root(enc::RootKind::axiom, w.data_property_range(d, range));
        w.root(enc::RootKind::axiom, w.add(enc::NodeTag::ClassAssertion, {W::node(c), W::node(a), W::set({})}));
        w.root(enc::RootKind::axiom,
               w.add(enc::NodeTag::DataPropertyAssertion,
                     {W::node(d), W::node(a), W::node(w.literal(std::to_string(i + 7), integer)), W::set({})}));
        w.root(enc::RootKind::axiom, w.add(enc::NodeTag::ObjectPropertyAssertion,
                                           {W::node(p), W::node(a), W::node(individual(i + 1)), W::set({})}));
        if (i % 50 == 0) {
            const uint32_t dt = w.entity("datatype", kBase + "dt" + std::to_string(i));
            w.root(enc::RootKind::axiom, w.declaration(dt));
            const uint32_t shape = w.add(enc::NodeTag::FacetRestriction,
                                         {W::node(pattern), W::node(w.literal("[a-z]+" + std::to_string(i), string))});
            w.root(enc::RootKind::axiom,
                   w.add(enc::NodeTag::DatatypeDefinition,
                         {W::node(dt), W::node(w.add(enc::NodeTag::DatatypeRestriction, {W::node(string), W::set({shape})})),
                          W::set({})}));
        }
    }
    return w.finish();
}

}  // namespace

int main() {
    const enc::testing::EncodedDocument doc = generate();
    std::vector<uint8_t> all;
    for (const auto& column : doc.columns) all.insert(all.end(), column.begin(), column.end());
    auto view = enc::validate_encoded_columns<enc::ByteView>(doc.byte_columns(), {});
    if (!view.ok()) {
        std::printf("validation failed: %s\n", view.error().message.c_str());
        return 1;
    }
    profile::ProfileRootSelection first;
    first.mode = enc::RootSelectionMode::include;
    for (uint32_t r = 1; r <= view->root_count / 2; ++r) first.roots.push_back(r);
    profile::ProfileRootSelection second = first;
    second.mode = enc::RootSelectionMode::exclude;

    auto handle = tarnwick::lib::new_cancellation_handle(std::nullopt, std::nullopt);
    tarnwick::lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
    const auto policy = profile::UnsupportedDatatypePolicy::error;
    double best_profile = 1e30, best_sha = 1e30;
    bool ok = true, conforms = false;
    uint64_t axioms = 0;
    std::string failure;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        best_profile = std::min(best_profile, seconds([&] {
            std::vector<profile::ProfileProgram> programs;
            for (const auto* selection : {&first, &second}) {
                auto program = profile::walk_profile_roots_session_bytes(*view, {}, profile::ProfileLimits(),
                                                                         *selection, policy, checkpoints);
                if (!program.ok()) {
                    ok = false;
                    failure = program.error().message();
                    return;
                }
                programs.push_back(std::move(program).value());
            }
            auto merged = profile::merge_profile_programs_session(std::move(programs), profile::ProfileLimits(),
                                                                  policy, checkpoints);
            if (!merged.ok()) {
                ok = false;
                failure = merged.error().message();
                return;
            }
            conforms = merged->conforms;
            axioms = merged->axioms_checked;
        }));
        best_sha = std::min(best_sha, seconds([&] {
            auto digest = tarnwick::blocking::sha256_digest(all);
            ok = ok && digest.size() == 32;
        }));
    }
    if (!ok) {
        std::printf("profile check failed: %s\n", failure.c_str());
        return 1;
    }
    const double bytes = double(all.size());
    std::printf("encoded_profile: %llu nodes, %llu axioms checked, %.1f MiB of columns, %s\n",
                static_cast<unsigned long long>(view->node_count), static_cast<unsigned long long>(axioms),
                bytes / (1 << 20), conforms ? "conforms" : "does not conform");
    std::printf("profile check: %.1f MiB/s, sha256: %.0f MiB/s\n", bytes / best_profile / (1 << 20),
                bytes / best_sha / (1 << 20));
    std::printf("encoded_profile ratio %.3f\n", best_sha / best_profile);
    return 0;
}
