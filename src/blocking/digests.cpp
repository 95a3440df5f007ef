// The vocabulary and label-state digests of a blocking projection. An entry's
// bytes are unambiguous as they stand: a node entry's kind name ends in a zero
// byte and "P" announces a parent key, a fact entry carries its arity, and the
// first byte says which kind of entry it is.
#include <array>
#include <optional>
#include <string_view>

#include "blocking/digests.hpp"
#include "common/little_endian.hpp"

namespace tarnwick::blocking {

using common::kBlockingLabelStateTag;
using common::kBlockingVocabularyTag;
using common::sha256_digest;
using common::sha256_finalize;
using common::sha256_tagged_state;
using common::sha256_update;
using common::Sha256Digest;
using common::Sha256State;

namespace {

// The little-endian fields both writers put, over a sink's byte and u32.
template <class Sink>
class FieldWriter {
public:
    // The low half goes first, and each half goes through u32 in little-endian order, so the value
    // 0x0000000100000002 gives the bytes 02 00 00 00 01 00 00 00.
    void u64(uint64_t value) {
        self().u32(static_cast<uint32_t>(value));
        self().u32(static_cast<uint32_t>(value >> 32));
    }
    // Slot and generation both go in, so two handles that share a slot but differ in generation
    // give different bytes.
    void key(NodeHandle key) {
        self().u32(key.slot);
        self().u32(key.generation);
    }
    // Neither a length nor an end mark is written, so the caller must close the text itself, as
    // the node entry does with its zero byte.
    void text(std::string_view text) {
        for (char c : text) self().byte(static_cast<uint8_t>(c));
    }

private:
    // The derived class passes itself as Sink, so byte and u32 are found at compile time without
    // virtual calls.
    Sink& self() { return static_cast<Sink&>(*this); }
};

// The label-state digest runs over tens of thousands of small fields per
// pass: they are gathered in a buffer and hashed a chunk at a time.
class ChunkedWriter : public FieldWriter<ChunkedWriter> {
public:
    explicit ChunkedWriter(Sha256State& hash) : hash_(hash) {}
    void byte(uint8_t value) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = value;
    }
    void u32(uint32_t value) {
        // A field is not split across chunks: with 4093 bytes used only 3 are free, so those 4093
        // are hashed and the field starts the next chunk. Where the chunks end does not show in
        // the digest, because SHA-256 sees one continuous stream.
        if (buffer_.size() - used_ < 4) flush();
        common::store_u32(buffer_.data() + used_, value);
        used_ += 4;
    }
    // Nothing flushes on destruction, so a user must call this after the last field and before
    // finalizing the hash, or the tail of the input is lost.
    void flush() {
        sha256_update(hash_, std::span<const uint8_t>(buffer_.data(), used_));
        used_ = 0;
    }

private:
    Sha256State& hash_;
    std::array<uint8_t, 4096> buffer_;
    size_t used_ = 0;
};

// The count in front marks where one set ends and the next begins: {1},{2,3} is written as
// 1,1,2,2,3 and {1,2},{3} as 2,1,2,1,3. A std::set iterates in ascending order, so equal sets give
// equal bytes.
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

namespace {

// An entry is short enough that its bytes and the padding fit one block.
class EntryBytes : public FieldWriter<EntryBytes> {
public:
    void byte(uint8_t value) { bytes_[used_++] = value; }
    // The fields of one entry must total at most 48 bytes, as neither writer checks the space
    // left. A fact with two arguments takes 1+4+1+16+1 = 23 bytes; a node with a parent takes 27
    // plus its kind name.
    void u32(uint32_t value) {
        common::store_u32(bytes_.data() + used_, value);
        used_ += 4;
    }
    EntryHash hash() const {
        const Sha256Digest digest = sha256_digest(std::span<const uint8_t>(bytes_.data(), used_));
        EntryHash out{};
        for (size_t lane = 0; lane < out.size(); ++lane) {
            uint64_t value = 0;
            // Digest bytes 0 to 7 form lane 0 with byte 0 lowest, bytes 8 to 15 form lane 1, and
            // so on, so the lanes do not depend on the host's byte order.
            for (size_t i = 0; i < 8; ++i) value |= uint64_t(digest[lane * 8 + i]) << (8 * i);
            out[lane] = value;
        }
        return out;
    }

private:
    std::array<uint8_t, 48> bytes_{};
    size_t used_ = 0;
};

}  // namespace

EntryHash blocking_node_entry_hash(const BlockingNodeRecord& record, std::optional<NodeHandle> parent_key) {
    EntryBytes out;
    out.byte('n');
    out.key(record.blocking_key);
    out.u64(record.creation_id);
    out.text(store::node_kind_name(record.kind));
    out.byte(0);
    if (parent_key) {
        out.byte('P');
        out.key(*parent_key);
    } else {
        out.byte('N');
    }
    return out.hash();
}

EntryHash blocking_fact_entry_hash(const RelevantBlockingFact& fact) {
    EntryBytes out;
    out.byte('f');
    out.u32(fact.predicate_id);
    out.byte(fact.arity);
    // The second bound keeps the read inside the key array when the arity is larger; the arity
    // itself has already been written as given.
    for (uint8_t i = 0; i < fact.arity && i < fact.argument_keys.size(); ++i) out.key(fact.argument_keys[i]);
    out.byte(fact.core ? '1' : '0');
    return out.hash();
}

// Unsigned addition wraps and does not depend on order, so entries may be added in any sequence
// and subtract_entry_hash undoes one exactly.
void add_entry_hash(EntryHash& sum, const EntryHash& entry) {
    for (size_t lane = 0; lane < sum.size(); ++lane) sum[lane] += entry[lane];
}

void subtract_entry_hash(EntryHash& sum, const EntryHash& entry) {
    for (size_t lane = 0; lane < sum.size(); ++lane) sum[lane] -= entry[lane];
}

Sha256Digest blocking_label_digest_from_sums(const Sha256Digest& vocabulary_digest, const LabelStateSums& sums) {
    Sha256State hash = sha256_tagged_state(kBlockingLabelStateTag);
    sha256_update(hash, vocabulary_digest);
    ChunkedWriter out(hash);
    // Both counts and all lanes have a fixed width, so the two sums need no separators between
    // them.
    out.u64(sums.nodes);
    for (uint64_t lane : sums.node_sum) out.u64(lane);
    out.u64(sums.facts);
    for (uint64_t lane : sums.fact_sum) out.u64(lane);
    out.flush();
    return sha256_finalize(std::move(hash));
}

ComponentResult<LabelStateSums> compute_blocking_label_sums(const std::vector<NodeHandle>& ordered_nodes,
                                                            const BlockingNodeTable& nodes,
                                                            std::span<const RelevantBlockingFact> facts) {
    LabelStateSums sums;
    for (NodeHandle handle : ordered_nodes) {
        const BlockingNodeRecord* found = nodes.record(handle);
        if (!found) return common::fail(blocking_invariant("ordered blocking node is missing"));
        std::optional<NodeHandle> parent_key;
        if (found->parent) {
            const BlockingNodeRecord* parent = nodes.record(*found->parent);
            if (!parent) return common::fail(blocking_invariant("blocking node parent is missing from projection"));
            // The entry holds the parent's blocking key, not the handle stored in the record, so
            // the parent has to be looked up even though only its key is used.
            parent_key = parent->blocking_key;
        }
        add_entry_hash(sums.node_sum, blocking_node_entry_hash(*found, parent_key));
        ++sums.nodes;
    }
    for (const auto& fact : facts) {
        // Checked before hashing, because the entry hash would leave out the arguments beyond the
        // array instead of failing.
        if (fact.arity > fact.argument_keys.size())
            return common::fail(blocking_invariant("relevant blocking fact arity exceeds its arguments"));
        add_entry_hash(sums.fact_sum, blocking_fact_entry_hash(fact));
        ++sums.facts;
    }
    return sums;
}

ComponentResult<Sha256Digest> compute_blocking_label_digest(const std::vector<NodeHandle>& ordered_nodes,
                                                            const BlockingNodeTable& nodes,
                                                            std::span<const RelevantBlockingFact> facts,
                                                            const std::set<uint32_t>& concept_vocabulary,
                                                            const std::set<uint32_t>& role_vocabulary) {
    TW_TRY_ASSIGN(LabelStateSums sums, compute_blocking_label_sums(ordered_nodes, nodes, facts));
    return blocking_label_digest_from_sums(compute_blocking_vocabulary_digest(concept_vocabulary, role_vocabulary),
                                           sums);
}

}  // namespace tarnwick::blocking
