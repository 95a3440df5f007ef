// The compiler-cache template: rebuilt, compared, spelled canonically, keyed.
//
// The comparison runs on an explicit stack of value pairs and stops at the
// first difference, so however deep the caller's text nests (the reader caps
// it anyway) nothing here recurses on it. Numbers compare by kind and value:
// the integer 1 and the float 1.0 are different members of a cache key.
#include "encoded/slices/compiler_cache_template.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "common/allocation_failure.hpp"

namespace tarnwick::encoded::slices {

namespace {

// Matched as plain text, quotes and colon included, so it relies on the writer putting no space
// after a key. A string value that spells the same letters cannot match, because JSON escapes its
// quotes.
constexpr std::string_view kTimeoutKey = "\"timeout\":";

lib::NativeError view_invalid(std::string_view message) { return lib::encoded_view_invalid_native_error(message); }
lib::NativeError invariant(std::string_view message) { return lib::native_invariant_error(message); }

// Any nonzero byte becomes true, so 1 and 2 build the same document.
json::Value flag(uint8_t value) { return json::Value::boolean(value != 0); }

// A null name becomes an empty string, since constructing a std::string from a null pointer is
// undefined.
json::Value name(const char* text) { return json::Value::string(text == nullptr ? std::string() : std::string(text)); }

// Major comes first, so versions 1 and 2 are written as the array [1,2] and not as a decimal
// number.
json::Value pair(uint16_t major, uint16_t minor) {
    json::Array items;
    items.push_back(json::Value::u64(major));
    items.push_back(json::Value::u64(minor));
    return json::Value::array(std::move(items));
}

// Optional settings that are absent are written as null and not left out, so the member set is the
// same for every configuration. A template that omits one fails the size check in same_value.
json::Value config_object(const input_wire::NativeConfig& config) {
    json::Object o;
    o.set("backend", name(input_wire::backend_name(config.backend)));
    o.set("blocking", name(input_wire::blocking_mode_name(config.blocking)));
    o.set("buffer_changes", flag(config.buffer_changes));
    o.set("deterministic", flag(config.deterministic));
    o.set("disjunction_learning", flag(config.disjunction_learning));
    o.set("existentials", name(input_wire::existential_strategy_name(config.existentials)));
    o.set("force_quasi_order_classification", flag(config.force_quasi_order_classification));
    o.set("fresh_entities", name(input_wire::fresh_entities_name(config.fresh_entities)));
    o.set("individual_grouping", name(input_wire::individual_grouping_name(config.individual_grouping)));
    o.set("max_memory_bytes",
          config.max_memory_bytes_present ? json::Value::u64(config.max_memory_bytes) : json::Value::null());
    // Stored as a float even when whole, so a template that spells a 30 second timeout as the
    // integer 30 does not compare equal to it.
    o.set("timeout", config.timeout_present ? json::Value::f64(config.timeout) : json::Value::null());
    o.set("unsupported_datatypes", name(input_wire::unsupported_datatypes_name(config.unsupported_datatypes)));
    // The configuration document's worker count.
    o.set("workers", json::Value::u64(config.passthrough));
    return json::Value::object(std::move(o));
}

// Only version data goes in here. The two fingerprints of the metadata stay out of the built
// document, and write_compiler_cache_template puts them into the text at the end.
json::Value core_object(const input_wire::OntologyMetadata& metadata) {
    json::Object o;
    o.set("adapter", json::Value::u64(metadata.adapter_protocol));
    o.set("api", pair(metadata.api_major, metadata.api_minor));
    o.set("model", json::Value::u64(metadata.model_schema));
    o.set("package", json::Value::string(metadata.package_version));
    o.set("wire", pair(metadata.wire_major, metadata.wire_minor));
    return json::Value::object(std::move(o));
}

// The kinds must agree before the values are looked at. An integer that has no unsigned 64-bit
// form on either side counts as different, and floats must be exactly equal, with no tolerance.
bool same_number(const json::Number& built, const json::Number& given) {
    if (built.is_integer() != given.is_integer()) return false;
    if (built.is_integer()) {
        const auto b = built.as_u64();
        const auto g = given.as_u64();
        return b && g && *b == *g;
    }
    const auto b = built.as_double();
    const auto g = given.as_double();
    return b && g && *b == *g;
}

// Members regardless of order (both objects are kept sorted by key), arrays
// item by item; the stack holds pairs still to compare.
bool same_value(const json::Value& built, const json::Value& given) {
    std::vector<std::pair<const json::Value*, const json::Value*>> pending;
    pending.emplace_back(&built, &given);
    while (!pending.empty()) {
        // The pair is copied out before the pop, which destroys the stack's own element. The
        // pointers stay good because both documents outlive the loop and are not modified.
        const auto [b, g] = pending.back();
        pending.pop_back();
        // Equal kinds are what allow the cases below to dereference the typed accessors of both
        // sides.
        if (b->kind() != g->kind()) return false;
        switch (b->kind()) {
            case json::Kind::null:
                break;
            case json::Kind::boolean:
                if (b->as_bool() != g->as_bool()) return false;
                break;
            case json::Kind::number:
                if (!same_number(*b->as_number(), *g->as_number())) return false;
                break;
            case json::Kind::string:
                if (*b->as_string() != *g->as_string()) return false;
                break;
            case json::Kind::array: {
                const json::Array& bs = *b->as_array();
                const json::Array& gs = *g->as_array();
                // The sizes must match before the loop, which indexes both arrays by the length of
                // the first.
                if (bs.size() != gs.size()) return false;
                for (size_t i = 0; i < bs.size(); ++i) pending.emplace_back(&bs[i], &gs[i]);
                break;
            }
            case json::Kind::object: {
                const json::Object& bs = *b->as_object();
                const json::Object& gs = *g->as_object();
                if (bs.size() != gs.size()) return false;
                // The two iterators move in lockstep, which works because the sizes are equal and
                // both objects are sorted: keys a, b against a, c part at the second step. Keys
                // are compared at once, while values wait on the stack.
                auto gi = gs.begin();
                for (auto bi = bs.begin(); bi != bs.end(); ++bi, ++gi) {
                    if (bi->key != gi->key) return false;
                    pending.emplace_back(&bi->value, &gi->value);
                }
                break;
            }
        }
    }
    return true;
}

// Replaces the timeout number of the canonical writer's text by the
// interpreter's spelling of the configured timeout.
lib::NativeStatus respell_timeout(std::string& text, double timeout) {
    // Every check comes before the replacement, so a failure leaves the text as it was.
    const size_t first = text.find(kTimeoutKey);
    if (first == std::string::npos) return common::fail(view_invalid("compiler-cache timeout field is absent"));
    if (text.find(kTimeoutKey, first + 1) != std::string::npos)
        return common::fail(view_invalid("compiler-cache timeout field is duplicated"));
    const size_t start = first + kTimeoutKey.size();
    // The number ends at a comma because unsupported_datatypes sorts after timeout in the
    // configuration object. Were timeout ever the last member, this search would run past the
    // closing brace and the replacement would swallow it.
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) return common::fail(view_invalid("compiler-cache timeout field is unterminated"));
    if (comma == start) return common::fail(view_invalid("compiler-cache timeout field is empty"));
    TW_TRY_ASSIGN(std::string spelled, format_compiler_cache_timeout(timeout));
    text.replace(start, comma - start, spelled);
    return {};
}

// Runs the body and passes its result through, errors included. Only an exception that is an
// allocation failure is turned into an error naming the subject; any other exception continues to
// the caller unchanged.
template <class F>
auto guarded(std::string_view subject, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error(subject));
    }
}

}  // namespace

// The result depends on the versions in the metadata and on the configuration, but not on the
// actual fingerprints, whose places hold sentinels. Both writers below start from this document,
// so a member added here changes the accepted template and the key together.
lib::NativeResult<json::Value> build_compiler_cache_template(const input_wire::OntologyMetadata& metadata,
                                                             const input_wire::NativeConfig& config) {
    return guarded("compiler-cache template", [&]() -> lib::NativeResult<json::Value> {
        json::Object o;
        o.set("compatibility_id", json::Value::string(std::string(kCompilerCompatibilityId)));
        o.set("compiler_schema", json::Value::u64(kCompilerSchema));
        o.set("config", config_object(config));
        o.set("core", core_object(metadata));
        o.set("logical_fingerprint", json::Value::string(std::string(kLogicalFingerprintSentinel)));
        o.set("signature_fingerprint", json::Value::string(std::string(kSignatureFingerprintSentinel)));
        return json::Value::object(std::move(o));
    });
}

// Splits the number into its significant digits and a decimal exponent, then lays them out again.
// Exponents from -4 to 15 give positional text with at least one digit after the point, others
// scientific text: 30 becomes 30.0, 0.5 stays 0.5, and 1e16 becomes 1e+16.
lib::NativeResult<std::string> format_compiler_cache_timeout(double timeout) {
    // Refusing zero, negatives, infinities and NaN here means that the digits below carry no sign
    // and include a nonzero one.
    if (!(std::isfinite(timeout) && timeout > 0.0))
        return common::fail(view_invalid("compiler-cache timeout is not a finite positive float"));
    // Shortest round-trip digits in scientific form: d[.ddd]e±xx.
    char buffer[64];
    // to_chars writes no terminating null, so the text is bounded by the returned pointer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, timeout, std::chars_format::scientific);
    if (written.ec != std::errc()) return common::fail(invariant("compiler-cache timeout serialization failed"));
    const std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t e_at = scientific.find('e');
    if (e_at == std::string_view::npos || e_at + 1 >= scientific.size())
        return common::fail(invariant("serialized timeout exponent is malformed"));
    std::string_view exponent_text = scientific.substr(e_at + 1);
    // from_chars does not accept a leading plus, so +01 has to become 01 first. A minus sign is
    // accepted and stays.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int64_t exponent = 0;
    const auto parsed = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (parsed.ec == std::errc::result_out_of_range)
        return common::fail(invariant("timeout decimal exponent exceeds i32"));
    // The end pointer is compared too, because from_chars stops quietly at the first character
    // that is not a digit.
    if (parsed.ec != std::errc() || parsed.ptr != exponent_text.data() + exponent_text.size())
        return common::fail(invariant("serialized timeout exponent is malformed"));
    if (exponent < std::numeric_limits<int32_t>::min() || exponent > std::numeric_limits<int32_t>::max())
        return common::fail(invariant("timeout decimal exponent exceeds i32"));

    // Dropping the point loses nothing, since it always follows the first digit: 1.25e+01 leaves
    // the digits 125 and the exponent 1.
    std::string digits;
    for (char c : scientific.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    // The first digit carries the exponent; every leading zero moves it down.
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    if (lead == digits.size()) return common::fail(invariant("serialized positive timeout has no nonzero digit"));
    // Both terms are far inside i64: the exponent fits i32, `lead` a buffer.
    const int64_t e64 = exponent - static_cast<int64_t>(lead);
    // Subtracting the leading zeros can only lower the exponent, so the lower bound is the only
    // one to test again before narrowing.
    if (e64 < std::numeric_limits<int32_t>::min()) return common::fail(invariant("timeout decimal exponent overflowed"));
    const int32_t e = static_cast<int32_t>(e64);
    digits.erase(0, lead);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    // The exponent is that of the first digit, so 15 still allows sixteen integer digits, while
    // 0.0001 with exponent -4 is the smallest power of ten written positionally.
    if (e < -4 || e > 15) {
        out.push_back(digits[0]);
        // A single digit gets no point: 1e20 is written 1e+20, but 1.5e20, with digits 15, is
        // written 1.5e+20.
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        // Widened before the negation, because negating the smallest 32-bit integer would
        // overflow.
        const uint32_t magnitude = e < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(e)) : static_cast<uint32_t>(e);
        // The exponent has at least two digits, so 0.00001 becomes 1e-05, while 1e100 keeps its
        // three.
        if (magnitude < 10) out.push_back('0');
        out.append(std::to_string(magnitude));
    } else if (e >= 0) {
        const size_t integer_digits = static_cast<size_t>(e) + 1;
        // All digits lie before the point, so zeros fill the remaining places: digit 3 with
        // exponent 1 needs two integer digits and gives 30.0.
        if (digits.size() <= integer_digits) {
            out = digits;
            out.append(integer_digits - digits.size(), '0');
            out.append(".0");
        } else {
            // The point falls inside the digits: 125 with exponent 1 splits after two of them and
            // gives 12.5.
            out.append(digits, 0, integer_digits);
            out.push_back('.');
            out.append(digits, integer_digits);
        }
    } else {
        out = "0.";
        // One zero fewer than the size of the exponent, as the zero before the point takes one
        // place: digits 25 with exponent -3 give 0.0025.
        out.append(static_cast<size_t>(-e - 1), '0');
        out.append(digits);
    }
    return out;
}

// Takes the same build, write and respell steps that write_compiler_cache_template uses for its
// comparison text. The two must change together, or text produced here would be refused there. The
// sentinels are still in the result.
lib::NativeResult<std::string> write_canonical_compiler_cache_template(const input_wire::OntologyMetadata& metadata,
                                                                       const input_wire::NativeConfig& config) {
    return guarded("compiler-cache template", [&]() -> lib::NativeResult<std::string> {
        TW_TRY_ASSIGN(json::Value built, build_compiler_cache_template(metadata, config));
        std::string text;
        text.reserve(128);
        if (!json::write(built, text).ok())
            return common::fail(invariant("compiler-cache template serialization failed"));
        // Without a timeout the field holds null, which has to stay as it is.
        if (config.timeout_present) TW_TRY_STATUS(respell_timeout(text, config.timeout));
        return text;
    });
}

// Accepts the caller's bytes only if they match the expected document in value and then in
// spelling, and returns the digest of those bytes with the real fingerprints filled in. The
// sentinels are replaced last, because the comparisons need them in place.
lib::NativeResult<common::Sha256Digest> write_compiler_cache_template(std::string_view template_bytes,
                                                                      const input_wire::OntologyMetadata& metadata,
                                                                      const input_wire::NativeConfig& config) {
    return guarded("compiler-cache template", [&]() -> lib::NativeResult<common::Sha256Digest> {
        TW_TRY_ASSIGN(json::Value built, build_compiler_cache_template(metadata, config));
        // A repeated key is not refused by the reader: the written text then
        // lacks it, and the template fails as not canonical, as any other
        // spelling of the right document does.
        json::ParseOptions options;
        options.keep_last_duplicate = true;
        auto parsed = json::parse(template_bytes, options);
        if (!parsed.ok()) return common::fail(view_invalid("deferred compiler-cache template is not valid JSON"));
        // Compared by value first, so a wrong setting gets a different message from a right
        // document in the wrong spelling.
        if (!same_value(built, *parsed))
            return common::fail(view_invalid("deferred compiler-cache template disagrees with metadata or configuration"));
        std::string written;
        written.reserve(128);
        if (!json::write(*parsed, written).ok())
            return common::fail(invariant("compiler-cache template serialization failed"));
        // The values already agree, so the configured timeout is also the parsed one, and only its
        // spelling changes.
        if (config.timeout_present) TW_TRY_STATUS(respell_timeout(written, config.timeout));
        // Extra spaces or members in another order pass the value comparison and are caught here,
        // so one configuration has just one accepted text.
        if (written != template_bytes)
            return common::fail(view_invalid("deferred compiler-cache template is not canonical JSON"));

        // A copy is needed because the caller's bytes are a read-only view.
        std::string keyed(template_bytes);
        TW_TRY_STATUS(replace_compiler_cache_sentinel(keyed, kLogicalFingerprintSentinel,
                                                      common::hex_lower(metadata.logical_fingerprint), "logical"));
        // This search runs over text that already contains the logical fingerprint.
        TW_TRY_STATUS(replace_compiler_cache_sentinel(keyed, kSignatureFingerprintSentinel,
                                                      common::hex_lower(metadata.signature_fingerprint), "signature"));
        common::Sha256State state = common::sha256_tagged_state(common::kCompilerCacheTag);
        // The hash covers the whole keyed text after the tag, so a change in a version, a setting
        // or either fingerprint changes the input of the key.
        common::sha256_update(state, keyed);
        return common::sha256_finalize(std::move(state));
    });
}

// Swaps the one occurrence of the sentinel for the replacement. It must occur exactly once: none
// leaves nowhere to put the fingerprint, and two leave the place ambiguous. On failure the text is
// unchanged.
lib::NativeStatus replace_compiler_cache_sentinel(std::string& text, std::string_view sentinel,
                                                  std::string_view replacement, std::string_view label) {
    // Equal widths mean that the replacement shifts no other byte of the text.
    if (replacement.size() != kCompilerCacheSentinelBytes || sentinel.size() != kCompilerCacheSentinelBytes)
        return common::fail(invariant("compiler-cache fingerprint replacement width changed"));
    const size_t first = text.find(sentinel);
    if (first == std::string::npos)
        return common::fail(view_invalid("deferred compiler-cache " + std::string(label) + " sentinel is absent"));
    // Overlapping occurrences count: 65 letters hold two sentinels.
    if (text.find(sentinel, first + 1) != std::string::npos)
        return common::fail(view_invalid("deferred compiler-cache " + std::string(label) + " sentinel is duplicated"));
    text.replace(first, kCompilerCacheSentinelBytes, replacement);
    return {};
}

// Reported as a resource limit, whereas a failed serialization, below, counts as a broken
// invariant.
lib::EncodedError compiler_manifest_ownership_overflowed_error() {
    return lib::encoded_resource_limit_error("compiler-manifest component ownership overflowed");
}

lib::EncodedError compiler_manifest_serialization_error() {
    return lib::encoded_invariant_error("compiler-manifest serialization failed");
}

}  // namespace tarnwick::encoded::slices
