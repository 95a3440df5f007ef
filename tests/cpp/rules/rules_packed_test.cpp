// Packed clause and fact tables: records survive encoding and decoding, views
// compare by content, and tables adopted from a document keep its bytes alive.
#include <gtest/gtest.h>

#include "input_docs_support.hpp"
#include "input_wire/program.hpp"
#include "rules/model.hpp"

namespace tarnwick::rules {
namespace rules_packed_test {

using testing::ind;
using testing::lit;
using testing::var;

// The clause IDs equal the positions, and the tests below address clauses, atoms and arguments by
// index. A change to the order or shape here has to be carried over to those expectations and to
// the edits of the equality test.
std::vector<DLClause> varied_clauses() {
    std::vector<DLClause> out;
    out.push_back(DLClause{0, {Atom{3, {var(0)}}}, {Atom{4, {var(0)}}}, {0}, {2}});
    // Many atoms (beyond inline storage), every term kind, long lists.
    DLClause big;
    big.clause_id = 1;
    // Every argument depends on i, so an atom read from the wrong place shows up at once: atom 3
    // holds individual 103, atom 4 holds individual 104. The last argument repeats the variable
    // number of the first and differs from it only in sort.
    for (uint32_t i = 0; i < 9; ++i)
        big.body.push_back(Atom{i, {var(i), ind(i + 100), lit(i, 0xFFFFFFFEu), var(i, ProgramSort::data)}});
    // The head pairs an atom without arguments with one whose predicate ID is the largest 32-bit
    // value, so neither an empty range nor the top of the range may be taken for a special mark.
    big.head = {Atom{7, {}}, Atom{0xFFFFFFFFu, {DataConstant{0, 0}}}};
    // This gives 8 down to 0, a full permutation of the nine body positions that cannot be
    // mistaken for the natural order.
    for (uint32_t i = 0; i < 9; ++i) big.join_order.push_back(8 - i);
    big.provenance_ids = {0, 1, 5, 0xFFFFFFFFu};
    out.push_back(big);
    // With no body there is nothing to order, so the join order is empty too. Both arguments of
    // the head atom are the same individual.
    out.push_back(DLClause{2, {}, {Atom{1, {ind(0), ind(0)}}}, {}, {1}});
    return out;
}

TEST(RulesPacked, ClausesAndFactsDecodeAsEncoded) {
    const std::vector<DLClause> clauses = varied_clauses();
    const ClauseTable table(clauses);
    ASSERT_EQ(table.size(), clauses.size());
    EXPECT_EQ(table.to_vector(), clauses);
    // From here the fields are read through the view, not through decoded clauses, so indexing,
    // sizes and term comparison of the packed form are checked by themselves.
    const ClauseView big = table[1];
    EXPECT_EQ(big.clause_id, 1u);
    ASSERT_EQ(big.body.size(), 9u);
    EXPECT_EQ(big.body[4].predicate_id, 4u);
    EXPECT_EQ(big.body[4].arguments[2], Term(lit(4, 0xFFFFFFFEu)));
    EXPECT_EQ(big.body[4].arguments[3], Term(var(4, ProgramSort::data)));
    EXPECT_TRUE(big.head[0].arguments.empty());
    EXPECT_EQ(big.join_order.to_list(), (IdList{8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(big.provenance_ids[3], 0xFFFFFFFFu);
    EXPECT_TRUE(table[2].body.empty());

    // The middle fact has neither arguments nor provenance. Its empty ranges must not shift those
    // of the fact after it.
    const std::vector<GroundAtom> facts = {GroundAtom{2, {ind(5), lit(1, 2)}, {0, 3}}, GroundAtom{9, {}, {}},
                                           GroundAtom{0, {ind(0)}, {1}}};
    const GroundAtomTable fact_table(facts);
    EXPECT_EQ(fact_table.to_vector(), facts);
    EXPECT_EQ(fact_table[0].arguments.to_list(), (TermList{ind(5), lit(1, 2)}));

    EXPECT_TRUE(ClauseTable().empty());
    // A default table and one built from zero clauses must be equal, although they are made by
    // different constructors.
    EXPECT_EQ(ClauseTable(), ClauseTable(std::vector<DLClause>{}));
    EXPECT_TRUE(GroundAtomTable().to_vector().empty());
}

// Pools of two terms, two atoms (terms [0,1) and [1,2)) and three IDs.
struct RawPools {
    std::vector<uint8_t> terms = std::vector<uint8_t>(2 * kTermRecordBytes, 0);
    std::vector<uint8_t> atoms = std::vector<uint8_t>(2 * kAtomRecordBytes, 0);
    std::vector<uint8_t> ids = std::vector<uint8_t>(12, 0);
    RawPools() {
        // In an atom record the first term's index is at byte 4 and the term count at byte 8. Atom
        // 0 needs only its count of 1, since its start is already 0 from the fill; atom 1 needs
        // start 1 and count 1.
        common::store_u32(atoms.data() + 8, 1);
        common::store_u32(atoms.data() + kAtomRecordBytes + 4, 1);
        common::store_u32(atoms.data() + kAtomRecordBytes + 8, 1);
    }
    // The result points into this object's vectors, so it is valid only while the object lives and
    // the vectors are not resized. The last three numbers are the pool sizes in records, not
    // bytes: 2 terms, 2 atoms, 3 IDs.
    PackedPools pools() const {
        return PackedPools{nullptr, terms.data(), atoms.data(), ids.data(), 2, 2, 3};
    }
};

// Each field takes four bytes, so the nine fields of a clause record give 36 bytes and the five of
// a ground atom record give 20.
std::vector<uint8_t> u32_record(std::initializer_list<uint32_t> fields) {
    std::vector<uint8_t> out(4 * fields.size());
    size_t at = 0;
    for (uint32_t f : fields) common::store_u32(out.data() + 4 * at++, f);
    return out;
}

// A range is judged by its start and count against the pool size. Body (1, 2) ends at 3 of 2
// atoms, and provenance (2, 2) ends at 4 of 3 IDs. Head (3, 0) is refused although it is empty,
// because its start is already past the end. Join order (0xFFFFFFFF, 2) would end at 1 in 32-bit
// arithmetic and seem to fit, so the sum must not wrap.
TEST(RulesPacked, AdoptedRecordsMustLieInsideTheirPools) {
    RawPools raw;
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        bool accepted;
    };
    // ID, body (first, count), head (first, count), provenance, join order.
    const Case clauses[] = {
        {"every range inside", u32_record({0, 0, 2, 1, 1, 0, 3, 1, 2}), true},
        {"body past the atoms", u32_record({0, 1, 2, 0, 0, 0, 0, 0, 0}), false},
        {"head first past the atoms", u32_record({0, 0, 0, 3, 0, 0, 0, 0, 0}), false},
        {"provenance past the IDs", u32_record({0, 0, 0, 0, 0, 2, 2, 0, 0}), false},
        {"join order wrapping u32", u32_record({0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 2}), false},
        {"a partial record", std::vector<uint8_t>(kClauseRecordBytes - 1, 0), false},
    };
    for (const Case& c : clauses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClauseTable::adopt(raw.pools(), c.record).has_value(), c.accepted);
    }
    // An atom whose terms leave the pool makes every clause naming it refused.
    RawPools bad_atom;
    // Atom 1 now covers terms 1 and 2 of a pool that has only term 0 and term 1.
    common::store_u32(bad_atom.atoms.data() + kAtomRecordBytes + 8, 2);
    // The clause that names only atom 0 is still accepted, so a bad atom counts against the
    // clauses that refer to it and not against the whole pool.
    EXPECT_TRUE(ClauseTable::adopt(bad_atom.pools(), u32_record({0, 0, 1, 0, 0, 0, 0, 0, 0})).has_value());
    EXPECT_FALSE(ClauseTable::adopt(bad_atom.pools(), u32_record({0, 1, 1, 0, 0, 0, 0, 0, 0})).has_value());

    // Predicate, terms (first, count), provenance (first, count).
    const Case ground[] = {
        {"inside", u32_record({5, 0, 2, 1, 2}), true},
        {"terms past the pool", u32_record({5, 1, 2, 0, 0}), false},
        {"provenance past the pool", u32_record({5, 0, 0, 3, 1}), false},
    };
    // Terms (1, 2) end at 3 of 2, and provenance (3, 1) ends at 4 of 3.
    for (const Case& c : ground) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GroundAtomTable::adopt(raw.pools(), c.record).has_value(), c.accepted);
    }
    // Accepting a record is not enough: its counts must also be read back from the right fields.
    // The table is read while raw is still in scope, since the pools point into it.
    auto table = ClauseTable::adopt(raw.pools(), clauses[0].record);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ((*table)[0].body.size(), 2u);
    EXPECT_EQ((*table)[0].join_order.size(), 2u);
}

TEST(RulesPacked, EqualityLooksAtEveryField) {
    const std::vector<DLClause> base = varied_clauses();
    const ClauseTable table(base);
    EXPECT_EQ(table, ClauseTable(base));
    const std::function<void(std::vector<DLClause>&)> edits[] = {
        [](auto& c) { c[0].clause_id = 9; },
        [](auto& c) { c[1].body[3].arguments[1] = ind(104); },
        [](auto& c) { c[1].body[3].arguments[3] = var(3, ProgramSort::object); },
        [](auto& c) { c[1].body[3].arguments[2] = lit(3, 0); },
        [](auto& c) { c[1].head[1].predicate_id = 1; },
        [](auto& c) { c[1].head.pop_back(); },
        [](auto& c) { c[1].body.push_back(c[1].head[0]); },
        [](auto& c) { c[1].join_order[0] = 0; },
        [](auto& c) { c[2].provenance_ids = {2}; },
        [](auto& c) { c.pop_back(); },
        // The same atoms moved from body to head.
        [](auto& c) { std::swap(c[0].body, c[0].head); },
    };
    // Each edit is applied to a fresh copy, so a single changed field has to make the tables
    // unequal without help from earlier edits.
    for (size_t i = 0; i < std::size(edits); ++i) {
        std::vector<DLClause> changed = base;
        edits[i](changed);
        EXPECT_FALSE(table == ClauseTable(changed)) << "edit " << i;
    }
    // Provenance counts for equality, unlike in the overlay merge, where facts that differ only in
    // provenance are folded together.
    EXPECT_FALSE(GroundAtomTable({GroundAtom{1, {ind(0)}, {0}}}) == GroundAtomTable({GroundAtom{1, {ind(0)}, {1}}}));
}

TEST(RulesPacked, TablesKeepTheirBytesAlive) {
    // A copy shares the pools; the original going away must not take them.
    auto table = std::make_unique<ClauseTable>(varied_clauses());
    const ClauseTable copy = *table;
    table.reset();
    EXPECT_EQ(copy.to_vector(), varied_clauses());

    // A program read from a document views the document's sections and must
    // outlive both the caller's buffer and the document record.
    const testing::OntologyDesc desc = testing::sample_ontology();
    ClauseProgram program;
    {
        std::vector<uint8_t> bytes = testing::encode_ontology(desc).bytes;
        auto doc = input_wire::read_ontology_document(std::move(bytes), input_wire::session_input_limits());
        ASSERT_TRUE(doc.ok()) << doc.error().message;
        // The program is copied out because both the reader's result and the buffer are gone at
        // the closing brace. The comparisons come after it on purpose: tables that merely pointed
        // at those bytes would be reading freed memory.
        program = doc.value().program;
    }
    EXPECT_TRUE(program == desc.program);
    EXPECT_EQ(program.positive_facts.to_vector(), desc.program.positive_facts.to_vector());
    EXPECT_EQ(program.negative_facts[0].predicate_id, testing::kNotConceptA);
}

TEST(RulesPacked, PackedTautologyMatchesTheDecodedCheck) {
    // Below the pairwise threshold the views are compared; above it they are
    // decoded and sorted. Both must agree with the check over decoded atoms.
    for (uint32_t n : {1u, 3u, 70u}) {
        DLClause c;
        // The individual i ties each body atom to the head atom built with the same i, and those
        // two differ in their variable, i against i + 1. No atom is therefore on both sides,
        // though predicates and single arguments often agree.
        for (uint32_t i = 0; i < n; ++i) c.body.push_back(Atom{i % 5, {var(i), ind(i)}});
        for (uint32_t i = 0; i < n; ++i) c.head.push_back(Atom{i % 5, {var(i + 1), ind(i)}});
        ClauseTable apart({c});
        EXPECT_FALSE(clause_has_tautology(apart[0].body, apart[0].head)) << n;
        // Copying one body atom to the end of the head creates the only shared atom. For n = 70 it
        // is body atom 35, in the middle of the list, so checking just the ends would miss it.
        c.head.push_back(c.body[n / 2]);
        ClauseTable shared({c});
        EXPECT_TRUE(clause_has_tautology(shared[0].body, shared[0].head)) << n;
        EXPECT_EQ(clause_has_tautology(c.body, c.head), true);
    }
}

}  // namespace rules_packed_test
}  // namespace tarnwick::rules
