/*
 * Completes the object nominal bindings of a slice. It finds class symbols by canonical key, adds
 * a binding for each nominal operand of the generated definitions, and puts the whole list into
 * its final form. The collector in the header first fills the vector from the ObjectOneOf nodes,
 * then passes the same vector through these steps. Canonicalizing has to come last, because
 * repeats and conflicts between the two sources show only when both are present.
 */
#include "encoded/named_classes/domains/selected_nominals.hpp"

#include <algorithm>

#include "encoded/named_classes/data_ranges/data_range_operands.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::domains {

// Callers narrow the returned position to u32 and store it as the class symbol, so a symbol's
// position in class_symbols has to be its ID.
EncodedResult<std::optional<uint64_t>> find_class_expression_symbol(std::span<const rules::SymbolValue> class_symbols,
                                                                    std::span<const uint8_t> key,
                                                                    NamedClassBudget& budget) {
    // The data-range search is the same binary search over key-ordered
    // symbols.
    return data_ranges::find_data_range_symbol(class_symbols, key, budget);
}

// Bindings appended before a failure stay in the vector, so the caller has to give it up on error,
// as collect_selected_object_nominals does by returning at once.
EncodedStatus collect_normalized_object_nominals(std::vector<ObjectNominalBinding>& bindings,
                                                 std::span<const rules::SymbolValue> class_symbols,
                                                 std::span<const IndividualSignatureEntry> individual_signature,
                                                 std::span<const GeneratedClassDefinition> class_definitions,
                                                 NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    using lib::encoded_resource_limit_error;
    for (const GeneratedClassDefinition& definition : class_definitions) {
        for (const DefinitionOperand& operand : definition.operands) {
            const auto* nominal = std::get_if<NominalOperand>(&operand);
            if (nominal == nullptr) continue;
            const std::vector<uint32_t>& entities = nominal->members;
            // The list must be non-empty and strictly ascending: 3, 5 passes, while 5, 3 and 3, 3
            // and an empty list are refused.
            bool canonical = !entities.empty();
            for (size_t i = 1; canonical && i < entities.size(); ++i) canonical = entities[i - 1] < entities[i];
            if (!canonical)
                return common::fail(encoded_invariant_error("normalized object nominal entity IDs are not canonical"));
            TW_TRY_ASSIGN(std::optional<uint64_t> position,
                          find_class_expression_symbol(class_symbols, nominal->key, budget));
            // A missing key is an error here, whereas the scan of ObjectOneOf nodes just skips a
            // node whose key is not a class symbol.
            if (!position)
                return common::fail(
                    encoded_invariant_error("normalized object nominal is absent from the class-expression domain"));
            // Four bytes are charged for each ID; the test keeps that multiplication from
            // wrapping.
            if (entities.size() > UINT64_MAX / 4) return common::fail(err_named_class_owned_bytes_overflowed());
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{entities.size()} * 4));
            std::vector<uint32_t> members;
            TW_TRY_STATUS(lib::reserve_exact(members, entities.size(),
                                             "normalized object nominal individual ID allocation failed"));
            for (const uint32_t entity : entities) {
                TW_TRY_STATUS(charge_named_class_lookup(budget, individual_signature.size()));
                const std::optional<uint32_t> individual = individual_of_entity(individual_signature, entity);
                // Members that have no individual symbol are not dropped, since a shorter list
                // would describe a different nominal.
                if (!individual)
                    return common::fail(
                        encoded_invariant_error("normalized object nominal member is absent from the individual signature"));
                members.push_back(*individual);
            }
            // Checked again after translation, because ascending entity IDs give ascending
            // individual IDs only if the signature numbers both in the same order. Comparing
            // member lists later relies on a single order for equal sets.
            for (size_t i = 1; i < members.size(); ++i)
                if (!(members[i - 1] < members[i]))
                    return common::fail(
                        encoded_invariant_error("normalized object nominal individual IDs are not canonical"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32));
            // Tested before the cast, which would otherwise turn position 4294967296 into class 0.
            if (*position > UINT32_MAX)
                return common::fail(encoded_resource_limit_error("normalized object nominal class ID exceeds u32"));
            TW_TRY_STATUS(lib::reserve_one_more(bindings, "normalized object nominal binding allocation failed"));
            bindings.push_back(ObjectNominalBinding{static_cast<uint32_t>(*position), std::move(members)});
        }
    }
    return {};
}

EncodedStatus canonicalize_object_nominal_bindings(std::vector<ObjectNominalBinding>& bindings,
                                                   NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, bindings.size()));
    // Ordering by class and then by members places equal bindings side by side, as std::unique
    // needs, and keeps all bindings of one class together for the conflict check.
    std::sort(bindings.begin(), bindings.end(), [](const ObjectNominalBinding& a, const ObjectNominalBinding& b) {
        if (a.class_symbol != b.class_symbol) return a.class_symbol < b.class_symbol;
        return std::lexicographical_compare(a.members.begin(), a.members.end(), b.members.begin(), b.members.end());
    });
    bindings.erase(std::unique(bindings.begin(), bindings.end()), bindings.end());
    // Equal bindings are already merged, so neighbours with the same class must differ in their
    // members. Class 4 with members 1, 2 listed twice becomes one binding; class 4 with 1, 2 and
    // again with 1, 3 is refused.
    if (has_adjacent_equal_nominal_classes(bindings))
        return common::fail(lib::encoded_invariant_error("object nominal class ID has conflicting individual members"));
    return {};
}

template EncodedResult<std::vector<ObjectNominalBinding>> collect_selected_object_nominals<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>,
    std::span<const IndividualSignatureEntry>, std::span<const GeneratedClassDefinition>, AnonymousScopeMaps,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
