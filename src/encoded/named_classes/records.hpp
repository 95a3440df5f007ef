// The records every stage of the named-class compiler shares: the slice's
// symbol context, class and data-range literals and operands, the compiled
// (normalised) class and data terms, expression seeds, and the generated
// class and data definitions. Each is defined here once; the stages own the
// lists they build and hand them on by value.
//
// Several records are described by more than one stage, from its own side
// (what it reads or what it writes). Each definition below carries every
// field any of them reads, under one name, and says where two descriptions
// disagree which one it follows and why.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "encoded/named_classes/structural_keys.hpp"
#include "encoded/symbols/seed.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::named_classes {

using Digest = std::array<uint8_t, 32>;

// Displays of the built-ins, compared byte for byte (never their keys).
inline constexpr std::string_view kThingDisplay = "class:http://www.w3.org/2002/07/owl#Thing";
inline constexpr std::string_view kNothingDisplay = "class:http://www.w3.org/2002/07/owl#Nothing";
inline constexpr std::string_view kRdfsLiteralDisplay = "datatype:http://www.w3.org/2000/01/rdf-schema#Literal";
inline constexpr std::string_view kTopObjectPropertyDisplay =
    "object_property:http://www.w3.org/2002/07/owl#topObjectProperty";
inline constexpr std::string_view kBottomObjectPropertyDisplay =
    "object_property:http://www.w3.org/2002/07/owl#bottomObjectProperty";
inline constexpr std::string_view kTopDataPropertyDisplay =
    "data_property:http://www.w3.org/2002/07/owl#topDataProperty";
inline constexpr std::string_view kBottomDataPropertyDisplay =
    "data_property:http://www.w3.org/2002/07/owl#bottomDataProperty";

// Kind tests look at the display's entity-kind word and colon.
inline constexpr std::string_view kClassPrefix = "class:";
inline constexpr std::string_view kDatatypePrefix = "datatype:";
inline constexpr std::string_view kObjectPropertyPrefix = "object_property:";
inline constexpr std::string_view kDataPropertyPrefix = "data_property:";
inline constexpr std::string_view kNamedIndividualPrefix = "named_individual:";
inline constexpr std::string_view kObjectOneOfPrefix = "ObjectOneOf:";

inline bool display_has_prefix(std::string_view display, std::string_view prefix) {
    return display.size() >= prefix.size() && display.substr(0, prefix.size()) == prefix;
}

// ---- The slice ------------------------------------------------------------

// What the named-class stages read of one slice's extracted symbols. The
// seed carries the root dispatch, the entity table (`EntitySymbol` is its
// `rules::SymbolValue`, identifier = position), the declared entities and the
// node-to-entity mapping (`entity_nodes`, ascending by node ID); the driver
// adds the entities with semantic evidence and the per-node evidence flags.
// Read only; the spans borrow the driver's lists.
struct SliceSymbolContext {
    SliceSymbolContext() = default;
    SliceSymbolContext(const symbols::EntitySeed* s, std::span<const uint32_t> semantic_entities,
                       std::span<const uint8_t> node_flags, std::span<const uint8_t> display_flags = {})
        : seed(s), semantic_entity_ids(semantic_entities), semantic_node_flags(node_flags), entity_flags(display_flags) {}

    const symbols::EntitySeed* seed = nullptr;
    std::span<const uint32_t> semantic_entity_ids;  // strictly ascending
    std::span<const uint8_t> semantic_node_flags;   // one byte per node, node-ID order
    // One byte of EntityDisplayFlag bits per entity when the driver made
    // them, or none: the displays are then read where a question needs them.
    std::span<const uint8_t> entity_flags;

    std::span<const rules::SymbolValue> entities() const { return seed->entity_symbols.values; }
    std::span<const symbols::EntityNodePair> entity_nodes() const { return seed->entity_nodes; }
};

// What the stages ask of an entity's display, read once per entity: every
// class literal, restriction and evidence walk asks one of these about the
// entity at a node, and reading the display there missed the cache each
// time.
enum EntityDisplayFlag : uint8_t {
    kEntityIsClass = 1,                 // "class:" prefix
    kEntityIsBuiltin = 2,               // a built-in the reducibility check admits
    kEntityIsThing = 4,                 // kThingDisplay
    kEntityIsNothing = 8,               // kNothingDisplay
    kEntityIsTopObjectProperty = 16,    // kTopObjectPropertyDisplay
    kEntityIsBottomObjectProperty = 32, // kBottomObjectPropertyDisplay
    kEntityIsDataKind = 64,             // "datatype:" or "data_property:" prefix
    kEntityIsBottomProperty = 128,      // bottom object or data property
};

// Whether the entity `id` (a valid identifier) has `flag`: from the
// context's flags when it carries them, else `from_display` of its display.
template <class FromDisplay>
bool entity_has_flag(const SliceSymbolContext& context, uint32_t id, EntityDisplayFlag flag,
                     FromDisplay&& from_display) {
    if (id < context.entity_flags.size()) return (context.entity_flags[id] & flag) != 0;
    return from_display(std::string_view(context.entities()[id].display));
}

// The later stages call the same record the named-class entity context;
// its "reducible entity IDs" and "per-node literal flags" are the two spans.
using NamedClassEntityContext = SliceSymbolContext;

using EntitySymbol = rules::SymbolValue;

// A generated class or datatype: the canonical bytes of its Entity node and
// its display ("class:" or "datatype:" and the generated IRI).
struct GeneratedEntity {
    StructuralKey key;
    std::string display;
    friend bool operator==(const GeneratedEntity&, const GeneratedEntity&) = default;
};

// The optional 32-byte namespace every generated class and datatype of a
// compile is named from.
using DefinitionNamespace = std::optional<Digest>;

// Where a class expression occurs: positive, negative or both. Swapped for
// the filler of an at-most cardinality.
enum class ClassPolarity : uint8_t { positive = 1, negative = 2, both = 3 };

// The reading a generated definition stands for; the byte is written into
// the definition's digest as "positive" / "negative".
enum class DefinitionPolarity : uint8_t { positive = 0, negative = 1 };

// ---- Seeds ----------------------------------------------------------------

// A complex expression that needs a symbol: its structural key and the
// display "<Constructor>:" followed by the SHA-256 hex of the key.
struct ExpressionSeed {
    StructuralKey key;
    std::string display;
    friend bool operator==(const ExpressionSeed&, const ExpressionSeed&) = default;
};
using ClassExpressionSeed = ExpressionSeed;
using DataRangeSeed = ExpressionSeed;

// A symbol before numbering: its key, display and flags, the entity of a
// named class or individual, and where it came from (0 named, not
// declared; 1 named and declared; 2 any other expression, or an anonymous
// individual). The seeded data-range symbols use the same record with
// origin 0 and no entity.
//
// A symbol whose key and display already lie in a record that outlives the
// numbering (a source entity of the slice, a generated definition) borrows
// them instead: `key` and `display` then stay empty. Copying them into the
// staged list cost two heap blocks per entity, freed again once numbered.
struct StagedSymbol {
    struct Borrowed {
        std::string_view key;
        std::string_view display;
    };
    StructuralKey key;
    std::string display;
    bool generated = false;
    bool query_local = false;
    std::optional<uint32_t> entity_id;
    uint8_t origin = 0;
    std::optional<Borrowed> borrowed = std::nullopt;

    std::string_view key_bytes() const {
        if (borrowed) return borrowed->key;
        return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
    }
    std::string_view display_text() const { return borrowed ? borrowed->display : std::string_view(display); }
    // Equal when they stage the same symbol, wherever its bytes lie.
    friend bool operator==(const StagedSymbol& a, const StagedSymbol& b) {
        return a.key_bytes() == b.key_bytes() && a.display_text() == b.display_text() &&
               a.generated == b.generated && a.query_local == b.query_local && a.entity_id == b.entity_id &&
               a.origin == b.origin;
    }
};

// The bytes of a structural key as text, for a borrowed staged key.
inline std::string_view structural_key_text(const StructuralKey& key) {
    return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

// ---- Class literals ---------------------------------------------------------

enum class ClassLiteralKind : int32_t { atomic_class = 0, nominal = 1 };

// A possibly negated atomic class or nominal (an ObjectOneOf of named
// individuals).
//
// Three descriptions of this record name its fields differently. The code
// follows the literal normaliser's: it is the one that builds literals, and
// the others are readings of the same five values.
// - `id`: the entity ID of an atomic class, the ObjectOneOf node ID of a
//   nominal (the generated-definition side calls it "identifier").
// - `node`: the node that expresses the literal; for a negated literal the
//   ObjectComplementOf around the positive literal's node. The
//   generated-definition side calls it the "source-expression identifier",
//   the class-expression side the "complement node".
// - `implicit_negation`: negated, but `node` is the positive literal's own
//   node because no complement node of the document stands around it; the
//   generated-definition side calls it the "synthetic-complement flag".
// - "Not a literal" is never a kind value here (one description encodes it
//   as kind -1 or 2): it is the `ClassNormalForm` outcome, so a literal
//   always has a valid kind.
// Two literals are the same literal when kind, id and negated agree
// (`same_class_literal`); `==` is whole-value equality.
struct ClassLiteral {
    ClassLiteralKind kind = ClassLiteralKind::atomic_class;
    uint32_t id = 0;
    uint32_t node = 0;
    bool negated = false;
    bool implicit_negation = false;
    friend bool operator==(const ClassLiteral&, const ClassLiteral&) = default;
};

inline bool same_class_literal(const ClassLiteral& a, const ClassLiteral& b) {
    return a.kind == b.kind && a.id == b.id && a.negated == b.negated;
}

// The outcome of class normalisation. Every caller but the Boolean
// normaliser treats `complex` and `not_a_literal` alike, as no literal.
struct ClassNormalForm {
    enum class Outcome : uint8_t { literal, complex, not_a_literal };
    Outcome outcome = Outcome::not_a_literal;
    ClassLiteral literal;

    static ClassNormalForm of(const ClassLiteral& l) { return {Outcome::literal, l}; }
    static ClassNormalForm complex_form() { return {Outcome::complex, {}}; }
    static ClassNormalForm not_literal() { return {Outcome::not_a_literal, {}}; }
    bool is_literal() const { return outcome == Outcome::literal; }
    std::optional<ClassLiteral> as_literal() const {
        return is_literal() ? std::optional<ClassLiteral>(literal) : std::nullopt;
    }
};

// A class by its class-expression symbol, possibly negated: how records,
// predicates and clauses name a class.
struct ClassOperand {
    uint32_t symbol = 0;
    bool negated = false;
    friend bool operator==(const ClassOperand&, const ClassOperand&) = default;
};
using ClassSymbolLiteral = ClassOperand;

// ---- Data-range literals ----------------------------------------------------

enum class DataRangeLiteralKind : uint8_t { positive_atom = 0, negated_atom = 1, data_boolean = 2, none = 255 };

// One data-range operand, normalised. `source` is the node that stands for
// the literal: the atom for a positive one, the DataComplementOf directly
// around the classified node for a negated one (the class-expression side
// calls it the "expression node"). Only `kind` is meaningful for a Boolean.
struct DataRangeLiteral {
    DataRangeLiteralKind kind = DataRangeLiteralKind::none;
    uint32_t atom = 0;
    uint32_t source = 0;
    uint64_t depth = 0;
    friend bool operator==(const DataRangeLiteral&, const DataRangeLiteral&) = default;
};

// One entry of a flattened data Boolean; the atom is also its source.
struct FlatDataLiteral {
    uint64_t depth = 0;
    uint32_t atom = 0;
    bool negated = false;
    friend bool operator==(const FlatDataLiteral&, const FlatDataLiteral&) = default;
};

// A data range by its data-range symbol, possibly its complement.
struct DataRangeOperand {
    uint32_t symbol = 0;
    bool negated = false;
    friend bool operator==(const DataRangeOperand&, const DataRangeOperand&) = default;
};
using DataRangeSymbolLiteral = DataRangeOperand;

// ---- Compiled data ranges -------------------------------------------------

struct CompiledDataRange;

enum class AtomicRangeMode : uint8_t { atom = 0, complement = 1, synthetic = 2 };

// An atom: `operand_key` is the atom node's canonical bytes, `key` the data
// complement key of it when complemented, else an equal copy.
struct AtomicDataRange {
    StructuralKey operand_key;
    StructuralKey key;
    std::vector<DataRangeSeed> seeds;
    DataRangeLiteral literal;
    AtomicRangeMode mode = AtomicRangeMode::atom;
    friend bool operator==(const AtomicDataRange&, const AtomicDataRange&) = default;
};

// A data Boolean whose operands are ascending by key, no two equal.
struct BooleanDataRange {
    StructuralKey key;
    std::vector<CompiledDataRange> operands;
    bool intersection = false;
    friend bool operator==(const BooleanDataRange&, const BooleanDataRange&) = default;
};

// The compiled form of one data range. The list of normalised data terms
// holds exactly these records, so `NormalizedDataTerm` is the same type: the
// two names come from the stage that builds it and the one that lists it.
//
// A range nests as deep as the caller's expression-depth limit allows, so
// destruction, copies and `==` walk the tree with a worklist of their own
// rather than recursing once per level. Copies and `==` report a failed
// worklist growth as std::bad_alloc; destruction never throws. The walks
// list the fields of `BooleanDataRange` by name (records.cpp): a field added
// there must be added to them.
struct CompiledDataRange {
    using Form = std::variant<AtomicDataRange, BooleanDataRange>;
    Form form;

    CompiledDataRange() = default;
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, CompiledDataRange> && std::constructible_from<Form, F>)
    CompiledDataRange(F&& f) : form(std::forward<F>(f)) {}
    CompiledDataRange(const CompiledDataRange& other);
    CompiledDataRange(CompiledDataRange&&) noexcept = default;
    CompiledDataRange& operator=(const CompiledDataRange& other);
    CompiledDataRange& operator=(CompiledDataRange&&) noexcept = default;
    ~CompiledDataRange();

    const StructuralKey& structural_key() const {
        return std::visit([](const auto& f) -> const StructuralKey& { return f.key; }, form);
    }
    friend bool operator==(const CompiledDataRange& a, const CompiledDataRange& b);
};
using NormalizedDataTerm = CompiledDataRange;

// A data Boolean normalised to atom literals (kinds 0 and 1) in key order.
struct NormalizedDataBoolean {
    StructuralKey key;
    std::vector<DataRangeSeed> seeds;
    std::vector<DataRangeLiteral> operands;
    bool intersection = false;
    friend bool operator==(const NormalizedDataBoolean&, const NormalizedDataBoolean&) = default;
};

// ---- Normalised class terms ---------------------------------------------------

struct NormalizedClassTerm;

// A filler owned by its restriction. Copies are deep (generated definitions
// keep a copy of the tree they were made from). Only a moved-from box holds
// no term; copying or comparing one is safe (an empty copy; equal to
// another empty box only).
class TermBox {
public:
    TermBox();
    explicit TermBox(NormalizedClassTerm term);
    TermBox(const TermBox& other);
    TermBox(TermBox&&) noexcept = default;
    TermBox& operator=(const TermBox& other);
    TermBox& operator=(TermBox&&) noexcept = default;
    ~TermBox();
    NormalizedClassTerm& operator*() { return *term_; }
    const NormalizedClassTerm& operator*() const { return *term_; }
    NormalizedClassTerm* operator->() { return term_.get(); }
    const NormalizedClassTerm* operator->() const { return term_.get(); }
    bool has_term() const noexcept { return term_ != nullptr; }
    friend bool operator==(const TermBox& a, const TermBox& b);

private:
    std::unique_ptr<NormalizedClassTerm> term_;
};

struct AtomicLiteralTerm {
    StructuralKey key;  // the Entity bytes, or their complement key when negated
    std::vector<ClassExpressionSeed> seeds;
    ClassLiteral literal;
    friend bool operator==(const AtomicLiteralTerm&, const AtomicLiteralTerm&) = default;
};

struct NominalSetTerm {
    StructuralKey key;
    StructuralKey polarized_key;  // complement key of `key` when negated
    std::vector<uint32_t> members;  // entity IDs, ascending
    std::vector<ClassExpressionSeed> seeds;
    bool negated = false;
    friend bool operator==(const NominalSetTerm&, const NominalSetTerm&) = default;
};

struct ClassBooleanTerm {
    StructuralKey key;
    std::vector<NormalizedClassTerm> operands;
    bool intersection = false;
    friend bool operator==(const ClassBooleanTerm&, const ClassBooleanTerm&) = default;
};

struct ObjectSelfTerm {
    StructuralKey key;
    StructuralKey polarized_key;
    uint32_t role_id = 0;
    bool negated = false;
    friend bool operator==(const ObjectSelfTerm&, const ObjectSelfTerm&) = default;
};

struct ObjectQuantifierTerm {
    StructuralKey role_key;
    StructuralKey key;
    TermBox filler;
    uint32_t role_id = 0;
    bool universal = false;
    friend bool operator==(const ObjectQuantifierTerm&, const ObjectQuantifierTerm&) = default;
};

struct ObjectCardinalityTerm {
    StructuralKey cardinality;  // LEB128 of n
    StructuralKey role_key;
    StructuralKey key;
    TermBox filler;
    uint32_t n = 0;
    uint32_t role_id = 0;
    bool at_most = false;
    friend bool operator==(const ObjectCardinalityTerm&, const ObjectCardinalityTerm&) = default;
};

struct DataQuantifierTerm {
    StructuralKey property_key;
    StructuralKey key;
    CompiledDataRange range;
    uint32_t data_property_id = 0;
    bool universal = false;
    friend bool operator==(const DataQuantifierTerm&, const DataQuantifierTerm&) = default;
};

struct DataCardinalityTerm {
    StructuralKey cardinality;
    StructuralKey property_key;
    StructuralKey key;
    CompiledDataRange range;
    uint32_t n = 0;
    uint32_t data_property_id = 0;
    bool at_most = false;
    friend bool operator==(const DataCardinalityTerm&, const DataCardinalityTerm&) = default;
};

// One class expression compiled: eight forms, each with one designated
// structural key (the polarized one where a form keeps two), which is the
// canonical encoding of the expression it stands for after normalisation.
//
// A term nests (through Boolean operands and restriction fillers) as deep as
// the caller's expression-depth limit allows, so destruction, copies and
// `==` walk the tree with a worklist of their own rather than recursing once
// per level; data ranges inside a term look after their own depth. Copies
// and `==` report a failed worklist growth as std::bad_alloc; destruction
// never throws. The walks list the fields of `ClassBooleanTerm`,
// `ObjectQuantifierTerm` and `ObjectCardinalityTerm` by name (records.cpp):
// a field added to one of them must be added there.
struct NormalizedClassTerm {
    using Form = std::variant<AtomicLiteralTerm, NominalSetTerm, ClassBooleanTerm, ObjectSelfTerm,
                              ObjectQuantifierTerm, ObjectCardinalityTerm, DataQuantifierTerm, DataCardinalityTerm>;
    Form form;

    NormalizedClassTerm() = default;
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, NormalizedClassTerm> && std::constructible_from<Form, F>)
    NormalizedClassTerm(F&& f) : form(std::forward<F>(f)) {}
    NormalizedClassTerm(const NormalizedClassTerm& other);
    NormalizedClassTerm(NormalizedClassTerm&&) noexcept = default;
    NormalizedClassTerm& operator=(const NormalizedClassTerm& other);
    NormalizedClassTerm& operator=(NormalizedClassTerm&&) noexcept = default;
    ~NormalizedClassTerm();

    friend bool operator==(const NormalizedClassTerm& a, const NormalizedClassTerm& b);
};

// The designated key of a term.
const StructuralKey& class_expression_operand_slice(const NormalizedClassTerm& term);

// ---- Generated definitions ---------------------------------------------------

// One atom of a class definition's body.
struct LiteralOperand {
    ClassLiteral literal;
    friend bool operator==(const LiteralOperand&, const LiteralOperand&) = default;
};
struct NominalOperand {
    StructuralKey key;
    std::vector<uint32_t> members;  // ascending entity IDs
    bool negated = false;
    friend bool operator==(const NominalOperand&, const NominalOperand&) = default;
};
struct GeneratedOperand {
    StructuralKey key;  // the generated class's structural key
    bool negated = false;  // only for the complement of a complemented object self
    friend bool operator==(const GeneratedOperand&, const GeneratedOperand&) = default;
};
using DefinitionOperand = std::variant<LiteralOperand, NominalOperand, GeneratedOperand>;

// One atom of a data definition's body: a nested definition by its
// generated key, or an atom node with its negation.
struct DataAtomOperand {
    uint32_t atom = 0;
    bool negated = false;
    friend bool operator==(const DataAtomOperand&, const DataAtomOperand&) = default;
};
struct NestedDataOperand {
    StructuralKey generated_key;
    friend bool operator==(const NestedDataOperand&, const NestedDataOperand&) = default;
};
using DataDefinitionOperand = std::variant<DataAtomOperand, NestedDataOperand>;

// A fresh datatype standing for a data range at one reading. Identity:
// (key, polarity). `source_nodes` are the expression node IDs it stands for
// (the definition builder calls them "expression identifiers", the operand
// lookup "source node IDs": one list).
struct GeneratedDataDefinition {
    std::vector<uint32_t> source_nodes;
    StructuralKey key;
    std::vector<DataRangeSeed> seeds;
    std::vector<DataDefinitionOperand> operands;
    StructuralKey generated_key;     // the Entity bytes of the fresh datatype
    std::string generated_display;   // "datatype:" + generated IRI (its symbol key text)
    std::vector<Digest> provenance;
    bool intersection = false;
    DefinitionPolarity polarity = DefinitionPolarity::positive;
    friend bool operator==(const GeneratedDataDefinition&, const GeneratedDataDefinition&) = default;
};

struct DataQuantifierRestriction {
    StructuralKey range_key;
    bool range_negated = false;
    uint32_t data_property_id = 0;
    bool universal = false;
    friend bool operator==(const DataQuantifierRestriction&, const DataQuantifierRestriction&) = default;
};
struct DataCardinalityRestriction {
    StructuralKey range_key;
    bool range_negated = false;
    uint32_t data_property_id = 0;
    uint32_t cardinality = 0;
    bool at_most = false;
    friend bool operator==(const DataCardinalityRestriction&, const DataCardinalityRestriction&) = default;
};
// The emitter's description writes the quantifier kind as 0 some / 1 all /
// 2 none and the cardinality kind as 0 at least / 1 at most / 2 none; the
// code follows the definition builder's optional records, whose absence is
// that "none", so no third value can disagree with a present restriction.
struct ObjectQuantifierRestriction {
    uint32_t role_id = 0;
    bool universal = false;
    friend bool operator==(const ObjectQuantifierRestriction&, const ObjectQuantifierRestriction&) = default;
};
struct ObjectCardinalityRestriction {
    uint32_t role_id = 0;
    uint32_t cardinality = 0;
    bool at_most = false;
    friend bool operator==(const ObjectCardinalityRestriction&, const ObjectCardinalityRestriction&) = default;
};

// A fresh class standing for a complex class expression at one reading.
// Identity: (key, polarity); every other field but `source_nodes`,
// `root_nodes` and `provenance` is a function of it within one compile.
// The field order is the definition builder's. `generated_iri` is kept
// beside the display because the class-bearing roots pass hands the IRI on
// while the symbol stages read the display; both come from one digest.
// The emitter's description calls the polarity a `negative` flag and the
// data-range seeds `second_seeds`; the code keeps the builder's names, whose
// values are the same (polarity 1 is negative).
struct GeneratedClassDefinition {
    std::vector<uint32_t> source_nodes;  // strictly ascending
    std::vector<uint32_t> root_nodes;    // strictly ascending
    StructuralKey key;
    std::vector<ClassExpressionSeed> class_seeds;
    std::vector<DataRangeSeed> data_seeds;
    std::vector<DefinitionOperand> operands;
    std::vector<GeneratedDataDefinition> data_dependencies;  // pending until the pass moves them out
    StructuralKey generated_key;    // the Entity bytes of the fresh class
    std::string generated_iri;
    std::string generated_display;  // "class:" + generated IRI
    std::vector<Digest> provenance;
    std::optional<DataQuantifierRestriction> data_quantifier;
    std::optional<DataCardinalityRestriction> data_cardinality;
    std::optional<uint32_t> object_self;
    std::optional<ObjectQuantifierRestriction> object_quantifier;
    std::optional<ObjectCardinalityRestriction> object_cardinality;
    bool is_intersection = false;
    bool is_complement = false;
    DefinitionPolarity polarity = DefinitionPolarity::positive;
    friend bool operator==(const GeneratedClassDefinition&, const GeneratedClassDefinition&) = default;
};

// ---- Other shared records ----------------------------------------------------

// The class of an ObjectOneOf of named individuals and its members.
struct ObjectNominalBinding {
    uint32_t class_symbol = 0;
    std::vector<uint32_t> members;  // strictly ascending individual IDs
    friend bool operator==(const ObjectNominalBinding&, const ObjectNominalBinding&) = default;
};

// An individual symbol of a named individual.
struct IndividualSignatureEntry {
    uint32_t individual_id = 0;
    uint32_t entity_id = 0;
    bool declared = false;
    friend bool operator==(const IndividualSignatureEntry&, const IndividualSignatureEntry&) = default;
};

// The role of an object-property assertion: the named property's role and
// whether the expression is its inverse.
struct ObjectRoleReference {
    uint32_t role_id = 0;
    bool inverse = false;
    friend bool operator==(const ObjectRoleReference&, const ObjectRoleReference&) = default;
};

// A cardinality whose magnitude does not fit 32 bits, where the compiler
// met it. One description passes the magnitude, the restriction's data flag
// and tag, the negation and the occurrence polarity; the other passes the
// budget alone (the case of a 32-bit cardinality whose successor does not
// fit). The code follows the first: the second is its special case, a
// magnitude of 2^32 with nothing to adjust, and it needs no record.
struct CardinalityOverflowSite {
    uint64_t magnitude_offset = 0;  // in the scalar bytes
    uint64_t magnitude_length = 0;
    bool data = false;
    uint16_t tag = 0;
    bool negated = false;
    ClassPolarity polarity = ClassPolarity::positive;
    bool positive_reading = false;  // bit 0 of the compiler's readings
    friend bool operator==(const CardinalityOverflowSite&, const CardinalityOverflowSite&) = default;
};

// On structural keys: both descriptions give one layout, the canonical
// encoding of the expression's node (`StructuralKey`, structural_keys.hpp).
// One says set members are sorted and distinct, the other that the set
// writers sort nothing; the code follows the second (the writers frame the
// operands in the order given) because sorting and the choice between
// dropping and rejecting repeats belong to each caller.

}  // namespace tarnwick::encoded::named_classes
