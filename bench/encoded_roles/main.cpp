// Role compilation of a generated ontology of 30,000 object properties,
// 10,000 data properties and about 170,000 property axioms, cut into four
// slices, in the byte view, against SHA-256 over the same column bytes.
// Validation and symbol extraction happen before timing; every role stage
// runs per slice and then merged, and the merged records go on through role
// semantics, the role automata, the frozen role model and the role clauses.
// Compilation and hashing alternate pass by pass and each keeps its best, so
// a shared machine's load falls on both.
//
// The object properties form a forest of hierarchies of 40 (depth 4,
// branching 3) rather than one tree: an automaton holds the automata of every
// role below its target, so with one tree of 50,000 roles, transitive and
// chained throughout, the roles near the top would each carry an automaton
// of the whole ontology, past the automaton size limit, which no real
// ontology of this size asks for. 30,000 rather than 50,000 object
// properties: at this density of inclusions the role clauses of 50,000
// would pass the role-clause stage's owned-byte limit.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/validation.hpp"
#include "encoded_document_writer.hpp"
#include "reference_sha256.hpp"

namespace enc = tarnwick::encoded;
namespace roles = tarnwick::encoded::roles;
using enc::NodeTag;
using enc::testing::DocumentWriter;

namespace {

// Passes timed for the best and for the stage sums. main replaces it with the first argument but
// never goes below 1, so the best times are always set by at least one pass.
int g_repetitions = 3;
// Axiom index i goes to slice i % 4, so neighbouring properties land in different slices and the
// merges meet the same names in several of them.
constexpr int kSlices = 4;
constexpr int kObjectProperties = 30000;
// Must not exceed kObjectProperties: write_axiom ends the loop on the object-property count alone,
// so data properties past it would be cut off.
constexpr int kDataProperties = 10000;
// A full tree of four levels with branching 3: 1 + 3 + 9 + 27 = 40. With 30,000 object properties
// this gives 750 whole trees and no partial one.
constexpr int kRoleTree = 40;

// Drops whatever f returns, so a caller that needs the result has to capture it by reference;
// timed is the variant that hands the result back.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

std::string op_iri(int i) { return "http://example.org/roles#op" + std::to_string(i); }
std::string dp_iri(int i) { return "http://example.org/roles#dp" + std::to_string(i); }

// Axiom i of the generated ontology, written into `w`; false when i is past
// the last axiom. Object-property parents make hierarchies of 40 roles,
// data-property parents one hierarchy of depth 10 (branching 3).
bool write_axiom(DocumentWriter& w, uint64_t& axioms, int i) {
    // Wraps the index, so an offset past the end still names an existing property rather than a
    // new, undeclared one.
    auto op = [&](int k) { return w.object_property(op_iri(k % kObjectProperties)); };
    auto dp = [&](int k) { return w.data_property(dp_iri(k % kDataProperties)); };
    // Parent in a ternary heap layout: the children of k are 3k+1 to 3k+3, so 4, 5 and 6 all give
    // 1. The root is its own parent, which is why callers test for a root first.
    auto parent = [](int k) { return k == 0 ? 0 : (k - 1) / 3; };
    // Applies the heap layout inside the tree that k belongs to. For k = 45 the base is 40, the
    // offset 5 has parent 1, and the result is 41.
    auto role_parent = [&](int k) {
        const int base = k - k % kRoleTree;
        return base + parent(k - base);
    };
    // Inverses, equivalences, chains and disjointness stay inside a tree too:
    // across trees they would join them into one again.
    auto near = [&](int k, int d) { return op(k - k % kRoleTree + (k % kRoleTree + d) % kRoleTree); };
    // Offset 0 is the root of its tree. Without this test it would get an inclusion in itself.
    auto has_role_parent = [](int k) { return k % kRoleTree != 0; };
    // Offsets 1 to 3 hang directly below the root, where taking the parent twice gives the root
    // again and would write the same inclusion a second time. Offset 4 is the first with a
    // distinct grandparent: 4, 1, 0.
    auto has_role_grandparent = [](int k) { return k % kRoleTree > 3; };
    // Every root axiom must go through here, since the count printed at the end is kept only by
    // this lambda.
    auto put = [&](uint32_t axiom) {
        w.axiom(axiom);
        ++axioms;
    };
    // The differing divisors spread the axiom kinds over the properties in many combinations.
    // Index 0 meets every divisor and writes 13 object axioms, missing only the two tree
    // inclusions and the chain; index 5 writes five: its declaration, inclusions in op1 and op0, a
    // chain and a disjointness.
    if (i < kObjectProperties) {
        put(w.declaration(op(i)));
        if (has_role_parent(i)) put(w.sub_object_property_of(op(i), op(role_parent(i))));
        // Already implied by two parent inclusions, so it adds a redundant edge to the hierarchy
        // without changing which roles lie above op(i).
        if (has_role_grandparent(i)) put(w.sub_object_property_of(op(i), op(role_parent(role_parent(i)))));
        if (i % 10 == 0) put(w.equivalent_object_properties({op(i), near(i, 1)}));
        // The offset can run past the end of the tree and then wraps to its start: for i = 77 the
        // offset is 37, 37 + 3 wraps to 0, and the partner is op40, not op80 from the next tree.
        if (i % 7 == 0) put(w.inverse_object_properties(op(i), near(i, 3)));
        if (i % 9 == 0) put(w.sub_object_property_of(w.object_inverse_of(op(i)), near(i, 5)));
        if (i % 11 == 0) put(w.object_property_characteristic(NodeTag::SymmetricObjectProperty, op(i)));
        if (i % 13 == 0) put(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, op(i)));
        // No root test is needed: 40 is a multiple of 10, so i % 10 == 5 means offset 5, 15, 25 or
        // 35. For i = 5 this states that op5 followed by op6 implies op1.
        if (i % 10 == 5) put(w.sub_object_property_of(w.property_chain({op(i), near(i, 1)}), op(role_parent(i))));
        if (i % 5 == 0) put(w.disjoint_object_properties({op(i), near(i, 2)}));
        if (i % 2 == 0) put(w.object_property_characteristic(NodeTag::FunctionalObjectProperty, op(i)));
        if (i % 17 == 0) put(w.object_property_characteristic(NodeTag::InverseFunctionalObjectProperty, op(i)));
        if (i % 19 == 0) put(w.object_property_characteristic(NodeTag::ReflexiveObjectProperty, op(i)));
        if (i % 23 == 0) put(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, op(i)));
        if (i % 29 == 0) put(w.object_property_characteristic(NodeTag::AsymmetricObjectProperty, op(i)));
        // owl:Thing contains every individual, so this domain restricts nothing; it is there as
        // one more axiom for the stages to read.
        if (i % 4 == 0)
            put(w.object_property_domain(op(i), w.entity("class", "http://www.w3.org/2002/07/owl#Thing")));
    }
    // The first 10,000 indexes write both object and data axioms into the same document, so the
    // low indexes carry more axioms than the rest.
    if (i < kDataProperties) {
        put(w.declaration(dp(i)));
        // All data properties share one tree, so only dp0 lacks a parent and the plain heap parent
        // is enough, with no base to add.
        if (i > 0) put(w.sub_data_property_of(dp(i), dp(parent(i))));
        if (i % 10 == 0) put(w.equivalent_data_properties({dp(i), dp(i + 1)}));
        if (i % 7 == 0) put(w.disjoint_data_properties({dp(i), dp(i + 2)}));
        if (i % 2 == 0) put(w.functional_data_property(dp(i)));
    }
    // The call with i equal to kObjectProperties writes nothing and only reports the end, so the
    // caller may pass any writer for it.
    return i < kObjectProperties;
}

// One part of the ontology, ready for the role stages. The view is built from the columns of the
// document beside it, and main sizes the slice vector once before making views, so no document is
// moved after its view exists.
struct Slice {
    enc::testing::EncodedDocument doc;
    enc::EncodedView<enc::ByteView> view;
    enc::symbols::EntitySeed seed;
};

// What one pass leaves behind. The six vectors run in parallel: entry k of each comes from slice
// k, and the merges rely on that. Start each pass from a fresh object, because the vectors are
// appended to and automaton_transitions is summed up.
struct Outputs {
    std::vector<roles::ObjectRoleSignature> objects;
    std::vector<roles::DataPropertySignature> data;
    std::vector<roles::DataPropertyInclusions> data_inclusions;
    std::vector<roles::SimpleRoleInclusions> simple;
    std::vector<roles::ComplexRoleInclusions> complex;
    std::vector<roles::RoleCharacteristicClashes> clashes;
    uint64_t merged_simple = 0, merged_complex = 0, merged_data = 0, merged_roles = 0;
    uint64_t merged_clashes = 0, object_components = 0, data_components = 0;
    uint64_t automata = 0, automaton_transitions = 0, role_clauses = 0;
    // Filled by the untimed fingerprint pass only: a digest of every stage's
    // records and charges, so a faster stage can be shown to give the same.
    bool fingerprint = false;
    // Text written by Fingerprint; stays empty in the timed passes.
    std::string records;
};

// Appends integers as text: the fingerprint is a digest of this text.
struct Fingerprint {
    // A reference, so other code can append to the same string between two writes and the order is
    // kept.
    std::string& out;
    // The space after each number keeps neighbours apart: 1 then 23 gives a different text from 12
    // then 3.
    Fingerprint& operator<<(uint64_t v) {
        out += std::to_string(v);
        out += ' ';
        return *this;
    }
    // An absent value is written as the largest 64-bit number, which no 32-bit id can equal, so it
    // cannot be confused with a present one.
    Fingerprint& operator<<(std::optional<uint32_t> v) { return v ? (*this << uint64_t{*v}) : (*this << ~uint64_t{0}); }
    // The length goes first so that the borders between lists count: {1} then {2, 3} gives "1 1 2
    // 2 3", while {1, 2} then {3} gives "2 1 2 1 3".
    template <class T>
    Fingerprint& operator<<(const std::vector<T>& v) {
        *this << uint64_t{v.size()};
        for (const T& x : v) *this << x;
        return *this;
    }
    Fingerprint& operator<<(const enc::Sha256Digest& d) {
        // The cast is needed: a byte converts equally well to the 32-bit and the 64-bit overload,
        // and the call would be ambiguous.
        for (uint8_t b : d) *this << uint64_t{b};
        return *this;
    }
    // The form is part of the text, so a set that holds the same members in another form changes
    // the fingerprint.
    Fingerprint& operator<<(const roles::ClosureSet& c) { return *this << uint64_t(c.form) << c.ids << c.words; }
    Fingerprint& operator<<(const tarnwick::rules::RoleTransitionIR& t) {
        return *this << t.source_state << t.role_id << t.target_state;
    }
    Fingerprint& operator<<(const roles::RoleAutomatonTransition& t) {
        return *this << t.source_state << t.role_id << t.target_state;
    }
    Fingerprint& operator<<(const tarnwick::rules::RoleAutomatonIR& a) {
        return *this << a.component_id << a.state_count << a.initial_state << a.final_states << a.transitions;
    }
    Fingerprint& operator<<(const roles::ObjectRoleAutomaton& a) {
        return *this << a.target_component_id << a.state_count << a.initial_state << a.final_states << a.transitions;
    }
    Fingerprint& operator<<(const tarnwick::rules::ComplexRoleInclusion& c) { return *this << c.chain << c.super_role; }
    Fingerprint& operator<<(const std::pair<uint32_t, uint32_t>& p) { return *this << p.first << p.second; }
    // Preferred over the template for id lists, being an exact match that is not a template; the
    // text it writes has the same layout, length first.
    Fingerprint& operator<<(const std::vector<uint32_t>& v) {
        *this << uint64_t{v.size()};
        for (uint32_t x : v) *this << uint64_t{x};
        return *this;
    }
    // With both this and the 64-bit overload present, enums, bools and other integer types must be
    // cast by the caller, as the uint64_t(...) casts in compile_all do.
    Fingerprint& operator<<(uint32_t v) { return *this << uint64_t{v}; }
};

// Seconds per stage, summed over slices: signatures, data inclusions, simple,
// complex, then the five merges; then role characteristics, their merge and
// the two hierarchies; then role semantics, automata, the frozen model and
// the role clauses.
std::vector<double> g_stage_seconds(18, 0.0);

// The seconds of the stages before role semantics, summed so far.
double first_stage_seconds() {
    double total = 0;
    // Slot 13, the object hierarchy, is the last one before role semantics in slot 14. Move this
    // bound if stages are renumbered.
    for (size_t stage = 0; stage <= 13; ++stage) total += g_stage_seconds[stage];
    return total;
}

// Runs f, adds its time to the slot of that stage and returns its result. Slots add up over slices
// and passes. The index is not checked, so stage must stay below the 18 slots.
template <class F>
auto timed(int stage, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    g_stage_seconds[static_cast<size_t>(stage)] += elapsed.count();
    return result;
}

// Runs the whole road once: the slice stages, the merges, then the stages on merged records, each
// fed by results of earlier ones. Returns false at the first failure, leaving out partly filled.
bool compile_all(const std::vector<Slice>& slices, Outputs& out) {
    for (const Slice& s : slices) {
        // The signatures come first because every other slice stage takes one or both of them.
        // Both share slot 0.
        auto objects = timed(0, [&] { return roles::compile_object_role_symbols(s.seed); });
        auto data = timed(0, [&] { return roles::compile_data_property_symbols(s.seed); });
        if (!objects.ok() || !data.ok()) return false;
        auto data_inclusions = timed(1, [&] { return roles::compile_data_property_inclusions(s.view, s.seed, *data); });
        auto simple = timed(2, [&] { return roles::compile_simple_role_inclusions(s.view, s.seed, *objects); });
        auto complex = timed(3, [&] { return roles::compile_complex_role_inclusions(s.view, s.seed, *objects); });
        // Runs per slice like the stages above, although its slot comes after those of the merges.
        auto clashes = timed(10, [&] {
            return roles::compile_role_characteristics(s.view, s.seed, *objects, *data, enc::AnonymousScopeMaps{});
        });
        if (!data_inclusions.ok() || !simple.ok() || !complex.ok() || !clashes.ok()) {
            std::printf("stage failed\n");
            return false;
        }
        // Moved only now, after all stages of this slice have read objects and data and all have
        // succeeded, so the vectors in out stay the same length.
        out.clashes.push_back(std::move(*clashes));
        out.objects.push_back(std::move(*objects));
        out.data.push_back(std::move(*data));
        out.data_inclusions.push_back(std::move(*data_inclusions));
        out.simple.push_back(std::move(*simple));
        out.complex.push_back(std::move(*complex));
    }
    // The merged signatures must exist before the other merges, which take them along with the
    // signatures of every slice.
    auto objects = timed(4, [&] { return roles::merge_object_role_slices(out.objects); });
    auto data = timed(5, [&] { return roles::merge_data_property_slices(out.data); });
    if (!objects.ok() || !data.ok()) return false;
    auto data_inclusions = timed(6, [&] {
        return roles::merge_data_property_inclusion_slices(out.data, out.data_inclusions, *data);
    });
    auto simple = timed(7, [&] { return roles::merge_simple_role_slices(out.objects, out.simple, *objects); });
    auto complex = timed(8, [&] { return roles::merge_complex_role_slices(out.objects, out.complex, *objects); });
    if (!data_inclusions.ok() || !simple.ok() || !complex.ok()) {
        std::printf("merge failed\n");
        return false;
    }
    auto clashes = timed(11, [&] {
        return roles::merge_role_characteristic_slices(out.objects, out.data, out.clashes, *objects, *data);
    });
    if (!clashes.ok()) {
        std::printf("merged stage failed\n");
        return false;
    }
    // The hierarchies work on merged inclusions only; a slice alone may lack a parent link that
    // another slice holds.
    auto data_hierarchy = timed(12, [&] {
        return roles::compile_data_property_hierarchy(*data, data_inclusions->data_inclusions);
    });
    auto object_hierarchy = timed(13, [&] {
        return roles::compile_object_role_hierarchy(*objects, simple->simple_inclusions);
    });
    if (!clashes.ok() || !data_hierarchy.ok() || !object_hierarchy.ok()) {
        std::printf("merged stage failed\n");
        return false;
    }
    // From here each stage feeds the next: semantics needs the object hierarchy, the automata need
    // both, the frozen model needs semantics and automata, and the clauses need the frozen model.
    auto semantics = timed(14, [&] {
        return roles::compile_role_semantics(*objects, simple->simple_inclusions, complex->complex_inclusions,
                                             *object_hierarchy);
    });
    if (!semantics.ok()) {
        std::printf("role semantics failed: %s\n", semantics.error().message.c_str());
        return false;
    }
    auto automata = timed(15, [&] {
        return roles::compile_role_automata(*objects, simple->simple_inclusions, complex->complex_inclusions,
                                            *object_hierarchy, *semantics);
    });
    if (!automata.ok()) {
        std::printf("role automata failed: %s\n", automata.error().message.c_str());
        return false;
    }
    // Takes only two sizes from the object hierarchy, not the hierarchy itself.
    auto frozen = timed(16, [&] {
        return roles::freeze_role_model(*objects, *data, simple->simple_inclusions, data_inclusions->data_inclusions,
                                        complex->complex_inclusions, object_hierarchy->object_components.size(),
                                        object_hierarchy->object_component_by_role.size(), *semantics, *automata);
    });
    if (!frozen.ok()) {
        std::printf("frozen role model failed: %s\n", frozen.error().message.c_str());
        return false;
    }
    // The clashes join here: they were compiled and merged apart from the hierarchies, semantics
    // and automata, and this is the only later stage that reads them.
    auto role_clauses =
        timed(17, [&] {
            return roles::compile_role_clauses(*objects, *data, simple->simple_inclusions,
                                               data_inclusions->data_inclusions, complex->complex_inclusions,
                                               *clashes, frozen->role_model, roles::RoleClauseLimits{});
        });
    if (!role_clauses.ok()) {
        std::printf("role clauses failed: %s\n", role_clauses.error().message.c_str());
        return false;
    }
    // Outside every timed call but inside compile_all, so the flag must stay off in the timed
    // passes or the text building would count towards the best time.
    if (out.fingerprint) {
        Fingerprint f{out.records};
        // Work and byte charges are written too, so a change that yields the same records at
        // another charge still shows. The order of the fields is part of the digest: reordering or
        // adding one changes it even when no stage has changed.
        for (size_t k = 0; k < out.objects.size(); ++k)
            f << out.objects[k].work_used << out.objects[k].owned_bytes_used << out.objects[k].inverse_role_ids
              << out.data[k].work_used << out.data[k].owned_bytes_used << out.data_inclusions[k].work_used
              << out.data_inclusions[k].owned_bytes_used << out.simple[k].work_used << out.simple[k].owned_bytes_used
              << out.complex[k].work_used << out.complex[k].owned_bytes_used << out.clashes[k].work_used
              << out.clashes[k].owned_bytes_used << uint64_t(out.clashes[k].clashes.size());
        f << objects->work_used << objects->owned_bytes_used << objects->inverse_role_ids << data->work_used
          << data->owned_bytes_used << data_inclusions->work_used << data_inclusions->owned_bytes_used
          << simple->work_used << simple->owned_bytes_used << complex->work_used << complex->owned_bytes_used;
        for (const auto& i : simple->simple_inclusions) f << i.sub_role_id << i.super_role_id << i.provenance_sha256;
        for (const auto& i : complex->complex_inclusions) f << i.chain_role_ids << i.super_role_id << i.provenance_sha256;
        f << clashes->work_used << clashes->owned_bytes_used;
        for (const auto& c : clashes->clashes)
            f << uint64_t(c.kind) << c.first_role_id << c.second_role_id << c.provenance_sha256
              << c.annotation_free_sha256;
        f << data_hierarchy->work_used << data_hierarchy->owned_bytes_used << object_hierarchy->work_used
          << object_hierarchy->owned_bytes_used << object_hierarchy->object_component_by_role
          << object_hierarchy->object_super_components << object_hierarchy->inverse_component_ids;
        f << semantics->work_units_used << semantics->owned_bytes_used << semantics->non_simple_components;
        f << automata->work_units_used << automata->owned_bytes_used << automata->automata;
        f << frozen->work_units_used << frozen->owned_bytes_used << frozen->role_model.simple_inclusions
          << frozen->role_model.complex_inclusions << frozen->role_model.automata;
        f << role_clauses->work_units_used << role_clauses->owned_bytes_used;
        for (const auto& p : role_clauses->predicates) f << p.predicate_id << uint64_t(p.kind) << p.role_id;
        for (const auto& e : role_clauses->provenance) f << e.provenance_id << e.source_sha256 << uint64_t(e.generated);
        for (const auto& c : role_clauses->clauses) {
            // Writes straight into the string that f also appends to, so each clause's key stands
            // just before its join order and provenance ids.
            enc::append_variable_rule_key(out.records, c.body, c.head);
            f << std::vector<uint32_t>(c.join_order.begin(), c.join_order.end())
              << std::vector<uint32_t>(c.provenance_ids.begin(), c.provenance_ids.end());
        }
    }
    out.automata = automata->automata.size();
    // Adds to the field instead of setting it, so it is right only when out started at zero.
    for (const auto& automaton : automata->automata) out.automaton_transitions += automaton.transitions.size();
    out.role_clauses = role_clauses->clauses.size();
    out.merged_clashes = clashes->clashes.size();
    out.object_components = object_hierarchy->object_components.size();
    out.data_components = data_hierarchy->data_components.size();
    out.merged_roles = objects->symbols.values.size();
    out.merged_data = data_inclusions->data_inclusions.size();
    out.merged_simple = simple->simple_inclusions.size();
    out.merged_complex = complex->complex_inclusions.size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0, and is raised to one pass like a negative value.
    if (argc > 1) g_repetitions = std::max(1, std::atoi(argv[1]));
    std::vector<DocumentWriter> writers(kSlices);
    uint64_t axioms = 0;
    // Deals the indexes out in turn. op6, for example, goes to slice 2 with an inclusion in op1,
    // which is declared in slice 1, so slices refer to each other's properties.
    for (int i = 0;; ++i)
        if (!write_axiom(writers[static_cast<size_t>(i % kSlices)], axioms, i)) break;
    std::vector<Slice> slices(kSlices);
    std::vector<uint8_t> all;
    for (int k = 0; k < kSlices; ++k) {
        Slice& s = slices[static_cast<size_t>(k)];
        s.doc = writers[static_cast<size_t>(k)].finish();
        // Joins the columns of all slices into one buffer. It is what the hashing reads, and its
        // size is the byte count behind both throughputs.
        for (const auto& column : s.doc.columns) all.insert(all.end(), column.begin(), column.end());
    }
    // The finished documents are held by the slices, so the writers can be released before
    // anything is timed.
    writers.clear();
    for (Slice& s : slices) {
        // Validation has to succeed before extraction, which reads the view it returns. A failure
        // ends the run here with exit code 1.
        auto view = enc::validate_encoded_columns<enc::ByteView>(s.doc.byte_columns(), {});
        if (!view.ok()) {
            std::printf("validation failed: %s\n", view.error().message.c_str());
            return 1;
        }
        s.view = *view;
        auto seed = enc::symbols::extract_document_symbols<enc::ByteView>(s.view);
        if (!seed.ok()) {
            std::printf("symbol extraction failed: %s\n", seed.error().message().c_str());
            return 1;
        }
        s.seed = std::move(*seed);
    }

    // Larger than any real time, so the first pass always replaces them.
    double best_roles = 1e30, best_sha = 1e30, best_first_stages = 1e30;
    bool ok = true;
    Outputs out;
    for (int rep = 0; rep < g_repetitions; ++rep) {
        // Clears the last pass before the clock starts, so freeing its records is not timed. The
        // counts printed later come from the final pass.
        out = {};
        const double before = first_stage_seconds();
        // Times the whole of compile_all, including moving results and taking counts, so it is
        // somewhat more than the stage slots add up to. After a failure the remaining passes skip
        // compilation; their tiny times are never printed because ok is tested after the loop.
        best_roles = std::min(best_roles, seconds([&] { ok = ok && compile_all(slices, out); }));
        best_first_stages = std::min(best_first_stages, first_stage_seconds() - before);
        // The lambda is needed because seconds is a template and cannot be passed by name alone.
        best_sha = std::min(best_sha, tarnwick::bench::reference_sha256_seconds(
                                          all, [](auto&& f) { return seconds(f); }, ok));
    }
    if (!ok) return 1;
    // One more pass, untimed, for the fingerprint of every stage's output.
    Outputs checked;
    checked.fingerprint = true;
    // compile_all always adds to the stage slots. Saving and restoring them keeps the fingerprint
    // pass out of the sums, which are printed as covering g_repetitions passes.
    const std::vector<double> timed_seconds = g_stage_seconds;
    if (!compile_all(slices, checked)) return 1;
    g_stage_seconds = timed_seconds;
    const auto digest = tarnwick::common::sha256_digest(
        std::span(reinterpret_cast<const uint8_t*>(checked.records.data()), checked.records.size()));
    std::printf("output fingerprint ");
    // Prints the first 8 bytes as 16 hex digits: enough to compare two runs by eye.
    for (size_t i = 0; i < 8; ++i) std::printf("%02x", digest[i]);
    std::printf("\n");
    const double bytes = double(all.size());
    std::printf("encoded_roles: %d slices, %llu axiom roots, %.1f MiB of columns\n", kSlices,
                static_cast<unsigned long long>(axioms), bytes / (1 << 20));
    std::printf("merged: %llu object roles, %llu simple, %llu complex, %llu data inclusions\n",
                static_cast<unsigned long long>(out.merged_roles), static_cast<unsigned long long>(out.merged_simple),
                static_cast<unsigned long long>(out.merged_complex), static_cast<unsigned long long>(out.merged_data));
    // These are sums over all passes, not best times: 0.300 over 3 passes means 0.100 per pass on
    // average. They are not directly comparable with the best times below.
    std::printf("stage seconds over %d passes: signatures %.3f, data inclusions %.3f, simple %.3f, complex %.3f, "
                "merges: objects %.3f, data %.3f, data inclusions %.3f, simple %.3f, complex %.3f\n",
                g_repetitions, g_stage_seconds[0], g_stage_seconds[1], g_stage_seconds[2], g_stage_seconds[3],
                g_stage_seconds[4], g_stage_seconds[5], g_stage_seconds[6], g_stage_seconds[7], g_stage_seconds[8]);
    std::printf("merged: %llu clashes, %llu object-role and %llu data-property components\n",
                static_cast<unsigned long long>(out.merged_clashes),
                static_cast<unsigned long long>(out.object_components),
                static_cast<unsigned long long>(out.data_components));
    std::printf("stage seconds over %d passes: role characteristics %.3f, merged %.3f; hierarchies: data %.3f, "
                "object %.3f\n",
                g_repetitions, g_stage_seconds[10], g_stage_seconds[11], g_stage_seconds[12], g_stage_seconds[13]);
    std::printf("merged: %llu automata with %llu transitions, %llu role clauses\n",
                static_cast<unsigned long long>(out.automata),
                static_cast<unsigned long long>(out.automaton_transitions),
                static_cast<unsigned long long>(out.role_clauses));
    std::printf("stage seconds over %d passes: role semantics %.3f, automata %.3f, frozen model %.3f, "
                "role clauses %.3f\n",
                g_repetitions, g_stage_seconds[14], g_stage_seconds[15], g_stage_seconds[16], g_stage_seconds[17]);
    // The stages before role semantics alone, by their best pass (as the
    // whole road and the hashing are) against the best hashing time.
    std::printf("signatures to hierarchies: %.3f s in the best pass, ratio %.3f\n", best_first_stages,
                best_sha / best_first_stages);
    // Both rates divide the same column bytes: 100 MiB compiled in 2.0 s prints 50 MiB/s.
    std::printf("role compilation: %.0f MiB/s (%.3f s), sha256: %.0f MiB/s\n", bytes / best_roles / (1 << 20),
                best_roles, bytes / best_sha / (1 << 20));
    // Hashing time over compilation time, so higher is better and above 1 means compilation
    // outpaces hashing. With 0.5 s of hashing and 2.0 s of compilation it prints 0.250.
    std::printf("encoded_roles ratio %.3f\n", best_sha / best_roles);
    return 0;
}
