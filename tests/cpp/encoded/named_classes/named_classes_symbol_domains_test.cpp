// The symbol domains of one slice: numbering in key byte order, limits that
// count staged entries, equal keys that must agree, anonymous-individual,
// source-literal and data-value displays, selected class expressions and
// data ranges, object nominal bindings, generated data Boolean clauses and
// datatype Boolean definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "encoded/named_classes/domains/symbol_numbering.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "named_classes_symbol_domains_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_symbol_domains_test {

using literals::kUnsupportedDataIdentityTag;
using data_ranges::DataBooleanClause;
using data_ranges::PlannedDatatypeBoolean;
using data_ranges::compile_datatype_boolean_definition_root;
using data_ranges::push_data_boolean_clause;
using data_ranges::push_datatype_boolean_clauses;
using class_expressions::is_trivial_class_subsumption;
using domains::AssertionLiteral;
using domains::SourceDataIdentity;
using domains::SourceLiteralCandidate;
using domains::SymbolNumberingWords;
using domains::assign_class_expression_symbols;
using domains::assign_data_range_symbols;
using domains::assign_individual_symbols;
using domains::assign_source_literal_symbols;
using domains::kOriginNamed;
using domains::kOriginStructural;
using domains::number_source_literals;
using domains::number_staged_symbols;
using domains::push_generated_data_boolean_clauses;
using domains::resolve_assertion_literal;
using domains::resolve_defining_range_symbol;
using T = NodeTag;
using W = DocumentWriter;

// Holds one encoded document together with all that the symbol stages need to read it. The member
// order matters: n is constructed before w because domain_writer fills n with the node handles
// while it builds w, and doc stays beside view because the view is taken over it. Tests that need
// an extra axiom can't use this struct, since the constructor has already called finish(); they
// repeat the same steps by hand.
struct Slice {
    DomainNodes n;
    DocumentWriter w;
    EncodedDocument doc;
    EncodedView<ByteView> view;
    DomainInputs in;
    std::vector<AnonymousScopeMap> maps;

    // The two flags pick the two ways to place an anonymous individual in its final scope. With
    // substitute the writer puts the target scope into the document itself; with with_maps the
    // document keeps the original scope and maps translates it. Passing (false, false) gives
    // neither, so each scope stays as written.
    explicit Slice(bool substitute = false, bool with_maps = true) : w(domain_writer(n, substitute)) {
        doc = w.finish();
        auto validated = encoded::testing::validate(doc);
        EXPECT_TRUE(validated.ok()) << (validated.ok() ? "" : validated.error().message);
        view = *validated;
        if (with_maps) maps = domain_scope_maps();
        in = domain_inputs(view, w, n, maps);
    }
    // Returns the text of all stages in order. A complete run contains "done"; a failing one
    // contains a line such as "individual error CODE: message" instead. That is why tests assert
    // "done" before they look for something missing: in a run that stopped early, the absence
    // would prove nothing.
    std::string run(NamedClassLimits limits = {}) const { return run_symbol_stages(view, in, maps, limits); }
    // Turns a writer handle into a node ID and returns that node's canonical bytes under this
    // slice's maps, the same bytes a symbol key is made of. The budget is local, so asking for a
    // key never changes the charges a test measures. A failed write is reported and gives an empty
    // string.
    std::string key(uint32_t handle) const {
        NamedClassBudget budget{NamedClassLimits{}};
        auto bytes = write_canonical_node_named_class(view, w.node_id(handle), maps, 0, budget);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
};

// Rebuilds the display of a symbol that has no readable name: the prefix followed by the hex
// SHA-256 of its key, so 64 digits after the prefix whatever the key's length. Tests compute it
// from the key instead of storing digests.
std::string display_of(std::string_view prefix, std::string_view key) {
    std::string display(prefix);
    append_hex_sha256(display, common::sha256_digest(key));
    return display;
}

bool has_line(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos || text.find(line + " ") != std::string::npos;
}

TEST(SymbolNumbering, NumbersInKeyByteOrderWithAProperPrefixFirst) {
    NamedClassBudget budget{NamedClassLimits{}};
    std::vector<StagedSymbol> staged;
    // Staged out of order; the shorter of two keys with a common prefix
    // comes first, and byte 0x80 sorts after 0x7f (bytes are unsigned).
    for (StructuralKey key : {StructuralKey{2, 0x80}, StructuralKey{2, 1, 0}, StructuralKey{2, 1},
                              StructuralKey{2, 0x7f}, StructuralKey{1, 9, 9, 9}})
        staged.push_back(StagedSymbol{key, "k" + hex_of(key), false, false, std::nullopt, kOriginStructural});
    // The last word is the flag that the next test calls structural_required. It is off here, and
    // the entries carry no entity ID, so this call looks at order and merging alone.
    const SymbolNumberingWords words{"conflict", "result", {}, "exceeds", false};
    auto numbered = number_staged_symbols(std::move(staged), words, budget);
    ASSERT_TRUE(numbered.ok());
    std::vector<std::string> displays;
    for (const auto& v : numbered->values) displays.push_back(v.display);
    EXPECT_EQ(displays, (std::vector<std::string>{"k01090909", "k0201", "k020100", "k027f", "k0280"}));
    // Identifiers are positions: the symbol with identifier i is values[i]. Later stages index the
    // domain by identifier and rely on this.
    for (uint32_t i = 0; i < numbered->values.size(); ++i) EXPECT_EQ(numbered->values[i].identifier, i);
    // Five entries: 5 * ceil(log2 5) = 15 work units for the sort.
    EXPECT_EQ(budget.work, 15u);

    // The same symbols borrowing their keys and displays from records that
    // hold them, mixed with owned ones, number alike; an owned and a
    // borrowed copy of one symbol merge.
    std::vector<rules::SymbolValue> holders;
    for (StructuralKey key : {StructuralKey{2, 0x80}, StructuralKey{2, 1, 0}, StructuralKey{2, 1}})
        holders.push_back(rules::SymbolValue{std::string(key.begin(), key.end()), "k" + hex_of(key), 0, false, false});
    std::vector<StagedSymbol> mixed;
    // Borrowing starts only after holders has its last element. A push_back that reallocates would
    // move the strings, and the borrowed key and display would then point at storage that is gone.
    // For the same reason holders has to outlive the numbering call.
    for (const rules::SymbolValue& h : holders)
        mixed.push_back(StagedSymbol{{}, {}, false, false, std::nullopt, kOriginStructural,
                                     StagedSymbol::Borrowed{h.key, h.display}});
    for (StructuralKey key : {StructuralKey{2, 0x7f}, StructuralKey{1, 9, 9, 9}, StructuralKey{2, 1}})
        mixed.push_back(StagedSymbol{key, "k" + hex_of(key), false, false, std::nullopt, kOriginStructural});
    // Index 2 is the borrowed copy of key 02 01 and index 5 the owned one. Equality looks through
    // the storage form and compares the contents, which the merge of the two depends on.
    EXPECT_EQ(mixed[2], mixed[5]);
    NamedClassBudget again{NamedClassLimits{}};
    auto borrowed = number_staged_symbols(std::move(mixed), words, again);
    ASSERT_TRUE(borrowed.ok()) << borrowed.error().message;
    EXPECT_EQ(borrowed->values, numbered->values);
    // Six stagings charge the same owned bytes as the five above, so neither borrowing nor the
    // duplicate that is merged away shows in the charge. The work does differ: six entries sort
    // for 6 * ceil(log2 6) = 18 units, not 15.
    EXPECT_EQ(again.owned, budget.owned);
}

// Each case stages the same structural entry first and a second entry with the same key. Display,
// generated flag and query-local flag must match or the call fails. Origin is different: a named
// entry may join a structural one unless structural_required is set, in which case the identical
// metadata does not help it.
TEST(SymbolNumbering, EqualKeysMergeOnlyWhenTheyAgree) {
    struct Case {
        const char* name;
        StagedSymbol second;
        bool structural_required;
        bool fails;
    };
    const StagedSymbol first{{2, 1}, "same", false, false, std::nullopt, kOriginStructural};
    const std::vector<Case> cases = {
        {"equal metadata merges", first, true, false},
        {"different display", {{2, 1}, "other", false, false, std::nullopt, kOriginStructural}, false, true},
        {"different generated flag", {{2, 1}, "same", true, false, std::nullopt, kOriginStructural}, false, true},
        {"different query-local flag", {{2, 1}, "same", false, true, std::nullopt, kOriginStructural}, false, true},
        {"a named entity staged twice", {{2, 1}, "same", false, false, 4u, kOriginNamed}, true, true},
        {"a named entity where the domain allows it", {{2, 1}, "same", false, false, 4u, kOriginNamed}, false, false},
    };
    for (const Case& c : cases) {
        NamedClassBudget budget{NamedClassLimits{}};
        // The vector is built anew for each case because number_staged_symbols consumes it.
        std::vector<StagedSymbol> staged{first, c.second};
        const SymbolNumberingWords words{"x symbol key has conflicting metadata", "result", {}, "exceeds",
                                         c.structural_required};
        auto numbered = number_staged_symbols(std::move(staged), words, budget);
        EXPECT_EQ(!numbered.ok(), c.fails) << c.name;
        if (numbered.ok()) {
            // After a merge one symbol is left. Two symbols under one key would give one
            // expression two identifiers.
            ASSERT_EQ(numbered->values.size(), 1u) << c.name;
            EXPECT_EQ(numbered->values[0].display, "same") << c.name;
        } else {
            EXPECT_EQ(numbered.error().message, "x symbol key has conflicting metadata") << c.name;
            EXPECT_EQ(numbered.error().code, "NATIVE_ENCODED_INVARIANT") << c.name;
        }
    }
}

// Staging lists of every shape the numbering meets: one ascending run (the
// entities alone), a few runs, a sorted run followed by many out of order
// (entities, then expressions), and no order at all; with many equal keys,
// so that which of equal entries is kept (the first staged, whose entity the
// signature row names) shows any instability. Against a stable sort.
TEST(SymbolNumbering, EveryStagingShapeNumbersAsAStableSortWould) {
    enum class Shape { one_run, few_runs, sorted_then_random, random };
    // structural_required is off because all entries below are staged as named and many keys
    // repeat; with it on, the first repeated key would be an error. The word "signature" goes with
    // the entity rows, which this test reads back.
    const SymbolNumberingWords words{"conflict", "result", "signature", "exceeds", false};
    for (const Shape shape : {Shape::one_run, Shape::few_runs, Shape::sorted_then_random, Shape::random})
        for (uint32_t seed = 0; seed < 25; ++seed) {
            // Multiplying the seed by 7919 and adding the shape, which is below 4, gives each of
            // the 100 runs its own random stream. The output of std::mt19937 is fixed by the
            // standard and the values are reduced with % instead of a distribution, so the seed
            // printed on failure reproduces the same keys on another platform.
            std::mt19937 rng(seed * 7919 + static_cast<uint32_t>(shape));
            const size_t n = 1 + rng() % 300;
            std::vector<StructuralKey> keys;
            // Keys of one to three bytes over three byte values allow only 3 + 9 + 27 = 39
            // different keys, so a list of up to 300 entries is full of duplicates.
            for (size_t i = 0; i < n; ++i) {
                // Short keys over three bytes: many equal keys and proper prefixes.
                StructuralKey key(1 + rng() % 3);
                // The values 0x7e, 0x7f and 0x80 lie on both sides of the sign bit, so a
                // comparison of signed chars would put 0x80 first and fail here.
                for (uint8_t& b : key) b = static_cast<uint8_t>(0x7e + rng() % 3);
                keys.push_back(key);
            }
            const auto less = [](const StructuralKey& a, const StructuralKey& b) {
                return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
            };
            if (shape == Shape::one_run) std::sort(keys.begin(), keys.end(), less);
            // Cuts the list into runs of n / 5 + 1 entries, at most five of them, and sorts each
            // by itself. For n = 300 the runs start at 0, 61, 122, 183 and 244; the min() shortens
            // the last one, which would otherwise end at 305.
            if (shape == Shape::few_runs)
                for (size_t start = 0; start < n; start += n / 5 + 1)
                    std::sort(keys.begin() + start, keys.begin() + std::min(n, start + n / 5 + 1), less);
            if (shape == Shape::sorted_then_random) std::sort(keys.begin(), keys.begin() + n / 2, less);
            std::vector<StagedSymbol> staged;
            // The entity ID is the staging position. It takes no part in the key, so after the
            // merge it tells which of several equal entries was kept.
            for (size_t i = 0; i < n; ++i)
                staged.push_back(StagedSymbol{keys[i], "k" + hex_of(keys[i]), false, false,
                                              static_cast<uint32_t>(i), kOriginNamed});
            // The expected result is a list of staging positions. stable_sort leaves equal keys in
            // staging order and unique keeps the first of each group, so what remains is the
            // earliest position of each key. For keys B, A, B the order 1, 0, 2 shrinks to 1, 0.
            std::vector<size_t> expected(n);
            std::iota(expected.begin(), expected.end(), size_t{0});
            std::stable_sort(expected.begin(), expected.end(),
                             [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [&](size_t a, size_t b) { return keys[a] == keys[b]; }),
                           expected.end());
            NamedClassBudget budget{NamedClassLimits{}};
            auto numbered = number_staged_symbols(std::move(staged), words, budget);
            ASSERT_TRUE(numbered.ok()) << seed;
            ASSERT_EQ(numbered->values.size(), expected.size()) << seed;
            ASSERT_EQ(numbered->entities.size(), expected.size()) << seed;
            for (size_t k = 0; k < expected.size(); ++k) {
                const StructuralKey& key = keys[expected[k]];
                EXPECT_EQ(numbered->values[k].key, std::string(key.begin(), key.end())) << seed << " at " << k;
                EXPECT_EQ(numbered->values[k].identifier, k);
                // This is the check that shows an unstable sort. Keys and displays of equal
                // entries are the same, so the values above would still match if a later duplicate
                // had been kept; only the entity ID differs.
                EXPECT_EQ(numbered->entities[k].entity_id, expected[k]) << seed << " at " << k;
            }
            // The sort's charge does not depend on the order it meets.
            EXPECT_EQ(budget.work, lib::sort_work_units(n)) << seed;
        }
}

TEST(SymbolDomains, ClassExpressionDomainNumbersNamedClassesFirstAndSelectsWhatHandlersNeed) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    // Entity-style keys (tag 2) before every expression key; owl:Thing's
    // shorter IRI gives it the smaller key among the built-ins.
    const std::string owl(kOwl);
    // Compares text positions, which is enough because the domain is printed in identifier order:
    // what stands earlier has the smaller identifier.
    size_t thing = out.find("class:" + owl + "Thing"), nothing = out.find("class:" + owl + "Nothing");
    EXPECT_LT(thing, nothing);
    EXPECT_TRUE(has_line(out, "class 0 class:http://x/A")) << out;
    // SubClassOf(ObjectOneOf(a), B) selects the nominal; SubClassOf(A,
    // ObjectComplementOf(B)) and DisjointClasses(A, ObjectComplementOf(C))
    // select the document's complements; SubClassOf(A, owl:Thing) and
    // DisjointClasses(A, owl:Nothing) select nothing of their own.
    EXPECT_NE(out.find(display_of("ObjectOneOf:", s.key(s.n.one_a))), std::string::npos);
    EXPECT_NE(out.find(display_of("ObjectComplementOf:", s.key(s.n.not_b))), std::string::npos);
    EXPECT_NE(out.find(display_of("ObjectComplementOf:", s.key(s.n.not_c))), std::string::npos);
    // The nominal {a, b} is selected by the DisjointUnion and seeded by a
    // definition: one symbol.
    const std::string ab = display_of("ObjectOneOf:", s.key(s.n.one_ab));
    // The second search starts one past the first hit, so the pair of checks says the display
    // occurs exactly once in the output. A nominal that was seeded and selected without merging
    // would occur twice.
    const size_t first_ab = out.find(ab);
    ASSERT_NE(first_ab, std::string::npos);
    EXPECT_EQ(out.find(ab, first_ab + 1), std::string::npos);
    // Signature: one entry per named class, declared where declared.
    EXPECT_NE(out.find("class signature 0 entity"), std::string::npos);
    EXPECT_NE(out.find("declared"), std::string::npos);
    // The synthetic union and both generated classes.
    EXPECT_NE(out.find(" ObjectUnionOf:"), std::string::npos);
    EXPECT_NE(out.find("urn:tarnwick:generated:v1:class:"), std::string::npos);
}

// The axiom names owl:Nothing before owl:Thing, yet Thing gets identifier 0, so the order of the
// key bytes decides and not the order of the document.
TEST(SymbolDomains, OnlyBuiltInsGiveThingThenNothing) {
    DocumentWriter w;
    w.axiom(w.sub_class_of(w.entity("class", std::string(kOwl) + "Nothing"),
                           w.entity("class", std::string(kOwl) + "Thing")));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    auto seed = symbols::extract_document_symbols<ByteView>(*view);
    ASSERT_TRUE(seed.ok());
    // The context holds a pointer to the seed, so the seed has to live as long as the context. The
    // other inputs are empty: no definition or extra entity is needed for the two built-ins to get
    // their symbols.
    const SliceSymbolContext context{&*seed, {}, {}};
    NamedClassBudget budget{NamedClassLimits{}};
    auto classes = assign_class_expression_symbols(*view, context, {}, {}, {}, budget);
    ASSERT_TRUE(classes.ok()) << classes.error().message;
    ASSERT_EQ(classes->domain.values.size(), 2u);
    EXPECT_EQ(classes->domain.values[0].display, "class:" + std::string(kOwl) + "Thing");
    EXPECT_EQ(classes->domain.values[1].display, "class:" + std::string(kOwl) + "Nothing");
    ASSERT_EQ(classes->class_signature.size(), 2u);
    // Signature rows refer to the domain by identifier. Row 1 naming class expression 1 shows that
    // the rows follow the domain's order here.
    EXPECT_EQ(classes->class_signature[1].class_expression_id, 1u);
}

TEST(SymbolDomains, ADocumentComplementAndABuiltComplementShareOneSymbol) {
    // ObjectComplementOf(B) is in the document (SubClassOf(A, not B)); the
    // DisjointClasses member ObjectComplementOf(ObjectIntersectionOf(B,
    // owl:Thing)) normalises to not B with no complement node around B, so
    // its complement is built from B's key. Both are one symbol.
    DomainNodes n2;
    DocumentWriter w = domain_writer(n2, false);
    const uint32_t thing = w.entity("class", std::string(kOwl) + "Thing");
    // owl:Thing adds nothing to an intersection, so B and owl:Thing reduce to B and the complement
    // around them to not B. The document holds no node for this second not B; the only complement
    // of B it contains is the one the writer added before.
    const uint32_t wrapped =
        w.add(T::ObjectComplementOf, {W::node(w.add(T::ObjectIntersectionOf, {W::set({n2.b_class, thing})}))});
    w.axiom(w.add(T::DisjointClasses, {W::set({n2.a_class, wrapped}), W::set({})}));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    const std::vector<AnonymousScopeMap> maps = domain_scope_maps();
    DomainInputs with = domain_inputs(*view, w, n2, maps);
    const std::string out = run_symbol_stages(*view, with, maps);
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    NamedClassBudget key_budget{NamedClassLimits{}};
    auto not_b = write_canonical_node_named_class(*view, w.node_id(n2.not_b), maps, 0, key_budget);
    ASSERT_TRUE(not_b.ok());
    // The expected display comes from the key of the document's own complement node. The
    // complement built from B's key has to produce the same bytes, otherwise a second display with
    // another digest would appear.
    const std::string display = display_of("ObjectComplementOf:", std::string(not_b->begin(), not_b->end()));
    const size_t first = out.find(display);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(display, first + 1), std::string::npos) << out;
}

// Counts the places where a line begins with prefix. The check for position 0 comes first because
// text[at - 1] would read before the string there. A hit inside a line is passed over.
size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
}

TEST(SymbolDomains, EachLimitCountsStagedEntriesBeforeMerging) {
    const Slice s;
    const std::string full = s.run();
    ASSERT_NE(full.find("done"), std::string::npos) << full;
    // The class domain keeps 12 symbols of 13 stagings (the nominal {a, b}
    // is seeded and selected), the data-range domain 11 of 13 (the
    // Boolean's seed comes three times); a limit equal to the kept count
    // still fails, at the last staging.
    ASSERT_EQ(count_lines(full, "class ") - count_lines(full, "class signature "), 12u);
    ASSERT_EQ(count_lines(full, "range "), 11u);
    struct Case {
        const char* name;
        // A pointer to member lets one loop lower one limit at a time while the others keep their
        // defaults, so a failure can be put down to the limit under test.
        uint64_t NamedClassLimits::*limit;
        uint64_t fails_at;
        std::string message;
    };
    // Staging goes phase by phase and each phase has its own message. There are five named
    // classes: a limit of 4 fails among them, 5 lets them through and fails at the first seed, 7
    // reaches the selected expressions and 12 the generated classes. A change in the order of the
    // phases shows as a different message at the same limit.
    const std::vector<Case> cases = {
        {"named classes", &NamedClassLimits::class_expression_symbol_count, 4,
         "class-expression error NATIVE_ENCODED_RESOURCE_LIMIT: named-class symbol count exceeds its limit"},
        {"seeds after the named classes", &NamedClassLimits::class_expression_symbol_count, 5,
         "class-expression error NATIVE_ENCODED_RESOURCE_LIMIT: named-class class-expression symbol count exceeds "
         "its limit"},
        {"selected class expressions", &NamedClassLimits::class_expression_symbol_count, 7,
         "class-expression error NATIVE_ENCODED_RESOURCE_LIMIT: named-class class-expression exceeds its limit"},
        {"class stagings beyond the kept symbols", &NamedClassLimits::class_expression_symbol_count, 12,
         "class-expression error NATIVE_ENCODED_RESOURCE_LIMIT: named-class generated class symbol count exceeds "
         "its limit"},
        {"data-range stagings beyond the kept symbols", &NamedClassLimits::data_range_symbol_count, 11,
         "data-range error NATIVE_ENCODED_RESOURCE_LIMIT: named-class generated data-range symbol count exceeds its "
         "limit"},
        {"named datatypes", &NamedClassLimits::data_range_symbol_count, 5,
         "data-range error NATIVE_ENCODED_RESOURCE_LIMIT: named-class data-range symbol count exceeds its limit"},
        {"individuals", &NamedClassLimits::individual_symbol_count, 3,
         "individual error NATIVE_ENCODED_RESOURCE_LIMIT: named-class individual symbol count exceeds its limit"},
        // Six candidates; "1" and "01" are one of the five data values.
        {"source literals", &NamedClassLimits::source_literal_symbol_count, 5,
         "source-literal error NATIVE_ENCODED_RESOURCE_LIMIT: named-class source-literal symbol count exceeds its "
         "limit"},
        {"data values", &NamedClassLimits::data_value_symbol_count, 4,
         "source-literal error NATIVE_ENCODED_RESOURCE_LIMIT: named-class data-value symbol count exceeds its limit"},
    };
    for (const Case& c : cases) {
        NamedClassLimits limits;
        limits.*c.limit = c.fails_at;
        const std::string out = s.run(limits);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
    }
    struct Passing {
        uint64_t NamedClassLimits::*limit;
        uint64_t value;
    };
    // These are the staging counts, each one above the largest failing limit in the table: 13
    // passes where 12 failed, 4 where 3 failed. A limit is therefore inclusive. The whole output
    // is compared, since a limit that is not exceeded must leave no trace in the result.
    for (const Passing& p : {Passing{&NamedClassLimits::class_expression_symbol_count, 13},
                             Passing{&NamedClassLimits::data_range_symbol_count, 13},
                             Passing{&NamedClassLimits::individual_symbol_count, 4},
                             Passing{&NamedClassLimits::source_literal_symbol_count, 6},
                             Passing{&NamedClassLimits::data_value_symbol_count, 5}}) {
        NamedClassLimits limits;
        limits.*p.limit = p.value;
        EXPECT_EQ(s.run(limits), full);
    }
}

TEST(SymbolDomains, DataRangeLimitCountsTwoStagingsOfOneComplement) {
    // Two DataPropertyRange roots with DataComplementOf(xsd:integer) stage
    // the complement seed twice; a limit that admits the merged domain but
    // not both stagings fails.
    DomainNodes n;
    DocumentWriter w = domain_writer(n, false);
    // The annotation makes this axiom different from the DataPropertyRange over the same range
    // that the writer already holds. Without it both would say the same thing and there would not
    // be two roots to stage the seed.
    w.axiom(w.data_property_range(n.p, n.not_integer, {w.annotation(w.entity("annotation_property", "http://x/l"), n.one)}));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    const DomainInputs in = domain_inputs(*view, w, n, {});
    NamedClassLimits limits;
    NamedClassBudget probe(limits);
    auto merged = assign_data_range_symbols(*view, in.context(), in.reachable_entities, {}, in.class_definitions,
                                            in.data_definitions, in.planned, probe);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    // The limit is taken from an unlimited run instead of being written as a number, so it stays
    // equal to the merged size if the fixture grows. At least one duplicate was staged, so the
    // staging count lies above it.
    limits.data_range_symbol_count = merged->values.size();
    NamedClassBudget budget(limits);
    auto limited = assign_data_range_symbols(*view, in.context(), in.reachable_entities, {}, in.class_definitions,
                                             in.data_definitions, in.planned, budget);
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().message, "named-class data-range symbol count exceeds its limit");
}

TEST(SymbolDomains, ConflictingMetadataUnderOneKeyFailsInEveryDomain) {
    const Slice s;
    {
        // Two seeds of one class key with different displays.
        DomainInputs in = s.in;
        ClassExpressionSeed seed = in.class_definitions[1].class_seeds[0];
        // Only the display changes; the key stays the same, and that is what makes the two seeds
        // meet. With a changed key they would simply be two symbols.
        seed.display += "x";
        in.class_definitions[1].class_seeds.push_back(seed);
        EXPECT_NE(run_symbol_stages(s.view, in, s.maps)
                      .find("class-expression error NATIVE_ENCODED_INVARIANT: class-expression symbol key has "
                            "conflicting metadata"),
                  std::string::npos);
    }
    {
        DomainInputs in = s.in;
        DataRangeSeed seed = in.data_definitions[0].seeds[0];
        seed.display = "DataUnionOf:" + seed.display;
        // The altered seed goes into the planned Boolean's list while the original stays with the
        // data definition. The conflict is found across the two lists because both feed one
        // domain.
        in.planned[0].seeds.push_back(seed);
        EXPECT_NE(run_symbol_stages(s.view, in, s.maps)
                      .find("data-range error NATIVE_ENCODED_INVARIANT: data-range symbol key has conflicting metadata"),
                  std::string::npos);
    }
    {
        // A generated datatype whose key is a source datatype's key.
        DomainInputs in = s.in;
        const auto& integer = in.seed.entity_symbols.values[in.entity_of(std::string("datatype:") + std::string(kXsdNs) + "integer")];
        // Gives the generated datatype the key bytes of xsd:integer. The symbol holds its key as a
        // string and the definition as a byte vector, hence the copy through iterators. The two
        // entries must be refused: a merge would make a generated name stand for a source
        // datatype.
        in.data_definitions[0].generated_key.assign(integer.key.begin(), integer.key.end());
        EXPECT_NE(run_symbol_stages(s.view, in, s.maps).find("data-range symbol key has conflicting metadata"),
                  std::string::npos);
    }
    {
        // Two source-literal candidates of one key that disagree.
        SourceLiteralCandidate first{{4, 1}, "literal:'1'^^i", "1", "i", std::nullopt, std::nullopt};
        SourceLiteralCandidate second = first;
        // The language is the only difference. Key, display, text and datatype all agree, so this
        // shows that the language takes part in the comparison.
        second.language = "en";
        NamedClassBudget budget{NamedClassLimits{}};
        std::vector<SourceLiteralCandidate> candidates{first, second};
        auto numbered = number_source_literals(std::move(candidates), budget);
        ASSERT_FALSE(numbered.ok());
        EXPECT_EQ(numbered.error().message, "source-literal key has conflicting metadata");
        // The failing call consumed the first list, so the agreeing pair is staged in a new one.
        // Two equal candidates leave one symbol.
        std::vector<SourceLiteralCandidate> agreeing{first, first};
        auto merged = number_source_literals(std::move(agreeing), budget);
        ASSERT_TRUE(merged.ok());
        EXPECT_EQ(merged->source_literals.values.size(), 1u);
    }
}

TEST(SymbolDomains, AnonymousIndividualDisplaysSpellTheMappedScopeAndTheLocalKey) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    // x: scope 00 01 .. 1f (no map row), local key 0a ff.
    const std::string x = "anonymous:000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f:0aff";
    // 10 characters for "anonymous:", 64 for the 32 scope bytes, 1 for the colon and 4 for the two
    // bytes of the local key make 79.
    EXPECT_EQ(x.size(), 79u);
    EXPECT_NE(out.find("individual 2 " + x + " key"), std::string::npos) << out;
    // y: scope 40 41 .. 5f mapped to 64 65 .. 83; local key "y".
    std::string y = "anonymous:";
    // The scope bytes run from 100 to 131, which is 64 to 83 in hex. The hex digits are lower case
    // and each byte takes two of them.
    for (int i = 0; i < 32; ++i) y += hex_of(std::vector<uint8_t>{static_cast<uint8_t>(100 + i)});
    // 79 is the hex of the letter y, the one byte of the local key. It has nothing to do with the
    // length of 79 checked for x.
    y += ":79";
    EXPECT_NE(out.find(y), std::string::npos) << out;
    // Named individuals come first, each in the signature; x is used by
    // three assertions but numbered once.
    EXPECT_TRUE(has_line(out, "individual 0 named_individual:http://x/a"));
    EXPECT_TRUE(has_line(out, "individual 1 named_individual:http://x/b"));
    // Identifiers 0 to 3 are taken by a, b, x and y. An individual 4 would mean that one of x's
    // uses was numbered again.
    EXPECT_EQ(out.find("individual 4 "), std::string::npos) << out;
    EXPECT_NE(out.find(" declared\n"), std::string::npos);
}

TEST(SymbolDomains, MappedScopesAndSubstitutedScopesGiveTheSameAnonymousSymbols) {
    const Slice mapped(false, true);
    // This document is written with y's target scope already in place and is read without maps.
    // The slice above reaches the same scope through its map.
    const Slice substituted(true, false);
    NamedClassBudget budget_a{NamedClassLimits{}}, budget_b{NamedClassLimits{}};
    auto a = assign_individual_symbols(mapped.view, mapped.in.context(), mapped.in.reachable_entities, mapped.maps,
                                       budget_a);
    auto b = assign_individual_symbols(substituted.view, substituted.in.context(), substituted.in.reachable_entities,
                                       substituted.maps, budget_b);
    ASSERT_TRUE(a.ok() && b.ok());
    // Compares whole symbols, keys included, not just displays. If the map were applied only to
    // the display, the two domains would differ in their keys.
    EXPECT_EQ(a->domain, b->domain);
    EXPECT_EQ(a->individual_signature, b->individual_signature);
    // Without the map the first slice's y keeps its own scope.
    const Slice unmapped(false, false);
    NamedClassBudget budget_c{NamedClassLimits{}};
    auto c = assign_individual_symbols(unmapped.view, unmapped.in.context(), unmapped.in.reachable_entities, {},
                                       budget_c);
    ASSERT_TRUE(c.ok());
    // Guards against an empty result above: without a map the same document gives another domain,
    // so the equality before depends on the map being applied.
    EXPECT_NE(c->domain, a->domain);
}

TEST(SymbolDomains, AnonymousIndividualsOutsidePositiveAssertionsOrWithoutEvidenceGetNoSymbol) {
    Slice s;
    // x is unreachable: no symbol, y keeps one.
    std::vector<uint8_t> marks = s.in.seed.reachability_marks;
    // Marks are indexed by node ID minus one because node IDs start at 1. Clearing the mark of x
    // touches nothing else, since x is not an entity and appears in no entity list.
    marks[s.w.node_id(s.n.x) - 1] = 0;
    s.in.seed.reachability_marks = marks;
    NamedClassBudget budget{NamedClassLimits{}};
    auto symbols = assign_individual_symbols(s.view, s.in.context(), s.in.reachable_entities, s.maps, budget);
    ASSERT_TRUE(symbols.ok());
    // What is left is a, b and y. y moves up from identifier 3 to 2, so identifiers stay without
    // gaps when a symbol is missing.
    ASSERT_EQ(symbols->domain.values.size(), 3u);
    EXPECT_TRUE(symbols->domain.values[2].display.ends_with(":79"));
}

TEST(SymbolDomains, SourceLiteralAndDataValueDisplays) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    const std::string xsd(kXsdNs);
    // The text is quoted with single quotes unless it contains one, as in it's, where double
    // quotes are used. A language follows the datatype after an @. The search adds a space before
    // and " key" after each display, so a display that is only part of a longer one does not
    // count.
    for (const std::string& display :
         {"literal:'1'^^" + xsd + "integer", "literal:'01'^^" + xsd + "integer",
          "literal:\"it's\"^^" + xsd + "string", "literal:'hi'^^" + xsd + "string@en", "literal:''^^" + xsd + "string",
          "literal:'v'^^" + std::string(kCustomDatatype)})
        EXPECT_NE(out.find(" " + display + " key"), std::string::npos) << display << "\n" << out;
    // "1" and "01" denote one value; the custom literal's identity key
    // embeds its own canonical bytes.
    const std::string custom_key = s.key(s.n.custom_value);
    std::string unsupported(kUnsupportedDataIdentityTag);
    // The separator is added as a character because a NUL inside a C string would end it. The
    // whole identity is the tag, one zero byte and then the literal's canonical bytes, so two
    // literals of an unsupported datatype share a value only if those bytes are equal.
    unsupported.push_back('\0');
    unsupported += custom_key;
    EXPECT_NE(out.find(display_of("data-value:", unsupported) + " key " + hex_of(unsupported)), std::string::npos)
        << out;
    // Six literals, five values ("1" and "01" share).
    EXPECT_NE(out.find("literal 5 value"), std::string::npos);
    // Literal identifiers run from 0 to 5 and value identifiers from 0 to 4. Finding literal 5 and
    // value 4 but no value 5 pins both counts.
    EXPECT_EQ(out.find("value 5 data-value:"), std::string::npos) << out;
    EXPECT_NE(out.find("value 4 data-value:"), std::string::npos) << out;
}

TEST(SymbolDomains, LiteralsWithEqualValuesShareADataValueAndUnknownDatatypesNever) {
    const Slice s;
    NamedClassBudget budget{NamedClassLimits{}};
    auto literals = assign_source_literal_symbols(s.view, s.in.context(), s.in.reachable_literals, budget);
    ASSERT_TRUE(literals.ok()) << literals.error().message;
    // Keeps two outcomes apart: an error, which fails the test, and an empty optional, which means
    // the lookup worked but gave no symbol. The assertion below turns the second into a failure
    // for all three literals used here.
    auto value_of = [&](uint32_t handle) -> std::optional<AssertionLiteral> {
        auto r = resolve_assertion_literal(s.view, literals->source_literals, literals->data_identity,
                                           s.w.node_id(handle), budget);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::nullopt;
    };
    auto one = value_of(s.n.one), zero_one = value_of(s.n.zero_one), custom = value_of(s.n.custom_value);
    ASSERT_TRUE(one && zero_one && custom);
    // The pair of checks shows the two levels. "1" and "01" remain different source literals
    // because their text differs, but both point to one data value because the integers are equal.
    EXPECT_NE(one->source_literal_id, zero_one->source_literal_id);
    EXPECT_EQ(one->data_value_id, zero_one->data_value_id);
    EXPECT_NE(custom->data_value_id, one->data_value_id);
    const std::string& custom_key = literals->data_values.values[custom->data_value_id].key;
    EXPECT_TRUE(custom_key.starts_with(std::string(kUnsupportedDataIdentityTag) + std::string(1, '\0')));
    // A node that is no Literal fails, whatever the domain holds.
    auto wrong = resolve_assertion_literal(s.view, literals->source_literals, literals->data_identity,
                                           s.w.node_id(s.n.a), budget);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, "data-property assertion value is not a literal");
    // The domain holds six literals and this mapping none. The lookup needs one identity row per
    // source literal and refuses the mismatch, because indexing the shorter list would go past its
    // end.
    const std::vector<SourceDataIdentity> short_mapping;
    auto disagree = resolve_assertion_literal(s.view, literals->source_literals, short_mapping, s.w.node_id(s.n.one),
                                              budget);
    ASSERT_FALSE(disagree.ok());
    EXPECT_EQ(disagree.error().message, "source literal domain and data-identity mapping disagree");
}

TEST(SymbolDomains, DataRangesAndTheirClauses) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    const std::string xsd(kXsdNs);
    // Named datatypes first (D and E lack evidence but normalized
    // reachability holds them), then the generated datatypes (entity keys
    // too), then the complex ranges.
    EXPECT_TRUE(has_line(out, "range 0 datatype:http://x/D")) << out;
    EXPECT_TRUE(has_line(out, "range 5 datatype:http://www.w3.org/2000/01/rdf-schema#Literal")) << out;
    EXPECT_NE(out.find("range 7 datatype:urn:tarnwick:generated:v1:data:"), std::string::npos) << out;
    // DataPropertyRange(p, DataComplementOf(xsd:integer)) seeds the
    // complement, DataPropertyRange(p, DataOneOf("1")) selects the DataOneOf.
    EXPECT_NE(out.find(display_of("DataComplementOf:", s.key(s.n.not_integer))), std::string::npos) << out;
    EXPECT_NE(out.find(display_of("DataOneOf:", s.key(s.n.one_of_literal))), std::string::npos) << out;
    EXPECT_NE(out.find(display_of("DataIntersectionOf:", s.key(s.n.integer_and_string))), std::string::npos);
}

// In a clause the body is a conjunction and the head a disjunction. Negative polarity derives the
// generated symbol 9 from its operands, positive polarity derives the operands from 9. A
// conjunction in the head or a disjunction in the body has to be split, which gives two clauses;
// the other two combinations fit into one.
TEST(SymbolDomains, GeneratedDataBooleanClausesFollowPolarityAndKind) {
    // G stands for one intersection of two atoms; one clause set per
    // provenance digest.
    struct Case {
        const char* name;
        bool intersection;
        DefinitionPolarity polarity;
        std::vector<std::string> clauses;
    };
    const std::vector<Case> cases = {
        {"negative intersection", true, DefinitionPolarity::negative, {"0 1 -> 9", "0 1 -> 9"}},
        {"negative union", false, DefinitionPolarity::negative, {"0 -> 9", "1 -> 9", "0 -> 9", "1 -> 9"}},
        {"positive intersection", true, DefinitionPolarity::positive, {"9 -> 0", "9 -> 1", "9 -> 0", "9 -> 1"}},
        {"positive union", false, DefinitionPolarity::positive, {"9 -> 0 1", "9 -> 0 1"}},
    };
    for (const Case& c : cases) {
        GeneratedDataDefinition definition;
        definition.intersection = c.intersection;
        definition.polarity = c.polarity;
        // Two digests double each clause set. The sets are complete and come one after the other,
        // all clauses of "a" before those of "b", which the checks on the first and last clause
        // confirm.
        definition.provenance = {digest_of("a"), digest_of("b")};
        NamedClassBudget budget{NamedClassLimits{}};
        std::vector<DataBooleanClause> clauses;
        ASSERT_TRUE(push_generated_data_boolean_clauses(clauses, definition, {9, false}, {{0, false}, {1, false}},
                                                        budget)
                        .ok());
        std::vector<std::string> texts;
        for (const auto& clause : clauses) {
            std::string text;
            for (const auto& o : clause.body) text += operand_text(o) + " ";
            text += "->";
            for (const auto& o : clause.head) text += " " + operand_text(o);
            texts.push_back(text);
            EXPECT_TRUE(clause.generated);
        }
        EXPECT_EQ(texts, c.clauses) << c.name;
        EXPECT_EQ(clauses.front().provenance, digest_of("a")) << c.name;
        EXPECT_EQ(clauses.back().provenance, digest_of("b")) << c.name;
    }
    GeneratedDataDefinition lost;
    // A digest is given so that the missing operands are the only reason to fail. With no operands
    // an intersection would turn into a clause with an empty body or head, which says something
    // quite different from the definition.
    lost.provenance = {digest_of("a")};
    NamedClassBudget budget{NamedClassLimits{}};
    std::vector<DataBooleanClause> clauses;
    auto failed = push_generated_data_boolean_clauses(clauses, lost, {9, false}, {}, budget);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "generated data Boolean definition lost operands or provenance");
}

// A datatype definition is an equivalence, so it needs both directions, unlike a generated
// definition with one polarity. For 7 = 1 and 2, membership in 7 gives 1 and gives 2, and 1
// together with 2 gives 7 back. For a union the split moves to the other direction.
TEST(SymbolDomains, DatatypeBooleanDefinitionsEmitBothDirections) {
    struct Case {
        const char* name;
        bool intersection;
        std::vector<std::string> clauses;
    };
    const std::vector<Case> cases = {
        {"intersection", true, {"7 -> 1", "7 -> 2", "1 2 -> 7"}},
        {"union", false, {"7 -> 1 2", "1 -> 7", "2 -> 7"}},
    };
    for (const Case& c : cases) {
        NamedClassBudget budget{NamedClassLimits{}};
        std::vector<DataBooleanClause> clauses;
        const std::vector<DataRangeOperand> operands{{1, false}, {2, false}};
        // The same operands are passed twice, once for each direction. They can differ when the
        // definition is polarized, which a later test covers.
        ASSERT_TRUE(push_datatype_boolean_clauses(clauses, {7, false}, c.intersection, operands, operands,
                                                  digest_of("root"), budget)
                        .ok());
        std::vector<std::string> texts;
        for (const auto& clause : clauses) {
            std::string text;
            for (const auto& o : clause.body) text += operand_text(o) + " ";
            text += "->";
            for (const auto& o : clause.head) text += " " + operand_text(o);
            texts.push_back(text);
            // These clauses come from an axiom of the document and not from a name the compiler
            // introduced, so the generated flag stays off.
            EXPECT_FALSE(clause.generated);
        }
        EXPECT_EQ(texts, c.clauses) << c.name;
    }
    // Through the fixture: E = integer AND string gives three clauses.
    const Slice s;
    const std::string out = s.run();
    size_t count = 0;
    // Counts each occurrence of the word in the complete output, so other stages must not print
    // it. A clause from another source would raise the number.
    for (size_t at = out.find("clause"); at != std::string::npos; at = out.find("clause", at + 1)) ++count;
    // Positive intersection: 2 per digest, 2 digests; negative: 1; planned: 3.
    EXPECT_EQ(count, 8u) << out;
}

TEST(SymbolDomains, DefinedDatatypesPairWithTheirRangesAndRefuseTwoRanges) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    // D (symbol 0) = not not integer pairs with integer's symbol (4); E
    // (1) with the symbol of its planned Boolean (8).
    EXPECT_TRUE(has_line(out, "range 4 datatype:" + std::string(kXsdNs) + "integer")) << out;
    EXPECT_NE(out.find("\nrange 8 DataIntersectionOf:"), std::string::npos) << out;
    // The two lines are searched as one string, which also fixes their order and that nothing
    // stands between them.
    EXPECT_NE(out.find("defined 0 by 4\ndefined 1 by 8\n"), std::string::npos) << out;

    DomainNodes n;
    DocumentWriter w = domain_writer(n, false);
    // D already has a definition whose range reduces to integer. The new one pairs it with string,
    // another symbol, and one defined datatype can hold only one defining range.
    w.axiom(w.add(T::DatatypeDefinition, {W::node(n.d), W::node(n.string), W::set({})}));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    const DomainInputs in = domain_inputs(*view, w, n, {});
    EXPECT_NE(run_symbol_stages(*view, in, {}).find("defined-datatype error NATIVE_ENCODED_INVARIANT: defined "
                                                    "datatype has conflicting defining ranges"),
              std::string::npos);
}

TEST(SymbolDomains, DefiningRangeSymbolsOfAtomsAndNotOfBooleans) {
    const Slice s;
    NamedClassBudget budget{NamedClassLimits{}};
    const SliceSymbolContext context = s.in.context();
    auto ranges = assign_data_range_symbols(s.view, context, s.in.reachable_entities, s.maps, s.in.class_definitions,
                                            s.in.data_definitions, s.in.planned, budget);
    ASSERT_TRUE(ranges.ok());
    auto integer = resolve_defining_range_symbol(s.view, context, ranges->values, s.w.node_id(s.n.integer), s.maps,
                                                 budget);
    auto complement = resolve_defining_range_symbol(s.view, context, ranges->values, s.w.node_id(s.n.not_integer),
                                                    s.maps, budget);
    auto boolean = resolve_defining_range_symbol(s.view, context, ranges->values,
                                                 s.w.node_id(s.n.integer_and_string), s.maps, budget);
    // The check goes in two steps because each result wraps an optional. The first line shows that
    // no call failed, the second that the two atoms gave an operand; only then may the operands be
    // read.
    ASSERT_TRUE(integer.ok() && complement.ok() && boolean.ok());
    ASSERT_TRUE(*integer && *complement);
    // A complement has no symbol of its own in this answer: it is the symbol of the inner range
    // with the negated flag set. The Boolean gives an empty optional, as it can't be written as
    // one symbol with a sign and is handled through clauses.
    EXPECT_EQ((*complement)->symbol, (*integer)->symbol);
    EXPECT_FALSE((*integer)->negated);
    EXPECT_TRUE((*complement)->negated);
    EXPECT_FALSE(*boolean);
}

TEST(SymbolDomains, SelectedAndNormalizedNominalsBindOncePerClass) {
    const Slice s;
    const std::string out = s.run();
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    // {a} selected by SubClassOf; {a, b} both selected and normalized.
    EXPECT_NE(out.find("= 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("= 0 1\n"), std::string::npos) << out;
    // Each bound nominal prints one equals sign, so two signs mean two bindings. {a, b} reaches
    // this stage by two routes and would be counted twice if its bindings were not merged.
    EXPECT_EQ(std::count(out.begin(), out.end(), '=') , 2) << out;

    // The normalized nominal naming {a} under {a, b}'s key conflicts.
    DomainInputs in = s.in;
    // The key still says {a, b}, but the member list now says {a}. The selected nominal with the
    // same key binds both members, so the two sources disagree about one class.
    std::get<NominalOperand>(in.class_definitions[1].operands[0]).members = {in.entity_of("named_individual:http://x/a")};
    EXPECT_NE(run_symbol_stages(s.view, in, s.maps)
                  .find("nominal error NATIVE_ENCODED_INVARIANT: object nominal class ID has conflicting individual "
                        "members"),
              std::string::npos);
    // Unordered entity IDs are refused, never sorted.
    in = s.in;
    // The reference is taken after the inputs were reset, since the assignment replaces the
    // vectors and would leave an older reference pointing at the wrong elements. The swap then
    // changes only the order; the members remain the right ones.
    auto& members = std::get<NominalOperand>(in.class_definitions[1].operands[0]).members;
    std::swap(members[0], members[1]);
    EXPECT_NE(run_symbol_stages(s.view, in, s.maps).find("normalized object nominal entity IDs are not canonical"),
              std::string::npos);
}

TEST(SymbolDomains, ASelectedNominalWithAnAnonymousMemberFails) {
    // ObjectOneOf(a, x) seeded as a class expression.
    DomainNodes n;
    DocumentWriter w = domain_writer(n, false);
    // x has no entity ID, and a binding lists its members as entity IDs. Dropping x would turn {a,
    // x} into {a}, a smaller class, so the whole nominal is refused.
    const uint32_t mixed = w.add(T::ObjectOneOf, {W::set({n.a, n.x})});
    w.axiom(w.add(T::ClassAssertion, {W::node(mixed), W::node(n.b), W::set({})}));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    DomainInputs in = domain_inputs(*view, w, n, {});
    NamedClassBudget budget{NamedClassLimits{}};
    auto key = write_canonical_node_named_class(*view, w.node_id(mixed), {}, 0, budget);
    ASSERT_TRUE(key.ok());
    auto seed = class_expression_seed(*key, static_cast<uint16_t>(T::ObjectOneOf), budget);
    ASSERT_TRUE(seed.ok());
    // The fixture selects nothing for this nominal through a definition, so the seed is added by
    // hand. It carries the node's canonical key and is thereby tied to the node in the document.
    in.class_definitions[1].class_seeds.push_back(*seed);
    EXPECT_NE(run_symbol_stages(*view, in, {}).find("nominal error NATIVE_ENCODED_INVARIANT: selected object nominal "
                                                    "contains a non-named individual"),
              std::string::npos);
}

TEST(SymbolDomains, TrivialSubsumptionTable) {
    const Slice s;
    const auto entities = s.in.context().entities();
    const uint32_t a = s.in.entity_of("class:http://x/A"), b = s.in.entity_of("class:http://x/B");
    const uint32_t thing = s.in.entity_of("class:" + std::string(kOwl) + "Thing");
    const uint32_t nothing = s.in.entity_of("class:" + std::string(kOwl) + "Nothing");
    // An atom is identified by its entity ID and a nominal by its node ID. The nominal builder
    // below puts the node ID into both fields, while an atom leaves the second at 0.
    auto atom = [](uint32_t id, bool negated = false) {
        return ClassLiteral{ClassLiteralKind::atomic_class, id, 0, negated, false};
    };
    auto nominal = [&](uint32_t handle, bool negated = false) {
        const uint32_t node = s.w.node_id(handle);
        return ClassLiteral{ClassLiteralKind::nominal, node, node, negated, false};
    };
    // Three forms count as trivial: both sides equal with the same sign, an unnegated owl:Nothing
    // on the left, or an unnegated owl:Thing on the right. The test looks at the form alone. "not
    // A below not owl:Nothing" holds in every model, yet the answer is false, because the right
    // side is not written as owl:Thing.
    struct Case {
        const char* name;
        ClassLiteral sub, sup;
        bool trivial;
    };
    const std::vector<Case> cases = {
        {"A below A", atom(a), atom(a), true},
        {"owl:Nothing below B", atom(nothing), atom(b), true},
        {"A below owl:Thing", atom(a), atom(thing), true},
        {"not A below owl:Thing", atom(a, true), atom(thing), true},
        {"A below not A", atom(a), atom(a, true), false},
        {"owl:Thing below A", atom(thing), atom(a), false},
        {"not A below not owl:Nothing", atom(a, true), atom(nothing, true), false},
        {"nominal below owl:Thing", nominal(s.n.one_a), atom(thing), true},
        {"nominal below A", nominal(s.n.one_a), atom(a), false},
        {"nominal below itself", nominal(s.n.one_a), nominal(s.n.one_a), true},
        {"nominal below its complement", nominal(s.n.one_a), nominal(s.n.one_a, true), false},
        {"two different nominals", nominal(s.n.one_a), nominal(s.n.one_ab), false},
        {"owl:Nothing below a nominal", atom(nothing), nominal(s.n.one_a), true},
        {"not owl:Nothing below a nominal", atom(nothing, true), nominal(s.n.one_a), false},
    };
    for (const Case& c : cases) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto r = is_trivial_class_subsumption(s.view, entities, c.sub, c.sup, s.maps, budget);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.trivial) << c.name;
    }
    NamedClassBudget budget{NamedClassLimits{}};
    // No entity has the ID 999. The answer is an error and not false, since false would let the
    // broken ID travel on into a rule.
    auto dangling = is_trivial_class_subsumption(s.view, entities, atom(999), atom(b), s.maps, budget);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message, "atomic class entity ID is dangling");
}

TEST(SymbolDomains, TwoNominalNodesThatEncodeAlikeUnderTheMapsAreOneNominal) {
    // {y} and {y'} where y' is written with the scope y's map gives it.
    DomainNodes n;
    DocumentWriter w = domain_writer(n, false);
    const auto target = counting_scope(100);
    // The scope begins at 100 and the local key is y again, which is just what the map makes of
    // n.y. The two individuals are different nodes and become equal only once the map is applied.
    const uint32_t y2 = w.anonymous_individual(target, "y");
    const uint32_t first = w.add(T::ObjectOneOf, {W::set({n.y})});
    const uint32_t second = w.add(T::ObjectOneOf, {W::set({y2})});
    w.axiom(w.add(T::ClassAssertion, {W::node(first), W::node(n.a), W::set({})}));
    w.axiom(w.add(T::ClassAssertion, {W::node(second), W::node(n.a), W::set({})}));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    auto seed = symbols::extract_document_symbols<ByteView>(*view);
    ASSERT_TRUE(seed.ok());
    const auto maps = domain_scope_maps();
    const ClassLiteral sub{ClassLiteralKind::nominal, w.node_id(first), w.node_id(first), false, false};
    const ClassLiteral sup{ClassLiteralKind::nominal, w.node_id(second), w.node_id(second), false, false};
    NamedClassBudget budget{NamedClassLimits{}};
    // The node IDs of the two nominals differ, so a comparison of IDs would say false both times.
    // The answer follows the canonical bytes under the given maps: equal with them, different
    // without.
    auto mapped = is_trivial_class_subsumption(*view, seed->entity_symbols.values, sub, sup, maps, budget);
    auto unmapped = is_trivial_class_subsumption(*view, seed->entity_symbols.values, sub, sup, {}, budget);
    ASSERT_TRUE(mapped.ok() && unmapped.ok());
    EXPECT_TRUE(*mapped);
    EXPECT_FALSE(*unmapped);
}

TEST(SymbolDomains, DataBooleanClausePushChargesItsLiterals) {
    NamedClassLimits limits;
    // A clause costs 88 bytes plus 8 for each literal. Two in the body and one in the head give 88
    // + 24 = 112, so the limit of 111 is one byte short.
    limits.owned_bytes = 88 + 8 * 3 - 1;
    NamedClassBudget budget(limits);
    std::vector<DataBooleanClause> clauses;
    auto refused = push_data_boolean_clause(clauses, {{0, false}, {1, false}}, {{2, true}}, digest_of("x"), false,
                                            budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "named-class compilation exceeds its owned-byte limit");
    // The charge is made before the clause is appended, so a refused push leaves the list as it
    // was.
    EXPECT_TRUE(clauses.empty());
    limits.owned_bytes = 88 + 8 * 3;
    // A new budget starts from zero and its limit equals the cost exactly. That it passes shows
    // that the byte limit is inclusive.
    NamedClassBudget exact(limits);
    ASSERT_TRUE(push_data_boolean_clause(clauses, {{0, false}, {1, false}}, {{2, true}}, digest_of("x"), false, exact)
                    .ok());
    EXPECT_EQ(exact.owned, 112u);
    ASSERT_EQ(clauses.size(), 1u);
}

}  // namespace named_classes_symbol_domains_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_symbol_domains_test {

// The two kinds follow different rules. A named individual gets a symbol if it has either evidence
// or reachability, so b disappears only when both are taken away. A literal needs both its mark
// and its place in the list, so taking away either one removes it.
TEST(SymbolDomains, EvidenceAndReachabilityDecideWhichIndividualsAndLiteralsGetSymbols) {
    const Slice s;
    const uint32_t b = s.in.entity_of("named_individual:http://x/b");
    struct Case {
        const char* name;
        bool drop_b_evidence, drop_b_reachable, drop_literal_mark, drop_literal_listing;
        size_t individuals, literals;
    };
    const std::vector<Case> cases = {
        {"everything kept", false, false, false, false, 4, 6},
        {"b with reachability only", true, false, false, false, 4, 6},
        {"b with evidence only", false, true, false, false, 4, 6},
        {"b with neither", true, true, false, false, 3, 6},
        {"a literal without its evidence byte", false, false, true, false, 4, 5},
        {"a literal normalized reachability did not list", false, false, false, true, 4, 5},
    };
    for (const Case& c : cases) {
        // Each case changes its own copy, so what one case removes is present again in the next.
        DomainInputs in = s.in;
        auto drop = [](std::vector<uint32_t>& ids, uint32_t id) { std::erase(ids, id); };
        if (c.drop_b_evidence) drop(in.semantic_entities, b);
        if (c.drop_b_reachable) drop(in.reachable_entities, b);
        const uint32_t literal = s.w.node_id(s.n.custom_value);
        if (c.drop_literal_mark) in.seed.reachability_marks[literal - 1] = 0;
        if (c.drop_literal_listing) drop(in.reachable_literals, literal);
        NamedClassBudget budget{NamedClassLimits{}};
        auto individuals = assign_individual_symbols(s.view, in.context(), in.reachable_entities, s.maps, budget);
        auto literals = assign_source_literal_symbols(s.view, in.context(), in.reachable_literals, budget);
        ASSERT_TRUE(individuals.ok() && literals.ok()) << c.name;
        EXPECT_EQ(individuals->domain.values.size(), c.individuals) << c.name;
        // The signature lists named individuals only. The two anonymous ones, x and y, are in the
        // domain but not in the signature: 4 - 2 = 2 rows with b and 3 - 2 = 1 without it.
        EXPECT_EQ(individuals->individual_signature.size(), c.individuals - 2) << c.name;
        EXPECT_EQ(literals->source_literals.values.size(), c.literals) << c.name;
        // Both lists have one row per source literal, not per data value. Literals that share a
        // value still have a row each.
        EXPECT_EQ(literals->data_identity.size(), c.literals) << c.name;
        EXPECT_EQ(literals->seeds.size(), c.literals) << c.name;
    }
}

TEST(SymbolDomains, DefinitionNominalsAreSelectedAndAComplexOperandWithoutADefinitionSelectsNothing) {
    // SubClassOf(ObjectSomeValuesFrom(r, {b}), B): without a definition the
    // root selects nothing (its handler will defer it), so {b} has no
    // symbol; a definition whose body names {b} selects it.
    DomainNodes n;
    DocumentWriter w = domain_writer(n, false);
    const uint32_t one_b = w.add(T::ObjectOneOf, {W::set({n.b})});
    const uint32_t some = w.add(T::ObjectSomeValuesFrom, {W::node(n.r), W::node(one_b)});
    w.axiom(w.sub_class_of(some, n.b_class));
    const EncodedDocument doc = w.finish();
    auto view = encoded::testing::validate(doc);
    ASSERT_TRUE(view.ok());
    DomainInputs in = domain_inputs(*view, w, n, {});
    NamedClassBudget probe{NamedClassLimits{}};
    auto one_b_key = write_canonical_node_named_class(*view, w.node_id(one_b), {}, 0, probe);
    ASSERT_TRUE(one_b_key.ok());
    const std::string display = display_of("ObjectOneOf:", std::string(one_b_key->begin(), one_b_key->end()));
    auto selected = [&](DefinitionPolarity polarity) {
        DomainInputs with = in;
        // Starts from an existing definition so that the fields not set here stay valid.
        GeneratedClassDefinition definition = with.class_definitions[1];
        definition.source_nodes = {w.node_id(some)};
        // Lengthens the key so that the copy is not the same definition as the one it was made
        // from. The generated key is lengthened further down for the same reason: each definition
        // needs its own generated class.
        definition.key.push_back(2);
        definition.polarity = polarity;
        // Seeds would bring symbols of their own into the domain. With none left, the nominal
        // operand set next is the only thing in this definition that can select {b}.
        definition.class_seeds.clear();
        definition.operands = {LiteralOperand{ClassLiteral{ClassLiteralKind::nominal, w.node_id(one_b),
                                                           w.node_id(one_b), false, false}}};
        definition.generated_key.push_back(0);
        with.class_definitions.push_back(definition);
        NamedClassBudget budget{NamedClassLimits{}};
        auto classes =
            assign_class_expression_symbols(*view, with.context(), with.declared_classes, {}, with.class_definitions, budget);
        EXPECT_TRUE(classes.ok());
        if (!classes.ok()) return false;
        for (const auto& v : classes->domain.values)
            if (v.display == display) return true;
        return false;
    };
    // Every definition's nominal operands are selected in any case; the
    // root adds nothing for a definition of the wrong polarity.
    EXPECT_TRUE(selected(DefinitionPolarity::negative));
    EXPECT_TRUE(selected(DefinitionPolarity::positive));
    NamedClassBudget budget{NamedClassLimits{}};
    auto without = assign_class_expression_symbols(*view, in.context(), in.declared_classes, {}, in.class_definitions,
                                                   budget);
    ASSERT_TRUE(without.ok());
    // The document still contains the node {b}. Being in the document is not enough for a symbol;
    // some definition or root has to ask for it.
    for (const auto& v : without->domain.values) EXPECT_NE(v.display, display);
}

TEST(SymbolDomains, PolarizedDatatypeBooleansNeedTwoOperandsOnEachReading) {
    const Slice s;
    NamedClassBudget budget{NamedClassLimits{}};
    const SliceSymbolContext context = s.in.context();
    auto ranges = assign_data_range_symbols(s.view, context, s.in.reachable_entities, s.maps, s.in.class_definitions,
                                            s.in.data_definitions, s.in.planned, budget);
    ASSERT_TRUE(ranges.ok());
    // In the domain of this fixture integer is symbol 4, string is 3 and the generated datatype is
    // 7. string is negated and therefore appears as !3 in the expected text.
    const DataDefinitionOperand integer = DataAtomOperand{s.w.node_id(s.n.integer), false};
    const DataDefinitionOperand string = DataAtomOperand{s.w.node_id(s.n.string), true};
    const DataDefinitionOperand generated = NestedDataOperand{s.in.data_definitions[0].generated_key};
    struct Case {
        const char* name;
        std::vector<DataDefinitionOperand> positive, negative;
        std::string expected;
    };
    // In the first case E, symbol 1, is an intersection. The positive list 4, 7 gives 1 -> 4 and 1
    // -> 7, and the negative list 4, !3 gives 4 !3 -> 1. A single operand on either side is an
    // error, because a Boolean with one operand is no longer a Boolean.
    const std::vector<Case> cases = {
        {"two on each side", {integer, generated}, {integer, string}, "1 -> 4|1 -> 7|4 !3 -> 1|"},
        {"one positive operand", {integer}, {integer, string},
         "polarized datatype Boolean definition lost its operands"},
        {"one negative operand", {integer, string}, {generated},
         "polarized datatype Boolean definition lost its operands"},
        {"a nested key without a symbol", {integer, NestedDataOperand{{9, 9}}}, {integer, string},
         "nested generated data definition symbol disappeared"},
    };
    for (const Case& c : cases) {
        PlannedDatatypeBoolean planned = s.in.planned[0];
        planned.operands = PlannedDatatypeBoolean::Polarized{c.positive, c.negative};
        std::vector<DataBooleanClause> clauses;
        auto digest = compile_datatype_boolean_definition_root(s.view, context, ranges->values, planned, s.maps,
                                                               clauses, budget);
        // Holds either the error message or the clauses, each closed by a bar, so that one table
        // covers both outcomes.
        std::string text;
        if (!digest.ok()) {
            text = digest.error().message;
        } else {
            for (const auto& clause : clauses) {
                for (const auto& o : clause.body) text += operand_text(o) + " ";
                text += "->";
                for (const auto& o : clause.head) text += " " + operand_text(o);
                text += "|";
            }
        }
        EXPECT_EQ(text, c.expected) << c.name;
    }
    // The planned root must still hold the planned range.
    PlannedDatatypeBoolean moved = s.in.planned[0];
    // The plan was made for the range integer AND string. Pointing it at the integer node stands
    // for a plan that no longer matches the document, and emission checks this before it trusts
    // the operands recorded in the plan.
    moved.defining_range = s.w.node_id(s.n.integer);
    std::vector<DataBooleanClause> clauses;
    auto changed = compile_datatype_boolean_definition_root(s.view, context, ranges->values, moved, s.maps, clauses,
                                                            budget);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message, "planned datatype Boolean definition changed before emission");
}

}  // namespace named_classes_symbol_domains_test
}  // namespace tarnwick::encoded::named_classes::testing
