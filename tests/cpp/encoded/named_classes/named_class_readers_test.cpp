// The named-class node readers and entity resolvers over the byte view:
// individuals (named and anonymous, with scope maps), object-property
// expressions with one level of inverse, data properties, datatypes, object
// nominals, the defensive re-reads of validated input, the root digests
// through anonymous-scope maps, and the declared signatures, built-in
// lookups and small checks.
#include <gtest/gtest.h>

#include <memory>

#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/small_checks.hpp"
#include "named_class_readers_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_readers_test {

using class_expressions::read_object_nominal_members;
using data_ranges::is_bottom_data_restriction_property;
using data_ranges::resolve_data_property_role;
using data_ranges::resolve_datatype_range_symbol;

// The code that most expectations here share; the resource-limit cases pass their own.
constexpr std::string_view kInvariant = "NATIVE_ENCODED_INVARIANT";

// Checks message and code as text. The fatal assertion leaves only this helper, so after an
// unexpected success the calling test still goes on to its next statement, with the failure
// recorded.
template <class R>
void expect_error(const R& result, std::string_view message, std::string_view code = kInvariant) {
    ASSERT_FALSE(result.ok()) << message;
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(std::string_view(result.error().code), code) << message;
}

// One validated fixture document with its symbols; `scope` is the stored
// scope of the anonymous individual.
struct Loaded {
    // `n` holds the writer's handles, not node IDs. Calls on the view need the handle passed
    // through `id` first, which asks the writer that made it; a handle means nothing to another
    // document's writer.
    ReaderNodes n;
    DocumentWriter writer;
    EncodedDocument doc;
    EncodedView<ByteView> view;
    ReaderSymbols s;
    uint32_t id(uint32_t handle) const { return writer.node_id(handle); }
};

// The steps depend on each other: the writer fills `n`, `finish` makes the document, the view is
// taken of it in its final place on the heap, and the symbols are read from the view.
std::unique_ptr<Loaded> load(uint8_t scope = 7, AnonymousScopeMaps maps = {}) {
    auto l = std::make_unique<Loaded>();
    l->writer = reader_writer(l->n, scope);
    l->doc = l->writer.finish();
    auto view = encoded::testing::validate(l->doc);
    EXPECT_TRUE(view.ok()) << outcome(view);
    l->view = *view;
    // The anonymous individual's symbol key is built under `maps`. A domain loaded with maps
    // therefore knows `x` by its renamed key only, and lookups have to pass the same maps to find
    // it.
    l->s = reader_symbols(l->view, {canonical_key(l->view, l->id(l->n.x), maps)});
    return l;
}

// A miss returns the largest ID and not 0, because 0 is a real symbol here and could satisfy a
// later comparison by chance.
uint32_t symbol_of(std::span<const rules::SymbolValue> symbols, std::string_view display) {
    for (const auto& s : symbols)
        if (s.display == display) return s.identifier;
    ADD_FAILURE() << display;
    return UINT32_MAX;
}

uint32_t individual_symbol(const ReaderSymbols& s, const std::string& key) { return individual_symbol_of_key(s, key); }

TEST(NamedClassReaders, IndividualsResolveToTheirSymbols) {
    auto l = load();
    const SliceSymbolContext context = l->s.context();
    NamedClassBudget budget{NamedClassLimits{}};
    auto a = lookup_named_individual_entity(l->view, context, l->s.individual_signature, l->id(l->n.a));
    ASSERT_TRUE(a.ok());
    // The expected symbol is found by the node's canonical key, a different route from the entity
    // lookup under test.
    EXPECT_EQ(*a, individual_symbol(l->s, canonical_key(l->view, l->id(l->n.a))));
    // A class entity is not one of the individuals; a non-entity node is none.
    for (uint32_t other : {l->n.c, l->n.one_ab, l->n.x}) {
        auto none = lookup_named_individual_entity(l->view, context, l->s.individual_signature, l->id(other));
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }

    // NegativeObjectPropertyAssertion(Q, _:x, b): the anonymous subject only
    // when anonymous individuals are allowed; the named object either way.
    auto root = read_node(l->view, l->id(l->n.negative_assertion));
    ASSERT_TRUE(root.ok());
    const uint32_t x_symbol = individual_symbol(l->s, canonical_key(l->view, l->id(l->n.x)));
    const uint32_t b_symbol = individual_symbol(l->s, canonical_key(l->view, l->id(l->n.b)));
    // `field` is an offset from the root's first field row: 0 is the property, 1 the subject and 2
    // the object. Offset 0 leads to Q, an entity that is no individual, and so gives no symbol
    // even with anonymous individuals allowed.
    struct Case {
        uint64_t field;
        bool anonymous;
        std::optional<uint32_t> expected;
    };
    for (const Case& c : {Case{1, false, std::nullopt}, Case{1, true, x_symbol}, Case{2, false, b_symbol},
                          Case{2, true, b_symbol}, Case{0, true, std::nullopt}}) {
        auto got = resolve_assertion_individual(l->view, context, l->s.individuals, l->s.individual_signature,
                                                root->first_field_row, c.field, c.anonymous, {}, budget);
        ASSERT_TRUE(got.ok()) << outcome(got);
        EXPECT_EQ(*got, c.expected) << c.field << " " << c.anonymous;
    }
}

TEST(NamedClassReaders, ObjectPropertyExpressions) {
    auto l = load();
    const SliceSymbolContext context = l->s.context();
    const uint32_t p = symbol_of(l->s.objects.symbols.values, "object_property:http://x/P");
    const uint32_t inverse_p = symbol_of(l->s.objects.symbols.values, "inverse_object_property:http://x/P");
    // The role table links P to its inverse by symbol ID. The inverse expectations below rest on
    // this row, so it is checked first and fatally.
    ASSERT_EQ(l->s.objects.inverse_role_ids[p], inverse_p);
    NamedClassBudget budget{NamedClassLimits{}};

    auto named = resolve_object_property_role(l->view, context, l->s.objects, l->id(l->n.p), budget);
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(*named, p);
    // Resolving a plain property costs exactly one search of the role domain. The check has to
    // stay right after the first call, because the budget is shared and later calls add to it.
    EXPECT_EQ(budget.work, lib::lookup_work_units(l->s.objects.symbols.values.size()));
    auto inverse = resolve_object_property_role(l->view, context, l->s.objects, l->id(l->n.inverse_p), budget);
    ASSERT_TRUE(inverse.ok());
    EXPECT_EQ(*inverse, inverse_p);

    // Assertions get a different form of answer: the base role P with a flag for the inversion,
    // where the constraint resolver returned the symbol of the inverse role itself.
    auto asserted = resolve_assertion_object_role(l->view, context, l->s.objects, l->id(l->n.inverse_p), budget);
    ASSERT_TRUE(asserted.ok());
    EXPECT_EQ(*asserted, (ObjectRoleReference{p, true}));
    auto plain = resolve_assertion_object_role(l->view, context, l->s.objects, l->id(l->n.p), budget);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, (ObjectRoleReference{p, false}));

    // A class node is an entity of the wrong kind, while the nominal is no entity at all. The two
    // cases have separate messages, and each resolver words the second in its own terms.
    expect_error(resolve_object_property_role(l->view, context, l->s.objects, l->id(l->n.c), budget),
                 "object-property constraint resolved to a different entity kind");
    expect_error(resolve_object_property_role(l->view, context, l->s.objects, l->id(l->n.one_ab), budget),
                 "object-property constraint has an unsupported role expression");
    expect_error(resolve_assertion_object_role(l->view, context, l->s.objects, l->id(l->n.one_ab), budget),
                 "object-property assertion has an unsupported role expression");
    // The symbols are unchanged and only the domain's kind is altered, so the error shows that the
    // kind is checked and not inferred from whether the key is found.
    roles::ObjectRoleSignature other_kind = l->s.objects;
    other_kind.symbols.kind = rules::SymbolDomainKind::data_property;
    expect_error(resolve_object_property_role(l->view, context, other_kind, l->id(l->n.p), budget),
                 "object-property constraint received a non-role domain");
    // P itself is still found in the domain, but the emptied table has no entry for its ID. The
    // resolver has to compare the ID with the table's size before indexing, or it would read past
    // the end.
    roles::ObjectRoleSignature no_inverses = l->s.objects;
    no_inverses.inverse_role_ids.clear();
    expect_error(resolve_object_property_role(l->view, context, no_inverses, l->id(l->n.inverse_p), budget),
                 "object-property role ID is dangling");
}

// Validation admits one level of ObjectInverseOf; anything deeper met again
// is a broken invariant for both resolvers, whatever the depth, and an
// inverse of another shape is no role expression.
TEST(NamedClassReaders, NestedInverseIsAnInvariantError) {
    ReaderNodes n;
    DocumentWriter w = reader_writer(n);
    uint32_t nested = n.inverse_p;
    // `inverse_p` already has one level, so three more wraps make four.
    for (int i = 0; i < 3; ++i) nested = w.object_inverse_of(nested);
    // An axiom refers to the nested expression, so that it is part of the finished document; the
    // two-field form below is tied in likewise.
    w.axiom(w.sub_object_property_of(nested, n.q));
    const uint32_t two_fields =
        w.add(NodeTag::ObjectInverseOf, {DocumentWriter::node(n.p), DocumentWriter::node(n.q)});
    w.axiom(w.sub_object_property_of(two_fields, n.q));
    const EncodedDocument doc = w.finish();
    // The view is taken without validation, since validation would turn this document away and the
    // resolvers' own checks would not be reached.
    const auto view = unchecked_view(doc);
    ReaderSymbols s = reader_symbols(view, {});
    NamedClassBudget budget{NamedClassLimits{}};
    expect_error(resolve_object_property_role(view, s.context(), s.objects, w.node_id(nested), budget),
                 "object-inverse expression no longer has schema-2 shape");
    expect_error(resolve_assertion_object_role(view, s.context(), s.objects, w.node_id(nested), budget),
                 "object-inverse expression no longer has schema-2 shape");
    expect_error(resolve_object_property_role(view, s.context(), s.objects, w.node_id(two_fields), budget),
                 "object-property constraint has an unsupported role expression");
}

TEST(NamedClassReaders, DataPropertiesAndDatatypes) {
    auto l = load();
    const SliceSymbolContext context = l->s.context();
    NamedClassBudget budget{NamedClassLimits{}};
    const rules::SymbolDomain& domain = l->s.data.symbols;
    auto d = resolve_data_property_role(l->view, context, domain, l->id(l->n.d), budget);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, symbol_of(domain.values, "data_property:http://x/d"));
    // As with object properties, an entity of the wrong kind and a node that is no entity are told
    // apart. The third case passes a proper data property with a domain of object roles, which is
    // refused on the domain's kind.
    expect_error(resolve_data_property_role(l->view, context, domain, l->id(l->n.c), budget),
                 "data-property domain resolved to a different entity kind");
    expect_error(resolve_data_property_role(l->view, context, domain, l->id(l->n.one_ab), budget),
                 "data-property domain has an unsupported role expression");
    expect_error(resolve_data_property_role(l->view, context, l->s.objects.symbols, l->id(l->n.d), budget),
                 "data-property domain received a non-data-property domain");
    // The charge is measured as a difference because the budget has been used above. Searching an
    // empty domain still costs one unit, and here the missing key is an error, since a property
    // that was named must have a symbol.
    const uint64_t before_empty = budget.work;
    expect_error(resolve_data_property_role(l->view, context,
                                            rules::SymbolDomain{rules::SymbolDomainKind::data_property, {}},
                                            l->id(l->n.d), budget),
                 "data-property role key is absent");
    EXPECT_EQ(budget.work, before_empty + 1);

    auto integer = resolve_datatype_range_symbol(l->view, context, l->s.data_ranges, l->id(l->n.integer), budget);
    ASSERT_TRUE(integer.ok());
    // The expected value is an optional holding 0, which is not the same as no value: symbol 0 is
    // a real range.
    EXPECT_EQ(*integer, std::optional<uint32_t>(0));
    // A node that is no entity is answered before any search, so the work counter must not move.
    const uint64_t before_none = budget.work;
    auto not_entity = resolve_datatype_range_symbol(l->view, context, l->s.data_ranges, l->id(l->n.one_ab), budget);
    ASSERT_TRUE(not_entity.ok());
    EXPECT_FALSE(not_entity->has_value());
    EXPECT_EQ(budget.work, before_none);
    // This one is a datatype, but one without a symbol in the range domain. That is an error,
    // unlike the nominal above, for which the empty result just says that it is no plain datatype.
    expect_error(resolve_datatype_range_symbol(l->view, context, l->s.data_ranges, l->id(l->n.literal_type), budget),
                 "data-property range datatype is absent from the data-range domain");
    expect_error(resolve_datatype_range_symbol(l->view, context, l->s.data_ranges, l->id(l->n.c), budget),
                 "data-property range entity is not a datatype");

    // Only the bottom property counts. The top property is the other built-in and must not be
    // taken for it.
    for (auto [handle, bottom] : {std::pair{l->n.bottom_d, true}, {l->n.top_d, false}, {l->n.d, false}}) {
        auto got = is_bottom_data_restriction_property(l->view, context, l->id(handle));
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, bottom);
    }
    expect_error(is_bottom_data_restriction_property(l->view, context, l->id(l->n.c)),
                 "data-property restriction resolved to a different entity kind");
    expect_error(is_bottom_data_restriction_property(l->view, context, l->id(l->n.one_ab)),
                 "data-property restriction has an unsupported property expression");
}

TEST(NamedClassReaders, ObjectNominalMembers) {
    auto l = load();
    const SliceSymbolContext context = l->s.context();
    // `work` is the exact charge, one unit for each member visited. In the second row the
    // anonymous member is charged before it ends the walk, hence 2; nodes that are no ObjectOneOf
    // cost nothing.
    struct Case {
        uint32_t handle;
        bool nominal;
        uint64_t work;
    };
    // ObjectOneOf(a, b) visits both; ObjectOneOf(a, _:x) stops at _:x; any
    // other node is not read past its tag.
    for (const Case& c : {Case{l->n.one_ab, true, 2}, Case{l->n.one_ax, false, 2}, Case{l->n.a, false, 0},
                          Case{l->n.class_assertion_ab, false, 0}}) {
        // A new budget for each case, so the charge can be compared with an absolute number.
        NamedClassBudget budget{NamedClassLimits{}};
        auto got = read_object_nominal_members(l->view, context, l->id(c.handle), budget);
        ASSERT_TRUE(got.ok()) << outcome(got);
        EXPECT_EQ(*got, c.nominal);
        EXPECT_EQ(budget.work, c.work);
    }

    ReaderNodes n;
    DocumentWriter w = reader_writer(n);
    // Three variants that differ in where they break off: a proper set with a class in it, one
    // field too many, and a node where a set belongs. The first has the right shape and merely
    // isn't a nominal of named individuals, so it gives false; the other two are errors.
    const uint32_t with_class = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({n.a, n.c})});
    const uint32_t two_fields = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({n.a}), DocumentWriter::set({n.b})});
    const uint32_t not_set = w.add(NodeTag::ObjectOneOf, {DocumentWriter::node(n.a)});
    // Each variant is used as the class of an assertion, so that the finished document contains
    // it.
    for (uint32_t h : {with_class, two_fields, not_set})
        w.axiom(w.add(NodeTag::ClassAssertion, {DocumentWriter::node(h), DocumentWriter::node(n.a), DocumentWriter::set({})}));
    const EncodedDocument doc = w.finish();
    const auto view = unchecked_view(doc);
    ReaderSymbols s = reader_symbols(view, {});
    NamedClassBudget budget{NamedClassLimits{}};
    auto member_class = read_object_nominal_members(view, s.context(), w.node_id(with_class), budget);
    ASSERT_TRUE(member_class.ok()) << outcome(member_class);
    EXPECT_FALSE(*member_class);
    expect_error(read_object_nominal_members(view, s.context(), w.node_id(two_fields), budget),
                 "object nominal no longer has schema-2 shape");
    expect_error(read_object_nominal_members(view, s.context(), w.node_id(not_set), budget),
                 "object nominal individuals did not resolve to a collection");
    NamedClassLimits tight;
    // One unit pays for the first member of ObjectOneOf(a, b) and the second goes over the limit.
    // The charge is made during the walk, so a long member list is cut off partway and not
    // measured afterwards.
    tight.work_units = 1;
    NamedClassBudget small{tight};
    expect_error(read_object_nominal_members(l->view, context, l->id(l->n.one_ab), small),
                 "named-class compilation exceeds its work limit", "NATIVE_ENCODED_RESOURCE_LIMIT");
}

// Rows that validation guaranteed but that are gone or changed shape are
// invariant errors naming the caller's label, never reads past a column.
TEST(NamedClassReaders, DefensiveRereads) {
    auto l = load();
    const SliceSymbolContext context = l->s.context();
    NamedClassBudget budget{NamedClassLimits{}};
    auto root = read_node(l->view, l->id(l->n.class_assertion_ab));
    ASSERT_TRUE(root.ok());
    // Field 0 of the assertion is its class expression and field 2 its annotation set. The set is
    // a present component of another kind, hence "not a node" and not "disappeared".
    auto antecedent = read_named_class_node_field(l->view, root->first_field_row, 0, "subclass antecedent");
    ASSERT_TRUE(antecedent.ok());
    EXPECT_EQ(*antecedent, l->id(l->n.one_ab));
    expect_error(read_named_class_node_field(l->view, root->first_field_row, 2, "subclass antecedent"),
                 "subclass antecedent is not a node");
    // The last row plus an offset of 1 gives exactly `field_count`, the first index past the
    // column.
    expect_error(read_named_class_node_field(l->view, l->view.field_count - 1, 1, "probe"),
                 "validated probe component disappeared");
    // Here the sum would wrap round to row 0, which exists. The overflow has to be caught before
    // the bounds check, because the wrapped index would pass it and yield an unrelated field.
    expect_error(read_named_class_node_field(l->view, UINT64_MAX, 1, "probe"), "probe index overflowed");
    expect_error(expect_validated_component(std::nullopt, "object nominal individual"),
                 "validated object nominal individual component disappeared");
    auto present = expect_validated_component(EncodedComponent{ComponentKind::node, 3, 0}, "x");
    ASSERT_TRUE(present.ok());
    EXPECT_EQ(present->value, 3u);

    // Wraps the resolver so that each case names only what it varies: the first row, the offset,
    // the anonymous flag and the domain. The signature of named individuals stays the same
    // throughout.
    auto individual = [&](uint64_t first, uint64_t field, bool anonymous, const rules::SymbolDomain& domain) {
        return resolve_assertion_individual(l->view, context, domain, l->s.individual_signature, first, field,
                                            anonymous, {}, budget);
    };
    expect_error(individual(l->view.field_count, 0, true, l->s.individuals),
                 "validated individual field component disappeared");
    expect_error(individual(UINT64_MAX, 1, true, l->s.individuals), "individual field index overflowed");
    expect_error(individual(root->first_field_row, 2, true, l->s.individuals),
                 "individual field did not resolve to a node");
    auto negative = read_node(l->view, l->id(l->n.negative_assertion));
    ASSERT_TRUE(negative.ok());
    // The domain is rebuilt without the key of `x`. Once anonymous individuals are allowed, one
    // without a symbol is an error, whereas with the flag off the same field simply gives no
    // result.
    rules::SymbolDomain without_anonymous{rules::SymbolDomainKind::individual, {}};
    for (const auto& v : l->s.individuals.values)
        if (v.key != canonical_key(l->view, l->id(l->n.x))) without_anonymous.values.push_back(v);
    expect_error(individual(negative->first_field_row, 1, true, without_anonymous),
                 "anonymous individual is absent from its semantic symbol domain");
    // The values, including the key of `x`, are all there, so only the changed kind can cause the
    // error.
    rules::SymbolDomain other_kind = l->s.individuals;
    other_kind.kind = rules::SymbolDomainKind::entity;
    expect_error(individual(negative->first_field_row, 1, true, other_kind), "individual lookup domain changed kind");
}

// An anonymous individual renamed by a scope map is found, and digested,
// as the renamed form: the same document written with the target scope.
TEST(NamedClassReaders, ScopeMapsRenameAnonymousIndividuals) {
    // One row that renames scope 7 to scope 9. The source document is stored with 7 and the
    // comparison document with 9, so reading the first through the map should give what the second
    // gives without one.
    const AnonymousScopeMap map{{scope_of(7), scope_of(9)}};
    const std::vector<AnonymousScopeMap> maps{map};
    auto source = load(7, maps);
    auto renamed = load(9);
    const uint32_t x = source->id(source->n.x);
    const std::string renamed_key = canonical_key(renamed->view, renamed->id(renamed->n.x));
    EXPECT_EQ(canonical_key(source->view, x, maps), renamed_key);
    // Without the map the two keys differ, which shows that the equality above comes from the
    // renaming and not from keys that ignore the scope.
    EXPECT_NE(canonical_key(source->view, x), renamed_key);

    NamedClassBudget budget{NamedClassLimits{}};
    auto root = read_node(source->view, source->id(source->n.negative_assertion));
    ASSERT_TRUE(root.ok());
    auto found = resolve_assertion_individual(source->view, source->s.context(), source->s.individuals,
                                              source->s.individual_signature, root->first_field_row, 1, true, maps,
                                              budget);
    ASSERT_TRUE(found.ok()) << outcome(found);
    EXPECT_EQ(*found, std::optional<uint32_t>(individual_symbol(source->s, renamed_key)));
    // The domain was loaded under the maps and holds only the renamed key. Looking up with no maps
    // searches for the key with scope 7 and misses, so a domain and its lookups must use the same
    // maps.
    expect_error(resolve_assertion_individual(source->view, source->s.context(), source->s.individuals,
                                              source->s.individual_signature, root->first_field_row, 1, true, {},
                                              budget),
                 "anonymous individual is absent from its semantic symbol domain");

    for (uint32_t handle : {source->n.negative_assertion, source->n.inverse_assertion}) {
        const uint32_t s_root = source->id(handle);
        // Handles belong to the writer that made them, so the matching handle is picked from the
        // second document and converted there.
        const uint32_t r_root = renamed->id(handle == source->n.negative_assertion ? renamed->n.negative_assertion
                                                                                      : renamed->n.inverse_assertion);
        NamedClassBudget b{NamedClassLimits{}};
        auto mapped = canonical_annotated_root_digest_named_class(source->view, s_root, maps, b);
        auto unmapped = canonical_annotated_root_digest_named_class(source->view, s_root, {}, b);
        auto target = canonical_annotated_root_digest_named_class(renamed->view, r_root, {}, b);
        ASSERT_TRUE(mapped.ok() && unmapped.ok() && target.ok());
        EXPECT_EQ(*mapped, *target);
        // If the root did not depend on the scope, the equality above would hold trivially; the
        // unmapped digest has to differ for it to mean anything.
        EXPECT_NE(*unmapped, *target);
        // The node digest is a separate function that takes the same maps, so it is checked to
        // follow the renaming too.
        auto node_mapped = canonical_node_digest_named_class(source->view, s_root, maps, b);
        auto node_target = canonical_node_digest_named_class(renamed->view, r_root, {}, b);
        ASSERT_TRUE(node_mapped.ok() && node_target.ok());
        EXPECT_EQ(*node_mapped, *node_target);

        // A caller that passes no maps keeps its bytes: the digest of the
        // root written without its annotations and without renaming.
        NamedClassCanonicalBudget canonical{b};
        auto plain = canonical_annotated_root_digest(source->view, s_root, canonical);
        auto bytes = write_annotation_free_root(source->view, s_root, {}, canonical);
        ASSERT_TRUE(plain.ok() && bytes.ok());
        // Ties the digest to its definition: SHA-256 over the bytes of the annotation-free root.
        // The last line then shows that passing empty maps and passing none are the same thing.
        EXPECT_EQ(*plain, common::sha256_digest(std::span<const uint8_t>(*bytes)));
        EXPECT_EQ(*plain, *unmapped);
    }
}

TEST(NamedClassSignatures, DeclaredSignatures) {
    using symbols::DeclaredEntityRecord;
    // The first class is listed twice, and "classes" and "Class" are near misses: the kind must
    // match as a whole and in case.
    const std::vector<DeclaredEntityRecord> declared{
        {"class", "http://x/A", 7}, {"named_individual", "http://x/a", 5}, {"class", "http://x/B", 3},
        {"class", "http://x/A", 7}, {"classes", "http://x/C", 1},           {"Class", "http://x/D", 2}};
    NamedClassBudget budget{NamedClassLimits{}};
    auto classes = build_declared_class_signature(declared, budget);
    ASSERT_TRUE(classes.ok());
    // The records give the IDs 7, 3, 7; the signature is sorted and holds each ID once.
    EXPECT_EQ(*classes, (std::vector<uint32_t>{3, 7}));
    // Six units for the six records plus 3 * 2 for the three class IDs. The owned bytes are 3 * 4
    // = 12, not 8, so the charge counts the IDs before the duplicate is dropped.
    EXPECT_EQ(budget.work, 6u + 3u * 2u);
    EXPECT_EQ(budget.owned, 12u);
    auto individuals = build_declared_individual_signature(declared, budget);
    ASSERT_TRUE(individuals.ok());
    EXPECT_EQ(*individuals, (std::vector<uint32_t>{5}));

    NamedClassBudget empty_budget{NamedClassLimits{}};
    auto none = build_declared_class_signature({}, empty_budget);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // Empty input is charged nothing, neither work nor bytes.
    EXPECT_EQ(empty_budget.work, 0u);
    EXPECT_EQ(empty_budget.owned, 0u);
}

TEST(NamedClassSignatures, BuiltinLookups) {
    auto symbol = [](std::string_view display, uint32_t id) {
        return rules::SymbolValue{std::string("k") + std::to_string(id), std::string(display), id, false, false};
    };
    // Thing appears twice, under IDs 2 and 3. The lookup is by display and gives the first match,
    // so the expected ID is 2.
    const std::vector<rules::SymbolValue> classes{symbol("class:http://x/C", 0), symbol(kNothingDisplay, 1),
                                                  symbol(kThingDisplay, 2), symbol(kThingDisplay, 3)};
    // Pins the lengths of the constants. A character lost from one of them would make the exact
    // comparison fail for each real symbol.
    ASSERT_EQ(kThingDisplay.size(), 41u);
    ASSERT_EQ(kNothingDisplay.size(), 43u);
    ASSERT_EQ(kRdfsLiteralDisplay.size(), 53u);
    auto thing = find_required_builtin_class(classes, kThingDisplay);
    ASSERT_TRUE(thing.ok());
    EXPECT_EQ(*thing, 2u);
    auto nothing = find_required_builtin_class(classes, kNothingDisplay);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(*nothing, 1u);
    const std::vector<rules::SymbolValue> without_nothing{classes[0], classes[2]};
    expect_error(find_required_builtin_class(without_nothing, kNothingDisplay),
                 "named-class signature is missing a required built-in class");
    // A display that only begins like the built-in's is not it.
    const std::vector<rules::SymbolValue> longer{symbol(std::string(kThingDisplay) + "s", 0)};
    expect_error(find_required_builtin_class(longer, kThingDisplay),
                 "named-class signature is missing a required built-in class");

    const std::vector<rules::SymbolValue> ranges{symbol("datatype:http://www.w3.org/2001/XMLSchema#integer", 0),
                                                 symbol(kRdfsLiteralDisplay, 1)};
    auto universal = find_universal_data_range(ranges);
    ASSERT_TRUE(universal.ok());
    EXPECT_EQ(*universal, 1u);
    // The first symbol alone is the integer datatype, so the range that covers all data values is
    // missing, which is an error like a missing built-in class.
    expect_error(find_universal_data_range(std::span(ranges).first(1)),
                 "data-range signature is missing the universal data range");
}

TEST(NamedClassSignatures, CompiledRootIdentities) {
    std::vector<Digest> identities;
    uint64_t count = 0;
    NamedClassBudget budget{NamedClassLimits{}};
    Digest d{};
    d[0] = 1;
    ASSERT_TRUE(push_compiled_root_identity(identities, count, d, budget).ok());
    EXPECT_EQ(count, 1u);
    // Each identity is charged as the 32 bytes of its digest.
    EXPECT_EQ(budget.owned, 32u);
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0], d);

    // With the counter at its maximum the call fails before anything is stored, so the list keeps
    // its single entry.
    uint64_t full = UINT64_MAX;
    expect_error(push_compiled_root_identity(identities, full, d, budget), "named-class compiled-root count overflowed",
                 "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_EQ(identities.size(), 1u);
    // The count moves before the owned-byte charge is made.
    NamedClassLimits tight;
    // One digest of 32 bytes fits into 40, a second would make 64.
    tight.owned_bytes = 40;
    NamedClassBudget small{tight};
    uint64_t counted = 0;
    ASSERT_TRUE(push_compiled_root_identity(identities, counted, d, small).ok());
    expect_error(push_compiled_root_identity(identities, counted, d, small),
                 "named-class compilation exceeds its owned-byte limit", "NATIVE_ENCODED_RESOURCE_LIMIT");
    EXPECT_EQ(counted, 2u);
    // The second digest is stored although its charge failed. Nothing is rolled back, so list and
    // count still agree with each other, but both already include the refused root.
    EXPECT_EQ(identities.size(), 2u);
}

TEST(NamedClassSignatures, SemanticEvidenceVisits) {
    // One byte for each of four IDs. IDs count from 1, so ID 2 uses `bitmap[1]`; both 0 and 5 are
    // out of range and are rejected before the bitmap is touched.
    std::vector<uint8_t> bitmap(4, 0);
    SemanticEvidenceStack stack;
    stack.capacity = 3;
    expect_error(walk_semantic_evidence(0, false, bitmap, 4, stack), "semantic-evidence child ID is dangling");
    expect_error(walk_semantic_evidence(5, false, bitmap, 4, stack), "semantic-evidence child ID is dangling");
    ASSERT_TRUE(walk_semantic_evidence(2, false, bitmap, 4, stack).ok());
    // The repeated visit with the same flag succeeds without a new entry. With the other flag the
    // same ID counts as a separate visit and is pushed once more.
    ASSERT_TRUE(walk_semantic_evidence(2, false, bitmap, 4, stack).ok());
    ASSERT_TRUE(walk_semantic_evidence(2, true, bitmap, 4, stack).ok());
    EXPECT_EQ(stack.entries, (std::vector<SemanticEvidenceEntry>{{2, false}, {2, true}}));
    // The two flags have a bit each: false sets 1 and true sets 2, so after both visits the byte
    // is 3.
    EXPECT_EQ(bitmap[1], 3u);
    // The third entry fills the stack to its capacity, so the next new visit must fail.
    ASSERT_TRUE(walk_semantic_evidence(4, true, bitmap, 4, stack).ok());
    expect_error(walk_semantic_evidence(1, false, bitmap, 4, stack), "semantic-evidence bounded stack overflowed");
    // The bit was set before the stack was found to be full. ID 1 is thus marked as visited
    // without having an entry, and a repeated call would skip it; after this error the walk can't
    // be resumed on the same bitmap.
    EXPECT_EQ(bitmap[0], 1u);
    EXPECT_EQ(stack.entries.size(), 3u);
}

TEST(NamedClassSmallChecks, NeighboursCountsAndSearches) {
    using V = std::vector<uint32_t>;
    // The order has to be strict, so equal neighbours count as a violation just as a descent does.
    // Lists with no neighbours, empty or of one ID, pass.
    for (auto [ids, violated] : {std::pair{V{3, 3}, true}, {V{4, 2}, true}, {V{2, 4}, false}, {V{}, false},
                                 {V{9}, false}, {V{1, 2, 2}, true}}) {
        EXPECT_EQ(ids_not_ascending_same_individual(ids), violated);
        EXPECT_EQ(ids_not_ascending_class_operands(ids), violated);
    }
    const std::vector<std::string> texts{"a", "ab", "b"};
    EXPECT_FALSE(keys_not_ascending_negative_facts(texts));
    EXPECT_TRUE(keys_not_ascending_scalar_predicates(std::vector<std::string>{"ab", "a"}));
    // The first key is a prefix of the second but not equal to it. Only the last two are
    // duplicates, and cutting the list to two keys removes the finding.
    const std::vector<StructuralKey> keys{{1}, {1, 2}, {1, 2}};
    EXPECT_TRUE(has_adjacent_equal_keys_class_definition(keys));
    EXPECT_FALSE(has_adjacent_equal_range_keys(std::span(keys).first(2)));
    using P = std::pair<uint32_t, uint32_t>;
    // A conflict is one first value with two different second values. An exact repeat is none, and
    // neither is {2, 2} after {1, 2}, which shares only the second value.
    EXPECT_TRUE(has_conflicting_adjacent_pairs(std::vector<P>{{1, 2}, {1, 3}}));
    EXPECT_FALSE(has_conflicting_adjacent_pairs(std::vector<P>{{1, 2}, {1, 2}, {2, 2}}));
    // Counts the runs of equal neighbours: {1, 1} twice, then {1, 2}, then {2, 2}, which makes 3.
    // Equal keys that are not side by side would be counted again, so the input has to be grouped.
    EXPECT_EQ(count_distinct_adjacent_keys(std::span<const P>(std::vector<P>{{1, 1}, {1, 1}, {1, 2}, {2, 2}}),
                                           [](const P& p) { return p; }),
              3u);

    const std::vector<ObjectNominalBinding> bindings{{4, {1, 2}}, {6, {1, 2, 3}}};
    // With no ID in the set the count is 7. A bound ID in the set adds the number of its members:
    // 7 + 2 = 9 for ID 4, and 7 + 2 + 3 = 12 for both. IDs 1 and 8 have no binding and add
    // nothing.
    for (auto [set, count] : {std::pair{V{}, 7u}, {V{4}, 9u}, {V{1, 4, 8}, 9u}, {V{4, 6}, 12u}}) {
        auto got = object_nominal_clause_count(bindings, set);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, count);
    }
    // Only the class ID is compared: two bindings for ID 4 clash although their members differ.
    EXPECT_TRUE(has_adjacent_equal_nominal_classes(std::vector<ObjectNominalBinding>{{4, {1}}, {4, {2}}}));
    auto definitions = datatype_definition_clause_count(std::vector<DatatypeDefinitionLiterals>{
        {{1, false}, {1, false}}, {{1, false}, {1, true}}, {{2, false}, {3, false}}});
    ASSERT_TRUE(definitions.ok());
    EXPECT_EQ(*definitions, 4u);

    NamedClassBudget budget{NamedClassLimits{}};
    // The search of an empty table costs one unit and is charged even though it fails.
    expect_error(find_data_value_symbol_id(budget, {}, "k"), "source literal data identity disappeared");
    EXPECT_EQ(budget.work, 1u);
    const std::vector<rules::SymbolValue> values{{"a", "", 0, false, false}, {"b", "", 1, false, false}};
    auto b = find_data_value_symbol_id(budget, values, "b");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 1u);

    // Entries 1 and 2 keep the default polarity, which the lookups below treat as positive. Node 9
    // is in all three, so the requested polarity and then the list order decide: positive gives
    // entry 1, not 2.
    std::vector<GeneratedClassDefinition> generated(3);
    generated[0].source_nodes = {5, 9};
    generated[0].polarity = DefinitionPolarity::negative;
    generated[1].source_nodes = {2, 9};
    generated[2].source_nodes = {9};
    EXPECT_EQ(find_record_of_kind_with_member(generated, 9, DefinitionPolarity::positive), &generated[1]);
    EXPECT_EQ(find_record_of_kind_with_member(generated, 9, DefinitionPolarity::negative), &generated[0]);
    // Node 3 lies between listed IDs but is in no definition, and the result is a null pointer
    // that callers have to test.
    EXPECT_EQ(find_record_of_kind_with_member(generated, 3, DefinitionPolarity::positive), nullptr);
    EXPECT_TRUE(generated_definitions_equal(generated, generated));
    std::vector<GeneratedClassDefinition> changed = generated;
    // The only change is one operand in the last entry, so the comparison must go through the
    // whole list and look at operands as well as keys and nodes.
    changed[2].operands.push_back(LiteralOperand{ClassLiteral{ClassLiteralKind::nominal, 4, 4, false, false}});
    EXPECT_FALSE(generated_definitions_equal(generated, changed));
}

}  // namespace named_class_readers_test
}  // namespace tarnwick::encoded::named_classes::testing
