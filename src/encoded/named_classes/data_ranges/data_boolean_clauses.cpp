/*
 * Appends one clause to a list after charging the budget for its size.
 */
#include "encoded/named_classes/data_ranges/data_boolean_clauses.hpp"

#include "common/checked.hpp"

namespace tarnwick::encoded::named_classes::data_ranges {

EncodedStatus push_data_boolean_clause(std::vector<DataBooleanClause>& clauses, std::vector<DataRangeOperand>&& body,
                                       std::vector<DataRangeOperand>&& head, const Digest& provenance, bool generated,
                                       NamedClassBudget& budget) {
    // Two body literals and one head literal give 3 * 8 + 88 = 112 bytes. Each step runs only if
    // the one before did not overflow.
    auto literals = common::checked_add(uint64_t{body.size()}, uint64_t{head.size()});
    if (literals) literals = common::checked_mul(*literals, uint64_t{8});
    if (literals) literals = common::checked_add(*literals, uint64_t{88});
    if (!literals) return common::fail(lib::encoded_resource_limit_error("data Boolean clause allocation overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *literals));
    // Room is reserved before the moves below, so a failed charge or reservation leaves the
    // caller's body and head intact.
    TW_TRY_STATUS(lib::reserve_one_more(clauses, "data Boolean clause allocation failed"));
    clauses.push_back(DataBooleanClause{std::move(body), std::move(head), provenance, generated});
    return {};
}

}  // namespace tarnwick::encoded::named_classes::data_ranges
