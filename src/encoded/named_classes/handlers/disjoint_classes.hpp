// Disjointness groups. A DisjointClasses axiom (and the members of a
// DisjointUnion) becomes at most one group of live members, identified by a
// linear key, plus subclass edges to owl:Nothing for the members that the
// axiom forces empty: a member named twice is disjoint from itself, and
// beside owl:Thing every other member is empty.
//
// The group key names the group's disjoint guards, so two different groups
// must never share one: guards of one key are one predicate, and merging
// them would state disjointness the ontology does not. The key hashes the
// members' keys without separators, which is unambiguous only because each
// is a canonical structural key (a node encoding that frames every text and
// nested key with its length, hence no key is a proper prefix of another
// one's extension). Members therefore carry their canonical keys, never
// displays such as "class:<IRI>", whose concatenations collide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"

namespace tarnwick::encoded::named_classes::handlers {

// One member: its class literal and the canonical key of that literal
// (`normalized_class_literal_key`).
struct DisjointClassMember {
    ClassOperand literal;
    StructuralKey key;
    friend bool operator==(const DisjointClassMember&, const DisjointClassMember&) = default;
};

// What one axiom compiles to: edges to owl:Nothing, at most one group (its
// guard identity is the linear key), and the axiom's digest, which every
// edge and the group carry.
struct DisjointClassOutcome {
    std::vector<CompiledNamedClassEdge> edges;
    std::optional<CompiledDisjointClasses> group;
    Digest provenance{};
};

// Sorts the members by key; a repeated key must repeat its literal ("...
// key has conflicting literals") and makes the member empty; positive
// owl:Nothing members are dropped; a positive owl:Thing member makes every
// other live member empty and leaves no group; two or more live members
// make the group.
EncodedResult<DisjointClassOutcome> normalize_disjoint_class_axioms(std::vector<DisjointClassMember> members,
                                                                    uint32_t thing_id, uint32_t nothing_id,
                                                                    const Digest& provenance, NamedClassBudget& budget);

// SHA-256 of "tarnwick:linear-disjoint-classes:v1", a zero byte, then the
// live members' keys in order; 36 work units plus one per key byte.
EncodedResult<Digest> linear_disjoint_classes(std::span<const DisjointClassMember> live, NamedClassBudget& budget);

}  // namespace tarnwick::encoded::named_classes::handlers
