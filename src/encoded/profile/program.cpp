// The canonical check reports the first broken rule only, counts before
// orders, so a producer's fault is named by the first thing it broke.
#include "encoded/profile/program.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::encoded::profile {

namespace {

using std::strong_ordering;

// `compare` may return any int, so only its sign is used. Bytes compare as unsigned, so IRIs with
// non-ASCII characters sort after ASCII ones at the first difference.
strong_ordering compare_text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? strong_ordering::less : c > 0 ? strong_ordering::greater : strong_ordering::equal;
}

// Absent before present.
template <class T, class Compare>
strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b, Compare compare) {
    if (a.has_value() != b.has_value()) return a.has_value() ? strong_ordering::greater : strong_ordering::less;
    // Presence is already known to be equal here, so one test covers both; `compare` runs only
    // when both values exist.
    if (!a) return strong_ordering::equal;
    return compare(*a, *b);
}

// An absent failure sorts before kind 0, although its one-byte form is 255. Sorting by that byte
// would put it last and break the canonical order.
strong_ordering compare_failure(const OptionalDatatypeFailure& a, const OptionalDatatypeFailure& b) {
    return compare_optional(a, b, [](DatatypeFailureKind x, DatatypeFailureKind y) {
        return static_cast<uint8_t>(x) <=> static_cast<uint8_t>(y);
    });
}

// Lexicographic order: the first differing element decides, and if there is none the shorter list
// comes first. [p] sorts before [p, q], and [p, q] before [q].
template <class Row, class Compare>
strong_ordering compare_lists(const std::vector<Row>& a, const std::vector<Row>& b, Compare compare) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

// Every broken rule in the canonical check is built here, so each one surfaces as an invariant
// error with its own message.
EncodedStatus broken(const char* message) { return common::fail(lib::encoded_invariant_error(message)); }

}  // namespace

std::string_view profile_entity_kind_word(ProfileEntityKind kind) {
    // The words ascend in byte order as the enumerators do, "data_property" before "datatype"
    // because '_' (0x5F) is below 't' (0x74). Entity rows compare kinds by number, so a new kind
    // must be given the place of its word.
    switch (kind) {
        case ProfileEntityKind::annotation_property: return "annotation_property";
        case ProfileEntityKind::class_: return "class";
        case ProfileEntityKind::data_property: return "data_property";
        case ProfileEntityKind::datatype: return "datatype";
        case ProfileEntityKind::named_individual: return "named_individual";
        case ProfileEntityKind::object_property: return "object_property";
    }
    // Reached only by a value outside the enumerators, for instance one cast from a raw byte.
    return "";
}

strong_ordering compare_profile_bytes(const ProfileBytes& a, const ProfileBytes& b) {
    const size_t n = std::min(a.size(), b.size());
    // An empty vector may hand out a null `data()`, which memcmp must not be given even for zero
    // bytes, so the call is skipped when there is no common prefix.
    if (n != 0)
        if (int c = std::memcmp(a.data(), b.data(), n); c != 0)
            return c < 0 ? strong_ordering::less : strong_ordering::greater;
    return a.size() <=> b.size();
}

// For one IRI the named property comes directly before its inverse, since false orders before
// true.
strong_ordering compare_profile_role_expressions(const ProfileRoleExpression& a, const ProfileRoleExpression& b) {
    if (auto c = compare_text(a.iri, b.iri); c != 0) return c;
    return a.inverse <=> b.inverse;
}

// One IRI may be used as several kinds, say a class and a named individual. Those rows differ in
// kind, so both stay in the list, next to each other.
strong_ordering compare_profile_entity_rows(const ProfileEntityRow& a, const ProfileEntityRow& b) {
    if (auto c = compare_text(a.iri, b.iri); c != 0) return c;
    return static_cast<uint8_t>(a.kind) <=> static_cast<uint8_t>(b.kind);
}

// Provenance is compared ahead of the two ends, so rows for one assertion key are grouped by where
// they came from. Within a group a missing end, meaning a named individual, sorts before any
// anonymous one.
strong_ordering compare_profile_anonymous_assertions(const ProfileAnonymousAssertion& a,
                                                     const ProfileAnonymousAssertion& b) {
    if (auto c = compare_profile_bytes(a.assertion_key, b.assertion_key); c != 0) return c;
    if (auto c = a.provenance <=> b.provenance; c != 0) return c;
    if (auto c = compare_optional(a.source, b.source, compare_profile_bytes); c != 0) return c;
    return compare_optional(a.target, b.target, compare_profile_bytes);
}

// All four fields take part, so two rows compare equal only when they are the same in full.
// Leaving one out would make rows that differ only there count as duplicates and fail the strict
// order.
strong_ordering compare_profile_datatype_definitions(const ProfileDatatypeDefinition& a,
                                                     const ProfileDatatypeDefinition& b) {
    if (auto c = compare_profile_bytes(a.statement_key, b.statement_key); c != 0) return c;
    if (auto c = compare_text(a.datatype_iri, b.datatype_iri); c != 0) return c;
    if (auto c = compare_lists(a.references, b.references,
                               [](const std::string& x, const std::string& y) { return compare_text(x, y); });
        c != 0)
        return c;
    return compare_failure(a.failure, b.failure);
}

// One key may carry several failures as long as their kinds differ; the same pair twice breaks the
// strict order.
strong_ordering compare_profile_datatype_failures(const ProfileDatatypeFailure& a, const ProfileDatatypeFailure& b) {
    if (auto c = compare_profile_bytes(a.key, b.key); c != 0) return c;
    return static_cast<uint8_t>(a.failure_kind) <=> static_cast<uint8_t>(b.failure_kind);
}

// The literal key leads; datatype and failure only separate rows that share a key, with the row
// free of failure first.
strong_ordering compare_profile_literals(const ProfileLiteral& a, const ProfileLiteral& b) {
    if (auto c = compare_profile_bytes(a.literal_key, b.literal_key); c != 0) return c;
    if (auto c = compare_text(a.datatype_iri, b.datatype_iri); c != 0) return c;
    return compare_failure(a.failure, b.failure);
}

// Grouped by sub role, unlike the complex inclusions below, which are grouped by super role.
strong_ordering compare_profile_role_inclusions(const ProfileRoleInclusion& a, const ProfileRoleInclusion& b) {
    if (auto c = compare_profile_role_expressions(a.sub_role, b.sub_role); c != 0) return c;
    return compare_profile_role_expressions(a.super_role, b.super_role);
}

// Inclusions into the same super role lie together, then follow the chain element by element. The
// written form sorts before its derived inverse when role and chain agree, and the statement key
// and provenance keep apart equal chains that come from different statements.
strong_ordering compare_profile_complex_role_inclusions(const ProfileComplexRoleInclusion& a,
                                                        const ProfileComplexRoleInclusion& b) {
    if (auto c = compare_profile_role_expressions(a.super_role, b.super_role); c != 0) return c;
    if (auto c = compare_lists(a.chain, b.chain, compare_profile_role_expressions); c != 0) return c;
    if (auto c = a.inverse_form <=> b.inverse_form; c != 0) return c;
    if (auto c = compare_profile_bytes(a.statement_key, b.statement_key); c != 0) return c;
    return a.provenance <=> b.provenance;
}

// The constructor is compared by its characters, not its address, so the order does not depend on
// where the static text lies.
strong_ordering compare_profile_simple_role_requirements(const ProfileSimpleRoleRequirement& a,
                                                         const ProfileSimpleRoleRequirement& b) {
    if (auto c = compare_profile_role_expressions(a.role, b.role); c != 0) return c;
    if (auto c = compare_text(a.constructor, b.constructor); c != 0) return c;
    return a.provenance <=> b.provenance;
}

namespace {

// A list's order is scanned only when its sorting was not done here.
template <class Row, class Compare>
bool ordered(bool verify, const std::vector<Row>& rows, Compare compare) {
    // Without `verify` this answers true unread, so a caller that claims sorted lists must have
    // left them unchanged since the sort. With it, equal neighbours fail as well as reversed ones.
    return !verify || is_strictly_ascending(rows, compare);
}

EncodedStatus check_issues_and_counts(const ProfileProgram& program, bool verify) {
    // The flag must be the opposite of `has_error`, so equal values are the broken case: an error
    // with `conforms` true, or no error with `conforms` false.
    const bool has_error = !profile_issues_conform(program.issues);
    if (has_error == program.conforms) return broken("profile conformance flag diverges from its issues");
    // This pass finishes before any document key is looked at, so an unknown severity on the last
    // issue is reported ahead of a bad key on the first.
    for (const ProfileIssue& issue : program.issues)
        if (issue.severity != kSeverityError && issue.severity != kSeverityWarning)
            return broken("profile issue severity is not recognized");
    for (const ProfileIssue& issue : program.issues) {
        const auto& keys = issue.document_keys;
        // Runs even when the list order is taken as given, because sorting the issues says nothing
        // about the keys inside one issue. ["a", "b"] passes; ["a", "a"] and [""] do not. The
        // first key has no predecessor, hence the test on `i`.
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i].empty() || (i > 0 && !(keys[i - 1] < keys[i])))
                return broken("profile issue document keys are not canonical sorted unique");
    }
    // The sizes are compared before the key lists are scanned for repeats in the next part, so a
    // repeated key that was counted twice passes here and is caught there.
    if (program.axioms_checked != program.axiom_keys.size())
        return broken("profile checked-axiom count diverges from its canonical keys");
    if (program.extensions_checked != program.extension_keys.size())
        return broken("profile checked-extension count diverges from its canonical keys");
    if (!ordered(verify, program.issues, compare_profile_issues))
        return broken("profile issues are not canonical sorted unique");
    return {};
}

// Order is the only rule for these four lists, so with sorted lists this part succeeds without
// reading a row.
EncodedStatus check_keys_and_anonymous_rows(const ProfileProgram& program, bool verify) {
    if (!ordered(verify, program.axiom_keys, compare_profile_bytes))
        return broken("profile axiom keys are not canonical sorted unique");
    if (!ordered(verify, program.extension_keys, compare_profile_bytes))
        return broken("profile extension keys are not canonical sorted unique");
    if (!ordered(verify, program.anonymous_vertices, compare_profile_bytes))
        return broken("profile anonymous vertices are not canonical sorted unique");
    if (!ordered(verify, program.anonymous_assertions, compare_profile_anonymous_assertions))
        return broken("profile anonymous assertions are not canonical sorted unique");
    return {};
}

// Each list is checked for order first and then for the shape of its rows. The shape loops run
// whatever `verify` says, since sorting cannot rule out an empty key or a short chain.
EncodedStatus check_other_rows(const ProfileProgram& program, bool verify) {
    if (!ordered(verify, program.entity_uses, compare_profile_entity_rows))
        return broken("profile entity uses are not canonical sorted unique");
    if (!ordered(verify, program.entity_declarations, compare_profile_entity_rows))
        return broken("profile entity declarations are not canonical sorted unique");
    if (!ordered(verify, program.datatype_definitions, compare_profile_datatype_definitions))
        return broken("profile datatype definitions are not canonical sorted unique");
    for (const ProfileDatatypeDefinition& row : program.datatype_definitions) {
        // The predicate is turned round: it matches the first neighbours that are not strictly
        // ascending, so reaching the end means the references are in order. Lists of none or one
        // reference pass.
        const bool ascending = std::adjacent_find(row.references.begin(), row.references.end(),
                                                  [](const std::string& x, const std::string& y) {
                                                      return !(x < y);
                                                  }) == row.references.end();
        if (row.statement_key.empty() || !ascending)
            return broken("profile datatype definition has an invalid private shape");
    }
    if (!ordered(verify, program.datatype_failures, compare_profile_datatype_failures))
        return broken("profile datatype failures are not canonical sorted unique");
    for (const ProfileDatatypeFailure& row : program.datatype_failures)
        if (row.key.empty()) return broken("profile datatype failure has an empty canonical key");
    if (!ordered(verify, program.literals, compare_profile_literals))
        return broken("profile literals are not canonical sorted unique");
    for (const ProfileLiteral& row : program.literals)
        if (row.literal_key.empty() || row.datatype_iri.empty())
            return broken("profile literal has an invalid private shape");
    if (!ordered(verify, program.role_inclusions, compare_profile_role_inclusions))
        return broken("profile role inclusions are not canonical sorted unique");
    if (!ordered(verify, program.complex_role_inclusions, compare_profile_complex_role_inclusions))
        return broken("profile complex role inclusions are not canonical sorted unique");
    // A chain of one role would be a simple inclusion and belongs in `role_inclusions`.
    // Transitivity sits exactly at the lower bound, with a chain of two.
    for (const ProfileComplexRoleInclusion& row : program.complex_role_inclusions)
        if (row.chain.size() < 2 || row.statement_key.empty())
            return broken("profile complex role inclusion has an invalid private shape");
    if (!ordered(verify, program.non_simple_role_seeds, compare_profile_role_expressions))
        return broken("profile non-simple role seeds are not canonical sorted unique");
    if (!ordered(verify, program.simple_role_requirements, compare_profile_simple_role_requirements))
        return broken("profile simple-role requirements are not canonical sorted unique");
    return {};
}

}  // namespace

// Parts run in the order of `kProfileCanonicalParts` and the first failure returns at once.
// Reordering that array would change which broken rule is named.
EncodedStatus check_profile_program_canonical(const ProfileProgram& program, ProfileListOrder order) {
    for (ProfileCanonicalPart part : kProfileCanonicalParts)
        TW_TRY_STATUS(check_profile_program_canonical_part(program, order, part));
    return {};
}

EncodedStatus check_profile_program_canonical_part(const ProfileProgram& program, ProfileListOrder order,
                                                   ProfileCanonicalPart part) {
    // Only `unverified` asks for the order scans; counts, flag and row shapes are checked under
    // either value.
    const bool verify = order == ProfileListOrder::unverified;
    switch (part) {
        case ProfileCanonicalPart::issues_and_counts: return check_issues_and_counts(program, verify);
        case ProfileCanonicalPart::keys_and_anonymous_rows: return check_keys_and_anonymous_rows(program, verify);
        case ProfileCanonicalPart::other_rows: return check_other_rows(program, verify);
    }
    // Reached only by a value outside the three enumerators, which is treated as the last part so
    // that the function still returns a checked result.
    return check_other_rows(program, verify);
}

}  // namespace tarnwick::encoded::profile
