// The slice program: an encoded ontology cut into slices compiled into the
// merged results permanent-program assembly takes in. Every slice's symbol
// transaction first, then (when the caller asked for them) the merged
// source fingerprints, then each slice on its own (object roles, data
// properties, data inclusions, simple and complex roles, role
// characteristics, named classes) under one shared source budget, then the
// thirteen merged stages under a program budget of their own.
//
// It is one body over two policies. The view policy says how columns and
// maps are read: contiguous retained bytes (`ByteView`, no interpreter lock)
// or Python's item protocol (`py::ItemView`, compiled beside it in
// src/py). The hook policy says what happens at each named site; see
// `SliceProgramHook` below. Session construction runs it with its compile
// checkpoints; the probes with theirs.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/fingerprints.hpp"
#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_automata.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "encoded/roles/role_model.hpp"
#include "encoded/roles/role_semantics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/slices/slice_symbols.hpp"
#include "encoded/symbols/transaction.hpp"
#include "encoded/validation.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::slices {

// ---- Limits -------------------------------------------------------------------

inline constexpr uint64_t kSliceProgramSliceLimit = 32769;
inline constexpr uint64_t kSliceProgramOwnedBytes = common::kStageOwnedBytes;  // L when the caller gives none
inline constexpr uint64_t kSliceProgramWorkLimit = common::kStageWork;
inline constexpr uint64_t kSliceProgramManifestBytes = common::kManifestBytes;
inline constexpr uint64_t kSliceProgramDepthLimit = 512;
inline constexpr uint64_t kSliceProgramScopeMapLimit = 32;
inline constexpr EncodedViewLimits kSliceProgramViewLimits{};
// What the fingerprint budget charges for keeping every symbol record and
// one contribution entry per slice alive across the fingerprint pass.
inline constexpr uint64_t kRetainedSymbolRecordBytes = 176;
inline constexpr uint64_t kFingerprintContributionEntryBytes = 160;

// ---- Hooks --------------------------------------------------------------------

// A hook is called at every named site of the program and of the symbol
// transaction, in program order, with the site's phase name:
//
//     lib::NativeStatus operator()(std::string_view phase);
//
// Its error ends the program unchanged. A hook that may also run the
// fingerprint stages (which count their own checkpoints through a compile
// checkpoint context) exposes that context as a public member
//
//     lib::CompileCheckpointContext* context;
//
// A deferred fingerprint request given with a hook without one is refused
// as a broken invariant: only session construction asks for fingerprints.
//
// The symbol transaction is instantiated per view and hook
// (slice_symbols.hpp); a new hook needs its instance there.
template <class Hook>
concept SliceProgramHook = requires(Hook& hook, std::string_view phase) {
    { hook(phase) } -> std::same_as<lib::NativeStatus>;
};

template <class Hook>
concept FingerprintingHook = SliceProgramHook<Hook> && requires(Hook& hook) {
    { hook.context } -> std::convertible_to<lib::CompileCheckpointContext*>;
};

// Session construction's hook: every site is a numbered compile checkpoint
// of the construction's one context.
using SessionHook = SessionCheckpoint;

// ---- Arguments and result -----------------------------------------------------

// What the program reads of the caller's deferred fingerprint request: the
// structural context and whether the structural fingerprint aliases the
// overlay anchor.
struct SliceFingerprintRequest {
    DeferredStructuralContext context;
    bool overlay_anchor_alias = false;
};

template <class View>
struct SliceProgramArguments {
    std::span<const symbols::EncodedSlice<View>> slices;
    // The namespace of generated definitions when no fingerprints are asked
    // for (session construction passes the metadata's logical fingerprint).
    named_classes::DefinitionNamespace explicit_namespace;
    const SliceFingerprintRequest* fingerprints = nullptr;
    std::optional<uint64_t> max_owned_bytes;  // L; absent gives 536,870,912
};

struct SliceProgramOutput {
    named_classes::emission::NamedClassProgram named_classes;
    roles::ObjectRoleSignature object_roles;
    roles::DataPropertySignature data_properties;
    roles::DataPropertyInclusions data_inclusions;
    roles::DataPropertyHierarchy data_hierarchy;
    roles::SimpleRoleInclusions simple_roles;
    roles::ComplexRoleInclusions complex_roles;
    roles::RoleCharacteristicClashes role_characteristics;
    roles::ObjectRoleHierarchy object_hierarchy;
    roles::ObjectRoleSemantics role_semantics;
    roles::ObjectRoleAutomata role_automata;
    roles::FrozenRoleModel role_model;
    roles::RoleClauseProgram role_clauses;
    // Present exactly when a deferred fingerprint request was given; the
    // logical fingerprint is then the namespace every slice's named classes
    // were compiled under.
    std::optional<MergedFingerprints> fingerprints;
};

// What assembly takes of the output; the rest is dropped with it. Roots the
// role-characteristic stages deferred count as roots left uncompiled.
permanent_program::PermanentProgramInput permanent_program_input(SliceProgramOutput&& output);

// ---- The program --------------------------------------------------------------

template <class View, class Hook>
    requires SliceProgramHook<Hook>
lib::NativeResult<SliceProgramOutput> compile_slice_program(const SliceProgramArguments<View>& arguments, Hook& hook);

// The session instance over retained bytes; the item view's is
// `compile_slice_program_session_py_items` in src/py.
lib::NativeResult<SliceProgramOutput> compile_slice_program_session_bytes(
    const SliceProgramArguments<ByteView>& arguments, lib::CompileCheckpointContext& checkpoints);

}  // namespace tarnwick::encoded::slices

#include "encoded/slices/slice_program_impl.hpp"
