// The vocabulary and label-state digests of a blocking projection. Entries
// follow one another without counts: node entries are self-delimiting (the
// kind name ends in a zero byte, "P" announces a parent key) and fact entries
// carry their arity, so the byte stream is unambiguous as it stands.
#include <array>
#include <optional>

#include "blocking/digests.hpp"
#include "common/little_endian.hpp"

namespace tarnwick::blocking {

namespace {

void put_u32(Sha256State& hash, uint32_t value) {
    std::array<uint8_t, 4> bytes;
    common::store_u32(bytes.data(), value);
    sha256_update(hash, bytes);
}

void put_u64(Sha256State& hash, uint64_t value) {
    std::array<uint8_t, 8> bytes;
    common::store_u32(bytes.data(), static_cast<uint32_t>(value));
    common::store_u32(bytes.data() + 4, static_cast<uint32_t>(value >> 32));
    sha256_update(hash, bytes);
}

void put_byte(Sha256State& hash, uint8_t value) { sha256_update(hash, std::span<const uint8_t>(&value, 1)); }

void put_id_set(Sha256State& hash, const std::set<uint32_t>& ids) {
    put_u32(hash, ids.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) put_u32(hash, id);
}

void put_key(Sha256State& hash, NodeHandle key) {
    put_u32(hash, key.slot);
    put_u32(hash, key.generation);
}

}  // namespace

Sha256Digest compute_blocking_vocabulary_digest(const std::set<uint32_t>& concept_vocabulary,
                                                const std::set<uint32_t>& role_vocabulary) {
    Sha256State hash = sha256_tagged_state(kBlockingVocabularyTag);
    put_id_set(hash, concept_vocabulary);
    put_id_set(hash, role_vocabulary);
    return sha256_finalize(std::move(hash));
}

ComponentResult<Sha256Digest> compute_blocking_label_digest(const std::vector<NodeHandle>& ordered_nodes,
                                                            const std::map<NodeHandle, BlockingNodeRecord>& nodes,
                                                            std::span<const RelevantBlockingFact> facts,
                                                            const std::set<uint32_t>& concept_vocabulary,
                                                            const std::set<uint32_t>& role_vocabulary) {
    const Sha256Digest vocabulary = compute_blocking_vocabulary_digest(concept_vocabulary, role_vocabulary);
    std::optional<NodeRecordLookup> built;
    try {
        built.emplace(nodes);
    } catch (const std::bad_alloc&) {
        return common::fail(blocking_allocation_failed("blocking digest node table"));
    }
    const NodeRecordLookup& lookup = *built;
    Sha256State hash = sha256_tagged_state(kBlockingLabelStateTag);
    sha256_update(hash, vocabulary);
    for (NodeHandle handle : ordered_nodes) {
        const BlockingNodeRecord* found = lookup.find(handle);
        if (!found) return common::fail(blocking_invariant("ordered blocking node is missing"));
        const BlockingNodeRecord& record = *found;
        put_key(hash, record.blocking_key);
        put_u64(hash, record.creation_id);
        sha256_update(hash, std::string_view(store::node_kind_name(record.kind)));
        put_byte(hash, 0);
        if (record.parent) {
            const BlockingNodeRecord* parent = lookup.find(*record.parent);
            if (!parent) return common::fail(blocking_invariant("blocking node parent is missing from projection"));
            put_byte(hash, 'P');
            put_key(hash, parent->blocking_key);
        } else {
            put_byte(hash, 'N');
        }
    }
    for (const auto& fact : facts) {
        if (fact.argument_keys.size() > 255)
            return common::fail(blocking_invariant("relevant blocking fact arity exceeds one byte"));
        put_u32(hash, fact.predicate_id);
        put_byte(hash, static_cast<uint8_t>(fact.argument_keys.size()));
        for (NodeHandle key : fact.argument_keys) put_key(hash, key);
        put_byte(hash, fact.core ? '1' : '0');
    }
    return sha256_finalize(std::move(hash));
}

}  // namespace tarnwick::blocking
