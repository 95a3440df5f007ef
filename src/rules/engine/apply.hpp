// Rule match application: one match of a clause body becomes the clause's
// ground head, with the dependency levels on which the conclusion rests.
#pragma once

#include <unordered_map>
#include <vector>

#include "rules/engine/engine.hpp"
#include "rules/joins.hpp"

namespace tarnwick::rules::engine {

// A match as the join executor records it: the bindings of the body
// variables, the levels of the supports and merges it used, the fact rows it
// matched and the clause.
using RuleMatch = JoinMatch;

// Whether the tableau changed; clashes are installed, not returned as errors.
NativeResult<bool> apply_rule_match(HyperresolutionEngine& engine, TableauState& state, const RuleMatch& match);

// The joins of a delta phase ask this whether a binding's head already holds.
// A match changes nothing when one atom of its canonical head is a fact (or
// an equality of a node with itself), whatever that fact's supports: the
// dispatch of its head stops there, before anything waits, is registered or
// is added, and later applications in the same phase only add facts or move
// them onto the representatives of merged nodes, so the atom still holds
// when the match would have been applied. Anything it cannot decide (a head
// term without a node, a malformed atom) is left to the application, which
// reports it.
//
// A transitive role or a chain closing over a large clique asks about the
// same subject once per intermediate node, each time probing the fact index
// at random. A subject asked about often enough gets the objects it had when
// first asked, sorted, and is answered from them: a fact once there stays
// there for the rest of the phase (see above), and one added since is
// missing, which only answers "no". A tester is therefore good for one phase.
class SettledHeads final : public SettledHeadTest {
public:
    SettledHeads(const HyperresolutionEngine& engine, const TableauState& state) : engine_(engine), state_(state) {}
    bool settled(const CheckedClause& clause, const JoinBindings& bindings) override;
    // Answered for a single binary head over the free variable v of a last
    // atom whose other argument is bound, and a node u bound already: every
    // node the visible rows of the atom give v, listed once per phase, must
    // make the head a fact together with u.
    bool settled_for_all(const CheckedClause& clause, const JoinBindings& bindings, const Atom& last,
                         uint32_t read_generation, bool current) override;

private:
    // Which rows a list was made of: the facts of its moment, or the rows a
    // join atom sees (older ones, or older and current ones).
    enum class ListKind : uint8_t { held, older, older_and_current };
    struct ListKey {
        uint32_t predicate_id = 0;
        NodeHandle node;
        uint8_t position = 0;  // of `node` in the rows listed
        ListKind kind = ListKind::held;
        bool operator==(const ListKey&) const = default;
    };
    struct ListKeyHash {
        size_t operator()(const ListKey& key) const noexcept;
    };
    struct List {
        uint32_t asked = 0;
        bool listed = false;
        std::vector<NodeHandle> others;  // the rows' other arguments; sorted for held lists
    };
    bool holds(const GroundRuleAtom& atom);
    // The list under `key`, or null while it is asked for too seldom to pay
    // for the walk that makes it.
    const List* list_of(const ListKey& key, uint32_t read_generation, uint32_t asks_before_listing);

    const HyperresolutionEngine& engine_;
    const TableauState& state_;
    GroundRuleAtom atom_;  // reused: a phase asks once per candidate row
    DependencySet merge_levels_;
    std::unordered_map<ListKey, List, ListKeyHash> lists_;
    uint64_t listed_nodes_ = 0;
    std::vector<uint32_t> rows_;
    bool lists_off_ = false;  // a list could not be made; direct probes only
};

}  // namespace tarnwick::rules::engine
