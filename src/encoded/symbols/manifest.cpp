// Writing the symbol manifest. The limit is checked after every entry as well
// as at the end: once the text is over the limit the answer can only be the
// limit error, so the writer stops instead of growing the buffer further.
#include "encoded/symbols/manifest.hpp"

#include <array>
#include <new>
#include <span>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/sha256.hpp"
#include "encoded/roots.hpp"
#include "json/canonical.hpp"

namespace tarnwick::encoded::symbols {

namespace {

// Renders a seed as a single JSON object through a streaming writer, so the order of the calls is
// the order of the keys in the text. write_symbol_manifest is the outer entry: it runs
// write_manifest and turns an allocation failure into a returned error. Inside, each list entry is
// written whole, then the writer's failure flag and the byte limit are tested before the next one.
// Root kinds are named by position in this table, so its order must match the zero-based kind
// packed into a DispatchedRoot.
constexpr std::array<std::string_view, 3> kRootKindNames = {"ontology_annotation", "axiom", "extension"};

lib::EncodedError serialization_failed() {
    return lib::encoded_invariant_error("encoded symbol manifest serialization failed");
}

lib::EncodedError over_limit() {
    return lib::encoded_resource_limit_error("encoded symbol manifest exceeds its byte limit");
}

// Views the key as raw bytes, two hex digits for each, so a key "Az" is written as 417a and the
// text does not depend on the key's encoding.
std::string key_hex(std::string_view key) {
    return common::hex_lower(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
}

lib::EncodedResult<std::string> write_manifest(const EntitySeed& seed) {
    const uint64_t limit = seed.manifest_byte_limit;
    std::string out;
    json::Writer w(out, json::Writer::KeyOrder::as_given);
    // Captures out by reference, so each call compares the current length and not the one at this
    // point.
    auto over = [&] { return uint64_t{out.size()} > limit; };

    w.begin_object();
    w.key("schema_version");
    w.u64_value(1);
    w.key("root_dispatch");
    w.begin_array();
    for (DispatchedRoot root : seed.root_dispatch) {
        const std::string_view kind = dispatched_root_kind_name(dispatched_kind(root));
        const std::string_view handler = root_handler_word(dispatched_handler(root));
        // An unknown kind, such as 3, gives an empty name; the call then fails before the entry is
        // opened, and no blank name is written.
        if (kind.empty() || handler.empty()) return common::fail(serialization_failed());
        w.begin_object();
        w.key("kind");
        w.string_value(kind);
        w.key("tag");
        w.u64_value(dispatched_tag(root));
        w.key("handler");
        w.string_value(handler);
        w.end_object();
        // Tested before the limit, so an entry that both fails to write and passes the limit
        // reports the serialization error.
        if (w.failed()) return common::fail(serialization_failed());
        if (over()) return common::fail(over_limit());
    }
    w.end_array();
    w.key("entity_symbols");
    w.begin_array();
    for (const rules::SymbolValue& symbol : seed.entity_symbols.values) {
        w.begin_object();
        w.key("identifier");
        w.u64_value(symbol.identifier);
        w.key("key_hex");
        w.string_value(key_hex(symbol.key));
        w.key("display");
        w.string_value(symbol.display);
        w.key("generated");
        w.bool_value(symbol.generated);
        w.key("query_local");
        w.bool_value(symbol.query_local);
        w.end_object();
        if (w.failed()) return common::fail(serialization_failed());
        if (over()) return common::fail(over_limit());
    }
    w.end_array();
    w.key("declared_entities");
    w.begin_array();
    for (const DeclaredEntityRecord& declared : seed.declared_entities) {
        w.begin_object();
        w.key("kind");
        w.string_value(declared.kind);
        w.key("iri");
        w.string_value(declared.iri);
        w.key("entity_id");
        w.u64_value(declared.entity_id);
        w.end_object();
        if (w.failed()) return common::fail(serialization_failed());
        if (over()) return common::fail(over_limit());
    }
    w.end_array();
    w.end_object();
    // The closing brackets are written after the last test in the loops, and a seed with three
    // empty lists never enters a loop, so the limit is tested once more after this.
    if (!w.finish().ok()) return common::fail(serialization_failed());
    if (over()) return common::fail(over_limit());
    return out;
}

}  // namespace

std::string_view dispatched_root_kind_name(uint8_t kind_from_zero) {
    return kind_from_zero < kRootKindNames.size() ? kRootKindNames[kind_from_zero] : std::string_view();
}

lib::EncodedResult<std::string> write_symbol_manifest(const EntitySeed& seed) {
    try {
        return write_manifest(seed);
    } catch (const std::exception& thrown) {
        // Only allocation failures become a result; the bare throw passes on any other exception
        // with its original type.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_resource_limit_error("encoded symbol manifest allocation failed"));
    }
}

}  // namespace tarnwick::encoded::symbols
