// Root dispatch: the axiom handlers are a 64-entry table indexed by the tag's
// offset from the first axiom tag, guarded by the mask of the axiom tags; both
// come from the root-constructor table.
#include "encoded/roots.hpp"

#include <array>

namespace tarnwick::encoded {

namespace {

constexpr bool handlers_in_table_order() {
    for (size_t i = 0; i < kRootConstructors.size(); ++i)
        if (static_cast<size_t>(kRootConstructors[i].handler) != i) return false;
    return true;
}
static_assert(handlers_in_table_order(), "a handler's code is its row in the root-constructor table");

constexpr std::array<RootHandler, 64> kAxiomHandlers = [] {
    std::array<RootHandler, 64> handlers{};
    for (const RootConstructor& c : kRootConstructors)
        if (c.kind == RootKind::axiom) handlers[tag_value(c.tag) - kFirstAxiomTag] = c.handler;
    return handlers;
}();

constexpr const RootConstructor& kOntologyAnnotationRoot = kRootConstructors.front();
constexpr const RootConstructor& kExtensionRoot = kRootConstructors.back();
static_assert(kOntologyAnnotationRoot.kind == RootKind::ontology_annotation);
static_assert(kExtensionRoot.kind == RootKind::extension);

}  // namespace

EncodedResult<RootHandler> dispatch_root_handler(RootKind kind, uint16_t tag) {
    if (kind == RootKind::ontology_annotation && tag == kOntologyAnnotationRoot.tag)
        return kOntologyAnnotationRoot.handler;
    if (kind == RootKind::extension && tag == kExtensionRoot.tag) return kExtensionRoot.handler;
    if (kind == RootKind::axiom && is_axiom_tag(tag)) return kAxiomHandlers[tag - kFirstAxiomTag];
    return common::fail(lib::encoded_invariant_error("validated root has no encoded compiler dispatch handler"));
}

std::string_view root_handler_word(RootHandler handler) {
    const auto row = static_cast<size_t>(handler);
    return row < kRootConstructors.size() ? kRootConstructors[row].word : std::string_view();
}

}  // namespace tarnwick::encoded
