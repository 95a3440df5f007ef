// Clause texts and one-variable clauses. The term and atom writers are the
// shared ones of encoded/clause_canonical, so a named-class text and a role
// text of the same clause are the same bytes.
#include "encoded/named_classes/emission/clause_texts.hpp"

#include <algorithm>
#include <utility>

#include "common/checked.hpp"
#include "common/small_vector.hpp"
#include "encoded/clause_canonical.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::named_classes::emission {

using handlers::CompiledGeneratedBooleanClause;

namespace {

using rules::Atom;
using rules::Term;
using rules::Variable;

// Shorthands for the two kinds of failure raised here: `invariant` for inputs that break a rule
// the code relies on, `resource` for sizes that do not fit.
EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
EncodedError resource(std::string_view message) { return lib::encoded_resource_limit_error(message); }

}  // namespace

// ---- Atoms and texts ---------------------------------------------------------

std::string render_variable_atom(uint32_t predicate_id, rules::ProgramSort sort) {
    // The atom is built on variable 0, the same index that push_unary_clause gives its atoms.
    std::string out;
    append_atom_text(out, unary_variable_atom(predicate_id, 0, sort));
    return out;
}

rules::Atom unary_variable_atom(uint32_t predicate_id, uint32_t index, rules::ProgramSort sort) {
    Atom atom;
    atom.predicate_id = predicate_id;
    atom.arguments.push_back(Variable{index, sort});
    return atom;
}

// Both variables get the object sort; a pair with another sort has to go through
// pair_variable_atom, which takes its variables ready made.
rules::Atom binary_variable_atom(uint32_t predicate_id, uint32_t first, uint32_t second) {
    return pair_variable_atom(predicate_id, Variable{first, rules::ProgramSort::object},
                              Variable{second, rules::ProgramSort::object});
}

rules::Atom pair_variable_atom(uint32_t predicate_id, rules::Variable first, rules::Variable second) {
    Atom atom;
    atom.predicate_id = predicate_id;
    atom.arguments.push_back(first);
    atom.arguments.push_back(second);
    return atom;
}

// Renders a single atom from its parts. The arguments are checked first, so a term that is not a
// variable gives an error and no partial key.
EncodedResult<std::string> clause_atom_key(std::span<const rules::Term> arguments, uint32_t predicate_id) {
    for (const Term& term : arguments)
        if (!std::holds_alternative<Variable>(term))
            return common::fail(invariant("has-key atom key contains a non-variable term"));
    std::string key;
    // Copying the terms and growing the string can both allocate, so they run inside the guard,
    // which reports failure as a status. The key is declared outside so that it outlives the
    // lambda.
    TW_TRY_STATUS(lib::guard_allocation("has-key atom key allocation failed", [&] {
        Atom keyed;
        keyed.predicate_id = predicate_id;
        for (const Term& term : arguments) keyed.arguments.push_back(term);
        append_atom_text(key, keyed);
    }));
    return key;
}

EncodedResult<std::string> render_variable_clause(std::span<const rules::Atom> body,
                                                  std::span<const rules::Atom> head) {
    // The writer's atom texts are ASCII, so only the terms can be refused.
    for (const std::span<const Atom> side : {body, head})
        for (const Atom& atom : side)
            for (const Term& term : atom.arguments)
                if (!std::holds_alternative<Variable>(term))
                    return common::fail(invariant("has-key atom key contains a non-variable term"));
    // Both sides go to the writer in the order given: unlike push_unary_clause, this function does
    // not sort atoms, drop repeats or look for tautologies.
    std::string text;
    TW_TRY_STATUS(lib::guard_allocation("has-key atom key allocation failed",
                                        [&] { rules::IrJsonWriter(text).rule_key(body, head); }));
    return text;
}

// ---- One-variable clauses ------------------------------------------------------

EncodedStatus push_unary_clause(NamedClassClauseList& clauses, std::span<const uint32_t> body_predicates,
                                std::span<const uint32_t> head_predicates, rules::ProgramSort sort,
                                uint32_t provenance_id, ScalarPredicateOrderView scalar_order, NamedClassBudget& budget) {
    // Widened to 64 bits before adding. The copies cost four bytes per listed predicate, repeats
    // included: two in the body and one in the head charge 12 bytes.
    const uint64_t listed = uint64_t{body_predicates.size()} + head_predicates.size();
    auto copy_bytes = common::checked_mul(listed, uint64_t{4});
    if (!copy_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *copy_bytes));
    // Most clauses list one to three predicates a side: kept inline, the
    // working copies cost no heap block.
    common::SmallVector<uint32_t, 8> body;
    common::SmallVector<uint32_t, 8> head;
    TW_TRY_STATUS(lib::guard_allocation("named-class clause allocation failed", [&] {
        body.assign(body_predicates.begin(), body_predicates.end());
        head.assign(head_predicates.begin(), head_predicates.end());
    }));
    // This must come before the sort, because the comparison indexes `scalar_order` with the
    // predicate identifiers and has no bounds check of its own.
    for (const auto* list : {&body, &head})
        for (uint32_t p : *list)
            if (p >= scalar_order.size()) return common::fail(invariant("clause scalar predicate mapping is incomplete"));

    // The decimal text of the scalar position orders the atoms; a position
    // shared by two predicates (which the registry never gives) falls back
    // on the identifier, so that repeats still meet as neighbours.
    auto by_scalar_text = [&](uint32_t a, uint32_t b) {
        // Text order is not numeric order: position 10 sorts before position 9, because the
        // character 1 comes before 9.
        const auto c = compare_decimal_text(scalar_order[a], scalar_order[b]);
        if (c != 0) return c < 0;
        return a < b;
    };
    // Each side becomes a sorted set. std::unique removes only adjacent repeats, so it depends on
    // the sort: a body of 7, 3, 7 keeps one 7 and one 3.
    for (auto* list : {&body, &head}) {
        std::sort(list->begin(), list->end(), by_scalar_text);
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    // A predicate on both sides makes the clause a tautology, and since every atom has the same
    // variable, comparing identifiers is enough. The call then succeeds without appending
    // anything, so callers cannot count clauses by successful calls.
    for (uint32_t p : body)
        if (std::find(head.begin(), head.end(), p) != head.end()) return {};

    // The text is charged before it is written: its length follows from the
    // predicates' decimal lengths alone.
    const Variable variable[1] = {Variable{0, sort}};
    // The frame is counted once, then each atom, plus one separator for every atom after the first
    // on its side. Three body atoms and two head atoms add 2 + 1 = 3 separators.
    uint64_t text_length = kVariableRuleKeyFrameLength;
    for (const auto* list : {&body, &head})
        for (size_t i = 0; i < list->size(); ++i)
            text_length += variable_atom_text_length((*list)[i], variable) + (i ? 1 : 0);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kNamedClassClauseRecordBytes));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, text_length));
    // Written straight into the list's buffer; a failure before the record
    // is appended leaves the buffer as it was.
    std::string& text = clauses.texts;
    // An offset stays valid when the string reallocates as it grows; a pointer or view into it
    // would not.
    const size_t text_offset = text.size();
    // The destructor runs on every early return below, including those of the TRY macros, and cuts
    // the text back to its old length unless `kept` is set.
    struct TakeBack {
        std::string& text;
        size_t offset;
        bool kept = false;
        ~TakeBack() {
            if (!kept) text.resize(offset);
        }
    } take_back{text, text_offset};
    auto write_text = [&] {
        rules::IrJsonWriter(text).rule_key(body, head, [&](rules::IrJsonWriter& w, uint32_t predicate) {
            w.variable_atom(predicate, variable);
        });
    };
    TW_TRY_STATUS(lib::guard_allocation("named-class clause allocation failed", write_text));
    // The record's payload is 44 bytes per atom, 4 per join-order entry and 4 for the provenance
    // identifier. With two body atoms and one head atom that is 132 + 8 + 4 = 144.
    auto atom_bytes = common::checked_mul(uint64_t{body.size()} + head.size(), uint64_t{44});
    auto join_bytes = common::checked_mul(uint64_t{body.size()}, uint64_t{4});
    std::optional<uint64_t> payload;
    if (atom_bytes && join_bytes) payload = common::checked_add(*atom_bytes, *join_bytes);
    if (payload) payload = common::checked_add(*payload, uint64_t{4});
    if (!payload) return common::fail(resource("named-class clause payload size overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *payload));
    TW_TRY_STATUS(clauses.reserve_one_more("named-class clause allocation failed"));
    // The join-order loop counts in 32 bits; with a larger body its counter would wrap and the
    // loop would never end.
    if (body.size() > UINT32_MAX) return common::fail(resource("named-class join order exceeds u32"));

    rules::DLClause clause;
    TW_TRY_STATUS(lib::guard_allocation("named-class clause allocation failed", [&] {
        // Atoms follow the sorted sides, so the record agrees with the text already written. The
        // join order is simply the body positions in turn, such as 0, 1, 2 for three atoms.
        for (uint32_t p : body) clause.body.push_back(unary_variable_atom(p, 0, sort));
        for (uint32_t p : head) clause.head.push_back(unary_variable_atom(p, 0, sort));
        for (uint32_t k = 0; k < body.size(); ++k) clause.join_order.push_back(k);
        clause.provenance_ids.push_back(provenance_id);
    }));
    // The span covers exactly what this call added to the shared buffer.
    clauses.push(std::move(clause), ClauseTextSpan{text_offset, text.size() - text_offset});
    // Set only once the list holds the record; setting it earlier could leave text in the buffer
    // that no record refers to.
    take_back.kept = true;
    return {};
}

// ---- Generated Boolean clauses ---------------------------------------------------

EncodedStatus push_generated_boolean_clause(std::vector<CompiledGeneratedBooleanClause>& pending,
                                            std::vector<ClassOperand>&& body, std::vector<ClassOperand>&& head,
                                            const Digest& provenance, NamedClassBudget& budget) {
    // The operands are taken over before anything can fail, so the caller's vectors are emptied
    // even when the charge or the reservation is refused.
    std::vector<ClassOperand> owned_body = std::move(body);
    std::vector<ClassOperand> owned_head = std::move(head);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingGeneratedBooleanClauseBytes));
    // Room is made under the guard, before the item is built, so an allocation failure comes back
    // as a status and leaves no half-filled entry in `pending`.
    TW_TRY_STATUS(lib::reserve_one_more(pending, "generated Boolean clause allocation failed"));
    CompiledGeneratedBooleanClause item;
    item.content.body = std::move(owned_body);
    item.content.head = std::move(owned_head);
    item.content.generated = true;
    item.provenance = provenance;
    pending.push_back(std::move(item));
    return {};
}

}  // namespace tarnwick::encoded::named_classes::emission
