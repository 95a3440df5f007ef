// Throughput of permanent-program assembly and its two digests against the
// SHA-256 of the program's canonical text: canonical-JSON bytes per second
// through assembly, the program digest and the compiler digest, over
// SHA-256 bytes per second on the same text, best of several passes.
//
// The inputs are synthetic and built before timing: a named-class fragment
// of concepts, negated concepts and roles with clauses of two to four atoms
// over up to three variables, positive and negative facts, and provenance;
// and a role-clause fragment whose role predicates repeat the named-class
// ones, so the merges have duplicates to find.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "encoded/permanent_program/digests.hpp"
#include "lib/cancellation.hpp"
#include "rules/ir_json.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::encoded::permanent_program;
using rules::PredicateKind;
using rules::ProgramSort;

constexpr uint32_t kConcepts = 20000;
constexpr uint32_t kRoles = 2000;
constexpr uint32_t kClauses = 200000;
constexpr uint32_t kFacts = 200000;
constexpr uint32_t kIndividuals = 50000;
constexpr uint32_t kProvenance = 5000;
constexpr int kPasses = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The key is the name behind a "k:" prefix, so keys are distinct within a domain exactly when the
// names are.
rules::SymbolValue value(uint32_t id, const std::string& name) {
    rules::SymbolValue v;
    v.identifier = id;
    v.key = "k:" + name;
    v.display = name;
    return v;
}

// Exactly one of `symbol` and `role` is set by the callers here: concepts pass a symbol, roles
// pass a role id.
rules::Predicate predicate(uint32_t id, PredicateKind kind, std::vector<ProgramSort> sorts,
                           std::optional<uint32_t> symbol, std::optional<uint32_t> role) {
    rules::Predicate p;
    p.predicate_id = id;
    p.kind = kind;
    p.argument_sorts = std::move(sorts);
    p.symbol_id = symbol;
    p.role_id = role;
    return p;
}

// The result depends only on the constants and the seed. `below` reduces the raw engine output by
// modulo instead of using a library distribution, so the draws do not vary between standard
// libraries. Adding, removing or reordering a draw changes everything generated after it, and with
// it the printed digests.
PermanentProgramInput synthetic_input() {
    std::mt19937_64 rng(0x36);
    auto below = [&](uint64_t n) { return static_cast<uint32_t>(rng() % n); };
    PermanentProgramInput input;
    NamedClassAssemblyInput& nc = input.named_classes;
    using SK = rules::SymbolDomainKind;
    // Identifiers run from 0 to n - 1 and equal the position in `values`. A count of 0 yields an
    // empty domain that still states its kind.
    auto domain = [](SK kind, uint32_t n, const char* prefix) {
        rules::SymbolDomain d;
        d.kind = kind;
        for (uint32_t i = 0; i < n; ++i) d.values.push_back(value(i, prefix + std::to_string(i)));
        return d;
    };
    // The domains are listed in alphabetical order of their kinds, and the next statement relies
    // on data_range being at index 2. The object-role count is 4002: 2000 roles, their 2000
    // inverses, then top and bottom.
    nc.symbol_domains = {domain(SK::class_expression, kConcepts, "C"), domain(SK::data_property, 2, "d"),
                         domain(SK::data_range, 0, ""),                domain(SK::data_value, 0, ""),
                         domain(SK::entity, 0, ""),                     domain(SK::individual, kIndividuals, "i"),
                         domain(SK::object_role, 2 * kRoles + 2, "r"),  domain(SK::source_literal, 0, "")};
    nc.symbol_domains[2].values.push_back(value(0, "datatype:http://www.w3.org/2000/01/rdf-schema#Literal"));
    for (uint32_t i = 0; i < kIndividuals; ++i) nc.named_individuals.push_back(i);

    AssemblyFragment& f = nc.program;
    const ProgramSort O = ProgramSort::object;
    for (uint32_t c = 0; c < kConcepts; ++c) {
        // Concept c takes predicate ids 2c and 2c + 1 under the same symbol, so concept 7 is
        // predicate 14 and its negation 15. The atom and fact generators below compute ids from
        // this pairing, and ids stay equal to positions.
        f.predicates.push_back(predicate(2 * c, PredicateKind::concept_, {O}, c, std::nullopt));
        f.predicates.push_back(predicate(2 * c + 1, PredicateKind::negated_concept, {O}, c, std::nullopt));
    }
    // Read after the concept loop and before any role is added, this is 40000; role r is then
    // predicate 40000 + r.
    const uint32_t first_role = static_cast<uint32_t>(f.predicates.size());
    for (uint32_t r = 0; r < kRoles; ++r)
        f.predicates.push_back(predicate(first_role + r, PredicateKind::object_role, {O, O}, std::nullopt, r));
    // Entry 0 is the built-in provenance, identical to the one in the role-clause fragment. Random
    // entries therefore start at 1.
    f.provenance.push_back({0, {common::sha256_digest(encoded::roles::kBuiltinClauseProvenanceText)}, true});
    for (uint32_t i = 1; i < kProvenance; ++i) {
        rules::Digest digest{};
        for (auto& b : digest) b = static_cast<uint8_t>(rng());
        f.provenance.push_back({i, {digest}, false});
    }
    // Doubling the drawn index gives an even id, so clauses mention only positive concepts, never
    // the negated ones.
    auto concept_atom = [&](uint32_t variable) {
        rules::Atom a;
        a.predicate_id = 2 * below(kConcepts);
        a.arguments.push_back(rules::Variable{variable, O});
        return a;
    };
    for (uint32_t c = 0; c < kClauses; ++c) {
        rules::DLClause clause;
        clause.clause_id = c;
        // The remainder selects the shape: 0 gives the four-atom join below, 1 gives C(x) -> E(x),
        // and 2 gives C(x) & D(x) -> E(x). The head uses variable 0, which the body always binds.
        if (c % 3 == 0) {
            // C(x) & r(x, y) & D(y) -> E(x)
            rules::Atom role;
            role.predicate_id = first_role + below(kRoles);
            role.arguments.push_back(rules::Variable{0, O});
            role.arguments.push_back(rules::Variable{1, O});
            clause.body.push_back(concept_atom(0));
            clause.body.push_back(std::move(role));
            clause.body.push_back(concept_atom(1));
            clause.head.push_back(concept_atom(0));
        } else {
            clause.body.push_back(concept_atom(0));
            if (c % 3 == 2) clause.body.push_back(concept_atom(0));
            clause.head.push_back(concept_atom(0));
        }
        // The sum lies between 1 and 4999, so no random clause claims the built-in entry 0.
        clause.provenance_ids.push_back(1 + below(kProvenance - 1));
        f.clauses.push_back(std::move(clause));
    }
    for (uint32_t i = 0; i < kFacts; ++i) {
        rules::GroundAtom fact;
        // Every fifth fact, 40,000 in all, is negative. It uses the odd id of a negated concept
        // and goes into the separate negative list, so id and list must change together.
        const bool negative = i % 5 == 0;
        fact.predicate_id = 2 * below(kConcepts) + (negative ? 1 : 0);
        fact.arguments.push_back(rules::IndividualTerm{below(kIndividuals)});
        fact.provenance_ids.push_back(1 + below(kProvenance - 1));
        (negative ? f.negative_facts : f.positive_facts).push_back(std::move(fact));
    }

    // This fragment numbers its predicates from 0, so role r is predicate r here but 40000 + r in
    // the named-class fragment. What the two share is the kind, the sorts and the role id, not the
    // predicate id.
    encoded::roles::RoleClauseProgram& rc = input.role_clauses;
    rc.provenance.push_back({0, {common::sha256_digest(encoded::roles::kBuiltinClauseProvenanceText)}, true});
    for (uint32_t r = 0; r < kRoles; ++r)
        rc.predicates.push_back(predicate(r, PredicateKind::object_role, {O, O}, std::nullopt, r));
    // The clauses form a chain in which role r implies role r + 1. The bound stops one short
    // because the last role has no successor, leaving 1999 clauses.
    for (uint32_t r = 0; r + 1 < kRoles; ++r) {
        rules::DLClause clause;
        clause.clause_id = r;
        rules::Atom sub, super;
        sub.predicate_id = r;
        super.predicate_id = r + 1;
        // Both atoms take the variables in the same order, (x, y), so each clause states a plain
        // inclusion and not one into an inverse.
        for (rules::Atom* a : {&sub, &super}) {
            a->arguments.push_back(rules::Variable{0, O});
            a->arguments.push_back(rules::Variable{1, O});
        }
        clause.body.push_back(std::move(sub));
        clause.head.push_back(std::move(super));
        clause.provenance_ids.push_back(0);
        rc.clauses.push_back(std::move(clause));
    }
    rules::RoleModelIR& rm = input.role_model;
    rm.object_role_count = 2 * kRoles + 2;
    rm.data_property_count = 2;
    // The table is indexed by role id, so the push order matters: ids 0-1999 point to their
    // inverses, 2000-3999 point back, and top (4000) and bottom (4001) are their own inverses.
    // Role 5 maps to 2005, and entry 2005 maps back to 5.
    for (uint32_t r = 0; r < kRoles; ++r) rm.inverse_role_ids.push_back(kRoles + r);
    for (uint32_t r = 0; r < kRoles; ++r) rm.inverse_role_ids.push_back(r);
    rm.inverse_role_ids.push_back(2 * kRoles);
    rm.inverse_role_ids.push_back(2 * kRoles + 1);
    rm.top_object_role_id = 2 * kRoles;
    rm.bottom_object_role_id = 2 * kRoles + 1;
    // These ids refer to the two values, d0 and d1, of the data-property domain built above.
    rm.top_data_property_id = 0;
    rm.bottom_data_property_id = 1;
    return input;
}

}  // namespace

int main() {
    const auto build_start = std::chrono::steady_clock::now();
    const PermanentProgramInput input = synthetic_input();
    std::printf("permanent_program: %u clauses, %u facts, %u named-class predicates (built in %.1f s)\n", kClauses,
                kFacts, 2 * kConcepts + kRoles, seconds_since(build_start));
    input_wire::OntologyMetadata metadata;
    metadata.package_version = "bench";

    double best_total = 1e30;
    double best_sha = 1e30;
    size_t text_bytes = 0;
    common::Sha256Digest program_digest{};
    common::Sha256Digest manifest_digest{};
    for (int pass = 0; pass < kPasses; ++pass) {
        PermanentProgramInput copy = input;  // consumed by assembly; copied outside the timing
        auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        if (!handle.ok()) return 1;
        // `checkpoints` and both digest calls refer to this context by address or reference, so it
        // must outlive them; it is rebuilt for each pass with a new cancellation handle.
        lib::CompileCheckpointContext context{std::move(handle).value(), 0, std::nullopt};
        SessionCheckpoints checkpoints{&context};

        const auto start = std::chrono::steady_clock::now();
        auto assembled = assemble_permanent_program(std::move(copy), AssemblyLimits{}, checkpoints);
        if (!assembled.ok()) {
            std::printf("permanent_program: assembly failed: %s\n", assembled.error().message().c_str());
            return 1;
        }
        // `a` refers into `assembled`, and the manifest below points at its program, so
        // `assembled` has to stay in place until the pass ends.
        const AssembledProgram& a = assembled.value();
        const double assembly_seconds = seconds_since(start);
        auto digest = permanent_program_sha256(a.program, a.transition_orders, &context);
        CompilerManifestInputs manifest{&a.program, a.transition_orders, &metadata, a.domains.declared_entities,
                                        a.domains.named_individuals};
        auto compiler = compiler_digest(manifest, context);
        // The clock is read before the results are checked, and the total covers assembly plus
        // both digests, all counted from `start`.
        const double total = seconds_since(start);
        if (!digest.ok() || !compiler.ok()) {
            std::printf("permanent_program: digest failed\n");
            return 1;
        }

        // The text is written between the two timed stretches, so neither figure includes it and
        // the SHA-256 time is hashing alone.
        std::string text;
        rules::IrJsonWriter(text).program(a.program, a.transition_orders);
        const auto sha_start = std::chrono::steady_clock::now();
        const common::Sha256Digest plain = common::sha256_digest(text);
        const double sha = seconds_since(sha_start);
        // The ratio only means something if both sides digest the same text, so a mismatch ends
        // the run instead of printing a figure.
        if (plain != digest.value()) {
            std::printf("permanent_program: program digest differs from the SHA-256 of the text\n");
            return 1;
        }
        text_bytes = text.size();
        program_digest = plain;
        manifest_digest = compiler.value();
        // The two minima are kept separately and may come from different passes.
        if (total < best_total) best_total = total;
        if (sha < best_sha) best_sha = sha;
        std::printf("pass %d: assembly %.2f s, digests %.2f s\n", pass, assembly_seconds, total - assembly_seconds);
        if (pass == 0)
            std::printf("assembled: %zu predicates, %zu clauses, %zu + %zu facts, peak %.1f MiB\n",
                        a.program.predicates.size(), a.program.clauses.size(), a.program.positive_facts.size(),
                        a.program.negative_facts.size(), double(a.budget.peak_bytes) / double(1 << 20));
    }
    const double mib = double(text_bytes) / double(1 << 20);
    std::printf("text: %.1f MiB, sha256 %s\n", mib, common::hex_lower(program_digest).c_str());
    std::printf("compiler digest %s\n", common::hex_lower(manifest_digest).c_str());
    std::printf("assembly and both digests: %.1f MiB/s, SHA-256: %.0f MiB/s, best of %d\n", mib / best_total,
                mib / best_sha, kPasses);
    // Both rates are taken over the same text, so its size cancels: 0.5 s of hashing against 2 s
    // in total gives 0.250. Higher is better.
    std::printf("permanent_program ratio %.3f\n", best_sha / best_total);
    return 0;
}
