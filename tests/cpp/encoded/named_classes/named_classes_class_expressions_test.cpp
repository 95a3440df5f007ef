// The class-expression compiler and the data-range compiler over a table of
// expressions whose compiled forms are known: negation pushed inwards,
// cardinalities rewritten, keys equal to the canonical bytes of the written
// expression they stand for, none for what the slice cannot compile, and
// the charges and limits the compilers must respect.
#include <gtest/gtest.h>

#include <algorithm>

#include "named_classes_compiler_cases.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_expressions_test {

using class_expressions::CardinalityShape;
using class_expressions::QuantifierShape;
using class_expressions::RestrictionShape;
using class_expressions::compile_class_expression;
using class_expressions::compile_data_restriction_filler;
using class_expressions::compile_object_restriction_filler;
using class_expressions::min_max_cardinality_shape;
using data_ranges::compile_recursive_data_range;
using data_ranges::normalize_data_boolean_expression;

// The table and its document are built on the first call and then shared, as a function-local
// static. Callers get a const reference, so no test can change the rows another test reads.
const CompilerCases& shared_cases() {
    static const CompilerCases cases;
    return cases;
}

// Each line returned by run belongs to the case at the same position. Its text up to the first
// space is the compiled form, which is compared whole. Further fields such as the key and the
// event count follow after spaces. A line without a space is compared in full, since find then
// gives npos.
TEST(NamedClassExpressionCompiler, TableOfForms) {
    const CompilerCases& t = shared_cases();
    const std::vector<std::string> lines = t.run(t.doc.view());
    // This must stop the test rather than just record a failure, because the loop uses the
    // position in lines as an index into the cases.
    ASSERT_EQ(lines.size(), t.cases.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const CompileCase& k = t.cases[i];
        const std::string& line = lines[i];
        EXPECT_EQ(line.substr(0, line.find(' ')), k.expected) << k.name << ": " << line;
        // Only rows that name a written counterpart make a claim about their key. The others are
        // checked by form alone.
        if (k.same_key_as) {
            EXPECT_NE(line.find(" key=written"), std::string::npos) << k.name << ": " << line;
        }
    }
}

// A cardinality the 32-bit scalars cannot carry yields none and is counted
// once; one that fits yields a term and no event.
TEST(NamedClassExpressionCompiler, CardinalityOverflowIsCountedOnce) {
    const CompilerCases& t = shared_cases();
    const std::vector<std::string> lines = t.run(t.doc.view());
    // The first six rows must report an event and the last two must not. "at least the largest"
    // shows that the largest number is not refused by itself: as a minimum it still fits, while as
    // a maximum or an exact count it does not.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"at most the largest", "events=1"},
        {"at most the largest negated", "events=1"},
        {"exactly the largest", "events=1"},
        {"cardinality of 2^32", "events=1"},
        {"data at most the largest", "events=1"},
        {"data cardinality of a six-byte magnitude", "events=1"},
        {"at least the largest", "events=0"},
        {"exactly two", "events=0"},
    };
    // Rows are found by name, so the table may be reordered freely.
    for (const auto& [name, events] : expected) {
        bool found = false;
        for (size_t i = 0; i < t.cases.size(); ++i) {
            if (t.cases[i].name != name) continue;
            found = true;
            EXPECT_NE(lines[i].find(events), std::string::npos) << name << ": " << lines[i];
        }
        // Without this check, renaming a case in the table would make its row here pass silently,
        // since the inner loop would match nothing.
        EXPECT_TRUE(found) << name;
    }
}

TEST(NamedClassExpressionCompiler, KeysOfRewrittenForms) {
    const CompilerCases& t = shared_cases();
    const SliceSymbolContext context = t.doc.context();
    NamedClassBudget budget{NamedClassLimits{}};
    const CompilerDocument& d = t.doc;
    // ¬A: [32][1][LEB128 length][A's canonical bytes] with one complement seed.
    auto not_a = compile_class_expression(d.view(), context, d.objects(), d.data(), d.node(t.a), true,
                                          ClassPolarity::positive, 0, {}, budget);
    // Two layers are checked: ok() rules out an error, and the optional inside rules out none.
    // Dereferencing twice below needs both.
    ASSERT_TRUE(not_a.ok() && *not_a);
    const auto& atomic = std::get<AtomicLiteralTerm>((*not_a)->form);
    const StructuralKey a_key = d.key(t.a);
    // The length is written as a single byte, which is valid LEB128 only while A's key is shorter
    // than 128 bytes. A longer IRI in the shared table would need a continuation byte here.
    StructuralKey expected = {32, 1, static_cast<uint8_t>(a_key.size())};
    expected.insert(expected.end(), a_key.begin(), a_key.end());
    EXPECT_EQ(atomic.key, expected);
    ASSERT_EQ(atomic.seeds.size(), 1u);
    EXPECT_TRUE(atomic.seeds[0].display.starts_with("ObjectComplementOf:"));
    // Only the length of what follows the prefix is checked, 64 characters, and not its content.
    EXPECT_EQ(atomic.seeds[0].display.size(), std::string("ObjectComplementOf:").size() + 64);
    // ¬owl:Thing is the positive owl:Nothing with no seed.
    auto not_thing = compile_class_expression(d.view(), context, d.objects(), d.data(), d.node(t.thing), true,
                                              ClassPolarity::positive, 0, {}, budget);
    ASSERT_TRUE(not_thing.ok() && *not_thing);
    EXPECT_TRUE(std::get<AtomicLiteralTerm>((*not_thing)->form).seeds.empty());
    // The complement has been absorbed into the choice of symbol, so the literal itself must not
    // carry a negation as well. With both, the term would mean owl:Thing again.
    EXPECT_FALSE(std::get<AtomicLiteralTerm>((*not_thing)->form).literal.negated);
}

// A has-value restriction compiles to a quantifier over a one-value enumeration. Both polarities
// are run because negation moves onto the enumeration, which then needs a second seed for its
// complement.
TEST(NamedClassExpressionCompiler, DataHasValueSeeds) {
    const CompilerCases& t = shared_cases();
    const SliceSymbolContext context = t.doc.context();
    for (bool negated : {false, true}) {
        // A new budget for each polarity keeps the charges of the first compilation out of the
        // second.
        NamedClassBudget budget{NamedClassLimits{}};
        const uint32_t node = t.has_value_five;
        auto term = compile_class_expression(t.doc.view(), context, t.doc.objects(), t.doc.data(), t.doc.node(node),
                                             negated, ClassPolarity::positive, 0, {}, budget);
        ASSERT_TRUE(term.ok() && *term);
        const auto& quantifier = std::get<DataQuantifierTerm>((*term)->form);
        const auto& range = std::get<AtomicDataRange>(quantifier.range.form);
        EXPECT_EQ(range.mode, AtomicRangeMode::synthetic);
        // The enumeration's seed stays under negation, because the complement is stated in terms
        // of it. The order is fixed too: the inner expression comes first and its complement
        // second.
        ASSERT_EQ(range.seeds.size(), negated ? 2u : 1u);
        EXPECT_TRUE(range.seeds[0].display.starts_with("DataOneOf:"));
        if (negated) {
            EXPECT_TRUE(range.seeds[1].display.starts_with("DataComplementOf:"));
        }
        // The first key byte tells which written expression the key stands for: 24 for the
        // enumeration and 23 for the complement wrapped around it.
        EXPECT_EQ(range.key.front(), negated ? 23 : 24);
    }
}

// The rows of the cardinality table that never reach the compiler through a
// document, because the normaliser reduces them to built-ins first.
TEST(NamedClassExpressionCompiler, CardinalityRewriteTable) {
    // The expected text is a small notation made by the loop below: none, some or all for
    // quantifiers with ¬ when the filler is complemented, and min or max followed by the resulting
    // number.
    struct Row {
        bool maximum, negated;
        uint32_t n;
        std::string expected;
    };
    // Negation swaps the bound and shifts the number by one: not at least 5 is at most 4, and not
    // at most 7 is at least 8. Where the result would be at least 1 or at most 0, a quantifier
    // replaces it. Not at most 4294967295 would need 2^32, so it yields none, whereas not at most
    // 4294967294 just fits as min4294967295.
    const std::vector<Row> rows = {
        {false, false, 0, "none"},
        {false, true, 0, "error: complemented zero minimum did not reduce to a builtin"},
        {false, false, 1, "some"},
        {false, true, 1, "all ¬"},
        {false, false, 5, "min5"},
        {false, true, 5, "max4"},
        {true, false, 0, "all ¬"},
        {true, true, 0, "some"},
        {true, false, 7, "max7"},
        {true, true, 7, "min8"},
        {true, false, 4294967295u, "none"},
        {true, true, 4294967295u, "none"},
        {true, true, 4294967294u, "min4294967295"},
    };
    for (const Row& row : rows) {
        // The event count is checked for each row, so each row needs its own counter starting at
        // zero.
        NamedClassBudget budget{NamedClassLimits{}};
        // This encodes the number as written in the row. When the rewrite changes the number, the
        // shape must carry a new encoding instead, which is checked further down.
        auto scalar = encode_cardinality_scalar(row.n, budget);
        ASSERT_TRUE(scalar.ok());
        auto shape = min_max_cardinality_shape(row.maximum, row.negated, row.n, std::move(*scalar), false, budget);
        // The result is unwrapped from the outside in: error, then none, then the variant. The
        // order matters, since dereferencing the shape is valid only after both earlier tests have
        // failed.
        std::string text;
        if (!shape.ok()) text = "error: " + shape.error().message;
        else if (!*shape) text = "none";
        else if (const auto* q = std::get_if<QuantifierShape>(&**shape))
            text = std::string(q->universal ? "all" : "some") + (q->negate_filler ? " ¬" : "");
        else {
            const auto& c = std::get<CardinalityShape>(**shape);
            text = (c.at_most ? "max" : "min") + std::to_string(c.n);
            // The comparison encoding is charged to a separate budget, so that it cannot disturb
            // the event count of the budget under test.
            NamedClassBudget scratch{NamedClassLimits{}};
            auto bytes = encode_cardinality_scalar(c.n, scratch);
            ASSERT_TRUE(bytes.ok());
            // The shape states its number twice, as an integer and as encoded bytes, and the two
            // must agree after a rewrite. For the negated minimum of 5 the bytes must encode 4,
            // not the 5 passed in.
            EXPECT_EQ(c.cardinality, *bytes) << text;
        }
        EXPECT_EQ(text, row.expected) << row.maximum << row.negated << row.n;
        // The event count separates two kinds of none. A minimum of zero says nothing and is no
        // event, while a maximum of 4294967295 is an overflow and counts once.
        EXPECT_EQ(budget.overflow_events, row.n == 4294967295u && row.maximum ? 1u : 0u) << row.expected;
    }
    NamedClassBudget budget{NamedClassLimits{}};
    // The last flag selects the data wording of the error. The encoded zero is passed in directly,
    // as the call is expected to fail on the complemented zero minimum.
    auto data = min_max_cardinality_shape(false, true, 0, {0}, true, budget);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(data.error().message, "complemented zero data minimum did not reduce to a builtin");
}

// The data filler compiler says none for two reasons: the range has no
// compiled form, or a number restriction ranges over the empty range. A
// quantifier over the empty range is kept.
TEST(NamedClassExpressionCompiler, DataFillerNoneHasTwoReasons) {
    CompilerDocument d;
    const uint32_t p = d.entity("data_property", "http://x/P");
    const uint32_t dt = d.entity("datatype", "http://x/D");
    const uint32_t e = d.entity("datatype", "http://x/E");
    const uint32_t literal_type = d.entity("datatype", kRdfsLiteralIri);
    // rdfs:Literal contains all data values, so its complement is the empty range.
    const uint32_t empty = d.rooted_range(p, d.one(T::DataComplementOf, literal_type));
    // Flattening the inner intersection into the outer one gives D, D, E, so the repeat appears
    // only after flattening and cannot be caught by looking at the written operands alone.
    const uint32_t repeated = d.rooted_range(p, d.set_of(T::DataIntersectionOf, {dt, d.set_of(T::DataIntersectionOf, {dt, e})}));
    // A class where a data range belongs: never rooted, so the document
    // stays valid, but the filler compiler may still be handed it.
    const uint32_t uncompiled = d.entity("class", "http://x/A");
    // All nodes are added before this call, and the document's context and view are taken only
    // after it.
    d.finish();
    const SliceSymbolContext context = d.context();
    const uint32_t property_id = 0;
    // Each call gets a fresh budget, so the expectations do not depend on their order. The depth
    // argument is 1 because a filler sits one level below the restriction that holds it.
    auto run = [&](uint32_t range, RestrictionShape shape) {
        NamedClassBudget budget{NamedClassLimits{}};
        return d.render(compile_data_restriction_filler(d.view(), context, d.node(p), property_id, d.node(range), 1,
                                                        std::move(shape), {}, budget));
    };
    // The first two fields give the same number as encoded bytes and as an integer, and the last
    // one is the at-most flag. These are functions rather than values because run moves its shape
    // away, so each call needs a new one.
    auto at_least = [] { return RestrictionShape(CardinalityShape{{2}, 2, false}); };
    auto at_most = [] { return RestrictionShape(CardinalityShape{{2}, 2, true}); };
    EXPECT_EQ(run(empty, at_least()), "none");
    EXPECT_EQ(run(empty, at_most()), "none");
    // The same empty range as in the two calls above now gives a term, so it is the number
    // restriction that turns it into none and not the range.
    EXPECT_EQ(run(empty, QuantifierShape{false, false}), "dsome(P,¬Literal)");
    EXPECT_EQ(run(uncompiled, at_least()), "none");
    // Here the quantifier is none as well, unlike over the empty range. This tells a range without
    // a compiled form apart from one that is merely empty.
    EXPECT_EQ(run(uncompiled, QuantifierShape{false, false}), "none");
    // A repeat brought in by flattening is kept once.
    EXPECT_EQ(run(repeated, at_least()), "dmin2(P,dand(D,E))");
    EXPECT_EQ(run(repeated, QuantifierShape{false, false}), "dsome(P,dand(D,E))");
    EXPECT_EQ(run(dt, at_least()), "dmin2(P,D)");
    // Both flags are set: the quantifier is universal and the complement falls on the filler D,
    // leaving the property as it was.
    EXPECT_EQ(run(dt, QuantifierShape{true, true}), "dall(P,¬D)");
}

TEST(NamedClassExpressionCompiler, DepthLimitOfComplementChains) {
    CompilerDocument d;
    const uint32_t a = d.entity("class", "http://x/A");
    uint32_t chain = a;
    std::vector<uint32_t> levels;
    // Entry k of levels holds k + 1 complements around A, so index 511 is the chain of 512 and
    // index 512 the chain of 513.
    for (int level = 0; level < 513; ++level) {
        chain = d.one(T::ObjectComplementOf, chain);
        levels.push_back(chain);
    }
    d.rooted(levels[511]);
    d.rooted(levels[512]);
    d.finish();
    for (const size_t count : {size_t{512}, size_t{513}}) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto term = compile_class_expression(d.view(), d.context(), d.objects(), d.data(), d.node(levels[count - 1]),
                                             false, ClassPolarity::positive, 0, {}, budget);
        if (count == 512) {
            // An even number of complements cancels out, so 512 of them leave plain A and no trace
            // of the chain in the term.
            EXPECT_EQ(d.render(term), "A");
            // One work unit per peeled complement, and the normaliser's.
            EXPECT_GE(budget.work, 512u);
        } else {
            // The 513th complement is refused on depth even though the chain would reduce to a
            // simple ¬A: the limit applies to the written nesting and not to the result.
            EXPECT_EQ(d.render(term), "error: named-class class-expression depth exceeds its limit");
        }
    }
}

// The deepest admitted nesting of Booleans and restriction fillers compiles
// on the compiler's own stack; one level more is refused by name. Most
// levels are Booleans: every restriction makes the normaliser walk what is
// below it again, so a tower of restrictions alone would test its patience
// rather than the compiler's stack.
TEST(NamedClassExpressionCompiler, DeepestNestingOfFillersAndBooleans) {
    CompilerDocument d;
    const uint32_t a = d.entity("class", "http://x/A");
    const uint32_t b = d.entity("class", "http://x/B");
    const uint32_t c = d.entity("class", "http://x/C");
    const uint32_t r = d.entity("object_property", "http://x/R");
    uint32_t expression = a;
    // The innermost class sits at depth 512 below the outermost expression.
    for (int level = 0; level < 512; ++level) {
        // Levels 0, 16 and so on up to 496 give 32 restrictions. The odd levels are unions and the
        // remaining even ones intersections, so no Boolean sits directly inside another of its own
        // kind. Level 511 is odd, which makes the outermost expression a union.
        if (level % 16 == 0) expression = d.two(T::ObjectSomeValuesFrom, r, expression);
        else if (level % 2 == 1) expression = d.set_of(T::ObjectUnionOf, {b, expression});
        else expression = d.set_of(T::ObjectIntersectionOf, {c, expression});
    }
    d.rooted(expression);
    d.finish();
    const SliceSymbolContext context = d.context();
    // The same expression is compiled twice and only the starting depth changes. From 0 the
    // innermost class lies at depth 512, which is admitted. From 1 it lies at 513, which is not.
    for (uint64_t start : {uint64_t{0}, uint64_t{1}}) {
        NamedClassBudget budget{NamedClassLimits{}};
        // Negation is switched on only for the run that succeeds, so that the polarity is also
        // carried through the full depth.
        auto term = compile_class_expression(d.view(), context, d.objects(), d.data(), d.node(expression), start == 0,
                                             ClassPolarity::positive, start, {}, budget);
        if (start == 0) {
            ASSERT_TRUE(term.ok()) << term.error().message;
            ASSERT_TRUE(*term);
            // The outermost union, negated, is an intersection with ¬B.
            const auto* boolean = std::get_if<ClassBooleanTerm>(&(*term)->form);
            ASSERT_NE(boolean, nullptr);
            EXPECT_TRUE(boolean->intersection);
            // The operand is searched for rather than read by position, so the test makes no claim
            // about operand order.
            EXPECT_TRUE(std::any_of(boolean->operands.begin(), boolean->operands.end(),
                                    [&](const NormalizedClassTerm& t) { return d.render(t) == "¬B"; }));
        } else {
            ASSERT_FALSE(term.ok());
            // The reducibility check of the outermost restriction meets the
            // too-deep class first.
            EXPECT_EQ(term.error().message, "named-class reducible-expression depth exceeds its limit");
            // The code marks this as a limit being reached, so that callers can tell it from a
            // broken invariant without reading the message.
            EXPECT_EQ(term.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        }
    }
}

TEST(NamedClassDataRangeCompiler, DepthLimitOfOne) {
    CompilerDocument d;
    const uint32_t p = d.entity("data_property", "http://x/P");
    const uint32_t dt = d.entity("datatype", "http://x/D");
    const uint32_t once = d.rooted_range(p, d.one(T::DataComplementOf, dt));
    const uint32_t twice = d.rooted_range(p, d.one(T::DataComplementOf, once));
    d.finish();
    // Lowering the limit to 1 lets two nested complements show the boundary. In the first range D
    // lies at depth 1 and passes; in the second it lies at depth 2 and is refused. Both
    // compilations share one budget, and the refusal comes from depth and not from charges.
    NamedClassLimits limits;
    limits.expression_depth = 1;
    NamedClassBudget budget{limits};
    auto one = compile_recursive_data_range(d.view(), d.context(), d.node(once), false, 0, {}, budget);
    EXPECT_EQ(d.render(one), "¬D");
    auto two = compile_recursive_data_range(d.view(), d.context(), d.node(twice), false, 0, {}, budget);
    EXPECT_EQ(d.render(two), "error: named-class data-range depth exceeds its limit");
}

// The union is compiled negated, so by De Morgan it becomes an intersection with the complement
// pushed onto each operand. Each operand then carries the seeds for its own atom.
TEST(NamedClassDataRangeCompiler, SeedsOfAtoms) {
    const CompilerCases& t = shared_cases();
    NamedClassBudget budget{NamedClassLimits{}};
    const uint32_t union_node = t.union_d_five;
    auto range = compile_recursive_data_range(t.doc.view(), t.doc.context(), t.doc.node(union_node), true, 0, {}, budget);
    ASSERT_TRUE(range.ok() && *range);
    const auto& boolean = std::get<BooleanDataRange>((*range)->form);
    EXPECT_TRUE(boolean.intersection);
    ASSERT_EQ(boolean.operands.size(), 2u);
    // The operands are read by position: the named datatype first and the enumeration second.
    const auto& named = std::get<AtomicDataRange>(boolean.operands[0].form);
    const auto& one_of = std::get<AtomicDataRange>(boolean.operands[1].form);
    ASSERT_EQ(named.seeds.size(), 1u);  // only its complement's
    EXPECT_TRUE(named.seeds[0].display.starts_with("DataComplementOf:"));
    // An enumeration has no name of its own to refer to, so it needs a seed for itself before the
    // one for its complement. The named datatype above needs only the latter.
    ASSERT_EQ(one_of.seeds.size(), 2u);
    EXPECT_TRUE(one_of.seeds[0].display.starts_with("DataOneOf:"));
    EXPECT_TRUE(one_of.seeds[1].display.starts_with("DataComplementOf:"));
}

TEST(NamedClassDataRangeCompiler, FlatBooleanNormalisation) {
    CompilerDocument d;
    const uint32_t p = d.entity("data_property", "http://x/P");
    const uint32_t dt = d.entity("datatype", "http://x/D");
    const uint32_t e = d.entity("datatype", "http://x/E");
    const uint32_t f = d.entity("datatype", "http://x/F");
    const uint32_t literal_type = d.entity("datatype", kRdfsLiteralIri);
    // The complement of a union turns into an intersection of complements, which is still flat.
    const uint32_t complemented_union = d.rooted_range(p, d.one(T::DataComplementOf, d.set_of(T::DataUnionOf, {dt, e})));
    // An intersection holding a union cannot be written as one flat list of literals, so this one
    // is expected to yield none.
    const uint32_t mixed = d.rooted_range(p, d.set_of(T::DataIntersectionOf, {dt, d.set_of(T::DataUnionOf, {e, f})}));
    // Nested operators of the same kind can be merged, so this one becomes a single list of three.
    const uint32_t nested = d.rooted_range(p, d.set_of(T::DataIntersectionOf, {dt, d.set_of(T::DataIntersectionOf, {e, f})}));
    // The inner intersection is of the other kind than the outer union. The result is none even
    // though rdfs:Literal adds no restriction to E.
    const uint32_t with_top = d.rooted_range(p, d.set_of(T::DataUnionOf, {dt, d.set_of(T::DataIntersectionOf, {e, literal_type})}));
    d.finish();
    auto run = [&](uint32_t handle) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto result = normalize_data_boolean_expression(d.view(), d.context(), d.node(handle), {}, budget);
        if (!result.ok()) return "error: " + result.error().message;
        // The string is spelled out because the lambda's return type is deduced and must be the
        // same at each return. A bare literal would be a const char pointer and would not compile
        // beside the others.
        if (!*result) return std::string("none");
        std::string text = (*result)->intersection ? "and(" : "or(";
        for (size_t k = 0; k < (*result)->operands.size(); ++k) {
            const DataRangeLiteral& l = (*result)->operands[k];
            text += (k ? "," : "") + std::string(l.kind == DataRangeLiteralKind::negated_atom ? "¬" : "") +
                    d.node_name(l.atom);
        }
        // Seeds are reported by number only, so these rows do not say which expressions they
        // belong to.
        text += ") seeds=" + std::to_string((*result)->seeds.size());
        return text;
    };
    EXPECT_EQ(run(complemented_union), "and(¬D,¬E) seeds=3");
    EXPECT_EQ(run(mixed), "none");
    EXPECT_EQ(run(nested), "and(D,E,F) seeds=1");
    EXPECT_EQ(run(with_top), "none");
}

}  // namespace named_classes_class_expressions_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_expressions_test {

// Every charge is made before what it pays for: under any owned-byte or
// work limit below what a case needs, the case fails with the limit's own
// error (never a crash or a partial result), and at exactly what it needs
// it succeeds with the same rendering.
TEST(NamedClassExpressionCompiler, EveryLimitBelowTheNeedFailsCleanly) {
    const CompilerCases& t = shared_cases();
    const SliceSymbolContext context = t.doc.context();
    for (const CompileCase& k : t.cases) {
        // The budget is passed by reference so that its counters can be read after the run. Terms,
        // none and errors are rendered to text, which lets one comparison cover them all.
        auto compile = [&](NamedClassBudget& budget) {
            if (k.data_range)
                return t.doc.render(compile_recursive_data_range(t.doc.view(), context, t.doc.node(k.handle), k.negated,
                                                                 0, {}, budget));
            return t.doc.render(compile_class_expression(t.doc.view(), context, t.doc.objects(), t.doc.data(),
                                                         t.doc.node(k.handle), k.negated, ClassPolarity::positive, 0,
                                                         {}, budget));
        };
        // The first run uses the default limits and measures the need: the counters it leaves
        // behind are the smallest limits that should succeed.
        NamedClassBudget full{NamedClassLimits{}};
        const std::string expected = compile(full);
        for (bool owned : {true, false}) {
            const uint64_t need = owned ? full.owned : full.work;
            // Large needs are sampled at about a hundred points, and needs below 97 are tried at
            // each value. For a need of 970 the step is 11.
            const uint64_t step = need / 97 + 1;
            // The last step is cut short so that the loop lands exactly on the need. With 970 it
            // goes 0, 11 and so on to 968, and then by 2 to 970. The fallback of 1 keeps the step
            // from being zero.
            for (uint64_t limit = 0; limit <= need; limit += std::min(step, need - limit == 0 ? 1 : need - limit)) {
                NamedClassLimits limits;
                (owned ? limits.owned_bytes : limits.work_units) = limit;
                // Only one of the two limits is lowered and the other keeps its default, so it is
                // clear which message a failure must carry.
                NamedClassBudget budget{limits};
                const std::string got = compile(budget);
                if (limit == need) {
                    EXPECT_EQ(got, expected) << k.name;
                    break;
                }
                EXPECT_EQ(got, owned ? "error: named-class compilation exceeds its owned-byte limit"
                                     : "error: named-class compilation exceeds its work limit")
                    << k.name << " at " << limit << " of " << need;
            }
        }
    }
}

}  // namespace named_classes_class_expressions_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_expressions_test {

// The object filler compiler on its own: the shape chooses the key's tag
// and whether the filler is complemented; a filler without a compiled form
// makes the restriction none.
TEST(NamedClassExpressionCompiler, ObjectFillerShapes) {
    const CompilerCases& t = shared_cases();
    const SliceSymbolContext context = t.doc.context();
    // Resolving the property is paid from a separate budget, so the rows below start with nothing
    // charged.
    NamedClassBudget lookup{NamedClassLimits{}};
    auto role = resolve_object_property_role(t.doc.view(), context, t.doc.objects(), t.doc.node(t.r), lookup);
    ASSERT_TRUE(role.ok());
    struct Row {
        RestrictionShape shape;
        uint32_t filler;
        std::string expected;
        // The expected first byte of the compiled term's key, or -1 where no term is expected and
        // there is no key to look at.
        int tag;
    };
    // Zero means not found. The assertion after the loop stops the test if the case has been
    // renamed, instead of letting an unrelated node stand in for it.
    uint32_t uncompilable = 0;
    for (const CompileCase& k : t.cases)
        if (k.name == "nominal with an anonymous individual") uncompilable = k.handle;
    ASSERT_NE(uncompilable, 0u);
    // The first four rows use the same property and filler, so a difference in their rendering or
    // tag can come only from the shape.
    std::vector<Row> rows;
    rows.push_back({QuantifierShape{false, false}, t.a, "some(R,A)", 34});
    rows.push_back({QuantifierShape{true, true}, t.a, "all(R,¬A)", 35});
    rows.push_back({CardinalityShape{{2}, 2, false}, t.a, "min2(R,A)", 38});
    rows.push_back({CardinalityShape{{2}, 2, true}, t.a, "max2(R,A)", 39});
    rows.push_back({QuantifierShape{false, false}, uncompilable, "none", -1});
    // The row is not const because its shape is moved into the call. Only the expected text and
    // the tag are read afterwards.
    for (Row& row : rows) {
        NamedClassBudget budget{NamedClassLimits{}};
        auto term = compile_object_restriction_filler(t.doc.view(), context, t.doc.objects(), t.doc.data(),
                                                      t.doc.node(t.r), *role, t.doc.node(row.filler), 1,
                                                      std::move(row.shape), ClassPolarity::positive, {}, budget);
        EXPECT_EQ(t.doc.render(term), row.expected);
        // The rendering above already reports an unexpected error or none, so this guard merely
        // avoids dereferencing a missing term.
        if (row.tag >= 0 && term.ok() && *term) {
            EXPECT_EQ(class_expression_operand_slice(**term).front(), row.tag);
        }
    }
}

}  // namespace named_classes_class_expressions_test
}  // namespace tarnwick::encoded::named_classes::testing
