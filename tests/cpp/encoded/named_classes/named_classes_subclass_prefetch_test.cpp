// The class-bearing roots pass with its SubClassOf operands compiled ahead
// on worker threads gives what it gives compiling every root in turn: the
// same definitions, digests, counters, overflow record and, under every
// limit, the same error. Documents mix roots the workers take (SubClassOf
// with literal, complex, abandoned and overflowing operands) with roots
// the pass keeps, and a sweep of work and owned-byte limits makes the
// handover refuse at every place.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "named_classes_compiler_support.hpp"
#include "named_classes_roots_cases.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_classes_subclass_prefetch_test {

struct PassOutcome {
    std::string error;
    std::vector<GeneratedClassDefinition> classes;
    std::vector<GeneratedDataDefinition> data;
    std::vector<RememberedRootDigest> digests;
    uint64_t work = 0, owned = 0, events = 0;
    std::optional<std::vector<uint8_t>> magnitude;
    friend bool operator==(const PassOutcome&, const PassOutcome&) = default;
};

PassOutcome run_pass(const EncodedView<ByteView>& view, const SliceSymbolContext& context,
                     const roles::ObjectRoleSignature& objects, const roles::DataPropertySignature& data,
                     const NamedClassLimits& limits, const SubclassPrefetchOptions& options) {
    NamedClassBudget budget{limits};
    auto out = compile_class_bearing_roots(view, context, objects, data, {}, DefinitionNamespace(test_namespace()),
                                           budget, options);
    PassOutcome o;
    if (out.ok()) {
        o.classes = std::move(out->classes);
        o.data = std::move(out->data);
        o.digests.assign(out->root_digests.entries().begin(), out->root_digests.entries().end());
    } else {
        o.error = std::string(out.error().code) + ": " + out.error().message;
    }
    o.work = budget.work;
    o.owned = budget.owned;
    o.events = budget.overflow_events;
    o.magnitude = budget.retained_overflow_magnitude;
    return o;
}

constexpr SubclassPrefetchOptions kInTurn{UINT64_MAX, 1, 1};
// One worker with one slot; three workers with two slots each, so that
// every ring wraps; the default ring.
constexpr std::array<SubclassPrefetchOptions, 3> kAhead = {{{0, 1, 1}, {0, 3, 2}, {0, 2, 1024}}};

// SubClassOf roots of every operand shape, among roots the pass keeps.
void write_random_ontology(CompilerDocument& d, uint32_t seed, int roots) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<uint32_t> classes, properties;
    for (int i = 0; i < 10; ++i)
        classes.push_back(d.entity("class", "http://x/C" + std::to_string(i), /*evidence=*/i != 9));
    for (int i = 0; i < 3; ++i) properties.push_back(d.entity("object_property", "http://x/p" + std::to_string(i)));
    const uint32_t individual = d.entity("named_individual", "http://x/a");
    auto cls = [&] { return classes[pick(classes.size())]; };
    // Two different classes, for a Boolean of two operands.
    auto pair = [&] {
        const size_t first = pick(classes.size());
        return std::vector<uint32_t>{classes[first], classes[(first + 1 + pick(classes.size() - 1)) % classes.size()]};
    };
    auto prop = [&] { return properties[pick(properties.size())]; };
    auto some = [&](uint32_t filler) { return d.two(T::ObjectSomeValuesFrom, prop(), filler); };
    auto complex = [&]() -> uint32_t {
        switch (pick(6)) {
            case 0: return some(cls());
            case 1: return d.set_of(T::ObjectIntersectionOf, {cls(), some(cls())});
            case 2: return d.two(T::ObjectAllValuesFrom, prop(), d.set_of(T::ObjectUnionOf, pair()));
            case 3: return d.one(T::ObjectComplementOf, some(cls()));
            case 4: return d.card(T::ObjectMinCardinality, pick(3), prop(), cls());
            // Beyond 32 bits: no compiled form, and a recorded overflow.
            default:
                return d.card_bytes(T::ObjectMaxCardinality, {uint8_t(1 + pick(3)), 0, 0, 0, uint8_t(1 + pick(2))},
                                    prop(), cls());
        }
    };
    for (int r = 0; r < roots; ++r) {
        switch (pick(7)) {
            case 0: d.w.axiom(d.w.sub_class_of(cls(), cls())); break;
            case 1: d.w.axiom(d.w.sub_class_of(cls(), complex())); break;
            case 2: d.w.axiom(d.w.sub_class_of(complex(), cls())); break;
            case 3: d.w.axiom(d.w.sub_class_of(complex(), complex())); break;
            case 4: d.w.axiom(d.add(T::EquivalentClasses, {W::set({cls(), complex()}), W::set({})})); break;
            case 5: d.w.axiom(d.add(T::ClassAssertion, {W::node(complex()), W::node(individual), W::set({})})); break;
            default: d.w.axiom(d.w.object_property_domain(prop(), complex())); break;
        }
    }
    d.finish();
}

TEST(SubclassPrefetch, SameOutcomeAsInTurnUnderEveryLimit) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        CompilerDocument d;
        write_random_ontology(d, seed, 40 + static_cast<int>(seed) * 7);
        const SliceSymbolContext context = d.context();
        const PassOutcome whole = run_pass(d.view(), context, d.objects(), d.data(), {}, kInTurn);
        ASSERT_TRUE(whole.error.empty()) << whole.error;
        ASSERT_FALSE(whole.classes.empty());
        std::vector<NamedClassLimits> sweep = {NamedClassLimits{}};
        for (uint64_t part : {0, 1, 3, 5, 7, 9, 10}) {
            for (const uint64_t slack : {uint64_t{0}, uint64_t{1}}) {
                NamedClassLimits work, owned, both;
                work.work_units = whole.work * part / 10 - (part == 10 ? slack : 0);
                owned.owned_bytes = whole.owned * part / 10 - (part == 10 ? slack : 0);
                both.work_units = whole.work * (10 - part / 2) / 10;
                both.owned_bytes = owned.owned_bytes;
                sweep.insert(sweep.end(), {work, owned, both});
            }
        }
        for (const NamedClassLimits& limits : sweep) {
            const PassOutcome in_turn = run_pass(d.view(), context, d.objects(), d.data(), limits, kInTurn);
            for (const SubclassPrefetchOptions& options : kAhead) {
                const PassOutcome ahead = run_pass(d.view(), context, d.objects(), d.data(), limits, options);
                EXPECT_EQ(ahead, in_turn) << "seed " << seed << " work limit " << limits.work_units << " owned limit "
                                          << limits.owned_bytes << " workers " << options.workers << ": "
                                          << ahead.error << " / " << in_turn.error;
            }
        }
    }
}

// The fuzzing generator's documents reach shapes the writer above does not
// (malformed operands, data ranges, anonymous individuals).
TEST(SubclassPrefetch, SameOutcomeOnGeneratedDocuments) {
    std::mt19937 rng(20261220);
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(512 + rng() % 2048);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        const std::unique_ptr<GeneratedSlice> slice = generated_slice(bytes);
        if (!slice) continue;
        const EncodedView<ByteView>& view = slice->view;
        const symbols::EntitySeed& seed = slice->seed;
        const roles::ObjectRoleSignature& objects = slice->objects;
        const roles::DataPropertySignature& data = slice->data;
        std::vector<uint32_t> entities;
        for (const auto& e : seed.entity_symbols.values)
            if (e.identifier % 5 != 4) entities.push_back(e.identifier);
        const SliceSymbolContext context{&seed, entities, seed.reachability_marks};
        const PassOutcome in_turn = run_pass(view, context, objects, data, {}, kInTurn);
        for (const SubclassPrefetchOptions& options : kAhead)
            EXPECT_EQ(run_pass(view, context, objects, data, {}, options), in_turn) << "round " << round;
        NamedClassLimits tight;
        tight.work_units = in_turn.work / 2;
        EXPECT_EQ(run_pass(view, context, objects, data, tight, kAhead[1]),
                  run_pass(view, context, objects, data, tight, kInTurn))
            << "round " << round;
        ++compared;
    }
    EXPECT_GT(compared, 100);
}

// A pass that fails early ends with workers still ahead of it: they stop and
// are joined before the pass returns.
TEST(SubclassPrefetch, FailingPassStopsItsWorkers) {
    CompilerDocument d;
    write_random_ontology(d, 99, 3000);
    const SliceSymbolContext context = d.context();
    NamedClassLimits limits;
    limits.work_units = 50;
    for (int i = 0; i < 20; ++i) {
        const PassOutcome out = run_pass(d.view(), context, d.objects(), d.data(), limits, {0, 2, 1024});
        EXPECT_NE(out.error.find("work limit"), std::string::npos) << out.error;
    }
}

}  // namespace named_classes_subclass_prefetch_test
}  // namespace tarnwick::encoded::named_classes::testing
