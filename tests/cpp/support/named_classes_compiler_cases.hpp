// The table of class expressions and data ranges whose compiled forms are
// known, written into one document: what each compiles to (as the short
// rendering of the compiler support), and the written expression whose
// canonical bytes its key must equal where one exists. Shared by the byte
// view tests and the item view test, which compares whole transcripts.
#pragma once

#include <string>
#include <vector>

#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {

struct CompileCase {
    std::string name;
    // This is the handle the writer gave; run() translates it with doc.node() before asking the
    // view.
    uint32_t handle = 0;
    // Asks the compiler for the complement of the expression without a complement node being
    // written.
    bool negated = false;
    // The text "none" is expected where the compiler has no form to give for the expression.
    std::string expected;
    std::optional<uint32_t> same_key_as;  // a written expression with the expected key
    bool data_range = false;              // compiled with the data-range compiler
};

struct CompilerCases {
    CompilerDocument doc;
    std::vector<CompileCase> cases;
    // These stay public so that a test can refer to the written nodes; build() assigns them, and
    // the zeros are only placeholders until then.
    uint32_t thing = 0, nothing = 0, a = 0, b = 0, c = 0, r = 0, s = 0, p = 0, q = 0, d = 0, e = 0, f = 0,
             literal_type = 0, ia = 0, ib = 0, anonymous = 0, five = 0, unevidenced_literal = 0, has_value_five = 0,
             union_d_five = 0;

    // Building in the constructor means a CompilerCases object is complete once it exists. build()
    // must not be called again, as it would append the whole table a second time.
    CompilerCases() { build(); }

    // The comparison expression is rooted along with the case itself, because run() later asks the
    // document for its key.
    void add_case(std::string name, uint32_t handle, bool negated, std::string expected,
                  std::optional<uint32_t> same_key_as = std::nullopt) {
        doc.rooted(handle);
        if (same_key_as) doc.rooted(*same_key_as);
        cases.push_back({std::move(name), handle, negated, std::move(expected), same_key_as, false});
    }
    // Rooting goes through the data property p, so p must have been assigned before the first
    // range case. Range cases carry no comparison expression and are checked by rendering and
    // charges alone.
    void range_case(std::string name, uint32_t handle, bool negated, std::string expected, bool root = true) {
        if (root) doc.rooted_range(p, handle);
        cases.push_back({std::move(name), handle, negated, std::move(expected), std::nullopt, true});
    }

    void build() {
        using std::string;
        const string owl(kOwl);
        thing = doc.thing();
        nothing = doc.entity("class", owl + "Nothing");
        a = doc.entity("class", "http://x/A");
        b = doc.entity("class", "http://x/B");
        c = doc.entity("class", "http://x/C");
        r = doc.entity("object_property", "http://x/R");
        s = doc.entity("object_property", "http://x/S");
        p = doc.entity("data_property", "http://x/P");
        q = doc.entity("data_property", "http://x/Q");
        d = doc.entity("datatype", "http://x/D");
        e = doc.entity("datatype", "http://x/E");
        f = doc.entity("datatype", "http://x/F");
        literal_type = doc.entity("datatype", kRdfsLiteralIri);
        ia = doc.entity("named_individual", "http://x/a");
        ib = doc.entity("named_individual", "http://x/b");
        const uint8_t scope[32] = {3};
        anonymous = doc.w.anonymous_individual(scope, "x");
        five = doc.w.literal("5", d);
        // Of the two literals only this one is marked; the other is merely named. That difference
        // alone decides whether a has-value over the literal compiles.
        doc.mark_literal(five);
        doc.name(five, "5");
        unevidenced_literal = doc.w.literal("6", d);
        doc.name(unevidenced_literal, "6");
        CompilerDocument& x = doc;

        const uint32_t not_a = x.one(T::ObjectComplementOf, a);
        // Each complement flips the polarity, so two of them bring it back to positive and leave
        // the bare class A.
        add_case("two complements", x.one(T::ObjectComplementOf, not_a), false, "A");
        add_case("complement of a class", not_a, false, "¬A");
        add_case("complement of owl:Thing", x.one(T::ObjectComplementOf, thing), false, "Nothing");
        add_case("complement of owl:Nothing", x.one(T::ObjectComplementOf, nothing), false, "Thing");
        add_case("owl:Thing negated", thing, true, "Nothing");
        const uint32_t one_ab = x.set_of(T::ObjectOneOf, {ia, ib});
        // A nominal has no dual to push a negation into, so the negated form keeps the set whole
        // under a complement and must have the key of that written complement.
        add_case("nominal", one_ab, false, "{a,b}", one_ab);
        add_case("nominal negated", one_ab, true, "¬{a,b}", x.one(T::ObjectComplementOf, one_ab));
        add_case("nominal with an anonymous individual", x.set_of(T::ObjectOneOf, {ia, anonymous}), false, "none");
        const uint32_t some_r_a = x.two(T::ObjectSomeValuesFrom, r, a);
        add_case("existential", some_r_a, false, "some(R,A)", some_r_a);
        // The negation moves through the quantifier: not some R in A is all R in not A, which is
        // compared with the universal written out that way.
        add_case("existential negated", some_r_a, true, "all(R,¬A)",
                 x.two(T::ObjectAllValuesFrom, r, not_a));
        add_case("inverse role", x.two(T::ObjectSomeValuesFrom, x.w.object_inverse_of(r), b), false, "some(R⁻,B)");
        const uint32_t one_a = x.set_of(T::ObjectOneOf, {ia});
        // A has-value is an existential over a one-member nominal, so its key must equal that of
        // the existential written with {a}.
        add_case("has-value", x.two(T::ObjectHasValue, r, ia), false, "some(R,{a})",
                 x.two(T::ObjectSomeValuesFrom, r, one_a));
        add_case("has-value negated", x.two(T::ObjectHasValue, r, ia), true, "all(R,¬{a})",
                 x.two(T::ObjectAllValuesFrom, r, x.one(T::ObjectComplementOf, one_a)));
        add_case("has-value of an anonymous individual", x.two(T::ObjectHasValue, r, anonymous), false, "none");
        const uint32_t self_r = x.one(T::ObjectHasSelf, r);
        add_case("self", self_r, false, "self(R)", self_r);
        // Like the nominal, a self restriction stays under its complement when negated.
        add_case("self negated", self_r, true, "¬self(R)", x.one(T::ObjectComplementOf, self_r));
        const uint32_t a_or_b = x.set_of(T::ObjectUnionOf, {a, b});
        add_case("union", a_or_b, false, "or(A,B)", a_or_b);
        // Negating the union turns it into an intersection of the negated operands by De Morgan's
        // law.
        add_case("union negated", a_or_b, true, "and(¬A,¬B)");
        add_case("nested intersections flatten", x.set_of(T::ObjectIntersectionOf, {a, x.set_of(T::ObjectIntersectionOf, {b, some_r_a})}),
                 false, "and(A,B,some(R,A))");
        // One operand without a compiled form makes the whole Boolean fail; dropping it instead
        // would change the meaning of the intersection.
        add_case("Boolean with an uncompilable operand",
                 x.set_of(T::ObjectIntersectionOf, {a, x.two(T::ObjectHasValue, r, anonymous)}), false, "none");
        // At least one R in A says the same as some R in A, so both must end in one key.
        add_case("at least one", x.card(T::ObjectMinCardinality, 1, r, a), false, "some(R,A)", some_r_a);
        add_case("at least one negated", x.card(T::ObjectMinCardinality, 1, r, a), true, "all(R,¬A)");
        add_case("at least two", x.card(T::ObjectMinCardinality, 2, r, a), false, "min2(R,A)");
        // Negating at least n gives at most n - 1, here 2 to 1. For n = 1 this would be at most 0,
        // which is written as the universal in the case above.
        add_case("at least two negated", x.card(T::ObjectMinCardinality, 2, r, a), true, "max1(R,A)",
                 x.card(T::ObjectMaxCardinality, 1, r, a));
        add_case("at most zero", x.card(T::ObjectMaxCardinality, 0, r, a), false, "all(R,¬A)",
                 x.two(T::ObjectAllValuesFrom, r, not_a));
        add_case("at most zero negated", x.card(T::ObjectMaxCardinality, 0, r, a), true, "some(R,A)", some_r_a);
        const uint32_t max3 = x.card(T::ObjectMaxCardinality, 3, r, a);
        add_case("at most three", max3, false, "max3(R,A)", max3);
        // Negating at most n gives at least n + 1, here 3 to 4.
        add_case("at most three negated", max3, true, "min4(R,A)", x.card(T::ObjectMinCardinality, 4, r, a));
        add_case("at least the largest", x.card(T::ObjectMinCardinality, 4294967295u, r, a), false,
                 "min4294967295(R,A)");
        // The bound 4294967295 is the largest 32-bit value. Its negation would need 4294967296,
        // which does not fit, and the expected answer is "none" under both polarities, while at
        // least the same number compiles.
        add_case("at most the largest", x.card(T::ObjectMaxCardinality, 4294967295u, r, a), false, "none");
        add_case("at most the largest negated", x.card(T::ObjectMaxCardinality, 4294967295u, r, a), true, "none");
        // An exact cardinality splits into a lower and an upper bound; negated, it becomes a
        // choice between n + 1 or more and n - 1 or fewer, so 2 gives min3 or max1.
        add_case("exactly two", x.card(T::ObjectExactCardinality, 2, r, a), false, "and(min2(R,A),max2(R,A))");
        add_case("exactly two negated", x.card(T::ObjectExactCardinality, 2, r, a), true, "or(min3(R,A),max1(R,A))");
        // With n = 1 the lower alternative is at most zero, which takes the universal form and
        // stands before min2.
        add_case("exactly one negated", x.card(T::ObjectExactCardinality, 1, r, a), true, "or(all(R,¬A),min2(R,A))");
        add_case("exactly one", x.card(T::ObjectExactCardinality, 1, r, a), false, "and(some(R,A),max1(R,A))");
        // At least zero holds everywhere, so only the upper bound remains and no intersection is
        // built; the negation is then a plain existential.
        add_case("exactly zero", x.card(T::ObjectExactCardinality, 0, r, a), false, "all(R,¬A)");
        add_case("exactly zero negated", x.card(T::ObjectExactCardinality, 0, r, a), true, "some(R,A)");
        add_case("exactly the largest", x.card(T::ObjectExactCardinality, 4294967295u, r, a), false, "none");
        // The magnitude is given as bytes, lowest first: the fifth byte 1 stands for 2^32 =
        // 4294967296, one past the 32-bit range. Reading only four bytes would give 0.
        add_case("cardinality of 2^32", x.card_bytes(T::ObjectMinCardinality, {0, 0, 0, 0, 1}, r, a), false, "none");
        // The negation changes the bound from at most 2 to at least 3 but leaves the filler alone,
        // so the union stays a union.
        add_case("max filler compiled", x.card(T::ObjectMaxCardinality, 2, s, x.set_of(T::ObjectUnionOf, {a, b})), true,
                 "min3(S,or(A,B))");

        const uint32_t not_d = x.one(T::DataComplementOf, d);
        const uint32_t some_p_d = x.data_quantifier(T::DataSomeValuesFrom, {p}, d);
        add_case("data existential", some_p_d, false, "dsome(P,D)", some_p_d);
        add_case("data existential negated", some_p_d, true, "dall(P,¬D)",
                 x.data_quantifier(T::DataAllValuesFrom, {p}, not_d));
        // A restriction over more than one data property has no compiled form.
        add_case("data existential over two properties", x.data_quantifier(T::DataSomeValuesFrom, {p, q}, d), false,
                 "none");
        // The negation passes through the quantifier and then through the union, so the result is
        // an existential over the intersection of both complements.
        add_case("data universal over a Boolean", x.data_quantifier(T::DataAllValuesFrom, {p}, x.set_of(T::DataUnionOf, {d, e})),
                 true, "dsome(P,dand(¬D,¬E))");
        const uint32_t one_five = x.set_of(T::DataOneOf, {five});
        // The one-of gets its own short name, which the expected renderings below use.
        doc.name(one_five, "{5}");
        has_value_five = x.two(T::DataHasValue, p, five);
        // As on the object side, the has-value becomes an existential, here over the one-of
        // holding the single literal.
        add_case("data has-value", has_value_five, false, "dsome(P,{5})",
                 x.data_quantifier(T::DataSomeValuesFrom, {p}, one_five));
        add_case("data has-value negated", x.two(T::DataHasValue, p, five), true, "dall(P,¬{5})",
                 x.data_quantifier(T::DataAllValuesFrom, {p}, x.one(T::DataComplementOf, one_five)));
        add_case("data has-value without evidence", x.two(T::DataHasValue, p, unevidenced_literal), false, "none");
        add_case("data at least two", x.card(T::DataMinCardinality, 2, p, d), false, "dmin2(P,D)",
                 x.card(T::DataMinCardinality, 2, p, d));
        add_case("data at most zero", x.card(T::DataMaxCardinality, 0, p, d), false, "dall(P,¬D)",
                 x.data_quantifier(T::DataAllValuesFrom, {p}, not_d));
        add_case("data at most two negated", x.card(T::DataMaxCardinality, 2, p, d), true, "dmin3(P,D)");
        add_case("data at most the largest", x.card(T::DataMaxCardinality, 4294967295u, p, d), false, "none");
        add_case("data exactly zero", x.card(T::DataExactCardinality, 0, p, d), false, "dall(P,¬D)");
        add_case("data exactly zero negated", x.card(T::DataExactCardinality, 0, p, d), true, "dsome(P,D)");
        add_case("data exactly two", x.card(T::DataExactCardinality, 2, p, d), false, "and(dmin2(P,D),dmax2(P,D))");
        // At most zero takes the universal form on the data side too, so the negation of exactly
        // one pairs it with dmin2.
        add_case("data exactly one negated", x.card(T::DataExactCardinality, 1, p, d), true,
                 "or(dall(P,¬D),dmin2(P,D))");
        // Flattening brings D in twice; it is kept once, and the exact
        // cardinality reads the flattened range on both sides.
        const uint32_t repeated = x.set_of(T::DataIntersectionOf, {d, x.set_of(T::DataIntersectionOf, {d, e})});
        add_case("data exactly two over a range that repeats an operand",
                 x.card(T::DataExactCardinality, 2, p, repeated), false, "and(dmin2(P,dand(D,E)),dmax2(P,dand(D,E)))");
        // Lowest byte first this is 1 + 2^40 = 1099511627777. Its low four bytes alone read as 1,
        // so a reader that cut the number short would wrongly produce an existential instead of
        // "none".
        add_case("data cardinality of a six-byte magnitude",
                 x.card_bytes(T::DataMinCardinality, {1, 0, 0, 0, 0, 1}, p, d), false, "none");

        range_case("data complement of an intersection", x.one(T::DataComplementOf, x.set_of(T::DataIntersectionOf, {d, e})),
                   false, "dor(¬D,¬E)");
        // An operand of the same kind as its parent is merged into it, whereas the union in the
        // next case differs in kind and stays one operand.
        range_case("nested intersection flattens", x.set_of(T::DataIntersectionOf, {d, x.set_of(T::DataIntersectionOf, {e, f})}),
                   false, "dand(D,E,F)");
        range_case("nested union stays", x.set_of(T::DataIntersectionOf, {d, x.set_of(T::DataUnionOf, {e, f})}), false,
                   "dand(D,dor(E,F))");
        range_case("repeated operand is kept once", repeated, false, "dand(D,E)");
        // rdfs:Literal contains every data value, so it adds nothing to an intersection; the one
        // operand left then stands alone without a Boolean around it.
        range_case("top operand reduces", x.set_of(T::DataIntersectionOf, {d, literal_type}), false, "D");
        // Beside a nested Boolean the literal normaliser leaves rdfs:Literal
        // and its complement in place; the compiler drops them where they
        // are neutral, under either polarity.
        const uint32_t top_beside_union =
            x.set_of(T::DataIntersectionOf, {literal_type, x.set_of(T::DataUnionOf, {e, f})});
        range_case("top beside a nested union is dropped", top_beside_union, false, "dor(E,F)");
        // Negated, the top operand becomes the bottom of a union, which is again neutral, and the
        // nested union becomes an intersection of complements.
        range_case("top beside a nested union, complemented", top_beside_union, true, "dand(¬E,¬F)");
        // The complement of rdfs:Literal is empty and so neutral in a union, which leaves the
        // nested intersection as the whole result.
        range_case("bottom beside a nested intersection is dropped",
                   x.set_of(T::DataUnionOf, {x.one(T::DataComplementOf, literal_type), x.set_of(T::DataIntersectionOf, {e, f})}),
                   false, "dand(E,F)");
        // The written complement and the requested negation cancel out, leaving D.
        range_case("complemented atom", not_d, true, "D");
        union_d_five = x.set_of(T::DataUnionOf, {d, one_five});
        range_case("one-of atom", union_d_five, false, "dor(D,{5})");
        // A is a class and cannot serve as the range of a data restriction, so this case is not
        // rooted under p; the cases above already root A.
        range_case("class in a range position", a, false, "none", false);

        // Every node and root has to be written before this, since run() works on the finished
        // document.
        doc.finish();
    }

    // One line per case through a view: the rendering, then the key check,
    // then the budget's counters, so that charges are compared too.
    template <class View>
    std::vector<std::string> run(const EncodedView<View>& view) const {
        std::vector<std::string> out;
        const SliceSymbolContext context = doc.context();
        for (const CompileCase& k : cases) {
            // A new budget for each case keeps the charges independent of the order and number of
            // cases in the table.
            NamedClassBudget budget{NamedClassLimits{}};
            std::string line;
            // This stays null when compilation fails or gives no form, so a case that expected a
            // key then reports that it differs.
            const StructuralKey* key = nullptr;
            StructuralKey range_key;
            if (k.data_range) {
                auto result = data_ranges::compile_recursive_data_range(view, context, doc.node(k.handle), k.negated, 0,
                                                                        {}, budget);
                line = doc.render(result);
                if (result.ok() && *result) range_key = (*result)->structural_key();
                key = &range_key;
                out.push_back(line + " [" + std::to_string(budget.work) + "/" + std::to_string(budget.owned) + "]");
                continue;
            }
            // The polarity argument is positive throughout; negation is requested through the
            // separate flag of the case.
            auto result = class_expressions::compile_class_expression(view, context, doc.objects(), doc.data(),
                                                                      doc.node(k.handle), k.negated,
                                                                      ClassPolarity::positive, 0, {}, budget);
            line = doc.render(result);
            // The pointer refers into the compiled result, so the comparison below must happen
            // while that result is still alive.
            if (result.ok() && *result) key = &class_expression_operand_slice(**result);
            if (k.same_key_as) {
                const bool same = key != nullptr && *key == doc.key(*k.same_key_as);
                line += same ? " key=written" : " key differs";
            }
            // Overflow events are printed for class expressions only; a range line ends with its
            // work and owned counters.
            line += " events=" + std::to_string(budget.overflow_events);
            out.push_back(line + " [" + std::to_string(budget.work) + "/" + std::to_string(budget.owned) + "]");
        }
        return out;
    }
};

}  // namespace tarnwick::encoded::named_classes::testing
