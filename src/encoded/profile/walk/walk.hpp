// The main profile walk: one validated document (a slice, or a probe's single
// document) checked root by root. Per root it raises what the root decides
// by itself and appends to the program's lists what only the whole ontology
// decides; at the end it sorts every list and runs the whole-program checks.
// The merge of per-slice programs runs the same whole-program phase, so it
// lives here too, written once over the hook.
//
// The traversal never recurses: one explicit stack of node identifiers and
// one 32-bit epoch mark per node, so a node shared by many roots is read once
// per root and a new traversal costs one increment.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "common/text_order.hpp"
#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/profile/data_ranges/data_ranges.hpp"
#include "encoded/profile/data_ranges/datatype_definitions.hpp"
#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded/profile/data_ranges/literal_memo.hpp"
#include "encoded/profile/data_ranges/literals.hpp"
#include "encoded/profile/entities/anonymous_forest.hpp"
#include "encoded/profile/entities/entity_checks.hpp"
#include "encoded/profile/entities/entity_table.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/nodes/node_readers.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "encoded/profile/role_hierarchy/role_preflight.hpp"
#include "encoded/profile/role_hierarchy/role_regularity.hpp"
#include "encoded/profile/role_hierarchy/simple_role_requirements.hpp"
#include "encoded/roots.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::profile::walk {

// The constructor named in a root's issues: the word of its handler in the
// root-constructor table.
inline std::string_view profile_constructor_name(RootHandler handler) { return root_handler_word(handler); }

// The named-class budget of the literal and data-range checks of one walk:
// the named-class defaults with the profile's owned-byte and work limits.
named_classes::NamedClassLimits profile_literal_limits(const ProfileLimits& limits);

// The leading byte string of a row's order, when the order has one: rows
// compare by it first and by their other fields only when it ties.
inline std::string_view profile_row_lead(const ProfileEntityRow& row) { return row.iri; }
inline std::string_view profile_row_lead(const ProfileBytes& row) {
    return {reinterpret_cast<const char*>(row.data()), row.size()};
}
inline std::string_view profile_row_lead(const ProfileLiteral& row) { return profile_row_lead(row.literal_key); }
template <class Row>
inline constexpr bool kLeadOrderedRows =
    std::is_same_v<Row, ProfileEntityRow> || std::is_same_v<Row, ProfileBytes> || std::is_same_v<Row, ProfileLiteral>;

// Sorted rows keep their texts where they were made, scattered in the
// order they were met; every later pass compares neighbours (the drop of
// repeats, the whole-program checks, the canonical checks, the merge of
// slices), each comparison a miss. Copying each text in list order puts
// them front to back. A copy that finds no memory leaves that text and the
// rest where they were, which changes nothing but their place.
inline void relocate_profile_row_texts(std::vector<ProfileEntityRow>& rows) {
    (void)lib::try_allocation([&] {
        for (ProfileEntityRow& row : rows) {
            std::string moved(row.iri);
            row.iri.swap(moved);
        }
    });
}

// Sorts rows that lead with a byte string by their leads first
// (`common::order_texts`: IRIs and canonical keys share long prefixes, a
// namespace, a tag and length, which a comparison sort over whole rows
// rescanned at every step while chasing their heap text), then each run of
// equal leads by the whole order; every row is moved once. False, with the
// rows untouched, when there is no memory for the index.
template <class Row, class Less>
bool sort_profile_rows_by_lead(std::vector<Row>& rows, Less less) {
    const size_t n = rows.size();
    if (n > UINT32_MAX) return false;
    std::vector<std::string_view> leads;
    std::vector<uint32_t> order;
    if (!lib::try_allocation([&] {
            leads.reserve(n);
            for (const Row& row : rows) leads.push_back(profile_row_lead(row));
            common::order_texts(leads, order);
        }))
        return false;
    for (uint32_t at = 0; at < n;) {
        uint32_t next = at + 1;
        while (next < n && leads[order[next]] == leads[order[at]]) ++next;
        if (next - at > 1)
            std::sort(order.begin() + at, order.begin() + next,
                      [&](uint32_t a, uint32_t b) { return less(rows[a], rows[b]); });
        at = next;
    }
    // Each row moved once, cycle by cycle; a position that holds its own
    // index is done.
    for (uint32_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        Row held = std::move(rows[i]);
        uint32_t at = i;
        for (;;) {
            const uint32_t from = order[at];
            order[at] = at;
            if (from == i) {
                rows[at] = std::move(held);
                break;
            }
            rows[at] = std::move(rows[from]);
            at = from;
        }
    }
    if constexpr (std::is_same_v<Row, ProfileEntityRow>) relocate_profile_row_texts(rows);
    return true;
}

// Rows that are equal exactly when their order ties, so that any sort
// gives the same list and either of two tied rows may be the one kept:
// these may be merged from ascending runs.
template <class Row>
inline constexpr bool kValueOrderedRows =
    std::is_same_v<Row, ProfileEntityRow> || std::is_same_v<Row, ProfileBytes> || std::is_same_v<Row, ProfileLiteral> ||
    std::is_same_v<Row, ProfileAnonymousAssertion> || std::is_same_v<Row, ProfileRoleInclusion> ||
    std::is_same_v<Row, ProfileIssue>;

// What merging the runs of a list found.
enum class RunMerge : uint8_t {
    too_many_runs,      // rows untouched
    strictly_ascending, // merged, and no row equals its neighbour
    ascending,          // merged; rows equal inside one run are still side by side
};

// Whether `rows` are a few ascending runs, merged into one when they are.
// Rows gathered in document order (keys of roots that come in canonical
// order) or concatenated from canonical slices are such runs, and merging
// them is linear where a sort is not. Each pair of neighbours is compared
// once, telling both where runs end and whether a run holds a repeat; the
// merge keeps one of two equal rows from different runs, so a list whose
// runs hold no repeats needs no pass to drop them afterwards. Merging goes
// through a second list of the same length (not charged, as a merge's
// buffer never was); without memory for it the runs are merged in place.
template <class Row, class Compare>
RunMerge merge_profile_runs(std::vector<Row>& rows, Compare compare) {
    constexpr size_t kMaxRuns = 32;
    std::array<size_t, kMaxRuns + 1> starts{};
    size_t runs = 1;
    bool repeats = false;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto c = compare(rows[i - 1], rows[i]);
        if (c == std::strong_ordering::less) continue;
        if (c == std::strong_ordering::equal) {
            repeats = true;
            continue;
        }
        if (runs == kMaxRuns) return RunMerge::too_many_runs;
        starts[runs++] = i;
    }
    starts[runs] = rows.size();
    if (runs == 1) return repeats ? RunMerge::ascending : RunMerge::strictly_ascending;
    std::vector<Row> merged;
    const bool room = lib::try_allocation([&] { merged.reserve(rows.size()); });
    if (!room) {
        // Pairwise, so that every row takes part in about log2(runs) merges.
        const auto less = [&](const Row& a, const Row& b) { return compare(a, b) == std::strong_ordering::less; };
        for (size_t width = 1; width < runs; width *= 2)
            for (size_t r = 0; r + width < runs; r += 2 * width) {
                const auto at = [&](size_t run) { return rows.begin() + static_cast<std::ptrdiff_t>(starts[run]); };
                std::inplace_merge(at(r), at(r + width), at(std::min(r + 2 * width, runs)), less);
            }
        return RunMerge::ascending;
    }
    // Pairwise rounds through the second list: every row takes part in about
    // log2(runs) merges, and the runs of a round start where its output did.
    while (runs > 1) {
        merged.clear();
        size_t next = 0;
        for (size_t r = 0; r < runs; r += 2) {
            const size_t begin = merged.size();
            size_t a = starts[r], a_end = starts[r + 1];
            if (r + 1 < runs) {
                size_t b = starts[r + 1];
                const size_t b_end = starts[r + 2];
                while (a < a_end && b < b_end) {
                    const auto c = compare(rows[a], rows[b]);
                    if (c == std::strong_ordering::greater) {
                        merged.push_back(std::move(rows[b++]));
                        continue;
                    }
                    if (c == std::strong_ordering::equal) ++b;
                    merged.push_back(std::move(rows[a++]));
                }
                for (; b < b_end; ++b) merged.push_back(std::move(rows[b]));
            }
            for (; a < a_end; ++a) merged.push_back(std::move(rows[a]));
            starts[next++] = begin;
        }
        runs = next;
        starts[runs] = merged.size();
        rows.swap(merged);
    }
    return repeats ? RunMerge::ascending : RunMerge::strictly_ascending;
}

// Sorts by the canonical order and drops rows equal to their predecessor;
// the caller has charged the sort.
template <class Row, class Compare>
void order_profile_rows(std::vector<Row>& rows, Compare compare) {
    if (rows.size() < 2) return;
    const auto less = [&](const Row& a, const Row& b) { return compare(a, b) == std::strong_ordering::less; };
    RunMerge runs = RunMerge::too_many_runs;
    if constexpr (kValueOrderedRows<Row>) runs = merge_profile_runs(rows, compare);
    if (runs == RunMerge::strictly_ascending) return;
    bool sorted = runs == RunMerge::ascending;
    if constexpr (kLeadOrderedRows<Row>)
        if (!sorted) sorted = sort_profile_rows_by_lead(rows, less);
    if (!sorted) std::sort(rows.begin(), rows.end(), less);
    auto last = std::unique(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return compare(a, b) == std::strong_ordering::equal;
    });
    rows.erase(last, rows.end());
}

// Sorts by the canonical order and drops rows equal to their predecessor,
// the sort charged first.
template <class Row, class Compare>
EncodedStatus sort_profile_rows(std::vector<Row>& rows, ProfileBudget& budget, Compare compare) {
    TW_TRY_STATUS(charge_profile_sort(budget, rows.size()));
    order_profile_rows(rows, compare);
    return {};
}

// Of the complex role inclusions equal in super role, chain and inverse form
// the one with the greatest statement key (then provenance) stays.
EncodedStatus canonicalize_complex_role_inclusions(std::vector<ProfileComplexRoleInclusion>& rows,
                                                   ProfileBudget& budget);

namespace walk_detail {

inline constexpr std::string_view kExtensionMessage =
    "extension components such as SWRL are outside the OWL 2 DL reasoner scope";
inline constexpr std::string_view kAnonymousClassExpressionMessage =
    "anonymous individuals are forbidden in ObjectOneOf and ObjectHasValue expressions";
inline constexpr std::string_view kDataRangeArityMessage =
    "OWL 2 defines only unary data ranges, so the restriction must use exactly one data property";
inline constexpr std::string_view kAnonymousAxiomPositionMessage = "anonymous individuals are forbidden in this axiom type";
inline constexpr std::string_view kTopDataPropertyMessage =
    "owl:topDataProperty may occur only as the super-property of a data subproperty axiom";

EncodedStatus raise_walk_issue(std::vector<ProfileIssue>& issues, std::string_view rule_id, std::string_view message,
                               std::string_view constructor, const ProvenanceDigest& provenance,
                               ProfileBudget& budget);

// The provenance of an axiom root: the SHA-256 of its canonical key, made
// at the first ask. Only a row or an issue that carries it asks, and most
// roots raise none, so hashing every key was a fifth of the walk for a
// digest nobody read. The key's bytes must outlive it.
class LazyProvenance {
public:
    explicit LazyProvenance(std::span<const uint8_t> key) : key_(key) {}
    const ProvenanceDigest& get() {
        if (!made_) {
            digest_ = common::sha256_digest(key_);
            made_ = true;
        }
        return digest_;
    }

private:
    std::span<const uint8_t> key_;
    ProvenanceDigest digest_{};
    bool made_ = false;
};

inline EncodedStatus visit_profile_node(uint32_t node_id, std::vector<uint32_t>& marks, uint32_t epoch,
                                        std::vector<uint32_t>& stack) {
    return nodes::detail::push_profile_child(node_id, marks, epoch, stack);
}

inline EncodedStatus next_epoch(uint32_t& epoch) {
    if (epoch == UINT32_MAX)
        return common::fail(lib::encoded_resource_limit_error("profile traversal epoch overflowed"));
    ++epoch;
    return {};
}

}  // namespace walk_detail

// The whole-program phase shared by the walk and the merge: every list
// sorted, the whole-program checks run in their fixed order, the program
// assembled and checked. `program`'s counters are set from `budget`.
//
// Each list is charged for its length before any sort, the lengths read
// once at the start.
template <class Hook>
ProfileStatus finish_profile_program(ProfileProgram& p, data_ranges::UnsupportedDatatypePolicy policy,
                                     ProfileBudget& budget, Hook& hook,
                                     ProfileIssueKeeping keeping = ProfileIssueKeeping::every_issue) {
    // The walk's own issues are none of the merge's recomputed rules; every
    // one of those is found from here on.
    if (keeping == ProfileIssueKeeping::all_but_merge_recomputed) start_counting_merge_recomputed_issues(p.issues, budget);
    const uint64_t declarations = p.entity_declarations.size(), definitions = p.datatype_definitions.size(),
                   failures = p.datatype_failures.size(), literals = p.literals.size(),
                   role_inclusions = p.role_inclusions.size(), seeds = p.non_simple_role_seeds.size(),
                   requirements = p.simple_role_requirements.size(), axiom_keys = p.axiom_keys.size(),
                   extension_keys = p.extension_keys.size();
    TW_TRY_STATUS(sort_profile_rows(p.anonymous_vertices, budget, compare_profile_bytes));
    TW_TRY_STATUS(sort_profile_rows(p.anonymous_assertions, budget, compare_profile_anonymous_assertions));
    TW_TRY_STATUS(
        entities::check_anonymous_forest(p.anonymous_vertices, p.anonymous_assertions, p.issues, budget, hook));
    TW_TRY_STATUS(sort_profile_rows(p.entity_uses, budget, compare_profile_entity_rows));
    TW_TRY_STATUS(charge_profile_sort(budget, declarations));
    order_profile_rows(p.entity_declarations, compare_profile_entity_rows);
    TW_TRY_STATUS(entities::check_profile_entities(p.entity_uses, p.entity_declarations, p.issues, budget, hook));
    TW_TRY_STATUS(charge_profile_sort(budget, definitions));
    TW_TRY_STATUS(charge_profile_sort(budget, failures));
    TW_TRY_STATUS(charge_profile_sort(budget, literals));
    order_profile_rows(p.datatype_definitions, compare_profile_datatype_definitions);
    order_profile_rows(p.datatype_failures, compare_profile_datatype_failures);
    order_profile_rows(p.literals, compare_profile_literals);
    TW_TRY_STATUS(data_ranges::preflight_profile_datatypes(p.issues, p.entity_uses, p.datatype_definitions,
                                                           p.datatype_failures, p.literals, policy, budget, hook));
    TW_TRY_STATUS(charge_profile_sort(budget, role_inclusions));
    TW_TRY_STATUS(canonicalize_complex_role_inclusions(p.complex_role_inclusions, budget));
    TW_TRY_STATUS(charge_profile_sort(budget, seeds));
    TW_TRY_STATUS(charge_profile_sort(budget, requirements));
    order_profile_rows(p.role_inclusions, compare_profile_role_inclusions);
    order_profile_rows(p.non_simple_role_seeds, compare_profile_role_expressions);
    order_profile_rows(p.simple_role_requirements, compare_profile_simple_role_requirements);
    TW_TRY_STATUS(role_hierarchy::preflight_profile_regularity(
        std::span<const ProfileRoleInclusion>(p.role_inclusions),
        std::span<const ProfileComplexRoleInclusion>(p.complex_role_inclusions), p.issues, budget, hook));
    TW_TRY_STATUS(role_hierarchy::preflight_profile_roles(
        std::span<const ProfileRoleInclusion>(p.role_inclusions),
        std::span<const ProfileRoleExpression>(p.non_simple_role_seeds),
        std::span<const ProfileSimpleRoleRequirement>(p.simple_role_requirements), p.issues, budget, hook));
    TW_TRY_STATUS(charge_profile_sort(budget, profile_issue_length(p.issues, budget)));
    order_profile_rows(p.issues, compare_profile_issues);
    TW_TRY_STATUS(charge_profile_sort(budget, axiom_keys));
    TW_TRY_STATUS(charge_profile_sort(budget, extension_keys));
    order_profile_rows(p.axiom_keys, compare_profile_bytes);
    order_profile_rows(p.extension_keys, compare_profile_bytes);
    p.axioms_checked = p.axiom_keys.size();
    p.extensions_checked = p.extension_keys.size();
    p.work_used = budget.work_used;
    p.owned_bytes_used = budget.owned_bytes_used;
    p.manifest_byte_limit = budget.limits.manifest_byte_limit;
    p.conforms = profile_issues_conform(p.issues);
    TW_TRY_STATUS(check_profile_program_canonical(p, ProfileListOrder::sorted_here));
    return {};
}

// The columns' bytes, saturating: what bounds the entries of a walk's caches.
template <class View>
uint64_t profile_column_bytes(const EncodedView<View>& view) {
    uint64_t total = 0;
    for (const auto& column : view.columns.columns)
        total = column.byte_length > UINT64_MAX - total ? UINT64_MAX : total + column.byte_length;
    return total;
}

// `keeping` changes the issues the program holds, and nothing else.
template <class View, class Hook>
ProfileResult<ProfileProgram> walk_profile_roots(const EncodedView<View>& view, AnonymousScopeMaps maps,
                                                 const ProfileLimits& limits, const ProfileRootSelection& selection,
                                                 data_ranges::UnsupportedDatatypePolicy policy, Hook& hook,
                                                 ProfileIssueKeeping keeping = ProfileIssueKeeping::every_issue) {
    using namespace walk_detail;
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;

    // ---- Preflight ----
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-preflight"));
    ProfileBudget budget(limits);
    named_classes::NamedClassBudget literal_budget(profile_literal_limits(limits));
    TW_TRY_STATUS(nodes::check_anonymous_scope_maps_profile(maps, budget));
    if (selection.mode != RootSelectionMode::all) TW_TRY_STATUS(charge_profile_work(budget, selection.roots.size()));

    const uint64_t n = view.node_count;
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    if (n > UINT64_MAX / 4) return common::fail(encoded_resource_limit_error("profile traversal stack size overflowed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, 4 * n));
    std::vector<uint32_t> marks;
    TW_TRY_STATUS(reserve_profile_traversal_marks(marks, n));
    marks.resize(n, 0);
    std::vector<uint8_t> anonymous_marks;
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    TW_TRY_STATUS(grow_profile_byte_buffer(anonymous_marks, n, "profile anonymous-node mark allocation failed"));
    anonymous_marks.resize(n, 0);
    std::vector<uint8_t> entity_marks;
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    TW_TRY_STATUS(grow_profile_byte_buffer(entity_marks, n, "profile entity-node mark allocation failed"));
    entity_marks.resize(n, 0);
    std::vector<uint32_t> stack;
    TW_TRY_STATUS(reserve_profile_traversal_stack(stack, n));

    uint64_t selected = view.root_count;
    if (selection.mode == RootSelectionMode::include) selected = selection.roots.size();
    if (selection.mode == RootSelectionMode::exclude)
        selected = selection.roots.size() > selected ? 0 : selected - selection.roots.size();
    constexpr uint64_t kKeySlot = sizeof(ProfileBytes);
    if (selected > UINT64_MAX / kKeySlot)
        return common::fail(encoded_resource_limit_error("profile canonical axiom vector size overflowed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, selected * kKeySlot));
    ProfileProgram p;
    TW_TRY_STATUS(grow_profile_rows(p.axiom_keys, selected, "profile canonical axiom allocation failed"));
    entities::ProfileEntityTable entity_table;
    bool in_place = false;
    if constexpr (entities::kProfileViewInPlace<View>) in_place = entity_table.reset(n);
    entities::ProfileEntityRowIds use_ids, declaration_ids;
    auto record_use = [&](uint32_t id) -> EncodedStatus {
        if (in_place)
            return entities::record_profile_entity_use_in_table(view, id, entity_marks, entity_table, use_ids, budget);
        return nodes::record_profile_entity_use(view, id, entity_marks, p.entity_uses, budget);
    };

    role_hierarchy::ProfileRoleRows role_rows{p.role_inclusions, p.complex_role_inclusions, p.non_simple_role_seeds};
    SelectionCursor cursor{selection};
    uint32_t epoch = 0;
    // Not charged, since it changes no charge (the writer replays an entry's
    // charges exactly): its slots are as large as the traversal marks charged
    // above and its entries hold no more bytes than the document's columns,
    // which the walk holds already. Without room for it the keys are written
    // in full.
    const uint64_t column_bytes = profile_column_bytes(view);
    CanonicalNodeCache key_cache;
    (void)key_cache.reset(n, column_bytes);
    ProfileCanonicalBudget canonical{budget, &key_cache};
    // Literal reads and keys kept for the next visit of the same node; not
    // charged for the same reason as the key cache (it changes no charge),
    // and kept only where the view is read in place.
    data_ranges::ProfileLiteralMemo literal_memo;
    data_ranges::ProfileLiteralMemo* memo = nullptr;
    if constexpr (entities::kProfileViewInPlace<View>)
        if (literal_memo.reset(n, column_bytes)) memo = &literal_memo;
    // The hashing of a key is charged with its writing; the digest itself is
    // made only where a row or an issue carries it (`LazyProvenance`).
    auto root_key = [&](uint32_t node_id) -> EncodedResult<ProfileBytes> {
        TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node(view, node_id, maps, 0, nullptr, canonical));
        TW_TRY_STATUS(charge_profile_work(budget, key.size()));
        return key;
    };
    // One traversal's field rows: every child node pushed unless met already.
    // `leaf`, when given, is cleared unless every field is a scalar or none.
    auto push_fields = [&](const EncodedNode& node, std::string_view label, bool* leaf = nullptr) -> EncodedStatus {
        for (uint64_t row = node.first_field_row; row < node.end_field_row; ++row) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            ResolvedComponent<View> resolved;
            if (direct_resolve_field(view, row, resolved)) {
                if (leaf != nullptr && !std::holds_alternative<ResolvedNone>(resolved) &&
                    !std::holds_alternative<ResolvedScalar<View>>(resolved))
                    *leaf = false;
                TW_TRY_STATUS(nodes::push_profile_resolved_children(view, resolved, marks, epoch, stack, budget));
                continue;
            }
            TW_TRY_ASSIGN(std::optional<EncodedComponent> component, read_field_component(view, row));
            TW_TRY_ASSIGN(EncodedComponent present, nodes::expect_profile_node(component, label));
            if (leaf != nullptr && (present.kind == ComponentKind::node || is_collection_kind(present.kind)))
                *leaf = false;
            TW_TRY_STATUS(nodes::push_profile_component_children(view, present, marks, epoch, stack, budget));
        }
        return {};
    };
    // An entity or IRI node met again in a later axiom is visited from what
    // its first visit learned: the field steps charged as reading them
    // charged, the entity's IRI node pushed as it was. Entities are named in
    // most axioms, and reading their fields again was most of the traversal.
    // An IRI node's learned field count lives in its otherwise unused entity
    // mark (IRI nodes are never entities).
    constexpr uint8_t kLeafKnown = 0x80;
    auto replay_entity_fields = [&](const entities::ProfileEntityTable::Entry& entry) -> EncodedStatus {
        TW_TRY_STATUS(charge_profile_work(budget, 1));  // the kind, a scalar
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        return nodes::detail::push_profile_child(entry.iri_node, marks, epoch, stack);
    };

    // ---- Roots ----
    for (uint64_t index = 0; index < view.root_count; ++index) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-root"));
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        if (cursor.skips(index)) continue;
        TW_TRY_ASSIGN(std::optional<EncodedRoot> root_row, read_root(view, index));
        if (!root_row) return common::fail(encoded_invariant_error("validated profile root row disappeared"));
        const EncodedRoot root = *root_row;

        if (root.kind == RootKind::extension) {
            TW_TRY_STATUS(check_profile_extension_count(limits.extension_limit, p.extension_keys.size() + 1));
            TW_TRY_ASSIGN(EncodedNode node, read_node(view, root.node_id));
            if (node.tag != tag_value(NodeTag::SWRLRule))
                return common::fail(encoded_invariant_error("validated profile extension root is not a SWRL rule"));
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-extension-provenance"));
            TW_TRY_ASSIGN(ProfileBytes key, root_key(root.node_id));
            const ProvenanceDigest digest = common::sha256_digest(std::span<const uint8_t>(key));
            TW_TRY_STATUS(charge_profile_owned_bytes(budget, kKeySlot));
            TW_TRY_STATUS(reserve_profile_extension_key_slot(p.extension_keys));
            p.extension_keys.push_back(std::move(key));
            TW_TRY_STATUS(raise_walk_issue(p.issues, "OWL2DL_EXTENSION_COMPONENT", kExtensionMessage, "SWRLRule",
                                           digest, budget));
            continue;
        }

        if (root.kind == RootKind::ontology_annotation) {
            TW_TRY_STATUS(next_epoch(epoch));
            TW_TRY_STATUS(visit_profile_node(root.node_id, marks, epoch, stack));
            while (!stack.empty()) {
                const uint32_t id = stack.back();
                stack.pop_back();
                TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-node"));
                TW_TRY_STATUS(charge_profile_work(budget, 1));
                EncodedNode node;
                if (!direct_read_node(view, id, node)) {
                    TW_TRY_ASSIGN(node, read_node(view, id));
                }
                const uint16_t tag = node.tag;
                if (tag == tag_value(NodeTag::Literal)) {
                    TW_TRY_STATUS(data_ranges::collect_profile_literal(view, id, maps, p.literals, budget,
                                                                       literal_budget, hook, &key_cache, memo));
                } else if (tag == tag_value(NodeTag::Entity)) {
                    TW_TRY_STATUS(record_use(id));
                } else if (data_ranges::is_profile_data_range_tag(tag)) {
                    TW_TRY_STATUS(data_ranges::record_profile_datatype_failure(view, id, maps, p.datatype_failures,
                                                                               budget, literal_budget, hook, memo));
                }
                TW_TRY_STATUS(push_fields(node, "profile ontology annotation field"));
            }
            continue;
        }

        // ---- Axiom root ----
        TW_TRY_STATUS(check_profile_axiom_count(limits.axiom_limit, p.axiom_keys.size() + 1));
        TW_TRY_ASSIGN(EncodedNode root_node, read_node(view, root.node_id));
        TW_TRY_ASSIGN(RootHandler handler, dispatch_root_handler(RootKind::axiom, root_node.tag));
        const std::string_view constructor = profile_constructor_name(handler);
        const uint16_t root_tag = root_node.tag;
        const bool forbidden = root_tag == tag_value(NodeTag::SameIndividual) ||
                               root_tag == tag_value(NodeTag::DifferentIndividuals) ||
                               root_tag == tag_value(NodeTag::NegativeObjectPropertyAssertion) ||
                               root_tag == tag_value(NodeTag::NegativeDataPropertyAssertion);
        bool anonymous_seen = false;
        bool top_data_seen = false;
        if (root_tag == tag_value(NodeTag::Declaration)) {
            const size_t declared_count = in_place ? declaration_ids.entries.size() : p.entity_declarations.size();
            if (declared_count >= limits.entity_declaration_limit)
                return common::fail(encoded_resource_limit_error("profile entity declaration count exceeds its limit"));
            if (in_place) {
                TW_TRY_ASSIGN(uint32_t entity_id, nodes::read_profile_declared_entity_id(view, root.node_id, budget));
                TW_TRY_ASSIGN(uint32_t entry, entity_table.read(view, entity_id, budget));
                TW_TRY_STATUS(entities::push_profile_entity_row_id(declaration_ids, entry, budget,
                                                                   "profile entity declaration allocation failed"));
            } else {
                TW_TRY_ASSIGN(nodes::ProfileEntity declared,
                              nodes::read_profile_declared_entity(view, root.node_id, budget));
                TW_TRY_STATUS(push_profile_entity_row(p.entity_declarations, budget,
                                                      "profile entity declaration allocation failed"));
                p.entity_declarations.push_back(ProfileEntityRow{std::move(declared.iri), declared.kind});
            }
        }
        TW_TRY_ASSIGN(bool top_data_allowed, nodes::read_profile_data_subproperty_axiom(view, root.node_id, budget));
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-provenance"));
        TW_TRY_ASSIGN(ProfileBytes key, root_key(root.node_id));
        // The key's bytes stay where they are when the key moves to its list.
        const std::span<const uint8_t> key_bytes(key);
        LazyProvenance provenance(key_bytes);
        if (root_tag == tag_value(NodeTag::DatatypeDefinition))
            TW_TRY_STATUS(data_ranges::read_profile_datatype_definition(view, root.node_id, key_bytes,
                                                                        p.datatype_definitions, budget, literal_budget,
                                                                        hook));
        if (role_hierarchy::is_profile_object_property_axiom(root_tag))
            TW_TRY_STATUS(role_hierarchy::collect_profile_object_property_axiom(
                view, root.node_id, role_rows, key_bytes, provenance.get(), budget, hook));
        if (root_tag == tag_value(NodeTag::ObjectPropertyAssertion)) {
            TW_TRY_ASSIGN(nodes::ProfileObjectAssertionEndpoints ends,
                          nodes::read_profile_object_assertion(view, root.node_id, maps, budget));
            if (ends.source || ends.target) {
                TW_TRY_STATUS(check_profile_anonymous_assertion_count(limits.anonymous_assertion_limit,
                                                                      p.anonymous_assertions.size() + 1));
                TW_TRY_ASSIGN(ProfileBytes copy,
                              copy_profile_bytes(key_bytes, budget, "profile anonymous assertion key allocation failed"));
                TW_TRY_STATUS(push_profile_anonymous_assertion(p.anonymous_assertions, budget));
                p.anonymous_assertions.push_back(
                    ProfileAnonymousAssertion{std::move(copy), std::move(ends.source), std::move(ends.target),
                                              provenance.get()});
            }
        }
        // Room for every selected root was reserved and charged above.
        TW_TRY_STATUS(grow_profile_one_slot(p.axiom_keys, "profile canonical axiom allocation failed"));
        p.axiom_keys.push_back(std::move(key));

        TW_TRY_STATUS(next_epoch(epoch));
        TW_TRY_STATUS(visit_profile_node(root.node_id, marks, epoch, stack));
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-node"));
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            if (id == 0 || id - 1 >= entity_marks.size())
                return common::fail(encoded_invariant_error("profile traversal node identifier is out of range"));
            if (const uint8_t mark = entity_marks[id - 1]; (mark & kLeafKnown) != 0) {
                for (uint8_t k = 0; k < (mark & ~kLeafKnown); ++k) TW_TRY_STATUS(charge_profile_work(budget, 1));
                continue;
            }
            if (const entities::ProfileEntityTable::Entry* known = in_place ? entity_table.find(id) : nullptr) {
                TW_TRY_STATUS(record_use(id));
                TW_TRY_ASSIGN(bool top_data, entities::read_profile_entity_marked_in_table(view, id, entity_marks,
                                                                                           entity_table, budget));
                if (top_data) top_data_seen = true;
                TW_TRY_STATUS(replay_entity_fields(*known));
                continue;
            }
            EncodedNode node;
            if (!direct_read_node(view, id, node)) {
                TW_TRY_ASSIGN(node, read_node(view, id));
            }
            if (role_hierarchy::requires_simple_role(node.tag))
                TW_TRY_STATUS(role_hierarchy::collect_simple_role_requirements_of_node(
                    view, node, constructor, provenance.get(), p.simple_role_requirements, budget, hook));
            const uint16_t tag = node.tag;
            if (tag == tag_value(NodeTag::Entity)) {
                TW_TRY_STATUS(record_use(id));
                TW_TRY_ASSIGN(bool top_data, entities::read_profile_entity_marked_in_table(view, id, entity_marks,
                                                                                           entity_table, budget));
                if (top_data) top_data_seen = true;
            } else if (tag == tag_value(NodeTag::Literal)) {
                TW_TRY_STATUS(data_ranges::collect_profile_literal(view, id, maps, p.literals, budget, literal_budget,
                                                                   hook, &key_cache, memo));
            } else if (tag == tag_value(NodeTag::AnonymousIndividual)) {
                if (id == 0 || id - 1 >= anonymous_marks.size())
                    return common::fail(encoded_invariant_error("profile anonymous node identifier is out of range"));
                if (anonymous_marks[id - 1] == 0) {
                    TW_TRY_STATUS(check_profile_anonymous_vertex_count(limits.anonymous_vertex_limit,
                                                                       p.anonymous_vertices.size() + 1));
                    TW_TRY_ASSIGN(ProfileBytes vertex,
                                  nodes::canonical_profile_anonymous_individual(view, id, maps, budget));
                    TW_TRY_STATUS(push_profile_triple(p.anonymous_vertices, budget,
                                                      "profile anonymous vertex allocation failed"));
                    p.anonymous_vertices.push_back(std::move(vertex));
                    anonymous_marks[id - 1] = 1;
                }
                anonymous_seen = true;
            } else if (data_ranges::is_profile_data_range_tag(tag)) {
                TW_TRY_STATUS(data_ranges::record_profile_datatype_failure(view, id, maps, p.datatype_failures, budget,
                                                                           literal_budget, hook, memo));
            } else if (tag == tag_value(NodeTag::ObjectOneOf) || tag == tag_value(NodeTag::ObjectHasValue)) {
                TW_TRY_ASSIGN(std::optional<std::string_view> nominal,
                              nodes::find_profile_anonymous_nominal(view, id, budget));
                if (nominal)
                    TW_TRY_STATUS(raise_walk_issue(p.issues, "OWL2DL_ANONYMOUS_CLASS_EXPRESSION",
                                                   kAnonymousClassExpressionMessage, *nominal, provenance.get(), budget));
            } else if (tag == tag_value(NodeTag::DataSomeValuesFrom) || tag == tag_value(NodeTag::DataAllValuesFrom)) {
                TW_TRY_ASSIGN(std::optional<EncodedComponent> first,
                              node.arity() == 0 ? EncodedResult<std::optional<EncodedComponent>>(std::nullopt)
                                                : read_field_component(view, node.first_field_row));
                TW_TRY_ASSIGN(EncodedComponent present,
                              nodes::expect_profile_node(first, "profile data restriction property sequence"));
                TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, present));
                const auto* collection = std::get_if<ResolvedCollection>(&resolved);
                if (collection == nullptr)
                    return common::fail(
                        encoded_invariant_error("validated profile data restriction properties are not a sequence"));
                if (collection->kind != ComponentKind::sequence)
                    return common::fail(
                        encoded_invariant_error("validated profile data restriction properties lost sequence order"));
                if (collection->item_count != 1)
                    TW_TRY_STATUS(raise_walk_issue(
                        p.issues, "OWL2_DATA_RANGE_ARITY", kDataRangeArityMessage,
                        tag == tag_value(NodeTag::DataSomeValuesFrom) ? "DataSomeValuesFrom" : "DataAllValuesFrom",
                        provenance.get(), budget));
            }
            if (tag == tag_value(NodeTag::IRI)) {
                bool leaf = true;
                TW_TRY_STATUS(push_fields(node, "profile node field", &leaf));
                if (leaf && node.arity() < kLeafKnown)
                    entity_marks[id - 1] = static_cast<uint8_t>(kLeafKnown | node.arity());
                continue;
            }
            TW_TRY_STATUS(push_fields(node, "profile node field"));
        }
        if (forbidden && anonymous_seen)
            TW_TRY_STATUS(raise_walk_issue(p.issues, "OWL2DL_ANONYMOUS_AXIOM_POSITION", kAnonymousAxiomPositionMessage,
                                           constructor, provenance.get(), budget));
        if (top_data_seen && !top_data_allowed)
            TW_TRY_STATUS(raise_walk_issue(p.issues, "OWL2DL_TOP_DATA_PROPERTY_POSITION", kTopDataPropertyMessage,
                                           constructor, provenance.get(), budget));
    }

    if (in_place) {
        // Not charged: one word per entry, each entry standing for a row
        // charged already.
        std::vector<uint32_t> ranks;
        if (!entity_table.rank_entries(ranks)) ranks.clear();
        TW_TRY_STATUS(entities::write_profile_entity_rows(entity_table, ranks, use_ids, p.entity_uses,
                                                          "profile entity use allocation failed"));
        TW_TRY_STATUS(entities::write_profile_entity_rows(entity_table, ranks, declaration_ids, p.entity_declarations,
                                                          "profile entity declaration allocation failed"));
    }

    // ---- Whole-program phase ----
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-canonicalize"));
    TW_TRY_STATUS(finish_profile_program(p, policy, budget, hook, keeping));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-complete"));
    return p;
}

}  // namespace tarnwick::encoded::profile::walk
