// Fuzzes the alpha-canonical form of multi-variable named-class clauses.
// The input picks a scalar predicate order, the symmetric predicates and a
// variable-only clause of up to 64 atoms over up to 32 variables. Whatever
// the clause, the canonical form must come out (or fail with an invariant
// error of a symmetric atom), keep both sides strictly in key order, keep
// the same variables up to renaming, give the same bytes twice, and, when
// its passes settled, number its variables by first occurrence.
//
// A settled form need not be its own canonical form: canonicalising it
// again starts from the skeleton order, which may lead the passes to
// another numbering that agrees with the key order just as well. The
// builders' clauses are fixed per record, so their texts do not depend on
// this; the unit tests check the builders' shapes for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "encoded/named_classes/emission/variable_clauses.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::encoded::named_classes;

using tarnwick::encoded::named_classes::emission::CanonicalVariableClause;
using tarnwick::encoded::named_classes::emission::SymmetricPredicates;
using tarnwick::encoded::named_classes::emission::canonicalize_variable_clause;
using tarnwick::encoded::named_classes::emission::clause_atom_key;
using tarnwick::encoded::named_classes::emission::render_variable_clause;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "alpha_canonical: %s\n", what);
    std::abort();
}

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

constexpr uint32_t kPredicates = 8;

std::string text_of(const CanonicalVariableClause& c) {
    auto text = render_variable_clause(c.body, c.head);
    if (!text.ok()) fail("a canonical clause did not render");
    return *text;
}

std::set<std::pair<uint32_t, rules::ProgramSort>> variables_of(const rules::AtomList& body,
                                                               const rules::AtomList& head) {
    std::set<std::pair<uint32_t, rules::ProgramSort>> out;
    for (const rules::AtomList* side : {&body, &head})
        for (const rules::Atom& a : *side)
            for (const auto& t : a.arguments) {
                const auto& v = std::get<rules::Variable>(t);
                out.emplace(v.index, v.sort);
            }
    return out;
}

void check_key_order(const CanonicalVariableClause& c, const std::vector<uint32_t>& order) {
    for (const rules::AtomList* side : {&c.body, &c.head}) {
        std::string previous;
        for (size_t i = 0; i < side->size(); ++i) {
            auto key = clause_atom_key((*side)[i].arguments, order[(*side)[i].predicate_id]);
            if (!key.ok()) fail("a canonical atom has no key");
            if (i > 0 && !(previous < *key)) fail("a canonical side is not strictly in key order");
            previous = *key;
        }
    }
}

void check_first_occurrence(const CanonicalVariableClause& c) {
    uint32_t next = 0;
    for (const rules::AtomList* side : {&c.body, &c.head})
        for (const rules::Atom& a : *side)
            for (const auto& t : a.arguments) {
                const uint32_t i = std::get<rules::Variable>(t).index;
                if (i > next) fail("a settled clause is not numbered by first occurrence");
                if (i == next) ++next;
            }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    // A scalar order: a permutation-ish table of positions, made injective.
    std::vector<uint32_t> order(kPredicates);
    std::set<uint32_t> taken;
    for (uint32_t p = 0; p < kPredicates; ++p) {
        uint32_t position = in.next();
        while (!taken.insert(position).second) ++position;
        order[p] = position;
    }
    SymmetricPredicates symmetric;
    const uint8_t flags = in.next();
    symmetric.binary_count = flags % 4;
    for (uint8_t i = 0; i < symmetric.binary_count; ++i) symmetric.binary[i] = in.next() % kPredicates;
    if (flags & 4) symmetric.annotated_equality = in.next() % kPredicates;

    rules::AtomList sides[2];
    for (int atoms = 0; atoms < 64 && !in.done(); ++atoms) {
        const uint8_t head = in.next();
        rules::Atom atom;
        atom.predicate_id = head % kPredicates;
        const uint32_t arity = 1 + (head >> 3) % 3;
        for (uint32_t k = 0; k < arity; ++k) {
            const uint8_t v = in.next();
            atom.arguments.push_back(
                rules::Variable{static_cast<uint32_t>(v % 32), v & 0x80 ? rules::ProgramSort::data : rules::ProgramSort::object});
        }
        sides[(head >> 7) & 1].push_back(std::move(atom));
    }

    NamedClassBudget budget{NamedClassLimits{}};
    auto first = canonicalize_variable_clause(sides[0], sides[1], symmetric, order, budget);
    if (!first.ok()) {
        // Only a symmetric atom of the wrong shape may refuse the clause.
        if (first.error().code != "NATIVE_ENCODED_INVARIANT") fail(first.error().message.c_str());
        return 0;
    }
    check_key_order(*first, order);
    if (variables_of(first->body, first->head).size() != variables_of(sides[0], sides[1]).size())
        fail("the canonical clause changed its number of variables");
    auto again = canonicalize_variable_clause(sides[0], sides[1], symmetric, order, budget);
    if (!again.ok() || text_of(*again) != text_of(*first)) fail("the canonical form is not deterministic");
    if (first->settled) check_first_occurrence(*first);
    return 0;
}
