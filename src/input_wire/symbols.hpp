// Reader of the `Domains` and `Symbols` sections: the eight symbol domains of
// a program and the per-kind counts every later reader checks identifiers
// against. Domains must arrive in the byte order of their kind names, so the
// reader checks that order instead of sorting.
#pragma once

#include <array>

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

// Symbol counts indexed by SymbolDomainKind.
using SymbolCounts = std::array<uint32_t, 8>;

inline uint32_t count_of(const SymbolCounts& counts, rules::SymbolDomainKind kind) {
    return counts[static_cast<size_t>(kind)];
}

struct SymbolTableRead {
    rules::SymbolTable domains;
    SymbolCounts counts{};
};

bool symbol_domains_in_canonical_order(const rules::SymbolTable& domains);
InputWireResult<SymbolTableRead> read_symbol_table(Bytes domains, Bytes symbols, Bytes strings, Bytes blobs, DecodeBudget& budget);

}  // namespace tarnwick::input_wire
