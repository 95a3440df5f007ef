// Predicate descriptors: the canonical JSON that says what a named-class
// predicate is. Two predicates are one predicate exactly when their
// descriptors are equal byte for byte, and a program numbers its predicates
// by the byte order of their descriptors, so every renderer here must give
// the same bytes for the same predicate, and the check of a finished record
// must render the text the registry rendered when it made the record.
//
// A descriptor has exactly eight keys in byte order: "annotation",
// "argument_sorts", "cardinality", "filler", "internal_key", "kind",
// "role_id", "symbol_id". A cardinality predicate names its filler by the
// SHA-256 of the filler's own descriptor rather than by an identifier, so
// every descriptor can be rendered before any identifier is known.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes::emission {

inline constexpr std::string_view kOrderingGuardKey = "canonical-object-order";
inline constexpr std::string_view kNamedIndividualKey = "named-individual";

// Renderers that cannot fail append to `out`; allocation failures throw
// std::bad_alloc, which the callers turn into their own allocation errors.
void append_concept_descriptor(std::string& out, uint32_t class_symbol, bool negated);
void append_nominal_descriptor(std::string& out, uint32_t class_symbol, std::span<const uint32_t> members,
                               bool negated);
// kind: object_role, negated_object_role, data_role or negated_data_role.
void append_role_predicate_descriptor(std::string& out, rules::PredicateKind kind, uint32_t role);
void append_equality_descriptor(std::string& out, rules::ProgramSort sort);
void append_inequality_descriptor(std::string& out, rules::ProgramSort sort);
void append_ordering_guard_descriptor(std::string& out);
void append_named_individual_descriptor(std::string& out);
void append_data_range_descriptor(std::string& out, uint32_t range_symbol, bool negated);
// `guard_hex`: the guard identity in 64 lowercase hexadecimal characters.
void append_disjoint_guard_descriptor(std::string& out, uint32_t position, std::string_view guard_hex);
// The class predicate of a class literal: the nominal descriptor when the
// class has a binding (binary search of `bindings`, ascending by class),
// else the concept descriptor.
void append_nominal_descriptor_by_class(std::string& out, std::span<const ObjectNominalBinding> bindings,
                                        uint32_t class_symbol, bool negated);

// Cardinality descriptors: charge the filler text's length as work, hash it
// into "filler", and refuse cardinality 0.
EncodedStatus append_at_least_object_descriptor(std::string& out, uint32_t cardinality, uint32_t role,
                                                std::string_view filler_descriptor, NamedClassBudget& budget);
EncodedStatus append_at_least_data_descriptor(std::string& out, uint32_t cardinality, uint32_t data_property,
                                              std::string_view filler_descriptor, NamedClassBudget& budget);
EncodedStatus append_annotated_equality_descriptor(std::string& out, uint32_t cardinality, uint32_t role,
                                                   std::string_view filler_descriptor, NamedClassBudget& budget);

// The same renderers returning owned texts.
std::string concept_or_nominal_descriptor(std::span<const ObjectNominalBinding> bindings, uint32_t class_symbol);
std::string negated_concept_or_nominal_descriptor(std::span<const ObjectNominalBinding> bindings,
                                                  uint32_t class_symbol);
std::string nominal_descriptor_by_class(std::span<const ObjectNominalBinding> bindings, uint32_t class_symbol,
                                        bool negated);
std::string nominal_descriptor(uint32_t class_symbol, std::span<const uint32_t> members, bool negated);
std::string role_predicate_descriptor(rules::PredicateKind kind, uint32_t role);
std::string equality_descriptor(rules::ProgramSort sort);
std::string inequality_descriptor(rules::ProgramSort sort);
std::string ordering_guard_descriptor();
std::string named_individual_descriptor();
std::string data_range_descriptor(uint32_t range_symbol, bool negated);
std::string disjoint_guard_descriptor(uint32_t position, std::string_view guard_hex);
EncodedResult<std::string> at_least_object_descriptor(uint32_t cardinality, uint32_t role,
                                                      std::string_view filler_descriptor, NamedClassBudget& budget);
EncodedResult<std::string> at_least_data_descriptor(uint32_t cardinality, uint32_t data_property,
                                                    std::string_view filler_descriptor, NamedClassBudget& budget);
EncodedResult<std::string> annotated_equality_descriptor(uint32_t cardinality, uint32_t role,
                                                         std::string_view filler_descriptor,
                                                         NamedClassBudget& budget);

// Validates a finished predicate record against its kind (following its
// filler through `predicates`) and renders its descriptor. Every failure
// is an invariant error: a record that fails was built wrong upstream.
EncodedResult<std::string> check_named_class_predicate(const rules::Predicate& predicate,
                                                       std::span<const rules::Predicate> predicates,
                                                       NamedClassBudget& budget);

// Appends a u32 to a working list after charging 4 owned bytes; a failed
// growth is "named-class {name} allocation failed".
EncodedStatus push_u32_charged(std::vector<uint32_t>& list, uint32_t value, std::string_view name,
                               NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::emission
