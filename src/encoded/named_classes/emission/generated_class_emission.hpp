// The axioms that define every generated class of a slice, emitted as raw
// pending items once the class-expression symbols exist. A generated class
// G stands for its expression E at one reading: G ⊑ E at the positive one,
// E ⊑ G at the negative one. Edges carry intersections (positive),
// unions (negative) and complements; generated Boolean clauses carry the
// disjunctive sides; restrictions become role constraints whose kind code
// names the restriction and the reading. Items follow the definitions in
// collection order, then each definition's digests, then its operands, so
// that the collectors see the same sequence in every run.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "encoded/named_classes/domains/class_operand_symbols.hpp"
#include "encoded/named_classes/emission/clause_texts.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/normalized_terms.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::emission {

// The pending lists a definition can append to.
struct GeneratedDefinitionItems {
    std::vector<handlers::CompiledNamedClassEdge>& edges;
    std::vector<handlers::CompiledGeneratedBooleanClause>& boolean_clauses;
    std::vector<handlers::CompiledObjectPropertyConstraint>& object_constraints;
    std::vector<handlers::CompiledDataQuantifierConstraint>& data_constraints;
};

inline constexpr uint64_t kPendingEdgeBytes = 44;
inline constexpr uint64_t kPendingConstraintBytes = 64;

// The class operand of one operand of a definition: an atom through the
// class signature, a nominal or a nested generated class by its key.
template <class View>
EncodedResult<ClassOperand> resolve_generated_class_operand(
    const EncodedView<View>& view, std::span<const rules::SymbolValue> class_expressions,
    std::span<const domains::ClassSignatureEntry> class_signature, const DefinitionOperand& operand,
    AnonymousScopeMaps maps, NamedClassBudget& budget) {
    if (const auto* literal = std::get_if<LiteralOperand>(&operand))
        return domains::lookup_atomic_class_operand(view, class_expressions, class_signature, literal->literal, maps,
                                                    budget);
    const bool nominal = std::holds_alternative<NominalOperand>(operand);
    const StructuralKey& key =
        nominal ? std::get<NominalOperand>(operand).key : std::get<GeneratedOperand>(operand).key;
    const bool negated =
        nominal ? std::get<NominalOperand>(operand).negated : std::get<GeneratedOperand>(operand).negated;
    const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
    TW_TRY_ASSIGN(uint32_t symbol,
                  lookup_named_class_symbol(class_expressions, text, budget,
                                            nominal ? "object nominal is absent from the class-expression domain"
                                                    : "generated class symbol disappeared",
                                            nominal ? "object nominal ID exceeds u32" : "generated class ID exceeds u32"));
    return ClassOperand{symbol, negated};
}

// What the emission needs of the slice besides the definitions.
template <class View>
struct GeneratedEmissionInputs {
    const EncodedView<View>& view;
    std::span<const rules::SymbolValue> class_expressions;
    std::span<const domains::ClassSignatureEntry> class_signature;
    const rules::SymbolDomain& data_ranges;
    AnonymousScopeMaps maps;
};

namespace detail {

EncodedStatus append_generated_edge(std::vector<handlers::CompiledNamedClassEdge>& edges, ClassOperand sub,
                                    ClassOperand super, const Digest& digest, std::string_view failed,
                                    NamedClassBudget& budget);
template <class Item>
EncodedStatus append_generated_constraint(std::vector<Item>& list, Item&& item, std::string_view failed,
                                          NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, kPendingConstraintBytes));
    TW_TRY_STATUS(lib::reserve_one_more(list, failed));
    list.push_back(std::move(item));
    return {};
}
EncodedStatus emit_restriction_definition(const GeneratedClassDefinition& d, ClassOperand generated,
                                          std::span<const ClassOperand> operands, const rules::SymbolDomain& data_ranges,
                                          GeneratedDefinitionItems& items, NamedClassBudget& budget);
EncodedStatus emit_boolean_definition(const GeneratedClassDefinition& d, ClassOperand generated,
                                      std::vector<ClassOperand>& operands, GeneratedDefinitionItems& items,
                                      NamedClassBudget& budget);
// The positive readings of minimums, by key, that a minimum counted on the
// left may share its expression with; none when no minimum is counted so.
EncodedResult<std::vector<const GeneratedClassDefinition*>> counted_minimum_twins(
    const GeneratedClassDefinitions& definitions, NamedClassBudget& budget);
// The positive reading of a minimum counted on the left, when the same
// expression has one (among `twins`): its class is below this one.
EncodedStatus emit_counted_minimum_twin(const GeneratedClassDefinition& d, ClassOperand generated,
                                        std::span<const rules::SymbolValue> class_expressions,
                                        const GeneratedClassDefinitions& definitions,
                                        std::span<const GeneratedClassDefinition* const> twins,
                                        GeneratedDefinitionItems& items, NamedClassBudget& budget);

}  // namespace detail

// On failure the lists keep what was appended before it.
template <class View>
EncodedStatus emit_generated_class_definitions(const GeneratedEmissionInputs<View>& in,
                                               const GeneratedClassDefinitions& definitions,
                                               GeneratedDefinitionItems items, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(std::vector<const GeneratedClassDefinition*> twins, detail::counted_minimum_twins(definitions, budget));
    for (const GeneratedClassDefinition& d : definitions) {
        if (!d.data_dependencies.empty())
            return common::fail(lib::encoded_invariant_error(
                "generated class definition retained uncollected data dependencies"));
        TW_TRY_ASSIGN(ClassOperand generated,
                      domains::generated_class_operand(in.class_expressions, d, definitions, budget));
        // Restrictions have at most one operand; Booleans reserve theirs.
        const bool restriction = d.object_self || d.object_quantifier || d.object_cardinality || d.data_quantifier ||
                                 d.data_cardinality;
        std::vector<ClassOperand> operands;
        if (!restriction) {
            uint64_t bytes = 0;
            if (__builtin_mul_overflow(uint64_t{d.operands.size()}, uint64_t{8}, &bytes))
                return common::fail(err_named_class_owned_bytes_overflowed());
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, bytes));
            TW_TRY_STATUS(lib::reserve_exact(operands, d.operands.size(), "generated definition literal allocation failed"));
        } else if (d.operands.size() == 1) {
            TW_TRY_STATUS(lib::reserve_exact(operands, 1, "generated definition literal allocation failed"));
        }
        if (!restriction || d.operands.size() == 1) {
            for (const DefinitionOperand& operand : d.operands) {
                TW_TRY_ASSIGN(ClassOperand resolved,
                              resolve_generated_class_operand(in.view, in.class_expressions, in.class_signature, operand,
                                                              in.maps, budget));
                operands.push_back(resolved);
            }
        }
        if (restriction) {
            TW_TRY_STATUS(detail::emit_restriction_definition(d, generated, operands, in.data_ranges, items, budget));
            TW_TRY_STATUS(
                detail::emit_counted_minimum_twin(d, generated, in.class_expressions, definitions, twins, items, budget));
        } else
            TW_TRY_STATUS(detail::emit_boolean_definition(d, generated, operands, items, budget));
    }
    return {};
}

}  // namespace tarnwick::encoded::named_classes::emission
