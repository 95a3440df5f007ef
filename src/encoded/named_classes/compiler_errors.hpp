// The fixed failure vocabulary of the stages that compile class
// expressions, assign the literal and data-range symbols and handle the
// class and individual axiom roots: one constructor per message, so a
// message is spelled once and every stage that meets the condition reports
// it the same way. Each builds an error without details; "allocation
// failed", "overflowed" and "exceeds u32" conditions are resource limits,
// everything that says validated input changed is an invariant error.
#pragma once

#include "encoded/named_classes/limits.hpp"

namespace tarnwick::encoded::named_classes {

// Returns a bare EncodedError, as the other functions here do, so a function returning
// EncodedStatus or EncodedResult has to wrap it in common::fail. This one and
// err_literal_language_field_index_overflowed are exceptions to the overflow rule above: both
// build invariant errors.
EncodedError err_literal_datatype_field_index_overflowed();
EncodedError err_literal_datatype_symbol_dangling();
EncodedError err_literal_datatype_symbol_changed_kind();
EncodedError err_literal_language_field_index_overflowed();
EncodedError err_literal_display_length_overflowed();
EncodedError err_literal_display_allocation_failed();
EncodedError err_literal_datatype_not_reachable();
EncodedError err_literal_datatype_iri_allocation_failed();
EncodedError err_source_literal_candidate_allocation_failed();
EncodedError err_data_value_key_allocation_failed();
EncodedError err_data_value_symbol_output_overflowed();
EncodedError err_data_value_symbol_output_allocation_failed();
// Data-value, source-literal, object nominal and data-range IDs each have their own u32 error.
// Test the ID before narrowing it, since the lost bits cannot be detected after the cast.
EncodedError err_data_value_symbol_id_exceeds_u32();
EncodedError err_source_literal_symbol_output_allocation_failed();
EncodedError err_source_data_identity_mapping_allocation_failed();
EncodedError err_source_literal_semantic_seed_allocation_failed();
EncodedError err_source_literal_symbol_id_exceeds_u32();
// Use this when the lookup yields no entity ID, and the dangling variant when the ID it yields has
// no entity. Selected object nominal members have the same pair.
EncodedError err_object_has_value_individual_absent();
EncodedError err_object_has_value_individual_dangling();
EncodedError err_object_has_value_nominal_allocation_failed();
EncodedError err_data_cardinality_source_filler_synthetic();
EncodedError err_normalized_class_literal_entity_dangling();
EncodedError err_cardinality_scalar_became_truncated();
EncodedError err_object_restriction_different_entity_kind();
EncodedError err_object_property_entity_dangling();
EncodedError err_reducible_expression_entity_absent();
EncodedError err_object_nominal_id_exceeds_u32();
EncodedError err_selected_object_nominal_ids_overflowed();
EncodedError err_selected_object_nominal_member_absent();
EncodedError err_selected_object_nominal_member_dangling();
EncodedError err_selected_object_nominal_id_allocation_failed();
EncodedError err_data_range_selection_allocation_failed();
EncodedError err_data_range_display_length_overflowed();
EncodedError err_data_range_display_allocation_failed();
EncodedError err_data_range_symbol_allocation_failed();
EncodedError err_generated_data_range_symbol_allocation_failed();
EncodedError err_data_range_symbol_result_allocation_failed();
// find_data_range_symbol returns a symbol's position as uint64_t, which is wider than the range
// this error guards.
EncodedError err_data_range_symbol_id_exceeds_u32();
EncodedError err_normalized_reachability_entity_dangling();
// Entities, literals and reachability as a whole have separate allocation errors; pick the one for
// the collection being grown.
EncodedError err_normalized_reachability_entity_allocation_failed();
EncodedError err_normalized_reachability_literal_allocation_failed();
EncodedError err_normalized_root_without_annotation_field();
EncodedError err_normalized_reachability_allocation_failed();
// A depth counter that wrapped would read as shallow nesting, so the overflow has to be caught at
// the step that raises it.
EncodedError err_data_boolean_complement_depth_overflowed();
EncodedError err_data_boolean_key_allocation_failed();
EncodedError err_normalized_data_boolean_operand_allocation_failed();
EncodedError err_disjoint_boolean_definition_allocation_failed();
EncodedError err_equivalent_boolean_definition_allocation_failed();
EncodedError err_recursive_disjoint_union_definition_disappeared();
EncodedError err_recursive_disjoint_union_root_allocation_failed();
EncodedError err_disjoint_classes_member_allocation_failed();
EncodedError err_disjoint_classes_member_allocation_overflowed();
EncodedError err_validated_disjoint_boolean_definition_disappeared();
// For a size computation that overflows before memory is requested; the failed variant is for the
// request itself. push_data_boolean_clause makes the same split with two texts of its own.
EncodedError err_equivalent_classes_member_allocation_overflowed();
EncodedError err_equivalent_classes_member_allocation_failed();
EncodedError err_equivalent_classes_edge_allocation_overflowed();
EncodedError err_equivalent_classes_edge_allocation_failed();
// For an operand that had already passed validation. An operand that merely has no compiled form
// is not an error in compile_subclass_operands, which sets abandoned instead.
EncodedError err_equivalent_antecedent_became_unsupported();
EncodedError err_equivalent_consequent_became_unsupported();
EncodedError err_same_individual_member_allocation_overflowed();
EncodedError err_same_individual_member_allocation_failed();
EncodedError err_same_individual_fact_allocation_overflowed();
EncodedError err_same_individual_fact_allocation_failed();
EncodedError err_different_individuals_member_allocation_overflowed();
EncodedError err_different_individuals_member_allocation_failed();
// The product n(n-1) is twice the number of unordered pairs, so it can overflow even where the
// halved count would fit.
EncodedError err_different_individuals_pair_count_overflowed();
EncodedError err_different_individuals_fact_allocation_overflowed();
EncodedError err_different_individuals_fact_allocation_failed();
EncodedError err_datatype_definition_subject_not_named();

}  // namespace tarnwick::encoded::named_classes
