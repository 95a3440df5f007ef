// The symbol stages, after the class-bearing roots pass and normalized
// reachability, over documents built from the tag schema by the fuzzing
// generator from seeded random bytes: every stage either succeeds
// with domains that are canonical (keys strictly ascending, identifiers
// dense, signatures and mappings consistent with the domains, displays made
// from what they stand for) or fails with an encoded error, and only the
// literal identities may call a validated document broken (the generator
// writes lexical forms outside their datatypes, which the profile check
// refuses before compilation), or the normalisers for shapes the profile
// check refuses likewise.
#include <gtest/gtest.h>

#include <random>

#include "byte_reader.hpp"
#include "encoded_document_generator.hpp"
#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "named_classes_symbol_domains_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_symbol_domains_random_test {

using class_expressions::collect_normalized_reachability;
using class_expressions::compile_class_bearing_roots;
using data_ranges::DataBooleanClause;
using data_ranges::collect_defined_datatypes;
using domains::ClassSignatureEntry;
using domains::assign_class_expression_symbols;
using domains::assign_data_range_symbols;
using domains::assign_individual_symbols;
using domains::assign_source_literal_symbols;
using domains::collect_selected_object_nominals;
using domains::emit_generated_data_boolean_definitions;
using domains::resolve_assertion_literal;

// Returns an empty string when the domain is sound, otherwise the first fault found. Later checks
// rely on both properties: identifiers are used as indexes into `values`, and has_key does a
// binary search over the keys, so this has to run before either.
std::string check_domain(const rules::SymbolDomain& domain, rules::SymbolDomainKind kind, const char* name) {
    if (domain.kind != kind) return std::string(name) + " domain has the wrong kind";
    for (size_t i = 0; i < domain.values.size(); ++i) {
        // The identifier must equal the position, so `values[id]` is the symbol with that id
        // without a search.
        if (domain.values[i].identifier != i) return std::string(name) + " identifiers are not dense";
        // string_view compares chars as unsigned bytes, so a key starting with 0x80 sorts after
        // one starting with 0x7f. The strict comparison also rejects duplicate keys. Index 0 has
        // no predecessor and is skipped.
        if (i > 0 && !(std::string_view(domain.values[i - 1].key) < std::string_view(domain.values[i].key)))
            return std::string(name) + " keys are not strictly ascending";
    }
    return {};
}

// Builds the display expected of a hashed symbol: the prefix, which must already carry its colon,
// followed by the hex SHA-256 of the key bytes.
std::string hash_display(std::string_view prefix, std::string_view key) {
    std::string display(prefix);
    append_hex_sha256(display, common::sha256_digest(key));
    return display;
}

// An empty `problem` with `completed` false means a stage refused the document in an accepted way,
// which is not a test failure. The caller therefore has to look at both fields.
struct Outcome {
    std::string problem;  // empty when every check held
    bool completed = false;
    size_t definitions = 0, nominals = 0, literals = 0, anonymous = 0;
};

// Runs the stages in order on one document, each fed with the domains of earlier ones, and returns
// at the first refusal or failed check. All the budgeted stages draw on the same budget, so work
// charged by an early stage counts against the later ones.
Outcome run_generated(const std::vector<uint8_t>& bytes, const tarnwick::testing::EncodedGeneratorLimits& limits) {
    Outcome out;
    tarnwick::testing::ByteReader reader(bytes.data(), bytes.size());
    const EncodedDocument document = tarnwick::testing::generate_encoded_document(reader, limits);
    auto view = validate_encoded_columns<ByteView>(document.byte_columns(), EncodedViewLimits{});
    if (!view.ok()) return out;
    auto extracted = symbols::extract_document_symbols<ByteView>(*view);
    if (!extracted.ok()) return out;
    const symbols::EntitySeed seed = std::move(*extracted);
    // Selects every entity of the document, and the context takes the seed's own reachability
    // marks, so the stages see the whole document as their slice.
    std::vector<uint32_t> all_entities;
    for (const auto& e : seed.entity_symbols.values) all_entities.push_back(e.identifier);
    const SliceSymbolContext context{&seed, all_entities, seed.reachability_marks};
    NamedClassBudget budget{NamedClassLimits{}};
    // The stages before the symbol stages: the class-bearing roots pass
    // (with a namespace, so definitions are made) and normalized
    // reachability. A document they refuse is theirs to answer for.
    auto objects = roles::compile_object_role_symbols(seed);
    auto data = roles::compile_data_property_symbols(seed);
    if (!objects.ok() || !data.ok()) return out;
    DefinitionNamespace ns = Digest{};
    // A constant namespace, so the same bytes give the same generated definitions on each run.
    ns->fill(0x3c);
    auto bearing = compile_class_bearing_roots(*view, context, *objects, *data, {}, ns, budget);
    if (!bearing.ok()) return out;
    // These are references into `bearing`, as the ones below are into `reachable`; both results
    // must stay alive until the last stage has run.
    const std::vector<GeneratedClassDefinition>& definitions = bearing->classes;
    const std::vector<GeneratedDataDefinition>& data_definitions = bearing->data;
    auto reachable = collect_normalized_reachability(*view, context, budget);
    if (!reachable.ok()) return out;
    const std::vector<uint32_t>& entities = reachable->entity_ids;
    const std::vector<uint32_t>& literals = reachable->literal_node_ids;
    // Shapes the validator admits but the OWL 2 DL profile check refuses
    // before compilation: the compiler reports them as broken invariants.
    static const std::vector<std::string_view> kProfileRefused = {
        "data Boolean expression has fewer than two operands",
        "nested data Boolean expression has fewer than two operands",
        "defined datatype has conflicting defining ranges",
    };
    // Records a problem only for an invariant error from a non-literal stage whose message is not
    // listed above. Any other error leaves `problem` empty, so the document merely counts as not
    // completed.
    auto stage_error = [&](const EncodedError& error, bool literal_stage) {
        if (error.code != "NATIVE_ENCODED_INVARIANT" || literal_stage) return;
        // The message is matched in full, so rewording one of these errors in the compiler makes
        // this test report it as a problem until the list is updated.
        if (std::find(kProfileRefused.begin(), kProfileRefused.end(), error.message) != kProfileRefused.end()) return;
        out.problem = "invariant error after validation: " + error.message;
    };

    auto declared = build_declared_class_signature(seed.declared_entities, budget);
    // The comma expression calls stage_error for its effect on `out` and then returns `out`. The
    // same form is used for the later stages and for the checks that assign `problem`.
    if (!declared.ok()) return stage_error(declared.error(), false), out;
    auto classes = assign_class_expression_symbols(*view, context, *declared, {}, definitions, budget);
    if (!classes.ok()) return stage_error(classes.error(), false), out;
    out.problem = check_domain(classes->domain, rules::SymbolDomainKind::class_expression, "class");
    if (!out.problem.empty()) return out;
    size_t named_classes = 0;
    // Counts the entity symbols whose display marks them as classes. Comparing this with the
    // signature size catches surplus entries as well as missing ones.
    for (const auto& e : seed.entity_symbols.values) named_classes += e.display.starts_with(kClassPrefix) ? 1 : 0;
    if (classes->class_signature.size() != named_classes) return out.problem = "class signature misses a class", out;
    // Equal sizes alone would let entries point at the wrong symbols, so each entry's key is
    // compared on both sides. Indexing by `class_expression_id` relies on the dense identifiers
    // checked above.
    for (const ClassSignatureEntry& entry : classes->class_signature) {
        const auto& symbol = classes->domain.values[entry.class_expression_id];
        if (symbol.key != seed.entity_symbols.values[entry.entity_id].key)
            return out.problem = "class signature names another entity", out;
    }
    for (const auto& symbol : classes->domain.values) {
        // Keys whose first byte is the Entity tag belong to named entities, whose displays are not
        // hashes. Both sides are cast to uint8_t because plain char may be signed.
        if (symbol.key.empty() || static_cast<uint8_t>(symbol.key[0]) == static_cast<uint8_t>(NodeTag::Entity)) continue;
        // Takes the display's own prefix up to and including its first colon, so "x:ab12" gives
        // "x:". Without a colon, find returns npos, adding 1 wraps to 0, and the prefix is empty;
        // the display would then have to be the bare hash.
        const std::string_view prefix(symbol.display.data(), symbol.display.find(':') + 1);
        if (symbol.display != hash_display(prefix, symbol.key)) return out.problem = "class display is not its key's", out;
    }

    // Every generated class, and every seed, has its symbol: the handlers
    // resolve complex operands through them.
    auto has_key = [](const rules::SymbolDomain& domain, std::span<const uint8_t> key) {
        // Views the key bytes as chars without copying them, so that the comparison uses the same
        // byte order as check_domain.
        const std::string_view wanted(reinterpret_cast<const char*>(key.data()), key.size());
        auto at = std::lower_bound(domain.values.begin(), domain.values.end(), wanted,
                                   [](const rules::SymbolValue& v, std::string_view k) { return v.key < k; });
        // lower_bound yields the first key not less than the wanted one, which may be a larger key
        // or the end, so both cases are ruled out here.
        return at != domain.values.end() && at->key == wanted;
    };
    for (const GeneratedClassDefinition& definition : definitions) {
        if (!has_key(classes->domain, definition.generated_key)) return out.problem = "generated class has no symbol", out;
        for (const auto& seed_entry : definition.class_seeds)
            if (!has_key(classes->domain, seed_entry.key)) return out.problem = "class seed has no symbol", out;
    }

    auto ranges = assign_data_range_symbols(*view, context, entities, {}, definitions, data_definitions, {}, budget);
    if (!ranges.ok()) return stage_error(ranges.error(), false), out;
    out.problem = check_domain(*ranges, rules::SymbolDomainKind::data_range, "data-range");
    if (!out.problem.empty()) return out;
    for (const GeneratedDataDefinition& definition : data_definitions)
        if (!has_key(*ranges, definition.generated_key)) return out.problem = "generated datatype has no symbol", out;
    // Class definitions can carry data-range seeds too, and those are looked up in the data-range
    // domain rather than the class domain.
    for (const GeneratedClassDefinition& definition : definitions)
        for (const auto& seed_entry : definition.data_seeds)
            if (!has_key(*ranges, seed_entry.key)) return out.problem = "data-range seed has no symbol", out;

    auto pairs = collect_defined_datatypes(*view, context, seed.root_dispatch, ranges->values, {}, {}, budget);
    if (!pairs.ok()) {
        // A Boolean defining range is the pre-pass's to plan; without the
        // plan it has no symbol.
        if (pairs.error().message != "datatype defining expression has no normalized data-range symbol")
            stage_error(pairs.error(), false);
        // After the tolerated error the run goes on, since no later stage takes `pairs`.
        if (!out.problem.empty()) return out;
    } else {
        // Starting at 1 keeps empty and single-entry results clear of the `i - 1` access. Strict
        // order means a datatype is listed at most once.
        for (size_t i = 1; i < pairs->size(); ++i)
            if (!((*pairs)[i - 1].defined < (*pairs)[i].defined)) return out.problem = "defined datatypes repeat", out;
    }

    auto individuals = assign_individual_symbols(*view, context, entities, {}, budget);
    if (!individuals.ok()) return stage_error(individuals.error(), false), out;
    out.problem = check_domain(individuals->domain, rules::SymbolDomainKind::individual, "individual");
    if (!out.problem.empty()) return out;
    for (const auto& entry : individuals->individual_signature)
        if (individuals->domain.values[entry.individual_id].key != seed.entity_symbols.values[entry.entity_id].key)
            return out.problem = "individual signature names another entity", out;
    // "anonymous:" is 10 characters long, so a display of 78 leaves at least 68 after the prefix.
    for (const auto& symbol : individuals->domain.values)
        if (symbol.display.starts_with("anonymous:") && symbol.display.size() < 78)
            return out.problem = "anonymous display is too short", out;

    // Needs the class domain and the individual signature, so it can only run after both of those
    // stages have succeeded.
    auto nominals = collect_selected_object_nominals(*view, context, classes->domain.values,
                                                     individuals->individual_signature, definitions, {}, budget);
    if (!nominals.ok()) return stage_error(nominals.error(), false), out;
    for (size_t i = 0; i < nominals->size(); ++i) {
        const auto& binding = (*nominals)[i];
        // Strictly ascending class symbols also mean that no class has two bindings.
        if (i > 0 && !((*nominals)[i - 1].class_symbol < binding.class_symbol))
            return out.problem = "nominal bindings are not ascending", out;
        if (!classes->domain.values[binding.class_symbol].display.starts_with(kObjectOneOfPrefix))
            return out.problem = "a nominal binding names a class that is no ObjectOneOf", out;
    }

    auto sources = assign_source_literal_symbols(*view, context, literals, budget);
    if (!sources.ok()) return stage_error(sources.error(), true), out;
    out.problem = check_domain(sources->source_literals, rules::SymbolDomainKind::source_literal, "source-literal");
    if (out.problem.empty())
        out.problem = check_domain(sources->data_values, rules::SymbolDomainKind::data_value, "data-value");
    if (!out.problem.empty()) return out;
    // Both vectors are indexed by source-literal identifier, so their lengths have to match before
    // any lookup below.
    if (sources->data_identity.size() != sources->source_literals.values.size() ||
        sources->seeds.size() != sources->source_literals.values.size())
        return out.problem = "literal mapping and seeds do not run parallel to the domain", out;
    // An empty entry is a literal without a data value and is accepted; a present one must be a
    // valid index into the data-value domain.
    for (const auto& identity : sources->data_identity)
        if (identity && *identity >= sources->data_values.values.size())
            return out.problem = "a literal maps to a missing data value", out;
    for (const auto& value : sources->data_values.values)
        if (value.display != hash_display("data-value:", value.key))
            return out.problem = "data-value display is not its key's", out;
    for (const uint32_t node : literals) {
        // Node ids count from 1 while the marks count from 0, so node 1 reads mark 0. Nodes beyond
        // the marks or with a zero mark are passed over and not counted.
        if (node > seed.reachability_marks.size() || seed.reachability_marks[node - 1] == 0) continue;
        ++out.literals;
        auto resolved = resolve_assertion_literal(*view, sources->source_literals, sources->data_identity, node, budget);
        if (!resolved.ok()) return out.problem = "a literal with a symbol does not resolve: " + resolved.error().message, out;
        // An empty result is accepted. Otherwise the data value found by resolving the node must
        // be the one the mapping holds for that source literal.
        if (*resolved && sources->data_identity[(*resolved)->source_literal_id] != (*resolved)->data_value_id)
            return out.problem = "a resolved literal disagrees with the mapping", out;
    }
    for (const auto& literal : sources->source_literals.values)
        if (!literal.display.starts_with("literal:")) return out.problem = "source-literal display", out;
    // The clauses are not inspected afterwards; what counts here is whether the stage succeeds or
    // how it fails.
    std::vector<DataBooleanClause> clauses;
    auto emitted = emit_generated_data_boolean_definitions(*view, context, ranges->values, data_definitions, {},
                                                           clauses, budget);
    if (!emitted.ok()) return stage_error(emitted.error(), false), out;
    // These counts are set only once the last stage has succeeded, so a document refused earlier
    // adds nothing to them, whereas `literals` is counted along the way.
    out.definitions = definitions.size();
    out.nominals = nominals->size();
    for (const auto& symbol : individuals->domain.values) out.anonymous += symbol.display.starts_with("anonymous:");
    out.completed = true;
    return out;
}

TEST(SymbolDomainsRandom, GeneratedDocumentsGiveCanonicalDomainsOrEncodedErrors) {
    std::mt19937 random(20261215);
    // Small documents, and larger ones with deeper expressions and more
    // roots, where more stages have something to number.
    const tarnwick::testing::EncodedGeneratorLimits small{}, large{.max_roots = 16, .max_depth = 5, .max_items = 4};
    size_t completed = 0, with_definitions = 0, with_nominals = 0, with_literals = 0, with_anonymous = 0;
    for (int round = 0; round < 4000; ++round) {
        // Sizes run from 64 to 1023 bytes, as the remainder is at most 959.
        std::vector<uint8_t> bytes(64 + random() % 960);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        // Even rounds use the small limits and odd rounds the large ones, 2000 documents each.
        const Outcome outcome = run_generated(bytes, round % 2 == 0 ? small : large);
        // Stops at the first problem. The random state carries over between rounds, so reproducing
        // round n means drawing the bytes of the rounds before it as well.
        ASSERT_TRUE(outcome.problem.empty()) << "round " << round << ": " << outcome.problem;
        completed += outcome.completed ? 1 : 0;
        // Adds 0 or 1, so the totals count documents that have such symbols, not the symbols
        // themselves.
        with_definitions += outcome.definitions > 0;
        with_nominals += outcome.nominals > 0;
        with_literals += outcome.literals > 0;
        with_anonymous += outcome.anonymous > 0;
    }
    // Most documents go through every stage, and each kind of symbol the
    // stages number occurs in many of them (about a quarter of the
    // documents have generated definitions, a twentieth nominal bindings).
    EXPECT_GT(completed, 2000u);
    // These floors keep the test from passing on documents that were nearly all refused early.
    // They sit well below the usual yield: 400 of 4000 is a tenth against about a quarter seen.
    EXPECT_GT(with_definitions, 400u);
    // 40 of 4000 is one in a hundred, against about one in twenty.
    EXPECT_GT(with_nominals, 40u);
    EXPECT_GT(with_literals, 400u);
    EXPECT_GT(with_anonymous, 200u);
}

}  // namespace named_classes_symbol_domains_random_test
}  // namespace tarnwick::encoded::named_classes::testing
