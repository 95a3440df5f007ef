// Reader of the `Predicates` section and the per-kind field rules. The rules
// are a separate entry point because programs assembled natively (never read
// from a document) must obey exactly the same rules.
#pragma once

#include "input_wire/symbols.hpp"

namespace tarnwick::input_wire {

InputWireResult<rules::PredicateRegistry> read_predicates_section(Bytes section, Bytes strings, Bytes u32_pool,
                                                                  const SymbolCounts& counts, DecodeBudget& budget);
InputWireStatus check_predicate_kind_rules(const rules::Predicate& predicate, const SymbolCounts& counts);
// Arity rule by kind: "predicate arity does not match its kind".
InputWireStatus check_predicate_arity(const rules::Predicate& predicate);

}  // namespace tarnwick::input_wire
