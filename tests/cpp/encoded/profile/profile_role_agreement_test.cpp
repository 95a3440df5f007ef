// The profile's role checks and the compiler's role semantics implement the
// same rules on role inclusions. On seeded random role sets (up to six
// properties and owl:topObjectProperty; inclusions, equivalences, inverses,
// symmetry, transitivity and chains with the super role anywhere, its
// inverse included, the top property never a chain's super role) the compiler
// reads the written document and the profile reads the rows its recorders
// make of the same axioms (the same rows the walk's collector reads from the
// document); they must agree on which sets are regular, on the
// violations of every inclusion (inverse recursion, chain boundary), on the
// inclusion a dependency cycle is blamed on, and on which roles are simple.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded_role_pipeline_support.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_agreement_test {

using role_hierarchy::ProfileRoleRows;
using role_hierarchy::collect_profile_object_property_axiom;
using role_hierarchy::encode_profile_role_key;
using role_hierarchy::preflight_profile_regularity_profile_manifest;
using role_hierarchy::preflight_profile_roles_cancellable;

namespace rt = roles::testing;
using rt::Axiom;
using rt::AxiomKind;
using rt::Expression;

// Property index kTop names owl:topObjectProperty, which the sets use
// anywhere but as the super role of a chain.
constexpr uint32_t kTop = 99;

std::string iri_of(uint32_t property) {
    return property == kTop ? std::string(roles::kOwlTopObjectProperty) : rt::object_iri(property);
}

// As the profile reads it: the inverse of the top property is the property.
ProfileRoleExpression profile_role_of(const Expression& e) {
    return role(iri_of(e.property), e.inverse && e.property != kTop);
}

// The axioms as an encoded document, one root each, in order, with each
// root's node and canonical bytes.
struct WrittenRoles {
    rt::EncodedDocument doc;
    std::vector<uint32_t> root_ids;
    std::vector<ProfileBytes> keys;
};

WrittenRoles write_role_document(const std::vector<Axiom>& axioms) {
    rt::DocumentWriter w;
    std::vector<uint32_t> handles;
    auto expression = [&](const Expression& e) {
        const uint32_t named = w.object_property(iri_of(e.property));
        return e.inverse ? w.object_inverse_of(named) : named;
    };
    for (const Axiom& a : axioms) {
        std::vector<uint32_t> members;
        for (const Expression& e : a.members) members.push_back(expression(e));
        switch (a.kind) {
            case AxiomKind::sub_object:
                handles.push_back(w.axiom(w.sub_object_property_of(members[0], members[1])));
                break;
            case AxiomKind::equivalent_object:
                handles.push_back(w.axiom(w.equivalent_object_properties(members)));
                break;
            case AxiomKind::inverse_object:
                handles.push_back(w.axiom(w.inverse_object_properties(members[0], members[1])));
                break;
            case AxiomKind::symmetric:
                handles.push_back(w.axiom(w.object_property_characteristic(NodeTag::SymmetricObjectProperty, members[0])));
                break;
            case AxiomKind::transitive:
                handles.push_back(
                    w.axiom(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, members[0])));
                break;
            case AxiomKind::chain: {
                const std::vector<uint32_t> links(members.begin(), members.end() - 1);
                handles.push_back(w.axiom(w.sub_object_property_of(w.property_chain(links), members.back())));
                break;
            }
            default:
                ADD_FAILURE() << "unexpected axiom kind";
        }
    }
    WrittenRoles out;
    out.doc = w.finish();
    for (uint32_t h : handles) {
        out.root_ids.push_back(w.node_id(h));
        const std::vector<uint8_t>& bytes = w.canonical_bytes(h);
        out.keys.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

// The rows the walk's collector reads from the document, each complex row
// carrying its axiom's index as provenance.
void collect_document_rows(const WrittenRoles& written, RoleRows& rows) {
    auto view = validate_encoded_columns<ByteView>(written.doc.byte_columns(), {});
    ASSERT_TRUE(view.ok()) << view.error().message;
    CancellableProfileHook hook;
    for (size_t i = 0; i < written.root_ids.size(); ++i) {
        ProfileRoleRows lists{rows.simple, rows.complex, rows.seeds};
        auto status = collect_profile_object_property_axiom(*view, written.root_ids[i], lists, written.keys[i],
                                                            digest_of(static_cast<uint8_t>(i)), rows.budget, hook);
        ASSERT_TRUE(status.ok()) << error_text(status);
    }
    rows.canonicalize();
}

Expression inverse_of(Expression e) {
    e.inverse = !e.inverse;
    return e;
}

// Random role axioms over `properties` named properties. Chains put the
// super role and its inverse anywhere; a chain whose rows (or its twin's)
// another complex axiom already made is left out, so every complex row
// names the one axiom it came from.
std::vector<Axiom> random_role_axioms(std::mt19937& rng, uint32_t properties) {
    auto named = [&] { return Expression{static_cast<uint32_t>(rng() % properties), rng() % 3 == 0}; };
    auto any = [&] { return rng() % 12 == 0 ? Expression{kTop, false} : named(); };
    auto same = [](const Expression& a, const Expression& b) {
        return a.property == b.property && (a.inverse == b.inverse || a.property == kTop);
    };
    std::set<std::vector<std::pair<uint32_t, bool>>> complex_rows;
    auto claim = [&](const std::vector<Expression>& chain, const Expression& super) {
        auto flag = [](const Expression& e, bool inverted) { return e.property != kTop && e.inverse != inverted; };
        std::vector<std::pair<uint32_t, bool>> row{{super.property, flag(super, false)}};
        std::vector<std::pair<uint32_t, bool>> twin{{super.property, flag(super, true)}};
        for (const Expression& e : chain) row.emplace_back(e.property, flag(e, false));
        for (size_t k = chain.size(); k-- > 0;) twin.emplace_back(chain[k].property, flag(chain[k], true));
        if (complex_rows.count(row) || complex_rows.count(twin)) return false;
        complex_rows.insert(row);
        complex_rows.insert(twin);
        return true;
    };
    std::vector<Axiom> axioms;
    const uint32_t count = 1 + rng() % 6;
    for (uint32_t i = 0; i < count; ++i) {
        switch (rng() % 7) {
            case 0: {
                Expression a = any(), b = any();
                if (!same(a, b)) axioms.push_back(Axiom{AxiomKind::sub_object, {a, b}, 0});
                break;
            }
            case 1: {
                Expression a = any(), b = any();
                if (!same(a, b)) axioms.push_back(Axiom{AxiomKind::equivalent_object, {a, b}, 0});
                break;
            }
            case 2:
                axioms.push_back(Axiom{AxiomKind::inverse_object, {any(), any()}, 0});
                break;
            case 3:
                axioms.push_back(Axiom{AxiomKind::symmetric, {Expression{static_cast<uint32_t>(rng() % properties), false}}, 0});
                break;
            case 4: {
                const Expression r{static_cast<uint32_t>(rng() % properties), false};
                if (claim({r, r}, r)) axioms.push_back(Axiom{AxiomKind::transitive, {r}, 0});
                break;
            }
            default: {
                const Expression super = named();
                std::vector<Expression> links;
                for (uint32_t k = 0, n = 2 + rng() % 3; k < n; ++k) {
                    const uint32_t pick = rng() % 5;
                    links.push_back(pick == 0 ? super : pick == 1 ? inverse_of(super) : any());
                }
                if (!claim(links, super)) break;
                links.push_back(super);
                axioms.push_back(Axiom{AxiomKind::chain, std::move(links), 0});
            }
        }
    }
    return axioms;
}

// The profile's rows of the axioms, each complex row carrying its axiom's
// index as provenance.
void record_axioms(const std::vector<Axiom>& axioms, RoleRows& rows) {
    for (size_t i = 0; i < axioms.size(); ++i) {
        const Axiom& a = axioms[i];
        const uint8_t axiom = static_cast<uint8_t>(i);
        std::vector<ProfileRoleExpression> members;
        for (const Expression& e : a.members) members.push_back(profile_role_of(e));
        switch (a.kind) {
            case AxiomKind::sub_object:
                rows.sub(members[0], members[1]);
                break;
            case AxiomKind::equivalent_object:
                rows.equivalent(members[0], members[1]);
                break;
            case AxiomKind::inverse_object:
                rows.inverse_of(members[0], members[1]);
                break;
            case AxiomKind::symmetric:
                rows.symmetric(members[0]);
                break;
            case AxiomKind::transitive:
                rows.transitive(members[0], axiom);
                break;
            case AxiomKind::chain: {
                const ProfileRoleExpression super = members.back();
                members.pop_back();
                rows.chain(std::move(members), super, axiom);
                break;
            }
            default:
                FAIL() << "unexpected axiom kind";
        }
    }
    rows.canonicalize();
}

std::string key_text(const ProfileRoleExpression& r) {
    ProfileBudget budget;
    auto key = encode_profile_role_key(r, budget);
    EXPECT_TRUE(key.ok());
    return std::string(key->begin(), key->end());
}

// (rule, axiom) pairs, sorted.
using Findings = std::vector<std::pair<std::string, int>>;

struct Outcome {
    Findings findings;
    std::set<std::string> non_simple;  // role keys
};

Outcome compiler_outcome(const WrittenRoles& written, const RoleRows& rows) {
    Outcome out;
    auto view = validate_encoded_columns<ByteView>(written.doc.byte_columns(), {});
    if (!view.ok()) {
        ADD_FAILURE() << view.error().message;
        return out;
    }
    auto slice = rt::compile_slice_roles<ByteView>(*view);
    if (!slice) return out;
    rt::MergedRoles in;
    in.outputs = std::move(*slice);
    auto merged = rt::hierarchies_of(std::move(in));
    if (!merged) return out;
    const auto& o = merged->outputs;
    auto semantics = roles::compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                                   merged->object_hierarchy);
    if (!semantics.ok()) {
        ADD_FAILURE() << semantics.error().message;
        return out;
    }
    const auto& symbols = o.roles.symbols.values;
    // A complex row by the keys of its super role and chain, to its axiom.
    std::map<std::vector<std::string>, int> axiom_of;
    for (const ProfileComplexRoleInclusion& row : rows.complex) {
        std::vector<std::string> keys{key_text(row.super_role)};
        for (const auto& m : row.chain) keys.push_back(key_text(m));
        axiom_of[keys] = row.provenance[0];
    }
    std::set<std::tuple<roles::RegularityCode, uint32_t, std::vector<uint32_t>>> seen;
    for (const roles::RegularityViolation& v : semantics->regularity_violations) {
        // Inverse recursion comes once per member; the profile names the
        // inclusion once.
        if (!seen.insert({v.code, v.super_role_id, v.chain_role_ids}).second) continue;
        std::vector<std::string> keys{symbols.at(v.super_role_id).key};
        for (uint32_t id : v.chain_role_ids) keys.push_back(symbols.at(id).key);
        auto it = axiom_of.find(keys);
        const int axiom = it == axiom_of.end() ? -1 : it->second;
        out.findings.emplace_back(std::string(roles::regularity_code_text(v.code)), axiom);
    }
    std::sort(out.findings.begin(), out.findings.end());
    const auto& ns = semantics->non_simple_components;
    for (const auto& s : symbols) {
        const uint32_t component = merged->object_hierarchy.object_component_by_role.at(s.identifier);
        if (std::binary_search(ns.begin(), ns.end(), component)) out.non_simple.insert(s.key);
    }
    return out;
}

Outcome profile_outcome(RoleRows& rows, uint32_t properties) {
    Outcome out;
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    CancellableProfileHook hook;
    auto status = preflight_profile_regularity_profile_manifest(rows.simple, rows.complex, issues, budget, hook);
    EXPECT_TRUE(status.ok()) << error_text(status);
    out.findings = issue_rules(issues);
    std::sort(out.findings.begin(), out.findings.end());
    // A requirement on every expression, numbered by its position.
    std::vector<ProfileRoleExpression> every;
    for (uint32_t p = 0; p < properties; ++p)
        for (bool inverse : {false, true}) every.push_back(profile_role_of(Expression{p, inverse}));
    for (size_t k = 0; k < every.size(); ++k) rows.require(every[k], "ObjectHasSelf", static_cast<uint8_t>(k));
    rows.canonicalize();
    std::vector<ProfileIssue> simple_issues;
    status = preflight_profile_roles_cancellable(rows.simple, rows.seeds, rows.requirements, simple_issues, budget, hook);
    EXPECT_TRUE(status.ok()) << error_text(status);
    for (const ProfileIssue& issue : simple_issues) out.non_simple.insert(key_text(every.at((*issue.provenance_sha256)[0])));
    return out;
}

std::string describe(const std::vector<Axiom>& axioms) {
    std::string text;
    for (size_t i = 0; i < axioms.size(); ++i) {
        text += std::to_string(i) + ":" + std::to_string(static_cast<int>(axioms[i].kind)) + "(";
        for (const Expression& e : axioms[i].members)
            text += (e.inverse ? "-" : "") + std::to_string(e.property) + " ";
        text += ") ";
    }
    return text;
}

TEST(ProfileRoleAgreement, RegularityAndSimplicityMatchTheCompilersRoleSemantics) {
    std::mt19937 rng(20261215);
    uint64_t irregular = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        const uint32_t properties = 2 + rng() % 5;
        const std::vector<Axiom> axioms = random_role_axioms(rng, properties);
        if (axioms.empty()) continue;
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + describe(axioms));
        RoleRows recorded;
        record_axioms(axioms, recorded);
        // The collector reads the same rows from the document.
        const WrittenRoles written = write_role_document(axioms);
        RoleRows rows;
        collect_document_rows(written, rows);
        EXPECT_EQ(rows.simple, recorded.simple);
        EXPECT_EQ(rows.seeds, recorded.seeds);
        ASSERT_EQ(rows.complex.size(), recorded.complex.size());
        for (size_t k = 0; k < rows.complex.size(); ++k) {
            EXPECT_EQ(rows.complex[k].super_role, recorded.complex[k].super_role);
            EXPECT_EQ(rows.complex[k].chain, recorded.complex[k].chain);
            EXPECT_EQ(rows.complex[k].inverse_form, recorded.complex[k].inverse_form);
            EXPECT_EQ(rows.complex[k].provenance, recorded.complex[k].provenance);
        }
        const Outcome compiler = compiler_outcome(written, rows);
        Outcome profile = profile_outcome(rows, properties);
        EXPECT_EQ(profile.findings, compiler.findings);
        // A property no axiom names is simple on both sides.
        for (uint32_t p = 0; p < properties; ++p)
            for (bool inverse : {false, true}) {
                const std::string k = key_text(profile_role_of(Expression{p, inverse}));
                EXPECT_EQ(profile.non_simple.count(k), compiler.non_simple.count(k))
                    << "non-simple disagreement on " << (inverse ? "inverse " : "") << p;
            }
        if (!compiler.findings.empty()) ++irregular;
        if (HasFailure()) break;
    }
    // The sets must exercise both answers.
    EXPECT_GT(irregular, 100u);
    EXPECT_LT(irregular, 900u);
}

}  // namespace profile_role_agreement_test
}  // namespace tarnwick::encoded::profile::testing
