// Fuzzes permanent-program assembly. The input describes a named-class
// fragment over a fixed small symbol table: extra predicates of any kind
// and shape (fillers included), clauses of up to four atoms a side over
// variables, individuals and data constants, facts in either partition and
// provenance lists that may be empty or dangling. Whatever it holds,
// assembly must either fail with an error or publish a program that the
// clause-program check accepts, whose canonical text is the same when the
// same fragment is assembled again, and whose digest is the SHA-256 of that
// text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "encoded/permanent_program/digests.hpp"
#include "rules/ir_json.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::encoded::permanent_program;
using rules::PredicateKind;
using rules::ProgramSort;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "permanent_program: %s\n", what);
    std::abort();
}

// Reading past the end yields zeros, so even an empty input describes a complete fragment. It
// borrows the input bytes, which must outlive it.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// Identifiers run from 0 to n - 1 in order, so a value's identifier is also its index.
rules::SymbolDomain domain(rules::SymbolDomainKind kind, uint32_t n) {
    rules::SymbolDomain d;
    d.kind = kind;
    for (uint32_t i = 0; i < n; ++i) {
        rules::SymbolValue v;
        v.identifier = i;
        v.key = "k" + std::to_string(i);
        v.display = "s" + std::to_string(i);
        d.values.push_back(std::move(v));
    }
    return d;
}

// The order of reads is the input format: a provenance flag, the predicates, the clauses, then the
// facts. Adding or moving a read changes what later bytes mean. Many ids are drawn from a range
// one wider than what exists, so that dangling references occur.
PermanentProgramInput input_from(Bytes& in) {
    using SK = rules::SymbolDomainKind;
    PermanentProgramInput input;
    NamedClassAssemblyInput& nc = input.named_classes;
    // The lines below reach into this list by position (2 is data_range, 3 data_value, 7
    // source_literal), so its order must be kept. The sizes for object roles and data properties
    // match the counts in the role model at the end.
    nc.symbol_domains = {domain(SK::class_expression, 3), domain(SK::data_property, 3), domain(SK::data_range, 2),
                         domain(SK::data_value, 2),       domain(SK::entity, 3),        domain(SK::individual, 3),
                         domain(SK::object_role, 4),      domain(SK::source_literal, 2)};
    nc.named_individuals = {0, 1, 2};
    // Named datatypes only: the datatype stages have fuzz targets of their own.
    nc.symbol_domains[2].values[0].display = "datatype:http://www.w3.org/2000/01/rdf-schema#Literal";
    nc.symbol_domains[2].values[1].display = "datatype:http://www.w3.org/2001/XMLSchema#integer";
    nc.symbol_domains[3].values.clear();
    nc.symbol_domains[7].values.clear();
    AssemblyFragment& f = nc.program;
    const rules::Digest builtin = common::sha256_digest(encoded::roles::kBuiltinClauseProvenanceText);
    // The ids are 0 to 2, while provenance lists draw from 0 to 3, so id 3 dangles. The first
    // input byte decides the last record's flag.
    f.provenance = {{0, {builtin}, true}, {1, {rules::Digest{1}}, false}, {2, {rules::Digest{2}}, (in.next() & 1) != 0}};
    const uint32_t predicates = 1 + in.next() % 12;
    for (uint32_t i = 0; i < predicates; ++i) {
        rules::Predicate p;
        p.predicate_id = i;
        p.kind = static_cast<PredicateKind>(in.next() % rules::kPredicateKindCount);
        for (uint32_t a = 0, n = in.next() % 4; a < n; ++a)
            p.argument_sorts.push_back(in.next() & 1 ? ProgramSort::data : ProgramSort::object);
        // Each of the low six bits that is set consumes one more byte for its field, whatever the
        // predicate's kind; 0x05 sets the symbol id and the cardinality and reads two bytes.
        // Fields whose bit is clear keep their defaults.
        const uint8_t fields = in.next();
        if (fields & 1) p.symbol_id = in.next() % 4;
        if (fields & 2) p.role_id = in.next() % 4;
        if (fields & 4) p.cardinality = in.next() % 4;
        // May name the predicate itself, a later one, or the id just past the last.
        if (fields & 8) p.filler_predicate_id = in.next() % (predicates + 1);
        if (fields & 16) p.annotation.push_back(in.next() % 3);
        if (fields & 32) p.internal_key = std::string(in.next() % 3, 'k');
        f.predicates.push_back(std::move(p));
    }
    // One byte gives both the kind of term and its numbers; ground skips the variable case. For b
    // = 0x84 (132), a non-ground term is variable 132 / 4 % 5 = 3 of data sort, while a ground one
    // is individual 33 % 4 = 1.
    auto term = [&](bool ground) -> rules::Term {
        const uint8_t b = in.next();
        switch (ground ? 1 + b % 2 : b % 3) {
            case 0: return rules::Variable{static_cast<uint32_t>((b >> 2) % 5), b & 0x80 ? ProgramSort::data : ProgramSort::object};
            case 1: return rules::IndividualTerm{static_cast<uint32_t>((b >> 2) % 4)};
            default: return rules::DataConstant{static_cast<uint32_t>((b >> 2) % 3), static_cast<uint32_t>((b >> 4) % 3)};
        }
    };
    // The argument count, 0 to 3, is drawn without regard to the predicate's sorts, so arity and
    // sort mismatches occur.
    auto atom = [&](bool ground) {
        rules::Atom a;
        a.predicate_id = in.next() % (predicates + 1);
        for (uint32_t k = 0, n = in.next() % 4; k < n; ++k) a.arguments.push_back(term(ground));
        return a;
    };
    auto provenance = [&]() {
        rules::IdList ids;
        for (uint32_t k = 0, n = in.next() % 3; k < n; ++k) ids.push_back(in.next() % 4);
        return ids;
    };
    // Stops once the bytes run out, or the zeros after the end would add empty clauses. A clause
    // already begun is still finished, on zeros if need be.
    for (uint32_t c = 0, n = in.next() % 8; c < n && !in.done(); ++c) {
        rules::DLClause clause;
        clause.clause_id = c;
        for (uint32_t k = 0, m = in.next() % 5; k < m; ++k) clause.body.push_back(atom(false));
        // The body must be built first: a clause with an empty body gets a ground head, because no
        // body atom could bind a head variable.
        for (uint32_t k = 0, m = in.next() % 5; k < m; ++k) clause.head.push_back(atom(clause.body.empty()));
        clause.provenance_ids = provenance();
        f.clauses.push_back(std::move(clause));
    }
    for (uint32_t i = 0, n = in.next() % 6; i < n && !in.done(); ++i) {
        rules::Atom a = atom(true);
        rules::GroundAtom g;
        g.predicate_id = a.predicate_id;
        g.arguments = a.arguments;
        g.provenance_ids = provenance();
        (in.next() & 1 ? f.negative_facts : f.positive_facts).push_back(std::move(g));
    }
    // This part is fixed: one binary object-role predicate for role 0, with the same builtin
    // digest as record 0 above.
    encoded::roles::RoleClauseProgram& rc = input.role_clauses;
    rc.provenance = {{0, {builtin}, true}};
    rules::Predicate role;
    role.kind = PredicateKind::object_role;
    role.argument_sorts = {ProgramSort::object, ProgramSort::object};
    role.role_id = 0;
    rc.predicates = {role};
    rules::RoleModelIR& rm = input.role_model;
    rm.object_role_count = 4;
    rm.data_property_count = 3;
    // Roles 0 and 1 are each other's inverse; 2 (top) and 3 (bottom) are their own. Applying the
    // list twice gives back the same role.
    rm.inverse_role_ids = {1, 0, 2, 3};
    rm.top_object_role_id = 2;
    rm.bottom_object_role_id = 3;
    rm.top_data_property_id = 1;
    rm.bottom_data_property_id = 2;
    return input;
}

// Uses the transition orders that assembly returned with the program; the digest below is given
// the same orders, without which the two could not be compared.
std::string text_of(const AssembledProgram& a) {
    std::string out;
    rules::IrJsonWriter(out).program(a.program, a.transition_orders);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const PermanentProgramInput input = input_from(in);
    ParityCheckpoints first_checkpoints;
    // Refusing the input is a valid result as long as the error has a message. The second assembly
    // gets its own checkpoints, so nothing recorded by the first can reach it.
    auto first = assemble_permanent_program(input, AssemblyLimits{}, first_checkpoints);
    if (!first.ok()) {
        if (first.error().message().empty()) fail("an error without a message");
        return 0;
    }
    if (!rules::check_clause_program(first.value().program).ok()) fail("a published program fails the check");
    ParityCheckpoints second_checkpoints;
    auto second = assemble_permanent_program(input, AssemblyLimits{}, second_checkpoints);
    if (!second.ok()) fail("the same input failed the second time");
    const std::string text = text_of(first.value());
    if (text != text_of(second.value())) fail("the same input gave two texts");
    // The digest is computed from the records and compared with a hash of the text written
    // separately, so a difference between the two routes shows up here.
    auto digest = permanent_program_sha256(first.value().program, first.value().transition_orders, nullptr);
    if (!digest.ok() || digest.value() != common::sha256_digest(text)) fail("the digest is not the text's");
    return 0;
}
