// Read-only access to a complete, clash-free tableau: which node each named
// individual ended on, whether it got there without a choice, and which unary
// facts hold of those nodes and whether they rest on no branch.
//
// The view copies what it reads. The tableau it came from is replaced by a
// restored copy after every query operation, so nothing here may point into
// it once reading is done.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::native_tableau {

// The view is read from the engine state but holds none of it, so the
// session, which sees the view through the engine's interface, sees no more.
struct EngineState;
struct NativeProgram;

enum class ModelFactState : uint8_t {
    absent = 0,   // the tableau has no such fact
    present = 1,  // it has the fact, resting on at least one branch
    known = 2,    // it has the fact with an empty dependency set
};

// How much of the tableau a view keeps: the facts among named nodes, or also
// every place a named node takes in any fact.
enum class ModelFacts : uint8_t { between_named, touching_named };

class TableauModelView {
public:
    // The node of a named individual after merges, as (slot << 32 | generation).
    std::optional<uint64_t> node_of(uint32_t individual_id) const;
    // Whether the individual reached its node through merges that rest on no
    // branch (true for an individual that was never merged).
    bool merge_known(uint32_t individual_id) const;
    // The state of `predicate_id(node)` for a node of a named individual.
    ModelFactState unary_fact(uint32_t predicate_id, uint64_t node) const;
    // The state of `predicate_id(subject, object)` for two nodes of named
    // individuals.
    ModelFactState binary_fact(uint32_t predicate_id, uint64_t subject, uint64_t object) const;
    // The objects of `predicate_id(subject, object)` facts between nodes of
    // named individuals, each with its state (known or present).
    std::vector<std::pair<uint64_t, ModelFactState>> binary_objects(uint32_t predicate_id, uint64_t subject) const;
    size_t individual_count() const { return individuals_.size(); }

    // One place a named node takes in a fact of any arity, anonymous and
    // data nodes included: what merging that node with another would carry
    // over. `other` is the binary fact's other node (0 for unary and wider
    // facts, whose arity tells them apart).
    struct Touch {
        uint64_t node = 0;
        uint32_t predicate_id = 0;
        uint32_t arity = 0;
        uint32_t position = 0;
        uint64_t other = 0;
        friend auto operator<=>(const Touch&, const Touch&) = default;
    };
    // The touches of a node of a named individual, ascending; empty unless
    // the view was read with `ModelFacts::touching_named`.
    std::span<const Touch> touches(uint64_t node) const;
    // The predicates of the unary facts of a node: a named one's, or with
    // touches, one next to a named node.
    std::vector<uint32_t> unary_predicates(uint64_t node) const;
    bool has_touches() const { return with_touches_; }
    // Whether some element of the tableau is blocked, so that the model it
    // stands for unravels copies of trees the tableau drew once: edges a
    // chain implies along paths through those copies are then not drawn.
    bool has_blocked_nodes() const { return has_blocked_nodes_; }
    // Whether the walk of `role`'s automaton from the view's first
    // individual (read with `walks`) accepts a path to `node`: none when
    // the role was not walked, or when its walk reached an element whose
    // tree the model unravels, where paths go on that the tableau never drew.
    std::optional<bool> walk_accepts(uint32_t role, uint64_t node) const;

private:
    friend lib::NativeResult<TableauModelView> read_tableau_model(const EngineState& state,
                                                                   std::span<const uint32_t> named_individuals,
                                                                   lib::OperationControl& control, ModelFacts facts);
    friend lib::NativeStatus walk_implied_edges(const EngineState& state, const rules::RoleModelIR& role_model,
                                                uint32_t from_individual, TableauModelView& view,
                                                lib::OperationControl& control);
    struct Individual {
        uint32_t id = 0;
        uint64_t node = 0;
        bool merge_known = true;
    };
    struct UnaryFact {
        uint64_t node = 0;
        uint32_t predicate_id = 0;
        bool known = false;
    };
    std::vector<Individual> individuals_;  // ascending id
    struct BinaryFact {
        uint64_t subject = 0, object = 0;
        uint32_t predicate_id = 0;
        bool known = false;
    };
    std::vector<UnaryFact> facts_;          // ascending (node, predicate)
    std::vector<BinaryFact> binary_facts_;  // ascending (subject, object, predicate)
    std::vector<Touch> touches_;            // ascending
    bool with_touches_ = false;
    bool has_blocked_nodes_ = false;
    struct Walked {
        uint32_t role = 0;
        bool unravelled = false;
        std::vector<uint64_t> accepted;  // ascending nodes
    };
    std::vector<Walked> walks_;  // ascending role
};

// What a caller asks of a query operation besides its answer: when the query
// ends satisfiable, the view of its final tableau over `individuals`
// (ascending), read before the query state is dropped.
struct QueryModelCapture {
    std::vector<uint32_t> individuals;
    ModelFacts facts = ModelFacts::between_named;
    // Walk the automata of the roles the engine reads along them from the
    // first individual (`walk_implied_edges`).
    bool walks = false;
    std::optional<TableauModelView> model;
};

// Whether the permanent engine state is the committed final state of a
// satisfiable permanent operation, and so a model of the program: no query
// state, no clash, no open branch, the tableau equal to its committed root and
// no deterministic work left queued. A state put back from a checkpoint after
// a run that ended with open branches is the unsaturated state the run
// started from; its queued facts or disjunctions tell it apart.
bool permanent_state_is_complete_model(const NativeProgram& engine);

// Reads the view of `state`, which the caller knows to be complete and
// clash-free. `named_individuals` is ascending.
lib::NativeResult<TableauModelView> read_tableau_model(const EngineState& state,
                                                        std::span<const uint32_t> named_individuals,
                                                        lib::OperationControl& control,
                                                        ModelFacts facts = ModelFacts::between_named);

// Walks, over every edge of `state`, the automaton of each role the engine
// reads along one (`rules::AutomatonRoles`) from the node of
// `from_individual`, and records in `view` the nodes each walk accepts.
lib::NativeStatus walk_implied_edges(const EngineState& state, const rules::RoleModelIR& role_model,
                                     uint32_t from_individual, TableauModelView& view,
                                     lib::OperationControl& control);

}  // namespace tarnwick::native_tableau
