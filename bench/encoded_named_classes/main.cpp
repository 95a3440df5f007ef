// The named-class compile of a generated EL-shaped ontology (100,000
// classes, about 300,000 axioms: subclass axioms with conjunctions and
// existential restrictions, equivalences, disjointness, domains and ranges,
// and 50,000 individuals with class, object-property and data-property
// assertions) in the byte view, as one slice and as eight slices merged,
// against SHA-256 over the same column bytes. Validation, symbol extraction
// and the role signatures happen before timing. Compilation and hashing
// alternate pass by pass and each keeps its best. The SHA-256 of each
// program's transcript (everything it states but its work counters) is
// printed after the timings with the work and owned-byte counters, so that
// a faster compile shows it compiles the same programs at the same charges.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "common/sha256.hpp"
#include "encoded/named_classes/driver/driver.hpp"
#include "encoded/named_classes/merge/slice_merge.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/validation.hpp"
#include "encoded_document_writer.hpp"
#include "named_class_programs.hpp"
#include "reference_sha256.hpp"

namespace enc = tarnwick::encoded;
namespace nc = tarnwick::encoded::named_classes;
namespace roles = tarnwick::encoded::roles;
using enc::NodeTag;
using enc::testing::DocumentWriter;
using W = DocumentWriter;

namespace {

// The first argument replaces this count, and main raises it to at least one, because without a
// pass the best times would keep their starting value of 1e30.
int g_repetitions = 3;
// Class i and all its axioms go to slice i % kSlices, so class 9 lands in slice 1 while its
// parent, class 2, has its own axioms in slice 2. Slices therefore refer to entities that other
// slices describe.
constexpr int kSlices = 8;
// The second argument divides the sizes, for a quick look.
int kClasses = 100000;
// Must not exceed kClasses: individual i is written together with class i, so a larger count would
// leave assertions pointing at individuals without axioms of their own. Dividing both by the same
// number keeps that order.
int kIndividuals = 50000;
// Used as a modulus for property names, which is why main keeps it at one or more after dividing.
int kProperties = 1000;

// The process's CPU seconds: on a shared machine the wall time of a pass
// swings with the other loads, its CPU time much less.
double cpu_now() {
    // This clock adds up the time of all threads of the process, so a difference between two
    // readings can exceed the wall time if work ran in parallel.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Whatever the callable creates locally is destroyed before the second clock reading, so the time
// of a compile includes releasing its program. Results leave through variables the callable
// captures by reference.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

std::string iri(const char* kind, int i) { return std::string("http://example.org/el#") + kind + std::to_string(i); }

// The axioms of class i (and of individual i when there is one), into `w`.
void write_axioms(W& w, uint64_t& axioms, int i) {
    // The modulus wraps references past the last class back to the start: with 100,000 classes,
    // cls(100005) is C5. No axiom can thus name a class outside the generated range.
    auto cls = [&](int k) { return w.entity("class", iri("C", k % kClasses)); };
    auto prop = [&](int k) { return w.object_property(iri("p", k % kProperties)); };
    auto data = [&](int k) { return w.data_property(iri("d", k % kProperties)); };
    auto ind = [&](int k) { return w.entity("named_individual", iri("i", k % kIndividuals)); };
    // Each axiom node has to be registered with the writer as well as built; going through here
    // keeps the caller's count in step with the registrations.
    auto put = [&](uint32_t axiom) {
        w.axiom(axiom);
        ++axioms;
    };
    const auto none = W::set({});
    // A tree with four children per class: the children of class k are 4k+1 to 4k+4, so class 9
    // has parent (9 - 1) / 4 = 2. A parent's index is lower than its child's, which keeps the told
    // tree free of cycles.
    const int parent = i == 0 ? 0 : (i - 1) / 4;
    if (i > 0) put(w.sub_class_of(cls(i), cls(parent)));
    if (i % 2 == 0)
        put(w.sub_class_of(cls(i), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(prop(i)), W::node(cls(i + 7))})));
    // A conjunction on the left-hand side: for i = 1 this states that C1 and C4 together imply
    // C12. One class in four gets such an axiom.
    if (i % 4 == 1)
        put(w.sub_class_of(w.add(NodeTag::ObjectIntersectionOf, {W::set({cls(i), cls(i + 3)})}), cls(i + 11)));
    // The remainders 3 and 7 modulo 10 keep this and the next axiom on different classes: C3 is
    // made equivalent to C4, and C7 disjoint from C9.
    if (i % 10 == 3) put(w.add(NodeTag::EquivalentClasses, {W::set({cls(i), cls(i + 1)}), none}));
    if (i % 20 == 7) put(w.add(NodeTag::DisjointClasses, {W::set({cls(i), cls(i + 2)}), none}));
    // Properties are fewer than classes, so their axioms are attached to the first kProperties
    // classes. At full size the largest class index here is 999 * 7 = 6993, and nothing wraps.
    if (i < kProperties) {
        put(w.object_property_domain(prop(i), cls(i * 3)));
        put(w.object_property_range(prop(i), cls(i * 5)));
        put(w.data_property_domain(data(i), cls(i * 7)));
    }
    if (i < kIndividuals) {
        // Doubling the index spreads the types over the even classes: at full size the last
        // individual, 49999, gets C99998.
        put(w.add(NodeTag::ClassAssertion, {W::node(cls(i * 2)), W::node(ind(i)), none}));
        // The individuals form a ring, since ind wraps: the last one points back to individual 0.
        // Properties repeat along it every kProperties steps.
        put(w.add(NodeTag::ObjectPropertyAssertion, {W::node(prop(i)), W::node(ind(i)), W::node(ind(i + 1)), none}));
        if (i % 2 == 0) {
            // The literal's text is the individual's own index, so each data assertion carries a
            // different integer and literals are not shared between them.
            const uint32_t literal =
                w.literal(std::to_string(i), w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer"));
            put(w.add(NodeTag::DataPropertyAssertion, {W::node(data(i)), W::node(ind(i)), W::node(literal), none}));
        }
    }
}

// One document with everything compile needs from it. The view reads the bytes held in doc, so doc
// has to stay alive and unchanged for as long as the view is used.
struct Slice {
    enc::testing::EncodedDocument doc;
    enc::EncodedView<enc::ByteView> view;
    enc::symbols::EntitySeed seed;
    std::vector<uint32_t> reducible;
    std::vector<uint8_t> flags;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
};

// The steps depend on one another: the symbols are read through the validated view, and both role
// signatures are built from the symbols. The document must already be in place, and a false return
// leaves the slice only partly filled.
bool prepare(Slice& s) {
    auto view = enc::validate_encoded_columns<enc::ByteView>(s.doc.byte_columns(), {});
    if (!view.ok()) {
        std::printf("validation failed: %s\n", view.error().message.c_str());
        return false;
    }
    s.view = *view;
    auto seed = enc::symbols::extract_document_symbols<enc::ByteView>(s.view);
    if (!seed.ok()) {
        std::printf("symbol extraction failed: %s\n", seed.error().message().c_str());
        return false;
    }
    s.seed = std::move(*seed);
    // Lists the identifier of every entity symbol in the slice, leaving none out.
    for (const auto& e : s.seed.entity_symbols.values) s.reducible.push_back(e.identifier);
    // One entry per node, all set to 1. The size comes from the validated view, so this cannot
    // move ahead of validation.
    s.flags.assign(s.view.node_count, 1);
    auto objects = roles::compile_object_role_symbols(s.seed);
    auto data = roles::compile_data_property_symbols(s.seed);
    if (!objects.ok() || !data.ok()) return false;
    s.objects = std::move(*objects);
    s.data = std::move(*data);
    return true;
}

// A fixed digest puts the whole document and the slices in the same namespace, and keeps the
// printed hashes from changing between runs on its account.
const nc::DefinitionNamespace kNamespace = [] {
    nc::Digest d{};
    d.fill(0x42);
    return nc::DefinitionNamespace(d);
}();

// Room for the whole ontology: the slice programs pass what their own
// budgets have left, far above a probe's defaults.
nc::NamedClassLimits bench_limits() {
    nc::NamedClassLimits limits;
    // The operand is widened before the shift because 16 << 30 does not fit in a 32-bit int; the
    // result is 16 GiB. Limits not set here keep their defaults.
    limits.owned_bytes = uint64_t{16} << 30;
    limits.work_units = uint64_t{1} << 40;
    return limits;
}

// Used both inside the timed passes and for the transcripts afterwards, so both see the same
// settings. A failure is printed here and reaches the caller as an empty optional.
std::optional<nc::emission::NamedClassProgram> compile(const Slice& s) {
    const nc::SliceSymbolContext context{&s.seed, s.reducible, s.flags};
    auto program =
        nc::driver::compile_named_classes(s.view, context, s.objects, s.data, {}, kNamespace, bench_limits());
    if (!program.ok()) {
        std::printf("compile failed: %s\n", program.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*program);
}

// Compiles the slices one after another and then merges them. The merged signatures must have been
// built from these same slices; main does that once, before timing starts.
std::optional<nc::emission::NamedClassProgram> compile_merged(const std::vector<Slice>& slices,
                                                              const roles::ObjectRoleSignature& merged_objects,
                                                              const roles::DataPropertySignature& merged_data) {
    std::vector<nc::emission::NamedClassProgram> programs;
    for (const Slice& s : slices) {
        auto program = compile(s);
        if (!program) return std::nullopt;
        programs.push_back(std::move(*program));
    }
    // The inputs hold pointers into programs, so they are filled in a second loop: a push_back
    // during the first could move the elements and leave earlier pointers dangling.
    std::vector<nc::merge::NamedClassSliceInput> inputs;
    for (size_t k = 0; k < slices.size(); ++k)
        inputs.push_back({&programs[k], slices[k].seed.symbol_work, slices[k].seed.symbol_owned_bytes,
                          &slices[k].objects, &slices[k].data});
    // Each slice compile and the merge are given the same full limits. The slice programs are
    // released when this function returns, so a timed call pays for that too.
    auto merged = nc::merge::merge_named_class_slices(inputs, merged_objects, merged_data, bench_limits());
    if (!merged.ok()) {
        std::printf("merge failed: %s\n", merged.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*merged);
}

std::string hex_digest(const std::string& text) {
    const auto digest = tarnwick::common::sha256_digest(text);
    return tarnwick::common::hex_lower(digest);
}

std::string transcript_digest(const nc::emission::NamedClassProgram& program) {
    std::string text;
    for (const std::string& line : nc::testing::program_transcript(program)) {
        // The newline after each line makes line boundaries part of the hash: the lines "ab" and
        // "c" give another digest than "a" and "bc".
        text += line;
        text += '\n';
    }
    return hex_digest(text);
}

// What the transcript leaves out of a program but a later stage may read:
// root identities, scalar order, literal mapping and seeds, data
// definitions, the sizes of the record lists, the retained magnitude, the
// emission record and every counter.
std::string program_extras(const nc::emission::NamedClassProgram& p) {
    std::string text;
    auto num = [&](uint64_t v) {
        text += std::to_string(v);
        text += ' ';
    };
    // Writes each byte as a decimal number followed by a space, so 0x42 becomes "66 ", and ends
    // the range with a newline.
    auto bytes = [&](const auto& range) {
        for (auto b : range) num(static_cast<uint64_t>(b));
        text += '\n';
    };
    text += "roots ";
    for (const nc::Digest& d : p.compiled_root_identities) bytes(d);
    text += "scalar order ";
    for (uint32_t v : p.scalar_order) num(v);
    text += "\ndata identity ";
    // A missing identity is written as UINT64_MAX instead of being skipped, so the entries after
    // it keep their positions.
    for (const auto& v : p.literals.data_identity) num(v ? uint64_t{*v} : UINT64_MAX);
    text += "\nseeds\n";
    // The unit separator keeps neighbouring fields apart, and a dash stands for a missing
    // language, which differs from one that is present but empty.
    for (const auto& seed : p.literals.seeds)
        text += seed.lexical_form + '\x1f' + seed.datatype_iri + '\x1f' + (seed.language ? *seed.language : "-") + '\n';
    text += "data definitions ";
    for (const auto& d : p.data_definitions) {
        text += d.generated_display + ' ';
        // For the three lists of a definition just the lengths are recorded, whereas its display
        // name and key are written in full.
        num(d.source_nodes.size());
        num(d.operands.size());
        num(d.provenance.size());
        num(d.intersection);
        num(static_cast<uint64_t>(d.polarity));
        bytes(d.key);
    }
    text += "item counts ";
    // The lists contribute their sizes in this fixed sequence. Reordering the calls changes the
    // fingerprint even when the programs are the same.
    const nc::emission::NamedClassItemLists lists = p.items.lists();
    num(lists.edges.size());
    num(lists.generated_boolean_clauses.size());
    num(lists.disjoint_classes.size());
    num(lists.object_property_constraints.size());
    num(lists.data_quantifier_constraints.size());
    num(lists.object_property_characteristics.size());
    num(lists.data_property_domains.size());
    num(lists.data_property_ranges.size());
    num(lists.data_boolean_clauses.size());
    num(lists.datatype_definitions.size());
    num(lists.has_keys.size());
    num(lists.functional_data_properties.size());
    num(lists.class_assertions.size());
    num(lists.object_property_assertions.size());
    num(lists.negative_object_property_assertions.size());
    num(lists.data_property_assertions.size());
    num(lists.negative_data_property_assertions.size());
    num(lists.same_individuals.size());
    num(lists.different_individuals.size());
    text += "\nentity map ";
    for (uint32_t v : p.entities.source_entity_map) num(v);
    text += "\nmagnitude ";
    if (p.retained_overflow_magnitude) bytes(*p.retained_overflow_magnitude);
    text += "\nemission ";
    num(p.emission.recorded);
    num(p.emission.work_units);
    num(p.emission.owned_bytes);
    text += "\ncounters ";
    // With the charges in the text, a compile that yields the same transcript at a different cost
    // still shows up as a changed fingerprint.
    num(p.work_units);
    num(p.owned_bytes);
    num(p.manifest_bytes);
    return text;
}

// The counters the transcript leaves out: a faster compile must charge
// exactly what the slower one did.
std::string counters(const nc::emission::NamedClassProgram& program) {
    return std::to_string(program.work_units) + " work units, " + std::to_string(program.owned_bytes) +
           " owned bytes";
}

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number, so such an argument ends up as one pass.
    if (argc > 1) g_repetitions = std::max(1, std::atoi(argv[1]));
    if (argc > 2) {
        const int divisor = std::max(1, std::atoi(argv[2]));
        kClasses /= divisor;
        kIndividuals /= divisor;
        // With a divisor of 10 there are 10,000 classes, 5,000 individuals and 100 properties.
        // With 5000 the division gives 0 properties, and the clamp makes it 1 so that the modulus
        // in write_axioms stays valid.
        kProperties = std::max(1, kProperties / divisor);
    }
    const auto started = std::chrono::steady_clock::now();
    W one_writer;
    std::vector<W> writers(kSlices);
    uint64_t axioms = 0, sliced_axioms = 0;
    // Every class is written twice, once to the single document and once to its slice, so both
    // inputs state the same axioms. At full size that is 317,999 axioms for each.
    for (int i = 0; i < kClasses; ++i) {
        write_axioms(one_writer, axioms, i);
        write_axioms(writers[static_cast<size_t>(i % kSlices)], sliced_axioms, i);
    }
    Slice whole;
    whole.doc = one_writer.finish();
    std::vector<Slice> slices(kSlices);
    for (int k = 0; k < kSlices; ++k) slices[static_cast<size_t>(k)].doc = writers[static_cast<size_t>(k)].finish();
    writers.clear();
    std::vector<uint8_t> all;
    // The hash input holds the single document followed by the eight slices, matching the work of
    // one timed pass, which compiles both.
    for (const auto& column : whole.doc.columns) all.insert(all.end(), column.begin(), column.end());
    for (const Slice& s : slices)
        for (const auto& column : s.doc.columns) all.insert(all.end(), column.begin(), column.end());
    if (!prepare(whole)) return 1;
    for (Slice& s : slices)
        if (!prepare(s)) return 1;
    // The merge functions take plain lists of signatures, so these are copies; the slices keep
    // their own for compile_merged.
    std::vector<roles::ObjectRoleSignature> objects;
    std::vector<roles::DataPropertySignature> data;
    for (const Slice& s : slices) {
        objects.push_back(s.objects);
        data.push_back(s.data);
    }
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(data);
    if (!merged_objects.ok() || !merged_data.ok()) return 1;
    const std::chrono::duration<double> setup = std::chrono::steady_clock::now() - started;
    std::printf("documents, validation and symbols: %.3f s\n", setup.count());

    double best_compile = 1e30, best_sha = 1e30, best_one = 1e30, best_eight = 1e30;
    double cpu_one = 1e30, cpu_eight = 1e30;
    bool ok = true;
    uint64_t clauses = 0, merged_clauses = 0, facts = 0, deferred = 0;
    std::string one_digest, merged_digest, one_counters, merged_counters, fingerprint;
    for (int rep = 0; rep < g_repetitions; ++rep) {
        double one = 0, eight = 0;
        const double cpu_start = cpu_now();
        one = seconds([&] {
            auto program = compile(whole);
            // The flag stays false once a pass has failed. The loop still runs to its end, and the
            // check after it ends the program before any result is printed.
            ok = ok && program.has_value();
            if (program) {
                clauses = program->clauses.size();
                facts = program->positive_facts.size();
                deferred = program->deferred_roots;
            }
        });
        const double cpu_middle = cpu_now();
        eight = seconds([&] {
            auto merged = compile_merged(slices, *merged_objects, *merged_data);
            if (!merged) {
                ok = false;
                return;
            }
            merged_clauses = merged->clauses.size();
        });
        const double cpu_end = cpu_now();
        // CPU and wall minima are taken separately, so the best figures of one line may come from
        // different passes.
        cpu_one = std::min(cpu_one, cpu_middle - cpu_start);
        cpu_eight = std::min(cpu_eight, cpu_end - cpu_middle);
        best_one = std::min(best_one, one);
        best_eight = std::min(best_eight, eight);
        // The minimum of the sums, not the sum of the minima: passes of 2 + 5 and 3 + 3 seconds
        // give 6 here, while best_one and best_eight are 2 and 3.
        best_compile = std::min(best_compile, one + eight);
        best_sha = std::min(best_sha, tarnwick::bench::reference_sha256_seconds(
                                          all, [](auto&& f) { return seconds(f); }, ok));
    }
    if (!ok) return 1;
    // Untimed: the programs once more, for their transcripts.
    {
        auto program = compile(whole);
        auto merged = compile_merged(slices, *merged_objects, *merged_data);
        if (!program || !merged) return 1;
        one_digest = transcript_digest(*program);
        merged_digest = transcript_digest(*merged);
        one_counters = counters(*program);
        merged_counters = counters(*merged);
        // Combines both transcript digests with the extras of both programs, so a single line is
        // enough to compare two runs.
        fingerprint = hex_digest(one_digest + '\n' + merged_digest + '\n' + program_extras(*program) + '\n' +
                                 program_extras(*merged));
    }
    const double bytes = double(all.size());
    std::printf("encoded_named_classes: %llu axiom roots, %.1f MiB of columns (one slice and %d slices)\n",
                static_cast<unsigned long long>(axioms), bytes / (1 << 20), kSlices);
    std::printf("one slice: %llu clauses, %llu positive facts, %llu deferred roots, %.3f s\n",
                static_cast<unsigned long long>(clauses), static_cast<unsigned long long>(facts),
                static_cast<unsigned long long>(deferred), best_one);
    std::printf("%d slices merged: %llu clauses, %.3f s\n", kSlices, static_cast<unsigned long long>(merged_clauses),
                best_eight);
    std::printf("cpu time: one slice %.3f s, %d slices merged %.3f s\n", cpu_one, kSlices, cpu_eight);
    // A differing count is reported but does not change the exit code.
    if (merged_clauses != clauses) std::printf("warning: the merged program has another clause count\n");
    std::printf("one slice transcript sha256 %s\n", one_digest.c_str());
    std::printf("%d slices merged transcript sha256 %s\n", kSlices, merged_digest.c_str());
    std::printf("one slice counters: %s\n", one_counters.c_str());
    std::printf("%d slices merged counters: %s\n", kSlices, merged_counters.c_str());
    std::printf("output fingerprint %s\n", fingerprint.c_str());
    std::printf("named-class compile: %.1f MiB/s, sha256: %.0f MiB/s\n", bytes / best_compile / (1 << 20),
                bytes / best_sha / (1 << 20));
    // The byte count cancels out, leaving hash time over compile time: 0.01 means that compiling
    // took a hundred times as long as hashing the same bytes.
    std::printf("encoded_named_classes ratio %.3f\n", best_sha / best_compile);
    return 0;
}
