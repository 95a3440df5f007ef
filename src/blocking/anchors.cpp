// Finds anchored tree nodes by one scan of the projection's edges: the rules
// are ordered by role, so an edge costs a search per role label, and the
// ancestor walk stops at the first node already marked, so each node is
// marked once.
#include "blocking/anchors.hpp"

#include <algorithm>
#include <set>

namespace tarnwick::blocking {

namespace {

bool has_labels(LabelSpan labels, const std::vector<uint32_t>& wanted) {
    return std::includes(labels.begin(), labels.end(), wanted.begin(), wanted.end());
}

struct RoleOrder {
    bool operator()(const CountedNeighbourRule& rule, uint32_t role) const { return rule.role_predicate < role; }
    bool operator()(uint32_t role, const CountedNeighbourRule& rule) const { return role < rule.role_predicate; }
};

bool is_tree(const BlockingNodeRecord* record) {
    return record && record->kind == store::NodeKind::tree && record->lifecycle == store::NodeLifecycle::active;
}

}  // namespace

std::vector<NodeHandle> anchored_tree_nodes(const BlockingProjection& projection,
                                            std::span<const CountedNeighbourRule> rules) {
    std::vector<NodeHandle> out;
    if (rules.empty()) return out;
    // The rules come ordered by role, so each label finds its rules by halving.
    auto rules_of = [&rules](uint32_t role) {
        return std::equal_range(rules.begin(), rules.end(), role, RoleOrder{});
    };

    std::vector<NodeHandle> anchored;
    const EdgeLabelTable& edges = projection.edge_roles;
    for (size_t i = 0; i < edges.size(); ++i) {
        const auto& [from, to] = edges.key_at(i);
        if (from == to) continue;
        for (const uint32_t role : edges.labels_at(i)) {
            auto [first, last] = rules_of(role);
            for (auto it = first; it != last; ++it) {
                const CountedNeighbourRule& rule = *it;
                const NodeHandle center = rule.center_is_subject ? from : to;
                const NodeHandle neighbour = rule.center_is_subject ? to : from;
                const BlockingNodeRecord* record = projection.nodes.record(neighbour);
                if (!is_tree(record) || record->parent == center) continue;
                const BlockingNodeRecord* center_record = projection.nodes.record(center);
                if (!center_record || center_record->parent == neighbour) continue;
                if (!has_labels(node_labels(projection.node_concepts, neighbour), rule.neighbour_labels) ||
                    !has_labels(node_labels(projection.node_concepts, center), rule.center_labels))
                    continue;
                anchored.push_back(neighbour);
                break;
            }
        }
    }
    if (anchored.empty()) return out;

    std::set<NodeHandle> marked(anchored.begin(), anchored.end());
    for (const NodeHandle node : anchored) {
        const BlockingNodeRecord* record = projection.nodes.record(node);
        // Parent links point at earlier nodes, so the walk ends; the bound
        // guards a broken projection.
        for (size_t steps = 0; record && record->parent && steps < projection.nodes.size(); ++steps) {
            const NodeHandle parent = *record->parent;
            record = projection.nodes.record(parent);
            if (!is_tree(record) || !marked.insert(parent).second) break;
        }
    }
    out.assign(marked.begin(), marked.end());
    return out;
}

}  // namespace tarnwick::blocking
