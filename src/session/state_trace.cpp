// State-trace replay. The document is read by the shared JSON reader with
// the trace's rules switched on: integers only, a repeated key refused before
// its value is read, at most 127 levels of nesting. So a trace means exactly
// one sequence of store calls. Each operation reads its fields in a fixed
// order, which decides which error a malformed operation reports first.
#include "session/state_trace.hpp"

#include "common/allocation_failure.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "common/checked.hpp"
#include "store/state.hpp"

namespace tarnwick::session {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_error_with_limit_details;
using lib::NativeStatus;
using lib::state_trace_version_error;
using lib::wire_invalid_error;

namespace {

json::ParseOptions trace_parse_options() {
    json::ParseOptions options;
    options.max_depth = 127;
    options.duplicate_key_before_value = true;
    // This wording reaches the caller, since read_trace_value passes on the parser's message.
    options.non_integer_message = "floating-point values are forbidden in state traces";
    return options;
}

// ---- field readers ------------------------------------------------------------------------


using Object = TraceObject;

// Null stands for an absent field. Readers keep that apart from a field that is present and holds
// JSON null.
const TraceValue* find(const Object& object, std::string_view key) { return object.find(key); }

const Object* as_object(const TraceValue& value) { return value.as_object(); }

// An absent field and one of another type both give null, so callers report them with a single
// error.
const TraceArray* as_array(const TraceValue* value) { return value ? value->as_array() : nullptr; }

// False for an absent field; readers that treat absence and null alike have to test for both.
bool is_null(const TraceValue* value) { return value && value->is_null(); }

// Empty for an absent field, for a value that as_u64 does not give, and for one too large:
// 4294967295 passes, 4294967296 does not. The range test must come before the cast, which would
// otherwise turn 4294967296 into 0.
std::optional<uint32_t> as_u32(const TraceValue* value) {
    if (!value) return std::nullopt;
    const std::optional<uint64_t> number = value->as_u64();
    if (!number || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*number);
}

// Run on an object before its fields are read, so that later code may count on the required ones
// being present. Presence is all it proves: types and values are left to the field readers.
// `required` is taken by value because it is sorted here.
NativeStatus check_trace_fields(const Object& object, std::vector<std::string_view> required,
                                std::span<const std::string_view> optional) {
    // Sorting makes the reported field independent of the order callers list them in. If
    // create_node lacks both "name" and "kind", the error names "kind".
    std::sort(required.begin(), required.end());
    for (std::string_view key : required)
        if (!find(object, key)) return common::fail(wire_invalid_error("state trace operation is missing field '" +
                                                                 std::string(key) + "'"));
    // Unknown fields are looked for only once nothing is missing, so an object with both faults
    // reports the missing field.
    for (const auto& [key, value] : object) {
        const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                           std::find(optional.begin(), optional.end(), key) != optional.end();
        if (!known) return common::fail(wire_invalid_error("state trace object contains unknown fields"));
    }
    return {};
}

// Absent, not a string and empty all give the same error, which names the key.
NativeResult<std::string> trace_nonempty_string(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    const std::string* text = value ? value->as_string() : nullptr;
    if (!text || text->empty()) return common::fail(wire_invalid_error(std::string(key) + " must be a nonempty string"));
    return *text;
}

// Absence has its own message here, unlike in the string, array and bool readers, where it shares
// the one for a wrong type.
NativeResult<uint32_t> trace_required_u32(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value) return common::fail(wire_invalid_error(std::string(key) + " is required"));
    auto number = as_u32(value);
    if (!number) return common::fail(wire_invalid_error(std::string(key) + " must be an unsigned 32-bit integer"));
    return *number;
}

// Absent and null both mean no value. Anything else must fit 32 bits; a bad value is an error and
// is not taken as missing.
NativeResult<std::optional<uint32_t>> trace_optional_u32(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value || is_null(value)) return std::optional<uint32_t>();
    auto number = as_u32(value);
    if (!number) return common::fail(wire_invalid_error(std::string(key) + " must be an unsigned 32-bit integer"));
    return std::optional<uint32_t>(*number);
}

// Has no null case, unlike trace_optional_u32: only an absent field gives the empty result, and a
// value that is present must be a bool.
NativeResult<std::optional<bool>> trace_optional_bool(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value) return std::optional<bool>();
    const std::optional<bool> flag = value->as_bool();
    if (!flag) return common::fail(wire_invalid_error(std::string(key) + " must be bool"));
    return std::optional<bool>(*flag);
}

// Builds on the optional reader, and its own error repeats that reader's wording, so absence and a
// wrong type look the same to the caller.
NativeResult<bool> trace_required_bool(const Object& object, std::string_view key) {
    TW_TRY_ASSIGN(std::optional<bool> flag, trace_optional_bool(object, key));
    if (!flag) return common::fail(wire_invalid_error(std::string(key) + " must be bool"));
    return *flag;
}

// The pointer refers into the parsed document, so it must not outlive it. replay_state_trace keeps
// the document until the last operation has run.
NativeResult<const TraceArray*> trace_array(const Object& object, std::string_view key) {
    const TraceArray* array = as_array(find(object, key));
    if (!array) return common::fail(wire_invalid_error(std::string(key) + " must be an array"));
    return array;
}

// Keeps order and repeats as written, and an empty array gives an empty list. The error does not
// name the field, since the array arrives without its key.
NativeResult<std::vector<uint32_t>> trace_u32_items(const TraceArray& array) {
    std::vector<uint32_t> out;
    out.reserve(array.size());
    for (const TraceValue& item : array) {
        auto number = as_u32(&item);
        if (!number) return common::fail(wire_invalid_error("array item must be an unsigned 32-bit integer"));
        out.push_back(*number);
    }
    return out;
}

NativeResult<std::vector<uint32_t>> trace_u32_array(const Object& object, std::string_view key) {
    TW_TRY_ASSIGN(const TraceArray* array, trace_array(object, key));
    return trace_u32_items(*array);
}

// Dependency sets are written as strictly ascending lists, so one set has one spelling. The rule
// is enforced rather than repaired: an unsorted list is refused, not sorted.
NativeResult<std::vector<uint32_t>> trace_dependency_levels(const Object& object) {
    const TraceArray* array = as_array(find(object, "dependency"));
    if (!array) return common::fail(wire_invalid_error("dependency must be an array"));
    TW_TRY_ASSIGN(std::vector<uint32_t> levels, trace_u32_items(*array));
    // Compares neighbours, starting at 1 so that empty and one-item lists pass. For 1, 3, 3 the
    // step at i = 2 finds 3 >= 3 and fails.
    for (size_t i = 1; i < levels.size(); ++i)
        if (levels[i - 1] >= levels[i])
            return common::fail(wire_invalid_error("dependency levels must be ascending and unique"));
    return levels;
}

// Items are signed, unlike the other number lists of a trace. No length is demanded here, so an
// empty priority goes on to the store.
NativeResult<std::vector<int64_t>> trace_priority(const Object& object) {
    TW_TRY_ASSIGN(const TraceArray* array, trace_array(object, "priority"));
    std::vector<int64_t> out;
    for (const TraceValue& item : *array) {
        const std::optional<int64_t> number = item.as_i64();
        if (!number) return common::fail(wire_invalid_error("priority items must be signed 64-bit integers"));
        out.push_back(*number);
    }
    return out;
}

// What lasts from one operation to the next: the store's state and the names the trace gave to
// nodes. Names are only added, not removed by prune, merge or backtrack, so a name cannot be given
// to a second node later in the trace.
struct ReplayState {
    store::TableauState state = store::new_tableau_state();
    std::map<std::string, store::NodeHandle> aliases;
};

// A name resolves only if an earlier create_node succeeded under it. The handle comes back as
// recorded, with no test here of whether its node is still active.
NativeResult<store::NodeHandle> resolve_alias_text(const ReplayState& replay, const std::string& alias) {
    auto it = replay.aliases.find(alias);
    if (it == replay.aliases.end()) return common::fail(wire_invalid_error("unknown node alias '" + alias + "'"));
    return it->second;
}

// `missing` is the whole message for an absent field, so each operation can word its own. An empty
// name is refused before the lookup, and thus is not reported as an unknown alias.
NativeResult<store::NodeHandle> resolve_node_alias(const ReplayState& replay, const Object& object,
                                                   std::string_view key, const char* missing) {
    const TraceValue* value = find(object, key);
    if (!value) return common::fail(wire_invalid_error(missing));
    const std::string* text = value->as_string();
    if (!text || text->empty()) return common::fail(wire_invalid_error("node alias must be a nonempty string"));
    return resolve_alias_text(replay, *text);
}

// Only absence or null means no node. A name that does not resolve is an error, so a misspelt
// alias cannot pass as "none".
NativeResult<std::optional<store::NodeHandle>> trace_optional_node_alias(const ReplayState& replay,
                                                                         const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value || is_null(value)) return std::optional<store::NodeHandle>();
    const std::string* text = value->as_string();
    if (!text || text->empty())
        return common::fail(wire_invalid_error("optional node alias must be a nonempty string or null"));
    TW_TRY_ASSIGN(store::NodeHandle handle, resolve_alias_text(replay, *text));
    return std::optional<store::NodeHandle>(handle);
}

// ---- operations --------------------------------------------------------------------------------

NativeStatus replay_create_node(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"parent", "is_owl_named_individual", "source_individual_id",
                                                    "nominal_level", "cardinality_tag"};
    TW_TRY_STATUS(check_trace_fields(args, {"name", "kind"}, optional));
    TW_TRY_ASSIGN(std::string name, trace_nonempty_string(args, "name"));
    // Tested before the kind is read, so a repeated name is reported ahead of an unknown kind.
    if (replay.aliases.count(name)) return common::fail(wire_invalid_error("state trace node alias already exists"));
    TW_TRY_ASSIGN(std::string kind_text, trace_nonempty_string(args, "kind"));
    store::NodeKind kind;
    if (kind_text == "root") kind = store::NodeKind::root;
    else if (kind_text == "tree") kind = store::NodeKind::tree;
    else if (kind_text == "ni") kind = store::NodeKind::ni;
    else if (kind_text == "concrete") kind = store::NodeKind::concrete;
    else return common::fail(wire_invalid_error("state trace node kind is unknown"));
    // The new name is not in the map yet, so a node that names itself as parent fails as an
    // unknown alias.
    TW_TRY_ASSIGN(std::optional<store::NodeHandle> parent, trace_optional_node_alias(replay, args, "parent"));
    TW_TRY_ASSIGN(std::optional<bool> named, trace_optional_bool(args, "is_owl_named_individual"));
    TW_TRY_ASSIGN(std::optional<uint32_t> source, trace_optional_u32(args, "source_individual_id"));
    TW_TRY_ASSIGN(std::optional<uint32_t> nominal, trace_optional_u32(args, "nominal_level"));
    TW_TRY_ASSIGN(std::optional<uint32_t> cardinality, trace_optional_u32(args, "cardinality_tag"));
    // An absent is_owl_named_individual counts as false, while the other absent options reach the
    // store as empty values, distinct from 0.
    TW_TRY_ASSIGN(store::NodeHandle handle, store::create_tableau_node(replay.state, kind, parent,
                                                                      named.value_or(false), source, nominal,
                                                                      cardinality));
    // Recorded only after the store has made the node, so each alias stands for a handle the store
    // returned.
    replay.aliases.emplace(std::move(name), handle);
    return {};
}

NativeStatus replay_push_branch(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"choice_kind", "alternatives", "source_id", "dependency"}, {}));
    TW_TRY_ASSIGN(std::string choice, trace_nonempty_string(args, "choice_kind"));
    TW_TRY_ASSIGN(std::vector<uint32_t> alternatives, trace_u32_array(args, "alternatives"));
    TW_TRY_ASSIGN(uint32_t source, trace_required_u32(args, "source_id"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    // The text is matched after the other fields have been read, so a malformed alternative or
    // dependency is reported before an unknown choice kind.
    auto choice_kind = store::parse_branch_choice_kind(choice);
    if (!choice_kind) return common::fail(wire_invalid_error("branch choice kind is unknown"));
    TW_TRY_STATUS(store::push_branch(replay.state, *choice_kind, std::move(alternatives), source, dependency,
                                     lib::unlimited_control()));
    return {};
}

NativeStatus replay_set_blocked(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"blocker", "node", "directly"}, {}));
    // "blocker" is in the required list yet may be null: the trace must state that there is no
    // blocker, and leaving the field out is refused.
    TW_TRY_ASSIGN(std::optional<store::NodeHandle> blocker, trace_optional_node_alias(replay, args, "blocker"));
    TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "node", "blocking lacks node alias"));
    TW_TRY_ASSIGN(bool directly, trace_required_bool(args, "directly"));
    return store::set_node_blocked(replay.state, node, blocker, directly);
}

NativeStatus replay_install_clash(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"participants", "provenance_id"};
    TW_TRY_STATUS(check_trace_fields(args, {"kind", "dependency"}, optional));
    std::vector<uint32_t> participants;
    // Leaving the field out gives an empty list, but a field that is present must hold an array.
    // It is read first, so its errors come before those of the kind.
    if (find(args, "participants")) {
        TW_TRY_ASSIGN(participants, trace_u32_array(args, "participants"));
    }
    TW_TRY_ASSIGN(std::string kind, trace_nonempty_string(args, "kind"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_ASSIGN(std::optional<uint32_t> provenance, trace_optional_u32(args, "provenance_id"));
    auto clash_kind = store::parse_clash_kind(kind);
    if (!clash_kind) return common::fail(wire_invalid_error("clash kind is unknown"));
    TW_TRY_STATUS(store::install_clash(replay.state, *clash_kind, dependency, std::move(participants), provenance));
    return {};
}

// Differs from the "backtrack" operation, which calls restore_branch_level with a level alone.
// This one calls backtrack_to_branch and must also bring a dependency list.
NativeStatus replay_advance_branch(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"level", "dependency"}, {}));
    TW_TRY_ASSIGN(uint32_t level, trace_required_u32(args, "level"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::backtrack_to_branch(replay.state, level, dependency));
    return {};
}

NativeStatus replay_add_disjunction(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"disjunct_ids", "dependency"}, {}));
    // The ids keep their written order and any repeats. The ascending rule covers only the
    // dependency list that follows.
    TW_TRY_ASSIGN(std::vector<uint32_t> disjuncts, trace_u32_array(args, "disjunct_ids"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::add_ground_disjunction(replay.state, std::move(disjuncts), dependency));
    return {};
}

NativeStatus replay_mark_existential(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"node", "existential_id", "pending"}, {}));
    TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "node", "existential lacks node alias"));
    TW_TRY_ASSIGN(uint32_t existential, trace_required_u32(args, "existential_id"));
    // One operation serves both directions: the flag is passed on as given, and it is required so
    // that neither direction is a default.
    TW_TRY_ASSIGN(bool pending, trace_required_bool(args, "pending"));
    return store::set_node_existential_pending(replay.state, node, existential, pending);
}

NativeStatus replay_merge(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"left", "right", "dependency"}, {}));
    // Left is resolved before right, so with two unknown names the error shows the left one.
    // Naming the same node twice is not refused here; the pair goes to the store as given.
    TW_TRY_ASSIGN(store::NodeHandle left, resolve_node_alias(replay, args, "left", "merge lacks left alias"));
    TW_TRY_ASSIGN(store::NodeHandle right, resolve_node_alias(replay, args, "right", "merge lacks right alias"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::merge_nodes_transactional(replay.state, left, right, dependency));
    return {};
}

NativeStatus replay_prune(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"root"}, {}));
    TW_TRY_ASSIGN(store::NodeHandle root, resolve_node_alias(replay, args, "root", "prune lacks root alias"));
    // Comes before the snapshot, so a root that is not active fails with nothing saved and nothing
    // to put back.
    TW_TRY_STATUS(store::get_active_node(replay.state.core.nodes, root));
    // All or nothing: a failed removal puts the saved core back.
    TW_TRY_ASSIGN(store::CoreSnapshot saved, store::take_core_snapshot(replay.state));
    // The result is held rather than passed through the early-return macro, because the rollback
    // has to run before the error leaves.
    auto pruned = store::prune_node_subtree(replay.state, root);
    if (!pruned.ok()) {
        // Should the rollback itself fail, its error is returned in place of the one from pruning.
        TW_TRY_STATUS(store::rollback_tableau_core(replay.state, std::move(saved)));
        return common::fail(std::move(pruned).error());
    }
    return {};
}

// The queue's name settles how "value" is read: as a node alias for a node queue, as an unsigned
// 32-bit number for an integer queue. The priority is read before the name is looked up, so a bad
// priority is reported ahead of an unknown queue.
NativeStatus replay_enqueue(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"queue", "priority", "value"}, {}));
    TW_TRY_ASSIGN(std::string queue, trace_nonempty_string(args, "queue"));
    TW_TRY_ASSIGN(std::vector<int64_t> priority, trace_priority(args));
    if (const auto node_queue = store::parse_node_queue(queue)) {
        TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "value", "enqueue lacks a value"));
        return store::enqueue_node(replay.state, *node_queue, node, std::move(priority));
    }
    // Tried only after the name has failed to match a node queue, so a name known to both parsers
    // would mean the node queue.
    if (const auto integer_queue = store::parse_integer_queue(queue)) {
        const TraceValue* value = find(args, "value");
        if (!value) return common::fail(wire_invalid_error("enqueue lacks a value"));
        auto number = as_u32(value);
        if (!number) return common::fail(wire_invalid_error("queue.value must be an unsigned 32-bit integer"));
        return store::enqueue_integer(replay.state, *integer_queue, *number, std::move(priority));
    }
    return common::fail(wire_invalid_error("state trace queue is unknown"));
}

NativeStatus replay_add_fact(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"core", "provenance_id"};
    TW_TRY_STATUS(check_trace_fields(args, {"arguments", "predicate_id", "dependency"}, optional));
    TW_TRY_ASSIGN(const TraceArray* aliases, trace_array(args, "arguments"));
    std::vector<store::NodeHandle> nodes;
    // Position matters: nodes go to the store in the order written, and a name may appear more
    // than once. The first name that fails to resolve stops the operation before the store is
    // touched. An empty array gives a fact with no nodes, which is left for the store to judge.
    for (const TraceValue& alias : *aliases) {
        const std::string* text = alias.as_string();
        if (!text || text->empty()) return common::fail(wire_invalid_error("node alias must be a nonempty string"));
        TW_TRY_ASSIGN(store::NodeHandle node, resolve_alias_text(replay, *text));
        nodes.push_back(node);
    }
    TW_TRY_ASSIGN(uint32_t predicate, trace_required_u32(args, "predicate_id"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_ASSIGN(std::optional<bool> core, trace_optional_bool(args, "core"));
    TW_TRY_ASSIGN(std::optional<uint32_t> provenance, trace_optional_u32(args, "provenance_id"));
    // An absent "core" means false, whereas an absent provenance stays empty and is not turned
    // into 0.
    TW_TRY_STATUS(store::add_fact(replay.state, predicate, nodes, dependency, core.value_or(false), provenance));
    return {};
}

// Takes no dependency list; the check on fields refuses one, which keeps this apart from
// advance_branch.
NativeStatus replay_backtrack(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"level"}, {}));
    TW_TRY_ASSIGN(uint32_t level, trace_required_u32(args, "level"));
    return store::restore_branch_level(replay.state, level);
}

// Checks the envelope shared by all operations, then picks the handler by its kind. The envelope
// has exactly two fields, and each handler checks the inner arguments against its own list.
NativeStatus apply_trace_operation(ReplayState& replay, const TraceValue& operation) {
    const Object* object = as_object(operation);
    if (!object) return common::fail(wire_invalid_error("state trace value must be an object"));
    TW_TRY_STATUS(check_trace_fields(*object, {"arguments", "kind"}, {}));
    TW_TRY_ASSIGN(std::string kind, trace_nonempty_string(*object, "kind"));
    // The dereference relies on the check above having found "arguments". Its type is tested
    // before the kind is matched, so an unknown kind with a non-object there reports the
    // arguments.
    const Object* args = as_object(*find(*object, "arguments"));
    if (!args) return common::fail(wire_invalid_error("arguments must be an object"));
    if (kind == "create_node") return replay_create_node(replay, *args);
    if (kind == "push_branch") return replay_push_branch(replay, *args);
    if (kind == "set_blocked") return replay_set_blocked(replay, *args);
    if (kind == "install_clash") return replay_install_clash(replay, *args);
    if (kind == "advance_branch") return replay_advance_branch(replay, *args);
    if (kind == "add_disjunction") return replay_add_disjunction(replay, *args);
    if (kind == "mark_existential") return replay_mark_existential(replay, *args);
    if (kind == "merge") return replay_merge(replay, *args);
    if (kind == "prune") return replay_prune(replay, *args);
    if (kind == "enqueue") return replay_enqueue(replay, *args);
    if (kind == "add_fact") return replay_add_fact(replay, *args);
    if (kind == "backtrack") return replay_backtrack(replay, *args);
    // These four take no input but still need an "arguments" object, and it must be empty.
    // Grouping them lets one check cover all four.
    if (kind == "take_disjunction" || kind == "check" || kind == "prepare_delta" || kind == "begin_operation") {
        TW_TRY_STATUS(check_trace_fields(*args, {}, {}));
        if (kind == "take_disjunction") {
            TW_TRY_STATUS(store::take_disjunction(replay.state));
            return {};
        }
        // The replay loop runs the same invariant check after each operation, so this kind mainly
        // adds one more snapshot to the output.
        if (kind == "check") return store::check_tableau_state_invariants(replay.state);
        if (kind == "prepare_delta") return store::begin_delta_generation(replay.state);
        return store::replace_operation_root(replay.state);
    }
    // An unknown kind counts as a version mismatch and not as malformed input, so it carries
    // another exception kind than the field errors above.
    return common::fail(make_native_error(ExceptionKind::BackendVersionError, "NATIVE_WIRE_VERSION",
                                          "unknown state operation '" + kind + "'"));
}

}  // namespace

NativeResult<TraceValue> read_trace_value(std::string_view text) {
    auto value = json::parse(text, trace_parse_options());
    // The description alone: the two descriptions a trace fixes (duplicate
    // key, floating point) carry no position.
    if (!value.ok()) return common::fail(store::invalid_canonical_json_error(value.error().message));
    return std::move(value).value();
}

// Replays the trace from a new state and returns one snapshot per operation, so entry i shows the
// state after operation i. The initial state has no entry, and a trace without operations gives an
// empty list. An error at any step returns no snapshots, not even those already taken.
NativeResult<std::vector<std::string>> replay_state_trace(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Comes before parsing, so bad encoding gets its own error and does not surface as a JSON one.
    if (!common::is_valid_utf8(text)) return common::fail(wire_invalid_error("state trace is not valid UTF-8"));
    TW_TRY_ASSIGN(TraceValue document, read_trace_value(text));
    ReplayState replay;
    const Object* top = as_object(document);
    if (!top) return common::fail(wire_invalid_error("state trace value must be an object"));
    TW_TRY_STATUS(check_trace_fields(*top, {"magic", "operations", "version"}, {}));
    // Not null, because the field check above requires "magic". Magic, version and operations are
    // then judged in that order, so a foreign document is refused for its magic before its version
    // is looked at.
    const TraceValue* magic = find(*top, "magic");
    const std::string* magic_text = magic->as_string();
    if (!magic_text || *magic_text != "TARNWICK-STATE-TRACE")
        return common::fail(make_native_error(ExceptionKind::BackendVersionError, "NATIVE_WIRE_VERSION",
                                              "state trace magic is invalid"));
    TW_TRY_ASSIGN(uint32_t version, trace_required_u32(*top, "version"));
    if (version != 1) return common::fail(state_trace_version_error());
    TW_TRY_ASSIGN(const TraceArray* operations, trace_array(*top, "operations"));
    // Tested before any memory is reserved or any operation applied. A count equal to the limit is
    // accepted.
    if (operations->size() > kStateTraceMaxOperations)
        return common::fail(native_error_with_limit_details(
            ExceptionKind::ResourceLimitError, "NATIVE_TRACE_OPERATION_LIMIT",
            "state trace exceeds the native operation limit", "state_trace_operations", operations->size(),
            kStateTraceMaxOperations));
    std::vector<std::string> snapshots;
    try {
        // Makes room for all entries at once, so push_back in the loop does not have to grow the
        // vector. The count is already bounded by the limit above.
        snapshots.reserve(operations->size());
    } catch (const std::exception& thrown) {
        // Only a failed allocation becomes an ordinary error here; other exceptions travel on
        // unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(wire_invalid_error("state trace snapshot allocation failed"));
    }
    uint64_t total = 0;
    for (const TraceValue& operation : *operations) {
        // The order matters: the invariants are checked after the operation and before the
        // snapshot, so a state that breaks them is never written out.
        TW_TRY_STATUS(apply_trace_operation(replay, operation));
        TW_TRY_STATUS(store::check_tableau_state_invariants(replay.state));
        TW_TRY_ASSIGN(std::string snapshot, store::snapshot_state_trace_json(replay.state));
        // Saturating, so a sum too large for 64 bits sticks at the top and cannot wrap round to a
        // small number that passes the limit.
        total = common::saturating_add(total, snapshot.size());
        // The snapshot that crosses the limit is already counted. With a limit of 100 and
        // snapshots of 60 and 50 bytes, the second is refused and the error reports 110.
        if (total > kStateTraceMaxSnapshotBytes)
            return common::fail(native_error_with_limit_details(
                ExceptionKind::ResourceLimitError, "NATIVE_TRACE_OUTPUT_LIMIT",
                "state trace snapshots exceed the native output limit", "state_trace_snapshot_bytes", total,
                kStateTraceMaxSnapshotBytes));
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

}  // namespace tarnwick::session
