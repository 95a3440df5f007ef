// The reader of the canonical record texts: the JSON reader's tree decoded
// record by record, every object required to hold exactly its record's keys
// with its "schema_version" and "type", and the whole text required to be
// what the writer gives for the records read, so a text that reads is the
// one canonical text of its records.
#include <string>
#include <utility>

#include "common/allocation_failure.hpp"
#include "json/canonical.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::rules {

namespace {

using json::Value;

// Turns a message into a failure that converts to the result type of the calling reader, so
// readers that return different records all report errors through this one helper.
common::Failure<IrReadError> fail_read(std::string message) { return common::fail(IrReadError{std::move(message)}); }

// One record object: its keys are checked as a set once, then read by name.
class RecordReader {
public:
    // Proves the exact key set in three steps: the member count, the presence of each listed key,
    // and the presence and value of the two common keys. `keys` therefore lists only the record's
    // own keys, each once and without "schema_version" or "type". The order of the keys in the
    // text is not looked at here; the rewrite in require_canonical settles that.
    static IrReadResult<RecordReader> open(const Value& value, std::string_view type,
                                           std::initializer_list<std::string_view> keys) {
        const json::Object* object = value.as_object();
        if (!object) return fail_read(std::string(type) + " is not an object");
        // The 2 stands for "schema_version" and "type". An Atom lists two keys and so needs 4
        // members; a fifth, unknown member fails here, although the presence tests below would all
        // pass.
        if (object->size() != keys.size() + 2)
            return fail_read(std::string(type) + " does not have exactly its record's keys");
        for (std::string_view key : keys)
            if (!object->contains(key)) return fail_read(std::string(type) + " lacks \"" + std::string(key) + "\"");
        const Value* version = object->find("schema_version");
        const Value* type_value = object->find("type");
        // The comparison also refuses a version that is not an unsigned integer, because an empty
        // optional is unequal to 1.
        if (!version || version->as_u64() != 1u)
            return fail_read(std::string(type) + " does not carry schema_version 1");
        if (!type_value || !type_value->as_string() || *type_value->as_string() != type)
            return fail_read(std::string(type) + " does not carry its type");
        return RecordReader(*object, type);
    }

    // Dereferences the lookup without a test, so `key` must be one that open() has checked. Adding
    // a field to a record means adding its key to the open() list as well as reading it, or this
    // dereferences a failed lookup.
    const Value& at(std::string_view key) const { return *object_->find(key); }

    IrReadResult<uint32_t> u32(std::string_view key) const { return u32_of(at(key), key); }
    // The key must be present even when there is no value: null reads as an empty optional, while
    // a missing key has already failed in open(). Zero is an ordinary value and stays distinct
    // from null.
    IrReadResult<std::optional<uint32_t>> optional_u32(std::string_view key) const {
        if (at(key).is_null()) return std::optional<uint32_t>();
        TW_TRY_ASSIGN(uint32_t v, u32(key));
        return std::optional<uint32_t>(v);
    }
    IrReadResult<bool> boolean(std::string_view key) const {
        auto b = at(key).as_bool();
        if (!b) return fail_read(where(key) + " is not a bool");
        return *b;
    }
    IrReadResult<std::string> text(std::string_view key) const {
        const std::string* s = at(key).as_string();
        if (!s) return fail_read(where(key) + " is not a string");
        return *s;
    }
    // Hands out a pointer into the parsed tree, not a copy, so the tree must stay alive while the
    // caller walks the array.
    IrReadResult<const json::Array*> array(std::string_view key) const {
        const json::Array* a = at(key).as_array();
        if (!a) return fail_read(where(key) + " is not an array");
        return a;
    }
    // Works for a list type with push_back, which lets IdList and plain vectors share it. Order
    // and duplicates are kept as written, and an empty array gives an empty list.
    template <class List>
    IrReadResult<List> ids(std::string_view key) const {
        TW_TRY_ASSIGN(const json::Array* a, array(key));
        List out;
        for (const Value& v : *a) {
            TW_TRY_ASSIGN(uint32_t id, u32_of(v, key));
            out.push_back(id);
        }
        return out;
    }

    // Takes the value itself rather than looking it up, so elements inside arrays can be checked
    // too; `key` then only names the enclosing field in the error.
    IrReadResult<uint32_t> u32_of(const Value& v, std::string_view key) const {
        auto n = v.as_u64();
        // The bound is tested on the 64-bit value before narrowing: 4294967295 is accepted, while
        // 4294967296 would become 0 in the cast and is refused instead.
        if (!n || *n > 0xFFFFFFFFu) return fail_read(where(key) + " is not an unsigned 32-bit integer");
        return static_cast<uint32_t>(*n);
    }
    // Builds the place named in an error from record type and key, for example
    // "Atom.predicate_id". Array positions are not part of it.
    std::string where(std::string_view key) const { return std::string(type_) + "." + std::string(key); }

private:
    // Private, so a reader is only made by open(), after the checks that at() relies on have
    // passed.
    RecordReader(const json::Object& object, std::string_view type) : object_(&object), type_(type) {}
    // Neither member owns what it refers to: the object belongs to the parsed tree, and the type
    // name is a view of the text passed to open(). A reader must not outlive either.
    const json::Object* object_;
    std::string_view type_;
};

// Decodes two digits per byte, high half first: "0aff" gives the bytes 0x0a and 0xff. The empty
// string gives an empty result. Length limits, such as that of a digest, are left to the caller.
IrReadResult<std::string> bytes_from_hex(const Value& v, std::string_view what) {
    const std::string* s = v.as_string();
    // Refusing odd lengths here is what keeps the index `i + 1` in the loop below inside the
    // string.
    if (!s || s->size() % 2 != 0) return fail_read(std::string(what) + " is not hexadecimal");
    std::string out;
    out.reserve(s->size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Uppercase digits land here as well, since a byte string has only one canonical spelling.
        // Accepting "FF" would let two texts decode to the same bytes.
        return -1;
    };
    for (size_t i = 0; i < s->size(); i += 2) {
        int hi = digit((*s)[i]);
        int lo = digit((*s)[i + 1]);
        if (hi < 0 || lo < 0) return fail_read(std::string(what) + " is not lowercase hexadecimal");
        // For the pair "f0" this is 15 * 16 + 0 = 240. The result is a raw byte kept in a char, so
        // code that needs its number must cast it to an unsigned type first.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// The keys a term must have depend on its type, so the type is looked up before a RecordReader is
// opened. The open() in the chosen branch then checks the whole object, including the type again.
IrReadResult<Term> read_term(const Value& v) {
    const json::Object* o = v.as_object();
    // The null pointers chain: a value that is no object, an object without "type" and a "type"
    // that is no string all leave `name` null and meet in one error.
    const Value* type = o ? o->find("type") : nullptr;
    const std::string* name = type ? type->as_string() : nullptr;
    if (!name) return fail_read("term has no type");
    if (*name == "Variable") {
        TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "Variable", {"index", "sort"}));
        TW_TRY_ASSIGN(uint32_t index, r.u32("index"));
        TW_TRY_ASSIGN(std::string sort, r.text("sort"));
        // With every other word refused here, the conditional below can treat "not object" as
        // data.
        if (sort != "object" && sort != "data") return fail_read("Variable.sort is neither object nor data");
        return Term(Variable{index, sort == "object" ? ProgramSort::object : ProgramSort::data});
    }
    if (*name == "IndividualTerm") {
        TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "IndividualTerm", {"individual_id"}));
        TW_TRY_ASSIGN(uint32_t id, r.u32("individual_id"));
        return Term(IndividualTerm{id});
    }
    if (*name == "DataConstant") {
        TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "DataConstant", {"data_identity_id", "source_literal_id"}));
        TW_TRY_ASSIGN(uint32_t identity, r.u32("data_identity_id"));
        TW_TRY_ASSIGN(uint32_t literal, r.u32("source_literal_id"));
        // The initializer is positional and takes the source literal first, the reverse of the
        // order in which the two keys were read. Both are 32-bit integers, so swapping them would
        // still compile.
        return Term(DataConstant{literal, identity});
    }
    return fail_read("term has an unknown type");
}

// Shared by Atom and GroundAtom, which both hold their terms under "arguments". The caller must
// have listed that key in its open() call. Terms keep their written order, since an argument's
// position is part of the atom.
IrReadResult<TermList> read_terms(const RecordReader& r) {
    TW_TRY_ASSIGN(const json::Array* a, r.array("arguments"));
    TermList out;
    for (const Value& v : *a) {
        TW_TRY_ASSIGN(Term t, read_term(v));
        out.push_back(t);
    }
    return out;
}

// Like the other record readers here, this checks structure and values but not spelling. Key order
// and whitespace are judged once, for the outermost record, by require_canonical.
IrReadResult<Atom> read_atom(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "Atom", {"arguments", "predicate_id"}));
    Atom atom;
    TW_TRY_ASSIGN(atom.predicate_id, r.u32("predicate_id"));
    TW_TRY_ASSIGN(atom.arguments, read_terms(r));
    return atom;
}

// `key` lets one function serve both the body and the head of a clause. An empty array is accepted
// and gives an empty list, so a clause may lack either side.
IrReadResult<AtomList> read_atoms(const RecordReader& r, std::string_view key) {
    TW_TRY_ASSIGN(const json::Array* a, r.array(key));
    AtomList out;
    for (const Value& v : *a) {
        TW_TRY_ASSIGN(Atom atom, read_atom(v));
        out.push_back(std::move(atom));
    }
    return out;
}

IrReadResult<GroundAtom> read_ground_atom(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "GroundAtom", {"arguments", "predicate_id", "provenance_ids"}));
    GroundAtom atom;
    TW_TRY_ASSIGN(atom.predicate_id, r.u32("predicate_id"));
    TW_TRY_ASSIGN(atom.arguments, read_terms(r));
    TW_TRY_ASSIGN(atom.provenance_ids, r.ids<IdList>("provenance_ids"));
    return atom;
}

// Serves the positive facts, the negative facts and the disjuncts of a ground disjunction, which
// all have the same record form.
IrReadResult<std::vector<GroundAtom>> read_ground_atoms(const RecordReader& r, std::string_view key) {
    TW_TRY_ASSIGN(const json::Array* a, r.array(key));
    std::vector<GroundAtom> out;
    for (const Value& v : *a) {
        TW_TRY_ASSIGN(GroundAtom g, read_ground_atom(v));
        out.push_back(std::move(g));
    }
    return out;
}

IrReadResult<DLClause> read_clause(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "DLClause",
                                                     {"body", "clause_id", "head", "join_order", "provenance_ids"}));
    DLClause c;
    TW_TRY_ASSIGN(c.clause_id, r.u32("clause_id"));
    TW_TRY_ASSIGN(c.body, read_atoms(r, "body"));
    TW_TRY_ASSIGN(c.head, read_atoms(r, "head"));
    TW_TRY_ASSIGN(c.join_order, r.ids<IdList>("join_order"));
    TW_TRY_ASSIGN(c.provenance_ids, r.ids<IdList>("provenance_ids"));
    return c;
}

IrReadResult<Predicate> read_predicate(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r,
                  RecordReader::open(v, "Predicate",
                                     {"annotation", "argument_sorts", "cardinality", "filler_predicate_id",
                                      "internal_key", "kind", "predicate_id", "role_id", "symbol_id"}));
    Predicate p;
    TW_TRY_ASSIGN(p.predicate_id, r.u32("predicate_id"));
    TW_TRY_ASSIGN(std::string kind, r.text("kind"));
    auto k = predicate_kind_from_word(kind);
    // An unknown word is an error rather than a default kind, because a default would silently
    // change what the predicate means.
    if (!k) return fail_read("Predicate.kind is unknown");
    p.kind = *k;
    TW_TRY_ASSIGN(const json::Array* sorts, r.array("argument_sorts"));
    for (const Value& s : *sorts) {
        const std::string* word = s.as_string();
        if (!word || (*word != "object" && *word != "data"))
            return fail_read("Predicate.argument_sorts holds a word other than object and data");
        // Sorts are appended in written order, so the entry at position i belongs to the argument
        // at position i.
        p.argument_sorts.push_back(*word == "object" ? ProgramSort::object : ProgramSort::data);
    }
    TW_TRY_ASSIGN(p.symbol_id, r.optional_u32("symbol_id"));
    TW_TRY_ASSIGN(p.role_id, r.optional_u32("role_id"));
    TW_TRY_ASSIGN(p.cardinality, r.optional_u32("cardinality"));
    TW_TRY_ASSIGN(p.filler_predicate_id, r.optional_u32("filler_predicate_id"));
    TW_TRY_ASSIGN(p.annotation, r.ids<std::vector<uint32_t>>("annotation"));
    // Null leaves the field as the new record has it. An empty string is not null and is assigned
    // like other text.
    if (!r.at("internal_key").is_null()) {
        TW_TRY_ASSIGN(std::string key, r.text("internal_key"));
        p.internal_key = std::move(key);
    }
    return p;
}

// Called twice for a program: for its own "predicates" and for the copy inside the symbol table.
// read_program compares the two results.
IrReadResult<PredicateRegistry> read_predicate_registry(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "PredicateRegistry", {"predicates"}));
    TW_TRY_ASSIGN(const json::Array* a, r.array("predicates"));
    PredicateRegistry out;
    for (const Value& p : *a) {
        TW_TRY_ASSIGN(Predicate predicate, read_predicate(p));
        out.push_back(std::move(predicate));
    }
    return out;
}

IrReadResult<SymbolDomain> read_symbol_domain(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "SymbolDomain", {"kind", "values"}));
    SymbolDomain d;
    TW_TRY_ASSIGN(std::string kind, r.text("kind"));
    auto k = symbol_domain_kind_from_word(kind);
    if (!k) return fail_read("SymbolDomain.kind is unknown");
    d.kind = *k;
    TW_TRY_ASSIGN(const json::Array* values, r.array("values"));
    for (const Value& value : *values) {
        TW_TRY_ASSIGN(RecordReader s, RecordReader::open(value, "SymbolValue", {"display", "generated", "identifier",
                                                                                 "key_hex", "query_local"}));
        SymbolValue sv;
        TW_TRY_ASSIGN(sv.display, s.text("display"));
        TW_TRY_ASSIGN(sv.generated, s.boolean("generated"));
        TW_TRY_ASSIGN(sv.identifier, s.u32("identifier"));
        // The record holds the decoded bytes while the text holds hex, so the field is `key` but
        // the JSON key is "key_hex".
        TW_TRY_ASSIGN(sv.key, bytes_from_hex(s.at("key_hex"), "SymbolValue.key_hex"));
        TW_TRY_ASSIGN(sv.query_local, s.boolean("query_local"));
        d.values.push_back(std::move(sv));
    }
    return d;
}

IrReadResult<ProvenanceTable> read_provenance_table(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "ProvenanceTable", {"entries"}));
    TW_TRY_ASSIGN(const json::Array* entries, r.array("entries"));
    ProvenanceTable table;
    for (const Value& e : *entries) {
        TW_TRY_ASSIGN(RecordReader er, RecordReader::open(e, "ProvenanceEntry",
                                                          {"generated", "provenance_id", "source_sha256"}));
        ProvenanceEntry entry;
        TW_TRY_ASSIGN(entry.generated, er.boolean("generated"));
        TW_TRY_ASSIGN(entry.provenance_id, er.u32("provenance_id"));
        TW_TRY_ASSIGN(const json::Array* digests, er.array("source_sha256"));
        for (const Value& d : *digests) {
            TW_TRY_ASSIGN(std::string bytes, bytes_from_hex(d, "ProvenanceEntry.source_sha256"));
            // Checked after decoding, so 32 bytes means 64 hex digits in the text. The copy loop
            // below reads indexes 0 to 31 and depends on this test.
            if (bytes.size() != 32) return fail_read("ProvenanceEntry.source_sha256 holds a digest of other length");
            Digest digest{};
            // The cast restores the unsigned byte: where char is signed, the digits "ff" are held
            // as -1 and become 255 again here.
            for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(bytes[i]);
            entry.source_sha256.push_back(digest);
        }
        table.entries.push_back(std::move(entry));
    }
    return table;
}

// Reads one two-element array, for example [3,7] as the pair (3, 7). `r` and `key` serve only to
// name the field in an error; the element itself comes in as `v`.
IrReadResult<std::pair<uint32_t, uint32_t>> read_pair(const RecordReader& r, const Value& v, std::string_view key) {
    const json::Array* a = v.as_array();
    if (!a || a->size() != 2) return fail_read(r.where(key) + " holds an element that is not a pair");
    TW_TRY_ASSIGN(uint32_t first, r.u32_of((*a)[0], key));
    TW_TRY_ASSIGN(uint32_t second, r.u32_of((*a)[1], key));
    return std::pair<uint32_t, uint32_t>(first, second);
}

IrReadResult<std::vector<std::pair<uint32_t, uint32_t>>> read_pairs(const RecordReader& r, std::string_view key) {
    TW_TRY_ASSIGN(const json::Array* a, r.array(key));
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Value& v : *a) {
        TW_TRY_ASSIGN(auto pair, read_pair(r, v, key));
        out.push_back(pair);
    }
    return out;
}

IrReadResult<RoleModelIR> read_role_model(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r,
                  RecordReader::open(v, "RoleModelIR",
                                     {"automata", "bottom_data_property_id", "bottom_object_role_id",
                                      "complex_inclusions", "data_inclusions", "data_property_count",
                                      "inverse_role_ids", "non_simple_components", "object_role_count",
                                      "simple_inclusions", "top_data_property_id", "top_object_role_id"}));
    RoleModelIR m;
    TW_TRY_ASSIGN(m.object_role_count, r.u32("object_role_count"));
    TW_TRY_ASSIGN(m.data_property_count, r.u32("data_property_count"));
    TW_TRY_ASSIGN(m.top_object_role_id, r.u32("top_object_role_id"));
    TW_TRY_ASSIGN(m.bottom_object_role_id, r.u32("bottom_object_role_id"));
    TW_TRY_ASSIGN(m.top_data_property_id, r.u32("top_data_property_id"));
    TW_TRY_ASSIGN(m.bottom_data_property_id, r.u32("bottom_data_property_id"));
    TW_TRY_ASSIGN(m.inverse_role_ids, r.ids<std::vector<uint32_t>>("inverse_role_ids"));
    TW_TRY_ASSIGN(m.non_simple_components, r.ids<std::vector<uint32_t>>("non_simple_components"));
    TW_TRY_ASSIGN(m.simple_inclusions, read_pairs(r, "simple_inclusions"));
    TW_TRY_ASSIGN(m.data_inclusions, read_pairs(r, "data_inclusions"));
    TW_TRY_ASSIGN(const json::Array* complex, r.array("complex_inclusions"));
    for (const Value& c : *complex) {
        const json::Array* pair = c.as_array();
        // Each element is a pair whose first part is itself an array: [[1,2],5] gives the chain 1,
        // 2 and the super role 5. An empty chain, as in [[],5], passes this test. The loop below
        // dereferences the inner array without testing it again.
        if (!pair || pair->size() != 2 || !(*pair)[0].as_array())
            return fail_read("RoleModelIR.complex_inclusions holds an element that is not [[chain],super]");
        ComplexRoleInclusion inclusion;
        for (const Value& role : *(*pair)[0].as_array()) {
            TW_TRY_ASSIGN(uint32_t id, r.u32_of(role, "complex_inclusions"));
            inclusion.chain.push_back(id);
        }
        TW_TRY_ASSIGN(inclusion.super_role, r.u32_of((*pair)[1], "complex_inclusions"));
        m.complex_inclusions.push_back(std::move(inclusion));
    }
    TW_TRY_ASSIGN(const json::Array* automata, r.array("automata"));
    for (const Value& a : *automata) {
        TW_TRY_ASSIGN(RecordReader ar, RecordReader::open(a, "RoleAutomatonIR",
                                                          {"component_id", "final_states", "initial_state",
                                                           "state_count", "transitions"}));
        RoleAutomatonIR automaton;
        TW_TRY_ASSIGN(automaton.component_id, ar.u32("component_id"));
        TW_TRY_ASSIGN(automaton.state_count, ar.u32("state_count"));
        TW_TRY_ASSIGN(automaton.initial_state, ar.u32("initial_state"));
        TW_TRY_ASSIGN(automaton.final_states, ar.ids<std::vector<uint32_t>>("final_states"));
        TW_TRY_ASSIGN(const json::Array* transitions, ar.array("transitions"));
        for (const Value& t : *transitions) {
            TW_TRY_ASSIGN(RecordReader tr, RecordReader::open(t, "RoleTransitionIR",
                                                              {"role_id", "source_state", "target_state"}));
            RoleTransitionIR transition;
            // Unlike the two states, the role may be null, which gives a transition without a role
            // id. The key must still be there.
            TW_TRY_ASSIGN(transition.role_id, tr.optional_u32("role_id"));
            TW_TRY_ASSIGN(transition.source_state, tr.u32("source_state"));
            TW_TRY_ASSIGN(transition.target_state, tr.u32("target_state"));
            // The position a transition gets here matters later: read_program_text names
            // transitions by position when it builds the order for the writer. Sorting or dropping
            // entries would change the text written back and make the comparison fail.
            automaton.transitions.push_back(transition);
        }
        m.automata.push_back(std::move(automaton));
    }
    return m;
}

IrReadResult<DatatypeModelIR> read_datatype_model(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "DatatypeModelIR",
                                                     {"datatype_definitions", "literal_identities",
                                                      "semantic_payload_json", "unknown_datatype_ids"}));
    DatatypeModelIR m;
    TW_TRY_ASSIGN(m.datatype_definitions, read_pairs(r, "datatype_definitions"));
    TW_TRY_ASSIGN(m.unknown_datatype_ids, r.ids<std::vector<uint32_t>>("unknown_datatype_ids"));
    // The payload is JSON carried inside a string. It is kept as text and not parsed here, so its
    // bytes go back to the writer as they were read.
    TW_TRY_ASSIGN(m.semantic_payload_json, r.text("semantic_payload_json"));
    TW_TRY_ASSIGN(const json::Array* identities, r.array("literal_identities"));
    for (const Value& l : *identities) {
        TW_TRY_ASSIGN(RecordReader lr, RecordReader::open(l, "LiteralIdentityIR",
                                                          {"comparison_key", "data_identity_id",
                                                           "semantic_payload_json", "source_literal_id"}));
        LiteralIdentityIR identity;
        TW_TRY_ASSIGN(identity.source_literal_id, lr.u32("source_literal_id"));
        TW_TRY_ASSIGN(identity.data_identity_id, lr.u32("data_identity_id"));
        // The comparison key is taken as text and is not decoded from hex, unlike the key of a
        // symbol value.
        TW_TRY_ASSIGN(identity.comparison_key, lr.text("comparison_key"));
        TW_TRY_ASSIGN(identity.semantic_payload_json, lr.text("semantic_payload_json"));
        m.literal_identities.push_back(std::move(identity));
    }
    return m;
}

// Each flag has to be written out, true or false. A missing flag fails in open() instead of
// reading as false. A new flag needs its key in the list and a line below, and the writer must
// write it too.
IrReadResult<Expressivity> read_expressivity(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "Expressivity",
                                                     {"abox", "bottom_properties", "complex_roles", "datatypes",
                                                      "inverse_roles", "keys", "nominals", "non_horn",
                                                      "number_restrictions", "unknown_datatypes"}));
    Expressivity f;
    TW_TRY_ASSIGN(f.inverse_roles, r.boolean("inverse_roles"));
    TW_TRY_ASSIGN(f.nominals, r.boolean("nominals"));
    TW_TRY_ASSIGN(f.datatypes, r.boolean("datatypes"));
    TW_TRY_ASSIGN(f.unknown_datatypes, r.boolean("unknown_datatypes"));
    TW_TRY_ASSIGN(f.complex_roles, r.boolean("complex_roles"));
    TW_TRY_ASSIGN(f.number_restrictions, r.boolean("number_restrictions"));
    TW_TRY_ASSIGN(f.keys, r.boolean("keys"));
    TW_TRY_ASSIGN(f.non_horn, r.boolean("non_horn"));
    TW_TRY_ASSIGN(f.bottom_properties, r.boolean("bottom_properties"));
    TW_TRY_ASSIGN(f.abox, r.boolean("abox"));
    return f;
}

// Decodes the parts one after another and stops at the first failure, so a caller gets either a
// whole program or one error. The order of the steps mostly decides just which error is reported
// first, but the program's predicates must be read before the symbol table's copy is compared with
// them.
IrReadResult<ClauseProgram> read_program(const Value& v) {
    TW_TRY_ASSIGN(RecordReader r, RecordReader::open(v, "ClauseProgram",
                                                     {"clauses", "datatype_model", "expressivity",
                                                      "ground_disjunctions", "negative_facts", "positive_facts",
                                                      "predicates", "provenance", "role_model", "symbols"}));
    ClauseProgram p;
    TW_TRY_ASSIGN(const json::Array* clauses, r.array("clauses"));
    // Clauses are gathered in a plain vector first because the ClauseTable below is built from the
    // finished list in one step. The fact tables further down are made the same way.
    std::vector<DLClause> clause_list;
    for (const Value& c : *clauses) {
        TW_TRY_ASSIGN(DLClause clause, read_clause(c));
        clause_list.push_back(std::move(clause));
    }
    p.clauses = ClauseTable(clause_list);
    TW_TRY_ASSIGN(p.datatype_model, read_datatype_model(r.at("datatype_model")));
    TW_TRY_ASSIGN(p.expressivity, read_expressivity(r.at("expressivity")));
    TW_TRY_ASSIGN(const json::Array* disjunctions, r.array("ground_disjunctions"));
    for (const Value& d : *disjunctions) {
        TW_TRY_ASSIGN(RecordReader dr, RecordReader::open(d, "GroundDisjunctionIR",
                                                          {"disjuncts", "disjunction_id", "provenance_ids"}));
        GroundDisjunctionIR disjunction;
        TW_TRY_ASSIGN(disjunction.disjunction_id, dr.u32("disjunction_id"));
        TW_TRY_ASSIGN(disjunction.disjuncts, read_ground_atoms(dr, "disjuncts"));
        TW_TRY_ASSIGN(disjunction.provenance_ids, dr.ids<IdList>("provenance_ids"));
        p.ground_disjunctions.push_back(std::move(disjunction));
    }
    TW_TRY_ASSIGN(std::vector<GroundAtom> negative, read_ground_atoms(r, "negative_facts"));
    TW_TRY_ASSIGN(std::vector<GroundAtom> positive, read_ground_atoms(r, "positive_facts"));
    p.negative_facts = GroundAtomTable(negative);
    p.positive_facts = GroundAtomTable(positive);
    TW_TRY_ASSIGN(p.predicates, read_predicate_registry(r.at("predicates")));
    TW_TRY_ASSIGN(p.provenance, read_provenance_table(r.at("provenance")));
    TW_TRY_ASSIGN(p.role_model, read_role_model(r.at("role_model")));
    // The symbol table has no record of its own in the program: its domains go straight into
    // `symbol_domains`, and its predicates are only compared.
    TW_TRY_ASSIGN(RecordReader sr, RecordReader::open(r.at("symbols"), "SymbolTable", {"domains", "predicates"}));
    TW_TRY_ASSIGN(const json::Array* domains, sr.array("domains"));
    for (const Value& d : *domains) {
        TW_TRY_ASSIGN(SymbolDomain domain, read_symbol_domain(d));
        p.symbol_domains.push_back(std::move(domain));
    }
    TW_TRY_ASSIGN(PredicateRegistry second, read_predicate_registry(sr.at("predicates")));
    // The text holds the registry twice but the program keeps one, so a differing second copy
    // would have nowhere to go. Comparing here also gives an error that names the cause, not just
    // the general one about canonical text.
    if (!(second == p.predicates)) return fail_read("SymbolTable.predicates differs from the program's predicates");
    return p;
}

// Turns the parser's error into this reader's error type. The tree it returns must be held by the
// caller until the records are read, since the record readers point into it; the finished records
// hold their own copies.
IrReadResult<Value> parse_text(std::string_view text) {
    json::ParseOptions options;
    options.non_integer_message = "canonical record holds a number that is not an integer";
    auto value = json::parse(text, options);
    if (!value.ok()) return fail_read(value.error().describe());
    return std::move(value).value();
}

// The text must be exactly what the writer gives for what was read.
template <class T, class Write>
IrReadResult<T> require_canonical(std::string_view text, IrReadResult<T>&& read, Write&& write) {
    // A failed read keeps its own, more exact message, and the writer is never run on a record
    // that was not read.
    if (!read.ok()) return read;
    std::string again;
    // This form of the writer appends straight to the string, so the text can be compared without
    // a call to finish().
    IrJsonWriter writer(again);
    write(writer, read.value());
    // A byte comparison covers what parsing forgets: spaces, key order and alternative escapes. A
    // string holding "\/" reads as "/" and is written back as a bare "/", so its text is refused
    // although its value was readable.
    if (again != text) return fail_read("record text is not canonical");
    return read;
}

// Runs a read; a reader that cannot allocate fails as a read, never with
// an exception.
template <class Read>
auto guarded(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception& thrown) {
        // Only allocation failures become read errors. Another exception is passed on as the same
        // object by the bare `throw`, so it is not mistaken for bad input.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail_read("canonical record allocation failed");
    }
}

IrReadResult<ClauseProgram> read_program_text(std::string_view text) {
    TW_TRY_ASSIGN(Value value, parse_text(text));
    auto program = read_program(value);
    if (!program.ok()) return program;
    // The writer needs a transition order for each automaton, and a list of the wrong length is
    // one of its faults. The orders are computed before `program` is handed on, and they live
    // until the comparison is done.
    std::vector<std::vector<size_t>> orders;
    for (const RoleAutomatonIR& a : program.value().role_model.automata) {
        std::vector<size_t> order(a.transitions.size());
        // Fills in the identity order: an automaton with three transitions gets 0, 1, 2, and one
        // with none gets an empty order. The writer thus repeats the transitions just as they were
        // read, so their sequence alone never makes a text fail.
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        orders.push_back(std::move(order));
    }
    return require_canonical(text, std::move(program), [&](IrJsonWriter& w, const ClauseProgram& p) {
        w.program(p, orders);
    });
}

}  // namespace

IrReadResult<ClauseProgram> read_canonical_program(std::string_view text) {
    // The guard encloses parsing, decoding and the rewrite, since each of them can allocate in
    // proportion to the text.
    return guarded([&] { return read_program_text(text); });
}

IrReadResult<Atom> read_canonical_atom(std::string_view text) {
    // The return type is spelled out because the body can leave with a failure as well as with a
    // result, and guarded() takes its own return type from this lambda.
    return guarded([&]() -> IrReadResult<Atom> {
        TW_TRY_ASSIGN(Value value, parse_text(text));
        return require_canonical(text, read_atom(value), [](IrJsonWriter& w, const Atom& a) { w.atom(a); });
    });
}

IrReadResult<DLClause> read_canonical_clause(std::string_view text) {
    return guarded([&]() -> IrReadResult<DLClause> {
        TW_TRY_ASSIGN(Value value, parse_text(text));
        // The clause is written back whole, with its identifier, join order and provenance, so
        // those take part in the comparison too. A rule key, which leaves them out, does not read
        // as a clause.
        return require_canonical(text, read_clause(value), [](IrJsonWriter& w, const DLClause& c) { w.clause(c); });
    });
}

IrReadResult<GroundAtom> read_canonical_ground_atom(std::string_view text) {
    return guarded([&]() -> IrReadResult<GroundAtom> {
        TW_TRY_ASSIGN(Value value, parse_text(text));
        // Ground atoms have their own entry point because their record also carries
        // "provenance_ids": the exact key check refuses a plain Atom text here, and a GroundAtom
        // text in read_canonical_atom.
        return require_canonical(text, read_ground_atom(value),
                                 [](IrJsonWriter& w, const GroundAtom& g) { w.ground_atom(g); });
    });
}

}  // namespace tarnwick::rules
