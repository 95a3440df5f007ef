/*
 * Joins the compiled programs of one or more slices into a single program with one shared
 * numbering. The symbol domains are merged first, and each merge yields the joined domain plus one
 * map per slice from local to merged IDs. Signatures, literals, nominals, items and datatype
 * definitions are then rewritten through those maps, and facts that slices share must agree.
 * Object and data roles arrive already merged and are matched by key instead. One budget, seeded
 * with what the slices spent, is charged throughout, and a failed check or limit ends the merge
 * with an error. Emission runs once the merged symbols and items are in place; root identities and
 * totals follow it.
 */
#include "encoded/named_classes/merge/slice_merge.hpp"

#include <algorithm>

#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/emission/program_emission.hpp"

namespace tarnwick::encoded::named_classes::merge {

using data_ranges::DataBooleanClause;
using data_ranges::DefinedDatatypePair;
using data_ranges::push_data_boolean_clause;
using domains::ClassSignatureEntry;
using domains::LiteralSemanticSeed;
using domains::SourceDataIdentity;
using domains::SourceLiteralSymbols;
using emission::EmissionSymbols;
using emission::NamedClassItems;
using emission::NamedClassProgram;
using emission::PendingNamedClassItems;
using emission::PublishedDeclaredEntity;
using emission::collect_named_class_items;
using emission::emit_named_class_program;
using emission::reuse_single_slice_emission;
using handlers::BooleanClause;
using handlers::ClassAssertion;
using handlers::CompiledDataPropertyAssertion;
using handlers::CompiledItem;
using handlers::CompiledObjectPropertyAssertion;
using handlers::CompiledSameIndividual;
using handlers::DataPropertyAssertion;
using handlers::DataPropertyAssertionRecord;
using handlers::DataPropertyDomain;
using handlers::DataPropertyRange;
using handlers::DataQuantifierConstraint;
using handlers::DatatypeDefinition;
using handlers::DisjointClasses;
using handlers::FunctionalDataProperty;
using handlers::HasKey;
using handlers::IndividualPair;
using handlers::NamedClassEdge;
using handlers::ObjectPropertyAssertion;
using handlers::ObjectPropertyAssertionRecord;
using handlers::ObjectPropertyCharacteristic;
using handlers::ObjectPropertyConstraint;
using handlers::SameIndividualRecord;

namespace {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

// The label names the domain or record kind in the message, so shared helpers such as translate
// and stage_record can report which one broke.
EncodedError invariant(std::string_view label, std::string_view rest) {
    return encoded_invariant_error("merged " + std::string(label) + " " + std::string(rest));
}

// Checks the local ID against the slice's map and nothing more. The merged ID it returns is not
// compared with the merged domain, so callers that index a table with the result test it again
// themselves.
EncodedResult<uint32_t> translate(std::span<const uint32_t> map, uint32_t id, std::string_view what) {
    if (id >= map.size()) return common::fail(invariant(what, "source ID is dangling"));
    return map[id];
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// A sum that would wrap to a small number stays at the largest value instead, so the charge it
// feeds cannot come out too low: UINT64_MAX plus 1 gives UINT64_MAX, not 0.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

}  // namespace

// Works in three steps: check and count the slices, charge the budget, then merge the sorted value
// lists with a heap. With keys [a, c] in slice 0 and [b, c] in slice 1, the merged keys are a=0,
// b=1, c=2 and the maps are [0, 2] and [1, 2].
EncodedResult<MergedSymbolDomain> merge_symbol_domain(std::span<const rules::SymbolDomain* const> slices,
                                                      rules::SymbolDomainKind kind, uint64_t limit,
                                                      std::string_view label, NamedClassBudget& budget) {
    uint64_t total = 0;
    for (const rules::SymbolDomain* d : slices) {
        if (d->kind != kind) return common::fail(invariant(label, "domain changed kind"));
        const auto& v = d->values;
        for (size_t i = 0; i < v.size(); ++i) {
            // A slice's map is a plain vector indexed by the local ID, so each identifier has to
            // equal its position in the list.
            if (v[i].identifier != i) return common::fail(invariant(label, "source IDs are not dense"));
            // Strictly ascending keys are what the heap merge below relies on. The test also rules
            // out a key repeated within one slice, so a repeat met during the merge comes from
            // another slice.
            if (i > 0 && !(v[i - 1].key < v[i].key)) return common::fail(invariant(label, "source keys are not canonical"));
        }
        if (__builtin_add_overflow(total, uint64_t{v.size()}, &total))
            return common::fail(encoded_resource_limit_error("merged " + std::string(label) + " count overflowed"));
    }
    // The limit is tested on the sum of the slice sizes, before shared keys are joined. In the
    // example of two slices with two keys each, 4 is tested although only 3 symbols remain.
    TW_TRY_STATUS(check_named_class_limit(total, limit, label));
    for (const rules::SymbolDomain* d : slices) {
        for (const rules::SymbolValue& value : d->values) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
            // Key and display lengths are charged for each source symbol, including those that
            // turn out to be repeats, so the charge does not depend on how much the slices
            // overlap.
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, uint64_t{value.key.size()} + value.display.size()));
        }
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, total));
    // Every slice's keys ascend already: one merge of the slices, the
    // earlier slice first among equal keys, orders them and maps each
    // slice's identifiers as it goes. A key met again must bring the
    // metadata its first slice gave it.
    MergedSymbolDomain out;
    out.domain.kind = kind;
    auto& merged = out.domain.values;
    TW_TRY_STATUS(lib::reserve_exact(out.slice_maps, slices.size(), "merged " + std::string(label) + " mapping allocation failed"));
    TW_TRY_STATUS(lib::guard_allocation("merged " + std::string(label) + " mapping allocation failed", [&] {
        // Room for each whole map is set aside here, under the allocation guard, because the
        // push_back in the merge loop runs outside one. Each map receives exactly one entry per
        // symbol of its slice, so it never grows past this reserve.
        for (const rules::SymbolDomain* d : slices) out.slice_maps.emplace_back().reserve(d->values.size());
    }));
    // A read position within one slice: the value at this index is the next one of that slice to
    // be merged.
    struct Head {
        uint32_t slice;
        size_t at;
    };
    // The standard heap functions keep the greatest element in front, so the comparison is
    // reversed to bring the smallest key there. On equal keys the lower slice index comes out
    // first, which is why the earliest slice supplies the stored metadata.
    auto later = [&slices](const Head& a, const Head& b) {
        const int c = slices[a.slice]->values[a.at].key.compare(slices[b.slice]->values[b.at].key);
        return c > 0 || (c == 0 && a.slice > b.slice);
    };
    std::vector<Head> heads;
    TW_TRY_STATUS(lib::reserve_exact(heads, slices.size(), "merged " + std::string(label) + " symbols allocation failed"));
    // An empty slice gets no head, since the comparison reads the value at each head's position.
    // Its map still exists and stays empty.
    for (size_t k = 0; k < slices.size(); ++k)
        if (!slices[k]->values.empty()) heads.push_back(Head{static_cast<uint32_t>(k), 0});
    std::make_heap(heads.begin(), heads.end(), later);
    // Built once: the words of a failure are the same for every symbol.
    const std::string result_failed = "merged " + std::string(label) + " result allocation failed";
    // Each round moves the smallest head to the back, handles its value, advances it in place and
    // pushes it back into the heap, or drops it once its slice is used up. The vector holds at
    // most one head per slice, so the reference to the last head stays valid for the round.
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& head = heads.back();
        const rules::SymbolValue& value = slices[head.slice]->values[head.at];
        // Equal keys leave the heap one after another, so comparing with the last merged symbol is
        // enough to find a repeat.
        if (merged.empty() || merged.back().key != value.key) {
            // The new symbol takes the current size as its ID, so a size of exactly UINT32_MAX
            // still fits. The test comes before the append, so no symbol is stored with a cut-off
            // number.
            if (merged.size() > UINT32_MAX)
                return common::fail(encoded_resource_limit_error("merged " + std::string(label) + " symbol ID exceeds u32"));
            TW_TRY_STATUS(lib::reserve_one_more(merged, result_failed));
            TW_TRY_STATUS(lib::guard_allocation(result_failed, [&] {
                merged.push_back(value);
            }));
            // The copied value still carries the identifier of its slice. Replacing it with the
            // merged position keeps the merged domain dense, as the slices had to be.
            merged.back().identifier = static_cast<uint32_t>(merged.size() - 1);
        } else if (merged.back().display != value.display || merged.back().generated != value.generated ||
                   merged.back().query_local != value.query_local) {
            return common::fail(invariant(label, "symbol key has conflicting metadata"));
        }
        // A slice's values come out in local ID order, so appending puts the merged ID at the
        // index of the local one. Both sides ascend by key, so the map is strictly increasing, and
        // lists that were ordered by local ID are still ordered after translation.
        out.slice_maps[head.slice].push_back(static_cast<uint32_t>(merged.size() - 1));
        if (++head.at < slices[head.slice]->values.size()) std::push_heap(heads.begin(), heads.end(), later);
        else heads.pop_back();
    }
    // Each map entry is a four-byte ID, and each source symbol is also charged as a lookup in the
    // merged domain. These charges depend on the slice sizes and the merged size, not on the order
    // in which the heap took the values.
    for (const rules::SymbolDomain* d : slices) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * uint64_t{d->values.size()}));
        for (size_t i = 0; i < d->values.size(); ++i) TW_TRY_STATUS(charge_named_class_lookup(budget, merged.size()));
    }
    return out;
}

// Collects the bindings of class expressions to their entities in a table indexed by merged class
// ID. Shared classes thus meet in one slot, and reading the table from the front gives a result in
// ascending class ID order without a sort.
EncodedResult<std::vector<ClassSignatureEntry>> merge_class_signatures(
    std::span<const NamedClassProgram* const> slices, const MergedSymbolDomain& entities,
    const MergedSymbolDomain& classes, NamedClassBudget& budget) {
    if (classes.domain.kind != rules::SymbolDomainKind::class_expression)
        return common::fail(encoded_invariant_error("merged class signature domain changed kind"));
    const uint64_t slots = classes.domain.values.size();
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8 * slots));
    // The flag set tells a slot that was never bound from one bound to entity 0, which is a valid
    // ID.
    struct Slot {
        uint32_t entity = 0;
        bool set = false;
        bool declared = false;
    };
    std::vector<Slot> table;
    TW_TRY_STATUS(lib::guard_allocation("merged class signature allocation failed",
                                        [&] { table.assign(static_cast<size_t>(slots), Slot{}); }));
    for (size_t s = 0; s < slices.size(); ++s) {
        const NamedClassProgram& p = *slices[s];
        const auto& entity_values = p.entities.domain.values;
        const auto& class_values = p.classes.domain.values;
        // The number of class entities must equal the number of signature entries, so an entry
        // lost or added in a slice is noticed before anything is translated. Equal counts alone do
        // not prove the right pairs; the checks per entry do that.
        uint64_t named = 0;
        for (const auto& e : entity_values)
            if (starts_with(e.display, "class:")) ++named;
        if (named != p.classes.class_signature.size())
            return common::fail(encoded_invariant_error("merged class signature no longer covers its entity domain"));
        for (const ClassSignatureEntry& entry : p.classes.class_signature) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            if (entry.class_expression_id >= class_values.size())
                return common::fail(encoded_invariant_error("merged class signature has a dangling local ID"));
            if (entry.entity_id >= entity_values.size())
                return common::fail(encoded_invariant_error("merged class signature has a dangling entity ID"));
            // A binding holds only if the entity is a class and the class expression has the very
            // same key. A compound expression has no such entity and is turned away here.
            const auto& entity = entity_values[entry.entity_id];
            if (!starts_with(entity.display, "class:") || class_values[entry.class_expression_id].key != entity.key)
                return common::fail(encoded_invariant_error("merged class signature binds a non-entity expression"));
            TW_TRY_ASSIGN(uint32_t c, translate(classes.slice_maps[s], entry.class_expression_id, "class"));
            TW_TRY_ASSIGN(uint32_t e, translate(entities.slice_maps[s], entry.entity_id, "entity"));
            // The translation only proved the local ID valid, so the merged ID is tested before it
            // is used as an index.
            if (c >= table.size()) return common::fail(encoded_invariant_error("merged class ID is dangling"));
            // The first slice to mention a class fills the slot, and later ones must name the same
            // merged entity. The declared flag is joined with or: a class used in slice 0 and
            // declared in slice 1 ends up declared, whichever slice comes first.
            Slot& slot = table[c];
            if (!slot.set) {
                slot = Slot{e, true, entry.declared};
            } else if (slot.entity != e) {
                return common::fail(encoded_invariant_error("merged class symbol maps to conflicting entities"));
            } else {
                slot.declared = slot.declared || entry.declared;
            }
        }
    }
    std::vector<ClassSignatureEntry> out;
    for (uint64_t p = 0; p < table.size(); ++p) {
        // An empty slot is a class expression that no slice bound to an entity, which is allowed
        // here. The signature lists just the bound ones, so it may be shorter than the class
        // domain.
        if (!table[p].set) continue;
        TW_TRY_STATUS(lib::guard_allocation("merged class signature allocation failed", [&] {
            out.push_back(ClassSignatureEntry{static_cast<uint32_t>(p), table[p].entity, table[p].declared});
        }));
    }
    return out;
}

// Translates each nominal class and its individuals, then joins equal bindings from different
// slices. The member lists are brought into one form first, because equality of whole bindings
// decides what is a repeat and what is a conflict.
EncodedResult<std::vector<ObjectNominalBinding>> merge_object_nominal_bindings(
    std::span<const NamedClassProgram* const> slices, const MergedSymbolDomain& classes,
    const MergedSymbolDomain& individuals, NamedClassBudget& budget) {
    if (classes.slice_maps.size() != slices.size() || individuals.slice_maps.size() != slices.size())
        return common::fail(encoded_invariant_error("object nominal mappings do not align with their slices"));
    std::vector<ObjectNominalBinding> out;
    for (size_t s = 0; s < slices.size(); ++s) {
        const NamedClassProgram& p = *slices[s];
        for (const ObjectNominalBinding& binding : p.object_nominals) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            if (binding.class_symbol >= p.classes.domain.values.size())
                return common::fail(encoded_invariant_error("source object nominal has a dangling class ID"));
            // The shape is checked on the slice's own symbol before translation: the display has
            // to start with the ObjectOneOf prefix, and at least one individual has to be listed.
            if (!starts_with(p.classes.domain.values[binding.class_symbol].display, "ObjectOneOf:") ||
                binding.members.empty())
                return common::fail(encoded_invariant_error("source object nominal binding changed shape"));
            TW_TRY_ASSIGN(uint32_t c, translate(classes.slice_maps[s], binding.class_symbol, "object nominal class"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * uint64_t{binding.members.size()}));
            ObjectNominalBinding merged{c, {}};
            TW_TRY_STATUS(lib::reserve_exact(merged.members, binding.members.size(),
                                             "merged object nominal individual allocation failed"));
            for (uint32_t m : binding.members) {
                TW_TRY_ASSIGN(uint32_t id, translate(individuals.slice_maps[s], m, "object nominal individual"));
                merged.members.push_back(id);
            }
            // std::unique removes neighbours only, so the sort has to come first. It also makes
            // two lists of the same individuals compare equal whatever order they came in: 5, 2, 5
            // becomes 2, 5.
            std::sort(merged.members.begin(), merged.members.end());
            merged.members.erase(std::unique(merged.members.begin(), merged.members.end()), merged.members.end());
            if (merged.members.empty())
                return common::fail(encoded_invariant_error("merged object nominal lost all individuals"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32));
            TW_TRY_STATUS(lib::reserve_one_more(out, "merged object nominal allocation failed"));
            out.push_back(std::move(merged));
        }
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, out.size()));
    // Ordering by class and then by members brings equal bindings together, so the following erase
    // leaves one of each.
    std::sort(out.begin(), out.end(), [](const ObjectNominalBinding& a, const ObjectNominalBinding& b) {
        return a.class_symbol != b.class_symbol ? a.class_symbol < b.class_symbol : a.members < b.members;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Exact repeats are gone by now, so two neighbours with the same class must differ in their
    // members. That means two slices disagree about one nominal, and neither version is chosen.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].class_symbol == out[i - 1].class_symbol)
            return common::fail(encoded_invariant_error("merged object nominal has conflicting individual members"));
    return out;
}

namespace {

// The maps of one slice and the role translations into the merged role
// signatures.
struct SliceMaps {
    // The struct holds a reference to the slice and views of its maps and owns none of them. It is
    // built for one call of remap_slice, and the merged domains' maps must stay alive and unmoved
    // until that call returns.
    const NamedClassSliceInput& slice;
    // These five spans have one type and are filled by position in merge_named_class_slices.
    // Changing their order here without changing it there would still compile, and would translate
    // IDs through the wrong map.
    std::span<const uint32_t> classes, data_ranges, individuals, source_literals, data_values;
    const roles::ObjectRoleSignature& merged_objects;
    const roles::DataPropertySignature& merged_data;
    // A reference member can be charged from const methods, so the role lookups count against the
    // same budget as the rest of the merge.
    NamedClassBudget& budget;

    // Only the symbol is translated; the negation belongs to the operand and is carried over as it
    // is.
    EncodedResult<ClassOperand> cls(ClassOperand l) const {
        TW_TRY_ASSIGN(uint32_t s, translate(classes, l.symbol, "class-expression"));
        return ClassOperand{s, l.negated};
    }
    EncodedResult<DataRangeOperand> range(DataRangeOperand l) const {
        TW_TRY_ASSIGN(uint32_t s, translate(data_ranges, l.symbol, "data-range"));
        return DataRangeOperand{s, l.negated};
    }
    EncodedResult<uint32_t> individual(uint32_t i) const { return translate(individuals, i, "individual"); }
    // Roles have no map per slice because their merged signature is handed in ready made. The
    // local ID gives a key, and a binary search finds that key among the merged roles, which must
    // therefore be sorted by key. The position found is returned as the merged ID, and a key
    // missing from the merged roles is an error.
    EncodedResult<uint32_t> role_by_key(const rules::SymbolDomain& local, const rules::SymbolDomain& merged, uint32_t id,
                                        std::string_view what) const {
        if (id >= local.values.size()) return common::fail(invariant(what, "source ID is dangling"));
        TW_TRY_STATUS(charge_named_class_lookup(budget, merged.values.size()));
        const std::string& key = local.values[id].key;
        const auto at = std::lower_bound(merged.values.begin(), merged.values.end(), key,
                                         [](const rules::SymbolValue& v, const std::string& k) { return v.key < k; });
        if (at == merged.values.end() || at->key != key) return common::fail(invariant(what, "source ID is dangling"));
        return static_cast<uint32_t>(at - merged.values.begin());
    }
    EncodedResult<uint32_t> object_role(uint32_t r) const {
        return role_by_key(slice.objects->symbols, merged_objects.symbols, r, "object role");
    }
    EncodedResult<uint32_t> data_role(uint32_t r) const {
        return role_by_key(slice.data->symbols, merged_data.symbols, r, "data property");
    }
    // Translates the property list of a key axiom and returns it ascending and without repeats, so
    // that the same set of properties has one form in every slice. The flag selects between the
    // object and the data role signature.
    EncodedResult<std::vector<uint32_t>> sorted_ids(std::span<const uint32_t> ids, bool object) const {
        std::vector<uint32_t> out;
        TW_TRY_STATUS(lib::reserve_exact(out, ids.size(), "merged key property allocation failed"));
        for (uint32_t id : ids) {
            TW_TRY_ASSIGN(uint32_t m, object ? object_role(id) : data_role(id));
            out.push_back(m);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
};

// Splits a record into one pending item per provenance digest.
template <class Content>
EncodedStatus stage_record(std::vector<CompiledItem<Content>>& pending, const Content& content,
                           std::span<const Digest> digests, std::string_view what, NamedClassBudget& budget) {
    // Without this test a record with no digests would simply disappear, because the loop below
    // would stage nothing for it.
    if (digests.empty()) return common::fail(invariant(what, "lost provenance"));
    // A record with three digests becomes three pending items with the same content. Each is
    // charged separately, and they are joined again with those of the other slices when the
    // pending items are collected.
    for (const Digest& digest : digests) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
        // The words are put together only when they are needed.
        if (!lib::try_allocation([&] { pending.push_back(CompiledItem<Content>{content, digest}); }))
            return common::fail(encoded_resource_limit_error("merged " + std::string(what) + " allocation failed"));
    }
    return {};
}

// Copies each record of one slice, rewrites the IDs in the copy and appends the result to the
// pending items shared by the slices. Each record kind names its ID fields one by one, so a field
// that holds a symbol and is not translated here would keep the slice's number and point at some
// other merged symbol.
EncodedStatus remap_slice(const SliceMaps& m, PendingNamedClassItems& out) {
    const NamedClassItems& in = m.slice.program->items;
    NamedClassBudget& budget = m.budget;
    for (const auto& r : in.edges) {
        NamedClassEdge c = r.content;
        TW_TRY_ASSIGN(c.sub, m.cls(c.sub));
        TW_TRY_ASSIGN(c.super, m.cls(c.super));
        TW_TRY_STATUS(stage_record(out.edges, c, r.provenance, "subclass edge", budget));
    }
    // Body and head are translated operand by operand in place, so the sides of the clause, the
    // operand order and the negations stay as the slice had them.
    for (const auto& r : in.generated_boolean_clauses) {
        BooleanClause<ClassOperand> c = r.content;
        for (ClassOperand& l : c.body) {
            TW_TRY_ASSIGN(l, m.cls(l));
        }
        for (ClassOperand& l : c.head) {
            TW_TRY_ASSIGN(l, m.cls(l));
        }
        TW_TRY_STATUS(stage_record(out.generated_boolean_clauses, c, r.provenance, "generated Boolean clause", budget));
    }
    for (const auto& r : in.disjoint_classes) {
        DisjointClasses c = r.content;
        for (ClassOperand& l : c.members) {
            TW_TRY_ASSIGN(l, m.cls(l));
        }
        // Members stay in the order of their keys, which no remapping changes.
        TW_TRY_STATUS(stage_record(out.disjoint_classes, c, r.provenance, "disjoint classes", budget));
    }
    for (const auto& r : in.object_property_constraints) {
        ObjectPropertyConstraint c = r.content;
        TW_TRY_ASSIGN(c.role, m.object_role(c.role));
        TW_TRY_ASSIGN(c.subject, m.cls(c.subject));
        // The filler is optional. When it is absent it stays absent, and there is nothing to
        // translate.
        if (c.filler) {
            TW_TRY_ASSIGN(*c.filler, m.cls(*c.filler));
        }
        TW_TRY_STATUS(stage_record(out.object_property_constraints, c, r.provenance, "object-property constraint", budget));
    }
    for (const auto& r : in.data_quantifier_constraints) {
        DataQuantifierConstraint c = r.content;
        TW_TRY_ASSIGN(c.property, m.data_role(c.property));
        TW_TRY_ASSIGN(c.subject, m.cls(c.subject));
        TW_TRY_ASSIGN(c.filler, m.range(c.filler));
        TW_TRY_STATUS(stage_record(out.data_quantifier_constraints, c, r.provenance, "data-quantifier constraint", budget));
    }
    for (const auto& r : in.object_property_characteristics) {
        ObjectPropertyCharacteristic c = r.content;
        TW_TRY_ASSIGN(c.role, m.object_role(c.role));
        TW_TRY_STATUS(stage_record(out.object_property_characteristics, c, r.provenance,
                                   "object-property characteristic", budget));
    }
    for (const auto& r : in.data_property_domains) {
        DataPropertyDomain c = r.content;
        TW_TRY_ASSIGN(c.property, m.data_role(c.property));
        TW_TRY_ASSIGN(c.class_literal, m.cls(c.class_literal));
        TW_TRY_STATUS(stage_record(out.data_property_domains, c, r.provenance, "data-property domain", budget));
    }
    for (const auto& r : in.data_property_ranges) {
        DataPropertyRange c = r.content;
        TW_TRY_ASSIGN(c.property, m.data_role(c.property));
        TW_TRY_ASSIGN(c.range, m.range(c.range));
        TW_TRY_STATUS(stage_record(out.data_property_ranges, c, r.provenance, "data-property range", budget));
    }
    for (const auto& r : in.data_boolean_clauses) {
        // These clauses carry their digest inside and go through push_data_boolean_clause, not
        // stage_record, so the check for lost provenance is made here.
        if (r.provenance.empty()) return common::fail(invariant("data Boolean clause", "lost provenance"));
        for (const Digest& digest : r.provenance) {
            // The clause is built and translated afresh for each digest, because its body and head
            // are moved away by the push at the end of the round. A single translated copy would
            // be empty for the second digest.
            DataBooleanClause c{r.content.body, r.content.head, digest, r.content.generated};
            for (DataRangeOperand& l : c.body) {
                TW_TRY_ASSIGN(l, m.range(l));
            }
            for (DataRangeOperand& l : c.head) {
                TW_TRY_ASSIGN(l, m.range(l));
            }
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_STATUS(push_data_boolean_clause(out.data_boolean_clauses, std::move(c.body), std::move(c.head),
                                                   digest, c.generated, budget));
        }
    }
    for (const auto& r : in.datatype_definitions) {
        DatatypeDefinition c = r.content;
        TW_TRY_ASSIGN(c.first, m.range(c.first));
        TW_TRY_ASSIGN(c.second, m.range(c.second));
        // The pair is stored with the smaller symbol first, so that both ways of writing it become
        // one content: symbols 7 and 3 become 3 and 7. Whole operands are swapped, so each
        // negation stays with its symbol.
        if (c.second.symbol < c.first.symbol) std::swap(c.first, c.second);
        TW_TRY_STATUS(stage_record(out.datatype_definitions, c, r.provenance, "datatype definition", budget));
    }
    for (const auto& r : in.has_keys) {
        // This record starts empty and not as a copy of the slice's, so a field that is not
        // assigned below would keep its default value.
        HasKey c;
        TW_TRY_ASSIGN(c.class_literal, m.cls(r.content.class_literal));
        TW_TRY_ASSIGN(c.object_properties, m.sorted_ids(r.content.object_properties, true));
        TW_TRY_ASSIGN(c.data_properties, m.sorted_ids(r.content.data_properties, false));
        TW_TRY_STATUS(stage_record(out.has_keys, c, r.provenance, "has-key", budget));
    }
    for (const auto& r : in.functional_data_properties) {
        FunctionalDataProperty c = r.content;
        TW_TRY_ASSIGN(c.property, m.data_role(c.property));
        TW_TRY_STATUS(stage_record(out.functional_data_properties, c, r.provenance, "functional data property", budget));
    }
    for (const auto& r : in.class_assertions) {
        ClassAssertion c = r.content;
        // An assertion holds a bare class ID without a negation, so it goes straight through the
        // class map and not through the operand helper.
        TW_TRY_ASSIGN(c.class_symbol, translate(m.classes, c.class_symbol, "class-expression"));
        TW_TRY_ASSIGN(c.individual, m.individual(c.individual));
        TW_TRY_STATUS(stage_record(out.class_assertions, c, r.provenance, "class assertion", budget));
    }
    // Positive and negative assertions have the same record type and differ only in the list they
    // belong to. The target is passed in, so the two must not be crossed at the calls below.
    auto object_assertions = [&](std::span<const ObjectPropertyAssertionRecord> records,
                                 std::vector<CompiledObjectPropertyAssertion>& to) -> EncodedStatus {
        for (const auto& r : records) {
            ObjectPropertyAssertion c = r.content;
            TW_TRY_ASSIGN(c.property, m.object_role(c.property));
            TW_TRY_ASSIGN(c.subject, m.individual(c.subject));
            TW_TRY_ASSIGN(c.object, m.individual(c.object));
            TW_TRY_STATUS(stage_record(to, c, r.provenance, "object-property assertion", budget));
        }
        return {};
    };
    TW_TRY_STATUS(object_assertions(in.object_property_assertions, out.object_property_assertions));
    TW_TRY_STATUS(object_assertions(in.negative_object_property_assertions, out.negative_object_property_assertions));
    auto data_assertions = [&](std::span<const DataPropertyAssertionRecord> records,
                               std::vector<CompiledDataPropertyAssertion>& to) -> EncodedStatus {
        for (const auto& r : records) {
            DataPropertyAssertion c = r.content;
            TW_TRY_ASSIGN(c.property, m.data_role(c.property));
            TW_TRY_ASSIGN(c.individual, m.individual(c.individual));
            // The literal as written and its data value are numbered in separate domains, so each
            // ID needs its own map. The number 4 may stand for unrelated entries in the two.
            TW_TRY_ASSIGN(c.source_literal, translate(m.source_literals, c.source_literal, "source-literal"));
            TW_TRY_ASSIGN(c.data_identity, translate(m.data_values, c.data_identity, "data-value"));
            TW_TRY_STATUS(stage_record(to, c, r.provenance, "data-property assertion", budget));
        }
        return {};
    };
    TW_TRY_STATUS(data_assertions(in.data_property_assertions, out.data_property_assertions));
    TW_TRY_STATUS(data_assertions(in.negative_data_property_assertions, out.negative_data_property_assertions));
    // Serves both the same-individual and the different-individuals facts, which share one record
    // type; the wording passed in tells them apart in an error.
    auto pairs = [&](std::span<const SameIndividualRecord> records, std::vector<CompiledSameIndividual>& to,
                     std::string_view what) -> EncodedStatus {
        for (const auto& r : records) {
            IndividualPair c = r.content;
            TW_TRY_ASSIGN(c.first, m.individual(c.first));
            TW_TRY_ASSIGN(c.second, m.individual(c.second));
            // Both relations hold in either direction, so the smaller ID goes first and the pair
            // 9, 4 becomes 4, 9. The same fact from two slices then has equal content.
            if (c.second < c.first) std::swap(c.first, c.second);
            TW_TRY_STATUS(stage_record(to, c, r.provenance, what, budget));
        }
        return {};
    };
    TW_TRY_STATUS(pairs(in.same_individuals, out.same_individuals, "same-individual fact"));
    return pairs(in.different_individuals, out.different_individuals, "different-individuals fact");
}

// Translates the declared entities of the slices, checks that each still names the same thing, and
// returns them sorted by kind and IRI with one entry per declaration.
EncodedResult<std::vector<PublishedDeclaredEntity>> merge_declared(std::span<const NamedClassSliceInput> slices,
                                                                  const MergedSymbolDomain& entities,
                                                                  NamedClassBudget& budget) {
    uint64_t total = 0;
    for (const NamedClassSliceInput& s : slices)
        if (__builtin_add_overflow(total, uint64_t{s.program->declared_entities.size()}, &total))
            return common::fail(encoded_resource_limit_error("declared entity count overflowed"));
    // As with the symbol domains, the limit applies to the sum over the slices, before repeated
    // declarations are dropped.
    TW_TRY_STATUS(check_named_class_limit(total, budget.limits.entity_symbol_count, "declared entity count"));
    std::vector<PublishedDeclaredEntity> out;
    TW_TRY_STATUS(lib::reserve_exact(out, total, "merged declared entity allocation failed"));
    for (size_t s = 0; s < slices.size(); ++s) {
        for (const PublishedDeclaredEntity& e : slices[s].program->declared_entities) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_ASSIGN(uint32_t id, translate(entities.slice_maps[s], e.entity_id, "declared entity"));
            if (id >= entities.domain.values.size())
                return common::fail(encoded_invariant_error("declared entity ID is dangling"));
            const std::string& display = entities.domain.values[id].display;
            // A display is the kind, a colon and the IRI. For kind "class" and IRI "A" it is
            // "class:A": the length must be at least 6, position 5 must hold the colon, and the
            // rest from position 6 is compared with the IRI next. The length test comes first so
            // that the colon position can be read.
            if (display.size() < e.kind.size() + 1 || !starts_with(display, e.kind) || display[e.kind.size()] != ':')
                return common::fail(encoded_invariant_error("declared entity changed kind during remapping"));
            if (std::string_view(display).substr(e.kind.size() + 1) != e.iri)
                return common::fail(encoded_invariant_error("declared entity changed IRI during remapping"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, saturating_add(56, display.size())));
            out.push_back(PublishedDeclaredEntity{e.kind, e.iri, id});
        }
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, out.size()));
    // Sorting by kind and then IRI puts declarations of the same entity from different slices side
    // by side, which the loop below needs to find them.
    std::stable_sort(out.begin(), out.end(), [](const PublishedDeclaredEntity& a, const PublishedDeclaredEntity& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.iri < b.iri;
    });
    std::vector<PublishedDeclaredEntity> unique;
    TW_TRY_STATUS(lib::reserve_exact(unique, out.size(), "merged declared entity allocation failed"));
    for (PublishedDeclaredEntity& e : out) {
        if (!unique.empty() && unique.back().kind == e.kind && unique.back().iri == e.iri) {
            // A repeated declaration is dropped, but only after its ID has been compared. The same
            // kind and IRI under two merged IDs would mean that the entity domain holds the entity
            // twice.
            if (unique.back().entity_id != e.entity_id)
                return common::fail(encoded_invariant_error("merged declared entity has conflicting symbol IDs"));
            continue;
        }
        unique.push_back(std::move(e));
    }
    return unique;
}

// Follows the scheme of merge_class_signatures, with a table indexed by merged individual ID, but
// is stricter at the end: a named individual must have a binding and an anonymous one must not.
EncodedResult<std::vector<IndividualSignatureEntry>> merge_individual_signatures(
    std::span<const NamedClassSliceInput> slices, const MergedSymbolDomain& entities,
    const MergedSymbolDomain& individuals, NamedClassBudget& budget) {
    if (individuals.domain.kind != rules::SymbolDomainKind::individual)
        return common::fail(encoded_invariant_error("merged individual signature domain changed kind"));
    const auto& merged = individuals.domain.values;
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8 * uint64_t{merged.size()}));
    struct Slot {
        uint32_t entity = 0;
        bool set = false;
        bool declared = false;
    };
    std::vector<Slot> table;
    TW_TRY_STATUS(lib::guard_allocation("merged individual signature allocation failed",
                                        [&] { table.assign(merged.size(), Slot{}); }));
    for (size_t s = 0; s < slices.size(); ++s) {
        const NamedClassProgram& p = *slices[s].program;
        const auto& local = p.individuals.domain.values;
        // As for classes, the count of named individuals must match the signature before its
        // entries are looked at one by one.
        uint64_t named = 0;
        for (const auto& v : local)
            if (starts_with(v.display, "named_individual:")) ++named;
        if (named != p.individuals.individual_signature.size())
            return common::fail(encoded_invariant_error("merged individual signature no longer covers its named domain"));
        for (const IndividualSignatureEntry& entry : p.individuals.individual_signature) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            if (entry.individual_id >= local.size())
                return common::fail(encoded_invariant_error("merged individual signature has a dangling local ID"));
            if (!starts_with(local[entry.individual_id].display, "named_individual:"))
                return common::fail(encoded_invariant_error("merged individual signature binds an anonymous symbol"));
            TW_TRY_ASSIGN(uint32_t i, translate(individuals.slice_maps[s], entry.individual_id, "individual"));
            TW_TRY_ASSIGN(uint32_t e, translate(entities.slice_maps[s], entry.entity_id, "entity"));
            if (i >= table.size()) return common::fail(encoded_invariant_error("merged individual ID is dangling"));
            Slot& slot = table[i];
            // The first slice binds the individual, later slices must agree on the entity, and a
            // declaration in one slice is enough to make the merged entry declared.
            if (!slot.set) slot = Slot{e, true, entry.declared};
            else if (slot.entity != e)
                return common::fail(encoded_invariant_error("merged individual symbol maps to conflicting entities"));
            else slot.declared = slot.declared || entry.declared;
        }
    }
    std::vector<IndividualSignatureEntry> out;
    for (uint64_t p = 0; p < merged.size(); ++p) {
        // The final walk tests the table against the merged displays. An anonymous individual is
        // skipped if its slot is empty, while a named one with an empty slot is an error, so the
        // result covers the named individuals completely and in ascending ID order.
        const bool named = starts_with(merged[p].display, "named_individual:");
        if (!named) {
            if (table[p].set)
                return common::fail(encoded_invariant_error("merged individual signature binds an anonymous symbol"));
            continue;
        }
        if (!table[p].set) return common::fail(encoded_invariant_error("merged individual signature is incomplete"));
        TW_TRY_STATUS(lib::guard_allocation("merged individual signature allocation failed", [&] {
            out.push_back(IndividualSignatureEntry{static_cast<uint32_t>(p), table[p].entity, table[p].declared});
        }));
    }
    return out;
}

// Joins the literals' data identities and semantic seeds under the merged numbering. The two
// domains are handed over for good: their maps are read in the loop, and the domains are moved
// into the result only afterwards.
EncodedResult<SourceLiteralSymbols> merge_literals(std::span<const NamedClassSliceInput> slices,
                                                   MergedSymbolDomain&& sources, MergedSymbolDomain&& values,
                                                   NamedClassBudget& budget) {
    const uint64_t n = sources.domain.values.size();
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8 * n));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 72 * n));
    // The outer optional says whether a slice has filled the slot, and the inner identity may
    // itself be empty for a literal without a data value. Flattening the two would make a literal
    // seen without a value look like one never seen, and a conflict between slices could pass
    // unnoticed.
    std::vector<std::optional<SourceDataIdentity>> mapping;
    std::vector<std::optional<LiteralSemanticSeed>> seeds;
    TW_TRY_STATUS(lib::guard_allocation("merged literal mapping allocation failed", [&] {
        mapping.assign(static_cast<size_t>(n), std::nullopt);
        seeds.assign(static_cast<size_t>(n), std::nullopt);
    }));
    for (size_t s = 0; s < slices.size(); ++s) {
        // Identities and seeds are lists parallel to the source literals, so both lengths are
        // checked before one index is used for all of them.
        const SourceLiteralSymbols& l = slices[s].program->literals;
        if (l.data_identity.size() != l.source_literals.values.size())
            return common::fail(
                encoded_invariant_error("source data-identity mapping no longer covers its literal domain"));
        if (l.seeds.size() != l.source_literals.values.size())
            return common::fail(encoded_invariant_error("literal semantic seeds no longer cover their source domain"));
        for (size_t j = 0; j < l.data_identity.size(); ++j) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_ASSIGN(uint32_t target, translate(sources.slice_maps[s], static_cast<uint32_t>(j), "source literal"));
            SourceDataIdentity identity;
            if (l.data_identity[j]) {
                TW_TRY_ASSIGN(uint32_t value, translate(values.slice_maps[s], *l.data_identity[j], "source data identity"));
                identity = value;
            }
            if (target >= n) return common::fail(encoded_invariant_error("merged source-literal mapping is dangling"));
            // An empty identity is compared like a filled one. If one slice gives a literal a
            // value and another gives the same literal none, that is a conflict and not something
            // to fill in.
            if (!mapping[target]) mapping[target] = identity;
            else if (*mapping[target] != identity)
                return common::fail(encoded_invariant_error("merged source literal has conflicting data identities"));
            const LiteralSemanticSeed& seed = l.seeds[j];
            // The first seed met is copied and its text charged; later slices must bring an equal
            // seed and cost no further text. The sum saturates, so very long parts cannot wrap to
            // a small charge.
            if (!seeds[target]) {
                TW_TRY_STATUS(charge_named_class_owned_bytes(
                    budget, saturating_add(saturating_add(seed.lexical_form.size(), seed.datatype_iri.size()),
                                           seed.language ? seed.language->size() : 0)));
                seeds[target] = seed;
            } else if (!(*seeds[target] == seed)) {
                return common::fail(encoded_invariant_error("merged source literal has conflicting semantic seeds"));
            }
        }
    }
    SourceLiteralSymbols out;
    out.source_literals = std::move(sources.domain);
    out.data_values = std::move(values.domain);
    TW_TRY_STATUS(lib::reserve_exact(out.data_identity, n, "merged literal mapping allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(out.seeds, n, "merged literal mapping allocation failed"));
    // Each merged literal came from at least one slice, so an empty slot here means that the maps
    // and the lists do not fit together. The loop appends in ID order, which keeps identities and
    // seeds parallel to the merged literals.
    for (uint64_t i = 0; i < n; ++i) {
        if (!mapping[i]) return common::fail(encoded_invariant_error("merged source data-identity mapping is incomplete"));
        if (!seeds[i]) return common::fail(encoded_invariant_error("merged source literal semantic mapping is incomplete"));
        out.data_identity.push_back(*mapping[i]);
        out.seeds.push_back(std::move(*seeds[i]));
    }
    return out;
}

// Both sides of a definition are data ranges, so one map translates them. Equal pairs from several
// slices are joined, and what is left must define each datatype once.
EncodedResult<std::vector<DefinedDatatypePair>> merge_datatype_definitions(std::span<const NamedClassSliceInput> slices,
                                                                          const MergedSymbolDomain& ranges,
                                                                          NamedClassBudget& budget) {
    std::vector<DefinedDatatypePair> out;
    for (size_t s = 0; s < slices.size(); ++s) {
        for (const DefinedDatatypePair& pair : slices[s].program->defined_datatypes) {
            TW_TRY_STATUS(charge_named_class_work(budget));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8));
            TW_TRY_ASSIGN(uint32_t defined, translate(ranges.slice_maps[s], pair.defined, "defined datatype"));
            TW_TRY_ASSIGN(uint32_t range, translate(ranges.slice_maps[s], pair.range, "datatype defining range"));
            TW_TRY_STATUS(lib::push_or_fail(out, DefinedDatatypePair{defined, range},
                                            "merged datatype-definition pair allocation failed"));
        }
    }
    TW_TRY_STATUS(charge_named_class_sort(budget, out.size()));
    std::stable_sort(out.begin(), out.end(), [](const DefinedDatatypePair& a, const DefinedDatatypePair& b) {
        return a.defined != b.defined ? a.defined < b.defined : a.range < b.range;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // With exact repeats removed, two neighbours with the same defined datatype must have
    // different ranges, so the slices contradict each other.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].defined == out[i - 1].defined)
            return common::fail(encoded_invariant_error("merged datatype has conflicting defining ranges"));
    return out;
}

// Of two retained magnitudes (little-endian), the smaller.
bool smaller_magnitude(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A longer magnitude counts as larger, which is right as long as no magnitude ends in zero
    // bytes at its high end. Bytes FF (255) are smaller than bytes 00 01 (256) by length alone.
    if (a.size() != b.size()) return a.size() < b.size();
    // The most significant byte is last, so equal lengths are compared from the end. For 01 02
    // (513) and FF 01 (511) the last bytes 2 and 1 decide, and 511 is the smaller.
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// The merged roles whose edges join every pair of elements: the walk from
// the top property runs over every slice's own inclusions, each merged role
// it reaches looked up in a slice by its key and the slice's super-roles
// translated back, so an inclusion in one slice and the next step in another
// are followed alike.
EncodedResult<std::vector<uint32_t>> merged_universal_roles(std::span<const NamedClassSliceInput> slices,
                                                            const roles::ObjectRoleSignature& merged,
                                                            NamedClassBudget& budget) {
    // Unlike the role lookup in SliceMaps, a missing key is an ordinary empty answer here, because
    // a slice need not know a role that another slice brought in.
    auto find = [&](const rules::SymbolDomain& in, const std::string& key) -> EncodedResult<std::optional<uint32_t>> {
        TW_TRY_STATUS(charge_named_class_lookup(budget, in.values.size()));
        const auto at = std::lower_bound(in.values.begin(), in.values.end(), key,
                                         [](const rules::SymbolValue& v, const std::string& k) { return v.key < k; });
        if (at == in.values.end() || at->key != key) return std::optional<uint32_t>();
        return std::optional<uint32_t>(static_cast<uint32_t>(at - in.values.begin()));
    };
    // Reports the direct super-roles of one merged role to the walk, as merged IDs. If slice 0
    // puts P under the top property's reach and slice 1 includes P in Q, asking for P finds Q
    // through slice 1.
    auto supers = [&](uint32_t role, auto& reach) -> EncodedStatus {
        const std::string& key = merged.symbols.values[role].key;
        for (const NamedClassSliceInput& s : slices) {
            // The inclusions are the one optional part of a slice's input: the entry check does
            // not demand this pointer, so a slice without it adds no steps.
            if (s.simple == nullptr || s.simple->simple_inclusions.empty()) continue;
            TW_TRY_ASSIGN(std::optional<uint32_t> local, find(s.objects->symbols, key));
            if (!local) continue;
            const auto& inclusions = s.simple->simple_inclusions;
            // The inclusions must be sorted by their sub-role. The search finds the first one for
            // this role, and the loop runs on while the sub-role stays the same.
            auto at = std::lower_bound(inclusions.begin(), inclusions.end(), *local,
                                       [](const roles::SimpleRoleInclusion& i, uint32_t r) { return i.sub_role_id < r; });
            for (; at != inclusions.end() && at->sub_role_id == *local; ++at) {
                if (at->super_role_id >= s.objects->symbols.values.size())
                    return common::fail(encoded_invariant_error("slice role inclusion is dangling"));
                TW_TRY_ASSIGN(std::optional<uint32_t> super,
                              find(merged.symbols, s.objects->symbols.values[at->super_role_id].key));
                // Here a missing key is an error, since the merged signature has to contain the
                // roles of each slice. Passing over it would cut the walk short and leave out
                // universal roles.
                if (!super) return common::fail(encoded_invariant_error("slice role is missing from the merged roles"));
                TW_TRY_STATUS(reach(*super));
            }
        }
        return {};
    };
    return roles::universal_object_roles(merged.top_object_role_id, merged.inverse_role_ids, supers,
                                         [&](uint64_t n) { return charge_named_class_owned_bytes(budget, n); });
}

}  // namespace

// The order of the steps matters: domains come before the tables that use their maps, items before
// emission, and the work and byte totals last. An error returns at once, so no partly merged
// program reaches the caller.
EncodedResult<NamedClassProgram> merge_named_class_slices(std::span<const NamedClassSliceInput> slices,
                                                          const roles::ObjectRoleSignature& merged_objects,
                                                          const roles::DataPropertySignature& merged_data,
                                                          const NamedClassLimits& limits) {
    // The pointers are checked before anything else, as the code below follows them without
    // further tests.
    for (const NamedClassSliceInput& s : slices)
        if (s.program == nullptr || s.objects == nullptr || s.data == nullptr)
            return common::fail(encoded_invariant_error("named-class source role phases do not align with their slices"));
    if (slices.empty()) return common::fail(encoded_invariant_error("encoded program merge requires at least one slice"));
    NamedClassBudget budget{limits};
    TW_TRY_STATUS(check_named_class_limit(slices.size(), limits.slice_count, "slice count"));
    // What the slices already spent on symbols and compilation is charged first, so the limits
    // hold for the slices and the merge together. Two slices that used 400 and 500 units leave the
    // merge whatever the limit allows beyond 900.
    for (const NamedClassSliceInput& s : slices) {
        TW_TRY_STATUS(charge_named_class_work_units(budget, saturating_add(s.symbol_work, s.program->work_units)));
        uint64_t owned = 0;
        if (__builtin_add_overflow(s.symbol_owned_bytes, s.program->owned_bytes, &owned))
            return common::fail(encoded_resource_limit_error("encoded slice source ownership overflowed during merge"));
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, owned));
    }
    std::vector<const NamedClassProgram*> programs;
    for (const NamedClassSliceInput& s : slices) programs.push_back(s.program);
    // Picks the same domain out of each program, in slice order, so that entry s of the resulting
    // maps belongs to slice s. The address of what the selector returns is kept, which is why the
    // selectors below spell out a reference as their return type.
    auto domains = [&](auto member) {
        std::vector<const rules::SymbolDomain*> out;
        for (const NamedClassProgram* p : programs) out.push_back(&member(*p));
        return out;
    };
    using K = rules::SymbolDomainKind;
    NamedClassProgram merged;
    // The entities come first because the declared entities and both signatures are translated
    // through their maps.
    TW_TRY_ASSIGN(MergedSymbolDomain entities,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.entities.domain;
                                      }),
                                      K::entity, limits.entity_symbol_count, "entity", budget));
    TW_TRY_ASSIGN(merged.declared_entities, merge_declared(slices, entities, budget));
    TW_TRY_ASSIGN(MergedSymbolDomain classes,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.classes.domain;
                                      }),
                                      K::class_expression, limits.class_expression_symbol_count, "class-expression",
                                      budget));
    TW_TRY_ASSIGN(MergedSymbolDomain ranges,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.data_ranges;
                                      }),
                                      K::data_range, limits.data_range_symbol_count, "data-range", budget));
    TW_TRY_ASSIGN(MergedSymbolDomain individuals,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.individuals.domain;
                                      }),
                                      K::individual, limits.individual_symbol_count, "individual", budget));
    TW_TRY_ASSIGN(MergedSymbolDomain sources,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.literals.source_literals;
                                      }),
                                      K::source_literal, limits.source_literal_symbol_count, "source-literal", budget));
    TW_TRY_ASSIGN(MergedSymbolDomain values,
                  merge_symbol_domain(domains([](const NamedClassProgram& p) -> const rules::SymbolDomain& {
                                          return p.literals.data_values;
                                      }),
                                      K::data_value, limits.data_value_symbol_count, "data-value", budget));
    // The item remap needs the literal maps after the literal domains move.
    const std::vector<std::vector<uint32_t>> source_maps = sources.slice_maps;
    const std::vector<std::vector<uint32_t>> value_maps = values.slice_maps;
    TW_TRY_ASSIGN(merged.literals, merge_literals(slices, std::move(sources), std::move(values), budget));
    TW_TRY_ASSIGN(std::vector<ClassSignatureEntry> class_signature,
                  merge_class_signatures(programs, entities, classes, budget));
    TW_TRY_ASSIGN(std::vector<IndividualSignatureEntry> individual_signature,
                  merge_individual_signatures(slices, entities, individuals, budget));
    TW_TRY_ASSIGN(merged.object_nominals, merge_object_nominal_bindings(programs, classes, individuals, budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4 * uint64_t{individual_signature.size()}));
    TW_TRY_STATUS(lib::reserve_exact(merged.named_individuals, individual_signature.size(),
                                     "merged named-individual ID allocation failed"));
    // The signature ascends by individual ID, so this list does too.
    for (const IndividualSignatureEntry& e : individual_signature) merged.named_individuals.push_back(e.individual_id);

    PendingNamedClassItems pending;
    // The slices are remapped one after another into one pending set, and collected once after the
    // last. Content shared between slices can therefore meet in a single collection.
    for (size_t s = 0; s < slices.size(); ++s) {
        // Filled by position: the map order has to match the fields of SliceMaps. The literal maps
        // come from the copies taken above.
        const SliceMaps maps{slices[s],         classes.slice_maps[s], ranges.slice_maps[s], individuals.slice_maps[s],
                             source_maps[s],    value_maps[s],         merged_objects,        merged_data,
                             budget};
        TW_TRY_STATUS(remap_slice(maps, pending));
    }
    TW_TRY_ASSIGN(merged.items, collect_named_class_items(std::move(pending), budget));
    TW_TRY_ASSIGN(merged.defined_datatypes, merge_datatype_definitions(slices, ranges, budget));

    // The merged domains are moved only now, after the signatures, items and datatype definitions
    // have read them. The builtin lookups that follow search the moved lists inside the merged
    // program, so they cannot be placed earlier.
    merged.entities.domain = std::move(entities.domain);
    merged.classes.domain = std::move(classes.domain);
    merged.classes.class_signature = std::move(class_signature);
    merged.data_ranges = std::move(ranges.domain);
    merged.individuals.domain = std::move(individuals.domain);
    merged.individuals.individual_signature = std::move(individual_signature);
    // Emission refers to these builtin symbols by merged ID, so they are looked up in the merged
    // lists and not taken from a slice, where the same symbol may have another number.
    TW_TRY_ASSIGN(uint32_t thing, find_required_builtin_class(merged.classes.domain.values, kThingDisplay));
    TW_TRY_ASSIGN(uint32_t nothing, find_required_builtin_class(merged.classes.domain.values, kNothingDisplay));
    TW_TRY_ASSIGN(uint32_t universal, find_universal_data_range(merged.data_ranges.values));
    TW_TRY_ASSIGN(std::vector<uint32_t> universal_roles, merged_universal_roles(slices, merged_objects, budget));
    const EmissionSymbols symbols{thing,
                                  nothing,
                                  universal,
                                  merged_objects.symbols.values.size(),
                                  merged_data.symbols.values.size(),
                                  merged_data.bottom_data_property_id,
                                  std::move(universal_roles)};
    // With one slice the symbol maps change nothing: its keys ascend strictly, so local ID i stays
    // i. That makes its existing emission a candidate for reuse; if reuse is declined, or there
    // are several slices, the program is emitted afresh.
    bool reused = false;
    if (programs.size() == 1) {
        TW_TRY_ASSIGN(reused, reuse_single_slice_emission(merged, *programs[0], slices[0].spent, symbols, budget));
    }
    if (!reused) TW_TRY_STATUS(emit_named_class_program(merged, symbols, budget));

    uint64_t identities = 0, deferred = 0;
    for (const NamedClassProgram* p : programs) {
        // The number of roots and the list of their identities must agree in each slice, since the
        // sum of the counts sets the reserve for the joined list below.
        if (p->compiled_root_identities.size() != p->compiled_roots)
            return common::fail(encoded_invariant_error("merged source compiled-root identities are incomplete"));
        if (__builtin_add_overflow(identities, p->compiled_roots, &identities))
            return common::fail(encoded_resource_limit_error("merged compiled-root count overflowed"));
        if (__builtin_add_overflow(deferred, p->deferred_roots, &deferred))
            return common::fail(encoded_resource_limit_error("merged deferred-root count overflowed"));
    }
    // The bound protects the multiplication in the next charge: 32 bytes times 2 to the power 59
    // is 2 to the power 64, which would wrap to 0.
    if (identities >= (uint64_t{1} << 59))
        return common::fail(encoded_resource_limit_error("merged compiled-root identities overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 32 * identities));
    TW_TRY_STATUS(lib::reserve_exact(merged.compiled_root_identities, identities,
                                     "merged compiled-root identity allocation failed"));
    for (const NamedClassProgram* p : programs)
        merged.compiled_root_identities.insert(merged.compiled_root_identities.end(), p->compiled_root_identities.begin(),
                                               p->compiled_root_identities.end());
    TW_TRY_STATUS(charge_named_class_sort(budget, merged.compiled_root_identities.size()));
    // A root compiled in two slices appears twice in the joined list. Sorting brings the copies
    // together for the erase: two slices with 3 roots each, one of them shared, give 5.
    std::sort(merged.compiled_root_identities.begin(), merged.compiled_root_identities.end());
    merged.compiled_root_identities.erase(
        std::unique(merged.compiled_root_identities.begin(), merged.compiled_root_identities.end()),
        merged.compiled_root_identities.end());
    // The count is taken after repeats are dropped, and the limit below applies to that smaller
    // number. Deferred roots come as plain counts without identities, so theirs is the sum over
    // the slices.
    merged.compiled_roots = merged.compiled_root_identities.size();
    merged.deferred_roots = deferred;
    TW_TRY_STATUS(check_named_class_limit(merged.compiled_roots, limits.compiled_root_count, "compiled root count"));
    const std::vector<uint8_t>* smallest = nullptr;
    for (const NamedClassProgram* p : programs) {
        // Evidence is joined with or, so what one slice recorded stays recorded in the merged
        // program.
        merged.evidence |= p->evidence;
        // Slices without a retained magnitude are passed over. The comparison is strict, so on
        // equal magnitudes the earlier slice's stays; the pointer refers to that slice's own data
        // until the copy below.
        if (p->retained_overflow_magnitude &&
            (smallest == nullptr || smaller_magnitude(*p->retained_overflow_magnitude, *smallest)))
            smallest = &*p->retained_overflow_magnitude;
    }
    if (smallest != nullptr) {
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, smallest->size()));
        TW_TRY_STATUS(lib::guard_allocation("merged cardinality magnitude allocation failed",
                                            [&] { merged.retained_overflow_magnitude = *smallest; }));
    }
    // Read after the last charge, so the totals cover the slices' earlier spending as well as the
    // whole merge.
    merged.work_units = budget.work;
    merged.owned_bytes = budget.owned;
    merged.manifest_bytes = limits.manifest_bytes;
    return merged;
}

}  // namespace tarnwick::encoded::named_classes::merge
