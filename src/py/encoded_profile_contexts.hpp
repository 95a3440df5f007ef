// Strict decoding of the two profile contexts a caller may pass: the
// ontology identity context (documents with their ontology and version
// IRIs) and the origin context (root digests mapped to document keys).
// Exact built-in types only, version 1, canonical order; nothing is
// repaired. The caller decides what happens at each named point (poll a
// handle, count a test checkpoint, or both).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "encoded/profile/contexts/origins.hpp"
#include "lib/errors.hpp"
#include "py/binding.hpp"

namespace tarnwick::py {

using lib::NativeResult;
using lib::NativeStatus;

using ContextPoint = std::function<NativeStatus(std::string_view phase)>;

// None (or absent) gives no documents and passes no point, unless the
// context is `required`: then None is refused like any other non-tuple.
NativeResult<std::vector<encoded::profile::contexts::OntologyIdentityDocument>> decode_ontology_identity_context(
    PyObject* argument, const ContextPoint& point, bool required = false);
// None (or absent) gives no context at all, which differs from a context
// with no rows.
NativeResult<std::optional<std::vector<encoded::profile::contexts::OriginRow>>> decode_origin_context(
    PyObject* argument, const ContextPoint& point);

}  // namespace tarnwick::py
