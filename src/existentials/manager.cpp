// The expansion index built once per program, the shared error helpers of the
// existential family, and the settlement of one obligation per call.
//
// The index checks every structural promise the expansion code relies on
// (one extension predicate per role, one inequality per sort, roles that exist)
// in a fixed order, so the first broken promise is always the one reported and
// the same program always fails session creation with the same message.
#include "existentials/manager.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/allocation_failure.hpp"
#include "existentials/detail.hpp"
#include "existentials/distinct.hpp"
#include "existentials/shared.hpp"
#include "rules/engine/adapters.hpp"

namespace tarnwick::existentials {

using common::fail;
using rules::PredicateKind;

namespace detail {

// Fills in only the kind and message. The limit, observed and allowed fields keep their defaults
// unless limit_error sets them afterwards.
ComponentError component_error(lib::ComponentErrorKind kind, std::string message) {
    ComponentError error;
    error.message = std::move(message);
    error.kind = kind;
    return error;
}

ComponentError invalid(std::string message) {
    return component_error(lib::ComponentErrorKind::invalid, std::move(message));
}

ComponentError invariant(std::string message) {
    return component_error(lib::ComponentErrorKind::invariant, std::move(message));
}

// Builds on component_error and then records which limit was hit together with both numbers, so a
// caller can read them without parsing the message. For 7 needed witnesses against a limit of 5,
// observed is 7 and allowed is 5.
ComponentError limit_error(std::string message, const char* limit, uint64_t observed, uint64_t allowed) {
    ComponentError error = component_error(lib::ComponentErrorKind::resource_limit, std::move(message));
    error.limit = limit;
    error.observed = observed;
    error.allowed = allowed;
    return error;
}

// Exhausted memory is reported under the invariant kind, not resource_limit, so it carries no
// limit name or counts.
ComponentError allocation_failed() { return invariant("existential expansion allocation failed"); }

// Tests for the maximum before incrementing, so the counter cannot wrap to zero; on failure the
// trail length is left as it was.
ComponentStatus advance_trail(TableauState& state) {
    if (state.trail_length == std::numeric_limits<uint64_t>::max())
        return fail(expansion_error_from_native(lib::native_invariant_error("trail length overflow")));
    ++state.trail_length;
    return {};
}

// The checked constructor takes a vector, so the span is copied first and the caller's storage is
// neither kept nor altered. Whether the levels are acceptable is decided there, and its failure is
// passed on unchanged.
ComponentResult<lib::DependencyLevels> checked_levels(std::span<const uint32_t> levels) {
    return lib::dependency_levels_checked(std::vector<uint32_t>(levels.begin(), levels.end()));
}

// Describes an expansion that ended on exactly one witness. It only builds the result: marking the
// obligation processed is a separate step that this helper does not perform.
ExistentialStepResult expanded_onto(NodeHandle node, uint32_t obligation, NodeHandle witness) {
    ExistentialStepResult result;
    result.transition = ExistentialTransition::expanded;
    result.witnesses = {witness};
    result.obligation_id = obligation;
    result.node = node;
    return result;
}

}  // namespace detail

using detail::invalid;
using detail::invariant;

// ---- index ------------------------------------------------------------------------

ComponentStatus record_extension_predicate(std::map<uint32_t, uint32_t>& map, const char* sort_name,
                                           std::optional<uint32_t> role_id, uint32_t predicate_id) {
    const std::string sort(sort_name);
    if (!role_id) return fail(invalid(sort + " role ID is absent"));
    // emplace does not overwrite, so on a duplicate role the first predicate stays in the map and
    // the false result becomes the error.
    if (!map.emplace(*role_id, predicate_id).second)
        return fail(invalid(sort + " role ID has multiple positive extension predicates"));
    return {};
}

namespace {

// Works in two phases because predicates may come in any order: an at-least predicate can precede
// the extension predicate of its own role. The first loop gathers everything, and checks that need
// the whole picture run only after it ends.
ComponentResult<ExistentialExpansionIndex> build_index(std::span<const rules::Predicate> predicates,
                                                       const ExistentialRoleBounds& bounds,
                                                       const std::set<uint32_t>& named_concepts) {
    ExistentialExpansionIndex index;
    index.top_object_role = bounds.top_object_role;
    index.bottom_object_role = bounds.bottom_object_role;
    index.top_data_role = bounds.top_data_role;
    index.bottom_data_role = bounds.bottom_data_role;
    // At-least entries wait here until the loop is over; they enter index.at_least only once their
    // role counts have been checked.
    std::vector<ExistentialIndexEntry> collected;
    for (const rules::Predicate& p : predicates) {
        switch (p.kind) {
            case PredicateKind::object_role:
                TW_TRY_STATUS(record_extension_predicate(index.object_extensions, "object", p.role_id, p.predicate_id));
                break;
            case PredicateKind::data_role:
                TW_TRY_STATUS(record_extension_predicate(index.data_extensions, "data", p.role_id, p.predicate_id));
                break;
            case PredicateKind::inequality: {
                // Must come before the read of argument_sorts[0] below, which is undefined on an
                // empty list.
                if (p.argument_sorts.empty()) return fail(invalid("inequality predicate has no argument sort"));
                // The first argument alone selects the slot, and every sort other than data counts
                // as object.
                const bool data = p.argument_sorts[0] == rules::ProgramSort::data;
                std::optional<uint32_t>& slot = data ? index.data_inequality : index.object_inequality;
                // Each slot accepts one predicate. A program may hold one object and one data
                // inequality, but a second of either sort is refused here instead of replacing the
                // first.
                if (slot)
                    return fail(invalid(std::string("multiple ") + (data ? "data inequality" : "object inequality") +
                                        " predicates are unavailable to expansion"));
                slot = p.predicate_id;
                break;
            }
            case PredicateKind::at_least_object: {
                if (!p.role_id) return fail(invalid("object at-least role is absent"));
                if (!p.filler_predicate_id) return fail(invalid("object at-least filler is absent"));
                if (!p.cardinality) return fail(invalid("object at-least cardinality is absent"));
                ExistentialIndexEntry entry;
                entry.roles = {*p.role_id};
                entry.predicate_id = p.predicate_id;
                entry.cardinality = *p.cardinality;
                entry.filler = *p.filler_predicate_id;
                entry.is_data = false;
                entry.filler_is_named_concept = named_concepts.contains(*p.filler_predicate_id);
                collected.push_back(std::move(entry));
                break;
            }
            case PredicateKind::at_least_data: {
                if (!p.cardinality) return fail(invalid("data at-least cardinality is absent"));
                if (!p.filler_predicate_id) return fail(invalid("data at-least filler is absent"));
                ExistentialIndexEntry entry;
                // The role list of a data at-least comes from the annotation, not from role_id,
                // and may hold several roles. An empty list is let through at this point and
                // rejected after the loop.
                entry.roles = p.annotation;
                entry.predicate_id = p.predicate_id;
                entry.cardinality = *p.cardinality;
                entry.filler = *p.filler_predicate_id;
                entry.is_data = true;
                entry.filler_is_named_concept = false;
                collected.push_back(std::move(entry));
                break;
            }
            // Predicates of other kinds play no part in expansion and are passed over without
            // error.
            default:
                break;
        }
    }
    // Compares only within a sort; an object role and a data role may share the same number, since
    // their extensions live in separate maps.
    if (index.top_object_role == index.bottom_object_role || index.top_data_role == index.bottom_data_role)
        return fail(invalid("top and bottom roles must have distinct identifiers"));
    for (ExistentialIndexEntry& entry : collected) {
        if (!entry.is_data && entry.roles.size() != 1)
            return fail(invalid("an object at-least predicate requires exactly one role"));
        if (entry.is_data && entry.roles.empty())
            return fail(invalid("a data at-least predicate requires at least one role"));
        // With several roles, the witness count is taken from the number of roles (see
        // check_witness_limit), which leaves no room for a cardinality other than one.
        if (entry.is_data && entry.roles.size() > 1 && entry.cardinality != 1)
            return fail(invalid("an n-ary data existential must have cardinality one"));
        // Copied out first because the same call moves the entry, and the order in which arguments
        // are evaluated must not matter.
        const uint32_t id = entry.predicate_id;
        if (!index.at_least.emplace(id, std::move(entry)).second)
            return fail(invalid("existential predicate identifiers must be unique"));
    }
    for (const auto& [id, entry] : index.at_least) {
        const auto& extensions = entry.is_data ? index.data_extensions : index.object_extensions;
        const uint32_t top = entry.is_data ? index.top_data_role : index.top_object_role;
        const uint32_t bottom = entry.is_data ? index.bottom_data_role : index.bottom_object_role;
        // Top and bottom roles are exempt from needing an extension predicate. With top 0, bottom
        // 1 and extensions for 4 and 5, an entry over roles 0 and 4 passes while one over role 6
        // fails.
        for (uint32_t role : entry.roles)
            if (role != top && role != bottom && !extensions.contains(role))
                return fail(invalid("an existential role has no extension predicate"));
    }
    return index;
}

}  // namespace

// Wraps build_index so that running out of memory comes back as an error value. Any other
// exception is rethrown unchanged.
ComponentResult<ExistentialExpansionIndex> build_existential_expansion_index(
    std::span<const rules::Predicate> predicates, const ExistentialRoleBounds& bounds,
    const std::set<uint32_t>& named_concepts) {
    try {
        return build_index(predicates, bounds, named_concepts);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(detail::allocation_failed());
    }
}

ComponentResult<ExistentialExpansionIndex> make_expansion_limits(ExistentialExpansionIndex index,
                                                                 ExpansionLimits limits, bool individual_reuse) {
    // Zero is refused for all three limits before any is stored, so an index returned from here
    // has strictly positive ones.
    if (limits.max_distinct_search_steps == 0 || limits.distinct_search_poll_stride == 0 ||
        limits.max_witnesses_per_obligation == 0)
        return fail(invalid("expansion limits must be strictly positive"));
    index.limits = limits;
    index.individual_reuse = individual_reuse;
    return index;
}

// ---- errors and polls ---------------------------------------------------------------

lib::NativeError native_error_from_expansion_failure(ExpansionContext& context, ComponentError error) {
    // A native error parked in the context wins over the one passed in, which is then dropped. The
    // exchange empties the slot, so a parked error is handed out once and cannot mask a later
    // failure.
    if (context.unconverted) return *std::exchange(context.unconverted, std::nullopt);
    return lib::native_error_from_expansion_error(std::move(error));
}

ComponentError expansion_error_from_native(lib::NativeError error) {
    return lib::component_error_from_native(std::move(error));
}

// Turns a failed poll into the component error type, so callers here can return it like any other
// failure.
ComponentStatus poll_expansion_control(ExpansionContext& context) {
    auto polled = context.control.poll_operation_control();
    if (!polled.ok()) return fail(expansion_error_from_native(std::move(polled).error()));
    return {};
}

// ---- obligation handling ----------------------------------------------------------------

ComponentStatus check_witness_limit(uint32_t limit, const ExistentialIndexEntry& entry) {
    // A data entry with two or more roles needs one witness per role; otherwise the cardinality
    // decides. Three data roles with cardinality 1 need 3, and one role with cardinality 5 needs
    // 5. Needing exactly the limit is allowed.
    const uint64_t needed = entry.is_data && entry.roles.size() >= 2 ? entry.roles.size() : entry.cardinality;
    if (needed > limit)
        return fail(detail::limit_error("existential witness limit exceeded", "max_witnesses_per_obligation", needed,
                                        limit));
    return {};
}

namespace {

// An object entry has a single role, so looking at the first is enough. A data entry counts as
// soon as one of its roles is the bottom data role.
bool uses_bottom_role(const ExistentialExpansionIndex& index, const ExistentialIndexEntry& entry) {
    if (!entry.is_data) return !entry.roles.empty() && entry.roles[0] == index.bottom_object_role;
    return std::find(entry.roles.begin(), entry.roles.end(), index.bottom_data_role) != entry.roles.end();
}

// Settles the first pending obligation of the node. The cheap ways out come first: no support,
// then already satisfied. Only after those are the witness limit, the bottom role, a shared
// witness, a reuse branch and plain expansion tried, in that order.
ComponentResult<ExistentialStepResult> settle_obligation(const ExistentialExpansionIndex& index, TableauState& state,
                                                         ExpansionContext& context, NodeHandle node) {
    auto read = store::read_node_existentials(state.core.nodes, node);
    if (!read) return fail(invariant("selected existential node disappeared"));
    if (read->existentials.empty()) return fail(invariant("selected node has no pending obligation"));
    const uint32_t obligation = read->existentials.front();  // the set is ascending
    auto found = index.at_least.find(obligation);
    if (found == index.at_least.end()) return fail(invariant("existential queue contains a non-at-least predicate"));
    const ExistentialIndexEntry& entry = found->second;
    // Node and obligation are set up front, so each return of this result carries them; witnesses
    // stay empty unless plain expansion fills them.
    ExistentialStepResult result;
    result.obligation_id = obligation;
    result.node = node;

    TW_TRY_ASSIGN(std::vector<DependencySet> supports, collect_obligation_supports(state, node, obligation));
    // Without a support nothing demands the obligation, so it is taken off as processed and no
    // witness is created.
    if (supports.empty()) {
        TW_TRY_STATUS(mark_existential_processed(state, context, node, obligation));
        result.transition = ExistentialTransition::discharged;
        return result;
    }
    TW_TRY_ASSIGN(bool satisfied, search_pairwise_distinct_successors(index, state, context, entry, node,
                                                                         context.datatype_runtime));
    if (satisfied) {
        TW_TRY_STATUS(mark_existential_processed(state, context, node, obligation));
        result.transition = ExistentialTransition::discharged;
        return result;
    }
    // Comes after the satisfaction test, so an obligation that is already met is discharged even
    // when its count exceeds the limit. It precedes the bottom-role test, so an oversized bottom
    // obligation reports the limit and not a clash.
    TW_TRY_STATUS(check_witness_limit(index.limits.max_witnesses_per_obligation, entry));
    if (uses_bottom_role(index, entry)) {
        // No successor can exist through a bottom role, so a clash is installed under the
        // dependencies of one chosen support. This path returns without marking the obligation
        // processed.
        TW_TRY_ASSIGN(DependencySet best, choose_best_support(supports));
        TW_TRY_STATUS(rules::engine::install_scheduler_clash(
            state, rules::engine::SchedulerClashKind::impossible_cardinality, best, {obligation}));
        TW_TRY_STATUS(poll_expansion_control(context));
        result.transition = ExistentialTransition::clash_installed;
        return result;
    }
    // Both alternatives below return their own result directly, bypassing the marking at the end
    // of this function. The shared witness is asked first and so takes precedence over a reuse
    // branch.
    if (shared_witness_applies(index, entry, supports))
        return settle_by_shared_witness(index, state, context, entry, node, supports);
    if (should_open_reuse_branch(index.individual_reuse, state, entry))
        return open_existential_reuse_branch(index, state, context, entry, node, supports);
    if (entry.is_data) {
        TW_TRY_ASSIGN(result.witnesses, expand_data_existential(index, state, context, entry, node, supports));
    } else {
        TW_TRY_ASSIGN(result.witnesses, expand_object_existential(index, state, context, entry, node, supports));
    }
    // Reached only when expansion succeeded; a failure above returns earlier, leaving the
    // obligation unmarked by this function.
    TW_TRY_STATUS(mark_existential_processed(state, context, node, obligation));
    result.transition = ExistentialTransition::expanded;
    return result;
}

}  // namespace

// Handles one obligation per call, so a node with three pending ones needs further calls.
// Allocation failures become error values, as in build_existential_expansion_index, and other
// exceptions pass through.
ComponentResult<ExistentialStepResult> expand_selected_obligation(const ExistentialExpansionIndex& index,
                                                                  TableauState& state, ExpansionContext& context,
                                                                  NodeHandle node) {
    try {
        return settle_obligation(index, state, context, node);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(detail::allocation_failed());
    }
}

}  // namespace tarnwick::existentials
