// Descriptor renderers and the check of finished predicate records. All
// renderers go through the one descriptor writer of the role stage, so the
// eight keys come out in one order with one spelling of every value, and the
// check renders a record through the very renderer the registry used for it.
#include "encoded/named_classes/emission/predicate_descriptors.hpp"

#include <algorithm>
#include <array>

#include "common/sha256.hpp"
#include "encoded/roles/role_clauses.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

using rules::PredicateKind;
using rules::ProgramSort;

// Turns named-class predicates into descriptor text and checks that a finished record still yields
// such a text. The append functions add to a caller's string, and the string-returning functions
// run them on an empty one. Cardinality kinds carry the SHA-256 digest of their filler's
// descriptor, so the filler has to be rendered first, and its length is charged to the budget. The
// check tests a record's fields, finds a filler by its index in the predicate list, and then
// renders from the values stored in the record.
constexpr std::array<ProgramSort, 1> kObject = {ProgramSort::object};
// Descriptors and checks take spans of these arrays. The spans stay valid because the arrays have
// static storage.
constexpr std::array<ProgramSort, 1> kData = {ProgramSort::data};
constexpr std::array<ProgramSort, 2> kObjectObject = {ProgramSort::object, ProgramSort::object};
constexpr std::array<ProgramSort, 2> kObjectData = {ProgramSort::object, ProgramSort::data};
constexpr std::array<ProgramSort, 2> kDataData = {ProgramSort::data, ProgramSort::data};
constexpr std::array<ProgramSort, 3> kObjectTriple = {ProgramSort::object, ProgramSort::object, ProgramSort::object};

using DescriptorFields = roles::PredicateDescriptorFields;

// The fields are filled by position: annotation, argument sorts, cardinality, filler digest,
// internal key, kind, role, symbol. An empty brace or nullopt marks a field the kind does not use.
// Role and symbol are both plain numbers, so exchanging them would compile and yield a different
// descriptor.
void append_descriptor(std::string& out, const DescriptorFields& f) { roles::append_predicate_descriptor(out, f); }

// Shared by the three kinds that count fillers. The filler enters by the digest of its text and
// not by its predicate ID, so the descriptor does not depend on where the filler stands in the
// list.
EncodedStatus append_cardinality_descriptor(std::string& out, PredicateKind kind, uint32_t cardinality,
                                            uint32_t role, std::span<const uint32_t> annotation,
                                            std::span<const ProgramSort> sorts, std::string_view filler_descriptor,
                                            const char* zero_message, NamedClassBudget& budget) {
    // Both ways to fail come before the first write, so `out` is unchanged when the zero test or
    // the charge returns an error.
    if (cardinality == 0) return common::fail(lib::encoded_invariant_error(zero_message));
    // Hashing costs time in proportion to the text, so one work unit per byte is charged before it
    // starts: a filler descriptor of 200 bytes costs 200 units.
    TW_TRY_STATUS(charge_named_class_work_units(budget, filler_descriptor.size()));
    const common::Sha256Digest digest = common::sha256_digest(filler_descriptor);
    // The writer gets a pointer to the local digest, which is enough because the text is appended
    // before this function returns.
    append_descriptor(out, {annotation, sorts, cardinality, &digest, std::nullopt, kind, role, std::nullopt});
    return {};
}

// Binary search, so the bindings must be ascending by class symbol. The result points into the
// caller's span and is null when the class has no binding.
const ObjectNominalBinding* find_binding(std::span<const ObjectNominalBinding> bindings, uint32_t class_symbol) {
    auto it = std::lower_bound(bindings.begin(), bindings.end(), class_symbol,
                               [](const ObjectNominalBinding& b, uint32_t c) { return b.class_symbol < c; });
    // lower_bound gives the first binding not below the symbol, which need not be equal to it.
    // With symbols 3, 7 and 9, a search for 8 stops at 9 and must return null; a search for 10
    // stops at the end, which must not be dereferenced.
    return it != bindings.end() && it->class_symbol == class_symbol ? &*it : nullptr;
}

// Adapts an append function that cannot report an error to one that returns a fresh string.
template <class Render>
std::string rendered(Render&& render) {
    std::string out;
    render(out);
    return out;
}

// The same for append functions that return a status. On an error the local string is dropped, so
// a caller gets either a whole descriptor or the error.
template <class Render>
EncodedResult<std::string> rendered_checked(Render&& render) {
    std::string out;
    TW_TRY_STATUS(render(out));
    return out;
}

}  // namespace

// The sign is part of the kind, so a class and its negation have separate descriptors that share
// the class symbol.
void append_concept_descriptor(std::string& out, uint32_t class_symbol, bool negated) {
    append_descriptor(out, {{}, kObject, std::nullopt, {}, std::nullopt,
                            negated ? PredicateKind::negated_concept : PredicateKind::concept_, std::nullopt,
                            class_symbol});
}

// Differs from a concept descriptor in its kind and in carrying the members as the annotation.
// They are passed on in the order given, so callers must use one fixed order if equal member sets
// are to give equal text.
void append_nominal_descriptor(std::string& out, uint32_t class_symbol, std::span<const uint32_t> members,
                               bool negated) {
    append_descriptor(out, {members, kObject, std::nullopt, {}, std::nullopt,
                            negated ? PredicateKind::negated_nominal : PredicateKind::nominal, std::nullopt,
                            class_symbol});
}

void append_role_predicate_descriptor(std::string& out, PredicateKind kind, uint32_t role) {
    // Any kind other than the two object-role kinds gets the sorts object and data, so callers
    // must pass role kinds only.
    const bool object = kind == PredicateKind::object_role || kind == PredicateKind::negated_object_role;
    append_descriptor(out, {{}, object ? std::span<const ProgramSort>(kObjectObject) : kObjectData, std::nullopt, {},
                            std::nullopt, kind, role, std::nullopt});
}

// Equality has no symbol or role, so the argument sorts alone separate the object form from the
// data form. Any sort other than object selects the data pair.
void append_equality_descriptor(std::string& out, ProgramSort sort) {
    append_descriptor(out, {{}, sort == ProgramSort::object ? std::span<const ProgramSort>(kObjectObject) : kDataData,
                            std::nullopt, {}, std::nullopt, PredicateKind::equality, std::nullopt, std::nullopt});
}

void append_inequality_descriptor(std::string& out, ProgramSort sort) {
    append_descriptor(out, {{}, sort == ProgramSort::object ? std::span<const ProgramSort>(kObjectObject) : kDataData,
                            std::nullopt, {}, std::nullopt, PredicateKind::inequality, std::nullopt, std::nullopt});
}

// Takes no parameters: the fixed internal key identifies the guard, and each call gives the same
// text. The check compares a record's key with the same constant.
void append_ordering_guard_descriptor(std::string& out) {
    append_descriptor(out, {{}, kObjectObject, std::nullopt, {}, kOrderingGuardKey, PredicateKind::ordering_guard,
                            std::nullopt, std::nullopt});
}

void append_named_individual_descriptor(std::string& out) {
    append_descriptor(out, {{}, kObject, std::nullopt, {}, kNamedIndividualKey, PredicateKind::named_individual,
                            std::nullopt, std::nullopt});
}

void append_data_range_descriptor(std::string& out, uint32_t range_symbol, bool negated) {
    append_descriptor(out, {{}, kData, std::nullopt, {}, std::nullopt,
                            negated ? PredicateKind::negated_data_range : PredicateKind::data_range, std::nullopt,
                            range_symbol});
}

// The position goes into the annotation and the digest text into the internal key, so positions 0
// and 1 under one digest give two distinct guards. The digest's form is not tested here; the
// record check does that.
void append_disjoint_guard_descriptor(std::string& out, uint32_t position, std::string_view guard_hex) {
    const uint32_t annotation[1] = {position};
    append_descriptor(out, {annotation, kObject, std::nullopt, {}, guard_hex, PredicateKind::disjoint_guard,
                            std::nullopt, std::nullopt});
}

// Lets a caller name a class without knowing whether it is bound to individuals. A class with a
// binding is rendered as a nominal with the bound members, any other class as a concept, and the
// negation carries over to both.
void append_nominal_descriptor_by_class(std::string& out, std::span<const ObjectNominalBinding> bindings,
                                        uint32_t class_symbol, bool negated) {
    if (const ObjectNominalBinding* binding = find_binding(bindings, class_symbol))
        append_nominal_descriptor(out, class_symbol, binding->members, negated);
    else
        append_concept_descriptor(out, class_symbol, negated);
}

// The only argument sort is object, because the predicate is about the one element that has the
// fillers. The role and the filler digest describe the rest.
EncodedStatus append_at_least_object_descriptor(std::string& out, uint32_t cardinality, uint32_t role,
                                                std::string_view filler_descriptor, NamedClassBudget& budget) {
    return append_cardinality_descriptor(out, PredicateKind::at_least_object, cardinality, role, {}, kObject,
                                         filler_descriptor, "object at-least predicate has zero cardinality", budget);
}

EncodedStatus append_at_least_data_descriptor(std::string& out, uint32_t cardinality, uint32_t data_property,
                                              std::string_view filler_descriptor, NamedClassBudget& budget) {
    // The property is written both as annotation and as role: property 12 gives the annotation
    // [12] and role 12. The record check refuses a record in which the two differ.
    const uint32_t annotation[1] = {data_property};
    return append_cardinality_descriptor(out, PredicateKind::at_least_data, cardinality, data_property, annotation,
                                         kObject, filler_descriptor, "data at-least predicate has zero cardinality",
                                         budget);
}

// Takes three object arguments, unlike the at-least kinds, but uses the same cardinality, role and
// filler digest.
EncodedStatus append_annotated_equality_descriptor(std::string& out, uint32_t cardinality, uint32_t role,
                                                   std::string_view filler_descriptor, NamedClassBudget& budget) {
    return append_cardinality_descriptor(out, PredicateKind::annotated_equality, cardinality, role, {}, kObjectTriple,
                                         filler_descriptor, "annotated-equality predicate has zero cardinality",
                                         budget);
}

// The signed forms share one lookup, so a class is treated as a nominal in both or in neither.
std::string concept_or_nominal_descriptor(std::span<const ObjectNominalBinding> bindings, uint32_t class_symbol) {
    return nominal_descriptor_by_class(bindings, class_symbol, false);
}
std::string negated_concept_or_nominal_descriptor(std::span<const ObjectNominalBinding> bindings,
                                                  uint32_t class_symbol) {
    return nominal_descriptor_by_class(bindings, class_symbol, true);
}
std::string nominal_descriptor_by_class(std::span<const ObjectNominalBinding> bindings, uint32_t class_symbol,
                                        bool negated) {
    return rendered([&](std::string& o) { append_nominal_descriptor_by_class(o, bindings, class_symbol, negated); });
}
std::string nominal_descriptor(uint32_t class_symbol, std::span<const uint32_t> members, bool negated) {
    return rendered([&](std::string& o) { append_nominal_descriptor(o, class_symbol, members, negated); });
}
std::string role_predicate_descriptor(PredicateKind kind, uint32_t role) {
    return rendered([&](std::string& o) { append_role_predicate_descriptor(o, kind, role); });
}
std::string equality_descriptor(ProgramSort sort) {
    return rendered([&](std::string& o) { append_equality_descriptor(o, sort); });
}
std::string inequality_descriptor(ProgramSort sort) {
    return rendered([&](std::string& o) { append_inequality_descriptor(o, sort); });
}
std::string ordering_guard_descriptor() {
    return rendered([](std::string& o) { append_ordering_guard_descriptor(o); });
}
std::string named_individual_descriptor() {
    return rendered([](std::string& o) { append_named_individual_descriptor(o); });
}
std::string data_range_descriptor(uint32_t range_symbol, bool negated) {
    return rendered([&](std::string& o) { append_data_range_descriptor(o, range_symbol, negated); });
}
std::string disjoint_guard_descriptor(uint32_t position, std::string_view guard_hex) {
    return rendered([&](std::string& o) { append_disjoint_guard_descriptor(o, position, guard_hex); });
}
// The filler descriptor must be the finished text of the filler predicate, since its bytes are
// hashed as they stand. An error from the budget or from a zero cardinality reaches the caller in
// place of a string.
EncodedResult<std::string> at_least_object_descriptor(uint32_t cardinality, uint32_t role,
                                                      std::string_view filler_descriptor, NamedClassBudget& budget) {
    return rendered_checked([&](std::string& o) {
        return append_at_least_object_descriptor(o, cardinality, role, filler_descriptor, budget);
    });
}
EncodedResult<std::string> at_least_data_descriptor(uint32_t cardinality, uint32_t data_property,
                                                    std::string_view filler_descriptor, NamedClassBudget& budget) {
    return rendered_checked([&](std::string& o) {
        return append_at_least_data_descriptor(o, cardinality, data_property, filler_descriptor, budget);
    });
}
EncodedResult<std::string> annotated_equality_descriptor(uint32_t cardinality, uint32_t role,
                                                         std::string_view filler_descriptor,
                                                         NamedClassBudget& budget) {
    return rendered_checked([&](std::string& o) {
        return append_annotated_equality_descriptor(o, cardinality, role, filler_descriptor, budget);
    });
}

// ---- Check of a finished record -----------------------------------------------

namespace {

common::Failure<EncodedError> invariant(const char* message) {
    return common::fail(lib::encoded_invariant_error(message));
}

// The four-iterator form of std::equal also compares lengths, so a record with the single sort
// object does not match the pair object, object, and no read goes past the shorter list.
bool sorts_are(const rules::Predicate& p, std::span<const ProgramSort> expected) {
    return std::equal(p.argument_sorts.begin(), p.argument_sorts.end(), expected.begin(), expected.end());
}

bool is_class_kind(PredicateKind k) {
    return k == PredicateKind::concept_ || k == PredicateKind::negated_concept || k == PredicateKind::nominal ||
           k == PredicateKind::negated_nominal;
}

// Accepts exactly 64 characters, the hexadecimal length of a 32-byte SHA-256 digest. Capital
// letters are refused because the text is copied into the descriptor, where a second spelling
// would make the same digest look like another guard.
bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

constexpr const char* kForeign = "named-class predicate has a foreign cross-reference";
constexpr const char* kOutside = "phase contains a predicate outside the named-class fragment";

// The class predicate a cardinality record names as its filler, checked and
// rendered. Class records carry no filler, so this never goes deeper.
EncodedResult<std::string> checked_filler(const rules::Predicate& p, std::span<const rules::Predicate> predicates,
                                          bool data, const char* lost, const char* dangling, const char* wrong_kind,
                                          NamedClassBudget& budget) {
    // The tests run from missing to out of range to wrong kind, and each needs the one before: the
    // ID is read only once it is known to exist, and used as an index only once it is below the
    // list size. With 5 predicates, ID 4 is the last that passes.
    if (!p.filler_predicate_id) return invariant(lost);
    if (*p.filler_predicate_id >= predicates.size()) return invariant(dangling);
    const rules::Predicate& filler = predicates[*p.filler_predicate_id];
    // A data filler has its sorts tested here, so a wrong sort is reported as a wrong filler. A
    // class filler is tested for kind only; its sorts are tested by the call below.
    const bool fits = data ? (filler.kind == PredicateKind::data_range ||
                              filler.kind == PredicateKind::negated_data_range) &&
                                 sorts_are(filler, kData)
                           : is_class_kind(filler.kind);
    if (!fits) return invariant(wrong_kind);
    return check_named_class_predicate(filler, predicates, budget);
}

}  // namespace

// Returns the descriptor on success, so a caller can compare it with the text it expects. Filler
// IDs are positions in `predicates`, which must therefore be the list the record belongs to. Kinds
// that need a role are settled in the first switch, kinds that must not have one in the second.
// Only the cardinality kinds charge the budget, for hashing their filler.
EncodedResult<std::string> check_named_class_predicate(const rules::Predicate& p,
                                                       std::span<const rules::Predicate> predicates,
                                                       NamedClassBudget& budget) {
    // Shared by kinds that are fully described without a symbol, annotation or internal key: the
    // negated roles and the two equalities. Other kinds use at least one of these fields and test
    // them singly.
    const bool bare_extras = p.symbol_id || !p.annotation.empty() || p.internal_key;
    std::string out;
    switch (p.kind) {
        case PredicateKind::negated_object_role:
        case PredicateKind::negated_data_role: {
            const bool object = p.kind == PredicateKind::negated_object_role;
            // The order of the tests decides which message a record with several faults gets:
            // stray cardinality or filler first, then sorts and extras, then the missing role.
            if (p.cardinality || p.filler_predicate_id) return invariant(kForeign);
            if (!sorts_are(p, object ? std::span<const ProgramSort>(kObjectObject) : kObjectData) || bare_extras)
                return invariant(kOutside);
            // Tested before the ID is read below, as reading an empty optional would be undefined.
            if (!p.role_id)
                return invariant(object ? "negated object-role predicate lost its role ID"
                                        : "negated data-role predicate lost its role ID");
            append_role_predicate_descriptor(out, p.kind, *p.role_id);
            return out;
        }
        case PredicateKind::at_least_object:
        case PredicateKind::annotated_equality: {
            const bool at_least = p.kind == PredicateKind::at_least_object;
            // Presence is tested before the value, so the optional is read only when it is set.
            // Refusing zero here also means that the renderer's own zero test cannot fail for a
            // checked record.
            if (!p.cardinality || *p.cardinality == 0 || !p.annotation.empty() || p.internal_key)
                return invariant(kForeign);
            // The one-element and three-element arrays have different types, so the conditional
            // needs the explicit span to give both branches a common type.
            if (!sorts_are(p, at_least ? std::span<const ProgramSort>(kObject) : kObjectTriple) || p.symbol_id)
                return invariant(kOutside);
            if (!p.role_id)
                return invariant(at_least ? "object at-least predicate lost its role ID"
                                          : "annotated-equality predicate lost its role ID");
            // The filler is checked before this record is rendered, because its descriptor text is
            // the input of the digest. An error in the filler is returned as the error of this
            // record.
            TW_TRY_ASSIGN(std::string filler,
                          checked_filler(p, predicates, false,
                                         at_least ? "object at-least predicate lost its filler"
                                                  : "annotated-equality predicate lost its filler",
                                         at_least ? "object at-least filler predicate ID is dangling"
                                                  : "annotated-equality filler predicate ID is dangling",
                                         at_least ? "object at-least filler is not a class predicate"
                                                  : "annotated-equality filler is not a class predicate",
                                         budget));
            if (at_least)
                TW_TRY_STATUS(append_at_least_object_descriptor(out, *p.cardinality, *p.role_id, filler, budget));
            else
                TW_TRY_STATUS(append_annotated_equality_descriptor(out, *p.cardinality, *p.role_id, filler, budget));
            return out;
        }
        case PredicateKind::at_least_data: {
            // Exactly one annotation entry is required, which also makes the read of entry 0
            // further down valid.
            if (!p.cardinality || *p.cardinality == 0 || p.annotation.size() != 1 || p.internal_key)
                return invariant(kForeign);
            if (!sorts_are(p, kObject) || p.symbol_id) return invariant(kOutside);
            if (!p.role_id) return invariant("data at-least predicate lost its role ID");
            // The renderer below takes the property once and writes it to both fields. Without
            // this test, a record with role 12 and annotation [13] would be rendered as if it held
            // [12], and the difference would be lost.
            if (*p.role_id != p.annotation[0]) return invariant("data at-least predicate annotation changed role");
            TW_TRY_ASSIGN(std::string filler,
                          checked_filler(p, predicates, true, "data at-least predicate lost its filler",
                                         "data at-least filler predicate ID is dangling",
                                         "data at-least filler is not a unary data-range predicate", budget));
            TW_TRY_STATUS(append_at_least_data_descriptor(out, *p.cardinality, *p.role_id, filler, budget));
            return out;
        }
        // Leaves the remaining kinds to the second switch, after the common test between the two.
        default:
            break;
    }
    // None of the kinds accepted below has a role, cardinality or filler. Testing this once for
    // all of them also ends the recursion, since a filler that names a filler of its own is
    // refused here.
    if (p.role_id || p.cardinality || p.filler_predicate_id) return invariant(kForeign);
    switch (p.kind) {
        case PredicateKind::concept_:
        case PredicateKind::negated_concept: {
            const bool negated = p.kind == PredicateKind::negated_concept;
            // A concept with an annotation is refused and not ignored, because the renderer takes
            // no annotation and would silently drop it.
            if (!sorts_are(p, kObject) || !p.annotation.empty() || p.internal_key) return invariant(kOutside);
            if (!p.symbol_id)
                return invariant(negated ? "negated concept predicate lost its class symbol"
                                         : "concept predicate lost its class symbol");
            append_concept_descriptor(out, *p.symbol_id, negated);
            return out;
        }
        case PredicateKind::nominal:
        case PredicateKind::negated_nominal: {
            const bool negated = p.kind == PredicateKind::negated_nominal;
            // Unlike a concept, a nominal may have an annotation, since its members are kept
            // there.
            if (!sorts_are(p, kObject) || p.internal_key) return invariant(kOutside);
            if (!p.symbol_id)
                return invariant(negated ? "negated nominal predicate lost its class symbol"
                                         : "nominal predicate lost its class symbol");
            // Uses the members stored in the record and not the bindings, so the check needs no
            // binding list.
            append_nominal_descriptor(out, *p.symbol_id, p.annotation, negated);
            return out;
        }
        case PredicateKind::data_range:
        case PredicateKind::negated_data_range: {
            const bool negated = p.kind == PredicateKind::negated_data_range;
            if (!sorts_are(p, kData) || !p.annotation.empty() || p.internal_key) return invariant(kOutside);
            if (!p.symbol_id)
                return invariant(negated ? "negated data-range predicate lost its range symbol"
                                         : "data-range predicate lost its range symbol");
            append_data_range_descriptor(out, *p.symbol_id, negated);
            return out;
        }
        case PredicateKind::equality:
        case PredicateKind::inequality: {
            // The sorts choose the form to render. Object with object gives the object form, data
            // with data the data form, and a mixed pair matches neither and is refused.
            const bool object = sorts_are(p, kObjectObject);
            if ((!object && !sorts_are(p, kDataData)) || bare_extras) return invariant(kOutside);
            const ProgramSort sort = object ? ProgramSort::object : ProgramSort::data;
            if (p.kind == PredicateKind::equality)
                append_equality_descriptor(out, sort);
            else
                append_inequality_descriptor(out, sort);
            return out;
        }
        // The key is tested for presence before its text is read, and the annotation must hold one
        // entry before entry 0 is used as the position.
        case PredicateKind::disjoint_guard:
            if (!sorts_are(p, kObject) || p.symbol_id || p.annotation.size() != 1 || !p.internal_key ||
                !is_lower_hex_digest(*p.internal_key))
                return invariant(kOutside);
            append_disjoint_guard_descriptor(out, p.annotation[0], *p.internal_key);
            return out;
        case PredicateKind::ordering_guard:
            // Comparing two optionals covers both cases at once: a missing key is unequal to the
            // constant, and so is a key with another text.
            if (!sorts_are(p, kObjectObject) || p.symbol_id || !p.annotation.empty() ||
                p.internal_key != std::optional<std::string>(std::string(kOrderingGuardKey)))
                return invariant(kOutside);
            append_ordering_guard_descriptor(out);
            return out;
        case PredicateKind::named_individual:
            // One object argument and its own key distinguish this kind from the ordering guard,
            // which takes two.
            if (!sorts_are(p, kObject) || p.symbol_id || !p.annotation.empty() ||
                p.internal_key != std::optional<std::string>(std::string(kNamedIndividualKey)))
                return invariant(kOutside);
            append_named_individual_descriptor(out);
            return out;
        // Refuses every kind not listed in either switch. A positive object role without a role ID
        // ends here; with one, it has already been refused by the common test above.
        default:
            return invariant(kOutside);
    }
}

// Appends one value and charges its size first, so a list cannot grow past the byte budget. If the
// charge fails, the list is unchanged. The name is used only in the error message.
EncodedStatus push_u32_charged(std::vector<uint32_t>& list, uint32_t value, std::string_view name,
                               NamedClassBudget& budget) {
    // Four bytes are the size of one uint32_t. The charge follows the number of values and not the
    // vector's capacity, so 10 calls charge 40 bytes however the vector grows.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
    // A failed allocation is turned into a resource-limit error, so callers handle it through the
    // same status as an exhausted budget.
    if (!lib::try_allocation([&] { list.push_back(value); }))
        return common::fail(
            lib::encoded_resource_limit_error("named-class " + std::string(name) + " allocation failed"));
    return {};
}

}  // namespace tarnwick::encoded::named_classes::emission
