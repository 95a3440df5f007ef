// The canonical text of an rdf:XMLLiteral lexical form, by which literals of
// that datatype are told apart. The fragment is read inside a wrapper element
// and written again with one spelling for every construct: empty-element
// tags expanded, references and CDATA decoded and re-escaped one way, line
// ends normalised, attributes sorted, namespace declarations only where the
// output's names need them. Every step is charged to the named-class compile
// budget, and every fault of the input is one message.
#pragma once

#include <string>
#include <string_view>

#include "encoded/xml_literal/writer.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded {

using xml_literal::XmlLiteralLimits;

// The lexical form as UTF-8 → its canonical text, or an EncodedError:
// "rdf:XMLLiteral is not a well-formed XML fragment" for any fault of the
// input, a limit or budget error, or an allocation failure.
[[nodiscard]] lib::EncodedResult<std::string> canonicalize_xml_literal(std::string_view lexical_form,
                                                                       lib::CompileBudget& budget,
                                                                       XmlLiteralLimits limits = {});

// Whether the text holds a document-type or entity declaration opener
// ("<!" then blanks then "doctype" or "entity" as a whole word, any case),
// anywhere, comments and attribute values included.
bool xml_literal_has_dtd_markup(std::string_view text);

}  // namespace tarnwick::encoded
