// Blocking signatures: a node's label summarised as eight sorted predicate
// lists (the half a blocker must match, and the full neighbourhood that
// validation checks) together with the checker kind they were built for; the
// shorter index key candidate blockers are filed under; and the canonical
// byte key that names a signature in the signature cache. Everything here is
// read from a BlockingProjection and nothing touches the store.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "blocking/plan.hpp"
#include "blocking/projection.hpp"

namespace tarnwick::blocking {

// "single", "pairwise", "validated_single", "validated_pairwise".
std::string_view direct_checker_kind_name(DirectCheckerKind kind);

struct BlockingSignature {
    LabelList blocking_node_concepts;
    LabelList blocking_parent_concepts;
    LabelList blocking_from_parent_roles;
    LabelList blocking_to_parent_roles;
    LabelList full_node_concepts;
    LabelList full_parent_concepts;
    LabelList full_from_parent_roles;
    LabelList full_to_parent_roles;
    DirectCheckerKind checker_kind = DirectCheckerKind::single;
    bool operator==(const BlockingSignature&) const = default;
};

// The eight lists in field order.
std::array<const LabelList*, 8> signature_lists(const BlockingSignature& signature);

// Lists 1 to 4 of a signature and its kind; any total order serves.
struct BlockingIndexKey {
    LabelList node_concepts;
    LabelList parent_concepts;
    LabelList from_parent_roles;
    LabelList to_parent_roles;
    DirectCheckerKind checker_kind = DirectCheckerKind::single;
    auto operator<=>(const BlockingIndexKey&) const = default;
};

using BlockingSignatureKey = std::vector<uint8_t>;

inline constexpr std::string_view kBlockingSignatureMagic{"TRNBLK1\0", 8};

bool is_blocking_eligible(DirectCheckerKind kind, bool inverse_roles,
                          const BlockingNodeTable& nodes, NodeHandle node);
ComponentResult<BlockingSignature> build_blocking_signature(DirectCheckerKind kind, bool inverse_roles,
                                                            const BlockingProjection& projection, NodeHandle node);
ComponentResult<BlockingSignature> new_blocking_signature(DirectCheckerKind kind, LabelList blocking_node_concepts,
                                                          LabelList blocking_parent_concepts,
                                                          LabelList blocking_from_parent_roles,
                                                          LabelList blocking_to_parent_roles,
                                                          LabelList full_node_concepts, LabelList full_parent_concepts,
                                                          LabelList full_from_parent_roles,
                                                          LabelList full_to_parent_roles);
BlockingIndexKey blocking_index_key(const BlockingSignature& signature);
// Whether two signatures have equal kinds and equal lists 1 to 4.
bool blocking_halves_equal(const BlockingSignature& a, const BlockingSignature& b);
// Whether the blocking half of `node`'s signature equals `signature`'s, read
// straight from the projection: what blocking_halves_equal says of the
// signature build_blocking_signature would give, without building it. The
// node must be eligible for the signature's kind.
bool blocking_half_matches(const BlockingSignature& signature, const BlockingProjection& projection, NodeHandle node);
BlockingSignatureKey blocking_signature_key(const BlockingSignature& signature);

}  // namespace tarnwick::blocking
