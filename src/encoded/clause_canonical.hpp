// Canonical texts of variable-only clauses and their alpha-canonical order,
// shared by every compiler stage that emits clauses identified by text: the
// role clauses and the named-class clauses, each through the one pass engine
// below with the rules in which the two differ (when a pass tests for
// agreement, how many passes run, how a side is renamed, keyed and charged,
// and the words of the messages).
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

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "lib/budget.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded {

using common::Sha256Digest;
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
// The order of two variable-only clauses' rule keys (and so of their order
// keys), read off the atoms without building either key; nullopt when an
// argument it reads is not a variable. Checks that only need the order of
// clauses already built use this instead of writing their keys.
std::optional<std::strong_ordering> compare_variable_rule_keys(std::span<const rules::Atom> body_a,
                                                               std::span<const rules::Atom> head_a,
                                                               std::span<const rules::Atom> body_b,
                                                               std::span<const rules::Atom> head_b);
// The same for two atoms, against the atom texts.
std::optional<std::strong_ordering> compare_variable_atom_keys(const rules::Atom& a, const rules::Atom& b);
// The length of the rule key append_variable_rule_key would build, without
// building it; nullopt when some argument is not a variable.
std::optional<uint64_t> variable_rule_key_length(std::span<const rules::Atom> body, std::span<const rules::Atom> head);
// The length of the text of an atom of `predicate_id` over `arguments`, and
// the length of a rule key's fixed frame (the two list marks and the keys),
// to which its lists' lengths add: for stages that hold variable-only atoms
// in a form of their own.
uint64_t variable_atom_text_length(uint32_t predicate_id, std::span<const rules::Variable> arguments);
inline constexpr uint64_t kVariableRuleKeyFrameLength = 21;
// append_variable_rule_order_key and variable_rule_key_length in one walk:
// appends the order key and gives the rule key's length, or nullopt with
// nothing appended. A merge that writes a key for each of hundreds of
// thousands of clauses uses this.
std::optional<uint64_t> append_variable_rule_order_key_measured(std::string& out, std::span<const rules::Atom> body,
                                                                std::span<const rules::Atom> head);

// Byte order of two texts, a prefix first (std::string's own order).
inline bool text_less(std::string_view a, std::string_view b) { return a < b; }

// ---- Alpha-canonical order -------------------------------------------------

// The skeleton order that fixes the atoms' order before the first renaming:
// predicate, then argument by argument the kind-and-sort word ("0:data",
// "0:object", "1:object", "2:data"), the secondary and the primary
// identifier, a shorter argument list first.
bool skeleton_atom_less(const rules::Atom& a, const rules::Atom& b);
// The order of the arguments within it, shared by every stage's skeleton sort
// (the named-class one puts the scalar position in place of the predicate):
// argument by argument, then a shorter list first. On variables it orders a
// data variable before an object variable, then by index.
std::strong_ordering compare_skeleton_arguments(const rules::TermList& a, const rules::TermList& b);

// The messages of one stage's canonicaliser. Budget and count messages come
// from the budget's stage.
struct ClauseCanonicalWords {
    std::string_view per_clause_atom_name;       // "per-clause atom count"
    std::string_view payload_overflowed;         // "role-clause payload overflowed"
    std::string_view variable_count_overflowed;  // "role-clause variable count overflowed"
    std::string_view variable_index_overflowed;  // "role-clause variable index overflowed"
    std::string_view variable_index_allocation;  // "role-clause variable index allocation failed"
    std::string_view source_not_variable_only;   // "role-clause source atom is not variable-only"
    std::string_view variable_map_allocation;    // "role-clause variable map allocation failed"
    std::string_view variable_map_exceeds_u32;   // "role-clause variable map exceeds u32"
    std::string_view lost_variable_only;         // "role-clause atom lost variable-only shape"
    std::string_view variable_map_incomplete;    // "role-clause variable map is incomplete"
    std::string_view ordering_allocation;        // "role atom ordering allocation failed"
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

// ---- The pass engine --------------------------------------------------------

// A variable is its (index, sort) pair: x0 and d0 are two variables.
using VariableKey = std::pair<uint32_t, rules::ProgramSort>;

// The variables of one clause and the number each is given. Clauses have a
// handful of variables, found by a scan of a fixed array; a long chain's
// many move to a search tree.
class VariableNumbers {
public:
    // The number of `key`, or nullptr.
    const uint32_t* find(const VariableKey& key) const {
        if (!tree_.empty()) {
            auto it = tree_.find(key);
            return it == tree_.end() ? nullptr : &it->second;
        }
        for (size_t i = 0; i < few_count_; ++i)
            if (few_[i].index == key.first && few_[i].sort == key.second) return &few_[i].number;
        return nullptr;
    }
    // Adds `key` with `number` unless present; whether it was added. Only
    // the tree allocates, so only a long chain can throw std::bad_alloc.
    bool emplace(const VariableKey& key, uint32_t number) {
        if (find(key) != nullptr) return false;
        if (tree_.empty() && few_count_ < kFew) {
            few_[few_count_++] = {key.first, key.second, number};
        } else {
            if (tree_.empty())
                for (size_t i = 0; i < few_count_; ++i)
                    tree_.emplace(VariableKey{few_[i].index, few_[i].sort}, few_[i].number);
            tree_.emplace(key, number);
        }
        ++size_;
        return true;
    }
    uint64_t size() const { return size_; }
    // Whether the next emplace stays in the fixed array, which cannot throw,
    // so callers need no allocation guard for it.
    bool next_is_inline() const { return tree_.empty() && few_count_ < kFew; }

private:
    // A plain record, so that the array is left unwritten until used: every
    // clause of a stage makes a numbering, and most use two or three slots.
    struct Slot {
        uint32_t index;
        rules::ProgramSort sort;
        uint32_t number;
    };
    static constexpr size_t kFew = 16;
    std::array<Slot, kFew> few_;
    size_t few_count_ = 0;
    std::map<VariableKey, uint32_t> tree_;
    uint64_t size_ = 0;
};

// The numbering one pass draws: each variable, met first in the body atoms
// and then in the head atoms, arguments left to right, gets the next index.
struct VariableNumbering {
    VariableNumbers numbers;
    bool identity = true;  // every variable keeps its index
};

struct NumberingWords {
    std::string_view allocation;    // the numbering cannot grow
    std::string_view exceeds_u32;   // a new index would pass 2^32 - 1
    std::string_view not_variable;  // a term that is no variable
};

EncodedResult<VariableNumbering> number_by_first_occurrence(const rules::AtomList& body, const rules::AtomList& head,
                                                            const NumberingWords& words);

// Whether the variables, read in first-occurrence order, are 0, 1, 2, ...
// (the index alone; a data and an object variable may share it).
bool variables_dense_in_first_occurrence(const rules::AtomList& body, const rules::AtomList& head);

struct AlphaPassOutcome {
    bool settled = true;  // false: the bounded passes ended without agreement
    uint64_t passes = 0;  // passes that changed the clause
};

// Runs the renaming passes over a clause whose sides are already in their
// starting order. A pass charges (`charge_pass`), draws the numbering, and
// renames and re-sorts each side (`rename_side`, which owns the key order,
// symmetric atoms, deduplication and their charges). The clause has settled
// when the numbering keeps every index and both sides are already strictly
// in key order: tested before renaming when `check_before_renaming()` holds
// (`sides_in_key_order`), otherwise after it, as "the renamed clause equals
// the previous one and is numbered densely", which is the same condition
// observed one renaming later. After `pass_bound(distinct)` passes without
// settling the clause keeps its last renamed form.
//
// A stage that tests before renaming never looks at a side's previous form
// again, so `rename_side` is handed the side itself (an rvalue) and may
// rename it in place; otherwise it is handed the side to read.
template <class Rules>
EncodedResult<AlphaPassOutcome> run_alpha_passes(rules::AtomList& body, rules::AtomList& head, uint64_t distinct,
                                                 Rules& rules_of_stage) {
    AlphaPassOutcome outcome;
    const uint64_t bound = rules_of_stage.pass_bound(distinct);
    for (uint64_t pass = 0;;) {
        TW_TRY_STATUS(rules_of_stage.charge_pass(body, head, distinct));
        TW_TRY_ASSIGN(VariableNumbering numbering,
                      number_by_first_occurrence(body, head, rules_of_stage.numbering_words()));
        if (rules_of_stage.check_before_renaming() && numbering.identity) {
            TW_TRY_ASSIGN(bool in_order, rules_of_stage.sides_in_key_order(body, head));
            if (in_order) break;
        }
        bool agreed = false;
        if (rules_of_stage.check_before_renaming()) {
            TW_TRY_ASSIGN(body, rules_of_stage.rename_side(std::move(body), numbering));
            TW_TRY_ASSIGN(head, rules_of_stage.rename_side(std::move(head), numbering));
        } else {
            TW_TRY_ASSIGN(rules::AtomList renamed_body, rules_of_stage.rename_side(body, numbering));
            TW_TRY_ASSIGN(rules::AtomList renamed_head, rules_of_stage.rename_side(head, numbering));
            agreed = renamed_body == body && renamed_head == head &&
                     variables_dense_in_first_occurrence(renamed_body, renamed_head);
            body = std::move(renamed_body);
            head = std::move(renamed_head);
        }
        if (agreed) break;
        ++outcome.passes;
        ++pass;
        if (pass == bound) {
            outcome.settled = false;
            break;
        }
    }
    return outcome;
}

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
