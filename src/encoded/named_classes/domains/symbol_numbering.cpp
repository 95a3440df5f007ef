#include "encoded/named_classes/domains/symbol_numbering.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace tarnwick::encoded::named_classes::domains {

namespace {

// Whether `order` is a few ascending runs under `less`, merged into one
// (stably) when it is.
template <class Less>
bool merge_ascending_runs(std::vector<size_t>& order, Less less) {
    constexpr size_t kMaxRuns = 32;
    std::array<size_t, kMaxRuns + 1> starts{};
    size_t runs = 1;
    for (size_t i = 1; i < order.size(); ++i) {
        if (!less(order[i], order[i - 1])) continue;
        if (runs == kMaxRuns) return false;
        starts[runs++] = i;
    }
    starts[runs] = order.size();
    // Pairwise, so that every position takes part in about log2(runs) merges.
    for (size_t width = 1; width < runs; width *= 2)
        for (size_t r = 0; r + width < runs; r += 2 * width) {
            const auto at = [&](size_t run) { return order.begin() + static_cast<std::ptrdiff_t>(starts[run]); };
            std::inplace_merge(at(r), at(r + width), at(std::min(r + 2 * width, runs)), less);
        }
    return true;
}

// Sorts `order` stably under `less`: a few ascending runs are merged; a
// list of many keeps its leading run (the entities) and sorts the rest
// before one last merge.
template <class Less>
void sort_staged_order(std::vector<size_t>& order, Less less) {
    if (merge_ascending_runs(order, less)) return;
    auto rest = order.begin() + 1;
    while (rest != order.end() && !less(*rest, *(rest - 1))) ++rest;
    std::stable_sort(rest, order.end(), less);
    std::inplace_merge(order.begin(), rest, order.end(), less);
}

}  // namespace

EncodedStatus stage_named_entity_symbol(std::vector<StagedSymbol>& staged, const EntitySymbol& entity,
                                        uint32_t entity_id, bool declared, uint64_t limit,
                                        std::string_view limit_name, std::string_view allocation,
                                        NamedClassBudget& budget) {
    TW_TRY_STATUS(check_named_class_limit(uint64_t{staged.size()} + 1, limit, limit_name));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 64));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 56));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.key.size()));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, entity.display.size()));
    TW_TRY_STATUS(lib::reserve_one_more(staged, allocation));
    return lib::guard_allocation(allocation, [&] {
        staged.push_back(StagedSymbol{{}, {}, entity.generated, entity.query_local, entity_id,
                                      declared ? kOriginDeclared : kOriginNamed,
                                      StagedSymbol::Borrowed{entity.key, entity.display}});
    });
}

EncodedResult<NumberedSymbols> number_staged_symbols(std::vector<StagedSymbol>&& staged,
                                                     const SymbolNumberingWords& words, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, staged.size()));
    // The staged symbols are visited in key order (equal keys in staging
    // order) through their positions: sorting the records themselves moved
    // every key and display several times. Entities arrive in key order and
    // the structural entries mostly do too, so a few ascending runs are
    // merged (each merge stable, so equal keys keep staging order) and only
    // a list of many runs is sorted.
    // The keys' views lie side by side for the sort: read through the
    // records, every comparison loaded two of them from far apart.
    std::vector<std::string_view> keys;
    const auto less = [&](size_t x, size_t y) {
        const std::string_view a = keys[x];
        const std::string_view b = keys[y];
        const size_t n = std::min(a.size(), b.size());
        const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
        return c != 0 ? c < 0 : a.size() < b.size();
    };
    std::vector<size_t> order;
    TW_TRY_STATUS(lib::guard_allocation(words.result_allocation, [&] {
        keys.reserve(staged.size());
        for (const StagedSymbol& entry : staged) keys.push_back(entry.key_bytes());
        order.resize(staged.size());
        std::iota(order.begin(), order.end(), size_t{0});
        sort_staged_order(order, less);
    }));
    std::vector<std::string_view>().swap(keys);
    NumberedSymbols out;
    TW_TRY_STATUS(lib::reserve_exact(out.values, staged.size(), words.result_allocation));
    const bool signature = !words.signature_allocation.empty();
    if (signature) TW_TRY_STATUS(lib::reserve_exact(out.entities, staged.size(), words.signature_allocation));
    for (const size_t position : order) {
        StagedSymbol& entry = staged[position];
        if (!out.values.empty()) {
            const rules::SymbolValue& kept = out.values.back();
            if (entry.key_bytes() == std::string_view(kept.key)) {
                const bool agrees = entry.display_text() == kept.display && entry.generated == kept.generated &&
                                    entry.query_local == kept.query_local &&
                                    (!words.dropped_must_be_structural || entry.origin == kOriginStructural);
                if (!agrees) return common::fail(lib::encoded_invariant_error(words.conflict));
                continue;
            }
        }
        const uint64_t id = out.values.size();
        if (id > UINT32_MAX) return common::fail(lib::encoded_resource_limit_error(words.id_exceeds));
        if (signature && entry.origin != kOriginStructural) {
            if (!entry.entity_id)
                return common::fail(lib::encoded_invariant_error("staged named symbol lost its entity"));
            TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 12));
            out.entities.push_back(
                NumberedEntity{static_cast<uint32_t>(id), *entry.entity_id, entry.origin == kOriginDeclared});
        }
        TW_TRY_STATUS(lib::guard_allocation(words.result_allocation, [&] {
            out.values.push_back(rules::SymbolValue{std::string(entry.key_bytes()),
                                                    entry.borrowed ? std::string(entry.borrowed->display)
                                                                   : std::move(entry.display),
                                                    static_cast<uint32_t>(id),
                                                    entry.generated, entry.query_local});
        }));
    }
    return out;
}

}  // namespace tarnwick::encoded::named_classes::domains
