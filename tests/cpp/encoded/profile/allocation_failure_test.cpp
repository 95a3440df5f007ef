// Failed allocations at representative entry points: every allocation a call
// makes is failed in turn by a replaced global allocator, and the call must
// report "... allocation failed" as a value, never let the exception escape.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "encoded/profile/data_ranges/literal_identities.hpp"
#include "encoded/profile/entities/anonymous_forest.hpp"
#include "encoded/profile/entities/entity_checks.hpp"
#include "encoded/profile/nodes/node_readers.hpp"
#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "encoded_docs_fixture.hpp"
#include "input_docs_support.hpp"
#include "profile_roles_support.hpp"
#include "rules/engine/single.hpp"
#include "rules/model.hpp"
#include "rules_engine_support.hpp"

namespace allocation_failure_test {

// -1: disarmed. Otherwise the number of allocations still allowed before the
// next one fails; only that one fails, so recovery code can run.
std::atomic<int64_t> g_allocations_left{-1};
// Set once an allocation has been refused. A run that ends with it still false made fewer
// allocations than the countdown allowed, which is how the loop below knows it has covered the
// whole call.
std::atomic<bool> g_failure_injected{false};

// After the first failure, -1 or the allocations allowed before a second one
// fails (to reach recovery code that allocates).
std::atomic<int64_t> g_then_allocations_left{-1};

// Counts down while armed and refuses the allocation that finds zero. With a countdown of 2, two
// allocations succeed, the third throws, and later ones succeed again unless a second failure was
// set up. The load and the store are separate steps, so the count is exact as long as one thread
// allocates while it is armed.
void* allocate(std::size_t size) {
    int64_t left = g_allocations_left.load(std::memory_order_relaxed);
    if (left >= 0) {
        if (left == 0) {
            // The next countdown has to be in place before the throw, since handlers may allocate
            // at once. Normally this stores -1 and disarms the allocator; with a second value of 0
            // the very next allocation fails too. The exchange uses that value up, so there are at
            // most two failures.
            g_allocations_left.store(g_then_allocations_left.exchange(-1), std::memory_order_relaxed);
            g_failure_injected.store(true, std::memory_order_relaxed);
            throw std::bad_alloc();
        }
        g_allocations_left.store(left - 1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory, while operator new must
    // return a non-null pointer even for size zero.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace allocation_failure_test

// Every form that the replaced delete frees must come from here too (a
// sanitizer's own nothrow form would not match our free).
void* operator new(std::size_t size) { return allocation_failure_test::allocate(size); }
void* operator new[](std::size_t size) { return allocation_failure_test::allocate(size); }
// Shares the countdown with the throwing forms, so library code that asks for memory this way is
// tested as well.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocation_failure_test::allocate(size);
    } catch (...) {
        // The function is noexcept, so letting the exception out would terminate the program; null
        // is how this form signals failure.
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocation_failure_test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Matches the malloc in allocate(). The array and sized forms below free the same way, and the
// size is ignored because free doesn't need it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace engine_test {
namespace allocation_failure_test {
using namespace ::allocation_failure_test;


bool ends_with(const std::string& text, const std::string& suffix) {
    // The length test comes first because the subtraction would wrap around for a suffix longer
    // than the text. An empty outcome therefore never counts as an allocation error.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Fails the first, second, ... allocation of `call` until a run makes no
// failing allocation; every run must return (ok or an allocation error).
template <class Setup, class Call>
void fail_each_allocation(const char* name, Setup setup, Call call) {
    SCOPED_TRACE(name);
    int failures = 0;
    // For a call that makes three allocations, n = 0, 1 and 2 each fail one of them, and n = 3
    // completes and ends the loop with failures at 3. The upper bound only stops a call whose
    // allocation count never runs out.
    for (int64_t n = 0; n < 100'000; ++n) {
        // Built while disarmed, so its allocations aren't counted, and built anew for each n,
        // because a failed call may leave it half changed or moved from.
        auto fixture = setup();
        g_failure_injected = false;
        g_allocations_left = n;
        std::string outcome;
        try {
            auto result = call(fixture);
            // Disarm before reading the result: copying the message may allocate, and a countdown
            // still running would then fail the test's own code.
            g_allocations_left = -1;
            if (!result.ok()) outcome = result.error().message;
        } catch (...) {
            // Reporting the failure allocates, so the allocator has to be disarmed here too.
            g_allocations_left = -1;
            ADD_FAILURE() << "an exception escaped when allocation " << n << " failed";
            return;
        }
        if (!g_failure_injected) {
            // This run had all the memory it asked for, so an error here is a real one. The next
            // check demands at least one earlier failure, since a call that allocates nothing
            // would prove nothing.
            EXPECT_TRUE(outcome.empty()) << outcome;
            EXPECT_GT(failures, 0);
            return;
        }
        ++failures;
        // A call that swallows the failure and returns ok leaves the outcome empty and fails here
        // as well: the error has to be passed on.
        EXPECT_TRUE(ends_with(outcome, "allocation failed")) << "allocation " << n << ": '" << outcome << "'";
    }
    ADD_FAILURE() << "the call never completed without a failing allocation";
}

TEST(AllocationFailure, StoreFactInsertionReportsAFailedAllocation) {
    struct Fixture {
        TableauState s = new_tableau_state();
        std::vector<NodeHandle> nodes;
        std::vector<NodeHandle> arguments;
        std::vector<uint32_t> levels{0};
    };
    fail_each_allocation(
        "add_fact",
        [] {
            Fixture f;
            for (int i = 0; i < 4; ++i) f.nodes.push_back(root(f.s));
            EXPECT_TRUE(store::merge_nodes_checked(f.s, f.nodes[0], f.nodes[1], std::vector<uint32_t>{}).ok());
            EXPECT_TRUE(store::push_branch(f.s, store::BranchChoiceKind::merge, {1, 2}, 0, {}, ::tarnwick::lib::unlimited_control()).ok());
            // The argument list is filled in during setup, so the armed call counts only what
            // add_fact itself allocates.
            f.arguments = {f.nodes[1], f.nodes[2]};
            return f;
        },
        [](Fixture& f) {
            // Through a merged node, so the support gains the merge's levels.
            return store::add_fact(f.s, R, f.arguments, f.levels, false, 7u);
        });
}

TEST(AllocationFailure, ClauseProgramCheckReportsAFailedAllocation) {
    // The program is built in setup and the check takes it by const reference, so the failures hit
    // the check and not the building of its input.
    fail_each_allocation(
        "check_clause_program", [] { return tarnwick::testing::sample_program(); },
        [](const ClauseProgram& program) { return check_clause_program(program); });
}

TEST(AllocationFailure, HeadEqualityWithMergeReportsAFailedAllocation) {
    struct Fixture {
        TableauState s = new_tableau_state();
        HyperresolutionEngine e = bare_engine();
        NodeHandle a, b;
        GroundRuleAtom equality;
    };
    fail_each_allocation(
        "dispatch_head_atom",
        [] {
            Fixture f;
            f.a = root(f.s);
            f.b = root(f.s);
            // Both nodes carry facts before the equality is dispatched, so the merge works on
            // nodes already in use instead of empty ones.
            fact(f.s, B, {f.b});
            fact(f.s, R, {f.a, f.b});
            f.equality = ground(Eq, {f.a, f.b});
            return f;
        },
        [](Fixture& f) { return dispatch_head_atom(f.e, f.s, f.equality, {}, false, {}); });
}

// A merge whose proper part fails and whose rollback then fails too reports
// both in the rule-operation recovery family.
TEST(AllocationFailure, AFailedMergeRollbackIsReportedAsAFailedRecovery) {
    struct Fixture {
        TableauState s = new_tableau_state();
        HyperresolutionEngine e = bare_engine();
        NodeHandle a, b;
        GroundRuleAtom equality;
    };
    int recoveries = 0;
    // n picks the first allocation to fail and `then` how many succeed before a second one fails.
    // With n = 5 and then = 2, the sixth allocation fails, two more pass and the next fails. Which
    // pair hits the rollback isn't known beforehand, so pairs are tried until one does; the
    // condition is checked only between values of n, so all eight values of `then` run for the n
    // that succeeds.
    for (int64_t n = 0; n < 400 && recoveries == 0; ++n) {
        for (int64_t then = 0; then < 8; ++then) {
            Fixture f;
            f.a = root(f.s);
            f.b = root(f.s);
            NodeHandle c = child(f.s, f.b);
            fact(f.s, B, {c});
            f.equality = ground(Eq, {f.a, f.b});
            std::string message;
            // Stays idle until the first failure, when allocate() moves it into the main
            // countdown.
            g_then_allocations_left = then;
            g_allocations_left = n;
            try {
                auto result = dispatch_head_atom(f.e, f.s, f.equality, {}, false, {});
                g_allocations_left = -1;
                // Both counters need clearing. If the call made n allocations or fewer, the second
                // value was never taken up and would otherwise be left for the first failure of a
                // later test.
                g_then_allocations_left = -1;
                if (!result.ok()) message = result.error().message;
            } catch (...) {
                g_allocations_left = -1;
                g_then_allocations_left = -1;
                ADD_FAILURE() << "an exception escaped";
                return;
            }
            // Other outcomes, such as success or a plain allocation error whose rollback worked,
            // are expected for many pairs and passed over.
            if (message.rfind("rule operation recovery failed after ", 0) == 0) {
                ++recoveries;
                // The first RESOURCE_LIMIT is the failure that started the recovery; the second,
                // with its message, is the failure of the rollback itself.
                EXPECT_EQ(message, "rule operation recovery failed after RESOURCE_LIMIT: RESOURCE_LIMIT: "
                                   "tableau rollback allocation failed");
            }
        }
    }
    // Without this the test would pass even if no pair ever reached the failing rollback.
    EXPECT_GT(recoveries, 0);
}

// The profile's role checks and recorders: every buffer is charged and
// reserved as a value, and the checks' guards turn anything else into the
// same kind of error.
namespace profile_roles {
using namespace tarnwick::encoded::profile;
using namespace tarnwick::encoded::profile::testing;

// A profile step's result, as the helper above reads it.
template <class R>
tarnwick::lib::EncodedStatus as_encoded(const R& result) {
    // Only the message is kept, which is all the helper reads. The conversion runs inside the
    // armed call, but there the error follows the one planned failure, after which the countdown
    // is back at -1, so building the new error isn't hit by a second.
    if (result.ok()) return {};
    return tarnwick::common::fail(tarnwick::lib::encoded_resource_limit_error(result.error().message()));
}

RoleRows irregular_rows() {
    RoleRows rows;
    const auto r = role("urn:r"), s = role("urn:s"), t = role("urn:t");
    rows.sub(r, s);
    // The two chains make r and s depend on each other: the first builds r from s, r and t, the
    // second builds s from r and t. No strict order of the roles can satisfy both.
    rows.chain({s, r, t}, r, 1);
    rows.chain({r, t}, s, 2);
    rows.transitive(t, 3);
    rows.require(s, "SubClassOf", 4);
    // Comes after the last row has been added, so that it covers all of them.
    rows.canonicalize();
    return rows;
}

TEST(AllocationFailure, ProfileRoleRegularityReportsAFailedAllocation) {
    fail_each_allocation("preflight_profile_regularity", irregular_rows, [](RoleRows& rows) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        CancellableProfileHook hook;
        // The final run must return ok even though the rows are irregular: what the check finds
        // goes into `issues`, and the status is left for failures of the check itself.
        return as_encoded(role_hierarchy::preflight_profile_regularity_profile_manifest(rows.simple, rows.complex,
                                                                                        issues, budget, hook));
    });
}

TEST(AllocationFailure, ProfileRolePreflightReportsAFailedAllocation) {
    fail_each_allocation("preflight_profile_roles", irregular_rows, [](RoleRows& rows) {
        std::vector<ProfileIssue> issues;
        ProfileBudget budget;
        CancellableProfileHook hook;
        // The same rows serve both tests. This check takes the seeds and the requirements, where
        // the regularity check takes the complex inclusions.
        return as_encoded(role_hierarchy::preflight_profile_roles_cancellable(rows.simple, rows.seeds,
                                                                              rows.requirements, issues, budget, hook));
    });
}

TEST(AllocationFailure, ProfileRoleRecordersReportAFailedAllocation) {
    // IRIs past the short-string buffer, so every copy allocates.
    struct Fixture {
        RoleRows rows;
        ProfileRoleExpression p = role("urn:example:property-p"), q = role("urn:example:property-q", true),
                              s = role("urn:example:property-s");
        // Declared after p, q and s because members are initialised in order of declaration. The
        // braces copy the three roles, so the originals remain usable.
        std::vector<ProfileRoleExpression> chain{p, q, s};
        ProfileBytes key = key_of(1);
    };
    fail_each_allocation(
        "record_profile_complex_inclusion", [] { return Fixture{}; },
        [](Fixture& f) {
            // Moves the chain and s out of the fixture, which works only because the helper builds
            // a new one for each run. The recorder's own result already has the message field the
            // helper reads, so it needs no conversion.
            return role_hierarchy::record_profile_complex_inclusion(std::move(f.chain), std::move(f.s), f.key,
                                                                    digest_of(1), f.rows.complex, f.rows.budget);
        });
    fail_each_allocation(
        "record_profile_role_inclusions", [] { return Fixture{}; },
        [](Fixture& f) {
            return role_hierarchy::record_profile_role_inclusions(f.p, f.q, f.rows.simple, f.rows.budget);
        });
    fail_each_allocation(
        "record_profile_non_simple_seed", [] { return Fixture{}; },
        [](Fixture& f) { return role_hierarchy::record_profile_non_simple_seed(f.q, f.rows.seeds, f.rows.budget); });
}

}  // namespace profile_roles

// ---- The profile check ------------------------------------------------------

namespace profile = ::tarnwick::encoded::profile;

// A profile step's result as an encoded status, its message kept.
template <class R>
::tarnwick::lib::EncodedStatus profile_outcome(const R& result) {
    if (result.ok()) return {};
    // Errors here come in two shapes, with message as a function or as a field. The choice is made
    // at compile time, and the branch that doesn't fit the type is never instantiated.
    if constexpr (requires { result.error().message(); })
        return ::tarnwick::common::fail(::tarnwick::lib::encoded_resource_limit_error(result.error().message()));
    else
        return ::tarnwick::common::fail(::tarnwick::lib::encoded_resource_limit_error(result.error().message));
}

TEST(AllocationFailure, ProfileEntityChecksReportAFailedAllocation) {
    using K = profile::ProfileEntityKind;
    // The input has to cause issues, so that their allocations are reached too: a name in the
    // reserved OWL namespace, one IRI used as both class and datatype, and one used as both data
    // and object property. The last three are ordinary classes.
    const std::vector<profile::ProfileEntityRow> uses = {
        {"http://www.w3.org/2002/07/owl#Foo", K::class_}, {"http://x/a", K::class_}, {"http://x/a", K::datatype},
        {"http://x/b", K::data_property}, {"http://x/b", K::object_property}, {"http://x/c", K::class_},
        {"http://x/d", K::class_}, {"http://x/e", K::class_}};
    fail_each_allocation(
        "check_profile_entities", [] { return std::vector<profile::ProfileIssue>(); },
        [&](std::vector<profile::ProfileIssue>& issues) {
            profile::ProfileBudget budget;
            profile::CancellableProfileHook hook;
            return profile_outcome(profile::entities::check_profile_entities(uses, {}, issues, budget, hook));
        });
}

TEST(AllocationFailure, ProfileAnonymousForestReportsAFailedAllocation) {
    std::vector<profile::ProfileBytes> vertices = {{1}, {2}, {3}};
    std::vector<profile::ProfileAnonymousAssertion> assertions;
    // Each number is a vertex's one-byte key, and 0 leaves that end of the assertion unset. The
    // pairs 1 to 2 and 2 to 1 form a cycle and 3 to 3 a loop, neither of which a forest allows.
    // The third pair, {3, 0}, becomes assertion key {2} with source {3} and no target.
    const std::pair<int, int> edges[] = {{1, 2}, {2, 1}, {3, 0}, {0, 3}, {3, 3}};
    for (size_t i = 0; i < std::size(edges); ++i) {
        profile::ProfileAnonymousAssertion row;
        row.assertion_key = {static_cast<uint8_t>(i)};
        if (edges[i].first) row.source = profile::ProfileBytes{static_cast<uint8_t>(edges[i].first)};
        if (edges[i].second) row.target = profile::ProfileBytes{static_cast<uint8_t>(edges[i].second)};
        assertions.push_back(row);
    }
    fail_each_allocation(
        "check_anonymous_forest", [] { return std::vector<profile::ProfileIssue>(); },
        [&](std::vector<profile::ProfileIssue>& issues) {
            profile::ProfileBudget budget;
            profile::CancellableProfileHook hook;
            return profile_outcome(
                profile::entities::check_anonymous_forest(vertices, assertions, issues, budget, hook));
        });
}

TEST(AllocationFailure, ProfileReadersReportAFailedAllocation) {
    using ::tarnwick::encoded::NodeTag;
    using ::tarnwick::encoded::testing::DocumentWriter;
    DocumentWriter w;
    uint8_t scope[32] = {5};
    const uint32_t p = w.object_property("http://x/p");
    const uint32_t x = w.anonymous_individual(scope, "x");
    const uint32_t a = w.entity("named_individual", "http://x/a");
    const uint32_t assertion = w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                                             {DocumentWriter::node(p), DocumentWriter::node(x), DocumentWriter::node(a),
                                              DocumentWriter::set({})}));
    const auto doc = w.finish();
    const auto view = ::tarnwick::encoded::testing::unchecked_view(doc);
    // The writer's handles aren't the ids used by the readers, so they are translated, here after
    // finish().
    const uint32_t assertion_id = w.node_id(assertion), p_id = w.node_id(p);
    fail_each_allocation(
        "read_profile_object_assertion", [] { return 0; },
        [&](int&) {
            profile::ProfileBudget budget;
            auto endpoints = profile::nodes::read_profile_object_assertion(view, assertion_id, {}, budget);
            // Two readers share one countdown: small n hit the first, larger n the second. Without
            // this return the second would run with the failure already spent, succeed and hide
            // the error of the first.
            if (!endpoints.ok()) return profile_outcome(endpoints);
            return profile_outcome(profile::nodes::read_profile_object_role(view, p_id, budget));
        });
}

TEST(AllocationFailure, ProfileLiteralIdentitiesReportAFailedAllocation) {
    // Both values are chosen long: the integer has 29 digits, more than a 64-bit integer can hold,
    // and the decimal has a sign and a fraction besides.
    const std::pair<const char*, const char*> literals[] = {
        {"-1234567890123456789.5", "http://www.w3.org/2001/XMLSchema#decimal"},
        {"12345678901234567890123456789", "http://www.w3.org/2001/XMLSchema#integer"}};
    for (const auto& [form, iri] : literals) {
        // The datatype IRI doubles as the trace name, so a failure tells which literal it belongs
        // to.
        fail_each_allocation(
            iri, [] { return 0; },
            [&](int&) {
                ::tarnwick::encoded::named_classes::NamedClassBudget budget{
                    ::tarnwick::encoded::named_classes::NamedClassLimits{}};
                return profile_outcome(
                    profile::data_ranges::decode_profile_literal_identity(form, iri, std::nullopt, budget));
            });
    }
}

TEST(AllocationFailure, ProfileIssueEmissionReportsAFailedAllocation) {
    fail_each_allocation(
        "emit_profile_issue", [] { return std::vector<profile::ProfileIssue>(); },
        [](std::vector<profile::ProfileIssue>& issues) {
            profile::ProfileBudget budget;
            // Six issues make the vector grow more than once, so allocations for growth are failed
            // as well as those for the text. The issues are identical, which gives the
            // canonicalising step below duplicates to deal with.
            for (int i = 0; i < 6; ++i) {
                auto status = profile::emit_profile_issue(issues, "R", profile::kSeverityError,
                                                          {"a message long enough to leave the small buffer: ", "x"},
                                                          std::nullopt, budget);
                // Must stop at the first error: only one allocation fails, so later emissions
                // would succeed and the run would end as ok. The status goes back unconverted
                // because it already has the type profile_outcome returns, as a lambda with a
                // deduced return type requires.
                if (!status.ok()) return status;
            }
            return profile_outcome(profile::canonicalize_profile_issues(issues, budget));
        });
}

}  // namespace allocation_failure_test
}  // namespace engine_test
