// The DNF operations and the recursive compiler over the node tree. The
// compiler's recursion is bounded by max_data_range_depth, checked before
// each descent, so the input cannot drive the stack deeper than the limit.
#include "datatypes/dnf.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>


#include "datatypes/iris.hpp"

namespace tarnwick::datatypes {

namespace {
using common::fail;

DatatypeStatus poll_at_multiple(uint64_t size, uint64_t stride, DatatypeControl& control) {
    if (stride == 0 || size % stride == 0) return control.poll();
    return {};
}

// The kept clauses of an absorption, as a trie over their literal numbers.
// A node's children are ordered by literal number; a node ends at most one
// kept clause. `live` counts the kept clauses at or below a node, so removed
// branches are skipped without being pruned. Searches use explicit stacks:
// clause length is set by the input.
class ClauseTrie {
public:
    // Numbers every literal by its rank in the literal order; equal
    // literals share a number. Literals of one atom share its key text, so
    // the distinct texts are few and only they are ordered.
    void number_literals(const std::vector<RangeClause>& clauses) {
        struct Spelling {
            const char* data;
            size_t size;
            bool positive;
            bool operator==(const Spelling&) const = default;
        };
        struct SpellingHash {
            size_t operator()(const Spelling& s) const {
                return std::hash<const void*>{}(s.data) ^ (s.size * 0x9e3779b97f4a7c15ull) ^ size_t{s.positive};
            }
        };
        auto spelling = [](const RangeLiteral& literal) {
            const std::string_view key = literal.atom_key.view();
            return Spelling{key.data(), key.size(), literal.positive};
        };
        std::unordered_map<Spelling, uint32_t, SpellingHash> number;
        std::vector<const RangeLiteral*> distinct;
        for (const auto& clause : clauses)
            for (const auto& literal : clause.literals)
                if (number.emplace(spelling(literal), 0).second) distinct.push_back(&literal);
        std::stable_sort(distinct.begin(), distinct.end(), [](const RangeLiteral* a, const RangeLiteral* b) {
            return compare_range_literals(*a, *b) < 0;
        });
        uint32_t next = 0;
        for (size_t i = 0; i < distinct.size(); ++i) {
            if (i > 0 && compare_range_literals(*distinct[i - 1], *distinct[i]) != 0) ++next;
            number[spelling(*distinct[i])] = next;
        }
        numbers_.resize(clauses.size());
        for (size_t c = 0; c < clauses.size(); ++c) {
            numbers_[c].reserve(clauses[c].literals.size());
            for (const auto& literal : clauses[c].literals) numbers_[c].push_back(number.at(spelling(literal)));
        }
        nodes_.assign(1, Node{});
    }

    // Whether a kept clause's literals all occur in the clause. The kept
    // literals are matched in order, each against a later literal of the
    // clause, as the merge walk of clause inclusion does.
    bool has_subset_of(size_t index) const {
        const std::vector<uint32_t>& c = numbers_[index];
        std::vector<std::pair<uint32_t, size_t>> stack{{0u, size_t{0}}};  // (node, next position in c)
        while (!stack.empty()) {
            const auto [node, from] = stack.back();
            stack.pop_back();
            const Node& n = nodes_[node];
            if (n.live == 0) continue;
            if (n.clause) return true;
            for (const auto& [literal, child] : n.children) {
                if (nodes_[child].live == 0) continue;
                // The first position at or after `from` holding the literal.
                auto at = std::lower_bound(c.begin() + static_cast<std::ptrdiff_t>(from), c.end(), literal);
                if (at != c.end() && *at == literal) stack.emplace_back(child, static_cast<size_t>(at - c.begin()) + 1);
            }
        }
        return false;
    }

    // Removes every kept clause that includes all literals of the clause;
    // returns how many.
    uint64_t remove_supersets_of(size_t index) {
        const std::vector<uint32_t>& c = numbers_[index];
        std::vector<size_t> found;
        std::vector<std::pair<uint32_t, size_t>> stack{{0u, size_t{0}}};  // (node, literals of c matched)
        while (!stack.empty()) {
            const auto [node, matched] = stack.back();
            stack.pop_back();
            const Node& n = nodes_[node];
            if (n.live == 0) continue;
            if (matched == c.size() && n.clause) found.push_back(*n.clause);
            for (const auto& [literal, child] : n.children) {
                if (nodes_[child].live == 0) continue;
                if (matched == c.size() || literal < c[matched])
                    stack.emplace_back(child, matched);
                else if (literal == c[matched])
                    stack.emplace_back(child, matched + 1);
                else
                    break;  // children ascend: no later child can match
            }
        }
        for (size_t clause : found) erase(clause);
        return found.size();
    }

    void insert(size_t index) {
        uint32_t node = 0;
        ++nodes_[0].live;
        for (uint32_t literal : numbers_[index]) {
            auto& children = nodes_[node].children;
            auto at = std::lower_bound(children.begin(), children.end(), literal,
                                       [](const auto& entry, uint32_t l) { return entry.first < l; });
            uint32_t child;
            if (at != children.end() && at->first == literal) {
                child = at->second;
            } else {
                child = static_cast<uint32_t>(nodes_.size());
                children.insert(at, {literal, child});
                nodes_.emplace_back();
            }
            node = child;
            ++nodes_[node].live;
        }
        nodes_[node].clause = index;
    }

    // The kept clauses' indices, ascending.
    std::vector<size_t> members() const {
        std::vector<size_t> out;
        for (const Node& n : nodes_)
            if (n.clause && n.live > 0) out.push_back(*n.clause);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    struct Node {
        std::vector<std::pair<uint32_t, uint32_t>> children;  // (literal, node), ascending
        std::optional<size_t> clause;
        uint64_t live = 0;
    };

    void erase(size_t index) {
        uint32_t node = 0;
        --nodes_[0].live;
        for (uint32_t literal : numbers_[index]) {
            const auto& children = nodes_[node].children;
            auto at = std::lower_bound(children.begin(), children.end(), literal,
                                       [](const auto& entry, uint32_t l) { return entry.first < l; });
            node = at->second;
            --nodes_[node].live;
        }
        nodes_[node].clause.reset();
    }

    std::vector<std::vector<uint32_t>> numbers_;
    std::vector<Node> nodes_;
};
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
    // Absorption keeps exactly the clauses no other clause is included in.
    // Clauses are taken in order; a clause that includes a kept one is
    // dropped, and the kept clauses that include it are dropped before it is
    // kept, so the kept count rises and falls exactly as a pairwise scan
    // would have it. The kept clauses live in a trie over literal numbers
    // (literals numbered in their order), so both questions are searches
    // that follow only the literals of the clause instead of comparisons
    // with every kept clause.
    ClauseTrie kept;
    kept.number_literals(clauses);
    uint64_t kept_count = 0;
    for (size_t index = 0; index < clauses.size(); ++index) {
        if (kept.has_subset_of(index)) continue;
        kept_count -= kept.remove_supersets_of(index);
        kept.insert(index);
        ++kept_count;
        if (kept_count > max_clauses)
            return fail(datatype_resource_limit_error("max_dnf_clauses", kept_count, max_clauses));
        TW_TRY_STATUS(poll_at_multiple(kept_count, stride, control));
    }
    std::vector<RangeClause> result;
    result.reserve(kept_count);
    for (size_t index : kept.members()) result.push_back(std::move(clauses[index]));
    // Members come out in input order, which is already the clause order.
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
