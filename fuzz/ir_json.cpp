// Fuzzes the canonical record texts both ways. With the first byte even,
// the rest of the input is text: whatever the reader accepts must be the
// writer's own text for the records read (the reader checks this) and must
// read back to the same records. With it odd, the rest drives the program
// generator: the canonical text of the generated program must read back to
// the very same records, and its digest must be the SHA-256 of that text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "clause_program_generator.hpp"
#include "common/sha256.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "rules/ir_json.hpp"

namespace {

using namespace tarnwick;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ir_json: %s\n", what);
    std::abort();
}

std::vector<std::vector<size_t>> identity_orders(const rules::RoleModelIR& model) {
    std::vector<std::vector<size_t>> orders;
    for (const auto& a : model.automata) {
        std::vector<size_t> order(a.transitions.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        orders.push_back(std::move(order));
    }
    return orders;
}

std::string text_of(const rules::ClauseProgram& program) {
    std::string out;
    rules::IrJsonWriter writer(out);
    writer.program(program, identity_orders(program.role_model));
    if (!writer.finish().ok()) fail("writing a program with identity orders failed");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        auto program = rules::read_canonical_program(text);
        if (program.ok() && text_of(program.value()) != text) fail("an accepted text is not the writer's text");
        auto atom = rules::read_canonical_atom(text);
        if (atom.ok() && rules::atom_json(atom.value()) != text) fail("an accepted atom is not the writer's text");
        return 0;
    }
    testing::ByteReader in(data + 1, size - 1);
    const testing::GeneratedProgram g = testing::generate_program(in);
    const std::string text = text_of(g.program);
    auto again = rules::read_canonical_program(text);
    if (!again.ok()) fail("the writer's text was refused");
    if (!(again.value() == g.program)) fail("the text read back to other records");
    auto digest = encoded::permanent_program::canonical_program_sha256(g.program, identity_orders(g.program.role_model));
    if (!digest.ok() || digest.value() != common::sha256_digest(text)) fail("the digest is not the text's SHA-256");
    return 0;
}
