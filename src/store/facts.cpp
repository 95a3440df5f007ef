// Fact rows, their supports and the four fact indexes, delta generations and
// the small algebra of dependency sets. A fact exists once per (arguments,
// predicate); deriving it again only adds a support, and a support implied by
// a smaller one is never kept, so backtracking can tell exactly which facts
// survive. Rows are never removed: deactivation unlinks a row from the indexes
// in constant time per index and leaves its record for the trace and for
// readers holding its ID.
#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/small_vector.hpp"
#include "lib/panic.hpp"
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;

namespace {

struct PoolFull {};

void ensure_pool_room(const TrackedVector<uint32_t>& pool, size_t extra) {
    if (pool.size() + extra > kNoLink) throw PoolFull{};
}

uint32_t write_single_support(FactStore& facts, std::span<const uint32_t> levels) {
    if (levels.empty()) return kNoLink;
    ensure_pool_room(facts.support_pool, levels.size() + 2);
    auto ref = static_cast<uint32_t>(facts.support_pool.size());
    facts.support_pool.push_back(1);
    facts.support_pool.push_back(static_cast<uint32_t>(levels.size()));
    facts.support_pool.insert(facts.support_pool.end(), levels.begin(), levels.end());
    return ref;
}

uint32_t write_supports(FactStore& facts, const std::vector<DependencySet>& supports) {
    if (supports.size() == 1) return write_single_support(facts, supports[0]);
    size_t total = 1 + supports.size();
    for (const auto& s : supports) total += s.size();
    ensure_pool_room(facts.support_pool, total);
    auto ref = static_cast<uint32_t>(facts.support_pool.size());
    facts.support_pool.push_back(static_cast<uint32_t>(supports.size()));
    for (const auto& s : supports) facts.support_pool.push_back(static_cast<uint32_t>(s.size()));
    for (const auto& s : supports) facts.support_pool.insert(facts.support_pool.end(), s.begin(), s.end());
    return ref;
}

std::span<const uint32_t> provenance_of(const FactStore& facts, const FactRowRecord& row) {
    if (row.provenance_ref == kNoLink) return {};
    const uint32_t* block = facts.provenance_pool.data() + row.provenance_ref;
    return {block + 1, block[0]};
}

SupportsView supports_of(const FactStore& facts, const FactRowRecord& row) {
    if (row.supports_ref == kNoLink) return SupportsView();
    return SupportsView(facts.support_pool.data() + row.supports_ref);
}

uint32_t write_provenance(FactStore& facts, std::span<const uint32_t> ids) {
    ensure_pool_room(facts.provenance_pool, ids.size() + 1);
    auto ref = static_cast<uint32_t>(facts.provenance_pool.size());
    facts.provenance_pool.push_back(static_cast<uint32_t>(ids.size()));
    facts.provenance_pool.insert(facts.provenance_pool.end(), ids.begin(), ids.end());
    return ref;
}

template <class T>
[[gnu::noinline]] void grow(TrackedVector<T>& v, size_t extra) {
    v.reserve(std::max(v.size() + extra, v.capacity() * 2));
}

// Inline test, out-of-line growth: a row is added for nearly every match
// applied, and only a few in a million of them find a full vector.
template <class T>
void grow_for(TrackedVector<T>& v, size_t extra) {
    if (v.size() + extra > v.capacity()) [[unlikely]]
        grow(v, extra);
}

// The parts of add_fact are separate functions for the reader but compiled
// into one: a row is added for nearly every match applied, and a call per
// part would show in the rule engine's time.
#define TW_FACT_PART [[gnu::always_inline]] inline

// Whether a caller's list lies in one of the store's own vectors, which the
// row about to be added may move.
template <class T>
bool points_into(std::span<const T> list, const TrackedVector<T>& pool) {
    const std::less<const T*> before;
    return !list.empty() && !before(list.data(), pool.data()) && before(list.data(), pool.data() + pool.size());
}

bool sorted_unique(std::span<const uint32_t> levels) {
    for (size_t i = 1; i < levels.size(); ++i)
        if (levels[i - 1] >= levels[i]) return false;
    return true;
}

TW_FACT_PART NativeStatus check_fact_request(const TableauState& state, std::span<const NodeHandle> arguments,
                                std::span<const uint32_t> dependency) {
    if (arguments.empty()) return fail(wire_invalid_error("fact rows must have positive arity"));
    if (arguments.size() > std::numeric_limits<uint32_t>::max())
        return fail(wire_invalid_error("fact arity exceeds u32 positions"));
    if (!detail::levels_within_open_branch(state, dependency))
        return fail(wire_invalid_error("dependency references a future branch level"));
    return {};
}

// The arguments and level list a fact is stored under. Nearly every row is
// about nodes that are active and their own representatives, under a
// normalised level list: the caller's lists then serve as they are, and
// copies are made only for the rest. The views may point into the copies, so
// the key stays where it was built.
struct StoredFactKey {
    std::span<const NodeHandle> arguments;
    std::span<const uint32_t> support;
    common::SmallVector<NodeHandle, 4> argument_copy;
    DependencySet support_copy;
    bool merged_arguments = false;  // support_copy holds the levels of a merge

    StoredFactKey(std::span<const NodeHandle> given_arguments, std::span<const uint32_t> dependency)
        : arguments(given_arguments), support(dependency) {}
    StoredFactKey(const StoredFactKey&) = delete;
    StoredFactKey& operator=(const StoredFactKey&) = delete;
};

// An argument merged into another node stands for its representative, and
// the merge's levels join the support; every argument must be active.
TW_FACT_PART NativeStatus resolve_fact_arguments(const NodeArena& arena, const FactStore& facts,
                                    std::span<const uint32_t> dependency, StoredFactKey& key) {
    const std::span<const NodeHandle> arguments = key.arguments;
    size_t plain = 0;
    if (!points_into(arguments, facts.arguments))
        while (plain < arguments.size() && find_plain_active_node(arena, arguments[plain])) ++plain;
    if (plain == arguments.size()) return {};
    key.argument_copy.assign(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(plain));
    for (size_t i = plain; i < arguments.size(); ++i) {
        const NodeHandle argument = arguments[i];
        if (find_plain_active_node(arena, argument)) {
            key.argument_copy.push_back(argument);
            continue;
        }
        TW_TRY_ASSIGN(const TableauNode* node, get_live_node(arena, argument));
        if (node->representative) {
            TW_TRY_ASSIGN(ResolvedNode r, resolve_node_representative(arena, argument));
            TW_TRY_STATUS(get_active_node(arena, r.handle));
            key.argument_copy.push_back(r.handle);
            if (!key.merged_arguments) key.support_copy.assign(dependency.begin(), dependency.end());
            key.support_copy.insert(key.support_copy.end(), r.dependency.begin(), r.dependency.end());
            key.merged_arguments = true;
        } else {
            TW_TRY_STATUS(get_active_node(arena, argument));
            key.argument_copy.push_back(argument);
        }
    }
    key.arguments = std::span<const NodeHandle>(key.argument_copy.data(), key.argument_copy.size());
    return {};
}

// The support is stored sorted and without repeats, and is never a view into
// the pools that the new blocks may move.
TW_FACT_PART void normalise_support(const FactStore& facts, std::span<const uint32_t> dependency, StoredFactKey& key) {
    if (!key.merged_arguments && sorted_unique(dependency) && !points_into(dependency, facts.support_pool) &&
        !points_into(dependency, facts.provenance_pool))
        return;
    if (!key.merged_arguments) key.support_copy.assign(dependency.begin(), dependency.end());
    std::sort(key.support_copy.begin(), key.support_copy.end());
    key.support_copy.erase(std::unique(key.support_copy.begin(), key.support_copy.end()), key.support_copy.end());
    key.support = key.support_copy;
}

// Callers test whether a fact holds before adding it, so most calls add a
// row and go on to probe every index of it: the index slots of each position
// are fetched now, and their tags (positional, then incidence, per position)
// kept for the insertion.
TW_FACT_PART void prefetch_row_slots(const FactStore& facts, uint32_t predicate_id, std::span<const NodeHandle> arguments,
                        std::span<uint32_t> tags) {
    for (size_t p = 0; p < arguments.size(); ++p) {
        tags[2 * p] = RowListAccess::tag_of(positional_key(predicate_id, static_cast<uint32_t>(p), arguments[p]));
        tags[2 * p + 1] = RowListAccess::tag_of(incidence_key(arguments[p]));
        RowListAccess::prefetch_tagged(facts, IndexKind::positional, tags[2 * p]);
        RowListAccess::prefetch_tagged(facts, IndexKind::incidence, tags[2 * p + 1]);
    }
}

// A fact already stored gains the support unless one it has implies it, the
// provenance ID unless listed, and the core flag.
TW_FACT_PART NativeResult<AddFactOutcome> add_to_existing_row(TableauState& state, uint32_t row_id,
                                                 std::span<const uint32_t> support, bool core,
                                                 std::optional<uint32_t> provenance_id) {
    FactStore& facts = state.core.facts;
    if (row_id >= facts.rows.size()) return fail(invariant("fact index references a missing row"));
    FactRowRecord& row = facts.rows[row_id];
    SupportsView current = supports_of(facts, row);
    bool implied = false;
    for (auto it = current.begin(); it != current.end() && !implied; ++it) implied = dependency_subset(*it, support);
    auto provenance = provenance_of(facts, row);
    bool add_provenance = provenance_id && !std::binary_search(provenance.begin(), provenance.end(), *provenance_id);
    bool core_changed = core && !row.core;
    if (implied && !add_provenance && !core_changed) return AddFactOutcome{row_id, false, false};
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    // New blocks go to the end of the pools; the row points at them only
    // once both are written, so a failure leaves the row as it was.
    uint32_t supports_ref = row.supports_ref, provenance_ref = row.provenance_ref;
    try {
        if (core_changed || !implied) state.core.journal.reserve_one();
        if (!implied) {
            std::vector<DependencySet> list = current.to_vector();
            retain_undominated_supports(list, support);
            list.emplace_back(support.begin(), support.end());
            std::sort(list.begin(), list.end());
            supports_ref = write_supports(facts, list);
        }
        if (add_provenance) {
            std::vector<uint32_t> ids(provenance.begin(), provenance.end());
            ids.insert(std::upper_bound(ids.begin(), ids.end(), *provenance_id), *provenance_id);
            provenance_ref = write_provenance(facts, ids);
        }
    } catch (const std::bad_alloc&) {
        return fail(lib::allocation_failed_error("fact support"));
    } catch (const std::length_error&) {
        return fail(lib::allocation_failed_error("fact support"));
    } catch (const PoolFull&) {
        return fail(lib::allocation_failed_error("fact support"));
    }
    row.supports_ref = supports_ref;
    row.provenance_ref = provenance_ref;
    row.core = row.core || core;
    // A new support changes what the row rests on, which readers of the
    // journal that follow dependencies (the datatype phase) must learn.
    if (core_changed || !implied) note_row_changed(state.core, row_id);
    ++state.trail_length;
    return AddFactOutcome{row_id, false, !implied};
}

// Every allocation a new row needs comes first; once the row is pushed
// nothing can fail, so a failure never leaves a row that only some indexes
// know. The row's support and provenance blocks are written here.
TW_FACT_PART NativeStatus reserve_new_row(FactStore& facts, size_t arity, std::span<const uint32_t> support,
                             std::optional<uint32_t> provenance_id, FactRowRecord& row) {
    try {
        grow_for(facts.rows, 1);
        grow_for(facts.predicate_prev, 1);
        grow_for(facts.predicate_next, 1);
        grow_for(facts.arguments, arity);
        grow_for(facts.argument_rows, arity);
        grow_for(facts.positional_prev, arity);
        grow_for(facts.positional_next, arity);
        grow_for(facts.incidence_prev, arity);
        grow_for(facts.incidence_next, arity);
        FactKeyIndexAccess::reserve(facts, 1);
        RowListAccess::reserve(facts, IndexKind::predicate, 1);
        RowListAccess::reserve(facts, IndexKind::positional, arity);
        RowListAccess::reserve(facts, IndexKind::incidence, arity);
        row.supports_ref = write_single_support(facts, support);
        row.provenance_ref =
            provenance_id ? write_provenance(facts, std::span<const uint32_t>(&*provenance_id, 1)) : kNoLink;
    } catch (const std::bad_alloc&) {
        return fail(invariant("fact argument allocation failed"));
    } catch (const std::length_error&) {
        return fail(invariant("fact argument allocation failed"));
    } catch (const PoolFull&) {
        return fail(lib::allocation_failed_error("fact support"));
    }
    return {};
}

// Appends a reserved row and its argument cells, then links it into the key,
// predicate, positional and incidence indexes (a node repeated in the row is
// linked for incidence once).
TW_FACT_PART void append_new_row(FactStore& facts, const FactRowRecord& row, std::span<const NodeHandle> arguments,
                    std::span<const uint32_t> tags, uint32_t key_tag) {
    const auto row_id = static_cast<uint32_t>(facts.rows.size());
    facts.rows.push_back(row);
    facts.predicate_prev.push_back(kNoLink);
    facts.predicate_next.push_back(kNoLink);
    // Room is reserved; rows are short, so plain appends beat the general
    // fill insert.
    for (size_t p = 0; p < arguments.size(); ++p) {
        facts.arguments.push_back(arguments[p]);
        facts.argument_rows.push_back(row_id);
        facts.positional_prev.push_back(kNoLink);
        facts.positional_next.push_back(kNoLink);
        facts.incidence_prev.push_back(kNoLink);
        facts.incidence_next.push_back(kNoLink);
    }

    FactKeyIndexAccess::insert_tagged(facts, row_id, key_tag);
    RowListAccess::append(facts, IndexKind::predicate, predicate_key(row.predicate_id), row_id);
    for (size_t p = 0; p < arguments.size(); ++p) {
        uint32_t cell = row.argument_offset + static_cast<uint32_t>(p);
        RowListAccess::append_tagged(facts, IndexKind::positional,
                                     positional_key(row.predicate_id, static_cast<uint32_t>(p), arguments[p]),
                                     tags[2 * p], cell);
        if (detail::first_occurrence(arguments, p))
            RowListAccess::append_tagged(facts, IndexKind::incidence, incidence_key(arguments[p]), tags[2 * p + 1],
                                         cell);
    }
}

TW_FACT_PART NativeResult<AddFactOutcome> add_new_row(TableauState& state, uint32_t predicate_id,
                                         std::span<const NodeHandle> arguments, std::span<const uint32_t> support,
                                         bool core, std::optional<uint32_t> provenance_id,
                                         std::span<const uint32_t> tags, uint32_t key_tag) {
    FactStore& facts = state.core.facts;
    if (facts.rows.size() >= kNoLink) return fail(invariant("fact store exceeds u32 rows"));
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    const size_t arity = arguments.size();
    // Argument cells stay below 2^31: a row set of one cell is stored as the
    // cell with the top bit set.
    if (facts.arguments.size() + arity > RowListAccess::kSingleCell)
        return fail(invariant("fact argument allocation failed"));
    const auto row_id = static_cast<uint32_t>(facts.rows.size());
    FactRowRecord row;
    TW_TRY_STATUS(reserve_new_row(facts, arity, support, provenance_id, row));
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    row.predicate_id = predicate_id;
    row.argument_offset = static_cast<uint32_t>(facts.arguments.size());
    row.arity = static_cast<uint32_t>(arity);
    row.generation = state.core.write_generation;
    row.core = core;
    row.active = true;
    append_new_row(facts, row, arguments, tags, key_tag);
    note_row_changed(state.core, row_id);
    ++state.trail_length;
    return AddFactOutcome{row_id, true, true};
}

}  // namespace

static NativeResult<AddFactOutcome> add_fact_unguarded(TableauState& state, uint32_t predicate_id,
                                                       std::span<const NodeHandle> arguments,
                                                       std::span<const uint32_t> dependency, bool core,
                                                       std::optional<uint32_t> provenance_id) {
    TW_TRY_STATUS(check_fact_request(state, arguments, dependency));
    FactStore& facts = state.core.facts;
    StoredFactKey key(arguments, dependency);
    TW_TRY_STATUS(resolve_fact_arguments(state.core.nodes, facts, dependency, key));
    normalise_support(facts, dependency, key);

    common::SmallVector<uint32_t, 8> tags(2 * key.arguments.size());
    prefetch_row_slots(facts, predicate_id, key.arguments, std::span<uint32_t>(tags.data(), tags.size()));
    const auto key_tag = static_cast<uint32_t>(detail::fact_key_hash(predicate_id, key.arguments));
    const uint32_t existing = FactKeyIndexAccess::find_tagged(facts, predicate_id, key.arguments, key_tag);
    if (existing != kNoLink) return add_to_existing_row(state, existing, key.support, core, provenance_id);
    return add_new_row(state, predicate_id, key.arguments, key.support, core, provenance_id,
                       std::span<const uint32_t>(tags.data(), tags.size()), key_tag);
}

#undef TW_FACT_PART

NativeResult<AddFactOutcome> add_fact(TableauState& state, uint32_t predicate_id,
                                      std::span<const NodeHandle> arguments, std::span<const uint32_t> dependency,
                                      bool core, std::optional<uint32_t> provenance_id) {
    return lib::guard_allocation(
        [&] {
            return detail::contain_index_faults(
                [&] { return add_fact_unguarded(state, predicate_id, arguments, dependency, core, provenance_id); });
        },
        [] { return invariant("fact argument allocation failed"); });
}

static NativeStatus deactivate_fact_row_unprotected(TableauState& state, uint32_t row_id) {
    FactStore& facts = state.core.facts;
    if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
    FactRowRecord& row = facts.rows[row_id];
    if (!row.active) return {};
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    TW_TRY_STATUS(reserve_journal_entry(state.core));
    if (!FactKeyIndexAccess::erase(facts, row_id)) return fail(invariant("fact row is absent from fact key index"));
    if (!RowListAccess::remove(facts, IndexKind::predicate, predicate_key(row.predicate_id), row_id))
        return fail(invariant("fact row is absent from predicate index"));
    auto arguments = detail::row_arguments(facts, row);
    for (size_t p = 0; p < arguments.size(); ++p) {
        uint32_t cell = row.argument_offset + static_cast<uint32_t>(p);
        if (!RowListAccess::remove(facts, IndexKind::positional,
                                   positional_key(row.predicate_id, static_cast<uint32_t>(p), arguments[p]), cell))
            return fail(invariant("fact row is absent from positional index"));
        if (detail::first_occurrence(arguments, p) &&
            !RowListAccess::remove(facts, IndexKind::incidence, incidence_key(arguments[p]), cell))
            return fail(invariant("fact row is absent from node incidence index"));
    }
    row.active = false;
    note_row_changed(state.core, row_id);
    ++state.trail_length;
    return {};
}

NativeStatus deactivate_fact_row(TableauState& state, uint32_t row_id) {
    return detail::contain_index_faults([&] { return deactivate_fact_row_unprotected(state, row_id); });
}

NativeError fact_row_unavailable_error() { return wire_invalid_error("fact row ID is unavailable"); }

static NativeStatus append_fact_candidates_unprotected(const TableauState& state, uint32_t predicate_id,
                                                      std::span<const FactBinding> bindings,
                                                      std::vector<uint32_t>& out) {
    const FactStore& facts = state.core.facts;
    // Lookups bind a few positions; longer keys hash again rather than allocate.
    constexpr size_t kTaggedBindings = 8;
    uint32_t tags[kTaggedBindings];
    for (size_t i = 0; i < bindings.size(); ++i) {
        const IndexKey key = positional_key(predicate_id, bindings[i].position, bindings[i].node);
        if (i >= kTaggedBindings) {
            RowListAccess::prefetch(facts, IndexKind::positional, key);
            continue;
        }
        tags[i] = RowListAccess::tag_of(key);
        RowListAccess::prefetch_tagged(facts, IndexKind::positional, tags[i]);
    }
    auto by_predicate = RowListAccess::find(facts, IndexKind::predicate, predicate_key(predicate_id));
    if (!by_predicate) return {};
    for (const FactBinding& b : bindings)
        if (!is_active_node(state.core.nodes, b.node)) TW_TRY_STATUS(get_active_node(state.core.nodes, b.node));
    RowSet best = *by_predicate;
    bool positional = false;
    for (size_t i = 0; i < bindings.size(); ++i) {
        const FactBinding& b = bindings[i];
        const IndexKey key = positional_key(predicate_id, b.position, b.node);
        auto set = i < kTaggedBindings ? RowListAccess::find_tagged(facts, IndexKind::positional, key, tags[i])
                                       : RowListAccess::find(facts, IndexKind::positional, key);
        if (!set) return {};
        if (set->count < best.count) {
            best = *set;
            positional = true;
        }
    }
    try {
        out.reserve(out.size() + best.count);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(invariant("fact candidate allocation failed"));
    }
    const std::vector<uint32_t>& next = positional ? facts.positional_next : facts.predicate_next;
    for (uint32_t cell = best.head; cell != kNoLink; cell = next[cell]) {
        uint32_t row_id = positional ? facts.argument_rows[cell] : cell;
        if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active || row.predicate_id != predicate_id) continue;
        auto arguments = detail::row_arguments(facts, row);
        bool match = true;
        for (const FactBinding& b : bindings)
            if (b.position >= arguments.size() || arguments[b.position] != b.node) {
                match = false;
                break;
            }
        if (match) out.push_back(row_id);
    }
    return {};
}

NativeResult<std::vector<uint32_t>> find_fact_candidates(const TableauState& state, uint32_t predicate_id,
                                                         std::span<const FactBinding> bindings) {
    std::vector<uint32_t> out;
    TW_TRY_STATUS(append_fact_candidates(state, predicate_id, bindings, out));
    return out;
}

NativeStatus append_fact_candidates(const TableauState& state, uint32_t predicate_id,
                                    std::span<const FactBinding> bindings, std::vector<uint32_t>& out) {
    return detail::contain_index_faults(
        [&] { return append_fact_candidates_unprotected(state, predicate_id, bindings, out); });
}

NativeResult<std::optional<uint32_t>> find_active_fact(const TableauState& state, uint32_t predicate_id,
                                                       std::span<const NodeHandle> arguments) {
    return detail::contain_index_faults([&]() -> NativeResult<std::optional<uint32_t>> {
        const FactStore& facts = state.core.facts;
        // Same answers as a candidate lookup: a predicate without rows answers
        // none before any argument is examined, so an inactive argument is an
        // error only when the predicate has rows (looked up only then).
        for (NodeHandle argument : arguments) {
            if (is_active_node(state.core.nodes, argument)) continue;
            auto active = get_active_node(state.core.nodes, argument);
            if (active.ok()) continue;
            if (!RowListAccess::find(facts, IndexKind::predicate, predicate_key(predicate_id)))
                return std::optional<uint32_t>();
            return fail(std::move(active).error());
        }
        uint32_t row_id = FactKeyIndexAccess::find(facts, predicate_id, arguments);
        if (row_id == kNoLink) return std::optional<uint32_t>();
        if (row_id >= facts.rows.size()) return fail(invariant("fact index references a missing row"));
        if (!facts.rows[row_id].active) return fail(invariant("fact key index holds an inactive row"));
        return std::optional<uint32_t>(row_id);
    });
}

void prefetch_fact(const TableauState& state, uint32_t predicate_id, std::span<const NodeHandle> arguments) {
    const FactStore& facts = state.core.facts;
    FactKeyIndexAccess::prefetch_tagged(facts, static_cast<uint32_t>(detail::fact_key_hash(predicate_id, arguments)));
    for (size_t p = 0; p < arguments.size(); ++p) {
        RowListAccess::prefetch(facts, IndexKind::positional,
                                positional_key(predicate_id, static_cast<uint32_t>(p), arguments[p]));
        RowListAccess::prefetch(facts, IndexKind::incidence, incidence_key(arguments[p]));
    }
}

NativeResult<std::vector<uint32_t>> collect_active_fact_rows(const FactStore& facts) {
    std::vector<uint32_t> out;
    try {
        out.reserve(facts.rows.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(invariant("fact candidate allocation failed"));
    }
    for (uint32_t i = 0; i < facts.rows.size(); ++i)
        if (facts.rows[i].active) out.push_back(i);
    return out;
}

NativeStatus begin_delta_generation(TableauState& state) {
    if (state.core.write_generation == std::numeric_limits<uint32_t>::max())
        return fail(invariant("delta generation overflow"));
    if (state.trail_length == std::numeric_limits<uint64_t>::max()) return fail(invariant("trail length overflow"));
    state.core.read_generation = state.core.write_generation;
    ++state.core.write_generation;
    ++state.trail_length;
    return {};
}

// ---- dependency sets ------------------------------------------------------------

bool support_preferred(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

NativeResult<DependencySet> select_preferred_support(std::span<const DependencySet> supports) {
    if (supports.empty()) return fail(invariant("active fact row has no support"));
    size_t best = 0;
    for (size_t i = 1; i < supports.size(); ++i)
        if (support_preferred(supports[i], supports[best])) best = i;
    return supports[best];
}

NativeResult<DependencySet> select_preferred_support(const SupportsView& supports) {
    if (supports.size() == 0) return fail(invariant("active fact row has no support"));
    std::span<const uint32_t> best = *supports.begin();
    for (std::span<const uint32_t> support : supports)
        if (support_preferred(support, best)) best = support;
    return DependencySet(best.begin(), best.end());
}

DependencySet dependency_set_with_level(std::span<const uint32_t> set, uint32_t level) {
    DependencySet out(set.begin(), set.end());
    auto it = std::lower_bound(out.begin(), out.end(), level);
    if (it == out.end() || *it != level) out.insert(it, level);
    return out;
}

DependencySet dependency_set_without_level(std::span<const uint32_t> set, uint32_t level) {
    DependencySet out(set.begin(), set.end());
    auto it = std::lower_bound(out.begin(), out.end(), level);
    if (it != out.end() && *it == level) out.erase(it);
    return out;
}

DependencySet union_dependency_sets(std::span<const uint32_t> a, std::span<const uint32_t> b,
                                    std::optional<std::span<const uint32_t>> c) {
    DependencySet out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    if (c) out.insert(out.end(), c->begin(), c->end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool dependency_subset(std::span<const uint32_t> subset, std::span<const uint32_t> superset) {
    return std::includes(superset.begin(), superset.end(), subset.begin(), subset.end());
}

void retain_undominated_supports(std::vector<DependencySet>& supports, std::span<const uint32_t> new_set) {
    std::erase_if(supports, [&](const DependencySet& s) { return dependency_subset(new_set, s); });
}

bool support_lists_equal(std::span<const DependencySet> a, std::span<const DependencySet> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tarnwick::store
