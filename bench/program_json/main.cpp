// Throughput of the canonical program writer against the SHA-256 that
// digests its output. Every encoded session writes its permanent program
// this way and hashes it, so the writer should not be the slow half: the
// figure is writer bytes per second over SHA-256 bytes per second on the
// same bytes, taken as the best of several alternating passes so that a
// shared machine's load falls on both alike.
//
// The program is synthetic: 1,000,000 clauses of 2 to 6 atoms over one or
// two variables, 2,000,000 facts over individuals and literals, 100,000
// predicates, a provenance table, and a small role model.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/permanent_program/canonical_program.hpp"
#include "rules/ir_json.hpp"

namespace {

using namespace tarnwick;

constexpr uint32_t kClauses = 1000000;
constexpr uint32_t kFacts = 2000000;
constexpr uint32_t kPredicates = 100000;
constexpr uint32_t kProvenance = 50000;
constexpr int kPasses = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The buffer the text is written into, reserved once and refilled per pass.
class BufferSink final : public rules::IrTextSink {
public:
    // The vector is created at full size and zero-filled, so its memory has been touched before
    // the first timed pass. Its size never changes afterwards; `used_` alone marks how much holds
    // text.
    explicit BufferSink(size_t capacity) : bytes_(capacity) {}
    bool write(std::string_view piece) override {
        // Comparing with the space left avoids the overflow that `used_ + piece.size()` could
        // have, and `used_` never exceeds the size. With 10 bytes of capacity and 8 used, a piece
        // of 3 is refused and nothing is copied.
        if (piece.size() > bytes_.size() - used_) return false;
        std::memcpy(bytes_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
        return true;
    }
    // Only the count is reset. The old bytes stay until overwritten, so a view taken earlier from
    // `text()` shows the new contents once writing resumes.
    void clear() { used_ = 0; }
    std::string_view text() const { return {bytes_.data(), used_}; }

private:
    std::vector<char> bytes_;
    size_t used_ = 0;
};

// Clauses and facts recover a predicate's arity from its id modulo 3, so the pattern set in the
// predicate loop has to match the tests further down.
rules::ClauseProgram synthetic_program() {
    std::mt19937_64 rng(0x9e0);
    auto below = [&](uint64_t n) { return static_cast<uint32_t>(rng() % n); };
    rules::ClauseProgram p;

    p.predicates.reserve(kPredicates);
    for (uint32_t i = 0; i < kPredicates; ++i) {
        rules::Predicate pred;
        pred.predicate_id = i;
        // Ids go in threes: remainder 0 is a concept, 1 a negated concept and 2 a binary role.
        // Predicates 3 and 4 thus share symbol 1, while predicate 5 is role 1.
        if (i % 3 == 2) {
            pred.kind = rules::PredicateKind::object_role;
            pred.argument_sorts = {rules::ProgramSort::object, rules::ProgramSort::object};
            pred.role_id = i / 3;
        } else {
            pred.kind = i % 3 ? rules::PredicateKind::negated_concept : rules::PredicateKind::concept_;
            pred.argument_sorts = {rules::ProgramSort::object};
            pred.symbol_id = i / 3;
        }
        p.predicates.push_back(std::move(pred));
    }

    {
        // The inner block destroys this vector once the table has been built from it, before the
        // facts are generated, which lowers peak memory.
        std::vector<rules::DLClause> clauses(kClauses);
        for (uint32_t c = 0; c < kClauses; ++c) {
            rules::DLClause& clause = clauses[c];
            clause.clause_id = c;
            // The count is 2 to 6, and the last atom becomes the head, so a body has 1 to 5 atoms
            // and is never empty.
            const uint32_t atoms = 2 + below(5);
            for (uint32_t a = 0; a < atoms; ++a) {
                rules::Atom atom;
                atom.predicate_id = below(kPredicates);
                const bool binary = atom.predicate_id % 3 == 2;
                atom.arguments.push_back(rules::Variable{0, rules::ProgramSort::object});
                if (binary) atom.arguments.push_back(rules::Variable{1, rules::ProgramSort::object});
                (a + 1 == atoms ? clause.head : clause.body).push_back(std::move(atom));
            }
            // The join order is the identity over the body, so it can be filled only after the
            // atom loop has settled the body's size.
            for (uint32_t j = 0; j < clause.body.size(); ++j) clause.join_order.push_back(j);
            clause.provenance_ids.push_back(below(kProvenance));
        }
        p.clauses = rules::ClauseTable(clauses);
    }

    {
        std::vector<rules::GroundAtom> positive;
        std::vector<rules::GroundAtom> negative;
        // Facts alternate between the two lists, a million to each, so neither vector reallocates
        // while filling.
        positive.reserve(kFacts / 2 + 1);
        negative.reserve(kFacts / 2 + 1);
        for (uint32_t f = 0; f < kFacts; ++f) {
            rules::GroundAtom fact;
            fact.predicate_id = below(kPredicates);
            fact.arguments.push_back(rules::IndividualTerm{below(200000)});
            if (fact.predicate_id % 3 == 2) {
                // Among facts on binary predicates, those with f divisible by 4 get a literal as
                // second argument. Such an f is even, so literals occur only in the positive list.
                if (f % 4 == 0)
                    fact.arguments.push_back(rules::DataConstant{below(50000), below(40000)});
                else
                    fact.arguments.push_back(rules::IndividualTerm{below(200000)});
            }
            fact.provenance_ids.push_back(below(kProvenance));
            (f % 2 ? negative : positive).push_back(std::move(fact));
        }
        p.positive_facts = rules::GroundAtomTable(positive);
        p.negative_facts = rules::GroundAtomTable(negative);
    }

    p.provenance.entries.reserve(kProvenance);
    for (uint32_t i = 0; i < kProvenance; ++i) {
        rules::Digest digest{};
        // Each byte is the low byte of a fresh draw, so the digests are random filler and not
        // hashes of some source.
        for (auto& b : digest) b = static_cast<uint8_t>(rng());
        p.provenance.entries.push_back({i, {digest}, i % 7 == 0});
    }

    // This is 33333, and the highest role id given out above is 99998 / 3 = 33332, so every role
    // id is in range.
    p.role_model.object_role_count = kPredicates / 3;
    // One automaton with three transitions, the last holding an empty optional, so the writer also
    // meets the null case.
    p.role_model.automata.push_back({0, 3, 0, {2}, {{0, 1, 4}, {1, 2, 5}, {0, 2, std::nullopt}}});
    return p;
}

}  // namespace

int main() {
    const auto build_start = std::chrono::steady_clock::now();
    const rules::ClauseProgram program = synthetic_program();
    // There is one inner list for the single automaton, naming its three transitions in stored
    // order. It must be kept in step with the role model.
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}};
    std::printf("program_json: %u clauses, %u facts, %u predicates, %u provenance entries (built in %.1f s)\n",
                kClauses, kFacts, kPredicates, kProvenance, seconds_since(build_start));

    // A first pass sizes the buffer.
    std::string sizing;
    {
        rules::IrJsonWriter writer(sizing);
        writer.program(program, orders);
        if (!writer.finish().ok()) {
            std::printf("program_json: sizing pass failed\n");
            return 1;
        }
    }
    const size_t text_bytes = sizing.size();
    // Swapping with a temporary releases the string's memory; `clear()` would normally keep the
    // capacity allocated during the timed passes.
    std::string().swap(sizing);
    BufferSink sink(text_bytes);

    double best_write = 1e30;
    double best_sha = 1e30;
    common::Sha256Digest digest{};
    for (int pass = 0; pass < kPasses; ++pass) {
        sink.clear();
        const auto write_start = std::chrono::steady_clock::now();
        rules::IrJsonWriter writer(sink);
        writer.program(program, orders);
        // `finish()` is called inside the timed stretch, so whatever it still has to do counts as
        // writing.
        const bool written = writer.finish().ok();
        const double write_seconds = seconds_since(write_start);
        // The buffer is exactly as large as the first text. A longer text is refused by the sink,
        // and a shorter one is caught by the size comparison.
        if (!written || sink.text().size() != text_bytes) {
            std::printf("program_json: write pass failed\n");
            return 1;
        }
        const auto sha_start = std::chrono::steady_clock::now();
        digest = common::sha256_digest(sink.text());
        const double sha_seconds = seconds_since(sha_start);
        if (write_seconds < best_write) best_write = write_seconds;
        if (sha_seconds < best_sha) best_sha = sha_seconds;
    }

    // The path sessions take: the writer streamed into the digest stream,
    // which hashes as it goes. Shown, not part of the ratio.
    double best_streamed = 1e30;
    // A loop of its own keeps these runs from coming between the alternating write and hash passes
    // above.
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        auto streamed = encoded::permanent_program::canonical_program_sha256(program, orders);
        const double seconds = seconds_since(start);
        // `digest` is left over from the last pass above. Requiring equality shows that streaming
        // in pieces hashes the same bytes as the buffered text.
        if (!streamed.ok() || streamed.value() != digest) {
            std::printf("program_json: streamed digest differs\n");
            return 1;
        }
        if (seconds < best_streamed) best_streamed = seconds;
    }

    const double mib = double(text_bytes) / double(1 << 20);
    const double write_rate = mib / best_write;
    const double sha_rate = mib / best_sha;
    std::printf("text: %.1f MiB, sha256 %s\n", mib, common::hex_lower(digest).c_str());
    std::printf("writer: %.0f MiB/s, SHA-256: %.0f MiB/s (SHA instructions %s), best of %d\n", write_rate, sha_rate,
                common::sha256_hardware_available() ? "used" : "absent", kPasses);
    std::printf("written and hashed in one stream: %.0f MiB/s\n", mib / best_streamed);
    // The text size cancels, leaving best_sha / best_write. A value of 1 or more means the writer
    // at least keeps up with the hashing.
    std::printf("program_json ratio %.3f\n", write_rate / sha_rate);
    return 0;
}
