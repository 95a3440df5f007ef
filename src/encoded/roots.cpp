// Root dispatch: the axiom handlers are a 64-entry table indexed by tag − 60,
// guarded by a mask of the positions that are axiom tags.
#include "encoded/roots.hpp"

#include <array>

namespace tarnwick::encoded {

namespace {

constexpr std::array<std::string_view, 39> kHandlerWords = {
    "OntologyAnnotation",
    "Declaration",
    "SubClassOf",
    "EquivalentClasses",
    "DisjointClasses",
    "DisjointUnion",
    "SubObjectPropertyOf",
    "EquivalentObjectProperties",
    "DisjointObjectProperties",
    "InverseObjectProperties",
    "ObjectPropertyDomain",
    "ObjectPropertyRange",
    "FunctionalObjectProperty",
    "InverseFunctionalObjectProperty",
    "ReflexiveObjectProperty",
    "IrreflexiveObjectProperty",
    "SymmetricObjectProperty",
    "AsymmetricObjectProperty",
    "TransitiveObjectProperty",
    "SubDataPropertyOf",
    "EquivalentDataProperties",
    "DisjointDataProperties",
    "DataPropertyDomain",
    "DataPropertyRange",
    "FunctionalDataProperty",
    "DatatypeDefinition",
    "HasKey",
    "SameIndividual",
    "DifferentIndividuals",
    "ClassAssertion",
    "ObjectPropertyAssertion",
    "NegativeObjectPropertyAssertion",
    "DataPropertyAssertion",
    "NegativeDataPropertyAssertion",
    "AnnotationAssertion",
    "SubAnnotationPropertyOf",
    "AnnotationPropertyDomain",
    "AnnotationPropertyRange",
    "SWRLRule",
};

struct AxiomTable {
    std::array<uint8_t, 64> handler{};
    uint64_t mask = 0;
};

constexpr AxiomTable build_axiom_table() {
    AxiomTable t;
    constexpr uint16_t tags[] = {60, 61, 62, 63, 64, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 90,
                                 91, 92, 93, 94, 95, 100, 101, 110, 111, 112, 113, 114, 115, 116, 120, 121, 122, 123};
    uint8_t handler = 1;
    for (uint16_t tag : tags) {
        t.handler[tag - 60] = handler++;
        t.mask |= uint64_t(1) << (tag - 60);
    }
    return t;
}

constexpr AxiomTable kAxiomTable = build_axiom_table();

}  // namespace

EncodedResult<uint8_t> dispatch_root_handler(RootKind kind, uint16_t tag) {
    if (kind == RootKind::ontology_annotation && tag == 5) return uint8_t{0};
    if (kind == RootKind::extension && tag == 148) return uint8_t{38};
    if (kind == RootKind::axiom && tag >= 60 && tag <= 123 && (kAxiomTable.mask >> (tag - 60)) & 1)
        return kAxiomTable.handler[tag - 60];
    return common::fail(lib::encoded_invariant_error("validated root has no encoded compiler dispatch handler"));
}

std::string_view root_handler_word(uint8_t handler) {
    return handler < kHandlerWords.size() ? kHandlerWords[handler] : std::string_view();
}

}  // namespace tarnwick::encoded
