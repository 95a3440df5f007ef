// The rdf:XMLLiteral identity: the canonical text of the fragment under the
// tag "xml-literal-c14n-v1", so two XML literals are one data value exactly
// when their canonical texts are equal. The canonical XML writer
// (encoded/xml_literal) reads the fragment with a strict tokenizer of its
// own that knows no DTD, and refuses a document-type or entity declaration
// anywhere in the form before any work.
//
// The canonical XML writer charges a compile budget of the shared stage
// toolkit; the named-class budget keeps its counters and limits apart, so
// the writer runs on a budget seeded from them and its counters are carried
// back whatever the outcome: a failed literal still leaves what it spent.
#include "encoded/named_classes/literals/xml_literal_identity.hpp"

#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/xml_literal.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

constexpr std::string_view kXmlLiteralTag = "xml-literal-c14n-v1";

}  // namespace

EncodedResult<DataIdentityKey> canonicalize_xml_literal(std::string_view lexical_form, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(const uint64_t characters, check_literal_character_count(budget, lexical_form));
    static_cast<void>(characters);
    lib::CompileBudget writer_budget{.stage = &lib::kNamedClassStage, .work_limit = budget.limits.work_units,
                                     .owned_byte_limit = budget.limits.owned_bytes, .work = budget.work,
                                     .owned_bytes = budget.owned};
    const xml_literal::XmlLiteralLimits limits{.max_nesting_depth = budget.limits.xml_nesting_depth,
                                               .max_nodes = budget.limits.xml_node_count};
    auto canonical = encoded::canonicalize_xml_literal(lexical_form, writer_budget, limits);
    budget.work = writer_budget.work;
    budget.owned = writer_budget.owned_bytes;
    if (!canonical) return common::fail(std::move(canonical).error());
    auto json = write_string_pair_json(kXmlLiteralTag, *canonical);
    if (!json) return common::fail(lib::encoded_invariant_error("XML literal identity encoding failed"));
    return data_identity_key(*json, budget);
}

}  // namespace tarnwick::encoded::named_classes::literals
