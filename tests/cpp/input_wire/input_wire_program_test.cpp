// Ontology documents: a valid sample program read back unchanged, and each
// reader error shown by one change to that sample (in the model before it is
// encoded, or in the encoded bytes).
#include <gtest/gtest.h>

#include <functional>

#include "input_docs_support.hpp"
#include "input_wire/program.hpp"
#include "input_wire/validation.hpp"

namespace tarnwick::input_wire {

// Builds the reader's proof for a program that was not read, to show which
// rules the reduced validation still applies.
struct RecordCheckedProgramTestAccess {
    // The proof type stands for a program whose clause and fact records were checked while being
    // read. Here nothing has been checked, so a faulty program can be handed to the reduced
    // validation, and what it fails to notice shows which checks it leaves out.
    static RecordCheckedProgram make(const rules::ClauseProgram& program) { return RecordCheckedProgram(program); }
};

namespace input_wire_program_test {

using testing::EncodedDocument;
using testing::OntologyDesc;
using K = rules::PredicateKind;

// The reader consumes the vector it is given, so the bytes are copied first and the caller's
// document stays as it was. The session limits apply, which the sample and its mutations must stay
// within for the expected messages to appear.
InputWireResult<OntologyDocument> read(const EncodedDocument& doc) {
    std::vector<uint8_t> bytes = doc.bytes;
    return read_ontology_document(std::move(bytes), session_input_limits());
}

TEST(InputWireOntology, SampleReadsBackAsWritten) {
    // The description is kept in a variable because it serves twice: as input to the encoder and
    // as the expected value for the comparisons below.
    OntologyDesc desc = testing::sample_ontology();
    auto result = read(testing::encode_ontology(desc));
    ASSERT_TRUE(result.ok()) << result.error().message;
    const OntologyDocument& doc = result.value();
    // This compares the program the encoder was given with the one the reader rebuilt. A field
    // that the writer and the reader place differently would show up here, and the mutation tests
    // below depend on this unchanged sample being accepted.
    EXPECT_TRUE(doc.program == desc.program);
    EXPECT_EQ(doc.named_individuals, desc.named_individuals);
    // The size is asserted rather than expected, because the next line indexes the second entity
    // and must not run on a shorter list.
    ASSERT_EQ(doc.declared_entities.size(), 2u);
    EXPECT_EQ(doc.declared_entities[1].iri, "B");
    // The metadata and the entity list lie beside the program in the document, so the program
    // comparison above does not cover them. They are sampled by single fields instead.
    EXPECT_EQ(doc.metadata.package_version, "0.2.0");
    EXPECT_EQ(doc.metadata.permanent_program_sha256[0], 0x50);
}

struct ModelCase {
    const char* name;
    // Runs on the description before it is encoded. The encoder then works from the changed model,
    // so a row can alter a list's length without adjusting offsets, counts or the hash by hand.
    std::function<void(OntologyDesc&)> mutate;
    // Compared with the reader's message as a whole, so a change of wording in a reader or in the
    // validation has to be repeated in the rows that expect it.
    const char* message;
    // The rows of kModelCases leave this default in place: a wrong value in the model is reported
    // as a wire error, including those found by the whole-program rules at the end of the reading.
    const char* code = "NATIVE_INPUT_WIRE";
};

class OntologyModelMutation : public ::testing::TestWithParam<ModelCase> {};

// Each row gets its own sample, which is changed, encoded and read in full. A row therefore tests
// the whole path from container to validation, and its message shows which of the rules along that
// path was the first to object.
TEST_P(OntologyModelMutation, FailsWithItsMessage) {
    OntologyDesc desc = testing::sample_ontology();
    GetParam().mutate(desc);
    auto result = read(testing::encode_ontology(desc));
    ASSERT_FALSE(result.ok());
    // The message also pins the order of checks on one value. A variable of the right sort in a
    // fact gives "ground atom contains a variable", while a variable of the data sort at the same
    // position gives the sort mismatch, so the sort is compared before the ground rule is applied.
    EXPECT_EQ(result.error().message, GetParam().message);
    EXPECT_EQ(result.error().code, GetParam().code);
}

// Indexing by ID works because predicate IDs are dense: the ID is the position in the table. The
// reference points into that vector, so it must not be held across a change of the vector's size.
rules::Predicate& pred(OntologyDesc& s, uint32_t id) { return s.program.predicates[id]; }
// Domains are searched by kind because their positions follow the canonical lexical order, which
// need not be the order of the enum. The result refers to the domain inside s, so writing through
// it changes the sample that is about to be encoded.
rules::SymbolDomain& domain(OntologyDesc& s, rules::SymbolDomainKind kind) {
    for (auto& d : s.program.symbol_domains)
        if (d.kind == kind) return d;
    // Reached when the sample has no domain of the requested kind. The exception makes that test
    // fail at once, instead of letting it go on with an unchanged sample.
    throw std::logic_error("no domain");
}

// Many dangling IDs are the first one past the end: the sample has individuals 0 and 1, object
// roles 0 to 2, data roles 0 and 1 and automaton states 0 and 1. The inverse map {1, 2, 0} stays
// in range but sends 0 to 1 and 1 to 2, so applying it twice does not lead back to 0; {1, 0} has
// one entry too few. Provenance {1, 0} names two existing entries and fails for its order, while
// {2} fails for its range.
const ModelCase kModelCases[] = {
    // Symbols.
    {"symbol_domains_out_of_order", [](OntologyDesc& s) { std::swap(s.program.symbol_domains[0], s.program.symbol_domains[1]); },
     "symbol domains are not in canonical lexical order"},
    {"empty_symbol_key", [](OntologyDesc& s) { domain(s, rules::SymbolDomainKind::individual).values[1].key.clear(); },
     "symbol key is empty"},
    {"empty_display", [](OntologyDesc& s) { domain(s, rules::SymbolDomainKind::individual).values[1].display.clear(); },
     "referenced string is empty"},
    {"symbol_identifier_not_position", [](OntologyDesc& s) { domain(s, rules::SymbolDomainKind::individual).values[1].identifier = 5; },
     "symbol ID/kind/flags are noncanonical"},
    // Predicates.
    {"concept_symbol_dangling", [](OntologyDesc& s) { pred(s, testing::kConceptA).symbol_id = 2; },
     "concept predicate symbol ID is absent or dangling"},
    {"data_range_with_object_sort", [](OntologyDesc& s) { pred(s, testing::kRangeD).argument_sorts = {rules::ProgramSort::data, rules::ProgramSort::object}; },
     "data-range predicate has an object sort"},
    {"equality_mixing_sorts", [](OntologyDesc& s) { pred(s, testing::kEquality).argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::data}; },
     "equality/ordering predicate mixes term sorts"},
    {"zero_cardinality", [](OntologyDesc& s) { pred(s, testing::kSomeRB).cardinality = 0; },
     "cardinality predicate fields are incomplete"},
    {"cardinality_on_concept", [](OntologyDesc& s) { pred(s, testing::kConceptB).cardinality = 3; },
     "non-cardinality predicate carries cardinality fields"},
    {"role_on_concept", [](OntologyDesc& s) { pred(s, testing::kConceptB).role_id = 0; },
     "predicate kind cannot carry a role ID"},
    {"role_predicate_without_role", [](OntologyDesc& s) { pred(s, testing::kRoleR).role_id.reset(); },
     "role predicate has no role ID"},
    {"symbol_on_role", [](OntologyDesc& s) { pred(s, testing::kRoleR).symbol_id = 0; },
     "predicate kind cannot carry a symbol ID"},
    {"nominal_repeated", [](OntologyDesc& s) { pred(s, testing::kNominalAB).annotation = {1, 1}; },
     "nominal annotation is not sorted and unique"},
    {"nominal_dangling", [](OntologyDesc& s) { pred(s, testing::kNominalAB).annotation = {0, 2}; },
     "nominal individual ID is dangling"},
    {"nominal_empty", [](OntologyDesc& s) { pred(s, testing::kNominalAB).annotation.clear(); },
     "nominal annotation is empty"},
    {"data_at_least_wrong_first", [](OntologyDesc& s) { pred(s, testing::kSomeDataP).annotation = {1}; },
     "data at-least annotation does not begin with its role"},
    {"automaton_state_one_entry", [](OntologyDesc& s) { pred(s, testing::kAutomatonState).annotation = {0}; },
     "automaton-state annotation must have component/state IDs"},
    {"annotation_on_concept", [](OntologyDesc& s) { pred(s, testing::kConceptB).annotation = {0}; },
     "predicate kind cannot carry annotations"},
    {"strategy_without_key", [](OntologyDesc& s) { pred(s, testing::kNamedInd).internal_key.reset(); },
     "predicate internal-key presence does not match its kind"},
    {"ordering_guard_wrong_key", [](OntologyDesc& s) { pred(s, testing::kOrderGuard).internal_key = "canonical-data-order"; },
     "ordering-guard internal key is noncanonical"},
    {"self_filler", [](OntologyDesc& s) { pred(s, testing::kSomeRB).filler_predicate_id = testing::kSomeRB; },
     "cardinality filler predicate ID is dangling or self-referential"},
    {"arity_of_role", [](OntologyDesc& s) { pred(s, testing::kRoleR).argument_sorts = {rules::ProgramSort::object}; },
     "predicate arity does not match its kind"},
    // Atoms, facts, clauses, disjunctions.
    {"atom_individual_dangling", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[0].arguments[0] = testing::ind(2); }); },
     "atom individual ID is dangling"},
    {"atom_literal_dangling", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[2].arguments[1] = testing::lit(0, 1); }); },
     "atom literal/data identity ID is dangling"},
    {"ground_variable", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[0].arguments[0] = testing::var(0); }); },
     "ground atom contains a variable"},
    {"ground_variable_other_sort", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[0].arguments[0] = testing::var(0, rules::ProgramSort::data); }); },
     "atom argument sort does not match its predicate"},
    {"atom_arity", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[0].body[0].arguments.push_back(testing::var(1)); }); },
     "atom arity does not match its predicate"},
    {"individual_at_data_position", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[2].arguments[1] = testing::ind(0); }); },
     "atom argument sort does not match its predicate"},
    {"fact_provenance_dangling", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[0].provenance_ids = {2}; }); },
     "ground atom provenance is empty or dangling"},
    {"fact_provenance_unsorted", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f[2].provenance_ids = {1, 0}; }); },
     "ground atom provenance is not sorted and unique"},
    {"clause_both_empty", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[0].body.clear(); c[0].head.clear(); c[0].join_order.clear(); }); },
     "clause body and head are both empty"},
    {"clause_provenance_empty", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[1].provenance_ids.clear(); }); },
     "clause provenance is empty or dangling"},
    {"join_order_short", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[1].join_order = {0}; }); },
     "clause join order length does not match its body"},
    {"join_order_repeated", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[1].join_order = {0, 0}; }); },
     "clause join order is not a body permutation"},
    {"disjunction_of_one", [](OntologyDesc& s) { s.program.ground_disjunctions[0].disjuncts.pop_back(); },
     "ground disjunction range is noncanonical or too short"},
    {"disjunct_provenance_differs", [](OntologyDesc& s) { s.program.ground_disjunctions[0].disjuncts[0].provenance_ids = {0, 1}; },
     "ground disjunction provenance is empty, dangling, or inconsistent"},
    // Provenance.
    {"provenance_digests_unsorted", [](OntologyDesc& s) { std::swap(s.program.provenance.entries[0].source_sha256[0], s.program.provenance.entries[0].source_sha256[1]); },
     "provenance digests is not sorted and unique"},
    {"provenance_entries_not_canonical", [](OntologyDesc& s) { s.program.provenance.entries[1].source_sha256 = {testing::digest_of(0)}; },
     "program provenance entries are not canonical"},
    // Role model.
    {"no_object_roles", [](OntologyDesc& s) { s.program.role_model.object_role_count = 0; },
     "role model must retain object/data built-ins"},
    {"inverse_not_involution", [](OntologyDesc& s) { s.program.role_model.inverse_role_ids = {1, 2, 0}; },
     "inverse role map is not an involution"},
    {"inverse_short", [](OntologyDesc& s) { s.program.role_model.inverse_role_ids = {1, 0}; },
     "inverse role map is incomplete or dangling"},
    {"non_simple_dangling", [](OntologyDesc& s) { s.program.role_model.non_simple_components = {3}; },
     "non-simple role component ID is dangling"},
    {"builtin_dangling", [](OntologyDesc& s) { s.program.role_model.bottom_data_property_id = 2; },
     "role-model built-in ID is dangling"},
    {"object_inclusions_unsorted", [](OntologyDesc& s) { std::swap(s.program.role_model.simple_inclusions[0], s.program.role_model.simple_inclusions[1]); },
     "object role inclusions is not sorted and unique"},
    {"inclusion_dangling", [](OntologyDesc& s) { s.program.role_model.data_inclusions = {{0, 2}}; },
     "role inclusion kind/order/reference is invalid"},
    {"chain_of_one", [](OntologyDesc& s) { s.program.role_model.complex_inclusions[0].chain = {0}; },
     "complex role inclusion is malformed or dangling"},
    {"automaton_no_states", [](OntologyDesc& s) { s.program.role_model.automata[0].state_count = 0; },
     "role automaton header is invalid"},
    {"automaton_final_dangling", [](OntologyDesc& s) { s.program.role_model.automata[0].final_states = {2}; },
     "role automaton final state is empty or dangling"},
    {"automaton_none_before_role", [](OntologyDesc& s) { std::swap(s.program.role_model.automata[0].transitions[0], s.program.role_model.automata[0].transitions[1]); },
     "role automaton transitions are not canonically unique"},
    {"transition_dangling", [](OntologyDesc& s) { s.program.role_model.automata[0].transitions[2].target_state = 2; },
     "role automaton transition is dangling"},
    // Datatype model and expressivity.
    {"payload_not_canonical", [](OntologyDesc& s) { s.program.datatype_model.semantic_payload_json = "{\"data_ranges\": [{}]}"; },
     "datatype semantic payload is not canonical JSON"},
    {"payload_not_json", [](OntologyDesc& s) { s.program.datatype_model.semantic_payload_json = "nul"; },
     "datatype semantic payload is not valid JSON"},
    {"literal_payload_not_canonical", [](OntologyDesc& s) { s.program.datatype_model.literal_identities[0].semantic_payload_json = "{\"value\": 1}"; },
     "literal semantic payload is not canonical JSON"},
    {"empty_comparison_key", [](OntologyDesc& s) { s.program.datatype_model.literal_identities[0].comparison_key.clear(); },
     "referenced string is empty"},
    {"literal_data_dangling", [](OntologyDesc& s) { s.program.datatype_model.literal_identities[0].data_identity_id = 1; },
     "literal identity source/data ID is not dense or is dangling"},
    {"literals_missing", [](OntologyDesc& s) { s.program.datatype_model.literal_identities.clear(); },
     "datatype identities do not cover source literals densely"},
    {"unknown_datatype_dangling", [](OntologyDesc& s) { s.program.datatype_model.unknown_datatype_ids = {1}; },
     "unknown datatype ID is dangling"},
    {"definitions_repeated", [](OntologyDesc& s) { s.program.datatype_model.datatype_definitions = {{0, 0}, {0, 0}}; },
     "datatype definitions is not sorted and unique"},
    {"definition_dangling", [](OntologyDesc& s) { s.program.datatype_model.datatype_definitions = {{0, 1}}; },
     "datatype definition ID is dangling"},
    {"payload_without_ranges", [](OntologyDesc& s) { s.program.datatype_model.semantic_payload_json = "{\"ranges\":[]}"; },
     "datatype semantic payload has no data_ranges collection"},
    {"payload_short_ranges", [](OntologyDesc& s) { s.program.datatype_model.semantic_payload_json = "{\"data_ranges\":[]}"; },
     "datatype semantic payload does not cover the data-range domain"},
    // Whole-program rules.
    {"tautology", [](OntologyDesc& s) { testing::edit(s.program.clauses, [](auto& c) { c[0].head = c[0].body; }); },
     "program contains a tautological clause"},
    {"positive_fact_of_negated_kind", [](OntologyDesc& s) { testing::edit(s.program.positive_facts, [](auto& f) { f.push_back(rules::GroundAtom{testing::kNotConceptA, {testing::ind(0)}, {0}}); }); },
     "ground fact is stored in the wrong polarity partition"},
    {"negative_fact_of_positive_kind", [](OntologyDesc& s) { testing::edit(s.program.negative_facts, [](auto& f) { f[0].predicate_id = testing::kConceptA; }); },
     "ground fact is stored in the wrong polarity partition"},
    {"role_id_dangling", [](OntologyDesc& s) { pred(s, testing::kRoleR).role_id = 3; },
     "predicate role ID is dangling"},
    {"data_role_id_dangling", [](OntologyDesc& s) { pred(s, testing::kDataRoleP).role_id = 2; },
     "predicate role ID is dangling"},
    {"automaton_state_dangling", [](OntologyDesc& s) { pred(s, testing::kAutomatonState).annotation = {0, 2}; },
     "automaton-state predicate is dangling"},
    {"object_filler_not_concept", [](OntologyDesc& s) { pred(s, testing::kSomeRB).filler_predicate_id = testing::kNamedInd; },
     "object-cardinality filler is not an object concept"},
    {"data_filler_shape", [](OntologyDesc& s) { pred(s, testing::kSomeDataP).filler_predicate_id = testing::kConceptA; },
     "data-cardinality filler shape is invalid"},
    {"non_horn_unmarked", [](OntologyDesc& s) { s.program.expressivity.non_horn = false; },
     "expressivity incorrectly marks a non-Horn program as Horn"},
    {"nominals_unmarked", [](OntologyDesc& s) { s.program.expressivity.nominals = false; },
     "expressivity omits compiled nominals"},
    {"datatypes_unmarked", [](OntologyDesc& s) { s.program.expressivity.datatypes = false; },
     "expressivity omits compiled datatype constraints"},
    {"unknown_datatypes_unmarked", [](OntologyDesc& s) { s.program.expressivity.unknown_datatypes = false; },
     "expressivity omits unknown datatype restrictions"},
    {"complex_roles_unmarked", [](OntologyDesc& s) { s.program.expressivity.complex_roles = false; },
     "expressivity omits complex role clauses or automata"},
    {"number_restrictions_unmarked", [](OntologyDesc& s) { s.program.expressivity.number_restrictions = false; },
     "expressivity omits compiled number restrictions"},
    {"keys_unmarked", [](OntologyDesc& s) { s.program.expressivity.keys = false; },
     "expressivity omits compiled keys"},
    // Ontology document around the program.
    {"metadata_schema_zero", [](OntologyDesc& s) { s.metadata.fingerprint_schema = 0; },
     "source fingerprint schema must be positive"},
    {"metadata_model_schema_zero", [](OntologyDesc& s) { s.metadata.model_schema = 0; },
     "core model/adapter schema versions must be positive"},
    {"metadata_empty_package", [](OntologyDesc& s) { s.metadata.package_version.clear(); },
     "ontology metadata is truncated"},
    {"metadata_package_not_utf8", [](OntologyDesc& s) { s.metadata.package_version = "\xff"; },
     "core package version is not UTF-8"},
    {"entities_unordered", [](OntologyDesc& s) { std::swap(s.entities[0], s.entities[1]); },
     "declared entities are not uniquely canonically ordered"},
    {"entity_dangling", [](OntologyDesc& s) { s.entities[1].symbol_id = 2; },
     "declared entity ID is dangling"},
    {"entity_display_mismatch", [](OntologyDesc& s) { s.entities[1].kind = "object_property"; },
     "declared entity identity disagrees with its symbol"},
    {"entity_empty_iri", [](OntologyDesc& s) { s.entities[1].iri.clear(); },
     "referenced string is empty"},
    {"named_individuals_unsorted", [](OntologyDesc& s) { s.named_individuals = {1, 0}; },
     "named individuals is not sorted and unique"},
    {"named_individual_dangling", [](OntologyDesc& s) { s.named_individuals = {0, 2}; },
     "named individual ID is dangling"},
};

// googletest uses the returned name as the test's suffix, so a row's name must be unique within
// its table and consist of letters, digits and underscores. The prefix is shared with the byte
// table and the plain tests, so one filter on InputWireOntology selects them together.
INSTANTIATE_TEST_SUITE_P(InputWireOntology, OntologyModelMutation, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Programs assembled natively reach validation without the section readers,
// so validation checks every clause and fact record itself; a program just
// read skips only what its readers have checked, and still finds the rest.
TEST(InputWireOntology, ValidationChecksAssembledClausesAndFacts) {
    // This copy stays const and is the starting point of each row below. It comes straight from
    // the description, without being encoded or read.
    const rules::ClauseProgram sample = testing::sample_ontology().program;
    // The unchanged sample must pass both the full and the reduced validation. Without these two
    // lines, a refusal further down could come from the sample itself and not from the mutation.
    EXPECT_TRUE(validate_program_sections(sample).ok());
    EXPECT_TRUE(validate_program_sections(RecordCheckedProgramTestAccess::make(sample)).ok());
    // Clause 2 has three body atoms, so the join order {0, 2, 2} has the right length but repeats
    // atom 2 and leaves out atom 1. Provenance {1, 1} is in range and fails as a repeat. The empty
    // clause keeps ID 0, its correct position, so the missing body and head are what the shared
    // message refers to there.
    struct Case {
        const char* name;
        std::function<void(rules::ClauseProgram&)> mutate;
        const char* message;
        // Set for the tautology and the polarity rows, which the reduced validation must still
        // refuse. kModelCases expects the same two messages from documents that are read, and that
        // depends on the reduced validation continuing to look for them.
        bool found_when_records_checked = false;
    } cases[] = {
        {"clause_id", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[1].clause_id = 4; }); },
         "clause IDs are not dense or contain an empty rule"},
        {"empty_clause", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[0] = rules::DLClause{0, {}, {}, {}, {0}}; }); },
         "clause IDs are not dense or contain an empty rule"},
        {"clause_provenance", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[2].provenance_ids = {1, 1}; }); },
         "clause provenance is not sorted and unique"},
        {"atom_predicate", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[1].head[1].predicate_id = 99; }); },
         "atom predicate ID is dangling"},
        {"atom_arity", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[1].body[0].arguments.pop_back(); }); },
         "atom arity does not match its predicate"},
        {"tautology", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[1].head[1] = c[1].body[1]; }); },
         "program contains a tautological clause", true},
        {"join_order", [](auto& p) { testing::edit(p.clauses, [](auto& c) { c[2].join_order = {0, 2, 2}; }); },
         "clause join order is not a body permutation"},
        {"fact_variable", [](auto& p) { testing::edit(p.positive_facts, [](auto& f) { f[1].arguments[1] = testing::var(0); }); },
         "ground atom contains a variable"},
        {"fact_provenance", [](auto& p) { testing::edit(p.negative_facts, [](auto& f) { f[0].provenance_ids = {}; }); },
         "ground atom provenance is empty or dangling"},
        {"fact_polarity", [](auto& p) { testing::edit(p.negative_facts, [](auto& f) { f[0].predicate_id = testing::kConceptB; }); },
         "ground fact is stored in the wrong polarity partition", true},
    };
    for (const Case& c : cases) {
        // The rows run in one loop inside one test, so a failed expectation needs the row's name
        // in its output to be traceable.
        SCOPED_TRACE(c.name);
        // A fresh copy per row keeps mutations from adding up; otherwise a later row would meet
        // the fault of an earlier one first and report the wrong message.
        rules::ClauseProgram program = sample;
        c.mutate(program);
        auto result = validate_program_sections(program);
        // A failure here leaves the whole test, not just this row, so the rows after it do not run
        // until this one passes.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        // For clause_id this expects acceptance although the clause is faulty, which shows that
        // the reduced validation skips the check. For tautology it expects a refusal. The message
        // of this second run is not compared. A row that moves between the two groups needs its
        // flag changed along with the validation code.
        EXPECT_EQ(validate_program_sections(RecordCheckedProgramTestAccess::make(program)).ok(), !c.found_when_records_checked);
    }
}

// Mutations that the model cannot express: fields of the encoded records.
struct ByteCase {
    const char* name;
    // Gets the finished document, with its offsets and hash in place. The setters address a field
    // by section kind and byte offset within that section, so a row does not depend on where the
    // section landed in the file.
    std::function<void(EncodedDocument&)> mutate;
    const char* message;
    // Some flag and reserved-bit rows override this with the version code, but not all do:
    // term_reserved expects NATIVE_INPUT_VERSION, while domain_reserved expects the default. The
    // code has to be taken from the reader's behaviour, not from the row's name.
    const char* code = "NATIVE_INPUT_WIRE";
};

class OntologyByteMutation : public ::testing::TestWithParam<ByteCase> {};

TEST_P(OntologyByteMutation, FailsWithItsMessage) {
    // The unmodified sample is valid, as SampleReadsBackAsWritten shows, so the refusal below is
    // due to the bytes that the row changes.
    EncodedDocument doc = testing::encode_ontology(testing::sample_ontology());
    // A mutation must leave the container acceptable, or the reader stops before the record in
    // question. That is why string_pool_not_utf8, which writes into d.bytes directly, calls rehash
    // itself.
    GetParam().mutate(doc);
    auto result = read(doc);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().message);
    // Checked beside the message because the two vary independently: both "term reserved bits are
    // nonzero" and "predicate flags are invalid" carry the version code, while the neighbouring
    // discriminant errors carry the wire code.
    EXPECT_EQ(result.error().code, GetParam().code);
}

// Record sizes of the sections mutated below.
constexpr size_t kSymbol = 24, kPredicate = 48, kTerm = 12, kClause = 36, kProvenance = 16;

// Some rows write two fields to satisfy one rule and reach the next. facts_not_partitioning sets
// the positive count and the negative start both to 2, so the ranges still touch and the misfit
// appears at the disjunctions. provenance_not_partitioning gives the first entry one digest and
// starts the second at 1, which leaves the last of three digests unused. Positions are record
// index times size plus field: 7 * 12 + 8 = 92 is field 8 of the eighth domain, and kClause + 4 =
// 40 is field 4 of the second clause.
const ByteCase kByteCases[] = {
    {"summary_atom_count", [](EncodedDocument& d) { d.set_u32(5, 44, 0); }, "program summary count does not match Atoms section"},
    {"summary_domain_count", [](EncodedDocument& d) { d.set_u32(5, 0, 7); }, "program summary count does not match Domains section"},
    {"positive_first_nonzero", [](EncodedDocument& d) { d.set_u32(5, 16, 1); }, "positive fact range must begin at zero"},
    {"negative_not_following", [](EncodedDocument& d) { d.set_u32(5, 24, 2); }, "negative facts do not immediately follow positive facts"},
    {"positive_range_dangling", [](EncodedDocument& d) { d.set_u32(5, 20, 100); }, "positive facts range is dangling"},
    {"facts_not_partitioning", [](EncodedDocument& d) { d.set_u32(5, 20, 2); d.set_u32(5, 24, 2); }, "ground disjunction range is noncanonical or too short"},
    {"string_pool_not_utf8", [](EncodedDocument& d) { d.bytes[d.at(2, 0)] = 0xFF; d.rehash(); }, "program string pool is not UTF-8"},
    {"domain_kind_invalid", [](EncodedDocument& d) { d.set_u8(6, 0, 8); }, "symbol kind discriminant is invalid"},
    {"domain_reserved", [](EncodedDocument& d) { d.set_u8(6, 1, 1); }, "symbol domain has reserved bytes or duplicate kind"},
    {"domain_duplicate_kind", [](EncodedDocument& d) { d.set_u8(6, 12, 1); }, "symbol domain has reserved bytes or duplicate kind"},
    {"domain_late_start", [](EncodedDocument& d) { d.set_u32(6, 12 + 4, 3); }, "symbol domains are not contiguous in canonical order"},
    {"domain_dangling", [](EncodedDocument& d) { d.set_u32(6, 7 * 12 + 8, 9); }, "symbol domain records range is dangling"},
    {"symbol_flags", [](EncodedDocument& d) { d.set_u8(7, 5, 4); }, "symbol ID/kind/flags are noncanonical"},
    {"symbol_kind", [](EncodedDocument& d) { d.set_u8(7, 4, 2); }, "symbol ID/kind/flags are noncanonical"},
    {"symbol_key_outside", [](EncodedDocument& d) { d.set_u32(7, 8, 1000000); }, "byte-pool reference is outside the section"},
    {"predicate_id", [](EncodedDocument& d) { d.set_u32(8, kPredicate, 0); }, "predicate IDs are not dense"},
    {"predicate_kind", [](EncodedDocument& d) { d.set_u16(8, 4, 19); }, "predicate kind discriminant is invalid"},
    {"predicate_flags", [](EncodedDocument& d) { d.set_u16(8, 6, 32); }, "predicate flags are invalid", "NATIVE_INPUT_VERSION"},
    {"predicate_sorts_outside", [](EncodedDocument& d) { d.set_u32(8, 8, 100000); }, "u32-pool reference is outside the section"},
    {"predicate_sort_value", [](EncodedDocument& d) {
         // The first sort list of the pool is predicate 0's.
         d.set_u32(4, 0, 2);
     }, "term sort discriminant is invalid"},
    {"present_symbol_sentinel", [](EncodedDocument& d) { d.set_u32(8, 16, 0xFFFFFFFFu); }, "present predicate symbol_id uses the absent sentinel"},
    {"absent_role_concrete", [](EncodedDocument& d) { d.set_u32(8, 20, 0); }, "absent predicate role_id has a concrete value"},
    {"absent_key_reference", [](EncodedDocument& d) { d.set_u32(8, 44, 1); }, "absent predicate internal key has a nonzero reference"},
    {"term_sort", [](EncodedDocument& d) { d.set_u8(9, 1, 2); }, "term sort discriminant is invalid"},
    {"term_reserved", [](EncodedDocument& d) { d.set_u16(9, 2, 1); }, "term reserved bits are nonzero", "NATIVE_INPUT_VERSION"},
    {"term_tag", [](EncodedDocument& d) { d.set_u8(9, 0, 3); }, "term tag/sort/sentinel is invalid"},
    {"variable_second_value", [](EncodedDocument& d) { d.set_u32(9, 8, 0); }, "term tag/sort/sentinel is invalid"},
    {"atom_terms_dangling", [](EncodedDocument& d) { d.set_u32(10, 4, 1000); }, "atom terms range is dangling"},
    {"atom_predicate_dangling", [](EncodedDocument& d) { d.set_u32(10, 0, 13); }, "atom predicate ID is dangling"},
    {"ground_predicate_dangling", [](EncodedDocument& d) { d.set_u32(11, 0, 13); }, "ground atom predicate ID is dangling"},
    {"ground_terms_dangling", [](EncodedDocument& d) { d.set_u32(11, 8, 1000); }, "ground atom terms range is dangling"},
    {"clause_id", [](EncodedDocument& d) { d.set_u32(12, 0, 1); }, "clause IDs are not dense"},
    {"clause_body_not_contiguous", [](EncodedDocument& d) { d.set_u32(12, kClause + 4, 0); }, "clause atom ranges are not contiguous and canonical"},
    {"clause_head_not_contiguous", [](EncodedDocument& d) { d.set_u32(12, 12, 0); }, "clause atom ranges are not contiguous and canonical"},
    {"clause_body_overflow", [](EncodedDocument& d) { d.set_u32(12, kClause + 8, 0xFFFFFFFFu); }, "clause body range overflows"},
    {"clause_body_dangling", [](EncodedDocument& d) {
         // The third clause's body starts at atom 6, so a count of 100 makes it end at 106, far
         // beyond the atom section.
         d.set_u32(12, 2 * kClause + 8, 100);
         // The head must start where the body ends, 6 + 100 = 106. Without this second write the
         // contiguity rule would fail first and the dangling range would not be reached.
         d.set_u32(12, 2 * kClause + 12, 106);
     }, "clause body range is dangling"},
    {"clauses_not_partitioning", [](EncodedDocument& d) { d.set_u32(12, 2 * kClause + 16, 0); }, "clauses do not exactly partition the atom section"},
    {"disjunction_id", [](EncodedDocument& d) { d.set_u32(13, 0, 1); }, "ground disjunction IDs are not dense"},
    {"disjuncts_dangling", [](EncodedDocument& d) { d.set_u32(13, 8, 3); }, "ground disjuncts range is dangling"},
    {"provenance_generated_flag", [](EncodedDocument& d) { d.set_u8(14, 4, 2); }, "provenance ID/flags/reserved bytes are invalid"},
    {"provenance_shared_range", [](EncodedDocument& d) { d.set_u32(14, kProvenance + 8, 0); }, "provenance digest range is empty or noncanonical"},
    {"provenance_range_dangling", [](EncodedDocument& d) { d.set_u32(14, kProvenance + 12, 2); }, "provenance digests range is dangling"},
    {"provenance_not_partitioning", [](EncodedDocument& d) { d.set_u32(14, 12, 1); d.set_u32(14, kProvenance + 8, 1); }, "provenance entries do not partition digest records"},
    {"role_pair_reserved", [](EncodedDocument& d) { d.set_u8(17, 1, 1); }, "role inclusion reserved bytes are nonzero", "NATIVE_INPUT_VERSION"},
    {"object_pair_after_data", [](EncodedDocument& d) { d.set_u8(17, 0, 1); d.set_u32(17, 8, 1); }, "role inclusion kind/order/reference is invalid"},
    {"data_pairs_unsorted", [](EncodedDocument& d) { d.set_u8(17, 12, 1); d.set_u8(17, 24, 1); d.set_u32(17, 12 + 4, 1); d.set_u32(17, 12 + 8, 1); d.set_u32(17, 24 + 4, 0); }, "data role inclusions is not sorted and unique"},
    {"pair_kind_invalid", [](EncodedDocument& d) { d.set_u8(17, 0, 2); }, "role inclusion kind/order/reference is invalid"},
    {"automaton_transitions_first", [](EncodedDocument& d) { d.set_u32(19, 20, 1); }, "role automaton transition ranges are noncanonical"},
    {"automaton_transitions_dangling", [](EncodedDocument& d) { d.set_u32(19, 24, 4); }, "role automaton transitions range is dangling"},
    {"automata_not_partitioning", [](EncodedDocument& d) { d.set_u32(19, 24, 2); }, "role automata do not canonically partition transitions"},
    {"literal_source_not_dense", [](EncodedDocument& d) { d.set_u32(21, 0, 1); }, "literal identity source/data ID is not dense or is dangling"},
    {"expressivity_bit", [](EncodedDocument& d) { d.set_u32(23, 0, 1024); }, "expressivity flags or reserved bits are invalid", "NATIVE_INPUT_VERSION"},
    {"expressivity_reserved", [](EncodedDocument& d) { d.set_u32(23, 4, 1); }, "expressivity flags or reserved bits are invalid", "NATIVE_INPUT_VERSION"},
    {"entity_text_outside", [](EncodedDocument& d) { d.set_u32(24, 0, 1000000); }, "byte-pool reference is outside the section"},
    {"metadata_package_length", [](EncodedDocument& d) { d.set_u32(1, 188, 6); }, "core package length does not cover ontology metadata"},
};

// Without this line the byte table would not be run: a parameterized test has no instances until a
// suite supplies its values. The row names may repeat those of kModelCases because the fixture
// class is part of the full test name.
INSTANTIATE_TEST_SUITE_P(InputWireOntology, OntologyByteMutation, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputWireOntology, MissingSectionsAreNamedInReadingOrder) {
    // Builds an ontology document by hand from its sections, so that one of them can be left out.
    // encode_ontology returns finished bytes, from which a section could not be dropped without
    // rebuilding the directory.
    auto without = [](uint16_t kind) {
        testing::OntologyDesc desc = testing::sample_ontology();
        // Collects what the program sections refer to while they are encoded. It has to be one
        // object for the whole document, since the records hold positions in these pools.
        testing::Pools pools;
        std::vector<testing::SectionDesc> sections;
        sections.push_back(testing::section(1, testing::encode_metadata(desc.metadata)));
        // Encoding fills the pools as a side effect, so this loop has to run before append_pools
        // turns them into sections.
        for (auto& s : testing::encode_program_sections(desc.program, pools)) sections.push_back(s);
        // The entity section is present but holds no records. That differs from an absent section:
        // an empty one can be read as an empty list, while an absent one is an error.
        sections.push_back(testing::section(24, {}));
        // Four zero bytes are one u32, so the list names individual 0, which the sample has.
        sections.push_back(testing::section(25, {0, 0, 0, 0}));
        testing::append_pools(sections, pools);
        // The removal comes after append_pools so that it also reaches the sections added there.
        // It happens before the document is built, so the directory, offsets and hash describe
        // what is left and the container itself stays valid.
        std::erase_if(sections, [&](const auto& s) { return s.kind == kind; });
        // Document kind 1 is the one read_ontology_document expects; another kind would be refused
        // at the header, before the search for sections.
        return testing::build_document(1, sections);
    };
    // A row pairs the number of the removed section with the name under which the reader reports
    // it. Each document lacks a single section, so the message can refer to that one alone.
    struct Case {
        uint16_t kind;
        const char* message;
    } cases[] = {{2, "input section Strings is missing"},
                 {26, "input section DatatypeDefinitions is missing"},
                 {25, "input section NamedIndividuals is missing"},
                 {1, "input section Metadata is missing"}};
    for (const auto& c : cases) {
        auto result = read(without(c.kind));
        // An accepted document would mean that the reader treats the section as optional. The
        // assertion then ends the test before error() is used on a successful result.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
}

}  // namespace input_wire_program_test
}  // namespace tarnwick::input_wire
