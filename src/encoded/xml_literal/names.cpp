// Qualification looks a name's namespace up first among the output's own
// declarations in scope, then among the source's declarations (the
// element's own, its ancestors' and the earlier siblings' of each), and
// copies the first usable one onto the start tag. "Usable" is what keeps
// the output faithful: a start tag never binds one prefix twice, never
// rebinds a prefix that one of its names already uses from further out,
// and a namespaced attribute never takes the empty prefix.
#include "encoded/xml_literal/names.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/checked.hpp"
#include "encoded/xml_literal/chars.hpp"

namespace tarnwick::encoded::xml_literal {

using lib::EncodedResult;
using lib::EncodedStatus;

// Resolves source names to namespaces and picks the prefixes they get in the output. The writer
// carries three binding stacks shared by these functions: namespace_scopes resolves source
// prefixes, source_namespaces offers candidate declarations, and declared_namespaces records what
// the output has bound. init_namespace_stacks seeds them; expand_xml_name then turns raw names
// into expanded ones, qualify_start_tag_names chooses prefixes and adds declarations to the top
// output frame, and namespace_declaration_attributes renders a frame as xmlns attributes. Budget,
// allocation and input faults come back as error results.
EncodedResult<uint64_t> checked_sum(std::initializer_list<uint64_t> terms, std::string_view overflow) {
    uint64_t total = 0;
    for (uint64_t term : terms) {
        auto sum = common::checked_add(total, term);
        if (!sum) return common::fail(lib::encoded_resource_limit_error(overflow));
        total = *sum;
    }
    return total;
}

// ---- BindingStack ---------------------------------------------------------

namespace {

// Makes room for one more element with geometric growth, so that a failed
// allocation happens before any of the stack's tables has changed.
template <class T>
void reserve_one(std::vector<T>& list) {
    // Reserving only one extra slot could reallocate on every add; a full list of 4 grows to 8
    // instead, and an empty one starts at 4.
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(4, list.size() * 2));
}

// A key's locations are stacked with the newest at the back, so undoing a binding removes the last
// one. Dropping the key along with its last location keeps the table to names that are still
// bound.
template <class Table>
void pop_location(Table& table, const std::string& key) {
    auto found = table.find(key);
    if (found == table.end()) return;
    found->second.pop_back();
    if (found->second.empty()) table.erase(found);
}

}  // namespace

// Undoes add for the bindings of the top frame and returns false when there is no frame. The frame
// itself goes last, because the keys handed to pop_location are references into its bindings.
bool BindingStack::pop_frame() {
    if (frames_.empty()) return false;
    const auto& bindings = frames_.back().bindings;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
        pop_location(by_prefix_, it->prefix);
        pop_location(by_namespace_, it->namespace_name);
    }
    frames_.pop_back();
    return true;
}

// A frame must have been pushed first, since back() on an empty vector is undefined. The three
// reservations come before the three pushes so that the tables and the frame change together. If
// an allocation fails midway, an empty location list may remain, which innermost treats as
// unbound.
void BindingStack::add(NamespaceBinding binding) {
    Frame& top = frames_.back();
    const Location at{static_cast<uint32_t>(frames_.size() - 1), static_cast<uint32_t>(top.bindings.size())};
    auto prefix_slot = by_prefix_.find(binding.prefix);
    if (prefix_slot == by_prefix_.end()) prefix_slot = by_prefix_.emplace(binding.prefix, std::vector<Location>{}).first;
    auto ns_slot = by_namespace_.find(binding.namespace_name);
    if (ns_slot == by_namespace_.end())
        ns_slot = by_namespace_.emplace(binding.namespace_name, std::vector<Location>{}).first;
    reserve_one(prefix_slot->second);
    reserve_one(ns_slot->second);
    reserve_one(top.bindings);
    prefix_slot->second.push_back(at);
    ns_slot->second.push_back(at);
    // The binding is moved only here because the lookups above still read its prefix and namespace
    // name.
    top.bindings.push_back(std::move(binding));
}

// The pointer leads into the prefix's location list, so a later add or pop_frame may invalidate
// it; use it before changing the stack.
const BindingStack::Location* BindingStack::innermost(std::string_view prefix) const {
    auto found = by_prefix_.find(prefix);
    if (found == by_prefix_.end() || found->second.empty()) return nullptr;
    return &found->second.back();
}

// ---- declarations -----------------------------------------------------------

EncodedResult<NamespaceBinding> new_namespace_binding(std::string_view prefix, std::string_view namespace_name,
                                                      lib::CompileBudget& budget) {
    // The charge is made before the strings are copied, so an exhausted budget stops the work
    // before the text is allocated. Prefix "xs" with its 32-byte namespace name costs 2 + 32 + 48
    // = 82.
    TW_TRY_ASSIGN(uint64_t size, checked_sum({prefix.size(), namespace_name.size(), 48}, "XML namespace size overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, size));
    NamespaceBinding binding;
    TW_TRY_STATUS(lib::guard_allocation("XML namespace declaration allocation failed", [&] {
        binding.prefix.assign(prefix);
        binding.namespace_name.assign(namespace_name);
    }));
    return binding;
}

EncodedStatus check_namespace_declarations(const std::vector<NamespaceBinding>& declarations) {
    // The set holds views into the declarations' own strings, so the vector must stay unchanged
    // while the loop runs.
    std::unordered_set<std::string_view> prefixes;
    TW_TRY_STATUS(lib::guard_allocation("XML namespace-scope allocation failed",
                                        [&] { prefixes.reserve(declarations.size()); }));
    for (const auto& d : declarations) {
        bool fresh = false;
        TW_TRY_STATUS(lib::guard_allocation("XML namespace-scope allocation failed",
                                            [&] { fresh = prefixes.insert(d.prefix).second; }));
        // The same prefix twice on one start tag is an error even when both declarations name the
        // same namespace.
        if (!fresh) return not_well_formed();
        if (d.prefix == "xmlns") return not_well_formed();
        if (d.namespace_name == kXmlnsNamespace) return not_well_formed();
        // The xml prefix and its namespace belong only to each other, so the pair is tested in
        // both directions; the second test also stops the XML namespace from becoming the default.
        if (d.prefix == "xml" && d.namespace_name != kXmlNamespace) return not_well_formed();
        if (d.prefix != "xml" && d.namespace_name == kXmlNamespace) return not_well_formed();
        // Only the default namespace may be undeclared: xmlns="" passes, while xmlns:p="" is
        // refused.
        if (!d.prefix.empty() && d.namespace_name.empty()) return not_well_formed();
    }
    return {};
}

EncodedStatus init_namespace_stacks(CanonicalXmlWriter& writer) {
    static constexpr std::pair<std::string_view, std::string_view> kPreferred[] = {
        {"xml", kXmlNamespace},
        {"html", "http://www.w3.org/1999/xhtml"},
        {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"wsdl", "http://schemas.xmlsoap.org/wsdl/"},
        {"xs", "http://www.w3.org/2001/XMLSchema"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
    };
    // The preferred bindings are built and charged before any stack is touched, so a budget error
    // leaves the stacks as they were.
    std::vector<NamespaceBinding> preferred;
    for (const auto& [prefix, name] : kPreferred) {
        TW_TRY_ASSIGN(auto binding, new_namespace_binding(prefix, name, writer.budget));
        TW_TRY_STATUS(lib::guard_allocation("XML preferred-namespace allocation failed",
                              [&] { preferred.push_back(std::move(binding)); }));
    }
    TW_TRY_ASSIGN(auto xml, new_namespace_binding("xml", kXmlNamespace, writer.budget));
    TW_TRY_STATUS(lib::charge_owned_bytes(writer.budget, 120));
    return lib::guard_allocation("XML preferred-namespace allocation failed", [&] {
        writer.namespace_scopes.push_frame();
        writer.namespace_scopes.add(xml);
        writer.declared_namespaces.push_frame();
        writer.declared_namespaces.add(xml);
        // The preferred bindings fill the outermost source frame, and the empty frame pushed after
        // them receives later additions. Declarations from the input therefore never mix with the
        // preferred ones in one frame.
        writer.source_namespaces.push_frame();
        for (auto& binding : preferred) writer.source_namespaces.add(std::move(binding));
        writer.source_namespaces.push_frame();
    });
}

// ---- expansion ------------------------------------------------------------

EncodedResult<ExpandedName> expand_xml_name(CanonicalXmlWriter& writer, std::string_view raw_name, NameMode mode) {
    // Rejecting malformed names first means that a colon found below has a non-empty prefix before
    // it and a non-empty local name after it.
    if (!is_xml_qname(raw_name)) return not_well_formed();
    std::string_view namespace_name;
    std::string_view local_name = raw_name;
    const size_t colon = raw_name.find(':');
    if (colon != std::string_view::npos) {
        const auto* at = writer.namespace_scopes.innermost(raw_name.substr(0, colon));
        if (at == nullptr) return not_well_formed();
        namespace_name = writer.namespace_scopes.at(*at).namespace_name;
        if (namespace_name.empty()) return not_well_formed();
        local_name = raw_name.substr(colon + 1);
    } else if (mode == NameMode::element) {
        if (const auto* at = writer.namespace_scopes.innermost(""))
            namespace_name = writer.namespace_scopes.at(*at).namespace_name;
    }
    ExpandedName name;
    TW_TRY_STATUS(lib::guard_allocation("XML name allocation failed", [&] {
        name.namespace_name.assign(namespace_name);
        name.local_name.assign(local_name);
        // namespace_key is the leading sort key. A name in no namespace uses its local name, and
        // any other uses "{" plus the namespace without a closing brace: {urn:a}b has the key
        // "{urn:a". As "{" follows the ASCII letters, a plain name such as "id" sorts before
        // namespaced ones.
        if (namespace_name.empty()) {
            name.expanded_text.assign(local_name);
            name.namespace_key.assign(local_name);
        } else {
            name.namespace_key.reserve(namespace_name.size() + 1);
            name.namespace_key += '{';
            name.namespace_key += namespace_name;
            name.expanded_text.reserve(namespace_name.size() + local_name.size() + 2);
            name.expanded_text += name.namespace_key;
            name.expanded_text += '}';
            name.expanded_text += local_name;
        }
    }));
    TW_TRY_ASSIGN(uint64_t size, checked_sum({name.namespace_name.size(), name.local_name.size(),
                                              name.expanded_text.size(), name.namespace_key.size(), 96},
                                             "XML expanded-name size overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(writer.budget, size));
    return name;
}

// ---- qualification ----------------------------------------------------------

EncodedResult<std::string> join_qualified_name(std::string_view prefix, std::string_view local_name,
                                               lib::CompileBudget& budget) {
    // The colon is counted only when there is a prefix: "xs" and "int" cost 6 bytes, an empty
    // prefix and "int" cost 3. The same size is then reserved, so the appends need no further
    // growth.
    TW_TRY_ASSIGN(uint64_t size, checked_sum({prefix.size(), local_name.size(), prefix.empty() ? 0u : 1u},
                                             "XML qualified-name size overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, size));
    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("XML qualified-name allocation failed", [&] {
        out.reserve(size);
        if (!prefix.empty()) {
            out += prefix;
            out += ':';
        }
        out += local_name;
    }));
    return out;
}

namespace {

// The prefixes that the names of the start tag being written use, with the
// namespace each stands for there.
using UsedPrefixes = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

const std::string* find_used(const UsedPrefixes& used, std::string_view prefix) {
    auto found = used.find(prefix);
    return found == used.end() ? nullptr : &found->second;
}

// The output binding in scope that already gives `namespace_name` a usable
// prefix: the first in the walk from the innermost frame outwards whose
// prefix no inner binding shadows.
const NamespaceBinding* find_declared(const CanonicalXmlWriter& writer, std::string_view namespace_name,
                                      bool needs_prefix) {
    const auto& declared = writer.declared_namespaces;
    return declared.find_in_walk_order(namespace_name, [&](BindingStack::Location at) {
        const NamespaceBinding& binding = declared.at(at);
        if (needs_prefix && binding.prefix.empty()) return false;
        const auto* visible = declared.innermost(binding.prefix);
        // Locations are compared, not namespace names. If an outer frame binds p to urn:a and an
        // inner one binds p to urn:b, a lookup of urn:a reaches the outer binding but finds the
        // inner one visible, and so passes over it.
        return visible != nullptr && *visible == at;
    });
}

// Whether binding `prefix` to `namespace_name` on this start tag would change
// what another of its names means.
bool conflicts(const CanonicalXmlWriter& writer, const UsedPrefixes& used, std::string_view prefix,
               std::string_view namespace_name) {
    const auto& declared = writer.declared_namespaces;
    const auto* visible = declared.innermost(prefix);
    // The top output frame stands for the start tag being written, so a different binding of the
    // prefix there would make a duplicate declaration. A binding from further out may be
    // overridden, unless the check of used prefixes below shows that a name on this tag already
    // relies on it.
    if (visible != nullptr && visible->frame + 1 == declared.frame_count() &&
        declared.at(*visible).namespace_name != namespace_name)
        return true;
    const auto* in_use = find_used(used, prefix);
    return in_use != nullptr && *in_use != namespace_name;
}

EncodedStatus declare(CanonicalXmlWriter& writer, UsedPrefixes& used, std::string_view prefix,
                      std::string_view namespace_name) {
    TW_TRY_STATUS(lib::charge_owned_bytes(writer.budget, 48));
    // add would take the back of an empty frame list, so the missing frame is reported as an
    // invariant error first.
    if (writer.declared_namespaces.frame_count() == 0)
        return common::fail(lib::encoded_invariant_error("XML declared namespace stack empty"));
    return lib::guard_allocation("XML namespace declaration allocation failed", [&] {
        writer.declared_namespaces.add(NamespaceBinding{std::string(prefix), std::string(namespace_name)});
        // Recording the prefix as used as well as declared lets conflicts see it when the tag's
        // remaining names are qualified.
        used.try_emplace(std::string(prefix), namespace_name);
    });
}

// A prefix reused from an outer frame is not in the top frame, so this record is what stops a
// later name on the same tag from rebinding it. The first entry stands.
EncodedStatus note_used(UsedPrefixes& used, std::string_view prefix, std::string_view namespace_name) {
    if (find_used(used, prefix) != nullptr) return {};
    return lib::guard_allocation("XML namespace declaration allocation failed",
                   [&] { used.try_emplace(std::string(prefix), namespace_name); });
}

// A prefix bound nowhere in the output's scopes: "ns1", "ns2", ...
EncodedResult<std::string> generated_prefix(CanonicalXmlWriter& writer, const UsedPrefixes& used) {
    // Counting starts at 1 on every call, and each try costs one unit of work, so input that binds
    // many such prefixes pays for the search. With ns1 and ns2 bound, the result is ns3 after
    // three units. Prefixes bound at any depth are skipped, so the new one shadows nothing.
    for (uint64_t k = 1;; ++k) {
        TW_TRY_STATUS(lib::charge_work(writer.budget, 1));
        std::string prefix;
        TW_TRY_STATUS(lib::guard_allocation("XML qualified-name allocation failed",
                                            [&] { prefix = "ns" + std::to_string(k); }));
        if (writer.declared_namespaces.innermost(prefix) == nullptr && find_used(used, prefix) == nullptr)
            return prefix;
    }
}

// Chooses a prefix in falling order of preference: an output binding in scope, no prefix at all, a
// source declaration, then a generated prefix. The order matters because the last two add a
// declaration to the start tag, which the first two avoid.
EncodedResult<std::string> qualify_xml_name(CanonicalXmlWriter& writer, UsedPrefixes& used, const ExpandedName& name,
                                            bool is_element, bool needs_prefix) {
    const std::string& ns = name.namespace_name;
    const std::string& local = name.local_name;

    // An output declaration already in scope is reused.
    if (const auto* found = find_declared(writer, ns, needs_prefix)) {
        // An attribute in no namespace is written bare and does not depend on the default
        // namespace, so it records no use of the empty prefix.
        if (is_element || !ns.empty()) TW_TRY_STATUS(note_used(used, found->prefix, ns));
        return join_qualified_name(found->prefix, local, writer.budget);
    }
    // A name in no namespace needs no prefix while no default namespace is in scope.
    const bool default_in_scope = writer.declared_namespaces.innermost("") != nullptr;
    if (ns.empty() && !default_in_scope) {
        // The element now relies on the empty prefix meaning no namespace; recording that makes
        // conflicts refuse a default namespace declared on the same tag.
        if (is_element) TW_TRY_STATUS(note_used(used, "", ""));
        std::string out;
        TW_TRY_STATUS(lib::guard_allocation("XML qualified-name allocation failed", [&] { out = local; }));
        return out;
    }
    // Otherwise the first usable source declaration of the namespace.
    uint64_t skipped = 0;
    const NamespaceBinding* candidate =
        writer.source_namespaces.find_in_walk_order(ns, [&](BindingStack::Location at) {
            const NamespaceBinding& binding = writer.source_namespaces.at(at);
            // The predicate can only answer yes or no, so it cannot report a budget error itself.
            // It counts the candidates it turns down, and their work is charged once the walk
            // ends.
            if ((needs_prefix && binding.prefix.empty()) || conflicts(writer, used, binding.prefix, ns)) {
                ++skipped;
                return false;
            }
            return true;
        });
    TW_TRY_STATUS(lib::charge_work(writer.budget, skipped));
    if (candidate != nullptr) {
        // The candidate points into source_namespaces, while declare adds to declared_namespaces,
        // so the pointer stays good for the join that follows.
        TW_TRY_STATUS(declare(writer, used, candidate->prefix, ns));
        return join_qualified_name(candidate->prefix, local, writer.budget);
    }
    // Nothing usable: a generated prefix.
    if (!ns.empty()) {
        TW_TRY_ASSIGN(std::string prefix, generated_prefix(writer, used));
        TW_TRY_STATUS(declare(writer, used, prefix, ns));
        return join_qualified_name(prefix, local, writer.budget);
    }
    if (is_element) {
        // An enclosing start tag of the output declares a default namespace
        // that this element is not in: undeclare it here.
        if (conflicts(writer, used, "", ""))
            return common::fail(lib::encoded_invariant_error("XML declared namespace missing"));
        TW_TRY_STATUS(declare(writer, used, "", ""));
    }
    // An attribute in no namespace also ends here when a default namespace is in scope. It can
    // stay bare, because a default never applies to unprefixed attributes.
    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("XML qualified-name allocation failed", [&] { out = local; }));
    return out;
}

// Orders by namespace key, then local name, then the flag, with false before true. The binary
// search in find_qualified_name depends on exactly this order, so the two comparisons must change
// together.
bool entry_less(const QualifiedName& a, const QualifiedName& b) {
    if (a.name.namespace_key != b.name.namespace_key) return a.name.namespace_key < b.name.namespace_key;
    if (a.name.local_name != b.name.local_name) return a.name.local_name < b.name.local_name;
    return a.attribute_with_namespace < b.attribute_with_namespace;
}

// An element and an attribute in no namespace with the same name count as one entry, since both
// have a false flag. With a namespace they stay apart, because the attribute must have a prefix
// and the element need not.
bool entry_same(const QualifiedName& a, const QualifiedName& b) {
    return a.attribute_with_namespace == b.attribute_with_namespace && a.name == b.name;
}

}  // namespace

// Sorting before qualifying makes the choice of prefixes independent of the order in which the
// attributes are passed. New declarations go into the top frame of declared_namespaces, so that
// frame must already be the one for this start tag.
EncodedResult<std::vector<QualifiedName>> qualify_start_tag_names(CanonicalXmlWriter& writer,
                                                                  const ExpandedName& element,
                                                                  const std::vector<const ExpandedName*>& attributes) {
    const uint64_t count = uint64_t{attributes.size()} + 1;
    // The first charge covers the list before duplicates are removed, the later one what is left.
    // Element a with attributes a and b is charged 96 * 3 = 288 bytes, then 120 * 2 = 240 after
    // the two entries for a merge.
    TW_TRY_STATUS(lib::charge_owned_bytes(writer.budget, 96 * count));
    TW_TRY_STATUS(lib::charge_work(writer.budget, count));
    std::vector<QualifiedName> names;
    TW_TRY_STATUS(lib::guard_allocation("XML name allocation failed", [&] {
        names.reserve(count);
        names.push_back(QualifiedName{element, false, {}});
        for (const auto* attribute : attributes)
            names.push_back(QualifiedName{*attribute, !attribute->namespace_name.empty(), {}});
    }));
    std::sort(names.begin(), names.end(), entry_less);
    names.erase(std::unique(names.begin(), names.end(), entry_same), names.end());
    TW_TRY_STATUS(lib::charge_owned_bytes(writer.budget, 120 * uint64_t{names.size()}));
    UsedPrefixes used;
    for (auto& entry : names) {
        // The copies in the list have been reordered, so the element's entry is found again by
        // value. An attribute merged with it is qualified as the element.
        const bool is_element = !entry.attribute_with_namespace && entry.name == element;
        TW_TRY_ASSIGN(entry.qualified,
                      qualify_xml_name(writer, used, entry.name, is_element, entry.attribute_with_namespace));
    }
    return names;
}

const std::string* find_qualified_name(const std::vector<QualifiedName>& names, const ExpandedName& name,
                                       bool attribute_with_namespace) {
    // `names` is sorted and free of duplicates (qualify_start_tag_names).
    auto before = [&](const QualifiedName& entry) {
        if (entry.name.namespace_key != name.namespace_key) return entry.name.namespace_key < name.namespace_key;
        if (entry.name.local_name != name.local_name) return entry.name.local_name < name.local_name;
        return entry.attribute_with_namespace < attribute_with_namespace;
    };
    auto found = std::partition_point(names.begin(), names.end(), before);
    // partition_point yields the first entry not below the one sought, which may be a different
    // name or the end, so equality is checked before it is returned. The pointer stays valid only
    // while the vector is unchanged.
    if (found == names.end() || found->attribute_with_namespace != attribute_with_namespace || !(found->name == name))
        return nullptr;
    return &found->qualified;
}

EncodedResult<std::vector<std::pair<std::string, std::string>>> namespace_declaration_attributes(
    const std::vector<NamespaceBinding>& frame, lib::CompileBudget& budget) {
    TW_TRY_STATUS(lib::charge_work(budget, frame.size()));
    std::vector<std::pair<std::string, std::string>> out;
    TW_TRY_STATUS(lib::guard_allocation("XML namespace declaration allocation failed", [&] {
        out.reserve(frame.size());
        for (const auto& binding : frame)
            out.emplace_back(binding.prefix.empty() ? std::string("xmlns") : "xmlns:" + binding.prefix,
                             binding.namespace_name);
    }));
    // Sorting is by the bytes of the attribute name: "xmlns" comes before any "xmlns:" name, and
    // "xmlns:ns10" before "xmlns:ns2".
    std::sort(out.begin(), out.end());
    return out;
}

// This has to run while the element's output frame is still on the stack; once it is popped, the
// lookup could miss the binding or settle on another prefix.
EncodedStatus charge_end_tag_name(CanonicalXmlWriter& writer, const OpenElement& element) {
    // Qualifying the name again against the start tag's scopes finds the
    // binding the start tag used; only the joined name is charged.
    const auto* found = find_declared(writer, element.name.namespace_name, false);
    // An element in no namespace, written with no default declaration in scope, has no binding to
    // find, and nothing is charged for it.
    if (found == nullptr) return {};
    TW_TRY_ASSIGN(uint64_t size, checked_sum({found->prefix.size(), element.name.local_name.size(),
                                              found->prefix.empty() ? 0u : 1u},
                                             "XML qualified-name size overflowed"));
    return lib::charge_owned_bytes(writer.budget, size);
}

}  // namespace tarnwick::encoded::xml_literal
