// The merges and orders of permanent-program assembly, one behaviour at a
// time, on small fragments built by hand.
#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/named_classes/emission/predicate_descriptors.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "permanent_program_fixture.hpp"
#include "session_programs.hpp"

namespace tarnwick::encoded::permanent_program {
namespace permanent_program_merges_test {

using rules::Atom;
using rules::AtomList;
using rules::DataConstant;
using rules::DLClause;
using rules::GroundAtom;
using rules::IndividualTerm;
using rules::Predicate;
using rules::ProgramSort;
using rules::ProvenanceEntry;
using rules::Term;
using rules::Variable;
using K = rules::PredicateKind;

using fixture::atom;
using fixture::atoms;
using fixture::clause;
using fixture::D;
using fixture::d;
using fixture::fact;
using fixture::ind;
using fixture::O;
using fixture::pred;
using fixture::x;
// With one byte repeated throughout, digests order as their bytes do: digest_of(1) comes before
// digest_of(2) in a bytewise comparison.
rules::Digest digest_of(uint8_t b) {
    rules::Digest out{};
    out.fill(b);
    return out;
}
// The clause merge looks for this digest in an entry whose flag is true before it writes
// complement clauses; clause_provenance() supplies it as entry 0.
rules::Digest builtin() { return common::sha256_digest(roles::kBuiltinClauseProvenanceText); }

// The live bytes of a budget after the input was counted: the merges
// release the fragment lists they consume.
constexpr uint64_t kInputBytes = uint64_t{1} << 30;
// Live and peak bytes start equal and well above zero, so that releasing a consumed list has
// something to subtract from. The byte limit of 2^40 is 1024 times that start, which keeps these
// small inputs far from it.
PermanentProgramBudget budget() {
    return PermanentProgramBudget{
        .limits = {.work_limit = common::kStageWork, .peak_owned_byte_limit = uint64_t{1} << 40},
        .live_bytes = kInputBytes, .peak_bytes = kInputBytes};
}

// One error type holds its message as a field and the other returns it from a method. The two
// overloads hide that difference from error_of().
std::string message_of(const lib::EncodedError& e) { return e.message; }
std::string message_of(const lib::StageError& e) { return e.message(); }

// Success becomes the text "<ok>", so a table of cases can expect it like any error message, and a
// failed comparison prints the message itself. The error is read only once ok() has returned
// false.
template <class R>
std::string error_of(R&& result) {
    if (result.ok()) return "<ok>";
    return message_of(result.error());
}

// Each local ID maps to itself, so a test can use the same numbers before and after a merge.
RemapTable identity(size_t n) {
    RemapTable t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint32_t>(i);
    return t;
}

// Only the body and head enter the key. Clauses that differ just in clause ID, provenance or join
// order have equal keys.
std::string key_of(const DLClause& c) { return rule_key(c.body, c.head); }

// ---- Remapping --------------------------------------------------------------

TEST(PermanentProgramRemap, TranslatesSortsAndRefusesWhatItCannotMap) {
    // An empty error means the remap must succeed; otherwise the expected IDs are not looked at.
    struct Case {
        std::vector<uint32_t> ids;
        RemapTable table;
        std::vector<uint32_t> expected;
        std::string error;
    };
    // In the first case 2, 0, 2 map to 9, 5, 9, which come out sorted and without the repeat as 5,
    // 9. The ID 3 is refused because a table of three entries ends at 2. In the last case the
    // table does have an entry for the ID, but it still holds the unset marker.
    const std::vector<Case> cases = {
        {{2, 0, 2}, {5, 7, 9}, {5, 9}, ""},
        {{1}, {5, 3}, {3}, ""},
        {{3}, {5, 7, 9}, {}, "fact provenance ID is dangling"},
        {{}, {5}, {}, "permanent-program fact provenance is empty"},
        {{1}, {5, kUnsetRemapEntry}, {}, "fact provenance ID maps to an unset remap entry"},
    };
    for (const Case& c : cases) {
        rules::IdList ids;
        for (uint32_t id : c.ids) ids.push_back(id);
        // The list is rewritten in place, and the last argument is the field name that the error
        // messages carry.
        auto status = remap_fragment_ids(ids, c.table, "fact provenance");
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(status), c.error);
            continue;
        }
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), c.expected);
    }
}

// ---- Predicate merge --------------------------------------------------------

TEST(PermanentProgramPredicates, MergedIdsFollowKeyBytesAndBothFragmentsShareEqualPredicates) {
    // Four local records describe three predicates, since role 3 appears in both fragments, under
    // local ID 2 in the first and 0 in the second.
    FragmentPair f;
    f[0].predicates = {pred(0, K::concept_, {O}, 9), pred(1, K::concept_, {O}, 10),
                       pred(2, K::object_role, {O, O}, std::nullopt, 3)};
    f[1].predicates = {pred(0, K::object_role, {O, O}, std::nullopt, 3)};
    auto b = budget();
    ParityCheckpoints checkpoints;
    auto merged = merge_permanent_predicates(f, b, {}, checkpoints);
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const PredicateMerge& m = merged.value();
    ASSERT_EQ(m.predicates.size(), 3u);
    // Symbol 10 sorts before symbol 9 ("1" < "9").
    EXPECT_LT(m.remaps[0][1], m.remaps[0][0]);
    // Equal predicates must end on one merged ID whatever their local IDs were; otherwise atoms
    // from the two fragments could never meet.
    EXPECT_EQ(m.remaps[0][2], m.remaps[1][0]);
    // A merged ID is also the position in the list, which is what lets the later merges index
    // predicates directly.
    for (size_t i = 0; i < m.predicates.size(); ++i) EXPECT_EQ(m.predicates[i].predicate_id, i);
    EXPECT_EQ(checkpoints.counter, 2u);  // position 0 of each fragment
    // The merge empties the fragments' predicate lists, so a caller that needs them again has to
    // copy the pair first.
    EXPECT_TRUE(f[0].predicates.empty() && f[1].predicates.empty());
}

TEST(PermanentProgramPredicates, FillersAreNamedByTheirKeysNotTheirLocalIds) {
    FragmentPair f;
    // The same at-least predicate is written twice with the local IDs swapped: here it is 1 with
    // filler 0, in the second fragment 0 with filler 1. If its key held the local filler ID, the
    // two would not match and three predicates would remain instead of two.
    Predicate at_least0 = pred(1, K::at_least_object, {O}, std::nullopt, 2);
    at_least0.cardinality = 2;
    at_least0.filler_predicate_id = 0;
    f[0].predicates = {pred(0, K::concept_, {O}, 4), at_least0};
    Predicate at_least1 = at_least0;
    at_least1.predicate_id = 0;
    at_least1.filler_predicate_id = 1;
    f[1].predicates = {at_least1, pred(1, K::concept_, {O}, 4)};
    auto b = budget();
    ParityCheckpoints checkpoints;
    auto merged = merge_permanent_predicates(f, b, {}, checkpoints);
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const PredicateMerge& m = merged.value();
    ASSERT_EQ(m.predicates.size(), 2u);
    EXPECT_EQ(m.remaps[0][1], m.remaps[1][0]);
    const Predicate& at_least = m.predicates[m.remaps[0][1]];
    // The filler reference has to be rewritten to the merged ID as well, since the local number
    // means nothing in the merged list.
    EXPECT_EQ(at_least.filler_predicate_id, m.remaps[0][0]);
}

TEST(PermanentProgramPredicates, KeysThatArePrefixesOfEachOtherOrderAsBytes) {
    // Internal keys over two letters, many of them prefixes of others and
    // many repeated, so that the key order must settle ties deep inside
    // long shared prefixes and at the ends of keys.
    std::mt19937 rng(3602);
    // The generator has a fixed seed, so each run sees the same 600 predicates.
    FragmentPair f;
    std::set<std::string> expected;
    for (uint32_t f_index = 0; f_index < 2; ++f_index)
        for (uint32_t i = 0; i < 300; ++i) {
            // Three symbols and keys of 0 to 39 letters, about a quarter of them 'b', give long
            // runs of 'a' in common. A length of 0 also covers the empty internal key.
            Predicate p = pred(i, K::concept_, {O}, rng() % 3);
            std::string key(rng() % 40, 'a');
            for (char& c : key) c = rng() % 4 == 0 ? 'b' : 'a';
            p.internal_key = key;
            // The set is the reference for the merge: it drops repeated keys and orders the rest
            // by their bytes, as std::string compares them.
            expected.insert(predicate_key(p, nullptr));
            f[f_index].predicates.push_back(p);
        }
    auto b = budget();
    ParityCheckpoints checkpoints;
    auto merged = merge_permanent_predicates(f, b, {}, checkpoints);
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    std::vector<std::string> keys;
    for (const Predicate& p : merged.value().predicates) keys.push_back(predicate_key(p, nullptr));
    // Comparing whole lists checks the order, the removal of repeats and that no key was lost, all
    // at once.
    EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
}

// The assembly meets the stages' predicates by their descriptors, so its key
// of a predicate record is the very text the named-class stage wrote for it.
TEST(PermanentProgramPredicates, KeysAreTheStagesDescriptors) {
    // The at-least descriptor works under a budget of its own stage and can fail, hence this
    // budget and the value() call in the table.
    named_classes::NamedClassBudget b{named_classes::NamedClassLimits{}};
    // The same filler text goes to both sides of the comparison, so that case tests how the filler
    // is embedded and not how it is built.
    const std::string filler = named_classes::emission::nominal_descriptor_by_class({}, 9, true);
    Predicate role = pred(0, K::negated_object_role, {O, O});
    role.role_id = 12;
    Predicate range = pred(0, K::data_range, {D});
    range.symbol_id = 4;
    Predicate guard = pred(0, K::disjoint_guard, {O});
    guard.annotation = {3};
    // The quote and the newline make the two writers agree on characters that JSON text has to
    // escape.
    guard.internal_key = "k\"\n";
    Predicate at_least = pred(0, K::at_least_object, {O});
    at_least.cardinality = 2;
    at_least.role_id = 7;
    struct Case {
        Predicate predicate;
        const std::string* filler;
        std::string descriptor;
    };
    const Case cases[] = {
        {role, nullptr, named_classes::emission::role_predicate_descriptor(K::negated_object_role, 12)},
        {range, nullptr, named_classes::emission::data_range_descriptor(4, false)},
        {guard, nullptr, named_classes::emission::disjoint_guard_descriptor(3, "k\"\n")},
        {at_least, &filler, named_classes::emission::at_least_object_descriptor(2, 7, filler, b).value()},
    };
    // Any difference in field order, spacing or escaping would give one predicate two names, so
    // the texts are compared exactly.
    for (const Case& c : cases) EXPECT_EQ(predicate_key(c.predicate, c.filler), c.descriptor) << c.descriptor;
}

TEST(PermanentProgramPredicates, MalformedFragmentsAreRefused) {
    struct Case {
        std::vector<Predicate> predicates;
        std::string error;
    };
    // Passing the filler as an argument lets the cases point it at the predicate itself, past the
    // end of the list, or at another at-least predicate.
    auto with_filler = [](uint32_t id, std::optional<uint32_t> filler) {
        Predicate p = pred(id, K::at_least_object, {O}, std::nullopt, 0);
        p.cardinality = 1;
        p.filler_predicate_id = filler;
        return p;
    };
    // Filler 0 on predicate 0 refers to itself, and filler 1 in a list of one points past its end.
    // In the third case both references are in range, but neither key can be built first because
    // each needs the other. In the last case the second record repeats ID 0 where position 1
    // requires ID 1.
    const std::vector<Case> cases = {
        {{with_filler(0, 0)}, "fragment filler predicate is dangling or self-referential"},
        {{with_filler(0, 1)}, "fragment filler predicate is dangling or self-referential"},
        {{with_filler(0, 1), with_filler(1, 0)}, "fragment predicate filler graph contains a cycle"},
        {{pred(0, K::concept_, {O}, 0), pred(0, K::concept_, {O}, 1)}, "fragment predicate IDs are not dense"},
    };
    for (const Case& c : cases) {
        FragmentPair f;
        f[0].predicates = c.predicates;
        auto b = budget();
        ParityCheckpoints checkpoints;
        EXPECT_EQ(error_of(merge_permanent_predicates(f, b, {}, checkpoints)), c.error);
    }
}

// The limit counts source records before equal ones are merged: 2 + 1 = 3. A limit of 3 is
// therefore enough, while 2 is refused although only two distinct predicates would remain.
TEST(PermanentProgramPredicates, CountLimitsAreStrict) {
    FragmentPair f;
    f[0].predicates = {pred(0, K::concept_, {O}, 0), pred(1, K::concept_, {O}, 1)};
    f[1].predicates = {pred(0, K::concept_, {O}, 0)};
    AssemblyLimits limits;
    limits.max_predicates = 3;
    auto b = budget();
    ParityCheckpoints checkpoints;
    // The merge consumes its input, so each call gets a fresh copy of the pair.
    FragmentPair copy = f;
    EXPECT_TRUE(merge_permanent_predicates(copy, b, limits, checkpoints).ok());
    limits.max_predicates = 2;
    copy = f;
    EXPECT_EQ(error_of(merge_permanent_predicates(copy, b, limits, checkpoints)),
              "permanent-program source predicate count exceeds its limit");
}

// ---- Provenance merge -------------------------------------------------------

TEST(PermanentProgramProvenance, MergesByContentAndRefusesNonCanonicalEntries) {
    // An entry is identified by its digests together with its flag. Digest 2 occurs once with true
    // and once with false in different fragments, and those stay two entries; only the two copies
    // of digest 2 with true become one.
    FragmentPair f;
    f[0].provenance = {ProvenanceEntry{0, {digest_of(2)}, true}, ProvenanceEntry{1, {digest_of(2), digest_of(3)}, false}};
    f[1].provenance = {ProvenanceEntry{0, {digest_of(2)}, false}, ProvenanceEntry{1, {digest_of(2)}, true}};
    auto b = budget();
    ParityCheckpoints checkpoints;
    auto merged = merge_permanent_provenance(f, b, {}, checkpoints);
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const ProvenanceMerge& m = merged.value();
    // [2] false, [2] true, [2,3] false.
    ASSERT_EQ(m.entries.size(), 3u);
    // The remaps follow the merged order and not the order of the fragments: the first entry of
    // fragment 1 takes ID 0, while entry 0 of fragment 0 and entry 1 of fragment 1 share ID 1.
    EXPECT_EQ(m.remaps[1][0], 0u);
    EXPECT_EQ(m.remaps[0][0], 1u);
    EXPECT_EQ(m.remaps[1][1], 1u);
    EXPECT_EQ(m.remaps[0][1], 2u);

    // Each list breaks one rule: an ID that is not its position, an empty digest list, a repeated
    // digest, and digests in falling order. Digests must therefore rise strictly within an entry.
    const std::vector<std::vector<ProvenanceEntry>> bad = {
        {ProvenanceEntry{1, {digest_of(1)}, false}},
        {ProvenanceEntry{0, {}, false}},
        {ProvenanceEntry{0, {digest_of(1), digest_of(1)}, false}},
        {ProvenanceEntry{0, {digest_of(2), digest_of(1)}, false}},
    };
    for (const auto& entries : bad) {
        FragmentPair g;
        g[0].provenance = entries;
        auto b2 = budget();
        EXPECT_EQ(error_of(merge_permanent_provenance(g, b2, {}, checkpoints)), "fragment provenance is not canonical");
    }
}

// ---- Clause merge -----------------------------------------------------------

// Predicates: 0 A, 1 B, 2 not-A, 3 r, 4 equality, 5 C.
std::vector<Predicate> clause_predicates() {
    // IDs equal positions because the clause tests remap with identity(). Predicate 2 negates
    // symbol 0, the symbol of predicate 0, so every successful merge over this list adds one
    // complement clause that the expected counts must include.
    return {pred(0, K::concept_, {O}, 0),  pred(1, K::concept_, {O}, 1),
            pred(2, K::negated_concept, {O}, 0), pred(3, K::object_role, {O, O}, std::nullopt, 0),
            pred(4, K::equality, {O, O}), pred(5, K::concept_, {O}, 2)};
}
// Entry 0 is the built-in one that the complement clause needs. The tests give their own clauses
// the entries 1 and 2, so the origin of a merged clause stays visible.
std::vector<ProvenanceEntry> clause_provenance() {
    return {ProvenanceEntry{0, {builtin()}, true}, ProvenanceEntry{1, {digest_of(1)}, false},
            ProvenanceEntry{2, {digest_of(2)}, false}};
}

// Runs the clause merge alone. The clauses are written directly in merged IDs, so both fragments
// use identity tables and no predicate or provenance merge has to run before it. Either list may
// be empty.
lib::StageResult<ClauseMerge> merge_clauses(std::vector<DLClause> first, std::vector<DLClause> second) {
    FragmentPair f;
    f[0].clauses = std::move(first);
    f[1].clauses = std::move(second);
    const auto predicates = clause_predicates();
    const auto provenance = clause_provenance();
    RemapPair predicate_remaps{identity(predicates.size()), identity(predicates.size())};
    RemapPair provenance_remaps{identity(provenance.size()), identity(provenance.size())};
    auto b = budget();
    ParityCheckpoints checkpoints;
    return merge_permanent_clauses(f, predicate_remaps, provenance_remaps, predicates, provenance, b, {}, checkpoints);
}

TEST(PermanentProgramClauses, VariantsShareOneRuleKeyAndUniteTheirProvenance) {
    // r(x,y) & A(y) & x = y -> B(x) as written by two fragments: other
    // variable names, other atom order, the symmetric atom turned round.
    const DLClause a = clause(0, {atom(3, {x(0), x(1)}), atom(0, {x(1)}), atom(4, {x(0), x(1)})}, {atom(1, {x(0)})}, {1});
    const DLClause b = clause(0, {atom(4, {x(8), x(3)}), atom(0, {x(8)}), atom(3, {x(3), x(8)})}, {atom(1, {x(3)})}, {2});
    auto merged = merge_clauses({a}, {b});
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const auto& clauses = merged.value().clauses;
    // The clause and the complement clause of not-A.
    ASSERT_EQ(clauses.size(), 2u);
    // The complement clause has an empty head, so a non-empty head picks out the clause that both
    // fragments wrote.
    int found = 0;
    for (const DLClause& c : clauses)
        if (!c.head.empty()) {
            ++found;
            // Clauses with one rule key become one clause that keeps the provenance of both, here
            // {1} and {2} as 1, 2.
            EXPECT_EQ(std::vector<uint32_t>(c.provenance_ids.begin(), c.provenance_ids.end()),
                      (std::vector<uint32_t>{1, 2}));
            // The merge also plans the join, with one entry for each of the three body atoms.
            EXPECT_EQ(c.join_order.size(), 3u);
        }
    EXPECT_EQ(found, 1);
    // Merged clauses are listed by rising rule key, so their order does not depend on which
    // fragment supplied them.
    EXPECT_LT(key_of(clauses[0]), key_of(clauses[1]));
}

TEST(PermanentProgramClauses, TautologiesGroundClausesAndComplementsTakeTheirOwnRoutes) {
    // The clause IDs run from 0 to 6 without a gap, since the merge refuses a fragment whose IDs
    // are not dense before the routes could matter.
    const std::vector<DLClause> clauses = {
        clause(0, {atom(0, {x(0)})}, {atom(0, {x(0)}), atom(1, {x(0)})}, {}),  // tautology, even without provenance
        clause(1, {}, {atom(0, {ind(3)})}, {1}),                               // a fact
        clause(2, {}, {atom(0, {ind(3)}), atom(0, {ind(3)})}, {2}),            // the same fact, repeated
        clause(3, {}, {atom(1, {ind(4)}), atom(5, {ind(4)})}, {1}),            // a disjunction
        clause(4, {}, {atom(5, {ind(4)}), atom(1, {ind(4)})}, {2}),            // the same one
        clause(5, {}, {atom(1, {x(0)})}, {1}),                                 // a variable head stays a clause
        clause(6, {}, {}, {1}),                                                // the empty clause
    };
    auto merged = merge_clauses(clauses, {});
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const ClauseMerge& m = merged.value();
    // Clause 2 repeats one atom in its head, so it counts as a single fact and not as a
    // disjunction. It equals the fact of clause 1, yet both are still listed here: equal facts are
    // united later, in the fact merge.
    ASSERT_EQ(m.promoted_facts.size(), 2u);
    // Clauses 3 and 4 name the same disjuncts in opposite order, so they form one disjunction with
    // the provenance of both.
    ASSERT_EQ(m.ground_disjunctions.size(), 1u);
    const auto& disjunction = m.ground_disjunctions[0];
    EXPECT_EQ(std::vector<uint32_t>(disjunction.provenance_ids.begin(), disjunction.provenance_ids.end()),
              (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(disjunction.disjuncts.size(), 2u);
    // A single disjunct is not known to hold by itself, so it carries the provenance of the whole
    // disjunction.
    for (const GroundAtom& g : disjunction.disjuncts) EXPECT_EQ(g.provenance_ids, disjunction.provenance_ids);
    std::set<std::string> keys;
    for (const DLClause& c : m.clauses) keys.insert(key_of(c));
    EXPECT_EQ(m.clauses.size(), 3u);  // B(x), the empty clause, the complement of not-A
    // The empty clause must survive the merge, because an empty body with an empty head makes the
    // program inconsistent.
    EXPECT_TRUE(keys.count(R"({"body":[],"head":[]})"));
}

TEST(PermanentProgramClauses, ComplementNeedsTheBuiltInEntryAndAPositiveTwin) {
    // With no clauses in the fragments there are no IDs to translate, so empty remap tables are
    // enough and both errors come from the complement step.
    FragmentPair f;
    auto predicates = clause_predicates();
    // The digest is the right one but the flag is false: an entry counts as built-in only with
    // both.
    std::vector<ProvenanceEntry> provenance = {ProvenanceEntry{0, {builtin()}, false}};
    RemapPair none;
    auto b = budget();
    ParityCheckpoints checkpoints;
    EXPECT_EQ(error_of(merge_permanent_clauses(f, none, none, predicates, provenance, b, {}, checkpoints)),
              "permanent-program provenance has no built-in entry");
    provenance = clause_provenance();
    // This moves A from symbol 0 to symbol 7. Not-A still stands on symbol 0, which no positive
    // concept in the list uses any more.
    predicates[0].symbol_id = 7;
    EXPECT_EQ(error_of(merge_permanent_clauses(f, none, none, predicates, provenance, b, {}, checkpoints)),
              "permanent-program negative predicate has no positive complement");
}

TEST(PermanentProgramClauses, FragmentClauseIdsMustBeDense) {
    // The only clause has ID 1, while position 0 requires ID 0.
    EXPECT_EQ(error_of(merge_clauses({clause(1, {atom(0, {x(0)})}, {atom(1, {x(0)})}, {1})}, {})),
              "fragment clause IDs are not dense");
}

// ---- Alpha-canonical form ---------------------------------------------------

// Renames the variables of a clause at random and shuffles both sides.
DLClause variant(const DLClause& c, std::mt19937& rng) {
    // The map is shared by body and head, so a variable that occurs on both sides keeps one name.
    // It looks at the index alone: x(0) and d(0) get the same new index and stay apart by their
    // sort.
    std::map<uint32_t, uint32_t> names;
    // Each new name is the next entry of a shuffled list of 0 to 199, so two old indexes cannot
    // receive the same one. A clause may use at most 200 distinct indexes.
    std::vector<uint32_t> pool(200);
    for (uint32_t i = 0; i < pool.size(); ++i) pool[i] = i;
    std::shuffle(pool.begin(), pool.end(), rng);
    DLClause out = c;
    for (AtomList* side : {&out.body, &out.head}) {
        for (Atom& a : *side)
            for (Term& t : a.arguments)
                if (auto* v = std::get_if<Variable>(&t)) {
                    auto it = names.find(v->index);
                    // names.size() is read before the insertion, so the first variable met takes
                    // pool[0], the second pool[1], and so on.
                    if (it == names.end()) it = names.emplace(v->index, pool[names.size()]).first;
                    v->index = it->second;
                }
        // Only the atoms change places. The arguments inside an atom stay put, because r(x,y) and
        // r(y,x) say different things.
        std::shuffle(side->begin(), side->end(), rng);
    }
    return out;
}

// The variable indexes in use are exactly 0, 1, ..., n - 1.
bool dense_indexes(const DLClause& c) {
    std::set<uint32_t> seen;
    for (const AtomList* side : {&c.body, &c.head})
        for (const Atom& a : *side)
            for (const Term& t : a.arguments)
                if (const auto* v = std::get_if<Variable>(&t)) seen.insert(v->index);
    // A set of n distinct numbers that starts at 0 and ends at n - 1 has no gap. For {0, 2} the
    // size is 2 but the last number is 2, not 1, so it fails. A clause without variables passes.
    return seen.empty() || (*seen.begin() == 0 && *seen.rbegin() == seen.size() - 1);
}

// Reads the body and then the head, and requires each index to be either an earlier one or exactly
// the next number. The sequence 0, 1, 0, 2 passes; 0, 2, 1 fails at the 2. This is stricter than
// dense_indexes(), which ignores where an index first appears. Sorts are not looked at.
bool dense_by_first_occurrence(const DLClause& c) {
    uint32_t next = 0;
    for (const AtomList* side : {&c.body, &c.head})
        for (const Atom& a : *side)
            for (const Term& t : a.arguments)
                if (const auto* v = std::get_if<Variable>(&t)) {
                    if (v->index < next) continue;
                    if (v->index != next) return false;
                    ++next;
                }
    return true;
}

// The shapes whose text order fights the first-occurrence numbering: a
// twelve-link chain of one role, a chain of twelve roles, an at-most of 20.
struct HardShape {
    const char* name;
    std::vector<Predicate> predicates;
    DLClause clause;
};

std::vector<HardShape> hard_shapes() {
    std::vector<HardShape> shapes;
    {
        HardShape s{"one-role chain", {pred(0, K::object_role, {O, O}, std::nullopt, 0), pred(1, K::object_role, {O, O}, std::nullopt, 1)}, {}};
        // Twelve links use the thirteen variables 0 to 12. All body atoms have the same predicate,
        // so only the variable names can order them, and those names are what is being chosen.
        for (uint32_t i = 0; i < 12; ++i) s.clause.body.push_back(atom(0, {x(i), x(i + 1)}));
        s.clause.head.push_back(atom(1, {x(0), x(12)}));
        shapes.push_back(std::move(s));
    }
    {
        HardShape s{"twelve-role chain", {}, {}};
        // Roles 0 to 11 serve the links and role 12 the head, so here each atom can be told apart
        // by its predicate alone.
        for (uint32_t r = 0; r < 13; ++r) s.predicates.push_back(pred(r, K::object_role, {O, O}, std::nullopt, r));
        for (uint32_t i = 0; i < 12; ++i) s.clause.body.push_back(atom(i, {x(i), x(i + 1)}));
        s.clause.head.push_back(atom(12, {x(0), x(12)}));
        shapes.push_back(std::move(s));
    }
    {
        HardShape s{"at-most 20", {pred(0, K::object_role, {O, O}, std::nullopt, 0), pred(1, K::concept_, {O}, 0),
                                   pred(2, K::equality, {O, O})}, {}};
        s.clause.body.push_back(atom(1, {x(0)}));
        // At most 20 successors is stated with 21 of them: if all are present, two must be equal.
        for (uint32_t i = 1; i <= 21; ++i) s.clause.body.push_back(atom(0, {x(0), x(i)}));
        // Starting j at i + 1 writes each unordered pair once and no variable paired with itself,
        // which gives 21 * 20 / 2 = 210 equalities in the head.
        for (uint32_t i = 1; i <= 21; ++i)
            for (uint32_t j = i + 1; j <= 21; ++j) s.clause.head.push_back(atom(2, {x(i), x(j)}));
        shapes.push_back(std::move(s));
    }
    return shapes;
}

TEST(PermanentProgramAlphaCanonical, LongChainsAndWideAtMostsComeOutValidAndDeterministic) {
    std::mt19937 rng(36);
    for (const HardShape& shape : hard_shapes()) {
        SCOPED_TRACE(shape.name);
        std::set<std::string> keys;
        for (int trial = 0; trial < 20; ++trial) {
            // The first trial takes the shape as written; the other 19 take renamed and shuffled
            // copies.
            DLClause c = trial == 0 ? shape.clause : variant(shape.clause, rng);
            // The copy is made before the call, so both runs start from identical input and any
            // difference between them would be non-determinism.
            DLClause again = c;
            auto b = budget();
            ASSERT_TRUE(alpha_canonicalize_clause(c.body, c.head, shape.predicates, b).ok());
            ASSERT_TRUE(alpha_canonicalize_clause(again.body, again.head, shape.predicates, b).ok());
            EXPECT_EQ(key_of(c), key_of(again));
            // For these shapes only a numbering without gaps is required. Numbering by first
            // occurrence is checked on the small clauses below.
            EXPECT_TRUE(dense_indexes(c));
            for (const AtomList* side : {&c.body, &c.head})
                for (size_t i = 1; i < side->size(); ++i) EXPECT_LT(atom_key((*side)[i - 1]), atom_key((*side)[i]));
            // The sizes show that renaming did not make two different atoms equal and drop one.
            EXPECT_EQ(c.body.size(), shape.clause.body.size());
            EXPECT_EQ(c.head.size(), shape.clause.head.size());
            // Canonicalising borrows memory only while it runs: after two calls the live bytes are
            // back at their starting value.
            EXPECT_EQ(b.live_bytes, kInputBytes);
            keys.insert(key_of(c));
        }
        // The number of forms is printed and not asserted, because renamed copies of these shapes
        // are allowed to end in different forms.
        std::cout << shape.name << ": " << keys.size() << " distinct forms over 20 variants\n";
    }
}

TEST(PermanentProgramAlphaCanonical, SmallClausesReachOneFormWhateverTheirNames) {
    const std::vector<Predicate> predicates = {pred(0, K::concept_, {O}, 0), pred(1, K::object_role, {O, O}, std::nullopt, 0),
                                               pred(2, K::equality, {O, O}), pred(3, K::data_role, {O, D}, std::nullopt, 0)};
    // Variables (0, object) and (0, data) are two variables.
    const DLClause mixed = clause(0, {atom(3, {x(0), d(0)}), atom(0, {x(0)})}, {atom(2, {x(0), ind(4)})}, {});
    const DLClause chain = clause(0, {atom(1, {x(5), x(2)}), atom(1, {x(2), x(7)}), atom(0, {x(7)})}, {atom(0, {x(5)})}, {});
    std::mt19937 rng(7);
    // The lambda returns the distinct keys reached from 30 renamed copies, so the size of the set
    // is the number of forms. It uses EXPECT and not ASSERT because a fatal GoogleTest assertion
    // needs a function that returns void.
    auto forms_of = [&](const DLClause& base) {
        std::set<std::string> keys;
        for (int trial = 0; trial < 30; ++trial) {
            DLClause c = variant(base, rng);
            auto b = budget();
            EXPECT_TRUE(alpha_canonicalize_clause(c.body, c.head, predicates, b).ok());
            // A settled clause is numbered in reading order, which the large shapes above are not
            // asked to reach.
            EXPECT_TRUE(dense_by_first_occurrence(c));
            // A settled form is a fixed point: canonicalising it again
            // changes nothing.
            DLClause again = c;
            EXPECT_TRUE(alpha_canonicalize_clause(again.body, again.head, predicates, b).ok());
            EXPECT_EQ(key_of(again), key_of(c));
            keys.insert(key_of(c));
        }
        return keys;
    };
    EXPECT_EQ(forms_of(mixed).size(), 1u);
    // The alternation of renaming and sorting is a search for a fixed point,
    // and this chain has two: A(0) r(1,0) r(2,1) -> A(2) and
    // A(0) r(1,2) r(2,0) -> A(1). Which one a clause reaches depends on the
    // names it arrives with, so renamed copies of it need not merge.
    EXPECT_LE(forms_of(chain).size(), 2u);
    // The equality with an individual first is turned round: variables
    // precede individuals.
    DLClause eq = clause(0, {}, {atom(2, {ind(4), x(3)})}, {});
    // Variable 3 also becomes 0 here, as the first variable of the clause, so the expected head is
    // the equality of x(0) and individual 4.
    auto b = budget();
    ASSERT_TRUE(alpha_canonicalize_clause(eq.body, eq.head, predicates, b).ok());
    EXPECT_EQ(key_of(eq), rule_key({}, std::vector<Atom>{atom(2, {x(0), ind(4)})}));
    // Turning an equality round needs two arguments, so one with a single argument is refused.
    DLClause short_eq = clause(0, {atom(2, {x(0)})}, {}, {});
    EXPECT_EQ(error_of(alpha_canonicalize_clause(short_eq.body, short_eq.head, predicates, b)),
              "permanent-program symmetric atom has the wrong arity");
}

// ---- Fact merge -------------------------------------------------------------

TEST(PermanentProgramFacts, PolarityUnionAndKeyOrder) {
    const std::vector<Predicate> predicates = {pred(0, K::concept_, {O}, 0), pred(1, K::negated_concept, {O}, 0),
                                               pred(2, K::equality, {O, O}), pred(3, K::concept_, {O}, 1)};
    // The fragments come by value because the merge consumes their facts. The tables cover the
    // four predicates and the provenance IDs 0 to 2.
    auto run = [&](FragmentPair f, std::vector<GroundAtom> promoted) {
        RemapPair predicate_remaps{identity(4), identity(4)};
        RemapPair provenance_remaps{identity(3), identity(3)};
        auto b = budget();
        ParityCheckpoints checkpoints;
        return merge_permanent_facts(f, std::move(promoted), predicate_remaps, provenance_remaps, predicates, b, {},
                                     checkpoints);
    };
    FragmentPair f;
    // Five facts give four: the two copies of predicate 0 on individual 3 unite. The equality on
    // individuals 1 and 2 sorts first, which puts individual 12 at position 1.
    f[0].positive_facts = {fact(0, {ind(3)}, {2}), fact(0, {ind(12)}, {1}), fact(0, {ind(3)}, {0}),
                           fact(2, {ind(1), ind(2)}, {1}), fact(3, {ind(3)}, {1})};
    f[0].negative_facts = {fact(1, {ind(5)}, {1})};
    auto merged = run(f, {fact(1, {ind(6)}, {2})});
    ASSERT_TRUE(merged.ok()) << error_of(merged);
    const FactMerge& m = merged.value();
    ASSERT_EQ(m.positive.size(), 4u);
    ASSERT_EQ(m.negative.size(), 2u);  // the promoted negated fact joins the negative list
    // Arguments decide first, as decimal text: individual 12 before 3; of
    // two facts on individual 3, predicate 0 before 3.
    EXPECT_EQ(m.positive[1].arguments[0], Term(ind(12)));
    EXPECT_EQ(m.positive[2].predicate_id, 0u);
    // The copies were written with provenance 2 and then 0; the united list comes out in rising
    // order.
    EXPECT_EQ(std::vector<uint32_t>(m.positive[2].provenance_ids.begin(), m.positive[2].provenance_ids.end()),
              (std::vector<uint32_t>{0, 2}));
    for (const auto* list : {&m.positive, &m.negative})
        for (size_t i = 1; i < list->size(); ++i)
            EXPECT_LT(ground_atom_key((*list)[i - 1]), ground_atom_key((*list)[i]));

    FragmentPair wrong;
    // Predicate 1 is a negated concept, so a fact on it belongs in the negative list.
    wrong[0].positive_facts = {fact(1, {ind(5)}, {1})};
    EXPECT_EQ(error_of(run(wrong, {})), "fragment fact is stored in the wrong polarity partition");
    FragmentPair dangling;
    // The remap table has four entries, so predicate 9 has nothing to map to.
    dangling[0].positive_facts = {fact(9, {ind(5)}, {1})};
    EXPECT_EQ(error_of(run(dangling, {})), "fact predicate ID is dangling");
}

// ---- Whole-program stages ---------------------------------------------------

TEST(PermanentProgramStages, OverWideCardinalityAndUncompiledRoots) {
    struct Case {
        std::optional<std::vector<uint8_t>> magnitude;
        uint64_t uncompiled, deferred;
        std::string error, observed_hex;
    };
    // The magnitude is stored with its lowest byte first: 0, 0, 0, 0, 1 is 2^32, one more than the
    // limit, and prints as 100000000 without a leading zero. The second case also has three
    // uncompiled roots, but the cardinality error is the one reported. Without a magnitude,
    // uncompiled and deferred roots are added up: 2 + 1 = 3.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>{0, 0, 0, 0, 1}, 0, 0, "cardinality exceeds the unsigned 32-bit IR limit", "100000000"},
        {std::vector<uint8_t>{0xab, 0, 0, 0, 0x1f}, 3, 0, "cardinality exceeds the unsigned 32-bit IR limit",
         "1f000000ab"},
        {std::vector<uint8_t>{}, 0, 0, "cardinality magnitude became empty", ""},
        {std::nullopt, 0, 1, "permanent-program source semantics contain uncompiled logical roots (count=1)", ""},
        {std::nullopt, 2, 1, "permanent-program source semantics contain uncompiled logical roots (count=3)", ""},
        {std::nullopt, 0, 0, "<ok>", ""},
    };
    for (const Case& c : cases) {
        NamedClassAssemblyInput input;
        input.over_wide_cardinality = c.magnitude;
        input.uncompiled_root_count = c.uncompiled;
        auto status = check_logical_roots_and_cardinalities(input, c.deferred);
        EXPECT_EQ(error_of(status), c.error);
        // The details are compared as text, including the limit itself. The empty magnitude has no
        // observed value and skips this part.
        if (!c.observed_hex.empty()) {
            EXPECT_EQ(status.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
            EXPECT_EQ(status.error().details.at("observed_hex"), c.observed_hex);
            EXPECT_EQ(status.error().details.at("limit"), "u32");
            EXPECT_EQ(status.error().details.at("allowed"), "4294967295");
        }
        if (c.error.find("uncompiled") != std::string::npos) {
            EXPECT_EQ(status.error().code, "NATIVE_ENCODED_VIEW_INVALID");
        }
    }
}

TEST(PermanentProgramStages, RoleTransitionsOrderByDecimalTextWithUnlabelledLast) {
    rules::RoleModelIR model;
    rules::RoleAutomatonIR automaton;
    // The label decides before the other two fields. As text "10" comes before "9", so the
    // transitions at 2 and 3 lead; between those two, the first field 0 comes before 2. Then
    // follows label 9 at index 1, and the unlabelled transition at index 0 closes the order 2, 3,
    // 1, 0.
    automaton.transitions = {{0, 1, std::nullopt}, {0, 1, 9}, {0, 1, 10}, {2, 1, 10}};
    model.automata = {automaton};
    rules::RoleAutomatonIR big;
    for (uint32_t i = 0; i < 20; ++i) big.transitions.push_back({i, i, i});
    model.automata.push_back(big);
    auto b = budget();
    auto orders = order_role_transitions(model, b);
    ASSERT_TRUE(orders.ok());
    EXPECT_EQ(orders.value()[0], (std::vector<size_t>{2, 3, 1, 0}));
    // Each automaton is charged its length times the base-2 logarithm of that length, rounded up:
    // 4 needs 2 and 20 needs 5, so the sum is 8 + 100 = 108.
    EXPECT_EQ(b.work, 4u * 2u + 20u * 5u);
}

TEST(PermanentProgramStages, SymbolDomainsMustComeInKindNameOrderWithDenseIds) {
    using SK = rules::SymbolDomainKind;
    rules::SymbolTable numeric;
    // All eight kinds are present here, but in the order of their enum values, which is not the
    // order of their names.
    for (int k = 0; k < 8; ++k) numeric.push_back(::tarnwick::testing::symbol_domain(static_cast<SK>(k), {}));
    auto b = budget();
    EXPECT_EQ(error_of(assemble_symbol_domains(numeric, b)), "permanent-program symbol domains have the wrong kinds");
    rules::SymbolTable named;
    for (SK k : {SK::class_expression, SK::data_property, SK::data_range, SK::data_value, SK::entity, SK::individual,
                 SK::object_role, SK::source_literal})
        named.push_back(::tarnwick::testing::symbol_domain(k, {}));
    // The domains are now in the right order, so the check goes on to the values, where the only
    // one has ID 1 instead of 0.
    named[0].values = {::tarnwick::testing::symbol_value(1, "A", "k:")};
    EXPECT_EQ(error_of(assemble_symbol_domains(named, b)), "permanent-program symbol IDs are not dense");
}

TEST(PermanentProgramStages, JoinOrderTakesConnectedAtomsAndDefersEqualities) {
    const std::vector<Predicate> predicates = {pred(0, K::concept_, {O}, 0), pred(1, K::object_role, {O, O}, std::nullopt, 0),
                                               pred(2, K::concept_, {O}, 1), pred(3, K::equality, {O, O})};
    auto b = budget();
    // Each atom after the first shares a variable with one before it: r(0,1) is linked to the
    // first through x(0), and the last to r through x(1). Taking the last atom second would pair
    // two atoms that have no variable in common.
    auto order = plan_clause_join_order(atoms({atom(0, {x(0)}), atom(1, {x(0), x(1)}), atom(2, {x(1)})}), predicates, b);
    ASSERT_TRUE(order.ok());
    EXPECT_EQ(std::vector<uint32_t>(order.value().begin(), order.value().end()), (std::vector<uint32_t>{0, 1, 2}));
    auto with_eq = plan_clause_join_order(atoms({atom(3, {x(0), x(1)}), atom(2, {x(1)}), atom(0, {x(0)})}), predicates, b);
    ASSERT_TRUE(with_eq.ok());
    // The equality stands first in the body but comes last in the order, when the other two atoms
    // have already bound both of its variables.
    EXPECT_EQ(with_eq.value()[2], 0u);
    // Each order holds three 4-byte entries, so 24 bytes remain charged, and nothing else the
    // planner used does.
    EXPECT_EQ(b.live_bytes, kInputBytes + 3u * 4u + 3u * 4u);  // the two orders stay charged
}

}  // namespace permanent_program_merges_test
}  // namespace tarnwick::encoded::permanent_program
