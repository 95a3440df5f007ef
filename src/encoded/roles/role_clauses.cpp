// Role clauses from the merged role records. Every source clause is brought
// into canonical form as it is built, so equal clauses from different axioms
// meet in the merge by rule key and come out once with all their
// provenances; numbering, provenance IDs and join orders are assigned only
// after that merge, from the sorted texts.
#include "encoded/roles/role_clauses.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/checked.hpp"
#include "common/little_endian.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::roles {

const ClauseCanonicalWords kRoleClauseCanonicalWords = {
    "per-clause atom count",
    "role-clause payload overflowed",
    "role-clause variable count overflowed",
    "role-clause variable index overflowed",
    "role-clause variable index allocation failed",
    "role-clause source atom is not variable-only",
    "role-clause variable map allocation failed",
    "role-clause variable map exceeds u32",
    "role-clause atom lost variable-only shape",
    "role-clause variable map is incomplete",
    "role atom ordering allocation failed",
};

namespace {

using lib::CompileBudget;
using lib::EncodedError;
using rules::Atom;
using rules::AtomList;
using rules::Predicate;
using rules::PredicateKind;
using rules::Term;
using rules::Variable;

EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
EncodedError limit(std::string_view message) { return lib::encoded_resource_limit_error(message); }
EncodedError dangling(std::string_view label) { return invariant(std::string(label) + " ID is dangling"); }

Term object_variable(uint32_t index) { return Variable{index, rules::ProgramSort::object}; }
Term data_variable(uint32_t index) { return Variable{index, rules::ProgramSort::data}; }

Atom binary_atom(uint32_t predicate, Term first, Term second) {
    Atom atom;
    atom.predicate_id = predicate;
    atom.arguments.push_back(first);
    atom.arguments.push_back(second);
    return atom;
}

Variable object_var(uint32_t index) { return Variable{index, rules::ProgramSort::object}; }
Variable data_var(uint32_t index) { return Variable{index, rules::ProgramSort::data}; }

RoleAtom role_atom(uint32_t predicate, Variable first, Variable second) { return RoleAtom{predicate, {first, second}}; }

// A predicate's descriptor: numbered in the byte order of descriptor_text.
struct PredicateDescriptor {
    uint32_t role_id = 0;
    bool data = false;
};

std::string descriptor_text(bool data, uint32_t role_id) {
    static constexpr rules::ProgramSort kObjectObject[] = {rules::ProgramSort::object, rules::ProgramSort::object};
    static constexpr rules::ProgramSort kObjectData[] = {rules::ProgramSort::object, rules::ProgramSort::data};
    PredicateDescriptorFields fields;
    fields.argument_sorts = data ? std::span<const rules::ProgramSort>(kObjectData) : kObjectObject;
    fields.kind = data ? PredicateKind::data_role : PredicateKind::object_role;
    fields.role_id = role_id;
    std::string text;
    append_predicate_descriptor(text, fields);
    return text;
}

// The descriptor texts of two predicates first differ at the second
// argument sort ("data" before "object") or, of one kind, at the role
// identifier, which a comma follows: the byte order is the kind, then the
// identifier's decimal text with a prefix first. The key holds exactly that:
// the kind, then ten digit positions in base 11, an absent digit lowest.
uint64_t descriptor_order_key(bool data, uint32_t role_id) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, role_id).ptr;
    const size_t n = static_cast<size_t>(end - digits);
    uint64_t key = data ? 0 : 1;
    for (size_t i = 0; i < sizeof digits; ++i) key = key * 11 + (i < n ? uint64_t(digits[i] - '0') + 1 : 0);
    return key;
}

// The length of descriptor_text(data, role_id), without building it.
uint64_t descriptor_text_length(bool data, uint32_t role_id) {
    static const uint64_t object_base = descriptor_text(false, 0).size() - 1;
    static const uint64_t data_base = descriptor_text(true, 0).size() - 1;
    return (data ? data_base : object_base) + decimal_length(role_id);
}

// Everything one call works with, so the steps read as functions of it.
struct Stage {
    const ObjectRoleSignature& object_roles;
    const DataPropertySignature& data_properties;
    std::span<const SimpleRoleInclusion> simple;
    std::span<const DataPropertyInclusion> data;
    std::span<const ComplexRoleInclusion> complex;
    const RoleCharacteristicClashes& clashes;
    // Null when the inputs were checked against the model apart
    // (`check_role_clause_inputs`); the steps read the signatures' own
    // inverse map and bottom identifiers, which the check makes equal to
    // the model's.
    const rules::RoleModelIR* model;
    const RoleClauseLimits& limits;
    CompileBudget budget;
    uint64_t role_count = 0;
    uint64_t data_count = 0;
    std::vector<uint8_t> retained;
    std::vector<Predicate> predicates;
    ObjectPredicateIndex object_index;
    DataPredicateIndex data_index;
    RoleClauseSources sources;
    RoleProvenancePool pool;
};

// The inputs against the frozen model: counts, the inverse map, the top and
// bottom identifiers and every inclusion.
EncodedStatus check_model_agreement(const Stage& s, const rules::RoleModelIR& m) {
    if (s.role_count != m.object_role_count || s.data_count != m.data_property_count ||
        s.object_roles.inverse_role_ids != m.inverse_role_ids || m.inverse_role_ids.size() != s.role_count ||
        s.object_roles.top_object_role_id != m.top_object_role_id ||
        s.object_roles.bottom_object_role_id != m.bottom_object_role_id ||
        s.data_properties.top_data_property_id != m.top_data_property_id ||
        s.data_properties.bottom_data_property_id != m.bottom_data_property_id)
        return common::fail(invariant("role-clause inputs diverge from the frozen role model"));

    const auto diverge = [] { return common::fail(invariant("role-clause inclusion inputs diverge from the frozen role model")); };
    if (s.simple.size() != m.simple_inclusions.size() || s.data.size() != m.data_inclusions.size()) return diverge();
    for (size_t i = 0; i < s.simple.size(); ++i)
        if (rules::RolePair{s.simple[i].sub_role_id, s.simple[i].super_role_id} != m.simple_inclusions[i])
            return diverge();
    for (size_t i = 0; i < s.data.size(); ++i)
        if (rules::RolePair{s.data[i].sub_property_id, s.data[i].super_property_id} != m.data_inclusions[i])
            return diverge();
    std::vector<const ComplexRoleInclusion*> pairs;
    TW_TRY_STATUS(lib::reserve_exact(pairs, s.complex.size(), "role-clause source allocation failed"));
    for (const ComplexRoleInclusion& c : s.complex) pairs.push_back(&c);
    const auto pair_less = [](const ComplexRoleInclusion* a, const ComplexRoleInclusion* b) {
        if (a->chain_role_ids != b->chain_role_ids) return a->chain_role_ids < b->chain_role_ids;
        return a->super_role_id < b->super_role_id;
    };
    const auto pair_equal = [](const ComplexRoleInclusion* a, const ComplexRoleInclusion* b) {
        return a->chain_role_ids == b->chain_role_ids && a->super_role_id == b->super_role_id;
    };
    std::sort(pairs.begin(), pairs.end(), pair_less);
    pairs.erase(std::unique(pairs.begin(), pairs.end(), pair_equal), pairs.end());
    if (pairs.size() != m.complex_inclusions.size()) return diverge();
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i]->chain_role_ids != m.complex_inclusions[i].chain ||
            pairs[i]->super_role_id != m.complex_inclusions[i].super_role)
            return diverge();
    return {};
}

EncodedStatus check_inputs(Stage& s) {
    if (s.object_roles.symbols.kind != rules::SymbolDomainKind::object_role ||
        s.data_properties.symbols.kind != rules::SymbolDomainKind::data_property)
        return common::fail(invariant("role-clause input domains have the wrong kinds"));
    // The inverse map is read for every role below, so its length is part of
    // the agreement.
    if (s.object_roles.inverse_role_ids.size() != s.role_count)
        return common::fail(invariant("role-clause inputs diverge from the frozen role model"));
    if (s.model != nullptr) TW_TRY_STATUS(check_model_agreement(s, *s.model));

    for (uint64_t i = 0; i < s.role_count; ++i)
        if (s.object_roles.symbols.values[i].identifier != i)
            return common::fail(invariant("role-clause object-role IDs are not dense"));
    for (uint64_t i = 0; i < s.data_count; ++i)
        if (s.data_properties.symbols.values[i].identifier != i)
            return common::fail(invariant("role-clause data-property IDs are not dense"));

    TW_TRY_STATUS(check_role_characteristic_output(s.clashes));
    for (const RoleCharacteristicClash& clash : s.clashes.clashes) {
        const uint64_t bound = clash.kind == RoleCharacteristicKind::disjoint_data ? s.data_count : s.role_count;
        if (clash.first_role_id >= bound) return common::fail(dangling("role-characteristic first role"));
        if (clash.second_role_id && *clash.second_role_id >= bound)
            return common::fail(dangling("role-characteristic second role"));
    }
    return {};
}

EncodedStatus mark_retained(Stage& s) {
    TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, s.data_count));
    TW_TRY_STATUS(lib::guard_allocation("role-clause data index allocation failed",
                                        [&] { s.retained.assign(s.data_count, 0); }));
    const auto mark = [&](uint32_t id, const char* label) -> EncodedStatus {
        if (id >= s.data_count) return common::fail(dangling(label));
        s.retained[id] = 1;
        return {};
    };
    TW_TRY_STATUS(mark(s.data_properties.bottom_data_property_id, "bottom data property"));
    for (const DataPropertyInclusion& inclusion : s.data) {
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        if (inclusion.sub_property_id == inclusion.super_property_id) continue;
        TW_TRY_STATUS(mark(inclusion.sub_property_id, "data inclusion subproperty"));
        TW_TRY_STATUS(mark(inclusion.super_property_id, "data inclusion superproperty"));
    }
    for (const RoleCharacteristicClash& clash : s.clashes.clashes) {
        if (clash.kind != RoleCharacteristicKind::disjoint_data) continue;
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        TW_TRY_STATUS(mark(clash.first_role_id, "disjoint data first property"));
        if (!clash.second_role_id) return common::fail(dangling("disjoint data second property"));
        TW_TRY_STATUS(mark(*clash.second_role_id, "disjoint data second property"));
    }
    return {};
}

EncodedStatus number_predicates(Stage& s) {
    uint64_t retained_count = 0;
    for (uint8_t flag : s.retained) retained_count += flag;
    const uint64_t count = s.role_count + retained_count;
    TW_TRY_STATUS(lib::check_named_limit(*s.budget.stage, count, s.limits.max_predicates, "predicate count"));
    std::vector<PredicateDescriptor> descriptors;
    TW_TRY_STATUS(lib::reserve_exact(descriptors, count, "role-clause predicate allocation failed"));
    const auto add = [&](bool data, uint64_t id) -> EncodedStatus {
        if (id > UINT32_MAX)
            return common::fail(limit(data ? "data-role predicate ID exceeds u32" : "object-role predicate ID exceeds u32"));
        PredicateDescriptor d{static_cast<uint32_t>(id), data};
        TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, descriptor_text_length(data, d.role_id) + kRoleDescriptorBytes));
        descriptors.push_back(d);
        return {};
    };
    for (uint64_t r = 0; r < s.role_count; ++r) TW_TRY_STATUS(add(false, r));
    for (uint64_t d = 0; d < s.data_count; ++d)
        if (s.retained[d]) TW_TRY_STATUS(add(true, d));
    TW_TRY_STATUS(lib::charge_work(s.budget, lib::sort_work_units(descriptors.size())));
    // Each descriptor's key is computed once, not at every comparison.
    std::vector<std::pair<uint64_t, PredicateDescriptor>> keyed;
    TW_TRY_STATUS(lib::reserve_exact(keyed, descriptors.size(), "role-clause predicate allocation failed"));
    for (const PredicateDescriptor& d : descriptors) keyed.emplace_back(descriptor_order_key(d.data, d.role_id), d);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) descriptors[i] = keyed[i].second;

    TW_TRY_ASSIGN(uint64_t records, lib::owned_bytes_of(*s.budget.stage, count, kRolePredicateBytes));
    TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, records));
    TW_TRY_ASSIGN(uint64_t data_bytes, lib::owned_bytes_of(*s.budget.stage, s.data_count, 8));
    TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, data_bytes));
    TW_TRY_ASSIGN(uint64_t role_bytes, lib::owned_bytes_of(*s.budget.stage, s.role_count, 4));
    TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, role_bytes));
    TW_TRY_STATUS(lib::reserve_exact(s.predicates, count, "role-clause predicate output allocation failed"));
    TW_TRY_STATUS(lib::guard_allocation("object predicate index allocation failed",
                                        [&] { s.object_index.assign(s.role_count, UINT32_MAX); }));
    TW_TRY_STATUS(lib::guard_allocation("data predicate index allocation failed",
                                        [&] { s.data_index.assign(s.data_count, std::nullopt); }));
    std::vector<uint8_t> has_predicate;
    TW_TRY_STATUS(lib::guard_allocation("object predicate index allocation failed",
                                        [&] { has_predicate.assign(s.role_count, 0); }));
    for (uint64_t position = 0; position < descriptors.size(); ++position) {
        const PredicateDescriptor& d = descriptors[position];
        if (position > UINT32_MAX) return common::fail(limit("role-clause predicate ID exceeds u32"));
        const uint32_t id = static_cast<uint32_t>(position);
        // Built in place in the reserved room; a predicate that fails leaves
        // the list unreturned.
        Predicate& p = s.predicates.emplace_back();
        p.predicate_id = id;
        p.role_id = d.role_id;
        if (d.data) {
            if (d.role_id >= s.data_count) return common::fail(dangling("data predicate role"));
            p.kind = PredicateKind::data_role;
            p.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::data};
            s.data_index[d.role_id] = id;
        } else {
            if (d.role_id >= s.role_count) return common::fail(dangling("object predicate role"));
            p.kind = PredicateKind::object_role;
            p.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::object};
            s.object_index[d.role_id] = id;
            has_predicate[d.role_id] = 1;
        }
    }
    for (uint8_t flag : has_predicate)
        if (!flag) return common::fail(invariant("role-clause object predicate index is incomplete"));
    return {};
}

EncodedResult<uint32_t> object_predicate(const Stage& s, uint64_t role) {
    if (role >= s.object_index.size()) return common::fail(dangling("object role"));
    return s.object_index[role];
}

EncodedResult<uint32_t> data_predicate(const DataPredicateIndex& index, uint64_t property) {
    if (property >= index.size()) return common::fail(dangling("data role"));
    if (!index[property]) return common::fail(invariant("data predicate is not retained"));
    return *index[property];
}

EncodedStatus reserve_sources(Stage& s) {
    uint64_t count = 2;
    const auto add = [&](uint64_t n) -> EncodedStatus {
        auto sum = common::checked_add(count, n);
        if (!sum) return common::fail(limit("role-clause source count overflowed"));
        count = *sum;
        return {};
    };
    for (uint64_t r = 0; r < s.role_count; ++r) {
        const uint32_t inverse = s.object_roles.inverse_role_ids[r];
        if (inverse >= r) TW_TRY_STATUS(add(inverse == r ? 1 : 2));
    }
    TW_TRY_STATUS(add(s.simple.size()));
    TW_TRY_STATUS(add(s.data.size()));
    TW_TRY_STATUS(add(s.complex.size()));
    TW_TRY_STATUS(add(s.clashes.clashes.size()));
    TW_TRY_STATUS(lib::check_named_limit(*s.budget.stage, count, s.limits.max_clauses, "source clause count"));
    TW_TRY_STATUS(lib::reserve_exact(s.sources.clauses, count, "role-clause source allocation failed"));
    // Two atoms a source but for chains, which hold one more than their
    // length; the list grows past this only for a chain that the limits
    // above let through and the sum would overflow.
    uint64_t atoms = 2 * count;
    for (const ComplexRoleInclusion& inclusion : s.complex) {
        const auto sum = common::checked_add(atoms, uint64_t{inclusion.chain_role_ids.size()});
        if (!sum) break;
        atoms = *sum;
    }
    TW_TRY_STATUS(lib::reserve_exact(s.sources.atoms, atoms, "role-clause source allocation failed"));
    // The built-in entry, then at most one entry and one digest an input
    // record: bounded by the count just checked.
    const uint64_t records = 1 + uint64_t{s.simple.size()} + s.data.size() + s.complex.size() + s.clashes.clashes.size();
    TW_TRY_STATUS(lib::reserve_exact(s.pool.entries, records, "role-clause source allocation failed"));
    return lib::reserve_exact(s.pool.digests, records, "role-clause source allocation failed");
}

// Digest equality word by word, inline: ranking compares hundreds of
// thousands of equal digests, where a library comparison costs a call each.
bool same_digest(const Sha256Digest& a, const Sha256Digest& b) {
    uint64_t differ = 0;
    for (size_t w = 0; w < a.size(); w += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + w, 8);
        std::memcpy(&y, b.data() + w, 8);
        differ |= x ^ y;
    }
    return differ == 0;
}

// The pool entry of one digest; the caller has reserved room for it.
uint32_t add_pool_entry(RoleProvenancePool& pool, const Sha256Digest& digest, bool generated) {
    pool.entries.push_back({pool.digests.size(), 1, generated});
    pool.digests.push_back(digest);
    return static_cast<uint32_t>(pool.entries.size() - 1);
}

// Sources of built-in clauses share the pool's entry `builtins`; every other
// source gets an entry of its own once it is known to be kept.
EncodedStatus emit_sources(Stage& s, uint32_t builtins) {
    // The entry a kept source of `digest` takes: records of one axiom come
    // one after another and share its digest, and so its entry; `repeat`
    // tells whether that entry is the last one made.
    const auto entry_of = [&](const Sha256Digest& digest, bool& repeat) -> EncodedResult<uint32_t> {
        if (s.pool.entries.size() >= UINT32_MAX) return common::fail(limit("role-clause provenance count overflowed"));
        repeat = !s.pool.entries.empty() && s.pool.entries.back().digest_count == 1 &&
                 !s.pool.entries.back().generated &&
                 same_digest(s.pool.digests[s.pool.entries.back().first_digest], digest);
        return static_cast<uint32_t>(s.pool.entries.size() - (repeat ? 1 : 0));
    };
    const auto emit_binary = [&](const RoleAtom& body, const RoleAtom* head, const Sha256Digest& digest,
                                 bool builtin) -> EncodedStatus {
        if (builtin) {
            TW_TRY_STATUS(add_binary_role_clause(body, head, builtins, s.sources, s.budget, s.limits));
            return {};
        }
        bool repeat = false;
        TW_TRY_ASSIGN(uint32_t index, entry_of(digest, repeat));
        TW_TRY_ASSIGN(bool kept, add_binary_role_clause(body, head, index, s.sources, s.budget, s.limits));
        if (kept && !repeat) add_pool_entry(s.pool, digest, false);
        return {};
    };
    const auto emit_builtin = [&](const RoleAtom& body, const RoleAtom* head) -> EncodedStatus {
        TW_TRY_STATUS(add_binary_role_clause(body, head, builtins, s.sources, s.budget, s.limits));
        return {};
    };
    for (uint64_t r = 0; r < s.role_count; ++r) {
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        const uint32_t inverse = s.object_roles.inverse_role_ids[r];
        if (inverse < r) continue;
        TW_TRY_ASSIGN(uint32_t p, object_predicate(s, r));
        TW_TRY_ASSIGN(uint32_t q, object_predicate(s, inverse));
        const RoleAtom forward = role_atom(q, object_var(1), object_var(0));
        TW_TRY_STATUS(emit_builtin(role_atom(p, object_var(0), object_var(1)), &forward));
        if (inverse != r) {
            const RoleAtom backward = role_atom(p, object_var(1), object_var(0));
            TW_TRY_STATUS(emit_builtin(role_atom(q, object_var(0), object_var(1)), &backward));
        }
    }
    for (const SimpleRoleInclusion& inclusion : s.simple) {
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        if (inclusion.sub_role_id == inclusion.super_role_id) continue;
        TW_TRY_ASSIGN(uint32_t sub, object_predicate(s, inclusion.sub_role_id));
        TW_TRY_ASSIGN(uint32_t super, object_predicate(s, inclusion.super_role_id));
        const RoleAtom head = role_atom(super, object_var(0), object_var(1));
        TW_TRY_STATUS(emit_binary(role_atom(sub, object_var(0), object_var(1)), &head, inclusion.provenance_sha256,
                                  inclusion.builtin));
    }
    for (const DataPropertyInclusion& inclusion : s.data) {
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        if (inclusion.sub_property_id == inclusion.super_property_id) continue;
        TW_TRY_ASSIGN(uint32_t sub, data_predicate(s.data_index, inclusion.sub_property_id));
        TW_TRY_ASSIGN(uint32_t super, data_predicate(s.data_index, inclusion.super_property_id));
        const RoleAtom head = role_atom(super, object_var(0), data_var(1));
        TW_TRY_STATUS(emit_binary(role_atom(sub, object_var(0), data_var(1)), &head, inclusion.provenance_sha256,
                                  inclusion.builtin));
    }
    for (const ComplexRoleInclusion& inclusion : s.complex) {
        const uint64_t n = inclusion.chain_role_ids.size();
        auto units = common::checked_add(n, uint64_t{1});
        if (!units) return common::fail(limit("complex role-clause variable overflowed"));
        TW_TRY_STATUS(lib::charge_work(s.budget, *units));
        if (n > UINT32_MAX) return common::fail(limit("complex role-clause variable exceeds u32"));
        // Chains take the general canonicalisation: their atoms reorder.
        AtomList body;
        TW_TRY_STATUS(lib::guard_allocation("complex role-clause body allocation failed", [&] { body.reserve(n); }));
        for (uint64_t i = 0; i < n; ++i) {
            TW_TRY_ASSIGN(uint32_t p, object_predicate(s, inclusion.chain_role_ids[i]));
            body.push_back(binary_atom(p, object_variable(static_cast<uint32_t>(i)),
                                       object_variable(static_cast<uint32_t>(i + 1))));
        }
        TW_TRY_ASSIGN(uint32_t super, object_predicate(s, inclusion.super_role_id));
        AtomList head;
        head.push_back(binary_atom(super, object_variable(0), object_variable(static_cast<uint32_t>(n))));
        if (inclusion.builtin) {
            TW_TRY_STATUS(canonicalize_role_clause(std::move(body), std::move(head), builtins, s.sources, s.budget,
                                                   s.limits));
            continue;
        }
        bool repeat = false;
        TW_TRY_ASSIGN(uint32_t index, entry_of(inclusion.provenance_sha256, repeat));
        TW_TRY_ASSIGN(bool kept, canonicalize_role_clause(std::move(body), std::move(head), index, s.sources,
                                                          s.budget, s.limits));
        if (kept && !repeat) add_pool_entry(s.pool, inclusion.provenance_sha256, false);
    }
    TW_TRY_STATUS(compile_role_characteristic_clauses(s.sources, s.pool, s.clashes, s.object_index, s.data_index,
                                                      s.budget, s.limits));
    TW_TRY_ASSIGN(uint32_t bottom, object_predicate(s, s.object_roles.bottom_object_role_id));
    TW_TRY_STATUS(emit_builtin(role_atom(bottom, object_var(0), object_var(1)), nullptr));
    TW_TRY_ASSIGN(uint32_t bottom_data, data_predicate(s.data_index, s.data_properties.bottom_data_property_id));
    TW_TRY_STATUS(emit_builtin(role_atom(bottom_data, object_var(0), data_var(1)), nullptr));
    return {};
}

// A source's order key (which orders and matches as its rule key does, see
// encoded/clause_canonical), packed four bits a character: the key is
// written in eleven characters and the list marks ("," "]" "{", the sort
// letters "d" "o" and the digits), which take the codes 1 to 15 in their
// byte order, so the packed key compares as the key, with 0 past its end
// ordering a prefix first. Sixteen characters a word, big-endian, in five
// words: the whole key of every clause the stage makes of up to three
// atoms with predicates of up to seven digits. Keys that fill the words are
// told apart, where the words tie, by comparing the clauses themselves.
// The entry names its source by index, so the sort moves 48 bytes an entry.
struct MergeEntry {
    static constexpr size_t kPrefixWords = 5;
    static constexpr size_t kPrefixCodes = 16 * kPrefixWords;
    std::array<uint64_t, kPrefixWords> prefix{};
    uint32_t source = 0;
    uint32_t rank = 0;  // of the source's provenance
    bool complete = false;  // the whole key is in the words, with room after it
};

// The codes of the key's characters.
enum class KeyCode : uint8_t {
    comma = 1,
    digit_zero = 2,  // to 11 for "9"
    close = 12,      // "]"
    data = 13,       // "d"
    object = 14,     // "o"
    open = 15,       // "{"
};

// Packs a key code by code into the entry's words; past their room only
// the count goes on.
struct KeyPacker {
    MergeEntry& entry;
    uint64_t count = 0;
    void put(uint64_t code) {
        if (count < MergeEntry::kPrefixCodes)
            entry.prefix[count / 16] |= code << (60 - 4 * (count % 16));
        ++count;
    }
    void put(KeyCode code) { put(static_cast<uint64_t>(code)); }
    void put_decimal(uint32_t value) {
        char digits[10];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        for (const char* d = digits; d != end; ++d) put(uint64_t(*d - '0') + static_cast<uint64_t>(KeyCode::digit_zero));
    }
    // One list of the key, as append_variable_rule_order_key writes it.
    void put_list(std::span<const RoleAtom> atoms) {
        for (size_t i = 0; i < atoms.size(); ++i) {
            if (i) put(KeyCode::comma);
            put(KeyCode::open);
            for (size_t k = 0; k < atoms[i].arguments.size(); ++k) {
                const Variable& v = atoms[i].arguments[k];
                if (k) put(KeyCode::comma);
                put(KeyCode::open);
                put_decimal(v.index);
                put(KeyCode::comma);
                put(v.sort == rules::ProgramSort::data ? KeyCode::data : KeyCode::object);
            }
            put(KeyCode::close);
            put_decimal(atoms[i].predicate_id);
            put(KeyCode::comma);
        }
        put(KeyCode::close);
    }
};

// The key of a clause of up to three atoms (all but long chains), written
// as codes on the stack and packed in one pass, with its rule key's length
// counted on the way: what KeyPacker and list_text_length give, at a
// fraction of the steps. False, with nothing written, for a longer clause.
constexpr size_t kFastKeyAtoms = 3;
// ",{" then two arguments of "{", ten digits, "," and a sort letter, joined
// by ",", then "]", ten digits and ",": 43 codes an atom, and a "]" a list.
constexpr size_t kFastKeyRoom = 43 * kFastKeyAtoms + 2;

uint8_t* put_key_digits(uint8_t* at, uint32_t value, uint64_t& digits) {
    if (value < 10) {
        *at++ = static_cast<uint8_t>(static_cast<uint32_t>(KeyCode::digit_zero) + value);
        ++digits;
        return at;
    }
    char text[10];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    for (const char* d = text; d != end; ++d)
        *at++ = static_cast<uint8_t>(static_cast<uint32_t>(KeyCode::digit_zero) + static_cast<uint32_t>(*d - '0'));
    digits += static_cast<uint64_t>(end - text);
    return at;
}

// The text length of a binary atom but for its three numbers' digits.
uint64_t binary_atom_text_base(rules::ProgramSort first, rules::ProgramSort second) {
    static const uint64_t object_object =
        variable_atom_text_length(0, std::array<Variable, 2>{Variable{0, rules::ProgramSort::object},
                                                             Variable{0, rules::ProgramSort::object}}) - 3;
    static const uint64_t object_data =
        variable_atom_text_length(0, std::array<Variable, 2>{Variable{0, rules::ProgramSort::object},
                                                             Variable{0, rules::ProgramSort::data}}) - 3;
    static const uint64_t data_data =
        variable_atom_text_length(0, std::array<Variable, 2>{Variable{0, rules::ProgramSort::data},
                                                             Variable{0, rules::ProgramSort::data}}) - 3;
    const int data = (first == rules::ProgramSort::data ? 1 : 0) + (second == rules::ProgramSort::data ? 1 : 0);
    return data == 0 ? object_object : (data == 1 ? object_data : data_data);
}

uint8_t* put_key_list(uint8_t* at, std::span<const RoleAtom> atoms, uint64_t& length) {
    const auto code = [](KeyCode c) { return static_cast<uint8_t>(c); };
    if (!atoms.empty()) length += atoms.size() - 1;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const RoleAtom& atom = atoms[i];
        if (i) *at++ = code(KeyCode::comma);
        *at++ = code(KeyCode::open);
        uint64_t digits = 0;
        for (size_t k = 0; k < atom.arguments.size(); ++k) {
            const Variable& v = atom.arguments[k];
            if (k) *at++ = code(KeyCode::comma);
            *at++ = code(KeyCode::open);
            at = put_key_digits(at, v.index, digits);
            *at++ = code(KeyCode::comma);
            *at++ = code(v.sort == rules::ProgramSort::data ? KeyCode::data : KeyCode::object);
        }
        *at++ = code(KeyCode::close);
        at = put_key_digits(at, atom.predicate_id, digits);
        *at++ = code(KeyCode::comma);
        length += binary_atom_text_base(atom.arguments[0].sort, atom.arguments[1].sort) + digits;
    }
    *at++ = code(KeyCode::close);
    return at;
}

bool pack_short_key(MergeEntry& entry, std::span<const RoleAtom> body, std::span<const RoleAtom> head,
                    uint64_t& text_length) {
    if (body.size() + head.size() > kFastKeyAtoms) return false;
    std::array<uint8_t, kFastKeyRoom> codes;
    uint64_t length = kVariableRuleKeyFrameLength;
    uint8_t* end = put_key_list(codes.data(), body, length);
    end = put_key_list(end, head, length);
    const auto n = static_cast<size_t>(end - codes.data());
    const size_t packed = std::min(n, MergeEntry::kPrefixCodes);
    for (size_t i = 0; i < packed; ++i) entry.prefix[i / 16] |= uint64_t{codes[i]} << (60 - 4 * (i % 16));
    entry.complete = n < MergeEntry::kPrefixCodes;
    text_length = length;
    return true;
}

// The length of a list's part of the rule key.
uint64_t list_text_length(std::span<const RoleAtom> atoms) {
    uint64_t length = atoms.empty() ? 0 : atoms.size() - 1;
    for (const RoleAtom& atom : atoms) length += variable_atom_text_length(atom.predicate_id, atom.arguments);
    return length;
}

// The order of two role atoms' keys, as compare_variable_atom_keys orders
// the atoms they stand for (both binary).
std::strong_ordering compare_role_atoms(const RoleAtom& a, const RoleAtom& b) {
    for (size_t k = 0; k < a.arguments.size(); ++k) {
        const Variable& x = a.arguments[k];
        const Variable& y = b.arguments[k];
        if (x.index != y.index) return compare_decimal_text(x.index, y.index);
        if (x.sort != y.sort)
            return x.sort == rules::ProgramSort::data ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_decimal_text(a.predicate_id, b.predicate_id);
}

// The order of two lists' keys: where one list ends, the other writes its
// next atom's opening, "{" after an empty list ("]" before it) or ","
// after an atom (before "]"), so an empty list comes first and otherwise
// the longer list does.
std::strong_ordering compare_role_lists(std::span<const RoleAtom> a, std::span<const RoleAtom> b) {
    for (size_t i = 0;; ++i) {
        const bool a_ended = i == a.size();
        const bool b_ended = i == b.size();
        if (a_ended && b_ended) return std::strong_ordering::equal;
        if (a_ended || b_ended)
            return (i == 0) == a_ended ? std::strong_ordering::less : std::strong_ordering::greater;
        if (const auto c = compare_role_atoms(a[i], b[i]); c != 0) return c;
    }
}

// The order of two sources' rule keys, read off their atoms.
[[gnu::noinline]] int compare_sources(const RoleClauseSources& sources, uint32_t a, uint32_t b) {
    const RoleClauseSource& x = sources.clauses[a];
    const RoleClauseSource& y = sources.clauses[b];
    auto c = compare_role_lists(sources.body_of(x), sources.body_of(y));
    if (c == 0) c = compare_role_lists(sources.head_of(x), sources.head_of(y));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The order of two entries' keys: the words inline, the clauses seldom.
// Where the words tie and one key ends within them, so does the other, at
// the same place: the keys are equal.
inline int compare_merge_keys(const MergeEntry& a, const MergeEntry& b, const RoleClauseSources& sources) {
    for (size_t w = 0; w < MergeEntry::kPrefixWords; ++w)
        if (a.prefix[w] != b.prefix[w]) return a.prefix[w] < b.prefix[w] ? -1 : 1;
    if (a.complete || b.complete) return 0;
    return compare_sources(sources, a.source, b.source);
}

// Merges the sources by rule key. Each merged clause's provenances go into
// `ranks` as the pool ranks of its distinct provenances, ascending.
EncodedResult<std::vector<MergedRoleClause>> merge_sources(Stage& s, std::vector<uint32_t>& ranks) {
    const std::vector<RoleClauseSource>& sources = s.sources.clauses;
    if (sources.size() > UINT32_MAX) return common::fail(limit("role-clause source count exceeds u32"));
    std::vector<MergeEntry> entries;
    TW_TRY_STATUS(lib::reserve_exact(entries, sources.size(), "role-clause merge allocation failed"));
    for (size_t i = 0; i < sources.size(); ++i) {
        const RoleClauseSource& source = sources[i];
        const auto body = s.sources.body_of(source);
        const auto head = s.sources.head_of(source);
        MergeEntry entry;
        uint64_t text_length = 0;
        if (!pack_short_key(entry, body, head, text_length)) {
            text_length = kVariableRuleKeyFrameLength + list_text_length(body) + list_text_length(head);
            KeyPacker packer{entry};
            packer.put_list(body);
            packer.put_list(head);
            entry.complete = packer.count < MergeEntry::kPrefixCodes;
        }
        // Charged as the rule key it stands for.
        auto bytes = common::checked_add(text_length, kRoleMergeEntryBytes);
        if (!bytes) return common::fail(limit(s.budget.stage->owned_overflow));
        TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, *bytes));
        if (source.provenance >= s.pool.rank.size()) return common::fail(dangling("role-clause provenance"));
        entry.source = static_cast<uint32_t>(i);
        entry.rank = s.pool.rank[source.provenance];
        entries.push_back(entry);
    }
    TW_TRY_STATUS(lib::charge_work(s.budget, lib::sort_work_units(entries.size())));
    std::sort(entries.begin(), entries.end(), [&](const MergeEntry& a, const MergeEntry& b) {
        const int c = compare_merge_keys(a, b, s.sources);
        if (c != 0) return c < 0;
        return a.rank < b.rank;
    });
    std::vector<MergedRoleClause> merged;
    // At most one merged clause and one provenance a source, each charged as
    // it is made: one reservation each, so that no growth moves what was made.
    TW_TRY_STATUS(lib::reserve_exact(merged, entries.size(), "role-clause merged output allocation failed"));
    TW_TRY_STATUS(lib::reserve_exact(ranks, entries.size(), "role-clause provenance merge allocation failed"));
    const MergeEntry* previous = nullptr;
    for (const MergeEntry& entry : entries) {
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        if (previous != nullptr && compare_merge_keys(*previous, entry, s.sources) == 0) {
            MergedRoleClause& last = merged.back();
            // Equal ranks are equal provenances.
            if (ranks.back() == entry.rank) continue;
            TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, kRoleMergedProvenanceBytes));
            ranks.push_back(entry.rank);
            ++last.provenance_count;
            continue;
        }
        TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, kRoleMergedClauseBytes));
        merged.push_back(MergedRoleClause{&sources[entry.source], ranks.size(), 1});
        ranks.push_back(entry.rank);
        previous = &entry;
    }
    TW_TRY_STATUS(lib::check_named_limit(*s.budget.stage, merged.size(), s.limits.max_clauses, "clause count"));
    return merged;
}

// Whether two entries are the same provenance: the order's equality, read
// as a comparison of whole digests, which needs no byte order.
bool same_pool_entries(const RoleProvenancePool& pool, uint32_t a, uint32_t b) {
    const RoleProvenancePool::Entry& x = pool.entries[a];
    const RoleProvenancePool::Entry& y = pool.entries[b];
    if (x.digest_count != y.digest_count || x.generated != y.generated) return false;
    for (uint64_t k = 0; k < x.digest_count; ++k)
        if (!same_digest(pool.digests[x.first_digest + k], pool.digests[y.first_digest + k])) return false;
    return true;
}

// A pool entry as the ranking sorts it: its first digest as big-endian
// words (zero for an entry without digests), the first of which orders
// provenances that it tells apart. An entry of one digest is held whole, so
// that the ranking tells two such entries apart without reading the pool,
// whose entries it would otherwise visit in digest order, at random.
struct RankRecord {
    std::array<uint64_t, 4> words{};
    uint32_t entry = 0;
    bool single = false;  // exactly one digest
    bool generated = false;
};

RankRecord rank_record(const RoleProvenancePool& pool, uint32_t entry) {
    const RoleProvenancePool::Entry& e = pool.entries[entry];
    RankRecord record;
    record.entry = entry;
    record.single = e.digest_count == 1;
    record.generated = e.generated;
    if (e.digest_count == 0) return record;
    const Sha256Digest& digest = pool.digests[e.first_digest];
    for (size_t w = 0; w < record.words.size(); ++w) record.words[w] = common::load_u64_big_endian(digest.data() + 8 * w);
    return record;
}

bool rank_record_less(const RankRecord& a, const RankRecord& b) {
    if (a.words[0] != b.words[0]) return a.words[0] < b.words[0];
    return a.entry < b.entry;
}

// same_pool_entries, from the records where both hold their whole
// provenance.
bool same_rank_records(const RoleProvenancePool& pool, const RankRecord& a, const RankRecord& b) {
    if (a.single && b.single) return a.generated == b.generated && a.words == b.words;
    return same_pool_entries(pool, a.entry, b.entry);
}

// Sorts the records by leading word and entry: by the word's top bits into
// buckets, then each bucket in full. Leading words of digests spread evenly,
// so the buckets hold a few records each; any other spread still sorts, only
// slower. `spare` is working room of the list's length.
void sort_leading_words(std::vector<RankRecord>& order, std::vector<RankRecord>& spare) {
    const size_t n = order.size();
    if (n < 256) {
        std::sort(order.begin(), order.end(), rank_record_less);
        return;
    }
    const unsigned bits = std::min<unsigned>(16, static_cast<unsigned>(lib::ceil_log2(n)));
    const unsigned shift = 64 - bits;
    std::vector<uint32_t> first(size_t{1} << bits, 0);
    first.push_back(0);
    for (const RankRecord& r : order) ++first[(r.words[0] >> shift) + 1];
    for (size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    spare.resize(n);
    for (const RankRecord& r : order) spare[next[r.words[0] >> shift]++] = r;
    for (size_t b = 0; b + 1 < first.size(); ++b)
        if (first[b + 1] - first[b] > 1)
            std::sort(spare.begin() + first[b], spare.begin() + first[b + 1], rank_record_less);
    order.swap(spare);
}

std::strong_ordering compare_pool_entries(const RoleProvenancePool& pool, uint32_t a, uint32_t b) {
    const RoleProvenancePool::Entry& x = pool.entries[a];
    const RoleProvenancePool::Entry& y = pool.entries[b];
    return compare_clause_provenance(pool.digests_of(x), x.generated, pool.digests_of(y), y.generated);
}

// The provenance table, from the ranks of the merged clauses' provenances,
// which become provenance IDs in place. The table holds the ranks that some
// merged clause carries, in rank order, which is the provenance order.
EncodedResult<std::vector<rules::ProvenanceEntry>> provenance_table(Stage& s, std::vector<uint32_t>& ranks) {
    const RoleProvenancePool& pool = s.pool;
    const uint64_t rank_count = pool.entry_of_rank.size();
    std::vector<uint32_t> id_of_rank;
    TW_TRY_STATUS(lib::guard_allocation("role-clause provenance allocation failed",
                                        [&] { id_of_rank.assign(rank_count, UINT32_MAX); }));
    for (uint32_t rank : ranks) {
        if (rank >= rank_count) return common::fail(dangling("role-clause provenance rank"));
        TW_TRY_STATUS(lib::charge_work(s.budget, 1));
        const RoleProvenancePool::Entry& entry = pool.entries[pool.entry_of_rank[rank]];
        TW_TRY_ASSIGN(uint64_t digests, lib::owned_bytes_of(*s.budget.stage, entry.digest_count, 32));
        auto bytes = common::checked_add(digests, uint64_t{32});
        if (!bytes) return common::fail(limit(s.budget.stage->owned_overflow));
        TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, *bytes));
        id_of_rank[rank] = 0;
    }
    // Charged as the sort of every merged provenance that the ranks replace.
    TW_TRY_STATUS(lib::charge_work(s.budget, lib::sort_work_units(ranks.size())));
    uint64_t distinct = 0;
    for (uint32_t& id : id_of_rank)
        if (id != UINT32_MAX) {
            // IDs past u32 are refused below, by the count limit or the ID check.
            id = static_cast<uint32_t>(std::min<uint64_t>(distinct, UINT32_MAX - 1));
            ++distinct;
        }
    TW_TRY_STATUS(lib::check_named_limit(*s.budget.stage, distinct, s.limits.max_provenance_entries,
                                         "provenance count"));
    std::vector<rules::ProvenanceEntry> table;
    TW_TRY_STATUS(lib::reserve_exact(table, distinct, "role provenance output allocation failed"));
    for (uint64_t rank = 0; rank < rank_count; ++rank) {
        if (id_of_rank[rank] == UINT32_MAX) continue;
        const uint64_t i = table.size();
        const RoleProvenancePool::Entry& entry = pool.entries[pool.entry_of_rank[rank]];
        auto bytes = common::checked_mul(entry.digest_count + 1, uint64_t{32});
        if (!bytes) return common::fail(limit("role provenance output overflowed"));
        TW_TRY_STATUS(lib::charge_owned_bytes(s.budget, *bytes));
        if (i > UINT32_MAX) return common::fail(limit("role provenance ID exceeds u32"));
        rules::ProvenanceEntry out;
        out.provenance_id = static_cast<uint32_t>(i);
        out.generated = entry.generated;
        const auto digests = pool.digests_of(entry);
        TW_TRY_STATUS(lib::guard_allocation("role provenance output allocation failed", [&] {
            out.source_sha256.assign(digests.begin(), digests.end());
        }));
        table.push_back(std::move(out));
    }
    for (uint32_t& rank : ranks) rank = id_of_rank[rank];
    return table;
}

struct ClashSortKey {
    static bool less(const RoleCharacteristicClash& a, const RoleCharacteristicClash& b) {
        return std::tie(a.kind, a.first_role_id, a.second_role_id, a.annotation_free_sha256, a.provenance_sha256) <
               std::tie(b.kind, b.first_role_id, b.second_role_id, b.annotation_free_sha256, b.provenance_sha256);
    }
    static bool same_run(const RoleCharacteristicClash& a, const RoleCharacteristicClash& b) {
        return a.kind == b.kind && a.first_role_id == b.first_role_id && a.second_role_id == b.second_role_id &&
               a.annotation_free_sha256 == b.annotation_free_sha256;
    }
};

}  // namespace

ClauseProvenance builtin_clause_provenance() {
    return ClauseProvenance{{common::sha256_digest(kBuiltinClauseProvenanceText)}, true};
}

EncodedResult<std::string> role_atom_text(const rules::Atom& atom) {
    std::string text;
    bool variable_only = false;
    TW_TRY_STATUS(lib::guard_allocation("role-clause merge allocation failed",
                                        [&] { variable_only = append_variable_atom_text(text, atom); }));
    if (!variable_only) return common::fail(invariant("role-clause canonical atom is not variable-only"));
    return text;
}

void append_predicate_descriptor(std::string& out, const PredicateDescriptorFields& f) {
    rules::IrJsonWriter w(out);
    w.raw("{\"annotation\":[");
    for (size_t i = 0; i < f.annotation.size(); ++i) {
        if (i) w.raw(",");
        w.u64(f.annotation[i]);
    }
    w.raw("],\"argument_sorts\":[");
    for (size_t i = 0; i < f.argument_sorts.size(); ++i) {
        if (i) w.raw(",");
        w.string(rules::sort_word(f.argument_sorts[i]));
    }
    w.raw("],\"cardinality\":");
    w.optional_u32(f.cardinality);
    w.raw(",\"filler\":");
    if (f.filler == nullptr)
        w.raw("null");
    else
        w.hex_string(*f.filler);
    w.raw(",\"internal_key\":");
    if (f.internal_key)
        w.string(*f.internal_key);
    else
        w.raw("null");
    w.raw(",\"kind\":");
    w.string(rules::predicate_kind_word(f.kind));
    w.raw(",\"role_id\":");
    w.optional_u32(f.role_id);
    w.raw(",\"symbol_id\":");
    w.optional_u32(f.symbol_id);
    w.raw("}");
}

EncodedResult<std::string> role_clause_rule_key(std::span<const rules::Atom> body, std::span<const rules::Atom> head) {
    std::string text;
    bool variable_only = false;
    TW_TRY_STATUS(lib::guard_allocation("role-clause merge allocation failed",
                                        [&] { variable_only = append_variable_rule_key(text, body, head); }));
    if (!variable_only) return common::fail(invariant("role-clause canonical atom is not variable-only"));
    return text;
}

namespace {

// Room for one more source and `atoms` more atoms. Only sources the limits
// let through are made, and room for them was reserved, so this grows a
// list only when a caller builds its own.
EncodedStatus make_room(RoleClauseSources& clauses, uint64_t atoms) {
    if (clauses.clauses.size() == clauses.clauses.capacity()) {
        const uint64_t want = std::max<uint64_t>(4, uint64_t{clauses.clauses.size()} * 2);
        TW_TRY_STATUS(lib::reserve_exact(clauses.clauses, want, "role-clause allocation failed"));
    }
    if (clauses.atoms.capacity() - clauses.atoms.size() < atoms) {
        const uint64_t want = std::max<uint64_t>(uint64_t{clauses.atoms.size()} + atoms, uint64_t{clauses.atoms.size()} * 2);
        TW_TRY_STATUS(lib::reserve_exact(clauses.atoms, want, "role-clause allocation failed"));
    }
    return {};
}

void append_source(RoleClauseSources& clauses, uint32_t body_count, uint32_t head_count, uint32_t provenance) {
    RoleClauseSource& source = clauses.clauses.emplace_back();
    source.first_atom = clauses.atoms.size() - body_count - uint64_t{head_count};
    source.body_count = body_count;
    source.head_count = head_count;
    source.provenance = provenance;
}

// The variables of a binary role clause, body first, are numbered by first
// occurrence already: each new one carries the count of those before it.
// Gives that count, or nullopt where some variable does not.
std::optional<uint64_t> first_occurrence_count(const RoleAtom& body, const RoleAtom* head) {
    std::array<Variable, 4> seen{};
    uint64_t distinct = 0;
    const auto meet = [&](const Variable& v) {
        for (uint64_t i = 0; i < distinct; ++i)
            if (seen[i] == v) return true;
        if (v.index != distinct) return false;
        seen[distinct++] = v;
        return true;
    };
    for (const Variable& v : body.arguments)
        if (!meet(v)) return std::nullopt;
    if (head != nullptr)
        for (const Variable& v : head->arguments)
            if (!meet(v)) return std::nullopt;
    return distinct;
}

Atom general_atom(const RoleAtom& atom) {
    Atom out;
    out.predicate_id = atom.predicate_id;
    out.arguments.push_back(atom.arguments[0]);
    out.arguments.push_back(atom.arguments[1]);
    return out;
}

}  // namespace

EncodedResult<bool> canonicalize_role_clause(rules::AtomList&& body, rules::AtomList&& head, uint32_t provenance,
                                             RoleClauseSources& clauses, lib::CompileBudget& budget,
                                             const RoleClauseLimits& limits) {
    TW_TRY_ASSIGN(CanonicalClauseOutcome outcome,
                  canonicalize_variable_clause(body, head, limits.max_atoms, budget, kRoleClauseCanonicalWords));
    if (outcome.tautology) return false;
    if (body.size() > UINT32_MAX || head.size() > UINT32_MAX)
        return common::fail(limit("role-clause atom count overflowed"));
    TW_TRY_STATUS(make_room(clauses, uint64_t{body.size()} + head.size()));
    for (const AtomList* list : {&body, &head})
        for (const Atom& atom : *list) {
            const Variable* first = atom.arguments.size() == 2 ? std::get_if<Variable>(&atom.arguments[0]) : nullptr;
            const Variable* second = atom.arguments.size() == 2 ? std::get_if<Variable>(&atom.arguments[1]) : nullptr;
            if (first == nullptr || second == nullptr)
                return common::fail(invariant("role-clause atom lost variable-only shape"));
            clauses.atoms.push_back(role_atom(atom.predicate_id, *first, *second));
        }
    append_source(clauses, static_cast<uint32_t>(body.size()), static_cast<uint32_t>(head.size()), provenance);
    return true;
}

EncodedResult<bool> add_binary_role_clause(const RoleAtom& body, const RoleAtom* head, uint32_t provenance,
                                           RoleClauseSources& clauses, lib::CompileBudget& budget,
                                           const RoleClauseLimits& limits) {
    const std::optional<uint64_t> distinct = first_occurrence_count(body, head);
    if (!distinct) {
        AtomList general_body;
        AtomList general_head;
        general_body.push_back(general_atom(body));
        if (head != nullptr) general_head.push_back(general_atom(*head));
        return canonicalize_role_clause(std::move(general_body), std::move(general_head), provenance, clauses, budget,
                                        limits);
    }
    // canonicalize_variable_clause's charges for a clause whose sides hold
    // one atom at most and whose numbering keeps every index: the clause,
    // its atoms and argument indices, and the one pass that finds it in
    // canonical form already.
    const lib::BudgetStage& stage = *budget.stage;
    const uint64_t head_count = head != nullptr ? 1 : 0;
    const uint64_t atom_count = 1 + head_count;
    TW_TRY_STATUS(
        lib::check_named_limit(stage, atom_count, limits.max_atoms, kRoleClauseCanonicalWords.per_clause_atom_name));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, kCanonicalClauseBytes));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, atom_count * kCanonicalAtomBytes + kCanonicalAtomListBytes));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 2 * atom_count * kCanonicalVariableBytes));
    TW_TRY_STATUS(lib::charge_work(budget, 1 + *distinct + head_count));
    TW_TRY_ASSIGN(uint64_t map_bytes, lib::owned_bytes_of(stage, *distinct, kCanonicalVariableMapBytes));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, map_bytes));
    if (head != nullptr && *head == body) return false;
    TW_TRY_STATUS(make_room(clauses, atom_count));
    clauses.atoms.push_back(body);
    if (head != nullptr) clauses.atoms.push_back(*head);
    append_source(clauses, 1, static_cast<uint32_t>(head_count), provenance);
    return true;
}

EncodedStatus rank_role_provenances(RoleProvenancePool& pool) {
    const uint64_t n = pool.entries.size();
    if (n > UINT32_MAX) return common::fail(limit("role-clause provenance count overflowed"));
    for (const RoleProvenancePool::Entry& entry : pool.entries) {
        auto end = common::checked_add(entry.first_digest, entry.digest_count);
        if (!end || *end > pool.digests.size()) return common::fail(dangling("role-clause provenance digest"));
    }
    // Records of a leading word and an entry, ordered by that pair alone:
    // the leading word orders provenances that it tells apart, and where it
    // ties the provenances are nearly always one and the same, which one
    // pass over the run confirms. A run that holds different ones is put in
    // the full order then.
    std::vector<RankRecord> order;
    TW_TRY_STATUS(lib::reserve_exact(order, n, "role-clause provenance allocation failed"));
    for (uint64_t i = 0; i < n; ++i) order.push_back(rank_record(pool, static_cast<uint32_t>(i)));
    TW_TRY_STATUS(lib::guard_allocation("role-clause provenance allocation failed", [&] {
        std::vector<RankRecord> spare;
        sort_leading_words(order, spare);
    }));
    TW_TRY_STATUS(lib::guard_allocation("role-clause provenance allocation failed", [&] {
        pool.rank.assign(n, 0);
        pool.entry_of_rank.clear();
        pool.entry_of_rank.reserve(n);
    }));
    // Ranked run by run: a run of one provenance takes one rank without
    // being compared again; the entries of a mixed run, now in full order,
    // start a new rank wherever they differ from the one before.
    for (size_t start = 0; start < order.size();) {
        size_t end = start + 1;
        bool same = true;
        for (; end < order.size() && order[end].words[0] == order[start].words[0]; ++end)
            same = same && same_rank_records(pool, order[start], order[end]);
        if (!same) {
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(start);
            std::sort(first, first + static_cast<std::ptrdiff_t>(end - start),
                      [&pool](const RankRecord& a, const RankRecord& b) {
                          if (const auto c = compare_pool_entries(pool, a.entry, b.entry); c != 0) return c < 0;
                          return a.entry < b.entry;
                      });
        }
        for (size_t i = start; i < end; ++i) {
            const uint32_t entry = order[i].entry;
            if (i == start || (!same && !same_rank_records(pool, order[i - 1], order[i])))
                pool.entry_of_rank.push_back(entry);
            pool.rank[entry] = static_cast<uint32_t>(pool.entry_of_rank.size() - 1);
        }
        start = end;
    }
    return {};
}

EncodedStatus compile_role_characteristic_clauses(RoleClauseSources& clauses, RoleProvenancePool& pool,
                                                  const RoleCharacteristicClashes& clashes,
                                                  const ObjectPredicateIndex& object_predicates,
                                                  const DataPredicateIndex& data_predicates,
                                                  lib::CompileBudget& budget, const RoleClauseLimits& limits) {
    const std::vector<RoleCharacteristicClash>& input = clashes.clashes;
    TW_TRY_ASSIGN(uint64_t copy_bytes, lib::owned_bytes_of(*budget.stage, input.size(), kRoleClashSourceBytes));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, copy_bytes));
    std::vector<RoleCharacteristicClash> sorted;
    TW_TRY_STATUS(lib::guard_allocation("role-characteristic clause source allocation failed",
                                        [&] { sorted.assign(input.begin(), input.end()); }));
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(sorted.size())));
    std::sort(sorted.begin(), sorted.end(), ClashSortKey::less);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    const auto object_predicate_of = [&](uint64_t role) -> EncodedResult<uint32_t> {
        if (role >= object_predicates.size()) return common::fail(dangling("object role"));
        return object_predicates[role];
    };
    for (size_t start = 0; start < sorted.size();) {
        size_t end = start;
        if (pool.entries.size() >= UINT32_MAX) return common::fail(limit("role-clause provenance count overflowed"));
        const uint64_t first_digest = pool.digests.size();
        while (end < sorted.size() && ClashSortKey::same_run(sorted[start], sorted[end])) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            TW_TRY_STATUS(lib::charge_owned_bytes(budget, 32));
            TW_TRY_STATUS(lib::guard_allocation("role-characteristic provenance allocation failed",
                                                [&] { pool.digests.push_back(sorted[end].provenance_sha256); }));
            ++end;
        }
        const auto provenance = static_cast<uint32_t>(pool.entries.size());
        const RoleCharacteristicClash& clash = sorted[start];
        AtomList body;
        bool kept = false;
        switch (clash.kind) {
            case RoleCharacteristicKind::irreflexive_object: {
                TW_TRY_ASSIGN(uint32_t r, object_predicate_of(clash.first_role_id));
                TW_TRY_ASSIGN(kept, add_binary_role_clause(role_atom(r, object_var(0), object_var(0)), nullptr,
                                                           provenance, clauses, budget, limits));
                break;
            }
            case RoleCharacteristicKind::asymmetric_object: {
                TW_TRY_ASSIGN(uint32_t r, object_predicate_of(clash.first_role_id));
                body.push_back(binary_atom(r, object_variable(0), object_variable(1)));
                body.push_back(binary_atom(r, object_variable(1), object_variable(0)));
                break;
            }
            case RoleCharacteristicKind::disjoint_object: {
                if (!clash.second_role_id) return common::fail(dangling("role-characteristic second role"));
                TW_TRY_ASSIGN(uint32_t p, object_predicate_of(clash.first_role_id));
                TW_TRY_ASSIGN(uint32_t q, object_predicate_of(*clash.second_role_id));
                body.push_back(binary_atom(p, object_variable(0), object_variable(1)));
                body.push_back(binary_atom(q, object_variable(0), object_variable(1)));
                break;
            }
            case RoleCharacteristicKind::disjoint_data: {
                if (!clash.second_role_id) return common::fail(dangling("role-characteristic second role"));
                TW_TRY_ASSIGN(uint32_t d, data_predicate(data_predicates, clash.first_role_id));
                TW_TRY_ASSIGN(uint32_t e, data_predicate(data_predicates, *clash.second_role_id));
                body.push_back(binary_atom(d, object_variable(0), data_variable(1)));
                body.push_back(binary_atom(e, object_variable(0), data_variable(1)));
                break;
            }
            default:
                return common::fail(invariant("role-characteristic clash has the wrong arity"));
        }
        // Two body atoms may reorder: those take the general canonicalisation.
        if (!body.empty()) {
            TW_TRY_ASSIGN(kept, canonicalize_role_clause(std::move(body), {}, provenance, clauses, budget, limits));
        }
        TW_TRY_STATUS(lib::guard_allocation("role-characteristic provenance allocation failed", [&] {
            if (kept)
                pool.entries.push_back({first_digest, pool.digests.size() - first_digest, false});
            else
                pool.digests.resize(first_digest);
        }));
        start = end;
    }
    return {};
}

EncodedResult<rules::IdList> plan_role_join_order(const rules::AtomList& body,
                                                  std::span<const rules::Predicate> predicates,
                                                  lib::CompileBudget& budget) {
    return plan_variable_join_order(body, predicates, budget);
}

EncodedResult<std::vector<rules::DLClause>> finish_role_clauses(std::span<const MergedRoleClause> merged,
                                                                const RoleClauseSources& sources,
                                                                std::span<const uint32_t> provenance_ids,
                                                                uint64_t provenance_count,
                                                                std::span<const rules::Predicate> predicates,
                                                                lib::CompileBudget& budget,
                                                                const RoleClauseLimits& limits) {
    uint64_t atoms = 0;
    for (const MergedRoleClause& clause : merged) {
        if (clause.source == nullptr) return common::fail(invariant("role-clause merged clause lost its source"));
        const RoleClauseSource& source = *clause.source;
        auto sum = common::checked_add(atoms, uint64_t{source.body_count} + source.head_count);
        if (!sum) return common::fail(limit("role-clause atom count overflowed"));
        atoms = *sum;
        auto last = common::checked_add(source.first_atom, uint64_t{source.body_count} + source.head_count);
        if (!last || *last > sources.atoms.size())
            return common::fail(invariant("role-clause merged clause lost its source"));
        auto end = common::checked_add(clause.first_provenance, clause.provenance_count);
        if (!end || *end > provenance_ids.size())
            return common::fail(invariant("role-clause provenance IDs do not match the merged clauses"));
    }
    TW_TRY_STATUS(lib::check_named_limit(*budget.stage, atoms, limits.max_atoms, "atom count"));
    auto clause_bytes = common::checked_mul(uint64_t{merged.size()}, kRoleOutputClauseBytes);
    auto atom_bytes = common::checked_mul(atoms, kCanonicalAtomBytes);
    std::optional<uint64_t> bytes;
    if (clause_bytes && atom_bytes) bytes = common::checked_add(*clause_bytes, *atom_bytes);
    if (!bytes) return common::fail(limit("role-clause output overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *bytes));
    std::vector<rules::DLClause> out;
    TW_TRY_STATUS(lib::reserve_exact(out, merged.size(), "role-clause output allocation failed"));

    // The output's atoms, written from the source's.
    const auto write = [](rules::AtomList& list, std::span<const RoleAtom> atoms_of_side) {
        if (atoms_of_side.size() > 1) list.reserve(atoms_of_side.size());
        for (const RoleAtom& atom : atoms_of_side) {
            Atom& written = list.emplace_back();
            written.predicate_id = atom.predicate_id;
            written.arguments.push_back(atom.arguments[0]);
            written.arguments.push_back(atom.arguments[1]);
        }
    };
    // Charged as a search of the table for each provenance; the IDs come
    // from the ranking that built the table and are only checked here.
    const uint64_t lookup_units = provenance_count < 2 ? provenance_count : lib::ceil_log2(provenance_count);
    for (uint64_t i = 0; i < merged.size(); ++i) {
        if (i > UINT32_MAX) return common::fail(limit("role-clause ID exceeds u32"));
        const MergedRoleClause& clause = merged[i];
        const RoleClauseSource& source = *clause.source;
        // Built in place in the reserved room; a clause that fails leaves the
        // output unreturned.
        rules::DLClause& finished = out.emplace_back();
        finished.clause_id = static_cast<uint32_t>(i);
        TW_TRY_ASSIGN(uint64_t id_bytes, lib::owned_bytes_of(*budget.stage, clause.provenance_count, 4));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, id_bytes));
        TW_TRY_STATUS(lib::guard_allocation("clause provenance allocation failed",
                                            [&] { finished.provenance_ids.reserve(clause.provenance_count); }));
        for (uint64_t k = 0; k < clause.provenance_count; ++k) {
            TW_TRY_STATUS(lib::charge_work(budget, lookup_units));
            const uint32_t id = provenance_ids[clause.first_provenance + k];
            if (id >= provenance_count) return common::fail(invariant("role-clause provenance entry disappeared"));
            finished.provenance_ids.push_back(id);
        }
        write(finished.body, sources.body_of(source));
        write(finished.head, sources.head_of(source));
        TW_TRY_ASSIGN(rules::IdList order, plan_role_join_order(finished.body, predicates, budget));
        TW_TRY_ASSIGN(uint64_t order_bytes, lib::owned_bytes_of(*budget.stage, order.size(), 4));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, order_bytes));
        finished.join_order = std::move(order);
    }
    return out;
}

namespace {

Stage stage_of(const RoleClauseInputs& in, const rules::RoleModelIR* role_model, const RoleClauseLimits& limits) {
    return Stage{in.object_roles,
                 in.data_properties,
                 in.simple_inclusions,
                 in.data_inclusions,
                 in.complex_inclusions,
                 in.clashes,
                 role_model,
                 limits,
                 lib::CompileBudget{.stage = &lib::kRoleClauseStage, .work_limit = limits.max_work,
                                    .owned_byte_limit = limits.max_owned_bytes},
                 in.object_roles.symbols.values.size(),
                 in.data_properties.symbols.values.size(),
                 {},
                 {},
                 {},
                 {},
                 {},
                 {}};
}

EncodedResult<RoleClauseProgram> run_role_clauses(const RoleClauseInputs& in, const rules::RoleModelIR* role_model,
                                                  const RoleClauseLimits& limits) {
    auto run = [&]() -> EncodedResult<RoleClauseProgram> {
        Stage s = stage_of(in, role_model, limits);
        TW_TRY_STATUS(check_inputs(s));
        TW_TRY_STATUS(mark_retained(s));
        TW_TRY_STATUS(number_predicates(s));
        TW_TRY_STATUS(reserve_sources(s));
        const uint32_t builtins = add_pool_entry(s.pool, builtin_clause_provenance().source_sha256.front(), true);
        TW_TRY_STATUS(emit_sources(s, builtins));
        TW_TRY_STATUS(rank_role_provenances(s.pool));
        std::vector<uint32_t> provenance_ids;
        TW_TRY_ASSIGN(std::vector<MergedRoleClause> merged, merge_sources(s, provenance_ids));
        TW_TRY_ASSIGN(std::vector<rules::ProvenanceEntry> table, provenance_table(s, provenance_ids));
        TW_TRY_ASSIGN(std::vector<rules::DLClause> finished,
                      finish_role_clauses(merged, s.sources, provenance_ids, table.size(), s.predicates, s.budget,
                                          limits));
        RoleClauseProgram program;
        program.predicates = std::move(s.predicates);
        program.clauses = std::move(finished);
        program.provenance = std::move(table);
        program.work_units_used = s.budget.work;
        program.owned_bytes_used = s.budget.owned_bytes;
        program.max_manifest_bytes = limits.max_manifest_bytes;
        TW_TRY_STATUS(check_role_clause_output(program));
        return program;
    };
    // Working lists that cannot grow are reported by the step that grows
    // them; anything that still escapes is the stage's own allocation failure.
    EncodedResult<RoleClauseProgram> out = common::fail(limit("role-clause allocation failed"));
    TW_TRY_STATUS(lib::guard_allocation("role-clause allocation failed", [&] { out = run(); }));
    return out;
}

}  // namespace

EncodedResult<RoleClauseProgram> compile_role_clauses(const ObjectRoleSignature& object_roles,
                                                      const DataPropertySignature& data_properties,
                                                      std::span<const SimpleRoleInclusion> simple_inclusions,
                                                      std::span<const DataPropertyInclusion> data_inclusions,
                                                      std::span<const ComplexRoleInclusion> complex_inclusions,
                                                      const RoleCharacteristicClashes& clashes,
                                                      const rules::RoleModelIR& role_model,
                                                      const RoleClauseLimits& limits) {
    const RoleClauseInputs in{object_roles, data_properties, simple_inclusions, data_inclusions, complex_inclusions,
                              clashes};
    return run_role_clauses(in, &role_model, limits);
}

// ---- Output checks -----------------------------------------------------------

namespace {

// The atom checks, with each predicate's argument sorts from `sorts_of`.
template <class SortsOf>
EncodedStatus check_atoms_against(const rules::AtomList& atoms, uint64_t predicate_count, const SortsOf& sorts_of) {
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& atom = atoms[i];
        if (atom.predicate_id >= predicate_count) return common::fail(invariant("atom predicate ID is dangling"));
        const std::span<const rules::ProgramSort> sorts = sorts_of(atom.predicate_id);
        if (atom.arguments.size() != sorts.size()) return common::fail(invariant("role-clause atom arity is invalid"));
        for (size_t k = 0; k < atom.arguments.size(); ++k) {
            const auto* v = std::get_if<Variable>(&atom.arguments[k]);
            if (v == nullptr || v->sort != sorts[k])
                return common::fail(invariant("role-clause atom term sort is invalid"));
        }
        // Both atoms are variable-only by now, so the order is always known.
        if (i > 0 && compare_variable_atom_keys(atoms[i - 1], atom) != std::strong_ordering::less)
            return common::fail(invariant("role-clause atoms are not canonical"));
    }
    return {};
}

}  // namespace

EncodedStatus check_role_clause_atoms(const rules::AtomList& atoms, std::span<const rules::Predicate> predicates) {
    return check_atoms_against(atoms, predicates.size(), [&](uint32_t id) {
        return std::span<const rules::ProgramSort>(predicates[id].argument_sorts);
    });
}

namespace {

// A predicate's argument sorts, held in a table of a few bytes a predicate
// that stays in cache while every atom of the output is checked against it;
// the predicates themselves, with their sorts in lists of their own, would
// cost two reads from memory an atom. A predicate of more than two
// arguments is left to the list.
struct PredicateShape {
    uint8_t arity = 0;
    bool listed = false;  // more than two arguments: read the predicate
    std::array<rules::ProgramSort, 2> sorts{};
};

std::vector<PredicateShape> predicate_shapes(std::span<const rules::Predicate> predicates) {
    std::vector<PredicateShape> shapes(predicates.size());
    for (size_t i = 0; i < predicates.size(); ++i) {
        const auto& sorts = predicates[i].argument_sorts;
        PredicateShape& shape = shapes[i];
        if (sorts.size() > shape.sorts.size()) {
            shape.listed = true;
            continue;
        }
        shape.arity = static_cast<uint8_t>(sorts.size());
        for (size_t k = 0; k < sorts.size(); ++k) shape.sorts[k] = sorts[k];
    }
    return shapes;
}

// check_role_clause_atoms, with the sorts read from the shapes.
EncodedStatus check_role_clause_atoms_shaped(const rules::AtomList& atoms,
                                             std::span<const rules::Predicate> predicates,
                                             std::span<const PredicateShape> shapes) {
    return check_atoms_against(atoms, predicates.size(), [&](uint32_t id) {
        const PredicateShape& shape = shapes[id];
        if (shape.listed) return std::span<const rules::ProgramSort>(predicates[id].argument_sorts);
        return std::span<const rules::ProgramSort>(shape.sorts.data(), shape.arity);
    });
}

EncodedStatus check_role_clause_output_unguarded(const RoleClauseProgram& program) {
    for (size_t i = 0; i < program.predicates.size(); ++i) {
        const Predicate& p = program.predicates[i];
        if (p.predicate_id != i || (p.kind != PredicateKind::object_role && p.kind != PredicateKind::data_role) ||
            !p.role_id || !p.annotation.empty() || p.symbol_id || p.cardinality || p.filler_predicate_id ||
            p.internal_key)
            return common::fail(invariant("role-clause predicate output has an invalid shape"));
    }
    for (size_t j = 0; j < program.provenance.size(); ++j) {
        const rules::ProvenanceEntry& entry = program.provenance[j];
        if (entry.provenance_id != j || entry.source_sha256.empty())
            return common::fail(invariant("role-clause provenance output has an invalid shape"));
        if (j > 0) {
            const rules::ProvenanceEntry& before = program.provenance[j - 1];
            if (compare_clause_provenance(before.source_sha256, before.generated, entry.source_sha256,
                                          entry.generated) >= 0)
                return common::fail(invariant("role-clause provenance output is not canonical"));
        }
    }
    std::vector<uint32_t> order;  // reused: one list for every clause's join order
    const std::vector<PredicateShape> shapes = predicate_shapes(program.predicates);
    for (size_t j = 0; j < program.clauses.size(); ++j) {
        const rules::DLClause& clause = program.clauses[j];
        bool ids = clause.clause_id == j && !clause.body.empty() && !clause.provenance_ids.empty();
        for (size_t k = 0; ids && k < clause.provenance_ids.size(); ++k)
            ids = clause.provenance_ids[k] < program.provenance.size() &&
                  (k == 0 || clause.provenance_ids[k - 1] < clause.provenance_ids[k]);
        if (!ids) return common::fail(invariant("role-clause output has invalid IDs"));
        TW_TRY_STATUS(check_role_clause_atoms_shaped(clause.body, program.predicates, shapes));
        TW_TRY_STATUS(check_role_clause_atoms_shaped(clause.head, program.predicates, shapes));
        if (rules::clause_has_tautology(clause.body, clause.head))
            return common::fail(invariant("role-clause output contains a tautology"));
        if (clause.body.size() > UINT32_MAX) return common::fail(limit("role-clause body length exceeds u32"));
        bool permutation = clause.join_order.size() == clause.body.size();
        if (permutation && clause.join_order.size() <= 64) {
            // Short orders (nearly all) are checked against a mask of the
            // positions met; longer ones by a sorted copy.
            uint64_t met = 0;
            for (uint32_t k : clause.join_order) {
                permutation = permutation && k < clause.join_order.size() && (met >> k & 1) == 0;
                if (permutation) met |= uint64_t{1} << k;
            }
        } else if (permutation) {
            order.assign(clause.join_order.begin(), clause.join_order.end());
            std::sort(order.begin(), order.end());
            for (size_t k = 0; permutation && k < order.size(); ++k) permutation = order[k] == k;
        }
        if (!permutation) return common::fail(invariant("role-clause join order is not a permutation"));
        if (j > 0) {
            // The clause before passed the atom checks above as well.
            const rules::DLClause& before = program.clauses[j - 1];
            if (compare_variable_rule_keys(before.body, before.head, clause.body, clause.head) !=
                std::strong_ordering::less)
                return common::fail(invariant("role-clause output is not canonically ordered"));
        }
    }
    return {};
}

}  // namespace

EncodedStatus check_role_clause_output(const RoleClauseProgram& program) {
    // The check sorts a copy of each join order; when even that cannot be
    // had, the program is reported as unchecked rather than let the failure
    // escape.
    EncodedStatus status;
    TW_TRY_STATUS(lib::guard_allocation("role-clause output allocation failed",
                                        [&] { status = check_role_clause_output_unguarded(program); }));
    return status;
}

}  // namespace tarnwick::encoded::roles
