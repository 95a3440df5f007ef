// Manifest record writers: each record list written byte for byte in its
// declared key order, dense reachability sets expanded in ascending order up
// to the 32-bit bound and refused past it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoded/permanent_program/manifest_records.hpp"

namespace tarnwick::encoded::permanent_program {
namespace manifest_records_test {

// The members written into one object, as text; "ERR <message>" when a
// writer reported a failure.
std::string object_text(const std::function<lib::EncodedStatus(json::Writer&)>& members) {
    // The writer appends to out, so out is declared first and outlives it. as_given keeps the keys
    // in the order they are written, which is what the expected texts pin.
    std::string out;
    json::Writer w(out, json::Writer::KeyOrder::as_given);
    w.begin_object();
    auto status = members(w);
    // On failure the object is left open and the partial text is dropped, so a test sees the
    // message alone.
    if (!status.ok()) return "ERR " + status.error().message;
    w.end_object();
    // finish() reports trouble in the writer itself, kept apart from an error returned by a record
    // writer.
    if (!w.finish().ok()) return "WRITER FAILED";
    return out;
}

// A set carries its form and two lists, of which one is filled: identifiers for the sparse form,
// 64-bit words for the dense one.
ReachabilitySet sparse(std::vector<uint32_t> ids) { return {roles::ClosureSetForm::Sparse, std::move(ids), {}}; }
ReachabilitySet dense(std::vector<uint64_t> words) { return {roles::ClosureSetForm::Dense, {}, std::move(words)}; }

TEST(ManifestRecords, RecordListsInDeclaredKeyOrder) {
    // The first atom holds an object variable, an individual, a data value and a data variable, so
    // each kind of term shows its own keys. The second has no arguments and must still write an
    // empty list.
    const std::vector<ManifestAtom> atoms = {
        {7, {ManifestTerm::variable(0, ManifestSort::object), ManifestTerm::individual(3),
             ManifestTerm::data_value(4, 9), ManifestTerm::variable(1, ManifestSort::data)}},
        {2, {}},
    };
    const std::vector<ManifestGroundAtom> facts = {{5, {ManifestTerm::individual(1)}, {0, 4}}, {6, {}, {}}};
    // The first display text has quotes and a backslash, which must be escaped. The second has a
    // letter outside ASCII, which must come out as its UTF-8 bytes.
    const std::vector<ManifestSymbolValue> symbols = {{0, "00ff", "class:\"A\"\\", false, true},
                                                      {1, "", "é", true, false}};
    const std::vector<std::string> digests = {"ab", "cd"};
    // Some record writers return nothing and one returns a status. Wrapping each in a function
    // with a status result lets one loop run them all.
    const struct {
        const char* what;
        std::function<lib::EncodedStatus(json::Writer&)> write;
        std::string expected;
    } cases[] = {
        {"named-class atoms",
         [&](json::Writer& w) {
             write_atoms_json_named_class(w, "body", atoms);
             return lib::EncodedStatus{};
         },
         R"({"body":[{"predicate_id":7,"arguments":[{"index":0,"sort":"object"},{"individual_id":3},)"
         R"({"source_literal_id":4,"data_identity_id":9},{"index":1,"sort":"data"}]},{"predicate_id":2,"arguments":[]}]})"},
        {"role-clause atoms",
         [&](json::Writer& w) {
             write_atoms_json_role_clauses(w, "head", std::span(atoms).subspan(1));
             return lib::EncodedStatus{};
         },
         R"({"head":[{"predicate_id":2,"arguments":[]}]})"},
        {"ground atoms",
         [&](json::Writer& w) {
             write_ground_atoms_json(w, "positive_facts", facts);
             // An empty list still writes its key with [], so the manifest keeps the same shape
             // with and without facts.
             write_ground_atoms_json(w, "negative_facts", {});
             return lib::EncodedStatus{};
         },
         R"({"positive_facts":[{"predicate_id":5,"arguments":[{"individual_id":1}],"provenance_ids":[0,4]},)"
         R"({"predicate_id":6,"arguments":[],"provenance_ids":[]}],"negative_facts":[]})"},
        {"symbol values",
         [&](json::Writer& w) {
             write_symbol_values_json(w, "class_expression_symbols", symbols);
             return lib::EncodedStatus{};
         },
         "{\"class_expression_symbols\":[{\"identifier\":0,\"key_hex\":\"00ff\",\"display\":\"class:\\\"A\\\"\\\\\","
         "\"generated\":false,\"query_local\":true},{\"identifier\":1,\"key_hex\":\"\",\"display\":\"\xc3\xa9\","
         "\"generated\":true,\"query_local\":false}]}"},
        {"source digests",
         [&](json::Writer& w) {
             write_provenance_source_sha256_json(w, digests);
             return lib::EncodedStatus{};
         },
         R"({"source_sha256":["ab","cd"]})"},
        {"closure sets",
         [&](json::Writer& w) {
             // An identifier is 64 times the word index plus the bit index. Bit 5 of word 2 gives
             // 2 * 64 + 5 = 133. In the last set, word 0 has bits 0 and 63, and word 1 is 6, bits
             // 1 and 2, which gives 65 and 66. Sets without a bit, sparse or dense, are written as
             // [].
             const std::vector<ReachabilitySet> sets = {sparse({0, 4, 9}), dense({0, 0, 1ull << 5}), sparse({}),
                                                        dense({0, 0}), dense({0x8000000000000001ull, 6})};
             return write_closure_sets_json(w, "object_super_components", sets);
         },
         R"({"object_super_components":[[0,4,9],[133],[],[],[0,63,65,66]]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(object_text(c.write), c.expected) << c.what;
}

// The bound is on the word index, so it is checked from a window of words
// placed at the bound (a whole set reaching it would take half a gigabyte).
TEST(ManifestRecords, DenseSetsStopAtTheThirtyTwoBitBound) {
    // first is the index of words[0] within the imagined whole set, so a short vector can stand at
    // the bound.
    auto ids = [](std::vector<uint64_t> words, uint64_t first) {
        std::string out;
        json::Writer w(out);
        w.begin_array();
        auto status = write_dense_reachability_ids(w, words, first);
        if (!status.ok()) return "ERR " + status.error().message;
        w.end_array();
        return w.finish().ok() ? out : std::string("WRITER FAILED");
    };
    // Bit 63 of the last permitted word is 2^32 - 1, the largest identifier that fits.
    EXPECT_EQ(ids({1ull << 63}, kMaxDenseReachabilityWord), "[4294967295]");
    // The word before the last starts at 4294967295 - 127 = 4294967168, so the output also shows
    // that the index moves on correctly from first.
    EXPECT_EQ(ids({1, 1ull << 63}, kMaxDenseReachabilityWord - 1), "[4294967168,4294967295]");
    // The first word is within the bound and the second is past it, so the test has to be made for
    // each word and not just for the start.
    EXPECT_EQ(ids({1ull << 63, 1}, kMaxDenseReachabilityWord), "ERR dense reachability ID overflowed");
    EXPECT_EQ(ids({1}, kMaxDenseReachabilityWord + 1), "ERR dense reachability ID overflowed");
    // At this index the product with 64 does not fit in 64 bits, so the bound must be tested on
    // the index and not on a computed identifier.
    EXPECT_EQ(ids({1}, UINT64_MAX), "ERR dense reachability ID overflowed");
    // Zero words past the bound name no identifier.
    EXPECT_EQ(ids({1ull << 63, 0, 0}, kMaxDenseReachabilityWord), "[4294967295]");
    // The two indices end exactly at UINT64_MAX. With no bit set there is nothing to write and
    // nothing to refuse.
    EXPECT_EQ(ids({0, 0}, UINT64_MAX - 1), "[]");
    EXPECT_EQ(ids({0, 0b1010}, 0), "[65,67]");
}

}  // namespace manifest_records_test
}  // namespace tarnwick::encoded::permanent_program
