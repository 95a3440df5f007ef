// The symbol stages of one slice through the item view under an embedded
// interpreter: the same domains, signatures, bindings, clauses, messages
// and charges as through the byte view, also where a limit stops a stage.
#include <random>

#include "named_classes_symbol_domains_support.hpp"
#include "byte_reader.hpp"
#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/class_expressions/normalized_reachability.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded_document_generator.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_named_class_domains_item_view.hpp"

namespace tarnwick::testing {
namespace named_class_domains_item_view_test {

using encoded::named_classes::NamedClassLimits;
namespace nc = encoded::named_classes::testing;
using py::Ref;

// Members are initialized in the order declared, so n exists before domain_writer receives it in
// the initializer of w. The references in keep live as long as the item view built with them.
struct Views {
    nc::DomainNodes n;
    encoded::testing::DocumentWriter w;
    encoded::testing::EncodedDocument doc;
    encoded::EncodedView<encoded::ByteView> bytes;
    encoded::EncodedView<py::ItemView> items;
    std::vector<Ref> keep;

    explicit Views(bool substitute) : w(nc::domain_writer(n, substitute)) {
        doc = w.finish();
        auto validated = encoded::testing::validate(doc);
        // EXPECT is used because the ASSERT macros contain a return statement that a constructor
        // does not allow.
        EXPECT_TRUE(validated.ok());
        bytes = *validated;
        items = item_view(doc, bytes, keep);
    }
};

TEST(NamedClassDomainsItemView, BothViewsGiveTheSameDomainsClausesMessagesAndCharges) {
    Views v(false);
    const auto maps = nc::domain_scope_maps();
    const nc::DomainInputs from_bytes = nc::domain_inputs(v.bytes, v.w, v.n, maps);
    const nc::DomainInputs from_items = nc::domain_inputs(v.items, v.w, v.n, maps);
    // The inputs are built separately through each view, so the definitions are compared before
    // the stages run on them.
    EXPECT_EQ(from_items.class_definitions, from_bytes.class_definitions);
    EXPECT_EQ(from_items.data_definitions, from_bytes.data_definitions);
    const std::string through_bytes = nc::run_symbol_stages(v.bytes, from_bytes, maps);
    // Two runs that failed in the same way would also compare equal; requiring "done" proves that
    // the unrestricted run got to the end.
    ASSERT_NE(through_bytes.find("done"), std::string::npos) << through_bytes;
    EXPECT_EQ(nc::run_symbol_stages(v.items, from_items, maps), through_bytes);

    // Where a limit or a budget stops a stage, both views stop alike.
    std::vector<NamedClassLimits> stopping(5);
    // Each entry lowers one field and leaves the others at their defaults, so a stop can be traced
    // to that limit.
    stopping[0].class_expression_symbol_count = 12;
    stopping[1].data_range_symbol_count = 11;
    stopping[2].individual_symbol_count = 3;
    stopping[3].source_literal_symbol_count = 5;
    stopping[4].work_units = 1500;
    for (const NamedClassLimits& limits : stopping) {
        const std::string expected = nc::run_symbol_stages(v.bytes, from_bytes, maps, limits);
        // Guards the numbers above: if the document shrank until it fitted a limit, this line
        // would fail instead of the case quietly repeating the full run.
        EXPECT_EQ(expected.find("done"), std::string::npos) << expected;
        EXPECT_EQ(nc::run_symbol_stages(v.items, from_items, maps, limits), expected);
    }
}

TEST(NamedClassDomainsItemView, DamagedColumnsFailAlikeInBothViews) {
    // Each column cut short, or with one byte in its middle changed, read
    // without validation with the symbols of the intact document: every
    // stage re-checks what it reads, and both views report the same.
    const Views intact(false);
    const auto maps = nc::domain_scope_maps();
    // The inputs come from the intact document on purpose, so the stages meet columns that no
    // longer agree with their symbols.
    const nc::DomainInputs in = nc::domain_inputs(intact.bytes, intact.w, intact.n, maps);
    size_t failures = 0;
    for (size_t column = 0; column < encoded::kColumnCount; ++column) {
        for (int damage = 0; damage < 2; ++damage) {
            // A fresh copy for each pass keeps one damage from adding to the next.
            encoded::testing::EncodedDocument doc = intact.doc;
            auto& bytes = doc.columns[column];
            if (bytes.empty()) continue;
            // Integer division rounds down: 10 bytes become 7, and a single byte becomes none. The
            // other case applies an exclusive or with a nonzero value, which is certain to change
            // the byte.
            if (damage == 0) bytes.resize(bytes.size() * 3 / 4);
            else bytes[bytes.size() / 2] ^= 0x5a;
            std::vector<Ref> keep;
            const auto through_bytes = nc::run_symbol_stages(encoded::testing::unchecked_view(doc), in, maps);
            const auto through_items = nc::run_symbol_stages(item_view(doc, keep), in, maps);
            EXPECT_EQ(through_items, through_bytes) << "column " << column << " damage " << damage;
            // Some damage may go unnoticed by the stages, so only the passes that stopped are
            // counted; at least one must have, or the test would have compared intact behaviour
            // alone.
            if (through_bytes.find("done") == std::string::npos) ++failures;
        }
    }
    EXPECT_GT(failures, 0u);
}

TEST(NamedClassDomainsItemView, GeneratedDocumentsGiveTheSameTranscriptInBothViews) {
    // Documents of the fuzzing generator, with the definitions of the
    // class-bearing roots pass and the lists of normalized reachability.
    std::mt19937 random(1215);
    size_t compared = 0, finished = 0;
    for (int round = 0; round < 150; ++round) {
        // Between 64 and 1023 bytes, since the remainder runs from 0 to 959. The generator is
        // seeded with a constant, so a reported round can be reproduced.
        std::vector<uint8_t> input(64 + random() % 960);
        for (uint8_t& b : input) b = static_cast<uint8_t>(random());
        tarnwick::testing::ByteReader reader(input.data(), input.size());
        const auto doc =
            tarnwick::testing::generate_encoded_document(reader, {.max_roots = 16, .max_depth = 5, .max_items = 4});
        auto bytes = encoded::validate_encoded_columns<encoded::ByteView>(doc.byte_columns(), encoded::EncodedViewLimits{});
        // Documents that fail validation or a preparing pass are skipped, because the stages need
        // complete inputs. The counts at the end keep these skips from emptying the test.
        if (!bytes.ok()) continue;
        auto seed = encoded::symbols::extract_document_symbols<encoded::ByteView>(*bytes);
        if (!seed.ok()) continue;
        nc::DomainInputs in;
        in.seed = std::move(*seed);
        for (const auto& e : in.seed.entity_symbols.values) in.semantic_entities.push_back(e.identifier);
        // One budget is charged by the signature, the root and the reachability passes together,
        // so a round is also skipped when their sum exceeds the default limits.
        encoded::named_classes::NamedClassBudget budget{NamedClassLimits{}};
        auto declared = encoded::named_classes::build_declared_class_signature(in.seed.declared_entities, budget);
        auto objects = encoded::roles::compile_object_role_symbols(in.seed);
        auto data = encoded::roles::compile_data_property_symbols(in.seed);
        if (!declared.ok() || !objects.ok() || !data.ok()) continue;
        in.declared_classes = std::move(*declared);
        encoded::named_classes::DefinitionNamespace ns = encoded::named_classes::Digest{};
        ns->fill(0x3c);
        auto bearing = encoded::named_classes::class_expressions::compile_class_bearing_roots(
            *bytes, in.context(), *objects, *data, {}, ns, budget);
        if (!bearing.ok()) continue;
        // The definitions are stored before in.context() is called again for reachability; moving
        // these lines below that call would hand it a context taken without them.
        in.class_definitions = std::move(bearing->classes);
        in.data_definitions = std::move(bearing->data);
        auto reachable = encoded::named_classes::class_expressions::collect_normalized_reachability(
            *bytes, in.context(), budget);
        if (!reachable.ok()) continue;
        in.reachable_entities = std::move(reachable->entity_ids);
        in.reachable_literals = std::move(reachable->literal_node_ids);
        std::vector<Ref> keep;
        const auto items = item_view(doc, *bytes, keep);
        const std::string through_bytes = nc::run_symbol_stages(*bytes, in, {});
        EXPECT_EQ(nc::run_symbol_stages(items, in, {}), through_bytes) << "round " << round;
        ++compared;
        // Adds one when the transcript has a line starting with "done [" and ends in a closing
        // bracket and newline. Runs that stopped early still count as compared.
        finished += through_bytes.ends_with("]\n") && through_bytes.find("\ndone [") != std::string::npos;
    }
    // More than 80 of the 150 rounds must reach the comparison and more than 60 must finish, so a
    // change to the generator that makes most documents unusable is noticed.
    EXPECT_GT(compared, 80u);
    EXPECT_GT(finished, 60u);
}

TEST(NamedClassDomainsItemView, MappedAndSubstitutedScopesGiveTheSameAnonymousSymbols) {
    Views mapped(false), substituted(true);
    const auto maps = nc::domain_scope_maps();
    const nc::DomainInputs a = nc::domain_inputs(mapped.items, mapped.w, mapped.n, maps);
    // No maps are passed here because the scopes were already substituted when the document was
    // written; the first document gets the same effect from its maps.
    const nc::DomainInputs b = nc::domain_inputs(substituted.items, substituted.w, substituted.n, {});
    // Separate budgets keep the charges of the first assignment from limiting the second.
    encoded::named_classes::NamedClassBudget budget_a{NamedClassLimits{}}, budget_b{NamedClassLimits{}};
    auto with_maps = encoded::named_classes::domains::assign_individual_symbols(mapped.items, a.context(),
                                                                                a.reachable_entities, maps, budget_a);
    auto substituted_scopes = encoded::named_classes::domains::assign_individual_symbols(
        substituted.items, b.context(), b.reachable_entities, {}, budget_b);
    ASSERT_TRUE(with_maps.ok() && substituted_scopes.ok());
    // Only the resulting domains have to agree; what each way charged to its budget is not
    // compared.
    EXPECT_EQ(with_maps->domain, substituted_scopes->domain);
}

}  // namespace named_class_domains_item_view_test
}  // namespace tarnwick::testing
