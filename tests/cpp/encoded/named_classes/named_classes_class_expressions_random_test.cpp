// The class-expression compiler against evaluation. Random small class
// expressions (Booleans, complements, nominals, existential and universal
// restrictions, cardinalities up to 3, self and value restrictions, inverse
// roles) are written into a document and compiled; under random finite
// interpretations the compiled term must have the extension of the
// expression when compiled as written and of its complement when compiled
// negated, and compiling the written complement must give the key of the
// negated compilation. Expressions and terms are evaluated by two
// independent evaluators over bit sets of the domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "named_classes_compiler_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_expressions_random_test {

using class_expressions::compile_class_expression;
using data_ranges::compile_recursive_data_range;

// Checks the compilers for class expressions and data ranges by building random trees, writing
// them into a document, compiling them and comparing value sets held as bit masks. Writing comes
// first, then the document is finished, and only then can node and entity IDs be looked up and
// compiled terms be evaluated. For classes, a vocabulary maps the IDs found in compiled terms back
// to the small indices that the source trees use. The second half repeats the scheme for data
// ranges over a fixed set of six values. Generators are seeded with fixed numbers, so a failing
// case can be replayed.
constexpr int kClasses = 3;
constexpr int kRoles = 2;
constexpr int kIndividuals = 3;

// One node of an expression tree, where the kind decides which fields count. Negations,
// quantifiers and cardinalities have one child, Booleans have two or three, and the other kinds
// have none. The individuals list serves one_of only. Negations and Booleans also carry a drawn
// role, which has no meaning there.
struct Expr {
    enum Kind { cls, thing, nothing, negation, conjunction, disjunction, one_of, some, all, at_least, at_most, exactly,
                self, has_value } kind = cls;
    int index = 0;  // class, individual (has-value) or cardinality
    int role = 0;
    bool inverse = false;
    std::vector<int> individuals;
    std::vector<Expr> children;
};

// The text serves failure messages and is also the identity that distinct_operands compares, so
// whatever tells two expressions apart must appear in it. Operand order is kept: and(A0,A1) and
// and(A1,A0) are different texts.
std::string show(const Expr& e) {
    auto role = [&] { return "R" + std::to_string(e.role) + (e.inverse ? "⁻" : ""); };
    auto list = [&](const char* op) {
        std::string text = std::string(op) + "(";
        for (size_t k = 0; k < e.children.size(); ++k) text += (k ? "," : "") + show(e.children[k]);
        return text + ")";
    };
    switch (e.kind) {
        case Expr::cls: return "A" + std::to_string(e.index);
        case Expr::thing: return "Thing";
        case Expr::nothing: return "Nothing";
        case Expr::negation: return "¬" + show(e.children[0]);
        case Expr::conjunction: return list("and");
        case Expr::disjunction: return list("or");
        case Expr::one_of: {
            std::string text = "{";
            for (size_t k = 0; k < e.individuals.size(); ++k) text += (k ? "," : "") + std::to_string(e.individuals[k]);
            return text + "}";
        }
        case Expr::some: return "some(" + role() + "," + show(e.children[0]) + ")";
        case Expr::all: return "all(" + role() + "," + show(e.children[0]) + ")";
        case Expr::at_least: return "min" + std::to_string(e.index) + "(" + role() + "," + show(e.children[0]) + ")";
        case Expr::at_most: return "max" + std::to_string(e.index) + "(" + role() + "," + show(e.children[0]) + ")";
        case Expr::exactly: return "exactly" + std::to_string(e.index) + "(" + role() + "," + show(e.children[0]) + ")";
        case Expr::self: return "self(" + role() + ")";
        case Expr::has_value: return "value(" + role() + ",i" + std::to_string(e.index) + ")";
    }
    return "?";
}

// Draws a tree with at most `depth` compound levels above its leaves. The sequence of draws is
// part of what a seed fixes, so adding, removing or reordering a draw changes every later
// expression.
Expr random_expr(std::mt19937& rng, int depth) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Expr e;
    // At depth 0 only the four leaf choices remain, which ends the recursion. Above that, 4 of 14
    // outcomes are still leaves, so trees stop at different depths.
    const int kinds = depth <= 0 ? 4 : 14;
    switch (pick(kinds)) {
        case 0:
        case 1: e.kind = Expr::cls; e.index = pick(kClasses); return e;
        case 2: e.kind = pick(2) ? Expr::thing : Expr::nothing; return e;
        case 3:
            e.kind = Expr::one_of;
            for (int i = 0; i < kIndividuals; ++i)
                if (pick(2)) e.individuals.push_back(i);
            // A nominal set needs a member. When all three draws leave an individual out, one is
            // picked at random instead.
            if (e.individuals.empty()) e.individuals.push_back(pick(kIndividuals));
            return e;
        default: break;
    }
    // Role and direction are drawn before the kind is known, also for kinds that ignore them. One
    // role in three is inverse.
    e.role = pick(kRoles);
    e.inverse = pick(3) == 0;
    switch (pick(11)) {
        case 0: e.kind = Expr::negation; e.children.push_back(random_expr(rng, depth - 1)); break;
        case 1:
        case 2: {
            e.kind = pick(2) ? Expr::conjunction : Expr::disjunction;
            // Two or three operands. They may turn out equal here, and such an expression is
            // rejected later, before it is written.
            const int n = 2 + pick(2);
            for (int k = 0; k < n; ++k) e.children.push_back(random_expr(rng, depth - 1));
            break;
        }
        case 3: e.kind = Expr::some; e.children.push_back(random_expr(rng, depth - 1)); break;
        case 4: e.kind = Expr::all; e.children.push_back(random_expr(rng, depth - 1)); break;
        // Bounds run from 0 to 3. Zero matters as an edge case: min0 holds for every element,
        // while max0 and exactly0 allow no matching successor.
        case 5: e.kind = Expr::at_least; e.index = pick(4); e.children.push_back(random_expr(rng, depth - 1)); break;
        case 6: e.kind = Expr::at_most; e.index = pick(4); e.children.push_back(random_expr(rng, depth - 1)); break;
        case 7: e.kind = Expr::exactly; e.index = pick(4); e.children.push_back(random_expr(rng, depth - 1)); break;
        case 8: e.kind = Expr::self; break;
        case 9: e.kind = Expr::has_value; e.index = pick(kIndividuals); break;
        default: e.kind = Expr::negation; e.children.push_back(random_expr(rng, depth - 1)); break;
    }
    return e;
}

// A finite interpretation: extensions as bit sets over the domain.
struct Interpretation {
    // The size must not exceed 8, the number of rows per role in successors. The generator stays
    // between 3 and 5.
    int size = 0;
    uint32_t classes[kClasses] = {};
    uint32_t successors[kRoles][8] = {};  // successors[r][x]: bit y when (x, y) in r
    // The domain element each individual denotes. Two individuals may denote the same element, so
    // a nominal set can have fewer elements than names.
    int individuals[kIndividuals] = {};

    // The mask of the whole domain, for example binary 111 for size 3. Complements are cut down to
    // it so that bits outside the domain never enter a comparison.
    uint32_t all() const { return (1u << size) - 1; }
    // The inverse direction is found by scanning for elements y that have x as a successor. If the
    // only successor of 0 is 1, next gives {1} for element 0 forwards and {0} for element 1
    // backwards.
    uint32_t next(int role, bool inverse, int x) const {
        if (!inverse) return successors[role][x];
        uint32_t out = 0;
        for (int y = 0; y < size; ++y)
            if (successors[role][y] >> x & 1) out |= 1u << y;
        return out;
    }
    // Elements with at least `low` and at most `high` successors in `filler`.
    uint32_t counting(int role, bool inverse, uint32_t filler, int low, int high) const {
        uint32_t out = 0;
        for (int x = 0; x < size; ++x) {
            // Counts distinct elements: successors 110 and filler 011 share only bit 1, so n is 1.
            // Callers pass 64 as `high` for no upper bound, which a 32-bit set cannot reach.
            const int n = __builtin_popcount(next(role, inverse, x) & filler);
            if (n >= low && n <= high) out |= 1u << x;
        }
        return out;
    }
};

// The size has to be drawn first, because all() depends on it and masks everything drawn
// afterwards. Rows beyond the size stay zero.
Interpretation random_interpretation(std::mt19937& rng) {
    Interpretation i;
    i.size = 3 + static_cast<int>(rng() % 3);
    for (uint32_t& c : i.classes) c = rng() & i.all();
    // Combining two draws with "and" sets each bit with a chance of about one in four. With four
    // elements that is about one successor each, which keeps the counts near the small bounds
    // being tested.
    for (auto& role : i.successors)
        for (int x = 0; x < i.size; ++x) role[x] = rng() & rng() & i.all();
    for (int& individual : i.individuals) individual = static_cast<int>(rng() % static_cast<unsigned>(i.size));
    return i;
}

// Reads the expression as written, without normalising anything, so it shares no rewriting step
// with the compiler. Results stay within the domain mask, and that lets the caller compare them
// directly.
uint32_t evaluate(const Expr& e, const Interpretation& i) {
    switch (e.kind) {
        case Expr::cls: return i.classes[e.index];
        case Expr::thing: return i.all();
        case Expr::nothing: return 0;
        case Expr::negation: return i.all() & ~evaluate(e.children[0], i);
        case Expr::conjunction: {
            uint32_t out = i.all();
            for (const Expr& c : e.children) out &= evaluate(c, i);
            return out;
        }
        case Expr::disjunction: {
            uint32_t out = 0;
            for (const Expr& c : e.children) out |= evaluate(c, i);
            return out;
        }
        case Expr::one_of: {
            uint32_t out = 0;
            for (int member : e.individuals) out |= 1u << i.individuals[member];
            return out;
        }
        case Expr::some: return i.counting(e.role, e.inverse, evaluate(e.children[0], i), 1, 64);
        // Holds for elements with no successor outside the filler. An element with no successors
        // at all qualifies too, as the universal restriction requires.
        case Expr::all: return i.counting(e.role, e.inverse, i.all() & ~evaluate(e.children[0], i), 0, 0);
        case Expr::at_least: return i.counting(e.role, e.inverse, evaluate(e.children[0], i), e.index, 64);
        case Expr::at_most: return i.counting(e.role, e.inverse, evaluate(e.children[0], i), 0, e.index);
        case Expr::exactly: return i.counting(e.role, e.inverse, evaluate(e.children[0], i), e.index, e.index);
        case Expr::self: {
            uint32_t out = 0;
            for (int x = 0; x < i.size; ++x)
                if (i.next(e.role, e.inverse, x) >> x & 1) out |= 1u << x;
            return out;
        }
        // The same count as for an existential restriction, with the filler reduced to the one
        // element that the individual denotes.
        case Expr::has_value: return i.counting(e.role, e.inverse, 1u << i.individuals[e.index], 1, 64);
    }
    return 0;
}

// What the compiled terms name: entity IDs and role IDs of the slice.
struct Vocabulary {
    std::map<uint32_t, int> class_of_entity;  // -1 Thing, -2 Nothing
    std::map<uint32_t, int> individual_of_entity;
    // Keyed by the position in the symbol table and giving the role index and whether it is
    // inverse. Each direction of a role has its own ID.
    std::map<uint32_t, std::pair<int, bool>> role_of_id;
};

// Evaluates a compiled term over the same interpretation as the expression. Only atoms, nominals
// and self terms have a negated flag here; for the other forms negation must already show in the
// operator and the operands, as all(R,¬A) does for the complement of some(R,A). An ID that the
// vocabulary lacks makes at() throw, so it cannot pass for an empty class.
uint32_t evaluate(const NormalizedClassTerm& term, const Interpretation& i, const Vocabulary& v) {
    auto complement_if = [&](bool negated, uint32_t set) { return negated ? i.all() & ~set : set; };
    if (const auto* t = std::get_if<AtomicLiteralTerm>(&term.form)) {
        const int c = v.class_of_entity.at(t->literal.id);
        const uint32_t set = c == -1 ? i.all() : c == -2 ? 0 : i.classes[c];
        return complement_if(t->literal.negated, set);
    }
    if (const auto* t = std::get_if<NominalSetTerm>(&term.form)) {
        uint32_t set = 0;
        for (uint32_t member : t->members) set |= 1u << i.individuals[v.individual_of_entity.at(member)];
        return complement_if(t->negated, set);
    }
    if (const auto* t = std::get_if<ClassBooleanTerm>(&term.form)) {
        // Starts from the neutral set, the whole domain for an intersection and the empty set for
        // a union, so the first operand needs no special case.
        uint32_t out = t->intersection ? i.all() : 0;
        for (const NormalizedClassTerm& operand : t->operands) {
            const uint32_t set = evaluate(operand, i, v);
            out = t->intersection ? out & set : out | set;
        }
        return out;
    }
    if (const auto* t = std::get_if<ObjectSelfTerm>(&term.form)) {
        const auto [role, inverse] = v.role_of_id.at(t->role_id);
        uint32_t set = 0;
        for (int x = 0; x < i.size; ++x)
            if (i.next(role, inverse, x) >> x & 1) set |= 1u << x;
        return complement_if(t->negated, set);
    }
    if (const auto* t = std::get_if<ObjectQuantifierTerm>(&term.form)) {
        const auto [role, inverse] = v.role_of_id.at(t->role_id);
        const uint32_t filler = evaluate(*t->filler, i, v);
        return t->universal ? i.counting(role, inverse, i.all() & ~filler, 0, 0)
                            : i.counting(role, inverse, filler, 1, 64);
    }
    // The term offers only an upper or a lower bound. An exact cardinality therefore has to arrive
    // as a combination of terms, and a negated bound as the opposite one: not max3 means min4.
    if (const auto* t = std::get_if<ObjectCardinalityTerm>(&term.form)) {
        const auto [role, inverse] = v.role_of_id.at(t->role_id);
        const uint32_t filler = evaluate(*t->filler, i, v);
        const int n = static_cast<int>(t->n);
        return t->at_most ? i.counting(role, inverse, filler, 0, n) : i.counting(role, inverse, filler, n, 64);
    }
    // The expressions contain no data restrictions, so any other form is a compiler error. The
    // failure is recorded and evaluation goes on with an empty set.
    ADD_FAILURE() << "a data term where none was written";
    return 0;
}

// Keeps the source tree beside the handles of its two written forms. Handles are not node IDs;
// they are translated with node() once the document is finished.
struct Written {
    Expr expr;
    uint32_t handle = 0;
    uint32_t complement = 0;
};

class RandomDocument {
public:
    // Creates all names before any expression, because write_node refers to them by index and
    // vocabulary() later looks up each one, whether or not an expression uses it.
    explicit RandomDocument(uint32_t seed) : rng_(seed) {
        thing_ = doc.thing();
        nothing_ = doc.entity("class", std::string(kOwl) + "Nothing");
        for (int k = 0; k < kClasses; ++k) classes_[k] = doc.entity("class", "http://x/A" + std::to_string(k));
        for (int k = 0; k < kRoles; ++k) roles_[k] = doc.entity("object_property", "http://x/R" + std::to_string(k));
        for (int k = 0; k < kIndividuals; ++k)
            individuals_[k] = doc.entity("named_individual", "http://x/i" + std::to_string(k));
    }

    CompilerDocument doc;

    // Writes an expression and its complement, each rooted; none when the
    // writer would merge two operands of a Boolean (equal expressions are
    // one node, and a set cannot hold it twice).
    std::optional<Written> write(const Expr& e) {
        // Rejecting the expression here costs nothing but the draw, and the caller simply tries
        // another one.
        if (!distinct_operands(e)) return std::nullopt;
        auto handle = write_node(e);
        if (!handle) return std::nullopt;
        Written out{e, doc.rooted(*handle), doc.rooted(doc.one(T::ObjectComplementOf, *handle))};
        return out;
    }

    // Call this after the document is finished, since it reads entity IDs and the symbol table.
    Vocabulary vocabulary() const {
        Vocabulary v;
        v.class_of_entity[doc.entity_id(thing_)] = -1;
        v.class_of_entity[doc.entity_id(nothing_)] = -2;
        for (int k = 0; k < kClasses; ++k) v.class_of_entity[doc.entity_id(classes_[k])] = k;
        for (int k = 0; k < kIndividuals; ++k) v.individual_of_entity[doc.entity_id(individuals_[k])] = k;
        // A role ID in a compiled term is an index into this table. The table does not say which
        // test role an entry is, so the loop recognises it by its display text, with separate
        // prefixes for the role and its inverse: the inverse entry of R1 becomes {1, true}.
        const auto& symbols = doc.objects().symbols.values;
        for (uint32_t id = 0; id < symbols.size(); ++id) {
            for (int k = 0; k < kRoles; ++k) {
                const std::string iri = "http://x/R" + std::to_string(k);
                if (symbols[id].display == "object_property:" + iri) v.role_of_id[id] = {k, false};
                if (symbols[id].display == "inverse_object_property:" + iri) v.role_of_id[id] = {k, true};
            }
        }
        return v;
    }

private:
    // Checked before anything is written, so that no abandoned node is left
    // unreachable in the document.
    static bool distinct_operands(const Expr& e) {
        std::vector<std::string> seen;
        for (const Expr& c : e.children) {
            // Nested operands are checked as well, because a repetition at any depth would make
            // the expression unwritable.
            if (!distinct_operands(c)) return false;
            const std::string text = show(c);
            if (std::find(seen.begin(), seen.end(), text) != seen.end()) return false;
            seen.push_back(text);
        }
        return true;
    }

    // Writes children before their parent and returns the handle of the node. An empty result from
    // any child is passed up, so no parent is built over a missing operand.
    std::optional<uint32_t> write_node(const Expr& e) {
        // The role is produced only when a case asks for it. Negations and Booleans carry a drawn
        // role too, and writing its inverse for them would add a node that nothing refers to.
        auto role = [&]() { return e.inverse ? doc.w.object_inverse_of(roles_[e.role]) : roles_[e.role]; };
        auto child = [&]() { return write_node(e.children[0]); };
        switch (e.kind) {
            case Expr::cls: return classes_[e.index];
            case Expr::thing: return thing_;
            case Expr::nothing: return nothing_;
            case Expr::negation: {
                auto c = child();
                if (!c) return std::nullopt;
                return doc.one(T::ObjectComplementOf, *c);
            }
            case Expr::conjunction:
            case Expr::disjunction: {
                std::vector<uint32_t> operands;
                for (const Expr& c : e.children) {
                    auto h = write_node(c);
                    // The earlier check compares texts, in which operand order counts. Comparing
                    // handles also catches operands whose texts differ but which the writer stored
                    // as one node.
                    if (!h || std::find(operands.begin(), operands.end(), *h) != operands.end()) return std::nullopt;
                    operands.push_back(*h);
                }
                return doc.set_of(e.kind == Expr::conjunction ? T::ObjectIntersectionOf : T::ObjectUnionOf, operands);
            }
            case Expr::one_of: {
                std::vector<uint32_t> members;
                for (int m : e.individuals) members.push_back(individuals_[m]);
                return doc.set_of(T::ObjectOneOf, members);
            }
            case Expr::some:
            case Expr::all: {
                auto c = child();
                if (!c) return std::nullopt;
                return doc.two(e.kind == Expr::some ? T::ObjectSomeValuesFrom : T::ObjectAllValuesFrom, role(), *c);
            }
            case Expr::at_least:
            case Expr::at_most:
            case Expr::exactly: {
                auto c = child();
                if (!c) return std::nullopt;
                const T tag = e.kind == Expr::at_least  ? T::ObjectMinCardinality
                              : e.kind == Expr::at_most ? T::ObjectMaxCardinality
                                                        : T::ObjectExactCardinality;
                return doc.card(tag, static_cast<uint64_t>(e.index), role(), *c);
            }
            case Expr::self: return doc.one(T::ObjectHasSelf, role());
            case Expr::has_value: return doc.two(T::ObjectHasValue, role(), individuals_[e.index]);
        }
        return std::nullopt;
    }

    std::mt19937 rng_;
    uint32_t thing_ = 0, nothing_ = 0;
    uint32_t classes_[kClasses] = {}, roles_[kRoles] = {}, individuals_[kIndividuals] = {};
};

// One generator supplies the expressions, then the interpretations, then the polarities, so the
// order of these steps belongs to what a seed reproduces.
TEST(NamedClassExpressionCompilerRandom, CompiledTermsHaveTheExtensionOfTheExpression) {
    const ClassPolarity polarities[] = {ClassPolarity::positive, ClassPolarity::negative, ClassPolarity::both};
    int compared = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        RandomDocument random(seed);
        std::vector<Written> written;
        // Runs until 80 expressions have been accepted, not 80 attempts, so the number of
        // comparisons does not depend on how many were refused.
        while (written.size() < 80) {
            const Expr e = random_expr(rng, 1 + static_cast<int>(rng() % 4));
            if (auto w = random.write(e)) written.push_back(*w);
        }
        // All writing must be over by now: the vocabulary, the views and the node IDs below are
        // taken from the finished document.
        random.doc.finish();
        const CompilerDocument& d = random.doc;
        const Vocabulary vocabulary = random.vocabulary();
        std::vector<Interpretation> interpretations;
        for (int k = 0; k < 40; ++k) interpretations.push_back(random_interpretation(rng));
        for (const Written& w : written) {
            for (bool negated : {false, true}) {
                NamedClassBudget budget{NamedClassLimits{}};
                // The polarity is drawn at random because it must not influence the extension of
                // the term. Starting at depth 0 gives the expression the whole default depth
                // limit.
                auto term = compile_class_expression(d.view(), d.context(), d.objects(), d.data(), d.node(w.handle),
                                                     negated, polarities[rng() % 3], 0, {}, budget);
                // Two outcomes are kept apart: an error from the compiler, and success without a
                // term. Neither is acceptable for these expressions.
                ASSERT_TRUE(term.ok()) << show(w.expr) << ": " << term.error().message;
                ASSERT_TRUE(*term) << show(w.expr) << " has no compiled form";
                for (const Interpretation& i : interpretations) {
                    const uint32_t expected = negated ? i.all() & ~evaluate(w.expr, i) : evaluate(w.expr, i);
                    ASSERT_EQ(evaluate(**term, i, vocabulary), expected)
                        << (negated ? "¬" : "") << show(w.expr) << " compiled to " << d.render(**term);
                    ++compared;
                }
                // The written complement corresponds to the negated compilation only, so there is
                // nothing to compare in the other round.
                if (!negated) continue;
                // The written complement compiles to the same key.
                NamedClassBudget other{NamedClassLimits{}};
                auto written_complement = compile_class_expression(d.view(), d.context(), d.objects(), d.data(),
                                                                   d.node(w.complement), false,
                                                                   ClassPolarity::positive, 0, {}, other);
                ASSERT_TRUE(written_complement.ok() && *written_complement) << show(w.expr);
                // The operand slice stands for the key. It must agree although the written
                // complement was compiled as positive and the negated term under a random
                // polarity.
                EXPECT_EQ(class_expression_operand_slice(**written_complement), class_expression_operand_slice(**term))
                    << show(w.expr) << ": " << d.render(**written_complement) << " vs " << d.render(**term);
            }
        }
    }
    // A full run makes 6 × 80 × 2 × 40 = 38400 comparisons, so the bound notices if the loops
    // shrink to testing little.
    EXPECT_GT(compared, 30000);
}

}  // namespace named_classes_class_expressions_random_test
}  // namespace tarnwick::encoded::named_classes::testing

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_class_expressions_random_test {

// Data ranges over three datatypes, as value sets over six values.
struct Range {
    enum Kind { atom, complement, intersection, union_of } kind = atom;
    // Meaningful for atoms only, where it selects one of the three datatypes. Complements have one
    // child, Booleans two or three.
    int index = 0;
    std::vector<Range> children;
};

std::string show(const Range& r) {
    switch (r.kind) {
        case Range::atom: return "D" + std::to_string(r.index);
        case Range::complement: return "¬" + show(r.children[0]);
        default: {
            std::string text = r.kind == Range::intersection ? "dand(" : "dor(";
            for (size_t k = 0; k < r.children.size(); ++k) text += (k ? "," : "") + show(r.children[k]);
            return text + ")";
        }
    }
}

// At depth 0 the draw is 0 or 1 and both give an atom, which ends the recursion. Otherwise it runs
// from 0 to 4: two outcomes give atoms, one a complement and two a Boolean.
Range random_range(std::mt19937& rng, int depth) {
    Range r;
    const unsigned kinds = depth <= 0 ? 1 : 4;
    switch (rng() % (kinds + 1)) {
        case 0:
        case 1: r.kind = Range::atom; r.index = static_cast<int>(rng() % 3); return r;
        case 2: r.kind = Range::complement; r.children.push_back(random_range(rng, depth - 1)); return r;
        default: {
            r.kind = rng() % 2 ? Range::intersection : Range::union_of;
            const unsigned n = 2 + rng() % 2;
            for (unsigned k = 0; k < n; ++k) r.children.push_back(random_range(rng, depth - 1));
            return r;
        }
    }
}

// Six bits, one for each value. Complements are masked with it, as class complements are with the
// domain.
constexpr uint32_t kValues = 0x3F;

uint32_t evaluate(const Range& r, const uint32_t (&datatypes)[3]) {
    switch (r.kind) {
        case Range::atom: return datatypes[r.index];
        case Range::complement: return kValues & ~evaluate(r.children[0], datatypes);
        default: {
            uint32_t out = r.kind == Range::intersection ? kValues : 0;
            for (const Range& c : r.children) {
                const uint32_t v = evaluate(c, datatypes);
                out = r.kind == Range::intersection ? out & v : out | v;
            }
            return out;
        }
    }
}

// Atoms are named by node ID here, so the map leads from node IDs to datatype indices. Complement
// exists only as a mode of an atom: the complement of dand(D0,D1) has to come back as a union of
// complemented atoms.
uint32_t evaluate(const CompiledDataRange& range, const uint32_t (&datatypes)[3], const std::map<uint32_t, int>& atoms) {
    if (const auto* atom = std::get_if<AtomicDataRange>(&range.form)) {
        const uint32_t set = datatypes[atoms.at(atom->literal.atom)];
        return atom->mode == AtomicRangeMode::complement ? kValues & ~set : set;
    }
    // Only two forms are expected. std::get throws if the range holds anything else.
    const auto& boolean = std::get<BooleanDataRange>(range.form);
    uint32_t out = boolean.intersection ? kValues : 0;
    for (const CompiledDataRange& operand : boolean.operands) {
        const uint32_t v = evaluate(operand, datatypes, atoms);
        out = boolean.intersection ? out & v : out | v;
    }
    return out;
}

// Compares siblings only. A datatype that occurs again further down, as in dand(D0,dand(D0,D1)),
// is accepted, and that is how a range without a compiled form can arise later.
bool distinct_operands(const Range& r) {
    std::vector<std::string> seen;
    for (const Range& c : r.children) {
        if (!distinct_operands(c)) return false;
        if (std::find(seen.begin(), seen.end(), show(c)) != seen.end()) return false;
        seen.push_back(show(c));
    }
    return true;
}

TEST(NamedClassDataRangeCompilerRandom, CompiledRangesHaveTheValuesOfTheRange) {
    int compared = 0, none = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        CompilerDocument d;
        const uint32_t p = d.entity("data_property", "http://x/P");
        uint32_t datatypes[3];
        for (int k = 0; k < 3; ++k) datatypes[k] = d.entity("datatype", "http://x/D" + std::to_string(k));
        // A std::function is used because the lambda has to call itself by name for nested ranges.
        // Operands are written before the range that contains them.
        std::function<uint32_t(const Range&)> write = [&](const Range& r) -> uint32_t {
            switch (r.kind) {
                case Range::atom: return datatypes[r.index];
                case Range::complement: return d.one(T::DataComplementOf, write(r.children[0]));
                default: {
                    std::vector<uint32_t> operands;
                    for (const Range& c : r.children) operands.push_back(write(c));
                    return d.set_of(r.kind == Range::intersection ? T::DataIntersectionOf : T::DataUnionOf, operands);
                }
            }
        };
        std::vector<std::pair<Range, uint32_t>> written;
        while (written.size() < 60) {
            const Range r = random_range(rng, 1 + static_cast<int>(rng() % 3));
            if (!distinct_operands(r)) continue;
            // Every range is attached to the same data property, and its handle is kept for lookup
            // once the document is finished.
            written.push_back({r, d.rooted_range(p, write(r))});
        }
        d.finish();
        // Node IDs exist only after finish(), so the map is built here and not where the datatypes
        // are created.
        std::map<uint32_t, int> atoms;
        for (int k = 0; k < 3; ++k) atoms[d.node(datatypes[k])] = k;
        for (const auto& [range, handle] : written) {
            for (bool complemented : {false, true}) {
                NamedClassBudget budget{NamedClassLimits{}};
                auto compiled = compile_recursive_data_range(d.view(), d.context(), d.node(handle), complemented, 0, {},
                                                             budget);
                ASSERT_TRUE(compiled.ok()) << show(range) << ": " << compiled.error().message;
                // Flattening can meet one atom twice, which has no compiled
                // form; everything else compiles.
                if (!*compiled) {
                    // For example, dand(D0,dand(D0,D1)) flattens to D0 twice. Such cases are
                    // counted, not ignored, so that the last check can limit them.
                    ++none;
                    continue;
                }
                for (int k = 0; k < 30; ++k) {
                    // Each round gives the three datatypes fresh random value sets. They may
                    // overlap or be empty, since nothing makes datatypes disjoint here.
                    const uint32_t values[3] = {static_cast<uint32_t>(rng()) & kValues,
                                                static_cast<uint32_t>(rng()) & kValues,
                                                static_cast<uint32_t>(rng()) & kValues};
                    const uint32_t expected = complemented ? kValues & ~evaluate(range, values) : evaluate(range, values);
                    ASSERT_EQ(evaluate(**compiled, values, atoms), expected)
                        << (complemented ? "¬" : "") << show(range) << " compiled to " << d.render(**compiled);
                    ++compared;
                }
            }
        }
    }
    // There are 4 × 60 × 2 = 480 compilations with 30 comparisons each, 14400 at most. Fewer than
    // 200 may end without a compiled form, which keeps a compiler that gives up too often from
    // passing.
    EXPECT_GT(compared, 4000);
    EXPECT_LT(none, 200);
}

}  // namespace named_classes_class_expressions_random_test
}  // namespace tarnwick::encoded::named_classes::testing
