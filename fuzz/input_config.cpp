// Fuzzes the configuration-document reader.
#include "input_document_support.hpp"
#include "input_wire/config.hpp"

using namespace tarnwick;

// Both results are dropped, so a refusal is no finding; below 72 bytes nothing is stamped and both
// reads get identical input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)input_wire::read_config_document(std::vector<uint8_t>(data, data + size), input_wire::session_input_limits());
    (void)input_wire::read_config_document(fuzzing::with_valid_stamp(data, size), input_wire::session_input_limits());
    return 0;
}
