// Fuzzes the anonymous-scope map row check and decoder against a reference
// written here from the rules, and the role-characteristic map check and
// scope replacement over what decodes. Input: a count byte c (up to 34
// maps, two past the stage's limit), a flag byte (bit k set: map k claims 64
// bytes more than it has), eight bytes of remaining budget, c little-endian
// u16 lengths, then the map bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/slices/anonymous_scope_maps.hpp"
#include "lib/budget.hpp"

namespace enc = tarnwick::encoded;
namespace slices = tarnwick::encoded::slices;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "scope_maps: %s: %s\n", what, detail.c_str());
    std::abort();
}

struct Column {
    const uint8_t* data;
    uint64_t actual;
    uint64_t stated;
};

// The expected message of the row check, empty when the map passes.
std::string reference_check(const Column& map) {
    if (map.stated % 64 != 0) return "encoded anonymous scope map contains a partial row";
    const uint8_t* previous = nullptr;
    for (uint64_t start = 0; start < map.stated; start += 64) {
        if (start + 64 > map.actual)
            return map.actual <= start ? "encoded anonymous scope source disappeared"
                                       : "encoded anonymous scope target disappeared";
        const uint8_t* source = map.data + start;
        if ((previous != nullptr && std::memcmp(previous, source, 32) >= 0) || std::memcmp(source, source + 32, 32) == 0)
            return "encoded anonymous scope sources are not sorted unique or contain identity rows";
        previous = source;
    }
    return "";
}

enc::Scope scope_at(const uint8_t* p) {
    enc::Scope s;
    std::memcpy(s.data(), p, 32);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const size_t count = data[0] % 35;
    const uint8_t inflate = data[1];
    uint64_t budget = 0;
    std::memcpy(&budget, data + 2, 8);
    if (budget & 1) budget %= 4096;  // half the runs near the decoded sizes
    size_t at = 10;
    if (size - at < 2 * count) return 0;
    std::vector<Column> columns;
    size_t body = at + 2 * count;
    for (size_t k = 0; k < count; ++k) {
        size_t length = size_t(data[at + 2 * k]) | (size_t(data[at + 2 * k + 1]) << 8);
        if (length > size - body) length = size - body;
        const uint64_t stated = length + ((k < 8 && (inflate >> k) & 1) ? 64 : 0);
        columns.push_back({data + body, length, stated});
        body += length;
    }

    std::vector<slices::ScopeMapColumn<enc::ByteView>> maps;
    std::string expected;
    uint64_t total = 24 * count;
    for (const Column& c : columns) {
        maps.push_back({{c.data, c.actual}, c.stated});
        const std::string message = reference_check(c);
        auto checked = slices::check_anonymous_scope_rows<enc::ByteView>(maps.back());
        if (checked.ok() != message.empty() || (!checked.ok() && checked.error().message != message))
            fail("row check disagrees with the reference", message);
        if (expected.empty()) expected = message;
        total += c.stated;
    }
    if (expected.empty() && count > 0 && total > budget)
        expected = "anonymous-scope map decoding exceeds the remaining owned-byte limit";

    auto decoded = slices::decode_anonymous_scope_maps<enc::ByteView>(maps, budget);
    if (!decoded.ok()) {
        if (decoded.error().message != expected) fail("decoder refused with another message", decoded.error().message);
        return 0;
    }
    if (!expected.empty()) fail("decoder accepted what the reference refuses", expected);
    if (decoded->charged_bytes != (count == 0 ? 0 : total)) fail("charge is not 24 per map and 64 per row", "");
    if (decoded->maps.size() != count) fail("map count changed", "");
    for (size_t k = 0; k < count; ++k) {
        const auto& rows = decoded->maps[k];
        if (rows.size() * 64 != columns[k].stated) fail("row count changed", std::to_string(k));
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].source != scope_at(columns[k].data + 64 * r) ||
                rows[r].target != scope_at(columns[k].data + 64 * r + 32))
                fail("row bytes changed", std::to_string(k));
    }

    // What decodes passes the stage's own check, up to its map limit.
    tarnwick::lib::CompileBudget stage{.stage = &tarnwick::lib::kRoleCharacteristicStage, .work_limit = UINT64_MAX,
                                       .owned_byte_limit = UINT64_MAX};
    enc::StageCanonicalBudget canonical{.budget = stage, .depth = 512, .scope_maps = 32};
    auto staged = enc::check_anonymous_scope_maps(enc::AnonymousScopeMaps(decoded->maps), canonical);
    if (staged.ok() != (count <= 32)) fail("stage map check disagrees", staged.ok() ? "" : staged.error().message);

    // Replacement through the maps equals applying each map by a scan.
    std::vector<enc::Scope> probes = {enc::Scope{}};
    for (const auto& map : decoded->maps)
        for (const auto& row : map) {
            probes.push_back(row.source);
            probes.push_back(row.target);
        }
    if (probes.size() > 64) probes.resize(64);
    for (const enc::Scope& probe : probes) {
        enc::Scope expected_scope = probe;
        for (const auto& map : decoded->maps)
            for (const auto& row : map)
                if (row.source == expected_scope) {
                    expected_scope = row.target;
                    break;
                }
        auto replaced = enc::replace_anonymous_scope(probe, enc::AnonymousScopeMaps(decoded->maps), canonical);
        if (!replaced.ok() || *replaced != expected_scope) fail("replacement disagrees with a scan", "");
    }
    return 0;
}
