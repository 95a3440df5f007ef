// The symbol manifest: the JSON view of a document's seed that the Python
// layer inspects. Its keys come in a fixed reading order (schema, roots,
// symbols, declarations), not byte order, so it is written with the streaming
// writer in as-given key order rather than through a canonical value tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoded/symbols/seed.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::symbols {

// Name of a dispatched root's kind counted from zero: "ontology_annotation",
// "axiom", "extension"; empty for anything else.
std::string_view dispatched_root_kind_name(uint8_t kind_from_zero);

// Compact JSON of the seed's root dispatch, entity symbols and declared
// entities. Fails with "encoded symbol manifest serialization failed" when a
// value cannot be written, and with "encoded symbol manifest exceeds its byte
// limit" when the text is longer than the seed's manifest byte limit (a text
// exactly as long is accepted). Writing stops as soon as the limit is passed,
// so a huge seed never grows the buffer far beyond its limit.
lib::EncodedResult<std::string> write_symbol_manifest(const EntitySeed& seed);

}  // namespace tarnwick::encoded::symbols
