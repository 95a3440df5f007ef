// What the class-bearing roots pass makes of one SubClassOf root before it
// touches anything the pass keeps: both operands read, the complex ones
// compiled at their polarities, and the root's provenance digest. It reads
// only the view, the symbols and the signatures and charges only the
// budget it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/class_expressions/class_expressions.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

struct SubclassOperands {
    std::vector<GeneratedClassDefinition> definitions;  // antecedent's, then consequent's
    Digest digest{};
    // An operand has no compiled form in the slice: the root contributes
    // nothing, and was charged only for its operands.
    bool abandoned = false;
    // The budget's counters just before the digest, which the pass's
    // digest memo records.
    uint64_t digest_work_mark = 0;
    uint64_t digest_owned_mark = 0;
};

// The root's node, which must carry `tag` and `arity` fields.
template <class View>
EncodedResult<EncodedNode> read_class_bearing_root(const EncodedView<View>& view, uint32_t node_id, NodeTag tag,
                                                   uint64_t arity, std::string_view shape) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != tag || node.end_field_row < node.first_field_row || node.arity() != arity)
        return common::fail(lib::encoded_invariant_error(std::string(shape) + " root no longer has schema-2 shape"));
    return node;
}

template <class View>
EncodedResult<bool> is_class_literal_operand(const EncodedView<View>& view, const SliceSymbolContext& context,
                                             uint32_t node, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ClassNormalForm form, normalize_class_operand(view, context, node, budget));
    return form.is_literal();
}

template <class View>
EncodedResult<SubclassOperands> compile_subclass_operands(const EncodedView<View>& view,
                                                          const SliceSymbolContext& context,
                                                          const roles::ObjectRoleSignature& objects,
                                                          const roles::DataPropertySignature& data,
                                                          AnonymousScopeMaps maps, const NamespaceBytes& ns,
                                                          uint32_t root, NamedClassBudget& budget) {
    SubclassOperands out;
    TW_TRY_ASSIGN(EncodedNode node, read_class_bearing_root(view, root, NodeTag::SubClassOf, 3, "subclass"));
    TW_TRY_ASSIGN(uint32_t antecedent, read_named_class_node_field(view, node.first_field_row, 0, "subclass antecedent"));
    TW_TRY_ASSIGN(uint32_t consequent, read_named_class_node_field(view, node.first_field_row, 1, "subclass consequent"));
    TW_TRY_ASSIGN(bool antecedent_literal, is_class_literal_operand(view, context, antecedent, budget));
    TW_TRY_ASSIGN(bool consequent_literal, is_class_literal_operand(view, context, consequent, budget));
    if (!antecedent_literal) {
        TW_TRY_ASSIGN(std::optional<std::vector<GeneratedClassDefinition>> definitions,
                      compile_root_class_expression(view, context, objects, data, antecedent,
                                                    DefinitionPolarity::negative, ns, maps, budget));
        if (!definitions) {
            out.abandoned = true;
            return out;
        }
        out.definitions = std::move(*definitions);
    }
    if (!consequent_literal) {
        TW_TRY_ASSIGN(std::optional<std::vector<GeneratedClassDefinition>> definitions,
                      compile_root_class_expression(view, context, objects, data, consequent,
                                                    DefinitionPolarity::positive, ns, maps, budget));
        if (!definitions) {
            out.abandoned = true;
            out.definitions.clear();
            return out;
        }
        TW_TRY_STATUS(lib::reserve_exact(out.definitions, uint64_t{out.definitions.size()} + definitions->size(),
                                         "subclass definition allocation failed"));
        for (GeneratedClassDefinition& definition : *definitions) out.definitions.push_back(std::move(definition));
    }
    out.digest_work_mark = budget.work;
    out.digest_owned_mark = budget.owned;
    TW_TRY_ASSIGN(out.digest, canonical_node_digest_named_class(view, root, maps, budget));
    return out;
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
