// The canonical record writer and its reader. The writer emits each record's
// keys as fixed byte strings in the record's own order, so that a record
// costs a few copies of constant text and a few decimal conversions; the
// program digest of every encoded session runs through here, and its speed
// is measured against the SHA-256 that hashes the same bytes.
#include "rules/ir_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/overloaded.hpp"
#include "json/canonical.hpp"

namespace tarnwick::rules {

namespace {

// Turns the records of a clause program into canonical JSON text and maps kind words to enum
// values and back. program() walks the nested records depth first, and each record method writes
// one whole JSON value. The bytes end up either appended to a caller's string or gathered in a
// fixed buffer that is handed to a sink when full. The first fault is remembered and later ones
// are ignored; once it is set, a sink receives nothing more. A caller using a sink must call
// finish() last, both to deliver the buffered tail and to learn of a fault.
constexpr std::string_view kPredicateKindWords[kPredicateKindCount] = {
    "concept",          "negated_concept",    "nominal",       "negated_nominal",     "object_role",
    "negated_object_role", "data_role",       "negated_data_role", "data_range",      "negated_data_range",
    "equality",         "inequality",         "at_least_object", "at_least_data",     "annotated_equality",
    "automaton_state",  "disjoint_guard",     "ordering_guard", "named_individual",
};

// Indexed by the enum's number, so the order of the words must follow the order of the
// enumerators. A word is also part of the canonical text, and changing one changes every digest
// over it.
constexpr std::string_view kSymbolDomainKindWords[kSymbolDomainKindCount] = {
    "entity", "class_expression", "data_range", "object_role", "data_property", "individual", "source_literal",
    "data_value",
};

constexpr char kHexDigits[] = "0123456789abcdef";

// Every byte that a JSON string cannot hold raw: '"', '\' and the controls.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The pointer may have any alignment, so the bytes are copied rather than read through a cast.
// Byte order does not matter, since the test only asks whether some byte needs an escape.
uint64_t load_word(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether any of the eight bytes of `word` needs an escape: a byte below
// 0x20, a quote or a backslash (the usual tests for a byte below n and for a
// zero byte, which never miss one and never see one that is not there).
constexpr bool word_needs_escape(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // Flags a byte whose high bit is set after subtracting n but was clear before. 0x1F - 0x20
    // gives 0xFF and is flagged; 0x41 gives 0x21 and is not; 0xC3 gives 0xA3 but is masked out by
    // ~x. A borrow into a neighbour can only start at a byte that is itself below n, so the answer
    // for the whole word stays right.
    auto below = [](uint64_t x, uint64_t n) { return (x - ones * n) & ~x & highs; };
    // The callers XOR the word with a repeated character first, so a byte equal to that character
    // becomes zero and is found here.
    auto zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
    return (below(word, 0x20) | zero(word ^ (ones * '"')) | zero(word ^ (ones * '\\'))) != 0;
}

// The two lowercase hex digits of every byte value.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (size_t b = 0; b < 256; ++b) {
        // Byte b owns positions 2b and 2b+1: 0xAF is 175, so 'a' is at 350 and 'f' at 351.
        pairs[2 * b] = kHexDigits[b >> 4];
        pairs[2 * b + 1] = kHexDigits[b & 0xF];
    }
    return pairs;
}();

// The caller must provide room for 2 * n characters at out; no terminator is written.
void encode_hex_pairs(const uint8_t* bytes, size_t n, char* out) {
    for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &kHexPairs[2 * size_t{bytes[i]}], 2);
}

}  // namespace

const char* ir_write_fault_message(IrWriteFault fault) {
    switch (fault) {
        case IrWriteFault::sink_refused:
            return "canonical program sink refused its bytes";
        case IrWriteFault::automata_order_length:
            return "canonical role automata order has the wrong length";
        case IrWriteFault::transition_order_length:
            return "canonical role transition order has the wrong length";
        case IrWriteFault::transition_order_dangling:
            return "canonical role transition order is dangling";
    }
    // Reached only for a value outside the enumerators, as every listed case returns.
    return "canonical program write failed";
}

std::string_view sort_word(ProgramSort sort) { return sort == ProgramSort::object ? "object" : "data"; }

std::string_view predicate_kind_word(PredicateKind kind) {
    const uint16_t k = kind_number(kind);
    // A number past the table yields an empty view instead of an out-of-range read.
    return k < kPredicateKindCount ? kPredicateKindWords[k] : std::string_view();
}

std::string_view symbol_domain_kind_word(SymbolDomainKind kind) {
    const auto k = static_cast<uint8_t>(kind);
    return k < kSymbolDomainKindCount ? kSymbolDomainKindWords[k] : std::string_view();
}

// A linear scan of the table that predicate_kind_word reads, so both directions agree by
// construction. The match is exact and case-sensitive, and an unknown word gives nullopt.
std::optional<PredicateKind> predicate_kind_from_word(std::string_view word) {
    for (uint16_t k = 0; k < kPredicateKindCount; ++k)
        if (kPredicateKindWords[k] == word) return static_cast<PredicateKind>(k);
    return std::nullopt;
}

std::optional<SymbolDomainKind> symbol_domain_kind_from_word(std::string_view word) {
    for (uint8_t k = 0; k < kSymbolDomainKindCount; ++k)
        if (kSymbolDomainKindWords[k] == word) return static_cast<SymbolDomainKind>(k);
    return std::nullopt;
}

// ---- Writer ----------------------------------------------------------------

IrJsonWriter::IrJsonWriter(std::string& out) : out_(&out) {}
// A writer has either a string or a sink, never both, and put() and finish() choose their path by
// which pointer is set. Only the pointer is kept, so the target must outlive the writer.
IrJsonWriter::IrJsonWriter(IrTextSink& sink) : sink_(&sink) {}
// Does not flush: bytes still buffered for a sink are lost unless finish() was called.
IrJsonWriter::~IrJsonWriter() = default;

// Keeps the first fault, because later ones may only follow from it. A bad transition order
// followed by a refusing sink is still reported as the bad order.
void IrJsonWriter::fail(IrWriteFault fault) {
    if (!fault_) fault_ = fault;
}

void IrJsonWriter::flush_buffer() {
    if (used_ == 0) return;
    const size_t n = used_;
    // The buffer counts as empty from here on, even when the sink refuses or an earlier fault
    // suppresses the write. The single-character put() relies on this to find room after a flush.
    used_ = 0;
    if (!fault_ && !sink_->write(std::string_view(buffer_.data(), n))) fail(IrWriteFault::sink_refused);
}

// In string mode bytes are appended even after a fault, so the record methods themselves have to
// stop where that matters. In sink mode a fault turns this into a no-op.
inline void IrJsonWriter::put(const char* data, size_t n) {
    if (out_) {
        out_->append(data, n);
        return;
    }
    if (fault_) return;
    if (used_ + n <= kBufferBytes) {
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
        return;
    }
    // The piece does not fit, so what is buffered must go out first to keep the bytes in order. A
    // piece no larger than the buffer then starts it afresh; a larger one goes straight to the
    // sink.
    flush_buffer();
    if (n <= kBufferBytes) {
        std::memcpy(buffer_.data(), data, n);
        used_ = n;
    } else if (!fault_ && !sink_->write(std::string_view(data, n))) {
        fail(IrWriteFault::sink_refused);
    }
}

inline void IrJsonWriter::put(char c) {
    if (out_) {
        out_->push_back(c);
        return;
    }
    // No fault check is needed here: flushing always empties the buffer, so the index stays in
    // range, and after a fault the collected bytes are discarded at the next flush.
    if (used_ == kBufferBytes) flush_buffer();
    buffer_[used_++] = c;
}

// Only a sink has buffered bytes to deliver. Calling it again is possible: the buffer is then
// empty and the same status comes back.
common::Status<IrWriteFault> IrJsonWriter::finish() {
    if (sink_) flush_buffer();
    if (fault_) return common::fail(*fault_);
    return {};
}

void IrJsonWriter::raw(std::string_view bytes) { put(bytes.data(), bytes.size()); }

void IrJsonWriter::u64(uint64_t value) {
    // Twenty characters hold the largest value, 18446744073709551615, so the conversion cannot run
    // out of space.
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(digits, static_cast<size_t>(end - digits));
}

// An absent value is written as null, which keeps it distinct from an ID of 0.
void IrJsonWriter::optional_u32(const std::optional<uint32_t>& value) {
    if (value)
        u64(*value);
    else
        put("null", 4);
}

// run marks the first byte not yet written. Unescaped stretches are copied in one piece when an
// escape or the end is reached: for a"b the writer puts a, then the two-character escape, then b.
// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is and is not validated.
void IrJsonWriter::string(std::string_view text) {
    put('"');
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        // Runs of eight bytes that need no escape, the common case of IRIs
        // and display texts, are passed over a word at a time.
        while (end - p >= 8 && !word_needs_escape(load_word(p))) p += 8;
        // The word loop can land exactly on the end, where reading *p would be out of bounds and
        // the increment of the for loop would step past its stop condition.
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (!needs_escape(c)) continue;
        put(run, static_cast<size_t>(p - run));
        run = p + 1;
        char escape[6] = {'\\', 0, 0, 0, 0, 0};
        size_t length = 2;
        switch (c) {
            case '"': escape[1] = '"'; break;
            case '\\': escape[1] = '\\'; break;
            case 0x08: escape[1] = 'b'; break;
            case 0x09: escape[1] = 't'; break;
            case 0x0A: escape[1] = 'n'; break;
            case 0x0C: escape[1] = 'f'; break;
            case 0x0D: escape[1] = 'r'; break;
            default:
                escape[1] = 'u';
                escape[2] = '0';
                escape[3] = '0';
                escape[4] = kHexDigits[c >> 4];
                escape[5] = kHexDigits[c & 0xF];
                length = 6;
        }
        put(escape, length);
    }
    // Writes what follows the last escape, or the whole text if there was none.
    put(run, static_cast<size_t>(end - run));
    put('"');
}

void IrJsonWriter::hex_string(std::span<const uint8_t> bytes) {
    // Keys and digests are most of a symbol table's text: each byte becomes
    // its two digits straight in the buffer (or the string), one table load
    // per byte, with no intermediate copy.
    put('"');
    const uint8_t* next = bytes.data();
    size_t left = bytes.size();
    if (out_) {
        // The string grows once to its final size and the digits are written in place; setting
        // left to 0 then skips the buffer loop below.
        const size_t start = out_->size();
        out_->resize(start + 2 * left);
        encode_hex_pairs(next, left, out_->data() + start);
        left = 0;
    }
    while (left != 0 && !fault_) {
        // A pair of digits is never split across a flush, so at least two free bytes are needed.
        // With five free, two input bytes fill four of them; the next pass sees one left and
        // flushes. This also guarantees that n is at least 1 and the loop advances.
        if (kBufferBytes - used_ < 2) flush_buffer();
        const size_t n = std::min(left, (kBufferBytes - used_) / 2);
        encode_hex_pairs(next, n, buffer_.data() + used_);
        used_ += 2 * n;
        next += n;
        left -= n;
    }
    put('"');
}

// Constant pieces are written with their length known at compile time.
#define TW_LIT(text) put(text, sizeof(text) - 1)

// Accepts any range whose elements convert to uint32_t, including views that can only be iterated,
// hence the first flag instead of an index. The IDs keep the order of the list, so 7 and 3 give
// [7,3], and an empty list gives [].
template <class Ids>
void IrJsonWriter::ids(const Ids& list) {
    put('[');
    bool first = true;
    for (uint32_t id : list) {
        if (!first) put(',');
        first = false;
        u64(id);
    }
    put(']');
}

void IrJsonWriter::variable(const Variable& v) {
    TW_LIT("{\"index\":");
    u64(v.index);
    if (v.sort == ProgramSort::object)
        TW_LIT(",\"schema_version\":1,\"sort\":\"object\",\"type\":\"Variable\"}");
    else
        TW_LIT(",\"schema_version\":1,\"sort\":\"data\",\"type\":\"Variable\"}");
}

// These two overloads let terms() serve lists of Term and lists of bare Variable alike, with the
// same text for the same variable.
void IrJsonWriter::argument(const Term& t) { term(t); }
void IrJsonWriter::argument(const Variable& v) { variable(v); }

// There is no generic case, so adding another alternative to Term stops the build here until its
// text is defined.
void IrJsonWriter::term(const Term& term) {
    std::visit(common::Overloaded{
                   [this](const Variable& v) { variable(v); },
                   [this](const IndividualTerm& i) {
                       TW_LIT("{\"individual_id\":");
                       u64(i.individual_id);
                       TW_LIT(",\"schema_version\":1,\"type\":\"IndividualTerm\"}");
                   },
                   [this](const DataConstant& d) {
                       // Both IDs are written, so two constants with the same data identity but
                       // different source literals have different texts.
                       TW_LIT("{\"data_identity_id\":");
                       u64(d.data_identity_id);
                       TW_LIT(",\"schema_version\":1,\"source_literal_id\":");
                       u64(d.source_literal_id);
                       TW_LIT(",\"type\":\"DataConstant\"}");
                   },
               },
               term);
}

template <class Terms>
void IrJsonWriter::terms(const Terms& list) {
    put('[');
    bool first = true;
    for (const auto& t : list) {
        if (!first) put(',');
        first = false;
        argument(t);
    }
    put(']');
}

// Shared by owned atoms, atom views and bare variable lists, so all three produce identical bytes
// for the same content. Anything comparing or hashing these texts depends on that.
template <class AtomLike>
void IrJsonWriter::atom_of(uint32_t predicate_id, const AtomLike& arguments) {
    TW_LIT("{\"arguments\":");
    terms(arguments);
    TW_LIT(",\"predicate_id\":");
    u64(predicate_id);
    TW_LIT(",\"schema_version\":1,\"type\":\"Atom\"}");
}

void IrJsonWriter::atom(const Atom& a) { atom_of(a.predicate_id, a.arguments); }
void IrJsonWriter::atom(const AtomView& a) { atom_of(a.predicate_id, a.arguments); }

// Writes the text of an atom whose arguments are all variables without first building an Atom or
// wrapping each variable in a Term.
void IrJsonWriter::variable_atom(uint32_t predicate_id, std::span<const Variable> arguments) {
    atom_of(predicate_id, arguments);
}

template <class Atoms>
void IrJsonWriter::atoms(const Atoms& list) {
    put('[');
    bool first = true;
    for (const auto& a : list) {
        if (!first) put(',');
        first = false;
        atom(a);
    }
    put(']');
}

// Differs from a rule atom in its type name and in carrying its own provenance IDs. As a template
// it serves the owned and the view form with one text.
template <class G>
void IrJsonWriter::ground_atom_of(const G& a) {
    TW_LIT("{\"arguments\":");
    terms(a.arguments);
    TW_LIT(",\"predicate_id\":");
    u64(a.predicate_id);
    TW_LIT(",\"provenance_ids\":");
    ids(a.provenance_ids);
    TW_LIT(",\"schema_version\":1,\"type\":\"GroundAtom\"}");
}

void IrJsonWriter::ground_atom(const GroundAtom& a) { ground_atom_of(a); }
void IrJsonWriter::ground_atom(const GroundAtomView& a) { ground_atom_of(a); }

// Body, head and join order are written in the order stored, so two clauses that differ only in
// the order of their atoms have different texts.
template <class C>
void IrJsonWriter::clause_of(const C& c) {
    TW_LIT("{\"body\":");
    atoms(c.body);
    TW_LIT(",\"clause_id\":");
    u64(c.clause_id);
    TW_LIT(",\"head\":");
    atoms(c.head);
    TW_LIT(",\"join_order\":");
    ids(c.join_order);
    TW_LIT(",\"provenance_ids\":");
    ids(c.provenance_ids);
    TW_LIT(",\"schema_version\":1,\"type\":\"DLClause\"}");
}

void IrJsonWriter::clause(const DLClause& c) { clause_of(c); }
void IrJsonWriter::clause(const ClauseView& c) { clause_of(c); }

// Passes the ordinary atom writer to the overload that takes the writing of an atom as a callback.
void IrJsonWriter::rule_key(std::span<const Atom> body, std::span<const Atom> head) {
    rule_key(body, head, [](IrJsonWriter& w, const Atom& a) { w.atom(a); });
}

// Each disjunct carries its own provenance list, and the list of the disjunction itself follows
// separately.
void IrJsonWriter::ground_disjunction(const GroundDisjunctionIR& d) {
    // Not byte order: the disjuncts come before the identifier.
    TW_LIT("{\"disjuncts\":[");
    for (size_t i = 0; i < d.disjuncts.size(); ++i) {
        if (i) put(',');
        ground_atom(d.disjuncts[i]);
    }
    TW_LIT("],\"disjunction_id\":");
    u64(d.disjunction_id);
    TW_LIT(",\"provenance_ids\":");
    ids(d.provenance_ids);
    TW_LIT(",\"schema_version\":1,\"type\":\"GroundDisjunctionIR\"}");
}

void IrJsonWriter::predicate(const Predicate& p) {
    TW_LIT("{\"annotation\":");
    ids(p.annotation);
    TW_LIT(",\"argument_sorts\":[");
    for (size_t i = 0; i < p.argument_sorts.size(); ++i) {
        if (i) put(',');
        if (p.argument_sorts[i] == ProgramSort::object)
            TW_LIT("\"object\"");
        else
            TW_LIT("\"data\"");
    }
    TW_LIT("],\"cardinality\":");
    optional_u32(p.cardinality);
    TW_LIT(",\"filler_predicate_id\":");
    optional_u32(p.filler_predicate_id);
    TW_LIT(",\"internal_key\":");
    // The missing key is a bare null, while a key that happens to spell null is quoted, so the two
    // cannot be confused.
    if (p.internal_key)
        string(*p.internal_key);
    else
        TW_LIT("null");
    TW_LIT(",\"kind\":\"");
    // The quotes are in the constants on either side, and the table's words contain nothing to
    // escape, so the word can be copied raw.
    raw(predicate_kind_word(p.kind));
    TW_LIT("\",\"predicate_id\":");
    u64(p.predicate_id);
    TW_LIT(",\"role_id\":");
    optional_u32(p.role_id);
    TW_LIT(",\"schema_version\":1,\"symbol_id\":");
    optional_u32(p.symbol_id);
    TW_LIT(",\"type\":\"Predicate\"}");
}

void IrJsonWriter::predicate_registry(std::span<const Predicate> predicates) {
    TW_LIT("{\"predicates\":[");
    for (size_t i = 0; i < predicates.size(); ++i) {
        if (i) put(',');
        predicate(predicates[i]);
    }
    TW_LIT("],\"schema_version\":1,\"type\":\"PredicateRegistry\"}");
}

// The two flags only choose between constant pieces, so each adds no extra write.
void IrJsonWriter::symbol_value(const SymbolValue& v) {
    TW_LIT("{\"display\":");
    string(v.display);
    if (v.generated)
        TW_LIT(",\"generated\":true,\"identifier\":");
    else
        TW_LIT(",\"generated\":false,\"identifier\":");
    u64(v.identifier);
    TW_LIT(",\"key_hex\":");
    // The key is treated as plain bytes and written as hex, so its content never needs escaping:
    // the key A1 becomes 4131. The display text, by contrast, goes through string().
    hex_string(std::span(reinterpret_cast<const uint8_t*>(v.key.data()), v.key.size()));
    if (v.query_local)
        TW_LIT(",\"query_local\":true,\"schema_version\":1,\"type\":\"SymbolValue\"}");
    else
        TW_LIT(",\"query_local\":false,\"schema_version\":1,\"type\":\"SymbolValue\"}");
}

void IrJsonWriter::symbol_domain(const SymbolDomain& d) {
    TW_LIT("{\"kind\":\"");
    raw(symbol_domain_kind_word(d.kind));
    TW_LIT("\",\"schema_version\":1,\"type\":\"SymbolDomain\",\"values\":[");
    for (size_t i = 0; i < d.values.size(); ++i) {
        if (i) put(',');
        symbol_value(d.values[i]);
    }
    TW_LIT("]}");
}

// Embeds the whole predicate registry, although program() also writes the same registry under its
// own key.
void IrJsonWriter::symbol_table(std::span<const SymbolDomain> domains, std::span<const Predicate> predicates) {
    TW_LIT("{\"domains\":[");
    for (size_t i = 0; i < domains.size(); ++i) {
        if (i) put(',');
        symbol_domain(domains[i]);
    }
    TW_LIT("],\"predicates\":");
    predicate_registry(predicates);
    TW_LIT(",\"schema_version\":1,\"type\":\"SymbolTable\"}");
}

void IrJsonWriter::provenance_entry(const ProvenanceEntry& e) {
    if (e.generated)
        TW_LIT("{\"generated\":true,\"provenance_id\":");
    else
        TW_LIT("{\"generated\":false,\"provenance_id\":");
    u64(e.provenance_id);
    TW_LIT(",\"schema_version\":1,\"source_sha256\":[");
    // The digests are written in stored order, each as a quoted hex string.
    for (size_t i = 0; i < e.source_sha256.size(); ++i) {
        if (i) put(',');
        hex_string(e.source_sha256[i]);
    }
    TW_LIT("],\"type\":\"ProvenanceEntry\"}");
}

void IrJsonWriter::provenance_table(const ProvenanceTable& t) {
    TW_LIT("{\"entries\":[");
    for (size_t i = 0; i < t.entries.size(); ++i) {
        if (i) put(',');
        provenance_entry(t.entries[i]);
    }
    TW_LIT("],\"schema_version\":1,\"type\":\"ProvenanceTable\"}");
}

void IrJsonWriter::role_transition(const RoleTransitionIR& t) {
    TW_LIT("{\"role_id\":");
    // A transition may have no role, and this is then written as null.
    optional_u32(t.role_id);
    TW_LIT(",\"schema_version\":1,\"source_state\":");
    u64(t.source_state);
    TW_LIT(",\"target_state\":");
    u64(t.target_state);
    TW_LIT(",\"type\":\"RoleTransitionIR\"}");
}

// Writes the transitions in the caller's order rather than as stored: {2,0,1} puts transition 2
// first. The order must be a permutation of the transition indices, which the caller has to
// ensure, since only its length and range are checked here.
void IrJsonWriter::role_automaton(const RoleAutomatonIR& a, std::span<const size_t> order) {
    if (order.size() != a.transitions.size()) {
        fail(IrWriteFault::transition_order_length);
        return;
    }
    TW_LIT("{\"component_id\":");
    u64(a.component_id);
    TW_LIT(",\"final_states\":");
    ids(a.final_states);
    TW_LIT(",\"initial_state\":");
    u64(a.initial_state);
    TW_LIT(",\"schema_version\":1,\"state_count\":");
    u64(a.state_count);
    TW_LIT(",\"transitions\":[");
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] >= a.transitions.size()) {
            // Part of the record has already been written and stays open, so the text is unusable
            // after this fault. The caller learns of it only through finish().
            fail(IrWriteFault::transition_order_dangling);
            return;
        }
        if (i) put(',');
        role_transition(a.transitions[order[i]]);
    }
    TW_LIT("],\"type\":\"RoleAutomatonIR\"}");
}

// Needs one transition order per automaton, in the order of the automata. The length is checked
// before anything is written, which also keeps orders[i] in range below.
void IrJsonWriter::role_model(const RoleModelIR& m, TransitionOrders orders) {
    if (orders.size() != m.automata.size()) {
        fail(IrWriteFault::automata_order_length);
        return;
    }
    TW_LIT("{\"automata\":[");
    for (size_t i = 0; i < m.automata.size(); ++i) {
        if (i) put(',');
        role_automaton(m.automata[i], orders[i]);
        // An order fault must stop the walk, because in string mode further text would still be
        // appended to the broken record. After a refused sink put() drops the rest anyway, so no
        // early exit is needed.
        if (fault_ && *fault_ != IrWriteFault::sink_refused) return;
    }
    TW_LIT("],\"bottom_data_property_id\":");
    u64(m.bottom_data_property_id);
    TW_LIT(",\"bottom_object_role_id\":");
    u64(m.bottom_object_role_id);
    TW_LIT(",\"complex_inclusions\":[");
    for (size_t i = 0; i < m.complex_inclusions.size(); ++i) {
        if (i) put(',');
        put('[');
        // An inclusion is a nested array of chain and super role: the chain 4, 5 under role 9
        // becomes [[4,5],9].
        ids(m.complex_inclusions[i].chain);
        put(',');
        u64(m.complex_inclusions[i].super_role);
        put(']');
    }
    TW_LIT("],\"data_inclusions\":[");
    for (size_t i = 0; i < m.data_inclusions.size(); ++i) {
        if (i) put(',');
        put('[');
        // Pairs are written as two-element arrays without keys, so the position alone tells first
        // from second.
        u64(m.data_inclusions[i].first);
        put(',');
        u64(m.data_inclusions[i].second);
        put(']');
    }
    TW_LIT("],\"data_property_count\":");
    u64(m.data_property_count);
    TW_LIT(",\"inverse_role_ids\":");
    ids(m.inverse_role_ids);
    TW_LIT(",\"non_simple_components\":");
    ids(m.non_simple_components);
    TW_LIT(",\"object_role_count\":");
    u64(m.object_role_count);
    TW_LIT(",\"schema_version\":1,\"simple_inclusions\":[");
    for (size_t i = 0; i < m.simple_inclusions.size(); ++i) {
        if (i) put(',');
        put('[');
        u64(m.simple_inclusions[i].first);
        put(',');
        u64(m.simple_inclusions[i].second);
        put(']');
    }
    TW_LIT("],\"top_data_property_id\":");
    u64(m.top_data_property_id);
    TW_LIT(",\"top_object_role_id\":");
    u64(m.top_object_role_id);
    TW_LIT(",\"type\":\"RoleModelIR\"}");
}

void IrJsonWriter::literal_identity(const LiteralIdentityIR& l) {
    TW_LIT("{\"comparison_key\":");
    string(l.comparison_key);
    TW_LIT(",\"data_identity_id\":");
    u64(l.data_identity_id);
    TW_LIT(",\"schema_version\":1,\"semantic_payload_json\":");
    // The payload is JSON itself but is written as a string, so its quotes are escaped: {"a":1}
    // becomes "{\"a\":1}". Its exact bytes thus stay part of the canonical text instead of being
    // reformatted.
    string(l.semantic_payload_json);
    TW_LIT(",\"source_literal_id\":");
    u64(l.source_literal_id);
    TW_LIT(",\"type\":\"LiteralIdentityIR\"}");
}

void IrJsonWriter::datatype_model(const DatatypeModelIR& m) {
    TW_LIT("{\"datatype_definitions\":[");
    for (size_t i = 0; i < m.datatype_definitions.size(); ++i) {
        if (i) put(',');
        put('[');
        u64(m.datatype_definitions[i].first);
        put(',');
        u64(m.datatype_definitions[i].second);
        put(']');
    }
    TW_LIT("],\"literal_identities\":[");
    for (size_t i = 0; i < m.literal_identities.size(); ++i) {
        if (i) put(',');
        literal_identity(m.literal_identities[i]);
    }
    TW_LIT("],\"schema_version\":1,\"semantic_payload_json\":");
    // As with the literal identities, the payload is embedded as an escaped string and not as a
    // nested object.
    string(m.semantic_payload_json);
    TW_LIT(",\"type\":\"DatatypeModelIR\",\"unknown_datatype_ids\":");
    ids(m.unknown_datatype_ids);
    put('}');
}

void IrJsonWriter::expressivity(const Expressivity& f) {
    // The length is passed in because the text arrives as a pointer, from which its size can no
    // longer be taken; TW_FLAG measures the literal before the call.
    auto flag = [&](const char* key_and_colon, size_t n, bool value) {
        put(key_and_colon, n);
        if (value)
            TW_LIT("true");
        else
            TW_LIT("false");
    };
#define TW_FLAG(text, value) flag(text, sizeof(text) - 1, value)
    TW_FLAG("{\"abox\":", f.abox);
    TW_FLAG(",\"bottom_properties\":", f.bottom_properties);
    TW_FLAG(",\"complex_roles\":", f.complex_roles);
    TW_FLAG(",\"datatypes\":", f.datatypes);
    TW_FLAG(",\"inverse_roles\":", f.inverse_roles);
    TW_FLAG(",\"keys\":", f.keys);
    TW_FLAG(",\"nominals\":", f.nominals);
    TW_FLAG(",\"non_horn\":", f.non_horn);
    TW_FLAG(",\"number_restrictions\":", f.number_restrictions);
    // The constant schema and type keys sort between the flags, so they travel in front of the
    // last flag's key. The opening brace is likewise part of the first flag's text.
    TW_FLAG(",\"schema_version\":1,\"type\":\"Expressivity\",\"unknown_datatypes\":", f.unknown_datatypes);
#undef TW_FLAG
    put('}');
}

// Apart from the role transitions, which follow the given orders, every list is written as the
// program stores it. Nothing is sorted here, so equal text requires the program's lists to be in
// an agreed order already.
void IrJsonWriter::program(const ClauseProgram& p, TransitionOrders orders) {
    TW_LIT("{\"clauses\":[");
    bool first = true;
    for (const ClauseView& c : p.clauses) {
        if (!first) put(',');
        first = false;
        clause(c);
    }
    TW_LIT("],\"datatype_model\":");
    datatype_model(p.datatype_model);
    TW_LIT(",\"expressivity\":");
    expressivity(p.expressivity);
    TW_LIT(",\"ground_disjunctions\":[");
    for (size_t i = 0; i < p.ground_disjunctions.size(); ++i) {
        if (i) put(',');
        ground_disjunction(p.ground_disjunctions[i]);
    }
    TW_LIT("],\"negative_facts\":[");
    first = true;
    for (const GroundAtomView& g : p.negative_facts) {
        if (!first) put(',');
        first = false;
        ground_atom(g);
    }
    TW_LIT("],\"positive_facts\":[");
    first = true;
    for (const GroundAtomView& g : p.positive_facts) {
        if (!first) put(',');
        first = false;
        ground_atom(g);
    }
    TW_LIT("],\"predicates\":");
    predicate_registry(p.predicates);
    TW_LIT(",\"provenance\":");
    provenance_table(p.provenance);
    TW_LIT(",\"role_model\":");
    role_model(p.role_model, orders);
    // The role model may have stopped halfway with an order fault, so the symbols are not written
    // after it. A refused sink is let through for the same reason as in role_model().
    if (fault_ && *fault_ != IrWriteFault::sink_refused) return;
    TW_LIT(",\"schema_version\":1,\"symbols\":");
    symbol_table(p.symbol_domains, p.predicates);
    TW_LIT(",\"type\":\"ClauseProgram\"}");
}

#undef TW_LIT

// finish() is not called because a string target buffers nothing, and writing an atom raises none
// of the order or sink faults.
std::string atom_json(const Atom& atom) {
    std::string out;
    IrJsonWriter writer(out);
    writer.atom(atom);
    return out;
}

// Unlike atom_json, the text includes the provenance IDs, so the same atom from different sources
// gives different strings.
std::string ground_atom_json(const GroundAtom& atom) {
    std::string out;
    IrJsonWriter writer(out);
    writer.ground_atom(atom);
    return out;
}

}  // namespace tarnwick::rules
