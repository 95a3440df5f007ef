// The OWL 2 DL profile check in the byte view (the walk of two slices and
// their merge, as session construction runs them, with its checkpoint hook)
// on a generated document
// of about a million nodes that mixes class, property, data and assertion
// axioms with custom datatypes, facets and patterns, against SHA-256 over
// the same column bytes. The two alternate pass by pass and each keeps its
// best, so a shared machine's changing load falls on both alike.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/profile/walk/walk_instances.hpp"
#include "encoded/slices/profile_slice_program.hpp"
#include "encoded/validation.hpp"
#include "encoded_document_writer.hpp"
#include "reference_sha256.hpp"

namespace enc = tarnwick::encoded;
namespace profile = tarnwick::encoded::profile;
using W = enc::testing::DocumentWriter;

namespace {

// Enough passes that each side meets a quiet moment of the shared machine:
// with three, a stretch of load over the driver's threads alone could last
// all of them.
constexpr int kRepetitions = 7;
// Each unit adds one class, one data property, one individual and eight axioms, and every fiftieth
// also a datatype with two more. With the eight property declarations that makes 440,000 + 2,200 +
// 8 = 442,208 axioms.
constexpr int kUnits = 55000;
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";
const std::string kBase = "http://example.org/profile#";

// Objects local to the callable are destroyed before the second clock reading, so releasing a
// program counts towards its time.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// Field-by-field digests of a program, so that a change to the check can be
// shown to keep its output byte for byte (`--fingerprint`).
struct FieldHasher {
    // The running hash of one field. finish moves it away, so a hasher serves for one digest and
    // field_digest makes a new one each time.
    tarnwick::common::Sha256State state;
    // The length goes in before the data so that neighbouring values cannot run together: "ab"
    // then "c" hashes differently from "a" then "bc". The length is hashed in the machine's own
    // byte order, so digests compare between machines of the same endianness.
    void bytes(const void* data, size_t n) {
        const uint64_t length = n;
        tarnwick::common::sha256_update(state, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&length), 8));
        tarnwick::common::sha256_update(state, std::span<const uint8_t>(static_cast<const uint8_t*>(data), n));
    }
    void text(std::string_view t) { bytes(t.data(), t.size()); }
    void key(const profile::ProfileBytes& b) { bytes(b.data(), b.size()); }
    // Also goes through bytes, so a number adds its length of 8 and then its 8 bytes in machine
    // order.
    void number(uint64_t v) { bytes(&v, sizeof v); }
    // A missing failure is replaced by a reserved number, so each row adds a value in this place.
    void failure(const profile::OptionalDatatypeFailure& f) {
        number(f ? static_cast<uint64_t>(*f) : profile::kNoDatatypeFailure);
    }
    // The presence flag separates a missing key from an empty one: the first adds a 0, the second
    // a 1 followed by a zero length.
    void optional_key(const std::optional<profile::ProfileBytes>& b) {
        number(b.has_value());
        if (b) key(*b);
    }
    void role(const profile::ProfileRoleExpression& r) {
        text(r.iri);
        number(r.inverse);
    }
    void digest(const profile::ProvenanceDigest& d) { bytes(d.data(), d.size()); }
    // Keeps the first 8 of the 32 digest bytes, 16 hex digits, which is enough for comparing runs
    // by eye. The buffer has room for two digits and the terminator.
    std::string finish() {
        const auto d = tarnwick::common::sha256_finalize(std::move(state));
        std::string out;
        char buffer[3];
        for (size_t i = 0; i < 8; ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", d[i]);
            out += buffer;
        }
        return out;
    }
};

// The row count is hashed first and the rows follow in their stored order, so reordering rows
// changes the digest as much as changing them. Empty lists all give the same digest.
template <class Rows, class Each>
std::string field_digest(const Rows& rows, Each each) {
    FieldHasher h;
    h.number(rows.size());
    for (const auto& row : rows) each(h, row);
    return h.finish();
}

// Prints one line per field with its row count and digest, so comparing two outputs shows which
// field changed. A field added to a row type is covered once the matching lambda hashes it too.
void print_fingerprint(const char* name, const profile::ProfileProgram& p) {
    std::printf("%s issues %zu %s\n", name, p.issues.size(), field_digest(p.issues, [](FieldHasher& h, const auto& i) {
                    // The number of keys comes first because the list has no end mark of its own;
                    // without it a key could pass for the message that follows.
                    h.number(i.document_keys.size());
                    for (const auto& k : i.document_keys) h.text(k);
                    h.text(i.message);
                    h.text(i.rule_id);
                    h.text(i.severity);
                    h.number(i.constructor.has_value());
                    if (i.constructor) h.text(*i.constructor);
                    h.number(i.provenance_sha256.has_value());
                    if (i.provenance_sha256) h.digest(*i.provenance_sha256);
                }).c_str());
    // Shared by the three lists that consist of bare keys.
    auto keys = [](FieldHasher& h, const profile::ProfileBytes& k) { h.key(k); };
    auto entities = [](FieldHasher& h, const profile::ProfileEntityRow& e) {
        h.text(e.iri);
        h.number(static_cast<uint64_t>(e.kind));
    };
    std::printf("%s axiom_keys %zu %s\n", name, p.axiom_keys.size(), field_digest(p.axiom_keys, keys).c_str());
    std::printf("%s extension_keys %zu %s\n", name, p.extension_keys.size(),
                field_digest(p.extension_keys, keys).c_str());
    std::printf("%s anonymous_vertices %zu %s\n", name, p.anonymous_vertices.size(),
                field_digest(p.anonymous_vertices, keys).c_str());
    std::printf("%s anonymous_assertions %zu %s\n", name, p.anonymous_assertions.size(),
                field_digest(p.anonymous_assertions, [](FieldHasher& h, const auto& a) {
                    h.key(a.assertion_key);
                    h.optional_key(a.source);
                    h.optional_key(a.target);
                    h.digest(a.provenance);
                }).c_str());
    std::printf("%s entity_uses %zu %s\n", name, p.entity_uses.size(), field_digest(p.entity_uses, entities).c_str());
    std::printf("%s entity_declarations %zu %s\n", name, p.entity_declarations.size(),
                field_digest(p.entity_declarations, entities).c_str());
    std::printf("%s datatype_definitions %zu %s\n", name, p.datatype_definitions.size(),
                field_digest(p.datatype_definitions, [](FieldHasher& h, const auto& d) {
                    h.key(d.statement_key);
                    h.text(d.datatype_iri);
                    // Same rule as for the issue keys: the count fixes where the references end
                    // and the failure begins.
                    h.number(d.references.size());
                    for (const auto& r : d.references) h.text(r);
                    h.failure(d.failure);
                }).c_str());
    std::printf("%s datatype_failures %zu %s\n", name, p.datatype_failures.size(),
                field_digest(p.datatype_failures, [](FieldHasher& h, const auto& f) {
                    h.key(f.key);
                    h.number(static_cast<uint64_t>(f.failure_kind));
                }).c_str());
    std::printf("%s literals %zu %s\n", name, p.literals.size(), field_digest(p.literals, [](FieldHasher& h, const auto& l) {
                    h.key(l.literal_key);
                    h.text(l.datatype_iri);
                    h.failure(l.failure);
                }).c_str());
    std::printf("%s role_inclusions %zu %s\n", name, p.role_inclusions.size(),
                field_digest(p.role_inclusions, [](FieldHasher& h, const auto& r) {
                    // Sub-role before super-role, so an inclusion and its reverse hash
                    // differently.
                    h.role(r.sub_role);
                    h.role(r.super_role);
                }).c_str());
    std::printf("%s complex_role_inclusions %zu %s\n", name, p.complex_role_inclusions.size(),
                field_digest(p.complex_role_inclusions, [](FieldHasher& h, const auto& r) {
                    h.role(r.super_role);
                    // The chain's length marks where its roles stop and the statement key starts.
                    // The roles are hashed in chain order, which is part of the meaning of a
                    // property chain.
                    h.number(r.chain.size());
                    for (const auto& c : r.chain) h.role(c);
                    h.key(r.statement_key);
                    h.digest(r.provenance);
                    h.number(r.inverse_form);
                }).c_str());
    std::printf("%s non_simple_role_seeds %zu %s\n", name, p.non_simple_role_seeds.size(),
                field_digest(p.non_simple_role_seeds, [](FieldHasher& h, const auto& r) { h.role(r); }).c_str());
    std::printf("%s simple_role_requirements %zu %s\n", name, p.simple_role_requirements.size(),
                field_digest(p.simple_role_requirements, [](FieldHasher& h, const auto& r) {
                    h.role(r.role);
                    h.text(r.constructor);
                    h.digest(r.provenance);
                }).c_str());
    // These totals are printed as plain numbers, so a change in the work or bytes charged is
    // visible even when every digest stays the same.
    std::printf("%s counts axioms %llu extensions %llu work %llu owned %llu manifest_limit %llu conforms %d\n", name,
                static_cast<unsigned long long>(p.axioms_checked), static_cast<unsigned long long>(p.extensions_checked),
                static_cast<unsigned long long>(p.work_used), static_cast<unsigned long long>(p.owned_bytes_used),
                static_cast<unsigned long long>(p.manifest_byte_limit), p.conforms ? 1 : 0);
}

// Builds the document from counters alone, with no random input, so each run checks the same
// axioms and fingerprints from different builds can be compared.
enc::testing::EncodedDocument generate() {
    W w;
    const uint32_t integer = w.entity("datatype", kXsd + "integer");
    const uint32_t string = w.entity("datatype", kXsd + "string");
    const uint32_t min_inclusive = w.iri(kXsd + "minInclusive");
    const uint32_t pattern = w.iri(kXsd + "pattern");
    std::vector<uint32_t> properties;
    // The eight object properties are declared up front and shared by the units in turn: unit 10
    // uses properties[10 % 8], which is p2.
    for (int k = 0; k < 8; ++k) {
        properties.push_back(w.object_property(kBase + "p" + std::to_string(k)));
        w.root(enc::RootKind::axiom, w.declaration(properties.back()));
    }
    // The wrap matters for the last unit, whose reference to cls(55000) becomes C0, a class that
    // is declared. The individuals wrap in the same way.
    auto cls = [&](int i) { return w.entity("class", kBase + "C" + std::to_string(i % kUnits)); };
    auto individual = [&](int i) { return w.entity("named_individual", kBase + "a" + std::to_string(i % kUnits)); };
    for (int i = 0; i < kUnits; ++i) {
        const uint32_t c = cls(i);
        const uint32_t d = w.data_property(kBase + "d" + std::to_string(i));
        const uint32_t a = individual(i);
        const uint32_t p = properties[i % properties.size()];
        // Each unit declares its own three entities. The neighbour it refers to gets its
        // declaration in the next round, or, for the last unit, got it in the first.
        for (uint32_t e : {c, d, a}) w.root(enc::RootKind::axiom, w.declaration(e));
        w.root(enc::RootKind::axiom,
               w.sub_class_of(c, w.add(enc::NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(cls(i + 1))})));
        // The lower bound is the unit's index and the value asserted below is the index plus 7, so
        // each value lies within its property's range: unit 3 allows integers from 3 up and
        // asserts 10.
        const uint32_t facet =
            w.add(enc::NodeTag::FacetRestriction, {W::node(min_inclusive), W::node(w.literal(std::to_string(i), integer))});
        const uint32_t range = w.add(enc::NodeTag::DatatypeRestriction, {W::node(integer), W::set({facet})});
        w.root(enc::RootKind::axiom, w.data_property_range(d, range));
        w.root(enc::RootKind::axiom, w.add(enc::NodeTag::ClassAssertion, {W::node(c), W::node(a), W::set({})}));
        w.root(enc::RootKind::axiom,
               w.add(enc::NodeTag::DataPropertyAssertion,
                     {W::node(d), W::node(a), W::node(w.literal(std::to_string(i + 7), integer)), W::set({})}));
        // Links each individual to the next and the last back to the first, forming a ring through
        // all units.
        w.root(enc::RootKind::axiom, w.add(enc::NodeTag::ObjectPropertyAssertion,
                                           {W::node(p), W::node(a), W::node(individual(i + 1)), W::set({})}));
        // Adds 1,100 custom datatypes in all. The index is part of the pattern, as in "[a-z]+50",
        // so no two of them share one.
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

int main(int argc, char** argv) {
    // The mode is read from the first argument alone, so a run either prints fingerprints or takes
    // timings.
    const bool fingerprint = argc > 1 && std::string_view(argv[1]) == "--fingerprint";
    const enc::testing::EncodedDocument doc = generate();
    // The columns are collected once although both slices read the same document, so the
    // throughput counts each byte once per check.
    std::vector<uint8_t> all;
    for (const auto& column : doc.columns) all.insert(all.end(), column.begin(), column.end());
    auto view = enc::validate_encoded_columns<enc::ByteView>(doc.byte_columns(), enc::slices::kProfileSliceViewLimits);
    if (!view.ok()) {
        std::printf("validation failed: %s\n", view.error().message.c_str());
        return 1;
    }
    auto handle = tarnwick::lib::new_cancellation_handle(std::nullopt, std::nullopt);
    tarnwick::lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
    // The hook keeps a pointer to the checkpoint context, which therefore has to outlive every run
    // made with it. The counter in that context goes on growing from run to run unless it is
    // reset.
    profile::SessionProfileHook hook{&checkpoints};
    profile::ProfileRootSelection first;
    first.mode = enc::RootSelectionMode::include;
    // Root numbers start at 1. With 7 roots the first slice lists 1, 2 and 3, and the second takes
    // the other four by excluding the same list, so each root falls into exactly one slice.
    for (uint32_t r = 1; r <= view->root_count / 2; ++r) first.roots.push_back(r);
    profile::ProfileRootSelection second = first;
    second.mode = enc::RootSelectionMode::exclude;
    // The same two slices as session construction reads them: the whole
    // document under each selection, its columns checked once beforehand.
    std::vector<uint8_t> postings;
    // Writes each root number as four bytes, lowest first: 258 becomes 2, 1, 0, 0.
    for (uint32_t r : first.roots)
        for (int b = 0; b < 4; ++b) postings.push_back(static_cast<uint8_t>(r >> (8 * b)));
    enc::symbols::CheckedSliceView<enc::ByteView> checked{*view, enc::slices::kProfileSliceViewLimits};
    std::vector<enc::symbols::EncodedSlice<enc::ByteView>> slices(2);
    // Both slices carry the same columns and postings and differ in the mode alone, which is
    // stored as a raw byte.
    for (size_t k = 0; k < slices.size(); ++k) {
        slices[k].columns = doc.byte_columns();
        slices[k].posting_mode = static_cast<uint8_t>(k == 0 ? enc::RootSelectionMode::include
                                                             : enc::RootSelectionMode::exclude);
        // The handle is a pointer and a length in bytes, not a number of roots. The vector must
        // not grow after this, since a reallocation would leave both slices with a dangling
        // pointer.
        slices[k].root_postings = enc::ByteView::Handle{postings.data(), postings.size()};
        slices[k].root_postings_length = postings.size();
        slices[k].checked = &checked;
    }
    // Used by the fingerprint and the timing mode alike, so both exercise the same call. Each run
    // advances the checkpoint counter through the hook.
    auto run_slices = [&] {
        return enc::slices::run_profile_slices<enc::ByteView>(
            std::span<const enc::symbols::EncodedSlice<enc::ByteView>>(slices), profile::data_ranges::UnsupportedDatatypePolicy::error,
            hook);
    };

    // Has to match the policy written out in run_slices; otherwise the programs walked by hand and
    // those from the driver would be checked under different rules.
    const auto policy = profile::data_ranges::UnsupportedDatatypePolicy::error;
    if (fingerprint) {
        // Each slice walked and the programs merged in turn, then the same
        // through the slice driver: the two merged programs must print
        // alike, the driver's checkpoints one more (its preflight).
        std::vector<profile::ProfileProgram> programs;
        int slice = 0;
        for (const auto* selection : {&first, &second}) {
            auto program = profile::walk::walk_profile_roots_session_bytes(*view, {}, profile::ProfileLimits(), *selection,
                                                                     policy, checkpoints);
            if (!program.ok()) {
                std::printf("profile check failed: %s\n", program.error().message().c_str());
                return 1;
            }
            // Printed before the move below, which gives the program's contents away. The counter
            // names the including slice first and the excluding one second.
            print_fingerprint(slice++ == 0 ? "slice0" : "slice1", *program);
            programs.push_back(std::move(program).value());
        }
        auto merged = profile::walk::merge_profile_programs_session(std::move(programs), profile::ProfileLimits(), policy,
                                                              checkpoints);
        if (!merged.ok()) {
            std::printf("profile merge failed: %s\n", merged.error().message().c_str());
            return 1;
        }
        print_fingerprint("merged", *merged);
        // Covers both walks and the merge. The reset that follows lets the driver's count start
        // from zero, so the two figures can be compared.
        std::printf("checkpoints %llu\n", static_cast<unsigned long long>(checkpoints.checkpoint_counter));
        checkpoints.checkpoint_counter = 0;
        auto driven = run_slices();
        if (!driven.ok()) {
            std::printf("profile slices failed: %s\n", driven.error().message().c_str());
            return 1;
        }
        print_fingerprint("driven", *driven);
        std::printf("driven checkpoints %llu\n", static_cast<unsigned long long>(checkpoints.checkpoint_counter));
        return 0;
    }
    // The best time of the driver over both slices; with `--phases`, also
    // each phase's best when walked in turn: the walk of each slice and the
    // merge (with the release of the merged program).
    const bool phases = argc > 1 && std::string_view(argv[1]) == "--phases";
    // Slots 0 and 1 hold the walks of the two slices and slot 2 the merge. The large starting
    // value makes the first measured pass the best so far.
    std::array<double, 3> best_phase{1e30, 1e30, 1e30};
    double best_profile = 1e30, best_sha = 1e30;
    bool ok = true, conforms = false;
    uint64_t axioms = 0;
    std::string failure;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        best_profile = std::min(best_profile, seconds([&] {
            auto merged = run_slices();
            if (!merged.ok()) {
                ok = false;
                failure = merged.error().message();
                return;
            }
            // The two results are copied out here because the merged program is destroyed when the
            // lambda ends.
            conforms = merged->conforms;
            axioms = merged->axioms_checked;
        }));
        best_sha = std::min(best_sha, tarnwick::bench::reference_sha256_seconds(
                                          all, [](auto&& f) { return seconds(f); }, ok));
        // Without --phases the pass ends here, and so it does after a failure.
        if (!phases || !ok) continue;
        // A fresh list for each pass, since the merge takes over the programs it is given.
        std::vector<profile::ProfileProgram> programs;
        size_t phase = 0;
        for (const auto* selection : {&first, &second}) {
            const double walked = seconds([&] {
                auto program = profile::walk::walk_profile_roots_session_bytes(*view, {}, profile::ProfileLimits(),
                                                                         *selection, policy, checkpoints);
                if (!program.ok()) {
                    ok = false;
                    failure = program.error().message();
                    // Leaves just the lambda; the flag is what makes the loops below stop, before
                    // a failed walk can be recorded as a best time.
                    return;
                }
                programs.push_back(std::move(program).value());
            });
            if (!ok) break;
            best_phase[phase] = std::min(best_phase[phase], walked);
            ++phase;
        }
        // The break above left the inner loop alone. This one ends the passes, so an incomplete
        // list of programs is not merged.
        if (!ok) break;
        best_phase[2] = std::min(best_phase[2], seconds([&] {
            auto merged = profile::walk::merge_profile_programs_session(std::move(programs), profile::ProfileLimits(),
                                                                  policy, checkpoints);
            if (!merged.ok()) {
                ok = false;
                failure = merged.error().message();
            }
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
    // Each phase keeps its own best, possibly from different passes, so the three need not add up
    // to the driver's time.
    if (phases)
        std::printf("phases in turn: walk of slice 0 %.3f s, walk of slice 1 %.3f s, merge %.3f s; driver %.3f s\n",
                    best_phase[0], best_phase[1], best_phase[2], best_profile);
    // Hash time over check time for the same bytes: 0.05 means the check took twenty times as long
    // as hashing.
    std::printf("encoded_profile ratio %.3f\n", best_sha / best_profile);
    return 0;
}
