// The named-class readers and resolvers through the item view under an
// embedded interpreter: every reader over every node answers as through the
// byte view (values, errors and work charged), on the fixture document, on
// documents whose shapes validation would refuse, and on damaged columns.
#include <random>

#include "named_class_readers_support.hpp"
#include "py/encoded_named_classes_item_view.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace named_class_readers_item_view_test {

using encoded::ByteView;
using encoded::NodeTag;
using encoded::named_classes::testing::DocumentWriter;
using encoded::named_classes::testing::EncodedDocument;
using encoded::named_classes::testing::ReaderNodes;
using py::ItemView;
using py::Ref;

// The symbols come from the intact document through the byte view, so a
// damaged column is read by both views against the same symbols.
std::string transcript_both(const EncodedDocument& doc, const encoded::named_classes::testing::ReaderSymbols& symbols,
                            encoded::AnonymousScopeMaps maps) {
    // Owns the Python objects behind the item view, which is a temporary in the call below, so it
    // has to be declared first and live through the whole read.
    std::vector<Ref> keep;
    const std::string items =
        encoded::named_classes::testing::reader_transcript(item_view(doc, keep), symbols, maps);
    // Placed before the byte view is read, so a pending exception can only come from the item
    // reads above.
    EXPECT_FALSE(PyErr_Occurred());
    // The unchecked view is needed because callers pass documents that validation would refuse,
    // and the readers must still answer for them.
    const std::string bytes =
        encoded::named_classes::testing::reader_transcript(encoded::named_classes::testing::unchecked_view(doc),
                                                           symbols, maps);
    // After this check either transcript can stand for both, so callers search only the one
    // returned.
    EXPECT_EQ(items, bytes);
    return bytes;
}

// Extends the fixture document with shapes the readers are expected to reject. The fixture writer
// fills n through the reference, so it must run before the handles in n are used.
DocumentWriter awkward_writer(ReaderNodes& n) {
    DocumentWriter w = encoded::named_classes::testing::reader_writer(n);
    // Applies an inverse to the handle n.inverse_p. The test looks for the message about the
    // object-inverse shape only when this writer was used.
    uint32_t nested = w.object_inverse_of(n.inverse_p);
    w.axiom(w.sub_object_property_of(nested, n.q));
    const uint32_t with_class = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({n.a, n.c})});
    // Gives the one-of node two set fields, where the node above has a single one.
    const uint32_t two_fields = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({n.a}), DocumentWriter::set({n.b})});
    // Each odd node becomes the class of an assertion, so it is used by an axiom and does not just
    // sit in the node table.
    for (uint32_t h : {with_class, two_fields})
        w.axiom(w.add(NodeTag::ClassAssertion, {DocumentWriter::node(h), DocumentWriter::node(n.a), DocumentWriter::set({})}));
    return w;
}

TEST(NamedClassReadersItemView, BothViewsAnswerAlike) {
    const encoded::AnonymousScopeMap map{{encoded::named_classes::testing::scope_of(7),
                                          encoded::named_classes::testing::scope_of(9)}};
    const std::vector<encoded::AnonymousScopeMap> maps{map};
    ReaderNodes n;
    for (bool awkward : {false, true}) {
        DocumentWriter w = awkward ? awkward_writer(n) : encoded::named_classes::testing::reader_writer(n);
        const EncodedDocument doc = w.finish();
        const auto bytes = encoded::named_classes::testing::unchecked_view(doc);
        // The key of n.x is computed under the same maps that the readers get below. A key made
        // without them would carry the unmapped scope, and the lookup of the individual would not
        // match.
        const auto symbols = encoded::named_classes::testing::reader_symbols(
            bytes, {encoded::named_classes::testing::canonical_key(bytes, w.node_id(n.x), maps)});
        const std::string transcript = transcript_both(doc, symbols, maps);
        // The transcript covers successes and failures of every reader.
        EXPECT_NE(transcript.find("nominal: true"), std::string::npos);
        EXPECT_NE(transcript.find("inverse"), std::string::npos);
        // The expected number is worked out from the symbols and the mapped key instead of being
        // written down, so it stays right if the fixture gains other symbols.
        EXPECT_NE(transcript.find("individual+: " +
                                  std::to_string(encoded::named_classes::testing::individual_symbol_of_key(
                                      symbols, encoded::named_classes::testing::canonical_key(bytes, w.node_id(n.x),
                                                                                               maps)))),
                  std::string::npos);
        EXPECT_NE(transcript.find("error NATIVE_ENCODED_INVARIANT"), std::string::npos);
        if (awkward) {
            EXPECT_NE(transcript.find("object-inverse expression no longer has schema-2 shape"), std::string::npos);
        }
    }
}

// Changes at most one byte per round and requires only that both views agree; whether a given read
// succeeds or fails does not matter here.
TEST(NamedClassReadersItemView, BothViewsAgreeOnDamagedColumns) {
    ReaderNodes n;
    DocumentWriter w = encoded::named_classes::testing::reader_writer(n);
    const EncodedDocument doc = w.finish();
    const auto bytes = encoded::named_classes::testing::unchecked_view(doc);
    // No maps are given for the key, because the transcripts below are also taken without maps.
    const auto symbols = encoded::named_classes::testing::reader_symbols(
        bytes, {encoded::named_classes::testing::canonical_key(bytes, w.node_id(n.x))});
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 40; ++round) {
        EncodedDocument mutated = doc;
        // Picks an index from 2 to kColumnCount - 1; the first two columns are left as they are.
        auto& column = mutated.columns[2 + rng() % (encoded::kColumnCount - 2)];
        // The mask lies between 1 and 255 and is never zero, so the chosen byte really changes:
        // 0x10 with mask 0x01 becomes 0x11. If the column is empty, the round compares the
        // undamaged document.
        if (!column.empty()) column[rng() % column.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        transcript_both(mutated, symbols, {});
    }
}

}  // namespace named_class_readers_item_view_test
}  // namespace tarnwick::testing
