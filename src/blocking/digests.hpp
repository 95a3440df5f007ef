// The digests of a blocking projection: the vocabulary digest of the plan's
// two predicate sets, and the label-state digest of the projected nodes and
// relevant facts, which starts from it. Equal digests mean equal blocking
// inputs, so a pass can skip work and a validation or a rejected pair can be
// tied to the exact label state it was made under.
//
// The label state is a set of node entries and a set of fact entries, and
// passes change a few of them at a time: each entry is hashed on its own and
// the hashes are summed (four 64-bit lanes, each modulo 2^64), so a pass adds
// and subtracts the entries it changes instead of hashing the whole tableau
// again. The digest hashes the vocabulary digest, the two counts and the two
// sums. A node entry carries its creation ID, so the sums still say in which
// order the nodes were made.
#pragma once

#include <array>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "blocking/projection.hpp"

namespace tarnwick::blocking {

common::Sha256Digest compute_blocking_vocabulary_digest(const std::set<uint32_t>& concept_vocabulary,
                                                        const std::set<uint32_t>& role_vocabulary);

// The hash of a node entry (its key, creation ID, kind and parent key) and of
// a fact entry (predicate, arity, argument keys, core flag).
EntryHash blocking_node_entry_hash(const BlockingNodeRecord& record, std::optional<NodeHandle> parent_key);
EntryHash blocking_fact_entry_hash(const RelevantBlockingFact& fact);
void add_entry_hash(EntryHash& sum, const EntryHash& entry);
void subtract_entry_hash(EntryHash& sum, const EntryHash& entry);

// The label-state digest of a projection from its sums.
common::Sha256Digest blocking_label_digest_from_sums(const common::Sha256Digest& vocabulary_digest,
                                                     const LabelStateSums& sums);

// The sums of creation-ordered nodes and relevant facts, and their digest.
ComponentResult<LabelStateSums> compute_blocking_label_sums(const std::vector<NodeHandle>& ordered_nodes,
                                                            const BlockingNodeTable& nodes,
                                                            std::span<const RelevantBlockingFact> facts);
ComponentResult<common::Sha256Digest> compute_blocking_label_digest(const std::vector<NodeHandle>& ordered_nodes,
                                                                    const BlockingNodeTable& nodes,
                                                                    std::span<const RelevantBlockingFact> facts,
                                                                    const std::set<uint32_t>& concept_vocabulary,
                                                                    const std::set<uint32_t>& role_vocabulary);

}  // namespace tarnwick::blocking
