// Every axiom-root handler of the named-class root loop, by family: the
// shared frame (axiom_handler_frame.hpp), class axioms, property and
// datatype axioms with keys, and the ABox. The macro below lists each
// handler once, for the explicit instantiations of the two views.
#pragma once

#include "encoded/named_classes/handlers/assertion_handlers.hpp"
#include "encoded/named_classes/handlers/axiom_handler_frame.hpp"
#include "encoded/named_classes/handlers/class_axiom_handlers.hpp"
#include "encoded/named_classes/handlers/property_axiom_handlers.hpp"

// PREFIX is `template` (a definition) or `extern template` (a declaration).
#define TW_AXIOM_HANDLER_INSTANTIATIONS(PREFIX, VIEW)                                                                  \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledNamedClassEdge>> compile_subclass_root<VIEW>(                      \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<std::vector<CompiledNamedClassEdge>>> compile_equivalent_classes_root<VIEW>( \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<DisjointClassOutcome>> compile_disjoint_classes_root<VIEW>(                 \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<DisjointClassOutcome>> compile_disjoint_union_root<VIEW>(                   \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledObjectPropertyConstraint>>                                           \
    compile_object_property_constraint_root<VIEW>(const AxiomHandlerContext<VIEW>&, RootHandler, uint32_t);            \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledDataPropertyDomain>> compile_data_property_domain_root<VIEW>(       \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledDataPropertyRange>> compile_data_property_range_root<VIEW>(         \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<CompiledObjectPropertyCharacteristic> compile_object_property_characteristic_root<VIEW>(     \
        const AxiomHandlerContext<VIEW>&, RootHandler, uint32_t);                                                      \
    PREFIX EncodedResult<CompiledFunctionalDataProperty> compile_functional_data_property_root<VIEW>(                 \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledDatatypeDefinition>> compile_datatype_definition_root<VIEW>(        \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledHasKey>> compile_has_key_root<VIEW>(const AxiomHandlerContext<VIEW>&, \
                                                                                     uint32_t);                        \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledClassAssertion>> compile_class_assertion_root<VIEW>(               \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledObjectPropertyAssertion>>                                            \
    compile_object_property_assertion_root<VIEW>(const AxiomHandlerContext<VIEW>&, uint32_t, NodeTag);                 \
    PREFIX EncodedResult<AxiomRootOutcome<CompiledDataPropertyAssertion>> compile_data_property_assertion_root<VIEW>( \
        const AxiomHandlerContext<VIEW>&, uint32_t, NodeTag);                                                          \
    PREFIX EncodedResult<AxiomRootOutcome<std::vector<CompiledSameIndividual>>> compile_same_individual_root<VIEW>(   \
        const AxiomHandlerContext<VIEW>&, uint32_t);                                                                   \
    PREFIX EncodedResult<AxiomRootOutcome<std::vector<CompiledDifferentIndividuals>>>                                  \
    compile_different_individuals_root<VIEW>(const AxiomHandlerContext<VIEW>&, uint32_t);

namespace tarnwick::encoded::named_classes::handlers {
// An `extern template` declaration keeps a unit that includes this header from instantiating the
// byte-view handlers for itself, and its calls link to the definitions made where the same macro
// is expanded with PREFIX `template`. Each entry has to match its handler's template exactly:
// after a change to a handler's parameters or return type, the entry here must change too, or the
// instantiation names no template and does not compile. A handler that is absent from the macro
// still compiles, but each unit that calls it then builds a copy of its own. Views other than
// ByteView get no declaration from this line.
TW_AXIOM_HANDLER_INSTANTIATIONS(extern template, ByteView)
}  // namespace tarnwick::encoded::named_classes::handlers
