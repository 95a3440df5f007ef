/*
 * Checks the caller's identity and origin rows, looks digests up in sorted tables and copies
 * document keys onto issues, charging a shared budget along the way. A stage first resumes the
 * budget from the totals stored in the program, then has its rows checked for strict order, and
 * can then search them by binary search. The totals go back into the program at the end of the
 * stage. Lookups report a missing row as a successful null pointer, which leaves the caller to
 * decide whether absence is an error.
 */
#include "encoded/profile/contexts/origins.hpp"

#include "common/sha256.hpp"

namespace tarnwick::encoded::profile::contexts {

ProvenanceDigest profile_root_digest(const ProfileBytes& key) {
    static constexpr char kTag[] = "fesko-core:structural-value:v1";
    common::Sha256State state;
    // Subtracting one drops the literal's terminating zero, so 30 of the array's 31 bytes are
    // hashed. The separating zero then comes from the tail alone; hashing the full array would put
    // two zeros there and change every digest.
    common::sha256_update(state, std::string_view(kTag, sizeof kTag - 1));
    const uint8_t tail[2] = {0, 2};
    common::sha256_update(state, std::span<const uint8_t>(tail, 2));
    common::sha256_update(state, std::span<const uint8_t>(key));
    return common::sha256_finalize(std::move(state));
}

namespace origin_detail {

EncodedResult<ProfileBudget> stage_budget(const ProfileProgram& program, const ProfileLimits& limits) {
    // Totals equal to the limits pass. The stage then starts with nothing left, and its later
    // charges decide.
    if (program.work_used > limits.work_limit)
        return common::fail(lib::encoded_resource_limit_error("profile compilation exceeds its work limit"));
    if (program.owned_bytes_used > limits.owned_byte_limit)
        return common::fail(lib::encoded_resource_limit_error("profile compilation exceeds its owned-byte limit"));
    return continue_profile_budget(limits, program.work_used, program.owned_bytes_used);
}

void write_back(ProfileProgram& program, const ProfileBudget& budget) {
    program.work_used = budget.work_used;
    program.owned_bytes_used = budget.owned_bytes_used;
}

EncodedStatus charge_attached_key(ProfileBudget& budget, const std::string& key, const char* overflow) {
    uint64_t size = 0;
    // A 10-byte key is charged as 34 bytes. The caller supplies the overflow message so that the
    // error names its own stage.
    if (__builtin_add_overflow(static_cast<uint64_t>(key.size()), kOwnedTextBytes, &size))
        return common::fail(lib::encoded_resource_limit_error(overflow));
    return charge_profile_owned_bytes(budget, size);
}

EncodedStatus check_identity_documents(const std::vector<OntologyIdentityDocument>& documents, ProfileBudget& budget) {
    const uint64_t n = documents.size();
    // The count is bounded before it is multiplied and charged: three documents cost 216 bytes.
    if (n > budget.limits.ontology_document_limit)
        return common::fail(lib::encoded_resource_limit_error("profile ontology document count exceeds its limit"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n * kIdentityDocumentBytes));
    // Strict comparison of neighbours rejects duplicates as well as disorder. Zero or one row
    // passes untested.
    for (size_t i = 1; i < documents.size(); ++i)
        if (!(documents[i - 1].document_key < documents[i].document_key))
            return common::fail(lib::encoded_view_invalid_error(
                "profile ontology identity rows are not ordered by unique document key"));
    return {};
}

EncodedStatus check_origin_rows(const std::vector<OriginRow>& rows, ProfileBudget& budget) {
    const uint64_t k = rows.size();
    if (k > budget.limits.axiom_limit)
        return common::fail(lib::encoded_resource_limit_error("profile origin row count exceeds its limit"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, k * kOriginRowBytes));
    for (size_t i = 1; i < rows.size(); ++i)
        if (!(rows[i - 1].provenance < rows[i].provenance))
            return common::fail(
                lib::encoded_view_invalid_error("profile origin rows are not ordered by unique provenance"));
    return {};
}

EncodedResult<const OriginRow*> find_origin_row(const std::vector<OriginRow>& rows, const ProvenanceDigest& digest,
                                                ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, profile_lookup_work(rows.size())));
    auto it = std::lower_bound(rows.begin(), rows.end(), digest,
                               [](const OriginRow& row, const ProvenanceDigest& d) { return row.provenance < d; });
    // The search gives the first row not below the digest, so equality still has to be tested.
    if (it == rows.end() || it->provenance != digest) return static_cast<const OriginRow*>(nullptr);
    // The pointer refers into the caller's vector and is valid until that vector changes.
    return &*it;
}

EncodedResult<const RootDigestEntry*> find_bridge_entry(const RootDigestBridge& bridge, const ProvenanceDigest& raw,
                                                        ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, profile_lookup_work(bridge.size())));
    auto it = std::lower_bound(bridge.begin(), bridge.end(), raw, [](const RootDigestEntry& e, const ProvenanceDigest& d) {
        return e.raw_provenance < d;
    });
    if (it == bridge.end() || it->raw_provenance != raw) return static_cast<const RootDigestEntry*>(nullptr);
    return &*it;
}

EncodedStatus attach_origin_keys(ProfileIssue& issue, const OriginRow& row, ProfileBudget& budget) {
    // This makes room for the row's keys, but copying a long string can still allocate, hence the
    // catch below.
    TW_TRY_STATUS(grow_profile_rows(issue.document_keys, row.document_keys.size(),
                                    "profile issue document-key allocation failed"));
    for (const std::string& key : row.document_keys) {
        TW_TRY_STATUS(charge_attached_key(budget, key, "profile origin document-key ownership overflowed"));
        try {
            issue.document_keys.push_back(key);
        } catch (const std::bad_alloc&) {
            return common::fail(profile_allocation_failed("profile issue document-key allocation failed"));
        }
    }
    return {};
}

}  // namespace origin_detail

}  // namespace tarnwick::encoded::profile::contexts
