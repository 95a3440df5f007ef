// The caller's contexts applied to a finished profile program: reserved
// ontology and version IRIs of the identity documents become issues, and the
// origin rows attach document keys to every issue that carries a provenance.
// A caller may key its origin rows by the plain SHA-256 of each root key or
// by the tagged root digest; one program's issues must all match in one of
// the two domains, and the root-digest bridge translates between them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/profile/entities/entity_checks.hpp"
#include "encoded/profile/hooks.hpp"
#include "encoded/profile/issues.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/profile/program.hpp"

namespace tarnwick::encoded::profile::contexts {

// One document of the caller's ontology identity context.
struct OntologyIdentityDocument {
    // Must not be empty, and must rise strictly from one document to the next. The order is
    // checked before any document is processed, emptiness when its turn comes.
    std::string document_key;
    // Absent means there is nothing to check. Present but empty is rejected as invalid input, so
    // the two must not be interchanged.
    std::optional<std::string> ontology_iri;
    std::optional<std::string> version_iri;
};

// One row of the caller's origin context: a root digest and the documents
// the root came from (strictly ascending, at least one).
struct OriginRow {
    // Rows must be strictly ascending by this digest, because the lookups use binary search on it.
    ProvenanceDigest provenance{};
    std::vector<std::string> document_keys;
};

// Fixed in-memory sizes the owned-byte charges count.
inline constexpr uint64_t kIdentityDocumentBytes = 72;
inline constexpr uint64_t kOriginRowBytes = 56;
inline constexpr uint64_t kOwnedTextBytes = 24;

// Pairs the two digests of one root key, so an issue that carries the plain digest can also be
// looked up under the tagged one.
struct RootDigestEntry {
    ProvenanceDigest raw_provenance{};
    ProvenanceDigest root_digest{};
    // The defaulted comparison follows member order, so the raw digest decides first. Swapping the
    // two members would sort the bridge by root digest and break both the binary search and the
    // neighbour test for duplicates.
    auto operator<=>(const RootDigestEntry&) const = default;
};
using RootDigestBridge = std::vector<RootDigestEntry>;

// The tagged digest of one root key: SHA-256 of the structural-value tag,
// its zero byte, the byte 2 and the key.
ProvenanceDigest profile_root_digest(const ProfileBytes& key);

namespace origin_detail {

EncodedResult<ProfileBudget> stage_budget(const ProfileProgram& program, const ProfileLimits& limits);
// Called once a stage has done its charging, so that the next stage resumes from these totals
// instead of from zero.
void write_back(ProfileProgram& program, const ProfileBudget& budget);
EncodedStatus charge_attached_key(ProfileBudget& budget, const std::string& key, const char* overflow);
EncodedStatus check_identity_documents(const std::vector<OntologyIdentityDocument>& documents, ProfileBudget& budget);
EncodedStatus check_origin_rows(const std::vector<OriginRow>& rows, ProfileBudget& budget);
// The row naming `digest`, binary search charged first.
EncodedResult<const OriginRow*> find_origin_row(const std::vector<OriginRow>& rows, const ProvenanceDigest& digest,
                                                ProfileBudget& budget);
// Needs a bridge sorted by raw digest, which is how the builder returns it. A digest that is not
// there gives a successful null pointer.
EncodedResult<const RootDigestEntry*> find_bridge_entry(const RootDigestBridge& bridge, const ProvenanceDigest& raw,
                                                        ProfileBudget& budget);
EncodedStatus attach_origin_keys(ProfileIssue& issue, const OriginRow& row, ProfileBudget& budget);

}  // namespace origin_detail

// Covers axiom keys and extension keys alike, since an issue's provenance may come from either
// list. The result is sorted by raw digest and has no repeated raw digest.
template <class Hook>
ProfileResult<RootDigestBridge> build_origin_root_digest_bridge(const ProfileProgram& program, ProfileBudget& budget,
                                                                Hook& hook) {
    const uint64_t m = static_cast<uint64_t>(program.axiom_keys.size()) + program.extension_keys.size();
    // Keeps the byte size multiplied out below from wrapping around.
    if (m > UINT64_MAX / sizeof(RootDigestEntry))
        return common::fail(lib::encoded_resource_limit_error("profile origin root-digest size overflowed"));
    RootDigestBridge bridge;
    if (!detail::reserve_exactly(bridge, m))
        return common::fail(lib::encoded_resource_limit_error("profile origin root-digest allocation failed"));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, m * sizeof(RootDigestEntry)));
    for (const auto* keys : {&program.axiom_keys, &program.extension_keys}) {
        for (const ProfileBytes& key : *keys) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-root-digest"));
            const uint64_t length = key.size();
            // Each key is hashed twice, once plain and once tagged, which is why its length is
            // doubled: a 100-byte key costs 232 units. The test bounds the length so that the sum
            // cannot wrap.
            if (length > (UINT64_MAX - 32) / 2)
                return common::fail(lib::encoded_resource_limit_error("profile origin root-digest work overflowed"));
            TW_TRY_STATUS(charge_profile_work(budget, 2 * length + 32));
            bridge.push_back(RootDigestEntry{common::sha256_digest(std::span<const uint8_t>(key)),
                                             profile_root_digest(key)});
        }
    }
    TW_TRY_STATUS(charge_profile_sort(budget, m));
    std::sort(bridge.begin(), bridge.end());
    // After sorting, equal raw digests are neighbours, so one pass finds them. The same key
    // present twice, even once in each list, ends up here as an error.
    for (size_t i = 1; i < bridge.size(); ++i)
        if (bridge[i - 1].raw_provenance == bridge[i].raw_provenance)
            return common::fail(
                lib::encoded_invariant_error("profile root digest bridge contains ambiguous raw provenance"));
    return bridge;
}

// The program is taken by value and returned on success. On failure the caller gets just the
// error, never a program with some of its issues added.
template <class Hook>
ProfileResult<ProfileProgram> check_profile_ontology_documents(ProfileProgram program,
                                                               const std::vector<OntologyIdentityDocument>& documents,
                                                               bool origin_given, const ProfileLimits& limits,
                                                               Hook& hook) {
    using namespace origin_detail;
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-ontology-identity-preflight"));
    TW_TRY_STATUS(check_profile_program_canonical(program));
    TW_TRY_ASSIGN(ProfileBudget budget, stage_budget(program, limits));
    TW_TRY_STATUS(check_identity_documents(documents, budget));
    struct IriSide {
        // A pointer to member lets one loop body handle both IRIs, each with its own rule and
        // message prefix.
        const std::optional<std::string> OntologyIdentityDocument::*iri;
        std::string_view rule_id;
        std::string_view prefix;
    };
    static constexpr std::array<IriSide, 2> kSides = {{
        {&OntologyIdentityDocument::ontology_iri, "OWL2DL_RESERVED_ONTOLOGY_IRI",
         "ontology IRI must not use reserved OWL/RDF vocabulary: "},
        {&OntologyIdentityDocument::version_iri, "OWL2DL_RESERVED_VERSION_IRI",
         "version IRI must not use reserved OWL/RDF vocabulary: "},
    }};
    for (const OntologyIdentityDocument& document : documents) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-ontology-identity-document"));
        if (document.document_key.empty())
            return common::fail(lib::encoded_view_invalid_error("profile ontology identity document key is empty"));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, document.document_key.size()));
        TW_TRY_STATUS(charge_profile_work(budget, document.document_key.size()));
        for (const IriSide& side : kSides) {
            TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-ontology-identity-iri"));
            const std::optional<std::string>& iri = document.*(side.iri);
            if (!iri) continue;
            if (iri->empty()) return common::fail(lib::encoded_view_invalid_error("profile ontology identity IRI is empty"));
            TW_TRY_STATUS(charge_profile_owned_bytes(budget, iri->size()));
            TW_TRY_STATUS(charge_profile_work(budget, iri->size()));
            // The vocabulary test comes before the UTF-8 test, so an IRI outside the reserved
            // vocabulary is not checked for encoding here. A reserved one must be valid because
            // its text goes into the issue.
            TW_TRY_ASSIGN(bool reserved, entities::is_reserved_vocabulary_iri(*iri, budget));
            if (!reserved) continue;
            if (!common::is_valid_utf8(*iri))
                return common::fail(lib::encoded_view_invalid_error("profile ontology identity IRI is not UTF-8"));
            TW_TRY_STATUS(emit_profile_issue(program.issues, side.rule_id, kSeverityError, {side.prefix, *iri},
                                             std::string_view("OntologyID"), budget));
            // Without an origin context the issue is kept but gets no document key.
            if (!origin_given) continue;
            // Guards the call to back below, which is undefined on an empty vector.
            if (program.issues.empty())
                return common::fail(lib::encoded_invariant_error("profile ontology identity issue disappeared"));
            if (!common::is_valid_utf8(document.document_key))
                return common::fail(
                    lib::encoded_view_invalid_error("profile ontology identity document key is not UTF-8"));
            TW_TRY_STATUS(charge_attached_key(budget, document.document_key,
                                              "profile ontology identity document-key ownership overflowed"));
            // The issue just emitted is expected to be the last one. Sorting the issues, or
            // emitting another, before this point would attach the key to the wrong issue.
            std::vector<std::string>& keys = program.issues.back().document_keys;
            TW_TRY_STATUS(grow_profile_rows(keys, 1, "profile ontology identity document-key allocation failed"));
            TW_TRY_ASSIGN(std::string copy,
                          copy_profile_text(document.document_key, budget,
                                            "profile ontology identity document-key allocation failed"));
            keys.push_back(std::move(copy));
        }
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-ontology-identity-canonicalize"));
    // Deferred until all documents are done, because new issues were appended behind the existing
    // ones and the code above relies on that position. The conformance flag is renewed from the
    // final list.
    TW_TRY_ASSIGN(bool conforms, canonicalize_profile_issues(program.issues, budget));
    program.conforms = conforms;
    write_back(program, budget);
    TW_TRY_STATUS(check_profile_program_canonical(program));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-ontology-identity-complete"));
    return program;
}

template <class Hook>
ProfileResult<ProfileProgram> canonicalize_profile_origin_rows(ProfileProgram program,
                                                               const std::vector<OriginRow>& rows,
                                                               const ProfileLimits& limits, Hook& hook) {
    using namespace origin_detail;
    using lib::encoded_view_invalid_error;
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-preflight"));
    TW_TRY_STATUS(check_profile_program_canonical(program));
    TW_TRY_ASSIGN(ProfileBudget budget, stage_budget(program, limits));
    TW_TRY_STATUS(check_origin_rows(rows, budget));
    for (const OriginRow& row : rows) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-row"));
        // A row with no documents starts out as unordered and is rejected below.
        bool ordered = !row.document_keys.empty();
        uint64_t owned = 0;
        for (size_t i = 0; i < row.document_keys.size() && ordered; ++i) {
            const std::string& key = row.document_keys[i];
            // The first violation also ends the loop. Keys "a", "b" pass, while "a", "a" and "b",
            // "a" fail at the second key.
            if (key.empty() || (i > 0 && !(row.document_keys[i - 1] < key))) ordered = false;
            // Adds up text and fixed cost for the whole row before charging it once: keys of 2 and
            // 3 bytes give 2 + 24 + 3 + 24 = 53.
            if (__builtin_add_overflow(owned, static_cast<uint64_t>(key.size()), &owned) ||
                __builtin_add_overflow(owned, kOwnedTextBytes, &owned))
                return common::fail(lib::encoded_resource_limit_error("profile origin document-key ownership overflowed"));
        }
        if (!ordered)
            return common::fail(encoded_view_invalid_error("profile origin document keys are not nonempty, sorted, and unique"));
        TW_TRY_STATUS(charge_profile_owned_bytes(budget, owned));
        TW_TRY_STATUS(charge_profile_work(budget, row.document_keys.size()));
    }
    bool any_provenance = false;
    for (const ProfileIssue& issue : program.issues) any_provenance = any_provenance || issue.provenance_sha256.has_value();
    RootDigestBridge bridge;
    // A program whose issues carry no provenance skips the hashing and sorting of all its keys.
    // The loop below then never consults the empty bridge.
    if (any_provenance) {
        TW_TRY_ASSIGN(RootDigestBridge built, build_origin_root_digest_bridge(program, budget, hook));
        bridge = std::move(built);
    }
    // Stays open until the first issue with provenance settles which kind of digest the rows use.
    enum class Domain : uint8_t { open, raw, root };
    Domain domain = Domain::open;
    const char* missing = "profile origin context is missing a provenance-bearing issue";
    for (ProfileIssue& issue : program.issues) {
        TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-issue"));
        if (!issue.provenance_sha256) continue;
        const ProvenanceDigest& p = *issue.provenance_sha256;
        TW_TRY_ASSIGN(const OriginRow* raw_match, find_origin_row(rows, p, budget));
        TW_TRY_ASSIGN(const RootDigestEntry* entry, find_bridge_entry(bridge, p, budget));
        // Required even when the raw lookup succeeded: the provenance must belong to one of the
        // program's own keys, not just to some origin row.
        if (entry == nullptr) return common::fail(encoded_view_invalid_error(missing));
        const ProvenanceDigest root = entry->root_digest;
        TW_TRY_ASSIGN(const OriginRow* root_match, find_origin_row(rows, root, budget));
        Domain used = Domain::open;
        const OriginRow* row = nullptr;
        if (raw_match == nullptr && root_match == nullptr) return common::fail(encoded_view_invalid_error(missing));
        // Rows under both digests of one key leave it unclear which documents apply, so neither is
        // preferred.
        if (raw_match != nullptr && root_match != nullptr && p != root)
            return common::fail(encoded_view_invalid_error("profile origin context mixes ambiguous digest domains"));
        if (raw_match != nullptr) {
            used = Domain::raw;
            row = raw_match;
        } else {
            used = Domain::root;
            row = root_match;
        }
        // If the first issue matched by raw digest and a later one matches by root digest, the
        // whole call fails, although each lookup succeeded by itself.
        if (domain != Domain::open && domain != used)
            return common::fail(encoded_view_invalid_error("profile origin context mixes digest domains"));
        domain = used;
        // Keys are added to the issue in place. The list is neither resized nor reordered during
        // the loop, so the loop's references stay valid.
        TW_TRY_STATUS(attach_origin_keys(issue, *row, budget));
    }
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-canonicalize"));
    // Runs after the last key is attached, so the canonical form is computed from the finished
    // issues.
    TW_TRY_ASSIGN(bool conforms, canonicalize_profile_issues(program.issues, budget));
    program.conforms = conforms;
    // The totals now include the row checks, the bridge, the lookups and the canonicalization.
    write_back(program, budget);
    TW_TRY_STATUS(check_profile_program_canonical(program));
    TW_TRY_STATUS(pass_profile_checkpoint(hook, "profile-origin-complete"));
    return program;
}

}  // namespace tarnwick::encoded::profile::contexts
