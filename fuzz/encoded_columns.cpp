// Fuzzes encoded-column validation, then the canonical encoding and the
// fingerprints of every document that validates. The input is cut into the
// eleven columns by a header of eleven little-endian u16 lengths. For a valid
// document the encoder must agree with the validator: every node encodes to
// exactly the length the graph pass computed, adjacent nodes encode in
// strictly ascending byte order, and nothing validated may later be reported
// as an invariant failure (except the anonymous-individual scope width, which
// validation deliberately leaves to the encoder).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "encoded/fingerprints.hpp"
#include "encoded/roots.hpp"
#include "encoded/validation.hpp"

namespace enc = tarnwick::encoded;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "encoded_columns: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_not_invariant(const tarnwick::lib::EncodedError& error) {
    if (error.code == "NATIVE_ENCODED_INVARIANT" &&
        error.message != "anonymous-individual scope no longer has bytes32 shape")
        fail("invariant error after validation", error.message);
}

std::vector<uint8_t> overlay_context() {
    std::vector<uint8_t> out(enc::kStructuralContextDomain.begin(), enc::kStructuralContextDomain.end());
    out.push_back(0);
    out.push_back(7);
    for (char c : std::string_view("overlay")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(1);
    out.push_back(0x28);
    out.push_back(6);
    for (char c : std::string_view("sha256")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(2);
    out.insert(out.end(), 32, 0x11);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 2 * enc::kColumnCount;
    if (size < kHeader) return 0;
    enc::EncodedColumns<enc::ByteView> cols;
    size_t at = kHeader;
    for (size_t i = 0; i < enc::kColumnCount; ++i) {
        size_t length = size_t(data[2 * i]) | (size_t(data[2 * i + 1]) << 8);
        if (length > size - at) length = size - at;
        cols.columns[i] = {{data + at, length}, length};
        at += length;
    }
    enc::EncodedViewLimits limits;
    limits.max_validation_work = 1000000;
    auto view = enc::validate_encoded_columns<enc::ByteView>(cols, limits);
    if (!view.ok()) {
        if (view.error().message.empty()) fail("empty message", "");
        return 0;
    }
    enc::ValidationWork work{0, UINT64_MAX};
    auto lengths = enc::check_graph_and_canonical_lengths<enc::ByteView>(view->columns, view->root_count,
                                                                        view->node_count, work);
    if (!lengths.ok()) fail("graph pass failed on a validated document", lengths.error().message);

    std::vector<uint8_t> previous;
    for (uint32_t id = 1; id <= view->node_count; ++id) {
        tarnwick::lib::CompileBudget stage{&tarnwick::lib::kProfileStage, 200000, 4000000};
        enc::StageCanonicalBudget budget{stage, 512, 32};
        auto bytes = enc::write_canonical_node(*view, id, {}, 0, nullptr, budget);
        if (!bytes.ok()) {
            check_not_invariant(bytes.error());
            previous.clear();
            continue;
        }
        if (bytes->size() != (*lengths)[id - 1]) fail("encoding length differs from the graph pass", "");
        if (!previous.empty() && !enc::bytes_less(previous, *bytes)) fail("adjacent nodes out of canonical order", "");
        previous = std::move(bytes).value();
    }

    std::vector<enc::SliceRoot> roots;
    for (uint64_t i = 0; i < view->root_count; ++i) {
        auto root = enc::read_root(*view, i);
        if (!root.ok() || !root->has_value()) fail("validated root unreadable", "");
        auto node = enc::read_node(*view, (*root)->node_id);
        if (!node.ok()) fail("validated root node unreadable", node.error().message);
        if (!enc::dispatch_root_handler((*root)->kind, node->tag).ok()) fail("validated root has no handler", "");
        roots.push_back({(*root)->node_id, node->tag, (*root)->kind});
    }
    auto handle = tarnwick::lib::new_cancellation_handle(std::nullopt, std::nullopt);
    if (!handle.ok()) return 0;
    tarnwick::lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
    const enc::FingerprintLimits fl{8000000, 400000, 512, 32};
    auto record = enc::compute_source_fingerprint(*view, roots, {}, fl, checkpoints);
    if (!record.ok()) {
        if (auto* e = std::get_if<tarnwick::lib::EncodedError>(&record.error())) check_not_invariant(*e);
        return 0;
    }
    auto context = enc::parse_deferred_structural_context(enc::StructuralContextKind::overlay, overlay_context());
    if (!context.ok()) fail("overlay context refused", context.error().message);
    std::vector<enc::SourceFingerprintContributions> records;
    records.push_back(std::move(record).value());
    auto merged = enc::merge_source_fingerprints(std::move(records), *context, false,
                                                 {UINT64_MAX / 4, 2000000000, 512, 32}, checkpoints);
    if (!merged.ok()) {
        if (auto* e = std::get_if<tarnwick::lib::EncodedError>(&merged.error())) check_not_invariant(*e);
    }
    return 0;
}
