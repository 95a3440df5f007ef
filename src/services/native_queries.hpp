// The native queries behind the classification and realization services. A
// service check holds exactly when its counterexample query is inconsistent:
// the overlay adds to the permanent program a fresh witness (classification)
// or the negation of a candidate fact (realization). Queries are built as
// in-memory requests, never as documents, and carry domain-tagged digests so
// the same question always has the same key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input_wire/query.hpp"
#include "input_wire/program.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "services/classification.hpp"

namespace tarnwick::services::queries {

using lib::NativeResult;
using classification::ClassificationKind;

// Every overlay starts as a copy of the permanent program's vocabulary
// (its symbols, predicates, role and datatype models), which on a large
// ABox is most of what a query costs to build and to drop: the overlays of
// finished queries are kept here and cut back to that vocabulary, so that
// the next query of the same program appends to one instead of copying it.
// The engine still compares each query's vocabulary with the session's, so
// a kept overlay that had drifted would be refused, never believed.
class OverlayRecycler {
public:
    // A copy of `permanent`'s vocabulary: a kept overlay of the same
    // program (the same object with the same digest), or a new copy.
    rules::ClauseProgram take(const rules::ClauseProgram& permanent, const input_wire::Digest& permanent_digest);
    // Keeps the overlays of `requests` for later queries of the program
    // they were taken for; any other overlay is dropped.
    void give_back(std::vector<input_wire::QueryRequest>& requests);

private:
    // Enough for the one query in flight at a time of the model and merge
    // checks; a batch of many queries copies the rest, as it always did.
    static constexpr size_t kMaxKept = 4;
    const rules::ClauseProgram* program_ = nullptr;
    input_wire::Digest digest_{};
    std::vector<rules::ClauseProgram> kept_;
};

// What a query needs of the session program.
struct SessionProgramView {
    const rules::ClauseProgram* program = nullptr;
    input_wire::Digest ontology_fingerprint{};
    input_wire::Digest permanent_program_sha256{};
    // Where the overlay of a query comes from, if not a fresh copy.
    OverlayRecycler* overlays = nullptr;
};

inline constexpr std::string_view kThingDisplay = "class:http://www.w3.org/2002/07/owl#Thing";
inline constexpr std::string_view kNothingDisplay = "class:http://www.w3.org/2002/07/owl#Nothing";

// The identifier of the one value whose display equals `display`.
[[nodiscard]] NativeResult<uint32_t> find_builtin_class_symbol(const std::vector<rules::SymbolValue>& values,
                                                               std::string_view display);

input_wire::Digest classification_query_digest(const input_wire::Digest& fingerprint, ClassificationKind kind,
                                               uint32_t sub, uint32_t sup);
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_classification_query(const SessionProgramView& session,
                                                                                ClassificationKind kind, uint32_t sub,
                                                                                uint32_t sup);

// The model query of a group of classes: one fresh witness per element of
// `subs`, each an instance of its class (owl:Thing asserts nothing), and no
// other fact or clause. It is consistent exactly when the classes are
// satisfiable together, and its final tableau is then a model in which each
// witness is an instance of its class. `witnesses` receives the witnesses'
// individual identifiers in the order of `subs`.
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_classification_model_query(
    const SessionProgramView& session, const std::vector<uint32_t>& subs, std::vector<uint32_t>& witnesses);

// A fresh element of owl:Thing and nothing else: inconsistent exactly when
// owl:Thing is unsatisfiable, which makes an OWL ontology inconsistent, since
// its domain is never empty.
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_nonempty_domain_query(const SessionProgramView& session);

// ---- realization -------------------------------------------------------------

struct ClassFact {
    uint32_t class_id = 0, individual_id = 0;
    friend bool operator==(const ClassFact&, const ClassFact&) = default;
};
struct ObjectFact {
    uint32_t property_id = 0, subject_id = 0, object_id = 0;
    friend bool operator==(const ObjectFact&, const ObjectFact&) = default;
};
struct DataFact {
    uint32_t property_id = 0, subject_id = 0, source_literal_id = 0, data_identity_id = 0;
    friend bool operator==(const DataFact&, const DataFact&) = default;
};
struct SameFact {
    uint32_t left_id = 0, right_id = 0;
    friend bool operator==(const SameFact&, const SameFact&) = default;
};
struct DifferentFact {
    uint32_t left_id = 0, right_id = 0;
    friend bool operator==(const DifferentFact&, const DifferentFact&) = default;
};
// The alternative index is the fact's tag (0 class ... 4 different).
using RealizedFact = std::variant<ClassFact, ObjectFact, DataFact, SameFact, DifferentFact>;

std::string format_realized_fact(const RealizedFact& fact);
// The predicates a realization query takes for the signature (kind, argument
// sorts, symbol, role): one when it finds its predicate, none when it would
// install it, several when the identity is duplicated (the query then fails).
std::vector<uint32_t> matching_realization_predicates(const rules::PredicateRegistry& predicates,
                                                      rules::PredicateKind kind,
                                                      const std::vector<rules::ProgramSort>& sorts,
                                                      std::optional<uint32_t> symbol, std::optional<uint32_t> role);
input_wire::Digest realization_query_digest(const input_wire::Digest& fingerprint, const RealizedFact& fact);
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_realization_query(const SessionProgramView& session,
                                                                             const RealizedFact& fact);
// One query that asserts the counterexample of every fact of `facts` at
// once: consistent exactly when the program has a model in which none of the
// facts holds, which then refutes each of them.
input_wire::Digest realization_group_query_digest(const input_wire::Digest& fingerprint,
                                                  const std::vector<RealizedFact>& facts);
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_realization_group_query(
    const SessionProgramView& session, const std::vector<RealizedFact>& facts);
// One query that asserts every (left, right) equality of `merges` at once:
// consistent exactly when the program has a model in which each pair is one
// individual, which then refutes the different-from fact of every pair it
// merges, directly or through a chain of pairs.
input_wire::Digest realization_merge_query_digest(const input_wire::Digest& fingerprint,
                                                  const std::vector<std::pair<uint32_t, uint32_t>>& merges);
[[nodiscard]] NativeResult<input_wire::QueryRequest> build_realization_merge_query(
    const SessionProgramView& session, const std::vector<std::pair<uint32_t, uint32_t>>& merges);

}  // namespace tarnwick::services::queries
