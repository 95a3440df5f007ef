// Entity keys, display texts, the IRI contract, the symbol budget and the
// test checkpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/symbols/budget.hpp"
#include "encoded/symbols/entity_symbols.hpp"

namespace tarnwick::encoded::symbols {
namespace encoded_symbols_entity_test {

// Pins the building blocks of symbol extraction one at a time: the exact key bytes and display
// text of an entity, the two orders entities are sorted in, which IRIs are accepted, and how bytes
// and work are charged. The tests share the pattern of a fresh SymbolBudget passed to the function
// under test, whose counters are then read back. Failures are checked for their message and often
// their code, and the counters for what a failed call leaves behind. The hex helper makes binary
// keys comparable as text.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(EntitySymbols, KeyDisplayAndChargesOfAClass) {
    SymbolBudget budget;
    auto symbol = build_entity_symbol(EntityKind::class_, "urn:a", budget);
    ASSERT_TRUE(symbol.ok());
    EXPECT_EQ(hex(symbol->key), "020505636c617373010801020575726e3a61");
    EXPECT_EQ(symbol->display, "class:urn:a");
    EXPECT_EQ(symbol->iri, "urn:a");
    // The key has 18 bytes, the display 11 and the IRI 5, together 34, so the charge of 42 covers
    // more than the three strings returned.
    EXPECT_EQ(budget.owned_bytes_used, 42u);
    EXPECT_EQ(budget.work_used, 0u);
}

TEST(EntitySymbols, IriLengthDecidesTheLengthPrefix) {
    struct Case {
        size_t iri_length;
        std::string m_leb;  // LEB128 of the IRI node's encoding length
    };
    // The node's length is the IRI length plus three while the IRI's own length fits one LEB128
    // byte: 124 gives 127, or 7f, and 125 gives 128, or 8001. At 128 the inner length takes two
    // bytes as well, so the node is 132 long, or 8401.
    for (const Case& c : {Case{124, "7f"}, Case{125, "8001"}, Case{128, "8401"}}) {
        SymbolBudget budget;
        const std::string iri = "urn:" + std::string(c.iri_length - 4, 'x');
        auto symbol = build_entity_symbol(EntityKind::class_, iri, budget);
        ASSERT_TRUE(symbol.ok()) << c.iri_length;
        // 02 05 05 "class" 01 then LEB128(m).
        EXPECT_EQ(hex(symbol->key).substr(18, c.m_leb.size()), c.m_leb) << c.iri_length;
    }
}

TEST(EntitySymbols, KeyOrderAndDeclarationOrderDiffer) {
    SymbolBudget budget;
    auto key = [&](EntityKind kind, std::string_view iri) { return build_entity_symbol(kind, iri, budget)->key; };
    // The length precedes the IRI text in the key, so the shorter urn:b sorts before urn:aa,
    // against plain text order.
    EXPECT_LT(key(EntityKind::class_, "urn:b"), key(EntityKind::class_, "urn:aa"));
    // These IRIs have 124 and 125 bytes, so their node lengths are 7f and 8001. The first byte
    // decides, compared as unsigned: 7f is below 80, and the z's and a's are never reached.
    EXPECT_LT(key(EntityKind::class_, "urn:" + std::string(120, 'z')),
              key(EntityKind::class_, "urn:" + std::string(121, 'a')));
    EXPECT_LT(key(EntityKind::datatype, "urn:z"), key(EntityKind::object_property, "urn:a"));
    EXPECT_LT(key(EntityKind::data_property, "urn:z"), key(EntityKind::object_property, "urn:a"));
    EXPECT_TRUE(declaration_less(EntityKind::class_, "urn:z", EntityKind::datatype, "urn:a"));
    // Here the kinds have their own order and the length plays no part: annotation_property
    // precedes class, and below urn:aa precedes urn:b as plain text. Code that needs one order
    // cannot reuse a list sorted by the other.
    EXPECT_TRUE(declaration_less(EntityKind::annotation_property, "urn:z", EntityKind::class_, "urn:a"));
    EXPECT_TRUE(declaration_less(EntityKind::class_, "urn:aa", EntityKind::class_, "urn:b"));
    // An entity is not less than itself, which std::sort requires of a comparison.
    EXPECT_FALSE(declaration_less(EntityKind::class_, "urn:a", EntityKind::class_, "urn:a"));
}

TEST(EntitySymbols, IriContract) {
    // Among these are a missing or empty scheme, a scheme that starts with a digit or holds an
    // underscore, percent escapes that are cut short or not hexadecimal, and a UTF-8 sequence that
    // ends after its first byte.
    const std::vector<std::string> refused = {
        "", "urn", ":a", "1a:b", "a_b:c", "urn:a b", "urn:<a>", "urn:a|b", "urn:\xC2\x85", "urn:\xEF\xBF\xBE",
        "urn:%4", "urn:%G0", "urn:a\"", "urn:\x7F", "urn:\xEF\xB7\x90", "urn:\xF0\x9F\xBF\xBF", "urn:\xC3",
    };
    for (const auto& iri : refused) {
        auto status = check_entity_iri_contract(iri);
        ASSERT_FALSE(status.ok()) << iri;
        EXPECT_EQ(status.error().message, "encoded entity IRI violates the core model contract");
        EXPECT_EQ(status.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    }
    // The scheme may hold plus, minus and dot after its first letter, and an escape needs just two
    // hex digits of either case, whatever byte they stand for.
    for (const std::string iri : {"a+b-c.d:x", "urn:%4a%FF", "urn:caf\xC3\xA9", "http://x/A#b?c=d"})
        EXPECT_TRUE(check_entity_iri_contract(iri).ok()) << iri;
}

// The contract is checked before the first byte is charged, so a refused IRI leaves the budget as
// it was.
TEST(EntitySymbols, ContractFailureChargesNothing) {
    SymbolBudget budget;
    EXPECT_FALSE(build_entity_symbol(EntityKind::class_, "no colon", budget).ok());
    EXPECT_EQ(budget.owned_bytes_used, 0u);
}

TEST(EntitySymbols, OwnedByteLimitFiresAtItsBoundary) {
    // 42 bytes build urn:a: a limit of 42 passes, 41 fails.
    for (uint64_t limit : {42u, 41u}) {
        SymbolBudget budget;
        budget.limits.owned_byte_limit = limit;
        auto symbol = build_entity_symbol(EntityKind::class_, "urn:a", budget);
        EXPECT_EQ(symbol.ok(), limit == 42);
        if (!symbol.ok()) {
            EXPECT_EQ(symbol.error().message, "encoded symbol extraction exceeds its owned-byte limit");
            EXPECT_EQ(symbol.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
        }
    }
    // With one byte left the second byte of the scratch buffer fails.
    SymbolBudget budget;
    budget.limits.owned_byte_limit = 1000;
    budget.owned_bytes_used = 999;
    EXPECT_FALSE(build_entity_symbol(EntityKind::class_, "urn:a", budget).ok());
    // The byte that still fitted stays charged after the failure; nothing is rolled back.
    EXPECT_EQ(budget.owned_bytes_used, 1000u);
    // With the limit at the maximum no count can exceed it, so the sum itself has to be checked
    // for wrapping.
    budget.owned_bytes_used = UINT64_MAX;
    budget.limits.owned_byte_limit = UINT64_MAX;
    auto overflow = build_entity_symbol(EntityKind::class_, "urn:a", budget);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message, "encoded symbol owned-byte count overflowed");
}

TEST(EntitySymbols, CopySymbolBytesChargesItsLength) {
    SymbolBudget budget;
    auto copy = copy_symbol_bytes("abc", budget, "x allocation failed");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(*copy, "abc");
    EXPECT_EQ(budget.owned_bytes_used, 3u);
    EXPECT_TRUE(copy_symbol_bytes("", budget, "x").ok());
    EXPECT_EQ(budget.owned_bytes_used, 3u);
}

struct CountingHook {
    std::vector<std::string> phases;
    NativeStatus operator()(std::string_view phase) {
        phases.emplace_back(phase);
        return {};
    }
};

TEST(SymbolWork, PendingCounterRunsTheHookOncePer1024Units) {
    struct Case {
        uint64_t pending_before;
        uint64_t units;
        uint64_t pending_after;
        size_t hook_runs;
    };
    // Pending work ends as the sum modulo 1024, and the hook runs at most once per call however
    // many multiples are crossed: 5000 is 4 times 1024 plus 904, yet gives one run. The total in
    // work_used takes the full units.
    for (const Case& c : {Case{0, 0, 0, 0}, Case{1000, 30, 6, 1}, Case{0, 5000, 904, 1}, Case{1023, 1, 0, 1},
                          Case{0, 1023, 1023, 0}}) {
        SymbolBudget budget;
        CountingHook hook;
        uint64_t pending = c.pending_before;
        ASSERT_TRUE(charge_symbol_work(budget, pending, c.units, "phase-x", hook).ok());
        EXPECT_EQ(pending, c.pending_after) << c.pending_before << "+" << c.units;
        EXPECT_EQ(hook.phases.size(), c.hook_runs);
        EXPECT_EQ(budget.work_used, c.units);
    }
    SymbolBudget budget;
    NoCheckpoint none;
    uint64_t pending = 1000;
    ASSERT_TRUE(charge_symbol_work(budget, pending, 30, "p", none).ok());
    EXPECT_EQ(pending, 6u);
}

TEST(SymbolWork, WorkLimitAndOverflow) {
    SymbolBudget budget;
    budget.limits.work_limit = 10;
    budget.work_used = 9;
    uint64_t pending = 0;
    NoCheckpoint hook;
    ASSERT_TRUE(charge_symbol_work(budget, pending, 1, "p", hook).ok());
    // The limit is inclusive: 9 plus 1 reaches 10 and passes, one more would make 11. The refused
    // call changes neither counter, so pending still holds the unit of the call before.
    auto over = charge_symbol_work(budget, pending, 1, "p", hook);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "encoded symbol extraction exceeds its work limit");
    EXPECT_EQ(budget.work_used, 10u);
    EXPECT_EQ(pending, 1u);
    budget.limits.work_limit = UINT64_MAX;
    auto overflow = charge_symbol_work(budget, pending, UINT64_MAX, "p", hook);
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().message(), "encoded symbol work overflowed");
    EXPECT_EQ(budget.work_used, 10u);
}

TEST(SymbolWork, CostRules) {
    EXPECT_EQ(sort_cost(0), 0u);
    EXPECT_EQ(sort_cost(1), 1u);
    EXPECT_EQ(sort_cost(2), 2u);
    // Fits n times the base-2 logarithm rounded up: 5 times 3 is 15, and 1024 times 10 is 10240.
    // One item still costs 1, and a product too large for 64 bits stays at the maximum.
    EXPECT_EQ(sort_cost(5), 15u);
    EXPECT_EQ(sort_cost(1024), 10240u);
    EXPECT_EQ(sort_cost(UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(lookup_cost(0), 1u);
    EXPECT_EQ(lookup_cost(1), 1u);
    EXPECT_EQ(lookup_cost(2), 2u);
    EXPECT_EQ(lookup_cost(4), 3u);
    // Fits one plus the rounded-up logarithm: 4 gives 1 plus 2, 5 gives 1 plus 3. An empty table
    // still costs one unit.
    EXPECT_EQ(lookup_cost(5), 4u);
}

TEST(SymbolWork, TestCheckpointCountsAndStopsAtTheArmedOne) {
    uint64_t counter = 0;
    EXPECT_TRUE(encoded_compilation_test_checkpoint(counter, 3, "a").ok());
    EXPECT_TRUE(encoded_compilation_test_checkpoint(counter, 3, "b").ok());
    auto third = encoded_compilation_test_checkpoint(counter, 3, "source-symbol-root");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().message, "native encoded compilation was interrupted at a test checkpoint");
    EXPECT_EQ(third.error().code, "REASONER_INTERRUPTED");
    EXPECT_EQ(third.error().kind, lib::ExceptionKind::ReasonerInterruptedError);
    EXPECT_EQ(third.error().details.at("checkpoint"), "3");
    EXPECT_EQ(third.error().details.at("phase"), "source-symbol-root");
    // The counter is compared for equality with the armed number, so the fourth call passes again
    // after the third has failed.
    EXPECT_TRUE(encoded_compilation_test_checkpoint(counter, 3, "d").ok());
    EXPECT_EQ(counter, 4u);

    counter = UINT64_MAX;
    auto full = encoded_compilation_test_checkpoint(counter, 0, "x");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message, "encoded checkpoint count overflowed");
    EXPECT_EQ(full.error().code, "NATIVE_INVARIANT");
    EXPECT_EQ(full.error().kind, lib::ExceptionKind::InternalInvariantError);
    // A full counter is refused before it is advanced, so it does not wrap to 0.
    EXPECT_EQ(counter, UINT64_MAX);
}

}  // namespace encoded_symbols_entity_test
}  // namespace tarnwick::encoded::symbols
