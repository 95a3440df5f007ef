// The vocabulary and label-state digests of a blocking projection. Entries
// follow one another without counts: node entries are self-delimiting (the
// kind name ends in a zero byte, "P" announces a parent key) and fact entries
// carry their arity, so the byte stream is unambiguous as it stands.
#include <array>
#include <optional>
#include <string_view>

#include "blocking/digests.hpp"
#include "common/little_endian.hpp"

namespace tarnwick::blocking {

namespace {

// The label-state digest runs over tens of thousands of small fields per
// pass: they are gathered in a buffer and hashed a chunk at a time.
class ChunkedWriter {
public:
    explicit ChunkedWriter(Sha256State& hash) : hash_(hash) {}
    void byte(uint8_t value) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = value;
    }
    void u32(uint32_t value) {
        if (buffer_.size() - used_ < 4) flush();
        common::store_u32(buffer_.data() + used_, value);
        used_ += 4;
    }
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }
    void key(NodeHandle key) {
        u32(key.slot);
        u32(key.generation);
    }
    void text(std::string_view text) {
        for (char c : text) byte(static_cast<uint8_t>(c));
    }
    void flush() {
        sha256_update(hash_, std::span<const uint8_t>(buffer_.data(), used_));
        used_ = 0;
    }

private:
    Sha256State& hash_;
    std::array<uint8_t, 4096> buffer_;
    size_t used_ = 0;
};

void put_id_set(ChunkedWriter& out, const std::set<uint32_t>& ids) {
    out.u32(ids.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) out.u32(id);
}

}  // namespace

Sha256Digest compute_blocking_vocabulary_digest(const std::set<uint32_t>& concept_vocabulary,
                                                const std::set<uint32_t>& role_vocabulary) {
    Sha256State hash = sha256_tagged_state(kBlockingVocabularyTag);
    ChunkedWriter out(hash);
    put_id_set(out, concept_vocabulary);
    put_id_set(out, role_vocabulary);
    out.flush();
    return sha256_finalize(std::move(hash));
}

ComponentResult<Sha256Digest> compute_blocking_label_digest(const std::vector<NodeHandle>& ordered_nodes,
                                                            const BlockingNodeTable& nodes,
                                                            std::span<const RelevantBlockingFact> facts,
                                                            const std::set<uint32_t>& concept_vocabulary,
                                                            const std::set<uint32_t>& role_vocabulary) {
    const Sha256Digest vocabulary = compute_blocking_vocabulary_digest(concept_vocabulary, role_vocabulary);
    Sha256State hash = sha256_tagged_state(kBlockingLabelStateTag);
    sha256_update(hash, vocabulary);
    ChunkedWriter out(hash);
    for (NodeHandle handle : ordered_nodes) {
        const BlockingNodeRecord* found = nodes.record(handle);
        if (!found) return common::fail(blocking_invariant("ordered blocking node is missing"));
        const BlockingNodeRecord& record = *found;
        out.key(record.blocking_key);
        out.u64(record.creation_id);
        out.text(store::node_kind_name(record.kind));
        out.byte(0);
        if (record.parent) {
            const BlockingNodeRecord* parent = nodes.record(*record.parent);
            if (!parent) return common::fail(blocking_invariant("blocking node parent is missing from projection"));
            out.byte('P');
            out.key(parent->blocking_key);
        } else {
            out.byte('N');
        }
    }
    for (const auto& fact : facts) {
        if (fact.arity > fact.argument_keys.size())
            return common::fail(blocking_invariant("relevant blocking fact arity exceeds its arguments"));
        out.u32(fact.predicate_id);
        out.byte(fact.arity);
        for (uint8_t i = 0; i < fact.arity; ++i) out.key(fact.argument_keys[i]);
        out.byte(fact.core ? '1' : '0');
    }
    out.flush();
    return sha256_finalize(std::move(hash));
}

}  // namespace tarnwick::blocking
