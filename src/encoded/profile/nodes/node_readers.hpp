// Validated-node readers of the profile check. The walk reads a slice only
// after the column validator accepted it, and re-checks every shape it
// relies on: a node whose tag or field count is not the schema's, a field
// that is not a node reference, a scalar that is not text, is an invariant
// error, never read blindly. Each reader is written once over the view
// policy; the item view and the byte view give the same results and the
// same messages. A byte that cannot be read is the accessors' error in both
// views, never "absent" or "not equal": a column object that fails mid-read
// must not make a check pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/profile/buffers.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::profile::nodes {

// Compared byte for byte with the IRI text in the document, without normalization: an IRI spelled
// in another way counts as a different property.
inline constexpr std::string_view kOwlTopDataProperty = "http://www.w3.org/2002/07/owl#topDataProperty";

// The anonymous-scope maps of a profile step: at most the profile's map
// limit, each strictly ascending by source and without identity rows; work
// is charged per map and per row.
inline EncodedStatus check_anonymous_scope_maps_profile(AnonymousScopeMaps maps, ProfileBudget& budget) {
    // The shared scope map check takes the canonical form of a budget, so the profile's budget is
    // passed on through this wrapper, which lives for this call alone.
    ProfileCanonicalBudget canonical{budget};
    return check_anonymous_scope_maps(maps, canonical);
}

// A present component row, or "validated encoded {label} disappeared".
// Inline: every field the walk reads passes here.
EncodedError profile_component_disappeared_error(std::string_view label);
// An empty `row` means that the accessor worked and found no row. A failed read never gets here,
// since the callers below return the accessor's error first, which keeps "absent" and "unreadable"
// apart.
inline EncodedResult<EncodedComponent> expect_profile_node(const std::optional<EncodedComponent>& row,
                                                           std::string_view label) {
    if (!row) [[unlikely]]
        return common::fail(profile_component_disappeared_error(label));
    return *row;
}

// Owns its IRI, unlike `ProfileEntityText`, so it can be moved into a list of entity uses and kept
// after the read.
struct ProfileEntity {
    std::string iri;
    ProfileEntityKind kind = ProfileEntityKind::class_;
};

// The entity of one anonymous-individual-or-named assertion endpoint: none
// for a named individual, the anonymous individual's canonical key otherwise.
using ProfileAssertionEndpoint = std::optional<ProfileBytes>;

template <class View>
EncodedResult<uint32_t> read_profile_node_field(const EncodedView<View>& view, uint64_t row, std::string_view label);
template <class View>
EncodedResult<uint32_t> read_profile_node_item(const EncodedView<View>& view, uint64_t row, std::string_view label);
template <class View>
EncodedResult<ProfileBytes> copy_profile_scalar(const ResolvedScalar<View>& scalar, ProfileBudget& budget,
                                                std::string_view failure);
// The same charges and copy into text, for scalars kept as text.
template <class View>
EncodedResult<std::string> copy_profile_scalar_text(const ResolvedScalar<View>& scalar, ProfileBudget& budget,
                                                    std::string_view failure);
template <class View>
EncodedResult<std::string> read_profile_text(const ResolvedComponent<View>& component, std::string_view label,
                                             ProfileBudget& budget);
template <class View>
EncodedResult<std::string> read_profile_text_field(const EncodedView<View>& view, uint64_t row,
                                                   std::string_view label, ProfileBudget& budget);
template <class View>
EncodedResult<std::string> read_profile_iri(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileEntity> read_profile_entity_node(const EncodedView<View>& view, uint32_t node_id,
                                                      ProfileBudget& budget);
// The kind named by a validated entity-kind field, which must be an enum
// whose bytes are one of the six kind words.
template <class View>
EncodedResult<ProfileEntityKind> decode_profile_entity_kind(const ResolvedComponent<View>& component);
// An entity node read up to its IRI text, which is left in the document:
// the checks and charges of `read_profile_entity_node` before its copy.
template <class View>
struct ProfileEntityText {
    // Holds a decoded kind once the reader returns; the initial value says nothing about the node.
    ProfileEntityKind kind = ProfileEntityKind::class_;
    // Bytes of the kind word, 13 for "data_property"; the reader has charged them as work by the
    // time it returns this.
    uint64_t kind_length = 0;
    // Refers to the document's bytes and owns none, so the columns must outlive it. It is known to
    // be a text scalar, but its UTF-8 is not checked yet.
    ResolvedScalar<View> iri;
    uint32_t iri_node = 0;  // the IRI node of the second field
};
template <class View>
EncodedResult<ProfileEntityText<View>> read_profile_entity_text(const EncodedView<View>& view, uint32_t node_id,
                                                                ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_object_role(const EncodedView<View>& view, uint32_t node_id,
                                                              ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_item(const EncodedView<View>& view, uint64_t row,
                                                            std::string_view label, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_field(const EncodedView<View>& view, uint64_t first_row,
                                                             uint64_t field_offset, std::string_view label,
                                                             ProfileBudget& budget);
template <class View>
EncodedResult<ProfileEntity> read_profile_declared_entity(const EncodedView<View>& view, uint32_t node_id,
                                                          ProfileBudget& budget);
// The entity node a Declaration names, with the declaration's own charge.
template <class View>
EncodedResult<uint32_t> read_profile_declared_entity_id(const EncodedView<View>& view, uint32_t node_id,
                                                        ProfileBudget& budget);
// True only for the data property owl:topDataProperty; compares in place.
template <class View>
EncodedResult<bool> read_profile_entity(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget);
// The bits of a walk's per-node entity mark.
inline constexpr uint8_t kEntityUseRecorded = 1;
// Says that the answer in the next bit is known. Without it, a clear `kEntityIsTopData` would not
// tell "not asked yet" from "asked, and no".
inline constexpr uint8_t kEntityTopDataRead = 2;
// Set together with `kEntityTopDataRead`. A mark of 2 means read and not the top data property, 6
// means read and it is, and 3 means recorded as a use, read, and not the top data property.
inline constexpr uint8_t kEntityIsTopData = 4;
// `read_profile_entity` once per node and walk, the answer kept in the
// node's mark: an entity shared by many axioms is asked about in each of
// them. Every ask is charged as a read.
template <class View>
EncodedResult<bool> read_profile_entity_marked(const EncodedView<View>& view, uint32_t node_id,
                                               std::vector<uint8_t>& entity_marks, ProfileBudget& budget);
// Appends the entity of an Entity node to `uses` once while its mark stays set.
template <class View>
EncodedStatus record_profile_entity_use(const EncodedView<View>& view, uint32_t node_id,
                                        std::vector<uint8_t>& entity_marks, std::vector<ProfileEntityRow>& uses,
                                        ProfileBudget& budget);
template <class View>
EncodedResult<ProfileBytes> canonical_profile_anonymous_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                   AnonymousScopeMaps maps, ProfileBudget& budget);
template <class View>
EncodedResult<ProfileAssertionEndpoint> read_assertion_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                  AnonymousScopeMaps maps, ProfileBudget& budget);
// One step of the walk's depth-first traversal: pushes the unmarked child
// nodes of one component, marking them with `epoch`.
template <class View>
EncodedStatus push_profile_component_children(const EncodedView<View>& view, const EncodedComponent& component,
                                              std::vector<uint32_t>& marks, uint32_t epoch,
                                              std::vector<uint32_t>& stack, ProfileBudget& budget);
// The same for a component resolved already.
template <class View>
EncodedStatus push_profile_resolved_children(const EncodedView<View>& view, const ResolvedComponent<View>& resolved,
                                             std::vector<uint32_t>& marks, uint32_t epoch,
                                             std::vector<uint32_t>& stack, ProfileBudget& budget);
// "ObjectOneOf" or "ObjectHasValue" when the expression names an anonymous
// individual, else none.
template <class View>
EncodedResult<std::optional<std::string_view>> find_profile_anonymous_nominal(const EncodedView<View>& view,
                                                                              uint32_t node_id,
                                                                              ProfileBudget& budget);

// The first item row and item count of a field that must hold a canonical
// set; the two readers differ only in the message for a sequence.
struct ProfileSetField {
    // Item k of the set is at row `first_item_row + k` of the item table, for k below
    // `item_count`.
    uint64_t first_item_row = 0;
    // Zero is passed on as it stands: neither reader refuses an empty set.
    uint64_t item_count = 0;
};
template <class View>
EncodedResult<ProfileSetField> read_profile_node_set_field(const EncodedView<View>& view, uint64_t row,
                                                           std::string_view label);
template <class View>
EncodedResult<ProfileSetField> read_profile_canonical_set_field(const EncodedView<View>& view, uint64_t row,
                                                                std::string_view label);
// True exactly for SubDataPropertyOf(p, owl:topDataProperty) with p not
// owl:topDataProperty: the one permitted position of the top data property.
template <class View>
EncodedResult<bool> read_profile_data_subproperty_axiom(const EncodedView<View>& view, uint32_t node_id,
                                                        ProfileBudget& budget);
// Each endpoint is empty for a named individual and holds a canonical key for an anonymous one. An
// empty endpoint is therefore an answer and not a failure; failures come back as the error of the
// result.
struct ProfileObjectAssertionEndpoints {
    ProfileAssertionEndpoint source;
    ProfileAssertionEndpoint target;
};
template <class View>
EncodedResult<ProfileObjectAssertionEndpoints> read_profile_object_assertion(const EncodedView<View>& view,
                                                                             uint32_t node_id,
                                                                             AnonymousScopeMaps maps,
                                                                             ProfileBudget& budget);


// ---- Definitions ---------------------------------------------------------------

namespace detail {

// "{prefix}{label}{suffix}" as a NATIVE_ENCODED_INVARIANT error.
EncodedError profile_label_error(std::string_view prefix, std::string_view label, std::string_view suffix);
// For messages fixed in full at the call; those that carry a label go through
// `profile_label_error`.
inline EncodedError profile_invariant(const char* message) { return lib::encoded_invariant_error(message); }
EncodedError profile_node_out_of_range_error();

// Works in two tiers. The direct read answers the common case; when it declines, the slower path
// below finds out why and returns either the component or the precise error. A declined direct
// read is therefore not an error in itself.
template <class View>
EncodedResult<ResolvedComponent<View>> resolve_profile_field(const EncodedView<View>& view, uint64_t row,
                                                            std::string_view label) {
    if (ResolvedComponent<View> direct; direct_resolve_field(view, row, direct)) return direct;
    // Rows count from zero, so with a `field_count` of 10 row 9 is the last one and row 10 fails
    // here. Testing before the accessor is called gives a row past the end the labelled message in
    // both views.
    if (row >= view.field_count) return common::fail(profile_label_error("validated encoded ", label, " disappeared"));
    // Three outcomes stay separate: a failed read returns the accessor's error, a missing row
    // becomes the labelled error, and a present row goes on to be resolved.
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_field_component(view, row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_profile_node(present, label));
    return resolve_component(view, component);
}

// What `resolve_profile_field` returns, written into `out`: the common case
// (a direct read) builds no result, which in a walk that resolves a few
// fields per node was a twentieth of its time.
template <class View>
EncodedStatus resolve_profile_field_into(const EncodedView<View>& view, uint64_t row, std::string_view label,
                                         ResolvedComponent<View>& out) {
    // After an error `out` must not be used; the callers here return at once on a failed status
    // and look at `out` only after success.
    if (direct_resolve_field(view, row, out)) return {};
    // Tries the direct read once more before the slow path. That costs a little in the rare case
    // and leaves a single place that decides the errors.
    TW_TRY_ASSIGN(out, resolve_profile_field(view, row, label));
    return {};
}

// The item table's counterpart of `resolve_profile_field`, with the same two tiers and the same
// wording. The bound is `item_count`, so passing a field row here would test it against the wrong
// table.
template <class View>
EncodedResult<ResolvedComponent<View>> resolve_profile_item(const EncodedView<View>& view, uint64_t row,
                                                           std::string_view label) {
    if (ResolvedComponent<View> direct; direct_resolve_item(view, row, direct)) return direct;
    if (row >= view.item_count) return common::fail(profile_label_error("validated encoded ", label, " disappeared"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> present, read_item_component(view, row));
    TW_TRY_ASSIGN(EncodedComponent component, expect_profile_node(present, label));
    return resolve_component(view, component);
}

// The same for an item row.
template <class View>
EncodedStatus resolve_profile_item_into(const EncodedView<View>& view, uint64_t row, std::string_view label,
                                        ResolvedComponent<View>& out) {
    if (direct_resolve_item(view, row, out)) return {};
    TW_TRY_ASSIGN(out, resolve_profile_item(view, row, label));
    return {};
}

// Gives a node only if it has the tag and field count the caller expects, so that the caller may
// then address its fields by offset from `first_field_row`. It takes no budget: callers charge for
// the node themselves where they charge at all.
template <class View>
EncodedResult<EncodedNode> read_profile_shaped_node(const EncodedView<View>& view, uint32_t node_id, NodeTag tag,
                                                    uint64_t arity, const char* shape_error) {
    // Filled by the direct read or else by `read_node`, whose error is returned unchanged, so an
    // unreadable node is not reported as one of the wrong shape.
    EncodedNode node;
    if (!direct_read_node(view, node_id, node)) {
        TW_TRY_ASSIGN(node, read_node(view, node_id));
    }
    // The test for a range that ends before it begins stands ahead of `arity()`, so a field count
    // is taken only from a range that runs forward. The three failures share the caller's message,
    // which names the construct and not the cause.
    if (node.tag != static_cast<uint16_t>(tag) || node.end_field_row < node.first_field_row || node.arity() != arity)
        return common::fail(profile_invariant(shape_error));
    return node;
}

EncodedStatus check_profile_text_utf8(std::string_view text, std::string_view label);

// Marks and pushes one referenced node unless this traversal met it already.
inline EncodedStatus push_profile_child(uint32_t node_id, std::vector<uint32_t>& marks, uint32_t epoch,
                                        std::vector<uint32_t>& stack) {
    // Identifiers count from 1 and marks from 0: with 100 marks, identifiers 1 to 100 pass and use
    // slots 0 to 99. Zero is refused first, because subtracting 1 from it would wrap around.
    if (node_id == 0 || node_id - 1 >= marks.size()) return common::fail(profile_node_out_of_range_error());
    uint32_t& mark = marks[node_id - 1];
    // Marks are not cleared between traversals; a slot counts as visited only if it holds this
    // epoch. A new traversal must therefore use a value that no earlier mark holds, or it would
    // skip nodes it has not met.
    if (mark == epoch) return {};
    // Marking when a node is pushed, and not when it is popped, keeps a node reached along several
    // paths, or through a cycle, from being on the stack twice.
    mark = epoch;
    // Room is made before the push, so that a lack of memory comes back as an error status and not
    // as an exception out of `push_back`.
    TW_TRY_STATUS(grow_profile_one_slot(stack, "profile traversal stack allocation failed"));
    stack.push_back(node_id);
    return {};
}

}  // namespace detail

// Proves that the field is a node reference and gives its identifier. The tag and arity of the
// node referred to are left to the caller, which checks them when it reads that node.
template <class View>
EncodedResult<uint32_t> read_profile_node_field(const EncodedView<View>& view, uint64_t row, std::string_view label) {
    ResolvedComponent<View> resolved;
    TW_TRY_STATUS(detail::resolve_profile_field_into(view, row, label, resolved));
    const auto* node = std::get_if<ResolvedNode>(&resolved);
    if (node == nullptr) return common::fail(detail::profile_label_error("validated encoded ", label, " is not a node"));
    return node->node_id;
}

// Takes a row of the item table, not of the field table. The message for something other than a
// node says "validated" where the field reader says "validated encoded", so the two cannot be
// merged without changing an error text.
template <class View>
EncodedResult<uint32_t> read_profile_node_item(const EncodedView<View>& view, uint64_t row, std::string_view label) {
    ResolvedComponent<View> resolved;
    TW_TRY_STATUS(detail::resolve_profile_item_into(view, row, label, resolved));
    const auto* node = std::get_if<ResolvedNode>(&resolved);
    if (node == nullptr) return common::fail(detail::profile_label_error("validated ", label, " is not a node"));
    return node->node_id;
}

// Charges first, then reserves, then copies: a scalar too large for the budget is refused before
// memory is taken for it. `failure` is the message for a failed allocation only; a byte that
// cannot be read has its own.
template <class View>
EncodedResult<ProfileBytes> copy_profile_scalar(const ResolvedScalar<View>& scalar, ProfileBudget& budget,
                                                std::string_view failure) {
    const uint64_t n = scalar.length;
    // The length is charged twice, under two limits: a scalar of 40 bytes costs 40 units of work
    // and 40 owned bytes.
    TW_TRY_STATUS(charge_profile_work(budget, n));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    ProfileBytes copy;
    // An empty scalar is done here, after charges of zero, without an allocation or a look at the
    // column.
    if (n == 0) return copy;
    // The comparison with `max_size` comes first, so the cast to `size_t` cannot cut the length
    // short. A length that is too large and an allocation that fails give the same error.
    if (n > copy.max_size() || !lib::try_allocation([&] { copy.reserve(static_cast<size_t>(n)); }))
        return common::fail(profile_allocation_failed(failure));
    // A null pointer is not a failure: it means that the view offers no single block for this
    // range, and the loop below then reads byte by byte.
    if (const uint8_t* bytes = contiguous_bytes<View>(scalar.scalar_bytes, scalar.offset, n)) {
        copy.assign(bytes, bytes + n);
        return copy;
    }
    for (uint64_t k = 0; k < n; ++k) {
        uint8_t byte = 0;
        // Tests that `offset + k` does not wrap before forming it. With an offset of UINT64_MAX -
        // 2, the values 0, 1 and 2 of k pass and 3 fails. Without the test, the sum would start
        // again at the beginning of the column.
        if (scalar.offset > UINT64_MAX - k || !View::read_byte(scalar.scalar_bytes, scalar.offset + k, byte))
            return common::fail(detail::profile_invariant("validated profile scalar disappeared"));
        // Stays within the capacity reserved above, so it does not allocate and cannot throw
        // outside `try_allocation`.
        copy.push_back(byte);
    }
    return copy;
}

// Text is copied once, straight into its string: a byte copy checked and
// then copied again cost two allocations for every IRI the walk read.
template <class View>
EncodedResult<std::string> copy_profile_scalar_text(const ResolvedScalar<View>& scalar, ProfileBudget& budget,
                                                    std::string_view failure) {
    // Charges exactly as `copy_profile_scalar` does. The two must stay in step, or a scalar would
    // cost a different amount depending on the type it is copied into.
    const uint64_t n = scalar.length;
    TW_TRY_STATUS(charge_profile_work(budget, n));
    TW_TRY_STATUS(charge_profile_owned_bytes(budget, n));
    std::string copy;
    if (n == 0) return copy;
    // Sizes the string here, where the byte copy only reserves, because both paths below write
    // into existing characters and do not append.
    if (n > copy.max_size() ||
        !lib::try_allocation([&] { copy.resize(static_cast<size_t>(n)); }))
        return common::fail(profile_allocation_failed(failure));
    if (const uint8_t* bytes = contiguous_bytes<View>(scalar.scalar_bytes, scalar.offset, n)) {
        std::memcpy(copy.data(), bytes, static_cast<size_t>(n));
        return copy;
    }
    // On an error part of the string is still unwritten; it is dropped with the return, so no
    // partial text gets out.
    for (uint64_t k = 0; k < n; ++k) {
        uint8_t byte = 0;
        if (scalar.offset > UINT64_MAX - k || !View::read_byte(scalar.scalar_bytes, scalar.offset + k, byte))
            return common::fail(detail::profile_invariant("validated profile scalar disappeared"));
        copy[static_cast<size_t>(k)] = static_cast<char>(byte);
    }
    return copy;
}

// Accepts a scalar of kind text and nothing else: an enum with readable characters is refused like
// a node or a collection. The result is an owned string known to be valid UTF-8.
template <class View>
EncodedResult<std::string> read_profile_text(const ResolvedComponent<View>& component, std::string_view label,
                                             ProfileBudget& budget) {
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&component);
    if (scalar == nullptr || scalar->kind != ComponentKind::text)
        return common::fail(detail::profile_label_error("validated ", label, " is not text"));
    // UTF-8 is checked on the copy, so text that turns out to be invalid has already been charged
    // for in full.
    TW_TRY_ASSIGN(std::string text, copy_profile_scalar_text(*scalar, budget, "profile text allocation failed"));
    TW_TRY_STATUS(detail::check_profile_text_utf8(text, label));
    return text;
}

template <class View>
EncodedResult<std::string> read_profile_text_field(const EncodedView<View>& view, uint64_t row,
                                                   std::string_view label, ProfileBudget& budget) {
    ResolvedComponent<View> resolved;
    TW_TRY_STATUS(detail::resolve_profile_field_into(view, row, label, resolved));
    // Separates "is not scalar" from the "is not text" of `read_profile_text`; coming from here,
    // the latter can only mean a scalar of the wrong kind.
    if (!std::holds_alternative<ResolvedScalar<View>>(resolved))
        return common::fail(detail::profile_label_error("validated ", label, " is not scalar"));
    return read_profile_text(resolved, label, budget);
}

template <class View>
EncodedResult<std::string> read_profile_iri(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget) {
    // No charge is made for the node itself: the cost of this reader is that of its text, so an
    // IRI of 30 bytes takes 30 units of work and 30 owned bytes.
    TW_TRY_ASSIGN(EncodedNode node, detail::read_profile_shaped_node(view, node_id, NodeTag::IRI, 1,
                                                                     "validated profile IRI lost its schema-2 shape"));
    return read_profile_text_field(view, node.first_field_row, "profile IRI text", budget);
}

// Picks one candidate by length and then compares once. This works because the six kind words have
// different lengths; a new word as long as one of them would need a second comparison.
template <class View>
EncodedResult<ProfileEntityKind> decode_profile_entity_kind(const ResolvedComponent<View>& component) {
    const auto* scalar = std::get_if<ResolvedScalar<View>>(&component);
    if (scalar == nullptr || scalar->kind != ComponentKind::enumeration)
        return common::fail(lib::encoded_invariant_error("validated profile entity kind is not an enum"));
    // Left without a value on purpose: each case of the switch sets it, and the default returns.
    ProfileEntityKind kind;
    // Lengths are in bytes: "class" has 5, "data_property" 13 and "annotation_property" 19. A
    // length outside the list is refused without reading a byte.
    switch (scalar->length) {
        case 5: kind = ProfileEntityKind::class_; break;
        case 8: kind = ProfileEntityKind::datatype; break;
        case 13: kind = ProfileEntityKind::data_property; break;
        case 15: kind = ProfileEntityKind::object_property; break;
        case 16: kind = ProfileEntityKind::named_individual; break;
        case 19: kind = ProfileEntityKind::annotation_property; break;
        default: return common::fail(lib::encoded_invariant_error("validated profile entity kind is no longer recognized"));
    }
    // An unreadable byte is the accessors' error: it must not look like a
    // different kind, nor like an unrecognized one.
    TW_TRY_ASSIGN(bool equal, scalar_equals(*scalar, profile_entity_kind_word(kind)));
    // Reached by a word of a known length with other letters, such as a 13-byte word that is not
    // "data_property"; it gets the same message as an unknown length.
    if (!equal) return common::fail(lib::encoded_invariant_error("validated profile entity kind is no longer recognized"));
    return kind;
}

// Follows an entity from its kind to its IRI node and on to the IRI text, checking each step, and
// stops short of copying. Its charge is 1 plus the length of the kind word, so a data property
// costs 14 units of work here; `read_profile_entity_node` adds the cost of the IRI.
template <class View>
EncodedResult<ProfileEntityText<View>> read_profile_entity_text(const EncodedView<View>& view, uint32_t node_id,
                                                                ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, detail::read_profile_shaped_node(view, node_id, NodeTag::Entity, 2,
                                                                     "validated profile entity lost its schema-2 shape"));
    ResolvedComponent<View> kind_field;
    TW_TRY_STATUS(detail::resolve_profile_field_into(view, node.first_field_row, "profile entity kind", kind_field));
    // Tested before the charge because the length to be charged comes from the scalar. Whether
    // that scalar is an enum is left to the decoder, which runs after the charge.
    const auto* kind_scalar = std::get_if<ResolvedScalar<View>>(&kind_field);
    if (kind_scalar == nullptr)
        return common::fail(detail::profile_invariant("validated profile entity kind is not scalar"));
    TW_TRY_STATUS(charge_profile_work(budget, kind_scalar->length));
    TW_TRY_ASSIGN(ProfileEntityKind kind, decode_profile_entity_kind<View>(kind_field));
    // Keeps the `+ 1` below from wrapping to row 0, which would read an unrelated field as this
    // entity's IRI.
    if (node.first_field_row == UINT64_MAX) return common::fail(profile_entity_field_index_overflow_error());
    TW_TRY_ASSIGN(uint32_t iri_id, read_profile_node_field(view, node.first_field_row + 1, "profile entity IRI"));
    // Repeats the steps of `read_profile_iri` instead of calling it, since that would copy the
    // text and report errors under another name.
    TW_TRY_ASSIGN(EncodedNode iri_node,
                  detail::read_profile_shaped_node(view, iri_id, NodeTag::IRI, 1,
                                                   "validated profile entity IRI lost its schema-2 shape"));
    ResolvedComponent<View> iri_field;
    TW_TRY_STATUS(
        detail::resolve_profile_field_into(view, iri_node.first_field_row, "profile entity IRI text", iri_field));
    const auto* iri_scalar = std::get_if<ResolvedScalar<View>>(&iri_field);
    if (iri_scalar == nullptr)
        return common::fail(detail::profile_invariant("validated profile entity IRI text is not scalar"));
    if (iri_scalar->kind != ComponentKind::text)
        return common::fail(detail::profile_invariant("validated profile entity IRI is not text"));
    // `iri_id` is returned along with the text, so a caller can tell which node the IRI came from
    // without reading the entity again.
    return ProfileEntityText<View>{kind, kind_scalar->length, *iri_scalar, iri_id};
}

template <class View>
EncodedResult<ProfileEntity> read_profile_entity_node(const EncodedView<View>& view, uint32_t node_id,
                                                      ProfileBudget& budget) {
    // Full cost of an entity: a class with an IRI of 30 bytes takes 1 + 5 + 30 = 36 units of work
    // and 30 owned bytes.
    TW_TRY_ASSIGN(ProfileEntityText<View> text, read_profile_entity_text(view, node_id, budget));
    ProfileEntity entity;
    entity.kind = text.kind;
    TW_TRY_ASSIGN(entity.iri, copy_profile_scalar_text(text.iri, budget, "profile entity IRI allocation failed"));
    // Checked only here, after the copy: a caller that uses `read_profile_entity_text` directly
    // gets text whose encoding has not been tested.
    if (!common::is_valid_utf8(entity.iri)) return common::fail(profile_entity_iri_not_utf8_error());
    return entity;
}

template <class View>
EncodedResult<ProfileRoleExpression> read_profile_object_role(const EncodedView<View>& view, uint32_t node_id,
                                                              ProfileBudget& budget) {
    // Covers the role node itself. The entity read below charges its own unit, so a plain property
    // pays for two although it is a single node.
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // A plain property is its own entity; the branch below replaces this with the operand of an
    // inverse.
    uint32_t entity_id = node_id;
    bool inverse = false;
    // An ObjectInverseOf with a wrong field count fails this test, falls through to the next one
    // and is refused there, because its tag is not Entity either.
    if (node.tag == static_cast<uint16_t>(NodeTag::ObjectInverseOf) && node.end_field_row >= node.first_field_row &&
        node.arity() == 1) {
        // Removes one inverse and no more. An operand that is itself an inverse is refused by the
        // entity read below, which requires an Entity node.
        TW_TRY_ASSIGN(entity_id, read_profile_node_field(view, node.first_field_row, "profile inverse object property"));
        inverse = true;
    } else if (node.tag != static_cast<uint16_t>(NodeTag::Entity)) {
        return common::fail(detail::profile_invariant("validated profile object role lost its schema-2 shape"));
    }
    TW_TRY_ASSIGN(ProfileEntity entity, read_profile_entity_node(view, entity_id, budget));
    // The tag alone is not enough: classes and data properties are Entity nodes too, and are told
    // apart by their kind.
    if (entity.kind != ProfileEntityKind::object_property)
        return common::fail(detail::profile_invariant("validated profile object role is not an object-property entity"));
    // The top and bottom object properties equal their own inverses, so the inverse flag is
    // dropped for them; ObjectInverseOf(owl:topObjectProperty) and owl:topObjectProperty then give
    // the same expression. This must be worked out before the next line moves the IRI away.
    const bool own_inverse = entity.iri == roles::kOwlTopObjectProperty || entity.iri == roles::kOwlBottomObjectProperty;
    return ProfileRoleExpression{std::move(entity.iri), inverse && !own_inverse};
}

template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_item(const EncodedView<View>& view, uint64_t row,
                                                            std::string_view label, ProfileBudget& budget) {
    // Reading the reference is free; the charges begin with the role it leads to.
    TW_TRY_ASSIGN(uint32_t node_id, read_profile_node_item(view, row, label));
    return read_profile_object_role(view, node_id, budget);
}

template <class View>
EncodedResult<ProfileRoleExpression> read_profile_role_field(const EncodedView<View>& view, uint64_t first_row,
                                                             uint64_t field_offset, std::string_view label,
                                                             ProfileBudget& budget) {
    uint64_t row = 0;
    // Checked because both numbers come from the caller. An overflow is reported as a resource
    // limit, unlike a wrong shape, which is an invariant error.
    if (__builtin_add_overflow(first_row, field_offset, &row))
        return common::fail(lib::encoded_resource_limit_error("profile role field index overflowed"));
    TW_TRY_ASSIGN(uint32_t node_id, read_profile_node_field(view, row, label));
    return read_profile_object_role(view, node_id, budget);
}

template <class View>
EncodedResult<uint32_t> read_profile_declared_entity_id(const EncodedView<View>& view, uint32_t node_id,
                                                        ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, detail::read_profile_shaped_node(view, node_id, NodeTag::Declaration, 2,
                                                                     "validated declaration lost its schema-2 shape"));
    // The declaration's second field is not looked at here; the shape check has only counted it.
    return read_profile_node_field(view, node.first_field_row, "profile declared entity");
}

template <class View>
EncodedResult<ProfileEntity> read_profile_declared_entity(const EncodedView<View>& view, uint32_t node_id,
                                                          ProfileBudget& budget) {
    // The declaration's unit of work is added to the entity's own: declaring a class with an IRI
    // of 30 bytes costs 1 + 36 = 37 units.
    TW_TRY_ASSIGN(uint32_t entity_id, read_profile_declared_entity_id(view, node_id, budget));
    return read_profile_entity_node(view, entity_id, budget);
}

template <class View>
EncodedResult<bool> read_profile_entity(const EncodedView<View>& view, uint32_t node_id, ProfileBudget& budget) {
    // A flat price, whatever the node turns out to be and wherever the read stops.
    // `read_profile_entity_marked` charges the same 5 for a remembered answer, so the two numbers
    // must change together.
    TW_TRY_STATUS(charge_profile_work(budget, 5));
    TW_TRY_ASSIGN(EncodedNode node, detail::read_profile_shaped_node(view, node_id, NodeTag::Entity, 2,
                                                                     "validated profile entity lost its schema-2 shape"));
    ResolvedComponent<View> kind_field;
    TW_TRY_STATUS(detail::resolve_profile_field_into(view, node.first_field_row, "profile entity kind", kind_field));
    const auto* kind = std::get_if<ResolvedScalar<View>>(&kind_field);
    if (kind == nullptr) return common::fail(detail::profile_invariant("validated profile entity kind is not scalar"));
    // The kind must be an enum, but it is compared with one word only: any other word gives false
    // below, where `decode_profile_entity_kind` would refuse one it does not know.
    if (kind->kind != ComponentKind::enumeration)
        return common::fail(detail::profile_invariant("validated profile entity kind is not an enum"));
    TW_TRY_ASSIGN(bool data_property, scalar_equals(*kind, "data_property"));
    // Entities of other kinds end here, before their IRI is followed, so this reader reports
    // nothing about the shape of their IRI.
    if (!data_property) return false;
    if (node.first_field_row == UINT64_MAX) return common::fail(profile_entity_field_index_overflow_error());
    TW_TRY_ASSIGN(uint32_t iri_id, read_profile_node_field(view, node.first_field_row + 1, "profile entity IRI"));
    TW_TRY_ASSIGN(EncodedNode iri_node,
                  detail::read_profile_shaped_node(view, iri_id, NodeTag::IRI, 1,
                                                   "validated profile entity IRI lost its schema-2 shape"));
    ResolvedComponent<View> iri_field;
    TW_TRY_STATUS(
        detail::resolve_profile_field_into(view, iri_node.first_field_row, "profile entity IRI text", iri_field));
    const auto* iri = std::get_if<ResolvedScalar<View>>(&iri_field);
    if (iri == nullptr) return common::fail(detail::profile_invariant("validated profile entity IRI text is not scalar"));
    if (iri->kind != ComponentKind::text)
        return common::fail(detail::profile_invariant("validated profile entity IRI is not text"));
    // Compares against the column without a copy, so no owned bytes are charged. An unreadable
    // byte comes back as an error and not as false.
    return scalar_equals(*iri, kOwlTopDataProperty);
}

// Appends in the order in which nodes are first met. Duplicates are judged by node and not by IRI:
// two nodes with the same kind and IRI give two rows.
template <class View>
EncodedStatus record_profile_entity_use(const EncodedView<View>& view, uint32_t node_id,
                                        std::vector<uint8_t>& entity_marks, std::vector<ProfileEntityRow>& uses,
                                        ProfileBudget& budget) {
    if (node_id == 0 || node_id - 1 >= entity_marks.size())
        return common::fail(detail::profile_invariant("profile entity node identifier is out of range"));
    // Comes before the limit and the charges, so meeting a recorded entity again costs nothing and
    // succeeds even when the list is full.
    if ((entity_marks[node_id - 1] & kEntityUseRecorded) != 0) return {};
    // With a limit of 3, the third distinct node is stored and the fourth is refused, before
    // anything is read or charged for it.
    if (uses.size() >= budget.limits.entity_use_limit)
        return common::fail(lib::encoded_resource_limit_error("profile entity use count exceeds its limit"));
    TW_TRY_ASSIGN(ProfileEntity entity, read_profile_entity_node(view, node_id, budget));
    // Makes room and accounts for the row first, so that the append below does not have to
    // allocate.
    TW_TRY_STATUS(push_profile_entity_row(uses, budget, "profile entity use allocation failed"));
    uses.push_back(ProfileEntityRow{std::move(entity.iri), entity.kind});
    // Set last, so a failed read or a failed allocation leaves the node unrecorded. The bit is
    // added with `|=`, since the same byte holds the remembered top data answer.
    entity_marks[node_id - 1] |= kEntityUseRecorded;
    return {};
}

template <class View>
EncodedResult<bool> read_profile_entity_marked(const EncodedView<View>& view, uint32_t node_id,
                                               std::vector<uint8_t>& entity_marks, ProfileBudget& budget) {
    if (node_id == 0 || node_id - 1 >= entity_marks.size())
        return common::fail(detail::profile_invariant("profile entity node identifier is out of range"));
    // The reference stays valid across the read below, because nothing in this function resizes
    // the vector.
    uint8_t& mark = entity_marks[node_id - 1];
    if ((mark & kEntityTopDataRead) != 0) {
        // Charges what the first read charged, so the cost of a walk depends on how often it asks
        // and not on what is remembered.
        TW_TRY_STATUS(charge_profile_work(budget, 5));
        return (mark & kEntityIsTopData) != 0;
    }
    TW_TRY_ASSIGN(bool top_data, read_profile_entity(view, node_id, budget));
    // Gives 6 for the top data property and 2 for another entity, on top of the bits already
    // there. A failed read has returned before this line, so errors are not remembered and the
    // next ask reads again.
    mark |= top_data ? kEntityTopDataRead | kEntityIsTopData : kEntityTopDataRead;
    return top_data;
}

template <class View>
EncodedResult<ProfileBytes> canonical_profile_anonymous_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                   AnonymousScopeMaps maps, ProfileBudget& budget) {
    // Only the shape is wanted, so the node is dropped. The canonical writer takes other
    // constructors too, and without this check one of them could be given a key as if it were an
    // anonymous individual.
    TW_TRY_STATUS(detail::read_profile_shaped_node(view, node_id, NodeTag::AnonymousIndividual, 2,
                                                   "validated anonymous individual lost its schema-2 shape"));
    ProfileCanonicalBudget canonical{budget};
    // The key depends on `maps` as well as on the node, so keys are comparable only if they were
    // written under the same maps. The writer's charges go to the profile's budget through the
    // wrapper.
    return write_canonical_node(view, node_id, maps, 0, nullptr, canonical);
}

template <class View>
EncodedResult<ProfileAssertionEndpoint> read_assertion_individual(const EncodedView<View>& view, uint32_t node_id,
                                                                  AnonymousScopeMaps maps, ProfileBudget& budget) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // An Entity node ends here as a named individual, without a charge and without a look at its
    // kind.
    if (node.tag == static_cast<uint16_t>(NodeTag::Entity)) return ProfileAssertionEndpoint();
    if (node.tag != static_cast<uint16_t>(NodeTag::AnonymousIndividual))
        return common::fail(detail::profile_invariant("validated object-property assertion endpoint is not an individual"));
    TW_TRY_ASSIGN(ProfileBytes key, canonical_profile_anonymous_individual(view, node_id, maps, budget));
    // The key is moved into the optional, so the bytes charged by the writer are not copied a
    // second time.
    return ProfileAssertionEndpoint(std::move(key));
}

template <class View>
EncodedStatus push_profile_component_children(const EncodedView<View>& view, const EncodedComponent& component,
                                              std::vector<uint32_t>& marks, uint32_t epoch,
                                              std::vector<uint32_t>& stack, ProfileBudget& budget) {
    // Resolves and then delegates, so that the two entry points follow the same rules for marks
    // and charges.
    TW_TRY_ASSIGN(ResolvedComponent<View> resolved, resolve_component(view, component));
    return push_profile_resolved_children(view, resolved, marks, epoch, stack, budget);
}

template <class View>
EncodedStatus push_profile_resolved_children(const EncodedView<View>& view, const ResolvedComponent<View>& resolved,
                                             std::vector<uint32_t>& marks, uint32_t epoch,
                                             std::vector<uint32_t>& stack, ProfileBudget& budget) {
    // A single child is pushed without a charge here; only the members of a collection are charged
    // in this function.
    if (const auto* node = std::get_if<ResolvedNode>(&resolved))
        return detail::push_profile_child(node->node_id, marks, epoch, stack);
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    // Neither a node nor a collection, so a scalar: it has no children, and leaving the stack as
    // it is counts as success.
    if (collection == nullptr) return {};
    for (uint64_t k = 0; k < collection->item_count; ++k) {
        // Charged per item, including items that are marked already or are not nodes: a collection
        // of three nodes, one of them met before, costs 3 units and pushes 2 nodes.
        TW_TRY_STATUS(charge_profile_work(budget, 1));
        const uint64_t row = collection->first_item_row + k;
        ResolvedComponent<View> item;
        if (!direct_resolve_item(view, row, item)) {
            TW_TRY_ASSIGN(item, detail::resolve_profile_item(view, row, "profile collection item"));
        }
        // Items that are not nodes are passed over without an error; checking what a collection
        // may hold is left to the readers of each construct.
        if (const auto* node = std::get_if<ResolvedNode>(&item))
            TW_TRY_STATUS(detail::push_profile_child(node->node_id, marks, epoch, stack));
    }
    return {};
}

// Looks at the direct members or the direct value only and does not descend into nested
// expressions. The caller must pass an ObjectOneOf or an ObjectHasValue; another constructor is an
// error and not "none".
template <class View>
EncodedResult<std::optional<std::string_view>> find_profile_anonymous_nominal(const EncodedView<View>& view,
                                                                              uint32_t node_id,
                                                                              ProfileBudget& budget) {
    using Found = std::optional<std::string_view>;
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // Worked out once but tested inside each branch, so that a node of another constructor gets
    // the dispatch error at the end and not a shape error.
    const bool well_formed = node.end_field_row >= node.first_field_row;
    if (node.tag == static_cast<uint16_t>(NodeTag::ObjectOneOf)) {
        if (!well_formed || node.arity() != 1)
            return common::fail(detail::profile_invariant("validated ObjectOneOf lost its schema-2 shape"));
        ResolvedComponent<View> members;
    TW_TRY_STATUS(detail::resolve_profile_field_into(view, node.first_field_row, "profile nominal members", members));
        const auto* set = std::get_if<ResolvedCollection>(&members);
        if (set == nullptr)
            return common::fail(detail::profile_invariant("validated ObjectOneOf members are not a collection"));
        // Separate from the test above, so that a sequence and a field that is no collection at
        // all can be told apart by their messages.
        if (set->kind != ComponentKind::canonical_set)
            return common::fail(detail::profile_invariant("validated ObjectOneOf members are not a canonical set"));
        // Stops at the first anonymous member. With five members of which the third is anonymous,
        // the cost is 1 + 3 = 4 units of work; with none anonymous it is 6.
        for (uint64_t k = 0; k < set->item_count; ++k) {
            TW_TRY_STATUS(charge_profile_work(budget, 1));
            ResolvedComponent<View> member;
    TW_TRY_STATUS(detail::resolve_profile_item_into(view, set->first_item_row + k, "profile nominal member", member));
            const auto* ref = std::get_if<ResolvedNode>(&member);
            if (ref == nullptr)
                return common::fail(detail::profile_invariant("validated ObjectOneOf member is not a node"));
            TW_TRY_ASSIGN(EncodedNode individual, read_node(view, ref->node_id));
            // The result views a string literal, so it stays valid after the node and the view are
            // gone.
            if (individual.tag == static_cast<uint16_t>(NodeTag::AnonymousIndividual))
                return Found(std::string_view("ObjectOneOf"));
        }
        // Also the answer for an empty set, in which no member can be anonymous.
        return Found();
    }
    if (node.tag == static_cast<uint16_t>(NodeTag::ObjectHasValue)) {
        if (!well_formed || node.arity() != 2)
            return common::fail(detail::profile_invariant("validated ObjectHasValue lost its schema-2 shape"));
        // The value is the second field; this keeps its row number from wrapping to 0.
        if (node.first_field_row == UINT64_MAX) return common::fail(profile_field_index_overflowed_error());
        TW_TRY_ASSIGN(uint32_t value_id,
                      read_profile_node_field(view, node.first_field_row + 1, "profile ObjectHasValue value"));
        TW_TRY_ASSIGN(EncodedNode value, read_node(view, value_id));
        if (value.tag == static_cast<uint16_t>(NodeTag::AnonymousIndividual))
            return Found(std::string_view("ObjectHasValue"));
        return Found();
    }
    return common::fail(detail::profile_invariant("profile anonymous-expression dispatch received a different constructor"));
}

namespace detail {
// One body for both public readers, so their checks cannot drift apart. Only a sequence found in
// place of a set uses `sequence_suffix`; a missing row and a field that is no collection read the
// same in both.
template <class View>
EncodedResult<ProfileSetField> read_profile_set_field(const EncodedView<View>& view, uint64_t row,
                                                      std::string_view label, std::string_view sequence_suffix) {
    ResolvedComponent<View> resolved;
    TW_TRY_STATUS(resolve_profile_field_into(view, row, label, resolved));
    const auto* collection = std::get_if<ResolvedCollection>(&resolved);
    if (collection == nullptr) return common::fail(profile_label_error("validated ", label, " is not a collection"));
    if (collection->kind != ComponentKind::canonical_set)
        return common::fail(profile_label_error("validated ", label, sequence_suffix));
    // Hands out the range of rows only. The items have not been read, so callers still check each
    // of them, for example with `read_profile_node_item`.
    return ProfileSetField{collection->first_item_row, collection->item_count};
}
}  // namespace detail

template <class View>
EncodedResult<ProfileSetField> read_profile_node_set_field(const EncodedView<View>& view, uint64_t row,
                                                           std::string_view label) {
    return detail::read_profile_set_field(view, row, label, " changed collection kind");
}

template <class View>
EncodedResult<ProfileSetField> read_profile_canonical_set_field(const EncodedView<View>& view, uint64_t row,
                                                                std::string_view label) {
    return detail::read_profile_set_field(view, row, label, " is not a canonical set");
}

template <class View>
EncodedResult<bool> read_profile_data_subproperty_axiom(const EncodedView<View>& view, uint32_t node_id,
                                                        ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    // A different axiom is an ordinary false, so callers may ask about any axiom node; just a
    // SubDataPropertyOf of the wrong shape is an error.
    if (node.tag != static_cast<uint16_t>(NodeTag::SubDataPropertyOf)) return false;
    if (node.end_field_row < node.first_field_row || node.arity() != 3)
        return common::fail(detail::profile_invariant("validated data subproperty axiom lost its schema-2 shape"));
    // Both references are read before either property is judged, so a sub-property field that is
    // not a node is reported even when the super-property would already settle the answer.
    TW_TRY_ASSIGN(uint32_t sub_id,
                  read_profile_node_field(view, node.first_field_row, "profile data subproperty expression"));
    if (node.first_field_row == UINT64_MAX) return common::fail(profile_field_index_overflowed_error());
    TW_TRY_ASSIGN(uint32_t super_id,
                  read_profile_node_field(view, node.first_field_row + 1, "profile data super-property expression"));
    // The super-property is asked about first because a false answer settles the matter: such an
    // axiom costs 1 + 5 = 6 units of work, and one that needs both answers costs 11.
    TW_TRY_ASSIGN(bool super_is_top, read_profile_entity(view, super_id, budget));
    if (!super_is_top) return false;
    TW_TRY_ASSIGN(bool sub_is_top, read_profile_entity(view, sub_id, budget));
    // SubDataPropertyOf(owl:topDataProperty, owl:topDataProperty) gives false here, since the
    // sub-property is the top one too.
    return !sub_is_top;
}

template <class View>
EncodedResult<ProfileObjectAssertionEndpoints> read_profile_object_assertion(const EncodedView<View>& view,
                                                                             uint32_t node_id,
                                                                             AnonymousScopeMaps maps,
                                                                             ProfileBudget& budget) {
    TW_TRY_STATUS(charge_profile_work(budget, 1));
    TW_TRY_ASSIGN(EncodedNode node,
                  detail::read_profile_shaped_node(view, node_id, NodeTag::ObjectPropertyAssertion, 4,
                                                   "validated object-property assertion lost its schema-2 shape"));
    // Two is the largest offset added below, so the guard is one stricter than elsewhere: a first
    // row of UINT64_MAX - 2 is the last one accepted, and its target is at UINT64_MAX.
    if (node.first_field_row >= UINT64_MAX - 1) return common::fail(profile_field_index_overflowed_error());
    // Source and target are the second and third of four fields. The first and the fourth are
    // counted by the shape check and not read here.
    TW_TRY_ASSIGN(uint32_t source_id,
                  read_profile_node_field(view, node.first_field_row + 1, "profile object-assertion source"));
    // Read before either endpoint is resolved, so a target that is not a node fails before any
    // work goes into the source's key.
    TW_TRY_ASSIGN(uint32_t target_id,
                  read_profile_node_field(view, node.first_field_row + 2, "profile object-assertion target"));
    ProfileObjectAssertionEndpoints endpoints;
    // Source before target: when both would fail, the source's error is the one returned, and its
    // charges come first. Both are keyed under the same maps, so an individual that appears on
    // both sides gets equal keys.
    TW_TRY_ASSIGN(endpoints.source, read_assertion_individual(view, source_id, maps, budget));
    TW_TRY_ASSIGN(endpoints.target, read_assertion_individual(view, target_id, maps, budget));
    return endpoints;
}

}  // namespace tarnwick::encoded::profile::nodes
