// The whole-program checks of the profile: one table per family of rule
// ids for the entity checks (punning, built-in kinds, reserved vocabulary of
// the four namespaces, missing declarations with named individuals exempt)
// and for the anonymous-individual forest (cycles with self-loops, parallel
// edges, tree roots), with their hook points and charges.
#include <gtest/gtest.h>
#include <algorithm>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoded/profile/entities/anonymous_forest.hpp"
#include "encoded/profile/entities/entity_checks.hpp"
#include "encoded/profile/walk/walk.hpp"

namespace tarnwick::encoded::profile::entities {
namespace profile_entity_checks_test {

using K = ProfileEntityKind;
// The namespace strings keep their closing "#", which matters to the prefix tests: the bare OWL
// namespace with the mark counts as reserved, while the same text without it is an ordinary IRI
// that only needs a declaration.
const std::string kOwl = "http://www.w3.org/2002/07/owl#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string kXsd = "http://www.w3.org/2001/XMLSchema#";

// Records the phases it passes; fails at `stop` when set.
struct RecordingHook {
    std::vector<std::string> phases;
    // Counts phases from 1, because the hook compares it with the list's size after adding the
    // phase. With 3, the third call fails; SIZE_MAX is out of reach, so an untouched hook lets all
    // phases pass.
    size_t stop = SIZE_MAX;
    NativeStatus operator()(std::string_view phase) {
        // The phase is stored before the stop test, so the phase that fails is in the list as
        // well.
        phases.emplace_back(phase);
        if (phases.size() == stop) return common::fail(lib::native_invariant_error("stopped"));
        return {};
    }
};

// Sorts into the order of compare_profile_entity_rows, so that rows of one IRI lie together, but
// keeps repeated rows. A caller whose rows may repeat has to drop the repeats itself, as the
// random test does.
std::vector<ProfileEntityRow> rows(std::vector<ProfileEntityRow> r) {
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return compare_profile_entity_rows(a, b) < 0; });
    return r;
}

// "RULE iri-or-message" per issue, in the order raised.
std::vector<std::string> entity_findings(const std::vector<ProfileEntityRow>& uses,
                                         const std::vector<ProfileEntityRow>& declarations) {
    ProfileBudget budget;
    RecordingHook hook;
    std::vector<ProfileIssue> issues;
    // Both lists are sorted here, so the tables may give their rows in any order. The findings are
    // not sorted: the order in which the check raises them is part of what the tables compare.
    auto status = check_profile_entities(rows(uses), rows(declarations), issues, budget, hook);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand
    // in a function that returns one.
    EXPECT_TRUE(status.ok());
    std::vector<std::string> out;
    for (const auto& i : issues) {
        // Entity issues are about an IRI in the whole program, so they are errors that name
        // neither an axiom constructor nor a provenance. Checking this here applies it to the
        // tables and to the random rounds alike.
        EXPECT_EQ(i.severity, "error");
        EXPECT_FALSE(i.constructor);
        EXPECT_FALSE(i.provenance_sha256);
        out.push_back(std::string(i.rule_id) + " " + i.message);
    }
    return out;
}

// One row of a table. The findings must match in number, text and order; an empty list means that
// the uses are accepted as they stand.
struct EntityCase {
    const char* name;
    std::vector<ProfileEntityRow> uses, declarations;
    std::vector<std::string> findings;
};

void run_entity_table(const std::vector<EntityCase>& cases) {
    // A failing case is reported under its name and the remaining cases still run.
    for (const auto& c : cases) EXPECT_EQ(entity_findings(c.uses, c.declarations), c.findings) << c.name;
}

// Punning is judged per IRI over the set of its kinds, so three property kinds give one issue, not
// one per pair. The last case guards the grouping: p and p + "q" are neighbours after sorting and
// must be compared whole, not by prefix.
TEST(ProfileEntityChecks, Punning) {
    const std::string p = "http://x/p";
    run_entity_table({
        {"three property kinds give one issue",
         {{p, K::object_property}, {p, K::data_property}, {p, K::annotation_property}},
         {{p, K::object_property}, {p, K::data_property}, {p, K::annotation_property}},
         {"OWL2DL_PROPERTY_PUNNING IRI is used for more than one property kind: " + p}},
        {"two property kinds", {{p, K::object_property}, {p, K::data_property}},
         {{p, K::object_property}, {p, K::data_property}},
         {"OWL2DL_PROPERTY_PUNNING IRI is used for more than one property kind: " + p}},
        {"class and individual pun freely", {{p, K::class_}, {p, K::named_individual}, {p, K::object_property}},
         {{p, K::class_}, {p, K::object_property}}, {}},
        {"class and datatype", {{p, K::class_}, {p, K::datatype}}, {{p, K::class_}, {p, K::datatype}},
         {"OWL2DL_CLASS_DATATYPE_PUNNING IRI is used as both class and datatype: " + p}},
        {"owl:Thing as class and datatype", {{kOwl + "Thing", K::class_}, {kOwl + "Thing", K::datatype}}, {},
         {"OWL2DL_CLASS_DATATYPE_PUNNING IRI is used as both class and datatype: " + kOwl + "Thing",
          "OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + kOwl + "Thing"}},
        {"a prefix IRI is another IRI", {{p, K::object_property}, {p + "q", K::data_property}},
         {{p, K::object_property}, {p + "q", K::data_property}}, {}},
    });
}

// A built-in IRI is tied to one kind. A wrong or additional kind gives a single issue, and a
// declaration does not excuse it, as xsd:integer declared as a class shows. No case expects a
// missing declaration, although most declare nothing.
TEST(ProfileEntityChecks, BuiltinKinds) {
    run_entity_table({
        {"owl:Thing as class needs no declaration", {{kOwl + "Thing", K::class_}}, {}, {}},
        {"owl:Thing as class and individual", {{kOwl + "Thing", K::class_}, {kOwl + "Thing", K::named_individual}}, {},
         {"OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + kOwl + "Thing"}},
        {"rdfs:label as annotation property", {{kRdfs + "label", K::annotation_property}}, {}, {}},
        {"rdfs:label as two property kinds",
         {{kRdfs + "label", K::annotation_property}, {kRdfs + "label", K::object_property}}, {},
         {"OWL2DL_PROPERTY_PUNNING IRI is used for more than one property kind: " + kRdfs + "label",
          "OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + kRdfs + "label"}},
        {"xsd:integer as class", {{kXsd + "integer", K::class_}}, {{kXsd + "integer", K::class_}},
         {"OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + kXsd + "integer"}},
        {"rdfs:Literal as datatype", {{kRdfs + "Literal", K::datatype}}, {}, {}},
        {"owl:topDataProperty as object property", {{kOwl + "topDataProperty", K::object_property}}, {},
         {"OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + kOwl + "topDataProperty"}},
        {"owl:bottomObjectProperty", {{kOwl + "bottomObjectProperty", K::object_property}}, {}, {}},
        {"owl:versionInfo as annotation", {{kOwl + "versionInfo", K::annotation_property}}, {}, {}},
    });
}

TEST(ProfileEntityChecks, ReservedVocabulary) {
    // A reserved IRI outside the built-in table is reported once per IRI, whether or not it is
    // declared. Being reserved does not replace the declaration check: undeclared rdf:type gives
    // this finding first and the missing declaration after it. For rdf:nil the second one is
    // absent, as named individuals are exempt.
    auto reserved = [](const std::string& iri) {
        return "OWL2DL_RESERVED_VOCABULARY reserved vocabulary IRI is not an OWL 2 built-in entity: " + iri;
    };
    auto missing = [](const char* kind, const std::string& iri) {
        return std::string("OWL2DL_MISSING_DECLARATION used ") + kind + " is not declared: " + iri;
    };
    run_entity_table({
        {"rdf", {{kRdf + "type", K::object_property}}, {}, {reserved(kRdf + "type"), missing("object_property", kRdf + "type")}},
        {"rdfs", {{kRdfs + "Class", K::class_}}, {{kRdfs + "Class", K::class_}}, {reserved(kRdfs + "Class")}},
        {"xsd not in the map, declared", {{kXsd + "time", K::datatype}}, {{kXsd + "time", K::datatype}},
         {reserved(kXsd + "time")}},
        {"xsd not in the map, undeclared", {{kXsd + "time", K::datatype}}, {},
         {reserved(kXsd + "time"), missing("datatype", kXsd + "time")}},
        {"owl", {{kOwl + "Foo", K::class_}}, {{kOwl + "Foo", K::class_}}, {reserved(kOwl + "Foo")}},
        {"the bare OWL namespace", {{kOwl, K::class_}}, {{kOwl, K::class_}}, {reserved(kOwl)}},
        {"a near miss of a namespace", {{"http://www.w3.org/2002/07/owl", K::class_}},
         {{"http://www.w3.org/2002/07/owl", K::class_}}, {}},
        {"reserved individual", {{kRdf + "nil", K::named_individual}}, {}, {reserved(kRdf + "nil")}},
    });
}

TEST(ProfileEntityChecks, MissingDeclarations) {
    const std::string a = "http://x/a";
    // The kinds are reported in row order, after both punning findings. Used in all six kinds
    // without declarations, the IRI gives five of these, because named_individual falls out.
    auto missing = [&](const char* kind) { return std::string("OWL2DL_MISSING_DECLARATION used ") + kind + " is not declared: " + a; };
    run_entity_table({
        {"named individuals are exempt", {{a, K::named_individual}}, {}, {}},
        {"every kind but individuals",
         {{a, K::annotation_property}, {a, K::class_}, {a, K::data_property}, {a, K::datatype}, {a, K::named_individual},
          {a, K::object_property}},
         {},
         {"OWL2DL_PROPERTY_PUNNING IRI is used for more than one property kind: " + a,
          "OWL2DL_CLASS_DATATYPE_PUNNING IRI is used as both class and datatype: " + a, missing("annotation_property"),
          missing("class"), missing("data_property"), missing("datatype"), missing("object_property")}},
        {"declared as class, used as datatype", {{a, K::datatype}}, {{a, K::class_}}, {missing("datatype")}},
        {"one declaration covers its kind", {{a, K::class_}}, {{a, K::class_}}, {}},
        {"declarations of other IRIs", {{a, K::class_}},
         {{"http://x/", K::class_}, {"http://x/b", K::class_}, {a + "b", K::class_}}, {missing("class")}},
    });
}

// An independent judgement: the uses grouped per IRI in a map, the built-in
// kinds and reserved namespaces written out again, declarations in a set.
std::vector<std::string> entity_oracle(const std::vector<ProfileEntityRow>& uses,
                                       const std::vector<ProfileEntityRow>& declarations) {
    // Holds the built-ins that the random pool draws from, not the whole table. A built-in added
    // to the pool has to be added here too, or the oracle would judge it as reserved vocabulary.
    const std::map<std::string, K> builtins = {
        {kOwl + "Thing", K::class_},          {kOwl + "topObjectProperty", K::object_property},
        {kRdfs + "label", K::annotation_property}, {kXsd + "integer", K::datatype},
        {kRdfs + "Literal", K::datatype},     {kOwl + "real", K::datatype}};
    std::map<std::string, std::set<K>> by_iri;
    // The map keeps the IRIs in byte order and the set keeps the kinds in enum order, so the
    // oracle produces its findings in the order of the sorted rows without sorting again.
    for (const auto& u : uses) by_iri[u.iri].insert(u.kind);
    std::set<std::pair<std::string, K>> declared;
    for (const auto& d : declarations) declared.insert({d.iri, d.kind});
    std::vector<std::string> out;
    for (const auto& [iri, kinds] : by_iri) {
        // Each count is 0 or 1, as the kinds form a set, so the sum is the number of different
        // property kinds and not the number of uses.
        const int properties = int(kinds.count(K::object_property) + kinds.count(K::data_property) +
                                   kinds.count(K::annotation_property));
        if (properties >= 2) out.push_back("OWL2DL_PROPERTY_PUNNING IRI is used for more than one property kind: " + iri);
        if (kinds.count(K::class_) && kinds.count(K::datatype))
            out.push_back("OWL2DL_CLASS_DATATYPE_PUNNING IRI is used as both class and datatype: " + iri);
        const bool reserved = iri.starts_with(kRdf) || iri.starts_with(kRdfs) || iri.starts_with(kXsd) ||
                              iri.starts_with(kOwl);
        // One condition covers both faults: more than one kind, or a single kind that is the wrong
        // one. owl:Thing as class and individual has two kinds and gives one finding. The first
        // element exists, because an IRI enters the map together with a kind.
        if (auto b = builtins.find(iri); b != builtins.end()) {
            if (kinds.size() > 1 || *kinds.begin() != b->second)
                out.push_back("OWL2DL_BUILTIN_ENTITY_KIND built-in IRI is used with an illegal entity kind: " + iri);
            // A built-in IRI is finished here. Without this step owl:Thing would also be reported
            // as reserved vocabulary and as undeclared.
            continue;
        }
        if (reserved)
            out.push_back("OWL2DL_RESERVED_VOCABULARY reserved vocabulary IRI is not an OWL 2 built-in entity: " + iri);
        for (K kind : kinds)
            if (kind != K::named_individual && !declared.count({iri, kind}))
                out.push_back("OWL2DL_MISSING_DECLARATION used " + std::string(profile_entity_kind_word(kind)) +
                              " is not declared: " + iri);
    }
    return out;
}

TEST(ProfileEntityChecks, AgreeWithAnIndependentJudgementOnRandomUses) {
    const std::vector<std::string> pool = {kOwl + "Thing", kOwl + "topObjectProperty", kRdfs + "label",
                                           kXsd + "integer", kRdfs + "Literal", kOwl + "real", kOwl + "Foo",
                                           kRdf + "type", kXsd + "time", "http://x/a", "http://x/ab", "http://x/",
                                           "urn:b", "http://x/\xc3\xa9"};
    // The engine's sequence is laid down by the C++ standard and the seed is fixed, so the round
    // number in a failure message is enough to meet the same input again.
    std::mt19937 random(37);
    for (int round = 0; round < 2000; ++round) {
        std::vector<ProfileEntityRow> uses, declarations;
        // The number of rows is drawn once, in the loop's initialiser, and counted down. It can be
        // 0, so rounds without uses or without declarations occur too.
        for (size_t i = random() % 10; i > 0; --i)
            uses.push_back({pool[random() % pool.size()], static_cast<K>(random() % 6)});
        for (size_t i = random() % 8; i > 0; --i)
            declarations.push_back({pool[random() % pool.size()], static_cast<K>(random() % 6)});
        // Sorts first, so that equal rows become neighbours, and then drops the repeats. The
        // oracle's sets hide repeats anyway; the check gets rows in which each pair of IRI and
        // kind stands once.
        auto canonical = [](std::vector<ProfileEntityRow> r) {
            r = rows(std::move(r));
            r.erase(std::unique(r.begin(), r.end()), r.end());
            return r;
        };
        uses = canonical(uses);
        declarations = canonical(declarations);
        // Stops at the first disagreement, since later rounds would mostly repeat the same cause.
        ASSERT_EQ(entity_findings(uses, declarations), entity_oracle(uses, declarations)) << "round " << round;
    }
}

TEST(ProfileEntityChecks, HookPointsAndCharges) {
    ProfileBudget budget;
    RecordingHook hook;
    std::vector<ProfileIssue> issues;
    // With no uses there is nothing to judge: the declaration alone passes no hook point and costs
    // no work. The budget and the issue list are therefore still untouched when the next call uses
    // them.
    ASSERT_TRUE(check_profile_entities({}, rows({{"http://x/a", K::class_}}), issues, budget, hook).ok());
    EXPECT_TRUE(hook.phases.empty());
    EXPECT_EQ(budget.work_used, 0u);

    // Three rows but two IRIs, so the per-IRI phase is expected twice. The individual use of the
    // first IRI lengthens its run without adding a finding.
    const auto uses = rows({{"http://x/a", K::class_}, {"http://x/a", K::named_individual}, {"http://x/b", K::class_}});
    const auto declarations = rows({{"http://x/a", K::class_}});
    ASSERT_TRUE(check_profile_entities(uses, declarations, issues, budget, hook).ok());
    EXPECT_EQ(hook.phases, (std::vector<std::string>{"profile-entity-preflight", "profile-entity-iri",
                                                     "profile-entity-iri", "profile-entity-complete"}));
    // a: run of 2 (1 unit to end it), k=2, 2k=4, four namespace tests, one
    // lookup per use; b: k=1, 2, four namespace tests, one lookup.
    EXPECT_EQ(budget.work_used, (1 + 2 + 4 + 4 + 2) + (0 + 1 + 2 + 4 + 1));
    EXPECT_EQ(issues.size(), 1u);

    // A hook failure ends the check with the hook's error.
    RecordingHook stopping;
    // The third phase is the one for the second IRI, so the check is stopped after it has already
    // worked through the first.
    stopping.stop = 3;
    issues.clear();
    auto stopped = check_profile_entities(uses, declarations, issues, budget, stopping);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message(), "stopped");
    // The hook's own error must come back as the kind it was raised as, not turned into a limit or
    // another error on the way.
    EXPECT_TRUE(std::holds_alternative<lib::NativeError>(stopped.error()));

    // A work limit reached in the middle of a run fails the whole check.
    ProfileLimits limits;
    // The first IRI alone costs 1 + 2 + 4 + 4 + 2 = 13 units, so a limit of 5 is passed before the
    // second IRI is reached.
    limits.work_limit = 5;
    ProfileBudget small(limits);
    RecordingHook quiet;
    auto limited = check_profile_entities(uses, declarations, issues, small, quiet);
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().message(), "profile compilation exceeds its work limit");
}

TEST(ProfileEntityChecks, BuiltinTableAndNamespaceCosts) {
    struct Case {
        std::string iri;
        std::optional<K> kind;
        uint64_t work;
    };
    // The third number is the exact work of one lookup, so it pins the place of an entry as well
    // as its kind. owl:Thing costs 1 and rdfs:Literal 49; the unknown owl:Foo costs 49 too, so a
    // miss costs as much as the dearest hit listed. Reordering the table changes these numbers.
    const Case cases[] = {{kOwl + "Thing", K::class_, 1},          {kOwl + "incompatibleWith", K::annotation_property, 15},
                          {kOwl + "real", K::datatype, 16},        {kRdfs + "Literal", K::datatype, 49},
                          {kOwl + "Foo", std::nullopt, 49},        {kXsd + "integer", K::datatype, 19}};
    for (const Case& c : cases) {
        // A fresh budget per lookup, as the charges would otherwise add up from case to case.
        ProfileBudget budget;
        auto kind = classify_builtin_entity_iri(c.iri, budget);
        ASSERT_TRUE(kind.ok());
        // An IRI that is no built-in is a successful answer holding no kind, not an error; owl:Foo
        // covers that.
        EXPECT_EQ(*kind, c.kind) << c.iri;
        EXPECT_EQ(budget.work_used, c.work) << c.iri;
    }
    // The namespaces are tried in the order rdf, rdfs, xsd, owl at one unit each, stopping at the
    // first match. An ordinary IRI fails all four and so costs 4, the same as an OWL one.
    const std::pair<std::string, uint64_t> namespaces[] = {
        {kRdf + "x", 1}, {kRdfs + "x", 2}, {kXsd + "x", 3}, {kOwl + "x", 4}, {"http://x/", 4}};
    for (const auto& [iri, work] : namespaces) {
        ProfileBudget budget;
        ASSERT_TRUE(is_reserved_vocabulary_iri(iri, budget).ok());
        EXPECT_EQ(budget.work_used, work) << iri;
    }
}

TEST(ProfileEntityChecks, IriThatIsNotUtf8IsAnInvariantError) {
    ProfileBudget budget;
    RecordingHook hook;
    std::vector<ProfileIssue> issues;
    // The byte 0xff occurs nowhere in valid UTF-8. Such an IRI is not a finding about the user's
    // program but a broken promise of earlier validation, so the check itself fails with the
    // invariant code.
    auto status = check_profile_entities({{"\xff", K::class_}}, {}, issues, budget, hook);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "validated profile entity IRI is no longer UTF-8");
    EXPECT_EQ(status.error().code(), "NATIVE_ENCODED_INVARIANT");
}

// ---- Anonymous-individual forest ----------------------------------------------

ProfileBytes vertex(uint8_t v) { return ProfileBytes{3, v}; }
// All bytes get the same value, so a test can recognise a digest by its first byte alone.
ProvenanceDigest digest(uint8_t fill) {
    ProvenanceDigest d{};
    d.fill(fill);
    return d;
}

// An assertion between two endpoints (0 = named), provenance from its number.
struct Edge {
    // Not both 0: an assertion between two named individuals has no place in this graph, and the
    // check refuses it as a broken invariant.
    uint8_t source, target;
};

struct ForestRun {
    std::vector<std::string> findings;  // "RULE #provenance"
    std::vector<std::string> phases;
};

// Builds the input of the forest check from small numbers. Edge i, counted from 0, gets the key i
// and the provenance i + 1, so "#2" in a finding means the second edge of the list. The numbers
// are single bytes, which keeps them distinct for up to 255 edges.
ForestRun run_forest(std::vector<uint8_t> vertices, std::vector<Edge> edges) {
    std::vector<ProfileBytes> keys;
    for (uint8_t v : vertices) keys.push_back(vertex(v));
    // The vertex keys are put in ascending order here, so a case may list its vertices in any
    // order.
    std::sort(keys.begin(), keys.end());
    std::vector<ProfileAnonymousAssertion> assertions;
    for (size_t i = 0; i < edges.size(); ++i) {
        ProfileAnonymousAssertion row;
        row.assertion_key = {static_cast<uint8_t>(i)};
        // A named end is left unset rather than given a key. That is how the check tells a link to
        // a named individual from an edge between two anonymous ones.
        if (edges[i].source) row.source = vertex(edges[i].source);
        if (edges[i].target) row.target = vertex(edges[i].target);
        row.provenance = digest(static_cast<uint8_t>(i + 1));
        assertions.push_back(row);
    }
    ProfileBudget budget;
    RecordingHook hook;
    std::vector<ProfileIssue> issues;
    auto status = check_anonymous_forest(keys, assertions, issues, budget, hook);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().message());
    ForestRun run;
    run.phases = hook.phases;
    for (const auto& issue : issues) {
        // Unlike the entity issues, each forest issue points at an assertion, so it carries the
        // constructor and that assertion's provenance.
        EXPECT_EQ(issue.constructor, std::optional<std::string_view>("ObjectPropertyAssertion"));
        run.findings.push_back(std::string(issue.rule_id) + " #" + std::to_string((*issue.provenance_sha256)[0]));
    }
    return run;
}

TEST(ProfileAnonymousForest, Findings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> vertices;
        std::vector<Edge> edges;
        std::vector<std::string> findings;
    };
    const std::string cycle = "OWL2DL_ANONYMOUS_GRAPH_CYCLE", parallel = "OWL2DL_ANONYMOUS_PARALLEL_EDGE",
                      root = "OWL2DL_ANONYMOUS_TREE_ROOT";
    // The findings come in three groups: cycles in edge order, then parallel pairs, then tree
    // roots. A second edge between the same vertices both closes a cycle and is parallel, so
    // {1,2},{1,2} gives cycle #2 and parallel #1. A pair is reported as parallel once, under its
    // first edge, however many follow. A tree passes as soon as one of its vertices has at most
    // one named link.
    const Case cases[] = {
        {"vertices without assertions", {1, 2}, {}, {}},
        {"self-loop", {1}, {{1, 1}}, {cycle + " #1"}},
        {"self-loop twice: two cycles and one parallel edge", {1}, {{1, 1}, {1, 1}},
         {cycle + " #1", cycle + " #2", parallel + " #1"}},
        {"parallel edge, same direction", {1, 2}, {{1, 2}, {1, 2}}, {cycle + " #2", parallel + " #1"}},
        {"parallel edge, opposite directions", {1, 2}, {{2, 1}, {1, 2}}, {cycle + " #2", parallel + " #1"}},
        {"three parallel edges", {1, 2}, {{1, 2}, {2, 1}, {1, 2}},
         {cycle + " #2", cycle + " #3", parallel + " #1"}},
        {"triangle", {1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}, {cycle + " #3"}},
        {"a path is a tree", {1, 2, 3}, {{1, 2}, {2, 3}}, {}},
        {"two named links on a lone vertex", {1}, {{1, 0}, {0, 1}}, {root + " #1"}},
        {"the same named individual twice counts twice", {1}, {{0, 1}, {0, 1}}, {root + " #1"}},
        {"one named link is acceptable", {1}, {{1, 0}}, {}},
        {"one vertex without named links accepts the tree", {1, 2, 3},
         {{1, 0}, {0, 1}, {2, 0}, {2, 0}, {1, 2}, {2, 3}}, {}},
        {"no acceptable vertex: the earliest named link of the tree", {1, 2},
         {{2, 0}, {2, 0}, {1, 0}, {0, 1}, {1, 2}}, {root + " #1"}},
        {"roots in ascending order", {1, 2, 3, 4},
         {{3, 0}, {3, 0}, {1, 0}, {1, 0}}, {root + " #3", root + " #1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_forest(c.vertices, c.edges).findings, c.findings) << c.name;
}

// An independent judgement of the same rules: reachability by search over
// the edges seen so far for cycles, counts per pair for parallel edges, and
// components by search for tree roots (compared as a set, since the check
// orders them by its own representatives).
std::vector<std::string> forest_oracle(uint8_t n, const std::vector<Edge>& edges) {
    const std::string cycle = "OWL2DL_ANONYMOUS_GRAPH_CYCLE #", parallel = "OWL2DL_ANONYMOUS_PARALLEL_EDGE #",
                      root = "OWL2DL_ANONYMOUS_TREE_ROOT #";
    std::vector<std::string> out;
    // Indexed by vertex number, so slot 0, the number for a named end, stays empty.
    std::vector<std::vector<uint8_t>> adjacent(n + 1);
    // Works on the edges entered so far, as it reads the adjacency lists by reference. During the
    // edge loop that means the earlier edges; after it, the whole graph.
    auto reachable = [&](uint8_t from, uint8_t to) {
        std::vector<bool> seen(n + 1, false);
        std::vector<uint8_t> stack{from};
        seen[from] = true;
        while (!stack.empty()) {
            const uint8_t v = stack.back();
            stack.pop_back();
            // A vertex reaches itself before any edge is followed. This makes a self-loop a cycle
            // on its own and lets a lone vertex count as a component of one.
            if (v == to) return true;
            for (uint8_t w : adjacent[v])
                if (!seen[w]) {
                    seen[w] = true;
                    stack.push_back(w);
                }
        }
        return false;
    };
    // Keyed by the smaller and the larger vertex, so 1 to 2 and 2 to 1 fall under one pair. Edge
    // numbers are appended in order, so the first of them is the earliest edge, the one a parallel
    // finding names.
    std::map<std::pair<uint8_t, uint8_t>, std::vector<size_t>> pairs;
    std::vector<uint64_t> named(n + 1, 0);
    std::vector<size_t> first_named(n + 1, SIZE_MAX);
    for (size_t i = 0; i < edges.size(); ++i) {
        const auto [s, t] = edges[i];
        if (s == 0 || t == 0) {
            const uint8_t v = s == 0 ? t : s;
            ++named[v];
            first_named[v] = std::min(first_named[v], i);
            // A named link is counted for its anonymous vertex but joins nothing. Two vertices
            // linked to named individuals stay in separate trees.
            continue;
        }
        pairs[{std::min(s, t), std::max(s, t)}].push_back(i);
        // Asked before the edge is entered; afterwards its ends would be connected in any case and
        // each edge would look like a cycle. In the triangle 1-2, 2-3, 3-1 the first two edges
        // find no path, and the third finds 3-2-1.
        if (reachable(s, t)) out.push_back(cycle + std::to_string(i + 1));
        // Entered both ways, because cycles and trees are judged without regard to the direction
        // of an assertion.
        adjacent[s].push_back(t);
        adjacent[t].push_back(s);
    }
    for (const auto& [pair, uses] : pairs)
        if (uses.size() >= 2) out.push_back(parallel + std::to_string(uses[0] + 1));
    std::set<std::string> roots;
    std::vector<bool> placed(n + 1, false);
    for (uint8_t v = 1; v <= n; ++v) {
        // Each component is judged once, from its lowest vertex; the inner loop marks all its
        // other members as placed.
        if (placed[v]) continue;
        bool acceptable = false;
        // Stays at SIZE_MAX only while no member has a named link, and such a component is
        // acceptable. In a rejected one each member has at least two links, so adding 1 to form
        // the edge number cannot wrap around.
        size_t earliest = SIZE_MAX;
        for (uint8_t w = 1; w <= n; ++w)
            if (reachable(v, w)) {
                placed[w] = true;
                acceptable = acceptable || named[w] <= 1;
                earliest = std::min(earliest, first_named[w]);
            }
        if (!acceptable) roots.insert(root + std::to_string(earliest + 1));
    }
    // Roots go last, as in the check's own output. They come out of the set in string order, which
    // is why the caller sorts its own roots the same way.
    out.insert(out.end(), roots.begin(), roots.end());
    return out;
}

TEST(ProfileAnonymousForest, AgreesWithAnIndependentJudgementOnRandomGraphs) {
    std::mt19937 random(2026);
    for (int round = 0; round < 3000; ++round) {
        // One to six vertices and at most eight edges: small enough that self-loops, parallel
        // edges and vertices with several named links come up often.
        const uint8_t n = static_cast<uint8_t>(1 + random() % 6);
        std::vector<Edge> edges(random() % 9);
        for (Edge& e : edges) {
            e.source = static_cast<uint8_t>(random() % (n + 1));
            e.target = static_cast<uint8_t>(random() % (n + 1));
            // Two named ends would break the check's precondition and end in an error instead of
            // findings, so one end is moved to an anonymous vertex.
            if (e.source == 0 && e.target == 0) e.target = static_cast<uint8_t>(1 + random() % n);
        }
        std::vector<uint8_t> vertices;
        for (uint8_t v = 1; v <= n; ++v) vertices.push_back(v);
        std::vector<std::string> found = run_forest(vertices, edges).findings;
        // Tree roots come last; compare them as a set.
        const auto first_root = std::find_if(found.begin(), found.end(), [](const std::string& f) {
            return f.starts_with("OWL2DL_ANONYMOUS_TREE_ROOT");
        });
        // Sorts the roots alone. The cycles and parallel edges before them must still agree in
        // order, not merely as a set.
        std::sort(first_root, found.end());
        ASSERT_EQ(found, forest_oracle(n, edges)) << "round " << round;
    }
}

TEST(ProfileAnonymousForest, HookPoints) {
    // Without vertices the check passes no hook point, not even the preflight.
    EXPECT_TRUE(run_forest({}, {}).phases.empty());
    // Two vertices joined by an edge form one component, so the component phase comes once. It
    // comes after the assertion, when the joins are known.
    const ForestRun run = run_forest({1, 2}, {{1, 2}});
    EXPECT_EQ(run.phases, (std::vector<std::string>{"profile-anonymous-graph-preflight", "profile-anonymous-assertion",
                                                    "profile-anonymous-component",
                                                    "profile-anonymous-graph-complete"}));
    // Three separate vertices and no assertion: the preflight, one phase for each of the three
    // components and the completion, five in all.
    EXPECT_EQ(run_forest({1, 2, 3}, {}).phases.size(), 5u);
}

TEST(ProfileAnonymousForest, BrokenInvariants) {
    ProfileBudget budget;
    RecordingHook hook;
    std::vector<ProfileIssue> issues;
    const std::vector<ProfileBytes> keys = {vertex(1)};
    ProfileAnonymousAssertion named_only;
    // The key is set, so that the missing endpoints are the sole cause of the error.
    named_only.assertion_key = {1};
    auto status = check_anonymous_forest(keys, {named_only}, issues, budget, hook);
    EXPECT_EQ(status.error().message(), "profile anonymous assertion contains no anonymous endpoint");
    ProfileAnonymousAssertion missing = named_only;
    // The graph holds vertex 1 alone. An endpoint that is not among the keys is an error, not a
    // vertex to be added silently.
    missing.source = vertex(9);
    status = check_anonymous_forest(keys, {missing}, issues, budget, hook);
    EXPECT_EQ(status.error().message(), "profile anonymous assertion references a missing graph vertex");
}

TEST(ProfileAnonymousForest, RootSearchCompressesPaths) {
    ProfileBudget budget;
    // A chain in which 3 points to 2, 2 to 1 and 1 to 0, and the root 0 points to itself. After
    // the search all entries point straight at the root.
    std::vector<uint64_t> parent = {0, 0, 1, 2};
    auto root = find_anonymous_root(parent, 3, budget);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(*root, 0u);
    EXPECT_EQ(parent, (std::vector<uint64_t>{0, 0, 0, 0}));
    // Four units for the entries looked at on the way, 3, 2, 1 and 0, and three for the entries
    // below the root that are rewritten.
    EXPECT_EQ(budget.work_used, 4u + 3u);
    ProfileBudget one;
    ASSERT_TRUE(find_anonymous_root(parent, 0, one).ok());
    // Starting at the root, one look is enough and there is no path to rewrite.
    EXPECT_EQ(one.work_used, 1u);
    // The one entry points to index 5, beyond the end of the list. The search must report this
    // instead of reading there.
    std::vector<uint64_t> dangling = {5};
    EXPECT_EQ(find_anonymous_root(dangling, 0, one).error().message, "profile anonymous parent index is out of range");
}

// Entity rows with repeats: the result is every distinct row once, in
// order, and the charge is that of sorting them all. Small and large sizes,
// few and many distinct IRIs, and rows equal in IRI but not in kind.
TEST(ProfileRowSort, EntityRowsWithRepeatsSortToTheirDistinctRows) {
    std::mt19937 rng(3807);
    // The sizes lie closely around 64 and then go well past it, so that a change of method with
    // the number of rows is met from both sides.
    for (size_t n : {size_t{2}, size_t{63}, size_t{64}, size_t{65}, size_t{500}, size_t{20000}}) {
        // With one IRI the rows differ in kind alone and at most three distinct ones remain. With
        // 100,000 IRIs repeats are rare, so both extremes of dropping are covered.
        for (uint32_t distinct : {1u, 7u, 300u, 100000u}) {
            // This local list hides the sorting helper of the same name: the rows must reach the
            // sort in random order.
            std::vector<ProfileEntityRow> rows;
            for (size_t i = 0; i < n; ++i)
                rows.push_back({"http://example.org/profile#e" + std::to_string(rng() % distinct),
                                static_cast<ProfileEntityKind>(rng() % 3)});
            // Taken before the sort, which replaces the rows in place. It relies on the row type's
            // own order agreeing with the comparison passed to the sort.
            const std::set<ProfileEntityRow> expected(rows.begin(), rows.end());
            ProfileBudget budget, reference;
            ASSERT_TRUE(walk::sort_profile_rows(rows, budget, compare_profile_entity_rows).ok());
            EXPECT_EQ(rows, std::vector<ProfileEntityRow>(expected.begin(), expected.end())) << n << " " << distinct;
            // The reference is charged for the number of rows before repeats were dropped. The
            // cost thus depends on the input's size alone, not on how many rows survive or which
            // method sorted them.
            ASSERT_TRUE(charge_profile_sort(reference, n).ok());
            EXPECT_EQ(budget.work_used, reference.work_used) << n << " " << distinct;
        }
    }
}

// Byte rows made of ascending runs (as keys gathered in document order or
// concatenated from slices are) are merged rather than sorted: up to the
// number of runs merged and one past it, with repeats inside and across runs.
TEST(ProfileRowSort, ByteRowsInAscendingRunsSortToTheirDistinctRows) {
    std::mt19937 rng(3808);
    for (size_t runs : {size_t{1}, size_t{2}, size_t{5}, size_t{32}, size_t{33}, size_t{200}}) {
        std::vector<ProfileBytes> rows;
        for (size_t r = 0; r < runs; ++r) {
            std::vector<ProfileBytes> run;
            // The length is drawn once, from 0 to 39, so empty runs occur too.
            for (size_t k = 0, n = rng() % 40; k < n; ++k) {
                ProfileBytes key(1 + rng() % 3);
                // Few byte values and one to three bytes make repeats and keys that are prefixes
                // of others common. The frequent 0xff shows whether bytes are compared as unsigned
                // values.
                for (uint8_t& b : key) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xff : rng() % 4);
                run.push_back(std::move(key));
            }
            std::sort(run.begin(), run.end());
            rows.insert(rows.end(), run.begin(), run.end());
        }
        const std::set<ProfileBytes> expected(rows.begin(), rows.end());
        // Kept from before the sort, as the list may be shorter afterwards while the charge is for
        // all the rows given.
        const size_t n = rows.size();
        ProfileBudget budget, reference;
        ASSERT_TRUE(walk::sort_profile_rows(rows, budget, compare_profile_bytes).ok());
        EXPECT_EQ(rows, std::vector<ProfileBytes>(expected.begin(), expected.end())) << runs;
        ASSERT_TRUE(charge_profile_sort(reference, n).ok());
        EXPECT_EQ(budget.work_used, reference.work_used) << runs;
    }
}

// Runs that hold no repeat inside but share rows with one another (as the
// canonical lists of two slices do): each shared row is kept once, whether
// it lies inside the runs or where one run ends and the next begins, for
// odd and even numbers of runs up to the merge's limit and one past it.
// Issues are merged too, so an issue that differs from another in one field
// only must survive beside it.
TEST(ProfileRowSort, RunsSharingRowsKeepEachRowOnce) {
    std::mt19937 rng(3810);
    std::vector<ProfileBytes> byte_pool;
    for (int i = 0; i < 60; ++i) {
        ProfileBytes key(1 + rng() % 4);
        for (uint8_t& b : key) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xff : rng() % 3);
        byte_pool.push_back(std::move(key));
    }
    std::vector<ProfileIssue> issue_pool;
    for (int i = 0; i < 60; ++i) {
        ProfileIssue issue;
        // Each field takes one of a few values, so that many pairs of issues agree in all fields
        // but one. A comparison that skipped a field would merge such a pair and lose a row.
        issue.rule_id = rng() % 2 ? "OWL2DL_MISSING_DECLARATION" : "OWL2DL_PROPERTY_PUNNING";
        issue.severity = rng() % 4 ? kSeverityError : kSeverityWarning;
        issue.message = "m" + std::to_string(rng() % 3);
        if (rng() % 2) issue.constructor = rng() % 2 ? "SubClassOf" : "ClassAssertion";
        for (size_t k = 0, n = rng() % 3; k < n; ++k) issue.document_keys.push_back("k" + std::to_string(rng() % 2));
        // The document keys are put in ascending order, so that two issues with the same keys do
        // not differ merely in the order they were drawn.
        std::sort(issue.document_keys.begin(), issue.document_keys.end());
        if (rng() % 2) {
            // Two digests can differ in their last byte only, so a comparison that stopped early
            // would take them for equal. Half of the issues carry no digest at all.
            issue.provenance_sha256.emplace();
            (*issue.provenance_sha256)[31] = static_cast<uint8_t>(rng() % 2);
        }
        issue_pool.push_back(std::move(issue));
    }
    // Takes the pool by value, so sorting and thinning it here leaves the caller's pool as it was
    // for the next number of runs. The row type and its comparison are the only things that differ
    // between bytes and issues.
    auto check = [&](auto pool, auto compare, size_t runs, bool touching, const char* what) {
        const auto less = [&](const auto& a, const auto& b) { return compare(a, b) < 0; };
        // The pool becomes strictly ascending under the comparison being tested. Any pick from it
        // in order is then a run without repeats, so the repeats in the input come from different
        // runs.
        std::sort(pool.begin(), pool.end(), less);
        pool.erase(std::unique(pool.begin(), pool.end(), [&](const auto& a, const auto& b) { return compare(a, b) == 0; }),
                   pool.end());
        decltype(pool) rows, expected;
        for (size_t r = 0; r < runs; ++r) {
            // A strictly ascending pick of the pool; when the runs touch,
            // every other run starts with the row its predecessor ended with.
            if (touching && r % 2 == 1 && !rows.empty()) {
                // The last row was itself taken from the pool, so the search lands exactly on it.
                // With a pool a, b, c, d and a first run a, c, the next run starts at c again and
                // may add d, giving a, c, c, d: the repeat sits on the seam, where the order does
                // not fall.
                auto at = std::lower_bound(pool.begin(), pool.end(), rows.back(), less);
                rows.push_back(*at);
                for (++at; at != pool.end(); ++at)
                    if (rng() % 3 == 0) rows.push_back(*at);
                continue;
            }
            // Starts again from the beginning of the pool, picking about a third of it, so this
            // run overlaps the earlier ones throughout.
            for (const auto& row : pool)
                if (rng() % 3 == 0) rows.push_back(row);
        }
        // Goes through the pool in order and keeps what was picked at least once. This gives the
        // sorted distinct rows without using the sort under test.
        for (const auto& row : pool)
            if (std::any_of(rows.begin(), rows.end(), [&](const auto& x) { return compare(x, row) == 0; }))
                expected.push_back(row);
        const size_t n = rows.size();
        ProfileBudget budget, reference;
        ASSERT_TRUE(walk::sort_profile_rows(rows, budget, compare).ok());
        // Fatal, because the loop below indexes both lists by the same position and needs them
        // equally long.
        ASSERT_EQ(rows.size(), expected.size()) << what << " " << runs << " " << touching;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(compare(rows[i], expected[i]) == 0) << what << " " << runs << " " << touching;
        ASSERT_TRUE(charge_profile_sort(reference, n).ok());
        EXPECT_EQ(budget.work_used, reference.work_used) << what << " " << runs;
    };
    for (size_t runs : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{32}, size_t{33}})
        for (bool touching : {false, true}) {
            check(byte_pool, compare_profile_bytes, runs, touching, "bytes");
            check(issue_pool, compare_profile_issues, runs, touching, "issues");
        }
}

// Two long runs merged into one: with rows shared across the runs, repeats
// inside them (also in long stretches of one row, and a run that is one row
// throughout), and
// runs that do not interleave at all. Each gives its distinct rows once,
// also where the runs hold no repeat and no pass drops any afterwards.
TEST(ProfileRowSort, TwoLongRunsMergedKeepEachRowOnce) {
    std::mt19937 rng(3811);
    const auto key = [](uint32_t v) {
        ProfileBytes k(3);
        // Writes the number with its highest byte first, so that comparing bytes gives the order
        // of the numbers: 0x010203 becomes 01 02 03. Three bytes hold values below 2^24, well
        // above the largest one used here, which is under 300,000.
        for (int b = 0; b < 3; ++b) k[2 - b] = static_cast<uint8_t>(v >> (8 * b));
        return k;
    };
    // Draws n values from offset up to offset + span - 1 and sorts them. Without repeats the run
    // comes out shorter than n, so n is an upper bound on its length.
    const auto run_of = [&](size_t n, uint32_t span, uint32_t offset, bool repeats) {
        std::vector<uint32_t> values;
        for (size_t i = 0; i < n; ++i) values.push_back(offset + rng() % span);
        std::sort(values.begin(), values.end());
        if (!repeats) values.erase(std::unique(values.begin(), values.end()), values.end());
        std::vector<ProfileBytes> run;
        for (uint32_t v : values) run.push_back(key(v));
        return run;
    };
    struct Case {
        const char* what;
        std::vector<ProfileBytes> first, second;
    };
    std::vector<Case> cases;
    cases.push_back({"shared, no repeats", run_of(60000, 200000, 0, false), run_of(60000, 200000, 0, false)});
    // The same run on both sides, so each row has its double in the other run and exactly half of
    // the input must go.
    const std::vector<ProfileBytes> twice = run_of(60000, 100000, 0, false);
    cases.push_back({"the same rows twice", twice, twice});
    cases.push_back({"shared, repeats", run_of(50000, 30000, 0, true), run_of(50000, 30000, 0, true)});
    // The single row 7 lies inside the range of the second run, 0 to 99. Its 70,000 copies
    // therefore have to be placed in the middle of the other run and reduced to one together with
    // the copies there.
    cases.push_back({"one row throughout", std::vector<ProfileBytes>(70000, key(7)), run_of(20000, 100, 0, true)});
    // Six values over 70,000 rows give stretches of about 11,700 equal rows, and nine over 40,000
    // about 4,400. The smaller six values occur in both runs.
    cases.push_back({"long stretches", run_of(70000, 6, 0, true), run_of(40000, 9, 0, true)});
    // All values of the first run are below 100,000 and those of the second at least 200,000, so
    // the joined list is already ascending. The next case swaps them, so that the whole second run
    // must move in front.
    cases.push_back({"second after first", run_of(60000, 100000, 0, false), run_of(60000, 100000, 200000, false)});
    cases.push_back({"second before first", run_of(60000, 100000, 200000, false), run_of(60000, 100000, 0, false)});
    for (Case& c : cases) {
        std::vector<ProfileBytes> rows = c.first;
        rows.insert(rows.end(), c.second.begin(), c.second.end());
        // Checks the joined size of at least 65,536 rows, since dropping repeats makes some runs
        // shorter than the number asked for. A change to the cases that made them too small would
        // show here.
        ASSERT_GE(rows.size(), size_t(1) << 16) << c.what;
        const std::set<ProfileBytes> expected(rows.begin(), rows.end());
        const size_t n = rows.size();
        ProfileBudget budget, reference;
        ASSERT_TRUE(walk::sort_profile_rows(rows, budget, compare_profile_bytes).ok());
        // Compared whole, as a printed list would be too long to read.
        EXPECT_TRUE(rows == std::vector<ProfileBytes>(expected.begin(), expected.end()))
            << c.what << ": " << rows.size() << " rows, " << expected.size() << " distinct";
        ASSERT_TRUE(charge_profile_sort(reference, n).ok());
        EXPECT_EQ(budget.work_used, reference.work_used) << c.what;
    }
}

// Rows sorted eight lead bytes at a time: leads that share long prefixes
// (so that groups go several words deep), end inside a word or exactly at
// its end, are proper prefixes of one another, or hold zero and 0xff bytes
// where the padding lies; rows whose leads tie are ordered by the rest of
// the row (kind, datatype, failure). Unsorted on purpose, so that the runs
// are too many to merge and the word sort itself decides.
TEST(ProfileRowSort, RowsSortedByLeadWordsMatchTheWholeOrder) {
    std::mt19937 rng(3809);
    // The two profile stems agree in their first 27 bytes, three whole words and three bytes more.
    // The last stem is exactly two words long, and the empty one leaves leads of at most ten
    // bytes.
    const std::vector<std::string> stems = {"", "http://example.org/profile#", "http://example.org/profile#C1",
                                            "http://www.w3.org/2001/XMLSchema#", std::string(16, 'a')};
    auto lead = [&] {
        std::string text = stems[rng() % stems.size()];
        // Adds 0 to 10 bytes. With none added, many rows get the bare stem as their lead and tie,
        // and one stem is a proper prefix of the next.
        for (size_t k = 0, n = rng() % 11; k < n; ++k) {
            // Zero bytes test the padding of a last, incomplete word: "a" and "a" followed by a
            // zero byte look alike once padded with zeros, yet the shorter must come first and
            // both must stay.
            const uint32_t pick = rng() % 6;
            text.push_back(pick == 0 ? '\0' : pick == 1 ? '\xff' : static_cast<char>('0' + rng() % 3));
        }
        return text;
    };
    for (size_t n : {size_t{2}, size_t{40}, size_t{3000}}) {
        std::vector<ProfileBytes> bytes;
        std::vector<ProfileEntityRow> entities;
        std::vector<ProfileLiteral> literals;
        for (size_t i = 0; i < n; ++i) {
            const std::string text = lead();
            // The same text goes into all three row types. In a byte row the lead is the whole
            // row, while the other two have further fields that decide between equal leads.
            bytes.emplace_back(text.begin(), text.end());
            entities.push_back({text, static_cast<ProfileEntityKind>(rng() % 6)});
            // Half of the literals have no failure, so the order of an absent against a present
            // value is tested as well as that of the kinds.
            OptionalDatatypeFailure failure;
            if (rng() % 2) failure = static_cast<DatatypeFailureKind>(rng() % 3);
            literals.push_back({ProfileBytes(text.begin(), text.end()), rng() % 2 ? "b" : "a", failure});
        }
        auto expect_sorted = [&](auto rows, auto compare) {
            auto expected = rows;
            const auto less = [&](const auto& a, const auto& b) { return compare(a, b) < 0; };
            // The expected order comes from whole-row comparisons by the same function that is
            // handed to the sort, so any difference lies in how the sort uses the lead words.
            std::stable_sort(expected.begin(), expected.end(), less);
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [&](const auto& a, const auto& b) { return compare(a, b) == 0; }),
                           expected.end());
            ProfileBudget budget, reference;
            // Taken before the sort shortens the list; the charge is compared for the full number
            // of rows.
            const size_t count = rows.size();
            ASSERT_TRUE(walk::sort_profile_rows(rows, budget, compare).ok());
            EXPECT_TRUE(rows == expected) << n;
            ASSERT_TRUE(charge_profile_sort(reference, count).ok());
            EXPECT_EQ(budget.work_used, reference.work_used) << n;
        };
        expect_sorted(bytes, compare_profile_bytes);
        expect_sorted(entities, compare_profile_entity_rows);
        expect_sorted(literals, compare_profile_literals);
    }
}

}  // namespace profile_entity_checks_test
}  // namespace tarnwick::encoded::profile::entities
