// The role clauses made on a worker before the model is frozen are the ones
// made in turn: the same program and counters and, under every limit and
// against a model that disagrees, the same error. Limits are swept over what
// the stage spends, so that the worker's program is refused somewhere.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_clauses_ahead.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded_role_pipeline_support.hpp"

namespace tarnwick::encoded::roles::testing {
namespace encoded_role_clauses_ahead_test {

// Keeps the merged role outputs next to the model frozen from them, since the clause stage reads
// both and refuses a model that does not match its inputs. Callers copy the model before altering
// it, so one Frozen can serve several comparisons.
struct Frozen {
    MergedRoles merged;
    rules::RoleModelIR model;
};

// The merged role stages of one document, then semantics, automata and the
// frozen model; none for a role set that is not regular.
std::optional<Frozen> frozen_roles(const std::vector<Axiom>& axioms, EncodedDocument& doc) {
    // doc is filled in the caller's storage rather than locally, because the view taken on the
    // next line is made over its byte columns. The early returns below yield no value without
    // recording a test failure, so callers skip such a round, and the two sweeping tests check at
    // the end that enough rounds were compared.
    doc = write_axioms(axioms);
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    if (!view.ok()) return std::nullopt;
    auto slice = compile_slice_roles<ByteView>(*view);
    if (!slice) return std::nullopt;
    auto merged = merge_roles({*slice});
    if (!merged) return std::nullopt;
    const RoleOutputs& o = merged->outputs;
    auto semantics = compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                            merged->object_hierarchy);
    if (!semantics.ok() || !semantics->regularity_violations.empty()) return std::nullopt;
    auto automata = compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                          merged->object_hierarchy, *semantics);
    if (!automata.ok()) return std::nullopt;
    auto model = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                   o.complex.complex_inclusions, merged->object_hierarchy.object_components.size(),
                                   merged->object_hierarchy.object_component_by_role.size(), *semantics, *automata);
    if (!model.ok()) return std::nullopt;
    return Frozen{std::move(*merged), std::move(model->role_model)};
}

RoleClauseInputs inputs_of(const RoleOutputs& o) {
    return RoleClauseInputs{o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                            o.complex.complex_inclusions, o.clashes};
}

std::string outcome(const EncodedResult<RoleClauseProgram>& result) {
    if (!result.ok()) return "error " + std::string(result.error().code) + ": " + result.error().message;
    return "ok";
}

void expect_same(const EncodedResult<RoleClauseProgram>& ahead, const EncodedResult<RoleClauseProgram>& in_turn,
                 const std::string& label) {
    // Comparing outcomes first matters for the dereference below: two equal outcomes mean that
    // both results hold a program or both hold the same error. A mismatch leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(outcome(ahead), outcome(in_turn)) << label;
    if (in_turn.ok()) {
        EXPECT_EQ(*ahead, *in_turn) << label;
    }
}

// The model is a parameter of its own, apart from f.model, so that a test can run the same outputs
// against an altered model.
EncodedResult<RoleClauseProgram> in_turn(const Frozen& f, const rules::RoleModelIR& model,
                                         const RoleClauseLimits& limits) {
    const RoleOutputs& o = f.merged.outputs;
    return compile_role_clauses(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                o.complex.complex_inclusions, o.clashes, model, limits);
}

// Limits spread over what the stage spent: work and owned bytes in tenths
// (the whole amount also one below), and each count exactly at and one
// below what the program holds.
std::vector<RoleClauseLimits> limit_sweep(const RoleClauseProgram& p) {
    std::vector<RoleClauseLimits> sweep = {RoleClauseLimits{}};
    for (uint64_t part : {0, 3, 5, 8, 10}) {
        for (uint64_t slack : {uint64_t{0}, uint64_t{1}}) {
            // Only the full amount is also tried one below. With 1000 units spent the limits are
            // 0, 300, 500, 800, 1000 and 999; without the skip, part 0 less one would wrap round
            // to the largest uint64_t and limit nothing.
            if (slack != 0 && part != 10) continue;
            RoleClauseLimits work, owned;
            work.max_work = p.work_units_used * part / 10 - slack;
            owned.max_owned_bytes = p.owned_bytes_used * part / 10 - slack;
            sweep.insert(sweep.end(), {work, owned});
        }
    }
    uint64_t atoms = 0;
    for (const rules::DLClause& c : p.clauses) atoms += c.body.size() + c.head.size();
    for (uint64_t slack : {uint64_t{0}, uint64_t{1}}) {
        RoleClauseLimits counts;
        counts.max_predicates = p.predicates.size() - slack;
        sweep.push_back(counts);
        // Resetting puts the earlier field back to its default, so each entry narrows one limit.
        // With the default entry and the six pairs above, the sweep has 1 + 12 + 6 = 19 entries.
        counts = {};
        counts.max_provenance_entries = p.provenance.size() - slack;
        sweep.push_back(counts);
        counts = {};
        counts.max_atoms = atoms - slack;
        sweep.push_back(counts);
    }
    return sweep;
}

TEST(RoleClausesAhead, RandomRoleSetsGiveTheProgramAndErrorsOfTheStageInTurn) {
    std::mt19937 rng(4242);
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        const RandomOntology o = random_ontology(rng, 6 + round % 20, 4);
        EncodedDocument doc;
        auto frozen = frozen_roles(o.axioms, doc);
        if (!frozen) continue;
        auto whole = in_turn(*frozen, frozen->model, {});
        ASSERT_TRUE(whole.ok()) << "round " << round << ": " << whole.error().message;
        for (const RoleClauseLimits& limits : limit_sweep(*whole)) {
            // The worker starts under the stage's defaults, the widest limits
            // a driver gives; the take may narrow them.
            RoleClausesAhead ahead(inputs_of(frozen->merged.outputs), RoleClauseLimits{}, 0);
            // The zero passed last lets the worker start however small the input is. Under the
            // default threshold a small role set starts no worker, and take would then be compared
            // with the very route it is meant to differ from.
            ASSERT_TRUE(ahead.started());
            expect_same(ahead.take(frozen->model, limits), in_turn(*frozen, frozen->model, limits),
                        "round " + std::to_string(round) + " work " + std::to_string(limits.max_work) + " owned " +
                            std::to_string(limits.max_owned_bytes));
            ++compared;
        }
    }
    // Rounds without a frozen model are skipped, so this guards against a test that compares
    // almost nothing. At 19 limits a round, at least 27 of the 60 rounds must get through, as 26
    // would give only 494.
    EXPECT_GT(compared, 500);
}

TEST(RoleClausesAhead, AModelThatDisagreesIsRefusedAsInTurn) {
    std::mt19937 rng(99);
    const std::vector<std::pair<const char*, std::function<bool(rules::RoleModelIR&)>>> changes = {
        {"inverse map",
         [](rules::RoleModelIR& m) {
             // A change returns false where it would leave the model as it was: here with fewer
             // than two roles, or when the first and last entries are equal and the swap does
             // nothing. Such a model has no refusal to compare.
             if (m.inverse_role_ids.size() < 2) return false;
             std::swap(m.inverse_role_ids.front(), m.inverse_role_ids.back());
             return m.inverse_role_ids.front() != m.inverse_role_ids.back();
         }},
        {"bottom data property",
         [](rules::RoleModelIR& m) {
             m.bottom_data_property_id = m.top_data_property_id;
             return true;
         }},
        {"one simple inclusion less",
         [](rules::RoleModelIR& m) {
             if (m.simple_inclusions.empty()) return false;
             m.simple_inclusions.pop_back();
             return true;
         }},
    };
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        const RandomOntology o = random_ontology(rng, 8, 3);
        EncodedDocument doc;
        auto frozen = frozen_roles(o.axioms, doc);
        if (!frozen) continue;
        for (const auto& [name, change] : changes) {
            rules::RoleModelIR model = frozen->model;
            if (!change(model)) continue;
            RoleClausesAhead ahead(inputs_of(frozen->merged.outputs), RoleClauseLimits{}, 0);
            const auto taken = ahead.take(model, RoleClauseLimits{});
            const auto expected = in_turn(*frozen, model, RoleClauseLimits{});
            // expect_same would also be content with two accepted programs, so the stage in turn
            // must first be seen to refuse the altered model.
            ASSERT_FALSE(expected.ok()) << name;
            expect_same(taken, expected, std::string(name) + " round " + std::to_string(round));
            ++refused;
        }
    }
    // Three changes a round give at most 120 refusals over 40 rounds. Passing 40 takes at least 14
    // rounds with a frozen model, since 13 would give 39.
    EXPECT_GT(refused, 40);
}

TEST(RoleClausesAhead, SmallInputsRunInTurnAndADroppedWorkerStops) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        const RandomOntology o = random_ontology(rng, 30, 6);
        EncodedDocument doc;
        auto frozen = frozen_roles(o.axioms, doc);
        if (!frozen) continue;
        {
            RoleClausesAhead in_turn_only(inputs_of(frozen->merged.outputs), RoleClauseLimits{});
            // Without a third argument the default threshold holds. These inputs lie under it, so
            // no worker starts and take has to produce the whole result itself.
            EXPECT_FALSE(in_turn_only.started());
            expect_same(in_turn_only.take(frozen->model, {}), in_turn(*frozen, frozen->model, {}), "in turn");
        }
        // Dropped before its take: the destructor stops and joins it.
        RoleClausesAhead dropped(inputs_of(frozen->merged.outputs), RoleClauseLimits{}, 0);
        EXPECT_TRUE(dropped.started());
    }
}

TEST(CompileBudget, AWorkChargeFailsOnceTheStopFlagIsRaised) {
    std::atomic<bool> stop{false};
    lib::CompileBudget budget{&lib::kRoleClauseStage, 100, 100, 0, 0, &stop};
    EXPECT_TRUE(lib::charge_work(budget, 1).ok());
    stop.store(true);
    const auto refused = lib::charge_work(budget, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "compile worker stopped");
    // The refused charge is not added, so the counter keeps the one unit from the first call. That
    // is far below the limit of 100, so only the flag can have stopped the second charge.
    EXPECT_EQ(budget.work, 1u);
}

}  // namespace encoded_role_clauses_ahead_test
}  // namespace tarnwick::encoded::roles::testing
