// Contribution lists, deferred structural contexts and the fingerprint merge.
// Every byte fed to a hash is charged as work first, so that a huge merge
// stays bounded and polls its checkpoint like the traversals before it.
#include "encoded/fingerprints.hpp"

#include <algorithm>
#include <cstring>

#include "common/checked.hpp"

namespace tarnwick::encoded {

using lib::encoded_resource_limit_error;
using lib::encoded_view_invalid_error;

lib::StageError fingerprint_error(FingerprintBudget& budget, lib::EncodedError error) {
    return lib::stage_error(budget.stashed_error, std::move(error));
}

namespace {

// A failure of the stage's own: reported unless a checkpoint error is parked.
lib::StageStatus fail_fingerprint(FingerprintBudget& budget, std::string_view message) {
    return common::fail(fingerprint_error(budget, encoded_resource_limit_error(message)));
}

}  // namespace

// The list is accounted as if it grew by exactly one slot per item (24 owned
// bytes each); the storage itself grows geometrically, so a slice of many
// roots costs linear time, not quadratic.
lib::StageStatus push_fingerprint_contribution(ContributionList& list, CanonicalBytes&& bytes,
                                                FingerprintBudget& budget) {
    // The charge comes before the push, so a refused budget leaves the list unchanged.
    TW_TRY_STATUS(lib::stage_result(budget.stashed_error, charge_fingerprint_owned_bytes(budget, 24)));
    if (!lib::try_allocation([&] { list.push_back(std::move(bytes)); }))
        return fail_fingerprint(budget, "fingerprint contribution allocation failed");
    return {};
}

// ---- Deferred structural contexts ---------------------------------------------

EncodedResult<uint64_t> read_leb128_u64(std::span<const uint8_t> buffer, uint64_t& cursor, std::string_view label) {
    const std::string text(label);
    uint64_t value = 0;
    uint64_t at = cursor;
    for (int k = 0;; ++k) {
        if (at >= buffer.size()) return common::fail(encoded_view_invalid_error(text + " is truncated"));
        const uint8_t b = buffer[at++];
        // Nine bytes have filled 63 bits, so the tenth may hold just the top bit. A tenth byte
        // above 1 would lose bits or ask for an eleventh, which is also what ends this loop that
        // has no condition of its own.
        if (k == 9) {
            if (b > 1) return common::fail(encoded_view_invalid_error(text + " varint overflows u64"));
            value |= uint64_t(b) << 63;
            if (b == 0) return common::fail(encoded_view_invalid_error(text + " varint is noncanonical"));
            break;
        }
        value |= uint64_t(b & 0x7f) << (7 * k);
        if ((b & 0x80) == 0) {
            // A last byte of zero adds nothing: 80 00 would read as 0, just as 00 does. Refusing
            // it leaves one encoding per value, which matters because these bytes are compared and
            // hashed as they stand. The test on k lets a lone 00 mean zero.
            if (k > 0 && b == 0) return common::fail(encoded_view_invalid_error(text + " varint is noncanonical"));
            break;
        }
    }
    cursor = at;
    return value;
}

// Returns a view into the buffer, not a copy, so the buffer must outlive the result. The cursor
// passes the payload only once both the length and the payload have been checked.
EncodedResult<std::span<const uint8_t>> read_length_prefixed_bytes(std::span<const uint8_t> buffer, uint64_t& cursor,
                                                                   std::string_view label) {
    uint64_t at = cursor;
    TW_TRY_ASSIGN(uint64_t n, read_leb128_u64(buffer, at, label));
    // Without this test a huge length would wrap the sum below: at = 5 with n = UINT64_MAX gives
    // 4, which would pass the bounds check.
    if (at > UINT64_MAX - n) return common::fail(encoded_resource_limit_error(std::string(label) + " end overflowed"));
    if (at + n > buffer.size()) return common::fail(encoded_view_invalid_error(std::string(label) + " is truncated"));
    cursor = at + n;
    return buffer.subspan(at, n);
}

namespace {

bool bytes_equal(std::span<const uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

EncodedError not_sha256_error() {
    return encoded_view_invalid_error("deferred structural context fingerprint is not schema-2 SHA-256");
}

}  // namespace

// Checks the whole layout and returns no data: the domain and a zero byte, the framed kind word, a
// count, then that many framed records. A record is a framed algorithm name, a schema varint and
// 32 raw digest bytes. A valid overlay is therefore 37 + 8 + 1 + 41 = 87 bytes long.
EncodedStatus decode_deferred_structural_context(StructuralContextKind kind, std::span<const uint8_t> bytes) {
    const size_t tag_size = kStructuralContextDomain.size() + 1;
    // The lower size bound has to be tested first, because the comparison reads the full domain
    // length and the last test reads the byte after it.
    if (bytes.size() < tag_size || bytes.size() > kStructuralContextMaxBytes ||
        std::memcmp(bytes.data(), kStructuralContextDomain.data(), kStructuralContextDomain.size()) != 0 ||
        bytes[tag_size - 1] != 0)
        return common::fail(encoded_view_invalid_error("deferred structural context has an invalid domain or size"));
    uint64_t cursor = tag_size;
    TW_TRY_ASSIGN(auto word, read_length_prefixed_bytes(bytes, cursor, "structural context kind"));
    const bool overlay = kind == StructuralContextKind::overlay;
    if (!bytes_equal(word, overlay ? "overlay" : "composite"))
        return common::fail(
            encoded_view_invalid_error("deferred structural context kind does not match its canonical bytes"));
    TW_TRY_ASSIGN(uint64_t count, read_leb128_u64(bytes, cursor, "structural context fingerprint count"));
    // An overlay rests on exactly one fingerprint, a composite on 2 to 1024. The bound also limits
    // the loop below before any record is read.
    if (overlay ? count != 1 : (count < 2 || count > 1024))
        return common::fail(encoded_view_invalid_error("deferred structural context has an invalid fingerprint count"));
    std::span<const uint8_t> previous;
    for (uint64_t i = 0; i < count; ++i) {
        TW_TRY_ASSIGN(auto record, read_length_prefixed_bytes(bytes, cursor, "structural context fingerprint"));
        // This cursor counts from the start of the record, not of the whole context, so the inner
        // reads cannot run past the record's own frame.
        uint64_t inner = 0;
        TW_TRY_ASSIGN(auto algorithm, read_length_prefixed_bytes(record, inner, "structural context fingerprint algorithm"));
        if (!bytes_equal(algorithm, "sha256")) return common::fail(not_sha256_error());
        TW_TRY_ASSIGN(uint64_t schema, read_leb128_u64(record, inner, "structural context fingerprint schema"));
        if (schema != 2) return common::fail(not_sha256_error());
        // The digest has no length prefix of its own: whatever the record holds after the schema
        // must be exactly 32 bytes, which rules out both short digests and extra data.
        if (record.size() - inner != 32) return common::fail(not_sha256_error());
        // Only a record that sorts before its predecessor is refused. Equal neighbours pass, so a
        // composite may name the same fingerprint twice.
        if (!overlay && i > 0 &&
            bytes_less(record, previous))
            return common::fail(
                encoded_view_invalid_error("deferred composite structural context is not canonically ordered"));
        previous = record;
    }
    // Leftover bytes would let two different byte strings describe the same context, and the
    // context's bytes go into the structural hash.
    if (cursor != bytes.size())
        return common::fail(encoded_view_invalid_error("deferred structural context has trailing bytes"));
    return {};
}

// Takes the bytes over before checking them, so the caller's vector is empty afterwards even when
// the context is rejected.
EncodedResult<DeferredStructuralContext> parse_deferred_structural_context(StructuralContextKind kind,
                                                                           std::vector<uint8_t>&& bytes) {
    std::vector<uint8_t> owned = std::move(bytes);
    TW_TRY_STATUS(decode_deferred_structural_context(kind, owned));
    return DeferredStructuralContext{std::move(owned), kind};
}

// Walks the same layout as decode_deferred_structural_context but discards the kind word,
// algorithm and schema without comparing them. Call it on a context that has been decoded, as the
// merge does; here the checks only ensure that there are 32 bytes to copy.
EncodedResult<common::Sha256Digest> overlay_anchor_digest(const DeferredStructuralContext& context) {
    if (context.kind != StructuralContextKind::overlay)
        return common::fail(encoded_view_invalid_error("overlay anchor digest requires an overlay structural context"));
    std::span<const uint8_t> bytes(context.bytes);
    // Steps over the domain and its zero byte without looking at them. If the buffer is shorter
    // than that, the next read reports it as truncated.
    uint64_t cursor = kStructuralContextDomain.size() + 1;
    TW_TRY_STATUS(read_length_prefixed_bytes(bytes, cursor, "structural context kind"));
    TW_TRY_ASSIGN(uint64_t count, read_leb128_u64(bytes, cursor, "structural context fingerprint count"));
    if (count != 1)
        return common::fail(encoded_view_invalid_error("overlay structural context must contain one anchor fingerprint"));
    TW_TRY_ASSIGN(auto record, read_length_prefixed_bytes(bytes, cursor, "structural context fingerprint"));
    uint64_t inner = 0;
    TW_TRY_STATUS(read_length_prefixed_bytes(record, inner, "structural context fingerprint algorithm"));
    TW_TRY_STATUS(read_leb128_u64(record, inner, "structural context fingerprint schema"));
    if (record.size() - inner != 32)
        return common::fail(encoded_view_invalid_error("overlay structural context anchor digest changed shape"));
    common::Sha256Digest digest{};
    std::copy_n(record.data() + inner, 32, digest.begin());
    return digest;
}

// ---- Merge -------------------------------------------------------------------------

lib::StageStatus append_fingerprint_contributions(ContributionList& merged, ContributionList& slice,
                                                   FingerprintBudget& budget) {
    // Both lists must be different objects, since the slice is read while merged grows. If merged
    // already has enough free slots, nothing is allocated or charged.
    const size_t free_slots = merged.capacity() - merged.size();
    if (free_slots < slice.size()) {
        const size_t before = merged.capacity();
        const size_t total = merged.size() + slice.size();
        if (!lib::try_allocation([&] { merged.reserve(total); }))
            return fail_fingerprint(budget, "fingerprint contribution merge allocation failed");
        // Charges the slots actually gained, which is known only after the reserve because it may
        // grant more than requested. Growing from 0 to 3 slots costs 72 bytes. If the charge is
        // refused, no item has moved yet.
        auto bytes = common::checked_mul(uint64_t(merged.capacity() - before), 24);
        if (!bytes) return fail_fingerprint(budget, "fingerprint contribution merge size overflowed");
        TW_TRY_STATUS(lib::stage_result(budget.stashed_error, charge_fingerprint_owned_bytes(budget, *bytes)));
    }
    // The space is already reserved, so these pushes neither reallocate nor throw. The items' byte
    // buffers change owner and are not copied.
    for (auto& item : slice) merged.push_back(std::move(item));
    slice.clear();
    return {};
}

// Leaves the list strictly ascending and free of duplicates. The work is estimated as key bytes
// times the bit width of the item count, plus one more pass over the bytes for removing
// duplicates: 3 items of 100 bytes in total cost 100 * 2 + 100 = 300.
lib::StageStatus sort_fingerprint_contributions(ContributionList& list, FingerprintBudget& budget) {
    uint64_t k = 0;
    for (const auto& item : list) {
        auto sum = common::checked_add(k, item.size());
        if (!sum) return fail_fingerprint(budget, "fingerprint key bytes overflowed");
        k = *sum;
    }
    const uint64_t n = list.size();
    const uint64_t m = n < 2 ? 1 : static_cast<uint64_t>(std::bit_width(n));
    auto km = common::checked_mul(k, m);
    if (!km) return fail_fingerprint(budget, "fingerprint sort work overflowed");
    auto total = common::checked_add(*km, k);
    if (!total) return fail_fingerprint(budget, "fingerprint deduplication work overflowed");
    // Charged in full up front, because std::sort offers no point at which to stop or poll.
    TW_TRY_STATUS(lib::stage_result(budget.stashed_error, charge_fingerprint_work(budget, *total)));
    std::sort(list.begin(), list.end(), BytesLess{});
    // std::unique compares neighbours only, so it needs the sort before it. Two keys count as
    // equal when neither is less than the other, the same order the sort used.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const CanonicalBytes& a, const CanonicalBytes& b) {
                               return !bytes_less(a, b) && !bytes_less(b, a);
                           }),
               list.end());
    return {};
}

namespace {

// Feeds one SHA-256 state; the other feeders all end in bytes(), so the charge cannot be bypassed.
// The budget is held by reference and shared by the hashers of one merge, so it must outlive them.
struct Hasher {
    common::Sha256State state;
    FingerprintBudget& budget;

    lib::StageStatus bytes(std::span<const uint8_t> data) {
        TW_TRY_STATUS(lib::stage_result(budget.stashed_error, charge_fingerprint_work(budget, data.size())));
        common::sha256_update(state, data);
        return {};
    }
    // The zero byte marks the end of the text: tags "ab" and "c" feed 61 62 00 63 00, which
    // differs from "a" and "bc".
    lib::StageStatus tag(std::string_view text) {
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        return bytes(data);
    }
    // Writes the shortest form, the one read_leb128_u64 accepts: 300 becomes AC 02. The loop tests
    // at its end so that zero still produces one byte.
    lib::StageStatus leb128(uint64_t value) {
        do {
            uint8_t b = value & 0x7f;
            value >>= 7;
            if (value != 0) b |= 0x80;
            TW_TRY_STATUS(bytes(std::span<const uint8_t>(&b, 1)));
        } while (value != 0);
        return {};
    }
    lib::StageStatus framed(std::span<const uint8_t> data) {
        TW_TRY_STATUS(leb128(data.size()));
        return bytes(data);
    }
    // The count and the length of each item fix the boundaries, so moving an item from one list to
    // the next changes the hash even though the item bytes stay the same.
    lib::StageStatus list(const ContributionList& items) {
        TW_TRY_STATUS(leb128(items.size()));
        for (const auto& item : items) TW_TRY_STATUS(framed(item));
        return {};
    }
    // Moves the state out, so a hasher is finished once and not fed again.
    common::Sha256Digest finish() { return common::sha256_finalize(std::move(state)); }
};

}  // namespace

// Checks the context, adds up what the slices spent, gathers their lists, sorts them and then
// hashes. The records are taken over before the first check, so the caller loses them on failure
// too.
lib::StageResult<MergedFingerprints> merge_source_fingerprints(std::vector<SourceFingerprintContributions>&& input,
                                                                const DeferredStructuralContext& context,
                                                                bool anchor_alias, const FingerprintLimits& limits,
                                                                lib::CompileCheckpointContext& checkpoints) {
    std::vector<SourceFingerprintContributions> records = std::move(input);
    // The context is a plain struct that can be filled without the parser, so its bytes are
    // checked again before anything is hashed or read from them.
    TW_TRY_STATUS(decode_deferred_structural_context(context.kind, context.bytes));
    if (anchor_alias && context.kind == StructuralContextKind::composite)
        return common::fail(encoded_view_invalid_error("overlay anchor structural alias requires an overlay context"));
    FingerprintBudget budget;
    budget.checkpoints = &checkpoints;
    budget.limits = limits;
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "merged-fingerprint-preflight"));
    uint64_t w = 0, b = 0;
    for (const auto& r : records) {
        auto sum = common::checked_add(w, r.work_used);
        if (!sum) return common::fail(encoded_resource_limit_error("source fingerprint work overflowed"));
        w = *sum;
    }
    // Counts capacity, not size, so reserved but unused records are paid for: room for 4 records
    // costs 640 bytes.
    auto headers = common::checked_mul(160, records.capacity());
    if (!headers) return common::fail(encoded_resource_limit_error("source fingerprint contribution headers overflowed"));
    b = *headers;
    for (const auto& r : records) {
        auto sum = common::checked_add(b, r.owned_bytes_used);
        if (!sum) return common::fail(encoded_resource_limit_error("source fingerprint ownership overflowed"));
        b = *sum;
    }
    // Reaching a limit exactly is still allowed. What the slices used then becomes the starting
    // point of the merge's own budget, so the limits cover both stages together.
    if (w > limits.work_limit || b > limits.owned_byte_limit)
        return common::fail(encoded_resource_limit_error("source fingerprints exceed their aggregate limits"));
    budget.work_used = w;
    budget.owned_bytes_used = b;
    budget.poll_residue = 0;

    SourceFingerprintContributions merged;
    // Both loops below run over this table. A list added to the struct but not here would be
    // neither merged nor sorted.
    ContributionList SourceFingerprintContributions::*lists[] = {
        &SourceFingerprintContributions::ontology_annotation_roots, &SourceFingerprintContributions::axiom_roots,
        &SourceFingerprintContributions::extension_roots,           &SourceFingerprintContributions::logical_axioms,
        &SourceFingerprintContributions::logical_extensions,        &SourceFingerprintContributions::signature_entities,
    };
    for (auto& record : records) {
        for (auto list : lists) TW_TRY_STATUS(append_fingerprint_contributions(merged.*list, record.*list, budget));
        // Clearing a list keeps its storage, so a fresh record is assigned to release it before
        // the next one is handled. The budget is not credited for the freed memory.
        record = SourceFingerprintContributions{};
    }
    // Sorting waits until every slice is in, so that equal contributions from different slices
    // meet and collapse.
    for (auto list : lists) TW_TRY_STATUS(sort_fingerprint_contributions(merged.*list, budget));
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "merged-fingerprint-sort"));

    MergedFingerprints out{};
    // With the alias the structural fingerprint is the anchor's own digest, copied from the
    // context. The root lists do not enter it, though they were still merged, sorted and charged.
    if (anchor_alias) {
        TW_TRY_ASSIGN(out.structural, overlay_anchor_digest(context));
    } else {
        // The order of these calls is part of the fingerprint: tag, context bytes, then the three
        // root lists. Swapping any two changes the result.
        Hasher h{{}, budget};
        TW_TRY_STATUS(h.tag(context.kind == StructuralContextKind::overlay ? common::kOverlayStructuralTag
                                                                           : common::kCompositeStructuralTag));
        TW_TRY_STATUS(h.framed(context.bytes));
        TW_TRY_STATUS(h.list(merged.ontology_annotation_roots));
        TW_TRY_STATUS(h.list(merged.axiom_roots));
        TW_TRY_STATUS(h.list(merged.extension_roots));
        out.structural = h.finish();
    }
    {
        Hasher h{{}, budget};
        TW_TRY_STATUS(h.tag(common::kSnapshotLogicalTag));
        TW_TRY_STATUS(h.tag("datatype-policy:owl2-v1"));
        TW_TRY_STATUS(h.list(merged.logical_axioms));
        // Written out rather than passed to list(), because each item gets a marker byte ahead of
        // its frame: an item AB CD is fed as 45 02 AB CD.
        TW_TRY_STATUS(h.leb128(merged.logical_extensions.size()));
        for (const auto& item : merged.logical_extensions) {
            const uint8_t e = 0x45;
            TW_TRY_STATUS(h.bytes(std::span<const uint8_t>(&e, 1)));
            TW_TRY_STATUS(h.framed(item));
        }
        out.logical = h.finish();
    }
    {
        Hasher h{{}, budget};
        TW_TRY_STATUS(h.tag(common::kSnapshotSignatureTag));
        // This fixed byte is part of the hashed format; dropping or changing it would change every
        // signature fingerprint.
        const uint8_t one = 0x01;
        TW_TRY_STATUS(h.bytes(std::span<const uint8_t>(&one, 1)));
        TW_TRY_STATUS(h.list(merged.signature_entities));
        out.signature = h.finish();
    }
    // The run can still be stopped here, in which case the finished digests are dropped.
    TW_TRY_STATUS(lib::poll_compile_checkpoint(checkpoints, "merged-fingerprint-complete"));
    return out;
}

template lib::StageResult<SourceFingerprintContributions> compute_source_fingerprint<ByteView>(
    const EncodedView<ByteView>&, std::span<const SliceRoot>, AnonymousScopeMaps, const FingerprintLimits&,
    lib::CompileCheckpointContext&);

}  // namespace tarnwick::encoded
