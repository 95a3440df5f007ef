// The session slice program over the two views of one slices argument:
// memory views read item by item and the same columns retained as `bytes`
// give the same assembled program, the same fingerprints and the same
// checkpoint count, for whole, cut and selected slicings; a map byte that
// cannot be read is the maps' own error in the item view.
#include <random>
#include <string>
#include <vector>

#include "slice_program_support.hpp"
#include "encoded_document_generator.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_slice_program_item_view.hpp"
#include "py/encoded_slices.hpp"

namespace tarnwick::testing {
namespace slice_program_views_test {

using encoded::ByteView;
using py::ItemView;
using py::Ref;
namespace slices = encoded::slices;
namespace st = encoded::slices::testing;

// Python copies the bytes into the new object, so the vector may go away afterwards.
Ref bytes_of(const std::vector<uint8_t>& b) {
    return Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}
// The view holds its own reference to the owner, which lets callers drop theirs as soon as the
// view exists.
Ref view_of(PyObject* owner) { return Ref::steal(PyMemoryView_FromObject(owner)); }

// Builds one record of the slices argument: mode at 0, postings at 1, an empty tuple at 2, the
// scope maps at 3 and the columns from 4 on. With 15 places, 11 are left for columns.
// PyTuple_SetItem takes over the reference it is given, hence the release() on each Ref stored.
Ref slice_record(const st::SliceBytes& slice) {
    Ref record = Ref::steal(PyTuple_New(15));
    PyTuple_SetItem(record.get(), 0, PyLong_FromLong(slice.mode));
    Ref postings = bytes_of(slice.postings);
    PyTuple_SetItem(record.get(), 1, view_of(postings.get()).release());
    PyTuple_SetItem(record.get(), 2, PyTuple_New(0));
    Ref maps = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(slice.scope_maps.size())));
    for (size_t i = 0; i < slice.scope_maps.size(); ++i) {
        // This Ref ends with the iteration; the view stored in the tuple keeps the bytes alive.
        Ref map = bytes_of(slice.scope_maps[i]);
        PyTuple_SetItem(maps.get(), static_cast<Py_ssize_t>(i), view_of(map.get()).release());
    }
    PyTuple_SetItem(record.get(), 3, maps.release());
    for (size_t c = 0; c < encoded::kColumnCount; ++c) {
        Ref owner = bytes_of(slice.doc.columns[c]);
        PyTuple_SetItem(record.get(), static_cast<Py_ssize_t>(4 + c), view_of(owner.get()).release());
    }
    return record;
}

Ref slices_argument(const std::vector<st::SliceBytes>& bytes) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); ++i)
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), slice_record(bytes[i]).release());
    return tuple;
}

// Every run gets a new context, so the count read after one road does not include the checkpoints
// of the other.
lib::CompileCheckpointContext checkpoint_context() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, std::nullopt};
}

// Writes the serialized context by hand: the domain, a zero byte, then the nine letters of
// "composite" behind their length, followed by two entries that differ only in their digest bytes.
std::vector<uint8_t> composite_context() {
    using encoded::kStructuralContextDomain;
    std::vector<uint8_t> out(kStructuralContextDomain.begin(), kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(9);
    for (char c : std::string_view("composite")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(2);
    for (uint8_t fill : {uint8_t{1}, uint8_t{2}}) {
        // 0x28 is 40, the number of bytes that follow in this entry: 1 for the length of the name,
        // 6 for "sha256", 1 more byte and 32 of digest. Changing the name or the digest size means
        // changing this value too.
        out.push_back(0x28);
        out.push_back(6);
        for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
        out.push_back(2);
        for (int i = 0; i < 32; ++i) out.push_back(fill);
    }
    return out;
}

// What a road produced: the assembled text (or the error), the three
// fingerprints as text, and the checkpoints it counted.
struct Outcome {
    std::string text;
    // Stays empty when the run fails or yields no fingerprints, so equality between two outcomes
    // says nothing about fingerprints unless one is known to be filled.
    std::string fingerprints;
    uint64_t checkpoints = 0;
};

// Runs the session program once over slices of the given view type and reduces the result to
// comparable values. The view type alone selects the entry point.
template <class View>
Outcome run_road(std::span<const encoded::symbols::EncodedSlice<View>> given,
                 const slices::SliceFingerprintRequest* request, const encoded::named_classes::DefinitionNamespace& ns) {
    slices::SliceProgramArguments<View> arguments;
    arguments.slices = given;
    arguments.fingerprints = request;
    arguments.explicit_namespace = ns;
    lib::CompileCheckpointContext context = checkpoint_context();
    lib::NativeResult<slices::SliceProgramOutput> result = [&] {
        // The choice must be made at compile time, since the arguments have a type fitting only
        // one of the two calls. The lambda lets both branches initialise a single result.
        if constexpr (std::is_same_v<View, ItemView>)
            return slices::compile_slice_program_session_py_items(arguments, context);
        else
            return slices::compile_slice_program_session_bytes(arguments, context);
    }();
    Outcome out;
    // Read whether or not the run succeeded, so roads that fail must also have counted the same
    // checkpoints.
    out.checkpoints = context.checkpoint_counter;
    if (result.ok() && result->fingerprints)
        for (const auto* digest : {&result->fingerprints->structural, &result->fingerprints->logical,
                                   &result->fingerprints->signature})
            out.fingerprints += common::hex_lower(*digest) + " ";
    // Moves the result away, so the fingerprints have to be read before this line.
    out.text = st::outcome_text(std::move(result));
    return out;
}

// Both roads over one slices argument; they must agree.
Outcome both_roads(const std::vector<st::SliceBytes>& bytes, const slices::SliceFingerprintRequest* request,
                   const encoded::named_classes::DefinitionNamespace& ns) {
    // Holding the argument until the function returns keeps the Python objects behind both sets of
    // slices alive during the two runs.
    Ref argument = slices_argument(bytes);
    auto programs = py::extract_slice_programs(argument.get());
    EXPECT_TRUE(programs.ok()) << programs.error().message;
    // EXPECT only records a failure and ASSERT cannot be used in a function that returns a value,
    // so the early return is what prevents reading a failed result.
    if (!programs.ok()) return {};
    auto retained = py::retain_slice_buffers(*programs);
    // Two layers are checked, the result and the optional inside it, because the double
    // dereference below needs both to hold a value.
    EXPECT_TRUE(retained.ok() && retained->has_value());
    if (!retained.ok() || !retained->has_value()) return {};
    auto byte_slices = py::collect_retained_slice_inputs(**retained);
    EXPECT_TRUE(byte_slices.ok());
    const Outcome items = run_road<ItemView>(programs->slices, request, ns);
    const Outcome retained_bytes = run_road<ByteView>(*byte_slices, request, ns);
    // Checked after both runs, so an exception left pending by either road is caught here.
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(items.text, retained_bytes.text);
    EXPECT_EQ(items.fingerprints, retained_bytes.fingerprints);
    EXPECT_EQ(items.checkpoints, retained_bytes.checkpoints);
    // Either outcome would serve, as the two have just been compared. Callers use it to check
    // against a reference or an expected error.
    return retained_bytes;
}

TEST(SliceProgramViews, ItemAndByteRoadsAgreeOnEverySlicing) {
    const std::vector<st::Axiom> axioms = st::mixed_ontology();
    const size_t n = axioms.size();
    encoded::named_classes::Digest digest{};
    digest.fill(0x17);
    const encoded::named_classes::DefinitionNamespace ns(digest);
    auto context = encoded::parse_deferred_structural_context(encoded::StructuralContextKind::composite,
                                                              composite_context());
    ASSERT_TRUE(context.ok());
    const slices::SliceFingerprintRequest request{std::move(context).value(), false};

    // A fixed seed repeats the same cut on each run, which makes a failure reproducible.
    std::mt19937 rng(5150);
    st::Cut cut(3);
    // Puts every axiom into exactly one of three parts. A part left empty then receives axiom 0,
    // which in that case appears in more than one slice without being allowed to change the
    // result.
    for (size_t i = 0; i < n; ++i) cut[rng() % 3].push_back(i);
    for (auto& part : cut)
        if (part.empty()) part.push_back(0);
    // One slice with all the axioms is the reference that every other slicing has to reproduce.
    const Outcome whole = both_roads(st::cut_slices(axioms, {st::all_axioms(n)}), nullptr, ns);
    // Without this check, a reference that failed could match slicings failing with the same
    // message, and the comparisons below would pass.
    ASSERT_EQ(whole.text.find("failed"), std::string::npos) << whole.text;
    const Outcome fingerprinted = both_roads(st::cut_slices(axioms, {st::all_axioms(n)}), &request, std::nullopt);
    ASSERT_EQ(fingerprinted.text.find("failed"), std::string::npos) << fingerprinted.text;
    // Guards the fingerprint comparison in the loop, which two empty strings would satisfy.
    EXPECT_FALSE(fingerprinted.fingerprints.empty());
    for (const auto& bytes :
         {st::cut_slices(axioms, cut), st::selected_slices(axioms, cut, 1), st::selected_slices(axioms, cut, 2)}) {
        EXPECT_EQ(both_roads(bytes, nullptr, ns).text, whole.text);
        // The fingerprinted runs pass a request and no explicit namespace, as their reference did,
        // so they are compared with that one and not with the plain run.
        const Outcome sliced = both_roads(bytes, &request, std::nullopt);
        EXPECT_EQ(sliced.text, fingerprinted.text);
        EXPECT_EQ(sliced.fingerprints, fingerprinted.fingerprints);
    }
}

// Errors agree too: a map whose rows are out of order is refused by the
// symbol prepass on either road with one message.
TEST(SliceProgramViews, AnUnsortedMapIsRefusedAlikeOnBothRoads) {
    const std::vector<st::Axiom> axioms = st::mixed_ontology();
    std::vector<st::SliceBytes> bytes = st::cut_slices(axioms, {{0, 1, 28}, {30, 31}});
    // The row for 9 is placed before the row for 4, which breaks the ascending order. Only the
    // second slice receives this map.
    std::vector<uint8_t> rows = st::scope_map_row(9, 1);
    const std::vector<uint8_t> lower = st::scope_map_row(4, 1);
    rows.insert(rows.end(), lower.begin(), lower.end());
    bytes[1].scope_maps.push_back(rows);
    const Outcome refused = both_roads(bytes, nullptr, std::nullopt);
    EXPECT_EQ(refused.text,
              "slice program failed: encoded anonymous scope sources are not sorted unique or contain identity rows");
}

// Damaged columns: whatever each road makes of them, it is the same, and
// never a crash.
TEST(SliceProgramViews, DamagedColumnsFailAlikeOnBothRoads) {
    const std::vector<st::Axiom> axioms = st::mixed_ontology();
    encoded::named_classes::Digest digest{};
    digest.fill(0x23);
    const encoded::named_classes::DefinitionNamespace ns(digest);
    std::mt19937 rng(8086);
    int failures = 0;
    for (int round = 0; round < 60; ++round) {
        // The slices are built anew in each round, so damage does not accumulate and every round
        // tests one damaged column.
        std::vector<st::SliceBytes> bytes = st::cut_slices(axioms, {{0, 1, 2, 3, 28, 29, 30}, {4, 5, 6, 31, 33, 34}});
        // A round in which nothing was damaged is skipped and adds no failure, so it counts
        // against the threshold at the end.
        if (!damage_one_column(bytes[rng() % 2].doc, rng, round)) continue;
        // The agreement of the roads is checked inside this call; the outcome is needed only to
        // count refusals.
        const Outcome outcome = both_roads(bytes, nullptr, ns);
        if (outcome.text.find("failed") != std::string::npos) ++failures;
    }
    // The damage is seen: most rounds are refused.
    EXPECT_GT(failures, 30);
}

// Generated documents of every tag the schema allows: the roads agree on
// each, whether it compiles or not.
TEST(SliceProgramViews, GeneratedDocumentsCompileAlikeOnBothRoads) {
    encoded::named_classes::Digest digest{};
    digest.fill(0x61);
    const encoded::named_classes::DefinitionNamespace ns(digest);
    std::mt19937 rng(4242);
    for (int round = 0; round < 80; ++round) {
        // Gives 64 to 255 random bytes, from which the generator draws its document. The vector
        // must outlive the reader made over its data.
        std::vector<uint8_t> seed(64 + rng() % 192);
        for (uint8_t& b : seed) b = static_cast<uint8_t>(rng());
        ByteReader reader(seed.data(), seed.size());
        st::SliceBytes slice;
        slice.doc = generate_encoded_document(reader);
        // The same document is given twice, so the program has to combine two identical slices.
        // The outcome is ignored because a refusal is acceptable as long as both roads give it.
        both_roads({slice, slice}, nullptr, ns);
    }
}

}  // namespace slice_program_views_test
}  // namespace tarnwick::testing
