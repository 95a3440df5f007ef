// Fuzzes the datatype semantic model decoder and the literal payload decoder.
// The first byte picks the decoder; the rest is the payload. Beyond "no
// crash, hang or leak", an accepted payload must be canonical JSON, every
// decoded node's text must read back as a range record, and an accepted
// literal's comparison must be the one derived from its identity.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/model.hpp"
#include "datatypes/payloads.hpp"
#include "json/canonical.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "datatype_payload: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_nodes(const tarnwick::datatypes::DataRangeNode& root) {
    std::vector<const tarnwick::datatypes::DataRangeNode*> stack{&root};
    while (!stack.empty()) {
        const auto* node = stack.back();
        stack.pop_back();
        if (!tarnwick::datatypes::read_range_wire(node->canonical_json.view()).ok())
            fail("node text does not read back", node->canonical_json.view());
        for (const auto& operand : node->operands) stack.push_back(&operand);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::datatypes;
    if (size == 0) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    tarnwick::lib::CancellationState state(0, 0);
    DatatypeLimits limits;
    // Small limits keep single inputs fast while still reaching every check.
    limits.data_range_wire.max_data_range_nodes = 2'000;
    limits.literal.max_numeric_hex_digits = 4'096;
    limits.literal.max_binary_bytes = 4'096;
    if (data[0] % 2 == 0) {
        auto model = decode_datatype_semantic_model(payload, limits, state);
        if (!model.ok()) return 0;
        if (!tarnwick::json::is_canonical(payload)) fail("accepted model is not canonical JSON", payload);
        for (const auto& range : model->ranges) check_nodes(range);
        for (const auto& [iri, definition] : model->definitions) check_nodes(definition);
        return 0;
    }
    auto decoded = decode_datatype_payload(0, payload, limits, state);
    if (!decoded.ok()) return 0;
    if (!tarnwick::json::is_canonical(payload)) fail("accepted literal is not canonical JSON", payload);
    if (std::holds_alternative<SemanticLiteral>(decoded.value())) {
        auto parsed = tarnwick::json::parse(payload);
        const auto* object = parsed->as_object();
        const auto* identity = object->find("data_identity")->as_array();
        auto derived = comparison_from_data_identity(*identity, limits.literal);
        if (!derived.ok()) fail("accepted identity does not derive a comparison", derived.error().message);
        auto written = tarnwick::json::to_canonical(tarnwick::json::Value::array(*derived));
        auto stored = tarnwick::json::to_canonical(*object->find("comparison"));
        // Float comparisons of NaN and infinities agree by category only when
        // the stored pair is 0/1, which the decoder enforces; all others are
        // exact, so the texts must be equal.
        if (!written.ok() || !stored.ok() || *written != *stored) fail("comparison differs from the derived one", payload);
    }
    return 0;
}
