// The merge of the named-class programs of all slices into one program, as
// if a single compile had seen the whole ontology: the six symbol domains
// are united by key and renumbered densely, the declared entities,
// signatures, literal mappings, nominal bindings and defined datatypes are
// carried into the merged identifiers, every item of every slice is
// remapped and collected again (an axiom stated in several slices becomes
// one record with every slice's provenance), and the emission stages of
// the slice driver run once more over the merged records.
//
// The merge starts its budget with what the slices already spent, so the
// limits bound the whole compile, not each part of it. Any disagreement
// between slices about one key is an invariant error.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/named_classes/emission/named_class_program.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/simple_roles.hpp"

namespace tarnwick::encoded::named_classes::merge {

// One symbol domain of all slices: the merged symbols, and per slice the
// map from its identifiers to the merged ones.
struct MergedSymbolDomain {
    rules::SymbolDomain domain;
    std::vector<std::vector<uint32_t>> slice_maps;
};

EncodedResult<MergedSymbolDomain> merge_symbol_domain(std::span<const rules::SymbolDomain* const> slices,
                                                      rules::SymbolDomainKind kind, uint64_t limit,
                                                      std::string_view label, NamedClassBudget& budget);

EncodedResult<std::vector<domains::ClassSignatureEntry>> merge_class_signatures(
    std::span<const emission::NamedClassProgram* const> slices, const MergedSymbolDomain& entities,
    const MergedSymbolDomain& classes, NamedClassBudget& budget);

EncodedResult<std::vector<ObjectNominalBinding>> merge_object_nominal_bindings(
    std::span<const emission::NamedClassProgram* const> slices, const MergedSymbolDomain& classes,
    const MergedSymbolDomain& individuals, NamedClassBudget& budget);

// One slice as the merge reads it: its program, the work and owned bytes
// its symbol extraction spent, and its role signatures. A caller done with
// the program may also lend it as `spent`: a merge of that one slice then
// takes the emitted lists it keeps instead of copying them.
struct NamedClassSliceInput {
    const emission::NamedClassProgram* program = nullptr;
    uint64_t symbol_work = 0;
    uint64_t symbol_owned_bytes = 0;
    const roles::ObjectRoleSignature* objects = nullptr;
    const roles::DataPropertySignature* data = nullptr;
    emission::NamedClassProgram* spent = nullptr;  // null, or the same program as `program`
    // The slice's own object-role inclusions, when it has them.
    const roles::SimpleRoleInclusions* simple = nullptr;
};

EncodedResult<emission::NamedClassProgram> merge_named_class_slices(std::span<const NamedClassSliceInput> slices,
                                                                    const roles::ObjectRoleSignature& merged_objects,
                                                                    const roles::DataPropertySignature& merged_data,
                                                                    const NamedClassLimits& limits);

}  // namespace tarnwick::encoded::named_classes::merge
