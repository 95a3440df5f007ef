/*
 * Builds the errors declared in the header by handing one fixed text each to one of two local
 * helpers. The helper chosen sets the kind of error: resource for failed allocations and for
 * sizes, counts, depths and IDs that outgrow their range, invariant for state that contradicts
 * what was established before. The functions take no arguments, keep no state and charge no
 * budget, so they can be called in any order, and the text alone tells which condition was met.
 */
#include "encoded/named_classes/compiler_errors.hpp"

namespace tarnwick::encoded::named_classes {

namespace {
// The texts passed here are string literals with static storage, so the view stays valid after the
// call.
EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
// Kept apart from invariant so that running out of room is not reported as inconsistent data. A
// new allocation message belongs with this helper.
EncodedError resource(std::string_view message) { return lib::encoded_resource_limit_error(message); }
}  // namespace

// An invariant error although the text says overflowed, as is the language field index below.
// Moving either to resource would change the kind of error that callers receive.
EncodedError err_literal_datatype_field_index_overflowed() { return invariant("literal datatype field index overflowed"); }
// Covers a symbol that resolves to nothing; the changed-kind error below covers one that does
// resolve, but to an entity of another kind.
EncodedError err_literal_datatype_symbol_dangling() { return invariant("literal datatype symbol is dangling"); }
EncodedError err_literal_datatype_symbol_changed_kind() { return invariant("literal datatype symbol changed entity kind"); }
EncodedError err_literal_language_field_index_overflowed() { return invariant("literal language field index overflowed"); }
// Computing a length and allocating it fail with separate texts, so a report shows whether the
// arithmetic or the memory request went wrong.
EncodedError err_literal_display_length_overflowed() { return resource("literal display length overflowed"); }
EncodedError err_literal_display_allocation_failed() { return resource("literal display allocation failed"); }
// Invariant between two resource errors: a datatype outside the reachable set is inconsistent
// state, which more memory would not cure.
EncodedError err_literal_datatype_not_reachable() { return invariant("literal datatype is not reachable"); }
EncodedError err_literal_datatype_iri_allocation_failed() { return resource("literal datatype IRI allocation failed"); }
EncodedError err_source_literal_candidate_allocation_failed() { return resource("source-literal candidate allocation failed"); }
EncodedError err_data_value_key_allocation_failed() { return resource("data-value key allocation failed"); }
EncodedError err_data_value_symbol_output_overflowed() { return resource("data-value symbol output overflowed"); }
EncodedError err_data_value_symbol_output_allocation_failed() { return resource("data-value symbol output allocation failed"); }
// The largest ID a u32 holds is 4294967295. Narrowed without a check, 4294967296 would become 0
// and name another symbol.
EncodedError err_data_value_symbol_id_exceeds_u32() { return resource("data-value symbol ID exceeds u32"); }
EncodedError err_source_literal_symbol_output_allocation_failed() { return resource("source-literal symbol output allocation failed"); }
EncodedError err_source_data_identity_mapping_allocation_failed() { return resource("source data-identity mapping allocation failed"); }
EncodedError err_source_literal_semantic_seed_allocation_failed() { return resource("source literal semantic seed allocation failed"); }
EncodedError err_source_literal_symbol_id_exceeds_u32() { return resource("source-literal symbol ID exceeds u32"); }
// Absent means that the mapping has no entry for the individual; the dangling error below means
// that there is an entity ID but no entity behind it.
EncodedError err_object_has_value_individual_absent() { return invariant("object-has-value individual is absent from the reachable entity mapping"); }
EncodedError err_object_has_value_individual_dangling() { return invariant("object-has-value individual entity ID is dangling"); }
EncodedError err_object_has_value_nominal_allocation_failed() { return resource("object-has-value nominal individual allocation failed"); }
EncodedError err_data_cardinality_source_filler_synthetic() { return invariant("data-cardinality source filler became synthetic"); }
EncodedError err_normalized_class_literal_entity_dangling() { return invariant("normalized class literal entity ID is dangling"); }
// A truncated scalar counts as broken state rather than as a size limit, hence the invariant kind.
EncodedError err_cardinality_scalar_became_truncated() { return invariant("cardinality scalar became truncated"); }
// The text is fuller than the function name, so search for the quoted words, not the name, when
// tracing a report back to its source.
EncodedError err_object_restriction_different_entity_kind() { return invariant("object-property restriction resolved to a different entity kind"); }
EncodedError err_object_property_entity_dangling() { return invariant("object-property entity ID is dangling"); }
EncodedError err_reducible_expression_entity_absent() { return invariant("reducible expression entity is absent from the reachable mapping"); }
EncodedError err_object_nominal_id_exceeds_u32() { return resource("object nominal ID exceeds u32"); }
EncodedError err_selected_object_nominal_ids_overflowed() { return resource("selected object nominal entity IDs overflowed"); }
EncodedError err_selected_object_nominal_member_absent() { return invariant("selected object nominal member is absent from the reachable entity mapping"); }
EncodedError err_selected_object_nominal_member_dangling() { return invariant("selected object nominal member entity ID is dangling"); }
EncodedError err_selected_object_nominal_id_allocation_failed() { return resource("selected object nominal entity ID allocation failed"); }
EncodedError err_data_range_selection_allocation_failed() { return resource("data-range selection allocation failed"); }
EncodedError err_data_range_display_length_overflowed() { return resource("data-range display length overflowed"); }
EncodedError err_data_range_display_allocation_failed() { return resource("data-range display allocation failed"); }
// This text and the next two are close: symbol, generated symbol and symbol result. Keep them
// distinct, because all three are resource errors and nothing else separates them.
EncodedError err_data_range_symbol_allocation_failed() { return resource("data-range symbol allocation failed"); }
EncodedError err_generated_data_range_symbol_allocation_failed() { return resource("generated data-range symbol allocation failed"); }
EncodedError err_data_range_symbol_result_allocation_failed() { return resource("data-range symbol result allocation failed"); }
EncodedError err_data_range_symbol_id_exceeds_u32() { return resource("data-range symbol ID exceeds u32"); }
EncodedError err_normalized_reachability_entity_dangling() { return invariant("normalized-reachability entity ID is dangling"); }
EncodedError err_normalized_reachability_entity_allocation_failed() { return resource("normalized-reachability entity allocation failed"); }
EncodedError err_normalized_reachability_literal_allocation_failed() { return resource("normalized-reachability literal allocation failed"); }
// A missing field is a violation of the root's shape, so this is invariant while its neighbours,
// which report allocations, are resource errors.
EncodedError err_normalized_root_without_annotation_field() { return invariant("normalized semantic root has no annotation field"); }
EncodedError err_normalized_reachability_allocation_failed() { return resource("normalized-reachability allocation failed"); }
// Concerns a nesting depth rather than memory, but a depth that outgrows its counter is still a
// limit and so a resource error.
EncodedError err_data_boolean_complement_depth_overflowed() { return resource("data Boolean complement depth overflowed"); }
EncodedError err_data_boolean_key_allocation_failed() { return resource("data Boolean key allocation failed"); }
EncodedError err_normalized_data_boolean_operand_allocation_failed() { return resource("normalized data Boolean operand allocation failed"); }
EncodedError err_disjoint_boolean_definition_allocation_failed() { return resource("disjoint Boolean definition allocation failed"); }
EncodedError err_equivalent_boolean_definition_allocation_failed() { return resource("equivalent Boolean definition allocation failed"); }
// A definition that was there before can no longer be found. Memory plays no part in that, so the
// kind is invariant, unlike the root allocation error below.
EncodedError err_recursive_disjoint_union_definition_disappeared() { return invariant("recursive disjoint-union definition disappeared"); }
EncodedError err_recursive_disjoint_union_root_allocation_failed() { return resource("recursive disjoint-union root allocation failed"); }
EncodedError err_disjoint_classes_member_allocation_failed() { return resource("disjoint-classes member allocation failed"); }
EncodedError err_disjoint_classes_member_allocation_overflowed() { return resource("disjoint-classes member allocation overflowed"); }
EncodedError err_validated_disjoint_boolean_definition_disappeared() { return invariant("validated disjoint Boolean definition disappeared"); }
EncodedError err_equivalent_classes_member_allocation_overflowed() { return resource("equivalent-classes member allocation overflowed"); }
EncodedError err_equivalent_classes_member_allocation_failed() { return resource("equivalent-classes member allocation failed"); }
EncodedError err_equivalent_classes_edge_allocation_overflowed() { return resource("equivalent-classes edge allocation overflowed"); }
EncodedError err_equivalent_classes_edge_allocation_failed() { return resource("equivalent-classes edge allocation failed"); }
// Antecedent and consequent have a text each, so that a report tells which side of the equivalence
// failed.
EncodedError err_equivalent_antecedent_became_unsupported() { return invariant("validated equivalent-class antecedent became unsupported"); }
EncodedError err_equivalent_consequent_became_unsupported() { return invariant("validated equivalent-class consequent became unsupported"); }
EncodedError err_same_individual_member_allocation_overflowed() { return resource("same-individual member allocation overflowed"); }
EncodedError err_same_individual_member_allocation_failed() { return resource("same-individual member allocation failed"); }
EncodedError err_same_individual_fact_allocation_overflowed() { return resource("same-individual fact allocation overflowed"); }
EncodedError err_same_individual_fact_allocation_failed() { return resource("same-individual fact allocation failed"); }
EncodedError err_different_individuals_member_allocation_overflowed() { return resource("different-individuals member allocation overflowed"); }
EncodedError err_different_individuals_member_allocation_failed() { return resource("different-individuals member allocation failed"); }
// Pairs grow with the square of the members: 4 members form 6 unordered pairs, and 100000 form
// 4999950000, already more than a u32 holds. The count therefore has an overflow text apart from
// those of the member and fact allocations.
EncodedError err_different_individuals_pair_count_overflowed() { return resource("different-individuals pair count overflowed"); }
EncodedError err_different_individuals_fact_allocation_overflowed() { return resource("different-individuals fact allocation overflowed"); }
EncodedError err_different_individuals_fact_allocation_failed() { return resource("different-individuals fact allocation failed"); }
// The subject has the wrong form, and no limit was reached, so this is an invariant error.
EncodedError err_datatype_definition_subject_not_named() { return invariant("datatype-definition subject is not a named datatype"); }

}  // namespace tarnwick::encoded::named_classes
