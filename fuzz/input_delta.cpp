// Fuzzes the delta-document reader against the sample program of the tests,
// whose permanent-program digest is taken to be 0xAA repeated (as in the seeds).
#include "../tests/cpp/support/input_docs_support.hpp"
#include "input_document_support.hpp"
#include "input_wire/delta.hpp"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const rules::ClauseProgram program = testing::sample_program();
    static const rules::Digest digest = testing::digest_of(0xAA);
    (void)input_wire::read_delta_document(std::vector<uint8_t>(data, data + size), input_wire::session_input_limits(),
                                          program, digest);
    (void)input_wire::read_delta_document(fuzzing::with_valid_stamp(data, size), input_wire::session_input_limits(),
                                          program, digest);
    return 0;
}
