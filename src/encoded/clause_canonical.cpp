// The canonical texts, the bounded alpha-canonical order and the join order
// of variable-only clauses. Texts are built into one reused buffer per atom
// list, so a pass costs its atoms' texts and nothing per comparison.
#include "encoded/clause_canonical.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "common/checked.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded {

namespace {

using lib::CompileBudget;
using lib::EncodedError;
using rules::Atom;
using rules::AtomList;
using rules::Term;
using rules::Variable;

EncodedError limit_error(const char* message) { return lib::encoded_resource_limit_error(message); }
EncodedError invariant_error(const char* message) { return lib::encoded_invariant_error(message); }

// The skeleton word of a term as a rank: the words "0:data", "0:object",
// "1:object", "2:data" are distinct and ascend in this order.
struct SkeletonTerm {
    uint8_t rank = 0;
    uint32_t secondary = 0;
    uint32_t primary = 0;
    friend auto operator<=>(const SkeletonTerm&, const SkeletonTerm&) = default;
};

SkeletonTerm skeleton_term(const Term& term) {
    if (const auto* v = std::get_if<Variable>(&term))
        return SkeletonTerm{static_cast<uint8_t>(v->sort == rules::ProgramSort::data ? 0 : 1), 0, v->index};
    if (const auto* i = std::get_if<rules::IndividualTerm>(&term)) return SkeletonTerm{2, 0, i->individual_id};
    const auto& d = std::get<rules::DataConstant>(term);
    return SkeletonTerm{3, d.data_identity_id, d.source_literal_id};
}

using VariableKey = std::pair<uint32_t, rules::ProgramSort>;  // (index, sort)

// The atoms' texts, each a slice of one buffer.
struct AtomTexts {
    std::string buffer;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // (offset, length)
    std::string_view at(size_t i) const { return std::string_view(buffer).substr(spans[i].first, spans[i].second); }
};

// False at the first non-variable argument.
bool build_texts(const AtomList& atoms, AtomTexts& texts) {
    texts.buffer.clear();
    texts.spans.clear();
    texts.spans.reserve(atoms.size());
    for (const Atom& atom : atoms) {
        const uint64_t start = texts.buffer.size();
        if (!append_variable_atom_text(texts.buffer, atom)) return false;
        texts.spans.emplace_back(start, texts.buffer.size() - start);
    }
    return true;
}

bool texts_strictly_increasing(const AtomTexts& texts) {
    for (size_t i = 1; i < texts.spans.size(); ++i)
        if (!(texts.at(i - 1) < texts.at(i))) return false;
    return true;
}

// Sorts the atoms by text and drops those whose text repeats, charging the
// texts, the per-atom records and the sort.
EncodedStatus sort_atoms_by_text(AtomList& atoms, CompileBudget& budget, const ClauseCanonicalWords& words) {
    AtomTexts texts;
    // The atoms were checked variable-only before the first pass.
    TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] { build_texts(atoms, texts); }));
    TW_TRY_ASSIGN(uint64_t per_atom, lib::owned_bytes_of(*budget.stage, atoms.size(), kCanonicalAtomBytes));
    auto bytes = common::checked_add(per_atom, uint64_t{texts.buffer.size()});
    if (!bytes) return common::fail(limit_error(budget.stage->owned_overflow));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *bytes));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(atoms.size())));
    std::vector<uint32_t> order;
    AtomList sorted;
    TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] {
        order.resize(atoms.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return texts.at(a) < texts.at(b); });
        sorted.reserve(atoms.size());
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && texts.at(order[k]) == texts.at(order[k - 1])) continue;
            sorted.push_back(std::move(atoms[order[k]]));
        }
    }));
    atoms = std::move(sorted);
    return {};
}

void skeleton_sort_unique(AtomList& atoms) {
    std::sort(atoms.begin(), atoms.end(), skeleton_atom_less);
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
}

}  // namespace

// ---- Decimal text ----------------------------------------------------------

void append_decimal(std::string& out, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

uint64_t decimal_length(uint64_t value) {
    uint64_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

std::strong_ordering compare_decimal_text(uint64_t a, uint64_t b) {
    // Sort comparators call this: it must neither allocate nor throw.
    char x[20];
    char y[20];
    const char* x_end = std::to_chars(x, x + sizeof x, a).ptr;
    const char* y_end = std::to_chars(y, y + sizeof y, b).ptr;
    return std::string_view(x, static_cast<size_t>(x_end - x)) <=> std::string_view(y, static_cast<size_t>(y_end - y));
}

// ---- Provenance ------------------------------------------------------------

std::strong_ordering compare_clause_provenance(const ClauseProvenance& a, const ClauseProvenance& b) {
    const size_t n = std::min(a.source_sha256.size(), b.source_sha256.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = a.source_sha256[i] <=> b.source_sha256[i]; c != 0) return c;
    if (auto c = a.source_sha256.size() <=> b.source_sha256.size(); c != 0) return c;
    return a.generated <=> b.generated;
}

// ---- Texts -----------------------------------------------------------------

void append_term_text(std::string& out, const rules::Term& term) { rules::IrJsonWriter(out).term(term); }

void append_atom_text(std::string& out, const rules::Atom& atom) { rules::IrJsonWriter(out).atom(atom); }

bool append_variable_atom_text(std::string& out, const rules::Atom& atom) {
    for (const Term& term : atom.arguments)
        if (!std::holds_alternative<Variable>(term)) return false;
    append_atom_text(out, atom);
    return true;
}

bool append_variable_rule_key(std::string& out, std::span<const rules::Atom> body, std::span<const rules::Atom> head) {
    out += "{\"body\":[";
    for (size_t i = 0; i < body.size(); ++i) {
        if (i) out += ',';
        if (!append_variable_atom_text(out, body[i])) return false;
    }
    out += "],\"head\":[";
    for (size_t i = 0; i < head.size(); ++i) {
        if (i) out += ',';
        if (!append_variable_atom_text(out, head[i])) return false;
    }
    out += "]}";
    return true;
}

// ---- Alpha-canonical order -------------------------------------------------

bool skeleton_atom_less(const rules::Atom& a, const rules::Atom& b) {
    if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id;
    const size_t n = std::min(a.arguments.size(), b.arguments.size());
    for (size_t i = 0; i < n; ++i) {
        const SkeletonTerm x = skeleton_term(a.arguments[i]);
        const SkeletonTerm y = skeleton_term(b.arguments[i]);
        if (x != y) return x < y;
    }
    return a.arguments.size() < b.arguments.size();
}

bool variable_clause_is_tautology(const rules::AtomList& body, const rules::AtomList& head) {
    return rules::clause_has_tautology(body, head);
}

EncodedResult<CanonicalClauseOutcome> canonicalize_variable_clause(rules::AtomList& body, rules::AtomList& head,
                                                                   uint64_t max_atoms, lib::CompileBudget& budget,
                                                                   const ClauseCanonicalWords& words) {
    const lib::BudgetStage& stage = *budget.stage;
    const uint64_t atom_count = uint64_t{body.size()} + head.size();
    TW_TRY_STATUS(lib::check_named_limit(stage, atom_count, max_atoms, words.per_clause_atom_name));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, kCanonicalClauseBytes));
    auto payload = common::checked_mul(atom_count, kCanonicalAtomBytes);
    if (payload) payload = common::checked_add(*payload, kCanonicalAtomListBytes);
    if (!payload) return common::fail(limit_error(words.payload_overflowed));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *payload));

    TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] {
        skeleton_sort_unique(body);
        skeleton_sort_unique(head);
    }));

    uint64_t argument_count = 0;
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list) {
            auto sum = common::checked_add(argument_count, uint64_t{atom.arguments.size()});
            if (!sum) return common::fail(limit_error(words.variable_count_overflowed));
            argument_count = *sum;
        }
    auto index_bytes = common::checked_mul(argument_count, kCanonicalVariableBytes);
    if (!index_bytes) return common::fail(limit_error(words.variable_index_overflowed));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *index_bytes));
    uint64_t distinct = 0;
    {
        std::map<VariableKey, bool> seen;
        for (const AtomList* list : {&body, &head})
            for (const Atom& atom : *list)
                for (const Term& term : atom.arguments) {
                    const auto* v = std::get_if<Variable>(&term);
                    if (v == nullptr) return common::fail(invariant_error(words.source_not_variable_only));
                    bool fresh = false;
                    TW_TRY_STATUS(lib::guard_allocation(words.variable_index_allocation, [&] {
                        fresh = seen.emplace(VariableKey{v->index, v->sort}, true).second;
                    }));
                    if (fresh) ++distinct;
                }
    }

    CanonicalClauseOutcome outcome;
    AtomTexts texts;
    for (uint64_t pass = 0;;) {
        TW_TRY_STATUS(lib::charge_work(budget, uint64_t{body.size()} + distinct + head.size()));
        TW_TRY_ASSIGN(uint64_t map_bytes, lib::owned_bytes_of(stage, distinct, kCanonicalVariableMapBytes));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, map_bytes));

        std::map<VariableKey, uint32_t> numbers;
        bool identity = true;
        for (const AtomList* list : {&body, &head})
            for (const Atom& atom : *list)
                for (const Term& term : atom.arguments) {
                    const auto* v = std::get_if<Variable>(&term);
                    if (v == nullptr) return common::fail(invariant_error(words.lost_variable_only));
                    const uint64_t next = numbers.size();
                    if (next > UINT32_MAX) return common::fail(limit_error(words.variable_map_exceeds_u32));
                    bool fresh = false;
                    TW_TRY_STATUS(lib::guard_allocation(words.variable_map_allocation, [&] {
                        fresh = numbers.emplace(VariableKey{v->index, v->sort}, static_cast<uint32_t>(next)).second;
                    }));
                    if (fresh && v->index != next) identity = false;
                }

        bool canonical = identity;
        for (const AtomList* list : {&body, &head}) {
            if (!canonical) break;
            TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] { build_texts(*list, texts); }));
            canonical = texts_strictly_increasing(texts);
        }
        if (canonical) break;

        for (AtomList* list : {&body, &head})
            for (Atom& atom : *list)
                for (Term& term : atom.arguments) {
                    auto& v = std::get<Variable>(term);
                    auto it = numbers.find(VariableKey{v.index, v.sort});
                    if (it == numbers.end()) return common::fail(invariant_error(words.variable_map_incomplete));
                    v.index = it->second;
                }
        TW_TRY_STATUS(sort_atoms_by_text(body, budget, words));
        TW_TRY_STATUS(sort_atoms_by_text(head, budget, words));
        ++outcome.passes;
        ++pass;
        if (pass == distinct + 1) {
            // First-occurrence numbering and text order cannot always agree:
            // a repeated role along a chain of twelve or more variables puts
            // some atom whose first variable is 10 or above before the atoms
            // that introduce 2 to 9. Rather than refusing such legal input,
            // the clause keeps the form this last pass gave it, which is
            // sorted by text and depends on the source clause alone.
            outcome.settled = false;
            break;
        }
    }
    outcome.tautology = variable_clause_is_tautology(body, head);
    return outcome;
}

// ---- Join order ------------------------------------------------------------

namespace {

struct JoinKey {
    bool guard = false;
    bool isolated = false;
    uint64_t unbound = 0;
    uint64_t arity = 0;
    std::string_view text;
};

bool join_key_less(const JoinKey& a, const JoinKey& b) {
    if (a.guard != b.guard) return !a.guard;
    if (a.isolated != b.isolated) return !a.isolated;
    if (a.unbound != b.unbound) return a.unbound < b.unbound;
    if (a.arity != b.arity) return a.arity < b.arity;
    return a.text < b.text;
}

bool is_guard_kind(rules::PredicateKind kind) {
    return kind == rules::PredicateKind::equality || kind == rules::PredicateKind::inequality ||
           kind == rules::PredicateKind::ordering_guard;
}

}  // namespace

EncodedResult<rules::IdList> plan_variable_join_order(const rules::AtomList& body,
                                                      std::span<const rules::Predicate> predicates,
                                                      lib::CompileBudget& budget) {
    const lib::BudgetStage& stage = *budget.stage;
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, body.size()));
    std::vector<uint8_t> remaining;
    TW_TRY_STATUS(lib::guard_allocation("join remaining-set allocation failed", [&] { remaining.assign(body.size(), 1); }));
    uint64_t extent = 0;
    for (const Atom& atom : body)
        for (const Term& term : atom.arguments)
            if (const auto* v = std::get_if<Variable>(&term)) extent = std::max<uint64_t>(extent, uint64_t{v->index} + 1);
    TW_TRY_ASSIGN(uint64_t binding_bytes, lib::owned_bytes_of(stage, extent, 2));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, binding_bytes));
    std::vector<uint8_t> bound;  // per index and sort
    TW_TRY_STATUS(lib::guard_allocation("join binding allocation failed", [&] { bound.assign(2 * extent, 0); }));

    AtomTexts texts;
    for (const Atom& atom : body) {
        const uint64_t start = texts.buffer.size();
        TW_TRY_STATUS(lib::guard_allocation("join-key allocation failed", [&] {
            append_atom_text(texts.buffer, atom);
            texts.spans.emplace_back(start, texts.buffer.size() - start);
        }));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, texts.spans.back().second + kJoinKeyBytes));
    }
    rules::IdList order;
    TW_TRY_STATUS(lib::guard_allocation("join-order allocation failed", [&] { order.reserve(body.size()); }));

    auto slot = [](const Variable& v) { return 2 * uint64_t{v.index} + (v.sort == rules::ProgramSort::data ? 1 : 0); };
    for (size_t placed = 0; placed < body.size(); ++placed) {
        std::optional<size_t> best;
        JoinKey best_key;
        for (size_t i = 0; i < body.size(); ++i) {
            if (!remaining[i]) continue;
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            const Atom& atom = body[i];
            if (atom.predicate_id >= predicates.size())
                return common::fail(invariant_error("join predicate ID is dangling"));
            uint64_t bound_count = 0, unbound_count = 0;
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) continue;
                if (v->index >= extent) return common::fail(invariant_error("join variable is dangling"));
                if (bound[slot(*v)])
                    ++bound_count;
                else
                    ++unbound_count;
            }
            JoinKey key{is_guard_kind(predicates[atom.predicate_id].kind) && unbound_count > 0, bound_count == 0,
                        unbound_count, atom.arguments.size(), texts.at(i)};
            if (!best || join_key_less(key, best_key)) {
                best = i;
                best_key = key;
            }
        }
        if (!best) return common::fail(invariant_error("join planning lost an atom"));
        if (*best > UINT32_MAX) return common::fail(limit_error("join-order index exceeds u32"));
        TW_TRY_STATUS(lib::guard_allocation("join-order allocation failed",
                                            [&] { order.push_back(static_cast<uint32_t>(*best)); }));
        remaining[*best] = 0;
        for (const Term& term : body[*best].arguments)
            if (const auto* v = std::get_if<Variable>(&term)) bound[slot(*v)] = 1;
    }
    return order;
}

}  // namespace tarnwick::encoded
