/*
 * Combines class terms and data ranges into normalised, budgeted forms. Operands of an
 * intersection or union pass one by one through a bounded append and are then sorted and reduced
 * by structural key, so the result depends on the set of operands and not on their order. The key
 * helpers supply an owned key for a class literal and turn a data-range key back into its symbol
 * position. Limits and charges are tested before the work they cover, and the first failure goes
 * straight back to the caller.
 */
#include "encoded/named_classes/normalized_terms.hpp"

#include "encoded/named_classes/expression_keys.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

// Limit, charge and reserve all come before the move, so on a failure the list has gained no term
// and the caller's term has not been moved from. At a limit of 3, a list that holds 3 terms
// reports a count of 4.
template <class Term>
EncodedStatus push_term(std::vector<Term>& terms, Term&& term, uint64_t limit, std::string_view name, uint64_t bytes,
                        std::string_view failure, NamedClassBudget& budget) {
    if (terms.size() >= limit) return check_named_class_limit(uint64_t{terms.size()} + 1, limit, name);
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
    TW_TRY_STATUS(lib::reserve_one_more(terms, failure));
    terms.push_back(std::move(term));
    return {};
}

// Null for a negated literal and for any literal kind other than atomic_class, since only a plain
// class may be compared with owl:Thing or owl:Nothing. The caller then treats the operand as an
// ordinary term.
const AtomicLiteralTerm* positive_atomic(const NormalizedClassTerm& term) {
    const auto* atomic = std::get_if<AtomicLiteralTerm>(&term.form);
    if (!atomic || atomic->literal.kind != ClassLiteralKind::atomic_class || atomic->literal.negated) return nullptr;
    return atomic;
}

}  // namespace

EncodedStatus push_normalized_class_term(std::vector<NormalizedClassTerm>& terms, NormalizedClassTerm&& term,
                                         NamedClassBudget& budget) {
    // A flat charge per term, however long its key is; normalized_class_literal_key charges key
    // bytes separately.
    return push_term(terms, std::move(term), budget.limits.class_expression_symbol_count, "normalized class term count",
                     192, "normalized class term allocation failed", budget);
}

EncodedStatus push_normalized_data_term(std::vector<NormalizedDataTerm>& terms, NormalizedDataTerm&& term,
                                        NamedClassBudget& budget) {
    return push_term(terms, std::move(term), budget.limits.data_range_symbol_count, "normalized data term count", 104,
                     "normalized data term allocation failed", budget);
}

// Example for a union of A, owl:Nothing and the nested union of A and B: owl:Nothing is set aside,
// A, A, B are collected, the repeat is dropped, and a Boolean over A and B results. With owl:Thing
// among the operands the result is owl:Thing alone.
EncodedResult<NormalizedClassTerm> collect_class_literals(std::span<const EntitySymbol> entities,
                                                          std::vector<NormalizedClassTerm>&& operands,
                                                          bool intersection, NamedClassBudget& budget) {
    const std::string_view neutral_display = intersection ? kThingDisplay : kNothingDisplay;
    const std::string_view absorbing_display = intersection ? kNothingDisplay : kThingDisplay;
    std::optional<NormalizedClassTerm> neutral, absorbing;
    std::vector<NormalizedClassTerm> collected;
    for (NormalizedClassTerm& operand : operands) {
        if (const AtomicLiteralTerm* atomic = positive_atomic(operand)) {
            if (atomic->literal.id >= entities.size())
                return common::fail(lib::encoded_invariant_error("atomic class entity ID is dangling"));
            const std::string_view display = entities[atomic->literal.id].display;
            if (display == neutral_display) {
                // The first neutral operand is kept whole because it becomes the result if nothing
                // else remains.
                if (!neutral) neutral = std::move(operand);
                continue;
            }
            if (display == absorbing_display) {
                if (!absorbing) absorbing = std::move(operand);
                continue;
            }
        }
        // Only one level is unfolded, and nested operands are not tested for owl:Thing,
        // owl:Nothing or a further Boolean. A nested Boolean must therefore arrive already
        // normalised.
        if (auto* boolean = std::get_if<ClassBooleanTerm>(&operand.form); boolean && boolean->intersection == intersection) {
            for (NormalizedClassTerm& nested : boolean->operands)
                TW_TRY_STATUS(push_normalized_class_term(collected, std::move(nested), budget));
            continue;
        }
        TW_TRY_STATUS(push_normalized_class_term(collected, std::move(operand), budget));
    }
    // Tested after the loop, so a dangling ID or an exceeded limit in a later operand is still
    // reported.
    if (absorbing) return std::move(*absorbing);

    TW_TRY_STATUS(charge_named_class_sort(budget, collected.size()));
    // Sorting puts equal keys side by side, which std::unique below relies on, and fixes the
    // operand order that the Boolean's key is built from.
    std::stable_sort(collected.begin(), collected.end(), [](const NormalizedClassTerm& a, const NormalizedClassTerm& b) {
        return key_less(class_expression_operand_slice(a), class_expression_operand_slice(b));
    });
    auto last = std::unique(collected.begin(), collected.end(),
                            [](const NormalizedClassTerm& a, const NormalizedClassTerm& b) {
                                return key_equal(class_expression_operand_slice(a), class_expression_operand_slice(b));
                            });
    collected.erase(last, collected.end());
    // Counted after repeats are gone, so A and A yield A itself, not a Boolean of one operand.
    if (collected.empty()) {
        // Reached when the operand list was empty or held nothing but empty Booleans of the same
        // operator.
        if (!neutral)
            return common::fail(lib::encoded_invariant_error("class Boolean normalization lost every operand"));
        return std::move(*neutral);
    }
    if (collected.size() == 1) return std::move(collected.front());
    ClassBooleanTerm boolean;
    // The key must be encoded before the operands are moved into the Boolean below.
    TW_TRY_ASSIGN(boolean.key, encode_set_key_recursive_class_definition(
                                   intersection, collected,
                                   [](const NormalizedClassTerm& t) -> const StructuralKey& {
                                       return class_expression_operand_slice(t);
                                   },
                                   budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    boolean.operands = std::move(collected);
    boolean.intersection = intersection;
    return NormalizedClassTerm{std::move(boolean)};
}

EncodedResult<StructuralKey> normalized_class_literal_key(std::span<const rules::SymbolValue> symbols,
                                                          uint32_t symbol_id, bool negated, NamedClassBudget& budget) {
    if (symbol_id >= symbols.size())
        return common::fail(lib::encoded_invariant_error("normalized class literal ID is dangling"));
    const std::string& key = symbols[symbol_id].key;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    if (negated) return object_complement_key(bytes, budget);
    // The copy is charged by its length before it is made, so a 40-byte key costs 40 owned bytes.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes.size()));
    StructuralKey copy;
    TW_TRY_STATUS(lib::guard_allocation("normalized class literal key allocation failed",
                                        [&] { copy.assign(bytes.begin(), bytes.end()); }));
    return copy;
}

// The binary search needs the domain's values in ascending key order. The negation takes no part
// in it and is passed through to the result.
EncodedResult<DataRangeOperand> assign_data_range_definition(const rules::SymbolDomain& domain,
                                                             std::span<const uint8_t> range_key, bool negated,
                                                             NamedClassBudget& budget) {
    if (domain.kind != rules::SymbolDomainKind::data_range)
        return common::fail(lib::encoded_invariant_error("data-range definition received the wrong symbol domain"));
    TW_TRY_STATUS(charge_named_class_lookup(budget, domain.values.size()));
    const std::string_view key(reinterpret_cast<const char*>(range_key.data()), range_key.size());
    auto it = std::lower_bound(domain.values.begin(), domain.values.end(), key,
                               [](const rules::SymbolValue& v, std::string_view k) { return std::string_view(v.key) < k; });
    // The search stops at the first key not less than the wanted one, so equality must be tested:
    // among keys a and c, a search for b lands on c and is refused.
    if (it == domain.values.end() || it->key != key)
        return common::fail(lib::encoded_invariant_error("data-range definition base is absent from the symbol domain"));
    const auto position = static_cast<uint64_t>(it - domain.values.begin());
    if (position > UINT32_MAX)
        return common::fail(lib::encoded_resource_limit_error("data-range definition symbol ID exceeds u32"));
    return DataRangeOperand{static_cast<uint32_t>(position), negated};
}

const GeneratedClassDefinition* find_live_record_with_member(const GeneratedClassDefinitions& definitions,
                                                             uint32_t root_node) {
    return definitions.positive_with_root_node(root_node);
}

}  // namespace tarnwick::encoded::named_classes
