// Disjointness groups and their linear key; the design note is in the
// header.
#include "encoded/named_classes/handlers/disjoint_classes.hpp"

#include <algorithm>
#include <string_view>

#include "common/sha256.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::handlers {
namespace {

// Turns the members of one disjointness axiom into edges that make a class empty, plus at most one
// group of two or more distinct members. Sorting by key puts repeats side by side; each run of
// equal keys is then dropped, turned into an edge or kept as live. A live owl:Thing replaces the
// group with edges, and otherwise the live members, still in key order, are hashed into the
// identity the group carries. Each allocation and hashing step is charged to the budget before it
// is done.
constexpr std::string_view kLinearDisjointTag = "tarnwick:linear-disjoint-classes:v1";

bool key_less(const DisjointClassMember& a, const DisjointClassMember& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
}

CompiledNamedClassEdge empty_member_edge(ClassOperand literal, uint32_t nothing_id, const Digest& provenance) {
    return CompiledNamedClassEdge{NamedClassEdge{literal, ClassOperand{nothing_id, false}, false}, provenance};
}

}  // namespace

// Hashes the tag, one zero byte and then the member keys in the order given, so callers must pass
// them in key order if equal groups are to get equal digests. The extra work unit in the first
// charge pays for the zero byte.
EncodedResult<Digest> linear_disjoint_classes(std::span<const DisjointClassMember> live, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work_units(budget, kLinearDisjointTag.size() + 1));
    common::Sha256State state;
    common::sha256_update(state, kLinearDisjointTag);
    const uint8_t zero = 0;
    common::sha256_update(state, std::span<const uint8_t>(&zero, 1));
    for (const DisjointClassMember& member : live) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, member.key.size()));
        common::sha256_update(state, std::span<const uint8_t>(member.key));
    }
    return common::sha256_finalize(std::move(state));
}

EncodedResult<DisjointClassOutcome> normalize_disjoint_class_axioms(std::vector<DisjointClassMember> members,
                                                                    uint32_t thing_id, uint32_t nothing_id,
                                                                    const Digest& provenance,
                                                                    NamedClassBudget& budget) {
    const uint64_t n = members.size();
    TW_TRY_ASSIGN(uint64_t live_bytes, lib::owned_bytes_of(lib::kNamedClassStage, n, 32));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, live_bytes));
    TW_TRY_STATUS(charge_named_class_sort(budget, n));
    std::stable_sort(members.begin(), members.end(), key_less);
    uint64_t normalized_bytes = 0;
    if (__builtin_mul_overflow(n, uint64_t{76}, &normalized_bytes))
        return common::fail(lib::encoded_resource_limit_error("normalized disjoint-class allocation overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, normalized_bytes));
    std::vector<DisjointClassMember> live;
    TW_TRY_STATUS(lib::reserve_exact(live, n, "normalized disjoint-class allocation failed"));
    DisjointClassOutcome outcome;
    outcome.provenance = provenance;
    TW_TRY_STATUS(lib::reserve_exact(outcome.edges, n, "duplicate disjoint-class edge allocation failed"));

    for (size_t start = 0; start < members.size();) {
        size_t end = start + 1;
        // Equal keys must mean equal literals, since only the first literal of a run is used from
        // here on.
        while (end < members.size() && members[end].key == members[start].key) {
            if (members[end].literal != members[start].literal)
                return common::fail(
                    lib::encoded_invariant_error("normalized disjoint-class key has conflicting literals"));
            ++end;
        }
        const ClassOperand literal = members[start].literal;
        // Positive owl:Nothing is disjoint from everything, itself included, so it adds no
        // constraint however often it occurs.
        if (!(literal.symbol == nothing_id && !literal.negated)) {
            // A class disjoint from itself is empty, so a repeated member becomes an edge to
            // owl:Nothing and needs no place in the group. With keys A, A, B, C the edge is for A
            // and live is B, C.
            if (end - start == 1) live.push_back(std::move(members[start]));
            else outcome.edges.push_back(empty_member_edge(literal, nothing_id, provenance));
        }
        start = end;
    }

    const auto top = std::find_if(live.begin(), live.end(), [&](const DisjointClassMember& m) {
        return m.literal.symbol == thing_id && !m.literal.negated;
    });
    // Whatever is disjoint from owl:Thing is empty, so every other live member gets an edge and no
    // group is needed. owl:Thing alone yields nothing.
    if (top != live.end()) {
        const uint64_t others = live.size() - 1;
        TW_TRY_ASSIGN(uint64_t top_bytes, lib::owned_bytes_of(lib::kNamedClassStage, others, 44));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, top_bytes));
        // The reservation counts the edges already made for repeats as well as the new ones.
        TW_TRY_STATUS(lib::reserve_exact(outcome.edges, uint64_t{outcome.edges.size()} + others,
                                         "top disjoint-class edge allocation failed"));
        for (auto it = live.begin(); it != live.end(); ++it)
            if (it != top) outcome.edges.push_back(empty_member_edge(it->literal, nothing_id, provenance));
        return outcome;
    }
    // A single remaining member has nothing to be disjoint from; edges from repeats are still
    // returned.
    if (live.size() < 2) return outcome;

    // Equal member lists must carry equal identities, or the collector rejects them when merging.
    TW_TRY_ASSIGN(Digest key, linear_disjoint_classes(live, budget));
    TW_TRY_ASSIGN(uint64_t literal_bytes, lib::owned_bytes_of(lib::kNamedClassStage, live.size(), 8));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, literal_bytes));
    DisjointClasses group;
    TW_TRY_STATUS(lib::reserve_exact(group.members, live.size(), "disjoint-class literal allocation failed"));
    for (const DisjointClassMember& member : live) group.members.push_back(member.literal);
    group.guard_identity = key;
    outcome.group = CompiledDisjointClasses{std::move(group), provenance};
    return outcome;
}

}  // namespace tarnwick::encoded::named_classes::handlers
