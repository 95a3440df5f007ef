// The byte order of the canonical texts of terms, atoms, ground atoms and
// rule keys, decided on the records without writing the texts.
//
// Clauses and facts are identified and ordered by their canonical JSON
// (`rules/ir_json.hpp`), and sorting hundreds of thousands of them by
// written texts costs a string per record and long shared prefixes per
// comparison. Every text is a fixed template around a few numbers and
// words, so where two texts first differ is known from the records: at a
// number (decimal text, a prefix first: 1 < 10 < 2), at the kind of a term
// (whose first key decides: data constant, variable, individual), at a
// variable's sort word ("data" before "object"), or at the end of a list,
// where the template's next byte decides. Each function here returns what
// comparing the two written texts would, and is tested against them.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "rules/records.hpp"

namespace tarnwick::rules {

// The byte order of the two numbers' decimal texts, a prefix first: the
// order of two numbers each followed by ','.
std::strong_ordering decimal_text_order(uint64_t a, uint64_t b);

// `term`, `atom`, `ground_atom` texts of the canonical writer.
std::strong_ordering term_text_order(const Term& a, const Term& b);
std::strong_ordering atom_text_order(const Atom& a, const Atom& b);
std::strong_ordering ground_atom_text_order(const GroundAtom& a, const GroundAtom& b);
// The ground atom's text up to its provenance: the order of its arguments
// and predicate alone.
std::strong_ordering ground_atom_head_text_order(const GroundAtom& a, const GroundAtom& b);

// The rule key {"body":[atoms],"head":[atoms]} of two clauses.
std::strong_ordering rule_key_text_order(std::span<const Atom> a_body, std::span<const Atom> a_head,
                                         std::span<const Atom> b_body, std::span<const Atom> b_head);

// ---- Order keys --------------------------------------------------------------
//
// Sorting many records by comparing them chases their lists through memory
// at every comparison. An order key is a short byte string, built once per
// record, whose byte order (a prefix first) is the order of the record's
// text and whose equality is the text's: the numbers in decimal, each
// closed by ',' (or by ']' when it ends a list of numbers, as in the text),
// the kind of each term and the sort of each variable as a rank byte, and
// one byte opening and one joining or closing each list of objects, chosen
// so that the list orders above hold. Keys hold no zero byte.
//
// `append_...` appends the key; `..._length` is its length, for a caller
// that reserves before writing.
void append_atom_order_key(std::string& out, const Atom& atom);
uint64_t atom_order_key_length(const Atom& atom);
void append_ground_atom_order_key(std::string& out, const GroundAtom& atom);
uint64_t ground_atom_order_key_length(const GroundAtom& atom);
void append_rule_order_key(std::string& out, std::span<const Atom> body, std::span<const Atom> head);
uint64_t rule_order_key_length(std::span<const Atom> body, std::span<const Atom> head);

}  // namespace tarnwick::rules
