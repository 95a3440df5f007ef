// The clause records of the named-class program and their canonical JSON
// texts, the one-variable clause builder most clause families go through,
// and the pending record of a generated Boolean clause.
//
// A clause's text is its identity and its sort key, so it is built once, when
// the clause is appended, and travels with the record until the emitter
// numbers the sorted list. Texts of variable clauses name each atom's
// predicate by its registry identifier; the scalar predicate order (one
// scalar position per registry predicate) only decides the order in which
// one-variable clauses list their atoms and, through the atom keys of the
// multi-variable pipeline, the order of the other clauses' atoms. Only the
// mixed nominal texts and the fact texts carry scalar positions themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/records.hpp"

namespace tarnwick::encoded::named_classes::emission {

// A view of the scalar predicate order (scalar_role_predicates.hpp): the
// scalar position of each registry predicate, indexed by its identifier; its
// length bounds the predicate identifiers a clause may use.
using ScalarPredicateOrderView = std::span<const uint32_t>;

// Where a clause's canonical text lies in its list's text buffer.
struct ClauseTextSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The clauses of a program while it is built, beside their texts. The texts
// lie end to end in one buffer: a text is only compared, never kept, and a
// heap block per clause cost an allocation to build and a free after the
// sort for each of hundreds of thousands of clauses. The clauses lie in a
// list of their own, so that the emitter sorts them by text in place and
// hands the list on, instead of moving every clause into a second list.
// `clause_id` stays 0 until the emitter numbers the sorted list. The
// buffer's spare room is not charged; each text is, as it is appended.
struct NamedClassClauseList {
    std::vector<rules::DLClause> clauses;
    std::vector<ClauseTextSpan> spans;  // one per clause
    std::string texts;

    size_t size() const { return clauses.size(); }
    bool empty() const { return clauses.empty(); }
    std::string_view text(size_t i) const {
        return std::string_view(texts).substr(static_cast<size_t>(spans[i].offset),
                                              static_cast<size_t>(spans[i].length));
    }
    // Room for one more clause and its span, or the error `message`; a
    // failure leaves the list as it was.
    EncodedStatus reserve_one_more(std::string_view message) {
        TW_TRY_STATUS(lib::reserve_one_more(clauses, message));
        return lib::reserve_one_more(spans, message);
    }
    // Appends within the room reserve_one_more made.
    void push(rules::DLClause&& clause, ClauseTextSpan span) {
        clauses.push_back(std::move(clause));
        spans.push_back(span);
    }
};

// Owned bytes of one clause record while it is built.
inline constexpr uint64_t kNamedClassClauseRecordBytes = 128;

// ---- Atoms and texts ---------------------------------------------------------

// The Atom text of `predicate_id` over the one variable 0 of `sort`.
std::string render_variable_atom(uint32_t predicate_id, rules::ProgramSort sort);
rules::Atom unary_variable_atom(uint32_t predicate_id, uint32_t index, rules::ProgramSort sort);
// An atom over two object variables, first then second.
rules::Atom binary_variable_atom(uint32_t predicate_id, uint32_t first, uint32_t second);
// The same over any two variables of the given sorts.
rules::Atom pair_variable_atom(uint32_t predicate_id, rules::Variable first, rules::Variable second);

// The canonical Atom text of a variable-only argument list under the given
// predicate identifier; "has-key atom key contains a non-variable term" for
// any other term.
EncodedResult<std::string> clause_atom_key(std::span<const rules::Term> arguments, uint32_t predicate_id);

// {"body":[...],"head":[...]} of a variable clause whose sides are already
// in canonical order, each atom under its own predicate identifier.
EncodedResult<std::string> render_variable_clause(std::span<const rules::Atom> body, std::span<const rules::Atom> head);

// ---- One-variable clauses ------------------------------------------------------

// Appends body(x) -> head(x) over variable 0 of `sort`, each side ordered by
// the decimal text of its predicates' scalar positions and without repeats;
// appends nothing when a body predicate is also in the head.
EncodedStatus push_unary_clause(NamedClassClauseList& clauses, std::span<const uint32_t> body_predicates,
                                std::span<const uint32_t> head_predicates, rules::ProgramSort sort,
                                uint32_t provenance_id, ScalarPredicateOrderView scalar_order, NamedClassBudget& budget);

// ---- Generated Boolean clauses ---------------------------------------------------

// A clause of a generated class definition before its predicates are known
// is the collectors' `CompiledGeneratedBooleanClause` (collectors.hpp): class
// operands on both sides, in the order the definition emitter gave, with the
// definition's digest and the generated flag set.
inline constexpr uint64_t kPendingGeneratedBooleanClauseBytes = 88;

// Takes both operand lists; on failure they are released with the call.
EncodedStatus push_generated_boolean_clause(std::vector<handlers::CompiledGeneratedBooleanClause>& pending,
                                            std::vector<ClassOperand>&& body, std::vector<ClassOperand>&& head,
                                            const Digest& provenance, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
