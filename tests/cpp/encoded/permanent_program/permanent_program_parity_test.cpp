// Parity of two programs section by section, and the parity manifest: the
// first differing section in the fixed order names the failure, the three
// approximated sections say so in the message, and the reference form writes
// each record in its declared order with variant names and byte values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "encoded/permanent_program/parity.hpp"
#include "input_document_writer.hpp"

namespace tarnwick::encoded::permanent_program {
namespace permanent_program_parity_test {

using tarnwick::testing::sample_program;

using Change = std::function<void(rules::ClauseProgram&)>;

// Copies the rows out, edits the copy and builds a new table from it, so the edit never touches
// the original table. Record occurs only inside the std::function parameter, where a lambda can't
// deduce it, so callers name both template arguments.
template <class Table, class Record>
Table edited(const Table& table, const std::function<void(std::vector<Record>&)>& edit) {
    std::vector<Record> records = table.to_vector();
    edit(records);
    return Table(records);
}

// The change must make `section` the first difference: if it also altered a section earlier in the
// fixed order, that one would be reported instead.
struct SectionCase {
    ParitySection section;
    Change change;
};

// Built once, on the first call, and shared by reference afterwards. The changes index straight
// into sample_program() without bounds checks, for instance predicates[7] or
// symbol_domains[5].values[1], so a smaller sample program needs this list adjusted with it.
const std::vector<SectionCase>& section_cases() {
    static const std::vector<SectionCase> cases = {
        // Order alone is a difference.
        {ParitySection::symbol_domains,
         [](rules::ClauseProgram& p) { std::swap(p.symbol_domains[0].values[0], p.symbol_domains[0].values[1]); }},
        {ParitySection::symbol_domains, [](rules::ClauseProgram& p) { p.symbol_domains[5].values[1].query_local = true; }},
        {ParitySection::predicates, [](rules::ClauseProgram& p) { p.predicates[7].annotation = {0}; }},
        {ParitySection::predicates, [](rules::ClauseProgram& p) { p.predicates.pop_back(); }},
        {ParitySection::clauses,
         [](rules::ClauseProgram& p) {
             // The join order is part of the clause comparison, so a clause with the same body and
             // head but another join order still counts as different.
             p.clauses = edited<rules::ClauseTable, rules::DLClause>(
                 p.clauses, [](auto& c) { c[1].join_order = {0, 1}; });
         }},
        {ParitySection::clauses,
         [](rules::ClauseProgram& p) {
             p.clauses = edited<rules::ClauseTable, rules::DLClause>(p.clauses, [](auto& c) {
                 // Clause 0 has the variable with index 0 and sort Object here, as the
                 // reference-form test below shows. The index stays 0, so the sort alone has to be
                 // noticed.
                 c[0].body[0].arguments[0] = rules::Variable{0, rules::ProgramSort::data};
             });
         }},
        {ParitySection::positive_facts,
         [](rules::ClauseProgram& p) {
             // Predicate and provenance of the fact stay as they were; one argument term is enough
             // to make the section differ.
             p.positive_facts = edited<rules::GroundAtomTable, rules::GroundAtom>(
                 p.positive_facts, [](auto& f) { f[2].arguments[1] = rules::DataConstant{0, 1}; });
         }},
        {ParitySection::negative_facts,
         [](rules::ClauseProgram& p) {
             // Only the provenance changes, so two facts with the same predicate and arguments
             // still differ when their sources do.
             p.negative_facts = edited<rules::GroundAtomTable, rules::GroundAtom>(
                 p.negative_facts, [](auto& f) { f[0].provenance_ids = {0, 1}; });
         }},
        {ParitySection::ground_disjunctions,
         [](rules::ClauseProgram& p) { std::swap(p.ground_disjunctions[0].disjuncts[0], p.ground_disjunctions[0].disjuncts[1]); }},
        {ParitySection::ground_disjunctions, [](rules::ClauseProgram& p) { p.ground_disjunctions[0].disjunction_id = 1; }},
        {ParitySection::role_model,
         [](rules::ClauseProgram& p) {
             // Parity looks at the stored order of transitions. The canonical digest can be made
             // independent of it through its orders argument, as the last test shows.
             auto& t = p.role_model.automata[0].transitions;
             std::swap(t[0], t[1]);
         }},
        {ParitySection::datatype_model,
         [](rules::ClauseProgram& p) { p.datatype_model.literal_identities[0].comparison_key = "integer:2"; }},
        {ParitySection::expressivity, [](rules::ClauseProgram& p) { p.expressivity.inverse_roles = true; }},
        {ParitySection::provenance, [](rules::ClauseProgram& p) { p.provenance.entries[1].generated = true; }},
    };
    return cases;
}

TEST(PermanentProgramParity, EqualProgramsHaveNoDifferingSection) {
    // The two programs come from separate calls, so the comparison has to work by value, and
    // sample_program() must give the same result each time.
    const rules::ClauseProgram p = sample_program();
    EXPECT_EQ(first_differing_section(p, sample_program()), std::nullopt);
}

TEST(PermanentProgramParity, EachChangeNamesItsSectionWithItsMessage) {
    for (const SectionCase& c : section_cases()) {
        const std::string name(parity_section_name(c.section));
        // A fresh sample for each case keeps changes from piling up; otherwise an earlier section
        // changed by a previous case would be reported again.
        rules::ClauseProgram changed = sample_program();
        c.change(changed);
        EXPECT_EQ(first_differing_section(sample_program(), changed), c.section) << name;
        const lib::NativeError error = parity_mismatch_error(c.section);
        EXPECT_EQ(error.code, "NATIVE_ENCODED_PARITY_MISMATCH");
        EXPECT_EQ(error.kind, lib::ExceptionKind::BackendMismatchError);
        // Together with the lookup below, this proves that "section" is the sole detail of the
        // error.
        ASSERT_EQ(error.details.size(), 1u);
        EXPECT_EQ(error.details.at("section"), name);
        // These three sections get the message about semantics that can't be represented exactly;
        // the remaining ones are expected to match the scalar reference and get the assembly
        // message.
        const bool approximated = name == "ground_disjunctions" || name == "datatype_model" || name == "expressivity";
        EXPECT_EQ(error.message, approximated
                                     ? "encoded permanent phases cannot exactly represent the reference semantics"
                                     : "encoded permanent-program assembly differs from the scalar reference")
            << name;
    }
}

TEST(PermanentProgramParity, TheFirstDifferingSectionInTableOrderIsReported) {
    // Three sections differ, and the one assigned first is not the one expected. Predicates come
    // before the datatype model and provenance in the fixed order, so neither the order of the
    // assignments nor the number of differences matters.
    rules::ClauseProgram changed = sample_program();
    changed.datatype_model.semantic_payload_json = "{}";
    changed.predicates[0].symbol_id = 1;
    changed.provenance.entries[0].generated = true;
    EXPECT_EQ(first_differing_section(sample_program(), changed), ParitySection::predicates);
}

TEST(PermanentProgramParity, GroundAtomRowsCompareArgumentsAndProvenancePositionally) {
    // Row b differs from a only in provenance and c only in its argument. The checks below
    // therefore isolate one cause each: row order, provenance, and finally row count, where a
    // repeated row isn't collapsed.
    const rules::GroundAtom a{3, {rules::IndividualTerm{0}}, {0}};
    const rules::GroundAtom b{3, {rules::IndividualTerm{0}}, {0, 1}};
    const rules::GroundAtom c{3, {rules::IndividualTerm{1}}, {0}};
    EXPECT_TRUE(ground_atom_rows_equal(rules::GroundAtomTable{a, c}, rules::GroundAtomTable{a, c}));
    EXPECT_FALSE(ground_atom_rows_equal(rules::GroundAtomTable{a, c}, rules::GroundAtomTable{c, a}));
    EXPECT_FALSE(ground_atom_rows_equal(rules::GroundAtomTable{a}, rules::GroundAtomTable{b}));
    EXPECT_FALSE(ground_atom_rows_equal(rules::GroundAtomTable{a}, rules::GroundAtomTable{a, a}));
}

std::string reference_text(const rules::ClauseProgram& p) {
    std::string out;
    write_program_reference_json(out, p);
    return out;
}

TEST(PermanentProgramParity, ManifestCarriesTheCanonicalDigestThenTheReferenceForm) {
    const rules::ClauseProgram p = sample_program();
    // One inner list per role automaton, holding indexes into its stored transitions in canonical
    // order. Here the single automaton's three transitions are taken as stored.
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}};
    auto manifest = digest_permanent_program_parity(p, orders);
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    auto digest = canonical_program_sha256(p, orders);
    ASSERT_TRUE(digest.ok());
    const std::string head = "{\"schema_version\":1,\"program_sha256\":\"" + common::hex_lower(*digest) + "\",\"program\":";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an ASSERT because the substr below makes sense only once the head has matched.
    ASSERT_EQ(manifest->rfind(head, 0), 0u);
    // The added brace closes the outer object that the head opened; the program must otherwise be
    // byte for byte what the reference writer gives.
    EXPECT_EQ(manifest->substr(head.size()), reference_text(p) + "}");
    // Exactly at the limit passes, one byte under fails.
    EXPECT_TRUE(digest_permanent_program_parity(p, orders, manifest->size()).ok());
    // The limit covers the whole manifest, including the head and the closing brace, not just the
    // program part.
    auto over = digest_permanent_program_parity(p, orders, manifest->size() - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "permanent-program parity manifest exceeds its byte limit");
}

TEST(PermanentProgramParity, ReferenceFormRecordsInDeclaredOrder) {
    rules::ClauseProgram p = sample_program();
    // A known key makes the byte form checkable: "abc" must come out as the numbers 97, 98 and 99
    // rather than as a string.
    p.symbol_domains[0].values[0].key = "abc";
    const std::string text = reference_text(p);
    ASSERT_EQ(text.rfind("{\"symbol_domains\":[{\"kind\":\"ClassExpression\",\"values\":[{\"identifier\":0,"
                         "\"key\":[97,98,99],",
                         0),
              0u)
        << text;
    // Each fragment fixes the key order within itself, but may occur anywhere in the text, so the
    // order between fragments isn't tested. They also show that an unset id is written as null and
    // an empty annotation as [].
    const std::vector<std::string> fragments = {
        // A clause with its terms wrapped by variant, keys in declared order.
        "{\"clause_id\":0,\"body\":[{\"predicate_id\":0,\"arguments\":[{\"Variable\":{\"index\":0,\"sort\":\"Object\"}}]}],"
        "\"head\":[{\"predicate_id\":3,\"arguments\":[{\"Variable\":{\"index\":0,\"sort\":\"Object\"}}]}],"
        "\"provenance_ids\":[0],\"join_order\":[0]}",
        "{\"predicate_id\":6,\"kind\":\"AtLeastObject\",\"argument_sorts\":[\"Object\"],\"symbol_id\":null,"
        "\"role_id\":0,\"cardinality\":1,\"filler_predicate_id\":3,\"annotation\":[],\"internal_key\":null}",
        "{\"Data\":{\"source_literal_id\":0,\"data_identity_id\":0}}",
        "{\"Individual\":{\"individual_id\":1}}",
        "\"ground_disjunctions\":[{\"disjunction_id\":0,\"disjuncts\":[",
        "\"transitions\":[{\"source_state\":0,\"target_state\":1,\"role_id\":0},"
        "{\"source_state\":0,\"target_state\":1,\"role_id\":null}",
        "\"top_object_role_id\":2,\"bottom_object_role_id\":1,\"top_data_property_id\":1,\"bottom_data_property_id\":1}",
        "\"datatype_definitions\":[[0,0]],\"unknown_datatype_ids\":[0],",
        "\"expressivity\":{\"inverse_roles\":false,\"nominals\":true,",
        "\"provenance\":[{\"provenance_id\":0,\"source_sha256\":[[1,1,",
    };
    for (const std::string& fragment : fragments) EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
}

// The reference form follows the stored transition order, the canonical text
// the canonical order: reordering stored transitions changes only the first.
TEST(PermanentProgramParity, StoredTransitionOrderChangesTheReferenceFormOnly) {
    const rules::ClauseProgram p = sample_program();
    rules::ClauseProgram swapped = p;
    auto& t = swapped.role_model.automata[0].transitions;
    std::swap(t[0], t[2]);
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}};
    // After swapping stored transitions 0 and 2, the order {2, 1, 0} reads stored 2 (formerly 0),
    // then 1, then stored 0 (formerly 2). That is the original sequence, so the digests must
    // agree.
    const std::vector<std::vector<size_t>> swapped_orders = {{2, 1, 0}};
    auto a = canonical_program_sha256(p, orders);
    auto b = canonical_program_sha256(swapped, swapped_orders);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_NE(reference_text(p), reference_text(swapped));
}

}  // namespace permanent_program_parity_test
}  // namespace tarnwick::encoded::permanent_program
