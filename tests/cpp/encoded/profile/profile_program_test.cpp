// The profile program's canonical check (each rule fails on a one-field
// mutation of a valid program, counts before orders), the issue order,
// deduplication, limits and charges, and the charged buffers: doubling with
// the added slots charged, geometric storage under row-by-row charging, and
// charges that fail leaving the counter unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoded/profile/buffers.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/program.hpp"
#include "encoded/profile/walk/merge.hpp"
#include "encoded/profile/walk/walk_instances.hpp"

namespace tarnwick::encoded::profile {
namespace profile_program_test {

// Filling all bytes with one value makes digests compare as their fills do, so digest(1) sorts
// before digest(2) and a test can pick the order of two rows by a small number.
ProvenanceDigest digest(uint8_t fill) {
    ProvenanceDigest d{};
    d.fill(fill);
    return d;
}

// Constructor, document keys and provenance stay unset, so two issues built alike are equal until
// a test sets one of those fields.
ProfileIssue issue(std::string_view rule, std::string_view severity, std::string message) {
    ProfileIssue i;
    i.rule_id = rule;
    i.severity = severity;
    i.message = std::move(message);
    return i;
}

// Rows built without the second argument name the property itself; passing true gives its inverse,
// which sorts after it in the lists below.
ProfileRoleExpression role(std::string iri, bool inverse = false) { return {std::move(iri), inverse}; }

// A valid program with two rows in every list, so that every ascent rule
// can be broken by one field of one row.
ProfileProgram valid_program() {
    ProfileProgram p;
    // The first issue is an error, which ties the program to the conforms = false set at the end.
    // The rule ids ascend, so renaming A_RULE to C_RULE is enough to break the order.
    p.issues = {issue("A_RULE", "error", "m"), issue("B_RULE", "warning", "m")};
    // Two keys allow both ways of failing: a repeated "doc1", and an empty first key, which is
    // refused although "" followed by "doc2" still ascends.
    p.issues[0].document_keys = {"doc1", "doc2"};
    p.axiom_keys = {{1}, {2}};
    // The count must equal the number of axiom keys, here two. Anyone adding a key to this program
    // must raise the count as well, or the count rule fails before the order rules are reached.
    p.axioms_checked = 2;
    // {1} is a proper prefix of {1, 0}, so this pair also shows that the shorter key sorts first
    // when all its bytes match.
    p.extension_keys = {{1}, {1, 0}};
    p.extensions_checked = 2;
    p.anonymous_vertices = {{3}, {4}};
    // The rows share their first key and are held in order by the digests. Once a mutation gives
    // both digest(1), the optional fields decide, and the row without a source may not follow the
    // one that has it.
    p.anonymous_assertions = {{{5}, ProfileBytes{3}, std::nullopt, digest(1)}, {{5}, std::nullopt, ProfileBytes{4}, digest(2)}};
    // The IRIs are equal, so the kind alone separates the two uses; giving both the same kind
    // turns them into duplicates.
    p.entity_uses = {{"http://x/a", ProfileEntityKind::class_}, {"http://x/a", ProfileEntityKind::datatype}};
    p.entity_declarations = {{"http://x/a", ProfileEntityKind::class_}, {"http://x/b", ProfileEntityKind::class_}};
    // One definition has two ascending references and no failure, the other has no references and
    // a failure; both shapes are accepted. The statement keys {1} and {2} carry the order, since
    // both rows define the same IRI.
    p.datatype_definitions = {{{1}, "http://x/d", {"http://x/e", "http://x/f"}, std::nullopt},
                              {{2}, "http://x/d", {}, DatatypeFailureKind::illegal_facet}};
    // Both failures hang on the same key, so a key may repeat as long as the failure kind ascends.
    p.datatype_failures = {{{1}, DatatypeFailureKind::illegal_facet}, {{1}, DatatypeFailureKind::invalid_facet_value}};
    // The rows differ only in the failure, and a literal without one sorts before the same literal
    // with one. Resetting the second failure therefore leaves two equal rows.
    p.literals = {{{1}, "http://x/t", std::nullopt}, {{1}, "http://x/t", DatatypeFailureKind::invalid_lexical_form}};
    p.role_inclusions = {{role("p"), role("q")}, {role("p"), role("q", true)}};
    // The two rows agree in all but the last flag, and false sorts before true. Each chain has two
    // members, because a chain of one is refused by the shape rule.
    p.complex_role_inclusions = {{role("r"), {role("p"), role("q")}, {9}, digest(1), false},
                                 {role("r"), {role("p"), role("q")}, {9}, digest(1), true}};
    p.non_simple_role_seeds = {role("r"), role("r", true)};
    // Role and constructor are the same in both rows, so the digest decides: replacing digest(2)
    // by digest(0) puts the second row before the first.
    p.simple_role_requirements = {{role("p"), "ObjectHasSelf", digest(1)}, {role("p"), "ObjectHasSelf", digest(2)}};
    // This must follow from the issues: the list holds an error, so the program may not claim to
    // conform.
    p.conforms = false;
    return p;
}

TEST(ProfileProgramCanonical, ValidProgramPasses) {
    // The mutation tests depend on this result. If the base program broke a rule itself, a failure
    // there would say nothing about the mutated field.
    EXPECT_TRUE(check_profile_program_canonical(valid_program()).ok());
    ProfileProgram empty;
    EXPECT_TRUE(check_profile_program_canonical(empty).ok());
    // With no issues the flag has to be true, which is also its default, as the empty program
    // passed above.
    empty.conforms = false;
    EXPECT_EQ(check_profile_program_canonical(empty).error().message, "profile conformance flag diverges from its issues");
}

// The message is the full text expected from the check, and the mutation is applied to a copy of
// the valid program. The merge test reuses these pairs on much larger programs.
struct RuleCase {
    const char* message;
    std::function<void(ProfileProgram&)> mutate;
};

// One mutation of `valid_program` for each rule of the check, in its order.
std::vector<RuleCase> rule_cases() {
    // The check reports only the first broken rule, so a mutation must leave the earlier ones
    // intact. That is why some touch two fields: cutting a chain to {p} would sort its row before
    // {p, q} and trip the order rule, so its super role is also renamed to "s", which follows "r".
    // The extension keys become {0xff}, {1}, which descend only if bytes compare as unsigned.
    return {
        {"profile conformance flag diverges from its issues", [](ProfileProgram& p) { p.conforms = true; }},
        {"profile issue severity is not recognized", [](ProfileProgram& p) { p.issues[1].severity = "Warning"; }},
        {"profile issue document keys are not canonical sorted unique",
         [](ProfileProgram& p) { p.issues[0].document_keys[1] = "doc1"; }},
        {"profile issue document keys are not canonical sorted unique",
         [](ProfileProgram& p) { p.issues[0].document_keys[0] = ""; }},
        {"profile checked-axiom count diverges from its canonical keys", [](ProfileProgram& p) { p.axioms_checked = 3; }},
        {"profile checked-extension count diverges from its canonical keys",
         [](ProfileProgram& p) { p.extensions_checked = 1; }},
        {"profile issues are not canonical sorted unique", [](ProfileProgram& p) { p.issues[0].rule_id = "C_RULE"; }},
        {"profile axiom keys are not canonical sorted unique", [](ProfileProgram& p) { p.axiom_keys[1] = {1}; }},
        {"profile extension keys are not canonical sorted unique", [](ProfileProgram& p) { p.extension_keys[1] = {0xff}; std::swap(p.extension_keys[0], p.extension_keys[1]); }},
        {"profile anonymous vertices are not canonical sorted unique",
         [](ProfileProgram& p) { p.anonymous_vertices[0] = {4}; }},
        {"profile anonymous assertions are not canonical sorted unique",
         [](ProfileProgram& p) { p.anonymous_assertions[1].provenance = digest(1); }},
        {"profile entity uses are not canonical sorted unique",
         [](ProfileProgram& p) { p.entity_uses[1].kind = ProfileEntityKind::class_; }},
        {"profile entity declarations are not canonical sorted unique",
         [](ProfileProgram& p) { p.entity_declarations[1].iri = "http://x/"; }},
        {"profile datatype definitions are not canonical sorted unique",
         [](ProfileProgram& p) { p.datatype_definitions[1].statement_key = {0}; }},
        {"profile datatype definition has an invalid private shape",
         [](ProfileProgram& p) { p.datatype_definitions[0].references[1] = "http://x/e"; }},
        {"profile datatype definition has an invalid private shape",
         [](ProfileProgram& p) { p.datatype_definitions[0].statement_key.clear(); }},
        {"profile datatype failures are not canonical sorted unique",
         [](ProfileProgram& p) { p.datatype_failures[1].failure_kind = DatatypeFailureKind::illegal_facet; }},
        {"profile datatype failure has an empty canonical key", [](ProfileProgram& p) {
             // An empty key sorts before {1}, so the list is still in order and the check goes on
             // to the rule about empty keys.
             p.datatype_failures[0].key.clear();
         }},
        {"profile literals are not canonical sorted unique", [](ProfileProgram& p) { p.literals[1].failure.reset(); }},
        {"profile literal has an invalid private shape", [](ProfileProgram& p) {
             // Both IRIs are cleared, so the rows still differ by their failure and stay in order;
             // the shape rule is then the one to report the empty IRI.
             p.literals[0].datatype_iri.clear();
             p.literals[1].datatype_iri.clear();
         }},
        {"profile role inclusions are not canonical sorted unique",
         [](ProfileProgram& p) { p.role_inclusions[1].super_role.inverse = false; }},
        {"profile complex role inclusions are not canonical sorted unique",
         [](ProfileProgram& p) { p.complex_role_inclusions[1].inverse_form = false; }},
        {"profile complex role inclusion has an invalid private shape",
         [](ProfileProgram& p) { p.complex_role_inclusions[1].chain.pop_back(); p.complex_role_inclusions[1].super_role.iri = "s"; }},
        {"profile non-simple role seeds are not canonical sorted unique",
         [](ProfileProgram& p) { p.non_simple_role_seeds[1].inverse = false; }},
        {"profile simple-role requirements are not canonical sorted unique",
         [](ProfileProgram& p) { p.simple_role_requirements[1].provenance = digest(0); }},
    };
}

TEST(ProfileProgramCanonical, EachRuleFailsOnAOneFieldMutation) {
    for (const RuleCase& c : rule_cases()) {
        // A fresh program for each case keeps mutations from adding up, which would let an earlier
        // rule hide the one under test.
        ProfileProgram p = valid_program();
        c.mutate(p);
        auto status = check_profile_program_canonical(p);
        ASSERT_FALSE(status.ok()) << c.message;
        EXPECT_EQ(status.error().message, c.message);
        // The rules share one error code, so only the message tells which of them failed.
        EXPECT_EQ(status.error().code, "NATIVE_ENCODED_INVARIANT");
    }
}

TEST(ProfileProgramCanonical, EdgeCasesOfTheOrders) {
    ProfileProgram p;
    // Only warnings: conforming.
    p.issues = {issue("UNSUPPORTED_DATATYPE_OPAQUE", "warning", "x")};
    EXPECT_TRUE(check_profile_program_canonical(p).ok());
    // A capitalised "Error" is no error: the conformance step fails first
    // when the flag says nonconforming.
    p.issues = {issue("R", "Error", "x")};
    p.conforms = false;
    EXPECT_EQ(check_profile_program_canonical(p).error().message, "profile conformance flag diverges from its issues");
    // Since "Error" does not count as an error, true is the flag that matches the issues. The
    // conformance step now passes and the severity step gets to refuse the spelling.
    p.conforms = true;
    EXPECT_EQ(check_profile_program_canonical(p).error().message, "profile issue severity is not recognized");
    // Counts are checked before orders.
    ProfileProgram q;
    // Two descending keys with a count of 3 break both rules at once, so the message shows which
    // one runs first.
    q.axiom_keys = {{2}, {1}};
    q.axioms_checked = 3;
    EXPECT_EQ(check_profile_program_canonical(q).error().message,
              "profile checked-axiom count diverges from its canonical keys");
    // A smaller provenance sorts first even with a larger source.
    ProfileAnonymousAssertion a{{5}, ProfileBytes{9}, std::nullopt, digest(1)};
    ProfileAnonymousAssertion b{{5}, ProfileBytes{1}, std::nullopt, digest(2)};
    EXPECT_TRUE(compare_profile_anonymous_assertions(a, b) < 0);
    // A one-member chain is reported by the shape step only when the list is
    // in order; otherwise the order step names it.
    ProfileProgram r;
    r.complex_role_inclusions = {{role("r"), {role("p")}, {9}, digest(1), false}};
    EXPECT_EQ(check_profile_program_canonical(r).error().message,
              "profile complex role inclusion has an invalid private shape");
    // Repeating the row breaks the order rule on top of the shape rule, and the message changes
    // although the short chain is still there.
    r.complex_role_inclusions.push_back(r.complex_role_inclusions[0]);
    EXPECT_EQ(check_profile_program_canonical(r).error().message,
              "profile complex role inclusions are not canonical sorted unique");
    // Entity rows order by IRI, then kind number.
    EXPECT_TRUE(compare_profile_entity_rows({"a", ProfileEntityKind::class_}, {"a", ProfileEntityKind::datatype}) < 0);
    // The IRI is compared before the kind: "a" is a proper prefix of "ab" and sorts first,
    // whichever kinds the rows have.
    EXPECT_TRUE(compare_profile_entity_rows({"a", ProfileEntityKind::object_property}, {"ab", ProfileEntityKind::class_}) < 0);
    // Texts compare as unsigned bytes.
    EXPECT_TRUE(compare_profile_entity_rows({"z", ProfileEntityKind::class_}, {"\xc3\xa9", ProfileEntityKind::class_}) < 0);
}

TEST(ProfileIssues, CanonicalOrderAndDeduplication) {
    std::vector<ProfileIssue> issues;
    ProfileIssue base = issue("R", "error", "m");
    ProfileIssue with_constructor = base;
    with_constructor.constructor = "OntologyID";
    ProfileIssue keys_a = with_constructor, keys_ab = with_constructor, keys_b = with_constructor;
    keys_a.document_keys = {"a"};
    keys_ab.document_keys = {"a", "b"};
    keys_b.document_keys = {"b"};
    ProfileIssue provenance = base;
    provenance.provenance_sha256 = digest(0);
    // The rows are shuffled, with base and provenance each present twice, so the eight rows must
    // come out as six.
    issues = {keys_b, provenance, keys_ab, base, with_constructor, keys_a, base, provenance};
    ProfileBudget budget;
    auto conforms = canonicalize_profile_issues(issues, budget);
    ASSERT_TRUE(conforms.ok());
    EXPECT_FALSE(*conforms);
    // The charge is for the eight rows passed in, not the six that remain: 8 rows times 3 levels
    // is 24.
    EXPECT_EQ(budget.work_used, 24u);  // a sort of 8 rows
    ASSERT_EQ(issues.size(), 6u);
    // A missing constructor sorts before a present one and outranks provenance, so both rows
    // without a constructor lead. Among the rest the document keys decide as lists: none, then a,
    // then a and b, then b.
    EXPECT_FALSE(issues[0].provenance_sha256);
    EXPECT_TRUE(issues[1].provenance_sha256);
    EXPECT_TRUE(issues[2].constructor && issues[2].document_keys.empty());
    EXPECT_EQ(issues[3].document_keys, std::vector<std::string>{"a"});
    EXPECT_EQ(issues[4].document_keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(issues[5].document_keys, std::vector<std::string>{"b"});
    std::vector<ProfileIssue> warnings = {issue("UNSUPPORTED_DATATYPE_OPAQUE", "warning", "x")};
    EXPECT_TRUE(*canonicalize_profile_issues(warnings, budget));
}

TEST(ProfileIssues, EmitChargesTheMessageAndRespectsTheLimits) {
    ProfileLimits limits;
    limits.issue_limit = 2;
    ProfileBudget budget(limits);
    std::vector<ProfileIssue> issues;
    // The message is passed in pieces and joined, so "ab" and "cde" are charged as five bytes.
    ASSERT_TRUE(emit_profile_issue(issues, "R", kSeverityError, {"ab", "cde"}, std::nullopt, budget).ok());
    EXPECT_EQ(issues[0].message, "abcde");
    // Four slots at the first push, plus the five message bytes.
    EXPECT_EQ(budget.owned_bytes_used, 5 + 4 * sizeof(ProfileIssue));
    ASSERT_TRUE(emit_profile_issue(issues, "R", kSeverityError, {"", "", "", ""}, "C", budget).ok());
    EXPECT_EQ(issues[1].message, "");
    // The limit of two is inclusive: the second issue was accepted, and the third is refused
    // without being stored.
    auto refused = emit_profile_issue(issues, "R", kSeverityError, {"x", "y"}, std::nullopt, budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "profile issue count exceeds its limit");
    EXPECT_EQ(issues.size(), 2u);

    ProfileLimits tight;
    // This leaves room for four slots and three message bytes. The first issue uses two of the
    // bytes and the second uses one, so the third fails on its single byte although a slot is
    // still free.
    tight.owned_byte_limit = 4 * sizeof(ProfileIssue) + 3;
    ProfileBudget exact(tight);
    std::vector<ProfileIssue> list;
    ASSERT_TRUE(emit_profile_issue(list, "R", kSeverityError, {"a", "b"}, std::nullopt, exact).ok());
    // One byte lands exactly on the limit; one more fails and is not stored.
    ASSERT_TRUE(emit_profile_issue(list, "R", kSeverityError, {"c", ""}, std::nullopt, exact).ok());
    EXPECT_EQ(exact.owned_bytes_used, tight.owned_byte_limit);
    auto over = emit_profile_issue(list, "R", kSeverityError, {"d", ""}, std::nullopt, exact);
    EXPECT_EQ(over.error().message, "profile compilation exceeds its owned-byte limit");
    EXPECT_EQ(exact.owned_bytes_used, tight.owned_byte_limit);
    EXPECT_EQ(list.size(), 2u);
}

TEST(ProfileBudgetCharges, LimitsAreInclusiveAndFailedChargesAreNotStored) {
    ProfileLimits limits;
    limits.work_limit = 10;
    ProfileBudget budget(limits);
    ASSERT_TRUE(charge_profile_work(budget, 10).ok());
    EXPECT_EQ(charge_profile_work(budget, 1).error().message, "profile compilation exceeds its work limit");
    EXPECT_EQ(budget.work_used, 10u);
    // With the limit at its maximum, only the overflow test can refuse the next charge. Unguarded,
    // 10 + UINT64_MAX would wrap to 9 and pass as a small amount.
    budget.limits.work_limit = UINT64_MAX;
    EXPECT_EQ(charge_profile_work(budget, UINT64_MAX).error().message, "profile work overflowed");
    EXPECT_EQ(budget.work_used, 10u);
    // Adding 2 to this counter would wrap to 0, so the sum has to be checked before it is compared
    // with the limit or stored.
    budget.owned_bytes_used = UINT64_MAX - 1;
    budget.limits.owned_byte_limit = UINT64_MAX;
    EXPECT_EQ(charge_profile_owned_bytes(budget, 2).error().message, "profile owned-byte count overflowed");
    EXPECT_EQ(budget.owned_bytes_used, UINT64_MAX - 1);
    // Sort work is the row count times the base-two logarithm rounded up: 8 gives 8 * 3 = 24 and 5
    // gives 5 * 3 = 15. One row still costs 1, none costs 0, and a product too large for 64 bits
    // stops at the maximum instead of wrapping.
    EXPECT_EQ(profile_sort_work(0), 0u);
    EXPECT_EQ(profile_sort_work(1), 1u);
    EXPECT_EQ(profile_sort_work(8), 24u);
    EXPECT_EQ(profile_sort_work(5), 15u);
    EXPECT_EQ(profile_sort_work(UINT64_MAX), UINT64_MAX);
    ProfileLimits refs;
    refs.datatype_reference_limit = 1;
    ProfileBudget counted(refs);
    ASSERT_TRUE(count_profile_datatype_reference(counted).ok());
    EXPECT_EQ(count_profile_datatype_reference(counted).error().message,
              "profile datatype reference count exceeds its limit");
    // The limit is the first argument and the count the second, so 3 of 3 passes and 4 of 3 is
    // refused.
    EXPECT_EQ(check_profile_axiom_count(3, 3).ok(), true);
    EXPECT_EQ(check_profile_axiom_count(3, 4).error().message, "profile axiom count exceeds its limit");
    // Every limit message is a resource limit without a "limit" detail.
    auto error = check_profile_issue_count(0, 1).error();
    EXPECT_EQ(error.code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_TRUE(error.details.empty());
}

TEST(ProfileBudgetCharges, FixedLimitsInWordOrder) {
    // The test reads the struct as an array of 64-bit words, which works only if it holds exactly
    // that many words and no padding. A new limit needs the count raised and a value added at its
    // position in the table.
    static_assert(sizeof(ProfileLimits) == kProfileLimitCount * sizeof(uint64_t));
    const ProfileLimits limits;
    const uint64_t* words = reinterpret_cast<const uint64_t*>(&limits);
    const uint64_t expected[kProfileLimitCount] = {
        32769,     10000000,  10000000,  10000000,   10000000,  10000000,  10000000,  10000000,
        10000000,  10000000,  100000000, 10000000,   10000000,  100000000, 1000000,   100000000,
        10000000,  10000000,  536870912, 2000000000, 536870912, 512,       32};
    for (size_t i = 0; i < kProfileLimitCount; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST(ProfileBudgetCharges, ResourceErrorsReachPythonAsStructuralValidationLimits) {
    ProfileLimits limits;
    limits.work_limit = 0;
    ProfileBudget budget(limits);
    // The encoded error carries no "limit" detail of its own; the conversion supplies it, along
    // with the exception kind.
    auto native = lib::native_error_from_encoded(charge_profile_work(budget, 1).error());
    EXPECT_EQ(native.kind, lib::ExceptionKind::ResourceLimitError);
    EXPECT_EQ(native.details.at("limit"), "encoded-structural-validation");
    auto invariant = lib::native_error_from_encoded(lib::encoded_invariant_error("profile issues are not canonical sorted unique"));
    EXPECT_EQ(invariant.kind, lib::ExceptionKind::InternalInvariantError);
}

TEST(ProfileBuffers, DoublingChargesOnlyTheAddedSlots) {
    ProfileBudget budget;
    std::vector<uint64_t> words;
    // The first push makes four slots and pays 32 bytes for them; the next three find room and pay
    // nothing.
    for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(push_profile_word(words, i, budget, "words").ok());
    EXPECT_EQ(words.capacity(), 4u);
    EXPECT_EQ(budget.owned_bytes_used, 4 * 8u);
    ASSERT_TRUE(push_profile_word(words, 4, budget, "words").ok());
    EXPECT_EQ(words.capacity(), 8u);
    EXPECT_EQ(budget.owned_bytes_used, 8 * 8u);  // four more slots, not eight
    // Releasing never refunds.
    words = std::vector<uint64_t>();
    // The fresh vector starts without capacity and pays for four slots again, taking the total
    // from 64 to 96 bytes although the old storage is gone.
    ASSERT_TRUE(push_profile_word(words, 0, budget, "words").ok());
    EXPECT_EQ(budget.owned_bytes_used, 12 * 8u);
}

TEST(ProfileBuffers, AFailedChargeLeavesBufferAndCounterAsTheyWere) {
    ProfileLimits limits;
    // The limit is 39 bytes. The first four slots take 32, and doubling needs another 32, so the
    // fifth push fails. The charge has to come before the growth, or the buffer would have changed
    // by the time it is refused.
    limits.owned_byte_limit = 4 * 8 + 7;
    ProfileBudget budget(limits);
    std::vector<uint64_t> words;
    for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(push_profile_word(words, i, budget, "words").ok());
    auto refused = push_profile_word(words, 9, budget, "words");
    EXPECT_EQ(refused.error().message, "profile compilation exceeds its owned-byte limit");
    EXPECT_EQ(words.size(), 4u);
    EXPECT_EQ(budget.owned_bytes_used, 32u);
}

TEST(ProfileBuffers, ExactConstructions) {
    ProfileBudget budget;
    // An exact construction pays for the three words asked for, 24 bytes, without rounding up to
    // the four slots a first push would take.
    auto filled = filled_profile_words(3, 7, "filled", budget);
    ASSERT_TRUE(filled.ok());
    EXPECT_EQ(*filled, (std::vector<uint64_t>{7, 7, 7}));
    EXPECT_EQ(budget.owned_bytes_used, 24u);
    auto none = reserve_profile_words(0, "none", budget);
    EXPECT_EQ(none->capacity(), 0u);
    EXPECT_EQ(budget.owned_bytes_used, 24u);
    auto text = copy_profile_text("", budget, "text");
    EXPECT_EQ(*text, "");
    // Despite the word reserve, the triples come back as two existing rows, to be assigned by
    // index rather than pushed.
    auto rows = reserve_profile_triples(2, "rows", budget);
    EXPECT_EQ(rows->size(), 2u);
    // UINT64_MAX / 4 slots of 8 bytes come to about twice what 64 bits can hold, so the size
    // itself is refused before any limit is consulted.
    EXPECT_EQ(reserve_profile_words(UINT64_MAX / 4, "huge", budget).error().message,
              "profile allocation size overflowed");
    ProfileLimits big;
    big.owned_byte_limit = UINT64_MAX;
    ProfileBudget generous(big);
    // More slots than a vector can hold: refused without asking the
    // allocator, and the charge made before the refusal stays.
    EXPECT_EQ(reserve_profile_words(UINT64_MAX / 8, "huge words allocation failed", generous).error().message,
              "huge words allocation failed");
    // UINT64_MAX / 8 is 2^61 - 1, and eight times that is 2^64 - 8, which still fits. The size
    // check and the raised limit therefore both let the charge through.
    EXPECT_EQ(generous.owned_bytes_used, (UINT64_MAX / 8) * 8);
}

TEST(ProfileBuffers, OneSlotGrowthIsChargedByTheRowButStoredGeometrically) {
    // A million rows cost about twenty reallocations, not a million.
    std::vector<ProfileBytes> keys;
    uint64_t reallocations = 0;
    const ProfileBytes* storage = nullptr;
    for (int i = 0; i < 1 << 20; ++i) {
        // The call takes no budget and only makes room. If it reserved exactly one more slot each
        // time, each row would move the whole list.
        ASSERT_TRUE(reserve_profile_extension_key_slot(keys).ok());
        keys.emplace_back();
        // A vector allocates its new block while the old one is still held, so a changed address
        // marks a reallocation. The null start counts the first allocation too.
        if (keys.data() != storage) {
            ++reallocations;
            storage = keys.data();
        }
    }
    // Doubling from one slot reaches 2^20 rows in 21 allocations; the bound leaves a little room
    // for another growth pattern.
    EXPECT_LE(reallocations, 25u);
    std::vector<ProfileIssue> issues;
    ASSERT_TRUE(reserve_profile_issue_slot(issues).ok());
    EXPECT_GE(issues.capacity(), 1u);
}

TEST(ProfileProgramCanonical, ListsSortedHereSkipOnlyTheOrderRules) {
    EXPECT_TRUE(check_profile_program_canonical(valid_program(), ProfileListOrder::sorted_here).ok());
    // Every rule but the orders still holds a program whose lists were
    // sorted by the caller.
    ProfileProgram shape = valid_program();
    shape.axioms_checked += 1;
    EXPECT_EQ(check_profile_program_canonical(shape, ProfileListOrder::sorted_here).error().message,
              "profile checked-axiom count diverges from its canonical keys");
    ProfileProgram r;
    r.complex_role_inclusions = {{role("r"), {role("p")}, {9}, digest(1), false}};
    // The repeated row is out of order as well, but that step is skipped here, so the short chain
    // is reported. With the default order argument the same list gives the order message.
    r.complex_role_inclusions.push_back(r.complex_role_inclusions[0]);
    EXPECT_EQ(check_profile_program_canonical(r, ProfileListOrder::sorted_here).error().message,
              "profile complex role inclusion has an invalid private shape");
    ProfileProgram flag;
    flag.conforms = false;
    EXPECT_EQ(check_profile_program_canonical(flag, ProfileListOrder::sorted_here).error().message,
              "profile conformance flag diverges from its issues");
    // The order rules are the ones left out; the default keeps them.
    ProfileProgram order;
    // The keys descend while the count is right, so the order is the only broken rule. Passing
    // sorted_here makes sorting the caller's duty, because this check will not notice.
    order.axiom_keys = {{2}, {1}};
    order.axioms_checked = 2;
    EXPECT_TRUE(check_profile_program_canonical(order, ProfileListOrder::sorted_here).ok());
    EXPECT_EQ(check_profile_program_canonical(order).error().message,
              "profile axiom keys are not canonical sorted unique");
}

// Each large source is checked whole before its rows move: the merge fails
// on the first broken source with that source's first broken rule, after
// the checkpoints of the sources before it.
TEST(ProfileMergeSources, TheFirstBrokenSourceFailsTheMerge) {
    // The added keys follow {1} and {2} and ascend because the high byte comes first: row 255 is
    // {3, 0, 255} and row 256 is {3, 1, 0}. The last index, 39999, has high byte 156, so nothing
    // is cut off. The count grows by the same 40000 to keep the count rule satisfied.
    const auto large = [](ProfileProgram p) {
        for (uint32_t i = 0; i < 40000; ++i)
            p.axiom_keys.push_back({3, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xff)});
        p.axioms_checked += 40000;
        return p;
    };
    const std::vector<RuleCase> cases = rule_cases();
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<ProfileProgram> sources{large(valid_program()), large(valid_program()),
                                            large(valid_program())};
        cases[c].mutate(sources[1]);
        // A later rule broken as well in the last source: only the first
        // broken source counts.
        cases[c].mutate(sources[2]);
        // The index wraps, so for the last seven cases the extra break comes from the start of the
        // list. The last source may then break an earlier rule than the middle one, and the order
        // of the sources, not of the rules, must pick the message.
        cases[(c + 7) % cases.size()].mutate(sources[2]);
        // The sources are checked alone before the merge takes them by move: the first must pass,
        // and the second must give its own message at this size too.
        EXPECT_TRUE(check_profile_program_canonical(sources[0]).ok());
        EXPECT_EQ(check_profile_program_canonical(sources[1]).error().message, std::string(cases[c].message));

        // The merge adds its passed checkpoints here, which shows how far it came before failing:
        // two means it stopped at the second source and did not go on to the third.
        uint64_t counter = 0;
        auto merged = walk::merge_profile_programs_debug_cancel(std::move(sources), {}, counter, 0);
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error().message(), cases[c].message);
        // The preflight and the first source's checkpoints were passed.
        EXPECT_EQ(counter, 2u);
    }
}

}  // namespace profile_program_test
}  // namespace tarnwick::encoded::profile
