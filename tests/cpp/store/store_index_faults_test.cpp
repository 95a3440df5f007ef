// Corrupted fact indexes: a table with no free slot or with a slot naming an
// entry that does not exist must make every probe stop with an invariant
// error instead of spinning or reading out of bounds.
#include <gtest/gtest.h>

#include <functional>

#include "store_index_test_access.hpp"
#include "store_test_support.hpp"

namespace store_index_faults_test {

using namespace store_test;
using tarnwick::store::IndexTestAccess;

constexpr const char* kCorrupt = "fact index probe found no free slot or a dangling entry";

// A slot whose tag matches no key and whose value names no entry.
constexpr uint64_t kForeign = 0x0123456700000000ull | 5;

struct Fixture {
    TableauState s = new_tableau_state();
    NodeHandle a, b;
    Fixture() {
        a = root(s);
        b = root(s);
        fact(s, 1, {a, b});
        fact(s, 2, {a});
    }
};

void fill(std::vector<uint64_t>& table, uint64_t slot) {
    for (uint64_t& each : table)
        if (each == ~uint64_t(0)) each = slot;
}

TEST(StoreIndexFaults, ProbesOfACorruptedTableStopWithAnInvariantError) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> corrupt;
        std::function<std::string(Fixture&)> probe;
    } cases[] = {
        {"full key table, new fact", [](Fixture& f) { fill(IndexTestAccess::key_table(f.s.core.facts), kForeign); },
         [](Fixture& f) { return error_of(add_fact(f.s, 3, std::vector<NodeHandle>{f.b}, {}, false, std::nullopt)); }},
        {"full key table, row removal",
         [](Fixture& f) { fill(IndexTestAccess::key_table(f.s.core.facts), kForeign); },
         [](Fixture& f) { return error_of(deactivate_fact_row(f.s, 0)); }},
        {"full positional table, lookup",
         [](Fixture& f) { fill(IndexTestAccess::positional_table(f.s.core.facts), kForeign); },
         [](Fixture& f) {
             const FactBinding key[] = {{0, f.b}};
             return error_of(find_fact_candidates(f.s, 1, key));
         }},
        {"predicate slot naming a missing entry",
         [](Fixture& f) {
             // Every occupied slot of the predicate table now names entry 99.
             for (uint64_t& slot : IndexTestAccess::predicate_table(f.s.core.facts))
                 if (slot != ~uint64_t(0)) slot = (slot & 0xFFFFFFFF00000000ull) | 99;
         },
         [](Fixture& f) { return error_of(find_fact_candidates(f.s, 1, std::span<const FactBinding>())); }},
        {"full positional table, invariant check",
         [](Fixture& f) { fill(IndexTestAccess::positional_table(f.s.core.facts), kForeign); },
         [](Fixture& f) { return error_of(check_tableau_state_invariants(f.s)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.corrupt(f);
        std::string message = c.probe(f);
        // The invariant check may name the inconsistency it sees first.
        if (std::string(c.name).find("invariant check") != std::string::npos)
            EXPECT_NE(message, "<ok>");
        else
            EXPECT_EQ(message, kCorrupt);
    }
}

}  // namespace store_index_faults_test
