// The two literal domains of one slice. A source-literal symbol stands for
// a Literal node as written (lexical form, datatype, language); a
// data-value symbol stands for the value it denotes, keyed by the literal's
// data identity key, so that literals written differently but denoting the
// same value share one data value. A literal whose datatype lies outside
// the implemented map denotes only itself: its identity key embeds its own
// canonical bytes. The mapping from source literal to data value and the
// semantic seed of each source literal run parallel to the source domain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes {

// What the datatype solver needs of a source literal.
struct LiteralSemanticSeed {
    std::string lexical_form;
    std::string datatype_iri;
    std::optional<std::string> language;
    friend bool operator==(const LiteralSemanticSeed&, const LiteralSemanticSeed&) = default;
};

// The data-value symbol of a source literal, absent when its datatype is
// implemented but gives the literal no identity.
using SourceDataIdentity = std::optional<uint32_t>;

// `data_identity` and `seeds` have one entry per source-literal symbol, in
// identifier order.
struct SourceLiteralSymbols {
    rules::SymbolDomain source_literals{rules::SymbolDomainKind::source_literal, {}};
    rules::SymbolDomain data_values{rules::SymbolDomainKind::data_value, {}};
    std::vector<SourceDataIdentity> data_identity;
    std::vector<LiteralSemanticSeed> seeds;
    friend bool operator==(const SourceLiteralSymbols&, const SourceLiteralSymbols&) = default;
};

// `reachable_literals`: the strictly ascending Literal node IDs that
// normalized reachability collected.
template <class View>
EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols(const EncodedView<View>& view,
                                                                  const SliceSymbolContext& context,
                                                                  std::span<const uint32_t> reachable_literals,
                                                                  NamedClassBudget& budget);

struct AssertionLiteral {
    uint32_t source_literal_id = 0;
    uint32_t data_value_id = 0;
    friend bool operator==(const AssertionLiteral&, const AssertionLiteral&) = default;
};

// The symbols of a data-property assertion's literal; none when the literal
// has no data value.
template <class View>
EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal(
    const EncodedView<View>& view, const rules::SymbolDomain& source_literals,
    std::span<const SourceDataIdentity> data_identity, uint32_t node_id, NamedClassBudget& budget);

// A text scalar copied into an owned UTF-8 string: "{what} is not text",
// "{what} allocation failed", "{what} byte disappeared", "{what} is no
// longer UTF-8". Its length is charged as work, then as owned bytes.
template <class View>
EncodedResult<std::string> read_named_class_text_field(const ResolvedScalar<View>& scalar, std::string_view what,
                                                       NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes
