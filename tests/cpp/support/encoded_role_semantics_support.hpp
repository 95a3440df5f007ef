// The role-semantics, role-automata and role-model stages run over small
// property-axiom documents written by the test writer and compiled through
// the role stages before them, with lookups of roles by IRI.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded_role_pipeline_support.hpp"

namespace tarnwick::encoded::roles::testing {

// Takes a list of axioms through the whole role pipeline and keeps the result of each stage
// together for a test to inspect. run_semantics_pipeline writes the document, validates it,
// compiles it as a single slice, and then builds the hierarchies, semantics, automata and frozen
// model in that order, since each stage reads results of earlier ones. The first failure is
// recorded and gives a null pointer, which callers must check. The axioms come from the small
// builders below or from random_role_set, and tests find role identifiers by property index
// through role().
struct SemanticsPipeline {
    EncodedDocument doc;
    MergedRoles merged;
    ObjectRoleSemantics semantics;
    ObjectRoleAutomata automata;
    FrozenRoleModel frozen;

    const ObjectRoleSignature& roles() const { return merged.outputs.roles; }
    const ObjectRoleHierarchy& hierarchy() const { return merged.object_hierarchy; }

    // The role of named property i, or of its inverse.
    uint32_t role(uint32_t property, bool inverse = false) const {
        // Roles are found by their display text: role(3, true) looks for
        // "inverse_object_property:urn:o03". The property must occur in the document, or there is
        // no such symbol.
        const std::string display =
            std::string(inverse ? "inverse_object_property:" : "object_property:") + object_iri(property);
        for (const auto& s : roles().symbols.values)
            if (s.display == display) return s.identifier;
        ADD_FAILURE() << "no role " << display;
        // An identifier that no role has; passing it on to component() makes at() throw instead of
        // reading out of range.
        return UINT32_MAX;
    }
    uint32_t component(uint32_t role_id) const { return hierarchy().object_component_by_role.at(role_id); }
    uint32_t role_count() const { return static_cast<uint32_t>(roles().symbols.values.size()); }
};

// Gives "ok" or "CODE: message", so a test can compare the whole outcome as one string.
template <class R>
std::string outcome(const R& result) {
    if (result.ok()) return "ok";
    return std::string(result.error().code) + ": " + result.error().message;
}

// Writes and compiles the axioms, then runs role semantics, role automata
// and the frozen model; every stage must succeed.
inline std::unique_ptr<SemanticsPipeline> run_semantics_pipeline(const std::vector<Axiom>& axioms) {
    auto p = std::make_unique<SemanticsPipeline>();
    p->doc = write_axioms(axioms);
    // The columns come from the document already stored in p, not from a temporary.
    auto view = validate_encoded_columns<ByteView>(p->doc.byte_columns(), {});
    if (!view.ok()) {
        ADD_FAILURE() << "validation: " << view.error().message;
        return nullptr;
    }
    auto slice = compile_slice_roles<ByteView>(*view);
    // compile_slice_roles and hierarchies_of have already recorded their failure, so nothing is
    // added here.
    if (!slice) return nullptr;
    MergedRoles in;
    // With a single slice there is nothing to merge, so its outputs serve directly as the merged
    // program.
    in.outputs = std::move(*slice);
    auto merged = hierarchies_of(std::move(in));
    if (!merged) return nullptr;
    p->merged = std::move(*merged);
    // Bound after the move into p->merged, so it refers to the records that stay with the result.
    const auto& o = p->merged.outputs;
    auto semantics = compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                            p->merged.object_hierarchy);
    if (!semantics.ok()) {
        ADD_FAILURE() << "semantics: " << outcome(semantics);
        return nullptr;
    }
    p->semantics = std::move(*semantics);
    auto automata = compile_role_automata(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                          p->merged.object_hierarchy, p->semantics);
    if (!automata.ok()) {
        ADD_FAILURE() << "automata: " << outcome(automata);
        return nullptr;
    }
    p->automata = std::move(*automata);
    // The model takes the hierarchy only as two sizes, the number of components and then the
    // number of roles; both are plain counts, so swapping them would still compile.
    auto frozen = freeze_role_model(o.roles, o.data, o.simple.simple_inclusions, o.data_inclusions.data_inclusions,
                                    o.complex.complex_inclusions, p->merged.object_hierarchy.object_components.size(),
                                    p->merged.object_hierarchy.object_component_by_role.size(), p->semantics,
                                    p->automata);
    if (!frozen.ok()) {
        ADD_FAILURE() << "model: " << outcome(frozen);
        return nullptr;
    }
    p->frozen = std::move(*frozen);
    return p;
}

// Appends the super role as the last member, where write_axioms expects it: links {r, s} with
// super t become {r, s, t}.
inline Axiom chain_axiom(std::vector<Expression> links, Expression super) {
    links.push_back(super);
    return Axiom{AxiomKind::chain, std::move(links), 0};
}
inline Axiom sub_axiom(Expression sub, Expression super) { return Axiom{AxiomKind::sub_object, {sub, super}, 0}; }
inline Axiom unary_axiom(AxiomKind kind, Expression e) { return Axiom{kind, {e}, 0}; }

// Up to 6 named properties: simple inclusions, equivalences, inverses,
// symmetric and transitive roles, and chains of two or three links whose
// super role appears only where the boundary rule allows.
inline std::vector<Axiom> random_role_set(std::mt19937& rng) {
    // At least two properties are needed, because the chain case below must be able to replace the
    // super role with a different one.
    const uint32_t properties = 2 + rng() % 5;
    auto any = [&] { return Expression{static_cast<uint32_t>(rng() % properties), rng() % 4 == 0}; };
    std::vector<Axiom> axioms;
    const int count = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
        // Values 4 and 5 both reach the default branch, so about one draw in three is a chain.
        switch (rng() % 6) {
            case 0:
                axioms.push_back(sub_axiom(any(), any()));
                break;
            case 1: {
                Expression a = any(), b = any();
                // Two equal expressions make no set of two, so the draw is dropped. The result can
                // therefore hold fewer axioms than count, or none.
                if (a.property == b.property && a.inverse == b.inverse) break;
                axioms.push_back(Axiom{AxiomKind::equivalent_object, {a, b}, 0});
                break;
            }
            case 2:
                axioms.push_back(Axiom{AxiomKind::inverse_object, {any(), any()}, 0});
                break;
            case 3:
                axioms.push_back(unary_axiom(rng() % 2 ? AxiomKind::symmetric : AxiomKind::transitive,
                                             Expression{static_cast<uint32_t>(rng() % properties), false}));
                break;
            default: {
                const Expression super{static_cast<uint32_t>(rng() % properties), false};
                const size_t n = 2 + rng() % 2;
                std::vector<Expression> links;
                for (size_t k = 0; k < n; ++k) {
                    Expression e = any();
                    // Removes the inverse while the link still has the super's property. The loop
                    // below may rename the property, but it leaves the direction alone.
                    if (e.property == super.property) e.inverse = false;
                    links.push_back(e);
                }
                // The super role only at the first or the last link.
                const uint32_t where = static_cast<uint32_t>(rng() % 3);
                // With where = 0 the super role is in no link, with 1 it is the first and with 2
                // the last. For 4 properties, super o1, where = 2 and links o1, o3, o0, the result
                // is o2, o3, o1: the first link is moved off the super and the last is set to it.
                for (size_t k = 0; k < n; ++k) {
                    const bool boundary = (where == 1 && k == 0) || (where == 2 && k + 1 == n);
                    if (boundary) links[k] = super;
                    else if (links[k].property == super.property)
                        links[k].property = (super.property + 1) % properties;
                }
                axioms.push_back(chain_axiom(links, super));
            }
        }
    }
    return axioms;
}

}  // namespace tarnwick::encoded::roles::testing
