// Role and property manifests. A failed allocation while writing is the
// family's serialisation failure, as any other writer failure is.
#include "encoded/slices/role_manifests.hpp"

#include <algorithm>
#include <numeric>
#include <span>
#include <type_traits>

#include "common/allocation_failure.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/manifest_records.hpp"
#include "encoded/slices/manifest.hpp"
#include "encoded/slices/program_manifest_records.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::slices {

namespace {

// Runs `body` on the writer of a fresh `ManifestText`, then finishes the text under `byte_limit`.
// The body may return nothing or a status; a failed status is replaced by the serialisation
// failure named after `label`, so the writer's own error does not reach the caller.
template <class Body>
lib::EncodedResult<std::string> write_family(std::string_view label, std::string_view family, uint64_t byte_limit,
                                             Body&& body) {
    // The try covers the construction of the text, the body and the finish, so an allocation that
    // fails in one of them becomes a result instead of escaping as an exception.
    try {
        ManifestText text(label, family);
        // `decltype` inspects the type of the call without making it, so the body runs once, in
        // whichever branch is compiled. A void body has no status, and `.ok()` on it would not
        // compile.
        if constexpr (std::is_void_v<decltype(body(text.writer()))>) {
            body(text.writer());
        } else if (!body(text.writer()).ok()) {
            // The record writers' own failure (a dense set past 32 bits) is
            // the family's serialisation failure.
            return common::fail(manifest_serialization_failed(label));
        }
        // The text is given up as an rvalue and cannot be written to afterwards. The byte limit is
        // passed here, so the bodies do not have to track size themselves.
        return std::move(text).finish(byte_limit);
    } catch (const std::exception& thrown) {
        // Other exceptions are rethrown, since reporting them as a serialisation failure would
        // hide their cause.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(manifest_serialization_failed(label));
    }
}

void write_symbols(json::Writer& w, std::string_view key, const rules::SymbolDomain& domain) {
    write_symbol_domain_json(w, key, domain);
}

void write_ids(json::Writer& w, std::span<const uint32_t> ids) { write_id_array_json(w, ids); }

// Writes an array of arrays in stored order. An empty inner list still takes its place, so
// positions match list indices: the lists (0, 2), () and (1) give [[0,2],[],[1]].
void write_id_lists(json::Writer& w, std::string_view key, std::span<const std::vector<uint32_t>> lists) {
    w.key(key);
    w.begin_array();
    for (const std::vector<uint32_t>& ids : lists) write_ids(w, ids);
    w.end_array();
}

// Appends both the key and its value, so it must be called inside an open object and between
// complete members.
void write_provenance(json::Writer& w, const common::Sha256Digest& digest) {
    w.key("provenance_sha256");
    write_manifest_digest(w, digest);
}

}  // namespace

// Maps a kind to its word in the manifest. The switch has no default, so a compiler that warns
// about unhandled enumerators can point to a new kind that still needs a word.
const char* role_characteristic_kind_name(roles::RoleCharacteristicKind kind) {
    switch (kind) {
        case roles::RoleCharacteristicKind::disjoint_object:
            return "disjoint_object";
        case roles::RoleCharacteristicKind::irreflexive_object:
            return "irreflexive_object";
        case roles::RoleCharacteristicKind::asymmetric_object:
            return "asymmetric_object";
        case roles::RoleCharacteristicKind::disjoint_data:
            return "disjoint_data";
    }
    // Reached only when the value matches none of the cases; `write_role_characteristic_manifest`
    // tests for this null before it writes.
    return nullptr;
}

// A signature that fails its domain check returns that error before any text is started. Members
// appear in the order of the writer calls, so moving a call changes the manifest's bytes and any
// digest taken over them.
lib::EncodedResult<std::string> write_object_role_manifest(const roles::ObjectRoleSignature& signature) {
    TW_TRY_STATUS(roles::check_object_role_domain(signature));
    return write_family("object-role manifest", "object_role_signature", signature.manifest_byte_limit,
                        [&](json::Writer& w) {
                            write_symbols(w, "object_role_symbols", signature.symbols);
                            w.key("inverse_role_ids");
                            write_ids(w, signature.inverse_role_ids);
                            w.key("top_object_role_id");
                            w.u64_value(signature.top_object_role_id);
                            w.key("bottom_object_role_id");
                            w.u64_value(signature.bottom_object_role_id);
                        });
}

// Takes the same path as the object-role signature, but has no inverse list: only the symbols and
// the top and bottom ids are written.
lib::EncodedResult<std::string> write_data_property_manifest(const roles::DataPropertySignature& signature) {
    TW_TRY_STATUS(roles::check_data_property_domain(signature));
    return write_family("data-property manifest", "data_property_signature", signature.manifest_byte_limit,
                        [&](json::Writer& w) {
                            write_symbols(w, "data_property_symbols", signature.symbols);
                            w.key("top_data_property_id");
                            w.u64_value(signature.top_data_property_id);
                            w.key("bottom_data_property_id");
                            w.u64_value(signature.bottom_data_property_id);
                        });
}

// Writes the root count, then one object per inclusion. Nothing is sorted or merged here, so the
// order of `data_inclusions` decides the bytes. Without inclusions the array is still written,
// empty.
lib::EncodedResult<std::string> write_data_property_inclusions_manifest(const roles::DataPropertyInclusions& result) {
    TW_TRY_STATUS(roles::check_data_property_inclusion_output(result));
    return write_family("data-property inclusion manifest", "data_property_inclusions", result.manifest_byte_limit,
                        [&](json::Writer& w) {
                            w.key("compiled_roots");
                            w.u64_value(result.compiled_roots);
                            w.key("data_inclusions");
                            w.begin_array();
                            for (const roles::DataPropertyInclusion& inclusion : result.data_inclusions) {
                                w.begin_object();
                                w.key("sub_property_id");
                                w.u64_value(inclusion.sub_property_id);
                                w.key("super_property_id");
                                w.u64_value(inclusion.super_property_id);
                                write_provenance(w, inclusion.provenance_sha256);
                                w.key("builtin");
                                w.bool_value(inclusion.builtin);
                                w.end_object();
                            }
                            w.end_array();
                        });
}

// Has the shape of the data-property inclusion manifest, with role ids in place of property ids.
// `builtin` is written whether true or false, so the records do not differ in their members.
lib::EncodedResult<std::string> write_simple_role_manifest(const roles::SimpleRoleInclusions& result) {
    TW_TRY_STATUS(roles::check_simple_role_output(result));
    return write_family("simple-role manifest", "simple_object_role_inclusions", result.manifest_byte_limit,
                        [&](json::Writer& w) {
                            w.key("compiled_roots");
                            w.u64_value(result.compiled_roots);
                            w.key("simple_inclusions");
                            w.begin_array();
                            for (const roles::SimpleRoleInclusion& inclusion : result.simple_inclusions) {
                                w.begin_object();
                                w.key("sub_role_id");
                                w.u64_value(inclusion.sub_role_id);
                                w.key("super_role_id");
                                w.u64_value(inclusion.super_role_id);
                                write_provenance(w, inclusion.provenance_sha256);
                                w.key("builtin");
                                w.bool_value(inclusion.builtin);
                                w.end_object();
                            }
                            w.end_array();
                        });
}

// The left side of these inclusions is a chain, so it is written as an id list where the simple
// manifest has a single `sub_role_id`. The flag also differs: `inverse_generated` stands where the
// simple manifest has `builtin`.
lib::EncodedResult<std::string> write_complex_role_manifest(const roles::ComplexRoleInclusions& result) {
    TW_TRY_STATUS(roles::check_complex_role_output(result));
    return write_family("complex-role manifest", "complex_object_role_inclusions", result.manifest_byte_limit,
                        [&](json::Writer& w) {
                            w.key("compiled_roots");
                            w.u64_value(result.compiled_roots);
                            w.key("complex_inclusions");
                            w.begin_array();
                            for (const roles::ComplexRoleInclusion& inclusion : result.complex_inclusions) {
                                w.begin_object();
                                w.key("chain_role_ids");
                                // The chain must keep its stored order, because composing roles
                                // depends on it: 3 followed by 5 is written [3,5] and is a
                                // different inclusion from [5,3].
                                write_ids(w, inclusion.chain_role_ids);
                                w.key("super_role_id");
                                w.u64_value(inclusion.super_role_id);
                                write_provenance(w, inclusion.provenance_sha256);
                                w.key("inverse_generated");
                                w.bool_value(inclusion.inverse_generated);
                                w.end_object();
                            }
                            w.end_array();
                        });
}

// Goes over the clashes twice, first to make sure each kind has a word and then to write them. The
// root counts, compiled and deferred, are copied from the result and not recomputed from the
// clashes.
lib::EncodedResult<std::string> write_role_characteristic_manifest(const roles::RoleCharacteristicClashes& result) {
    TW_TRY_STATUS(roles::check_role_characteristic_output(result));
    // The writing body returns nothing and cannot report a failure from inside its loop. Finding a
    // kind without a word here keeps a null pointer from reaching `string_value`.
    for (const roles::RoleCharacteristicClash& clash : result.clashes)
        if (role_characteristic_kind_name(clash.kind) == nullptr)
            return common::fail(manifest_serialization_failed("role-characteristic manifest"));
    return write_family("role-characteristic manifest", "role_characteristic_clashes", result.manifest_byte_limit,
                        [&](json::Writer& w) {
                            w.key("compiled_roots");
                            w.u64_value(result.compiled_roots);
                            w.key("deferred_roots");
                            w.u64_value(result.deferred_roots);
                            w.key("clashes");
                            w.begin_array();
                            for (const roles::RoleCharacteristicClash& clash : result.clashes) {
                                w.begin_object();
                                w.key("kind");
                                w.string_value(role_characteristic_kind_name(clash.kind));
                                w.key("first_role_id");
                                w.u64_value(clash.first_role_id);
                                w.key("second_role_id");
                                // A clash without a second role gets null instead of losing the
                                // member. The optional itself is tested, so role id 0 is still
                                // written as 0.
                                if (clash.second_role_id)
                                    w.u64_value(*clash.second_role_id);
                                else
                                    w.null_value();
                                write_provenance(w, clash.provenance_sha256);
                                w.end_object();
                            }
                            w.end_array();
                        });
}

// The property count given to the check is the length of the hierarchy's own
// `data_component_by_property`, because no signature is passed in to supply it.
lib::EncodedResult<std::string> write_data_property_hierarchy_manifest(const roles::DataPropertyHierarchy& hierarchy) {
    TW_TRY_STATUS(roles::check_data_property_hierarchy_output(hierarchy, hierarchy.data_component_by_property.size()));
    // The body's return type is spelled out because `return {}` gives the compiler nothing to
    // deduce it from. Being a status and not void, it selects the branch of `write_family` that
    // tests for failure.
    return write_family("data-property hierarchy manifest", "data_property_hierarchy", hierarchy.manifest_byte_limit,
                        [&](json::Writer& w) -> lib::EncodedStatus {
                            write_id_lists(w, "data_components", hierarchy.data_components);
                            w.key("data_component_by_property");
                            write_ids(w, hierarchy.data_component_by_property);
                            // Writing the closure sets can fail partway through the object.
                            // Returning at once lets `write_family` drop the partial text and
                            // report its serialisation failure.
                            TW_TRY_STATUS(permanent_program::write_closure_sets_json(w, "data_super_components",
                                                                                     hierarchy.data_super_components));
                            w.key("top_component_id");
                            w.u64_value(hierarchy.top_component_id);
                            w.key("bottom_component_id");
                            w.u64_value(hierarchy.bottom_component_id);
                            return {};
                        });
}

// Mirrors the data-property hierarchy, with the inverse component ids added after the closure
// sets. The role count for the check is likewise taken from the hierarchy's own map,
// `object_component_by_role`.
lib::EncodedResult<std::string> write_object_role_hierarchy_manifest(const roles::ObjectRoleHierarchy& hierarchy) {
    TW_TRY_STATUS(roles::check_object_role_hierarchy_output(hierarchy, hierarchy.object_component_by_role.size()));
    return write_family("object-role hierarchy manifest", "object_role_hierarchy", hierarchy.manifest_byte_limit,
                        [&](json::Writer& w) -> lib::EncodedStatus {
                            write_id_lists(w, "object_components", hierarchy.object_components);
                            w.key("object_component_by_role");
                            write_ids(w, hierarchy.object_component_by_role);
                            // As with the data-property closure, a failure here ends the body
                            // early, so the members below are not written and no text is returned.
                            TW_TRY_STATUS(permanent_program::write_closure_sets_json(
                                w, "object_super_components", hierarchy.object_super_components));
                            w.key("inverse_component_ids");
                            write_ids(w, hierarchy.inverse_component_ids);
                            w.key("top_component_id");
                            w.u64_value(hierarchy.top_component_id);
                            w.key("bottom_component_id");
                            w.u64_value(hierarchy.bottom_component_id);
                            return {};
                        });
}

// Regularity violations are content here, not failures: a result that has them is still written if
// it passes the output check. Without violations the first member is an empty array, and the
// dependencies and non-simple components follow as usual.
lib::EncodedResult<std::string> write_object_role_semantics_manifest(const roles::ObjectRoleSemantics& semantics) {
    TW_TRY_STATUS(roles::check_role_semantics_output(semantics, semantics.role_count, semantics.component_count));
    return write_family("object-role semantics manifest", "object_role_semantics", semantics.max_manifest_bytes,
                        [&](json::Writer& w) {
                            w.key("regularity_violations");
                            w.begin_array();
                            for (const roles::RegularityViolation& v : semantics.regularity_violations) {
                                w.begin_object();
                                w.key("code");
                                // The code goes out as text and not as its enumerator's number, so
                                // renumbering the enumerators would not by itself change the
                                // manifest.
                                w.string_value(roles::regularity_code_text(v.code));
                                w.key("message");
                                w.string_value(v.message);
                                w.key("super_role_id");
                                w.u64_value(v.super_role_id);
                                w.key("chain_role_ids");
                                write_ids(w, v.chain_role_ids);
                                write_provenance(w, v.provenance_sha256);
                                w.key("position");
                                // Presence is tested, not the value, so position 0 is written as 0
                                // and only an absent position becomes null.
                                if (v.position)
                                    w.u64_value(*v.position);
                                else
                                    w.null_value();
                                w.key("component_cycle");
                                write_ids(w, v.component_cycle);
                                w.end_object();
                            }
                            w.end_array();
                            write_id_lists(w, "dependencies", semantics.dependencies);
                            w.key("non_simple_components");
                            write_ids(w, semantics.non_simple_components);
                        });
}

// Writes one object per automaton. The transitions keep the order they have in the automaton,
// unlike in `write_role_model_manifest`, which sorts them first, so whoever builds the automata
// settles the bytes.
lib::EncodedResult<std::string> write_object_role_automata_manifest(const roles::ObjectRoleAutomata& automata) {
    TW_TRY_STATUS(roles::check_role_automata_output(automata));
    return write_family("object-role automata manifest", "object_role_automata", automata.max_manifest_bytes,
                        [&](json::Writer& w) {
                            w.key("automata");
                            w.begin_array();
                            for (const roles::ObjectRoleAutomaton& a : automata.automata) {
                                w.begin_object();
                                w.key("target_component_id");
                                w.u64_value(a.target_component_id);
                                w.key("state_count");
                                w.u64_value(a.state_count);
                                w.key("initial_state");
                                w.u64_value(a.initial_state);
                                w.key("final_states");
                                write_ids(w, a.final_states);
                                w.key("transitions");
                                w.begin_array();
                                for (const roles::RoleAutomatonTransition& t : a.transitions) {
                                    // A transition is a bare triple read by position: source,
                                    // role, target. Going from state 0 to 2 on role 5 gives
                                    // [0,5,2]; without a role it gives [0,null,2], where the null
                                    // keeps the target in third place.
                                    w.begin_array();
                                    w.u64_value(t.source_state);
                                    if (t.role_id)
                                        w.u64_value(*t.role_id);
                                    else
                                        w.null_value();
                                    w.u64_value(t.target_state);
                                    w.end_array();
                                }
                                w.end_array();
                                w.end_object();
                            }
                            w.end_array();
                        });
}


// Writes predicates, clauses and provenance through the shared record writers. Converting the
// clause atoms allocates vectors inside the body, so a failed allocation there is also caught by
// `write_family`.
lib::EncodedResult<std::string> write_role_clause_manifest(const roles::RoleClauseProgram& program) {
    TW_TRY_STATUS(roles::check_role_clause_output(program));
    constexpr std::string_view kLabel = "role-clause manifest";
    // Held in a variable and not returned directly, because the error's message is compared below.
    // The comparison needs the exact wording that `write_family` reports for this label, so the
    // two must be changed together.
    auto text = write_family(kLabel, "role_graph_clauses", program.max_manifest_bytes, [&](json::Writer& w) {
        write_predicate_records_json(w, program.predicates);
        write_clause_records_json(w, program.clauses);
        write_provenance_records_json(w, program.provenance);
    });
    // This family's serialisation failure has its own wording.
    if (!text.ok() && text.error().message == std::string(kLabel) + " serialization failed")
        return common::fail(lib::encoded_invariant_error("role-clause serialization failed"));
    // Finished text, and failures with another message, go back unchanged.
    return text;
}

// Does not use `write_family`: the whole text comes from `IrJsonWriter`, which is given a
// transition order for each automaton. The steps are to check the model, bound the memory for the
// orders, build and sort them, then write and measure the text. The model is const and its
// transitions stay where they are; only index lists are sorted.
lib::EncodedResult<std::string> write_role_model_manifest(const roles::FrozenRoleModel& frozen) {
    const rules::RoleModelIR& model = frozen.role_model;
    TW_TRY_STATUS(roles::check_role_model_canonical(model, frozen.component_count));
    // The order lists are bounded by the manifest they serve before any is
    // allocated.
    uint64_t transitions = 0;
    // Sums the transitions of all automata with a checked addition, since a wrapped total would
    // let an oversized workspace pass the limit below.
    for (const rules::RoleAutomatonIR& automaton : model.automata)
        if (__builtin_add_overflow(transitions, static_cast<uint64_t>(automaton.transitions.size()), &transitions))
            return common::fail(lib::encoded_resource_limit_error("role-model manifest transition count overflowed"));
    uint64_t workspace = 0, automata_bytes = 0;
    // Charges 8 bytes per transition and 24 per automaton, with each product and the sum checked
    // for overflow. Three automata with 10 transitions in all cost 80 + 72 = 152 bytes.
    if (__builtin_mul_overflow(transitions, uint64_t{8}, &workspace) ||
        __builtin_mul_overflow(static_cast<uint64_t>(model.automata.size()), uint64_t{24}, &automata_bytes) ||
        __builtin_add_overflow(workspace, automata_bytes, &workspace))
        return common::fail(lib::encoded_resource_limit_error("role-model manifest workspace overflowed"));
    // The manifest's byte limit serves as the bound for the order lists too. A workspace equal to
    // the limit passes: 152 bytes fit a limit of 152 but not one of 151.
    if (workspace > frozen.max_manifest_bytes)
        return common::fail(lib::encoded_resource_limit_error("role-model manifest workspace exceeds its byte limit"));
    std::vector<std::vector<size_t>> orders;
    try {
        // Reserving one place per automaton means the `push_back` at the end of the loop below
        // does not reallocate. That call stands outside the try blocks, so a failed allocation
        // there would escape as an exception.
        orders.reserve(model.automata.size());
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_resource_limit_error("role-model manifest order allocation failed"));
    }
    for (const rules::RoleAutomatonIR& automaton : model.automata) {
        std::vector<size_t> order;
        try {
            // Sized in one allocation inside its own try, so the fill and the sort that follow
            // work in place. An automaton without transitions gets an empty order.
            order.resize(automaton.transitions.size());
        } catch (const std::exception& thrown) {
            if (!common::is_allocation_failure(thrown)) throw;
            return common::fail(
                lib::encoded_resource_limit_error("role-model manifest transition-order allocation failed"));
        }
        // Starts from the identity order 0, 1, 2 and so on; the sort then permutes these indices.
        std::iota(order.begin(), order.end(), size_t{0});
        // Labelled transitions first by role, the unlabelled after them; then
        // source and target.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // Once both sides agree on having a role, two absent roles compare equal, so the
            // dereferences are reached only when both are present. Transitions written as (source,
            // role, target), (1, none, 2), (0, 7, 1) and (3, 4, 0), give the order 2, 1, 0.
            const rules::RoleTransitionIR& x = automaton.transitions[a];
            const rules::RoleTransitionIR& y = automaton.transitions[b];
            if (x.role_id.has_value() != y.role_id.has_value()) return x.role_id.has_value();
            if (x.role_id != y.role_id) return *x.role_id < *y.role_id;
            if (x.source_state != y.source_state) return x.source_state < y.source_state;
            return x.target_state < y.target_state;
        });
        // Pushed for empty automata as well, so entry k of `orders` belongs to automaton k. The
        // writer is handed the two lists side by side and needs them to line up.
        orders.push_back(std::move(order));
    }
    // From here on a failed allocation is reported as an invariant error for serialisation,
    // whereas the order lists above report theirs as a resource limit.
    try {
        std::string out;
        rules::IrJsonWriter writer(out);
        writer.role_model(model, orders);
        // The text in `out` counts as complete only after `finish` succeeds, so this test comes
        // before the size is measured.
        if (!writer.finish().ok()) return common::fail(lib::encoded_invariant_error("role-model serialization failed"));
        // The workspace check covered only the order lists; the text itself is measured here,
        // after it has been built in full. A text of exactly the limit is accepted.
        if (static_cast<uint64_t>(out.size()) > frozen.max_manifest_bytes)
            return common::fail(lib::encoded_resource_limit_error("role-model manifest exceeds its byte limit"));
        return out;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_invariant_error("role-model serialization failed"));
    }
}

}  // namespace tarnwick::encoded::slices
