// Query documents: rebuild and overlay queries, and each rule of the reader
// shown by one change to a valid query.
#include <gtest/gtest.h>

#include <functional>

#include "input_docs_support.hpp"
#include "input_wire/query.hpp"

namespace tarnwick::input_wire {
namespace input_wire_query_test {

using testing::QueryDesc;

// Sends each description through the real encoder and then the real reader under the session
// limits. A refusal comes back in the result, so a test can check its message and kind.
lib::NativeResult<QueryRequest> read(const QueryDesc& desc) {
    return read_query_document(testing::encode_query(desc).bytes, session_input_limits());
}

// An overlay query whose program is the sample with one query-local individual.
QueryDesc overlay_query() {
    // Starts from the default description and turns it into a valid overlay query. Flags, digest,
    // prefixes and program must agree with each other, so change them together.
    QueryDesc q;
    q.flags = 2;
    q.overlay_digest = testing::digest_of(0x0D);
    rules::ClauseProgram p = testing::sample_program();
    for (auto& d : p.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::individual) d.values.push_back(testing::symbol(2, "individual:q", true));
    // Symbols below a prefix are shared and those from it on are query-local. Element 5 covers the
    // domain extended above: with 2, the individual added as symbol 2 counts as local, and with 3
    // it would fall inside the prefix and be refused.
    q.symbol_prefixes = {2, 2, 1, 1, 1, 2, 1, 1};
    // 13 is the highest boundary this overlay allows; the mutation cases show 14 being refused.
    q.predicate_prefix = 13;
    q.overlay = p;
    return q;
}

TEST(InputWireQuery, ReadsRebuildAndOverlayQueries) {
    QueryDesc rebuild;
    // 5 is 1 + 4: bit 1 asks for a rebuild and bit 4 says that a reason is present.
    rebuild.flags = 5;
    rebuild.reason = "why";
    rebuild.reference_texts = {"one", "two"};
    auto r = read(rebuild);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r.value().rebuild);
    EXPECT_FALSE(r.value().overlay_program.has_value());
    EXPECT_EQ(r.value().reason, "why");
    EXPECT_EQ(r.value().reference_texts, (std::vector<std::string>{"one", "two"}));
    // Neither digest is set above, so these two values are the defaults that QueryDesc supplies.
    EXPECT_EQ(r.value().validated_query_digest, testing::digest_of(0xBB));
    EXPECT_EQ(r.value().permanent_program_digest, testing::digest_of(0xAA));

    QueryDesc desc = overlay_query();
    auto o = read(desc);
    ASSERT_TRUE(o.ok()) << o.error().message;
    ASSERT_TRUE(o.value().overlay_program.has_value());
    // Compares the whole program, so the added local symbol has to survive the round trip too.
    EXPECT_TRUE(*o.value().overlay_program == *desc.overlay);
    EXPECT_EQ(o.value().predicate_prefix, 13u);
    EXPECT_TRUE(o.value().reference_texts.empty());
}

struct Case {
    const char* name;
    // A function instead of a finished description, so the query is built while its test runs and
    // not during static initialisation of the table.
    std::function<QueryDesc()> make;
    const char* message;
    // Most rows rely on this default; a row names a kind only when the reader reports a different
    // one.
    lib::ExceptionKind kind = lib::ExceptionKind::BackendMismatchError;
};

class QueryMutation : public ::testing::TestWithParam<Case> {};

TEST_P(QueryMutation, FailsWithItsMessageAndKind) {
    auto result = read(GetParam().make());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().kind, GetParam().kind);
}

// Applies one change to a query that is otherwise valid, so the failure can be traced to that
// change. The overlay argument picks the starting query.
QueryDesc with(std::function<void(QueryDesc&)> change, bool overlay = false) {
    QueryDesc q = overlay ? overlay_query() : QueryDesc{};
    change(q);
    return q;
}

// Flags 9 is 8 + 1, and 8 is no known bit; 3 asks for both rebuild and program, 0 for neither. The
// program_sections_in_rebuild row also clears the overlay digest, so that only the leftover
// sections are wrong.
const Case kCases[] = {
    {"unknown_flag", [] { return with([](QueryDesc& q) { q.flags = 9; }); }, "query flags are invalid",
     lib::ExceptionKind::BackendVersionError},
    {"neither_rebuild_nor_program", [] { return with([](QueryDesc& q) { q.flags = 0; }); },
     "query rebuild/program flags are contradictory"},
    {"rebuild_and_program", [] { return with([](QueryDesc& q) { q.flags = 3; }, true); },
     "query rebuild/program flags are contradictory"},
    {"program_sections_in_rebuild", [] { return with([](QueryDesc& q) { q.flags = 1; q.overlay_digest = {}; }, true); },
     "input Query document contains a section not valid for that document", lib::ExceptionKind::BackendVersionError},
    {"overlay_digest_zero", [] { return with([](QueryDesc& q) { q.overlay_digest = {}; }, true); },
     "query overlay digest presence does not match its program"},
    {"rebuild_digest_nonzero", [] { return with([](QueryDesc& q) { q.overlay_digest = testing::digest_of(1); }); },
     "query overlay digest presence does not match its program"},
    {"predicate_prefix_outside", [] { return with([](QueryDesc& q) { q.predicate_prefix = 14; }, true); },
     "query predicate prefix boundary is outside the overlay"},
    {"local_symbol_inside_prefix", [] { return with([](QueryDesc& q) { q.symbol_prefixes[5] = 3; }, true); },
     "query-local symbol flags disagree with their prefix boundary"},
    {"shared_symbol_after_prefix", [] { return with([](QueryDesc& q) { q.symbol_prefixes[0] = 1; }, true); },
     "query-local symbol flags disagree with their prefix boundary"},
    {"overlay_program_invalid", [] { return with([](QueryDesc& q) { q.overlay->expressivity.nominals = false; }, true); },
     "expressivity omits compiled nominals"},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(InputWireQuery, QueryMutation,
                         ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputWireQuery, ReferenceFieldsAreChecked) {
    auto doc = testing::encode_query(with([](QueryDesc& q) { q.reference_texts = {"a"}; }));
    // Only one reference text was encoded, so a 2 here makes the range name entries the document
    // does not hold.
    doc.set_u32(33, 148, 2);
    auto dangling = read_query_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "string references range is dangling");

    doc = testing::encode_query(QueryDesc{});
    // The default query has no reason, and then this field must be zero.
    doc.set_u32(33, 140, 5);
    auto reason = read_query_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_FALSE(reason.ok());
    EXPECT_EQ(reason.error().message, "absent query reason has a nonzero reference");

    doc = testing::encode_query(with([](QueryDesc& q) { q.flags = 5; q.reason = "r"; }));
    // The same field with the reason flag set: here zero is what gets refused.
    doc.set_u32(33, 140, 0);
    auto empty = read_query_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "referenced string is empty");
}

TEST(InputWireQuery, OverlappingReferencesAreBoundedByTheDecodeBudget) {
    // A hundred references that all name the whole 100-byte pool decode to
    // 10,000 bytes from a document of about 1,300.
    auto doc = testing::encode_query(with([](QueryDesc& q) { q.reference_texts.assign(100, "a"); }));
    // Each entry takes 8 bytes, the start first and the length after it. Start 0 and length 100
    // make every entry cover the whole pool.
    for (size_t i = 0; i < 100; ++i) {
        testing::write_u32_at(doc.bytes, doc.at(36, 8 * i), 0);
        testing::write_u32_at(doc.bytes, doc.at(36, 8 * i + 4), 100);
    }
    // The loop writes straight into the bytes, so the hash is brought up to date once, after the
    // last write.
    doc.rehash();
    // Reads a copy, because the same bytes are read again below under a tighter limit.
    auto accepted = read_query_document(std::vector<uint8_t>(doc.bytes), session_input_limits());
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;
    EXPECT_EQ(accepted.value().reference_texts[99].size(), 100u);

    InputLimits tight = session_input_limits();
    // 3,000 still admits the raw document, so it is the 10,000 decoded bytes exceeding 6,000 that
    // cause the refusal.
    tight.max_bytes = 3000;  // budget 6,000 decoded bytes
    auto refused = read_query_document(std::vector<uint8_t>(doc.bytes), tight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "input document decodes beyond the configured byte limit");
    EXPECT_EQ(refused.error().kind, lib::ExceptionKind::ResourceLimitError);
}

}  // namespace input_wire_query_test
}  // namespace tarnwick::input_wire
