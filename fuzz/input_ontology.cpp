// Fuzzes the ontology-document reader and, on every program it accepts, the
// clause-program checks; an accepted document must also be accepted again
// from the same bytes (the readers keep no state between calls).
#include <cstdlib>

#include "input_document_support.hpp"
#include "input_wire/program.hpp"
#include "rules/model.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)input_wire::read_ontology_document(std::vector<uint8_t>(data, data + size), input_wire::session_input_limits());
    std::vector<uint8_t> stamped = fuzzing::with_valid_stamp(data, size);
    auto doc = input_wire::read_ontology_document(std::vector<uint8_t>(stamped), input_wire::session_input_limits());
    if (!doc.ok()) return 0;
    (void)rules::check_clause_program(doc.value().program);
    auto again = input_wire::read_ontology_document(std::move(stamped), input_wire::session_input_limits());
    if (!again.ok() || !(again.value().program == doc.value().program)) std::abort();
    return 0;
}
