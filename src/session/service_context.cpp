/*
 * Turns a loaded ontology document and a compiler digest into one JSON text, or into an error and
 * no text. Control runs from encoded_service_context, which guards the session and polls for
 * cancellation, to build_encoded_service_context, which handles allocation failure and the size
 * limit, and then to render, which writes the fields in order. For the domains, render walks a
 * constant table and hands each row to write_domain, which picks the matching symbol domain and
 * writes the values that kept lets through. The set of named individuals is built once in render
 * and shared by these calls. The first failing row ends the whole document.
 */
#include "session/service_context.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "common/allocation_failure.hpp"
#include "common/sha256.hpp"
#include "json/canonical.hpp"

namespace tarnwick::session {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using lib::poll_cancellation;
using lib::resource_limit_error;
using lib::wire_invalid_error;

namespace {

using rules::SymbolDomainKind;

// The test a row adds to the one for generated and query-local values, which kept applies first.
// So `every` means every value with neither flag, not everything in the source domain.
enum class ServiceFilter : uint8_t { every, class_display, object_property_display, data_property_display,
                                     named_individual };

// `word` becomes the record's "kind" text, while `source` is what the symbol table is searched by.
// The two need not match: "class" reads the class_expression domain.
struct ServiceDomainShape {
    const char* word;
    SymbolDomainKind source;
    ServiceFilter filter;
};

// Row order is the order of the output's "domains" array. Each row needs a domain of its source
// kind in the program, because write_domain fails without one, so a new row also puts a demand on
// the documents accepted.
constexpr ServiceDomainShape kServiceDomains[] = {
    {"entity", SymbolDomainKind::entity, ServiceFilter::every},
    {"class", SymbolDomainKind::class_expression, ServiceFilter::class_display},
    {"object_property", SymbolDomainKind::object_role, ServiceFilter::object_property_display},
    {"data_property", SymbolDomainKind::data_property, ServiceFilter::data_property_display},
    {"individual", SymbolDomainKind::individual, ServiceFilter::named_individual},
    {"source_literal", SymbolDomainKind::source_literal, ServiceFilter::every},
};

// One error serves both an identifier that does not increase and a repeated key, so its text does
// not tell which check refused the domain.
NativeError not_canonical() {
    return wire_invalid_error("encoded service-context public symbol domain is not canonical");
}

bool starts_with(std::string_view display, std::string_view prefix) {
    return display.size() >= prefix.size() && display.substr(0, prefix.size()) == prefix;
}

bool kept(const rules::SymbolValue& value, ServiceFilter filter, const std::set<uint32_t>& named) {
    // These flags outrank the filter: a generated value is dropped even when its display prefix or
    // its identifier would match.
    if (value.generated || value.query_local) return false;
    switch (filter) {
        case ServiceFilter::every:
            return true;
        case ServiceFilter::class_display:
            return starts_with(value.display, "class:");
        case ServiceFilter::object_property_display:
            // Both prefixes need a test of their own, since "inverse_object_property:" does not
            // begin with "object_property:".
            return starts_with(value.display, "object_property:") ||
                   starts_with(value.display, "inverse_object_property:");
        case ServiceFilter::data_property_display:
            return starts_with(value.display, "data_property:");
        case ServiceFilter::named_individual:
            // Individuals are chosen by identifier against the document's named list, so their
            // display text has no say.
            return named.count(value.identifier) != 0;
    }
    // Reached only by a filter value outside the enumerators, which then keeps nothing.
    return false;
}

// One domain's record, after the canonical checks over every kept member.
NativeStatus write_domain(json::Writer& w, const rules::SymbolTable& domains, const ServiceDomainShape& shape,
                          const std::set<uint32_t>& named) {
    const rules::SymbolDomain* source = nullptr;
    for (const rules::SymbolDomain& domain : domains) {
        if (domain.kind == shape.source) {
            source = &domain;
            break;
        }
    }
    // An absent domain is an error, but one that is present with no kept values is not: it gives
    // an empty "values" array.
    if (source == nullptr) return common::fail(wire_invalid_error("encoded service-context symbol domain is absent"));
    w.begin_object();
    w.key("kind");
    w.string_value(shape.word);
    w.key("values");
    w.begin_array();
    // The views borrow the key bytes from the symbol table, which must stay unchanged until the
    // loop ends.
    std::unordered_set<std::string_view> keys;
    // Lets identifier 0 come first. Without the flag it would be compared with the initial
    // `previous` of 0 and refused.
    bool first = true;
    uint32_t previous = 0;
    for (const rules::SymbolValue& value : source->values) {
        // Skipped values leave `previous` and `keys` alone, so order and uniqueness bind only what
        // is written. With identifiers 3, 9, 5 and the 9 filtered out, 5 is compared with 3 and
        // passes.
        if (!kept(value, shape.filter, named)) continue;
        // Strictly increasing identifiers also rule out a repeated one.
        if (!first && value.identifier <= previous) return common::fail(not_canonical());
        // Two values with different identifiers can still share a key, which the order check above
        // cannot see.
        if (!keys.insert(value.key).second) return common::fail(not_canonical());
        w.begin_object();
        w.key("identifier");
        w.u64_value(value.identifier);
        w.key("key_hex");
        w.hex_value(std::span(reinterpret_cast<const uint8_t*>(value.key.data()), value.key.size()));
        w.end_object();
        first = false;
        previous = value.identifier;
    }
    w.end_array();
    w.end_object();
    return {};
}

NativeResult<std::string> render(const input_wire::OntologyDocument& document,
                                 const input_wire::Digest& compiler_digest) {
    std::set<uint32_t> named(document.named_individuals.begin(), document.named_individuals.end());
    // The set drops repeats, so a difference in size reveals one: 4, 9, 4 gives two entries
    // against three in the list.
    if (named.size() != document.named_individuals.size())
        return common::fail(wire_invalid_error("encoded service-context named-individual domain is not unique"));
    const rules::Expressivity& e = document.program.expressivity;
    std::string out;
    out.reserve(128);
    json::Writer w(out, json::Writer::KeyOrder::as_given);
    w.begin_object();
    w.key("schema_version");
    w.u64_value(kServiceContextSchemaVersion);
    w.key("compiler_digest");
    w.hex_value(compiler_digest);
    w.key("permanent_program_sha256");
    w.hex_value(document.metadata.permanent_program_sha256);
    w.key("deterministic_program");
    // Inverted on purpose: the program flag says non-Horn, the output field says deterministic.
    w.bool_value(!e.non_horn);
    w.key("semantic_equality_possible");
    w.bool_value(e.nominals || e.number_restrictions || e.keys);
    w.key("domains");
    w.begin_array();
    for (const ServiceDomainShape& shape : kServiceDomains)
        TW_TRY_STATUS(write_domain(w, document.program.symbol_domains, shape, named));
    w.end_array();
    w.end_object();
    // Every text written is a word, a number or hex: only a failed
    // allocation could stop the writer, and that leaves it by throwing.
    if (!w.finish().ok()) return common::fail(native_invariant_error("encoded service-context serialization failed"));
    return out;
}

}  // namespace

NativeError encoded_context_unavailable_error() {
    return make_native_error(ExceptionKind::BackendVersionError, "NATIVE_ENCODED_CONTEXT_UNAVAILABLE",
                             "native scalar-wire session has no encoded compiler digest");
}

NativeResult<std::string> build_encoded_service_context(const input_wire::OntologyDocument& document,
                                                        const input_wire::Digest& compiler_digest) {
    // Stays empty until render returns, which lets the result be made inside the try block and
    // used after it.
    std::optional<NativeResult<std::string>> rendered;
    try {
        rendered.emplace(render(document, compiler_digest));
    } catch (const std::exception& thrown) {
        // Only a failed allocation can leave the writer; anything else is
        // a fault that the session's panic containment must see.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("encoded service-context serialization failed"));
    }
    // The optional holds a value here, because both ways through the handler leave the function.
    NativeResult<std::string> text = std::move(*rendered);
    if (!text.ok()) return text;
    // Measured on the finished text. Exactly kServiceContextByteLimit bytes still pass, and one
    // more is refused with both numbers in the error.
    if (text->size() > kServiceContextByteLimit)
        return common::fail(resource_limit_error("encoded service context exceeds its byte limit", "memory_bytes",
                                                 text->size(), kServiceContextByteLimit));
    return text;
}

NativeResult<std::string> encoded_service_context(SessionOperation& operation,
                                                  const input_wire::Digest& compiler_digest) {
    return contain_session_panic(operation.core(), [&]() -> NativeResult<std::string> {
        TW_TRY_STATUS(poll_cancellation(*operation.cancellation()));
        TW_TRY_ASSIGN(std::string text,
                      build_encoded_service_context(operation.state().program->document, compiler_digest));
        // Building does not poll, so a cancellation that arrives meanwhile is noticed here, and
        // the finished text is dropped.
        TW_TRY_STATUS(poll_cancellation(*operation.cancellation()));
        return text;
    });
}

}  // namespace tarnwick::session
