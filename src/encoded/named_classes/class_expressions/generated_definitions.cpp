// The atomiser walks a term tree with an explicit stack of frames, one per
// complex term whose definition is still being assembled; a child's frame
// hands its generated class key to its parent when it is done, so inner
// definitions are appended before outer ones, as the emitter expects.
#include "encoded/named_classes/class_expressions/generated_definitions.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "encoded/named_classes/data_ranges/recursive_booleans.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::class_expressions {

namespace {

// Polarity decides before the bytes do, so two entries with the same key but different polarities
// count as different identities. Zero comes back only when the polarity matches and the keys are
// equal byte for byte, which is the equality that probe relies on.
int compare_identity(std::span<const uint8_t> ka, DefinitionPolarity pa, std::span<const uint8_t> kb,
                     DefinitionPolarity pb) {
    if (pa != pb) return pa < pb ? -1 : 1;
    const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Adds identifiers to a strictly ascending list, keeping it strictly
// ascending, so that binary searches over merged definitions stay valid.
EncodedStatus merge_ids(std::vector<uint32_t>& ids, std::span<const uint32_t> incoming, std::string_view failure) {
    // The target list must already be strictly ascending, but the incoming identifiers may come in
    // any order and may repeat. With ids {3, 9} and incoming {9, 5}, the 9 is found and skipped,
    // then 5 lands before 9 and the list becomes {3, 5, 9}.
    for (uint32_t id : incoming) {
        auto it = std::lower_bound(ids.begin(), ids.end(), id);
        if (it != ids.end() && *it == id) continue;
        // The place is kept as an offset because the reservation on the next line may move the
        // vector's storage, which would leave the iterator dangling.
        const auto position = it - ids.begin();
        TW_TRY_STATUS(lib::reserve_one_more(ids, failure));
        ids.insert(ids.begin() + position, id);
    }
    return {};
}

// Literal operands are the same literal whatever node expresses them: the
// same filler is written ObjectComplementOf(C) in one axiom and reached as
// C under an outer complement in another, and both keys then agree.
bool same_operand(const DefinitionOperand& a, const DefinitionOperand& b) {
    // The looser comparison applies when both sides are literals. Every other pair goes through
    // plain equality, where operands of different kinds compare unequal.
    const auto* x = std::get_if<LiteralOperand>(&a);
    const auto* y = std::get_if<LiteralOperand>(&b);
    if (x != nullptr && y != nullptr) return same_class_literal(x->literal, y->literal);
    return a == b;
}

// The lists left out are source_nodes, root_nodes and provenance, which legitimately differ
// between two occurrences of one definition and are merged by the collector. Operands are compared
// position by position, so this depends on define_boolean emitting them in key order. A field
// added to the definition needs a place here too, or a disagreement in it would go unnoticed.
bool same_except_lists(const GeneratedClassDefinition& a, const GeneratedClassDefinition& b) {
    return a.key == b.key && a.class_seeds == b.class_seeds && a.data_seeds == b.data_seeds &&
           std::equal(a.operands.begin(), a.operands.end(), b.operands.begin(), b.operands.end(), same_operand) &&
           a.data_dependencies == b.data_dependencies &&
           a.generated_key == b.generated_key && a.generated_iri == b.generated_iri &&
           a.generated_display == b.generated_display && a.data_quantifier == b.data_quantifier &&
           a.data_cardinality == b.data_cardinality && a.object_self == b.object_self &&
           a.object_quantifier == b.object_quantifier && a.object_cardinality == b.object_cardinality &&
           a.is_intersection == b.is_intersection && a.is_complement == b.is_complement && a.polarity == b.polarity;
}

// The data counterpart skips source_nodes and provenance, the two lists its collector extends, and
// compares operands with plain equality.
bool same_except_lists(const GeneratedDataDefinition& a, const GeneratedDataDefinition& b) {
    return a.key == b.key && a.seeds == b.seeds && a.operands == b.operands && a.generated_key == b.generated_key &&
           a.generated_display == b.generated_display && a.intersection == b.intersection && a.polarity == b.polarity;
}

}  // namespace

// ---- Collection ---------------------------------------------------------------

template <class Definition>
uint32_t GeneratedDefinitionList<Definition>::hash_of(std::span<const uint8_t> key, DefinitionPolarity polarity) {
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // Mixing in the polarity through an odd multiplier gives the two polarities of one key
    // different 64-bit hashes, so they tend to start probing at different slots. The hash is
    // folded to 32 bits and only steers slot placement; definitions keep their append order
    // whatever std::hash returns.
    const uint64_t flip = uint64_t{static_cast<uint8_t>(polarity)} * 0x9e3779b97f4a7c15u;
    const uint64_t h = std::hash<std::string_view>{}(bytes) ^ flip;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

template <class Definition>
size_t GeneratedDefinitionList<Definition>::probe(std::span<const uint8_t> key, DefinitionPolarity polarity,
                                                  uint32_t hash) const {
    // Linear probing that ends at the matching entry or at the empty slot where the key would be
    // inserted. The mask works only for a power-of-two table, and the loop ends only because
    // make_room leaves free slots. The table must not be empty, since the mask would then wrap to
    // the largest size_t and index nothing valid.
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.position == kEmpty) return i;
        // The stored hash is a cheap filter. Equal hashes can still belong to different keys, so
        // the full identity is compared before a slot counts as a match.
        if (slot.hash != hash) continue;
        const Definition& d = definitions_[slot.position];
        if (compare_identity(d.key, d.polarity, key, polarity) == 0) return i;
    }
}

template <class Definition>
Definition* GeneratedDefinitionList<Definition>::find(std::span<const uint8_t> key, DefinitionPolarity polarity) {
    // Before the first append there are no slots, and probe cannot run on an empty table. The
    // pointer returned below refers into definitions_, so it must not be used after a later
    // append, which may move the elements.
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[probe(key, polarity, hash_of(key, polarity))];
    return slot.position == kEmpty ? nullptr : &definitions_[slot.position];
}

template <class Definition>
EncodedStatus GeneratedDefinitionList<Definition>::make_room(std::string_view failure) {
    // The table is kept at no fewer than two slots per definition, counting the one about to be
    // added. The first append wants 2 and gets the minimum of 16; the eighth wants 16 and still
    // fits; the ninth wants 18, so the table doubles to 32.
    const uint64_t wanted = (uint64_t{definitions_.size()} + 1) * 2;
    if (wanted <= slots_.size()) return {};
    uint64_t size = slots_.empty() ? 16 : uint64_t{slots_.size()} * 2;
    while (size < wanted) size *= 2;
    std::vector<Slot> larger;
    // The loop below treats a slot whose position is kEmpty as free, so the slots made by this
    // resize must start out in that state.
    TW_TRY_STATUS(lib::guard_allocation(failure, [&] { larger.resize(size); }));
    const size_t mask = larger.size() - 1;
    // Entries are replaced using their stored hashes, without reading the keys. No identity
    // comparison is needed because the old table held each identity once, so the first free slot
    // is right.
    for (const Slot& slot : slots_) {
        if (slot.position == kEmpty) continue;
        size_t i = slot.hash & mask;
        while (larger[i].position != kEmpty) i = (i + 1) & mask;
        larger[i] = slot;
    }
    // The swap comes after the whole new table is filled, so a failed allocation above leaves the
    // old table usable.
    slots_.swap(larger);
    return {};
}

template <class Definition>
EncodedStatus GeneratedDefinitionList<Definition>::append(Definition&& definition) {
    constexpr std::string_view failure = std::is_same_v<Definition, GeneratedClassDefinition>
                                             ? "generated class definition allocation failed"
                                             : "generated data definition allocation failed";
    // Positions are stored as 32-bit values. With this bound the largest position handed out is
    // UINT32_MAX - 2.
    if (definitions_.size() >= UINT32_MAX - 1) return common::fail(lib::encoded_resource_limit_error(failure));
    // Room is made before probing because a slot index belongs to one table size; growing
    // afterwards would leave the index pointing at the wrong place. This also ensures that probe
    // sees a table with slots in it.
    TW_TRY_STATUS(make_room(failure));
    const uint32_t hash = hash_of(definition.key, definition.polarity);
    const size_t at = probe(definition.key, definition.polarity, hash);
    // A duplicate is an error rather than a merge, because the collectors look the identity up
    // with find first and call append only when it is absent.
    if (slots_[at].position != kEmpty)
        return common::fail(lib::encoded_invariant_error("generated definition appended twice"));
    // Storage is reserved before the push, and the slot is written last. A failure up to here
    // therefore leaves no slot pointing at a definition that was not stored.
    TW_TRY_STATUS(lib::reserve_one_more(definitions_, failure));
    definitions_.push_back(std::move(definition));
    slots_[at] = Slot{hash, static_cast<uint32_t>(definitions_.size() - 1)};
    return {};
}

// The member templates are defined in this source file, so these instantiations provide the code
// that other translation units link against. A list over another definition type would need its
// own line here.
template class GeneratedDefinitionList<GeneratedClassDefinition>;
template class GeneratedDefinitionList<GeneratedDataDefinition>;

EncodedStatus collect_generated_class_definitions(GeneratedClassDefinitionList& list,
                                                  GeneratedClassDefinition&& definition, const Digest& digest,
                                                  NamedClassBudget& budget) {
    // A known identity is merged into the first definition, while a new one goes through the count
    // limit and the append below. Merging adds no definition, so it still works when the list is
    // at its limit.
    if (GeneratedClassDefinition* first = list.find(definition.key, definition.polarity)) {
        // The same key and polarity must describe the same class. The check runs before any charge
        // or merge, so a disagreement leaves the stored definition as it was.
        if (!same_except_lists(*first, definition))
            return common::fail(lib::encoded_invariant_error("equivalent generated class definitions disagree"));
        const uint64_t ids = uint64_t{definition.source_nodes.size()} + definition.root_nodes.size();
        // This bound keeps the charge below within 64 bits. At the largest accepted count, 2^62 -
        // 9, four bytes each come to 2^64 - 36, and adding 32 gives 2^64 - 4.
        if (ids > (uint64_t{1} << 62) - 9)
            return common::fail(lib::encoded_resource_limit_error("generated definition ownership overflowed"));
        // The charge is four bytes for each incoming identifier plus 32 for the digest, so three
        // source nodes and one root cost 48. Identifiers that merge_ids then skips as duplicates
        // are charged as well.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, ids * 4 + 32));
        TW_TRY_STATUS(merge_ids(first->source_nodes, definition.source_nodes,
                                "generated definition expression allocation failed"));
        TW_TRY_STATUS(merge_ids(first->root_nodes, definition.root_nodes, "generated definition root allocation failed"));
        TW_TRY_STATUS(lib::reserve_one_more(first->provenance, "generated definition provenance allocation failed"));
        // Each collected occurrence adds its digest without checking for an equal one, so
        // provenance has an entry per occurrence and keeps the order in which they were collected.
        first->provenance.push_back(digest);
        return {};
    }
    const uint64_t count = list.definitions().size();
    // With a limit of 100, the hundredth definition passes because 99 are held; the next would
    // make 101, and the limit check's status is returned without appending. Testing before the
    // charge keeps a refused definition off the budget.
    if (count >= budget.limits.class_expression_symbol_count)
        return check_named_class_limit(count + 1, budget.limits.class_expression_symbol_count,
                                       "generated class definition count");
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 392));
    // The digest has to go in before append, which takes the whole definition over by move.
    TW_TRY_STATUS(lib::reserve_one_more(definition.provenance, "generated definition provenance allocation failed"));
    definition.provenance.push_back(digest);
    return list.append(std::move(definition));
}

EncodedStatus collect_generated_data_definitions(GeneratedDataDefinitionList& list,
                                                 GeneratedDataDefinition&& definition, std::vector<Digest>&& digests,
                                                 NamedClassBudget& budget) {
    // The digests travel separately from the definition until it is known whether they join an
    // existing entry or start a new one. A definition that already carried provenance would lose
    // it in the new-entry path, where the vector is replaced outright, so that case is refused, as
    // is an empty digest list.
    if (digests.empty() || !definition.provenance.empty())
        return common::fail(lib::encoded_invariant_error("generated data definition has invalid pending provenance"));
    // Computed ahead of the lookup because both paths charge 32 bytes per digest.
    const auto digest_bytes = common::checked_mul(uint64_t{digests.size()}, uint64_t{32});
    if (!digest_bytes) return common::fail(err_named_class_owned_bytes_overflowed());
    if (GeneratedDataDefinition* first = list.find(definition.key, definition.polarity)) {
        if (!same_except_lists(*first, definition))
            return common::fail(lib::encoded_invariant_error("equivalent generated data definitions disagree"));
        // The merge path adds four bytes per source node to the digest bytes. Two digests and
        // three nodes cost 64 + 12 = 76.
        const auto id_bytes = common::checked_mul(uint64_t{definition.source_nodes.size()}, uint64_t{4});
        const auto total = id_bytes ? common::checked_add(*digest_bytes, *id_bytes) : std::nullopt;
        if (!total) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *total));
        TW_TRY_STATUS(merge_ids(first->source_nodes, definition.source_nodes,
                                "generated data definition expression allocation failed"));
        TW_TRY_STATUS(lib::guard_allocation("generated data definition provenance allocation failed", [&] {
            first->provenance.insert(first->provenance.end(), digests.begin(), digests.end());
        }));
        return {};
    }
    const uint64_t count = list.definitions().size();
    if (count >= budget.limits.data_range_symbol_count)
        return check_named_class_limit(count + 1, budget.limits.data_range_symbol_count,
                                       "generated data definition count");
    // A new entry costs a flat 176 on top of its digests, so one arriving with two digests is
    // charged 240. Unlike the class collector, this one may receive several digests at once.
    const auto total = common::checked_add(*digest_bytes, 176);
    if (!total) return common::fail(err_named_class_owned_bytes_overflowed());
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *total));
    // The vector is handed over whole, so no digest is copied and no further allocation is needed
    // before the append.
    definition.provenance = std::move(digests);
    return list.append(std::move(definition));
}

// ---- Atomisation ----------------------------------------------------------------

namespace {

// The key serves for sorting and for building the parent's normalised key, while the operand is
// what ends up in the definition. For a child that got its own definition, the key is its
// generated class key.
struct WorkingOperand {
    StructuralKey key;
    DefinitionOperand operand;
};

// One complex term whose definition is being assembled.
struct Frame {
    // Points into a term owned elsewhere, so the term must outlive the frame. In run that is the
    // caller's tree; in define_self it is a local that lasts through the nested call.
    const NormalizedClassTerm* term = nullptr;
    // Set from the caller for the outermost term and false for the children that run opens, so
    // inner definitions do not record the expression identifier.
    bool selected = false;
    DefinitionPolarity polarity = DefinitionPolarity::positive;
    // Collects the seeds of atomic operands folded into this term, and for a Boolean its own key
    // seed too. Seeds of a complex child stay with the child's definition.
    SeedCollection seeds;
    std::vector<WorkingOperand> operands;  // Boolean operands, or the filler
    size_t next = 0;                       // next Boolean operand to take
    // Plays the part that next has for Booleans. Once it is set, next_child stops offering the
    // filler and the frame can be defined.
    bool filler_taken = false;
};

DefinitionPolarity flip(DefinitionPolarity p) {
    return p == DefinitionPolarity::positive ? DefinitionPolarity::negative : DefinitionPolarity::positive;
}

// Atoms are written straight into the parent's definition as operands. Terms of the other forms
// get a frame and a generated class of their own.
bool is_atom(const NormalizedClassTerm& term) {
    return std::holds_alternative<AtomicLiteralTerm>(term.form) || std::holds_alternative<NominalSetTerm>(term.form);
}

EncodedStatus append_seeds(SeedCollection& seeds, std::span<const ExpressionSeed> incoming, NamedClassBudget& budget) {
    for (const ExpressionSeed& seed : incoming) {
        // The term is read-only and the collector takes seeds by move, so each seed is copied
        // first, under the allocation guard.
        ExpressionSeed copy;
        TW_TRY_STATUS(lib::guard_allocation("class-expression seed collection allocation failed", [&] { copy = seed; }));
        TW_TRY_STATUS(collect_class_expression_seeds(seeds, std::move(copy), budget));
    }
    return {};
}

EncodedStatus seed_key(SeedCollection& seeds, std::span<const uint8_t> key, NodeTag tag, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(ExpressionSeed seed, class_expression_seed(key, static_cast<uint16_t>(tag), budget));
    return collect_class_expression_seeds(seeds, std::move(seed), budget);
}

// The operand an atomic or nominal term stands as, with its seeds.
EncodedResult<WorkingOperand> atom_operand(const NormalizedClassTerm& term, SeedCollection& seeds,
                                           NamedClassBudget& budget) {
    // Callers must have checked is_atom, because the else branch assumes a nominal set. The atom's
    // seeds go to the frame that absorbs it, since no definition will be made for the atom itself.
    WorkingOperand working;
    if (const auto* atomic = std::get_if<AtomicLiteralTerm>(&term.form)) {
        TW_TRY_STATUS(append_seeds(seeds, atomic->seeds, budget));
        working.operand = LiteralOperand{atomic->literal};
    } else {
        const auto& nominal = std::get<NominalSetTerm>(term.form);
        TW_TRY_STATUS(append_seeds(seeds, nominal.seeds, budget));
        NominalOperand operand;
        TW_TRY_STATUS(lib::guard_allocation("recursive class definition operand allocation failed", [&] {
            operand.key = nominal.key;
            operand.members = nominal.members;
        }));
        operand.negated = nominal.negated;
        working.operand = std::move(operand);
    }
    // The key is taken from the whole term, so literals and nominal sets can be sorted together
    // with generated children in one operand list.
    TW_TRY_STATUS(lib::guard_allocation("recursive class definition operand allocation failed",
                                        [&] { working.key = class_expression_operand_slice(term); }));
    return working;
}

// Turns one complex term into a run of definitions appended to out_. For a union of A and a
// some-values restriction over an intersection of B and C, the frames open as union, restriction,
// intersection, and the definitions come out in reverse: intersection, restriction, union. The
// namespace, output vector and budget are held by reference and must outlive the object.
class Atomizer {
public:
    Atomizer(uint32_t expression, const NamespaceBytes& ns, std::vector<GeneratedClassDefinition>& out,
             NamedClassBudget& budget)
        : expression_(expression), ns_(ns), out_(out), budget_(budget) {}

    EncodedResult<StructuralKey> run(const NormalizedClassTerm& term, bool selected, DefinitionPolarity polarity) {
        // Atoms need no generated class, so a caller must deal with them before coming here. Past
        // these checks, the terms pushed on the stack are complex.
        if (std::holds_alternative<AtomicLiteralTerm>(term.form))
            return common::fail(lib::encoded_invariant_error("atomic class term reached generated-definition atomization"));
        if (std::holds_alternative<NominalSetTerm>(term.form))
            return common::fail(lib::encoded_invariant_error("nominal class term reached generated-definition atomization"));
        TW_TRY_STATUS(open(term, selected, polarity));
        std::optional<StructuralKey> returned;
        while (true) {
            // This reference is valid only until the next open or pop, since either changes the
            // vector of frames. It is therefore fetched again on each pass.
            Frame& top = stack_.back();
            if (returned) {
                TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, returned->size()));
                WorkingOperand working;
                // The operand takes a copy before the next line moves the same string of bytes
                // into the sort key; swapping the two lines would leave the operand with a
                // moved-from key.
                working.operand = GeneratedOperand{*returned, false};
                working.key = std::move(*returned);
                returned.reset();
                TW_TRY_STATUS(lib::reserve_one_more(top.operands, "recursive class definition operand allocation failed"));
                top.operands.push_back(std::move(working));
                // next_child leaves the index on a complex operand when it hands it out, so the
                // step forward happens here, once the child's key is in. Without it the same child
                // would be opened again on each pass.
                if (std::holds_alternative<ClassBooleanTerm>(top.term->form)) ++top.next;
                else top.filler_taken = true;
            }
            TW_TRY_ASSIGN(const NormalizedClassTerm* child, next_child(top));
            if (child) {
                // An at-most restriction reverses the reading of its filler, while Booleans,
                // quantifiers and at-least restrictions pass it on unchanged. Two nested at-most
                // restrictions under a positive root therefore give the innermost filler a
                // positive polarity again.
                DefinitionPolarity child_polarity = top.polarity;
                if (const auto* card = std::get_if<ObjectCardinalityTerm>(&top.term->form); card && card->at_most)
                    child_polarity = flip(child_polarity);
                TW_TRY_STATUS(open(*child, false, child_polarity));
                continue;
            }
            // The frame is defined while still on the stack because define moves its seeds and
            // operands out. Popping follows, and the key then goes to the new top or, when none is
            // left, to the caller.
            TW_TRY_ASSIGN(StructuralKey key, define(stack_.back()));
            stack_.pop_back();
            if (stack_.empty()) return key;
            returned = std::move(key);
        }
    }

private:
    EncodedStatus open(const NormalizedClassTerm& term, bool selected, DefinitionPolarity polarity) {
        Frame frame;
        frame.term = &term;
        frame.selected = selected;
        frame.polarity = polarity;
        if (const auto* boolean = std::get_if<ClassBooleanTerm>(&term.form)) {
            const NodeTag tag = boolean->intersection ? NodeTag::ObjectIntersectionOf : NodeTag::ObjectUnionOf;
            // A Boolean seeds its own key on opening, whereas the restriction forms seed theirs in
            // define. define_boolean later adds the second seed, for the key rebuilt from the
            // operands.
            TW_TRY_STATUS(seed_key(frame.seeds, boolean->key, tag, budget_));
            // Operand storage is charged before it is reserved, at 80 bytes each, so a Boolean
            // with three operands costs 240.
            const auto charge = common::checked_mul(uint64_t{boolean->operands.size()}, uint64_t{80});
            if (!charge) return common::fail(err_named_class_owned_bytes_overflowed());
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, *charge));
            // Reserving the full count here is what lets next_child push atomic operands without
            // reserving again.
            TW_TRY_STATUS(lib::reserve_exact(frame.operands, boolean->operands.size(),
                                             "recursive class definition operand allocation failed"));
        }
        TW_TRY_STATUS(lib::reserve_one_more(stack_, "generated definition stack allocation failed"));
        stack_.push_back(std::move(frame));
        return {};
    }

    // Takes atomic operands as they come; the next complex one (to be
    // atomised first), or null when every operand is in.
    EncodedResult<const NormalizedClassTerm*> next_child(Frame& frame) {
        const NormalizedClassTerm& term = *frame.term;
        if (const auto* boolean = std::get_if<ClassBooleanTerm>(&term.form)) {
            while (frame.next < boolean->operands.size()) {
                const NormalizedClassTerm& operand = boolean->operands[frame.next];
                // The index stays put, because run advances it after the child's key has been
                // stored.
                if (!is_atom(operand)) return &operand;
                TW_TRY_ASSIGN(WorkingOperand working, atom_operand(operand, frame.seeds, budget_));
                frame.operands.push_back(std::move(working));
                ++frame.next;
            }
            return static_cast<const NormalizedClassTerm*>(nullptr);
        }
        // Self and data restrictions have no class filler, so the pointer stays null for them and
        // they move on to define straight away.
        const NormalizedClassTerm* filler = nullptr;
        if (const auto* q = std::get_if<ObjectQuantifierTerm>(&term.form)) filler = &*q->filler;
        if (const auto* c = std::get_if<ObjectCardinalityTerm>(&term.form)) filler = &*c->filler;
        if (!filler || frame.filler_taken) return static_cast<const NormalizedClassTerm*>(nullptr);
        if (!is_atom(*filler)) return filler;
        TW_TRY_ASSIGN(WorkingOperand working, atom_operand(*filler, frame.seeds, budget_));
        TW_TRY_STATUS(lib::reserve_one_more(frame.operands, "object-quantifier definition allocation failed"));
        frame.operands.push_back(std::move(working));
        frame.filler_taken = true;
        return static_cast<const NormalizedClassTerm*>(nullptr);
    }

    // The generated class of (own key, polarity), its key copied and
    // charged; the expression identifier recorded when selected.
    EncodedResult<GeneratedEntity> derive(GeneratedClassDefinition& definition, const Frame& frame,
                                          std::span<const uint8_t> own_key, const char* expression_failure) {
        // Seeds are sorted and made unique here, so a caller must have added all of them to the
        // definition first. Any added later would break that order.
        TW_TRY_STATUS(sort_unique_seeds(definition.class_seeds, budget_));
        // The name is derived from the term's own key and not from the key rebuilt over generated
        // children. Callers store the same key in definition.key, so the name and the identity
        // used by the collector rest on the same pair of key and polarity.
        TW_TRY_ASSIGN(GeneratedEntity generated, generated_class_definition(
                                                     ns_, own_key, frame.polarity == DefinitionPolarity::negative,
                                                     budget_));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, generated.key.size()));
        if (frame.selected) {
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, 4));
            TW_TRY_STATUS(lib::guard_allocation(expression_failure,
                                                [&] { definition.source_nodes.push_back(expression_); }));
        }
        return generated;
    }

    EncodedResult<StructuralKey> finish(GeneratedClassDefinition&& definition, GeneratedEntity&& generated,
                                        uint64_t charge, const char* failure) {
        StructuralKey result;
        // The key is copied for the caller and the IRI is cut from the display text before both
        // sources are moved into the definition. The cut drops as many characters as kClassPrefix
        // has, so it relies on the display starting with that prefix.
        TW_TRY_STATUS(lib::guard_allocation(failure, [&] {
            result = generated.key;
            definition.generated_iri = generated.display.substr(kClassPrefix.size());
        }));
        definition.generated_key = std::move(generated.key);
        definition.generated_display = std::move(generated.display);
        // Callers pass 416 for forms that hold one class operand and 360 for self and data
        // restrictions. The difference of 56 equals what define_boolean charges per operand on top
        // of its own 360.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, charge));
        TW_TRY_STATUS(lib::reserve_one_more(out_, failure));
        out_.push_back(std::move(definition));
        return result;
    }

    // Runs once the operands or the filler are in place, and picks the builder for the term's
    // form. Quantifiers and class cardinalities are built inline, and anything not matched earlier
    // must be a data cardinality.
    EncodedResult<StructuralKey> define(Frame& frame) {
        GeneratedClassDefinition definition;
        definition.polarity = frame.polarity;
        const NormalizedClassTerm& term = *frame.term;
        if (const auto* boolean = std::get_if<ClassBooleanTerm>(&term.form)) return define_boolean(frame, *boolean);
        if (const auto* self = std::get_if<ObjectSelfTerm>(&term.form)) return define_self(frame, *self);
        if (const auto* q = std::get_if<ObjectQuantifierTerm>(&term.form)) {
            const NodeTag tag = q->universal ? NodeTag::ObjectAllValuesFrom : NodeTag::ObjectSomeValuesFrom;
            definition.class_seeds = std::move(frame.seeds);
            // Two seeds are recorded: the key of the restriction as it stands in the term, and the
            // key rebuilt over the filler's working key. For a complex filler, the second names
            // the generated class instead of spelling the filler out.
            TW_TRY_STATUS(seed_key(definition.class_seeds, q->key, tag, budget_));
            TW_TRY_ASSIGN(StructuralKey normalized,
                          object_quantifier_key(q->universal, q->role_key, frame.operands.front().key, budget_));
            TW_TRY_STATUS(seed_key(definition.class_seeds, normalized, tag, budget_));
            TW_TRY_ASSIGN(GeneratedEntity generated,
                          derive(definition, frame, q->key, "object-quantifier definition expression allocation failed"));
            TW_TRY_STATUS(lib::guard_allocation("object-quantifier definition allocation failed", [&] {
                definition.key = q->key;
                // The filler's operand is moved out only now, after its key has been used for the
                // normalised key above.
                definition.operands.push_back(std::move(frame.operands.front().operand));
            }));
            definition.object_quantifier = ObjectQuantifierRestriction{q->role_id, q->universal};
            return finish(std::move(definition), std::move(generated), 416, "object-quantifier definition allocation failed");
        }
        if (const auto* c = std::get_if<ObjectCardinalityTerm>(&term.form)) {
            const NodeTag tag = c->at_most ? NodeTag::ObjectMaxCardinality : NodeTag::ObjectMinCardinality;
            definition.class_seeds = std::move(frame.seeds);
            TW_TRY_STATUS(seed_key(definition.class_seeds, c->key, tag, budget_));
            TW_TRY_ASSIGN(StructuralKey normalized, object_cardinality_key(tag, c->cardinality, c->role_key,
                                                                           frame.operands.front().key, budget_));
            TW_TRY_STATUS(seed_key(definition.class_seeds, normalized, tag, budget_));
            TW_TRY_ASSIGN(GeneratedEntity generated, derive(definition, frame, c->key,
                                                            "object-cardinality definition expression allocation failed"));
            TW_TRY_STATUS(lib::guard_allocation("object-cardinality definition allocation failed", [&] {
                definition.key = c->key;
                definition.operands.push_back(std::move(frame.operands.front().operand));
            }));
            // The cardinality field went into the key above, while the restriction stores the
            // separate numeric field.
            definition.object_cardinality = ObjectCardinalityRestriction{c->role_id, c->n, c->at_most};
            return finish(std::move(definition), std::move(generated), 416,
                          "object-cardinality definition allocation failed");
        }
        // The last argument of define_data has two meanings: universal for a quantifier, at-most
        // for a cardinality. The optional pair tells the two apart, so it must be empty here.
        if (const auto* q = std::get_if<DataQuantifierTerm>(&term.form))
            return define_data(frame, q->key, q->property_key, q->range, q->universal ? NodeTag::DataAllValuesFrom
                                                                                        : NodeTag::DataSomeValuesFrom,
                               q->data_property_id, std::nullopt, q->universal);
        const auto& c = std::get<DataCardinalityTerm>(term.form);
        return define_data(frame, c.key, c.property_key, c.range,
                           c.at_most ? NodeTag::DataMaxCardinality : NodeTag::DataMinCardinality, c.data_property_id,
                           std::optional<std::pair<uint32_t, std::span<const uint8_t>>>({c.n, c.cardinality}), c.at_most);
    }

    EncodedResult<StructuralKey> define_boolean(Frame& frame, const ClassBooleanTerm& boolean) {
        const NodeTag tag = boolean.intersection ? NodeTag::ObjectIntersectionOf : NodeTag::ObjectUnionOf;
        auto& working = frame.operands;
        TW_TRY_STATUS(charge_named_class_sort(budget_, working.size()));
        std::vector<uint32_t> order;
        TW_TRY_STATUS(lib::reserve_exact(order, working.size(), "recursive class definition operand allocation failed"));
        // Indices are sorted instead of the operands, so the entries in working stay where they
        // are. Keys b, a, c give the order 1, 0, 2.
        for (uint32_t i = 0; i < working.size(); ++i) order.push_back(i);
        // Sorting by key makes both the set key and the stored operand list independent of the
        // order in which the operands were written.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return key_less(working[a].key, working[b].key); });
        // Starting from true for fewer than two operands makes an empty or single-operand Boolean
        // fail with the same error as a repeated one. In sorted order equal keys are neighbours,
        // so comparing adjacent pairs is enough.
        bool repeated = order.size() < 2;
        for (size_t i = 1; i < order.size() && !repeated; ++i)
            repeated = key_equal(working[order[i - 1]].key, working[order[i]].key);
        if (repeated) return common::fail(lib::encoded_invariant_error("recursive class definition lost distinct operands"));
        TW_TRY_ASSIGN(StructuralKey set_key,
                      encode_set_key_recursive_class_definition(
                          boolean.intersection, order,
                          [&](uint32_t i) -> const StructuralKey& { return working[i].key; }, budget_));
        GeneratedClassDefinition definition;
        definition.polarity = frame.polarity;
        definition.class_seeds = std::move(frame.seeds);
        TW_TRY_STATUS(seed_key(definition.class_seeds, set_key, tag, budget_));
        const auto charge = common::checked_mul(uint64_t{order.size()}, uint64_t{56});
        if (!charge) return common::fail(err_named_class_owned_bytes_overflowed());
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, *charge));
        TW_TRY_STATUS(lib::reserve_exact(definition.operands, order.size(),
                                         "recursive generated class operand allocation failed"));
        // Operands are stored in the same order as the set key. same_except_lists compares by
        // position, so another order would make equal definitions look contradictory.
        for (uint32_t i : order) definition.operands.push_back(working[i].operand);
        TW_TRY_ASSIGN(GeneratedEntity generated,
                      derive(definition, frame, boolean.key, "recursive class definition expression allocation failed"));
        TW_TRY_STATUS(lib::guard_allocation("recursive class definition allocation failed",
                                            [&] { definition.key = boolean.key; }));
        definition.is_intersection = boolean.intersection;
        return finish(std::move(definition), std::move(generated), 360, "recursive class definition allocation failed");
    }

    EncodedResult<StructuralKey> define_self(Frame& frame, const ObjectSelfTerm& self) {
        GeneratedClassDefinition definition;
        definition.polarity = frame.polarity;
        if (!self.negated) {
            // Without a negation there is nothing for the polarity to change, so the two keys must
            // agree.
            if (self.key != self.polarized_key)
                return common::fail(lib::encoded_invariant_error("object-self definition changed its normalized key"));
            TW_TRY_STATUS(seed_key(definition.class_seeds, self.key, NodeTag::ObjectHasSelf, budget_));
            TW_TRY_ASSIGN(GeneratedEntity generated,
                          derive(definition, frame, self.key, "object-self definition expression allocation failed"));
            TW_TRY_STATUS(lib::guard_allocation("object-self definition allocation failed",
                                                [&] { definition.key = self.key; }));
            definition.object_self = self.role_id;
            return finish(std::move(definition), std::move(generated), 360, "object-self definition allocation failed");
        }
        // ObjectComplementOf(ObjectHasSelf(R)): the self class at the flipped
        // reading first, then its complement.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget_, self.polarized_key.size()));
        // A temporary positive term is built so that the direct branch above can define the inner
        // class. Both of its keys are set to self.key to pass the equality check there, and
        // negated keeps its default, which must be false or the recursion would not end.
        NormalizedClassTerm inner;
        ObjectSelfTerm plain;
        TW_TRY_STATUS(lib::guard_allocation("object-self complement expression allocation failed", [&] {
            plain.key = self.key;
            plain.polarized_key = self.key;
        }));
        plain.role_id = self.role_id;
        inner.form = std::move(plain);
        // This frame stays off the stack and is not selected, so the expression identifier is
        // recorded on the complement alone. The polarity flips because the inner class is read
        // under a complement.
        Frame inner_frame;
        inner_frame.term = &inner;
        inner_frame.polarity = flip(frame.polarity);
        // The inner class has to be defined first, both to supply the key that the complement
        // refers to and to be appended ahead of it. A positive complement thus yields a negative
        // self definition under self.key, then a positive one under polarized_key.
        TW_TRY_ASSIGN(StructuralKey inner_key, define_self(inner_frame, std::get<ObjectSelfTerm>(inner.form)));
        TW_TRY_STATUS(seed_key(definition.class_seeds, self.polarized_key, NodeTag::ObjectComplementOf, budget_));
        TW_TRY_ASSIGN(StructuralKey complement, object_complement_key(inner_key, budget_));
        TW_TRY_STATUS(seed_key(definition.class_seeds, complement, NodeTag::ObjectComplementOf, budget_));
        TW_TRY_ASSIGN(GeneratedEntity generated, derive(definition, frame, self.polarized_key,
                                                        "object-self complement expression allocation failed"));
        TW_TRY_STATUS(lib::guard_allocation("object-self complement definition allocation failed", [&] {
            definition.key = self.polarized_key;
            // The true flag marks the operand as negated, where operands built in run carry false.
            // The inner key can be moved here because the complement key has already been computed
            // from it.
            definition.operands.push_back(GeneratedOperand{std::move(inner_key), true});
        }));
        definition.is_complement = true;
        return finish(std::move(definition), std::move(generated), 416,
                      "object-self complement definition allocation failed");
    }

    EncodedResult<StructuralKey> define_data(Frame& frame, const StructuralKey& own_key, const StructuralKey& property_key,
                                             const CompiledDataRange& range, NodeTag tag, uint32_t property,
                                             std::optional<std::pair<uint32_t, std::span<const uint8_t>>> cardinality,
                                             bool flag) {
        const bool is_cardinality = cardinality.has_value();
        const char* expression_failure = is_cardinality ? "data-cardinality definition expression allocation failed"
                                                        : "data-quantifier definition expression allocation failed";
        const char* failure = is_cardinality ? "data-cardinality definition allocation failed"
                                             : "data-quantifier definition allocation failed";
        GeneratedClassDefinition definition;
        definition.polarity = frame.polarity;
        // The restriction names its range by the atom's own key and a
        // negation flag (the key the data-range domain holds), while the
        // normalised key writes the range as the expression it is.
        StructuralKey range_key;
        StructuralKey range_expression_key;
        bool range_negated = false;
        if (const auto* atomic = std::get_if<AtomicDataRange>(&range.form)) {
            // Seeds of an atomic range go to data_seeds, apart from the class seeds that derive
            // sorts.
            for (const ExpressionSeed& seed : atomic->seeds) {
                ExpressionSeed copy;
                TW_TRY_STATUS(lib::guard_allocation("data-range seed collection allocation failed", [&] { copy = seed; }));
                TW_TRY_STATUS(collect_data_range_seeds(definition.data_seeds, std::move(copy), budget_));
            }
            TW_TRY_STATUS(lib::guard_allocation(failure, [&] {
                range_key = atomic->operand_key;
                range_expression_key = atomic->key;
            }));
            // The literal alone says whether the range is complemented: a
            // has-value range is synthetic whichever way it reads.
            range_negated = atomic->literal.kind == DataRangeLiteralKind::negated_atom;
        } else {
            DefinitionPolarity range_polarity = frame.polarity;
            // At-most flips the reading of the range, as run does for class fillers. The first
            // test matters because for a quantifier the flag means universal, which must not flip
            // anything.
            if (is_cardinality && flag) range_polarity = flip(range_polarity);
            // A Boolean range gets data definitions of its own, built for this namespace and
            // polarity. The key that comes back serves both as range key and as range expression,
            // and range_negated stays false.
            TW_TRY_ASSIGN(range_key, data_ranges::expand_recursive_data_definition(
                                         std::get<BooleanDataRange>(range.form), false, expression_, ns_,
                                         range_polarity, definition.data_dependencies, budget_));
            TW_TRY_STATUS(lib::guard_allocation(failure, [&] { range_expression_key = range_key; }));
        }
        definition.class_seeds = std::move(frame.seeds);
        TW_TRY_STATUS(seed_key(definition.class_seeds, own_key, tag, budget_));
        StructuralKey normalized;
        // The normalised key is built while range_expression_key and the cardinality bytes are at
        // hand; the bytes are only a view into the term, which must still be alive.
        if (is_cardinality) {
            TW_TRY_ASSIGN(normalized, data_cardinality_key(tag, cardinality->second, property_key,
                                                           range_expression_key, budget_));
        } else {
            TW_TRY_ASSIGN(normalized, data_quantifier_key(flag, property_key, range_expression_key, budget_));
        }
        TW_TRY_STATUS(seed_key(definition.class_seeds, normalized, tag, budget_));
        TW_TRY_ASSIGN(GeneratedEntity generated, derive(definition, frame, own_key, expression_failure));
        TW_TRY_STATUS(lib::guard_allocation(failure, [&] { definition.key = own_key; }));
        if (is_cardinality)
            definition.data_cardinality =
                DataCardinalityRestriction{std::move(range_key), range_negated, property, cardinality->first, flag};
        else
            definition.data_quantifier = DataQuantifierRestriction{std::move(range_key), range_negated, property, flag};
        return finish(std::move(definition), std::move(generated), 360, failure);
    }

    uint32_t expression_;
    const NamespaceBytes& ns_;
    std::vector<GeneratedClassDefinition>& out_;
    NamedClassBudget& budget_;
    // Growing this vector may move the frames, so no reference to a frame may be kept across open.
    std::vector<Frame> stack_;
};

}  // namespace

EncodedResult<StructuralKey> atomize_generated_definition(const NormalizedClassTerm& term, bool selected,
                                                          uint32_t expression, DefinitionPolarity polarity,
                                                          const NamespaceBytes& ns,
                                                          std::vector<GeneratedClassDefinition>& out,
                                                          NamedClassBudget& budget) {
    // Each call starts with a fresh atomiser and an empty stack. On success the root's definition
    // is the last element of out, after the definitions it refers to, and the returned key is the
    // root's generated key.
    Atomizer atomizer(expression, ns, out, budget);
    return atomizer.run(term, selected, polarity);
}

EncodedResult<StructuralKey> expand_recursive_class_definition(const NormalizedClassTerm& boolean_term, bool selected,
                                                               uint32_t expression, DefinitionPolarity polarity,
                                                               const NamespaceBytes& ns,
                                                               std::vector<GeneratedClassDefinition>& out,
                                                               NamedClassBudget& budget) {
    // A narrower entry point for Boolean terms. The form is checked before anything is charged or
    // appended, so a refusal leaves out and the budget as they were.
    if (!std::holds_alternative<ClassBooleanTerm>(boolean_term.form))
        return common::fail(lib::encoded_invariant_error("recursive class definition received a non-Boolean term"));
    return atomize_generated_definition(boolean_term, selected, expression, polarity, ns, out, budget);
}

}  // namespace tarnwick::encoded::named_classes::class_expressions
