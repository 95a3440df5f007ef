// Source fingerprints and their merge, deferred structural contexts, and root
// selection and dispatch.
#include <gtest/gtest.h>

#include <set>

#include "common/limit_defaults.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/roots.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded {
namespace encoded_fingerprints_test {

using testing::DocumentWriter;
using testing::EncodedDocument;
using testing::validate;

// The poll counter starts at 0 with a live handle given no optional settings, so a test can count
// the polls a call makes and can interrupt the handle itself.
lib::CompileCheckpointContext checkpoint_context() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, std::nullopt};
}

// Builds the bytes of a valid overlay context by hand, each digest byte being `fill`. The layout
// is domain at 0 to 35, a zero at 36, kind length at 37, "overlay" at 38 to 44, fingerprint count
// at 45, record length at 46, algorithm length at 47, "sha256" at 48 to 53, schema number at 54
// and the digest at 55 to 86. DecodingRules edits bytes by these offsets, so a change here moves
// its cases.
std::vector<uint8_t> overlay_context(uint8_t fill) {
    std::vector<uint8_t> out(kStructuralContextDomain.begin(), kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(7);
    for (char c : std::string_view("overlay")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(1);
    // 0x28 is 40, the record's length without this byte: 1 + 6 + 1 + 32.
    out.push_back(0x28);
    out.push_back(6);
    for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(2);
    for (int i = 0; i < 32; ++i) out.push_back(fill);
    return out;
}

// Writes one 41-byte fingerprint entry per fill, in the order given and without sorting, so that a
// caller can also produce an unordered context such as {5, 4}.
std::vector<uint8_t> composite_context(std::vector<uint8_t> fills) {
    std::vector<uint8_t> out(kStructuralContextDomain.begin(), kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(9);
    for (char c : std::string_view("composite")) out.push_back(static_cast<uint8_t>(c));
    // The count goes out as a single byte, which is a complete LEB128 number only below 128 fills.
    out.push_back(static_cast<uint8_t>(fills.size()));
    for (uint8_t f : fills) {
        out.push_back(0x28);
        out.push_back(6);
        for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
        out.push_back(2);
        for (int i = 0; i < 32; ++i) out.push_back(f);
    }
    return out;
}

// Collects the root list that compute_source_fingerprint takes alongside the view. The roots keep
// their document order, and each tag is looked up from the root's node.
std::vector<SliceRoot> roots_of(const EncodedView<ByteView>& view) {
    std::vector<SliceRoot> roots;
    for (uint64_t i = 0;; ++i) {
        auto root = read_root(view, i);
        EXPECT_TRUE(root.ok());
        // A successful read that holds no value marks the end of the roots; the loop has no other
        // bound.
        if (!root->has_value()) break;
        auto node = read_node(view, (*root)->node_id);
        roots.push_back({(*root)->node_id, node->tag, (*root)->kind});
    }
    return roots;
}

// The byte limit is far above anything these small documents can own, so only the work limit can
// be reached in these tests.
FingerprintLimits limits() {
    return FingerprintLimits{.owned_byte_limit = UINT64_MAX / 4, .work_limit = common::kStageWork};
}

struct Slice {
    EncodedDocument doc;
};

// Fingerprints of several documents taken as the slices of one ontology.
MergedFingerprints fingerprints_of(const std::vector<EncodedDocument>& docs, const DeferredStructuralContext& context) {
    auto checkpoints = checkpoint_context();
    std::vector<SourceFingerprintContributions> records;
    for (const auto& doc : docs) {
        auto view = validate(doc);
        EXPECT_TRUE(view.ok());
        auto roots = roots_of(*view);
        auto record = compute_source_fingerprint(*view, roots, {}, limits(), checkpoints);
        EXPECT_TRUE(record.ok());
        records.push_back(std::move(record).value());
    }
    auto merged = merge_source_fingerprints(std::move(records), context, false, limits(), checkpoints);
    EXPECT_TRUE(merged.ok());
    return *merged;
}

// Builds A SubClassOf B plus optional extras, each chosen to move particular fingerprints.
// `annotate` puts a note on the axiom, `extra_declaration` adds a root about the already used
// class A, and `new_entity` adds a root that brings in class Z.
DocumentWriter ontology(bool annotate, bool extra_declaration, bool new_entity) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "A"), b = w.entity("class", "B");
    std::vector<uint32_t> notes;
    // The annotation also brings in the property l, so annotated and plain variants differ in more
    // than the note's text. WhatEachFingerprintSees compares only their structural and logical
    // digests.
    if (annotate) notes.push_back(w.annotation(w.entity("annotation_property", "l"), w.iri("n")));
    w.root(RootKind::axiom, w.sub_class_of(a, b, notes));
    if (extra_declaration) w.root(RootKind::axiom, w.declaration(a));
    if (new_entity) w.root(RootKind::axiom, w.declaration(w.entity("class", "Z")));
    return w;
}

TEST(EncodedFingerprints, ContributionsSortRootsIntoTheirLists) {
    DocumentWriter w = testing::mixed_writer();
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    auto checkpoints = checkpoint_context();
    auto record = compute_source_fingerprint(*view, roots_of(*view), {}, limits(), checkpoints);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->ontology_annotation_roots.size(), 1u);
    // The mixed document has six roots, 1 annotation, 4 axioms and 1 extension. An axiom may be in
    // both axiom lists: here 2 of the 4 are logical as well.
    EXPECT_EQ(record->axiom_roots.size(), 4u);
    EXPECT_EQ(record->logical_axioms.size(), 2u);  // SubClassOf and ClassAssertion
    EXPECT_EQ(record->extension_roots.size(), 1u);
    EXPECT_EQ(record->logical_extensions.size(), 1u);
    EXPECT_GT(record->signature_entities.size(), 4u);
    // The counter began at 0, so this pins the number of polls for a small document at exactly
    // two. Adding or dropping a poll in the computation breaks this line.
    EXPECT_EQ(checkpoints.checkpoint_counter, 2u);
    EXPECT_GT(record->work_used, 0u);
    EXPECT_GT(record->owned_bytes_used, 0u);
    // Each entity key is an Entity node's canonical bytes.
    for (const auto& key : record->signature_entities) EXPECT_EQ(key[0], 0x02);
}

// Rebuilds each hash input byte by byte, so any change to a tag, a separator, a count or the field
// order shows up here. With no roots, what remains is the fixed framing around the context.
TEST(EncodedFingerprints, EmptyOntologyFingerprintsAreHandComputed) {
    auto context = parse_deferred_structural_context(StructuralContextKind::overlay, overlay_context(0xab));
    ASSERT_TRUE(context.ok());
    EncodedDocument empty;
    empty[Column::node_field_offsets].assign(8, 0);
    MergedFingerprints f = fingerprints_of({empty}, *context);
    // Each tag ends in a zero byte, which keeps it apart from the bytes that follow. Since the
    // three digests start with different tags, equal content cannot give them equal inputs.
    auto tagged = [](std::string_view tag) {
        std::vector<uint8_t> out(tag.begin(), tag.end());
        out.push_back(0);
        return out;
    };
    std::vector<uint8_t> s = tagged("fesko-core:overlay-structural:v2");
    // The context is preceded by its length. 87 is below 128, so its LEB128 form is this one byte.
    s.push_back(87);
    s.insert(s.end(), context->bytes.begin(), context->bytes.end());
    s.insert(s.end(), {0, 0, 0});
    EXPECT_EQ(f.structural, common::sha256_digest(s));
    std::vector<uint8_t> l = tagged("fesko-core:snapshot-logical:v2");
    // The datatype policy is part of the logical input only, directly after the tag and with its
    // own zero terminator. The context bytes are absent here, which is why the logical digest does
    // not depend on the context.
    auto policy = tagged("datatype-policy:owl2-v1");
    l.insert(l.end(), policy.begin(), policy.end());
    l.insert(l.end(), {0, 0});
    EXPECT_EQ(f.logical, common::sha256_digest(l));
    std::vector<uint8_t> g = tagged("fesko-core:snapshot-signature:v2");
    g.insert(g.end(), {1, 0});
    EXPECT_EQ(f.signature, common::sha256_digest(g));
}

TEST(EncodedFingerprints, IndependentOfSlicingOrderAndRepeats) {
    auto context = parse_deferred_structural_context(StructuralContextKind::overlay, overlay_context(1));
    ASSERT_TRUE(context.ok());
    DocumentWriter whole = testing::mixed_writer();
    MergedFingerprints one = fingerprints_of({whole.finish()}, *context);
    // The same roots split into two slices, with one root in both.
    DocumentWriter first, second;
    first.root(RootKind::axiom, first.declaration(first.entity("class", "http://x/A")));
    first.root(RootKind::axiom, first.declaration(first.entity("class", "http://x/B")));
    DocumentWriter rest = testing::mixed_writer();
    // The second slice is the complete mixed document again, so everything in `first` has to be a
    // repeat. The digests match only if the merge compares roots by content, since node IDs belong
    // to one document, and counts a repeated root once.
    MergedFingerprints two = fingerprints_of({first.finish(), rest.finish()}, *context);
    EXPECT_EQ(one.structural, two.structural);
    EXPECT_EQ(one.logical, two.logical);
    EXPECT_EQ(one.signature, two.signature);
}

TEST(EncodedFingerprints, WhatEachFingerprintSees) {
    auto context = parse_deferred_structural_context(StructuralContextKind::overlay, overlay_context(1));
    ASSERT_TRUE(context.ok());
    MergedFingerprints base = fingerprints_of({ontology(false, false, false).finish()}, *context);
    MergedFingerprints annotated = fingerprints_of({ontology(true, false, false).finish()}, *context);
    // An annotation on an axiom changes the structural digest, while the logical one is taken
    // without it.
    EXPECT_NE(base.structural, annotated.structural);
    EXPECT_EQ(base.logical, annotated.logical);
    MergedFingerprints declared = fingerprints_of({ontology(false, true, false).finish()}, *context);
    // A declaration is a root like any other to the structural digest but is not a logical axiom.
    // The signature stays equal because A is already named by the SubClassOf axiom.
    EXPECT_NE(base.structural, declared.structural);
    EXPECT_EQ(base.logical, declared.logical);
    EXPECT_EQ(base.signature, declared.signature);
    MergedFingerprints fresh = fingerprints_of({ontology(false, false, true).finish()}, *context);
    // Z occurs in no other axiom, so here the declaration alone enlarges the signature.
    EXPECT_NE(base.signature, fresh.signature);
    auto composite = parse_deferred_structural_context(StructuralContextKind::composite, composite_context({1, 2}));
    ASSERT_TRUE(composite.ok());
    MergedFingerprints other = fingerprints_of({ontology(false, false, false).finish()}, *composite);
    // Same ontology, different context: only the structural input contains the context, so the
    // logical digest must not move.
    EXPECT_NE(base.structural, other.structural);
    EXPECT_EQ(base.logical, other.logical);
}

TEST(EncodedFingerprints, AnchorAliasAndAggregateLimits) {
    auto overlay = parse_deferred_structural_context(StructuralContextKind::overlay, overlay_context(0x5a));
    // Two equal digests are a valid composite, so the refusal below is caused by the kind of
    // context and not by its bytes.
    auto composite = parse_deferred_structural_context(StructuralContextKind::composite, composite_context({1, 1}));
    ASSERT_TRUE(overlay.ok() && composite.ok());
    auto checkpoints = checkpoint_context();
    // With the alias on, the structural digest is the one stored in the overlay context, copied
    // without hashing. The fill 0x5a therefore comes back as 32 bytes of 0x5a.
    auto aliased = merge_source_fingerprints({}, *overlay, true, limits(), checkpoints);
    ASSERT_TRUE(aliased.ok());
    common::Sha256Digest anchor;
    anchor.fill(0x5a);
    EXPECT_EQ(aliased->structural, anchor);
    // The count is saved after the successful merge, so that the refused one can be shown to add
    // no poll.
    const uint64_t polls = checkpoints.checkpoint_counter;
    auto refused = merge_source_fingerprints({}, *composite, true, limits(), checkpoints);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::get<lib::EncodedError>(refused.error()).message,
              "overlay anchor structural alias requires an overlay context");
    EXPECT_EQ(checkpoints.checkpoint_counter, polls);  // failed before the preflight poll
    // These values straddle the work limit. One record claiming 2000000000 fits exactly and fails
    // later, when hashing charges more; 2000000001 is refused by the check on the sum of the
    // records.
    for (uint64_t work : {uint64_t{2000000000}, uint64_t{2000000001}}) {
        std::vector<SourceFingerprintContributions> records(1);
        records[0].work_used = work;
        auto r = merge_source_fingerprints(std::move(records), *overlay, false, limits(), checkpoints);
        // At the limit the aggregate check passes and the first hashed byte
        // is what exceeds the work limit.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(std::get<lib::EncodedError>(r.error()).message,
                  work == 2000000000 ? "encoded fingerprint work exceeds its limit"
                                     : "source fingerprints exceed their aggregate limits");
    }
}

TEST(EncodedFingerprints, InterruptDuringTraversalReportsTheInterrupt) {
    DocumentWriter w = testing::mixed_writer();
    EncodedDocument doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    auto checkpoints = checkpoint_context();
    // The interrupt stays set on the handle, so the same checkpoint context reports it again in
    // the direct charge further down.
    ASSERT_TRUE(checkpoints.cancellation->interrupt(std::nullopt).ok());
    // Skip the preflight poll by arming nothing; the interrupt is met there.
    auto record = compute_source_fingerprint(*view, roots_of(*view), {}, limits(), checkpoints);
    ASSERT_FALSE(record.ok());
    // Errors come as a variant. An interrupt must surface as a NativeError with its own code, not
    // as an EncodedError that would read like a bad document.
    ASSERT_TRUE(std::holds_alternative<lib::NativeError>(record.error()));
    EXPECT_EQ(std::get<lib::NativeError>(record.error()).code, "REASONER_INTERRUPTED");
    // A traversal poll: the budget stashes the poll's error.
    FingerprintBudget budget;
    budget.checkpoints = &checkpoints;
    budget.limits = limits();
    // Polls are due once the residue reaches 1024. 1000 + 50 = 1050 crosses it, so this small
    // charge polls and leaves 26.
    budget.poll_residue = 1000;
    auto charged = charge_fingerprint_work(budget, 50);
    // The charge can return only a general encoded error, so the poll's real error is kept in the
    // budget until a caller asks for it.
    ASSERT_FALSE(charged.ok());
    EXPECT_EQ(charged.error().message, "fingerprint traversal was interrupted by its control callback");
    ASSERT_TRUE(budget.stashed_error.has_value());
    EXPECT_EQ(budget.stashed_error->code, "REASONER_INTERRUPTED");
    EXPECT_EQ(budget.poll_residue, 26u);
    // Trades the general error for the stashed one and empties the stash, so one interrupt is
    // handed out once and cannot replace a later, unrelated error.
    auto substituted = fingerprint_error(budget, charged.error());
    EXPECT_TRUE(std::holds_alternative<lib::NativeError>(substituted));
    EXPECT_FALSE(budget.stashed_error.has_value());
}

TEST(EncodedFingerprints, PollResidue) {
    auto checkpoints = checkpoint_context();
    FingerprintBudget budget;
    budget.checkpoints = &checkpoints;
    budget.limits = limits();
    // 5000 is 4 * 1024 + 904. The charge passes four poll intervals yet polls once, and the
    // residue keeps just the remainder.
    ASSERT_TRUE(charge_fingerprint_work(budget, 5000).ok());
    EXPECT_EQ(budget.poll_residue, 904u);
    EXPECT_EQ(checkpoints.checkpoint_counter, 1u);
    // 5000 units are already used, so the limit leaves room for 10. Reaching 5010 exactly is
    // allowed, and a single unit more fails.
    budget.limits.work_limit = 5010;
    EXPECT_TRUE(charge_fingerprint_work(budget, 10).ok());
    auto over = charge_fingerprint_work(budget, 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "encoded fingerprint work exceeds its limit");
}

// Each case breaks one rule of the layout and expects that rule's own message, so the table also
// fixes the order of the checks. An oversized or cut input, for instance, is refused for its size
// before its content is read.
TEST(EncodedDeferredContext, DecodingRules) {
    const std::string_view VI = "NATIVE_ENCODED_VIEW_INVALID";
    struct Case {
        const char* name;
        StructuralContextKind kind;
        std::vector<uint8_t> bytes;
        const char* message;  // nullptr: decodes
    };
    // Takes the bytes by value, so a case changes its own copy and the shared valid context stays
    // intact for the others.
    auto edit = [](std::vector<uint8_t> b, auto f) {
        f(b);
        return b;
    };
    using K = StructuralContextKind;
    const std::vector<uint8_t> ov = overlay_context(3);
    // A record is 0x06 "sha256" 0x02 and 32 digest bytes: 40 bytes behind
    // its length byte, 87 bytes for the whole overlay context.
    ASSERT_EQ(ov.size(), 87u);
    // The two record-size cases change the length byte and the number of digest bytes together;
    // otherwise the failure would be a truncation or trailing bytes. The noncanonical count is
    // 0x81 0x00, which still means 1 but uses two bytes. In the last case 40 bytes remain, so only
    // 2 of the kind's 7 letters are present.
    const std::vector<Case> cases = {
        {"overlay", K::overlay, ov, nullptr},
        {"overlay as composite", K::composite, ov, "deferred structural context kind does not match its canonical bytes"},
        {"36 bytes", K::overlay, std::vector<uint8_t>(ov.begin(), ov.begin() + 36), "deferred structural context has an invalid domain or size"},
        {"too big", K::overlay, edit(ov, [](auto& b) { b.resize(131073); }), "deferred structural context has an invalid domain or size"},
        {"domain", K::overlay, edit(ov, [](auto& b) { b[5] = 'X'; }), "deferred structural context has an invalid domain or size"},
        {"count 0", K::overlay, edit(ov, [](auto& b) { b[45] = 0; }), "deferred structural context has an invalid fingerprint count"},
        {"count 2", K::overlay, edit(ov, [](auto& b) { b[45] = 2; }), "deferred structural context has an invalid fingerprint count"},
        {"composite of 1", K::composite, composite_context({1}), "deferred structural context has an invalid fingerprint count"},
        {"composite equal", K::composite, composite_context({4, 4}), nullptr},
        {"composite unordered", K::composite, composite_context({5, 4}), "deferred composite structural context is not canonically ordered"},
        {"algorithm case", K::overlay, edit(ov, [](auto& b) { b[48] = 'S'; }), "deferred structural context fingerprint is not schema-2 SHA-256"},
        {"schema 1", K::overlay, edit(ov, [](auto& b) { b[54] = 1; }), "deferred structural context fingerprint is not schema-2 SHA-256"},
        {"record 39", K::overlay, edit(ov, [](auto& b) { b[46] = 39; b.pop_back(); }), "deferred structural context fingerprint is not schema-2 SHA-256"},
        {"record 41", K::overlay, edit(ov, [](auto& b) { b[46] = 41; b.push_back(0); }), "deferred structural context fingerprint is not schema-2 SHA-256"},
        {"trailing", K::overlay, edit(ov, [](auto& b) { b.push_back(0); }), "deferred structural context has trailing bytes"},
        {"noncanonical count", K::overlay, edit(ov, [](auto& b) { b[45] = 0x81; b.insert(b.begin() + 46, 0x00); }), "structural context fingerprint count varint is noncanonical"},
        {"kind runs past end", K::overlay, edit(ov, [](auto& b) { b.resize(40); b[37] = 7; }), "structural context kind is truncated"},
    };
    for (const Case& c : cases) {
        auto r = decode_deferred_structural_context(c.kind, c.bytes);
        if (!c.message) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message);
        } else {
            // Stops the test instead of going on, because error() may be read only when the result
            // has failed.
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().message, c.message) << c.name;
            EXPECT_EQ(r.error().code, VI) << c.name;
        }
    }
    auto context = parse_deferred_structural_context(K::overlay, overlay_context(9));
    ASSERT_TRUE(context.ok());
    common::Sha256Digest nine;
    nine.fill(9);
    EXPECT_EQ(*overlay_anchor_digest(*context), nine);
    // This context has no bytes at all, yet the message names the kind: the kind is checked before
    // any digest is looked for.
    DeferredStructuralContext composite{{}, K::composite};
    auto refused = overlay_anchor_digest(composite);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "overlay anchor digest requires an overlay structural context");
}

// Each byte carries 7 bits, low group first, so 0x80 0x01 is 0 + (1 << 7) = 128. Nine bytes cover
// 63 bits, which leaves the tenth room for one bit: 0x01 there gives bit 63, and 0x02 overflows.
TEST(EncodedDeferredContext, Leb128Reader) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
        uint64_t value;
    };
    const std::vector<Case> cases = {
        {{0x00}, nullptr, 0},
        {{0x7f}, nullptr, 127},
        {{0x80, 0x01}, nullptr, 128},
        {{0x81, 0x00}, "x varint is noncanonical", 0},
        {{0x80}, "x is truncated", 0},
        {{}, "x is truncated", 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, "x varint overflows u64", 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, nullptr, uint64_t(1) << 63},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, nullptr, UINT64_MAX},
    };
    for (const Case& c : cases) {
        uint64_t cursor = 0;
        // The last argument is the label that starts each error message, hence the "x" in the
        // table.
        auto r = read_leb128_u64(c.bytes, cursor, "x");
        if (!c.message) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, c.value);
            EXPECT_EQ(cursor, c.bytes.size());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.message);
            // A failed read leaves the cursor where it was; it moves past the number only on
            // success.
            EXPECT_EQ(cursor, 0u);
        }
    }
}

// Writes each value as four bytes, lowest first, the form in which root lists are encoded. For
// example 2 becomes 2, 0, 0, 0.
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return out;
}

TEST(EncodedRoots, ListChecks) {
    struct Case {
        std::vector<uint8_t> list;
        const char* message;
    };
    // IDs count from 1, so with 3 roots the valid range is 1 to 3, and both 0 and 4 are refused.
    // Equal neighbours fail as well as falling ones, since the list must strictly rise.
    const std::vector<Case> cases = {
        {{1, 0, 0, 0, 0}, "encoded root inclusions contain a partial u32"},
        {{}, "encoded root inclusions are empty"},
        {u32s({0}), "encoded root inclusions are not sorted unique in-range IDs"},
        {u32s({2, 2}), "encoded root inclusions are not sorted unique in-range IDs"},
        {u32s({3, 2}), "encoded root inclusions are not sorted unique in-range IDs"},
        {u32s({4}), "encoded root inclusions are not sorted unique in-range IDs"},
        {u32s({1}), nullptr},
        {u32s({3}), nullptr},
        {u32s({1, 2, 3}), nullptr},
    };
    for (const Case& c : cases) {
        // The handle only points into the case's vector, which has to outlive the parse and any
        // use of its result.
        ByteView::Handle h{c.list.data(), c.list.size()};
        auto r = parse_root_ids<ByteView>(h, c.list.size(), 3, "inclusions");
        if (!c.message) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    std::vector<uint8_t> empty;
    // The profile variant applies the same rule to an empty list but words its message
    // differently, so callers can tell the two sources apart.
    auto profile = parse_profile_root_ids<ByteView>({empty.data(), 0}, 0, 3, "exclusions");
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error().message, "encoded profile root exclusions are empty");
}

// `skipped` holds the expected answer per root, where true means the root is passed over. Root
// indexes count from 0 and listed IDs from 1, so including {2} keeps index 1 and gives true,
// false, true.
TEST(EncodedRoots, CursorSelections) {
    struct Case {
        RootSelectionMode mode;
        std::vector<uint8_t> list;
        std::vector<bool> skipped;
    };
    const std::vector<Case> cases = {
        {RootSelectionMode::include, u32s({2}), {true, false, true}},
        {RootSelectionMode::exclude, u32s({2}), {false, true, false}},
        {RootSelectionMode::all, {}, {false, false, false}},
        {RootSelectionMode::include, u32s({1}), {false, true, true}},
        {RootSelectionMode::exclude, u32s({1, 3}), {true, false, true}},
    };
    for (const Case& c : cases) {
        RootPostingCursor<ByteView> cursor;
        // Mode `all` has no list, and an empty list would be refused by the parser, so the cursor
        // stays default-built.
        if (c.mode != RootSelectionMode::all) {
            auto parsed = parse_root_ids<ByteView>({c.list.data(), c.list.size()}, c.list.size(), 3, "inclusions");
            ASSERT_TRUE(parsed.ok());
            cursor = *parsed;
        }
        // Set after the parse, because assigning the parsed cursor replaces the whole object, its
        // mode included.
        cursor.mode = c.mode;
        // Roots are asked for in rising order, matching the sorted list that one cursor walks
        // through.
        for (uint64_t i = 0; i < 3; ++i) {
            auto r = next_root_posting(cursor, i);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, c.skipped[i]) << int(c.mode) << " root " << i;
        }
    }
}

TEST(EncodedRoots, Dispatch) {
    // The handler codes are packed into dispatched roots, so their numbers matter.
    EXPECT_EQ(*dispatch_root_handler(RootKind::axiom, 64), RootHandler::DisjointUnion);
    EXPECT_EQ(static_cast<int>(RootHandler::DisjointUnion), 5);
    EXPECT_EQ(root_handler_word(RootHandler::DisjointUnion), "DisjointUnion");
    EXPECT_EQ(*dispatch_root_handler(RootKind::ontology_annotation, 5), RootHandler::OntologyAnnotation);
    EXPECT_EQ(static_cast<int>(RootHandler::OntologyAnnotation), 0);
    EXPECT_EQ(*dispatch_root_handler(RootKind::extension, 148), RootHandler::SWRLRule);
    EXPECT_EQ(static_cast<int>(RootHandler::SWRLRule), 38);
    EXPECT_EQ(*dispatch_root_handler(RootKind::axiom, 123), RootHandler::AnnotationPropertyRange);
    EXPECT_EQ(static_cast<int>(RootHandler::AnnotationPropertyRange), 37);
    EXPECT_EQ(root_handler_word(RootHandler::AnnotationPropertyRange), "AnnotationPropertyRange");
    EXPECT_EQ(*dispatch_root_handler(RootKind::axiom, 110), RootHandler::SameIndividual);
    EXPECT_EQ(static_cast<int>(RootHandler::SameIndividual), 27);
    // 39 is one past SWRLRule, the last handler; a number without a handler yields an empty word
    // instead of an error.
    EXPECT_EQ(root_handler_word(static_cast<RootHandler>(39)), "");
    // Tag 65 lies just past the first axiom range. The other tags are valid under some root kind,
    // but not under the one they are paired with, so dispatch has to look at both values.
    for (auto [kind, tag] : {std::pair{RootKind::axiom, 65}, {RootKind::axiom, 5}, {RootKind::axiom, 148},
                             {RootKind::extension, 61}, {RootKind::ontology_annotation, 60}}) {
        auto r = dispatch_root_handler(kind, static_cast<uint16_t>(tag));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "validated root has no encoded compiler dispatch handler");
    }
    // Every axiom tag the validator accepts under the axiom kind dispatches.
    for (uint16_t tag = 0; tag < 200; ++tag)
        EXPECT_EQ(dispatch_root_handler(RootKind::axiom, tag).ok(), root_kind_accepts_tag(2, tag)) << tag;
}

// The 37 axiom tags, written here independently of the root-constructor
// table: the validator's root check, the axiom predicates, the schema and the
// dispatch must all agree with them, with handlers 1 to 37 in tag order.
TEST(EncodedRoots, AxiomTagsAreOneSetAcrossSchemaCheckAndDispatch) {
    std::set<uint16_t> axioms;
    // The inclusive ranges hold 5 + 13 + 6 + 2 + 7 + 4 = 37 tags. A new axiom tag has to be added
    // here by hand as well.
    for (auto [first, last] : {std::pair{60, 64}, {70, 82}, {90, 95}, {100, 101}, {110, 116}, {120, 123}})
        for (int tag = first; tag <= last; ++tag) axioms.insert(static_cast<uint16_t>(tag));
    ASSERT_EQ(axioms.size(), 37u);
    int next_handler = static_cast<int>(RootHandler::Declaration);
    // The counter is wider than the tag on purpose: a uint16_t would wrap from 65535 to 0 and the
    // loop would not end.
    for (uint32_t t = 0; t <= UINT16_MAX; ++t) {
        const auto tag = static_cast<uint16_t>(t);
        const bool axiom = axioms.count(tag) == 1;
        EXPECT_EQ(is_axiom_tag(tag), axiom) << tag;
        EXPECT_EQ(root_kind_accepts_tag(static_cast<uint8_t>(RootKind::axiom), tag), axiom) << tag;
        // Declaration (60) and the four tags from 120 to 123 are axioms without being logical,
        // which leaves 32 logical ones.
        EXPECT_EQ(is_logical_axiom_tag(tag), axiom && tag != 60 && tag < 120) << tag;
        EXPECT_EQ(root_kind_accepts_tag(static_cast<uint8_t>(RootKind::ontology_annotation), tag), tag == 5) << tag;
        EXPECT_EQ(root_kind_accepts_tag(static_cast<uint8_t>(RootKind::extension), tag), tag == 148) << tag;
        if (!axiom) continue;
        auto handler = dispatch_root_handler(RootKind::axiom, tag);
        ASSERT_TRUE(handler.ok()) << tag;
        // The handler number follows the tag's position in the set, not its value: 110 is the 27th
        // tag, so it maps to 27.
        EXPECT_EQ(static_cast<int>(*handler), next_handler++) << tag;
        auto schema = lookup_node_tag_schema(tag);
        ASSERT_TRUE(schema.has_value()) << tag;
        // Annotations are the last field of each axiom, held as a canonical set; an axiom schema
        // that ends in another field fails here.
        const FieldSchema last = schema->fields.back();
        EXPECT_EQ(last.shape, FieldShape::canonical_set) << tag;
        EXPECT_EQ(last.role, static_cast<uint8_t>(SchemaRole::annotation)) << tag;
    }
    // After 37 axioms the next free number is 38, so the extension handler must follow directly
    // with no gap.
    EXPECT_EQ(next_handler, static_cast<int>(RootHandler::SWRLRule));
    // 61 is a valid axiom tag, so these refusals come from the unknown kind value alone.
    for (uint8_t kind : {0, 4, 255}) EXPECT_FALSE(root_kind_accepts_tag(kind, 61));
}

}  // namespace encoded_fingerprints_test
}  // namespace tarnwick::encoded
