// A generator of valid clause programs for fuzzing and randomized tests: the
// C++ twin of the Python writer's random programs (tests/support/oracle.py).
// It draws every choice from a byte reader, so a fuzzer's bytes pick the
// counts, the predicate kinds and the clause shapes, and whatever the bytes
// are the result passes the program reader: clauses are canonically ordered
// and numbered, facts sit in their polarity partition, the expressivity
// flags say what the program holds. Exhausted bytes read as zeros, which
// makes the smallest program.
//
// Programs hold concepts and their negations, roles (each with a distinct
// inverse) and their negations, equality, inequality, at-least restrictions
// over roles, at-most restrictions as clauses with annotated equalities,
// nominals with the facts and clause that give them their meaning, ground
// disjunctions and, optionally, a data part: data properties, literals and
// data ranges drawn from the implemented datatype map (integer intervals and
// strings). The symbol table carries owl:Thing, owl:Nothing and the top and
// bottom properties, so classification and realization accept it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.hpp"
#include "input_document_writer.hpp"
#include "rules/model.hpp"

namespace tarnwick::testing {

// Upper bounds of what one program holds.
struct GeneratorLimits {
    uint32_t max_individuals = 4;
    uint32_t max_concepts = 4;
    uint32_t max_roles = 2;
    uint32_t max_clauses = 7;
    uint32_t max_facts = 5;
    uint32_t max_disjunctions = 2;
    uint32_t max_at_least = 2;
    uint32_t max_at_most = 2;
    uint32_t max_nominals = 2;
    uint32_t max_variables = 3;
    // Disjointness chains over the concepts, as the compiler writes
    // DisjointClasses with guard predicates; none unless asked for, so that
    // the draws of every other program stay as they are.
    uint32_t max_disjointness = 0;
};

// A program before packing, with the predicate layout the queries need.
struct GeneratedProgram {
    rules::ClauseProgram program;  // packed, as the writer encodes it
    std::vector<rules::DLClause> clauses;
    std::vector<rules::GroundAtom> positive_facts;
    std::vector<rules::GroundAtom> negative_facts;
    std::vector<rules::GroundDisjunctionIR> disjunctions;
    uint32_t individuals = 0;
    uint32_t concepts = 0;
    uint32_t roles = 0;
    uint32_t data_properties = 0;
    uint32_t literals = 0;
    bool existentials = false;  // at-least atoms (object or data) occur
    bool data = false;          // data predicates occur
    // Predicate IDs: concept c is 2c (its negation 2c + 1), role r is
    // role_base + 2r (negation + 1), then equality and inequality.
    uint32_t role_base = 0;
    uint32_t equality = 0;
    uint32_t inequality = 0;
    std::vector<uint32_t> data_role_predicates;  // positive; the negation follows each
};

GeneratedProgram generate_program(ByteReader& in, const GeneratorLimits& limits = {});

// Packs the program's clause and fact lists into `program` again after an
// edit of the unpacked lists, setting the non-Horn flag they call for.
void pack_program(GeneratedProgram& g);

// The ontology document of a generated program: metadata carrying the
// session's core contract, named individuals, no entities.
OntologyDesc generated_ontology(const GeneratedProgram& g);
// The digest queries and deltas name for that ontology's permanent program.
rules::Digest permanent_program_digest(const OntologyDesc& ontology);

// A ground atom over the program's vocabulary, with its polarity partition.
struct GoalAtom {
    rules::GroundAtom atom;
    bool negated = false;  // the predicate is of a negated kind
};
// A ground concept, role, equality or inequality atom drawn from the bytes.
GoalAtom draw_goal(ByteReader& in, const GeneratedProgram& g);
// The atom that contradicts `goal`: the opposite predicate, or inequality
// for equality and back.
GoalAtom negate_goal(const GoalAtom& goal, const GeneratedProgram& g);

// An overlay query: the permanent program plus the given ground facts.
QueryDesc overlay_query(const OntologyDesc& ontology, const std::vector<GoalAtom>& added);
// The generated program with the given facts added, as the overlay states it.
GeneratedProgram with_facts(const GeneratedProgram& g, const std::vector<GoalAtom>& added);

// A readable account of the program, for reports of a disagreement.
std::string describe_program(const GeneratedProgram& g);

}  // namespace tarnwick::testing
