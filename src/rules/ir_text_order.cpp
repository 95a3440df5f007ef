// The orders follow the writer's templates byte for byte; the places where
// two texts can first differ, and what decides there, are:
//   a number: the decimal texts; where one is a proper prefix of the
//     other, the byte after it against a digit: ',' (every number of a
//     record, and inside a list of numbers) is smaller, ']' (closing a
//     list of numbers) larger;
//   a term's first key: "data_identity_id" < "index" < "individual_id";
//   a variable's sort word: "data" < "object" (any sort but object is
//     written "data");
//   the end of a list of objects (terms, atoms): ']' against '{' when one
//     list is empty (the empty one first), otherwise ']' against ',' after
//     the last shared element (the longer one first);
//   the end of a list of numbers: ']' against a digit or ',' (the longer
//     one first, the empty one included).
// A JSON object is never a proper prefix of another, so lists of objects
// are decided by their first differing element.
#include "rules/ir_text_order.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/overloaded.hpp"

namespace tarnwick::rules {

namespace {

constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t p = 1;
    for (size_t i = 0; i < powers.size(); ++i) {
        powers[i] = p;
        if (i + 1 < powers.size()) p *= 10;
    }
    return powers;
}();

unsigned digit_count(uint64_t value) {
    unsigned n = 1;
    while (n < kPowersOfTen.size() && value >= kPowersOfTen[n]) ++n;
    return n;
}

// The rank of a term's first key.
int term_rank(const Term& term) {
    return std::visit(common::Overloaded{
                          [](const Variable&) { return 1; },        // "index"
                          [](const IndividualTerm&) { return 2; },  // "individual_id"
                          [](const DataConstant&) { return 0; },    // "data_identity_id"
                      },
                      term);
}

template <class Element, class Compare>
std::strong_ordering object_list_order(std::span<const Element> a, std::span<const Element> b, Compare compare) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare(a[i], b[i]); c != 0) return c;
    if (a.size() == b.size()) return std::strong_ordering::equal;
    if (a.empty()) return std::strong_ordering::less;
    if (b.empty()) return std::strong_ordering::greater;
    return a.size() > b.size() ? std::strong_ordering::less : std::strong_ordering::greater;
}

// Whether `a`'s decimal text is a proper prefix of `b`'s.
bool decimal_proper_prefix(uint64_t a, uint64_t b) {
    const unsigned la = digit_count(a);
    const unsigned lb = digit_count(b);
    return la < lb && b / kPowersOfTen[lb - la] == a;
}

std::strong_ordering id_list_order(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // A number that is a prefix of the other meets a digit with the
        // byte after it: ',' (smaller) inside the list, ']' (larger) at its
        // end.
        if (decimal_proper_prefix(a[i], b[i]))
            return i + 1 < a.size() ? std::strong_ordering::less : std::strong_ordering::greater;
        if (decimal_proper_prefix(b[i], a[i]))
            return i + 1 < b.size() ? std::strong_ordering::greater : std::strong_ordering::less;
        return decimal_text_order(a[i], b[i]);
    }
    if (a.size() == b.size()) return std::strong_ordering::equal;
    return a.size() > b.size() ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::strong_ordering term_list_order(const TermList& a, const TermList& b) {
    return object_list_order(std::span<const Term>(a.data(), a.size()), std::span<const Term>(b.data(), b.size()),
                             term_text_order);
}

}  // namespace

std::strong_ordering decimal_text_order(uint64_t a, uint64_t b) {
    if (a == b) return std::strong_ordering::equal;
    const unsigned la = digit_count(a);
    const unsigned lb = digit_count(b);
    if (la == lb) return a <=> b;
    // Compare the longer number's leading digits with the shorter; equal
    // leading digits make the shorter a prefix, which comes first.
    if (la < lb) {
        const uint64_t lead = b / kPowersOfTen[lb - la];
        return a <= lead ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const uint64_t lead = a / kPowersOfTen[la - lb];
    return lead < b ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::strong_ordering term_text_order(const Term& a, const Term& b) {
    return std::visit(common::Overloaded{
                          [](const Variable& va, const Variable& vb) -> std::strong_ordering {
                              if (auto c = decimal_text_order(va.index, vb.index); c != 0) return c;
                              return sort_code(sort_flag(va.sort)) <=> sort_code(sort_flag(vb.sort));
                          },
                          [](const IndividualTerm& ia, const IndividualTerm& ib) -> std::strong_ordering {
                              return decimal_text_order(ia.individual_id, ib.individual_id);
                          },
                          [](const DataConstant& da, const DataConstant& db) -> std::strong_ordering {
                              if (auto c = decimal_text_order(da.data_identity_id, db.data_identity_id); c != 0)
                                  return c;
                              return decimal_text_order(da.source_literal_id, db.source_literal_id);
                          },
                          // Terms of two kinds first differ at their first key.
                          [&](const auto&, const auto&) -> std::strong_ordering {
                              return term_rank(a) <=> term_rank(b);
                          },
                      },
                      a, b);
}

std::strong_ordering atom_text_order(const Atom& a, const Atom& b) {
    if (auto c = term_list_order(a.arguments, b.arguments); c != 0) return c;
    return decimal_text_order(a.predicate_id, b.predicate_id);
}

std::strong_ordering ground_atom_head_text_order(const GroundAtom& a, const GroundAtom& b) {
    if (auto c = term_list_order(a.arguments, b.arguments); c != 0) return c;
    return decimal_text_order(a.predicate_id, b.predicate_id);
}

std::strong_ordering ground_atom_text_order(const GroundAtom& a, const GroundAtom& b) {
    if (auto c = ground_atom_head_text_order(a, b); c != 0) return c;
    return id_list_order(std::span<const uint32_t>(a.provenance_ids.data(), a.provenance_ids.size()),
                         std::span<const uint32_t>(b.provenance_ids.data(), b.provenance_ids.size()));
}

std::strong_ordering rule_key_text_order(std::span<const Atom> a_body, std::span<const Atom> a_head,
                                         std::span<const Atom> b_body, std::span<const Atom> b_head) {
    if (auto c = object_list_order(a_body, b_body, atom_text_order); c != 0) return c;
    return object_list_order(a_head, b_head, atom_text_order);
}

// ---- Order keys --------------------------------------------------------------

namespace {

// The bytes of order keys. Only bytes at the same place in two keys are
// ever compared, and at each place the candidates are the ones named
// together here.
constexpr char kListEmpty = 1;   // an empty list of objects: before ...
constexpr char kListOpen = 2;    // ... one with elements
constexpr char kListJoin = 1;    // another element follows: before ...
constexpr char kListClose = 2;   // ... the end of the list
constexpr char kRankData = 1;    // a data constant, before ...
constexpr char kRankVariable = 2;  // ... a variable, before ...
constexpr char kRankIndividual = 3;  // ... an individual
constexpr char kSortData = 1;    // "data" before ...
constexpr char kSortObject = 2;  // ... "object"

// Writes into a string, or only counts.
struct KeyWriter {
    std::string* out = nullptr;
    uint64_t length = 0;
    void put(char c) {
        ++length;
        if (out) out->push_back(c);
    }
    void number(uint64_t value, char close) {
        char digits[21];
        char* end = std::to_chars(digits, digits + 20, value).ptr;
        *end++ = close;
        const size_t n = static_cast<size_t>(end - digits);
        length += n;
        if (out) out->append(digits, n);
    }
};

void put_term(KeyWriter& w, const Term& term) {
    std::visit(common::Overloaded{
                   [&](const Variable& v) {
                       w.put(kRankVariable);
                       w.number(v.index, ',');
                       w.put(sort_flag(v.sort) == SortFlag::object ? kSortObject : kSortData);
                   },
                   [&](const IndividualTerm& i) {
                       w.put(kRankIndividual);
                       w.number(i.individual_id, ',');
                   },
                   [&](const DataConstant& d) {
                       w.put(kRankData);
                       w.number(d.data_identity_id, ',');
                       w.number(d.source_literal_id, ',');
                   },
               },
               term);
}

template <class Element, class Put>
void put_object_list(KeyWriter& w, std::span<const Element> list, Put put) {
    if (list.empty()) {
        w.put(kListEmpty);
        return;
    }
    w.put(kListOpen);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) w.put(kListJoin);
        put(w, list[i]);
    }
    w.put(kListClose);
}

void put_terms(KeyWriter& w, const TermList& terms) {
    put_object_list(w, std::span<const Term>(terms.data(), terms.size()), put_term);
}

void put_atom(KeyWriter& w, const Atom& atom) {
    put_terms(w, atom.arguments);
    w.number(atom.predicate_id, ',');
}

void put_ground_atom(KeyWriter& w, const GroundAtom& atom) {
    put_terms(w, atom.arguments);
    w.number(atom.predicate_id, ',');
    // As written, less the opening bracket: ',' joins and ']' closes.
    if (atom.provenance_ids.empty()) w.put(']');
    for (size_t i = 0; i < atom.provenance_ids.size(); ++i)
        w.number(atom.provenance_ids[i], i + 1 < atom.provenance_ids.size() ? ',' : ']');
}

void put_rule(KeyWriter& w, std::span<const Atom> body, std::span<const Atom> head) {
    put_object_list(w, body, put_atom);
    put_object_list(w, head, put_atom);
}

}  // namespace

void append_atom_order_key(std::string& out, const Atom& atom) {
    KeyWriter w{&out};
    put_atom(w, atom);
}

uint64_t atom_order_key_length(const Atom& atom) {
    KeyWriter w;
    put_atom(w, atom);
    return w.length;
}

void append_ground_atom_order_key(std::string& out, const GroundAtom& atom) {
    KeyWriter w{&out};
    put_ground_atom(w, atom);
}

uint64_t ground_atom_order_key_length(const GroundAtom& atom) {
    KeyWriter w;
    put_ground_atom(w, atom);
    return w.length;
}

void append_rule_order_key(std::string& out, std::span<const Atom> body, std::span<const Atom> head) {
    KeyWriter w{&out};
    put_rule(w, body, head);
}

uint64_t rule_order_key_length(std::span<const Atom> body, std::span<const Atom> head) {
    KeyWriter w;
    put_rule(w, body, head);
    return w.length;
}

}  // namespace tarnwick::rules
