// Builds blocking signatures from a projection. The validated kinds compare
// only core labels in their blocking half: a provisional block on core labels
// is cheap to find, and the full half lets compiled validation decide whether
// the non-core neighbourhood really is represented.
#include "blocking/signatures.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/little_endian.hpp"

namespace tarnwick::blocking {

namespace {

// Copies a node's labels out of a projection into a signature of eight ascending lists: four for
// the blocking half, four for the full half. The builder checks eligibility, picks the lists for
// the checker kind and hands them to new_blocking_signature, which rejects unsorted ones. A
// finished signature can be cut down to an index key, compared by its blocking half with another
// signature or a node's projected labels, or serialised to bytes. What the blocking half holds for
// each kind is decided both in the builder and in blocking_half_matches, so the two must change
// together.
constexpr std::array<const char*, 8> kListNames = {
    "blocking_node_concepts", "blocking_parent_concepts", "blocking_from_parent_roles", "blocking_to_parent_roles",
    "full_node_concepts",     "full_parent_concepts",     "full_from_parent_roles",     "full_to_parent_roles",
};

// Looks for a neighbouring pair that fails to rise, so {3, 5} passes and {3, 3} does not; lists of
// zero or one label pass.
bool strictly_ascending(const LabelList& list) {
    return std::adjacent_find(list.begin(), list.end(), [](uint32_t a, uint32_t b) { return a >= b; }) == list.end();
}

// The lookup compares the whole handle, so a handle whose slot now holds another generation counts
// as not projected.
bool is_active_tree(const BlockingNodeTable& nodes, NodeHandle node) {
    auto it = nodes.find(node);
    return it != nodes.end() && it->second.kind == store::NodeKind::tree &&
           it->second.lifecycle == store::NodeLifecycle::active;
}

void append_u32(BlockingSignatureKey& out, uint32_t value) {
    uint8_t bytes[4];
    common::store_u32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

// The name is written into the signature key, so renaming a kind changes the key bytes.
std::string_view direct_checker_kind_name(DirectCheckerKind kind) {
    switch (kind) {
        case DirectCheckerKind::single: return "single";
        case DirectCheckerKind::pairwise: return "pairwise";
        case DirectCheckerKind::validated_single: return "validated_single";
        case DirectCheckerKind::validated_pairwise: return "validated_pairwise";
    }
    return "single";
}

// The order must match kListNames and fixes the byte order of the key. The pointers refer into
// `s`, so they are valid only while it lives.
std::array<const LabelList*, 8> signature_lists(const BlockingSignature& s) {
    return {&s.blocking_node_concepts, &s.blocking_parent_concepts, &s.blocking_from_parent_roles,
            &s.blocking_to_parent_roles, &s.full_node_concepts,      &s.full_parent_concepts,
            &s.full_from_parent_roles,   &s.full_to_parent_roles};
}

bool is_blocking_eligible(DirectCheckerKind kind, bool inverse_roles,
                          const BlockingNodeTable& nodes, NodeHandle node) {
    if (!is_active_tree(nodes, node)) return false;
    if (kind == DirectCheckerKind::single) return true;
    const bool validated =
        kind == DirectCheckerKind::validated_single || kind == DirectCheckerKind::validated_pairwise;
    // Without inverse roles the parent's state does not matter here. Otherwise a validated kind
    // falls through to the pairwise rule: a child of a root node is refused, because its parent is
    // not of tree kind.
    if (validated && !inverse_roles) return true;
    const auto& record = nodes.at(node);
    return record.parent && is_active_tree(nodes, *record.parent);
}

ComponentResult<BlockingSignature> new_blocking_signature(DirectCheckerKind kind, LabelList l1, LabelList l2,
                                                          LabelList l3, LabelList l4, LabelList l5, LabelList l6,
                                                          LabelList l7, LabelList l8) {
    BlockingSignature s{std::move(l1), std::move(l2), std::move(l3), std::move(l4),
                        std::move(l5), std::move(l6), std::move(l7), std::move(l8), kind};
    // Taken after the lists have moved into `s`, so the check reads the stored lists; the error
    // names the first bad one.
    const auto lists = signature_lists(s);
    for (size_t i = 0; i < lists.size(); ++i)
        if (!strictly_ascending(*lists[i]))
            return common::fail(blocking_invalid(std::string(kListNames[i]) + " must be sorted and unique"));
    return s;
}

ComponentResult<BlockingSignature> build_blocking_signature(DirectCheckerKind kind, bool inverse_roles,
                                                            const BlockingProjection& projection, NodeHandle node) {
    if (!is_blocking_eligible(kind, inverse_roles, projection.nodes, node))
        return common::fail(blocking_invalid("node is not eligible for the selected direct blocking checker"));
    try {
        // Copies the labels, since the spans point into the projection's tables and the signature
        // must own its lists.
        auto list = [](LabelSpan labels) { return LabelList(labels.begin(), labels.end()); };
        const LabelList concepts = list(node_labels(projection.node_concepts, node));
        // Returns before the parent lookup because this kind is eligible without a parent. Both
        // halves hold the node's own concepts.
        if (kind == DirectCheckerKind::single)
            return new_blocking_signature(kind, concepts, {}, {}, {}, concepts, {}, {}, {});
        auto it = projection.nodes.find(node);
        // Still needed after the eligibility check, which does not look at the parent for
        // validated kinds without inverse roles.
        if (it == projection.nodes.end() || !it->second.parent)
            return common::fail(blocking_invariant("tree blocking signature requires a parent"));
        const NodeHandle parent = *it->second.parent;
        const LabelList parent_concepts = list(node_labels(projection.node_concepts, parent));
        // Edge keys are directed, so the two directions are separate entries; an unlabelled one
        // gives an empty list.
        const LabelList from_parent = list(edge_labels(projection.edge_roles, parent, node));
        const LabelList to_parent = list(edge_labels(projection.edge_roles, node, parent));
        switch (kind) {
            case DirectCheckerKind::pairwise:
                return new_blocking_signature(kind, concepts, parent_concepts, from_parent, to_parent, concepts,
                                              parent_concepts, from_parent, to_parent);
            case DirectCheckerKind::validated_single:
                // With concepts {2, 5, 9} of which only 5 is core, the blocking half holds {5} and
                // the full half {2, 5, 9}.
                return new_blocking_signature(kind, list(node_labels(projection.core_node_concepts, node)), {}, {}, {},
                                              concepts, parent_concepts, from_parent, to_parent);
            case DirectCheckerKind::validated_pairwise:
            default:
                // Adds the parent's core concepts to the blocking half; the roles appear only in
                // the full half.
                return new_blocking_signature(kind, list(node_labels(projection.core_node_concepts, node)),
                                              list(node_labels(projection.core_node_concepts, parent)), {}, {},
                                              concepts,
                                              parent_concepts, from_parent, to_parent);
        }
    } catch (const std::exception& thrown) {
        // Only allocation failures become a result; other exceptions pass on unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(blocking_allocation_failed("blocking signature"));
    }
}

// Signatures that differ only in their full halves get equal keys.
BlockingIndexKey blocking_index_key(const BlockingSignature& s) {
    return BlockingIndexKey{s.blocking_node_concepts, s.blocking_parent_concepts, s.blocking_from_parent_roles,
                            s.blocking_to_parent_roles, s.checker_kind};
}

bool blocking_halves_equal(const BlockingSignature& a, const BlockingSignature& b) {
    return a.checker_kind == b.checker_kind && a.blocking_node_concepts == b.blocking_node_concepts &&
           a.blocking_parent_concepts == b.blocking_parent_concepts &&
           a.blocking_from_parent_roles == b.blocking_from_parent_roles &&
           a.blocking_to_parent_roles == b.blocking_to_parent_roles;
}

// Compares against the projection's spans in place, without building a signature for the node.
// Eligibility is not checked here.
bool blocking_half_matches(const BlockingSignature& signature, const BlockingProjection& projection, NodeHandle node) {
    auto same = [](const LabelList& list, LabelSpan labels) {
        return std::equal(list.begin(), list.end(), labels.begin(), labels.end());
    };
    const DirectCheckerKind kind = signature.checker_kind;
    const bool validated =
        kind == DirectCheckerKind::validated_single || kind == DirectCheckerKind::validated_pairwise;
    const NodeLabelTable& concepts = validated ? projection.core_node_concepts : projection.node_concepts;
    if (!same(signature.blocking_node_concepts, node_labels(concepts, node))) return false;
    if (kind == DirectCheckerKind::single || kind == DirectCheckerKind::validated_single) return true;
    auto it = projection.nodes.find(node);
    if (it == projection.nodes.end() || !it->second.parent) return false;
    const NodeHandle parent = *it->second.parent;
    if (!same(signature.blocking_parent_concepts, node_labels(concepts, parent))) return false;
    // The builder leaves this kind's blocking role lists empty, so comparing them would reject
    // every node with a labelled parent edge.
    if (kind == DirectCheckerKind::validated_pairwise) return true;
    return same(signature.blocking_from_parent_roles, edge_labels(projection.edge_roles, parent, node)) &&
           same(signature.blocking_to_parent_roles, edge_labels(projection.edge_roles, node, parent));
}

// Each list is preceded by its length, so {1}, {2, 3} and {1, 2}, {3} give different bytes.
BlockingSignatureKey blocking_signature_key(const BlockingSignature& signature) {
    BlockingSignatureKey out;
    const std::string_view name = direct_checker_kind_name(signature.checker_kind);
    // The extra byte is the zero after the name. Each list takes four bytes for its count and four
    // per label, so three labels take 16.
    size_t total = kBlockingSignatureMagic.size() + name.size() + 1;
    for (const LabelList* list : signature_lists(signature)) total += 4 + 4 * list->size();
    out.reserve(total);
    // Byte by byte: g++ 12 at -O3 misreads a range insert into the reserved
    // buffer as an overflow.
    for (char c : kBlockingSignatureMagic) out.push_back(static_cast<uint8_t>(c));
    for (char c : name) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
    for (const LabelList* list : signature_lists(signature)) {
        append_u32(out, list->size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(list->size()));
        for (uint32_t id : *list) append_u32(out, id);
    }
    return out;
}

}  // namespace tarnwick::blocking
