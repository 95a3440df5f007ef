// Fuzzes the datatype semantic model decoder and the literal payload decoder,
// and behind them range compilation and evaluation. The first byte picks the
// mode (model, literal, or model then compile and evaluate); the rest is the
// payload. Beyond "no crash, hang or leak", an accepted payload must be
// canonical JSON, every decoded node's text must read back as a range record,
// an accepted literal's comparison must be the one derived from its identity,
// and an enumeration value must be a member of its own range.
//
// Payloads must be canonical JSON, so most byte mutations die in the reader.
// The custom mutator therefore parses the payload, changes one value of the
// tree (a number, a string swapped for a datatype or facet IRI or a range
// kind, an array item duplicated or dropped, a member dropped or replaced by
// another part of the document) and writes the canonical text back; input
// that does not parse is left to libFuzzer's byte mutations.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/clauses.hpp"
#include "datatypes/dnf.hpp"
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

// Compiles every range and asks the DNF questions that need no witness.
void compile_and_evaluate(const tarnwick::datatypes::DatatypeSemanticModel& model,
                          const tarnwick::datatypes::DatatypeLimits& limits, tarnwick::lib::CancellationState& state) {
    using namespace tarnwick::datatypes;
    tarnwick::lib::CancellationControl operation(std::shared_ptr<tarnwick::lib::CancellationState>(
        &state, [](tarnwick::lib::CancellationState*) {}));
    DatatypeControl control(operation);
    for (const auto& range : model.ranges) {
        RangeCompileContext context(model.definitions, control, limits);
        auto dnf = compile_data_range_dnf(context, range, false, 1);
        if (!dnf.ok()) continue;
        (void)dnf_range_has_at_least(dnf.value(), 3, limits, control);
        for (const auto& clause : dnf->clauses) {
            auto values = enumerate_clause_values(clause, limits, control);
            if (!values.ok()) continue;
            for (const auto& value : values.value()) {
                auto member = dnf_range_contains_value(dnf.value(), value, limits, control);
                if (member.ok() && !member.value()) fail("an enumerated value is not a member", range.canonical_json.view());
            }
        }
    }
}

// ---- structure-aware mutation -------------------------------------------------------

using tarnwick::json::Value;
using Rng = std::minstd_rand;

const char* const kWords[] = {
    "http://www.w3.org/2001/XMLSchema#integer", "http://www.w3.org/2001/XMLSchema#decimal",
    "http://www.w3.org/2001/XMLSchema#double", "http://www.w3.org/2001/XMLSchema#float",
    "http://www.w3.org/2001/XMLSchema#string", "http://www.w3.org/2001/XMLSchema#boolean",
    "http://www.w3.org/2001/XMLSchema#dateTime", "http://www.w3.org/2001/XMLSchema#dateTimeStamp",
    "http://www.w3.org/2001/XMLSchema#nonNegativeInteger", "http://www.w3.org/2001/XMLSchema#byte",
    "http://www.w3.org/2001/XMLSchema#unsignedInt", "http://www.w3.org/2001/XMLSchema#hexBinary",
    "http://www.w3.org/2001/XMLSchema#base64Binary", "http://www.w3.org/2001/XMLSchema#anyURI",
    "http://www.w3.org/2001/XMLSchema#token", "http://www.w3.org/2001/XMLSchema#language",
    "http://www.w3.org/2001/XMLSchema#NCName", "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString", "http://www.w3.org/2000/01/rdf-schema#Literal",
    "http://www.w3.org/2002/07/owl#real", "http://www.w3.org/2002/07/owl#rational",
    "http://www.w3.org/2001/XMLSchema#minInclusive", "http://www.w3.org/2001/XMLSchema#maxInclusive",
    "http://www.w3.org/2001/XMLSchema#minExclusive", "http://www.w3.org/2001/XMLSchema#maxExclusive",
    "http://www.w3.org/2001/XMLSchema#length", "http://www.w3.org/2001/XMLSchema#minLength",
    "http://www.w3.org/2001/XMLSchema#maxLength", "http://www.w3.org/2001/XMLSchema#pattern",
    "http://www.w3.org/2001/XMLSchema#totalDigits", "http://www.w3.org/2001/XMLSchema#fractionDigits",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#langRange",
    "datatype", "restriction", "union", "intersection", "complement", "enumeration", "opaque",
    "+0", "+1", "-1", "+a", "-7f", "+ffffffffffffffff", "+1/3", "en", "en-US", "a*", "[0-9]+", "",
};

void collect(Value& root, std::vector<Value*>& out) {
    std::vector<Value*> stack{&root};
    while (!stack.empty() && out.size() < 4096) {
        Value* v = stack.back();
        stack.pop_back();
        out.push_back(v);
        if (auto* array = v->as_array())
            for (Value& item : *array) stack.push_back(&item);
        if (auto* object = v->as_object())
            for (const auto& member : object->members()) stack.push_back(object->find(member.key));
    }
}

Value mutated_number(const Value& v, Rng& rng) {
    const int64_t base = v.as_i64().value_or(0);
    switch (rng() % 6) {
        case 0: return Value::i64(base + 1);
        case 1: return Value::i64(base - 1);
        case 2: return Value::i64(-base);
        case 3: return Value::u64(UINT64_MAX - rng() % 3);
        case 4: return Value::i64(static_cast<int64_t>(rng() % 70) - 5);
        default: return Value::u64(uint64_t{1} << (rng() % 64));
    }
}

Value mutated_string(const std::string& text, Rng& rng) {
    if (rng() % 3 != 0) return Value::string(kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))]);
    std::string out = text;
    if (!out.empty() && rng() % 2) {
        out.erase(rng() % out.size(), 1);
    } else {
        out.insert(out.begin() + static_cast<long>(out.empty() ? 0 : rng() % out.size()),
                   "0aZ+-.:#/_ "[rng() % 11]);
    }
    return Value::string(out);
}

void mutate(Value& root, Rng& rng) {
    std::vector<Value*> nodes;
    collect(root, nodes);
    Value* target = nodes[rng() % nodes.size()];
    const Value donor = *nodes[rng() % nodes.size()];
    if (auto* array = target->as_array()) {
        const size_t n = array->size();
        switch (rng() % 4) {
            case 0: if (n) array->push_back(Value((*array)[rng() % n])); return;
            case 1: if (n) array->erase(array->begin() + static_cast<long>(rng() % n)); return;
            case 2: if (n >= 2) std::swap((*array)[rng() % n], (*array)[rng() % n]); return;
            default: array->push_back(donor); return;
        }
    }
    if (auto* object = target->as_object()) {
        if (object->empty()) return;
        const std::string key = object->members()[rng() % object->size()].key;
        if (rng() % 3 == 0) object->erase(key);
        else object->set(key, donor);
        return;
    }
    if (target->as_number()) *target = mutated_number(*target, rng);
    else if (const auto* text = target->as_string()) *target = mutated_string(*text, rng);
    else *target = rng() % 2 ? donor : Value::null();
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    Rng rng(seed);
    if (size < 2 || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
    auto parsed = tarnwick::json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!parsed.ok()) return LLVMFuzzerMutate(data, size, max_size);
    Value root = std::move(parsed).value();
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < rounds; ++i) mutate(root, rng);
    auto text = tarnwick::json::to_canonical(root);
    if (!text.ok() || text->size() + 1 > max_size) return LLVMFuzzerMutate(data, size, max_size);
    if (rng() % 16 == 0) data[0] = static_cast<uint8_t>(rng() % 3);
    std::memcpy(data + 1, text->data(), text->size());
    return text->size() + 1;
}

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
    limits.xsd_regex.max_pattern_states = 200;
    limits.xsd_regex.max_pattern_transitions = 2'000;
    limits.range_evaluation.max_enumeration_values = 1'000;
    limits.range_evaluation.max_cardinality_bits = 4'096;
    if (data[0] % 3 != 1) {
        auto model = decode_datatype_semantic_model(payload, limits, state);
        if (!model.ok()) return 0;
        if (!tarnwick::json::is_canonical(payload)) fail("accepted model is not canonical JSON", payload);
        for (const auto& range : model->ranges) check_nodes(range);
        for (const auto& [iri, definition] : model->definitions) check_nodes(definition);
        if (data[0] % 3 == 2) compile_and_evaluate(model.value(), limits, state);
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
