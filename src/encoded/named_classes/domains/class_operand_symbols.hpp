// Class operands of axioms: the class-expression symbol (and negation) that
// stands for an operand node. An operand that normalises to a literal has
// the symbol of its atomic class or nominal whatever the position it occurs
// in; a complex operand has a symbol only through the generated class the
// class-bearing roots pass defined for that node at the polarity of its
// position. An operand with neither has no symbol in this slice, which is
// not an error: the handler defers its root.
//
// (Whether a subsumption between two literals holds trivially is the
// companion test of the subclass handler: class_subsumption.hpp.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "encoded/named_classes/class_expressions/class_literals.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::domains {

EncodedError atomic_class_operand_absent_error();

// The class-expression symbol of a literal: an atomic class through the
// class signature (searched by entity, uncharged), a nominal by the
// canonical bytes of its ObjectOneOf node among the symbol keys (charged
// 1 + ceil(log2 n) first). The literal's negation is kept.
template <class View>
EncodedResult<ClassOperand> lookup_atomic_class_operand(const EncodedView<View>& view,
                                                        std::span<const rules::SymbolValue> class_expressions,
                                                        std::span<const ClassSignatureEntry> class_signature,
                                                        const ClassLiteral& literal, AnonymousScopeMaps maps,
                                                        NamedClassBudget& budget) {
    if (literal.kind != ClassLiteralKind::nominal) {
        const auto at = std::lower_bound(
            class_signature.begin(), class_signature.end(), literal.id,
            [](const ClassSignatureEntry& entry, uint32_t entity) { return entry.entity_id < entity; });
        if (at == class_signature.end() || at->entity_id != literal.id)
            return common::fail(atomic_class_operand_absent_error());
        return ClassOperand{at->class_expression_id, literal.negated};
    }
    TW_TRY_ASSIGN(CanonicalBytes bytes, write_canonical_node_named_class(view, literal.id, maps, 0, budget));
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TW_TRY_ASSIGN(uint32_t symbol,
                  lookup_named_class_symbol(class_expressions, key, budget,
                                            "object nominal is absent from the class-expression domain",
                                            "object nominal ID exceeds u32"));
    return ClassOperand{symbol, literal.negated};
}

// The symbol of the generated class a definition stands for, searched by
// its key: "generated class symbol disappeared", "generated class ID
// exceeds u32".
EncodedResult<ClassOperand> generated_class_operand(std::span<const rules::SymbolValue> class_expressions,
                                                    const GeneratedClassDefinition& definition,
                                                    NamedClassBudget& budget);
// The same for a definition of `definitions`: read where the list located
// its class when it did, charged as the search would have been.
EncodedResult<ClassOperand> generated_class_operand(std::span<const rules::SymbolValue> class_expressions,
                                                    const GeneratedClassDefinition& definition,
                                                    const GeneratedClassDefinitions& definitions,
                                                    NamedClassBudget& budget);

// The class operand of an axiom operand at the polarity of its position;
// none when the operand is complex and no definition of that polarity
// stands for its node (the first one collected wins).
template <class View>
EncodedResult<std::optional<ClassOperand>> resolve_class_operand_symbol(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> class_expressions, std::span<const ClassSignatureEntry> class_signature,
    uint32_t node_id, DefinitionPolarity polarity, const GeneratedClassDefinitions& definitions,
    AnonymousScopeMaps maps, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form,
                  class_expressions::normalize_class_literal(view, context, node_id, 0, false, budget));
    if (form.is_literal()) {
        TW_TRY_ASSIGN(ClassOperand operand, lookup_atomic_class_operand(view, class_expressions, class_signature,
                                                                        form.literal, maps, budget));
        return std::optional<ClassOperand>(operand);
    }
    const GeneratedClassDefinition* definition = find_record_of_kind_with_member(definitions, node_id, polarity);
    if (definition == nullptr) return std::optional<ClassOperand>();
    TW_TRY_ASSIGN(ClassOperand operand, generated_class_operand(class_expressions, *definition, definitions, budget));
    return std::optional<ClassOperand>(operand);
}

// The class operand of a DisjointUnion member through its literal only;
// none for a complex member.
template <class View>
EncodedResult<std::optional<ClassOperand>> resolve_disjoint_union_member(
    const EncodedView<View>& view, const SliceSymbolContext& context,
    std::span<const rules::SymbolValue> class_expressions, std::span<const ClassSignatureEntry> class_signature,
    uint32_t node_id, AnonymousScopeMaps maps, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form,
                  class_expressions::normalize_class_literal(view, context, node_id, 0, false, budget));
    if (!form.is_literal()) return std::optional<ClassOperand>();
    TW_TRY_ASSIGN(ClassOperand operand,
                  lookup_atomic_class_operand(view, class_expressions, class_signature, form.literal, maps, budget));
    return std::optional<ClassOperand>(operand);
}

}  // namespace tarnwick::encoded::named_classes::domains
