// Building the datatype runtime. Literal payloads are decoded once here, so
// the datatype phase and the successor search only ever read decoded values;
// a data identity whose semantic payloads disagree is refused at build time,
// because every later reader takes the first payload as the identity's value.
#include "datatype_tableau/runtime.hpp"

#include "datatype_tableau/decisions.hpp"

#include <limits>
#include <optional>
#include <stdexcept>

#include "common/allocation_failure.hpp"

namespace tarnwick::datatype_tableau {

using common::fail;

namespace {

using lib::wire_invalid_error;

}  // namespace

lib::NativeResult<DatatypeRuntime> build_datatype_runtime(const rules::ClauseProgram& program,
                                                          std::vector<store::NodeHandle> literal_source_nodes,
                                                          lib::CancellationState& cancellation) {
    try {
        const datatypes::DatatypeLimits limits = datatypes::default_datatype_limits();
        DatatypeRuntime runtime;
        // Each build starts its own memo, because its entries are keyed by range IDs, which have
        // meaning only within one program's model. Copies of the runtime share it through the
        // pointer.
        runtime.decisions = std::make_shared<DatatypeDecisionMemo>();
        const rules::SymbolDomain* data_ranges = nullptr;
        for (const rules::SymbolDomain& domain : program.symbol_domains)
            if (domain.kind == rules::SymbolDomainKind::data_range) data_ranges = &domain;
        auto generated = [&](uint32_t symbol) {
            // A symbol counts as generated only if the entry at its index also carries that
            // identifier. Without a data-range domain, or with an index past its end, the answer
            // is false.
            return data_ranges != nullptr && symbol < data_ranges->values.size() &&
                   data_ranges->values[symbol].identifier == symbol && data_ranges->values[symbol].generated;
        };
        for (const rules::Predicate& predicate : program.predicates) {
            switch (predicate.kind) {
                case rules::PredicateKind::data_range:
                case rules::PredicateKind::negated_data_range:
                    if (!predicate.symbol_id) return fail(wire_invalid_error("datatype predicate has no semantic range ID"));
                    // Generated ranges go into a set of their own and not into the range map, so
                    // on their own they do not cause the model to be decoded below.
                    if (generated(*predicate.symbol_id)) {
                        runtime.clause_defined_range_predicates.insert(predicate.predicate_id);
                        break;
                    }
                    // Both polarities share one map, and the flag keeps them apart: true for a
                    // plain range, false for a negated one.
                    runtime.range_predicates[predicate.predicate_id] =
                        RangePredicate{*predicate.symbol_id, predicate.kind == rules::PredicateKind::data_range};
                    break;
                case rules::PredicateKind::inequality:
                    // The first argument's sort decides whether the inequality is about data. An
                    // empty sort list is passed over, and testing for it first keeps the index in
                    // range.
                    if (!predicate.argument_sorts.empty() && predicate.argument_sorts[0] == rules::ProgramSort::data)
                        runtime.inequality_predicates.insert(predicate.predicate_id);
                    break;
                default: break;
            }
        }
        // Only range and data inequality rows read the model and the literal
        // payloads; a program without such predicates never needs them, so
        // they are not decoded (nor refused) for it.
        if (!runtime.range_predicates.empty() || !runtime.inequality_predicates.empty()) {
            auto model = datatypes::decode_datatype_semantic_model(program.datatype_model.semantic_payload_json, limits,
                                                                   cancellation);
            if (!model.ok()) return fail(lib::native_error_from_datatype_error(std::move(model).error()));
            runtime.model = std::move(model).value();

            // Holds the first semantic value seen for each identity, only for the comparison
            // below; it is dropped once the rows are read.
            std::map<uint32_t, datatypes::DataValue> values;
            for (const rules::LiteralIdentityIR& row : program.datatype_model.literal_identities) {
                // Polled for every row, so that a long literal table can be cancelled midway.
                TW_TRY_STATUS(lib::poll_cancellation(cancellation));
                auto decoded = datatypes::decode_datatype_payload(row.source_literal_id, row.semantic_payload_json, limits,
                                                                  cancellation);
                if (!decoded.ok()) return fail(lib::native_error_from_datatype_error(std::move(decoded).error()));
                datatypes::DecodedLiteralPayload payload = std::move(decoded).value();
                if (const auto* semantic = std::get_if<datatypes::SemanticLiteral>(&payload)) {
                    // An existing entry is kept, so later rows are compared with the first. If
                    // identity 4 appears twice with equal values, both payloads are stored; if the
                    // values differ, the whole build fails. Payloads of other kinds skip this test
                    // but are still stored.
                    auto [slot, inserted] = values.try_emplace(row.data_identity_id,
                                                               datatypes::clone_data_value(semantic->value));
                    if (!inserted && !datatypes::data_values_equal(slot->second, semantic->value))
                        return fail(wire_invalid_error("one data identity maps to conflicting semantic literals"));
                }
                // The move must come last, because the semantic pointer above points into this
                // payload.
                runtime.literal_payloads[row.data_identity_id].push_back(std::move(payload));
            }
        }
        runtime.literal_source_nodes = std::move(literal_source_nodes);
        // When this is false, the phase returns before it looks at any component.
        runtime.enabled = program.expressivity.datatypes;
        return runtime;
    } catch (const std::exception& thrown) {
        // Running out of memory is reported as an error value, while any other exception is
        // rethrown.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("datatype runtime"));
    }
}

datatypes::DatatypeResult<datatypes::RangeDnf> compile_data_range_by_id(const DatatypeRuntime& runtime,
                                                                        uint32_t range_id,
                                                                        datatypes::DatatypeControl& control) {
    // The model stays empty when its decoding was skipped, and then even ID 0 is refused here.
    if (range_id >= runtime.model.ranges.size())
        return fail(datatypes::datatype_invalid_error("data-range ID is dangling"));
    // Each call compiles from a fresh context and remembers nothing itself; reuse between calls is
    // left to the caller's memo.
    datatypes::RangeCompileContext context(runtime.model.definitions, control, runtime.model.limits);
    return datatypes::compile_data_range_dnf(context, runtime.model.ranges[range_id], false, 1);
}

lib::NativeResult<store::NodeHandle> require_concrete_representative(const store::TableauState& state,
                                                                     store::NodeHandle node) {
    // The node is resolved first, and the kind test applies to its representative. The caller gets
    // that representative back, which may differ from the node passed in.
    TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(state.core.nodes, node));
    TW_TRY_ASSIGN(const store::TableauNode* active, store::get_active_node(state.core.nodes, resolved.handle));
    if (active->kind != store::NodeKind::concrete)
        return fail(wire_invalid_error("datatype constraints require active concrete nodes"));
    return resolved.handle;
}

lib::NativeResult<std::vector<uint32_t>> collect_node_data_identities(const std::vector<store::NodeHandle>& handles,
                                                                      const store::TableauState& state,
                                                                      store::NodeHandle node) {
    // The target is resolved once, and each handle is then resolved and compared with it, so
    // merged nodes match whichever handle named them. The result holds positions in the list, in
    // ascending order: if the first and third of three handles resolve to the target, it is {0,
    // 2}. An empty list gives an empty result, but the node itself is still checked.
    TW_TRY_ASSIGN(store::NodeHandle target, require_concrete_representative(state, node));
    std::vector<uint32_t> out;
    for (size_t i = 0; i < handles.size(); ++i) {
        TW_TRY_ASSIGN(store::ResolvedNode resolved, store::resolve_node_representative(state.core.nodes, handles[i]));
        // This check precedes the comparison, so a handle that fails it ends the whole call even
        // if it would not have matched the target.
        TW_TRY_STATUS(store::get_active_node(state.core.nodes, resolved.handle));
        if (resolved.handle != target) continue;
        // Positions are returned as 32-bit identities; a larger one is an error, since the cast
        // below would turn it into another identity.
        if (i > std::numeric_limits<uint32_t>::max())
            return fail(lib::native_invariant_error("data identity index exceeds u32"));
        out.push_back(static_cast<uint32_t>(i));
    }
    return out;
}

}  // namespace tarnwick::datatype_tableau
