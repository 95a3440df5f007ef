// The digests of a blocking projection: the vocabulary digest of the plan's
// two predicate sets, and the label-state digest over the creation-ordered
// nodes and the sorted relevant facts, which starts from it. Equal digests
// mean equal blocking inputs, so a pass can skip work and a validation or a
// rejected pair can be tied to the exact label state it was made under.
#pragma once

#include <map>
#include <set>
#include <span>
#include <vector>

#include "blocking/projection.hpp"

namespace tarnwick::blocking {

Sha256Digest compute_blocking_vocabulary_digest(const std::set<uint32_t>& concept_vocabulary,
                                                const std::set<uint32_t>& role_vocabulary);
ComponentResult<Sha256Digest> compute_blocking_label_digest(const std::vector<NodeHandle>& ordered_nodes,
                                                            const BlockingNodeTable& nodes,
                                                            std::span<const RelevantBlockingFact> facts,
                                                            const std::set<uint32_t>& concept_vocabulary,
                                                            const std::set<uint32_t>& role_vocabulary);

}  // namespace tarnwick::blocking
