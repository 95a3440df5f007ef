/*
 * Turns a stream of bytes into a small random clause program, and derives from it the ontology,
 * goals and queries that tests can run. Builder draws the sizes and most predicates, then facts
 * and disjunctions, then clauses, and lastly fills in the symbol domains and expressivity flags
 * from what was made. Clauses pass through one canonical form, which also drops tautologies and
 * duplicates. Concept and role predicates sit in pairs of a positive and a negated ID, which the
 * goal helpers count on. The plain lists in GeneratedProgram feed the packed tables, so
 * pack_program has to follow any change to them.
 */
#include "clause_program_generator.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "session_programs.hpp"

namespace tarnwick::testing {

namespace {

using rules::Atom;
using rules::AtomList;
using rules::PredicateKind;
using rules::Term;

const char* const kXsd = "http://www.w3.org/2001/XMLSchema#";

uint32_t u32(size_t v) { return static_cast<uint32_t>(v); }

Term object_variable(uint32_t i) { return rules::Variable{i, rules::ProgramSort::object}; }
Term data_variable(uint32_t i) { return rules::Variable{i, rules::ProgramSort::data}; }

// ---- canonical clauses ----------------------------------------------------------------

// The order the program reader checks atoms and pair arguments in is that of
// their flag-encoded form; it is computed through the reader's own renderer so
// that the generator can never drift from it.
Atom flag_encoded(const Atom& atom) {
    // An atom that cannot be converted is used as it stands, so callers get an atom to compare and
    // render in either case.
    auto native = rules::native_atom_from_ir(atom);
    return native.ok() ? std::move(native).value() : atom;
}

// The kinds whose first two arguments may trade places without changing the meaning. The third
// argument of an annotated equality is not part of the pair and stays where it is.
bool is_pair_kind(PredicateKind kind) {
    return kind == PredicateKind::equality || kind == PredicateKind::inequality ||
           kind == PredicateKind::annotated_equality;
}

struct KeyedAtom {
    // The rendered flag-encoded form. Sorting and the test for duplicates go by it, while `atom`
    // keeps the plain form that ends up in the clause.
    std::string key;
    Atom atom;
};

std::optional<std::vector<Atom>> sorted_unique(const std::vector<Atom>& atoms,
                                               const std::vector<rules::Predicate>& predicates) {
    std::vector<KeyedAtom> keyed;
    for (Atom a : atoms) {
        if (is_pair_kind(predicates[a.predicate_id].kind) && a.arguments.size() >= 2) {
            Atom native = flag_encoded(a);
            // The encoded copy only decides the order; the swap is made in the plain atom. It has
            // to come before the key is rendered, so that x = y and y = x get the same key and
            // count as one atom.
            if (rules::compare_terms_flag_encoded(native.arguments[0], native.arguments[1]) > 0)
                std::swap(a.arguments[0], a.arguments[1]);
        }
        keyed.push_back({rules::render_rule_atom_json(flag_encoded(a)), a});
    }
    std::sort(keyed.begin(), keyed.end(), [](const KeyedAtom& x, const KeyedAtom& y) { return x.key < y.key; });
    std::vector<Atom> out;
    // Equal keys are neighbours after the sort, so comparing each with the one before is enough to
    // keep a single copy.
    for (size_t i = 0; i < keyed.size(); ++i)
        if (i == 0 || keyed[i].key != keyed[i - 1].key) out.push_back(keyed[i].atom);
    return out;
}

// Appends each variable index once, in order of first occurrence, after whatever `names` already
// holds. Sorts are not compared, so object and data variables of a clause must not share an index.
void collect_variables(const std::vector<Atom>& atoms, std::vector<uint32_t>& names) {
    for (const Atom& a : atoms)
        for (const Term& t : a.arguments)
            if (const auto* v = std::get_if<rules::Variable>(&t))
                if (std::find(names.begin(), names.end(), v->index) == names.end()) names.push_back(v->index);
}

std::vector<Atom> renamed(const std::vector<Atom>& atoms, const std::map<uint32_t, uint32_t>& mapping) {
    std::vector<Atom> out = atoms;
    // `mapping` must hold each variable index that occurs, since `at` throws for a missing one.
    for (Atom& a : out)
        for (Term& t : a.arguments)
            if (auto* v = std::get_if<rules::Variable>(&t)) v->index = mapping.at(v->index);
    return out;
}

// Renames the clause's variables so that its sorted atoms number them by
// first occurrence; nothing when no renaming does, the clause is a
// tautology or a head variable is not bound by the body.
std::optional<rules::DLClause> canonical_clause(const std::vector<Atom>& body, const std::vector<Atom>& head,
                                                const std::vector<rules::Predicate>& predicates) {
    // `names` begins with the body's variables, and the head can only add to it. If it grew, the
    // head has a variable the body does not bind.
    std::vector<uint32_t> names;
    collect_variables(body, names);
    std::vector<uint32_t> bound = names;
    collect_variables(head, names);
    // The limit of six variables bounds the loop below at 720 renamings, each of which sorts both
    // sides again.
    if (names.size() != bound.size() || names.size() > 6) return std::nullopt;
    std::vector<uint32_t> order(names.size());
    std::iota(order.begin(), order.end(), 0u);
    // A renaming changes the rendered atoms and so their sorted order, which means the right
    // numbering cannot be read off directly and each permutation is tried. The first one that fits
    // its own sorted order wins, so the same input gives the same clause.
    do {
        std::map<uint32_t, uint32_t> mapping;
        for (size_t i = 0; i < names.size(); ++i) mapping[names[i]] = order[i];
        auto b = sorted_unique(renamed(body, mapping), predicates);
        auto h = sorted_unique(renamed(head, mapping), predicates);
        // A clause with neither body nor head is refused.
        if (!b || !h || (b->empty() && h->empty())) return std::nullopt;
        std::vector<uint32_t> seen;
        collect_variables(*b, seen);
        collect_variables(*h, seen);
        bool numbered = true;
        // Reading the sorted body and then the head must meet the variables as 0, 1, 2 and so on.
        // If they are met as 1, 0 this renaming is rejected.
        for (size_t i = 0; i < seen.size(); ++i) numbered = numbered && seen[i] == i;
        // In a do-while loop `continue` jumps to the condition, so this moves on to the next
        // permutation.
        if (!numbered) continue;
        // An atom on both sides makes the clause true in any model. Pairs are already oriented, so
        // x = y in the body is also recognised against y = x in the head.
        for (const Atom& x : *b)
            if (std::find(h->begin(), h->end(), x) != h->end()) return std::nullopt;
        rules::DLClause clause;
        clause.body = AtomList(b->begin(), b->end());
        clause.head = AtomList(h->begin(), h->end());
        // The body atoms are joined in their sorted order: three atoms give 0, 1, 2.
        for (uint32_t i = 0; i < b->size(); ++i) clause.join_order.push_back(i);
        clause.provenance_ids = {0};
        return clause;
    } while (std::next_permutation(order.begin(), order.end()));
    return std::nullopt;
}

// ---- datatype records -----------------------------------------------------------------

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Lower-case hexadecimal without leading zeros, built from the last digit forwards: 26 gives "a"
// and then "1a". The do-while form makes 0 come out as "0" and not as an empty string.
std::string hex(uint32_t n) {
    const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[n % 16]);
        n /= 16;
    } while (n);
    return out;
}

// The comparison and identity entries carry the number as signed hexadecimal followed by "+1",
// while the lexical form is decimal: 12 appears as "+c" in the former and "12" in the latter.
std::string integer_literal_json(uint32_t n) {
    const std::string token = quoted("+" + hex(n));
    return "{\"comparison\":[\"ordered-numeric-rational-hex-v1\"," + token +
           ",\"+1\"],\"compatibility\":\"owl2\",\"data_identity\":[\"numeric-rational-hex-v1\"," + token +
           ",\"+1\"],\"datatype_iri\":" + quoted(std::string(kXsd) + "integer") +
           ",\"language\":null,\"lexical_form\":" + quoted(std::to_string(n)) +
           ",\"record\":\"literal_semantic\",\"schema_version\":1}";
}

// The text goes in without escaping, so it must not hold quotes or backslashes. The caller here
// passes "s" and a number.
std::string string_literal_json(const std::string& text) {
    return "{\"comparison\":[\"plain-string-comparison-v1\"," + quoted(text) +
           ",null],\"compatibility\":\"owl2\",\"data_identity\":[\"plain-string-v1\"," + quoted(text) +
           ",null],\"datatype_iri\":" + quoted(std::string(kXsd) + "string") + ",\"language\":null,\"lexical_form\":" +
           quoted(text) + ",\"record\":\"literal_semantic\",\"schema_version\":1}";
}

// The bound is a complete integer literal record nested in the facet, not a bare number.
std::string facet_json(const char* name, uint32_t n) {
    return "{\"facet_iri\":" + quoted(std::string(kXsd) + name) +
           ",\"record\":\"facet_semantic\",\"schema_version\":1,\"value\":" + integer_literal_json(n) + "}";
}

// Facets are written in the order the caller gives them. The kind follows from their presence:
// none makes it "datatype", any makes it "restriction".
std::string range_json(const std::string& datatype, const std::vector<std::string>& facets) {
    std::string list;
    for (const auto& f : facets) list += (list.empty() ? "" : ",") + f;
    return "{\"datatype_iri\":" + quoted(std::string(kXsd) + datatype) + ",\"facets\":[" + list +
           "],\"kind\":" + quoted(facets.empty() ? "datatype" : "restriction") +
           ",\"operands\":[],\"record\":\"data_range_semantic\",\"schema_version\":1,\"values\":[]}";
}

// ---- the generator --------------------------------------------------------------------

rules::SymbolValue value(uint32_t id, const std::string& display) {
    rules::SymbolValue v;
    v.key = "k:" + display;
    v.display = display;
    v.identifier = id;
    return v;
}

// Sets only the kind and the sorts. The caller fills in the other fields, and Builder::add assigns
// the ID.
rules::Predicate make_predicate(PredicateKind kind, std::vector<rules::ProgramSort> sorts) {
    rules::Predicate p;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    return p;
}

// Holds the state of one generation run. It refers to the reader, the limits and the output
// without owning them, so they must outlive it. Each draw consumes input, so adding, removing or
// moving one changes what the same bytes produce from there on.
struct Builder {
    Builder(ByteReader& reader, const GeneratorLimits& l, GeneratedProgram& out) : in(reader), limits(l), g(out) {}

    ByteReader& in;
    const GeneratorLimits& limits;
    GeneratedProgram& g;
    std::vector<rules::Predicate> predicates;
    std::vector<uint32_t> at_least;  // predicate IDs
    // Parallel to `at_least`. It holds concept numbers, not predicate IDs, and does not record
    // whether the filler was negated.
    std::vector<uint32_t> at_least_fillers;  // concept of each, for at-most restrictions that point back
    std::vector<uint32_t> nominals;  // positive predicate IDs; the negation follows each
    // Parallel to `nominals`: the individual IDs of each, ascending and not empty.
    std::vector<std::vector<uint32_t>> nominal_members;
    std::vector<uint32_t> ranges;  // positive data-range predicate IDs; the negation follows each
    std::vector<uint32_t> at_least_data;
    // Only set when the program has a data part. Until then the 0 is also the ID of the first
    // concept, so it may be used only when `g.data` holds.
    uint32_t data_inequality = 0;
    // Rendered forms of the accepted clauses, by which add_clause recognises a repeat.
    std::set<std::string> clause_keys;

    // The ID is the position in `predicates`, so the order of the calls fixes the ID layout. The
    // predicate is taken by value, which lets callers add it, switch its kind to the negated one
    // and add it again for the next ID.
    uint32_t add(rules::Predicate p) {
        p.predicate_id = u32(predicates.size());
        predicates.push_back(std::move(p));
        return predicates.back().predicate_id;
    }
    // Holds because run adds the concepts first, each followed by its negation: concept 1 is 2,
    // its negation 3.
    uint32_t concept_id(uint32_t c, bool negated) const { return 2 * c + (negated ? 1 : 0); }
    // The same pairing, starting after the concepts. With two concepts role_base is 4, so the
    // negation of role 1 is 4 + 2 + 1 = 7.
    uint32_t role_id(uint32_t r, bool negated) const { return g.role_base + 2 * r + (negated ? 1 : 0); }
    Term individual() { return rules::IndividualTerm{in.below(g.individuals)}; }
    Term literal() {
        const uint32_t i = in.below(g.literals);
        // The source literal and its value share one number, since run makes the literals distinct
        // and finish lists one value for each.
        return rules::DataConstant{i, i};
    }

    Atom ground_object_atom(bool allow_negative) {
        // Draws below 45 give a concept, 45 to 79 a role and the rest an equality or inequality.
        // Without roles each draw gives a concept.
        const uint32_t r = in.below(100);
        if (r < 45 || g.roles == 0) {
            const bool negated = allow_negative && in.chance(30);
            return Atom{concept_id(in.below(g.concepts), negated), {individual()}};
        }
        if (r < 80) {
            const bool negated = allow_negative && in.chance(25);
            const Term a = individual();
            return Atom{role_id(in.below(g.roles), negated), {a, individual()}};
        }
        // The smaller individual ID goes first, so i2 = i1 is stored as i1 = i2 and a repeated
        // fact can be recognised. Both draws may give the same individual, so i0 = i0 and its
        // inequality can occur.
        Term a = individual(), b = individual();
        if (std::get<rules::IndividualTerm>(b).individual_id < std::get<rules::IndividualTerm>(a).individual_id)
            std::swap(a, b);
        return Atom{in.flag() ? g.equality : g.inequality, {a, b}};
    }

    Atom ground_data_atom() {
        // A draw of 0 asks for a range and 1 for an inequality, which needs two literals. If the
        // wanted kind is not available, or for 2 and 3, a data role atom is made.
        const uint32_t r = in.below(4);
        // Adding 1 to a range or data role predicate selects its negation, which was added right
        // after it.
        if (r == 0 && !ranges.empty()) return Atom{ranges[in.below(u32(ranges.size()))] + (in.chance(30) ? 1 : 0), {literal()}};
        if (r == 1 && g.literals >= 2) {
            uint32_t a = in.below(g.literals), b = in.below(g.literals);
            if (b < a) std::swap(a, b);
            return Atom{data_inequality, {rules::DataConstant{a, a}, rules::DataConstant{b, b}}};
        }
        const uint32_t p = g.data_role_predicates[in.below(g.data_properties)];
        const Term a = individual();
        return Atom{p + (in.chance(25) ? 1 : 0), {a, literal()}};
    }

    Atom ground_atom(bool allow_negative) {
        return g.data && in.chance(30) ? ground_data_atom() : ground_object_atom(allow_negative);
    }

    void add_fact(const Atom& atom) {
        // The fact's list follows from its predicate's kind. A fact that is already listed is
        // dropped, which happens when a random fact is also a nominal's membership fact.
        rules::GroundAtom fact{atom.predicate_id, atom.arguments, {0}};
        auto& list = rules::is_negated_kind(predicates[atom.predicate_id].kind) ? g.negative_facts : g.positive_facts;
        if (std::find(list.begin(), list.end(), fact) == list.end()) list.push_back(std::move(fact));
    }

    // Returns false, leaving the program unchanged, when the clause has no canonical form or is
    // already there.
    bool add_clause(const std::vector<Atom>& body, const std::vector<Atom>& head) {
        auto clause = canonical_clause(body, head, predicates);
        if (!clause) return false;
        // The key is built from the canonical clause, so two drafts that differ only in atom order
        // or in the direction of an equality are usually seen as one.
        std::string key;
        for (const Atom& a : clause->body) key += rules::render_rule_atom_json(flag_encoded(a));
        key += "->";
        for (const Atom& a : clause->head) key += rules::render_rule_atom_json(flag_encoded(a));
        if (!clause_keys.insert(key).second) return false;
        // The ID is given only after both checks have passed, so clause IDs equal positions in
        // `g.clauses` without gaps.
        clause->clause_id = u32(g.clauses.size());
        g.clauses.push_back(std::move(*clause));
        return true;
    }

    // A head atom over the clause's variables `vs` (object) and, when the
    // body binds one, the data variable `y`.
    std::optional<Atom> head_atom(const std::vector<Term>& vs, std::optional<Term> y) {
        const Term x = vs[in.below(u32(vs.size()))];
        // The thresholds form a ladder: a draw whose kind is not available falls through to the
        // next that is. With no at-least restrictions, data or nominals, a draw of 10 ends up as a
        // concept atom.
        const uint32_t r = in.below(100);
        if (!at_least.empty() && r < 20) return Atom{at_least[in.below(u32(at_least.size()))], {x}};
        if (!at_least_data.empty() && r < 25) return Atom{at_least_data[in.below(u32(at_least_data.size()))], {x}};
        if (y && !ranges.empty() && r < 35)
            return Atom{ranges[in.below(u32(ranges.size()))] + (in.chance(30) ? 1 : 0), {*y}};
        if (g.data && r < 40) {
            const uint32_t p = g.data_role_predicates[in.below(g.data_properties)];
            return Atom{p + (in.chance(25) ? 1 : 0), {x, y && in.flag() ? *y : literal()}};
        }
        if (!nominals.empty() && r < 45) return Atom{nominals[in.below(u32(nominals.size()))] + (in.chance(30) ? 1 : 0), {x}};
        if (r < 70) return Atom{concept_id(in.below(g.concepts), in.chance(20)), {x}};
        if (r < 85 && g.roles) {
            const Term y2 = in.chance(70) ? vs[in.below(u32(vs.size()))] : individual();
            return Atom{role_id(in.below(g.roles), in.chance(20)), {x, y2}};
        }
        if (vs.size() >= 2) {
            const uint32_t a = in.below(u32(vs.size()));
            // The offset runs from 1 to size - 1, so the two variables differ. With three
            // variables, a = 2 and a draw of 1 give b = (2 + 1 + 1) % 3 = 1.
            const uint32_t b = (a + 1 + in.below(u32(vs.size()) - 1)) % u32(vs.size());
            return Atom{in.chance(60) ? g.equality : g.inequality, {vs[a], vs[b]}};
        }
        // Reached only with a single variable. When this draw fails too there is no atom, and the
        // caller's head gets shorter.
        if (in.chance(30)) return Atom{g.equality, {x, individual()}};
        return std::nullopt;
    }

    void random_clause() {
        const uint32_t nvars = in.between(1, limits.max_variables);
        std::vector<Term> vs;
        for (uint32_t i = 0; i < nvars; ++i) vs.push_back(object_variable(i));
        std::vector<Atom> body;
        // A chain of role atoms keeps the body connected, as description logic clauses are.
        for (uint32_t i = 1; i < nvars && g.roles; ++i) {
            // Each new variable is linked to an earlier one, so with roles the object variables
            // form a tree, with the arrows pointing either way.
            const uint32_t j = in.below(i);
            const uint32_t r = role_id(in.below(g.roles), false);
            body.push_back(in.flag() ? Atom{r, {vs[j], vs[i]}} : Atom{r, {vs[i], vs[j]}});
        }
        // Makes sure the body has at least one atom. Without roles this may bind just one of
        // several variables; a head that uses another is then refused by canonical_clause.
        if (in.chance(80) || body.empty()) body.push_back(Atom{concept_id(in.below(g.concepts), false), {vs[in.below(nvars)]}});
        if (!nominals.empty() && in.chance(10)) body.push_back(Atom{nominals[in.below(u32(nominals.size()))], {vs[in.below(nvars)]}});
        if (nvars >= 2 && in.chance(10)) body.push_back(Atom{g.equality, {vs[0], vs[1]}});
        std::optional<Term> y;
        if (g.data && in.chance(30)) {
            // The data variable takes the index after the object variables. Renaming goes by index
            // alone, so sharing one would merge two variables.
            y = data_variable(nvars);
            const uint32_t p = g.data_role_predicates[in.below(g.data_properties)];
            body.push_back(Atom{p, {vs[in.below(nvars)], *y}});
            if (!ranges.empty() && in.chance(20)) body.push_back(Atom{ranges[in.below(u32(ranges.size()))], {*y}});
        }
        std::vector<Atom> head;
        const uint32_t width_draw = in.below(10);
        // Of ten draws, two give an empty head, which is a constraint, six give one atom, one
        // gives two and one gives three.
        const uint32_t width = width_draw < 2 ? 0 : width_draw < 8 ? 1 : width_draw < 9 ? 2 : 3;
        for (uint32_t i = 0; i < width; ++i)
            if (auto a = head_atom(vs, y)) head.push_back(*a);
        // The result is not needed, because run sees from the number of clauses whether one was
        // added.
        add_clause(body, head);
    }

    // The clause of an at-most restriction: a centre (marked with a concept
    // or not) with cardinality + 1 role neighbours in the filler makes two of
    // them equal, through equalities annotated with the restriction.
    void at_most_restriction(uint32_t role, uint32_t n, uint32_t concept_, std::optional<uint32_t> marker) {
        // Each restriction gets a predicate of its own, which stays in the table even if its
        // clause turns out to be refused.
        rules::Predicate p = make_predicate(PredicateKind::annotated_equality,
                                            {rules::ProgramSort::object, rules::ProgramSort::object, rules::ProgramSort::object});
        p.role_id = role;
        p.cardinality = n;
        p.filler_predicate_id = concept_id(concept_, false);
        const uint32_t annotated = add(std::move(p));
        const Term z = object_variable(0);
        std::vector<Term> ys;
        // Variable 0 is the centre and 1 to n + 1 are the neighbours. With n = 2 that makes four
        // variables, within the six that canonical_clause accepts.
        for (uint32_t i = 1; i <= n + 1; ++i) ys.push_back(object_variable(i));
        std::vector<Atom> body;
        if (marker) body.push_back(Atom{concept_id(*marker, false), {z}});
        for (const Term& y : ys) {
            // Role numbers from g.roles upwards mean inverses, read by swapping the arguments.
            // With two roles, role 3 is the inverse of role 1 and gives the atom role1(y, z).
            body.push_back(role < g.roles ? Atom{role_id(role, false), {z, y}} : Atom{role_id(role - g.roles, false), {y, z}});
            body.push_back(Atom{concept_id(concept_, false), {y}});
        }
        // One equality for each pair of neighbours: n = 1 gives a single one, n = 2 gives y1 = y2,
        // y1 = y3 and y2 = y3. The centre goes along as the third argument.
        std::vector<Atom> head;
        for (size_t a = 0; a < ys.size(); ++a)
            for (size_t b = a + 1; b < ys.size(); ++b) head.push_back(Atom{annotated, {ys[a], ys[b], z}});
        add_clause(body, head);
    }

    // The order matters. Concepts and roles come first because the ID arithmetic builds on them,
    // the other predicates come before the atoms that use them, and finish comes last because
    // at-most restrictions and disjointness chains still add predicates while making clauses.
    void run() {
        g.individuals = in.between(1, limits.max_individuals);
        g.concepts = in.between(1, limits.max_concepts);
        g.roles = in.below(limits.max_roles + 1);
        for (uint32_t c = 0; c < g.concepts; ++c) {
            rules::Predicate p = make_predicate(PredicateKind::concept_, {rules::ProgramSort::object});
            p.symbol_id = c;
            add(p);
            p.kind = PredicateKind::negated_concept;
            add(p);
        }
        // Concepts took two IDs each, so this equals 2 * g.concepts and is even, which negate_goal
        // depends on.
        g.role_base = u32(predicates.size());
        for (uint32_t r = 0; r < g.roles; ++r) {
            rules::Predicate p = make_predicate(PredicateKind::object_role, {rules::ProgramSort::object, rules::ProgramSort::object});
            p.role_id = r;
            add(p);
            p.kind = PredicateKind::negated_object_role;
            add(p);
        }
        g.equality = add(make_predicate(PredicateKind::equality, {rules::ProgramSort::object, rules::ProgramSort::object}));
        g.inequality = add(make_predicate(PredicateKind::inequality, {rules::ProgramSort::object, rules::ProgramSort::object}));

        // At-least restrictions over roles, with a concept or its negation as filler.
        const uint32_t at_least_count = g.roles ? in.below(limits.max_at_least + 1) : 0;
        for (uint32_t i = 0; i < at_least_count; ++i) {
            rules::Predicate p = make_predicate(PredicateKind::at_least_object, {rules::ProgramSort::object});
            p.role_id = in.below(g.roles);
            p.cardinality = in.chance(75) ? 1 : 2;
            const uint32_t filler = in.below(g.concepts);
            // Of the filler, the predicate stores the ID with its polarity, while at_least_fillers
            // below keeps just the concept.
            p.filler_predicate_id = concept_id(filler, in.chance(20));
            at_least.push_back(add(p));
            at_least_fillers.push_back(filler);
        }
        // Nominals: the members are facts, and the clause says nothing else is one.
        const uint32_t nominal_count = in.below(limits.max_nominals + 1);
        for (uint32_t j = 0; j < nominal_count; ++j) {
            // A nonempty subset of the first four individuals at most, as bits. With three
            // individuals the mask lies in 1 to 7, and 5 means individuals 0 and 2.
            uint32_t mask = in.below((1u << std::min(g.individuals, 4u)) - 1) + 1;
            std::vector<uint32_t> members;
            for (uint32_t i = 0; i < g.individuals; ++i)
                if (mask & (1u << i)) members.push_back(i);
            rules::Predicate p = make_predicate(PredicateKind::nominal, {rules::ProgramSort::object});
            // Matches the class domain that finish builds, where the nominals directly follow the
            // concepts.
            p.symbol_id = g.concepts + j;
            p.annotation = members;
            nominals.push_back(add(p));
            p.kind = PredicateKind::negated_nominal;
            add(p);
            nominal_members.push_back(members);
        }
        // The data part.
        std::vector<std::string> range_records;
        std::vector<std::string> literal_records;
        // chance is true for a zero byte, so a reader that has run out takes this branch and gives
        // the program a data part. The limits passed in do not bound the sizes drawn here.
        if (in.chance(30)) {
            g.data = true;
            g.data_properties = in.between(1, 2);
            g.literals = in.between(1, 3);
            // Integers already taken. A repeated draw counts upwards until it is free, so 12 and
            // 12 become 12 and 13; literals with different numbers then have different values.
            std::set<uint32_t> used;
            for (uint32_t i = 0; i < g.literals; ++i) {
                if (in.chance(25)) {
                    // The index in the text keeps string literals apart from one another.
                    literal_records.push_back(string_literal_json("s" + std::to_string(i)));
                    continue;
                }
                uint32_t n = in.between(1, 12);
                while (!used.insert(n).second) ++n;
                literal_records.push_back(integer_literal_json(n));
            }
            const uint32_t range_count = in.between(1, 2);
            for (uint32_t k = 0; k < range_count; ++k) {
                // One draw in four gives all strings, one all integers, and two a bounded integer
                // interval.
                const uint32_t shape = in.below(4);
                if (shape == 0) {
                    range_records.push_back(range_json("string", {}));
                } else if (shape == 1) {
                    range_records.push_back(range_json("integer", {}));
                } else {
                    const uint32_t low = in.between(1, 10);
                    // The upper bound is at least the lower one, so the interval holds an integer:
                    // low 10 gives a high of 10 to 14.
                    const uint32_t high = low + in.below(5);
                    range_records.push_back(range_json(
                        "integer", {facet_json("maxInclusive", high), facet_json("minInclusive", low)}));
                }
                rules::Predicate p = make_predicate(PredicateKind::data_range, {rules::ProgramSort::data});
                p.symbol_id = k;
                ranges.push_back(add(p));
                p.kind = PredicateKind::negated_data_range;
                add(p);
            }
            for (uint32_t r = 0; r < g.data_properties; ++r) {
                rules::Predicate p = make_predicate(PredicateKind::data_role, {rules::ProgramSort::object, rules::ProgramSort::data});
                p.role_id = r;
                g.data_role_predicates.push_back(add(p));
                p.kind = PredicateKind::negated_data_role;
                add(p);
            }
            data_inequality = add(make_predicate(PredicateKind::inequality, {rules::ProgramSort::data, rules::ProgramSort::data}));
            if (in.chance(40)) {
                rules::Predicate p = make_predicate(PredicateKind::at_least_data, {rules::ProgramSort::object});
                p.role_id = in.below(g.data_properties);
                p.cardinality = in.chance(75) ? 1 : 2;
                // The filler is a range in its positive form, unlike that of an object
                // restriction, which may be negated.
                p.filler_predicate_id = ranges[in.below(u32(ranges.size()))];
                p.annotation = {*p.role_id};
                at_least_data.push_back(add(p));
            }
        }
        // Goes by the restrictions that were declared, whether or not a fact or clause ends up
        // using one. finish reads it for the expressivity flags.
        g.existentials = !at_least.empty() || !at_least_data.empty();

        // Facts and ground disjunctions.
        const uint32_t fact_count = in.below(limits.max_facts + 1);
        for (uint32_t i = 0; i < fact_count; ++i) add_fact(ground_atom(true));
        // These membership facts come on top of the drawn number of facts, so the total may exceed
        // limits.max_facts.
        for (size_t j = 0; j < nominals.size(); ++j)
            for (uint32_t member : nominal_members[j]) add_fact(Atom{nominals[j], {rules::IndividualTerm{member}}});
        const uint32_t disjunction_count = in.below(limits.max_disjunctions + 1);
        for (uint32_t i = 0; i < disjunction_count; ++i) {
            rules::GroundDisjunctionIR d;
            d.disjunction_id = u32(g.disjunctions.size());
            d.provenance_ids = {0};
            const uint32_t width = in.between(2, 3);
            for (uint32_t k = 0; k < width; ++k) {
                Atom a = ground_atom(true);
                // Disjuncts are kept as drawn, so a disjunction may name the same atom twice.
                d.disjuncts.push_back(rules::GroundAtom{a.predicate_id, a.arguments, {0}});
            }
            g.disjunctions.push_back(std::move(d));
        }

        // Clauses: the nominals' own, at-most restrictions, then random shapes.
        for (size_t j = 0; j < nominals.size(); ++j) {
            // Members 0 and 2 give the clause N(x) -> x = i0 | x = i2. Together with the
            // membership facts this fixes the nominal to exactly its members.
            std::vector<Atom> head;
            for (uint32_t member : nominal_members[j])
                head.push_back(Atom{g.equality, {object_variable(0), rules::IndividualTerm{member}}});
            add_clause({Atom{nominals[j], {object_variable(0)}}}, head);
        }
        // A filler that asks for its own successor makes an infinite chain
        // of anonymous nodes, which only blocking ends.
        for (size_t k = 0; k < at_least.size(); ++k) {
            // An odd filler ID is a negated concept, which a clause on the positive concept would
            // not chain. The test comes first, so no byte is read for such a restriction.
            if (*predicates[at_least[k]].filler_predicate_id % 2 != 0 || !in.chance(60)) continue;
            add_clause({Atom{concept_id(at_least_fillers[k], false), {object_variable(0)}}},
                       {Atom{at_least[k], {object_variable(0)}}});
            // A named member gives the chain a place to start.
            if (in.chance(50)) add_fact(Atom{concept_id(at_least_fillers[k], false), {individual()}});
        }
        const uint32_t at_most_count = g.roles ? in.below(limits.max_at_most + 1) : 0;
        for (uint32_t i = 0; i < at_most_count; ++i) {
            const uint32_t n = in.chance(70) ? 1 : 2;
            std::optional<uint32_t> marker;
            if (in.flag()) marker = in.below(g.concepts);
            if (!at_least.empty() && in.chance(70)) {
                // The successors of an at-least restriction point back to an
                // individual, where they crowd and must be merged.
                const uint32_t k = in.below(u32(at_least.size()));
                const uint32_t back = in.below(g.roles);
                const uint32_t filler = at_least_fillers[k];
                // Every element of the filler gets a `back` edge to one fixed individual, so the
                // successors that the at-least restriction creates all point at it.
                add_clause({Atom{concept_id(filler, false), {object_variable(0)}}},
                           {Atom{role_id(back, false), {object_variable(0), individual()}}});
                // Adding g.roles selects the inverse of `back`, so the restriction counts the
                // elements pointing at the individual and not those it points at.
                at_most_restriction(g.roles + back, n, filler, marker);
            } else {
                // The range covers both the roles and their inverses. At least one role exists
                // here, since otherwise at_most_count is 0.
                at_most_restriction(in.below(2 * g.roles), n, in.below(g.concepts), marker);
            }
        }
        const uint32_t clause_count = in.below(limits.max_clauses + 1);
        uint32_t made = 0;
        // random_clause may add nothing, so there are up to three attempts for each clause wanted.
        // The bound ends the loop when the program is too small to offer enough different clauses.
        for (uint32_t attempt = 0; attempt < 3 * clause_count && made < clause_count; ++attempt) {
            const size_t before = g.clauses.size();
            random_clause();
            made += g.clauses.size() > before ? 1 : 0;
        }
        // A chain needs two different concepts, and disjointness_chain takes its width of at least
        // 2 for granted.
        const uint32_t chains = g.concepts >= 2 ? in.below(limits.max_disjointness + 1) : 0;
        for (uint32_t j = 0; j < chains; ++j) disjointness_chain(j);
        finish(literal_records, range_records);
    }

    // Pairwise disjoint concepts through guards: a member puts its element
    // in the guard of its place, a guard passes on to the next place's, and
    // an element in a guard and in the next member clashes.
    void disjointness_chain(uint32_t chain) {
        // The width never exceeds the number of concepts, so the members picked by (start + k) %
        // g.concepts are all different.
        const uint32_t width = in.between(2, std::min(g.concepts, 3u));
        const uint32_t start = in.below(g.concepts);
        std::optional<uint32_t> previous;
        for (uint32_t k = 0; k < width; ++k) {
            rules::Predicate p = make_predicate(PredicateKind::disjoint_guard, {rules::ProgramSort::object});
            p.annotation = {k};
            p.internal_key = "disjoint-guard:" + std::to_string(chain);
            const uint32_t guard = add(p);
            const Atom member{concept_id((start + k) % g.concepts, false), {object_variable(0)}};
            // For members A, B, C and guards g0, g1, g2 the clauses are A -> g0, then B & g0 ->
            // false, g0 -> g1 and B -> g1, then the same step for C. An element in both A and C
            // clashes too, because g0 passes on to g1, which C meets.
            if (previous) {
                add_clause({member, Atom{*previous, {object_variable(0)}}}, {});
                add_clause({Atom{*previous, {object_variable(0)}}}, {Atom{guard, {object_variable(0)}}});
            }
            add_clause({member}, {Atom{guard, {object_variable(0)}}});
            // Moves on only after the clauses for this place are made, since they refer to the
            // guard before it.
            previous = guard;
        }
    }

    void finish(const std::vector<std::string>& literal_records, const std::vector<std::string>& range_records) {
        using D = rules::SymbolDomainKind;
        // Within each domain below, a value's identifier is its position, so the order of the
        // pushes has to agree with the symbol and role IDs given to predicates in run.
        auto domain = [](D kind) {
            rules::SymbolDomain d;
            d.kind = kind;
            return d;
        };
        rules::SymbolDomain classes = domain(D::class_expression), properties = domain(D::data_property),
                            data_ranges = domain(D::data_range), values = domain(D::data_value),
                            entities = domain(D::entity), individuals = domain(D::individual),
                            roles = domain(D::object_role), literals = domain(D::source_literal);
        for (uint32_t c = 0; c < g.concepts; ++c) {
            classes.values.push_back(value(c, "class:C" + std::to_string(c)));
            entities.values.push_back(value(c, "class:C" + std::to_string(c)));
        }
        for (size_t j = 0; j < nominals.size(); ++j)
            classes.values.push_back(value(u32(classes.values.size()), "nominal:" + std::to_string(j)));
        // The two built-in classes come after the nominals, so that concepts and nominals keep the
        // symbol IDs run gave them.
        classes.values.push_back(value(u32(classes.values.size()), "class:http://www.w3.org/2002/07/owl#Thing"));
        classes.values.push_back(value(u32(classes.values.size()), "class:http://www.w3.org/2002/07/owl#Nothing"));
        for (uint32_t i = 0; i < g.individuals; ++i)
            individuals.values.push_back(value(i, "individual:i" + std::to_string(i)));
        const uint32_t k = g.roles;
        for (uint32_t r = 0; r < k; ++r) roles.values.push_back(value(r, "object_property:r" + std::to_string(r)));
        // The inverse of role r has number k + r, the numbering at_most_restriction uses; top and
        // bottom then follow at 2k and 2k + 1.
        for (uint32_t r = 0; r < k; ++r) roles.values.push_back(value(k + r, "role:inverse-r" + std::to_string(r)));
        roles.values.push_back(value(2 * k, "object_property:top"));
        roles.values.push_back(value(2 * k + 1, "object_property:bottom"));
        for (uint32_t p = 0; p < g.data_properties; ++p)
            properties.values.push_back(value(p, "data_property:p" + std::to_string(p)));
        properties.values.push_back(value(g.data_properties, "data_property:top"));
        properties.values.push_back(value(g.data_properties + 1, "data_property:bottom"));
        for (size_t r = 0; r < range_records.size(); ++r)
            data_ranges.values.push_back(value(u32(r), "range:" + std::to_string(r)));
        for (uint32_t i = 0; i < g.literals; ++i) {
            literals.values.push_back(value(i, "literal:" + std::to_string(i)));
            values.values.push_back(value(i, "value:" + std::to_string(i)));
        }
        rules::ClauseProgram& p = g.program;
        p.symbol_domains = {classes, properties, data_ranges, values, entities, individuals, roles, literals};
        // Copied only now, when no more predicates will be added.
        p.predicates = predicates;

        set_single_provenance(p, digest_of(1));
        set_paired_role_model(p, k, g.data_properties);

        std::string list;
        for (const auto& r : range_records) list += (list.empty() ? "" : ",") + r;
        p.datatype_model.semantic_payload_json = "{\"data_ranges\":[" + list +
                                                 "],\"definitions\":[],\"record\":\"datatype_semantic_model\","
                                                 "\"schema_version\":1}";
        // Literal i has value i, the same pairing that literal() puts in its constants.
        for (uint32_t i = 0; i < g.literals; ++i)
            p.datatype_model.literal_identities.push_back(
                rules::LiteralIdentityIR{i, i, "literal:" + std::to_string(i), literal_records[i]});

        auto& x = p.expressivity;
        x.abox = true;
        x.nominals = !nominals.empty();
        x.datatypes = g.data;
        // Set as soon as an at-least or at-most predicate is declared, even if no clause uses it.
        x.number_restrictions = g.existentials || std::any_of(predicates.begin(), predicates.end(), [](const auto& q) {
                                    return q.kind == PredicateKind::annotated_equality;
                                });
        // A clause that reads a role lets a successor push labels up to its
        // parent, and an at-most restriction over an inverse role counts
        // predecessors; blocking must then compare parents too.
        bool role_in_body = false;
        for (const auto& c : g.clauses)
            for (const Atom& a : c.body)
                role_in_body = role_in_body || predicates[a.predicate_id].kind == PredicateKind::object_role;
        bool inverse_at_most = false;
        // Only annotated equalities are sure to have a role ID here, so the kind is tested before
        // it is read. With two roles, a role ID of 2 or 3 is an inverse.
        for (const auto& q : predicates)
            inverse_at_most = inverse_at_most || (q.kind == PredicateKind::annotated_equality && *q.role_id >= k);
        // The last draw is made only when the first two conditions fail. It can set the flag for a
        // program that has no need of it, which also covers that setting.
        x.inverse_roles = (g.existentials && role_in_body) || inverse_at_most || in.chance(10);
        // Comes after the last change to the lists, and adds the one flag that depends on them,
        // non_horn.
        pack_program(g);
    }
};

// Object variables print as ?0, data variables as ?d2, individuals as i1 and literals as l0, the
// last by source literal ID.
std::string term_text(const Term& t) {
    if (const auto* v = std::get_if<rules::Variable>(&t)) return (v->sort == rules::ProgramSort::data ? "?d" : "?") + std::to_string(v->index);
    if (const auto* i = std::get_if<rules::IndividualTerm>(&t)) return "i" + std::to_string(i->individual_id);
    return "l" + std::to_string(std::get<rules::DataConstant>(t).source_literal_id);
}

template <class A>
std::string atom_text(const A& atom) {
    std::string out = "p" + std::to_string(atom.predicate_id) + "(";
    for (size_t i = 0; i < atom.arguments.size(); ++i) out += (i ? "," : "") + term_text(atom.arguments[i]);
    return out + ")";
}

}  // namespace

GeneratedProgram generate_program(ByteReader& in, const GeneratorLimits& limits) {
    GeneratedProgram g;
    // Builder writes straight into `g` and is gone at the end of this statement, so the references
    // it holds stay valid for as long as it needs them.
    Builder(in, limits, g).run();
    return g;
}

// Rebuilds the packed tables from the plain lists, replacing what was there, so it can be called
// again after each change. Of the expressivity flags it only recomputes non_horn; the others keep
// the values from finish.
void pack_program(GeneratedProgram& g) {
    g.program.clauses = rules::ClauseTable(g.clauses);
    g.program.positive_facts = rules::GroundAtomTable(g.positive_facts);
    g.program.negative_facts = rules::GroundAtomTable(g.negative_facts);
    g.program.ground_disjunctions = g.disjunctions;
    bool non_horn = !g.disjunctions.empty();
    // A head with two or more atoms offers a choice, as does any ground disjunction. Constraints
    // and single heads leave the flag false.
    for (const auto& c : g.clauses) non_horn = non_horn || c.head.size() >= 2;
    g.program.expressivity.non_horn = non_horn;
}

OntologyDesc generated_ontology(const GeneratedProgram& g) {
    OntologyDesc o;
    o.metadata.api_major = 0;
    o.metadata.api_minor = 2;
    o.metadata.model_schema = 2;
    o.metadata.wire_major = 1;
    o.metadata.wire_minor = 2;
    // The ontology gets its own copy of the program as last packed, so later changes to `g` do not
    // reach it.
    o.program = g.program;
    for (uint32_t i = 0; i < g.individuals; ++i) o.named_individuals.push_back(i);
    return o;
}

// The argument is not used: every ontology gets the same digest, the bytes 0x50 up to 0x6f.
rules::Digest permanent_program_digest(const OntologyDesc&) {
    // The writer's fifth metadata fingerprint.
    rules::Digest d;
    for (int j = 0; j < 32; ++j) d[j] = static_cast<uint8_t>(0x50 + j);
    return d;
}

// Draws below 5 ask about a concept, 5 to 7 about a role, or a concept if there are no roles, and
// 8 and 9 about an equality or inequality. The goal starts in positive form, with `negated` false.
GoalAtom draw_goal(ByteReader& in, const GeneratedProgram& g) {
    auto ind = [&] { return rules::IndividualTerm{in.below(g.individuals)}; };
    const uint32_t r = in.below(10);
    rules::GroundAtom atom;
    atom.provenance_ids = {0};
    if (r < 5 || (r < 8 && g.roles == 0)) {
        // Doubling gives the even ID, the positive predicate of the pair.
        atom.predicate_id = 2 * in.below(g.concepts);
        atom.arguments = {ind()};
    } else if (r < 8) {
        atom.predicate_id = g.role_base + 2 * in.below(g.roles);
        const rules::IndividualTerm a = ind();
        atom.arguments = {a, ind()};
    } else {
        uint32_t a = in.below(g.individuals), b = in.below(g.individuals);
        // The same orientation as in Builder's ground atoms, smaller individual first.
        if (b < a) std::swap(a, b);
        atom.predicate_id = in.flag() ? g.equality : g.inequality;
        atom.arguments = {rules::IndividualTerm{a}, rules::IndividualTerm{b}};
    }
    return GoalAtom{atom, false};
}

// Applying it twice gives the goal back. Equality and inequality are swapped for each other and
// `negated` stays as it is, because both go into the list of positive facts.
GoalAtom negate_goal(const GoalAtom& goal, const GeneratedProgram& g) {
    GoalAtom out = goal;
    const uint32_t p = goal.atom.predicate_id;
    if (p == g.equality) {
        out.atom.predicate_id = g.inequality;
    } else if (p == g.inequality) {
        out.atom.predicate_id = g.equality;
    } else {
        // Flipping the last bit works because each pair starts at an even ID: 4 becomes 5 and 5
        // becomes 4. Data predicates do not keep to this, so goals must come from the kinds that
        // draw_goal makes.
        out.atom.predicate_id = p ^ 1u;  // concepts and roles come in (positive, negated) pairs
        out.negated = !goal.negated;
    }
    return out;
}

// Works on a copy and leaves `g` untouched. Unlike add_fact it does not look for duplicates, and
// the list is chosen by the goal's `negated` flag.
GeneratedProgram with_facts(const GeneratedProgram& g, const std::vector<GoalAtom>& added) {
    GeneratedProgram out = g;
    for (const GoalAtom& a : added) (a.negated ? out.negative_facts : out.positive_facts).push_back(a.atom);
    pack_program(out);
    return out;
}

// Asks the same question as with_facts, but as a query on top of an existing ontology instead of a
// new program.
QueryDesc overlay_query(const OntologyDesc& ontology, const std::vector<GoalAtom>& added) {
    QueryDesc q;
    q.flags = 2;
    q.permanent_program_digest = permanent_program_digest(ontology);
    q.overlay_digest = digest_of(0x0D);
    // The overlay adds facts but no predicates or symbols, so these prefixes cover the complete
    // tables.
    q.predicate_prefix = u32(ontology.program.predicates.size());
    for (const auto& d : ontology.program.symbol_domains)
        q.symbol_prefixes[static_cast<size_t>(d.kind)] = u32(d.values.size());
    // The overlay starts as the whole permanent program. New facts go behind the existing ones,
    // whose order and positions stay as they were.
    rules::ClauseProgram overlay = ontology.program;
    auto positive = overlay.positive_facts.to_vector();
    auto negative = overlay.negative_facts.to_vector();
    for (const GoalAtom& a : added) (a.negated ? negative : positive).push_back(a.atom);
    // The tables are unpacked, extended and built anew. Added facts cannot change non_horn, so the
    // flag is left alone.
    overlay.positive_facts = rules::GroundAtomTable(positive);
    overlay.negative_facts = rules::GroundAtomTable(negative);
    q.overlay = std::move(overlay);
    return q;
}

// A readable dump for looking into a failing case. Predicates come from the packed program, but
// clauses, facts and disjunctions from the plain lists.
std::string describe_program(const GeneratedProgram& g) {
    std::string out = std::to_string(g.individuals) + " individuals, " + std::to_string(g.concepts) + " concepts, " +
                      std::to_string(g.roles) + " roles\n";
    for (const auto& p : g.program.predicates) {
        out += "p" + std::to_string(p.predicate_id) + ": kind " + std::to_string(rules::kind_number(p.kind));
        if (p.symbol_id) out += " symbol " + std::to_string(*p.symbol_id);
        if (p.role_id) out += " role " + std::to_string(*p.role_id);
        if (p.cardinality) out += " n " + std::to_string(*p.cardinality);
        if (p.filler_predicate_id) out += " filler p" + std::to_string(*p.filler_predicate_id);
        for (uint32_t a : p.annotation) out += " @" + std::to_string(a);
        out += "\n";
    }
    for (const auto& c : g.clauses) {
        std::string body, head;
        for (const auto& a : c.body) body += (body.empty() ? "" : " & ") + atom_text(a);
        for (const auto& a : c.head) head += (head.empty() ? "" : " | ") + atom_text(a);
        // An empty head prints as false, so a constraint reads p0(?0) & p2(?0) -> false.
        out += body + " -> " + (head.empty() ? "false" : head) + "\n";
    }
    std::string facts;
    for (const auto& f : g.positive_facts) facts += " " + atom_text(f);
    // Negative facts get no mark of their own; the predicate number, with its kind listed above,
    // shows the negation.
    for (const auto& f : g.negative_facts) facts += " " + atom_text(f);
    out += "facts:" + facts + "\n";
    for (const auto& d : g.disjunctions) {
        std::string line;
        for (const auto& a : d.disjuncts) line += (line.empty() ? "" : " | ") + atom_text(a);
        out += "one of: " + line + "\n";
    }
    return out;
}

}  // namespace tarnwick::testing
