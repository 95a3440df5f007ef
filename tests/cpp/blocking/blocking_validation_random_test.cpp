// Compiled blocking validation on random tableaux and random clauses: each
// block's verdict against a brute-force evaluation that enumerates every
// variable assignment, and the validate-repair loop of the completion, which
// must reach a validated state that the full verification accepts.
#include <gtest/gtest.h>

#include <random>

#include "blocking/compiled.hpp"
#include "blocking/verify.hpp"
#include "blocking_test_support.hpp"

namespace blocking_validation_random_test {

using namespace blocking_test;
using namespace store_test;
using tarnwick::rules::Atom;
using tarnwick::rules::CheckedClause;
using tarnwick::rules::CheckedPredicate;
using tarnwick::rules::PredicateKind;
using tarnwick::rules::Variable;

// Concepts 0..3, role R = 4 (role 0), at-least predicates 5 and 6.
constexpr uint32_t R = 4;

// Each predicate's ID equals its index, which lets the brute force look predicates up by ID. Both
// at-least predicates count over role 0, with a cardinality of 1 or 2 and a filler among concepts
// 0..3.
std::vector<CheckedPredicate> random_predicates(std::mt19937& rng) {
    std::vector<CheckedPredicate> out(7);
    for (uint32_t i = 0; i < 7; ++i) out[i].predicate_id = i;
    for (uint32_t i = 0; i < 4; ++i) out[i].kind = PredicateKind::concept_;
    out[R].kind = PredicateKind::object_role;
    out[R].role_id = 0;
    for (uint32_t i = 5; i < 7; ++i) {
        out[i].kind = PredicateKind::at_least_object;
        out[i].role_id = 0;
        out[i].cardinality = 1 + rng() % 2;
        out[i].filler_predicate_id = rng() % 4;
    }
    return out;
}

Atom atom(uint32_t predicate, std::vector<uint32_t> variables) {
    Atom a;
    a.predicate_id = predicate;
    for (uint32_t v : variables) a.arguments.push_back(Variable{v, tarnwick::rules::ProgramSort::object});
    return a;
}

// Draws one to four clauses from five shapes. Variable 0 is the centre in each shape, and
// variables 1 and 2 are reached from it over R.
std::vector<CheckedClause> random_clauses(std::mt19937& rng) {
    auto concept_id = [&] { return static_cast<uint32_t>(rng() % 4); };
    std::vector<CheckedClause> out;
    const uint32_t count = 1 + rng() % 4;
    for (uint32_t i = 0; i < count; ++i) {
        CheckedClause c;
        c.clause_id = i;
        std::vector<Atom> body, head;
        switch (rng() % 5) {
            case 0: body = {atom(concept_id(), {0}), atom(R, {0, 1})}; head = {atom(concept_id(), {1})}; break;
            // The edge points from the neighbour to the centre here, so this shape matches a child
            // only where the scene has a back edge.
            case 1: body = {atom(concept_id(), {0}), atom(R, {1, 0})}; head = {atom(concept_id(), {1})}; break;
            // The conclusion falls on the centre, so a label seen at a neighbour can demand one at
            // its parent.
            case 2: body = {atom(concept_id(), {1}), atom(R, {0, 1})}; head = {atom(concept_id(), {0})}; break;
            // Two neighbours of one centre. Nothing keeps variables 1 and 2 apart, so both may be
            // bound to the same node.
            case 3:
                body = {atom(concept_id(), {0}), atom(R, {0, 1}), atom(concept_id(), {1}), atom(R, {0, 2})};
                head = {atom(concept_id(), {2})};
                break;
            // With an empty head no conclusion can satisfy the clause, so each match of the body
            // is a violation.
            default: body = {atom(concept_id(), {0}), atom(R, {0, 1}), atom(concept_id(), {1})}; break;
        }
        for (auto& a : body) c.body.push_back(a);
        for (auto& a : head) c.head.push_back(a);
        std::vector<uint32_t> order(body.size());
        for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        // The compiled clause gets a random join order, while the brute force tests body atoms as
        // listed and does not read join_order; a verdict that depended on the order would show up
        // as a disagreement.
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t k : order) c.join_order.push_back(k);
        out.push_back(c);
    }
    return out;
}

// Recomputes a block's verdict by plain scans of the fact rows. It holds references, so the
// tableau, the lists and the validator must outlive it, and it reads blockers from the store
// nodes, so a pass's changes must be applied before verdict is called.
struct BruteValidation {
    const TableauState& s;
    const std::vector<CheckedPredicate>& predicates;
    const std::vector<CheckedClause>& clauses;
    const BlockingValidator& validator;  // only its list of compiled clauses and uncompiled IDs
    std::vector<NodeHandle> object_nodes;

    // Looks up by slot alone and dereferences unchecked, so the handle must name an existing node.
    const tarnwick::store::TableauNode& node(NodeHandle h) const { return *s.core.nodes.nodes[h.slot]; }
    // Scans all rows and skips inactive ones. Arguments are compared in order, so an edge from n
    // to m does not count as one from m to n.
    bool has(uint32_t predicate, std::vector<NodeHandle> args) const {
        for (uint32_t id = 0; id < s.core.facts.rows.size(); ++id) {
            auto row = fact_row_at(s.core.facts, id).value();
            if (row.active && row.predicate_id == predicate &&
                std::vector<NodeHandle>(row.arguments.begin(), row.arguments.end()) == args)
                return true;
        }
        return false;
    }
    std::vector<NodeHandle> successors(NodeHandle n) const {
        std::vector<NodeHandle> out;
        for (NodeHandle m : object_nodes)
            if (has(R, {n, m})) out.push_back(m);
        return out;
    }
    std::vector<uint32_t> at_least_facts(NodeHandle n) const {
        std::vector<uint32_t> out;
        for (uint32_t p = 5; p < 7; ++p)
            if (has(p, {n})) out.push_back(p);
        return out;
    }
    // The node whose label stands in for n: its blocker if it has one, otherwise n itself. A
    // single step is taken; a blocker's own blocker is not followed.
    NodeHandle shown(NodeHandle n) const { return node(n).blocker.value_or(n); }

    // Every assignment of variables 1..k over the object nodes, with fixed ones kept.
    template <class F>
    bool any_assignment(uint32_t variables, std::map<uint32_t, NodeHandle> fixed, F&& f) const {
        std::vector<uint32_t> free;
        for (uint32_t v = 0; v < variables; ++v)
            if (!fixed.contains(v)) free.push_back(v);
        // One digit per free variable, counting like an odometer. With 3 nodes and 2 free
        // variables it runs 00, 10, 20, 01 and so on, 9 assignments in all. With no free variable
        // f is called once, on the fixed bindings.
        std::vector<size_t> digits(free.size(), 0);
        while (true) {
            auto b = fixed;
            for (size_t i = 0; i < free.size(); ++i) b[free[i]] = object_nodes[digits[i]];
            if (f(b)) return true;
            // A digit that reaches the node count wraps to 0 and carries into the next; a carry
            // past the last digit means that all assignments were tried.
            size_t i = 0;
            while (i < digits.size() && ++digits[i] == object_nodes.size()) digits[i++] = 0;
            if (i == digits.size()) return false;
        }
    }
    // Highest variable index plus one, so a clause over variables 0, 1 and 2 gives 3. This relies
    // on all terms being variables, since std::get throws on another alternative.
    static uint32_t variable_count(const CheckedClause& c) {
        uint32_t n = 0;
        for (const auto* list : {&c.body, &c.head})
            for (const auto& a : *list)
                for (const auto& t : a.arguments) n = std::max(n, std::get<Variable>(t).index + 1);
        return n;
    }
    std::vector<NodeHandle> args_of(const Atom& a, const std::map<uint32_t, NodeHandle>& b) const {
        std::vector<NodeHandle> out;
        for (const auto& t : a.arguments) out.push_back(b.at(std::get<Variable>(t).index));
        return out;
    }

    // Returns the ID of the first violation that the block of x by y causes, or nothing if it
    // stands. The order of the stages matters, because the test expects exactly this one ID:
    // at-least facts at x's parent, clauses there, at-least facts at y, clauses at y, then
    // uncompiled clauses. At-least violations are numbered after the clauses: with 3 clauses,
    // predicate 5 is reported as 8.
    std::optional<uint32_t> verdict(NodeHandle x, NodeHandle y) const {
        // Dereferenced unchecked: the blocked node must have a parent. The blocker may be a root,
        // so q stays optional.
        const NodeHandle p = *node(x).parent;
        const std::optional<NodeHandle> q = node(y).parent;
        const uint32_t clause_count = clauses.size();
        for (uint32_t at_least : at_least_facts(p)) {
            const auto& pred = predicates[at_least];
            uint32_t count = 0;
            std::vector<NodeHandle> lent;
            // A successor counts if the label it shows has the filler. One that has the filler
            // only in its own label, hidden by its blocker's, is kept aside as a candidate for
            // blame.
            for (NodeHandle sn : successors(p)) {
                if (has(*pred.filler_predicate_id, {shown(sn)})) ++count;
                else if (shown(sn) != sn && has(*pred.filler_predicate_id, {sn})) lent.push_back(sn);
            }
            std::sort(lent.begin(), lent.end(), [&](NodeHandle a, NodeHandle b) {
                return node(a).creation_id < node(b).creation_id;
            });
            // Blames only as many hidden successors as are missing, oldest first. With cardinality
            // 2, count 1 and two candidates, the one with the lower creation ID is rejected and
            // the other block passes this check.
            if (count < *pred.cardinality)
                for (size_t i = 0; i < lent.size() && i < *pred.cardinality - count; ++i)
                    if (lent[i] == x) return clause_count + at_least;
        }
        for (const auto& compiled : validator.compiled_clauses) {
            const CheckedClause& c = clauses[compiled.source_clause];
            const auto& nv = compiled.neighbour_variables;
            auto is_neighbour = [&](uint32_t v) { return std::find(nv.begin(), nv.end(), v) != nv.end(); };
            auto label_holds = [&](const Atom& a, const std::map<uint32_t, NodeHandle>& b) {
                uint32_t v = std::get<Variable>(a.arguments[0]).index;
                NodeHandle n = b.at(v);
                // Neighbours are read through their blocker's label, the centre through its own;
                // role atoms use the actual edges.
                return has(a.predicate_id, {is_neighbour(v) ? shown(n) : n});
            };
            auto holds = [&](const Atom& a, const std::map<uint32_t, NodeHandle>& b) {
                return a.arguments.size() == 1 ? label_holds(a, b) : has(a.predicate_id, args_of(a, b));
            };
            // Variable 0 is fixed to the parent, and the neighbours range over all object nodes,
            // so the role atoms in the body have to filter them.
            bool violated = any_assignment(variable_count(c), {{0, p}}, [&](const auto& b) {
                for (const auto& a : c.body)
                    if (!holds(a, b)) return false;
                std::vector<uint32_t> blocked_vars;
                for (uint32_t v : nv)
                    if (node(b.at(v)).blocker) blocked_vars.push_back(v);
                // A match without a blocked neighbour does not depend on any block, so no block is
                // blamed for it.
                if (blocked_vars.empty()) return false;
                for (const auto& a : c.head)
                    if (holds(a, b)) return false;
                // Collects the neighbours whose blocker has a label from the clause that the node
                // itself lacks; these are the blocks that changed how the clause reads.
                std::vector<std::tuple<uint32_t, uint32_t, NodeHandle>> items;
                for (const auto* list : {&c.body, &c.head})
                    for (const auto& a : *list) {
                        if (a.arguments.size() != 1) continue;
                        uint32_t v = std::get<Variable>(a.arguments[0]).index;
                        if (!is_neighbour(v)) continue;
                        NodeHandle n = b.at(v);
                        if (node(n).blocker && *node(n).blocker != n && has(a.predicate_id, {*node(n).blocker}) &&
                            !has(a.predicate_id, {n}))
                            items.emplace_back(v, node(n).creation_id, n);
                    }
                // If no label differs in that way, each blocked neighbour in the match becomes a
                // candidate.
                if (items.empty())
                    for (uint32_t v : blocked_vars) items.emplace_back(v, node(b.at(v)).creation_id, b.at(v));
                std::sort(items.begin(), items.end());
                // One block is blamed per match: lowest variable first, then the oldest node. The
                // others are not rejected by this match, though a different match may still pick
                // them.
                return std::get<2>(items.front()) == x;
            });
            if (violated) return c.clause_id;
        }
        // Only a blocker with a parent can have met an at-least fact through that parent, an edge
        // which the blocked node does not share.
        if (q) {
            for (uint32_t at_least : at_least_facts(y)) {
                const auto& pred = predicates[at_least];
                auto of_y = successors(y);
                // The check matters only if y counts its parent as a successor with the filler;
                // otherwise nothing is lost by moving to x.
                if (std::find(of_y.begin(), of_y.end(), *q) == of_y.end() || !has(*pred.filler_predicate_id, {*q}))
                    continue;
                // The loss is made good if x has its own parent as a successor with the filler.
                auto of_x = successors(x);
                if (std::find(of_x.begin(), of_x.end(), p) != of_x.end() && has(*pred.filler_predicate_id, {p}))
                    continue;
                // What remains is y's other successors. With cardinality 2, one qualifying child
                // besides q gives 1 < 2 and a violation; with cardinality 1 the same child
                // suffices.
                uint32_t count = 0;
                for (NodeHandle sn : of_y)
                    if (sn != *q && has(*pred.filler_predicate_id, {sn})) ++count;
                if (count < *pred.cardinality) return clause_count + at_least;
            }
        }
        // Now the clauses are tried at the blocker, with each neighbour variable in turn bound to
        // the parent of x, since that is the parent y's label has to live with when x stands for
        // it.
        for (const auto& compiled : validator.compiled_clauses) {
            const CheckedClause& c = clauses[compiled.source_clause];
            for (uint32_t v : compiled.neighbour_variables) {
                auto holds = [&](const Atom& a, const std::map<uint32_t, NodeHandle>& b) {
                    auto args = args_of(a, b);
                    // The edge to p exists at x, not at y, so role atoms touching v have variable
                    // 0 replaced by x. For R(0, 1) with v = 1, the pair (y, p) is looked up as (x,
                    // p); other atoms keep y.
                    if (a.predicate_id == R && (std::get<Variable>(a.arguments[0]).index == v ||
                                                std::get<Variable>(a.arguments[1]).index == v)) {
                        for (size_t i = 0; i < 2; ++i)
                            if (std::get<Variable>(a.arguments[i]).index == 0) args[i] = x;
                    }
                    return has(a.predicate_id, args);
                };
                bool violated = any_assignment(variable_count(c), {{0, y}, {v, p}}, [&](const auto& b) {
                    for (const auto& a : c.body)
                        if (!holds(a, b)) return false;
                    // y's own parent may not serve as a further neighbour, because p has taken its
                    // place.
                    for (uint32_t other : compiled.neighbour_variables)
                        if (other != v && q && b.at(other) == *q) return false;
                    for (const auto& a : c.head)
                        if (holds(a, b)) return false;
                    return true;
                });
                if (violated) return c.clause_id;
            }
        }
        // A clause that was not compiled cannot be checked, so it rejects any block that got this
        // far.
        if (!validator.uncompiled_clause_ids.empty()) return validator.uncompiled_clause_ids.front();
        return std::nullopt;
    }
};

struct RandomScene {
    TableauState s = new_tableau_state();
    std::vector<NodeHandle> object_nodes;
};

// Grows a random tree of 4 to 9 nodes: a root and 3 to 8 children, each hung under a node that
// already exists.
RandomScene random_scene(std::mt19937& rng) {
    RandomScene scene;
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    scene.object_nodes.push_back(root(scene.s));
    const uint32_t size = 3 + pick(6);
    for (uint32_t i = 0; i < size; ++i) {
        NodeHandle parent = scene.object_nodes[pick(scene.object_nodes.size())];
        NodeHandle n = child(scene.s, parent);
        scene.object_nodes.push_back(n);
        fact(scene.s, R, {parent, n});
        // About one child in four also gets an edge back to its parent, which lets inverse matches
        // and at-least facts met through a parent occur.
        if (pick(4) == 0) fact(scene.s, R, {n, parent});
        if (pick(3) == 0) {
            EXPECT_TRUE(set_node_existential_pending(scene.s, n, 5, true).ok());
        }
    }
    for (NodeHandle n : scene.object_nodes) {
        fact(scene.s, pick(2), {n}, {}, std::nullopt, true);  // a core label from {0, 1}
        // These labels are not core, which leaves rows for the repair loop to promote. The draws
        // may repeat a concept the node already has.
        for (uint32_t k = 0; k < 2; ++k)
            if (pick(2)) fact(scene.s, pick(4), {n}, {}, std::nullopt, false);
        if (pick(4) == 0) fact(scene.s, 5 + pick(2), {n});
    }
    return scene;
}

// The plan lists only the concepts and R. The at-least predicates 5 and 6 are left out of it and
// reach the validator through the predicate list.
BlockingState validated_state() {
    auto plan = hand_plan(DirectCheckerKind::validated_single, kSearchValidatedAnywhere, false, {0, 1, 2, 3}, {R});
    return build_blocking_state(plan).value();
}

TEST(BlockingValidationRandom, EachBlockVerdictAgreesWithBruteForce) {
    uint64_t blocks_seen = 0, rejected = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        RandomScene scene = random_scene(rng);
        const auto predicates = random_predicates(rng);
        const auto clauses = random_clauses(rng);
        auto validator = build_blocking_validator(predicates, clauses);
        ASSERT_TRUE(validator.ok()) << validator.error().message;
        BlockingState state = validated_state();
        // The marks must be in the store first, as the brute force reads each node's blocker from
        // there.
        apply_changes(scene.s, pass_ok(state, scene.s));
        auto blocks = collect_provisional_blocks(state).value();
        BruteValidation brute{scene.s, predicates, clauses, *validator, scene.object_nodes};
        for (const ProvisionalBlock& block : blocks) {
            ++blocks_seen;
            // Each block is judged alone on its own copies of the state and validator, so one
            // verdict cannot influence the next and the reported IDs belong to this block.
            BlockingState copy = clone_blocking_state(state).value();
            BlockingValidator fresh = *validator;
            TestControl control;
            bool started = false;
            const ProvisionalBlock one[] = {block};
            auto decision = validate_blocking_compiled(one, fresh, scene.s,
                                                       copy.stored_projection->label_state_digest, control, started,
                                                       copy);
            ASSERT_TRUE(decision.ok()) << decision.error().message;
            const auto expected = brute.verdict(block.blocked, *block.blocker);
            SCOPED_TRACE("block of slot " + std::to_string(block.blocked.slot) + " by " +
                         std::to_string(block.blocker->slot));
            if (!expected) {
                EXPECT_EQ(decision->valid, 1);
                continue;
            }
            ++rejected;
            EXPECT_EQ(decision->valid, 0);
            EXPECT_EQ(decision->violation_ids, std::vector<uint32_t>{*expected});
        }
    }
    // Guards against an empty test: enough blocks must arise, and both verdicts must occur among
    // them.
    EXPECT_GT(blocks_seen, 200u);
    EXPECT_GT(rejected, 50u);
    EXPECT_LT(rejected, blocks_seen);
}

TEST(BlockingValidationRandom, ValidateAndRepairReachesAVerifiedState) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        RandomScene scene = random_scene(rng);
        const auto predicates = random_predicates(rng);
        const auto clauses = random_clauses(rng);
        BlockingState state = validated_state();
        bool valid = false;
        // The cap turns a repair that does not settle into a failure of the check on valid after
        // the loop, not an endless run.
        for (int round = 0; round < 200 && !valid; ++round) {
            apply_changes(scene.s, pass_ok(state, scene.s));
            TestControl control;
            auto decision = run_compiled_blocking_validation(state, predicates, clauses, scene.s, control);
            ASSERT_TRUE(decision.ok()) << decision.error().message;
            if (decision->valid) {
                valid = true;
                break;
            }
            // Repairs go into the store in two parts, changed block marks and then promoted rows;
            // the next round's pass starts from both.
            for (const auto& update : decision->assignment_updates) {
                ASSERT_TRUE(update.after.has_value());
                StoreBlockMark mark = store_mark_for(update.after);
                ASSERT_TRUE(set_node_blocked(scene.s, update.node, mark.blocker, mark.directly).ok());
            }
            for (uint32_t row : decision->promote_rows) {
                // Each promotion must add exactly one trail entry.
                const uint64_t trail = scene.s.trail_length;
                auto promoted = promote_validation_row(scene.s, row);
                ASSERT_TRUE(promoted.ok());
                EXPECT_TRUE(promoted.value());  // only rows that were not yet core are listed
                EXPECT_EQ(scene.s.trail_length, trail + 1);
                EXPECT_TRUE(scene.s.core.facts.rows[row].core);
            }
            ASSERT_TRUE(check_tableau_state_invariants(scene.s).ok());
        }
        ASSERT_TRUE(valid);
        EXPECT_EQ(state.validated_digest, state.stored_projection->label_state_digest);
        ASSERT_TRUE(verify_blocking_assignments(state).ok());
        EXPECT_TRUE(stale_store_blocks(state, scene.s).empty());
        // Every block that stands was validated under the current label state.
        auto again = pass_ok(state, scene.s);
        // A further pass over the unchanged store must find nothing to do and must leave the
        // validated digest in place.
        EXPECT_TRUE(again.changes.empty());
        EXPECT_EQ(state.validated_digest, state.stored_projection->label_state_digest);
    }
}

}  // namespace blocking_validation_random_test
