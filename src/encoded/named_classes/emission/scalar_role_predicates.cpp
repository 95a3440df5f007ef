// The scalar predicate order. The wider order holds every object role's
// object_role descriptor, whether the axioms use the role or not, because
// the role clauses of the same program number their predicates over the
// whole role domain; the registry's texts must agree with theirs. Entries
// are descriptors, so the order is one sort of texts; the mapping then
// reads each registry predicate's position off the sorted list.
#include "encoded/named_classes/emission/scalar_role_predicates.hpp"

#include <algorithm>
#include <optional>

#include "common/text_order.hpp"
#include "encoded/clause_canonical.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/emission/predicate_descriptors.hpp"
#include "encoded/named_classes/emission/provenance_table.hpp"
#include "encoded/named_classes/node_readers.hpp"

namespace tarnwick::encoded::named_classes::emission {

namespace {

using rules::PredicateKind;
using rules::ProgramSort;

// Starting value of each mapping entry. One that still holds it after the sorted entries are
// walked means a registry predicate received no position, which is an error.
constexpr uint32_t kUnmapped = 0xFFFFFFFFu;

// Yields a failure that fits functions returning a status and functions returning a value alike,
// so both kinds use it below.
common::Failure<EncodedError> invariant(std::string message) {
    return common::fail(lib::encoded_invariant_error(message));
}
// The texts live in `owned` (reserved for every entry, so no view moves) or
// in the registry's own descriptor list.
struct Ordering {
    // A short string may keep its characters inside the string object itself, so a reallocation
    // would leave the views in `descriptors` dangling even though the strings are moved and not
    // copied.
    std::vector<std::string> owned;
    // Runs parallel to `predicates`: index i in both describes the same entry, and the sort
    // permutes indices, not these lists.
    std::vector<std::string_view> descriptors;
    // Empty for a role the registry has no predicate for. Such an entry still takes a place in the
    // order but writes nothing to the mapping.
    std::vector<std::optional<uint32_t>> predicates;
};

// Charges the entry (its text and 32 bytes) and appends it; the ordering
// was reserved for every entry it can receive.
EncodedStatus add_entry(Ordering& ordering, std::string_view descriptor, std::optional<uint32_t> predicate,
                        NamedClassBudget& budget) {
    // Both charges come before the appends, so an exhausted budget leaves the two parallel lists
    // at equal length.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, descriptor.size()));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32));
    ordering.descriptors.push_back(descriptor);
    ordering.predicates.push_back(predicate);
    return {};
}

// Takes over a freshly rendered text and enters a view of the stored copy, not of the parameter,
// which dies on return.
EncodedStatus add_owned_entry(Ordering& ordering, std::string descriptor, std::optional<uint32_t> predicate,
                              NamedClassBudget& budget) {
    // A full vector would reallocate on the next append and invalidate earlier views, so the
    // reservation is enforced here instead of assumed.
    if (ordering.owned.size() == ordering.owned.capacity())
        return invariant("scalar predicate ordering outgrew its reservation");
    ordering.owned.push_back(std::move(descriptor));
    return add_entry(ordering, ordering.owned.back(), predicate, budget);
}

// The charge the check of a cardinality record makes (its filler's
// descriptor hashed), taken from the registry's own text.
EncodedStatus charge_registry_filler(const rules::Predicate& p, std::span<const std::string_view> descriptors,
                                     NamedClassBudget& budget) {
    // Only these three kinds carry a filler that has to be paid for; other predicates cost nothing
    // at this point.
    if (p.kind != PredicateKind::at_least_object && p.kind != PredicateKind::at_least_data &&
        p.kind != PredicateKind::annotated_equality)
        return {};
    // The filler is itself a registry predicate, so its ID indexes the same descriptor list and
    // must be present and in range before it is read.
    if (!p.filler_predicate_id || *p.filler_predicate_id >= descriptors.size())
        return invariant("scalar cardinality predicate lost its filler");
    // One work unit per byte of the filler's text.
    return charge_named_class_work_units(budget, descriptors[*p.filler_predicate_id].size());
}

// Records a registry role predicate in its role's slot.
EncodedStatus fill_role_slot(std::vector<std::optional<uint32_t>>& slots, const rules::Predicate& p,
                             std::span<const ProgramSort> sorts, const char* word) {
    const std::string name = std::string("named ") + word;
    // The four-iterator comparison also rejects a differing number of arguments. A plain role
    // predicate has two arguments of the expected sorts, a role ID and none of the optional
    // fields.
    const bool shaped = std::equal(p.argument_sorts.begin(), p.argument_sorts.end(), sorts.begin(), sorts.end()) &&
                        !p.symbol_id && !p.cardinality && !p.filler_predicate_id && p.annotation.empty() &&
                        !p.internal_key;
    if (!shaped) return invariant(name + " predicate has invalid metadata");
    if (!p.role_id) return invariant(name + " predicate lost its role ID");
    if (*p.role_id >= slots.size()) return invariant(name + " ID is outside its domain");
    // One predicate per role: a second one would overwrite the first, whose mapping entry would
    // then never be filled.
    if (slots[*p.role_id]) return invariant(name + " predicate ID is duplicated");
    // The predicate ID is stored without a range check here; the mapping loop checks it before
    // using it as an index.
    slots[*p.role_id] = p.predicate_id;
    return {};
}

// Makes one empty slot per role. A slot that stays empty marks a role without a registry
// predicate.
EncodedResult<std::vector<std::optional<uint32_t>>> make_slots(uint32_t count, const char* message) {
    std::vector<std::optional<uint32_t>> slots;
    TW_TRY_STATUS(lib::guard_allocation(message, [&] { slots.assign(count, std::nullopt); }));
    return slots;
}

}  // namespace

std::strong_ordering compare_ids_as_decimal_strings_named_class(uint32_t a, uint32_t b) {
    return compare_decimal_text(a, b);
}

// Collects one text per entry of the wider order, sorts them and reads each registry predicate's
// position off the result. Take two object roles, bottom data property 0, and a registry of object
// role 1 (ID 0) and data role 2 (ID 1). The entries are data 0, data 2, object 0 and object 1; if
// they sorted in that order, the result would be [3, 1].
EncodedResult<ScalarPredicateOrder> build_scalar_role_predicates(std::span<const rules::Predicate> predicates,
                                                                 uint32_t object_role_count,
                                                                 uint32_t data_property_count,
                                                                 uint32_t bottom_data_property,
                                                                 NamedClassBudget& budget,
                                                                 std::span<const std::string_view> registry_descriptors) {
    // Both slot tables at 8 bytes per role, charged before either is made.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{8} * object_role_count));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{8} * data_property_count));
    TW_TRY_ASSIGN(auto object_slots, make_slots(object_role_count, "scalar object-role mapping allocation failed"));
    TW_TRY_ASSIGN(auto data_slots, make_slots(data_property_count, "scalar data-role mapping allocation failed"));

    static constexpr ProgramSort kObjectObject[] = {ProgramSort::object, ProgramSort::object};
    static constexpr ProgramSort kObjectData[] = {ProgramSort::object, ProgramSort::data};
    // Role predicates are put in slots first, so the entries can later be made by walking the
    // roles, including those the registry lacks.
    for (const rules::Predicate& p : predicates) {
        if (p.kind == PredicateKind::object_role)
            TW_TRY_STATUS(fill_role_slot(object_slots, p, kObjectObject, "object-role"));
        else if (p.kind == PredicateKind::data_role)
            TW_TRY_STATUS(fill_role_slot(data_slots, p, kObjectData, "data-role"));
    }

    if (!registry_descriptors.empty() && registry_descriptors.size() != predicates.size())
        return invariant("scalar predicate descriptors do not match the registry");
    Ordering ordering;
    // An upper bound on the entries: each registry predicate adds at most one, each object role
    // one, and the bottom data property one. With 5 predicates and 3 object roles that is 9. The
    // sum is taken in 64 bits so it cannot wrap.
    const uint64_t capacity = uint64_t{predicates.size()} + object_role_count + 1;
    TW_TRY_STATUS(lib::guard_allocation("scalar predicate ordering allocation failed", [&] {
        // Without registry texts every entry may own its text. With them only role texts are
        // rendered here, at most one per object role and one per data property.
        ordering.owned.reserve(registry_descriptors.empty() ? capacity : uint64_t{object_role_count} + 1 +
                                                                              data_property_count);
        ordering.descriptors.reserve(capacity);
        ordering.predicates.reserve(capacity);
    }));
    auto add_role = [&](PredicateKind kind, uint32_t role, std::optional<uint32_t> predicate) -> EncodedStatus {
        std::string descriptor;
        TW_TRY_STATUS(lib::guard_allocation("scalar predicate ordering allocation failed",
                                            [&] { descriptor = role_predicate_descriptor(kind, role); }));
        return add_owned_entry(ordering, std::move(descriptor), predicate, budget);
    };

    // Checked before the ID is used to index `data_slots`.
    if (bottom_data_property >= data_property_count)
        return invariant("scalar bottom data-role ID is outside its domain");
    // The bottom data property is entered whether or not the registry uses it; its slot may be
    // empty.
    TW_TRY_STATUS(add_role(PredicateKind::data_role, bottom_data_property, data_slots[bottom_data_property]));
    for (uint32_t d = 0; d < data_property_count; ++d) {
        // The bottom property is already in, and a second entry would fail the duplicate check.
        // Other data properties count only when the registry has a predicate for them.
        if (d == bottom_data_property || !data_slots[d]) continue;
        TW_TRY_STATUS(add_role(PredicateKind::data_role, d, data_slots[d]));
    }
    for (uint32_t r = 0; r < object_role_count; ++r)
        TW_TRY_STATUS(add_role(PredicateKind::object_role, r, object_slots[r]));
    // Role predicates were entered through their slots, so this pass adds only the other kinds.
    for (const rules::Predicate& p : predicates) {
        if (p.kind == PredicateKind::object_role || p.kind == PredicateKind::data_role) continue;
        if (!registry_descriptors.empty()) {
            if (p.predicate_id >= registry_descriptors.size()) return invariant("local predicate ID is dangling");
            TW_TRY_STATUS(charge_registry_filler(p, registry_descriptors, budget));
            TW_TRY_STATUS(add_entry(ordering, registry_descriptors[p.predicate_id], p.predicate_id, budget));
            continue;
        }
        // With no registry text to borrow, the record is checked and rendered here, and the
        // ordering owns the result.
        TW_TRY_ASSIGN(std::string descriptor, check_named_class_predicate(p, predicates, budget));
        TW_TRY_STATUS(add_owned_entry(ordering, std::move(descriptor), p.predicate_id, budget));
    }

    TW_TRY_STATUS(charge_named_class_sort(budget, ordering.descriptors.size()));
    std::vector<uint32_t> sorted;
    TW_TRY_STATUS(lib::guard_allocation("scalar predicate ordering allocation failed",
                                        [&] { common::order_texts(ordering.descriptors, sorted); }));
    // Equal texts are neighbours after sorting, so comparing adjacent pairs finds every duplicate.
    // Two entries with one text would have no well-defined positions.
    for (size_t i = 1; i < sorted.size(); ++i)
        if (ordering.descriptors[sorted[i - 1]] == ordering.descriptors[sorted[i]])
            return invariant("scalar predicate ordering contains duplicate identities");

    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{4} * predicates.size()));
    ScalarPredicateOrder order;
    TW_TRY_STATUS(lib::guard_allocation("scalar predicate mapping allocation failed",
                                        [&] { order.assign(predicates.size(), kUnmapped); }));
    // k counts every entry, also those without a registry predicate, so positions may have gaps.
    // Sorted entries holding predicates none, 1, none, 0 give order[1] = 1 and order[0] = 3.
    for (size_t k = 0; k < sorted.size(); ++k) {
        const std::optional<uint32_t>& predicate = ordering.predicates[sorted[k]];
        if (!predicate) continue;
        const uint32_t i = *predicate;
        if (i >= predicates.size()) return invariant("local predicate ID is dangling");
        TW_TRY_ASSIGN(order[i], identifier_at_position(k, "scalar predicate"));
    }
    // Catches a registry ID that no entry carried, as can happen when two records share an ID and
    // another is left out.
    for (uint32_t position : order)
        if (position == kUnmapped) return invariant("scalar predicate mapping is incomplete");
    return order;
}

EncodedResult<uint32_t> check_source_object_role(std::span<const rules::SymbolValue> source_roles,
                                                 const roles::ObjectRoleSignature& domain, uint32_t source_role,
                                                 NamedClassBudget& budget) {
    // The source ID is only a position in `source_roles`; it is tested before the key there is
    // read, and the key alone decides the resulting ID.
    if (source_role >= source_roles.size()) return invariant("source object-role ID is dangling");
    return object_property_role_id(domain, source_roles[source_role].key, budget);
}

EncodedResult<uint32_t> check_source_data_role(std::span<const rules::SymbolValue> source_roles,
                                               const rules::SymbolDomain& domain, uint32_t source_role,
                                               NamedClassBudget& budget) {
    if (source_role >= source_roles.size()) return invariant("source data-role ID is dangling");
    return data_ranges::data_property_role_id(domain, source_roles[source_role].key, budget);
}

}  // namespace tarnwick::encoded::named_classes::emission
