// Names and namespace scopes of the canonical XML literal form: which
// declarations are accepted, what each name means, and which prefix it
// takes in the output. The output declares only what its own names need,
// with prefixes taken from the source's declarations; where reusing a
// source prefix would change what an already written name means (two
// bindings of one prefix on a start tag, a namespaced attribute under the
// default namespace), the name takes a generated prefix "ns<k>" instead,
// so the canonical text always says what the source said.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoded/xml_literal/writer.hpp"

namespace tarnwick::encoded::xml_literal {

enum class NameMode { element, attribute };

// Charges the prefix and namespace lengths + 48 owned bytes.
lib::EncodedResult<NamespaceBinding> new_namespace_binding(std::string_view prefix, std::string_view namespace_name,
                                                           lib::CompileBudget& budget);

// The six rules on the declarations of one start tag, in document order.
lib::EncodedStatus check_namespace_declarations(const std::vector<NamespaceBinding>& declarations);

// Resolves a raw name against `namespace_scopes`; charges the four texts
// + 96 owned bytes.
lib::EncodedResult<ExpandedName> expand_xml_name(CanonicalXmlWriter& writer, std::string_view raw_name,
                                                 NameMode mode);

// A name of a start tag to qualify. A namespaced attribute never takes the
// default namespace, so it is kept apart from an element of the same name.
struct QualifiedName {
    ExpandedName name;
    bool attribute_with_namespace = false;
    std::string qualified;
};

// Qualifies the element's name and its ordinary attributes' names, adding
// the bindings they need to the top frame of `declared_namespaces`.
lib::EncodedResult<std::vector<QualifiedName>> qualify_start_tag_names(CanonicalXmlWriter& writer,
                                                                       const ExpandedName& element,
                                                                       const std::vector<const ExpandedName*>& attributes);

// The qualified name chosen for a name, or nullptr.
const std::string* find_qualified_name(const std::vector<QualifiedName>& names, const ExpandedName& name,
                                       bool attribute_with_namespace);

lib::EncodedResult<std::string> join_qualified_name(std::string_view prefix, std::string_view local_name,
                                                    lib::CompileBudget& budget);

// The declarations of a frame of `declared_namespaces` as (attribute name,
// value) pairs, sorted by name and value; one work unit per declaration.
lib::EncodedResult<std::vector<std::pair<std::string, std::string>>> namespace_declaration_attributes(
    const std::vector<NamespaceBinding>& frame, lib::CompileBudget& budget);

// Charges what qualifying an end tag's name against the scopes of its start
// tag costs; the end tag itself is written under the start tag's name.
lib::EncodedStatus charge_end_tag_name(CanonicalXmlWriter& writer, const OpenElement& element);

// The bindings every canonicalisation starts from.
lib::EncodedStatus init_namespace_stacks(CanonicalXmlWriter& writer);

}  // namespace tarnwick::encoded::xml_literal
