/*
 * Checks an assembled clause program against a reference program and, when they agree, returns a
 * JSON manifest holding the digest and the full content of the assembled one. The comparison goes
 * section by section and stops at the first difference, which becomes a mismatch error naming that
 * section. The manifest is produced by small writers that all append to one shared json::Writer,
 * so each must close what it opens and write a key before its value. Keys come out in the order of
 * the calls, which makes the call order part of the output format.
 */
#include "encoded/permanent_program/parity.hpp"

#include <array>

#include "common/allocation_failure.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "encoded/permanent_program/manifest_records.hpp"
#include "json/canonical.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

// Indexed by the numeric value of ParitySection, so the names must stay in the order of that
// enumeration. They end up in the "section" detail of the mismatch error.
constexpr std::array<std::string_view, kParitySectionCount> kSectionNames = {
    "symbol_domains", "predicates",          "clauses",    "positive_facts", "negative_facts",
    "ground_disjunctions", "role_model",     "datatype_model", "expressivity", "provenance",
};

// Indexed by the domain's kind number, not by the position of a domain in the program, whose
// domains may come in another order.
constexpr std::array<std::string_view, rules::kSymbolDomainKindCount> kDomainVariants = {
    "Entity", "ClassExpression", "DataRange", "ObjectRole", "DataProperty", "Individual", "SourceLiteral", "DataValue",
};

// Indexed by rules::kind_number, so a new predicate kind needs its name at the matching position.
constexpr std::array<std::string_view, rules::kPredicateKindCount> kPredicateVariants = {
    "Concept",     "NegatedConcept", "Nominal",         "NegatedNominal", "ObjectRole",        "NegatedObjectRole",
    "DataRole",    "NegatedDataRole", "DataRange",      "NegatedDataRange", "Equality",        "Inequality",
    "AtLeastObject", "AtLeastData",  "AnnotatedEquality", "AutomatonState", "DisjointGuard", "OrderingGuard",
    "NamedIndividual",
};

// Compares by position: the same domains in a different order count as a difference. The size test
// comes first so that indexing b stays in range.
bool symbol_domains_equal(const rules::SymbolTable& a, const rules::SymbolTable& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].values != b[i].values) return false;
    return true;
}

bool ground_disjunctions_equal(const std::vector<rules::GroundDisjunctionIR>& a,
                               const std::vector<rules::GroundDisjunctionIR>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].disjunction_id != b[i].disjunction_id || a[i].provenance_ids != b[i].provenance_ids) return false;
        // The explicit spans select the ground_atom_rows_equal overload for owned atoms instead of
        // the one for GroundAtomTable. Disjuncts are compared in order, so a reordered disjunction
        // is not equal.
        if (a[i].disjuncts.size() != b[i].disjuncts.size() || !ground_atom_rows_equal(std::span<const rules::GroundAtom>(a[i].disjuncts), std::span<const rules::GroundAtom>(b[i].disjuncts)))
            return false;
    }
    return true;
}

// ---- Reference form ------------------------------------------------------------

constexpr uint64_t kParityManifestSchemaVersion = 1;

const char* sort_variant(rules::ProgramSort sort) { return sort == rules::ProgramSort::data ? "Data" : "Object"; }

// Writes raw bytes as an array of numbers from 0 to 255, so "Ab" becomes [65,98]. This way bytes
// that are not valid text can still be written.
void byte_values(json::Writer& w, std::span<const uint8_t> bytes) {
    w.begin_array();
    for (uint8_t b : bytes) w.u64_value(b);
    w.end_array();
}

// Wraps the fields in an object whose one key names the alternative, for example
// {"Variable":{"index":0,"sort":"Object"}}. This differs from the untagged terms of the stage
// manifests, so the two term writers cannot stand in for each other.
void term(json::Writer& w, const rules::Term& t) {
    w.begin_object();
    if (const auto* v = std::get_if<rules::Variable>(&t)) {
        w.key("Variable");
        w.begin_object();
        w.key("index");
        w.u64_value(v->index);
        w.key("sort");
        w.string_value(sort_variant(v->sort));
        w.end_object();
    } else if (const auto* i = std::get_if<rules::IndividualTerm>(&t)) {
        w.key("Individual");
        w.begin_object();
        w.key("individual_id");
        w.u64_value(i->individual_id);
        w.end_object();
    } else {
        // The last alternative is fetched with std::get, which throws if the term holds something
        // else. A further kind of term would need its own branch before this one.
        const auto& c = std::get<rules::DataConstant>(t);
        w.key("Data");
        w.begin_object();
        w.key("source_literal_id");
        w.u64_value(c.source_literal_id);
        w.key("data_identity_id");
        w.u64_value(c.data_identity_id);
        w.end_object();
    }
    w.end_object();
}

// This overload serves atoms seen through views, and the one below serves owned lists. Both must
// write the same form, because ground_atom uses whichever fits its atom type.
void terms(json::Writer& w, const rules::TermRange& range) {
    w.key("arguments");
    w.begin_array();
    for (const rules::Term& t : range) term(w, t);
    w.end_array();
}

void terms(json::Writer& w, const rules::TermList& list) {
    w.key("arguments");
    w.begin_array();
    for (const rules::Term& t : list) term(w, t);
    w.end_array();
}

void atoms(json::Writer& w, std::string_view key, const rules::AtomRange& range) {
    w.key(key);
    w.begin_array();
    for (const rules::AtomView& atom : range) {
        w.begin_object();
        w.key("predicate_id");
        w.u64_value(atom.predicate_id);
        terms(w, atom.arguments);
        w.end_object();
    }
    w.end_array();
}

// A template so that table rows, which are views, and the owned atoms inside a ground disjunction
// share one layout.
template <class GroundAtomLike>
void ground_atom(json::Writer& w, const GroundAtomLike& atom) {
    w.begin_object();
    w.key("predicate_id");
    w.u64_value(atom.predicate_id);
    terms(w, atom.arguments);
    w.key("provenance_ids");
    write_id_array_json(w, atom.provenance_ids);
    w.end_object();
}

void ground_atoms(json::Writer& w, std::string_view key, const rules::GroundAtomTable& table) {
    w.key(key);
    w.begin_array();
    for (const rules::GroundAtomView& atom : table) ground_atom(w, atom);
    w.end_array();
}

// Each pair becomes a two-element array, so (3, 5) is written as [3,5]; the order of the two ids
// carries the direction of the inclusion.
void role_pairs(json::Writer& w, std::string_view key, const std::vector<rules::RolePair>& pairs) {
    w.key(key);
    w.begin_array();
    for (const rules::RolePair& pair : pairs) {
        w.begin_array();
        w.u64_value(pair.first);
        w.u64_value(pair.second);
        w.end_array();
    }
    w.end_array();
}

void role_model(json::Writer& w, const rules::RoleModelIR& m) {
    w.begin_object();
    w.key("object_role_count");
    w.u64_value(m.object_role_count);
    w.key("data_property_count");
    w.u64_value(m.data_property_count);
    w.key("inverse_role_ids");
    write_id_array_json(w, m.inverse_role_ids);
    role_pairs(w, "simple_inclusions", m.simple_inclusions);
    role_pairs(w, "data_inclusions", m.data_inclusions);
    w.key("complex_inclusions");
    w.begin_array();
    // An inclusion is an array of two unlike items, the chain and then the super role: the chain
    // 3, 5 under role 7 gives [[3,5],7].
    for (const rules::ComplexRoleInclusion& inclusion : m.complex_inclusions) {
        w.begin_array();
        write_id_array_json(w, inclusion.chain);
        w.u64_value(inclusion.super_role);
        w.end_array();
    }
    w.end_array();
    w.key("non_simple_components");
    write_id_array_json(w, m.non_simple_components);
    w.key("automata");
    w.begin_array();
    for (const rules::RoleAutomatonIR& a : m.automata) {
        w.begin_object();
        w.key("component_id");
        w.u64_value(a.component_id);
        w.key("state_count");
        w.u64_value(a.state_count);
        w.key("initial_state");
        w.u64_value(a.initial_state);
        w.key("final_states");
        write_id_array_json(w, a.final_states);
        w.key("transitions");
        w.begin_array();
        for (const rules::RoleTransitionIR& t : a.transitions) {
            w.begin_object();
            w.key("source_state");
            w.u64_value(t.source_state);
            w.key("target_state");
            w.u64_value(t.target_state);
            // A transition without a role is written with a null "role_id" rather than without the
            // key.
            write_optional_id_json(w, "role_id", t.role_id);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("top_object_role_id");
    w.u64_value(m.top_object_role_id);
    w.key("bottom_object_role_id");
    w.u64_value(m.bottom_object_role_id);
    w.key("top_data_property_id");
    w.u64_value(m.top_data_property_id);
    w.key("bottom_data_property_id");
    w.u64_value(m.bottom_data_property_id);
    w.end_object();
}

void datatype_model(json::Writer& w, const rules::DatatypeModelIR& m) {
    w.begin_object();
    w.key("literal_identities");
    w.begin_array();
    for (const rules::LiteralIdentityIR& identity : m.literal_identities) {
        w.begin_object();
        w.key("source_literal_id");
        w.u64_value(identity.source_literal_id);
        w.key("data_identity_id");
        w.u64_value(identity.data_identity_id);
        w.key("comparison_key");
        w.string_value(identity.comparison_key);
        // The payload is itself JSON text but is written as a string, so it appears escaped and is
        // not nested as an object. The model-wide payload further down is treated the same way.
        w.key("semantic_payload_json");
        w.string_value(identity.semantic_payload_json);
        w.end_object();
    }
    w.end_array();
    w.key("datatype_definitions");
    w.begin_array();
    for (const auto& [from, to] : m.datatype_definitions) {
        w.begin_array();
        w.u64_value(from);
        w.u64_value(to);
        w.end_array();
    }
    w.end_array();
    w.key("unknown_datatype_ids");
    write_id_array_json(w, m.unknown_datatype_ids);
    w.key("semantic_payload_json");
    w.string_value(m.semantic_payload_json);
    w.end_object();
}

// The array fixes both the names and the order of the keys. A flag added to rules::Expressivity
// reaches the output only when it is listed here and the array size is raised.
void expressivity(json::Writer& w, const rules::Expressivity& e) {
    const std::array<std::pair<std::string_view, bool>, 10> flags = {{
        {"inverse_roles", e.inverse_roles},
        {"nominals", e.nominals},
        {"datatypes", e.datatypes},
        {"unknown_datatypes", e.unknown_datatypes},
        {"complex_roles", e.complex_roles},
        {"number_restrictions", e.number_restrictions},
        {"keys", e.keys},
        {"non_horn", e.non_horn},
        {"bottom_properties", e.bottom_properties},
        {"abox", e.abox},
    }};
    w.begin_object();
    for (const auto& [name, value] : flags) {
        w.key(name);
        w.bool_value(value);
    }
    w.end_object();
}

// Writes the whole program as one object, with its sections in the order in which
// first_differing_section compares them. It leaves finishing the writer to the caller, which lets
// the manifest embed the program as a member.
void program_value(json::Writer& w, const rules::ClauseProgram& p) {
    w.begin_object();
    w.key("symbol_domains");
    w.begin_array();
    for (const rules::SymbolDomain& domain : p.symbol_domains) {
        w.begin_object();
        w.key("kind");
        // The modulo keeps the index inside the array: a kind number equal to the array size would
        // wrap round to "Entity" instead of reading past the end.
        w.string_value(kDomainVariants[static_cast<size_t>(domain.kind) % kDomainVariants.size()]);
        w.key("values");
        w.begin_array();
        for (const rules::SymbolValue& value : domain.values) {
            w.begin_object();
            w.key("identifier");
            w.u64_value(value.identifier);
            w.key("key");
            // The key is viewed as unsigned bytes so that values from 128 up are written as such
            // and not as negative characters.
            byte_values(w, std::span(reinterpret_cast<const uint8_t*>(value.key.data()), value.key.size()));
            w.key("display");
            w.string_value(value.display);
            w.key("generated");
            w.bool_value(value.generated);
            w.key("query_local");
            w.bool_value(value.query_local);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("predicates");
    w.begin_array();
    for (const rules::Predicate& predicate : p.predicates) {
        w.begin_object();
        w.key("predicate_id");
        w.u64_value(predicate.predicate_id);
        w.key("kind");
        w.string_value(kPredicateVariants[rules::kind_number(predicate.kind) % kPredicateVariants.size()]);
        w.key("argument_sorts");
        w.begin_array();
        for (rules::ProgramSort sort : predicate.argument_sorts) w.string_value(sort_variant(sort));
        w.end_array();
        // The optional ids are written for every predicate, null where they do not apply, so all
        // predicate objects have the same keys.
        write_optional_id_json(w, "symbol_id", predicate.symbol_id);
        write_optional_id_json(w, "role_id", predicate.role_id);
        write_optional_id_json(w, "cardinality", predicate.cardinality);
        write_optional_id_json(w, "filler_predicate_id", predicate.filler_predicate_id);
        w.key("annotation");
        write_id_array_json(w, predicate.annotation);
        w.key("internal_key");
        if (predicate.internal_key)
            w.string_value(*predicate.internal_key);
        else
            w.null_value();
        w.end_object();
    }
    w.end_array();
    w.key("clauses");
    w.begin_array();
    for (const rules::ClauseView& clause : p.clauses) {
        w.begin_object();
        w.key("clause_id");
        w.u64_value(clause.clause_id);
        atoms(w, "body", clause.body);
        atoms(w, "head", clause.head);
        w.key("provenance_ids");
        write_id_array_json(w, clause.provenance_ids);
        w.key("join_order");
        write_id_array_json(w, clause.join_order);
        w.end_object();
    }
    w.end_array();
    ground_atoms(w, "positive_facts", p.positive_facts);
    ground_atoms(w, "negative_facts", p.negative_facts);
    w.key("ground_disjunctions");
    w.begin_array();
    for (const rules::GroundDisjunctionIR& disjunction : p.ground_disjunctions) {
        w.begin_object();
        w.key("disjunction_id");
        w.u64_value(disjunction.disjunction_id);
        w.key("disjuncts");
        w.begin_array();
        // Each disjunct carries its own provenance ids, in addition to those written for the
        // disjunction as a whole.
        for (const rules::GroundAtom& atom : disjunction.disjuncts) ground_atom(w, atom);
        w.end_array();
        w.key("provenance_ids");
        write_id_array_json(w, disjunction.provenance_ids);
        w.end_object();
    }
    w.end_array();
    w.key("role_model");
    role_model(w, p.role_model);
    w.key("datatype_model");
    datatype_model(w, p.datatype_model);
    w.key("expressivity");
    expressivity(w, p.expressivity);
    w.key("provenance");
    w.begin_array();
    for (const rules::ProvenanceEntry& entry : p.provenance.entries) {
        w.begin_object();
        w.key("provenance_id");
        w.u64_value(entry.provenance_id);
        w.key("source_sha256");
        w.begin_array();
        // Source digests are written as arrays of byte numbers, unlike the manifest's
        // "program_sha256", which is hexadecimal text.
        for (const rules::Digest& digest : entry.source_sha256) byte_values(w, digest);
        w.end_array();
        w.key("generated");
        w.bool_value(entry.generated);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

}  // namespace

std::string_view parity_section_name(ParitySection section) {
    return kSectionNames[static_cast<size_t>(section) % kSectionNames.size()];
}

// Rows are compared by position, through views built for each index. The order of rows, arguments
// and provenance ids all matters, so two tables with the same facts in another order are
// different.
bool ground_atom_rows_equal(const rules::GroundAtomTable& a, const rules::GroundAtomTable& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const rules::GroundAtomView x = a[i];
        const rules::GroundAtomView y = b[i];
        // Lengths are compared before the elements, so the loops below can use the length of x to
        // index y.
        if (x.predicate_id != y.predicate_id || x.arguments.size() != y.arguments.size() ||
            x.provenance_ids.size() != y.provenance_ids.size())
            return false;
        for (size_t j = 0; j < x.arguments.size(); ++j)
            if (!(x.arguments[j] == y.arguments[j])) return false;
        for (size_t j = 0; j < x.provenance_ids.size(); ++j)
            if (x.provenance_ids[j] != y.provenance_ids[j]) return false;
    }
    return true;
}

// The same positional comparison for owned atoms, left to their own equality operator.
bool ground_atom_rows_equal(std::span<const rules::GroundAtom> a, std::span<const rules::GroundAtom> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Returns the earliest section that differs, or none when all ten agree. Later differences stay
// unreported: if both predicates and provenance differ, only predicates is returned.
std::optional<ParitySection> first_differing_section(const rules::ClauseProgram& assembled,
                                                     const rules::ClauseProgram& reference) {
    if (!symbol_domains_equal(assembled.symbol_domains, reference.symbol_domains))
        return ParitySection::symbol_domains;
    // The sizes are tested first because predicate_lists_equal is given a single count for both
    // lists.
    if (assembled.predicates.size() != reference.predicates.size() ||
        !rules::predicate_lists_equal(assembled.predicates, reference.predicates, assembled.predicates.size()))
        return ParitySection::predicates;
    if (!(assembled.clauses == reference.clauses)) return ParitySection::clauses;
    if (!ground_atom_rows_equal(assembled.positive_facts, reference.positive_facts))
        return ParitySection::positive_facts;
    if (!ground_atom_rows_equal(assembled.negative_facts, reference.negative_facts))
        return ParitySection::negative_facts;
    if (!ground_disjunctions_equal(assembled.ground_disjunctions, reference.ground_disjunctions))
        return ParitySection::ground_disjunctions;
    if (!rules::role_models_equal(assembled.role_model, reference.role_model)) return ParitySection::role_model;
    if (!(assembled.datatype_model == reference.datatype_model)) return ParitySection::datatype_model;
    if (!(assembled.expressivity == reference.expressivity)) return ParitySection::expressivity;
    if (!(assembled.provenance == reference.provenance)) return ParitySection::provenance;
    return std::nullopt;
}

// The error kind and code are the same for every section; only the message varies. Differences in
// ground disjunctions, the datatype model or expressivity are described as semantics that cannot
// be represented exactly, and the rest as a plain difference from the reference. The "section"
// detail tells the exact place, for example "role_model".
lib::NativeError parity_mismatch_error(ParitySection section) {
    const bool approximated = section == ParitySection::ground_disjunctions ||
                              section == ParitySection::datatype_model || section == ParitySection::expressivity;
    lib::NativeError error = lib::make_native_error(
        lib::ExceptionKind::BackendMismatchError, "NATIVE_ENCODED_PARITY_MISMATCH",
        approximated ? "encoded permanent phases cannot exactly represent the reference semantics"
                     : "encoded permanent-program assembly differs from the scalar reference");
    return lib::add_error_detail_copied(std::move(error), "section", parity_section_name(section));
}

// Writes the bare program object, the same value that the manifest holds under "program", without
// the schema version or digest around it.
void write_program_reference_json(std::string& out, const rules::ClauseProgram& program) {
    json::Writer w(out, json::Writer::KeyOrder::as_given);
    program_value(w, program);
}

// Builds an object with "schema_version", "program_sha256" and "program", in that order. The
// transition orders go into the digest calculation only; the program text below is written without
// them.
lib::EncodedResult<std::string> digest_permanent_program_parity(const rules::ClauseProgram& program,
                                                                rules::TransitionOrders orders,
                                                                uint64_t manifest_byte_limit) {
    // The digest comes first, so a program that cannot be hashed is refused before any manifest
    // text is built.
    auto digest = canonical_program_sha256(program, orders);
    if (!digest.ok())
        return common::fail(lib::encoded_invariant_error("permanent-program semantic serialization failed"));
    try {
        std::string out;
        out.reserve(128);
        json::Writer w(out, json::Writer::KeyOrder::as_given);
        w.begin_object();
        w.key("schema_version");
        w.u64_value(kParityManifestSchemaVersion);
        w.key("program_sha256");
        w.hex_value(*digest);
        w.key("program");
        program_value(w, program);
        w.end_object();
        // The writers above return no status of their own, so this is the point where a failure
        // during writing shows up.
        if (!w.finish().ok())
            return common::fail(lib::encoded_invariant_error("permanent-program parity manifest serialization failed"));
        // The limit is inclusive and is applied to the finished text: with a limit of 500, a
        // manifest of 500 bytes is returned and one of 501 is refused.
        if (static_cast<uint64_t>(out.size()) > manifest_byte_limit)
            return common::fail(
                lib::encoded_resource_limit_error("permanent-program parity manifest exceeds its byte limit"));
        return out;
    } catch (const std::exception& thrown) {
        // Running out of memory is reported as an ordinary error result, while any other exception
        // passes on to the caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_invariant_error("permanent-program parity manifest serialization failed"));
    }
}

// On success the result is the manifest text of the assembled program. The reference is used for
// the comparison only and is not serialised.
lib::NativeResult<std::string> check_assembled_program_parity(const AssembledProgram& assembled,
                                                              const rules::ClauseProgram& reference) {
    // A mismatch returns before anything is hashed or written, so a manifest exists only for a
    // program that matched in every section.
    if (std::optional<ParitySection> section = first_differing_section(assembled.program, reference))
        return common::fail(parity_mismatch_error(*section));
    auto manifest = digest_permanent_program_parity(assembled.program, assembled.transition_orders);
    // The digest step reports encoded errors, which are converted here because this function
    // promises native ones.
    if (!manifest.ok()) return common::fail(lib::native_error_from_encoded(std::move(manifest).error()));
    return std::move(manifest).value();
}

}  // namespace tarnwick::encoded::permanent_program
