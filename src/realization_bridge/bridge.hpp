// The session side of classification and realization: the bridge that turns
// the session's clause program into a classification problem, the tester and
// checker that send service questions to the session engine as query
// batches, and the two session operations with their result payloads (kinds
// 3 and 4). The service caches they fill belong to the session state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/errors.hpp"
#include "services/classification.hpp"
#include "services/realization.hpp"
#include "session/core.hpp"

namespace tarnwick::realization_bridge {

using lib::NativeResult;
using lib::NativeStatus;
using services::classification::ClassificationHierarchy;
using services::classification::ClassificationKind;

struct ClassificationOptions {
    // Decide the queries on an engine over the program without its
    // assertions when their answers cannot depend on them (see
    // `classification_can_skip_abox`); without it every query runs on the
    // session engine. The answers are the same either way.
    bool skip_abox = true;
    // Answer the class tests that models of the classes settle (a model
    // query per group of classes, see `SessionTester`), and the
    // object-property tests that the models of earlier ones settle; without
    // it every test is a query of its own. The answers are the same either
    // way.
    bool class_models = true;
    // With the class models, form the hierarchy from every class's
    // subsumers as the models settle them, testing only the pairs they
    // leave open, instead of searching it pair by pair. The hierarchy is
    // the same either way.
    bool read_hierarchy = true;
};

// Whether no classification query can reach the asserted individuals: no
// nominals, keys or named-individual predicates, and every clause matches
// within one connected part of a model (a nonempty body whose atoms share
// variables, a head over body variables, no individual, literal or top role).
bool classification_can_skip_abox(const rules::ClauseProgram& program);

// Computes (or serves from the cache) the hierarchy of one kind.
[[nodiscard]] NativeResult<services::classification::SharedHierarchy> classify_symbol_domain(
    const session::SessionProgram& program, const input_wire::NativeConfig& configuration,
    session::NativeEngine& engine, services::classification::ClassificationCache& cache,
    const lib::CancellationRef& cancellation, ClassificationKind kind);
[[nodiscard]] NativeResult<services::classification::SharedHierarchy> classify_symbol_domain(
    const session::SessionProgram& program, const input_wire::NativeConfig& configuration,
    session::NativeEngine& engine, services::classification::ClassificationCache& cache,
    const lib::CancellationRef& cancellation, ClassificationKind kind, const ClassificationOptions& options);

// Kind-3 payload of a checked hierarchy.
[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_hierarchy_payload(const ClassificationHierarchy& hierarchy);
// Kind-4 payload of a realization result, validated first.
[[nodiscard]] NativeResult<std::vector<uint8_t>> encode_realization_payload(
    const services::realization::RealizationResult& result);

// `classify_classes` / `classify_object_properties` / `classify_data_properties`.
[[nodiscard]] NativeResult<std::vector<uint8_t>> classify_session_hierarchy(session::SessionOperation& operation,
                                                                            ClassificationKind kind);
[[nodiscard]] NativeResult<std::vector<uint8_t>> classify_session_hierarchy(session::SessionOperation& operation,
                                                                            ClassificationKind kind,
                                                                            const ClassificationOptions& options);
// `realize`.
[[nodiscard]] NativeResult<std::vector<uint8_t>> realize_session(session::SessionOperation& operation);

struct RealizationOptions {
    // Let the committed model of the permanent program answer the checks it
    // settles; without it every candidate fact is checked by a native query.
    // The answers are the same either way.
    bool use_model = true;
    // Settle the different-from pairs a forward proof from the facts already
    // realized shows to be different without a merge query each. The
    // answers are the same either way.
    bool prove_differences = true;
};
[[nodiscard]] NativeResult<std::vector<uint8_t>> realize_session(session::SessionOperation& operation,
                                                                 const RealizationOptions& options);

}  // namespace tarnwick::realization_bridge
