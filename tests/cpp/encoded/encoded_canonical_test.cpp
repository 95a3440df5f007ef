// Canonical encoding, digests, scope maps and accessors over validated
// documents: byte-for-byte hand-computed encodings, agreement with the
// writer's own independent encoding on every node, budget charges and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded {
namespace encoded_canonical_test {

using testing::DocumentWriter;
using testing::EncodedDocument;
using testing::validate;

// Both limits sit at half the counter's range, far beyond what a write in these tests charges, and
// a charge added to a counter at the limit still has room before it wraps. A test that uses this
// budget can read the exact work and owned bytes afterwards, or see the depth or scope-map bound
// refuse a write by itself.
lib::CompileBudget big_budget() {
    return lib::CompileBudget{.stage = &lib::kNamedClassStage, .work_limit = UINT64_MAX / 2,
                              .owned_byte_limit = UINT64_MAX / 2};
}

// Reads two hex digits at every third character, so the bytes must be parted by exactly one
// character. "01 02 01 61" has 11 characters and is read at 0, 3, 6 and 9, giving four bytes.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    // The condition comes to i < text.size(), without a subtraction that would wrap on an empty
    // text.
    for (size_t i = 0; i + 1 < text.size() + 1; i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// The size of a LEB128 encoding, looked up by leading zero bits, against the
// encoding written out seven bits at a time, at each size's two edges.
TEST(EncodedCanonical, Leb128SizeMatchesTheWrittenEncoding) {
    // Counts by shifting until nothing is left. The do-while gives the value 0 its one byte, where
    // a plain while loop would count none.
    auto written = [](uint64_t v) {
        uint64_t bytes = 0;
        do {
            v >>= 7;
            ++bytes;
        } while (v != 0);
        return bytes;
    };
    std::vector<uint64_t> values = {0, 1, UINT64_MAX, UINT64_MAX - 1};
    // The steps run from 7 to 63 bits. 127 is the last one-byte value and 128 the first of two
    // bytes; at the top, 2^63 - 1 takes nine bytes and 2^63 takes ten, as UINT64_MAX does.
    for (int bits = 7; bits < 64; bits += 7) {
        values.push_back((uint64_t(1) << bits) - 1);
        values.push_back(uint64_t(1) << bits);
    }
    for (uint64_t v : values) EXPECT_EQ(leb128_size(v), written(v)) << v;
}

// The document's node IDs put children first: the IRI is node 1, the Entity node 2 and the
// Declaration node 3. The expected bytes are spelled out by hand, so an error shared by the
// encoder and the fixture's writer would still show here.
TEST(EncodedCanonical, HandComputedEncodings) {
    DocumentWriter w;
    uint32_t e = w.entity("class", "a");
    w.root(RootKind::axiom, w.declaration(e));
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    auto iri = write_canonical_node(*view, 1, {}, 0, nullptr, budget);
    ASSERT_TRUE(iri.ok());
    // Tag 01, then the text field: kind 02, length 01 and the letter 61. These four bytes come
    // back inside both of the following encodings.
    EXPECT_EQ(*iri, hex("01 02 01 61"));
    auto entity = write_canonical_node(*view, 2, {}, 0, nullptr, budget);
    ASSERT_TRUE(entity.ok());
    // Tag 02, the word "class" as kind 05 with length 05, then the IRI as a node field: kind 01,
    // length 04 and the four bytes of node 1. A reference is written as the whole child with its
    // length before it, not as an ID, so the bytes do not depend on how a document numbers its
    // nodes.
    EXPECT_EQ(*entity, hex("02 05 05 63 6c 61 73 73 01 04 01 02 01 61"));
    auto decl = write_canonical_node(*view, 3, {}, 0, nullptr, budget);
    ASSERT_TRUE(decl.ok());
    // Tag 3c is 60. The node field carries 0e, or 14, as the length of the Entity, and the empty
    // annotation set closes the node as kind 06 with count 00. That makes 1 + 2 + 14 + 2 = 19
    // bytes.
    EXPECT_EQ(*decl, hex("3c 01 0e 02 05 05 63 6c 61 73 73 01 04 01 02 01 61 06 00"));
    EXPECT_EQ(decl->size(), 19u);
}

// An integer field is its kind 04 followed directly by the LEB128 value, with no length before it.
// 300 leaves 0x2c in the low seven bits, written as ac with the continuation bit, and 300 >> 7 = 2
// follows, hence "ac 02". 127 and 128 stand on the two sides of the step from one byte to two.
TEST(EncodedCanonical, IntegersAndEmptyCollections) {
    struct Case {
        uint64_t value;
        const char* encoded;
    };
    for (const Case& c : {Case{0, "04 00"}, Case{127, "04 7f"}, Case{128, "04 80 01"}, Case{300, "04 ac 02"}}) {
        DocumentWriter w;
        uint32_t p = w.entity("object_property", "p"), k = w.entity("class", "k");
        uint32_t card = w.add(NodeTag::ObjectMinCardinality, {DocumentWriter::integer(c.value), DocumentWriter::node(p), DocumentWriter::node(k)});
        w.root(RootKind::axiom, w.sub_class_of(k, card));
        EncodedDocument doc = w.finish();
        auto view = validate(doc);
        ASSERT_TRUE(view.ok()) << view.error().message;
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        auto bytes = write_canonical_node(*view, w.node_id(card), {}, 0, nullptr, budget);
        ASSERT_TRUE(bytes.ok());
        // The tag of ObjectMinCardinality comes first, and the cardinality is its first field, so
        // the integer's bytes start at offset 1.
        std::vector<uint8_t> expected = {0x26};
        auto tail = hex(c.encoded);
        expected.insert(expected.end(), tail.begin(), tail.end());
        ASSERT_GE(bytes->size(), expected.size());
        // Only the front of the node is compared with the hand-written bytes; the property and
        // class after it are covered by the comparison of the whole node with the writer's bytes
        // below.
        EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->begin() + expected.size()), expected) << c.value;
        EXPECT_EQ(*bytes, w.canonical_bytes(card));
    }
}

// Every node of mixed and random documents encodes exactly as the writer
// encoded it on its own, in the byte view.
TEST(EncodedCanonical, AgreesWithTheWriterOnEveryNode) {
    DocumentWriter w = testing::mixed_writer();
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // The writer's handles count from zero and the document's node IDs from one, so each handle
    // goes through node_id before it reaches the encoder, while canonical_bytes takes the handle
    // itself.
    for (uint32_t h = 0; h < w.node_count(); ++h) {
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        auto bytes = write_canonical_node(*view, w.node_id(h), {}, 0, nullptr, budget);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        EXPECT_EQ(*bytes, w.canonical_bytes(h)) << h;
    }
}

// Writers lend the thread's byte buffer and frames to one another: a writer
// made while another holds them, a write stopped by its limit part way, and
// a node too long for the kept buffer must each leave every later node's
// bytes (and digest) as a fresh writer writes them.
TEST(EncodedCanonical, WritersSharingTheThreadsBuffersKeepEachNodesBytes) {
    DocumentWriter w = testing::mixed_writer();
    // The text is 70004 bytes with its "urn:", which makes this the node that outgrows the kept
    // buffer. Its IRI, its Entity and the Declaration below all carry that length, and the loops
    // over the handles meet all three.
    const uint32_t long_entity = w.entity("class", "urn:" + std::string(70000, 'l'));
    w.root(RootKind::axiom, w.declaration(long_entity));
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const uint32_t count = w.node_count();
    lib::CompileBudget outer_stage = big_budget();
    StageCanonicalBudget outer_budget{.budget = outer_stage, .depth = 512, .scope_maps = 32};
    // This writer is made once and used for each node in both rounds, so whatever an earlier node
    // left in its buffer or frames would show up in the bytes of a later one.
    CanonicalWriter<ByteView, StageCanonicalBudget> outer(*view, {}, nullptr, outer_budget);
    // Long, short, stopped, short again, in every order the loop meets them.
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t h = 0; h < count; ++h) {
            const std::vector<uint8_t> expected = w.canonical_bytes(h);
            auto held = outer.write_node(w.node_id(h), 0);
            ASSERT_TRUE(held.ok()) << held.error().message;
            EXPECT_EQ(*held, expected) << h;
            // An inner writer while the outer one holds the thread's buffers.
            lib::CompileBudget stage = big_budget();
            StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
            auto inner = write_canonical_node(*view, w.node_id(h), {}, 0, nullptr, budget);
            ASSERT_TRUE(inner.ok()) << inner.error().message;
            EXPECT_EQ(*inner, expected) << h;
            // The same writer writes the node again after the inner one has finished, so an inner
            // writer that disturbed what the outer one holds is noticed within the same step.
            auto viewed = outer.write_node_view(w.node_id(h), 0);
            ASSERT_TRUE(viewed.ok());
            EXPECT_TRUE(std::equal(viewed->begin(), viewed->end(), expected.begin(), expected.end())) << h;
            // Half the node's size is below its size, and every byte written is charged at least
            // once, so this write has to fail. Sizes above 2 give a limit of at least 1, which
            // leaves the write some allowance to begin with; a node of 3 bytes gets the limit 1.
            if (round == 1 && expected.size() > 2) {
                lib::CompileBudget tight{.stage = &lib::kProfileStage, .work_limit = UINT64_MAX / 2,
                                         .owned_byte_limit = expected.size() / 2};
                StageCanonicalBudget stopped{.budget = tight, .depth = 512, .scope_maps = 32};
                EXPECT_FALSE(write_canonical_node(*view, w.node_id(h), {}, 0, nullptr, stopped).ok()) << h;
            }
        }
    }
    const uint32_t long_node = w.node_id(long_entity);
    for (uint32_t h = 0; h < count; ++h) {
        // The outer writer gone, each call borrows the buffers afresh.
        for (uint32_t node : {long_node, w.node_id(h)}) {
            lib::CompileBudget stage = big_budget();
            StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
            auto digest = canonical_node_digest(*view, node, {}, budget);
            ASSERT_TRUE(digest.ok()) << digest.error().message;
            // The digest is compared with the writer's bytes, which are found by handle, so the ID
            // has to be led back to the handle it came from. When h is long_entity itself, both
            // passes name the same node and the answer is the same.
            const uint32_t handle = node == long_node ? long_entity : h;
            EXPECT_EQ(*digest, common::sha256_digest(std::span<const uint8_t>(w.canonical_bytes(handle)))) << h;
        }
    }
}

// The charges are part of the contract: they decide which documents a given limit admits, so a
// faster way of writing must still arrive at these totals.
TEST(EncodedCanonical, ChargesWorkAndOwnedBytesAsDocumented) {
    EncodedDocument doc = testing::declaration_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    auto decl = write_canonical_node(*view, 3, {}, 0, nullptr, budget);
    ASSERT_TRUE(decl.ok());
    // Work: 3 nodes + 5 field rows. Owned: 19 + 14 + 4 pushed, plus the
    // Entity's 14 bytes and the IRI's 4 appended to their parents.
    EXPECT_EQ(stage.work, 8u);
    // The sum is 37. Seen per byte, the Declaration's own 5 are charged once, the Entity's own 10
    // twice and the IRI's 4 three times: 5 + 20 + 12 = 37.
    EXPECT_EQ(stage.owned_bytes, 19u + 14 + 4);
    // Limits pass at equality, fail one below.
    for (uint64_t work_limit : {uint64_t{8}, uint64_t{7}}) {
        // The stage named in the budget supplies the words of the error message, so the same write
        // under another stage fails with another text.
        lib::CompileBudget s{.stage = &lib::kRoleCharacteristicStage, .work_limit = work_limit,
                             .owned_byte_limit = 1000};
        StageCanonicalBudget b{.budget = s, .depth = 512, .scope_maps = 32};
        auto r = write_canonical_node(*view, 3, {}, 0, nullptr, b);
        EXPECT_EQ(r.ok(), work_limit == 8);
        if (!r.ok()) {
            EXPECT_EQ(r.error().message, "role-characteristic compilation exceeds its work limit");
        }
    }
    // One byte below the 37 that the write needs, with work to spare, so that only the owned-byte
    // limit can stop it.
    lib::CompileBudget s{.stage = &lib::kProfileStage, .work_limit = 1000, .owned_byte_limit = 36};
    StageCanonicalBudget b{.budget = s, .depth = 512, .scope_maps = 32};
    auto r = write_canonical_node(*view, 3, {}, 0, nullptr, b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "profile compilation exceeds its owned-byte limit");
}

// A long scalar in place is charged as one run, but under a limit that
// falls inside it the writer stops at the very byte the byte-by-byte charges
// stop at: the counter then stands at the limit, with the owned-byte message.
TEST(EncodedCanonical, ALongScalarStopsAtTheByteWhereItsLimitFalls) {
    DocumentWriter w;
    // 200 is above 127, so the length takes two LEB128 bytes, c8 01. That is why four bytes, not
    // three, precede the text.
    const std::string lexical(200, 'x');
    const uint32_t literal = w.literal(lexical, w.entity("datatype", "urn:t"));
    w.root(RootKind::axiom, w.add(NodeTag::AnnotationAssertion, {DocumentWriter::node(w.entity("annotation_property", "urn:l")),
                                                                  DocumentWriter::node(w.iri("urn:s")),
                                                                  DocumentWriter::node(literal), DocumentWriter::set({})}));
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    // This unhindered run supplies the total that the loop below counts up to. If the way of
    // charging changes, the loop follows it without a new constant.
    lib::CompileBudget whole = big_budget();
    StageCanonicalBudget whole_budget{.budget = whole, .depth = 512, .scope_maps = 32};
    ASSERT_TRUE(write_canonical_node(*view, w.node_id(literal), {}, 0, nullptr, whole_budget).ok());
    // The literal's tag, the text's kind and its two length bytes come first.
    const uint64_t before_text = 4;
    // Each limit from zero to the total is tried, and only the total itself may pass. The work
    // limit stays far above what one literal costs, so a refusal here is due to owned bytes.
    for (uint64_t limit = 0; limit <= whole.owned_bytes; ++limit) {
        lib::CompileBudget stage{.stage = &lib::kProfileStage, .work_limit = 1000000, .owned_byte_limit = limit};
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        auto r = write_canonical_node(*view, w.node_id(literal), {}, 0, nullptr, budget);
        ASSERT_EQ(r.ok(), limit == whole.owned_bytes) << limit;
        if (r.ok()) continue;
        EXPECT_EQ(r.error().message, "profile compilation exceeds its owned-byte limit") << limit;
        // This covers the limits 0 to 203, which fall in the four leading bytes or inside the
        // text. Charging the text as one refused run would leave the counter at 4 for a limit of
        // 100, where 100 is required. From 204 on, in the datatype after the text, only the
        // failure and its message are checked.
        if (limit < before_text + lexical.size()) {
            EXPECT_EQ(stage.owned_bytes, limit) << limit;
        }
    }
}

// Nested nodes whose length prefixes take one, two and three bytes: the
// bytes, the entity catalog and the charges are those of writing every node
// on its own and appending it to its parent (each node's length charged once
// more per ancestor), and the owned-byte limit holds at equality.
TEST(EncodedCanonical, LongNestedNodesKeepTheirBytesAndCharges) {
    // The lengths are chosen for the prefixes. 120 gives a text of 124 bytes and an IRI node of 2
    // + 1 + 124 = 127, the largest with a one-byte prefix, inside an Entity of 137 bytes that
    // needs two. 126 gives an IRI node of 134, past that edge, and 16380 gives a text of 16384,
    // the first length that takes three bytes.
    for (size_t length : {size_t{120}, size_t{126}, size_t{127}, size_t{300}, size_t{16380}, size_t{20000}}) {
        DocumentWriter w;
        const std::string iri = "urn:" + std::string(length, 'i');
        const uint32_t entity = w.entity("class", iri);
        const uint32_t decl = w.declaration(entity);
        w.root(RootKind::axiom, decl);
        EncodedDocument doc = w.finish();
        auto view = validate(doc);
        ASSERT_TRUE(view.ok()) << view.error().message;
        const std::vector<uint8_t> expected = w.canonical_bytes(decl);
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        auto bytes = write_canonical_node(*view, w.node_id(decl), {}, 0, nullptr, budget);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        EXPECT_EQ(*bytes, expected) << length;
        auto entity_bytes = write_canonical_node(*view, w.node_id(entity), {}, 0, nullptr, budget);
        ASSERT_TRUE(entity_bytes.ok());
        EXPECT_EQ(*entity_bytes, w.canonical_bytes(entity));
        // The IRI node: its tag, the text's kind, length and bytes.
        const uint64_t iri_size = 2 + leb128_size(iri.size()) + iri.size();
        // Each node's length counts once for itself, and the longer encodings already contain the
        // shorter ones. For length 120 that is 143 + 137 + 127 = 407.
        const uint64_t owned = expected.size() + entity_bytes->size() + iri_size;
        lib::CompileBudget counted = big_budget();
        StageCanonicalBudget counted_budget{.budget = counted, .depth = 512, .scope_maps = 32};
        ASSERT_TRUE(write_canonical_node(*view, w.node_id(decl), {}, 0, nullptr, counted_budget).ok());
        EXPECT_EQ(counted.owned_bytes, owned) << length;
        // Work counts nodes and field rows, not bytes: three nodes and five rows give 8 for a text
        // of any length.
        EXPECT_EQ(counted.work, 8u);

        // The same write under the other budget type, this time with a catalog to fill. The bytes
        // must not change because a catalog is kept.
        FingerprintBudget fingerprint;
        fingerprint.limits = FingerprintLimits{.owned_byte_limit = UINT64_MAX / 2, .work_limit = UINT64_MAX / 2};
        EntityCatalog catalog;
        auto cataloged = write_canonical_node(*view, w.node_id(decl), {}, 0, &catalog, fingerprint);
        ASSERT_TRUE(cataloged.ok());
        EXPECT_EQ(*cataloged, expected);
        // Of the three nodes only the Entity is entered, with its own encoding, without the length
        // prefix it has inside the Declaration.
        ASSERT_EQ(catalog.size(), 1u);
        EXPECT_EQ(catalog[0], *entity_bytes);
        // The catalog entry is charged on top of the writing: its bytes and a flat 24. For length
        // 120 that is 407 + 24 + 137 = 568.
        EXPECT_EQ(fingerprint.owned_bytes_used, owned + 24 + entity_bytes->size());

        // The last charges are the prefixes and lengths of the two nested
        // nodes: every limit below the total stops there with the message.
        const uint64_t from = owned > 2 * length + 40 ? owned - 2 * length - 40 : 0;
        for (uint64_t limit = from; limit <= owned; ++limit) {
            lib::CompileBudget s{.stage = &lib::kProfileStage, .work_limit = 1000, .owned_byte_limit = limit};
            StageCanonicalBudget b{.budget = s, .depth = 512, .scope_maps = 32};
            auto r = write_canonical_node(*view, w.node_id(decl), {}, 0, nullptr, b);
            ASSERT_EQ(r.ok(), limit == owned) << length << " " << limit;
            if (!r.ok()) {
                EXPECT_EQ(r.error().message, "profile compilation exceeds its owned-byte limit");
                // Only an upper bound is asked for here, unlike the long scalar's test, which
                // requires the counter to stand exactly at the limit.
                EXPECT_LE(s.owned_bytes, limit);
            }
        }
    }
}

// A component appended to a buffer that already holds bytes: the bytes
// before it stay, and a failure inside a referenced node leaves the buffer
// as it stood before that node.
TEST(EncodedCanonical, ComponentsAppendToTheCallersBuffer) {
    DocumentWriter w;
    const uint32_t entity = w.entity("class", "urn:" + std::string(300, 'c'));
    w.root(RootKind::axiom, w.declaration(entity));
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // The component is built by hand as a reference to the Entity, so the call starts at a field's
    // value and not at a whole node.
    const ResolvedComponent<ByteView> component = ResolvedNode{w.node_id(entity)};
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    CanonicalBytes out = {0xaa, 0xbb};
    ASSERT_TRUE(write_canonical_component(out, *view, component, {}, 1, false, nullptr, budget).ok());
    std::vector<uint8_t> expected = {0xaa, 0xbb, 0x01};
    const auto entity_bytes = w.canonical_bytes(entity);
    // The kind 01 is followed by the Entity's length as two LEB128 bytes. The Entity has 319 bytes
    // here: 319 & 0x7f is 0x3f, written as bf, and 319 >> 7 is 2. These two lines hold only for
    // sizes from 128 to 16383, so a much shorter or longer IRI above would need another form.
    expected.push_back(static_cast<uint8_t>(0x80 | (entity_bytes.size() & 0x7f)));
    expected.push_back(static_cast<uint8_t>(entity_bytes.size() >> 7));
    expected.insert(expected.end(), entity_bytes.begin(), entity_bytes.end());
    EXPECT_EQ(out, expected);

    // 20 bytes are far fewer than the Entity's 319, so the write breaks off inside the referenced
    // node, after the component's kind has been written.
    lib::CompileBudget tight{.stage = &lib::kProfileStage, .work_limit = 1000, .owned_byte_limit = 20};
    StageCanonicalBudget tight_budget{.budget = tight, .depth = 512, .scope_maps = 32};
    CanonicalBytes partial = {0xaa, 0xbb};
    auto failed = write_canonical_component(partial, *view, component, {}, 1, false, nullptr, tight_budget);
    ASSERT_FALSE(failed.ok());
    // The kind byte 01 was written before the node was entered and stays. Only the node's partial
    // bytes are taken back, so a caller that wants its first two bytes alone must cut the buffer
    // itself.
    EXPECT_EQ(partial, (CanonicalBytes{0xaa, 0xbb, 0x01}));
}

TEST(EncodedCanonical, DepthLimitAndDeepDocumentsWithoutRecursion) {
    // The root is at depth 0; with 512 complements the Entity is at depth
    // 513 and the IRI at 514. A limit of 514 admits it, 513 does not.
    EncodedDocument doc = testing::deep_complement_document(512);
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // Children are numbered before their parents, so the outermost node has the highest ID, which
    // equals the node count because IDs start at one.
    const uint32_t root = static_cast<uint32_t>(view->node_count);
    for (uint64_t limit : {uint64_t{514}, uint64_t{513}}) {
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = limit, .scope_maps = 32};
        auto r = write_canonical_node(*view, root, {}, 0, nullptr, budget);
        EXPECT_EQ(r.ok(), limit == 514);
        if (!r.ok()) {
            EXPECT_EQ(r.error().message, "encoded provenance canonicalization exceeds its depth limit");
        }
    }
    // 20000 levels would need as many nested calls from a recursive writer. The charges need the
    // large budget as well: each byte is charged again for every ancestor, and with at least 3
    // bytes a level they come to 600 million or more.
    EncodedDocument deep = testing::deep_complement_document(20000);
    auto deep_view = validate(deep);
    ASSERT_TRUE(deep_view.ok());
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 1000000, .scope_maps = 32};
    auto r = write_canonical_node(*deep_view, static_cast<uint32_t>(deep_view->node_count), {}, 0, nullptr, budget);
    ASSERT_TRUE(r.ok());
    // Each complement adds at least a tag, a kind and one length byte, so 20000 of them give 60000
    // bytes before the innermost Entity is counted.
    EXPECT_GT(r->size(), 60000u);
}

// The two axioms differ only in their annotation set. What leaves annotations out must agree on
// them, and what keeps annotations must tell them apart.
TEST(EncodedCanonical, AnnotationFreeRootsAndDigests) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "A"), b = w.entity("class", "B");
    uint32_t label = w.entity("annotation_property", "label");
    uint32_t note = w.annotation(label, w.iri("x"));
    uint32_t plain = w.sub_class_of(a, b);
    uint32_t annotated = w.sub_class_of(a, b, {note});
    w.root(RootKind::axiom, plain);
    w.root(RootKind::axiom, annotated);
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    auto free_plain = write_annotation_free_root(*view, w.node_id(plain), {}, budget);
    auto free_annotated = write_annotation_free_root(*view, w.node_id(annotated), {}, budget);
    ASSERT_TRUE(free_plain.ok() && free_annotated.ok());
    EXPECT_EQ(*free_plain, *free_annotated);
    // Leaving the annotations out means writing the set as empty, not dropping the field, so the
    // result equals the full encoding of the axiom that had none.
    EXPECT_EQ(*free_plain, w.canonical_bytes(plain));
    // In spite of its name, this digest is taken over the annotation-free bytes: both roots give
    // the digest of the plain one. To tell annotated axioms apart, canonical_node_digest is the
    // one to use.
    auto d1 = canonical_annotated_root_digest(*view, w.node_id(plain), budget);
    auto d2 = canonical_annotated_root_digest(*view, w.node_id(annotated), budget);
    ASSERT_TRUE(d1.ok() && d2.ok());
    EXPECT_EQ(*d1, *d2);
    EXPECT_EQ(*d1, common::sha256_digest(w.canonical_bytes(plain)));
    auto n1 = canonical_node_digest(*view, w.node_id(plain), {}, budget);
    auto n2 = canonical_node_digest(*view, w.node_id(annotated), {}, budget);
    ASSERT_TRUE(n1.ok() && n2.ok());
    EXPECT_NE(*n1, *n2);
    EXPECT_EQ(*n2, common::sha256_digest(w.canonical_bytes(annotated)));
    // A budget that pays for the writing but not for hashing its bytes.
    lib::CompileBudget exact = big_budget();
    StageCanonicalBudget probe{.budget = exact, .depth = 512, .scope_maps = 32};
    ASSERT_TRUE(write_canonical_node(*view, w.node_id(plain), {}, 0, nullptr, probe).ok());
    lib::CompileBudget tight{.stage = &lib::kNamedClassStage, .work_limit = exact.work,
                             .owned_byte_limit = UINT64_MAX / 2};
    StageCanonicalBudget tight_budget{.budget = tight, .depth = 512, .scope_maps = 32};
    auto failed = canonical_node_digest(*view, w.node_id(plain), {}, tight_budget);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "named-class compilation exceeds its work limit");
    // A node that is not a root with an annotation set.
    auto not_root = write_annotation_free_root(*view, w.node_id(a), {}, budget);
    ASSERT_FALSE(not_root.ok());
    EXPECT_EQ(not_root.error().message, "encoded top-level annotation field is not a collection");
}

using testing::scope_of;

TEST(EncodedCanonical, ScopeMapsCheckAndReplace) {
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    const Scope S = scope_of(1), T = scope_of(2), U = scope_of(3);
    // The outer list holds maps that are applied one after another, and each map is a sorted list
    // of source and target rows.
    std::vector<AnonymousScopeMap> st_tu = {{{S, T}}, {{T, U}}};
    ASSERT_TRUE(check_anonymous_scope_maps(st_tu, budget).ok());
    // Checking costs work even when the maps are in order: two maps of one row each come to 4.
    EXPECT_EQ(stage.work, 2u + 1 + 1);
    // Each map is applied once, in list order, to the result of the one before: S becomes T in the
    // first and T becomes U in the second.
    EXPECT_EQ(*replace_anonymous_scope(S, st_tu, budget), U);
    // With the maps swapped, the first knows no S and leaves it, and the second makes it T. The
    // result is not looked up again in earlier maps, so the order of the list matters to callers.
    std::vector<AnonymousScopeMap> tu_st = {{{T, U}}, {{S, T}}};
    EXPECT_EQ(*replace_anonymous_scope(S, tu_st, budget), T);
    std::vector<AnonymousScopeMap> none;
    // With no maps, neither the check nor the replacement may charge anything, so documents
    // without replacements cost the same as before the calls.
    const uint64_t before = stage.work;
    ASSERT_TRUE(check_anonymous_scope_maps(none, budget).ok());
    EXPECT_EQ(*replace_anonymous_scope(S, none, budget), S);
    EXPECT_EQ(stage.work, before);
    struct Bad {
        std::vector<AnonymousScopeMap> maps;
    };
    // One map for each broken rule: a row that maps S to itself, two rows with the same source S,
    // and sources out of order, T before S. The lookup relies on a binary search, which needs
    // sorted, unique sources.
    for (const auto& maps : {std::vector<AnonymousScopeMap>{{{S, S}}}, std::vector<AnonymousScopeMap>{{{S, T}, {S, U}}},
                             std::vector<AnonymousScopeMap>{{{T, U}, {S, U}}}}) {
        auto r = check_anonymous_scope_maps(maps, budget);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "anonymous-scope replacements are not sorted unique or contain identity rows");
    }
    // 33 empty maps are one more than the budget's 32. The count is checked before any work is
    // charged, hence the zero below, and with one map removed the list passes at equality, empty
    // maps included.
    std::vector<AnonymousScopeMap> many(33);
    lib::CompileBudget fresh = big_budget();
    StageCanonicalBudget counted{.budget = fresh, .depth = 512, .scope_maps = 32};
    auto too_many = check_anonymous_scope_maps(many, counted);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().message, "anonymous-scope map count exceeds its limit");
    EXPECT_EQ(fresh.work, 0u);
    many.pop_back();
    ASSERT_TRUE(check_anonymous_scope_maps(many, counted).ok());
    // Lookup work: 1 for up to 2 rows, 2 for 3 or 4, 3 for 5 to 8.
    EXPECT_EQ(scope_lookup_work(0), 1u);
    EXPECT_EQ(scope_lookup_work(2), 1u);
    EXPECT_EQ(scope_lookup_work(3), 2u);
    EXPECT_EQ(scope_lookup_work(4), 2u);
    EXPECT_EQ(scope_lookup_work(5), 3u);
    EXPECT_EQ(scope_lookup_work(8), 3u);
    EXPECT_EQ(scope_lookup_work(9), 4u);
}

// Binary search against a linear scan over random sorted maps.
TEST(EncodedCanonical, ScopeLookupMatchesLinearScan) {
    // The seed is fixed, so a failing round comes back the same in the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> sources;
        for (int i = 0; i < 12; ++i) sources.push_back(static_cast<uint8_t>(rng() % 40));
        // Up to 12 draws below 40 may repeat and come unordered, and check_anonymous_scope_maps
        // refuses both, so the sources are sorted and made unique first.
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        AnonymousScopeMap map;
        // The targets lie from 100 to 139, away from all sources, so no row maps a scope to itself
        // and a replaced scope cannot be mistaken for one left alone.
        for (uint8_t s : sources) map.push_back({scope_of(s), scope_of(static_cast<uint8_t>(s + 100))});
        std::vector<AnonymousScopeMap> maps = {map};
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        ASSERT_TRUE(check_anonymous_scope_maps(maps, budget).ok());
        // The probes go past the largest possible source, 39, so each round also searches for
        // scopes that lie beyond the last row.
        for (uint8_t probe = 0; probe < 45; ++probe) {
            Scope expected = scope_of(probe);
            for (auto& row : map)
                if (row.source == expected) {
                    expected = row.target;
                    break;
                }
            EXPECT_EQ(*replace_anonymous_scope(scope_of(probe), maps, budget), expected);
        }
    }
}

TEST(EncodedCanonical, ScopeReplacedInsideEncoding) {
    DocumentWriter w = testing::mixed_writer();
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    Scope original{};
    // The bytes 0 to 31 are the scope that the mixed document gives its anonymous individual. The
    // map's source must equal it in all 32 bytes, or nothing would be replaced.
    for (int i = 0; i < 32; ++i) original[i] = static_cast<uint8_t>(i);
    const Scope target = scope_of(0xee);
    std::vector<AnonymousScopeMap> maps = {{{original, target}}};
    uint8_t key[32];
    std::copy(target.begin(), target.end(), key);
    // A second writer builds the same individual directly with the target scope. Its bytes are
    // what the mapped write of the first document must give; the document itself is not changed.
    DocumentWriter mapped;
    uint32_t anon = mapped.anonymous_individual(key, "k1");
    // Find the anonymous individual's ID: the only tag-3 node.
    uint32_t id = 0;
    for (uint32_t n = 1; n <= view->node_count; ++n)
        if (read_node(*view, n)->tag == 3) id = n;
    ASSERT_NE(id, 0u);
    lib::CompileBudget stage = big_budget();
    StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
    auto bytes = write_canonical_node(*view, id, maps, 0, nullptr, budget);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, mapped.canonical_bytes(anon));
    auto unmapped = write_canonical_node(*view, id, {}, 0, nullptr, budget);
    ASSERT_TRUE(unmapped.ok());
    // Without maps the field still starts with kind 03 and length 0x20, the 32 bytes of a scope.
    // The mapped and unmapped encodings therefore differ in the scope's bytes and not in the
    // node's layout.
    EXPECT_EQ(std::vector<uint8_t>(unmapped->begin() + 1, unmapped->begin() + 3), (std::vector<uint8_t>{0x03, 0x20}));
}

TEST(EncodedAccessors, ReadersAndResolution) {
    EncodedDocument doc = testing::declaration_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    auto zero = read_node(*view, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().message, "encoded node IDs are one-based and nonzero");
    auto last = read_node(*view, 3);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->tag, 60);
    EXPECT_EQ(last->arity(), 2u);
    auto beyond = read_node(*view, 4);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().message, "encoded node ID is out of range");
    // Rows and node IDs past the end are treated differently: a root, field or item row past the
    // end is a success with no value, while a node ID past the end is an error. Loops over rows
    // can use this as their stop.
    EXPECT_FALSE(read_root(*view, 1)->has_value());
    EXPECT_EQ((*read_root(*view, 0))->node_id, 3u);
    EXPECT_FALSE(read_field_component(*view, 5)->has_value());
    EXPECT_TRUE(read_field_component(*view, 4)->has_value());
    EXPECT_FALSE(read_item_component(*view, 0)->has_value());

    struct Case {
        ComponentRow row;
        const char* message;  // nullptr: resolves
    };
    using K = ComponentKind;
    // The rows are built by hand against a document with 6 scalar bytes, no items and 3 nodes.
    // UINT64_MAX with length 2 would wrap to the end 1 and pass a plain range check, so overflow
    // has its own message. The node value 2^32 would become 0 if cut to 32 bits, so its width is
    // checked before the ID.
    const std::vector<Case> cases = {
        {{K::none, 0, 0}, nullptr},
        {{K::none, 0, 1}, "validated none component has a payload"},
        {{K::text, 0, 6}, nullptr},
        {{K::text, 1, 6}, "validated scalar range exceeds the scalar arena"},
        {{K::bytes, UINT64_MAX, 2}, "validated scalar range overflowed"},
        {{K::canonical_set, 0, 0}, nullptr},
        {{K::canonical_set, 0, 1}, "validated collection range exceeds the item columns"},
        {{K::sequence, UINT64_MAX, 1}, "validated collection range overflowed"},
        {{K::node, uint64_t(1) << 32, 0}, "validated component node ID exceeds u32"},
        {{K::node, 0, 0}, "encoded node IDs are one-based and nonzero"},
        {{K::node, 4, 0}, "encoded node ID is out of range"},
        {{K::node, 3, 0}, nullptr},
    };
    for (const Case& c : cases) {
        auto r = resolve_component(*view, c.row);
        if (!c.message) {
            EXPECT_TRUE(r.ok()) << int(c.row.kind);
        } else {
            ASSERT_FALSE(r.ok()) << c.message;
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // Mutations after validation surface as invariant errors.
    doc[Column::root_kinds][0] = 4;
    auto root = read_root(*view, 0);
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error().message, "validated encoded root kind is no longer recognized");
    doc[Column::field_kinds][0] = 8;
    auto field = read_field_component(*view, 0);
    ASSERT_FALSE(field.ok());
    EXPECT_EQ(field.error().message, "validated encoded component kind is no longer recognized");
    EXPECT_EQ(field.error().code, "NATIVE_ENCODED_INVARIANT");
}

// The direct readers give what the checked readers give, and refuse every
// row and node the checked readers fail on, so that a caller falling back to
// the checked reader reports its message: here the canonical writer does.
TEST(EncodedAccessors, DirectReadersAgreeOrRefuse) {
    EncodedDocument doc = testing::declaration_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // The range goes one ID beyond both ends, 0 and node_count + 1, so the refusals are compared
    // as well as the three nodes.
    for (uint32_t id = 0; id <= view->node_count + 1; ++id) {
        EncodedNode direct;
        auto checked = read_node(*view, id);
        ASSERT_EQ(direct_read_node(*view, id, direct), checked.ok()) << id;
        if (!checked.ok()) continue;
        EXPECT_EQ(direct.node_id, checked->node_id);
        EXPECT_EQ(direct.tag, checked->tag);
        EXPECT_EQ(direct.first_field_row, checked->first_field_row);
        EXPECT_EQ(direct.end_field_row, checked->end_field_row);
    }
    // The alternatives are compared first, so the std::get calls below cannot meet another type.
    // Scalars must point to the same arena, not just hold equal bytes, and an alternative that is
    // none of the three counts as equal by its index alone.
    const auto same = [](const ResolvedComponent<ByteView>& a, const ResolvedComponent<ByteView>& b) {
        if (a.index() != b.index()) return false;
        if (const auto* n = std::get_if<ResolvedNode>(&a)) return n->node_id == std::get<ResolvedNode>(b).node_id;
        if (const auto* s = std::get_if<ResolvedScalar<ByteView>>(&a)) {
            const auto& t = std::get<ResolvedScalar<ByteView>>(b);
            return s->kind == t.kind && s->offset == t.offset && s->length == t.length &&
                   s->scalar_bytes.data == t.scalar_bytes.data && s->scalar_bytes.size == t.scalar_bytes.size;
        }
        if (const auto* c = std::get_if<ResolvedCollection>(&a)) {
            const auto& d = std::get<ResolvedCollection>(b);
            return c->kind == d.kind && c->first_item_row == d.first_item_row && c->item_count == d.item_count;
        }
        return true;
    };
    // The last round reads the row just past the end. The checked reader succeeds there without a
    // value, and the direct one can only answer with a refusal.
    for (uint64_t row = 0; row <= view->field_count; ++row) {
        ResolvedComponent<ByteView> direct;
        const bool took = direct_resolve_field(*view, row, direct);
        auto read = read_field_component(*view, row);
        ASSERT_TRUE(read.ok());
        if (!read->has_value()) {
            EXPECT_FALSE(took) << row;
            continue;
        }
        auto resolved = resolve_component(*view, **read);
        ASSERT_TRUE(resolved.ok());
        ASSERT_TRUE(took) << row;
        EXPECT_TRUE(same(direct, *resolved)) << row;
    }
    ResolvedComponent<ByteView> none;
    EXPECT_FALSE(direct_resolve_item(*view, 0, none));

    // Field row 0 (the IRI node's text) rewritten after validation.
    auto iri = read_node(*view, 1);
    ASSERT_TRUE(iri.ok());
    ASSERT_EQ(iri->first_field_row, 0u);
    // Values and lengths are stored as eight little-endian bytes for each row, so row 0 takes the
    // bytes 0 to 7 of both columns.
    const auto put = [&](uint8_t kind, uint64_t value, uint64_t length) {
        doc[Column::field_kinds][0] = kind;
        for (size_t k = 0; k < 8; ++k) {
            doc[Column::field_values][k] = static_cast<uint8_t>(value >> (8 * k));
            doc[Column::field_lengths][k] = static_cast<uint8_t>(length >> (8 * k));
        }
    };
    struct Case {
        uint8_t kind;
        uint64_t value, length;
    };
    using K = ComponentKind;
    const auto k = [](K kind) { return static_cast<uint8_t>(kind); };
    const std::vector<Case> cases = {
        {k(K::none), 0, 0},           {k(K::none), 0, 1},          {k(K::none), 1, 0},
        {k(K::text), 0, 1},           {k(K::text), 1, 6},          {k(K::bytes), UINT64_MAX, 2},
        {k(K::canonical_set), 0, 0},  {k(K::sequence), 0, 1},      {k(K::sequence), UINT64_MAX, 1},
        {k(K::node), uint64_t(1) << 32, 0}, {k(K::node), 0, 0},    {k(K::node), 4, 0},
        {k(K::node), 3, 0},           {8, 0, 0},                   {255, 1, 1},
    };
    for (const Case& c : cases) {
        put(c.kind, c.value, c.length);
        auto read = read_field_component(*view, 0);
        std::optional<std::string> message;
        if (!read.ok()) {
            message = read.error().message;
        } else {
            ASSERT_TRUE(read->has_value());
            auto resolved = resolve_component(*view, **read);
            if (!resolved.ok()) message = resolved.error().message;
        }
        ResolvedComponent<ByteView> direct;
        // The direct reader may take a row only if the checked pair succeeds on it, and it has to
        // take every such row; otherwise the fast path would either hide an error or go unused.
        EXPECT_EQ(direct_resolve_field(*view, 0, direct), !message.has_value()) << int(c.kind) << " " << c.value;
        // Rows that resolve are not written. With the node value 3, the IRI would refer to the
        // Declaration that contains it, a cycle 3, 2, 1, 3 that would end at the depth limit and
        // not at a message to compare.
        if (!message) continue;
        lib::CompileBudget stage = big_budget();
        StageCanonicalBudget budget{.budget = stage, .depth = 512, .scope_maps = 32};
        // Each failing row is reached through two parents, and the message that comes out must be
        // the checked reader's own, which shows that the writer falls back to it after the direct
        // reader refuses.
        auto written = write_canonical_node(*view, 3, {}, 0, nullptr, budget);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, *message);
    }
}

TEST(EncodedAccessors, ScalarEquals) {
    EncodedDocument doc = testing::declaration_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // The arena holds the IRI's letter at offset 0 and "class" at offsets 1 to 5. The two refusals
    // below differ from the word in length and in the last letter only, so neither a prefix nor
    // all but the last byte is enough for a match.
    ResolvedScalar<ByteView> word{ComponentKind::enumeration, view->column(Column::scalar_bytes), 1, 5};
    EXPECT_TRUE(*scalar_equals(word, "class"));
    EXPECT_FALSE(*scalar_equals(word, "classes"));
    EXPECT_FALSE(*scalar_equals(word, "clasS"));
    // Offset 6 is the end of the arena. A scalar of length zero may stand there, because no byte
    // is read.
    ResolvedScalar<ByteView> empty{ComponentKind::text, view->column(Column::scalar_bytes), 6, 0};
    EXPECT_TRUE(*scalar_equals(empty, ""));
    // The scalar claims the offsets 4 to 8, but the arena ends after 5. The compared text has the
    // same length and begins with the two letters that do exist, so neither length nor content
    // settles the answer before the missing byte at 6, and the result is an error, not false.
    ResolvedScalar<ByteView> past{ComponentKind::text, view->column(Column::scalar_bytes), 4, 5};
    auto failed = scalar_equals(past, "ssxyz");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "encoded scalar byte is truncated");
}

}  // namespace encoded_canonical_test
}  // namespace tarnwick::encoded
