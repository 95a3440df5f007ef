// Builders of the classification and realization queries. Every query copies
// the permanent program's symbol domains and predicates so that its prefixes
// match the session exactly; what it adds lives only in its own copy.
#include "services/native_queries.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/little_endian.hpp"
#include "common/sha256.hpp"

namespace tarnwick::services::queries {

namespace {

using lib::ExceptionKind;
using lib::NativeError;
using lib::native_invariant_error;
using rules::PredicateKind;

// Held as 64 bits so that a size_t size compares with it unconverted. Tests of the form size >
// kU32Max let a table of exactly 4294967295 entries through: its size still fits a u32 prefix, and
// the entry appended next gets the identifier 4294967295.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

using lib::wire_invalid_error;

// The bytes every query digest starts from: its tag, a zero and the
// ontology's fingerprint.
std::vector<uint8_t> tagged_bytes(std::string_view tag, const input_wire::Digest& fingerprint) {
    // The zero ends the tag, so a tag that is the beginning of another cannot run into the
    // fingerprint bytes and give the same input.
    std::vector<uint8_t> bytes(tag.begin(), tag.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), fingerprint.begin(), fingerprint.end());
    return bytes;
}

// Hashes the tagged start, one kind byte and each field as four bytes. The number of fields is not
// written, so under one tag a kind must have a fixed number of them. The classification pair (3,
// 7) adds the kind byte, then 3, then 7: nine bytes after the fingerprint.
input_wire::Digest tagged_digest(std::string_view tag, const input_wire::Digest& fingerprint, uint8_t kind,
                                 std::initializer_list<uint32_t> fields) {
    std::vector<uint8_t> bytes = tagged_bytes(tag, fingerprint);
    bytes.push_back(kind);
    for (uint32_t f : fields) common::append_u32(bytes, f);
    return common::sha256_digest(std::span<const uint8_t>(bytes));
}

// A table of one entry, numbered 0 and carrying the query digest. The ground atoms and the clash
// clause built here cite provenance 0, so this entry has to keep that number.
rules::ProvenanceTable query_provenance(const input_wire::Digest& digest) {
    rules::ProvenanceTable table;
    table.entries.push_back(rules::ProvenanceEntry{0, {digest}, true});
    return table;
}

// The overlay parts every service query shares.
rules::ClauseProgram vocabulary_copy(const rules::ClauseProgram& permanent) {
    // Clauses, facts, provenance and expressivity are left at their defaults: the overlay holds
    // just what the query adds, and overlay_base fills in the last two. The role and datatype
    // models go through their own clone functions.
    rules::ClauseProgram overlay;
    overlay.symbol_domains = permanent.symbol_domains;
    overlay.predicates = permanent.predicates;
    overlay.role_model = rules::clone_role_model(permanent.role_model);
    overlay.datatype_model = rules::clone_datatype_model(permanent.datatype_model);
    return overlay;
}

// The start of each query's overlay, either a kept one from the session's recycler or a new copy
// of the vocabulary. What differs between queries is set after that choice, so both sources end in
// the same state.
rules::ClauseProgram overlay_base(const SessionProgramView& session, const input_wire::Digest& digest) {
    const rules::ClauseProgram& permanent = *session.program;
    rules::ClauseProgram overlay = session.overlays ? session.overlays->take(permanent, session.permanent_program_sha256)
                                                     : vocabulary_copy(permanent);
    overlay.provenance = query_provenance(digest);
    // Assigned whole even for a recycled overlay: give_back does not reset expressivity, and a
    // data property query sets its datatypes flag, which would otherwise carry over into the next
    // query.
    overlay.expressivity = permanent.expressivity;
    // Set whatever the permanent program says, because the query itself states facts about
    // individuals.
    overlay.expressivity.abox = true;
    return overlay;
}

// Whether `overlay` is `permanent`'s vocabulary with only appended symbols
// and predicates, which the queries built here add and nothing else: the
// models are compared by size only, as no query changes them.
bool extends_vocabulary(const rules::ClauseProgram& overlay, const rules::ClauseProgram& permanent) {
    if (overlay.symbol_domains.size() != permanent.symbol_domains.size() ||
        overlay.predicates.size() < permanent.predicates.size() ||
        overlay.role_model.automata.size() != permanent.role_model.automata.size() ||
        overlay.datatype_model.literal_identities.size() != permanent.datatype_model.literal_identities.size())
        return false;
    // Domains are compared place by place, since give_back cuts domain k of the overlay back to
    // the size of domain k of the program. The size test makes that resize a cut; with fewer
    // values it would grow the domain with blank symbols.
    for (size_t k = 0; k < permanent.symbol_domains.size(); ++k)
        if (overlay.symbol_domains[k].kind != permanent.symbol_domains[k].kind ||
            overlay.symbol_domains[k].values.size() < permanent.symbol_domains[k].values.size())
            return false;
    return true;
}

// Builds one fact of the overlay. It cites provenance 0, the single entry made by
// query_provenance, so it belongs in a program whose provenance table came from there.
rules::GroundAtom ground(uint32_t predicate, rules::TermList arguments) {
    rules::GroundAtom atom;
    atom.predicate_id = predicate;
    atom.arguments = std::move(arguments);
    atom.provenance_ids.push_back(0);
    return atom;
}

// A new predicate's identifier is its place at the end of the registry, so the caller must append
// it before asking for another. With 40 predicates the answer is 40. The size is tested before the
// cast, which would otherwise wrap to an identifier already in use.
NativeResult<uint32_t> next_predicate_id(const rules::PredicateRegistry& predicates, std::string_view message) {
    if (predicates.size() > kU32Max) return common::fail(wire_invalid_error(message));
    return static_cast<uint32_t>(predicates.size());
}

// ---- classification ----------------------------------------------------------------

NativeResult<uint32_t> find_or_install_classification_predicate(rules::PredicateRegistry& predicates,
                                                                PredicateKind kind, bool by_role, uint32_t element,
                                                                const std::vector<rules::ProgramSort>& sorts) {
    // The search goes through the whole registry instead of stopping at the first match, so that a
    // second predicate of the same kind and element is reported as an error and not passed over.
    // Kind and element alone decide a match; the sorts are used when a predicate has to be
    // installed.
    std::optional<uint32_t> found;
    for (const rules::Predicate& p : predicates) {
        if (p.kind != kind) continue;
        // Roles and classes are numbered separately, so the field to compare depends on the
        // caller: role 5 and class 5 are different elements.
        const auto& field = by_role ? p.role_id : p.symbol_id;
        if (!field || *field != element) continue;
        if (found) return common::fail(wire_invalid_error("classification predicate identity is duplicated"));
        found = p.predicate_id;
    }
    if (found) return *found;
    // Appending at the end keeps every identifier of the permanent program unchanged and lets the
    // recycler remove the query's predicates by shortening the registry.
    TW_TRY_ASSIGN(uint32_t id, next_predicate_id(predicates, "classification predicate ID exceeds u32"));
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = sorts;
    if (by_role)
        p.role_id = element;
    else
        p.symbol_id = element;
    predicates.push_back(std::move(p));
    return id;
}

// Every element is an owl:Thing, and the program states it of each element
// it makes: a fact for every individual, a clause for every successor. A
// query's fresh individual needs that fact as well, or the clauses that read
// owl:Thing (an inverse existential, an unqualified maximum) never see it:
// an edge from the witness into a nominal would then never make the nominal
// an instance of "something points here". None when no clause can read it.
NativeResult<std::optional<uint32_t>> thing_predicate(const rules::ClauseProgram& program) {
    const rules::SymbolDomain* classes = nullptr;
    for (const rules::SymbolDomain& d : program.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::class_expression) classes = &d;
    if (!classes) return std::optional<uint32_t>{};
    // Looked for first because find_builtin_class_symbol treats a missing symbol as an error,
    // while here a program that does not name owl:Thing is an ordinary case that gives no
    // predicate.
    const bool named = std::any_of(classes->values.begin(), classes->values.end(),
                                   [](const rules::SymbolValue& v) { return v.display == kThingDisplay; });
    if (!named) return std::optional<uint32_t>{};
    TW_TRY_ASSIGN(uint32_t thing, find_builtin_class_symbol(classes->values, kThingDisplay));
    // Asks for the plain unary concept predicate: one with a cardinality, a filler or an
    // annotation does not count as the owl:Thing predicate. Two plain ones are an error, as it
    // would be unclear which of them the facts should use.
    const std::vector<uint32_t> found = matching_realization_predicates(
        program.predicates, PredicateKind::concept_, {rules::ProgramSort::object}, thing, std::nullopt);
    if (found.size() > 1) return common::fail(wire_invalid_error("classification predicate identity is duplicated"));
    if (found.empty()) return std::optional<uint32_t>{};
    return std::optional<uint32_t>(found[0]);
}

// Appends a symbol to the first domain of the given kind and returns its identifier, which is its
// place there. With 10 permanent individuals, numbered 0 to 9, the witness becomes 10 and an
// object property's target 11, while the recorded prefix stays 10. Identifiers from the prefix
// upwards are therefore the query's own.
NativeResult<uint32_t> add_query_local_symbol(rules::SymbolTable& domains, rules::SymbolDomainKind kind,
                                              const input_wire::Digest& digest, uint8_t role, std::string_view label) {
    for (rules::SymbolDomain& d : domains) {
        if (d.kind != kind) continue;
        if (d.values.size() > kU32Max) return common::fail(wire_invalid_error("query symbol identifier exceeds u32"));
        rules::SymbolValue v;
        v.identifier = static_cast<uint32_t>(d.values.size());
        // The key is the query digest followed by the domain kind and the role. Symbols of one
        // query share the digest, so each must be added with a different role: the builders here
        // use 0 to 3.
        v.key.assign(digest.begin(), digest.end());
        v.key.push_back(static_cast<char>(kind));
        v.key.push_back(static_cast<char>(role));
        v.display = std::string(label) + ":" + std::to_string(role);
        v.query_local = true;
        d.values.push_back(std::move(v));
        return d.values.back().identifier;
    }
    return common::fail(wire_invalid_error("query symbol domain is absent"));
}

// Accepts just the bare inequality between two data arguments, with no symbol, role, cardinality,
// filler, annotation or internal key. This is the form build_classification_query installs, so the
// test recognises its own predicate as well. compares_data_values is the looser test used for
// realization.
bool is_data_inequality(const rules::Predicate& p) {
    return p.kind == PredicateKind::inequality && p.argument_sorts.size() == 2 &&
           p.argument_sorts[0] != rules::ProgramSort::object && p.argument_sorts[1] != rules::ProgramSort::object &&
           !p.symbol_id && !p.role_id && !p.cardinality && !p.filler_predicate_id &&
           p.annotation.empty() && !p.internal_key;
}

// Puts the body atoms in the order of their rendered text, so the clause comes out the same
// whatever order the caller listed them in. Sorting also brings equal atoms together, which lets
// one pass over neighbours find a duplicate.
NativeResult<rules::AtomList> order_clash_clause_atoms(rules::AtomList atoms) {
    std::vector<std::pair<std::string, rules::Atom>> keyed;
    for (const rules::Atom& a : atoms) {
        // The converted atom serves for rendering the sort key; the atom returned to the caller is
        // the one passed in.
        TW_TRY_ASSIGN(rules::Atom flagged, rules::native_atom_from_ir(a));
        keyed.emplace_back(rules::render_rule_atom_json(flagged), a);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t i = 1; i < keyed.size(); ++i)
        if (keyed[i - 1].first == keyed[i].first)
            return common::fail(native_invariant_error("classification clash clause contains duplicate atoms"));
    rules::AtomList out;
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

// Each symbol domain of the permanent program exactly once, its size the
// query's prefix in that domain; the class domain is returned.
NativeResult<const rules::SymbolDomain*> take_symbol_prefixes(const rules::ClauseProgram& permanent,
                                                              input_wire::QueryRequest& request) {
    // One mark per domain kind, used twice: a mark already set means a second domain would
    // overwrite the first one's prefix, and a mark still unset after the loop means a prefix was
    // not filled in.
    std::array<bool, rules::kSymbolDomainKindCount> met{};
    const rules::SymbolDomain* classes = nullptr;
    for (const rules::SymbolDomain& d : permanent.symbol_domains) {
        const size_t k = static_cast<size_t>(d.kind);
        if (met[k]) return common::fail(wire_invalid_error("query symbol domain identity is duplicated"));
        if (d.values.size() > kU32Max) return common::fail(wire_invalid_error("query symbol boundary exceeds u32"));
        met[k] = true;
        request.symbol_prefixes[k] = static_cast<uint32_t>(d.values.size());
        if (d.kind == rules::SymbolDomainKind::class_expression) classes = &d;
    }
    // Since every kind must have been met, the class domain pointer returned on success is not
    // null, and callers use it without a test. It points into the permanent program, not into the
    // overlay.
    for (bool m : met)
        if (!m) return common::fail(wire_invalid_error("query symbol domain is absent"));
    return classes;
}

// A query is its overlay on the permanent program, keyed by its digest.
void finish_overlay_request(input_wire::QueryRequest& request, const SessionProgramView& session,
                            const input_wire::Digest& digest, rules::ClauseProgram overlay) {
    // Together with predicate_prefix this is what OverlayRecycler::give_back later compares to
    // decide whether the overlay belongs to the program it keeps overlays for.
    request.permanent_program_digest = session.permanent_program_sha256;
    request.session_query_key = digest;
    request.validated_query_digest = digest;
    // Taken from the permanent program and not from the overlay, which may already be longer. With
    // 40 permanent predicates and two installed ones the prefix is 40, and 40 and 41 are the
    // query's own. The builders test the size before they get here, so the cast loses nothing.
    request.predicate_prefix = static_cast<uint32_t>(session.program->predicates.size());
    request.has_overlay_program = true;
    request.overlay_digest = digest;
    request.rebuild = false;
    request.overlay_program.emplace(std::move(overlay));
}

}  // namespace

// Kept overlays belong to one program at a time, known by both its address and its digest: the
// digest tells apart two programs that come to stand at the same address. On a change of either,
// the kept overlays are dropped. The address is stored as it is and give_back reads through it, so
// the program must still exist when overlays are given back.
rules::ClauseProgram OverlayRecycler::take(const rules::ClauseProgram& permanent,
                                           const input_wire::Digest& permanent_digest) {
    if (program_ != &permanent || digest_ != permanent_digest) {
        kept_.clear();
        program_ = &permanent;
        digest_ = permanent_digest;
    }
    if (!kept_.empty()) {
        // The overlay leaves the store before it is handed out, so two queries cannot hold the
        // same one. Its vocabulary is back at the permanent size, but its expressivity may still
        // be that of its last query.
        rules::ClauseProgram overlay = std::move(kept_.back());
        kept_.pop_back();
        return overlay;
    }
    return vocabulary_copy(permanent);
}

// Takes overlays back out of finished requests and cuts them down to the permanent vocabulary,
// which saves the next query the copy. A request that is skipped keeps its overlay; one that
// passes the tests has it removed.
void OverlayRecycler::give_back(std::vector<input_wire::QueryRequest>& requests) {
    for (input_wire::QueryRequest& request : requests) {
        if (!request.overlay_program) continue;
        rules::ClauseProgram& overlay = *request.overlay_program;
        // The program a request was built for is the one whose vocabulary
        // prefix it names; a kept overlay of another program is let go.
        const rules::ClauseProgram* permanent = program_;
        // Null until the first take. The digest and the prefix are tested before anything is
        // changed, because the cuts below use the sizes of the remembered program and would damage
        // an overlay built on another one.
        if (!permanent || request.permanent_program_digest != digest_ ||
            request.predicate_prefix != permanent->predicates.size())
            continue;
        // The store is bounded, and past kMaxKept the overlay simply stays with its request. The
        // vocabulary test has to come before the resizing, which relies on each table being at
        // least as long as the permanent one.
        if (kept_.size() >= kMaxKept || !extends_vocabulary(overlay, *permanent)) continue;
        try {
            // Query predicates and symbols were appended, so shortening each table to the
            // permanent size removes exactly those. With 40 permanent predicates, an overlay of 42
            // loses numbers 40 and 41.
            overlay.predicates.resize(permanent->predicates.size());
            for (size_t k = 0; k < permanent->symbol_domains.size(); ++k)
                overlay.symbol_domains[k].values.resize(permanent->symbol_domains[k].values.size());
            // Clauses, facts and provenance go entirely, as all of them were the query's. The role
            // and datatype models stay as they are, which is sound because the queries built here
            // do not change them.
            overlay.clauses = rules::ClauseTable();
            overlay.positive_facts = rules::GroundAtomTable();
            overlay.negative_facts = rules::GroundAtomTable();
            overlay.ground_disjunctions.clear();
            overlay.provenance = rules::ProvenanceTable();
            kept_.push_back(std::move(overlay));
        } catch (const std::exception& thrown) {
            // Keeping is only a saving: without room the overlay is dropped.
            if (!common::is_allocation_failure(thrown)) throw;
        }
        // Reached both after the overlay was kept and after a caught allocation failure. In the
        // first case the request holds a moved-from program and in the second perhaps a half-cut
        // one, so neither may be used as an overlay again.
        request.overlay_program.reset();
    }
}

// Finds a built-in class by its exact display text. None and more than one are both errors, so
// callers that accept its absence have to look first, as thing_predicate does.
NativeResult<uint32_t> find_builtin_class_symbol(const std::vector<rules::SymbolValue>& values,
                                                 std::string_view display) {
    std::optional<uint32_t> found;
    for (const rules::SymbolValue& v : values) {
        if (v.display != display) continue;
        if (found) return common::fail(wire_invalid_error("classification built-in symbol is duplicated"));
        found = v.identifier;
    }
    if (!found) return common::fail(wire_invalid_error("classification built-in symbol is absent"));
    return *found;
}

// The kind is part of the hashed bytes, so the pair (3, 7) of classes and the pair (3, 7) of
// object properties have different digests. The order counts too: whether 3 is below 7 and whether
// 7 is below 3 are different questions.
input_wire::Digest classification_query_digest(const input_wire::Digest& fingerprint, ClassificationKind kind,
                                               uint32_t sub, uint32_t sup) {
    return tagged_digest("tarnwick:native-classification-query:v1", fingerprint, static_cast<uint8_t>(kind),
                         {sub, sup});
}

// Asks whether sub is below sup by looking for a counterexample: new symbols for which sub holds
// and sup does not. No model of program and overlay together means the subsumption holds. For
// classes 3 and 7 and witness 10, the overlay states class 3 of 10, the negation of class 7 of 10,
// and owl:Thing of 10 when there is a predicate for it, plus a clause that forbids a class and its
// negation together.
NativeResult<input_wire::QueryRequest> build_classification_query(const SessionProgramView& session,
                                                                  ClassificationKind kind, uint32_t sub,
                                                                  uint32_t sup) {
    const rules::ClauseProgram& permanent = *session.program;
    const input_wire::Digest digest = classification_query_digest(session.ontology_fingerprint, kind, sub, sup);
    input_wire::QueryRequest request;
    // Run on the permanent program before anything is added. It also guarantees that each symbol
    // domain exists exactly once, which the symbol additions below depend on.
    TW_TRY_STATUS(take_symbol_prefixes(permanent, request));
    if (permanent.predicates.size() > kU32Max)
        return common::fail(wire_invalid_error("classification predicate boundary exceeds u32"));
    rules::ClauseProgram overlay = overlay_base(session, digest);
    // A data property query needs an inequality between data values in the overlay. One the
    // program already has is reused, and two equal ones are refused as ambiguous.
    if (kind == ClassificationKind::DataProperties) {
        size_t count = 0;
        for (const rules::Predicate& p : overlay.predicates) count += is_data_inequality(p) ? 1 : 0;
        if (count > 1)
            return common::fail(wire_invalid_error("classification program contains duplicate data-inequality predicates"));
        if (count == 0) {
            TW_TRY_ASSIGN(uint32_t id, next_predicate_id(overlay.predicates, "classification predicate ID exceeds u32"));
            rules::Predicate p;
            p.predicate_id = id;
            p.kind = PredicateKind::inequality;
            p.argument_sorts = {rules::ProgramSort::data, rules::ProgramSort::data};
            overlay.predicates.push_back(std::move(p));
        }
    }
    using SK = rules::SymbolDomainKind;
    // Role 0 marks the witness. The target, the literal and the data value take 1, 2 and 3, so the
    // keys within one query stay different.
    TW_TRY_ASSIGN(uint32_t witness,
                  add_query_local_symbol(overlay.symbol_domains, SK::individual, digest, 0, "classification witness"));
    rules::TermList args;
    args.push_back(rules::IndividualTerm{witness});
    std::vector<rules::ProgramSort> sorts{rules::ProgramSort::object};
    PredicateKind positive = PredicateKind::concept_, negated = PredicateKind::negated_concept;
    bool by_role = false;
    uint32_t top = 0, bottom = 0;
    if (kind == ClassificationKind::ObjectProperties) {
        // The counterexample for a property needs a pair. The target is a second symbol, but no
        // fact says that it differs from the witness, so a model may still make the two equal, as
        // a reflexive pair needs.
        TW_TRY_ASSIGN(uint32_t target, add_query_local_symbol(overlay.symbol_domains, SK::individual, digest, 1,
                                                              "classification target"));
        args.push_back(rules::IndividualTerm{target});
        sorts.push_back(rules::ProgramSort::object);
        positive = PredicateKind::object_role;
        negated = PredicateKind::negated_object_role;
        by_role = true;
        top = permanent.role_model.top_object_role_id;
        bottom = permanent.role_model.bottom_object_role_id;
    } else if (kind == ClassificationKind::DataProperties) {
        TW_TRY_ASSIGN(uint32_t literal, add_query_local_symbol(overlay.symbol_domains, SK::source_literal, digest, 2,
                                                               "classification symbolic literal"));
        TW_TRY_ASSIGN(uint32_t value, add_query_local_symbol(overlay.symbol_domains, SK::data_value, digest, 3,
                                                             "classification symbolic data value"));
        // A data constant is made of a literal and a value from two different domains, so both
        // symbols are new here and neither stands for a literal of the ontology.
        args.push_back(rules::DataConstant{literal, value});
        sorts.push_back(rules::ProgramSort::data);
        positive = PredicateKind::data_role;
        negated = PredicateKind::negated_data_role;
        by_role = true;
        top = permanent.role_model.top_data_property_id;
        bottom = permanent.role_model.bottom_data_property_id;
    } else {
        const rules::SymbolDomain* classes = rules::find_symbol_domain(permanent, SK::class_expression);
        if (!classes) return common::fail(wire_invalid_error("classification program has no class domain"));
        TW_TRY_ASSIGN(top, find_builtin_class_symbol(classes->values, kThingDisplay));
        TW_TRY_ASSIGN(bottom, find_builtin_class_symbol(classes->values, kNothingDisplay));
    }
    std::vector<rules::GroundAtom> facts;
    // For owl:Thing as the class there is nothing to state beyond the owl:Thing fact added below,
    // and a second copy of that fact is avoided. For properties the fact is stated even for the
    // top one, since nothing else would link the two arguments.
    if (!(kind == ClassificationKind::Classes && sub == top)) {
        TW_TRY_ASSIGN(uint32_t p, find_or_install_classification_predicate(overlay.predicates, positive, by_role, sub,
                                                                           sorts));
        facts.push_back(ground(p, args));
    }
    // Looked up in the permanent program, because the question is whether its clauses can read
    // owl:Thing. The identifier is valid in the overlay as well, whose registry starts with the
    // same predicates.
    TW_TRY_ASSIGN(std::optional<uint32_t> thing, thing_predicate(permanent));
    // An object property query gets two such facts, one for the witness and one for the target. A
    // data constant is not an individual and gets none.
    if (thing)
        for (const rules::Term& t : args)
            if (std::holds_alternative<rules::IndividualTerm>(t)) facts.push_back(ground(*thing, rules::TermList{t}));
    // Nothing is an instance of the bottom element, so its negation would add nothing. The query
    // then states sub alone and asks whether sub can have an instance at all.
    if (sup != bottom) {
        // The positive predicate of sup is needed by the clash clause even though no fact here
        // states it: it is the program's clauses that may derive it for the witness. When sub
        // equals sup it is the predicate already stated, and the clash follows at once.
        TW_TRY_ASSIGN(uint32_t q,
                      find_or_install_classification_predicate(overlay.predicates, positive, by_role, sup, sorts));
        TW_TRY_ASSIGN(uint32_t n,
                      find_or_install_classification_predicate(overlay.predicates, negated, by_role, sup, sorts));
        // The negation is a predicate of its own, so this atom goes among the positive facts. The
        // engine learns that it opposes sup from the clause below.
        facts.push_back(ground(n, args));
        rules::TermList vars;
        // Both body atoms take the same variables in the same order, so the clause applies when
        // sup and its negation hold of the same arguments. For object properties the body is
        // sup(x0, x1) together with its negation on (x0, x1).
        for (size_t i = 0; i < sorts.size(); ++i) vars.push_back(rules::Variable{static_cast<uint32_t>(i), sorts[i]});
        rules::AtomList body;
        body.push_back(rules::Atom{q, vars});
        body.push_back(rules::Atom{n, vars});
        // The head is left empty, so a match of the body is a contradiction. This is what turns a
        // derived sup into the absence of a model.
        rules::DLClause clause;
        clause.clause_id = 0;
        TW_TRY_ASSIGN(clause.body, order_clash_clause_atoms(std::move(body)));
        clause.join_order.push_back(0);
        clause.join_order.push_back(1);
        clause.provenance_ids.push_back(0);
        overlay.clauses = rules::ClauseTable(std::vector<rules::DLClause>{clause});
    }
    overlay.positive_facts = rules::GroundAtomTable(facts);
    // Set on the overlay's own copy, since the symbolic data value brings data into a program that
    // may have had none.
    if (kind == ClassificationKind::DataProperties) overlay.expressivity.datatypes = true;
    request.reference_texts.push_back("classification:" + std::string(classification::kind_text(kind)) + ":" +
                                      std::to_string(sub) + ":" + std::to_string(sup));
    finish_overlay_request(request, session, digest, std::move(overlay));
    return request;
}

// States many classes at once, each of its own new individual, with no negated superclass and no
// clash clause, so that one model shows instances of all of them. On success witnesses[i] is the
// individual for subs[i]; after a failure its content must not be used. For 10 permanent
// individuals and subs {5, 5, 8} the witnesses are 10, 11 and 12.
NativeResult<input_wire::QueryRequest> build_classification_model_query(const SessionProgramView& session,
                                                                        const std::vector<uint32_t>& subs,
                                                                        std::vector<uint32_t>& witnesses) {
    const rules::ClauseProgram& permanent = *session.program;
    std::vector<uint8_t> bytes;
    const std::string_view tag = "tarnwick:native-classification-model-query:v1";
    bytes.assign(tag.begin(), tag.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), session.ontology_fingerprint.begin(), session.ontology_fingerprint.end());
    bytes.push_back(static_cast<uint8_t>(ClassificationKind::Classes));
    if (subs.size() > kU32Max) return common::fail(wire_invalid_error("classification model group exceeds u32"));
    // The length goes before the classes, and the classes in the order given, so the same classes
    // in another order make another digest. That matches the witnesses, which are numbered by
    // place.
    common::append_u32(bytes, static_cast<uint32_t>(subs.size()));
    for (uint32_t sub : subs) common::append_u32(bytes, sub);
    const input_wire::Digest digest = common::sha256_digest(std::span<const uint8_t>(bytes));
    input_wire::QueryRequest request;
    TW_TRY_ASSIGN(const rules::SymbolDomain* classes, take_symbol_prefixes(permanent, request));
    if (permanent.predicates.size() > kU32Max)
        return common::fail(wire_invalid_error("classification predicate boundary exceeds u32"));
    TW_TRY_ASSIGN(uint32_t top, find_builtin_class_symbol(classes->values, kThingDisplay));
    rules::ClauseProgram overlay = overlay_base(session, digest);
    // Points into the overlay, and stays valid because the loop below lengthens the domain's
    // values and not the list of domains. It is not null: take_symbol_prefixes has made sure that
    // the individual domain exists, and the overlay has the same domains.
    rules::SymbolDomain* individuals = nullptr;
    for (rules::SymbolDomain& d : overlay.symbol_domains)
        if (d.kind == rules::SymbolDomainKind::individual) individuals = &d;
    // The concept predicate of each class, found in one pass; a class with
    // two fails as the single query of a pair would.
    std::unordered_map<uint32_t, uint32_t> concept_of;
    // Duplicates are noted and not reported at once: a class with two concept predicates is an
    // error only when it is one of subs.
    std::unordered_set<uint32_t> duplicated;
    for (const rules::Predicate& p : overlay.predicates) {
        if (p.kind != PredicateKind::concept_ || !p.symbol_id) continue;
        if (!concept_of.emplace(*p.symbol_id, p.predicate_id).second) duplicated.insert(*p.symbol_id);
    }
    std::vector<rules::GroundAtom> facts;
    TW_TRY_ASSIGN(std::optional<uint32_t> thing, thing_predicate(permanent));
    witnesses.clear();
    witnesses.reserve(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
        // Tested on every turn, because the domain grows by one symbol for each witness.
        if (individuals->values.size() >= kU32Max)
            return common::fail(wire_invalid_error("query symbol identifier exceeds u32"));
        rules::SymbolValue v;
        v.identifier = static_cast<uint32_t>(individuals->values.size());
        // One key per witness: the digest, the domain and the witness's place.
        v.key.assign(digest.begin(), digest.end());
        v.key.push_back(static_cast<char>(rules::SymbolDomainKind::individual));
        std::vector<uint8_t> place;
        // The place takes four bytes where add_query_local_symbol has a single role byte, so that
        // the keys of more than 256 witnesses stay different.
        common::append_u32(place, static_cast<uint32_t>(i));
        v.key.append(place.begin(), place.end());
        v.display = "classification model witness:" + std::to_string(i);
        v.query_local = true;
        individuals->values.push_back(std::move(v));
        const uint32_t witness = individuals->values.back().identifier;
        witnesses.push_back(witness);
        // Stated before the test for owl:Thing below, so a witness for that class has this fact
        // and needs no other. Without an owl:Thing predicate such a witness has no fact at all and
        // is merely a new symbol.
        if (thing) facts.push_back(ground(*thing, rules::TermList{rules::IndividualTerm{witness}}));
        if (subs[i] == top) continue;
        if (duplicated.count(subs[i]))
            return common::fail(wire_invalid_error("classification predicate identity is duplicated"));
        uint32_t p = 0;
        if (auto found = concept_of.find(subs[i]); found != concept_of.end()) {
            p = found->second;
        } else {
            // Reached when no concept predicate for the class exists yet, so one is appended.
            // Entering it in the map lets a repeated class share it without another search of the
            // registry.
            TW_TRY_ASSIGN(p, find_or_install_classification_predicate(overlay.predicates, PredicateKind::concept_,
                                                                      false, subs[i], {rules::ProgramSort::object}));
            concept_of.emplace(subs[i], p);
        }
        rules::TermList args;
        args.push_back(rules::IndividualTerm{witness});
        facts.push_back(ground(p, std::move(args)));
    }
    overlay.positive_facts = rules::GroundAtomTable(facts);
    request.reference_texts.push_back("classification-model:" + std::to_string(subs.size()));
    finish_overlay_request(request, session, digest, std::move(overlay));
    return request;
}

// Asks whether the program has a model with at least one element, by stating a single new
// individual to be an owl:Thing. Nothing is negated, so the absence of a model can come only from
// the program's own clauses and facts.
NativeResult<input_wire::QueryRequest> build_nonempty_domain_query(const SessionProgramView& session) {
    const rules::ClauseProgram& permanent = *session.program;
    const input_wire::Digest digest =
        tagged_digest("tarnwick:native-nonempty-domain-query:v1", session.ontology_fingerprint, 0, {});
    input_wire::QueryRequest request;
    TW_TRY_ASSIGN(const rules::SymbolDomain* classes, take_symbol_prefixes(permanent, request));
    if (permanent.predicates.size() > kU32Max)
        return common::fail(wire_invalid_error("nonempty-domain predicate boundary exceeds u32"));
    TW_TRY_ASSIGN(uint32_t thing, find_builtin_class_symbol(classes->values, kThingDisplay));
    rules::ClauseProgram overlay = overlay_base(session, digest);
    TW_TRY_ASSIGN(uint32_t witness, add_query_local_symbol(overlay.symbol_domains, rules::SymbolDomainKind::individual,
                                                           digest, 0, "nonempty-domain witness"));
    // Every clause that speaks of all elements has an owl:Thing body atom;
    // when the program has no such predicate, the one installed here meets
    // no clause and the witness stands.
    TW_TRY_ASSIGN(uint32_t p, find_or_install_classification_predicate(overlay.predicates, PredicateKind::concept_,
                                                                       false, thing, {rules::ProgramSort::object}));
    rules::TermList args;
    args.push_back(rules::IndividualTerm{witness});
    overlay.positive_facts = rules::GroundAtomTable(std::vector<rules::GroundAtom>{ground(p, std::move(args))});
    request.reference_texts.push_back("nonempty-domain");
    finish_overlay_request(request, session, digest, std::move(overlay));
    return request;
}

// ---- realization ---------------------------------------------------------------------

std::string format_realized_fact(const RealizedFact& fact) {
    // Writes one "name: value" pair, with a comma before it unless it is the first. A ClassFact of
    // class 3 and individual 12 comes out as "Class { class_id: 3, individual_id: 12 }".
    auto field = [](std::string& out, std::string_view name, uint32_t value, bool first) {
        if (!first) out += ", ";
        out += name;
        out += ": ";
        out += std::to_string(value);
    };
    std::string out;
    std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, ClassFact>) {
                out = "Class { ";
                field(out, "class_id", f.class_id, true);
                field(out, "individual_id", f.individual_id, false);
            } else if constexpr (std::is_same_v<T, ObjectFact>) {
                out = "Object { ";
                field(out, "property_id", f.property_id, true);
                field(out, "subject_id", f.subject_id, false);
                field(out, "object_id", f.object_id, false);
            } else if constexpr (std::is_same_v<T, DataFact>) {
                out = "Data { ";
                field(out, "property_id", f.property_id, true);
                field(out, "subject_id", f.subject_id, false);
                field(out, "source_literal_id", f.source_literal_id, false);
                field(out, "data_identity_id", f.data_identity_id, false);
            } else {
                // Same and Different facts have the same two fields and share this branch, so the
                // leading word alone tells them apart.
                out = std::is_same_v<T, SameFact> ? "Same { " : "Different { ";
                field(out, "left_id", f.left_id, true);
                field(out, "right_id", f.right_id, false);
            }
        },
        fact);
    return out + " }";
}

input_wire::Digest realization_query_digest(const input_wire::Digest& fingerprint, const RealizedFact& fact) {
    constexpr std::string_view tag = "tarnwick:native-realization-query:v1";
    // The kind is the position of the fact's type in the variant, so reordering the variant
    // changes the digests. It cannot be left out: SameFact{4, 9} and DifferentFact{4, 9} have
    // equal fields and differ in this byte alone.
    const uint8_t kind = static_cast<uint8_t>(fact.index());
    return std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, ClassFact>)
                return tagged_digest(tag, fingerprint, kind, {f.class_id, f.individual_id});
            else if constexpr (std::is_same_v<T, ObjectFact>)
                return tagged_digest(tag, fingerprint, kind, {f.property_id, f.subject_id, f.object_id});
            else if constexpr (std::is_same_v<T, DataFact>)
                return tagged_digest(tag, fingerprint, kind,
                                     {f.property_id, f.subject_id, f.source_literal_id, f.data_identity_id});
            else
                return tagged_digest(tag, fingerprint, kind, {f.left_id, f.right_id});
        },
        fact);
}

// Returns each predicate that fits the whole signature and leaves it to the caller to judge none
// or several. An absent symbol or role is compared as well: asking without a role finds predicates
// that have no role, not those with any role. Counting, filler and annotated predicates are left
// out, as they mean something narrower.
std::vector<uint32_t> matching_realization_predicates(const rules::PredicateRegistry& predicates,
                                                      PredicateKind kind, const std::vector<rules::ProgramSort>& sorts,
                                                      std::optional<uint32_t> symbol, std::optional<uint32_t> role) {
    std::vector<uint32_t> out;
    for (const rules::Predicate& p : predicates)
        if (p.kind == kind && p.argument_sorts == sorts && p.symbol_id == symbol && p.role_id == role &&
            !p.cardinality && !p.filler_predicate_id && p.annotation.empty())
            out.push_back(p.predicate_id);
    return out;
}

namespace {

// What identifies a plain predicate for realization: class predicates set symbol, property
// predicates set role, and equality and inequality set neither.
struct Signature {
    PredicateKind kind;
    std::vector<rules::ProgramSort> sorts;
    std::optional<uint32_t> symbol;
    std::optional<uint32_t> role;
};

std::vector<uint32_t> matching_realization_predicates(const rules::PredicateRegistry& predicates,
                                                      const Signature& s) {
    // The qualifier is needed: inside this unnamed namespace the overload hides the outer function
    // of the same name from an unqualified call.
    return queries::matching_realization_predicates(predicates, s.kind, s.sorts, s.symbol, s.role);
}

// Any inequality over data values serves the engine, whatever else it carries.
bool compares_data_values(const rules::Predicate& p) {
    // The test for emptiness comes first because all_of is true of an empty list, and an
    // inequality without sorts would then count as one over data.
    return p.kind == PredicateKind::inequality && !p.argument_sorts.empty() &&
           std::all_of(p.argument_sorts.begin(), p.argument_sorts.end(),
                       [](rules::ProgramSort s) { return s == rules::ProgramSort::data; });
}

NativeResult<uint32_t> find_or_install_realization_predicate(rules::PredicateRegistry& predicates,
                                                             const Signature& s) {
    // The full signature is compared, sorts included, so unlike the classification search this one
    // does not accept a predicate with the right element but other sorts.
    auto found = matching_realization_predicates(predicates, s);
    if (found.size() == 1) return found[0];
    if (found.size() > 1) return common::fail(wire_invalid_error("realization predicate identity is duplicated"));
    TW_TRY_ASSIGN(uint32_t id, next_predicate_id(predicates, "realization predicate ID exceeds u32"));
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = s.kind;
    p.argument_sorts = s.sorts;
    p.symbol_id = s.symbol;
    p.role_id = s.role;
    predicates.push_back(std::move(p));
    return id;
}

// The query asserting the counterexample of every fact of `facts` at once,
// under `digest`.
NativeResult<input_wire::QueryRequest> realization_query_with(const SessionProgramView& session,
                                                              const std::vector<RealizedFact>& facts,
                                                              const input_wire::Digest& digest, std::string reference) {
    // With one fact, no model of program and counterexample means the fact is entailed. With
    // several, a model refutes all of them at once, while no model says just that at least one
    // holds in each model, not which. The facts name existing symbols, so no symbol is added and
    // the domains keep their permanent size.
    const rules::ClauseProgram& permanent = *session.program;
    input_wire::QueryRequest request;
    for (const rules::SymbolDomain& d : permanent.symbol_domains) {
        if (d.values.size() > kU32Max) return common::fail(wire_invalid_error("realization symbol boundary exceeds u32"));
        request.symbol_prefixes[static_cast<size_t>(d.kind)] = static_cast<uint32_t>(d.values.size());
    }
    if (permanent.predicates.size() > kU32Max)
        return common::fail(wire_invalid_error("realization predicate boundary exceeds u32"));
    using rules::ProgramSort;
    const std::vector<ProgramSort> one{ProgramSort::object}, two{ProgramSort::object, ProgramSort::object},
        object_data{ProgramSort::object, ProgramSort::data};
    rules::ClauseProgram overlay = overlay_base(session, digest);
    // The counterexample negates a data role on a literal; wherever the
    // program gives the subject a value that is not a fixed literal (a
    // witness, a value copied by a rule), the engine can only keep the two
    // apart through a data inequality, which programs compile only when
    // their own axioms need one.
    const bool data = std::any_of(facts.begin(), facts.end(),
                                  [](const RealizedFact& f) { return std::holds_alternative<DataFact>(f); });
    // Done once for the whole group and before the predicates of the facts are installed. With 40
    // permanent predicates and a single new data property, the inequality becomes 40, the data
    // role 41 and its negation 42.
    if (data && std::none_of(overlay.predicates.begin(), overlay.predicates.end(), compares_data_values)) {
        TW_TRY_ASSIGN(uint32_t id, next_predicate_id(overlay.predicates, "realization predicate ID exceeds u32"));
        rules::Predicate inequality;
        inequality.predicate_id = id;
        inequality.kind = PredicateKind::inequality;
        inequality.argument_sorts = {ProgramSort::data, ProgramSort::data};
        overlay.predicates.push_back(std::move(inequality));
    }
    std::vector<rules::GroundAtom> counterexamples;
    counterexamples.reserve(facts.size());
    using CounterKey = std::tuple<PredicateKind, std::optional<uint32_t>, std::optional<uint32_t>, bool>;
    // The flag is part of the key because Same and Different facts have the same positive
    // signature, equality without symbol or role. Without it, a Different fact after a Same fact
    // in one group would reuse the inequality and state the opposite of its counterexample.
    std::map<CounterKey, uint32_t> counters;
    for (const RealizedFact& fact : facts) {
        Signature positive{PredicateKind::concept_, one, std::nullopt, std::nullopt};
        Signature negative = positive;
        // Holds for each kind but DifferentFact, whose counterexample is the positive atom.
        bool counter_is_negative = true;
        rules::TermList args;
        std::visit(
            [&](const auto& f) {
                using T = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<T, ClassFact>) {
                    positive = {PredicateKind::concept_, one, f.class_id, std::nullopt};
                    negative = {PredicateKind::negated_concept, one, f.class_id, std::nullopt};
                    args.push_back(rules::IndividualTerm{f.individual_id});
                } else if constexpr (std::is_same_v<T, ObjectFact>) {
                    positive = {PredicateKind::object_role, two, std::nullopt, f.property_id};
                    negative = {PredicateKind::negated_object_role, two, std::nullopt, f.property_id};
                    args.push_back(rules::IndividualTerm{f.subject_id});
                    args.push_back(rules::IndividualTerm{f.object_id});
                } else if constexpr (std::is_same_v<T, DataFact>) {
                    positive = {PredicateKind::data_role, object_data, std::nullopt, f.property_id};
                    negative = {PredicateKind::negated_data_role, object_data, std::nullopt, f.property_id};
                    args.push_back(rules::IndividualTerm{f.subject_id});
                    args.push_back(rules::DataConstant{f.source_literal_id, f.data_identity_id});
                } else {
                    positive = {PredicateKind::equality, two, std::nullopt, std::nullopt};
                    negative = {PredicateKind::inequality, two, std::nullopt, std::nullopt};
                    // SameFact{4, 9} is refuted by the inequality of 4 and 9, and DifferentFact{4,
                    // 9} by their equality. The second is how a merge query puts two individuals
                    // on one element.
                    counter_is_negative = std::is_same_v<T, SameFact>;
                    args.push_back(rules::IndividualTerm{f.left_id});
                    args.push_back(rules::IndividualTerm{f.right_id});
                }
            },
            fact);
        // Facts of one kind about one class or property share their
        // predicates: installed and matched once, found again after.
        const CounterKey key{positive.kind, positive.symbol, positive.role, counter_is_negative};
        auto known = counters.find(key);
        if (known == counters.end()) {
            // Both sides are installed, although the facts state just one of them. The positive
            // one comes first, so the numbering of new predicates is the same each time the query
            // is built.
            TW_TRY_ASSIGN(uint32_t p, find_or_install_realization_predicate(overlay.predicates, positive));
            TW_TRY_ASSIGN(uint32_t n, find_or_install_realization_predicate(overlay.predicates, negative));
            (void)p;
            (void)n;
            const Signature& counter = counter_is_negative ? negative : positive;
            // The counterexample's predicate is looked up again by signature, which confirms that
            // exactly one fits before its identifier is kept for the later facts with the same
            // key.
            auto matches = matching_realization_predicates(overlay.predicates, counter);
            if (matches.empty())
                return common::fail(native_invariant_error("realization counterexample predicate was not installed"));
            if (matches.size() > 1)
                return common::fail(wire_invalid_error("realization counterexample predicate is ambiguous"));
            known = counters.emplace(key, matches[0]).first;
        }
        counterexamples.push_back(ground(known->second, std::move(args)));
    }
    // Negated roles, negated concepts and inequalities are predicates in their own right, so the
    // counterexamples all go into the positive facts and the negative table stays empty.
    overlay.positive_facts = rules::GroundAtomTable(std::move(counterexamples));
    request.reference_texts.push_back(std::move(reference));
    request.permanent_program_digest = session.permanent_program_sha256;
    request.session_query_key = digest;
    request.validated_query_digest = digest;
    // The permanent size, although the overlay may have grown: predicates from this number on are
    // the query's. The size was tested at the start, so the cast is exact.
    request.predicate_prefix = static_cast<uint32_t>(permanent.predicates.size());
    request.has_overlay_program = true;
    request.overlay_digest = digest;
    request.overlay_program.emplace(std::move(overlay));
    return request;
}

}  // namespace

// Keyed by the digest of the fact itself. A group query with this one fact states the same
// counterexample but has another tag, and so another digest.
NativeResult<input_wire::QueryRequest> build_realization_query(const SessionProgramView& session,
                                                               const RealizedFact& fact) {
    return realization_query_with(session, {fact}, realization_query_digest(session.ontology_fingerprint, fact),
                                  "realization:" + format_realized_fact(fact));
}

input_wire::Digest realization_group_query_digest(const input_wire::Digest& fingerprint,
                                                  const std::vector<RealizedFact>& facts) {
    std::vector<uint8_t> bytes = tagged_bytes("tarnwick:native-realization-group-query:v1", fingerprint);
    // The count is capped to keep the cast exact. The cap has no effect on a query that gets
    // built, since build_realization_group_query refuses longer lists.
    common::append_u32(bytes, static_cast<uint32_t>(std::min<size_t>(facts.size(), kU32Max)));
    for (const RealizedFact& f : facts) {
        // Each fact enters as its own digest, which has a fixed length and covers its kind, so
        // facts with different numbers of fields cannot run into each other. The order of the
        // facts counts.
        const input_wire::Digest one = realization_query_digest(fingerprint, f);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return common::sha256_digest(std::span<const uint8_t>(bytes));
}

NativeResult<input_wire::QueryRequest> build_realization_group_query(const SessionProgramView& session,
                                                                     const std::vector<RealizedFact>& facts) {
    // An empty group would state no counterexample, and the absence of a model would then speak of
    // the program alone and not of any fact.
    if (facts.empty()) return common::fail(native_invariant_error("realization group query has no fact"));
    if (facts.size() > kU32Max) return common::fail(wire_invalid_error("realization group query exceeds u32 facts"));
    return realization_query_with(session, facts, realization_group_query_digest(session.ontology_fingerprint, facts),
                                  "realization group:" + std::to_string(facts.size()));
}

// Covers the count and then both sides of each pair in the order given, so (4, 9) and (9, 4) make
// different digests although they ask for the same merge. A caller that wants equal digests for
// equal merges has to order the pairs first.
input_wire::Digest realization_merge_query_digest(const input_wire::Digest& fingerprint,
                                                  const std::vector<std::pair<uint32_t, uint32_t>>& merges) {
    std::vector<uint8_t> bytes = tagged_bytes("tarnwick:native-realization-merge-query:v1", fingerprint);
    common::append_u32(bytes, static_cast<uint32_t>(std::min<size_t>(merges.size(), kU32Max)));
    for (const auto& [l, r] : merges) {
        common::append_u32(bytes, l);
        common::append_u32(bytes, r);
    }
    return common::sha256_digest(std::span<const uint8_t>(bytes));
}

NativeResult<input_wire::QueryRequest> build_realization_merge_query(
    const SessionProgramView& session, const std::vector<std::pair<uint32_t, uint32_t>>& merges) {
    if (merges.empty()) return common::fail(native_invariant_error("realization merge query has no pair"));
    if (merges.size() > kU32Max) return common::fail(wire_invalid_error("realization merge query exceeds u32 pairs"));
    std::vector<RealizedFact> facts;
    facts.reserve(merges.size());
    // A merge is asked as the counterexample of a Different fact, so every pair is stated equal at
    // the same time. A model shows that all the merges can hold together; no model means that they
    // cannot all hold, and with a single pair that its two individuals are different.
    for (const auto& [l, r] : merges) facts.push_back(DifferentFact{l, r});
    return realization_query_with(session, facts, realization_merge_query_digest(session.ontology_fingerprint, merges),
                                  "realization merge:" + std::to_string(merges.size()));
}

}  // namespace tarnwick::services::queries
