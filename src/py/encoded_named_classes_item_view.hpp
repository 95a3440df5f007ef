// The item view's instantiations of the named-class readers and resolvers,
// compiled once, in encoded_named_classes_item_view.cpp; the byte view's are
// declared beside each reader.
#pragma once

#include "encoded/named_classes/class_expressions/nominal_members.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "py/encoded_item_view.hpp"

namespace tarnwick::encoded {
// An explicit instantiation of a class template covers its member functions too. The budget is
// part of the type, so this writer is distinct from the two that encoded_item_view.hpp declares
// with other budgets.
extern template class CanonicalWriter<py::ItemView, named_classes::NamedClassCanonicalBudget>;
}  // namespace tarnwick::encoded

namespace tarnwick::encoded::named_classes {
using py::ItemView;
// The using-declaration above also serves the nested namespaces below and the headers that include
// this one, which write ItemView without qualification.
extern template EncodedResult<uint32_t> lookup_anonymous_individual<ItemView>(const EncodedView<ItemView>&,
                                                                              const rules::SymbolDomain&, uint32_t,
                                                                              AnonymousScopeMaps, NamedClassBudget&);
// An empty optional is a successful outcome of its own, separate from the error arm of the result.
extern template EncodedResult<std::optional<uint32_t>> resolve_assertion_individual<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const rules::SymbolDomain&,
    std::span<const IndividualSignatureEntry>, uint64_t, uint64_t, bool, AnonymousScopeMaps, NamedClassBudget&);
// With no optional in the result, the only outcomes are a role number or an error.
extern template EncodedResult<uint32_t> resolve_object_property_role<ItemView>(const EncodedView<ItemView>&,
                                                                               const SliceSymbolContext&,
                                                                               const roles::ObjectRoleSignature&,
                                                                               uint32_t, NamedClassBudget&);
// It works from the same role signature as the resolver above but returns a role reference instead
// of a bare number.
extern template EncodedResult<ObjectRoleReference> resolve_assertion_object_role<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, const roles::ObjectRoleSignature&, uint32_t,
    NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes

namespace tarnwick::encoded::named_classes::data_ranges {
// Data properties are looked up in a symbol domain, where the object resolvers above take an
// object role signature.
extern template EncodedResult<uint32_t> resolve_data_property_role<ItemView>(const EncodedView<ItemView>&,
                                                                             const SliceSymbolContext&,
                                                                             const rules::SymbolDomain&, uint32_t,
                                                                             NamedClassBudget&);
// The symbol values are a borrowed span, and a caller must handle the empty optional as well as
// the error.
extern template EncodedResult<std::optional<uint32_t>> resolve_datatype_range_symbol<ItemView>(
    const EncodedView<ItemView>&, const SliceSymbolContext&, std::span<const rules::SymbolValue>, uint32_t,
    NamedClassBudget&);
// This is the one function here without a budget parameter, so a call charges nothing to the
// named-class budget.
extern template EncodedResult<bool> is_bottom_data_restriction_property<ItemView>(const EncodedView<ItemView>&,
                                                                                  const SliceSymbolContext&, uint32_t);
}  // namespace tarnwick::encoded::named_classes::data_ranges

namespace tarnwick::encoded::named_classes::class_expressions {
// The Boolean is the answer and sits inside the result: test the result for an error first,
// because a false answer is still a success.
extern template EncodedResult<bool> read_object_nominal_members<ItemView>(const EncodedView<ItemView>&,
                                                                          const SliceSymbolContext&, uint32_t,
                                                                          NamedClassBudget&);
}  // namespace tarnwick::encoded::named_classes::class_expressions
