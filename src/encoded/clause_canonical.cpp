// The canonical texts, the bounded alpha-canonical order and the join order
// of variable-only clauses. Sorting and matching use order keys in place of
// the texts, built into one reused buffer per atom list, so a pass costs its
// atoms' keys and nothing per comparison; the texts' lengths are counted for
// the charges without building them.
#include "encoded/clause_canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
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

EncodedError limit_error(std::string_view message) { return lib::encoded_resource_limit_error(message); }
EncodedError invariant_error(std::string_view message) { return lib::encoded_invariant_error(message); }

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

// The atoms' texts, each a slice of one buffer.
struct AtomTexts {
    std::string buffer;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // (offset, length)
    std::string_view at(size_t i) const { return std::string_view(buffer).substr(spans[i].first, spans[i].second); }
};

bool all_variables(const Atom& atom);
void append_atom_order_key(std::string& out, const Atom& atom);
uint64_t variable_atom_text_length(const Atom& atom);

// The atoms' order keys, which order as their texts do (see
// append_variable_rule_order_key); false at the first non-variable argument.
bool build_order_keys(const AtomList& atoms, AtomTexts& keys) {
    keys.buffer.clear();
    keys.spans.clear();
    keys.spans.reserve(atoms.size());
    for (const Atom& atom : atoms) {
        if (!all_variables(atom)) return false;
        const uint64_t start = keys.buffer.size();
        append_atom_order_key(keys.buffer, atom);
        keys.spans.emplace_back(start, keys.buffer.size() - start);
    }
    return true;
}

bool texts_strictly_increasing(const AtomTexts& texts) {
    for (size_t i = 1; i < texts.spans.size(); ++i)
        if (!(texts.at(i - 1) < texts.at(i))) return false;
    return true;
}

// Working lists of the text sort, kept across the passes of one clause.
struct TextSortScratch {
    AtomTexts texts;
    std::vector<uint32_t> order;
};

// Sorts the atoms by text and drops those whose text repeats, charging the
// texts, the per-atom records and the sort.
EncodedStatus sort_atoms_by_text(AtomList& atoms, CompileBudget& budget, const ClauseCanonicalWords& words,
                                 TextSortScratch& scratch) {
    // The atoms were checked variable-only before the first pass, so their
    // order keys stand for their texts, which are charged.
    uint64_t text_bytes = 0;
    for (const Atom& atom : atoms) text_bytes += variable_atom_text_length(atom);
    TW_TRY_ASSIGN(uint64_t per_atom, lib::owned_bytes_of(*budget.stage, atoms.size(), kCanonicalAtomBytes));
    auto bytes = common::checked_add(per_atom, text_bytes);
    if (!bytes) return common::fail(limit_error(budget.stage->owned_overflow));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *bytes));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(atoms.size())));
    // One atom is sorted and unique as it stands; the charges are the same.
    if (atoms.size() < 2) return {};
    AtomTexts& texts = scratch.texts;
    std::vector<uint32_t>& order = scratch.order;
    AtomList sorted;
    TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] {
        build_order_keys(atoms, texts);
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

// The role clauses' rules of the pass engine: agreement is tested before a
// pass renames, at most D + 1 renaming passes run, and a side is renamed in
// place of its variables and re-sorted by atom text (through the order keys).
struct RoleClauseRules {
    // A constructor rather than aggregate initialisation, so that the
    // working lists below are constructed and not first zero-filled: every
    // clause of a stage makes one of these.
    RoleClauseRules(CompileBudget& budget_of_stage, const ClauseCanonicalWords& words_of_stage)
        : budget(budget_of_stage), words(words_of_stage) {}

    CompileBudget& budget;
    const ClauseCanonicalWords& words;
    NumberingWords numbering_words_{words.variable_map_allocation, words.variable_map_exceeds_u32,
                                    words.lost_variable_only};
    AtomTexts keys;  // reused by every pass's order test
    TextSortScratch sort_scratch;

    bool check_before_renaming() const { return true; }
    uint64_t pass_bound(uint64_t distinct) const { return distinct + 1; }
    const NumberingWords& numbering_words() const { return numbering_words_; }

    EncodedStatus charge_pass(const AtomList& body, const AtomList& head, uint64_t distinct) {
        TW_TRY_STATUS(lib::charge_work(budget, uint64_t{body.size()} + distinct + head.size()));
        TW_TRY_ASSIGN(uint64_t map_bytes, lib::owned_bytes_of(*budget.stage, distinct, kCanonicalVariableMapBytes));
        return lib::charge_owned_bytes(budget, map_bytes);
    }

    EncodedResult<bool> sides_in_key_order(const AtomList& body, const AtomList& head) {
        for (const AtomList* list : {&body, &head}) {
            if (list->size() < 2) continue;  // one atom is in order
            TW_TRY_STATUS(lib::guard_allocation(words.ordering_allocation, [&] { build_order_keys(*list, keys); }));
            if (!texts_strictly_increasing(keys)) return false;
        }
        return true;
    }

    // The engine hands over the side itself (this stage tests before
    // renaming), so it is renamed where it stands.
    EncodedResult<AtomList> rename_side(AtomList side, const VariableNumbering& numbering) {
        for (Atom& atom : side)
            for (Term& term : atom.arguments) {
                auto& v = std::get<Variable>(term);
                const uint32_t* number = numbering.numbers.find(VariableKey{v.index, v.sort});
                if (number == nullptr) return common::fail(invariant_error(words.variable_map_incomplete));
                v.index = *number;
            }
        TW_TRY_STATUS(sort_atoms_by_text(side, budget, words, sort_scratch));
        return side;
    }
};

}  // namespace

// ---- Decimal text ----------------------------------------------------------

void append_decimal(std::string& out, uint64_t value) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

namespace {

// 10^0 to 10^19, every power of ten below 2^64.
constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t p = 1;
    for (uint64_t& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

uint64_t power_of_ten(uint64_t exponent) { return kPowersOfTen[exponent]; }

}  // namespace

uint64_t decimal_length(uint64_t value) {
    // The bit width gives the digit count or one more (1233 / 4096 is just
    // above log10 2); one comparison with a power of ten settles which.
    const uint64_t width = 64 - static_cast<uint64_t>(__builtin_clzll(value | 1));
    const uint64_t guess = (width * 1233) >> 12;  // at most 19
    return guess + ((value | 1) >= kPowersOfTen[guess] ? 1 : 0);
}

std::strong_ordering compare_decimal_text(uint64_t a, uint64_t b) {
    // Sort comparators call this: it must neither allocate nor throw. Texts
    // of one length order as the numbers; otherwise the longer one cut to
    // the shorter one's length decides, and where the cut is equal the
    // shorter text is its prefix and comes first.
    if (a == b) return std::strong_ordering::equal;
    const uint64_t la = decimal_length(a);
    const uint64_t lb = decimal_length(b);
    if (la == lb) return a <=> b;
    if (la < lb) {
        const uint64_t cut = b / power_of_ten(lb - la);
        return a <= cut ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const uint64_t cut = a / power_of_ten(la - lb);
    return cut < b ? std::strong_ordering::less : std::strong_ordering::greater;
}

// ---- Provenance ------------------------------------------------------------

std::strong_ordering compare_clause_provenance(std::span<const Sha256Digest> a, bool a_generated,
                                               std::span<const Sha256Digest> b, bool b_generated) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = std::memcmp(a[i].data(), b[i].data(), a[i].size()); c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a.size() <=> b.size(); c != 0) return c;
    return a_generated <=> b_generated;
}

std::strong_ordering compare_clause_provenance(const ClauseProvenance& a, const ClauseProvenance& b) {
    return compare_clause_provenance(a.source_sha256, a.generated, b.source_sha256, b.generated);
}

// ---- Texts -----------------------------------------------------------------

void append_term_text(std::string& out, const rules::Term& term) { rules::IrJsonWriter(out).term(term); }

void append_atom_text(std::string& out, const rules::Atom& atom) { rules::IrJsonWriter(out).atom(atom); }

namespace {

// The fixed pieces of the rule key, and those of the writer's atom and
// variable texts, which the order keys leave out and the length counts. The
// order-key tests hold the counted lengths to the written texts.
constexpr std::string_view kRuleOpen = rules::kRuleKeyOpen;
constexpr std::string_view kRuleMiddle = rules::kRuleKeyMiddle;
constexpr std::string_view kRuleClose = rules::kRuleKeyClose;
constexpr std::string_view kAtomOpen = "{\"arguments\":[";
constexpr std::string_view kAtomPredicate = "],\"predicate_id\":";
constexpr std::string_view kAtomClose = ",\"schema_version\":1,\"type\":\"Atom\"}";
constexpr std::string_view kVariableOpen = "{\"index\":";
constexpr std::string_view kVariableSort = ",\"schema_version\":1,\"sort\":\"";
constexpr std::string_view kVariableClose = "\",\"type\":\"Variable\"}";

bool all_variables(const Atom& atom) {
    for (const Term& term : atom.arguments)
        if (!std::holds_alternative<Variable>(term)) return false;
    return true;
}

void append_atom_order_key(std::string& out, const Atom& atom) {
    // Each variable: its index, the comma after it, the first letter of its
    // sort word ("data" and "object" differ there); list ends as in the text.
    // Every piece is written on the stack and appended whole: the merge
    // writes one key a source clause.
    char piece[16];  // ",{" + ten digits + "," + sort letter
    for (size_t i = 0; i < atom.arguments.size(); ++i) {
        const auto& v = std::get<Variable>(atom.arguments[i]);
        char* at = piece;
        if (i) *at++ = ',';
        *at++ = '{';
        at = std::to_chars(at, piece + sizeof piece, v.index).ptr;
        *at++ = ',';
        *at++ = v.sort == rules::ProgramSort::data ? 'd' : 'o';
        out.append(piece, static_cast<size_t>(at - piece));
    }
    char* at = piece;
    *at++ = ']';
    at = std::to_chars(at, piece + sizeof piece, atom.predicate_id).ptr;
    *at++ = ',';
    out.append(piece, static_cast<size_t>(at - piece));
}

bool append_list_order_key(std::string& out, std::span<const Atom> atoms) {
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (!all_variables(atoms[i])) return false;
        if (i) out.push_back(',');
        out.push_back('{');
        append_atom_order_key(out, atoms[i]);
    }
    out.push_back(']');
    return true;
}

// An atom's text without its variables' own texts: the marks, the predicate
// and the commas between its `arity` arguments.
uint64_t atom_frame_text_length(uint32_t predicate_id, size_t arity) {
    return kAtomOpen.size() + kAtomPredicate.size() + decimal_length(predicate_id) + kAtomClose.size() +
           (arity == 0 ? 0 : arity - 1);
}

uint64_t variable_text_length(const Variable& v) {
    return kVariableOpen.size() + decimal_length(v.index) + kVariableSort.size() +
           (v.sort == rules::ProgramSort::data ? 4 : 6) + kVariableClose.size();
}

uint64_t variable_atom_text_length(const Atom& atom) {
    uint64_t length = atom_frame_text_length(atom.predicate_id, atom.arguments.size());
    for (const Term& term : atom.arguments) length += variable_text_length(std::get<Variable>(term));
    return length;
}

std::optional<uint64_t> list_text_length(std::span<const Atom> atoms) {
    uint64_t length = atoms.empty() ? 0 : atoms.size() - 1;
    for (const Atom& atom : atoms) {
        if (!all_variables(atom)) return std::nullopt;
        length += variable_atom_text_length(atom);
    }
    return length;
}

}  // namespace

static_assert(kVariableRuleKeyFrameLength == kRuleOpen.size() + kRuleMiddle.size() + kRuleClose.size());

uint64_t variable_atom_text_length(uint32_t predicate_id, std::span<const rules::Variable> arguments) {
    uint64_t length = atom_frame_text_length(predicate_id, arguments.size());
    for (const Variable& v : arguments) length += variable_text_length(v);
    return length;
}

bool append_variable_atom_text(std::string& out, const rules::Atom& atom) {
    if (!all_variables(atom)) return false;
    append_atom_text(out, atom);
    return true;
}

bool append_variable_rule_key(std::string& out, std::span<const rules::Atom> body, std::span<const rules::Atom> head) {
    for (const std::span<const Atom> side : {body, head})
        for (const Atom& atom : side)
            if (!all_variables(atom)) return false;
    rules::IrJsonWriter(out).rule_key(body, head);
    return true;
}

bool append_variable_atom_order_key(std::string& out, const rules::Atom& atom) {
    if (!all_variables(atom)) return false;
    append_atom_order_key(out, atom);
    return true;
}

bool append_variable_rule_order_key(std::string& out, std::span<const rules::Atom> body,
                                    std::span<const rules::Atom> head) {
    const size_t start = out.size();
    if (append_list_order_key(out, body) && append_list_order_key(out, head)) return true;
    out.resize(start);
    return false;
}

namespace {

// Two keys read in step stand at the same place of the template until they
// first differ, so the order is decided by the piece where that happens. A
// list (of atoms, or of an atom's arguments) that ends writes ']' where the
// other writes the next item's opening: '{' for a first item, which sorts
// after ']', or the separating ',', which sorts before it. So an empty list
// comes first, and of two non-empty lists where one continues the other,
// the longer one does. Numbers are followed by ',' in both keys, which
// sorts before every digit, so they order as decimal text, a prefix first.
std::strong_ordering one_list_ended(bool a_ended, bool first_item) {
    const bool a_first = first_item == a_ended;
    return a_first ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::optional<std::strong_ordering> compare_atom_keys(const Atom& a, const Atom& b) {
    const size_t na = a.arguments.size();
    const size_t nb = b.arguments.size();
    for (size_t k = 0;; ++k) {
        const bool a_ended = k == na;
        const bool b_ended = k == nb;
        if (a_ended && b_ended) break;
        if (a_ended || b_ended) return one_list_ended(a_ended, k == 0);
        const auto* x = std::get_if<Variable>(&a.arguments[k]);
        const auto* y = std::get_if<Variable>(&b.arguments[k]);
        if (x == nullptr || y == nullptr) return std::nullopt;
        if (x->index != y->index) return compare_decimal_text(x->index, y->index);
        if (x->sort != y->sort)
            return x->sort == rules::ProgramSort::data ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_decimal_text(a.predicate_id, b.predicate_id);
}

std::optional<std::strong_ordering> compare_list_keys(std::span<const Atom> a, std::span<const Atom> b) {
    for (size_t i = 0;; ++i) {
        const bool a_ended = i == a.size();
        const bool b_ended = i == b.size();
        if (a_ended && b_ended) return std::strong_ordering::equal;
        if (a_ended || b_ended) return one_list_ended(a_ended, i == 0);
        const auto c = compare_atom_keys(a[i], b[i]);
        if (!c || *c != 0) return c;
    }
}

}  // namespace

std::optional<std::strong_ordering> compare_variable_rule_keys(std::span<const rules::Atom> body_a,
                                                               std::span<const rules::Atom> head_a,
                                                               std::span<const rules::Atom> body_b,
                                                               std::span<const rules::Atom> head_b) {
    const auto c = compare_list_keys(body_a, body_b);
    if (!c || *c != 0) return c;
    return compare_list_keys(head_a, head_b);
}

std::optional<std::strong_ordering> compare_variable_atom_keys(const rules::Atom& a, const rules::Atom& b) {
    return compare_atom_keys(a, b);
}

std::optional<uint64_t> variable_rule_key_length(std::span<const rules::Atom> body, std::span<const rules::Atom> head) {
    // Counts of atoms and arguments are bounded by memory, so the sum
    // cannot come near 2^64.
    auto b = list_text_length(body);
    auto h = list_text_length(head);
    if (!b || !h) return std::nullopt;
    return kRuleOpen.size() + kRuleMiddle.size() + kRuleClose.size() + *b + *h;
}

namespace {

// Room for one clause's order key on the stack, and the widest atom written
// there: an argument takes at most 14 bytes (",{", ten digits, "," and the
// sort letter), the predicate 12 and the list marks around an atom 3. A
// clause past either bound takes the two separate walks.
constexpr size_t kMeasuredKeyRoom = 512;
constexpr size_t kMeasuredAtomArguments = 8;
constexpr size_t kMeasuredAtomRoom = 14 * kMeasuredAtomArguments + 12 + 3;

// Writes a list's order key at `at` and adds its text length to `length`;
// nullptr when an atom is not variable-only, is too wide, or the room ends.
char* put_list_order_key(char* at, char* const end, std::span<const Atom> atoms, uint64_t& length) {
    if (!atoms.empty()) length += atoms.size() - 1;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& atom = atoms[i];
        if (atom.arguments.size() > kMeasuredAtomArguments || static_cast<size_t>(end - at) < kMeasuredAtomRoom)
            return nullptr;
        if (i) *at++ = ',';
        *at++ = '{';
        length += kAtomOpen.size() + kAtomPredicate.size() + kAtomClose.size();
        if (!atom.arguments.empty()) length += atom.arguments.size() - 1;
        for (size_t k = 0; k < atom.arguments.size(); ++k) {
            const auto* v = std::get_if<Variable>(&atom.arguments[k]);
            if (v == nullptr) return nullptr;
            if (k) *at++ = ',';
            *at++ = '{';
            char* const digits = at;
            at = std::to_chars(at, end, v->index).ptr;
            const bool data = v->sort == rules::ProgramSort::data;
            length += kVariableOpen.size() + static_cast<uint64_t>(at - digits) + kVariableSort.size() + (data ? 4 : 6) +
                      kVariableClose.size();
            *at++ = ',';
            *at++ = data ? 'd' : 'o';
        }
        *at++ = ']';
        char* const digits = at;
        at = std::to_chars(at, end, atom.predicate_id).ptr;
        length += static_cast<uint64_t>(at - digits);
        *at++ = ',';
    }
    if (at == end) return nullptr;
    *at++ = ']';
    return at;
}

}  // namespace

std::optional<uint64_t> append_variable_rule_order_key_measured(std::string& out, std::span<const rules::Atom> body,
                                                                std::span<const rules::Atom> head) {
    char buffer[kMeasuredKeyRoom];
    char* const end = buffer + sizeof buffer;
    uint64_t length = kRuleOpen.size() + kRuleMiddle.size() + kRuleClose.size();
    char* at = put_list_order_key(buffer, end, body, length);
    if (at != nullptr) at = put_list_order_key(at, end, head, length);
    if (at != nullptr) {
        out.append(buffer, static_cast<size_t>(at - buffer));
        return length;
    }
    const std::optional<uint64_t> measured = variable_rule_key_length(body, head);
    if (!measured || !append_variable_rule_order_key(out, body, head)) return std::nullopt;
    return measured;
}

// ---- The pass engine --------------------------------------------------------

EncodedResult<VariableNumbering> number_by_first_occurrence(const rules::AtomList& body, const rules::AtomList& head,
                                                            const NumberingWords& words) {
    VariableNumbering numbering;
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list)
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) return common::fail(invariant_error(words.not_variable));
                const uint64_t next = numbering.numbers.size();
                if (numbering.numbers.find(VariableKey{v->index, v->sort}) != nullptr) continue;
                if (next > UINT32_MAX) return common::fail(limit_error(words.exceeds_u32));
                if (numbering.numbers.next_is_inline()) {
                    numbering.numbers.emplace(VariableKey{v->index, v->sort}, static_cast<uint32_t>(next));
                } else {
                    TW_TRY_STATUS(lib::guard_allocation(words.allocation, [&] {
                        numbering.numbers.emplace(VariableKey{v->index, v->sort}, static_cast<uint32_t>(next));
                    }));
                }
                if (v->index != next) numbering.identity = false;
            }
    return numbering;
}

bool variables_dense_in_first_occurrence(const rules::AtomList& body, const rules::AtomList& head) {
    // Dense means each index is met first in ascending order, so one running
    // bound suffices: a new index must equal the count met so far.
    uint64_t next = 0;
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list)
            for (const Term& term : atom.arguments) {
                const auto* v = std::get_if<Variable>(&term);
                if (v == nullptr) return false;
                if (v->index < next) continue;
                if (v->index != next) return false;
                ++next;
            }
    return true;
}

// ---- Alpha-canonical order -------------------------------------------------

std::strong_ordering compare_skeleton_arguments(const rules::TermList& a, const rules::TermList& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const SkeletonTerm x = skeleton_term(a[i]);
        const SkeletonTerm y = skeleton_term(b[i]);
        if (auto c = x <=> y; c != 0) return c;
    }
    return a.size() <=> b.size();
}

bool skeleton_atom_less(const rules::Atom& a, const rules::Atom& b) {
    if (a.predicate_id != b.predicate_id) return a.predicate_id < b.predicate_id;
    return compare_skeleton_arguments(a.arguments, b.arguments) < 0;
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

    // A side of one atom is sorted and unique already.
    if (body.size() > 1 || head.size() > 1)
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
    bool identity = true;
    {
        VariableNumbers seen;
        for (const AtomList* list : {&body, &head})
            for (const Atom& atom : *list)
                for (const Term& term : atom.arguments) {
                    const auto* v = std::get_if<Variable>(&term);
                    if (v == nullptr) return common::fail(invariant_error(words.source_not_variable_only));
                    bool fresh = false;
                    if (seen.next_is_inline()) {
                        fresh = seen.emplace(VariableKey{v->index, v->sort}, 0);
                    } else {
                        TW_TRY_STATUS(lib::guard_allocation(words.variable_index_allocation, [&] {
                            fresh = seen.emplace(VariableKey{v->index, v->sort}, 0);
                        }));
                    }
                    if (!fresh) continue;
                    // Met in the order the first pass numbers them: that
                    // pass keeps every index exactly when each new variable
                    // already carries the count of those before it.
                    if (v->index != distinct) identity = false;
                    ++distinct;
                }
    }

    RoleClauseRules role_rules{budget, words};
    CanonicalClauseOutcome outcome;
    if (identity && body.size() < 2 && head.size() < 2) {
        // The first pass would draw the identity numbering and find each
        // side of at most one atom in order, and stop there: it is charged
        // as that pass without drawing the numbering again.
        TW_TRY_STATUS(role_rules.charge_pass(body, head, distinct));
    } else {
        TW_TRY_ASSIGN(AlphaPassOutcome passes, run_alpha_passes(body, head, distinct, role_rules));
        outcome.settled = passes.settled;
        outcome.passes = passes.passes;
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
    uint64_t extent = 0;
    for (const Atom& atom : body)
        for (const Term& term : atom.arguments)
            if (const auto* v = std::get_if<Variable>(&term)) extent = std::max<uint64_t>(extent, uint64_t{v->index} + 1);
    TW_TRY_ASSIGN(uint64_t binding_bytes, lib::owned_bytes_of(stage, extent, 2));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, binding_bytes));
    if (body.size() == 1 && all_variables(body[0])) {
        // One atom is its own plan; the charges and checks are those of the
        // general walk below, without its working lists.
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, variable_atom_text_length(body[0]) + kJoinKeyBytes));
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        if (body[0].predicate_id >= predicates.size())
            return common::fail(invariant_error("join predicate ID is dangling"));
        rules::IdList order;
        TW_TRY_STATUS(lib::guard_allocation("join-order allocation failed", [&] { order.push_back(0); }));
        return order;
    }
    // Charged above, with the body; one atom needs no such set.
    std::vector<uint8_t> remaining;
    TW_TRY_STATUS(lib::guard_allocation("join remaining-set allocation failed", [&] { remaining.assign(body.size(), 1); }));
    std::vector<uint8_t> bound;  // per index and sort
    TW_TRY_STATUS(lib::guard_allocation("join binding allocation failed", [&] { bound.assign(2 * extent, 0); }));

    // Ties go to the atom text; a variable-only body compares order keys,
    // which order as the texts do, and charges the texts' lengths.
    AtomTexts texts;
    bool variable_only = true;
    for (const Atom& atom : body) variable_only = variable_only && all_variables(atom);
    for (const Atom& atom : body) {
        const uint64_t start = texts.buffer.size();
        TW_TRY_STATUS(lib::guard_allocation("join-key allocation failed", [&] {
            if (variable_only)
                append_atom_order_key(texts.buffer, atom);
            else
                append_atom_text(texts.buffer, atom);
            texts.spans.emplace_back(start, texts.buffer.size() - start);
        }));
        const uint64_t text_length = variable_only ? variable_atom_text_length(atom) : texts.spans.back().second;
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, text_length + kJoinKeyBytes));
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
