// Canonical texts of variable-only clauses and their alpha-canonical order,
// shared by every compiler stage that emits clauses identified by text: the
// role clauses now, the named-class and permanent-program canonicalisers
// where their rules coincide.
//
// A clause is identified by its rule key, the concatenation of its atoms'
// canonical JSON texts. Identifiers inside texts therefore order as decimal
// text (10 before 2), not as numbers, and the canonical form is reached by
// alternating first-occurrence renaming with a sort by text until both agree.
// The two rules can contradict each other (a chain that repeats one role over
// twelve or more variables has no numbering that both sorts its atoms by text
// and numbers its variables by first occurrence), so the alternation is
// bounded, and a clause that does not settle keeps the deterministic form its
// last pass produced: sorted by text, renamed by the numbering that pass
// drew. The same input clause always gives the same output, which is all the
// merge by rule key and the output order need; the numbering is still dense,
// which is all the clause-program check asks of a clause past ten variables.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blocking/sha256.hpp"
#include "lib/budget.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded {

using blocking::Sha256Digest;
using lib::EncodedResult;
using lib::EncodedStatus;

// ---- Decimal text ----------------------------------------------------------

void append_decimal(std::string& out, uint64_t value);
uint64_t decimal_length(uint64_t value);
// The byte order of the two identifiers' decimal texts, a prefix first:
// 1 < 10 < 11 < 2.
std::strong_ordering compare_decimal_text(uint64_t a, uint64_t b);

// ---- Provenance ------------------------------------------------------------

// The provenance of a clause before numbering.
struct ClauseProvenance {
    std::vector<Sha256Digest> source_sha256;  // non-empty
    bool generated = false;
    friend bool operator==(const ClauseProvenance&, const ClauseProvenance&) = default;
};

// Digest lists digest by digest in byte order, a prefix first, then
// `generated` false before true.
std::strong_ordering compare_clause_provenance(const ClauseProvenance& a, const ClauseProvenance& b);
// The same order over digest lists held elsewhere (a provenance table's
// entries), so a lookup need not copy them into a ClauseProvenance.
std::strong_ordering compare_clause_provenance(std::span<const Sha256Digest> a, bool a_generated,
                                               std::span<const Sha256Digest> b, bool b_generated);
inline bool clause_provenance_less(const ClauseProvenance& a, const ClauseProvenance& b) {
    return compare_clause_provenance(a, b) < 0;
}

// ---- Texts -----------------------------------------------------------------

// The canonical JSON of a term and of an atom, in the program encoding of
// variable sorts, keys in byte order, numbers in plain decimal.
void append_term_text(std::string& out, const rules::Term& term);
void append_atom_text(std::string& out, const rules::Atom& atom);
// The same for an atom that must be variable-only: false, with nothing
// appended, when some argument is not a variable.
bool append_variable_atom_text(std::string& out, const rules::Atom& atom);
// The text of a clause: {"body":[...],"head":[...]}; false as above.
bool append_variable_rule_key(std::string& out, std::span<const rules::Atom> body, std::span<const rules::Atom> head);

// The order key of a variable-only clause: its rule key with every fixed
// piece of the template left out. Where two rule keys first differ, both
// stand at the same place in the template, at a number, a sort word or the
// end of a list, and the order key keeps exactly those bytes; so two order
// keys compare (byte order, a prefix first) and are equal exactly as the
// rule keys are, at a fraction of the length. False as above.
bool append_variable_rule_order_key(std::string& out, std::span<const rules::Atom> body,
                                    std::span<const rules::Atom> head);
// The same for one atom, against the atom texts.
bool append_variable_atom_order_key(std::string& out, const rules::Atom& atom);
// The length of the rule key append_variable_rule_key would build, without
// building it; nullopt when some argument is not a variable.
std::optional<uint64_t> variable_rule_key_length(std::span<const rules::Atom> body, std::span<const rules::Atom> head);

// Byte order of two texts, a prefix first (std::string's own order).
inline bool text_less(std::string_view a, std::string_view b) { return a < b; }

// ---- Alpha-canonical order -------------------------------------------------

// The skeleton order that fixes the atoms' order before the first renaming:
// predicate, then argument by argument the kind-and-sort word ("0:data",
// "0:object", "1:object", "2:data"), the secondary and the primary
// identifier, a shorter argument list first.
bool skeleton_atom_less(const rules::Atom& a, const rules::Atom& b);

// The messages of one stage's canonicaliser. Budget and count messages come
// from the budget's stage.
struct ClauseCanonicalWords {
    const char* per_clause_atom_name;           // "per-clause atom count"
    const char* payload_overflowed;             // "role-clause payload overflowed"
    const char* variable_count_overflowed;      // "role-clause variable count overflowed"
    const char* variable_index_overflowed;      // "role-clause variable index overflowed"
    const char* variable_index_allocation;      // "role-clause variable index allocation failed"
    const char* source_not_variable_only;       // "role-clause source atom is not variable-only"
    const char* variable_map_allocation;        // "role-clause variable map allocation failed"
    const char* variable_map_exceeds_u32;       // "role-clause variable map exceeds u32"
    const char* lost_variable_only;             // "role-clause atom lost variable-only shape"
    const char* variable_map_incomplete;        // "role-clause variable map is incomplete"
    const char* ordering_allocation;            // "role atom ordering allocation failed"
};

// Owned bytes of the canonicaliser's working records.
inline constexpr uint64_t kCanonicalClauseBytes = 80;
inline constexpr uint64_t kCanonicalAtomBytes = 56;
inline constexpr uint64_t kCanonicalAtomListBytes = 32;
inline constexpr uint64_t kCanonicalVariableBytes = 8;
inline constexpr uint64_t kCanonicalVariableMapBytes = 12;

struct CanonicalClauseOutcome {
    bool tautology = false;  // a head atom repeats a body atom: drop the clause
    bool settled = true;     // false: the bounded passes ended without agreement
    uint64_t passes = 0;     // renaming passes that changed the clause
};

// Brings a variable-only clause into its canonical form in place: skeleton
// sort and deduplication, then at most D + 1 passes (D distinct variables)
// of first-occurrence renaming and text sort. On error the lists are in an
// unspecified but valid state.
EncodedResult<CanonicalClauseOutcome> canonicalize_variable_clause(rules::AtomList& body, rules::AtomList& head,
                                                                   uint64_t max_atoms, lib::CompileBudget& budget,
                                                                   const ClauseCanonicalWords& words);

// Whether some head atom equals some body atom, term by term.
bool variable_clause_is_tautology(const rules::AtomList& body, const rules::AtomList& head);

// ---- Join order ------------------------------------------------------------

// Owned bytes per atom key of the join planner.
inline constexpr uint64_t kJoinKeyBytes = 24;

// The order in which a body's atoms are matched: repeatedly the remaining
// atom with the smallest key (guard over unbound variables last, then
// isolated atoms, fewer unbound occurrences, smaller arity, atom text), ties
// to the earlier atom. Charges one work unit per examined candidate.
EncodedResult<rules::IdList> plan_variable_join_order(const rules::AtomList& body,
                                                      std::span<const rules::Predicate> predicates,
                                                      lib::CompileBudget& budget);

}  // namespace tarnwick::encoded
