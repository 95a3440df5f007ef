// The canonical JSON of the clause-program records: the one writer of every
// term, atom, clause, fact, predicate, symbol, provenance, role-model and
// datatype-model text, whether the text is a clause's identity, an atom's
// sort key, a manifest component or the whole program streamed into a
// digest. The reader turns such a text back into records.
//
// The writer lives beside the records rather than with program assembly
// because the lower stages (the program check, the role and named-class
// clause emitters) identify clauses and atoms by these same texts, and a
// second writer could drift from this one by a byte and change a digest.
//
// Every record object carries "schema_version":1 and its "type", keys in
// byte order, except `GroundDisjunctionIR`, whose "disjuncts" come before
// "disjunction_id": the key order is fixed per record here, never sorted.
// Strings escape '"' and '\', the five short controls, other bytes below
// 0x20 as \u00xx in lowercase hex, and copy everything else ('/', 0x7F,
// non-ASCII) raw. Byte strings and digests are lowercase hex strings.
//
// Output goes either straight into a string (clause texts, atom keys) or,
// through a fixed 8 KiB buffer, into a sink (the digest stream): the bytes a
// sink receives are the same whatever the size of the pieces it is handed,
// so the buffer never changes a digest, a limit or a checkpoint count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "rules/model.hpp"

namespace tarnwick::rules {

// Where a buffered writer's bytes go. `write` returns false to refuse them;
// the sink keeps its own reason, and the writer stops at the first refusal.
class IrTextSink {
public:
    virtual ~IrTextSink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// Why a write stopped.
enum class IrWriteFault : uint8_t {
    sink_refused,               // the sink's own reason
    automata_order_length,      // "canonical role automata order has the wrong length"
    transition_order_length,    // "canonical role transition order has the wrong length"
    transition_order_dangling,  // "canonical role transition order is dangling"
};
const char* ir_write_fault_message(IrWriteFault fault);

// The canonical order of each automaton's transitions: per automaton, in
// stored order, a permutation of its transition positions.
using TransitionOrders = std::span<const std::vector<size_t>>;

// The canonical word of a sort, a predicate kind and a symbol-domain kind.
std::string_view sort_word(ProgramSort sort);
std::string_view predicate_kind_word(PredicateKind kind);
std::string_view symbol_domain_kind_word(SymbolDomainKind kind);
std::optional<PredicateKind> predicate_kind_from_word(std::string_view word);
std::optional<SymbolDomainKind> symbol_domain_kind_from_word(std::string_view word);

// The frame of a rule key, {"body":[atoms],"head":[atoms]}: a clause's
// atoms alone, without identifier, join order or provenance, so that equal
// clauses from different sources meet under one key. Its marks are named
// for the stages that count a key's length without writing it.
inline constexpr std::string_view kRuleKeyOpen = "{\"body\":[";
inline constexpr std::string_view kRuleKeyMiddle = "],\"head\":[";
inline constexpr std::string_view kRuleKeyClose = "]}";

class IrJsonWriter {
public:
    // Appends to `out`; a failed growth throws std::bad_alloc, which callers
    // that charge a budget turn into their allocation error.
    explicit IrJsonWriter(std::string& out);
    // Buffers and hands full pieces to `sink`; call finish() at the end.
    explicit IrJsonWriter(IrTextSink& sink);
    IrJsonWriter(const IrJsonWriter&) = delete;
    IrJsonWriter& operator=(const IrJsonWriter&) = delete;
    ~IrJsonWriter();

    // Hands the buffered bytes to the sink; the first fault, if any.
    common::Status<IrWriteFault> finish();
    bool failed() const { return fault_.has_value(); }

    // ---- Records -------------------------------------------------------
    void term(const Term& term);
    void atom(const Atom& atom);
    void atom(const AtomView& atom);
    // The text atom() writes for the atom of `predicate_id` over these
    // variables, for stages that hold variable-only atoms in a form of their
    // own.
    void variable_atom(uint32_t predicate_id, std::span<const Variable> arguments);
    void ground_atom(const GroundAtom& atom);
    void ground_atom(const GroundAtomView& atom);
    void clause(const DLClause& clause);
    void clause(const ClauseView& clause);
    void rule_key(std::span<const Atom> body, std::span<const Atom> head);
    // The same frame around atoms that `write_atom(*this, item)` writes, for
    // stages whose atoms are texts written before or predicates of
    // one-variable atoms.
    template <class Body, class Head, class WriteAtom>
    void rule_key(const Body& body, const Head& head, WriteAtom&& write_atom);
    void ground_disjunction(const GroundDisjunctionIR& disjunction);
    void predicate(const Predicate& predicate);
    void predicate_registry(std::span<const Predicate> predicates);
    void symbol_value(const SymbolValue& value);
    void symbol_domain(const SymbolDomain& domain);
    void symbol_table(std::span<const SymbolDomain> domains, std::span<const Predicate> predicates);
    void provenance_entry(const ProvenanceEntry& entry);
    void provenance_table(const ProvenanceTable& table);
    void role_transition(const RoleTransitionIR& transition);
    // `order`: the automaton's canonical transition order.
    void role_automaton(const RoleAutomatonIR& automaton, std::span<const size_t> order);
    void role_model(const RoleModelIR& model, TransitionOrders orders);
    void literal_identity(const LiteralIdentityIR& identity);
    void datatype_model(const DatatypeModelIR& model);
    void expressivity(const Expressivity& flags);
    void program(const ClauseProgram& program, TransitionOrders orders);

    // ---- Pieces, for texts built around records -------------------------
    void raw(std::string_view bytes);
    void string(std::string_view text);
    void hex_string(std::span<const uint8_t> bytes);
    void u64(uint64_t value);
    void optional_u32(const std::optional<uint32_t>& value);

private:
    void put(const char* data, size_t n);
    void put(char c);
    void flush_buffer();
    void fail(IrWriteFault fault);
    void variable(const Variable& variable);
    // An atom's argument: any term, or a variable held as such.
    void argument(const Term& term);
    void argument(const Variable& variable);
    template <class Terms>
    void terms(const Terms& list);
    template <class Ids>
    void ids(const Ids& list);
    template <class AtomLike>
    void atom_of(uint32_t predicate_id, const AtomLike& arguments);
    template <class Atoms>
    void atoms(const Atoms& list);
    template <class G>
    void ground_atom_of(const G& atom);
    template <class C>
    void clause_of(const C& clause);

    static constexpr size_t kBufferBytes = 8192;
    std::string* out_ = nullptr;
    IrTextSink* sink_ = nullptr;
    size_t used_ = 0;
    std::optional<IrWriteFault> fault_;
    std::array<char, kBufferBytes> buffer_;
};

template <class Body, class Head, class WriteAtom>
void IrJsonWriter::rule_key(const Body& body, const Head& head, WriteAtom&& write_atom) {
    raw(kRuleKeyOpen);
    bool first = true;
    for (const auto& item : body) {
        if (!first) raw(",");
        first = false;
        write_atom(*this, item);
    }
    raw(kRuleKeyMiddle);
    first = true;
    for (const auto& item : head) {
        if (!first) raw(",");
        first = false;
        write_atom(*this, item);
    }
    raw(kRuleKeyClose);
}

// The canonical text of one record, for texts that are identities or keys.
std::string atom_json(const Atom& atom);
std::string ground_atom_json(const GroundAtom& atom);

// ---- Reading ---------------------------------------------------------------

// A failure of the reader: what was wrong and where, as a JSON path.
struct IrReadError {
    std::string message;
};
template <class T>
using IrReadResult = common::Result<T, IrReadError>;

// Reads the canonical JSON of a whole program. The text must be canonical
// (writing the records read gives the same bytes) and name the same record
// types and keys; the transitions of each automaton come back in the order
// they were written, which is then their stored and their canonical order.
IrReadResult<ClauseProgram> read_canonical_program(std::string_view text);
// The same for single records.
IrReadResult<Atom> read_canonical_atom(std::string_view text);
IrReadResult<DLClause> read_canonical_clause(std::string_view text);
IrReadResult<GroundAtom> read_canonical_ground_atom(std::string_view text);

}  // namespace tarnwick::rules
