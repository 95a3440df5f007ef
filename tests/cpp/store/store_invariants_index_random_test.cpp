// The invariant check's verdict on the fact indexes, compared with a
// brute-force reconstruction of our own: random stores built through the
// store's operations, then one link of one index list (or a row's active
// flag) changed at a time. The check must pass exactly when the stored lists
// still equal the rebuilt ones, and otherwise name the index rule. A set of
// one cell keeps no key of its own (the cell's row gives it), so the tables'
// single-cell slots are also pointed at other cells.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "store/detail.hpp"
#include "store_index_test_access.hpp"
#include "store_test_support.hpp"

namespace store_invariants_index_random_test {

using namespace store_test;

constexpr const char* kIndexMessage = "fact indexes differ from exact reconstruction";

// Map order for the oracle's keys.
struct KeyLess {
    bool operator()(const IndexKey& x, const IndexKey& y) const {
        return std::tie(x.a, x.b, x.c, x.d) < std::tie(y.a, y.b, y.c, y.d);
    }
};
using Sets = std::map<IndexKey, std::vector<uint32_t>, KeyLess>;

// The sets the rows call for, each ascending.
Sets rebuilt_sets(const FactStore& facts, IndexKind kind) {
    Sets out;
    for (uint32_t row_id = 0; row_id < facts.rows.size(); ++row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active) continue;
        if (kind == IndexKind::predicate) {
            out[predicate_key(row.predicate_id)].push_back(row_id);
            continue;
        }
        for (uint32_t p = 0; p < row.arity; ++p) {
            const uint32_t cell = row.argument_offset + p;
            const NodeHandle node = facts.arguments[cell];
            if (kind == IndexKind::positional) {
                out[positional_key(row.predicate_id, p, node)].push_back(cell);
                continue;
            }
            bool first = true;
            for (uint32_t q = 0; q < p; ++q) first = first && !(facts.arguments[row.argument_offset + q] == node);
            if (first) out[incidence_key(node)].push_back(cell);
        }
    }
    return out;
}

const std::vector<uint32_t>& prev_links(const FactStore& facts, IndexKind kind) {
    return kind == IndexKind::predicate ? facts.predicate_prev
           : kind == IndexKind::positional ? facts.positional_prev
                                           : facts.incidence_prev;
}
const std::vector<uint32_t>& next_links(const FactStore& facts, IndexKind kind) {
    return kind == IndexKind::predicate ? facts.predicate_next
           : kind == IndexKind::positional ? facts.positional_next
                                           : facts.incidence_next;
}

// Whether every stored set, read slot by slot and along its links, is the
// rebuilt set of its key, is found by a lookup of that key, and no rebuilt
// set is missing; the index's own totals must agree as well.
bool index_equals_rebuilt(const FactStore& facts, IndexKind kind) {
    const Sets expected = rebuilt_sets(facts, kind);
    const auto& prev = prev_links(facts, kind);
    const auto& next = next_links(facts, kind);
    Sets stored;
    bool same = RowListAccess::for_each(facts, kind, [&](const IndexKey& key, RowSet set, uint32_t, size_t) {
        std::vector<uint32_t> cells;
        uint32_t last = kNoLink;
        for (uint32_t cell = set.head; cell != kNoLink; cell = next[cell]) {
            if (cell >= next.size() || cells.size() > next.size() || prev[cell] != last) return false;
            cells.push_back(cell);
            last = cell;
        }
        if (cells.size() != set.count || set.tail != last) return false;
        auto found = find_row_set(facts, kind, key);
        if (!found.ok() || !found.value() || found.value()->head != set.head) return false;
        return stored.emplace(key, std::move(cells)).second;
    });
    if (!same || stored != expected) return false;
    uint64_t members = 0;
    for (const auto& [key, cells] : expected) members += cells.size();
    const RowListIndex& index = RowListAccess::index(facts, kind);
    return index.key_count() == expected.size() && index.member_count() == members;
}

// Every active row is found under its own key and the key index holds
// nothing else.
bool key_index_equals_rebuilt(const FactStore& facts) {
    uint64_t active = 0;
    for (uint32_t row_id = 0; row_id < facts.rows.size(); ++row_id) {
        const FactRowRecord& row = facts.rows[row_id];
        if (!row.active) continue;
        ++active;
        if (FactKeyIndexAccess::find(facts, row.predicate_id, detail::row_arguments(facts, row)) != row_id)
            return false;
    }
    return facts.fact_key_index.size() == active && FactKeyIndexAccess::occupied_slots(facts) == active;
}

bool indexes_equal_rebuilt(const FactStore& facts) {
    return key_index_equals_rebuilt(facts) && index_equals_rebuilt(facts, IndexKind::incidence) && index_equals_rebuilt(facts, IndexKind::predicate) &&
           index_equals_rebuilt(facts, IndexKind::positional);
}

// A store of a few dozen nodes and rows of arity one to three, with repeated
// arguments (so some cells carry no incidence) and some rows deactivated.
TableauState random_store(std::mt19937& rng) {
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    TableauState s = new_tableau_state();
    std::vector<NodeHandle> nodes;
    const uint32_t node_count = 3 + pick(10);
    for (uint32_t i = 0; i < node_count; ++i) nodes.push_back(root(s));
    const uint32_t facts = 5 + pick(60);
    for (uint32_t i = 0; i < facts; ++i) {
        std::vector<NodeHandle> args(1 + pick(3));
        for (NodeHandle& arg : args) arg = nodes[pick(node_count)];
        fact(s, pick(5), args);
    }
    for (uint32_t i = 0; i < s.core.facts.rows.size(); ++i)
        if (pick(6) == 0) {
            EXPECT_TRUE(deactivate_fact_row(s, i).ok());
        }
    return s;
}

TrackedVector<uint32_t>& links(FactStore& facts, int which) {
    switch (which) {
        case 0: return facts.incidence_prev;
        case 1: return facts.incidence_next;
        case 2: return facts.predicate_prev;
        case 3: return facts.predicate_next;
        case 4: return facts.positional_prev;
        default: return facts.positional_next;
    }
}

TEST(StoreInvariantsIndexRandom, VerdictMatchesBruteForceReconstruction) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const TableauState base = random_store(rng);
        ASSERT_TRUE(indexes_equal_rebuilt(base.core.facts));
        expect_consistent(base);
        // Every link of every list, set to each of a few values: no link,
        // a neighbour, and a random cell.
        for (int which = 0; which < 6; ++which) {
            TableauState probe = base;
            const size_t size = links(probe.core.facts, which).size();
            for (size_t at = 0; at < size; ++at) {
                const uint32_t original = links(probe.core.facts, which)[at];
                const uint32_t values[] = {kNoLink, static_cast<uint32_t>(at + 1), static_cast<uint32_t>(at ? at - 1 : 0),
                                           static_cast<uint32_t>(rng() % size)};
                for (uint32_t value : values) {
                    links(probe.core.facts, which)[at] = value;
                    const bool expected_ok = indexes_equal_rebuilt(probe.core.facts);
                    const std::string got = error_of(check_tableau_state_invariants(probe));
                    EXPECT_EQ(got, expected_ok ? "<ok>" : kIndexMessage)
                        << "links " << which << " at " << at << " set to " << value;
                }
                links(probe.core.facts, which)[at] = original;
            }
        }
        // A row switched off behind the indexes' back.
        for (uint32_t row_id = 0; row_id < base.core.facts.rows.size(); ++row_id) {
            if (!base.core.facts.rows[row_id].active) continue;
            TableauState probe = base;
            probe.core.facts.rows[row_id].active = false;
            ASSERT_FALSE(indexes_equal_rebuilt(probe.core.facts));
            EXPECT_EQ(error_of(check_tableau_state_invariants(probe)), kIndexMessage) << "row " << row_id;
        }
    }
}

// Two rows exchanging their arguments keep every count and every key in use,
// so only the lists' contents tell the difference.
TEST(StoreInvariantsIndexRandom, ExchangedArgumentsAreFound) {
    for (uint32_t seed = 100; seed < 140; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const TableauState base = random_store(rng);
        const FactStore& facts = base.core.facts;
        for (uint32_t x = 0; x < facts.arguments.size(); ++x) {
            const uint32_t y = static_cast<uint32_t>(rng() % facts.arguments.size());
            if (facts.arguments[x] == facts.arguments[y]) continue;
            TableauState probe = base;
            std::swap(probe.core.facts.arguments[x], probe.core.facts.arguments[y]);
            const bool expected_ok = indexes_equal_rebuilt(probe.core.facts);
            const std::string got = error_of(check_tableau_state_invariants(probe));
            // A swap can also make two rows equal; that rule comes first.
            if (got == "active facts are duplicated or unsupported") continue;
            EXPECT_EQ(got, expected_ok ? "<ok>" : kIndexMessage) << "cells " << x << " and " << y;
        }
    }
}

// A slot holding a set of one cell is pointed at another cell: one of an
// inactive row, a repeated node's later position, a cell of another key, a
// cell past the store, or the same key again. The tag is kept as it was or
// made to fit the new cell's key, so that the tag alone cannot give the
// fault away.
TEST(StoreInvariantsIndexRandom, RetargetedSingleCellSlotsAreJudgedAsRebuilt) {
    using tarnwick::store::IndexTestAccess;
    for (uint32_t seed = 200; seed < 230; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const TableauState base = random_store(rng);
        const auto cells = static_cast<uint32_t>(base.core.facts.arguments.size());
        for (IndexKind kind : {IndexKind::positional, IndexKind::incidence}) {
            SCOPED_TRACE(kind == IndexKind::positional ? "positional" : "incidence");
            TableauState probe = base;
            std::vector<uint64_t>& table = kind == IndexKind::positional
                                               ? IndexTestAccess::positional_table(probe.core.facts)
                                               : IndexTestAccess::incidence_table(probe.core.facts);
            for (size_t at = 0; at < table.size(); ++at) {
                const uint64_t original = table[at];
                if (original == ~uint64_t(0) || !(static_cast<uint32_t>(original) & RowListAccess::kSingleCell))
                    continue;
                const uint32_t cell = static_cast<uint32_t>(original) & ~RowListAccess::kSingleCell;
                const uint32_t targets[] = {cell ? cell - 1 : cell + 1, cell + 1, static_cast<uint32_t>(rng() % cells),
                                            static_cast<uint32_t>(rng() % cells), cells};
                for (uint32_t target : targets) {
                    for (bool retag : {false, true}) {
                        uint64_t tag = original >> 32;
                        if (retag && target < cells)
                            tag = static_cast<uint32_t>(
                                detail::index_key_hash(RowListAccess::key_of_cell(probe.core.facts, kind, target)));
                        table[at] = (tag << 32) | RowListAccess::kSingleCell | target;
                        const bool expected_ok = indexes_equal_rebuilt(probe.core.facts);
                        const std::string got = error_of(check_tableau_state_invariants(probe));
                        EXPECT_EQ(got, expected_ok ? "<ok>" : kIndexMessage)
                            << "slot " << at << " from cell " << cell << " to " << target << (retag ? " retagged" : "");
                    }
                }
                table[at] = original;
            }
        }
    }
}

// A slot of an argument or predicate index moved to an empty slot elsewhere,
// or copied into one: the lookups of its key may no longer reach it, or two
// slots may name the same set. The verdicts are those of the brute-force
// reconstruction.
TEST(StoreInvariantsIndexRandom, MovedAndCopiedSlotsAreJudgedAsRebuilt) {
    using tarnwick::store::IndexTestAccess;
    for (uint32_t seed = 300; seed < 330; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const TableauState base = random_store(rng);
        for (IndexKind kind : {IndexKind::positional, IndexKind::incidence, IndexKind::predicate}) {
            SCOPED_TRACE(static_cast<int>(kind));
            TableauState probe = base;
            std::vector<uint64_t>& table = kind == IndexKind::positional ? IndexTestAccess::positional_table(probe.core.facts)
                                           : kind == IndexKind::incidence ? IndexTestAccess::incidence_table(probe.core.facts)
                                                                          : IndexTestAccess::predicate_table(probe.core.facts);
            for (size_t from = 0; from < table.size(); ++from) {
                if (table[from] == ~uint64_t(0)) continue;
                const uint64_t original = table[from];
                for (size_t to = 0; to < table.size(); ++to) {
                    if (table[to] != ~uint64_t(0)) continue;
                    for (bool copy : {false, true}) {
                        table[to] = original;
                        if (!copy) table[from] = ~uint64_t(0);
                        const bool expected_ok = indexes_equal_rebuilt(probe.core.facts);
                        EXPECT_EQ(error_of(check_tableau_state_invariants(probe)), expected_ok ? "<ok>" : kIndexMessage)
                            << "slot " << from << (copy ? " copied to " : " moved to ") << to;
                        table[from] = original;
                        table[to] = ~uint64_t(0);
                    }
                }
            }
        }
    }
}

// A store too large for the core's cache, where the walk over an argument
// index requests the cells of the sets ahead of it: a chain of nodes with two
// roles between neighbours and a concept on every node, and lone nodes. The requests decide
// nothing, so the verdicts are those of the brute-force reconstruction, for
// the store as built and with single links and single-cell slots changed.
TEST(StoreInvariantsIndexRandom, LargeStoreVerdictMatchesBruteForceReconstruction) {
    using tarnwick::store::IndexTestAccess;
    TableauState base = new_tableau_state();
    std::vector<NodeHandle> nodes;
    for (uint32_t i = 0; i < 40'000; ++i) nodes.push_back(root(base));
    for (uint32_t i = 0; i + 1 < nodes.size(); ++i) {
        fact(base, 0, {nodes[i], nodes[i + 1]});
        fact(base, 1, {nodes[i + 1], nodes[i]});
        fact(base, 2, {nodes[i]});
    }
    // Nodes in one row each: their incidence sets are single cells too.
    for (uint32_t i = 0; i < 1'000; ++i) fact(base, 3, {root(base)});
    ASSERT_GT(base.core.facts.arguments.size(), size_t(180'000));
    ASSERT_TRUE(indexes_equal_rebuilt(base.core.facts));
    expect_consistent(base);

    std::mt19937 rng(7);
    for (int which = 0; which < 6; ++which) {
        TableauState probe = base;
        TrackedVector<uint32_t>& changed = links(probe.core.facts, which);
        for (int trial = 0; trial < 2; ++trial) {
            const size_t at = rng() % changed.size();
            const uint32_t original = changed[at];
            changed[at] = trial == 0 ? kNoLink : static_cast<uint32_t>(rng() % changed.size());
            const bool expected_ok = indexes_equal_rebuilt(probe.core.facts);
            EXPECT_EQ(error_of(check_tableau_state_invariants(probe)), expected_ok ? "<ok>" : kIndexMessage)
                << "links " << which << " at " << at << " set to " << changed[at];
            changed[at] = original;
        }
    }
    for (IndexKind kind : {IndexKind::positional, IndexKind::incidence}) {
        TableauState probe = base;
        std::vector<uint64_t>& table = kind == IndexKind::positional
                                           ? IndexTestAccess::positional_table(probe.core.facts)
                                           : IndexTestAccess::incidence_table(probe.core.facts);
        // The last single-cell slot: the walk has requested its cells long before.
        size_t at = table.size();
        while (at-- > 0)
            if (table[at] != ~uint64_t(0) && (static_cast<uint32_t>(table[at]) & RowListAccess::kSingleCell)) break;
        ASSERT_LT(at, table.size());
        const uint32_t cell = static_cast<uint32_t>(table[at]) & ~RowListAccess::kSingleCell;
        table[at] = (table[at] & ~uint64_t(0xFFFFFFFF)) | RowListAccess::kSingleCell | (cell + 1);
        ASSERT_FALSE(indexes_equal_rebuilt(probe.core.facts));
        EXPECT_EQ(error_of(check_tableau_state_invariants(probe)), kIndexMessage);
    }
}

}  // namespace store_invariants_index_random_test
