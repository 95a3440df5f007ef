// Normalised class terms and compiled data ranges nested far deeper than any
// stack allows one frame per level: destruction, deep copies and equality
// must walk them without recursing per level. Run under a small stack
// (ulimit -s 256, with the sanitizers) to see a recursive walk fail. The
// shallow cases check that the walks carry every field and tell apart a
// change at any depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {
namespace named_classes_deep_terms_test {

// Builds chains of class terms and data ranges one level at a time, by moving the finished inner
// part into a new outer one, then copies, edits and compares them. The builders nest through the
// filler or the last operand, and the helpers that descend follow that same child in loops, so
// they use one stack frame at any depth. Each test then changes one place in one tree and expects
// equality to turn false, often in both operand orders. The deep tests show that the walks finish,
// while the small ones apply the same steps field by field.
constexpr uint32_t kDeep = 100000;

// The key holds only the low 16 bits of id, low byte first, while literal.id keeps the whole
// number. Id 300 gives {2, 5, 44, 1}; id 65536 repeats the key of id 0, and then literal.id alone
// tells the two atoms apart.
NormalizedClassTerm atom(uint32_t id) {
    AtomicLiteralTerm t;
    t.key = {2, 5, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    t.literal.id = id;
    return NormalizedClassTerm{std::move(t)};
}

// Only the low byte of id reaches the keys, so ids 1 and 257 share {7, 1} and differ in
// literal.atom alone.
AtomicDataRange data_atom(uint32_t id) {
    AtomicDataRange a;
    a.operand_key = {7, static_cast<uint8_t>(id)};
    a.key = a.operand_key;
    a.literal.kind = DataRangeLiteralKind::positive_atom;
    a.literal.atom = id;
    return a;
}

// How one level wraps the term below it.
enum class Wrap { quantifier, cardinality, boolean, data_quantifier_beside };

// Takes inner by value and moves it on, so a level costs the same however much lies below it. The
// fields follow level so that neighbours differ: as a cardinality, level 6 has n 6 and at_most
// true, level 7 has n 0 and at_most false.
NormalizedClassTerm wrap(Wrap how, NormalizedClassTerm inner, uint32_t level) {
    // The key bytes repeat every 256 levels; role_id and data_property_id carry the whole level.
    const uint8_t b = static_cast<uint8_t>(level);
    switch (how) {
        case Wrap::quantifier: {
            ObjectQuantifierTerm q;
            q.role_key = {3, b};
            q.key = {4, b};
            q.filler = TermBox(std::move(inner));
            q.role_id = level;
            q.universal = level % 2 == 0;
            return NormalizedClassTerm{std::move(q)};
        }
        case Wrap::cardinality: {
            ObjectCardinalityTerm c;
            c.cardinality = {b};
            c.role_key = {3, b};
            c.key = {5, b};
            c.filler = TermBox(std::move(inner));
            c.n = level % 7;
            c.role_id = level;
            c.at_most = level % 3 == 0;
            return NormalizedClassTerm{std::move(c)};
        }
        // Both cases build a two-operand Boolean and differ only in the first operand, which is a
        // class atom or a data quantifier holding a range of its own.
        case Wrap::boolean:
        case Wrap::data_quantifier_beside: {
            ClassBooleanTerm t;
            t.key = {6, b};
            t.intersection = level % 2 == 1;
            t.operands.reserve(2);
            if (how == Wrap::boolean) {
                t.operands.push_back(atom(level));
            } else {
                DataQuantifierTerm d;
                d.key = {8, b};
                d.range = CompiledDataRange{data_atom(level)};
                d.data_property_id = level;
                t.operands.push_back(NormalizedClassTerm{std::move(d)});
            }
            // The inner term must go in last, because inner_of descends through operands.back().
            t.operands.push_back(std::move(inner));  // built by moves: a copy per level would be quadratic
            return NormalizedClassTerm{std::move(t)};
        }
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return inner;
}

// Level 1 lies just above atom(0) and level `depth` is the root. The form is picked by level
// modulo the cycle length, so {quantifier, cardinality} makes level 1 a cardinality and level 2 a
// quantifier. The cycle must not be empty, and a depth of 0 returns the bare atom.
NormalizedClassTerm build(const std::vector<Wrap>& cycle, uint32_t depth) {
    NormalizedClassTerm term = atom(0);
    for (uint32_t level = 1; level <= depth; ++level) term = wrap(cycle[level % cycle.size()], std::move(term), level);
    return term;
}

// The child a level was wrapped around: the filler, or the last operand.
NormalizedClassTerm* inner_of(NormalizedClassTerm& term) {
    // The box is dereferenced with no has_term check, so callers pass only terms whose fillers are
    // filled; the Boolean branch likewise needs at least one operand.
    if (auto* q = std::get_if<ObjectQuantifierTerm>(&term.form)) return &*q->filler;
    if (auto* c = std::get_if<ObjectCardinalityTerm>(&term.form)) return &*c->filler;
    if (auto* t = std::get_if<ClassBooleanTerm>(&term.form)) return &t->operands.back();
    // Any other form ends the chain, including a data cardinality, whose range is not a class
    // term.
    return nullptr;
}

NormalizedClassTerm& innermost(NormalizedClassTerm& term) {
    NormalizedClassTerm* at = &term;
    while (NormalizedClassTerm* next = inner_of(*at)) at = next;
    return *at;
}

// Depth 0 is the root, so in a tree of 6 levels depth 3 is the node made at level 3. The depth
// must not exceed the number of levels, since inner_of gives null at the leaf and the pointer is
// dereferenced here.
NormalizedClassTerm& at_depth(NormalizedClassTerm& term, uint32_t depth) {
    NormalizedClassTerm* at = &term;
    for (uint32_t i = 0; i < depth; ++i) at = inner_of(*at);
    return *at;
}

// Counts the steps to the leaf, so a tree from build gives back the depth it was built with and a
// lone atom gives 0.
uint32_t depth_of(NormalizedClassTerm& term) {
    uint32_t depth = 0;
    for (NormalizedClassTerm* at = &term; (at = inner_of(*at)) != nullptr;) ++depth;
    return depth;
}

struct Shape {
    const char* name;
    std::vector<Wrap> cycle;
};

// The mixed cycle alternates boxed fillers with operand vectors, so a walk has to change from one
// kind of child to the other at each level.
const std::vector<Shape> kShapes = {
    {"fillers", {Wrap::quantifier, Wrap::cardinality}},
    {"boolean operands", {Wrap::boolean}},
    {"mixed", {Wrap::quantifier, Wrap::boolean, Wrap::cardinality, Wrap::data_quantifier_beside}},
};

TEST(NamedClassesDeepTerms, DeepClassTermsCopyCompareAndDestroyWithoutRecursion) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        NormalizedClassTerm original = build(shape.cycle, kDeep);
        NormalizedClassTerm copy(original);
        ASSERT_EQ(depth_of(copy), kDeep);
        EXPECT_TRUE(copy == original);
        EXPECT_TRUE(original == copy);

        // The copy is deep: a change at the bottom shows in it alone.
        std::get<AtomicLiteralTerm>(innermost(copy).form).literal.id = 99;
        // Only literal.id changed and the leaf kept its key, so a comparison that rested on keys
        // would still call the trees equal.
        EXPECT_FALSE(copy == original);
        EXPECT_FALSE(original == copy);
        EXPECT_EQ(std::get<AtomicLiteralTerm>(innermost(original).form).literal.id, 0u);

        // Copy assignment over an existing deep tree, and from a subtree of
        // the target itself.
        copy = original;
        EXPECT_TRUE(copy == original);
        // The source lives inside the tree being overwritten, so the assignment has to secure the
        // subtree before it lets go of the old contents; otherwise it would read freed terms.
        copy = at_depth(copy, 3);
        EXPECT_EQ(depth_of(copy), kDeep - 3);
        EXPECT_TRUE(copy == at_depth(original, 3));
        EXPECT_FALSE(copy == original);

        // A boxed deep tree: the box copies and compares through the term.
        TermBox box(std::move(copy));
        // The tree was moved into box, so copy is not used again after this point.
        TermBox box_copy = box;
        EXPECT_TRUE(box_copy == box);
        std::get<AtomicLiteralTerm>(innermost(*box_copy).form).literal.negated = true;
        EXPECT_FALSE(box_copy == box);
        // Everything is destroyed at scope end; a recursive destructor
        // overflows the stack here.
    }
}

TEST(NamedClassesDeepTerms, TreesDifferingOnlyInShapeAreUnequal) {
    // Same depth and leaves, but one wraps through a quantifier where the
    // other wraps through a cardinality: the form index differs mid-tree.
    NormalizedClassTerm a = build({Wrap::quantifier}, 1000);
    // Built afresh and not copied from a, so the first check rests on equality alone.
    NormalizedClassTerm b = build({Wrap::quantifier}, 1000);
    EXPECT_TRUE(a == b);
    NormalizedClassTerm& middle = at_depth(b, 500);
    // The lower part is taken out before middle is overwritten, because the assignment destroys
    // the old filler. It has 499 levels; the new wrapper makes 500 again, and the 500 above bring
    // the tree back to 1000.
    NormalizedClassTerm below = std::move(*inner_of(middle));
    middle = wrap(Wrap::cardinality, std::move(below), 500);
    ASSERT_EQ(depth_of(b), 1000u);
    EXPECT_FALSE(a == b);
    // One tree stops short: a leaf where the other nests.
    NormalizedClassTerm c = build({Wrap::quantifier}, 999);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(c == a);
}

// Every field of the three nesting forms, changed one at a time in the
// middle of a small tree: the copy must carry it and equality must see it.
TEST(NamedClassesDeepTerms, EveryFieldOfANestingFormIsCopiedAndCompared) {
    using Edit = std::function<void(NormalizedClassTerm&)>;
    // The form fills the whole cycle, so the node handed to edit holds the alternative that its
    // std::get asks for; any other would throw.
    struct Case {
        const char* name;
        Wrap form;
        Edit edit;
    };
    // The written return type keeps the reference. With plain deduction the lambda would return a
    // copy and the edits would never reach the tree.
    auto quantifier = [](NormalizedClassTerm& t) -> ObjectQuantifierTerm& {
        return std::get<ObjectQuantifierTerm>(t.form);
    };
    auto cardinality = [](NormalizedClassTerm& t) -> ObjectCardinalityTerm& {
        return std::get<ObjectCardinalityTerm>(t.form);
    };
    auto boolean = [](NormalizedClassTerm& t) -> ClassBooleanTerm& { return std::get<ClassBooleanTerm>(t.form); };
    // Each edit is sure to change the built value: flags are flipped, keys grow by a byte, and
    // 1000 is added to numbers that are 3 at the edited level. The extra operand lands at the
    // back, so from there inner_of follows atom(1) and no longer the nested term.
    const std::vector<Case> cases = {
        {"quantifier role_key", Wrap::quantifier, [&](auto& t) { quantifier(t).role_key.push_back(1); }},
        {"quantifier key", Wrap::quantifier, [&](auto& t) { quantifier(t).key.push_back(1); }},
        {"quantifier role_id", Wrap::quantifier, [&](auto& t) { quantifier(t).role_id += 1000; }},
        {"quantifier universal", Wrap::quantifier, [&](auto& t) { quantifier(t).universal ^= true; }},
        {"quantifier filler", Wrap::quantifier, [&](auto& t) { *quantifier(t).filler = atom(5); }},
        {"cardinality cardinality", Wrap::cardinality, [&](auto& t) { cardinality(t).cardinality.push_back(1); }},
        {"cardinality role_key", Wrap::cardinality, [&](auto& t) { cardinality(t).role_key.push_back(1); }},
        {"cardinality key", Wrap::cardinality, [&](auto& t) { cardinality(t).key.push_back(1); }},
        {"cardinality n", Wrap::cardinality, [&](auto& t) { cardinality(t).n += 1000; }},
        {"cardinality role_id", Wrap::cardinality, [&](auto& t) { cardinality(t).role_id += 1000; }},
        {"cardinality at_most", Wrap::cardinality, [&](auto& t) { cardinality(t).at_most ^= true; }},
        {"boolean key", Wrap::boolean, [&](auto& t) { boolean(t).key.push_back(1); }},
        {"boolean intersection", Wrap::boolean, [&](auto& t) { boolean(t).intersection ^= true; }},
        {"boolean first operand", Wrap::boolean, [&](auto& t) { boolean(t).operands.front() = atom(77); }},
        {"boolean extra operand", Wrap::boolean, [&](auto& t) { boolean(t).operands.push_back(atom(1)); }},
        {"boolean fewer operands", Wrap::boolean, [&](auto& t) { boolean(t).operands.erase(boolean(t).operands.begin()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Wrap> cycle = {c.form};
        NormalizedClassTerm reference = build(cycle, 6);
        NormalizedClassTerm edited = build(cycle, 6);
        // Depth 3 of 6 puts the change in the middle, with untouched levels above and below it.
        c.edit(at_depth(edited, 3));
        EXPECT_FALSE(edited == reference);
        EXPECT_FALSE(reference == edited);

        NormalizedClassTerm copy(edited);
        EXPECT_TRUE(copy == edited);
        // The copy matches the edited tree under the forms' own field-wise
        // comparison too, one level at a time (these trees are shallow).
        for (uint32_t depth = 0; depth <= 6 && inner_of(at_depth(edited, depth)) != nullptr; ++depth) {
            NormalizedClassTerm& mine = at_depth(copy, depth);
            NormalizedClassTerm& theirs = at_depth(edited, depth);
            // This must stop the test on a mismatch, because the std::get calls below throw when
            // the other side holds a different form.
            ASSERT_EQ(mine.form.index(), theirs.form.index());
            if (auto* q = std::get_if<ObjectQuantifierTerm>(&mine.form)) {
                const auto& o = std::get<ObjectQuantifierTerm>(theirs.form);
                EXPECT_EQ(q->role_key, o.role_key);
                EXPECT_EQ(q->key, o.key);
                EXPECT_EQ(q->role_id, o.role_id);
                EXPECT_EQ(q->universal, o.universal);
            } else if (auto* k = std::get_if<ObjectCardinalityTerm>(&mine.form)) {
                const auto& o = std::get<ObjectCardinalityTerm>(theirs.form);
                EXPECT_EQ(k->cardinality, o.cardinality);
                EXPECT_EQ(k->role_key, o.role_key);
                EXPECT_EQ(k->key, o.key);
                EXPECT_EQ(k->n, o.n);
                EXPECT_EQ(k->role_id, o.role_id);
                EXPECT_EQ(k->at_most, o.at_most);
            } else if (auto* t = std::get_if<ClassBooleanTerm>(&mine.form)) {
                const auto& o = std::get<ClassBooleanTerm>(theirs.form);
                EXPECT_EQ(t->key, o.key);
                EXPECT_EQ(t->intersection, o.intersection);
                ASSERT_EQ(t->operands.size(), o.operands.size());
                // The case with fewer operands erases the leading atom and leaves only the nested
                // Boolean, which std::get<AtomicLiteralTerm> would reject by throwing.
                if (t->operands.size() >= 2) {
                    EXPECT_EQ(std::get<AtomicLiteralTerm>(t->operands.front().form),
                              std::get<AtomicLiteralTerm>(o.operands.front().form));
                }
            }
        }
    }
}

TEST(NamedClassesDeepTerms, MovedFromFillersCopyAndCompareSafely) {
    ObjectQuantifierTerm q;
    q.filler = TermBox(atom(1));
    TermBox taken = std::move(q.filler);  // leaves q.filler empty
    ASSERT_FALSE(q.filler.has_term());
    NormalizedClassTerm emptied{std::move(q)};
    // Copying has to cope with a box that holds no term, and the copy's box must come out empty
    // too.
    NormalizedClassTerm copy(emptied);
    EXPECT_FALSE(std::get<ObjectQuantifierTerm>(copy.form).filler.has_term());
    EXPECT_TRUE(copy == emptied);

    ObjectQuantifierTerm full;
    full.filler = std::move(taken);
    // Both terms leave their other fields at the defaults, so a filled filler against an empty one
    // is the only difference.
    EXPECT_FALSE(NormalizedClassTerm{std::move(full)} == emptied);
}

// ---- Data ranges -----------------------------------------------------------------

// A data Boolean nested `depth` deep through its last operand, an atom
// beside it at each level.
CompiledDataRange deep_range(uint32_t depth) {
    // With depth 0 the loop does not run and this atom is returned as it is.
    CompiledDataRange range{data_atom(0)};
    for (uint32_t level = 1; level <= depth; ++level) {
        BooleanDataRange b;
        b.key = {9, static_cast<uint8_t>(level)};
        b.intersection = level % 2 == 0;
        b.operands.reserve(2);
        b.operands.emplace_back(data_atom(level));
        // The nested range goes last, where innermost looks for it. Moving it leaves range without
        // its value until the next statement assigns the new level.
        b.operands.push_back(std::move(range));
        range = CompiledDataRange{std::move(b)};
    }
    return range;
}

// Stops at the first form that is not Boolean, so a bare atom returns itself.
CompiledDataRange& innermost(CompiledDataRange& range) {
    CompiledDataRange* at = &range;
    while (auto* b = std::get_if<BooleanDataRange>(&at->form)) at = &b->operands.back();
    return *at;
}

TEST(NamedClassesDeepTerms, DeepDataRangesCopyCompareAndDestroyWithoutRecursion) {
    CompiledDataRange original = deep_range(kDeep);
    CompiledDataRange copy(original);
    EXPECT_TRUE(copy == original);
    std::get<AtomicDataRange>(innermost(copy).form).literal.atom = 99;
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(std::get<AtomicDataRange>(innermost(original).form).literal.atom, 0u);

    copy = original;
    EXPECT_TRUE(copy == original);
    // Flips the flag one level below the root, so a difference near the top is tried as well as
    // the one at the bottom.
    std::get<BooleanDataRange>(std::get<BooleanDataRange>(copy.form).operands.back().form).intersection ^= true;
    EXPECT_FALSE(copy == original);

    // Inside a class term, itself deep: each walk hands the range to its own.
    DataCardinalityTerm d;
    d.range = std::move(copy);
    d.n = 2;
    // The data cardinality sits below one quantifier and 999 Booleans, and its range nests another
    // 100000 levels, so both kinds of walk run in one copy and one comparison.
    NormalizedClassTerm holder = wrap(Wrap::quantifier, NormalizedClassTerm{std::move(d)}, 1);
    for (uint32_t level = 2; level <= 1000; ++level) holder = wrap(Wrap::boolean, std::move(holder), level);
    NormalizedClassTerm holder_copy(holder);
    EXPECT_TRUE(holder_copy == holder);
    // The class overload of innermost stops at the data cardinality; the range overload then
    // carries on from its range.
    CompiledDataRange& inner_range = std::get<DataCardinalityTerm>(innermost(holder_copy).form).range;
    std::get<AtomicDataRange>(innermost(inner_range).form).literal.atom = 42;
    EXPECT_FALSE(holder_copy == holder);
}

TEST(NamedClassesDeepTerms, DataRangesDifferingInOneFieldAreUnequal) {
    const CompiledDataRange reference = deep_range(5);
    // The last edit puts an atom where the level 2 Boolean was and keeps the operand count, so
    // equality must notice the change of form.
    const std::vector<std::pair<const char*, std::function<void(BooleanDataRange&)>>> edits = {
        {"key", [](BooleanDataRange& b) { b.key.push_back(0); }},
        {"intersection", [](BooleanDataRange& b) { b.intersection ^= true; }},
        {"first operand", [](BooleanDataRange& b) { b.operands.front() = CompiledDataRange{data_atom(50)}; }},
        {"extra operand", [](BooleanDataRange& b) { b.operands.emplace_back(data_atom(1)); }},
        {"atom for Boolean", [](BooleanDataRange& b) { b.operands.back() = CompiledDataRange{data_atom(0)}; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        CompiledDataRange edited = reference;
        EXPECT_TRUE(edited == reference);
        CompiledDataRange* at = &edited;
        // Two steps down from level 5 reach level 3, whose operands are atom 3 and the level 2
        // Boolean.
        for (int i = 0; i < 2; ++i) at = &std::get<BooleanDataRange>(at->form).operands.back();
        edit(std::get<BooleanDataRange>(at->form));
        EXPECT_FALSE(edited == reference);
        EXPECT_FALSE(reference == edited);
        CompiledDataRange copy = edited;
        EXPECT_TRUE(copy == edited);
        EXPECT_FALSE(copy == reference);
    }
}

}  // namespace named_classes_deep_terms_test
}  // namespace tarnwick::encoded::named_classes
