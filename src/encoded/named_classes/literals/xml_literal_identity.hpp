// The rdf:XMLLiteral family of the literal dispatch. Its entry,
// `canonicalize_xml_literal` of this namespace, is declared with the other
// families in literal_families.hpp; the canonical text itself is the
// canonical XML writer's (encoded/xml_literal.hpp).
#pragma once

#include "encoded/named_classes/literals/literal_families.hpp"
