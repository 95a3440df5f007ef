/*
 * Writes the verdict, counts and issues of a profile program as one JSON object. The program must
 * first pass the canonical check and then a size bound computed from its message and key lengths;
 * only after both are the rule ids gathered and the text streamed. The finished text is measured
 * once more against the same limit, and allocation failures on the way come back as resource-limit
 * errors.
 */
#include "encoded/slices/profile_manifest.hpp"

#include <new>
#include <vector>

#include "encoded/slices/manifest.hpp"

namespace tarnwick::encoded::slices {

namespace {

constexpr std::string_view kLabel = "profile manifest";

lib::EncodedError limit_error(const char* message) { return lib::encoded_resource_limit_error(message); }

// 640 per issue plus six bytes per byte of message and document keys (the
// keys count whether or not they are written), plus 256 for the frame.
lib::EncodedStatus check_profile_manifest_bound(const profile::ProfileProgram& program) {
    // The builtins return true on overflow, so each sum or product is tested before its result is
    // used and a wrapped total can never pass as a small one.
    uint64_t total = 0;
    for (const profile::ProfileIssue& issue : program.issues) {
        uint64_t keys = 0;
        for (const std::string& key : issue.document_keys)
            if (__builtin_add_overflow(keys, static_cast<uint64_t>(key.size()), &keys))
                return common::fail(limit_error("profile manifest document-key bound overflowed"));
        uint64_t key_term = 0;
        if (__builtin_mul_overflow(keys, uint64_t{6}, &key_term))
            return common::fail(limit_error("profile manifest document-key bound overflowed"));
        uint64_t message_term = 0;
        uint64_t bound = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(issue.message.size()), uint64_t{6}, &message_term) ||
            __builtin_add_overflow(uint64_t{640}, message_term, &bound) ||
            __builtin_add_overflow(bound, key_term, &bound) || __builtin_add_overflow(total, bound, &total))
            return common::fail(limit_error("profile manifest size bound overflowed"));
    }
    // One issue with a 10-byte message and keys of 20 and 30 bytes gives 640 + 60 + 300 = 1000,
    // and 1256 with the frame: a limit of 1256 passes, 1255 is refused. Without issues the bound
    // is 256.
    if (__builtin_add_overflow(total, uint64_t{256}, &total))
        return common::fail(limit_error("profile manifest size bound overflowed"));
    if (total > program.manifest_byte_limit) return common::fail(manifest_over_limit(kLabel));
    return {};
}

}  // namespace

lib::EncodedResult<std::string> write_profile_manifest(const profile::ProfileProgram& program,
                                                       bool include_document_keys) {
    TW_TRY_STATUS(profile::check_profile_program_canonical(program));
    TW_TRY_STATUS(check_profile_manifest_bound(program));
    // These are views, not copies, so the issues must stay in place until the id array has been
    // written.
    std::vector<std::string_view> rule_ids;
    if (!program.issues.empty()) {
        try {
            rule_ids.reserve(program.issues.size());
        } catch (const std::bad_alloc&) {
            return common::fail(limit_error("profile rule-ID manifest allocation failed"));
        } catch (const std::length_error&) {
            return common::fail(limit_error("profile rule-ID manifest allocation failed"));
        }
        // The space is already reserved, so these appends do not allocate and can stand outside
        // the `try`. Ids follow issue order, and one shared by several issues is repeated.
        for (const profile::ProfileIssue& issue : program.issues) rule_ids.push_back(issue.rule_id);
    }
    try {
        ManifestText text(kLabel, "owl2_dl_profile");
        json::Writer& w = text.writer();
        w.key("conforms");
        w.bool_value(program.conforms);
        w.key("axioms_checked");
        w.u64_value(program.axioms_checked);
        w.key("extensions_checked");
        w.u64_value(program.extensions_checked);
        w.key("ordered_rule_ids");
        w.begin_array();
        for (std::string_view id : rule_ids) w.string_value(id);
        w.end_array();
        w.key("issues");
        w.begin_array();
        for (const profile::ProfileIssue& issue : program.issues) {
            w.begin_object();
            w.key("rule_id");
            w.string_value(issue.rule_id);
            w.key("severity");
            w.string_value(issue.severity);
            w.key("message");
            w.string_value(issue.message);
            w.key("constructor");
            // An absent constructor is written as null rather than left out, so the key is present
            // in every issue; the digest below is treated alike.
            if (issue.constructor) w.string_value(*issue.constructor);
            else w.null_value();
            if (include_document_keys) {
                w.key("document_keys");
                w.begin_array();
                for (const std::string& key : issue.document_keys) w.string_value(key);
                w.end_array();
            }
            w.key("provenance_sha256");
            if (issue.provenance_sha256) write_manifest_digest(w, *issue.provenance_sha256);
            else w.null_value();
            w.end_object();
        }
        w.end_array();
        // The bound has no term that grows with the rule id, severity or constructor, so the real
        // length still has to be compared here.
        return std::move(text).finish(program.manifest_byte_limit);
    } catch (const std::bad_alloc&) {
        return common::fail(limit_error("profile issue manifest allocation failed"));
    } catch (const std::length_error&) {
        return common::fail(limit_error("profile issue manifest allocation failed"));
    }
}

}  // namespace tarnwick::encoded::slices
