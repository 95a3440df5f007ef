#include "session/service_context.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "common/allocation_failure.hpp"
#include "common/sha256.hpp"

namespace tarnwick::session {

using lib::ExceptionKind;
using lib::make_native_error;
using lib::native_invariant_error;
using lib::poll_cancellation;
using lib::resource_limit_error;
using lib::wire_invalid_error;

namespace {

using rules::SymbolDomainKind;

enum class ServiceFilter : uint8_t { every, class_display, object_property_display, data_property_display,
                                     named_individual };

struct ServiceDomainShape {
    const char* word;
    SymbolDomainKind source;
    ServiceFilter filter;
};

constexpr ServiceDomainShape kServiceDomains[] = {
    {"entity", SymbolDomainKind::entity, ServiceFilter::every},
    {"class", SymbolDomainKind::class_expression, ServiceFilter::class_display},
    {"object_property", SymbolDomainKind::object_role, ServiceFilter::object_property_display},
    {"data_property", SymbolDomainKind::data_property, ServiceFilter::data_property_display},
    {"individual", SymbolDomainKind::individual, ServiceFilter::named_individual},
    {"source_literal", SymbolDomainKind::source_literal, ServiceFilter::every},
};

NativeError not_canonical() {
    return wire_invalid_error("encoded service-context public symbol domain is not canonical");
}

bool starts_with(std::string_view display, std::string_view prefix) {
    return display.size() >= prefix.size() && display.substr(0, prefix.size()) == prefix;
}

bool kept(const rules::SymbolValue& value, ServiceFilter filter, const std::set<uint32_t>& named) {
    if (value.generated || value.query_local) return false;
    switch (filter) {
        case ServiceFilter::every:
            return true;
        case ServiceFilter::class_display:
            return starts_with(value.display, "class:");
        case ServiceFilter::object_property_display:
            return starts_with(value.display, "object_property:") ||
                   starts_with(value.display, "inverse_object_property:");
        case ServiceFilter::data_property_display:
            return starts_with(value.display, "data_property:");
        case ServiceFilter::named_individual:
            return named.count(value.identifier) != 0;
    }
    return false;
}

// One domain's "values" list appended to `out`, after the canonical checks
// over every kept member.
NativeStatus write_domain(std::string& out, const rules::SymbolTable& domains, const ServiceDomainShape& shape,
                          const std::set<uint32_t>& named) {
    const rules::SymbolDomain* source = nullptr;
    for (const rules::SymbolDomain& domain : domains) {
        if (domain.kind == shape.source) {
            source = &domain;
            break;
        }
    }
    if (source == nullptr) return common::fail(wire_invalid_error("encoded service-context symbol domain is absent"));
    out += "{\"kind\":\"";
    out += shape.word;
    out += "\",\"values\":[";
    std::unordered_set<std::string_view> keys;
    bool first = true;
    uint32_t previous = 0;
    for (const rules::SymbolValue& value : source->values) {
        if (!kept(value, shape.filter, named)) continue;
        // Strictly increasing identifiers also rule out a repeated one.
        if (!first && value.identifier <= previous) return common::fail(not_canonical());
        if (!keys.insert(value.key).second) return common::fail(not_canonical());
        if (!first) out += ',';
        out += "{\"identifier\":";
        out += std::to_string(value.identifier);
        out += ",\"key_hex\":\"";
        out += common::hex_lower(std::span(reinterpret_cast<const uint8_t*>(value.key.data()), value.key.size()));
        out += "\"}";
        first = false;
        previous = value.identifier;
    }
    out += "]}";
    return {};
}

NativeResult<std::string> render(const input_wire::OntologyDocument& document,
                                 const input_wire::Digest& compiler_digest) {
    std::set<uint32_t> named(document.named_individuals.begin(), document.named_individuals.end());
    if (named.size() != document.named_individuals.size())
        return common::fail(wire_invalid_error("encoded service-context named-individual domain is not unique"));
    const rules::Expressivity& e = document.program.expressivity;
    std::string out;
    out.reserve(128);
    out += "{\"schema_version\":";
    out += std::to_string(kServiceContextSchemaVersion);
    out += ",\"compiler_digest\":\"";
    out += common::hex_lower(compiler_digest);
    out += "\",\"permanent_program_sha256\":\"";
    out += common::hex_lower(document.metadata.permanent_program_sha256);
    out += "\",\"deterministic_program\":";
    out += e.non_horn ? "false" : "true";
    out += ",\"semantic_equality_possible\":";
    out += (e.nominals || e.number_restrictions || e.keys) ? "true" : "false";
    out += ",\"domains\":[";
    bool first = true;
    for (const ServiceDomainShape& shape : kServiceDomains) {
        if (!first) out += ',';
        TW_TRY_STATUS(write_domain(out, document.program.symbol_domains, shape, named));
        first = false;
    }
    out += "]}";
    return out;
}

}  // namespace

NativeError encoded_context_unavailable_error() {
    return make_native_error(ExceptionKind::BackendVersionError, "NATIVE_ENCODED_CONTEXT_UNAVAILABLE",
                             "native scalar-wire session has no encoded compiler digest");
}

NativeResult<std::string> build_encoded_service_context(const input_wire::OntologyDocument& document,
                                                        const input_wire::Digest& compiler_digest) {
    std::optional<NativeResult<std::string>> rendered;
    try {
        rendered.emplace(render(document, compiler_digest));
    } catch (const std::exception& thrown) {
        // Only a failed allocation can leave the writer; anything else is
        // a fault that the session's panic containment must see.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(native_invariant_error("encoded service-context serialization failed"));
    }
    NativeResult<std::string> text = std::move(*rendered);
    if (!text.ok()) return text;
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
        TW_TRY_STATUS(poll_cancellation(*operation.cancellation()));
        return text;
    });
}

}  // namespace tarnwick::session
