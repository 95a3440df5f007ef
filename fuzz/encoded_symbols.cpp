// Fuzzes symbol extraction over every document that validates, under every
// selection mode. The input is cut into the eleven columns by a header of
// eleven little-endian u16 lengths, as for the column fuzzer, so its seeds
// serve here too; the bytes after the columns are the posting list. A validated document
// must never yield an invariant error; a successful seed must hold its
// invariants (ascending keys, dense identifiers, the built-ins, in-range
// entity IDs, marks per node), and the per-slice run followed by the proof
// must give the same seed as the document run. Every successful seed must
// also write a symbol manifest that reads back as JSON with one entry per
// root, symbol and declaration. Every role stage then runs over the document
// whole and cut in two by root selection (the first half of the roots, and
// the rest); the two slices merged must give the whole document's records,
// and no stage may report a broken invariant on a validated document. Role
// semantics, the role automata, the frozen model and the role clauses follow
// on the whole document: automata exist exactly when the inclusions are
// regular, the role clauses pass the clause-program check beside the frozen
// model, and words drawn from the document's roles get the same answer from
// the acceptance probe and from the role runtime built from the frozen model.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded/validation.hpp"
#include "lib/cancellation.hpp"
#include "roles/runtimes.hpp"

#include "encoded_checks.hpp"

namespace checks = tarnwick::fuzzing::encoded_checks;
namespace enc = tarnwick::encoded;
namespace sym = tarnwick::encoded::symbols;
namespace roles = tarnwick::encoded::roles;

namespace {

using checks::fail;

// A stage's error: a broken invariant fails the run, anything else (the
// limits below) ends the role checks of this input.
bool stage_ok(const auto& result, const char* stage) {
    if (result.ok()) return true;
    if (result.error().code == "NATIVE_ENCODED_INVARIANT") fail(stage, result.error().message);
    return false;
}

struct RoleRecords {
    roles::ObjectRoleSignature roles;
    roles::DataPropertySignature data;
    roles::DataPropertyInclusions data_inclusions;
    roles::SimpleRoleInclusions simple;
    roles::ComplexRoleInclusions complex;
    roles::RoleCharacteristicClashes clashes;
    roles::DataPropertyHierarchy data_hierarchy;
    roles::ObjectRoleHierarchy object_hierarchy;

    // What the records say, without what reaching them cost.
    void forget_counters() {
        roles.work_used = roles.owned_bytes_used = data.work_used = data.owned_bytes_used = 0;
        data_inclusions.work_used = data_inclusions.owned_bytes_used = 0;
        simple.work_used = simple.owned_bytes_used = complex.work_used = complex.owned_bytes_used = 0;
        clashes.work_used = clashes.owned_bytes_used = 0;
        data_hierarchy.work_used = data_hierarchy.owned_bytes_used = 0;
        object_hierarchy.work_used = object_hierarchy.owned_bytes_used = 0;
    }
};

constexpr uint64_t kRoleWork = 4000000;

std::optional<RoleRecords> slice_roles(const enc::EncodedView<enc::ByteView>& view, const sym::EntitySeed& seed) {
    RoleRecords r;
    roles::SignatureLimits signature_limits;
    signature_limits.work_limit = kRoleWork;
    auto object_roles = roles::compile_object_role_symbols(seed, signature_limits);
    if (!stage_ok(object_roles, "object-role signature")) return std::nullopt;
    auto data = roles::compile_data_property_symbols(seed, signature_limits);
    if (!stage_ok(data, "data-property signature")) return std::nullopt;
    roles::RoleInclusionLimits data_limits;
    data_limits.work_limit = kRoleWork;
    auto data_inclusions = roles::compile_data_property_inclusions<enc::ByteView>(view, seed, *data, data_limits);
    if (!stage_ok(data_inclusions, "data inclusions")) return std::nullopt;
    roles::RoleInclusionLimits inclusion_limits;
    inclusion_limits.work_limit = kRoleWork;
    auto simple = roles::compile_simple_role_inclusions<enc::ByteView>(view, seed, *object_roles, inclusion_limits);
    if (!stage_ok(simple, "simple inclusions")) return std::nullopt;
    inclusion_limits.inclusion_limit = roles::kComplexRoleInclusionLimit;
    auto complex = roles::compile_complex_role_inclusions<enc::ByteView>(view, seed, *object_roles, inclusion_limits);
    if (!stage_ok(complex, "complex inclusions")) return std::nullopt;
    roles::RoleCharacteristicLimits clash_limits;
    clash_limits.work_limit = kRoleWork;
    auto clashes = roles::compile_role_characteristics<enc::ByteView>(view, seed, *object_roles, *data, {}, clash_limits);
    if (!stage_ok(clashes, "role characteristics")) return std::nullopt;
    r.roles = std::move(*object_roles);
    r.data = std::move(*data);
    r.data_inclusions = std::move(*data_inclusions);
    r.simple = std::move(*simple);
    r.complex = std::move(*complex);
    r.clashes = std::move(*clashes);
    return r;
}

bool hierarchies(RoleRecords& r) {
    roles::DataPropertyHierarchyLimits data_limits;
    data_limits.max_work = kRoleWork;
    auto data = roles::compile_data_property_hierarchy(r.data, r.data_inclusions.data_inclusions, data_limits);
    if (!stage_ok(data, "data-property hierarchy")) return false;
    roles::ObjectRoleHierarchyLimits object_limits;
    object_limits.max_work = kRoleWork;
    auto object = roles::compile_object_role_hierarchy(r.roles, r.simple.simple_inclusions, object_limits);
    if (!stage_ok(object, "object-role hierarchy")) return false;
    r.data_hierarchy = std::move(*data);
    r.object_hierarchy = std::move(*object);
    return true;
}

// The role clauses of the frozen model: their own output check and the
// clause-program check, beside the model in an otherwise empty program, must
// both accept them.
void check_role_clauses(const RoleRecords& r, const tarnwick::rules::RoleModelIR& model) {
    roles::RoleClauseLimits limits;
    limits.max_work = kRoleWork;
    limits.max_owned_bytes = 64000000;
    auto program = roles::compile_role_clauses(r.roles, r.data, r.simple.simple_inclusions,
                                               r.data_inclusions.data_inclusions, r.complex.complex_inclusions,
                                               r.clashes, model, limits);
    if (!stage_ok(program, "role clauses")) return;
    if (auto checked = roles::check_role_clause_output(*program); !checked.ok())
        fail("role clauses fail their output check", checked.error().message);
    tarnwick::rules::ClauseProgram whole;
    whole.predicates = program->predicates;
    whole.clauses = tarnwick::rules::ClauseTable(program->clauses);
    whole.provenance.entries = program->provenance;
    whole.role_model = model;
    auto checked = tarnwick::rules::check_clause_program(whole);
    if (!checked.ok()) fail("the clause-program check refused the role clauses", checked.error().message);
}

// The stages after the hierarchies, then acceptance of small words: every
// word of up to two roles over the first roles of the domain, and a few
// longer ones from a generator seeded by the domain's size.
void check_role_automata(const RoleRecords& r) {
    const auto& h = r.object_hierarchy;
    roles::RoleSemanticsLimits semantics_limits;
    semantics_limits.max_work = kRoleWork;
    auto semantics = roles::compile_role_semantics(r.roles, r.simple.simple_inclusions, r.complex.complex_inclusions,
                                                   h, semantics_limits);
    if (!stage_ok(semantics, "role semantics")) return;
    roles::RoleAutomataLimits automata_limits;
    automata_limits.max_work = kRoleWork;
    automata_limits.max_states = 20000;
    automata_limits.max_transitions = 80000;
    auto automata = roles::compile_role_automata(r.roles, r.simple.simple_inclusions, r.complex.complex_inclusions, h,
                                                 *semantics, automata_limits);
    if (!stage_ok(automata, "role automata")) return;
    if (automata->automata.empty() != !semantics->regularity_violations.empty())
        fail("automata disagree with the regularity verdict", "");
    roles::RoleModelLimits model_limits;
    model_limits.max_work = kRoleWork;
    auto frozen = roles::freeze_role_model(r.roles, r.data, r.simple.simple_inclusions,
                                           r.data_inclusions.data_inclusions, r.complex.complex_inclusions,
                                           h.object_components.size(), h.object_component_by_role.size(), *semantics,
                                           *automata, model_limits);
    if (!stage_ok(frozen, "role model")) return;
    check_role_clauses(r, frozen->role_model);
    auto cancellation = std::make_shared<tarnwick::lib::CancellationState>(0, 0);
    tarnwick::lib::CancellationControl control{cancellation};
    auto runtimes = tarnwick::roles::build_role_runtimes(frozen->role_model, {}, control);
    if (!runtimes.ok()) fail("role runtimes refused a frozen model", runtimes.error().message);

    const uint32_t role_count = static_cast<uint32_t>(automata->role_count);
    const uint32_t alphabet = std::min<uint32_t>(role_count, 6);
    std::vector<std::vector<uint32_t>> words = {{}};
    for (uint32_t a = 0; a < alphabet; ++a) {
        words.push_back({a});
        for (uint32_t b = 0; b < alphabet; ++b) words.push_back({a, b});
    }
    uint64_t state = 0x9e3779b97f4a7c15ull ^ role_count;
    for (int k = 0; k < 16; ++k) {
        std::vector<uint32_t> word;
        for (int j = 0; j < 3 + k % 3; ++j) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            word.push_back(static_cast<uint32_t>((state >> 33) % role_count));
        }
        words.push_back(std::move(word));
    }
    const uint32_t bottom = automata->bottom_object_role_id;
    for (uint32_t target = 0; target < std::min<uint32_t>(role_count, 8); ++target) {
        const uint32_t component = h.object_component_by_role[target];
        auto runtime = runtimes->automata.find(component);
        for (const auto& word : words) {
            auto accepted = roles::check_object_role_acceptance(*automata, h, target, word);
            if (!stage_ok(accepted, "role acceptance")) return;
            if (runtime == runtimes->automata.end() || std::find(word.begin(), word.end(), bottom) != word.end())
                continue;
            if (tarnwick::roles::role_automaton_accepts(runtime->second, word) != *accepted)
                fail("role runtime and acceptance probe disagree", "");
        }
    }
    auto outside = roles::check_object_role_acceptance(*automata, h, role_count, std::vector<uint32_t>{0});
    if (outside.ok() || outside.error().code != "NATIVE_ENCODED_VIEW_INVALID")
        fail("a target outside the role domain was not refused", "");
}

std::optional<RoleRecords> merged_roles(const RoleRecords& a, const RoleRecords& b) {
    const std::vector<roles::ObjectRoleSignature> object_roles = {a.roles, b.roles};
    const std::vector<roles::DataPropertySignature> data = {a.data, b.data};
    RoleRecords m;
    auto merged_roles = roles::merge_object_role_slices(object_roles);
    if (!stage_ok(merged_roles, "object-role merge")) return std::nullopt;
    auto merged_data = roles::merge_data_property_slices(data);
    if (!stage_ok(merged_data, "data-property merge")) return std::nullopt;
    const std::vector<roles::DataPropertyInclusions> data_inclusions = {a.data_inclusions, b.data_inclusions};
    auto merged_data_inclusions = roles::merge_data_property_inclusion_slices(data, data_inclusions, *merged_data);
    if (!stage_ok(merged_data_inclusions, "data inclusion merge")) return std::nullopt;
    const std::vector<roles::SimpleRoleInclusions> simple = {a.simple, b.simple};
    auto merged_simple = roles::merge_simple_role_slices(object_roles, simple, *merged_roles);
    if (!stage_ok(merged_simple, "simple inclusion merge")) return std::nullopt;
    const std::vector<roles::ComplexRoleInclusions> complex = {a.complex, b.complex};
    roles::RoleInclusionLimits complex_limits;
    complex_limits.inclusion_limit = roles::kComplexRoleInclusionLimit;
    auto merged_complex = roles::merge_complex_role_slices(object_roles, complex, *merged_roles, complex_limits);
    if (!stage_ok(merged_complex, "complex inclusion merge")) return std::nullopt;
    const std::vector<roles::RoleCharacteristicClashes> clashes = {a.clashes, b.clashes};
    auto merged_clashes = roles::merge_role_characteristic_slices(object_roles, data, clashes, *merged_roles, *merged_data);
    if (!stage_ok(merged_clashes, "role-characteristic merge")) return std::nullopt;
    m.roles = std::move(*merged_roles);
    m.data = std::move(*merged_data);
    m.data_inclusions = std::move(*merged_data_inclusions);
    m.simple = std::move(*merged_simple);
    m.complex = std::move(*merged_complex);
    m.clashes = std::move(*merged_clashes);
    if (!hierarchies(m)) return std::nullopt;
    return m;
}

void check_roles(const enc::EncodedView<enc::ByteView>& view, const sym::EntitySeed& whole_seed,
                 const sym::SymbolExtractionLimits& symbol_limits) {
    auto whole = slice_roles(view, whole_seed);
    if (!whole || !hierarchies(*whole)) return;
    check_role_automata(*whole);
    if (view.root_count < 2) return;
    std::vector<uint8_t> first_half;
    for (uint32_t id = 1; id <= view.root_count / 2; ++id)
        for (int b = 0; b < 4; ++b) first_half.push_back(static_cast<uint8_t>(id >> (8 * b)));
    const enc::ByteView::Handle postings{first_half.data(), first_half.size()};
    auto seed_a = sym::extract_selected_symbols<enc::ByteView>(view, symbol_limits, enc::RootSelectionMode::include, postings,
                                                               postings.size);
    auto seed_b = sym::extract_selected_symbols<enc::ByteView>(view, symbol_limits, enc::RootSelectionMode::exclude, postings,
                                                               postings.size);
    if (!seed_a.ok() || !seed_b.ok()) return;
    auto a = slice_roles(view, *seed_a);
    auto b = a ? slice_roles(view, *seed_b) : std::nullopt;
    if (!a || !b) return;
    auto merged = merged_roles(*a, *b);
    if (!merged) return;
    whole->forget_counters();
    merged->forget_counters();
    if (!(merged->roles == whole->roles) || !(merged->data == whole->data)) fail("merged signatures differ", "");
    if (!(merged->data_inclusions == whole->data_inclusions)) fail("merged data inclusions differ", "");
    if (!(merged->simple == whole->simple)) fail("merged simple inclusions differ", "");
    if (!(merged->complex == whole->complex)) fail("merged complex inclusions differ", "");
    if (!(merged->clashes == whole->clashes)) fail("merged clashes differ", "");
    if (!(merged->data_hierarchy == whole->data_hierarchy)) fail("merged data-property hierarchy differs", "");
    if (!(merged->object_hierarchy == whole->object_hierarchy)) fail("merged object-role hierarchy differs", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checks::target_name = "encoded_symbols";
    constexpr size_t kHeader = 2 * enc::kColumnCount;
    if (size < kHeader) return 0;
    enc::EncodedColumns<enc::ByteView> cols;
    size_t at = kHeader;
    for (size_t i = 0; i < enc::kColumnCount; ++i) {
        size_t length = size_t(data[2 * i]) | (size_t(data[2 * i + 1]) << 8);
        if (length > size - at) length = size - at;
        cols.columns[i] = {{data + at, length}, length};
        at += length;
    }
    checks::check_symbols(cols, enc::ByteView::Handle{data + at, size - at}, check_roles);
    return 0;
}
