// Validation of encoded documents: the worked example, every rule's message in
// its order through one-field mutations of valid documents, the work count,
// the limits at equality, and deep nesting without native recursion.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded {
namespace encoded_validation_test {

using testing::declaration_document;
using testing::DocumentWriter;
using testing::EncodedDocument;
using testing::mixed_writer;
using testing::validate;
using testing::WriterField;

// Overwrites one eight-byte cell in place, lowest byte first. The index counts cells, not bytes,
// so index 2 touches bytes 16 to 23. Nothing is resized or checked, so the column must already
// hold 8 * (index + 1) bytes.
void put_u64(std::vector<uint8_t>& col, size_t index, uint64_t value) {
    for (int k = 0; k < 8; ++k) col[8 * index + k] = static_cast<uint8_t>(value >> (8 * k));
}
// The four-byte counterpart, which the mutations below use for root IDs. Using put_u64 on that
// column would also overwrite the following ID or run past the end of a single-root column.
void put_u32(std::vector<uint8_t>& col, size_t index, uint32_t value) {
    for (int k = 0; k < 4; ++k) col[4 * index + k] = static_cast<uint8_t>(value >> (8 * k));
}

TEST(EncodedValidation, WorkedExampleHasTheDocumentedColumnsAndWork) {
    EncodedDocument doc = declaration_document();
    // Flattens numbers into little-endian cells of the given width, so the expectations can be
    // written as values. For example, le({3}, 4) gives 03 00 00 00 and le({60}, 2) gives 3C 00.
    auto le = [](std::initializer_list<uint64_t> values, int width) {
        std::vector<uint8_t> out;
        for (uint64_t v : values)
            for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return out;
    };
    EXPECT_EQ(doc[Column::root_kinds], (std::vector<uint8_t>{2}));
    EXPECT_EQ(doc[Column::root_ids], le({3}, 4));
    EXPECT_EQ(doc[Column::node_tags], le({1, 2, 60}, 2));
    // Node n owns field rows offsets[n - 1] up to but excluding offsets[n]. Here node 1 has row 0,
    // node 2 has rows 1 and 2, and node 3 has rows 3 and 4; the last offset equals the field
    // count.
    EXPECT_EQ(doc[Column::node_field_offsets], le({0, 1, 3, 5}, 8));
    EXPECT_EQ(doc[Column::field_kinds], (std::vector<uint8_t>{2, 5, 1, 1, 6}));
    // What a value means depends on the field's kind. The text and the enum hold start offsets
    // into scalar_bytes (0 and 1), the two node references hold one-based IDs (1 and 2), and the
    // set holds its first item row (0).
    EXPECT_EQ(doc[Column::field_values], le({0, 1, 1, 2, 0}, 8));
    // Text and enum lengths are in bytes, so "a" takes byte 0 and "class" bytes 1 to 5. A node
    // reference must have length zero, and the set's zero is its number of items.
    EXPECT_EQ(doc[Column::field_lengths], le({1, 5, 0, 0, 0}, 8));
    EXPECT_EQ(doc[Column::scalar_bytes], (std::vector<uint8_t>{'a', 'c', 'l', 'a', 's', 's'}));
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->root_count, 1u);
    EXPECT_EQ(view->node_count, 3u);
    EXPECT_EQ(view->field_count, 5u);
    EXPECT_EQ(view->scalar_count, 6u);
    // 1 + N offsets, F fields, 6 text and enum bytes, R roots, 2N + 2F graph
    // pass, and one frame for each of the two adjacent pairs.
    EXPECT_EQ(view->validation_work, 1u + 3 + 5 + 6 + 1 + 16 + 2);
}

// A charge passes at the limit and fails one past it, names an overflow of
// the counter as such, leaves the counter as it was when refused, and a
// counter found past its limit refuses even one unit.
TEST(EncodedValidation, WorkChargesAtAndAroundTheLimit) {
    struct Case {
        uint64_t used, limit, n;
        const char* message;  // null when the charge fits
    };
    const char* over = "encoded validation exceeds its work limit";
    const char* wrap = "encoded validation work overflow";
    // The overflow test comes before the limit test: with 10 used and a limit of 20, a charge of
    // UINT64_MAX breaks both and is reported as an overflow. A counter already past its limit
    // refuses a charge of zero as well, as {7, 5, 0} shows. A charge landing exactly on UINT64_MAX
    // neither wraps nor exceeds a limit of UINT64_MAX.
    const Case cases[] = {
        {0, 0, 0, nullptr},        {0, 0, 1, over},          {4, 5, 1, nullptr},
        {5, 5, 1, over},           {2, 10, 8, nullptr},      {2, 10, 9, over},
        {7, 5, 0, over},           {7, 5, 1, over},          {0, UINT64_MAX, UINT64_MAX, nullptr},
        {1, UINT64_MAX, UINT64_MAX, wrap}, {UINT64_MAX - 1, UINT64_MAX - 1, 2, wrap},
        {10, 20, UINT64_MAX, wrap},
    };
    for (const Case& c : cases) {
        ValidationWork work{c.used, c.limit};
        const FastStatus status = charge_validation_work(work, c.n);
        if (c.message == nullptr) {
            EXPECT_TRUE(status.ok()) << c.used << " " << c.limit << " " << c.n;
            EXPECT_EQ(work.used, c.used + c.n);
        } else {
            ASSERT_FALSE(status.ok()) << c.used << " " << c.limit << " " << c.n;
            EXPECT_EQ(status.error().message, c.message) << c.used << " " << c.limit << " " << c.n;
            // The refused charge must not be added, so the counter still tells how much work was
            // accepted before the failure.
            EXPECT_EQ(work.used, c.used);
        }
    }
}

TEST(EncodedValidation, GraphPassLengthsMatchTheWorkedExample) {
    EncodedDocument doc = declaration_document();
    ValidationWork work{0, 1000};
    // Runs the graph pass alone, with the root count 1 and the node count 3 passed in by hand. The
    // other checks do not run first here, so the columns must already be well formed.
    auto lengths = check_graph_and_canonical_lengths<ByteView>(doc.byte_columns(), 1, 3, work);
    ASSERT_TRUE(lengths.ok());
    // There is one length per node in ID order, and a parent's length contains that of the node it
    // refers to: the Entity's 14 includes the IRI's 4, and the Declaration's 19 includes the
    // Entity's 14.
    EXPECT_EQ(*lengths, (std::vector<uint64_t>{4, 14, 19}));
    // This is 2N + 2F with three nodes and five fields, the same 16 that appears as the graph
    // share in the worked example's total.
    EXPECT_EQ(work.used, 16u);
}

TEST(EncodedValidation, EmptyDocumentValidatesWithOneWorkUnit) {
    EncodedDocument doc;
    // The offsets column has one row more than there are nodes, so a document without nodes still
    // needs a single zero offset. That row accounts for the one unit of work.
    doc[Column::node_field_offsets].assign(8, 0);
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->validation_work, 1u);
    // With no rows at all even the required 0 + 1 offset is absent, so a document whose columns
    // are all empty is refused rather than read as an empty one.
    doc[Column::node_field_offsets].clear();
    auto bad = validate(doc);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "encoded node field offsets must contain node_count + 1 rows");
}

TEST(EncodedValidation, MixedDocumentValidates) {
    auto doc = mixed_writer().finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->root_count, 6u);
}

// One table row: an edit to a fresh worked example, and the exact message and code that must come
// back. The name serves only to identify the row when an expectation fails.
struct Mutation {
    const char* name;
    std::function<void(EncodedDocument&)> apply;
    const char* message;
    std::string_view code;
};

// Every row changes one thing of the worked example (IRI id 1, Entity id 2,
// Declaration id 3; scalar bytes "a" then "class").
TEST(EncodedValidation, OneFieldMutationsReportTheirRule) {
    // The code separates a malformed document from one that asks for too much. In this table only
    // the scalar range whose end overflows 64 bits gets the resource code; a range that merely
    // runs past the arena is invalid.
    const std::string_view VI = "NATIVE_ENCODED_VIEW_INVALID", RL = "NATIVE_ENCODED_RESOURCE_LIMIT";
    // One edit can break several rules, and the row then expects the one that is checked first.
    // The arity row turns the offsets into 0, 2, 3, 5, which still ascend and end at five, so the
    // fault left to report is that the IRI now has two fields. Reordering checks in the validator
    // can therefore change the expected messages even when the same documents are refused.
    const std::vector<Mutation> table = {
        {"root_ids unaligned", [](auto& d) { d[Column::root_ids].resize(6); }, "encoded root_ids is not aligned to 4 bytes", VI},
        {"root count differs", [](auto& d) { d[Column::root_kinds].push_back(2); }, "encoded root kind and root ID counts differ", VI},
        {"node_tags odd", [](auto& d) { d[Column::node_tags].push_back(0); }, "encoded node_tags is not aligned to 2 bytes", VI},
        {"offsets unaligned", [](auto& d) { d[Column::node_field_offsets].push_back(0); }, "encoded node_field_offsets is not aligned to 8 bytes", VI},
        {"offsets short", [](auto& d) { d[Column::node_field_offsets].resize(24); }, "encoded node field offsets must contain node_count + 1 rows", VI},
        {"field_values unaligned", [](auto& d) { d[Column::field_values].push_back(0); }, "encoded field_values is not aligned to 8 bytes", VI},
        {"field_values short", [](auto& d) { d[Column::field_values].resize(32); }, "encoded field component columns differ in length", VI},
        {"field_lengths unaligned", [](auto& d) { d[Column::field_lengths].push_back(0); }, "encoded field_lengths is not aligned to 8 bytes", VI},
        {"item_values unaligned", [](auto& d) { d[Column::item_values].push_back(0); }, "encoded item_values is not aligned to 8 bytes", VI},
        {"item_values long", [](auto& d) { d[Column::item_values].resize(8); }, "encoded item component columns differ in length", VI},
        {"item_lengths unaligned", [](auto& d) { d[Column::item_lengths].resize(3); }, "encoded item_lengths is not aligned to 8 bytes", VI},
        {"offset start", [](auto& d) { put_u64(d[Column::node_field_offsets], 0, 1); }, "encoded node field offsets must start at zero", VI},
        {"offsets decrease", [](auto& d) { put_u64(d[Column::node_field_offsets], 2, 0); }, "encoded node field offsets are not contiguous and bounded", VI},
        {"offsets beyond F", [](auto& d) { put_u64(d[Column::node_field_offsets], 3, 6); }, "encoded node field offsets are not contiguous and bounded", VI},
        {"unsupported tag", [](auto& d) { d[Column::node_tags][0] = 6; }, "unsupported encoded node tag 6", VI},
        {"tag 149", [](auto& d) { d[Column::node_tags][0] = 149; }, "unsupported encoded node tag 149", VI},
        {"arity", [](auto& d) { put_u64(d[Column::node_field_offsets], 1, 2); }, "encoded node tag 1 has the wrong field arity", VI},
        {"offsets end short", [](auto& d) {
             // Adds a sixth row to all three field columns (48 bytes are six cells of eight),
             // because growing only one would be reported as differing lengths. The last offset
             // stays at five, so the new row belongs to no node.
             d[Column::field_kinds].push_back(0);
             d[Column::field_values].resize(48, 0);
             d[Column::field_lengths].resize(48, 0);
         }, "encoded node field offsets do not cover every field", VI},
        {"text as enum", [](auto& d) { d[Column::field_kinds][0] = 5; }, "encoded node tag 1 field 0 has the wrong schema role", VI},
        {"entity kind word", [](auto& d) { d[Column::scalar_bytes][1] = 'C'; }, "encoded entity kind is not a model-schema-2 value", VI},
        {"entity kind as text", [](auto& d) { d[Column::field_kinds][1] = 2; }, "encoded node tag 2 field 0 has the wrong schema role", VI},
        {"entity ref to entity", [](auto& d) { put_u64(d[Column::field_values], 2, 2); }, "encoded node tag 2 field 1 has the wrong schema role", VI},
        {"declaration of IRI", [](auto& d) { put_u64(d[Column::field_values], 3, 1); }, "encoded node tag 60 field 0 has the wrong schema role", VI},
        {"node ref zero", [](auto& d) { put_u64(d[Column::field_values], 3, 0); }, "encoded node IDs are one-based and nonzero", VI},
        {"node ref out of range", [](auto& d) { put_u64(d[Column::field_values], 3, 4); }, "encoded node ID is out of range", VI},
        {"node ref above u32", [](auto& d) { put_u64(d[Column::field_values], 3, uint64_t(1) << 32); }, "encoded node ID exceeds u32", VI},
        {"node ref length", [](auto& d) { put_u64(d[Column::field_lengths], 3, 1); }, "encoded node component must have zero length", VI},
        {"scalar gap", [](auto& d) { put_u64(d[Column::field_values], 0, 1); }, "encoded scalar components do not exactly cover the scalar arena", VI},
        {"scalar overflow", [](auto& d) { put_u64(d[Column::field_lengths], 1, UINT64_MAX); }, "encoded scalar range overflow", RL},
        {"scalar out of bounds", [](auto& d) { put_u64(d[Column::field_lengths], 0, 7); }, "encoded scalar component is out of bounds", VI},
        {"invalid utf8", [](auto& d) { d[Column::scalar_bytes][0] = 0xc3; }, "encoded text component is not valid UTF-8", VI},
        {"set wrong kind", [](auto& d) { d[Column::field_kinds][4] = 7; }, "encoded node tag 60 field 1 has the wrong schema role", VI},
        {"collection offset", [](auto& d) { put_u64(d[Column::field_values], 4, 1); }, "encoded collection fields do not exactly cover item rows", VI},
        {"collection beyond items", [](auto& d) { put_u64(d[Column::field_lengths], 4, 1); }, "encoded collection field exceeds item rows", VI},
        {"uncovered items", [](auto& d) {
             // The three item columns grow together so that their counts agree. The Declaration's
             // set still has length zero, which leaves the new item row without an owner.
             d[Column::item_kinds].push_back(1);
             d[Column::item_values].resize(8, 0);
             d[Column::item_lengths].resize(8, 0);
         }, "encoded item rows are not exactly covered by collection fields", VI},
        {"uncovered scalars", [](auto& d) { d[Column::scalar_bytes].push_back('x'); }, "encoded scalar arena is not exactly covered by components", VI},
        {"root id zero", [](auto& d) { put_u32(d[Column::root_ids], 0, 0); }, "encoded node IDs are one-based and nonzero", VI},
        {"root id out of range", [](auto& d) { put_u32(d[Column::root_ids], 0, 4); }, "encoded node ID is out of range", VI},
        {"root kind 0", [](auto& d) { d[Column::root_kinds][0] = 0; }, "encoded root kind is inconsistent with its constructor tag", VI},
        {"root kind annotation", [](auto& d) { d[Column::root_kinds][0] = 1; }, "encoded root kind is inconsistent with its constructor tag", VI},
        {"duplicate root", [](auto& d) {
             // Both root columns grow, so the count check passes and the order check is reached.
             // The second root repeats ID 3, and strict ascent refuses 3 followed by 3.
             d[Column::root_kinds].push_back(2);
             d[Column::root_ids].insert(d[Column::root_ids].end(), {3, 0, 0, 0});
         }, "encoded roots are not strictly ordered and unique", VI},
        {"unreachable", [](auto& d) {
             // Both root columns become empty, so their counts still agree at zero. The three
             // nodes remain, but no root leads to them.
             d[Column::root_kinds].clear();
             d[Column::root_ids].clear();
         }, "encoded structural graph contains unreachable nodes", VI},
    };
    for (const Mutation& m : table) {
        // Each row starts from a new document, so edits do not add up and the order of the rows
        // does not matter.
        EncodedDocument doc = declaration_document();
        m.apply(doc);
        auto result = validate(doc);
        // This has to be an ASSERT because the lines after it read error(), which is meaningful
        // only for a failed result. It also ends the test at the first row that is wrongly
        // accepted.
        ASSERT_FALSE(result.ok()) << m.name;
        EXPECT_EQ(result.error().message, m.message) << m.name;
        EXPECT_EQ(result.error().code, m.code) << m.name;
        EXPECT_TRUE(result.error().details.empty()) << m.name;
    }
}

TEST(EncodedValidation, ComponentEdgeCases) {
    struct Case {
        const char* name;
        // Builds the case's nodes in the given writer and returns the node that becomes the
        // document's single root. Everything the case creates must be reachable from it, or the
        // document would fail for unreachable nodes instead of the rule under test.
        std::function<uint32_t(DocumentWriter&)> root;
        const char* message;  // nullptr: valid
    };
    auto str = [](DocumentWriter& w) { return w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string"); };
    // Puts the given component into field 0 of a minimum cardinality, where an integer is
    // expected. Class C serves both as the subclass and inside the restriction, so one axiom
    // reaches all the nodes created here.
    auto card = [](DocumentWriter& w, WriterField n) {
        uint32_t p = w.entity("object_property", "p");
        uint32_t c = w.entity("class", "C");
        uint32_t r = w.add(NodeTag::ObjectMinCardinality, {std::move(n), DocumentWriter::node(p), DocumentWriter::node(c)});
        return w.sub_class_of(c, r);
    };
    // Places the bytes in a literal that is the value of an annotation assertion. The bytes are
    // passed as they are, so malformed UTF-8 gets into the finished document and is left for the
    // validator to find.
    auto literal_text = [&](DocumentWriter& w, std::string_view bytes) {
        uint32_t lit = w.literal(bytes, str(w));
        uint32_t p = w.entity("annotation_property", "l");
        uint32_t s = w.iri("s");
        return w.add(NodeTag::AnnotationAssertion, {DocumentWriter::node(p), DocumentWriter::node(s), DocumentWriter::node(lit),
                           DocumentWriter::set({})});
    };
    // Integers are little-endian and must not end in a needless zero byte: 01 00 is refused
    // because 01 says the same, while zero itself is the single byte 00 and not an empty payload.
    // Among the texts, E0 80 80 spends three bytes on U+0000, ED A0 80 is the surrogate U+D800, F4
    // 90 80 80 is U+110000, just past the last code point, and C3 at the end lacks its second
    // byte.
    const std::vector<Case> cases = {
        {"integer zero", [&](auto& w) { return card(w, DocumentWriter::integer_bytes({0x00})); }, nullptr},
        {"integer seven", [&](auto& w) { return card(w, DocumentWriter::integer_bytes({0x07})); }, nullptr},
        {"integer 01 00", [&](auto& w) { return card(w, DocumentWriter::integer_bytes({0x01, 0x00})); },
         "encoded integer component is not minimal little-endian"},
        {"integer empty", [&](auto& w) { return card(w, DocumentWriter::integer_bytes({})); },
         "encoded integer component is not minimal little-endian"},
        {"cardinality as text", [&](auto& w) { return card(w, DocumentWriter::text("7")); },
         "encoded node tag 38 field 0 has the wrong schema role"},
        {"euro sign", [&](auto& w) { return literal_text(w, "\xE2\x82\xAC"); }, nullptr},
        {"empty text", [&](auto& w) { return literal_text(w, ""); }, nullptr},
        {"overlong", [&](auto& w) { return literal_text(w, "\xE0\x80\x80"); }, "encoded text component is not valid UTF-8"},
        {"surrogate", [&](auto& w) { return literal_text(w, "\xED\xA0\x80"); }, "encoded text component is not valid UTF-8"},
        {"above max", [&](auto& w) { return literal_text(w, "\xF4\x90\x80\x80"); }, "encoded text component is not valid UTF-8"},
        {"cut off", [&](auto& w) { return literal_text(w, "x\xC3"); }, "encoded text component is not valid UTF-8"},
        {"four byte", [&](auto& w) { return literal_text(w, "\xF0\x9F\x98\x80"); }, nullptr},
        {"iri as class", [&](auto& w) { return w.sub_class_of(w.iri("C"), w.entity("class", "D")); },
         "encoded node tag 61 field 0 has the wrong schema role"},
        {"data prop as class", [&](auto& w) { return w.sub_class_of(w.entity("data_property", "C"), w.entity("class", "D")); },
         "encoded node tag 61 field 0 has the wrong schema role"},
        {"trailing blank kind", [&](auto& w) { return w.declaration(w.add(NodeTag::Entity, {DocumentWriter::enumeration("class "), DocumentWriter::node(w.iri("c"))})); },
         "encoded entity kind is not a model-schema-2 value"},
        {"upper case kind", [&](auto& w) { return w.declaration(w.add(NodeTag::Entity, {DocumentWriter::enumeration("Class"), DocumentWriter::node(w.iri("c"))})); },
         "encoded entity kind is not a model-schema-2 value"},
        {"empty enum", [&](auto& w) { return w.declaration(w.add(NodeTag::Entity, {DocumentWriter::enumeration(""), DocumentWriter::node(w.iri("c"))})); },
         "encoded entity kind is not a model-schema-2 value"},
        {"variable as individual", [&](auto& w) {
             // The Variable is well formed in itself and refers to an IRI just as an Entity does.
             // It is refused because of its place: field 1 of a ClassAssertion does not accept it
             // as an individual.
             uint32_t v = w.add(NodeTag::Variable, {DocumentWriter::node(w.iri("v"))});
             return w.add(NodeTag::ClassAssertion, {DocumentWriter::node(w.entity("class", "C")), DocumentWriter::node(v), DocumentWriter::set({})});
         }, "encoded node tag 112 field 1 has the wrong schema role"},
        {"set item of wrong role", [&](auto& w) {
             // The set mixes a class with a datatype. The field itself is a proper set, so the
             // message names the collection item rather than the field, which shows that roles are
             // checked for the members too.
             return w.add(NodeTag::EquivalentClasses, {DocumentWriter::set({w.entity("class", "C"), w.entity("datatype", "D")}), DocumentWriter::set({})});
         }, "encoded node tag 62 field 0 collection item has the wrong schema role"},
        {"sequence repeats", [&](auto& w) {
             // Repeating p is valid here because a sequence keeps its order and its repeats. The
             // strictly ascending rule applies to sets, and extending it to sequences would refuse
             // this property chain.
             uint32_t p = w.entity("object_property", "p");
             uint32_t chain = w.add(NodeTag::ObjectPropertyChain, {DocumentWriter::sequence({p, p})});
             return w.add(NodeTag::SubObjectPropertyOf, {DocumentWriter::node(chain), DocumentWriter::node(p), DocumentWriter::set({})});
         }, nullptr},
    };
    for (const Case& c : cases) {
        // Each case has its own writer, so nodes from an earlier case cannot end up in this
        // document as unreachable ones.
        DocumentWriter w;
        w.root(RootKind::axiom, c.root(w));
        auto result = validate(w.finish());
        if (c.message == nullptr) {
            // The message may be read only from a failed result, hence the choice inside the
            // output expression.
            EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error().message);
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
}

// A construct read as having two operands or at least one member cannot be
// validated with fewer: the compilers behind the validator rely on it.
TEST(EncodedValidation, CollectionsBelowTheirLeastMemberCountAreRejected) {
    // The fixture supplies whole documents together with the expected outcome. An empty message
    // marks a document that must validate, unlike the tables above, which use a null pointer for
    // that.
    for (const testing::MemberCountCase& c : testing::member_count_cases()) {
        auto result = validate(c.document);
        if (c.message.empty()) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error().message);
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
            EXPECT_EQ(result.error().code, "NATIVE_ENCODED_VIEW_INVALID") << c.name;
        }
    }
}

TEST(EncodedValidation, NoneComponentWithPayloadIsRejected) {
    DocumentWriter w;
    uint32_t lit = w.literal("x", w.entity("datatype", "d"));
    uint32_t p = w.entity("annotation_property", "l");
    w.root(RootKind::axiom, w.add(NodeTag::AnnotationAssertion, {DocumentWriter::node(p), DocumentWriter::node(w.iri("s")),
                                        DocumentWriter::node(lit), DocumentWriter::set({})}));
    EncodedDocument doc = w.finish();
    // The unedited document has to pass first. Otherwise the failure below could come from the way
    // it was built and not from the edited length.
    ASSERT_TRUE(validate(doc).ok());
    // Field 2 of the literal is the none component; give it a length.
    const uint32_t lit_id = w.node_id(lit);
    // Reads the literal's first field row from the offsets column. IDs are one-based, so node
    // lit_id starts at cell lit_id - 1, and the eight bytes are joined lowest first.
    uint64_t row = 0;
    for (int k = 0; k < 8; ++k) row |= uint64_t(doc[Column::node_field_offsets][8 * (lit_id - 1) + k]) << (8 * k);
    // Row + 2 is the literal's third field. Its kind and its zero value stay as they were, so the
    // length of 3 is the only thing that breaks the rule.
    put_u64(doc[Column::field_lengths], row + 2, 3);
    auto result = validate(doc);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "encoded none component must have zero value and length");
}

TEST(EncodedValidation, CanonicalSetOrderAndNodeOrder) {
    // Swap the two set members of EquivalentClasses(A, B).
    DocumentWriter w;
    // A and B differ only in their IRI text, and A sorts first, so the writer stores the set as
    // A's ID followed by B's.
    uint32_t a = w.entity("class", "A"), b = w.entity("class", "B");
    w.root(RootKind::axiom, w.add(NodeTag::EquivalentClasses, {DocumentWriter::set({a, b}), DocumentWriter::set({})}));
    EncodedDocument doc = w.finish();
    ASSERT_TRUE(validate(doc).ok());
    // Exchanges the first two eight-byte cells, which are the document's only item rows. Both
    // items are node references with length zero, so their kinds and lengths need no exchange.
    std::swap_ranges(doc[Column::item_values].begin(), doc[Column::item_values].begin() + 8,
                     doc[Column::item_values].begin() + 8);
    auto swapped = validate(doc);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().message, "encoded canonical-set node IDs are not strictly ascending and unique");
    // After the swap the cells hold B, A; copying the second over the first gives A, A. This
    // covers equality, which a check for descending IDs alone would let through. B is now referred
    // to by nothing, but the set rule is what gets reported.
    std::copy_n(doc[Column::item_values].begin() + 8, 8, doc[Column::item_values].begin());
    auto repeated = validate(doc);
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error().message, "encoded canonical-set node IDs are not strictly ascending and unique");
}

TEST(EncodedValidation, NodesOutOfCanonicalOrderAreRejected) {
    // Hand-built: a Declaration with ID 1 and an IRI with ID 2 sort wrongly
    // by their first byte; two equal IRIs are not unique.
    DocumentWriter w;
    // The declaration of "b" is added before that of "a". The writer numbers nodes by their
    // canonical bytes and not by the order of these calls, so the finished document is still
    // valid.
    w.root(RootKind::axiom, w.declaration(w.entity("class", "b")));
    uint32_t other = w.declaration(w.entity("class", "a"));
    w.root(RootKind::axiom, other);
    EncodedDocument doc = w.finish();
    ASSERT_TRUE(validate(doc).ok());
    // The IRIs "a" and "b" are nodes 1 and 2 and own the first two scalar
    // bytes; swapping them makes node 1 sort after node 2.
    auto& s = doc[Column::scalar_bytes];
    std::swap(s[0], s[1]);
    auto swapped = validate(doc);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().message, "encoded structural node IDs are not canonical and unique");
    // The swap left "b", "a" in the first two bytes, and this makes them "a", "a". Nodes 1 and 2
    // are then identical, which the strict order refuses just as it refuses a descending pair.
    s[0] = s[1];
    auto equal = validate(doc);
    ASSERT_FALSE(equal.ok());
    EXPECT_EQ(equal.error().message, "encoded structural node IDs are not canonical and unique");
}

TEST(EncodedValidation, LimitsPassAtEqualityAndFailAbove) {
    EncodedDocument doc = declaration_document();
    auto base = validate(doc);
    ASSERT_TRUE(base.ok());
    // The work limit cases are set from the measured cost, so they stay on the boundary if the way
    // work is charged changes.
    const uint64_t work = base->validation_work;
    struct Case {
        EncodedViewLimits limits;
        const char* message;
    };
    // Starts from the default limits and changes one of them, so a refusal can be traced to that
    // limit.
    auto with = [](auto edit) {
        EncodedViewLimits l;
        edit(l);
        return l;
    };
    // The example has 1 root, 3 nodes, 5 fields and 6 scalar bytes, so the failing counts 0, 2, 4
    // and 5 each lie one below what it needs. A limit of zero means none allowed, not unlimited:
    // zero roots and zero work are both refused.
    const std::vector<Case> cases = {
        {with([](auto& l) { l.max_root_count = 1; }), nullptr},
        {with([](auto& l) { l.max_root_count = 0; }), "encoded root count exceeds its limit"},
        {with([](auto& l) { l.max_node_count = 2; }), "encoded node count exceeds its limit"},
        {with([](auto& l) { l.max_field_count = 4; }), "encoded field count exceeds its limit"},
        {with([&](auto& l) { l.max_scalar_bytes = 5; }), "encoded scalar byte count exceeds its limit"},
        {with([&](auto& l) { l.max_validation_work = work; }), nullptr},
        {with([&](auto& l) { l.max_validation_work = work - 1; }), "encoded validation exceeds its work limit"},
        {with([&](auto& l) { l.max_validation_work = 0; }), "encoded validation exceeds its work limit"},
    };
    for (const Case& c : cases) {
        auto r = validate(doc, c.limits);
        if (!c.message) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok()) << c.message;
            EXPECT_EQ(r.error().message, c.message);
            EXPECT_EQ(r.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        }
    }
}

// The comparison follows the encoded bytes, which carry the low seven bits first. 256 is 80 02 and
// 129 is 81 01, so 256 sorts first because 80 is below 81. Replacing this with a plain comparison
// of numbers would change the canonical order of nodes.
TEST(EncodedValidation, LebOrderIsNotNumeric) {
    EXPECT_EQ(compare_leb128(256, 129), Order::less);
    EXPECT_EQ(compare_leb128(129, 256), Order::greater);
    EXPECT_EQ(compare_leb128(0, 1), Order::less);
    EXPECT_EQ(compare_leb128(300, 300), Order::equal);
    EXPECT_EQ(compare_leb128(127, 128), Order::less);  // 7F against 80 01
    EXPECT_EQ(compare_leb128(128, 2), Order::greater);  // 80 01 against 02
}

TEST(EncodedValidation, TextLengthDecidesBeforeContent) {
    // "b" sorts before "ab", and a text of 256 bytes before one of 129.
    for (auto [shorter, longer] : {std::pair<std::string, std::string>{"b", "ab"},
                                   {std::string(256, 'z'), std::string(129, 'a')}}) {
        DocumentWriter w;
        // The names tell which text must sort first, not which has fewer bytes. In the second pair
        // the 256-byte text comes first because its length is written 80 02, against 81 01 for
        // 129, and the length is compared before the content.
        uint32_t x = w.iri(shorter), y = w.iri(longer);
        w.root(RootKind::axiom, w.declaration(w.entity("class", shorter)));
        w.root(RootKind::axiom, w.declaration(w.entity("class", longer)));
        // Consecutive IDs show that the first IRI comes directly before the second. Checking only
        // that the document validates would not show which of the two was numbered first.
        EXPECT_EQ(w.node_id(x) + 1, w.node_id(y));
        EncodedDocument doc = w.finish();
        EXPECT_TRUE(validate(doc).ok());
    }
}

TEST(EncodedValidation, IntegerGroups) {
    // The bytes are a little-endian integer, encoded is the same number in seven-bit groups, and
    // groups is the length of that encoding.
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t groups;
        std::vector<uint8_t> encoded;
    };
    // The cases sit where a group is added: 7F fits one group and 80 needs two; FF 3F is 16383,
    // the largest value of two groups, and 00 40 is 16384, which needs three. 2C 01 is 300,
    // written AC 02: the low seven bits are 2C with the continuation bit set, then 2.
    const std::vector<Case> cases = {
        {{0x00}, 1, {0x00}},       {{0x7f}, 1, {0x7f}},       {{0x80}, 2, {0x80, 0x01}},
        {{0xff, 0x3f}, 2, {0xff, 0x7f}}, {{0x00, 0x40}, 3, {0x80, 0x80, 0x01}}, {{0x2c, 0x01}, 2, {0xac, 0x02}},
    };
    for (const Case& c : cases) {
        // The handle only points at the case's bytes, so the vector has to stay alive and
        // unchanged while groups are read.
        ByteView::Handle h{c.bytes.data(), c.bytes.size()};
        auto g = integer_group_count<ByteView>(h, 0, c.bytes.size());
        ASSERT_TRUE(g.ok());
        EXPECT_EQ(*g, c.groups);
        std::vector<uint8_t> out;
        for (uint64_t k = 0; k < *g; ++k) {
            // Groups are read one at a time by index. The reader is given the total because the
            // last group is the one without the continuation bit: for 300, group 0 is AC and group
            // 1 is 02.
            auto b = read_integer_group<ByteView>(h, 0, c.bytes.size(), k, *g);
            ASSERT_TRUE(b.ok());
            out.push_back(*b);
        }
        EXPECT_EQ(out, c.encoded);
    }
    // A zero-length integer is an error here and not a number with zero groups. Zero itself is one
    // group, as the first case shows.
    ByteView::Handle empty{nullptr, 0};
    auto e = integer_group_count<ByteView>(empty, 0, 0);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "validated integer has an empty payload");
}

TEST(EncodedValidation, ReadersReportTruncationAndOffsetOverflow) {
    std::vector<uint8_t> bytes = {1, 2, 3};
    ByteView::Handle h{bytes.data(), bytes.size()};
    // The index counts elements, so element 1 of a two-byte column needs bytes 2 and 3, and the
    // column ends after byte 2. The name passed in becomes part of the message.
    auto a = read_u16<ByteView>(h, 1, "node tag");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message, "encoded node tag is truncated");
    EXPECT_EQ(a.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    // Element 2^63 would begin at byte 2^64, which does not fit in 64 bits. Without a check on the
    // multiplication the offset would wrap to zero and the read would return the first element.
    auto b = read_u16<ByteView>(h, uint64_t(1) << 63, "node tag");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, "encoded node tag offset overflow");
    EXPECT_EQ(b.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    // Same limit for eight-byte elements: 2^61 * 8 is 2^64.
    auto c = read_u64<ByteView>(h, uint64_t(1) << 61, "x");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "encoded x offset overflow");
    // This is the largest index whose byte offset still fits: (2^62 - 1) * 4 is 2^64 - 4. The
    // offset does not overflow, so the answer must be truncation, yet adding the width of four to
    // it would wrap to zero. A bounds check written as offset + 4 <= size would wrongly pass.
    auto d = read_u32<ByteView>(h, (uint64_t(1) << 62) - 1, "x");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "encoded x is truncated");
    EXPECT_EQ(*read_u16<ByteView>(h, 0, "x"), 0x0201);
}

// A chain of ObjectComplementOf two hundred thousand deep: validation uses
// explicit stacks, so this runs in bounded native stack.
TEST(EncodedValidation, DeepNestingValidates) {
    EncodedDocument doc = testing::deep_complement_document(200000);
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    // The 200000 complements stand on one IRI and one Entity, and a SubClassOf is placed on top.
    EXPECT_EQ(view->node_count, 200003u);
}

TEST(EncodedValidation, SelfReferenceIsCyclic) {
    EncodedDocument doc = testing::deep_complement_document(3);
    ASSERT_TRUE(validate(doc).ok());
    // The outermost complement (the SubClassOf's field 1) refers to itself.
    uint64_t sub_class_row = doc[Column::field_kinds].size() - 3;
    uint64_t outer = 0;
    for (int k = 0; k < 8; ++k) outer |= uint64_t(doc[Column::field_values][8 * (sub_class_row + 1) + k]) << (8 * k);
    // Complement nodes have one field each, after the IRI (1) and Entity (2).
    put_u64(doc[Column::field_values], 3 + (outer - 3), outer);
    auto r = validate(doc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "encoded structural graph is cyclic");
}

// Random documents from the writer always validate; flipping any one byte
// of any column never crashes and either validates or names a rule.
TEST(EncodedValidation, RandomDocumentsAndByteFlips) {
    // The fixed seed lets a failing round be repeated by running the test again.
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 60; ++round) {
        DocumentWriter w;
        std::vector<uint32_t> classes;
        // Four names are drawn from six letters, so the same class can occur twice. The
        // intersection case below compares writer numbers to find equal operands, which works
        // because equal content gets the same number.
        for (int i = 0; i < 4; ++i) classes.push_back(w.entity("class", std::string(1, char('A' + rng() % 6))));
        uint32_t p = w.entity("object_property", "p");
        std::vector<uint32_t> exprs = classes;
        // Each new expression joins the pool that the next one draws from, so operands can
        // themselves be nested, up to eight levels above a class.
        for (int i = 0; i < 8; ++i) {
            uint32_t x = exprs[rng() % exprs.size()], y = exprs[rng() % exprs.size()];
            switch (rng() % 4) {
                case 0: exprs.push_back(w.add(NodeTag::ObjectComplementOf, {DocumentWriter::node(x)})); break;
                case 1:
                    // An intersection needs two different operands.
                    exprs.push_back(x == y ? w.add(NodeTag::ObjectComplementOf, {DocumentWriter::node(x)})
                                           : w.add(NodeTag::ObjectIntersectionOf, {DocumentWriter::set({x, y})}));
                    break;
                case 2: exprs.push_back(w.add(NodeTag::ObjectSomeValuesFrom, {DocumentWriter::node(p), DocumentWriter::node(x)})); break;
                default:
                    // Values up to 299 cover integers of one and two payload bytes as well as one
                    // and two seven-bit groups.
                    exprs.push_back(w.add(NodeTag::ObjectMaxCardinality, {DocumentWriter::integer(rng() % 300), DocumentWriter::node(p),
                                               DocumentWriter::node(y)}));
            }
        }
        for (int i = 0; i < 4; ++i)
            w.root(RootKind::axiom, w.sub_class_of(exprs[rng() % exprs.size()], exprs[rng() % exprs.size()]));
        // Unreferenced expressions would be unreachable; root them all.
        for (uint32_t x : exprs) w.root(RootKind::axiom, w.sub_class_of(x, classes[0]));
        EncodedDocument doc = w.finish();
        auto view = validate(doc);
        ASSERT_TRUE(view.ok()) << view.error().message;
        for (int flip = 0; flip < 20; ++flip) {
            // Each flip starts from the valid document, so damage from one flip does not carry
            // over to the next.
            EncodedDocument bad = doc;
            auto& col = bad.columns[rng() % kColumnCount];
            // An empty column has no byte to change, and taking a remainder by its size would
            // divide by zero. Such a draw still uses up one of the twenty attempts.
            if (col.empty()) continue;
            // The mask lies between 1 and 255 and is never zero, so the byte really changes,
            // possibly in several bits at once.
            col[rng() % col.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            auto r = validate(bad);
            // Success is allowed, because a changed letter in an IRI, for instance, can leave a
            // valid document. A refusal must at least carry a message.
            if (!r.ok()) {
                EXPECT_FALSE(r.error().message.empty());
            }
        }
    }
}

}  // namespace encoded_validation_test
}  // namespace tarnwick::encoded

namespace tarnwick::encoded {
namespace encoded_validation_test {

// The canonical order check against a plain comparison of the writer's own
// encodings: documents whose nodes are numbered in a random order validate
// exactly when that order is strictly ascending in canonical bytes. Sets hold
// at most one item here, so no encoding depends on the numbering.
TEST(EncodedValidation, OrderCheckAgreesWithByteComparison) {
    std::mt19937_64 rng(4242);
    // Counted so that the end of the test can show that both outcomes occurred. Without that, a
    // generator yielding only sorted or only unsorted orders would test half of the rule
    // unnoticed.
    int accepted = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        DocumentWriter w;
        std::vector<uint32_t> classes, props;
        // One to three repeats of one of three letters, so names differ in length in some pairs
        // and only in content in others. Both parts of the text order are thus exercised.
        for (int i = 0; i < 3; ++i) classes.push_back(w.entity("class", std::string(1 + rng() % 3, char('a' + rng() % 3))));
        for (int i = 0; i < 2; ++i) props.push_back(w.entity("object_property", std::string(1 + rng() % 2, 'p')));
        std::vector<uint32_t> individuals;
        for (int i = 0; i < 2; ++i) individuals.push_back(w.entity("named_individual", std::string(1 + rng() % 2, 'i')));
        std::vector<uint32_t> exprs = classes;
        for (int i = 0; i < 6; ++i) {
            uint32_t x = exprs[rng() % exprs.size()];
            uint32_t p = props[rng() % props.size()];
            switch (rng() % 4) {
                case 0: exprs.push_back(w.add(NodeTag::ObjectComplementOf, {DocumentWriter::node(x)})); break;
                case 1: exprs.push_back(w.add(NodeTag::ObjectSomeValuesFrom, {DocumentWriter::node(p), DocumentWriter::node(x)})); break;
                // The set has a single member on purpose. With two, the member order inside the
                // node would follow the shuffled numbering, and the expected bytes would change
                // with it.
                case 2:
                    exprs.push_back(
                        w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({individuals[rng() % individuals.size()]})}));
                    break;
                default:
                    // Picks one of three consecutive tags starting at ObjectMinCardinality, which
                    // take the same three fields. Nodes can then differ in the tag alone, in the
                    // number or in a child.
                    exprs.push_back(w.add(static_cast<NodeTag>(tag_value(NodeTag::ObjectMinCardinality) + rng() % 3),
                                          {DocumentWriter::integer(rng() % 200), DocumentWriter::node(p),
                                           DocumentWriter::node(x)}));
            }
        }
        // Properties and individuals may go unused by the random expressions, so the two loops
        // after this one declare them. Classes need no declaration, since they start off the
        // expression list and are rooted here.
        for (uint32_t x : exprs) w.root(RootKind::axiom, w.sub_class_of(x, classes[rng() % classes.size()]));
        for (uint32_t e : props) w.root(RootKind::axiom, w.declaration(e));
        for (uint32_t e : individuals) w.root(RootKind::axiom, w.declaration(e));
        std::vector<uint32_t> order = w.canonical_order();
        // A third of the rounds on average shuffle the whole order, a third swap two neighbours,
        // and the rest keep the canonical order. The neighbour swap is the smallest possible
        // violation and is missed if even one adjacent pair goes unchecked.
        const int how = static_cast<int>(rng() % 3);
        if (how == 0) {
            std::shuffle(order.begin(), order.end(), rng);
        } else if (how == 1) {
            // The remainder by size - 1 keeps i + 1 inside the vector.
            size_t i = rng() % (order.size() - 1);
            std::swap(order[i], order[i + 1]);
        }
        // The expected outcome comes from the bytes and not from the choice above, because a
        // shuffle may happen to leave the order intact. Comparing neighbours is enough, since
        // strict ascent carries over from pair to pair.
        bool ascending = true;
        for (size_t i = 1; i < order.size(); ++i)
            if (!bytes_less(w.canonical_bytes(order[i - 1]), w.canonical_bytes(order[i]))) ascending = false;
        auto result = validate(w.finish_in_order(order));
        if (ascending) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result.ok()) << round << ": " << result.error().message;
            ++accepted;
        } else {
            ASSERT_FALSE(result.ok()) << round;
            EXPECT_EQ(result.error().message, "encoded structural node IDs are not canonical and unique") << round;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

}  // namespace encoded_validation_test
}  // namespace tarnwick::encoded

namespace tarnwick::encoded {
namespace encoded_validation_test {

// A view with nothing but the per-byte reader: every routine takes its
// general path, reads every element through it and runs every comparison.
struct PerByteView {
    using Handle = ByteView::Handle;
    // Forwards to the byte view's own reader, so both views agree on the bytes and on where a
    // column ends. What differs is the path the validator takes when nothing but this function is
    // offered.
    static bool read_byte(const Handle& column, uint64_t index, uint8_t& out) {
        return ByteView::read_byte(column, index, out);
    }
};

// Rebuilds the column table for the other view type without copying the data. The result points
// into the document, which must outlive it and must not have its columns resized while it is in
// use.
EncodedColumns<PerByteView> per_byte_columns(const EncodedDocument& doc) {
    EncodedColumns<PerByteView> out;
    const EncodedColumns<ByteView> in = doc.byte_columns();
    for (size_t c = 0; c < kColumnCount; ++c)
        out.columns[c] = {{in.columns[c].handle.data, in.columns[c].handle.size}, in.columns[c].byte_length};
    return out;
}

// Chains of classes declared and each a subclass of the next, with
// complements and intersections of adjacent classes: parents of adjacent
// nodes compare by descending, through node fields and through set items,
// into pairs of adjacent children, which the byte view charges from the work
// it recorded for those pairs instead of comparing again. At every work
// limit both views must stop at the same unit with the same message, or
// succeed with the same work.
TEST(EncodedValidation, ByteViewAndPerByteViewAgreeAtEveryWorkLimit) {
    DocumentWriter w;
    std::vector<uint32_t> classes;
    for (int i = 0; i < 12; ++i) classes.push_back(w.entity("class", "http://x/C" + std::to_string(i)));
    for (size_t i = 0; i < classes.size(); ++i) {
        w.root(RootKind::axiom, w.declaration(classes[i]));
        // The remainder makes the last class a subclass of the first. That ring exists only in the
        // axioms' meaning: the axioms refer to the classes and not the other way round, so the
        // structural graph stays free of cycles.
        w.root(RootKind::axiom, w.sub_class_of(classes[i], classes[(i + 1) % classes.size()]));
        w.root(RootKind::axiom, w.sub_class_of(w.add(NodeTag::ObjectComplementOf, {DocumentWriter::node(classes[i])}), classes[0]));
        // The last class has no following neighbour, so there are eleven intersections for twelve
        // classes.
        if (i + 1 < classes.size())
            w.root(RootKind::axiom,
                   w.sub_class_of(w.add(NodeTag::ObjectIntersectionOf, {DocumentWriter::set({classes[i], classes[i + 1]})}), classes[1]));
    }
    const EncodedDocument doc = w.finish();
    auto full = validate(doc);
    ASSERT_TRUE(full.ok()) << full.error().message;
    const auto per_byte = per_byte_columns(doc);
    auto reference = validate_encoded_columns<PerByteView>(per_byte, {});
    ASSERT_TRUE(reference.ok());
    // The byte view may reuse recorded work instead of comparing again, but it must charge as much
    // as the view that does compare. Otherwise the same limit would accept a document in one view
    // and refuse it in the other.
    EXPECT_EQ(full->validation_work, reference->validation_work);
    int refused = 0;
    // Validates twice for every unit of work, so the running time grows with the square of the
    // document's cost. Keep the document small when extending it.
    for (uint64_t limit = 0; limit <= full->validation_work + 1; ++limit) {
        EncodedViewLimits limits;
        limits.max_validation_work = limit;
        auto a = validate(doc, limits);
        auto b = validate_encoded_columns<PerByteView>(per_byte, limits);
        ASSERT_EQ(a.ok(), b.ok()) << limit;
        if (a.ok()) {
            EXPECT_EQ(a->validation_work, b->validation_work) << limit;
        } else {
            EXPECT_EQ(a.error().message, b.error().message) << limit;
            EXPECT_EQ(a.error().message, "encoded validation exceeds its work limit") << limit;
            ++refused;
        }
    }
    // Limits from zero to one below the full work are refused, which is exactly that many, while
    // the full work and one more are accepted. This also rules out a larger limit failing after a
    // smaller one has passed.
    EXPECT_EQ(static_cast<uint64_t>(refused), full->validation_work);
}

// Two class expressions per level, each the intersection or the union of
// both of the level below, double the canonical length at every level; 70
// levels pass 2^64. Both views stop at the same message at every work limit,
// and without a limit the sizing reports the overflow.
TEST(EncodedValidation, CanonicalLengthOverflowIsReportedAlikeInBothViews) {
    const uint32_t levels = 70;
    EncodedDocument d;
    auto le = [](std::vector<uint8_t>& out, uint64_t v, int width) {
        for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // Appends one row to all three field columns so that they stay equally long. The fields of a
    // node must be added directly after it and in field order, because ownership follows from
    // position alone.
    auto field = [&](uint8_t kind, uint64_t value, uint64_t len) {
        d[Column::field_kinds].push_back(kind);
        le(d[Column::field_values], value, 8);
        le(d[Column::field_lengths], len, 8);
    };
    // Remembers how many fields each node has; the offsets are computed from these counts once all
    // nodes exist.
    std::vector<uint64_t> fields_per_node;
    auto node = [&](uint16_t tag, uint64_t fields) {
        le(d[Column::node_tags], tag, 2);
        fields_per_node.push_back(fields);
    };
    // Holds "a", "class", "b", "class" back to back. The fields below cover them in node order at
    // offsets 0, 1, 6 and 7, leaving no gap or overlap.
    d[Column::scalar_bytes] = {'a', 'c', 'l', 'a', 's', 's', 'b', 'c', 'l', 'a', 's', 's'};
    // The numbering is not canonical, for node 3 has tag 1 and follows a node with tag 2. The test
    // still expects the length overflow, so sizing must report before the node order is compared.
    node(1, 1);  // 1: IRI "a"
    field(2, 0, 1);
    node(2, 2);  // 2: Entity class a
    field(5, 1, 5);
    field(1, 1, 0);
    node(1, 1);  // 3: IRI "b"
    field(2, 6, 1);
    node(2, 2);  // 4: Entity class b
    field(5, 7, 5);
    field(1, 3, 0);
    uint64_t items = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        // Level 0 builds on the entities 2 and 4, as the IDs between them are IRIs. Level k
        // creates the nodes 5 + 2k and 6 + 2k, so from level 1 on the two members are neighbours:
        // level 1 refers to 5 and 6, and level 2 to 7 and 8.
        const uint64_t below = level == 0 ? 2 : 5 + 2 * (level - 1);  // the lower pair's first ID
        // Both nodes of a level have the same members and differ only in their tag, which gives
        // the next level two distinct members for its sets.
        for (uint16_t tag : {30, 31}) {
            node(tag, 1);
            // The set starts at the number of items written so far and holds two. The items must
            // be appended right after it so that collection fields cover the item rows without a
            // gap.
            field(6, items, 2);
            for (uint64_t id : {below, below + 2 - (level == 0 ? 0 : 1)}) {
                d[Column::item_kinds].push_back(1);
                le(d[Column::item_values], id, 8);
                le(d[Column::item_lengths], 0, 8);
                ++items;
            }
        }
    }
    // The last level is 69, so its pair is 143 and 144. The axiom that follows refers to both and
    // through them reaches all the lower nodes.
    const uint64_t top = 5 + 2 * (levels - 1);
    node(61, 3);
    field(1, top, 0);
    field(1, top + 1, 0);
    // Even an empty set must start where the item rows covered so far end, here at 280. A start of
    // zero would be refused as a gap in the coverage.
    field(6, items, 0);
    uint64_t rows = 0;
    le(d[Column::node_field_offsets], 0, 8);
    // Adds each count to the running total and writes the new total, so counts 1, 2, 1 give
    // offsets 0, 1, 3, 4.
    for (uint64_t n : fields_per_node) le(d[Column::node_field_offsets], rows += n, 8);
    d[Column::root_kinds].push_back(2);
    // The axiom was added last, so the number of nodes, 145, is also its ID.
    le(d[Column::root_ids], fields_per_node.size(), 4);

    auto full = validate(d);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message, "encoded canonical model length exceeds u64");
    const auto per_byte = per_byte_columns(d);
    auto reference = validate_encoded_columns<PerByteView>(per_byte, {});
    ASSERT_FALSE(reference.ok());
    EXPECT_EQ(reference.error().message, full.error().message);
    // A small limit stops the validation for its work and a sufficient one lets it reach the
    // overflow. The loop does not fix which message belongs to which limit; it asks that both
    // views fail and change over at the same limit.
    for (uint64_t limit = 0; limit <= 2000; ++limit) {
        EncodedViewLimits limits;
        limits.max_validation_work = limit;
        auto a = validate(d, limits);
        auto b = validate_encoded_columns<PerByteView>(per_byte, limits);
        ASSERT_FALSE(a.ok()) << limit;
        ASSERT_FALSE(b.ok()) << limit;
        EXPECT_EQ(a.error().message, b.error().message) << limit;
    }
}

}  // namespace encoded_validation_test
}  // namespace tarnwick::encoded
