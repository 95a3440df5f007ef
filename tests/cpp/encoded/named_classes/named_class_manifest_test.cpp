// The named-class manifest of hand-built programs, byte for byte: member
// order, the three term forms, null fillers and keys, signatures and
// symbols, and the byte limit the program carries (reached, not passed).
#include <gtest/gtest.h>

#include <string>

#include "encoded/slices/named_class_manifest.hpp"

namespace tarnwick::encoded::slices {
namespace named_class_manifest_test {

using named_classes::emission::NamedClassProgram;

// The counts 3 and 1 are the ones empty_program sets. The string's size is also the byte limit the
// limit test uses, so a change to the layout moves that boundary along with the expected text.
const std::string kEmpty =
    "{\"schema_version\":1,\"family\":\"named_class_axioms\",\"compiled_roots\":3,\"deferred_roots\":1,"
    "\"class_expression_symbols\":[],\"class_signature\":[],\"data_range_symbols\":[],\"individual_symbols\":[],"
    "\"source_literal_symbols\":[],\"data_value_symbols\":[],\"individual_signature\":[],\"named_individuals\":[],"
    "\"predicates\":[],\"clauses\":[],\"positive_facts\":[],\"negative_facts\":[],\"provenance\":[]}";

// Each test starts from this program and changes only what it is about. The two counts differ, so
// a writer that swapped them would not produce kEmpty.
NamedClassProgram empty_program() {
    NamedClassProgram p;
    p.compiled_roots = 3;
    p.deferred_roots = 1;
    // 536870912 bytes is 512 MiB, far above the text of any program here, so the limit decides
    // nothing unless a test lowers it. It travels in the program itself because the writer takes
    // no limit argument.
    p.manifest_bytes = 536870912;
    return p;
}

TEST(NamedClassManifest, EmptyProgramWritesEveryListEmptyAndTheCountsAsTheyStand) {
    auto text = write_named_class_manifest(empty_program());
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, kEmpty);
}

TEST(NamedClassManifest, ByteLimitMayBeReachedButNotPassed) {
    NamedClassProgram p = empty_program();
    // A limit equal to the length of the text must pass, and one byte less must fail. The limit is
    // therefore inclusive, and a change from "greater than" to "at least" in the writer shows up
    // here.
    p.manifest_bytes = kEmpty.size();
    EXPECT_TRUE(write_named_class_manifest(p).ok());
    p.manifest_bytes = kEmpty.size() - 1;
    auto over = write_named_class_manifest(p);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "named-class manifest exceeds its byte limit");
    EXPECT_EQ(over.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
}

TEST(NamedClassManifest, RecordsKeepTheirDeclaredOrderAndTermForms) {
    NamedClassProgram p = empty_program();
    rules::SymbolValue a;
    // The key holds a quote to show that keys are written as hex and need no escaping: k, the
    // quote and 1 become 6b, 22 and 31. The display goes out as text instead, so its quotes must
    // be escaped.
    a.key = "k\"1";
    a.display = "class:\"A\"";
    a.identifier = 0;
    p.classes.domain.values = {a};
    // The members are the class expression, the entity and the declared flag, in that order. The
    // numbers 0 and 4 differ so that swapped members would show in the text.
    p.classes.class_signature = {{0, 4, true}};
    p.individuals.individual_signature = {{0, 6, false}};
    p.named_individuals = {0};
    // The two predicates fill opposite optional members: this one has a symbol and no role or
    // internal key, the next has a role and a key but no symbol. Between them they show both the
    // value and the null for each of those three.
    rules::Predicate concept_a;
    concept_a.predicate_id = 0;
    concept_a.kind = rules::PredicateKind::concept_;
    concept_a.argument_sorts = {rules::ProgramSort::object};
    concept_a.symbol_id = 0;
    rules::Predicate data_role;
    data_role.predicate_id = 1;
    data_role.kind = rules::PredicateKind::data_role;
    data_role.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::data};
    data_role.role_id = 2;
    data_role.internal_key = "key";
    p.predicates.predicates = {concept_a, data_role};
    // The clause reads predicate 1 over variables 0 and 1 in the body and predicate 0 over
    // variable 0 in the head. Its variables are the first term form, written as index and sort.
    rules::DLClause clause;
    clause.clause_id = 0;
    clause.body.push_back(rules::Atom{1, {rules::Variable{0, rules::ProgramSort::object},
                                          rules::Variable{1, rules::ProgramSort::data}}});
    clause.head.push_back(rules::Atom{0, {rules::Variable{0, rules::ProgramSort::object}}});
    clause.join_order.push_back(0);
    clause.provenance_ids.push_back(0);
    p.clauses = {clause};
    named_classes::emission::GroundFact fact;
    fact.predicate_id = 1;
    // The fact covers the other two term forms: an individual written as its identifier alone, and
    // a constant written as the pair 3 and 5. Distinct numbers keep the literal and its data
    // identity from being confused.
    fact.terms.push_back(rules::IndividualTerm{0});
    fact.terms.push_back(rules::DataConstant{3, 5});
    fact.provenance_ids.push_back(0);
    p.positive_facts.push_back(fact);
    rules::ProvenanceEntry entry;
    entry.provenance_id = 0;
    // The braces zero all the bytes, so after the first is set to 0xab the digest must print as
    // "ab" and 62 zeros, 64 hex digits for 32 bytes.
    rules::Digest digest{};
    digest[0] = 0xab;
    entry.source_sha256 = {digest};
    entry.generated = true;
    p.provenance.entries = {entry};

    auto text = write_named_class_manifest(p);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // The whole text is compared, so member order and the absence of spaces count too. A clause,
    // for example, writes its provenance before its join order, although the program above was
    // filled the other way round.
    const std::string expected =
        "{\"schema_version\":1,\"family\":\"named_class_axioms\",\"compiled_roots\":3,\"deferred_roots\":1,"
        "\"class_expression_symbols\":[{\"identifier\":0,\"key_hex\":\"6b2231\",\"display\":\"class:\\\"A\\\"\","
        "\"generated\":false,\"query_local\":false}],"
        "\"class_signature\":[{\"class_expression_id\":0,\"entity_id\":4,\"declared\":true}],"
        "\"data_range_symbols\":[],\"individual_symbols\":[],\"source_literal_symbols\":[],\"data_value_symbols\":[],"
        "\"individual_signature\":[{\"individual_id\":0,\"entity_id\":6,\"declared\":false}],\"named_individuals\":[0],"
        "\"predicates\":[{\"predicate_id\":0,\"kind\":\"concept\",\"argument_sorts\":[\"object\"],\"symbol_id\":0,"
        "\"role_id\":null,\"cardinality\":null,\"filler_predicate_id\":null,\"annotation\":[],\"internal_key\":null},"
        "{\"predicate_id\":1,\"kind\":\"data_role\",\"argument_sorts\":[\"object\",\"data\"],\"symbol_id\":null,"
        "\"role_id\":2,\"cardinality\":null,\"filler_predicate_id\":null,\"annotation\":[],\"internal_key\":\"key\"}],"
        "\"clauses\":[{\"clause_id\":0,\"body\":[{\"predicate_id\":1,\"arguments\":[{\"index\":0,\"sort\":\"object\"},"
        "{\"index\":1,\"sort\":\"data\"}]}],\"head\":[{\"predicate_id\":0,\"arguments\":[{\"index\":0,\"sort\":\"object\"}]}],"
        "\"provenance_ids\":[0],\"join_order\":[0]}],"
        "\"positive_facts\":[{\"predicate_id\":1,\"arguments\":[{\"individual_id\":0},"
        "{\"source_literal_id\":3,\"data_identity_id\":5}],\"provenance_ids\":[0]}],\"negative_facts\":[],"
        "\"provenance\":[{\"provenance_id\":0,\"source_sha256\":[\"ab" +
        std::string(62, '0') + "\"],\"generated\":true}]}";
    EXPECT_EQ(*text, expected);
}

}  // namespace named_class_manifest_test
}  // namespace tarnwick::encoded::slices
