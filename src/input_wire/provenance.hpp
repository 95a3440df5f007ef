// Readers of the `Digests` and `Provenance` sections: each provenance entry
// names a run of source digests, and the runs tile the digest section.
#pragma once

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

InputWireResult<std::vector<Digest>> read_digests_section(Bytes section);
InputWireResult<rules::ProvenanceTable> read_provenance_section(Bytes section, const std::vector<Digest>& digests);

}  // namespace tarnwick::input_wire
