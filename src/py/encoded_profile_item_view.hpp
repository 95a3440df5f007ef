// The profile check through the item view: the four walks that read the
// columns element by element with the interpreter lock held, and the item
// view's instances of the profile readers, compiled once here.
#pragma once

#include "encoded/profile/hooks.hpp"
#include "encoded/profile/nodes/node_readers.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::py {

using SessionItemsWalk = encoded::profile::ProfileWalk<ItemView, encoded::profile::SessionProfileHook>;
using ProfileManifestWalk = encoded::profile::ProfileWalk<ItemView, encoded::profile::CancellableProfileHook>;
using SlicesManifestWalk = encoded::profile::ProfileWalk<ItemView, encoded::profile::CancellableProfileHook>;
using DebugCancelWalk = encoded::profile::ProfileWalk<ItemView, encoded::profile::DebugCancelProfileHook>;

}  // namespace tarnwick::py

namespace tarnwick::encoded::profile::nodes {

// Each entry is an explicit instantiation for py::ItemView, and `prefix` is pasted before every
// `template` keyword: `extern` gives declarations, an empty argument gives the definitions.
// Keeping both forms in one list means a reader added here is declared and compiled together. The
// signatures must match the primary templates exactly, or the instantiation does not compile. The
// last entry has no semicolon because the use supplies it. The names are unqualified, so the macro
// has to be expanded inside the nodes namespace.
#define TW_PROFILE_ITEM_READERS(prefix)                                                                            \
    prefix template EncodedResult<ProfileEntity> read_profile_entity_node<py::ItemView>(                           \
        const EncodedView<py::ItemView>&, uint32_t, ProfileBudget&);                                               \
    prefix template EncodedResult<ProfileRoleExpression> read_profile_object_role<py::ItemView>(                   \
        const EncodedView<py::ItemView>&, uint32_t, ProfileBudget&);                                               \
    prefix template EncodedResult<ProfileEntity> read_profile_declared_entity<py::ItemView>(                       \
        const EncodedView<py::ItemView>&, uint32_t, ProfileBudget&);                                               \
    prefix template EncodedResult<bool> read_profile_entity<py::ItemView>(const EncodedView<py::ItemView>&,        \
                                                                          uint32_t, ProfileBudget&);               \
    prefix template EncodedStatus record_profile_entity_use<py::ItemView>(                                         \
        const EncodedView<py::ItemView>&, uint32_t, std::vector<uint8_t>&, std::vector<ProfileEntityRow>&,         \
        ProfileBudget&);                                                                                           \
    prefix template EncodedResult<ProfileAssertionEndpoint> read_assertion_individual<py::ItemView>(               \
        const EncodedView<py::ItemView>&, uint32_t, AnonymousScopeMaps, ProfileBudget&);                           \
    prefix template EncodedResult<std::optional<std::string_view>>                                                 \
    find_profile_anonymous_nominal<py::ItemView>(const EncodedView<py::ItemView>&, uint32_t,                       \
                                                 ProfileBudget&);                                                  \
    prefix template EncodedResult<bool> read_profile_data_subproperty_axiom<py::ItemView>(                         \
        const EncodedView<py::ItemView>&, uint32_t, ProfileBudget&);                                               \
    prefix template EncodedResult<ProfileObjectAssertionEndpoints>                                                 \
    read_profile_object_assertion<py::ItemView>(const EncodedView<py::ItemView>&, uint32_t,                        \
                                                AnonymousScopeMaps, ProfileBudget&)

// Tells every includer that these instances are defined elsewhere, so the compiler does not
// instantiate them implicitly in each source file that uses them. The definitions come from the
// empty expansion in encoded_profile_item_view.cpp; without it, calls that were not inlined would
// fail at link time. That source file sees this declaration first and its own definition after it,
// which is the order the language requires when both appear in one translation unit.
TW_PROFILE_ITEM_READERS(extern);

}  // namespace tarnwick::encoded::profile::nodes
