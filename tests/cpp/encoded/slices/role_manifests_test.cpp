// Role and property manifests over real stage outputs: the frame and member
// order of each family, the clash forms, the byte limit met exactly and
// passed by one, the stage check run before anything is written, and the
// forms of empty outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/slices/role_manifests.hpp"
#include "json/canonical.hpp"
#include "rules/ir_json.hpp"
#include "encoded_role_pipeline_support.hpp"
#include "encoded_role_semantics_support.hpp"

namespace tarnwick::encoded::slices {
namespace role_manifests_test {

using encoded::testing::DocumentWriter;

// Runs the role and property manifest writers on outputs compiled from small axiom documents and
// checks the text they give. sample_outputs() supplies the records of the first stages,
// sample_hierarchies() carries them on to the component hierarchies, and the shared pipeline
// helpers supply semantics, automata, clauses and the frozen role model. check_family() holds the
// checks common to the framed manifests: prefix, key order, parsing and the exact byte limit. The
// tests then rebuild single items from the same records and look for them in the text, so expected
// identifiers come from the stages and are not fixed here.
roles::testing::RoleOutputs sample_outputs() {
    DocumentWriter w;
    const uint32_t p = w.object_property("http://x/p");
    const uint32_t q = w.object_property("http://x/q");
    const uint32_t r = w.object_property("http://x/r");
    const uint32_t d = w.data_property("http://x/d");
    const uint32_t e = w.data_property("http://x/e");
    // The five axioms together fill the lists the tests need: the plain inclusion gives a simple
    // inclusion, the chain a complex one, the disjoint pair and the irreflexive role the two clash
    // forms, and the last a data inclusion. Removing one can leave a list empty and fail the
    // checks that look inside its items.
    w.axiom(w.sub_object_property_of(p, q));
    w.axiom(w.sub_object_property_of(w.property_chain({p, q}), r));
    w.axiom(w.disjoint_object_properties({p, r}));
    w.axiom(w.object_property_characteristic(NodeTag::IrreflexiveObjectProperty, q));
    w.axiom(w.sub_data_property_of(d, e));
    const auto doc = w.finish();
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    EXPECT_TRUE(view.ok());
    auto outputs = roles::testing::compile_slice_roles<ByteView>(*view);
    EXPECT_TRUE(outputs.has_value());
    // The fatal gtest assertions return without a value, so they cannot be used in a function that
    // returns one. A failed compile is recorded above and empty outputs go back to the caller,
    // whose own non-empty assertions then stop the test.
    return outputs.value_or(roles::testing::RoleOutputs{});
}

// The keys appear in this order (each at its first occurrence).
void expect_key_order(const std::string& text, const std::vector<std::string>& keys) {
    size_t at = 0;
    for (const std::string& key : keys) {
        // The needle includes both quotes and the colon, so a string value spelled like a key does
        // not match, nor does a longer key with the same beginning.
        const size_t found = text.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << text;
        // The next search starts at this key, not after it, which is enough because the next name
        // differs. In {"a":1,"b":2} the keys a and b are found at 1 and 7; asked for as b, a, the
        // second search would start at 7 and fail.
        at = found;
    }
}

// What check_family needs to know about one manifest: its names, its writer and the keys to
// expect. Keys of nested items stand in the same flat list as the outer members, in the order in
// which they first turn up.
template <class Output>
struct Family {
    // Has to match the writer's own error wording, since the expected limit message is built as
    // this label followed by "exceeds its byte limit".
    const char* label;
    const char* family;
    lib::EncodedResult<std::string> (*write)(const Output&);
    std::vector<std::string> keys;
};

// The stage outputs name their manifest limit in one of two ways.
template <class Output>
void set_limit(Output& output, uint64_t limit) {
    // The branch not taken is discarded when the template is instantiated, so an output type needs
    // just one of the two field names. This works because the test depends on the template
    // parameter.
    if constexpr (requires { output.manifest_byte_limit; })
        output.manifest_byte_limit = limit;
    else
        output.max_manifest_bytes = limit;
}

// Takes the output by value, so the limits set here do not reach the caller's record. The first
// write runs without an effective limit to learn the size; the later ones set the limit from that
// size.
template <class Output>
void check_family(const Family<Output>& f, Output output) {
    SCOPED_TRACE(f.label);
    set_limit(output, UINT64_MAX);
    auto text = f.write(output);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the schema version and family must come first, in that order.
    EXPECT_EQ(text->rfind(std::string("{\"schema_version\":1,\"family\":\"") + f.family + "\",", 0), 0u) << *text;
    expect_key_order(*text, f.keys);
    ASSERT_TRUE(json::parse(*text).ok());
    // The limit may be met, not passed.
    set_limit(output, text->size());
    auto exact = f.write(output);
    ASSERT_TRUE(exact.ok());
    // The limit is not part of the text, so a write that just fits must give the same bytes as the
    // unlimited one.
    EXPECT_EQ(*exact, *text);
    // One byte less must be refused: a manifest of 500 bytes passes at 500 and fails at 499.
    set_limit(output, text->size() - 1);
    auto over = f.write(output);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, std::string(f.label) + " exceeds its byte limit");
    EXPECT_EQ(over.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
}

TEST(RoleManifests, FamiliesFrameOrderAndLimit) {
    const auto o = sample_outputs();
    // Keys such as sub_role_id appear only inside list items. With an empty list the key order
    // check would fail for a reason unrelated to the writer, so the sample is checked first.
    ASSERT_FALSE(o.simple.simple_inclusions.empty());
    ASSERT_FALSE(o.complex.complex_inclusions.empty());
    ASSERT_FALSE(o.clashes.clashes.empty());
    ASSERT_FALSE(o.data_inclusions.data_inclusions.empty());
    // The keys from identifier to query_local are found in a symbol item; the three after them are
    // outer members that follow the symbol list.
    check_family<roles::ObjectRoleSignature>(
        {"object-role manifest", "object_role_signature", write_object_role_manifest,
         {"object_role_symbols", "identifier", "key_hex", "display", "generated", "query_local", "inverse_role_ids",
          "top_object_role_id", "bottom_object_role_id"}},
        o.roles);
    check_family<roles::DataPropertySignature>(
        {"data-property manifest", "data_property_signature", write_data_property_manifest,
         {"data_property_symbols", "identifier", "key_hex", "display", "generated", "query_local",
          "top_data_property_id", "bottom_data_property_id"}},
        o.data);
    check_family<roles::DataPropertyInclusions>(
        {"data-property inclusion manifest", "data_property_inclusions", write_data_property_inclusions_manifest,
         {"compiled_roots", "data_inclusions", "sub_property_id", "super_property_id", "provenance_sha256", "builtin"}},
        o.data_inclusions);
    check_family<roles::SimpleRoleInclusions>(
        {"simple-role manifest", "simple_object_role_inclusions", write_simple_role_manifest,
         {"compiled_roots", "simple_inclusions", "sub_role_id", "super_role_id", "provenance_sha256", "builtin"}},
        o.simple);
    check_family<roles::ComplexRoleInclusions>(
        {"complex-role manifest", "complex_object_role_inclusions", write_complex_role_manifest,
         {"compiled_roots", "complex_inclusions", "chain_role_ids", "super_role_id", "provenance_sha256",
          "inverse_generated"}},
        o.complex);
    check_family<roles::RoleCharacteristicClashes>(
        {"role-characteristic manifest", "role_characteristic_clashes", write_role_characteristic_manifest,
         {"compiled_roots", "deferred_roots", "clashes", "kind", "first_role_id", "second_role_id",
          "provenance_sha256"}},
        o.clashes);
}

TEST(RoleManifests, ValuesOfTheSample) {
    const auto o = sample_outputs();
    auto signature = write_object_role_manifest(o.roles);
    ASSERT_TRUE(signature.ok());
    // Every symbol with its key in hexadecimal, in stored order.
    size_t at = 0;
    for (const rules::SymbolValue& value : o.roles.symbols.values) {
        // The key is stored as characters, while the hex helper takes unsigned bytes. Each byte
        // becomes two lower-case digits, so the letter A (0x41) is looked for as 41.
        const std::string hex =
            common::hex_lower(std::span(reinterpret_cast<const uint8_t*>(value.key.data()), value.key.size()));
        // Searching on from the previous match is what checks the stored order; searching from the
        // start would only show that the key is present.
        const size_t found = signature->find("\"key_hex\":\"" + hex + "\"", at);
        ASSERT_NE(found, std::string::npos) << value.display;
        at = found;
    }
    auto clashes = write_role_characteristic_manifest(o.clashes);
    ASSERT_TRUE(clashes.ok());
    for (const auto& clash : o.clashes.clashes) {
        // The needle runs from the opening to the closing brace, so it also fixes the member order
        // and rules out further members. A missing second role is expected as a bare null, not as
        // a left-out member.
        const std::string head = std::string("{\"kind\":\"") + role_characteristic_kind_name(clash.kind) +
                                 "\",\"first_role_id\":" + std::to_string(clash.first_role_id) + ",\"second_role_id\":" +
                                 (clash.second_role_id ? std::to_string(*clash.second_role_id) : "null") +
                                 ",\"provenance_sha256\":\"" + common::hex_lower(clash.provenance_sha256) + "\"}";
        EXPECT_NE(clashes->find(head), std::string::npos) << head << " in " << *clashes;
    }
    // Makes sure the loop above met both forms: the irreflexive role has no second role and gives
    // null, the disjoint pair gives a number.
    bool irreflexive = false, disjoint = false;
    for (const auto& clash : o.clashes.clashes) {
        irreflexive = irreflexive || (clash.kind == roles::RoleCharacteristicKind::irreflexive_object &&
                                      !clash.second_role_id);
        disjoint = disjoint || (clash.kind == roles::RoleCharacteristicKind::disjoint_object && clash.second_role_id);
    }
    EXPECT_TRUE(irreflexive && disjoint);
}

// Hands the sample outputs over to the hierarchy stage, which returns them together with the
// hierarchies built from them. As in sample_outputs(), a failure is recorded and an empty record
// is returned.
roles::testing::MergedRoles sample_hierarchies() {
    roles::testing::MergedRoles in;
    in.outputs = sample_outputs();
    auto out = roles::testing::hierarchies_of(std::move(in));
    EXPECT_TRUE(out.has_value());
    return out.value_or(roles::testing::MergedRoles{});
}

// Identifier lists as text, for the expected members.
std::string ids_text(const std::vector<uint32_t>& ids) {
    std::string out = "[";
    // The comma goes before each item but the first, without spaces, to match the writer byte for
    // byte: 3 and 5 give [3,5].
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "]";
}

std::string sets_text(const std::vector<roles::ClosureSet>& sets) {
    std::string out = "[";
    for (size_t s = 0; s < sets.size(); ++s) {
        std::vector<uint32_t> ids;
        // Asks the membership test about identifiers 0 to 255 in ascending order instead of
        // reading the set's storage. A component identifier of 256 or more would be missing from
        // the expected text, so the sample has to stay below that.
        for (uint32_t id = 0; id < 64 * 4; ++id)
            if (roles::closure_set_contains(sets[s], id)) ids.push_back(id);
        out += (s ? "," : "") + ids_text(ids);
    }
    return out + "]";
}

TEST(RoleManifests, Hierarchies) {
    const auto h = sample_hierarchies();
    check_family<roles::DataPropertyHierarchy>(
        {"data-property hierarchy manifest", "data_property_hierarchy", write_data_property_hierarchy_manifest,
         {"data_components", "data_component_by_property", "data_super_components", "top_component_id",
          "bottom_component_id"}},
        h.data_hierarchy);
    check_family<roles::ObjectRoleHierarchy>(
        {"object-role hierarchy manifest", "object_role_hierarchy", write_object_role_hierarchy_manifest,
         {"object_components", "object_component_by_role", "object_super_components", "inverse_component_ids",
          "top_component_id", "bottom_component_id"}},
        h.object_hierarchy);
    auto object = h.object_hierarchy;
    object.manifest_byte_limit = UINT64_MAX;
    auto text = write_object_role_hierarchy_manifest(object);
    ASSERT_TRUE(text.ok());
    // Super-component sets, whichever form they are kept in, as the
    // ascending identifiers the membership test gives.
    EXPECT_NE(text->find("\"object_super_components\":" + sets_text(object.object_super_components) +
                         ",\"inverse_component_ids\":" + ids_text(object.inverse_component_ids)),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("\"object_component_by_role\":" + ids_text(object.object_component_by_role)),
              std::string::npos);
}

TEST(RoleManifests, SemanticsAndAutomata) {
    using roles::testing::AxiomKind;
    using roles::testing::chain_axiom;
    using roles::testing::unary_axiom;
    // A chain into r2 and a transitive r3: automata with role and epsilon
    // transitions, and no regularity violation.
    auto p = roles::testing::run_semantics_pipeline(
        {chain_axiom({{0}, {1}}, {2}), unary_axiom(AxiomKind::transitive, {3})});
    ASSERT_NE(p, nullptr);
    check_family<roles::ObjectRoleSemantics>(
        {"object-role semantics manifest", "object_role_semantics", write_object_role_semantics_manifest,
         {"regularity_violations", "dependencies", "non_simple_components"}},
        p->semantics);
    ASSERT_FALSE(p->automata.automata.empty());
    // The automata record keeps its limit as max_manifest_bytes.
    auto automata = p->automata;
    automata.max_manifest_bytes = UINT64_MAX;
    auto text = write_object_role_automata_manifest(automata);
    ASSERT_TRUE(text.ok()) << text.error().message;
    expect_key_order(*text, {"automata", "target_component_id", "state_count", "initial_state", "final_states",
                             "transitions"});
    for (const auto& a : automata.automata)
        for (const auto& t : a.transitions) {
            // Expected form of a transition here is a bare triple of source, role and target, with
            // null as the role of an epsilon transition: a step from state 0 to 2 without a role
            // is [0,null,2]. The role model manifest writes the same data as objects with named
            // members.
            const std::string item = "[" + std::to_string(t.source_state) + "," +
                                     (t.role_id ? std::to_string(*t.role_id) : "null") + "," +
                                     std::to_string(t.target_state) + "]";
            // Searched from the start each time, so this shows that the transition is present but
            // not where it stands.
            EXPECT_NE(text->find(item), std::string::npos) << item;
        }
    automata.max_manifest_bytes = text->size();
    EXPECT_TRUE(write_object_role_automata_manifest(automata).ok());
    automata.max_manifest_bytes = text->size() - 1;
    auto over = write_object_role_automata_manifest(automata);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "object-role automata manifest exceeds its byte limit");
    auto semantics = p->semantics;
    semantics.max_manifest_bytes = UINT64_MAX;
    auto semantics_text = write_object_role_semantics_manifest(semantics);
    ASSERT_TRUE(semantics_text.ok());
    // Without violations the member is still written, as an empty list.
    EXPECT_NE(semantics_text->find("\"regularity_violations\":[]"), std::string::npos) << *semantics_text;
}

// A cyclic pair of chains: the violation with its code text, message and
// cycle witness.
TEST(RoleManifests, RegularityViolations) {
    using namespace roles::testing;
    // The first chain makes role 2 depend on role 1, the second makes role 1 depend on role 2,
    // which closes the cycle.
    const auto doc = write_axioms({chain_axiom({{0}, {1}}, {2}), chain_axiom({{2}, {0}}, {1})});
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    auto slice = compile_slice_roles<ByteView>(*view);
    ASSERT_TRUE(slice.has_value());
    MergedRoles in;
    in.outputs = std::move(*slice);
    auto merged = hierarchies_of(std::move(in));
    ASSERT_TRUE(merged.has_value());
    const auto& o = merged->outputs;
    auto semantics = roles::compile_role_semantics(o.roles, o.simple.simple_inclusions, o.complex.complex_inclusions,
                                                   merged->object_hierarchy);
    // A violation of regularity is data in a successful result, not an error of the stage, so the
    // compile has to succeed and the list has to be non-empty.
    ASSERT_TRUE(semantics.ok()) << semantics.error().message;
    ASSERT_FALSE(semantics->regularity_violations.empty());
    semantics->max_manifest_bytes = UINT64_MAX;
    auto text = write_object_role_semantics_manifest(*semantics);
    ASSERT_TRUE(text.ok()) << text.error().message;
    for (const auto& v : semantics->regularity_violations) {
        // The message is pasted between quotes without escaping. That holds as long as the
        // violation messages contain no quote, backslash or control character.
        std::string item = "{\"code\":\"" + std::string(roles::regularity_code_text(v.code)) + "\",\"message\":\"" +
                           v.message + "\",\"super_role_id\":" + std::to_string(v.super_role_id) +
                           ",\"chain_role_ids\":" + ids_text(v.chain_role_ids) + ",\"provenance_sha256\":\"" +
                           common::hex_lower(v.provenance_sha256) + "\",\"position\":" +
                           (v.position ? std::to_string(*v.position) : "null") +
                           ",\"component_cycle\":" + ids_text(v.component_cycle) + "}";
        EXPECT_NE(text->find(item), std::string::npos) << item << " in " << *text;
    }
}

TEST(RoleManifests, RoleClauses) {
    using roles::testing::AxiomKind;
    using roles::testing::chain_axiom;
    using roles::testing::unary_axiom;
    auto p = roles::testing::run_semantics_pipeline({chain_axiom({{0}, {1}}, {2}),
                                                     unary_axiom(AxiomKind::transitive, {3}),
                                                     roles::testing::sub_axiom({0}, {1, true})});
    ASSERT_NE(p, nullptr);
    const auto& o = p->merged.outputs;
    // The inclusions and clashes come from the merged outputs, the role model from the frozen
    // result of the same pipeline run, so their role identifiers belong together.
    auto program = roles::compile_role_clauses(o.roles, o.data, o.simple.simple_inclusions,
                                               o.data_inclusions.data_inclusions, o.complex.complex_inclusions,
                                               o.clashes, p->frozen.role_model);
    ASSERT_TRUE(program.ok()) << program.error().message;
    ASSERT_FALSE(program->clauses.empty());
    // Several names here begin alike. The closing quote in the search keeps provenance from
    // matching provenance_ids, and provenance_id is then found inside the provenance list.
    check_family<roles::RoleClauseProgram>(
        {"role-clause manifest", "role_graph_clauses", write_role_clause_manifest,
         {"predicates", "predicate_id", "kind", "argument_sorts", "symbol_id", "role_id", "cardinality",
          "filler_predicate_id", "annotation", "internal_key", "clauses", "clause_id", "body", "head",
          "provenance_ids", "join_order", "provenance", "provenance_id", "source_sha256", "generated"}},
        *program);
    // A copy, because the limit is raised here and a predicate is spoiled further down.
    auto copy = *program;
    copy.max_manifest_bytes = UINT64_MAX;
    auto text = write_role_clause_manifest(copy);
    ASSERT_TRUE(text.ok());
    // Each predicate by its kind word and sorts; each clause's atoms untagged.
    for (const rules::Predicate& predicate : copy.predicates) {
        std::string item = "{\"predicate_id\":" + std::to_string(predicate.predicate_id) + ",\"kind\":\"" +
                           std::string(rules::predicate_kind_word(predicate.kind)) + "\",\"argument_sorts\":[";
        // Builds the sort list one word at a time; the closing bracket is added in the search, so
        // a predicate with more sorts than expected does not match. Two object arguments give
        // ["object","object"].
        for (size_t i = 0; i < predicate.argument_sorts.size(); ++i)
            item += std::string(i ? "," : "") + "\"" +
                    (predicate.argument_sorts[i] == rules::ProgramSort::data ? "data" : "object") + "\"";
        EXPECT_NE(text->find(item + "]"), std::string::npos) << item;
    }
    const rules::DLClause& first = copy.clauses.front();
    ASSERT_FALSE(first.body.empty());
    // Gives null when the first argument is not a variable, and the assertion then stops the test
    // before the index is read.
    const auto* variable = std::get_if<rules::Variable>(&first.body[0].arguments[0]);
    ASSERT_NE(variable, nullptr);
    // Untagged means that the atom and its variable carry no type member: the variable is an
    // object of index and sort alone. The sort is fixed as object, so the first clause must start
    // with an object variable.
    EXPECT_NE(text->find("{\"clause_id\":" + std::to_string(first.clause_id) + ",\"body\":[{\"predicate_id\":" +
                         std::to_string(first.body[0].predicate_id) + ",\"arguments\":[{\"index\":" +
                         std::to_string(variable->index) + ",\"sort\":\"object\"}"),
              std::string::npos)
        << *text;
    // Its own serialisation wording: a predicate word the writer cannot write.
    copy.predicates.front().internal_key = std::string("\xff");
    // The byte 0xff cannot occur in UTF-8, so the key has no valid JSON string form.
    auto refused = write_role_clause_manifest(copy);
    ASSERT_FALSE(refused.ok());
    auto checked = roles::check_role_clause_output(copy);
    // Either of two refusals is right. If the stage check already rejects the changed record, its
    // message must come through; if it passes, the failure has to come from serialization, with
    // that wording.
    EXPECT_EQ(refused.error().message,
              checked.ok() ? std::string("role-clause serialization failed") : checked.error().message);
}

TEST(RoleManifests, RoleModel) {
    using roles::testing::AxiomKind;
    using roles::testing::chain_axiom;
    using roles::testing::unary_axiom;
    auto p = roles::testing::run_semantics_pipeline(
        {chain_axiom({{0}, {1}}, {2}), unary_axiom(AxiomKind::transitive, {3}), chain_axiom({{4}, {2}}, {2})});
    ASSERT_NE(p, nullptr);
    auto frozen = p->frozen;
    frozen.max_manifest_bytes = UINT64_MAX;
    auto text = write_role_model_manifest(frozen);
    ASSERT_TRUE(text.ok()) << text.error().message;
    // This manifest lacks the frame of the others: it opens with automata and has no family
    // member, which is why it does not go through check_family. Its outer keys are in alphabetical
    // order, ending with type.
    EXPECT_EQ(text->rfind("{\"automata\":[", 0), 0u) << *text;
    EXPECT_EQ(text->find("\"family\""), std::string::npos);
    EXPECT_NE(text->find("\"type\":\"RoleModelIR\"}"), std::string::npos);
    expect_key_order(*text, {"automata", "bottom_data_property_id", "bottom_object_role_id", "complex_inclusions",
                             "data_inclusions", "data_property_count", "inverse_role_ids", "non_simple_components",
                             "object_role_count", "schema_version", "simple_inclusions", "top_data_property_id",
                             "top_object_role_id", "type"});
    // Transitions of each automaton: labelled ones by role, source, target,
    // then the unlabelled ones.
    size_t at = 0;
    bool any_unlabelled = false;
    for (const auto& automaton : frozen.role_model.automata) {
        auto sorted = automaton.transitions;
        std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
            // Needed because an empty optional compares less than a filled one, which would put
            // unlabelled transitions first. As (role, source, target), the set (none,0,1),
            // (5,2,3), (2,4,1) must come out as (2,4,1), (5,2,3), (none,0,1).
            if (x.role_id.has_value() != y.role_id.has_value()) return x.role_id.has_value();
            // Among unlabelled transitions the roles compare equal, so source and then target
            // decide.
            return std::tie(x.role_id, x.source_state, x.target_state) < std::tie(y.role_id, y.source_state, y.target_state);
        });
        for (const auto& t : sorted) {
            any_unlabelled = any_unlabelled || !t.role_id;
            const std::string item = "{\"role_id\":" + (t.role_id ? std::to_string(*t.role_id) : "null") +
                                     ",\"schema_version\":1,\"source_state\":" + std::to_string(t.source_state) +
                                     ",\"target_state\":" + std::to_string(t.target_state) +
                                     ",\"type\":\"RoleTransitionIR\"}";
            // The position carries over from one automaton to the next, so the automata must also
            // be written in their stored order.
            const size_t found = text->find(item, at);
            ASSERT_NE(found, std::string::npos) << item << " after " << at << " in " << *text;
            at = found;
        }
    }
    // Without an unlabelled transition in the sample, the rule that they come last would go
    // untested.
    EXPECT_TRUE(any_unlabelled);
    // The limit: met exactly, passed by one; and the workspace bound first.
    frozen.max_manifest_bytes = text->size();
    EXPECT_TRUE(write_role_model_manifest(frozen).ok());
    frozen.max_manifest_bytes = text->size() - 1;
    auto over = write_role_model_manifest(frozen);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "role-model manifest exceeds its byte limit");
    uint64_t transitions = 0;
    for (const auto& automaton : frozen.role_model.automata) transitions += automaton.transitions.size();
    // The workspace is counted as 8 bytes for each transition and 24 for each automaton: 10
    // transitions in 2 automata make 80 + 48 = 128, so a limit of 127 is refused. The separate
    // message shows that this bound, not the size of the text, stopped the write.
    const uint64_t workspace = 8 * transitions + 24 * frozen.role_model.automata.size();
    frozen.max_manifest_bytes = workspace - 1;
    auto tight = write_role_model_manifest(frozen);
    ASSERT_FALSE(tight.ok());
    EXPECT_EQ(tight.error().message, "role-model manifest workspace exceeds its byte limit");
    EXPECT_EQ(tight.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
}

TEST(RoleManifests, EmptyOutputsAndFailedChecks) {
    // A default-made record passes its stage check and gives the full frame with zero counts and
    // an empty list. The limit of 1000 is well above the length of either text.
    roles::SimpleRoleInclusions simple;
    simple.manifest_byte_limit = 1000;
    auto empty = write_simple_role_manifest(simple);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_EQ(*empty,
              R"({"schema_version":1,"family":"simple_object_role_inclusions","compiled_roots":0,"simple_inclusions":[]})");
    roles::RoleCharacteristicClashes clashes;
    clashes.manifest_byte_limit = 1000;
    auto no_clashes = write_role_characteristic_manifest(clashes);
    ASSERT_TRUE(no_clashes.ok()) << no_clashes.error().message;
    EXPECT_EQ(*no_clashes, R"({"schema_version":1,"family":"role_characteristic_clashes","compiled_roots":0,)"
                           R"("deferred_roots":0,"clashes":[]})");

    // An output its stage check refuses is not written: the check's error.
    auto o = sample_outputs();
    // Lifts the limit so that the refusal can only come from the stage check.
    o.simple.manifest_byte_limit = UINT64_MAX;
    // Repeating the first inclusion at the end makes the list one that the stage check rejects.
    o.simple.simple_inclusions.push_back(o.simple.simple_inclusions.front());
    auto refused = write_simple_role_manifest(o.simple);
    ASSERT_FALSE(refused.ok());
    // The expected message is taken from the check itself, so a change of its wording does not
    // break this test; what is tested is that the writer passes it on.
    EXPECT_EQ(refused.error().message, roles::check_simple_role_output(o.simple).error().message);
}

}  // namespace role_manifests_test
}  // namespace tarnwick::encoded::slices
