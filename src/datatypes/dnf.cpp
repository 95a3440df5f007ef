// The DNF operations and the recursive compiler over the node tree. The
// compiler's recursion is bounded by max_data_range_depth, checked before
// each descent, so the input cannot drive the stack deeper than the limit.
#include "datatypes/dnf.hpp"

#include <algorithm>

#include "datatypes/iris.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

bool clause_includes(const RangeClause& big, const RangeClause& small) {
    // Both sorted by literal order: merge walk.
    size_t i = 0;
    for (const auto& literal : small.literals) {
        while (i < big.literals.size() && compare_range_literals(big.literals[i], literal) < 0) ++i;
        if (i == big.literals.size() || !same_range_literal(big.literals[i], literal)) return false;
        ++i;
    }
    return true;
}

DatatypeStatus poll_at_multiple(uint64_t size, uint64_t stride, DatatypeControl& control) {
    if (stride == 0 || size % stride == 0) return control.poll();
    return {};
}
}  // namespace

std::strong_ordering compare_range_clauses(const RangeClause& a, const RangeClause& b) {
    size_t n = std::min(a.literals.size(), b.literals.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_range_literals(a.literals[i], b.literals[i]); c != 0) return c;
    return a.literals.size() <=> b.literals.size();
}

ClauseOrContradiction clause_conjunction(const std::vector<RangeLiteral>& a, const std::vector<RangeLiteral>& b) {
    std::map<std::string_view, const RangeLiteral*> by_key;
    for (const auto* side : {&a, &b}) {
        for (const auto& literal : *side) {
            if (std::holds_alternative<UniversalLiteral>(literal.content)) {
                if (literal.positive) continue;
                return std::nullopt;
            }
            auto [it, inserted] = by_key.emplace(literal.atom_key.view(), &literal);
            if (!inserted && it->second->positive != literal.positive) return std::nullopt;
        }
    }
    RangeClause clause;
    clause.literals.reserve(by_key.size());
    for (const auto& [key, literal] : by_key) clause.literals.push_back(clone_range_literal(*literal));
    return clause;
}

DatatypeResult<RangeDnf> to_dnf(std::vector<RangeClause> clauses, uint64_t max_clauses, uint64_t stride,
                                DatatypeControl& control) {
    std::stable_sort(clauses.begin(), clauses.end(),
                     [](const RangeClause& a, const RangeClause& b) { return compare_range_clauses(a, b) < 0; });
    clauses.erase(std::unique(clauses.begin(), clauses.end(),
                              [](const RangeClause& a, const RangeClause& b) { return compare_range_clauses(a, b) == 0; }),
                  clauses.end());
    for (const auto& clause : clauses)
        if (clause.literals.empty()) return RangeDnf{{RangeClause{}}};
    std::vector<RangeClause> result;
    for (auto& clause : clauses) {
        bool absorbed = false;
        for (const auto& kept : result)
            if (clause_includes(clause, kept)) {
                absorbed = true;
                break;
            }
        if (absorbed) continue;
        std::erase_if(result, [&](const RangeClause& kept) { return clause_includes(kept, clause); });
        result.push_back(std::move(clause));
        if (result.size() > max_clauses)
            return fail(datatype_resource_limit_error("max_dnf_clauses", result.size(), max_clauses));
        TW_TRY_STATUS(poll_at_multiple(result.size(), stride, control));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const RangeClause& a, const RangeClause& b) { return compare_range_clauses(a, b) < 0; });
    return RangeDnf{std::move(result)};
}

DatatypeResult<RangeDnf> conjoin_dnf(const RangeDnf& left, const RangeDnf& right, uint64_t max_clauses,
                                     uint64_t stride, DatatypeControl& control) {
    if (left.clauses.empty() || right.clauses.empty()) return RangeDnf{};
    std::vector<RangeClause> product;
    for (const auto& l : left.clauses) {
        for (const auto& r : right.clauses) {
            auto c = clause_conjunction(l.literals, r.literals);
            if (c) {
                product.push_back(std::move(*c));
                if (product.size() > max_clauses)
                    return fail(datatype_resource_limit_error("max_dnf_clauses", product.size(), max_clauses));
            }
            TW_TRY_STATUS(poll_at_multiple(product.size(), stride, control));
        }
    }
    return to_dnf(std::move(product), max_clauses, stride, control);
}

DatatypeResult<RangeDnf> compile_data_range_dnf(RangeCompileContext& context, const DataRangeNode& node, bool negated,
                                                uint64_t depth) {
    const DataRangeWireLimits& limits = context.limits.data_range_wire;
    if (context.nodes != UINT64_MAX) ++context.nodes;
    if (depth > limits.max_data_range_depth)
        return fail(datatype_resource_limit_error("max_data_range_depth", depth, limits.max_data_range_depth));
    if (context.nodes > limits.max_data_range_nodes)
        return fail(datatype_resource_limit_error("max_data_range_nodes", context.nodes, limits.max_data_range_nodes));
    if (context.nodes == 1 || (limits.cancellation_poll_stride != 0 && context.nodes % limits.cancellation_poll_stride == 0))
        TW_TRY_STATUS(context.control.poll());
    const uint64_t next_depth = depth == UINT64_MAX ? depth : depth + 1;
    switch (node.kind) {
        case DataRangeKind::datatype: {
            if (!node.datatype_iri) return fail(datatype_invalid_error("datatype atom has no IRI"));
            auto definition = context.definitions.find(*node.datatype_iri);
            if (definition != context.definitions.end())
                return compile_data_range_dnf(context, definition->second, negated, next_depth);
            return compile_atom(context, node, !negated);
        }
        case DataRangeKind::opaque:
            return fail(unsupported_datatype_semantics_error(node.datatype_iri ? std::optional<std::string_view>(*node.datatype_iri)
                                                                               : std::nullopt));
        case DataRangeKind::restriction:
        case DataRangeKind::enumeration:
            return compile_atom(context, node, !negated);
        case DataRangeKind::complement:
            if (node.operands.size() != 1)
                return fail(datatype_invalid_error("data-range semantic payload fields do not match its kind"));
            return compile_data_range_dnf(context, node.operands[0], !negated, next_depth);
        case DataRangeKind::intersection:
        case DataRangeKind::union_of: {
            const bool conjunctive = (node.kind == DataRangeKind::intersection) != negated;
            RangeDnf accumulator;
            if (conjunctive) accumulator.clauses.push_back(RangeClause{});
            for (const auto& operand : node.operands) {
                TW_TRY_ASSIGN(RangeDnf r, compile_data_range_dnf(context, operand, negated, next_depth));
                if (conjunctive) {
                    TW_TRY_ASSIGN(accumulator, conjoin_dnf(accumulator, r, limits.max_dnf_clauses,
                                                           limits.cancellation_poll_stride, context.control));
                } else {
                    std::vector<RangeClause> clauses = std::move(accumulator.clauses);
                    for (auto& clause : r.clauses) clauses.push_back(std::move(clause));
                    TW_TRY_ASSIGN(accumulator, to_dnf(std::move(clauses), limits.max_dnf_clauses,
                                                      limits.cancellation_poll_stride, context.control));
                }
            }
            return accumulator;
        }
    }
    return compile_atom(context, node, !negated);
}

}  // namespace tarnwick::datatypes
