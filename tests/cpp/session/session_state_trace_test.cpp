// State-trace replay: the JSON reader's acceptance rules, the document and
// operation checks in their reading order, and replays whose snapshots must
// show exactly the store operations they name.
#include <gtest/gtest.h>

#include <string>

#include "session/state_trace.hpp"

using namespace tarnwick::lib;
using namespace tarnwick::session;

namespace session_state_trace_test {

// Builds the bytes from the string's full length, so malformed input such as a lone 0xff byte
// reaches the replay unchanged. On success there is one snapshot for each operation.
NativeResult<std::vector<std::string>> replay(const std::string& text) {
    return replay_state_trace(std::vector<uint8_t>(text.begin(), text.end()));
}

// Supplies a valid magic and version, so a failing case can be blamed on its operations. The
// argument is a comma-separated list without brackets, and an empty string gives a valid trace
// with no operations.
std::string trace(const std::string& operations) {
    return R"({"magic":"TARNWICK-STATE-TRACE","version":1,"operations":[)" + operations + "]}";
}

struct Case {
    std::string text;
    // A view does not own its text, so it has to refer to something that outlives the case; the
    // tables use string literals.
    std::string_view code;
    std::string message;  // exact, or a prefix when it ends with "..."
};

// The ASSERT returns from this helper and not from the test that calls it, so a case that wrongly
// succeeds is reported and the calling loop goes on with the next one.
void expect_failure(const Case& c) {
    auto result = replay(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().code, c.code) << c.text;
    // The length check keeps a bare "..." from becoming an empty prefix that matches everything.
    // For "invalid canonical JSON: ..." the message has 27 characters and the first 24, up to and
    // including the space, are compared.
    if (c.message.size() > 3 && c.message.ends_with("...")) {
        EXPECT_TRUE(result.error().message.starts_with(c.message.substr(0, c.message.size() - 3)))
            << result.error().message;
    } else {
        EXPECT_EQ(result.error().message, c.message) << c.text;
    }
}

TEST(StateTraceReader, AcceptsIntegersStringsAndNesting) {
    auto value = read_trace_value(R"( {"b":[1,-2,"x\u00e9\ud83d\ude00",true,null],"a":{}} )");
    ASSERT_TRUE(value.ok());
    const TraceObject& object = *value->as_object();
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->key, "a");  // keys in byte order
    const TraceArray& array = *object.find("b")->as_array();
    EXPECT_EQ(array[0].as_u64(), 1u);
    EXPECT_FALSE(array[1].as_u64());  // negative integers are not unsigned
    EXPECT_EQ(array[1].as_i64(), -2);
    EXPECT_EQ(*array[2].as_string(), "x\xC3\xA9\xF0\x9F\x98\x80");
    // These are the two ends of the accepted range, 2^64 - 1 and -2^63. One step beyond either end
    // is refused in the next test.
    auto big = read_trace_value("[18446744073709551615,-9223372036854775808]");
    ASSERT_TRUE(big.ok());
}

TEST(StateTraceReader, RefusesWhatIsNotOneIntegerOnlyValue) {
    // Integers out of range get the same message as fractions and exponents. Where a text has two
    // faults, the one met first in reading order is reported: {"a":[1.5],"a":0} fails on the
    // fraction, while {"b":1,"a":2,"b":[[ fails on the repeated key although the text is also cut
    // short.
    const Case cases[] = {
        {"1.0", "NATIVE_WIRE_INVALID", "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {"1e3", "NATIVE_WIRE_INVALID", "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {"18446744073709551616", "NATIVE_WIRE_INVALID",
         "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {"-9223372036854775809", "NATIVE_WIRE_INVALID",
         "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {R"({"a":1,"a":2})", "NATIVE_WIRE_INVALID", "invalid canonical JSON: duplicate JSON key 'a'"},
        // A repeated key is refused before its value is read.
        {R"({"a":1,"a":2.5})", "NATIVE_WIRE_INVALID", "invalid canonical JSON: duplicate JSON key 'a'"},
        {R"({"b":1,"a":2,"b":[[)", "NATIVE_WIRE_INVALID", "invalid canonical JSON: duplicate JSON key 'b'"},
        {R"({"a":[1.5],"a":0})", "NATIVE_WIRE_INVALID",
         "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {"[1,\n2.0]", "NATIVE_WIRE_INVALID",
         "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {"", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
        {"[1,]", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
        {"01", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
        {"\"\x01\"", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
        {R"("\ud800")", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
    };
    for (const Case& c : cases) {
        auto value = read_trace_value(c.text);
        ASSERT_FALSE(value.ok()) << c.text;
        // For plain syntax errors just the fixed start of the message is compared; what follows it
        // is left open.
        if (c.message.ends_with("...")) {
            EXPECT_TRUE(value.error().message.starts_with("invalid canonical JSON: ")) << value.error().message;
        } else {
            EXPECT_EQ(value.error().message, c.message);
        }
    }
    // Nesting is bounded: 127 arrays inside one another are read, and 128 are refused even though
    // the brackets balance.
    std::string deep(127, '[');
    deep += std::string(127, ']');
    EXPECT_TRUE(read_trace_value(deep).ok());
    std::string deeper(128, '[');
    deeper += std::string(128, ']');
    EXPECT_FALSE(read_trace_value(deeper).ok());
    // A million opening brackets must come back as an ordinary error. A reader that recursed once
    // per bracket without a bound could run out of stack here.
    std::string very_deep(1000000, '[');
    EXPECT_FALSE(read_trace_value(very_deep).ok());
}

TEST(StateTraceReplay, DocumentChecksInOrder) {
    // Texts that are malformed or have the wrong shape give NATIVE_WIRE_INVALID, while a
    // well-formed text with an unknown magic, version or operation name gives NATIVE_WIRE_VERSION.
    // A version of 1.0 belongs to the first group: the reader refuses the fraction before the
    // version can be compared with 1.
    const Case cases[] = {
        {"\xff", "NATIVE_WIRE_INVALID", "state trace is not valid UTF-8"},
        {"[]", "NATIVE_WIRE_INVALID", "state trace value must be an object"},
        {trace("") + " x", "NATIVE_WIRE_INVALID", "invalid canonical JSON: ..."},
        {R"({"operations":[],"version":1})", "NATIVE_WIRE_INVALID", "state trace operation is missing field 'magic'"},
        {R"({"magic":"TARNWICK-STATE-TRACE","version":1,"operations":[],"x":0})", "NATIVE_WIRE_INVALID",
         "state trace object contains unknown fields"},
        {R"({"magic":"TARNWICK","version":1,"operations":[]})", "NATIVE_WIRE_VERSION", "state trace magic is invalid"},
        {R"({"magic":"TARNWICK-STATE-TRACE","version":2,"operations":[]})", "NATIVE_WIRE_VERSION",
         "state trace version is unsupported"},
        {R"({"magic":"TARNWICK-STATE-TRACE","version":1.0,"operations":[]})", "NATIVE_WIRE_INVALID",
         "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {R"({"magic":"TARNWICK-STATE-TRACE","version":1,"operations":{}})", "NATIVE_WIRE_INVALID",
         "operations must be an array"},
        {trace(R"({"kind":"teleport","arguments":{}})"), "NATIVE_WIRE_VERSION", "unknown state operation 'teleport'"},
        {trace(R"({"kind":"check","arguments":[]})"), "NATIVE_WIRE_INVALID", "arguments must be an object"},
        {trace(R"({"kind":"check","arguments":{"x":1}})"), "NATIVE_WIRE_INVALID",
         "state trace object contains unknown fields"},
        {trace(R"({"kind":"","arguments":{}})"), "NATIVE_WIRE_INVALID", "kind must be a nonempty string"},
        {trace("1"), "NATIVE_WIRE_INVALID", "state trace value must be an object"},
    };
    for (const Case& c : cases) expect_failure(c);
    // White space after the document is accepted, unlike the trailing x in the table, and an empty
    // operation list is a success with no snapshots.
    auto empty = replay(trace("") + " \n\t");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// Puts the comma before every copy but the first, so the result fits between the brackets that
// trace adds: three copies of x give x,x,x, and n = 0 gives an empty string.
std::string repeat(const std::string& operation, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + operation;
    return out;
}

// The limit is inclusive: 10000 operations run and yield 10000 snapshots, and 10001 are refused.
TEST(StateTraceReplay, OperationLimit) {
    const std::string check = R"({"kind":"check","arguments":{}})";
    auto accepted = replay(trace(repeat(check, 10000)));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->size(), 10000u);
    // The operations here have an unknown kind on purpose. Getting the limit error instead of the
    // unknown operation error shows that the count is checked before the first operation is
    // interpreted.
    auto refused = replay(trace(repeat(R"({"kind":"teleport","arguments":{}})", 10001)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "NATIVE_TRACE_OPERATION_LIMIT");
    EXPECT_EQ(refused.error().details.at("observed"), "10001");
    EXPECT_EQ(refused.error().details.at("allowed"), "10000");
}

// The word kind occurs twice: the outer one names the operation and the inner one the sort of
// node. The name r is the alias by which later operations in the same trace refer to this node.
const std::string kRoot = R"({"kind":"create_node","arguments":{"name":"r","kind":"root"}})";
// Valid only after kRoot in the same trace, because the parent alias r has to exist already.
const std::string kChild = R"({"kind":"create_node","arguments":{"name":"c","kind":"tree","parent":"r"}})";

TEST(StateTraceReplay, OperationFieldErrors) {
    // A null is not treated alike everywhere. As a parent it counts as having none, which a tree
    // node may not have, but as is_owl_named_individual it is an error, although kRoot may leave
    // that field out. Signs differ as well: priority items are signed, while nominal_level and the
    // queue value must not be negative.
    const Case cases[] = {
        {trace(kRoot + "," + kRoot), "NATIVE_WIRE_INVALID", "state trace node alias already exists"},
        {trace(R"({"kind":"create_node","arguments":{"name":"r","kind":"leaf"}})"), "NATIVE_WIRE_INVALID",
         "state trace node kind is unknown"},
        {trace(R"({"kind":"create_node","arguments":{"name":"r"}})"), "NATIVE_WIRE_INVALID",
         "state trace operation is missing field 'kind'"},
        {trace(R"({"kind":"create_node","arguments":{"name":"c","kind":"tree","parent":"nowhere"}})"),
         "NATIVE_WIRE_INVALID", "unknown node alias 'nowhere'"},
        {trace(R"({"kind":"create_node","arguments":{"name":"c","kind":"tree","parent":null}})"),
         "NATIVE_WIRE_INVALID", "tree nodes require a parent"},
        {trace(R"({"kind":"create_node","arguments":{"name":"r","kind":"root","is_owl_named_individual":null}})"),
         "NATIVE_WIRE_INVALID", "is_owl_named_individual must be bool"},
        {trace(R"({"kind":"create_node","arguments":{"name":"r","kind":"root","nominal_level":-1}})"),
         "NATIVE_WIRE_INVALID", "nominal_level must be an unsigned 32-bit integer"},
        {trace(kRoot + R"(,{"kind":"enqueue","arguments":{"queue":"delta_rows","priority":[],"value":-1}})"),
         "NATIVE_WIRE_INVALID", "queue.value must be an unsigned 32-bit integer"},
        {trace(kRoot + R"(,{"kind":"enqueue","arguments":{"queue":"nowhere","priority":[],"value":1}})"),
         "NATIVE_WIRE_INVALID", "state trace queue is unknown"},
        {trace(kRoot + R"(,{"kind":"enqueue","arguments":{"queue":"delta_rows","priority":[1.5],"value":1}})"),
         "NATIVE_WIRE_INVALID", "invalid canonical JSON: floating-point values are forbidden in state traces"},
        {trace(kRoot + R"(,{"kind":"enqueue","arguments":{"queue":"delta_rows","priority":[true],"value":1}})"),
         "NATIVE_WIRE_INVALID", "priority items must be signed 64-bit integers"},
        {trace(kRoot + R"(,{"kind":"add_fact","arguments":{"arguments":["r"],"predicate_id":0,"dependency":[2,2]}})"),
         "NATIVE_WIRE_INVALID", "dependency levels must be ascending and unique"},
        {trace(kRoot + R"(,{"kind":"add_fact","arguments":{"arguments":["r","x"],"predicate_id":0,"dependency":[]}})"),
         "NATIVE_WIRE_INVALID", "unknown node alias 'x'"},
        {trace(kRoot + R"(,{"kind":"add_fact","arguments":{"arguments":["r"],"predicate_id":0,"dependency":{}}})"),
         "NATIVE_WIRE_INVALID", "dependency must be an array"},
        {trace(kRoot + R"(,{"kind":"add_fact","arguments":{"arguments":["r"],"dependency":[]}})"),
         "NATIVE_WIRE_INVALID", "state trace operation is missing field 'predicate_id'"},
        {trace(R"({"kind":"push_branch","arguments":{"choice_kind":"merge","alternatives":[1,"2"],"source_id":0,"dependency":[]}})"),
         "NATIVE_WIRE_INVALID", "array item must be an unsigned 32-bit integer"},
        {trace(R"({"kind":"backtrack","arguments":{"level":7}})"), "NATIVE_WIRE_INVALID",
         "branch level is unavailable"},
        // The replay reads kinds as words; an unknown word is refused after
        // the fields are read and before the store checks the rest.
        {trace(R"({"kind":"push_branch","arguments":{"choice_kind":"guess","alternatives":[1],"source_id":0,"dependency":[]}})"),
         "NATIVE_WIRE_INVALID", "branch choice kind is unknown"},
        {trace(R"({"kind":"install_clash","arguments":{"kind":"oops","dependency":[],"participants":[2,2]}})"),
         "NATIVE_WIRE_INVALID", "clash kind is unknown"},
        {trace(R"({"kind":"install_clash","arguments":{"kind":"oops","dependency":[],"provenance_id":-1}})"),
         "NATIVE_WIRE_INVALID", "provenance_id must be an unsigned 32-bit integer"},
        {trace(R"({"kind":"install_clash","arguments":{"kind":"bottom","dependency":[],"participants":[2,2]}})"),
         "NATIVE_WIRE_INVALID", "clash participants must be ascending and unique"},
        {trace(R"({"kind":"prune","arguments":{"root":5}})"), "NATIVE_WIRE_INVALID",
         "node alias must be a nonempty string"},
        {trace(kRoot + R"(,{"kind":"set_blocked","arguments":{"blocker":7,"node":"r","directly":true}})"),
         "NATIVE_WIRE_INVALID", "optional node alias must be a nonempty string or null"},
    };
    // Aliases do not carry over from one replay to the next: kRoot creates r in many of these
    // rows, and just the row that creates it twice is refused for that.
    for (const Case& c : cases) expect_failure(c);
}

// Snapshot i shows the state after operation i, counted from 0: the root, the child, set_blocked,
// add_fact, install_clash, prune and check. A change to the order of the operations has to be
// followed in the indexes below.
TEST(StateTraceReplay, SnapshotsFollowTheOperations) {
    const std::string text = trace(
        kRoot + "," + kChild + "," +
        R"({"kind":"set_blocked","arguments":{"blocker":null,"node":"c","directly":false}},)"
        R"({"kind":"add_fact","arguments":{"arguments":["r","c"],"predicate_id":4,"dependency":[]}},)"
        R"({"kind":"install_clash","arguments":{"kind":"bottom","dependency":[]}},)"
        R"({"kind":"prune","arguments":{"root":"r"}},)"
        R"({"kind":"check","arguments":{}})");
    auto snapshots = replay(text);
    ASSERT_TRUE(snapshots.ok()) << snapshots.error().message;
    // Checked with an ASSERT so that the indexed reads below are not reached with fewer snapshots
    // than they need.
    ASSERT_EQ(snapshots->size(), 7u);
    for (const std::string& snapshot : *snapshots) EXPECT_TRUE(snapshot.starts_with("{")) << snapshot;
    // The search includes the JSON quotes, so it looks for the string value tree. It must be
    // absent while the root is the sole node and appear once the child exists.
    EXPECT_EQ(snapshots->at(0).find("\"tree\""), std::string::npos);
    EXPECT_NE(snapshots->at(1).find("\"tree\""), std::string::npos);
    // The absence in snapshot 1 is what gives the next check its meaning: the generation reaches 1
    // through set_blocked, even though that operation names no blocker and is not direct.
    EXPECT_EQ(snapshots->at(1).find("\"blocking_generation\":1"), std::string::npos);
    EXPECT_NE(snapshots->at(2).find("\"blocking_generation\":1"), std::string::npos) << "set_blocked was applied";
    // Comparing whole snapshots shows that adding the fact changed the state without tying the
    // test to the way a fact is written out.
    EXPECT_NE(snapshots->at(3), snapshots->at(2));
    EXPECT_NE(snapshots->at(4).find("bottom"), std::string::npos);
    // The texts must be identical, so a snapshot may not contain anything that advances with each
    // operation, such as a running count.
    EXPECT_EQ(snapshots->at(6), snapshots->at(5)) << "a check changes nothing";
}

TEST(StateTraceReplay, FailedPruneLeavesNoPartialState) {
    // The root is not active after a merge: prune fails before copying.
    const std::string text = trace(
        kRoot + R"(,{"kind":"create_node","arguments":{"name":"s","kind":"root"}},)"
        R"({"kind":"merge","arguments":{"left":"r","right":"s","dependency":[]}},)"
        R"({"kind":"prune","arguments":{"root":"s"}})");
    auto snapshots = replay(text);
    // The operations before the prune are valid, yet the caller receives an error in place of the
    // snapshots made up to then.
    ASSERT_FALSE(snapshots.ok());
    EXPECT_EQ(snapshots.error().code, "NATIVE_WIRE_INVALID");
}

}  // namespace session_state_trace_test
