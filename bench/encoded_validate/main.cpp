// Validation and fingerprinting of a generated encoded document of about a
// million nodes in the byte view, against SHA-256 over the same bytes.
// Validation and hashing alternate pass by pass and each keeps its best, so
// a shared machine's changing load falls on both alike.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded_document_writer.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/validation.hpp"

namespace enc = tarnwick::encoded;

namespace {

// Passes of the alternating validation and hashing loop; fingerprinting runs its own shorter loop
// of two.
constexpr int kRepetitions = 5;

// Runs f exactly once and returns its wall time on the monotonic clock. Whatever f returns is
// dropped, so the callers' lambdas pass results out through captured references.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// 250,000 classes, each declared and a subclass of the next: four nodes per
// class (IRI, Entity, Declaration, SubClassOf).
enc::testing::EncodedDocument generate() {
    enc::testing::DocumentWriter w;
    const int classes = 250000;
    // Entity IDs are collected in a first pass because the subclass axiom of class i names class i
    // + 1, which must already have an ID.
    std::vector<uint32_t> entities;
    entities.reserve(classes);
    for (int i = 0; i < classes; ++i)
        entities.push_back(w.entity("class", "http://example.org/ontology#Class" + std::to_string(i)));
    for (int i = 0; i < classes; ++i) {
        w.root(enc::RootKind::axiom, w.declaration(entities[i]));
        // The modulo closes the chain: class 249,999 becomes a subclass of class 0, so the
        // hierarchy is one large cycle.
        w.root(enc::RootKind::axiom, w.sub_class_of(entities[i], entities[(i + 1) % classes]));
    }
    return w.finish();
}

}  // namespace

int main() {
    const enc::testing::EncodedDocument doc = generate();
    // The columns are joined into one contiguous buffer before any timing, so the hash measures
    // hashing alone. Its size is also the byte count behind every MiB/s figure.
    std::vector<uint8_t> all;
    for (const auto& column : doc.columns) all.insert(all.end(), column.begin(), column.end());
    const auto cols = doc.byte_columns();

    double best_validate = 1e30, best_sha = 1e30, best_fingerprint = 1e30;
    uint64_t nodes = 0, work = 0;
    bool ok = true;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        best_validate = std::min(best_validate, seconds([&] {
            auto view = enc::validate_encoded_columns<enc::ByteView>(cols, {});
            ok = ok && view.ok();
            if (view.ok()) {
                nodes = view->node_count;
                work = view->validation_work;
            }
        }));
        best_sha = std::min(best_sha, seconds([&] {
            auto digest = tarnwick::common::sha256_digest(all);
            // A byte never reaches 256, so this holds for every digest; it reads the result
            // without judging it.
            ok = ok && digest[0] != 0xff + 1;
        }));
    }
    if (!ok) {
        std::printf("validation failed\n");
        return 1;
    }
    // The views made in the timed lambdas die with them, so one more validation, untimed, supplies
    // the view that the roots and the fingerprint read.
    auto view = enc::validate_encoded_columns<enc::ByteView>(cols, {});
    // Each root pairs its node ID and kind with the tag of that node. Building the list here keeps
    // it out of the fingerprint time.
    std::vector<enc::SliceRoot> roots;
    for (uint64_t i = 0; i < view->root_count; ++i) {
        auto root = enc::read_root(*view, i);
        auto node = enc::read_node(*view, (*root)->node_id);
        roots.push_back({(*root)->node_id, node->tag, (*root)->kind});
    }
    auto handle = tarnwick::lib::new_cancellation_handle(std::nullopt, std::nullopt);
    tarnwick::lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
    for (int rep = 0; rep < 2; ++rep) {
        best_fingerprint = std::min(best_fingerprint, seconds([&] {
            auto record = enc::compute_source_fingerprint(
                *view, roots, {}, {.owned_byte_limit = UINT64_MAX / 4, .work_limit = tarnwick::common::kStageWork},
                checkpoints);
            ok = ok && record.ok();
        }));
    }
    const double bytes = double(all.size());
    std::printf("encoded_validate: %llu nodes, %.1f MiB of columns, validation work %llu\n",
                static_cast<unsigned long long>(nodes), bytes / (1 << 20), static_cast<unsigned long long>(work));
    std::printf("validation: %.0f MiB/s, sha256: %.0f MiB/s, source fingerprint: %.0f MiB/s%s\n",
                bytes / best_validate / (1 << 20), bytes / best_sha / (1 << 20),
                bytes / best_fingerprint / (1 << 20), ok ? "" : " (fingerprint failed)");
    // Both times cover the same bytes, so this is validation throughput over hash throughput: 0.2
    // s of hashing against 0.1 s of validation prints 2.00.
    std::printf("encoded_validate ratio %.2f\n", best_sha / best_validate);
    return ok ? 0 : 1;
}
