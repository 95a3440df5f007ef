// Fuzzes the query-document reader and the clause-program checks of every
// overlay program it accepts.
#include "input_document_support.hpp"
#include "input_wire/query.hpp"
#include "rules/model.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)input_wire::read_query_document(std::vector<uint8_t>(data, data + size), input_wire::session_input_limits());
    auto query = input_wire::read_query_document(fuzzing::with_valid_stamp(data, size), input_wire::session_input_limits());
    if (query.ok() && query.value().overlay_program) (void)rules::check_clause_program(*query.value().overlay_program);
    return 0;
}
