// Compiled blocking validation: which clauses compile, the snapshot and atom
// primitives, each check of the pass on small tableaux, the repair it asks
// for, and its limits.
#include <gtest/gtest.h>

#include "blocking/compiled.hpp"
#include "blocking/verify.hpp"
#include "blocking_test_support.hpp"

namespace blocking_compiled_test {

using namespace blocking_test;
using namespace store_test;
using tarnwick::rules::Atom;
using tarnwick::rules::CheckedClause;
using tarnwick::rules::CheckedPredicate;
using tarnwick::rules::PredicateKind;
using tarnwick::rules::Variable;

// Predicate IDs of the test program.
enum : uint32_t { A = 0, B = 1, R = 2, AtLeastE = 3, C = 4, D = 5, DataRole = 6, E = 7, Eq = 8, S = 9 };

// Builds one predicate per enum value above. Each ID is the vector's size at the time of the push,
// so the order of the `add` calls has to follow the enum: the third call makes ID 2, which is `R`.
// A predicate added in the middle shifts every later ID away from its name.
std::vector<CheckedPredicate> program_predicates() {
    std::vector<CheckedPredicate> out;
    // The returned pointer is good only until the next `add`, whose `push_back` may move the whole
    // vector; finish filling one predicate before adding another.
    auto add = [&](PredicateKind kind) {
        CheckedPredicate p;
        p.predicate_id = static_cast<uint32_t>(out.size());
        p.kind = kind;
        out.push_back(p);
        return &out.back();
    };
    add(PredicateKind::concept_);
    add(PredicateKind::concept_);
    add(PredicateKind::object_role)->role_id = 0;
    // At least 1 successor over role 0 in `E`. The filler is named by an ID whose predicate is
    // only added further down, which works because the IDs are fixed by the enum.
    auto* at_least = add(PredicateKind::at_least_object);
    at_least->role_id = 0;
    at_least->cardinality = 1;
    at_least->filler_predicate_id = E;
    add(PredicateKind::concept_);
    add(PredicateKind::concept_);
    add(PredicateKind::data_role);
    add(PredicateKind::concept_);
    add(PredicateKind::equality);
    add(PredicateKind::object_role)->role_id = 1;
    return out;
}

// Gives every argument the object sort, including those of `DataRole` atoms, so what makes a
// clause a data clause in these tests is the kind of the predicate and not the sort of its
// variables.
Atom atom(uint32_t predicate, std::vector<uint32_t> variables) {
    Atom a;
    a.predicate_id = predicate;
    for (uint32_t v : variables) a.arguments.push_back(Variable{v, tarnwick::rules::ProgramSort::object});
    return a;
}

// The join order is simply the order in which the body is written: three body atoms give 0, 1, 2.
CheckedClause clause(uint32_t id, std::vector<Atom> body, std::vector<Atom> head) {
    CheckedClause c;
    c.clause_id = id;
    for (auto& a : body) c.body.push_back(a);
    for (auto& a : head) c.head.push_back(a);
    for (uint32_t i = 0; i < c.body.size(); ++i) c.join_order.push_back(i);
    return c;
}

// Reads the error only when there is one, so a result can be streamed into a failure message
// whether or not it succeeded.
const char* error_of(const tarnwick::lib::ComponentResult<BlockingValidator>& r) {
    return r.ok() ? "<ok>" : r.error().message.c_str();
}

// Sorts eight clauses three ways: compiled, reported as uncompiled, or left out of both lists
// because they have nothing to check around a node. The second half checks that malformed input is
// refused as an error instead of being listed as uncompiled.
TEST(BlockingValidator, CompilesOnlyClausesItCanEvaluateAroundANode) {
    const auto predicates = program_predicates();
    // `atom` makes variables only, so the single argument is replaced afterwards by an individual
    // term.
    Atom with_individual = atom(B, {0});
    with_individual.arguments[0] = tarnwick::rules::IndividualTerm{3};
    const std::vector<CheckedClause> clauses = {
        clause(10, {atom(C, {0}), atom(R, {0, 1})}, {atom(B, {1})}),          // compiled, neighbour 1
        clause(11, {atom(A, {0})}, {atom(B, {0})}),                           // no neighbour: left out
        clause(12, {atom(R, {0, 1})}, {atom(S, {1, 0})}),                     // not relevant: left out
        clause(13, {atom(A, {0}), atom(R, {0, 1})}, {atom(DataRole, {1, 0})}),  // data head: uncompiled
        clause(14, {atom(A, {0}), atom(R, {1, 2})}, {atom(B, {0})}),          // 0 is off the star: uncompiled
        clause(15, {atom(A, {1}), atom(R, {1, 2})}, {atom(B, {2})}),          // centred on 1, neighbour 2
        clause(16, {atom(A, {0})}, {with_individual}),                        // individual term: uncompiled
        clause(17, {atom(R, {2, 0}), atom(A, {2}), atom(R, {0, 1})}, {atom(B, {0})}),  // neighbours 1, 2
    };
    auto validator = build_blocking_validator(predicates, clauses);
    ASSERT_TRUE(validator.ok()) << error_of(validator);
    ASSERT_EQ(validator->compiled_clauses.size(), 3u);
    // `source_clause` is the position in the input, not the clause ID: the compiled clauses 10, 15
    // and 17 lie at positions 0, 5 and 7.
    EXPECT_EQ(validator->compiled_clauses[0].source_clause, 0u);
    EXPECT_EQ(validator->compiled_clauses[0].neighbour_variables, (std::vector<uint32_t>{1}));
    EXPECT_EQ(validator->compiled_clauses[0].centre_variable, 0u);
    EXPECT_EQ(validator->compiled_clauses[1].source_clause, 5u);
    EXPECT_EQ(validator->compiled_clauses[1].neighbour_variables, (std::vector<uint32_t>{2}));
    EXPECT_EQ(validator->compiled_clauses[1].centre_variable, 1u);
    EXPECT_EQ(validator->compiled_clauses[2].source_clause, 7u);
    EXPECT_EQ(validator->compiled_clauses[2].neighbour_variables, (std::vector<uint32_t>{1, 2}));
    // This list holds clause IDs, in input order. Clauses 11 and 12 are in neither list, so
    // leaving a clause out must not be mistaken for failing to compile it, which would reject
    // blocks.
    EXPECT_EQ(validator->uncompiled_clause_ids, (std::vector<uint32_t>{13, 14, 16}));
    // Only predicates of the plain concept kind are collected; the at-least predicate, ID 3, is
    // not among them.
    EXPECT_EQ(validator->concept_predicates, (std::set<uint32_t>{A, B, C, D, E}));
    // The key is a role ID and the values are predicate IDs: role 0 leads to predicate 2.
    // `AtLeastE` names role 0 as well but is no edge predicate, so it does not appear.
    EXPECT_EQ(validator->role_map.at(0), (std::vector<uint32_t>{R}));

    // A copy is damaged, so that the intact predicates can still serve the dangling-ID check
    // below.
    auto broken = predicates;
    broken[R].role_id.reset();
    auto refused = build_blocking_validator(broken, clauses);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "object-role predicate has no role ID");

    const std::vector<CheckedClause> dangling = {clause(1, {atom(99, {0})}, {atom(A, {0})})};
    auto dangling_result = build_blocking_validator(predicates, dangling);
    ASSERT_FALSE(dangling_result.ok());
    EXPECT_EQ(dangling_result.error().message, "predicate ID is dangling");
}

// Works on a root with two children, `a` blocked by `b`, and calls the primitives directly,
// without running a validation pass.
TEST(BlockingValidator, PrimitivesReadOnlyActiveFactsAndSubstituteBlockers) {
    const auto predicates = program_predicates();
    TableauState s = new_tableau_state();
    NodeHandle r = root(s);
    NodeHandle a = child(s, r);
    NodeHandle b = child(s, r);
    fact(s, B, {b});
    fact(s, Eq, {a, b});
    // The only label `a` ever gets is deactivated again before the snapshot is built, so a reader
    // that overlooked the active flag would find A at `a`.
    const uint32_t gone = fact(s, A, {a}).row_id;
    ASSERT_TRUE(deactivate_fact_row(s, gone).ok());
    fact(s, R, {r, a});
    fact(s, R, {r, b});
    // The block is set before the snapshot is taken, and the substitution check further down reads
    // it through that snapshot.
    ASSERT_TRUE(set_node_blocked(s, a, b, true).ok());
    TestControl control;
    auto snapshot = build_validation_snapshot(s, control);
    ASSERT_TRUE(snapshot.ok());
    // The active rows are B(b), Eq(a, b), R(r, a) and R(r, b); the deactivated A(a) is not
    // charged. That makes 40 * 7 = 280.
    EXPECT_EQ(control.observed, 40u * (4 + 3));  // four active rows, three nodes

    ValidationBindings bindings{{0, r}, {1, a}, {2, b}};
    // `bindings` is captured by reference, so the variable bound later is seen by later calls.
    // Without an explicit context no blocker is substituted.
    auto holds = [&](Atom at, const ValidationContext& context = {}) {
        return validation_atom_holds(predicates, *snapshot, at, bindings, context).value();
    };
    EXPECT_FALSE(holds(atom(A, {1})));   // its row is inactive
    EXPECT_FALSE(holds(atom(Eq, {1, 2})));  // equality needs the same node, whatever the facts
    // Variables 1 and 3 now name the same node, which is enough for equality without any stored
    // fact about it.
    bindings[3] = a;
    EXPECT_TRUE(holds(atom(Eq, {1, 3})));
    EXPECT_FALSE(holds(atom(B, {1})));
    // Lists variables, not nodes. Variable 1 is bound to `a`, whose blocker `b` has B, so B(x1)
    // turns from false to true once it is read through the blocker. The context keeps only a
    // pointer to this vector, which therefore has to outlive its use.
    const std::vector<uint32_t> neighbours{1};
    ValidationContext through_blockers;
    through_blockers.blocker_substitution = &neighbours;
    EXPECT_TRUE(holds(atom(B, {1}), through_blockers));
    // `holds` takes the value of the result, so this also shows that an unbound variable makes the
    // atom false and is not an error.
    EXPECT_FALSE(holds(atom(B, {4})));  // unbound variable

    auto role_neighbours = validation_role_neighbours({{0, {R}}}, *snapshot, 0, r);
    ASSERT_TRUE(role_neighbours.ok());
    EXPECT_EQ(*role_neighbours, (std::vector<NodeHandle>{a, b}));
    // A missing role ID is an error, not an empty list of neighbours.
    EXPECT_FALSE(validation_role_neighbours({}, *snapshot, std::nullopt, r).ok());
    EXPECT_EQ(validation_node_labels({A, B}, *snapshot, b), (std::vector<uint32_t>{B}));

    // A violation ID is the sum of a clause count and a predicate ID, which keeps at-least
    // violations apart from clause positions: 10 + 5 = 15.
    EXPECT_EQ(validation_violation_id(10, 5).value(), 15u);
    // The two refusals differ: here the count alone no longer fits 32 bits, while below 5 fits but
    // 5 + 4294967294 = 4294967299 is past the largest 32-bit value, 4294967295.
    EXPECT_EQ(validation_violation_id(uint64_t{1} << 32, 0).error().message,
              "compiled clause count exceeds validation ID domain");
    EXPECT_EQ(validation_violation_id(5, 0xFFFFFFFEu).error().message, "blocking validation violation ID overflow");
}

// The limit is inclusive: charge 1,000,000 succeeds and charge 1,000,001 fails, reporting the
// count that was tried. With a stride of 256 the successful charges poll 3906 times, as 3906 * 256
// = 999,936 and the remaining 64 do not reach another stride.
TEST(BlockingValidator, MatchCounterAllowsTheLimitAndPollsAtTheStride) {
    TestControl control;
    ValidationMatchCounter counter{&control, 1'000'000, 256, 0};
    for (uint32_t i = 0; i < 1'000'000; ++i) ASSERT_TRUE(charge_validation_match(counter).ok());
    EXPECT_EQ(control.polls, 1'000'000u / 256u);
    auto over = charge_validation_match(counter);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "blocking validation match limit exceeded");
    EXPECT_STREQ(over.error().limit, "blocking_validation_matches");
    EXPECT_EQ(over.error().observed, std::optional<uint64_t>(1'000'001));
    EXPECT_EQ(over.error().allowed, std::optional<uint64_t>(1'000'000));
}

// Validates the state's provisional blocks with a fresh control, and drops
// the validator's snapshot as the blocking pass does after each validation.
tarnwick::lib::ComponentResult<BlockingValidationDecision> validate_provisional_blocks(BlockingValidator& validator,
                                                                                       TableauState& s,
                                                                                       BlockingState& state) {
    // Takes the value without a check, so a test that expects the block limit to be exceeded has
    // to call `collect_provisional_blocks` itself.
    auto blocks = collect_provisional_blocks(state).value();
    TestControl control;
    bool started = false;
    auto decision = validate_blocking_compiled(blocks, validator, s, state.stored_projection->label_state_digest,
                                               control, started, state);
    // A snapshot left in the validator counts as an active pass, and the next validation with the
    // same validator would be refused.
    validator.snapshot.reset();
    return decision;
}

// p (label C) with successors y then x over R, both with core A; x is
// provisionally blocked by y. Extras are set per case.
struct Scene {
    TableauState s = new_tableau_state();
    NodeHandle r, p, y, x;
    BlockingState state = hand_state(DirectCheckerKind::validated_single, kSearchValidatedAnywhere);

    std::optional<NodeHandle> w;  // a second candidate for x, created between y and x

    // Creation order matters here: `y` comes before `x` and so can block it. The last argument
    // `true` of `fact` makes a label core. Blocking compares core labels, so `y` and `x` match
    // through A, and a case may add other labels without `true` and still get its block.
    explicit Scene(bool with_middle = false) {
        r = root(s);
        p = child(s, r);
        y = child(s, p);
        if (with_middle) {
            w = child(s, p);
            fact(s, R, {p, *w});
            fact(s, A, {*w}, {}, std::nullopt, true);
        }
        x = child(s, p);
        fact(s, C, {p}, {}, std::nullopt, true);
        fact(s, R, {p, y});
        fact(s, R, {p, x});
        fact(s, A, {y}, {}, std::nullopt, true);
        fact(s, A, {x}, {}, std::nullopt, true);
    }
    // Runs one blocking pass, writes its changes to the store and checks that the block the scene
    // is built for came about. Extra facts have to be added before this call, since validation
    // works with the label state of the pass.
    void block() {
        apply_changes(s, pass_ok(state, s));
        ASSERT_TRUE(blocked_by(state, x, y));
    }
    tarnwick::lib::ComponentResult<BlockingValidationDecision> validate(BlockingValidator& validator) {
        return validate_provisional_blocks(validator, s, state);
    }
};

// With nothing to validate the decision is still a positive one: it records the digest of the
// current label state, so that this state counts as validated.
TEST(BlockingValidation, NoProvisionalBlockMarksTheStateValidated) {
    Scene scene;
    fact(scene.s, B, {scene.x});  // x differs in a core label: nothing is blocked
    fact(scene.s, B, {scene.x}, {}, std::nullopt, true);
    // Cleared first, so that the digest found at the end can only have been set during this test.
    scene.state.validated_digest.reset();
    apply_changes(scene.s, pass_ok(scene.state, scene.s));
    auto predicates = program_predicates();
    std::vector<CheckedClause> clauses;
    auto validator = build_blocking_validator(predicates, clauses).value();
    auto decision = scene.validate(validator);
    ASSERT_TRUE(decision.ok());
    EXPECT_EQ(decision->valid, 1);
    EXPECT_EQ(decision->validated_blocks, 0u);
    EXPECT_TRUE(decision->promote_rows.empty() && decision->requeue_nodes.empty());
    EXPECT_EQ(scene.state.validated_digest, scene.state.stored_projection->label_state_digest);
    EXPECT_EQ(decision->digest, hex_lower(scene.state.stored_projection->label_state_digest));
}

// Each case adds its extras to a fresh scene, blocks `x` by `y` and names the one violation
// expected. The invalid cases also check the repair: `x` is opened, queued again, and the pair is
// remembered as rejected.
TEST(BlockingValidation, EachCheckDecidesTheBlock) {
    const auto predicates = program_predicates();
    // C(x0) & R(x0,x1) -> B(x1): at p, x stands in through y, which must have B.
    const CheckedClause parent_clause = clause(40, {atom(C, {0}), atom(R, {0, 1})}, {atom(B, {1})});
    // A(x0) & R(x1,x0) -> D(x1): at y, x's parent p must have D.
    const CheckedClause blocker_clause = clause(41, {atom(A, {0}), atom(R, {1, 0})}, {atom(D, {1})});
    // Does not compile because its head is a data role.
    const CheckedClause uncompiled = clause(42, {atom(A, {0}), atom(R, {0, 1})}, {atom(DataRole, {1, 0})});
    struct Case {
        const char* what;
        std::vector<CheckedClause> clauses;
        std::function<void(Scene&)> extra;
        bool valid;
        uint32_t violation;
    };
    // Counts all three clauses given to the validator, the uncompiled one included. The at-least
    // violation below is therefore 3 + 3 = 6, not 2 + 3.
    const uint32_t clause_count_3 = 3;
    const Case cases[] = {
        {"clause at parent satisfied through the blocker", {parent_clause},
         [](Scene& sc) { fact(sc.s, B, {sc.y}); }, true, 0},
        {"clause at parent violated", {parent_clause}, [](Scene&) {}, false, 40},
        {"clause at blocker: x's parent lacks D", {blocker_clause, parent_clause, uncompiled},
         [](Scene& sc) { fact(sc.s, B, {sc.y}); }, false, 41},
        {"at-least at parent: x lends the filler y lacks", {blocker_clause, parent_clause, uncompiled},
         [](Scene& sc) {
             // `p` needs one successor in E and has it only in `x`. Folding `x` onto `y`, which
             // lacks E, would lose it. In this case `y` also lacks B and `p` lacks D, so clauses
             // 40 and 41 fail too; the expected 6 shows that the at-least check is reported ahead
             // of them.
             fact(sc.s, AtLeastE, {sc.p});
             fact(sc.s, E, {sc.x});
         },
         false, clause_count_3 + AtLeastE},
        {"uncompiled clause rejects", {uncompiled}, [](Scene&) {}, false, 42},
        {"nothing to check", {}, [](Scene&) {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        // The extras go in before the pass and are not core labels, so they change what validation
        // finds but not whether `y` blocks `x`.
        c.extra(scene);
        scene.block();
        auto validator = build_blocking_validator(predicates, c.clauses).value();
        auto decision = scene.validate(validator);
        ASSERT_TRUE(decision.ok()) << decision.error().message;
        EXPECT_EQ(decision->valid, c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ(decision->validated_blocks, 1u);
            EXPECT_TRUE(decision->violation_ids.empty());
            EXPECT_TRUE(scene.state.validated_digest.has_value());
            EXPECT_EQ(scene.state.event_log.back().kind, BlockingEventKind::validated_block);
            continue;
        }
        // Exactly one violation is reported, even where several checks would fail.
        EXPECT_EQ(decision->violation_ids, std::vector<uint32_t>{c.violation});
        EXPECT_EQ(decision->requeue_nodes, std::vector<NodeHandle>{scene.x});
        ASSERT_EQ(decision->assignment_updates.size(), 1u);
        EXPECT_EQ(decision->assignment_updates[0].node, scene.x);
        // The update describes the change for the store; the blocking state itself already has `x`
        // open, as the next check shows.
        EXPECT_EQ(decision->assignment_updates[0].after->blocked, 0u);
        EXPECT_TRUE(is_open(scene.state, scene.x));
        EXPECT_FALSE(scene.state.validated_digest.has_value());
        // The key is the blocked node first, then its blocker.
        EXPECT_TRUE(scene.state.rejected_pairs.contains({scene.x, scene.y}));
        EXPECT_EQ(scene.state.event_log.back().kind, BlockingEventKind::invalidation);
        // `dirty_from` holds a creation ID, not a slot number, so the node has to be looked up
        // through its slot.
        EXPECT_EQ(scene.state.dirty_from, std::optional<uint32_t>(scene.s.core.nodes.nodes[scene.x.slot]->creation_id));
    }
}

// Follows a rejection through to the next pass: the decision names the rows to promote, the test
// applies the repair to the store by hand, and the pass that follows must leave `x` open.
TEST(BlockingValidation, RepairPromotesDifferingLabelsAndTheNextPassHonoursTheRejection) {
    const auto predicates = program_predicates();
    const std::vector<CheckedClause> clauses = {clause(40, {atom(C, {0}), atom(R, {0, 1})}, {atom(B, {1})})};
    Scene scene;
    // Not a core label, so the pass ignores it and still blocks `x`. It is the only label `x` has
    // and `y` lacks, and so the only row to promote once clause 40 fails for want of B at `y`.
    const uint32_t d_on_x = fact(scene.s, D, {scene.x}).row_id;
    fact(scene.s, E, {scene.y});
    fact(scene.s, E, {scene.x});  // same predicate on both: not a difference
    scene.block();
    auto validator = build_blocking_validator(predicates, clauses).value();
    auto decision = scene.validate(validator);
    ASSERT_TRUE(decision.ok());
    ASSERT_EQ(decision->valid, 0);
    EXPECT_EQ(decision->promote_rows, std::vector<uint32_t>{d_on_x});

    // Apply the repair as the scheduler does, then pass again: x stays open
    // while the label state is the one the pair was rejected under.
    for (const auto& update : decision->assignment_updates)
        ASSERT_TRUE(set_node_blocked(scene.s, update.node, std::nullopt, false).ok());
    // True means the row was changed. A second promotion is no error but returns false, so
    // repeating a repair does no harm.
    ASSERT_TRUE(promote_validation_row(scene.s, d_on_x).value());
    EXPECT_FALSE(promote_validation_row(scene.s, d_on_x).value());  // already core
    EXPECT_EQ(promote_validation_row(scene.s, 999).error().message, "fact row ID is unavailable");
    // Added only to be deactivated: an inactive row that exists must give a different error from a
    // row ID that was never handed out, such as 999.
    const uint32_t gone = fact(scene.s, B, {scene.r}).row_id;
    ASSERT_TRUE(deactivate_fact_row(scene.s, gone).ok());
    auto inactive = promote_validation_row(scene.s, gone);
    ASSERT_FALSE(inactive.ok());
    EXPECT_EQ(inactive.error().message, "cannot promote an inactive fact row");
    EXPECT_EQ(inactive.error().code, "NATIVE_BLOCKING_INVALID");
    auto result = pass_ok(scene.state, scene.s);
    EXPECT_TRUE(is_open(scene.state, scene.x));
    ASSERT_TRUE(verify_blocking_assignments(scene.state).ok());
    apply_changes(scene.s, result);
    // The state and the store must agree after the repair: no block of `x` may linger in the
    // store.
    EXPECT_TRUE(stale_store_blocks(scene.state, scene.s).empty());
}

// Measures the smallest sufficient match budget for each block alone and for both together. If the
// blocks needed 5 and 7 matches, a budget of 7 must do for the pass; a counter shared between them
// would need 12.
TEST(BlockingValidation, EachBlockHasAMatchBudgetOfItsOwn) {
    const auto predicates = program_predicates();
    const std::vector<CheckedClause> clauses = {clause(40, {atom(C, {0}), atom(R, {0, 1})}, {atom(B, {1})})};
    // x under p, and v under a second parent q, each blocked by y unless it
    // carries a core label y lacks.
    auto run = [&](bool block_x, bool block_v, uint64_t budget) {
        // Every run builds its scene anew, because a validation changes the blocking state and its
        // outcome would carry over into the next attempt.
        Scene scene;
        // With B at `y` clause 40 holds for both blocks, so the budget is the only thing that can
        // make a run fail.
        fact(scene.s, B, {scene.y});
        NodeHandle q = child(scene.s, scene.r);
        NodeHandle v = child(scene.s, q);
        // `q` gets the same core label as `p`, so that clause 40 applies to `v` under `q` just as
        // it does to `x` under `p`.
        fact(scene.s, C, {q}, {}, std::nullopt, true);
        fact(scene.s, R, {q, v});
        fact(scene.s, A, {v}, {}, std::nullopt, true);
        if (!block_x) fact(scene.s, D, {scene.x}, {}, std::nullopt, true);
        if (!block_v) fact(scene.s, D, {v}, {}, std::nullopt, true);
        apply_changes(scene.s, pass_ok(scene.state, scene.s));
        auto validator = build_blocking_validator(predicates, clauses).value();
        validator.blocking_validation_matches = budget;
        return scene.validate(validator);
    };
    // Tries budgets upwards from 1. The result 200 means that none below it sufficed, which is why
    // the callers assert that it is smaller before comparing.
    auto least_budget = [&](bool block_x, bool block_v) {
        uint64_t budget = 1;
        while (budget < 200 && !run(block_x, block_v, budget).ok()) ++budget;
        return budget;
    };
    const uint64_t x_alone = least_budget(true, false);
    const uint64_t v_alone = least_budget(false, true);
    const uint64_t both = least_budget(true, true);
    ASSERT_LT(x_alone, 200u);
    ASSERT_LT(v_alone, 200u);
    EXPECT_EQ(both, std::max(x_alone, v_alone)) << "a pass needs what its hardest block needs, not their sum";
    auto decision = run(true, true, both);
    ASSERT_TRUE(decision.ok());
    EXPECT_EQ(decision->valid, 1);
    EXPECT_EQ(decision->validated_blocks, 2u);
    // One match less than the least budget has to fail, which shows that the limit is really
    // enforced in the run with both blocks.
    auto short_of_one = run(true, true, both - 1);
    ASSERT_FALSE(short_of_one.ok());
    EXPECT_EQ(short_of_one.error().message, "blocking validation match limit exceeded");
}

TEST(BlockingValidation, LimitsAndTheOccupiedSlotAreRefused) {
    const auto predicates = program_predicates();
    const std::vector<CheckedClause> clauses = {clause(40, {atom(C, {0}), atom(R, {0, 1})}, {atom(B, {1})})};
    {
        Scene scene;
        fact(scene.s, B, {scene.y});
        scene.block();
        auto validator = build_blocking_validator(predicates, clauses).value();
        // Two matches are allowed and the third is refused, so the error reports 3 observed
        // against 2 allowed.
        validator.blocking_validation_matches = 2;
        auto decision = scene.validate(validator);
        ASSERT_FALSE(decision.ok());
        EXPECT_EQ(decision.error().message, "blocking validation match limit exceeded");
        EXPECT_STREQ(decision.error().limit, "blocking_validation_matches");
        EXPECT_EQ(decision.error().observed, std::optional<uint64_t>(3));
        EXPECT_EQ(decision.error().allowed, std::optional<uint64_t>(2));
    }
    {
        Scene scene;
        // A third child of `p` with core label A is blocked like `x`, which gives two provisional
        // blocks.
        NodeHandle z = child(scene.s, scene.p);
        fact(scene.s, A, {z}, {}, std::nullopt, true);
        scene.block();
        // Lowered only after the pass, so that it is the collection of two blocks that meets the
        // limit of 1.
        scene.state.limits.blocking_validation_blocks = 1;
        auto blocks = collect_provisional_blocks(scene.state);
        ASSERT_FALSE(blocks.ok());
        EXPECT_EQ(blocks.error().message, "blocking validation block limit exceeded");
        EXPECT_STREQ(blocks.error().limit, "blocking_validation_blocks");
        EXPECT_EQ(blocks.error().observed, std::optional<uint64_t>(2));
        EXPECT_EQ(blocks.error().allowed, std::optional<uint64_t>(1));
    }
    {
        Scene scene;
        scene.block();
        auto validator = build_blocking_validator(predicates, clauses).value();
        // Even an empty snapshot occupies the slot: what counts is that one is present, not what
        // it holds.
        validator.snapshot = ValidationSnapshot{};
        auto blocks = collect_provisional_blocks(scene.state).value();
        TestControl control;
        bool started = false;
        auto decision = validate_blocking_compiled(blocks, validator, scene.s,
                                                   scene.state.stored_projection->label_state_digest, control,
                                                   started, scene.state);
        ASSERT_FALSE(decision.ok());
        EXPECT_EQ(decision.error().message, "blocking validator already has an active pass");
        // Stays false because the refusal comes before the pass begins, so a caller can tell that
        // there is no pass of its own to clean up.
        EXPECT_FALSE(started);
    }
}

TEST(BlockingValidation, OnlyTheEarliestLentSuccessorsAreRejected) {
    // p needs one R-successor in E; y lacks E, and x and a later w both carry
    // E while being blocked by y: only x, the earlier, is rejected.
    const auto predicates = program_predicates();
    // No clauses, which leaves the at-least restriction at `p` as the only thing to check.
    std::vector<CheckedClause> clauses;
    Scene scene;
    // Created after `x`, which is what makes `x` the earlier of the two lenders.
    NodeHandle w = child(scene.s, scene.p);
    fact(scene.s, R, {scene.p, w});
    fact(scene.s, A, {w}, {}, std::nullopt, true);
    fact(scene.s, AtLeastE, {scene.p});
    fact(scene.s, E, {scene.x});
    fact(scene.s, E, {w});
    scene.block();
    ASSERT_TRUE(blocked_by(scene.state, w, scene.y));
    auto validator = build_blocking_validator(predicates, clauses).value();
    auto blocks = collect_provisional_blocks(scene.state).value();
    // The order is reversed to show that the choice depends on which node was created first and
    // not on which block is examined first. Rejecting `x` alone is enough: once open, it gives `p`
    // the one E successor it needs.
    std::reverse(blocks.begin(), blocks.end());  // w is examined first and passes
    TestControl control;
    bool started = false;
    auto decision = validate_blocking_compiled(blocks, validator, scene.s,
                                               scene.state.stored_projection->label_state_digest, control, started,
                                               scene.state);
    ASSERT_TRUE(decision.ok()) << decision.error().message;
    EXPECT_TRUE(started);
    EXPECT_EQ(decision->valid, 0);
    // The count covers blocks that passed even when the decision as a whole is invalid: `w` passed
    // and `x` did not.
    EXPECT_EQ(decision->validated_blocks, 1u);
    EXPECT_EQ(decision->requeue_nodes, std::vector<NodeHandle>{scene.x});
    EXPECT_TRUE(blocked_by(scene.state, w, scene.y));
}

// A rejected pair normally excludes one blocker only, and the next candidate may be tried. This
// test shows the stronger rejection, in which `x` may have no blocker at all under the present
// label state.
TEST(BlockingValidation, AnUncompiledClauseRejectsEveryBlockerOfTheNodeAtOnce) {
    const auto predicates = program_predicates();
    const std::vector<CheckedClause> clauses = {
        clause(42, {atom(A, {0}), atom(R, {0, 1})}, {atom(DataRole, {1, 0})})};
    Scene scene(true);
    const NodeHandle w = *scene.w;
    // Keep w open (a rejected pair) so that x has two candidates, y then w.
    apply_changes(scene.s, pass_ok(scene.state, scene.s));
    // The rejection is tied to the digest of the label state, which the pass just made has stored;
    // that is why a pass must run before the pair can be entered by hand.
    scene.state.rejected_pairs[{w, scene.y}] = scene.state.stored_projection->label_state_digest;
    // Marks the assignments as out of date from creation ID 0, so the next pass decides about `w`
    // again and meets the rejected pair.
    record_blocking_invalidation(scene.state, 0, std::nullopt);
    apply_changes(scene.s, pass_ok(scene.state, scene.s));
    ASSERT_TRUE(is_open(scene.state, w));
    ASSERT_TRUE(blocked_by(scene.state, scene.x, scene.y));

    auto validator = build_blocking_validator(predicates, clauses).value();
    auto decision = scene.validate(validator);
    ASSERT_TRUE(decision.ok());
    ASSERT_EQ(decision->valid, 0);
    EXPECT_EQ(decision->violation_ids, std::vector<uint32_t>{42});
    // A node paired with itself stands for every blocker of that node.
    EXPECT_TRUE(scene.state.rejected_pairs.contains({scene.x, scene.x}));
    // The decision leaves the store to its caller, so the block is taken out here before the next
    // pass, as the repair would do.
    ASSERT_TRUE(set_node_blocked(scene.s, scene.x, std::nullopt, false).ok());

    // w is not proposed in y's place: x stays open under this label state.
    apply_changes(scene.s, pass_ok(scene.state, scene.s));
    EXPECT_TRUE(is_open(scene.state, scene.x));
    ASSERT_TRUE(verify_blocking_assignments(scene.state).ok());
}

// An uncompiled clause that speaks only of objects is checked on the tableau
// the blocks fold: x's edge from its parent lands on its blocker. Here p and
// q are different nodes, y (under q) has an R-successor z and blocks x (under
// p), so the fold has the path p, y, z that the tableau lacks: a clause over
// two-edge paths must hold for it, which equal neighbourhoods of x and y do
// not tell.
TEST(BlockingValidation, AnObjectOnlyUncompiledClauseIsCheckedOnTheFoldedTableau) {
    const auto predicates = program_predicates();
    // R(x0, x1) & R(x1, x2) -> B(x0): a role between two neighbours.
    const CheckedClause path = clause(45, {atom(R, {0, 1}), atom(R, {1, 2})}, {atom(B, {0})});
    // R(x0, x1) & R(x1, x2) & E(x2) -> D(x0): a path to an E node.
    const CheckedClause to_e = clause(46, {atom(R, {0, 1}), atom(R, {1, 2}), atom(E, {2})}, {atom(D, {0})});
    const CheckedClause with_data = clause(42, {atom(A, {0}), atom(R, {0, 1})}, {atom(DataRole, {1, 0})});
    struct Case {
        const char* what;
        std::vector<CheckedClause> clauses;
        std::function<void(TableauState&, NodeHandle p)> extra;
        bool valid;
        uint32_t violation;
        bool every_blocker;  // whether x is refused whoever blocks it
    };
    const Case cases[] = {
        {"a path through the blocker needs B at x's parent", {path}, [](TableauState&, NodeHandle) {}, false, 45,
         false},
        {"the path's head holds at x's parent", {path}, [](TableauState& s, NodeHandle p) { fact(s, B, {p}); }, true,
         0, false},
        {"a path to an E node through the blocker needs D at x's parent", {to_e},
         [](TableauState&, NodeHandle) {}, false, 46, false},
        {"a data clause refuses every blocker", {path, with_data},
         [](TableauState& s, NodeHandle p) { fact(s, B, {p}); }, false, 42, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableauState s = new_tableau_state();
        BlockingState state = hand_state(DirectCheckerKind::validated_single, kSearchValidatedAnywhere);
        const NodeHandle r = root(s);
        const NodeHandle q = child(s, r);
        const NodeHandle p = child(s, r);
        const NodeHandle y = child(s, q);
        const NodeHandle z = child(s, y);
        const NodeHandle x = child(s, p);
        // Core labels keep the nodes apart: D at `q`, C at `p`, E at `z`, none at `r`. Only `y`
        // and `x` share theirs, so that is the only match. D at `q` also satisfies clause 46 for
        // the path q, y, z, which leaves the folded path p, y, z as the one that can violate it.
        fact(s, D, {q}, {}, std::nullopt, true);
        fact(s, C, {p}, {}, std::nullopt, true);
        fact(s, E, {z}, {}, std::nullopt, true);
        for (NodeHandle n : {y, x}) fact(s, A, {n}, {}, std::nullopt, true);
        fact(s, R, {r, q});
        fact(s, R, {r, p});
        fact(s, R, {q, y});
        fact(s, R, {y, z});
        fact(s, R, {p, x});
        // What the tableau itself derives from its paths r, q, y and r, p, x
        // and q, y, z.
        fact(s, B, {r});
        fact(s, B, {q});
        // Has to come before the pass, so that an added B at `p` belongs to the label state being
        // validated.
        c.extra(s, p);
        apply_changes(s, pass_ok(state, s));
        ASSERT_TRUE(blocked_by(state, x, y));
        auto validator = build_blocking_validator(predicates, c.clauses).value();
        auto decision = validate_provisional_blocks(validator, s, state);
        ASSERT_TRUE(decision.ok()) << decision.error().message;
        EXPECT_EQ(decision->valid, c.valid ? 1 : 0);
        if (c.valid) {
            // A valid decision stores the digest and leaves no rejected pair behind.
            EXPECT_EQ(state.validated_digest, state.stored_projection->label_state_digest);
            EXPECT_TRUE(state.rejected_pairs.empty());
            continue;
        }
        EXPECT_EQ(decision->violation_ids, std::vector<uint32_t>{c.violation});
        EXPECT_EQ(decision->requeue_nodes, std::vector<NodeHandle>{x});
        // The pair with `y` is recorded in each invalid case. The pair of `x` with itself is added
        // only for the data clause; after a failure on the folded tableau another blocker may
        // still be tried.
        EXPECT_TRUE(state.rejected_pairs.contains({x, y}));
        EXPECT_EQ(state.rejected_pairs.contains({x, x}), c.every_blocker);
    }
}

}  // namespace blocking_compiled_test
