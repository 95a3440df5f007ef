// Throughput of the canonical JSON reader, tree writer and streaming writer on
// a document shaped like a large state-trace snapshot (many small objects of
// integers, short arrays and short strings), the shape the module mostly sees.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/canonical.hpp"

namespace {

using namespace tarnwick::json;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Streams `rows` fact-like objects; the same text the tree writer produces.
void stream_document(std::string& out, uint32_t rows) {
    // The writer appends straight to out. Keys within each object are emitted in ascending order,
    // because main later demands byte equality with the tree writer's text.
    Writer w(out);
    w.begin_object();
    w.key("facts");
    w.begin_array();
    for (uint32_t i = 0; i < rows; ++i) {
        w.begin_object();
        w.key("arguments");
        w.begin_array();
        // Gives two pairs per row: row 5 writes [[5,1],[6,1]].
        for (uint32_t a = 0; a < 2; ++a) {
            w.begin_array();
            w.u64_value(i + a);
            w.u64_value(1);
            w.end_array();
        }
        w.end_array();
        w.key("core");
        w.bool_value(i % 3 == 0);
        w.key("label");
        // Odd rows take the path without escapes, while even rows force the quotes and the newline
        // to be escaped.
        w.string_value(i % 2 ? "plain text" : "needs \"escapes\"\n");
        w.key("predicate_id");
        w.u64_value(i % 97);
        w.key("supports");
        w.begin_array();
        w.begin_array();
        w.u64_value(i % 5);
        w.end_array();
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    if (!w.finish().ok()) std::abort();
}

}  // namespace

int main() {
    const uint32_t rows = 200'000;
    const int rounds = 5;
    double best_stream = 1e30, best_parse = 1e30, best_write = 1e30;
    std::string text;
    for (int r = 0; r < rounds; ++r) {
        // A fresh string each round makes every pass pay for its own buffer growth; the last text
        // becomes the input of the parser.
        std::string out;
        auto start = std::chrono::steady_clock::now();
        stream_document(out, rows);
        best_stream = std::min(best_stream, seconds_since(start));
        text = std::move(out);
    }
    Value tree;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto parsed = parse(text);
        // The clock is read before the result is checked and moved, so releasing the previous
        // round's tree is not counted as parsing.
        best_parse = std::min(best_parse, seconds_since(start));
        if (!parsed.ok()) std::abort();
        tree = std::move(parsed).value();
    }
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        auto start = std::chrono::steady_clock::now();
        // Requires the parsed tree to reproduce the streamed text byte for byte. The comparison
        // comes before the clock is read, so its cost is part of the tree writing time.
        if (!write(tree, out).ok() || out != text) std::abort();
        best_write = std::min(best_write, seconds_since(start));
    }
    // All three rates divide this one size by a best time, since every phase handles the same
    // text.
    const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("json_canonical document_mib %.1f\n", mib);
    std::printf("json_canonical stream_write_mib_s %.0f\n", mib / best_stream);
    std::printf("json_canonical tree_write_mib_s %.0f\n", mib / best_write);
    std::printf("json_canonical parse_mib_s %.0f\n", mib / best_parse);
    return 0;
}
