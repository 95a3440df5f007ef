// Literal identities of xsd:double and xsd:decimal forms shaped like the
// measurements and prices of ABox-heavy ontologies (1 to 17 significant
// digits, some with exponents), against glibc's strtod on the same forms in
// the same run. The identity does more than strtod (limits, charges, the
// key), so the figure is the ratio of the two throughputs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/literals/literal_identity.hpp"

namespace {

using namespace tarnwick::encoded::named_classes;

using tarnwick::encoded::named_classes::literals::canonicalize_literal;

// The form is kept as text because both timed loops start from the same characters. `is_double`
// only selects the IRI handed to `canonicalize_literal`; the strtod loop parses decimal forms as
// doubles too.
struct Literal {
    std::string form;
    bool is_double;
};

// The fixed seed gives every run on one standard library the same forms. The mapping done by
// `uniform_int_distribution` is left to the implementation, so another library may draw different
// ones.
std::vector<Literal> realistic_forms(size_t count) {
    std::mt19937_64 random(42);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::vector<Literal> forms;
    forms.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int significant = uniform(1, 17);
        std::string digits;
        // The first digit comes from 1 to 9, so `significant` really is the count of significant
        // digits, with no leading zero to shrink it.
        digits.push_back(static_cast<char>('1' + uniform(0, 8)));
        for (int d = 1; d < significant; ++d) digits.push_back(static_cast<char>('0' + uniform(0, 9)));
        std::string form = uniform(0, 9) == 0 ? "-" : "";
        // Ten equally likely values set the mix: 0-4 put a point inside (50%), 5-6 are small
        // fractions (20%), 7 is integral (10%) and 8-9 carry an exponent (20%).
        const int shape = uniform(0, 9);
        if (shape < 5) {
            // 1299.99, 23.5, 1.0: a point somewhere inside.
            const int point = uniform(1, significant);
            // With digits "12999", point 3 gives "129.99". Point 5 leaves nothing after the point,
            // so a "0" is added and the form is "12999.0".
            form += digits.substr(0, static_cast<size_t>(point));
            form += '.';
            form += point < significant ? digits.substr(static_cast<size_t>(point)) : "0";
        } else if (shape < 7) {
            // 0.00125: small magnitudes.
            form += "0.";
            form += std::string(static_cast<size_t>(uniform(0, 4)), '0');
            form += digits;
        } else if (shape < 8) {
            form += digits;  // counts and integral amounts
        } else {
            // 6.02214076e23, 1.5E-7: scientific notation.
            form += digits.substr(0, 1);
            // A one-digit mantissa gets no point, giving "6e23" and not "6.e23".
            if (significant > 1) {
                form += '.';
                form += std::string_view(digits).substr(1);
            }
            form += uniform(0, 1) ? 'e' : 'E';
            form += std::to_string(uniform(-30, 30));
        }
        // xsd:decimal has no exponent notation, so shapes 8 and 9 must be doubles; the rest are
        // split evenly.
        const bool is_double = shape >= 8 || uniform(0, 1) == 0;
        forms.push_back({std::move(form), is_double});
    }
    return forms;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const size_t count = 1'000'000;
    const int rounds = 5;
    const std::vector<Literal> forms = realistic_forms(count);
    const std::string double_iri = "http://www.w3.org/2001/XMLSchema#double";
    const std::string decimal_iri = "http://www.w3.org/2001/XMLSchema#decimal";
    NamedClassLimits limits;
    // One budget is charged for a whole round of a million literals, so the limits are lifted to
    // the maximum to keep them from ending the round early.
    limits.work_units = UINT64_MAX;
    limits.owned_bytes = UINT64_MAX;

    double best_ours = 1e30;
    double best_strtod = 1e30;
    // Printing a value derived from both loops keeps the compiler from discarding their work.
    uint64_t checksum = 0;
    for (int r = 0; r < rounds; ++r) {
        NamedClassBudget budget(limits);
        auto start = std::chrono::steady_clock::now();
        for (const auto& literal : forms) {
            auto key = canonicalize_literal(literal.form, literal.is_double ? double_iri : decimal_iri, std::nullopt,
                                            budget);
            // The result must have succeeded and also hold a key. Either miss ends the run with
            // status 1 before a ratio is printed.
            if (!key.ok() || !key->has_value()) {
                std::fprintf(stderr, "no identity for %s\n", literal.form.c_str());
                return 1;
            }
            checksum += (**key).size();
        }
        best_ours = std::min(best_ours, seconds_since(start));

        start = std::chrono::steady_clock::now();
        double sum = 0;
        for (const auto& literal : forms) sum += std::strtod(literal.form.c_str(), nullptr);
        best_strtod = std::min(best_strtod, seconds_since(start));
        checksum += static_cast<uint64_t>(sum != 0);
    }
    // The two bests may come from different rounds. Their ratio equals best_strtod / best_ours, so
    // a value above 1 means the identity is the faster one.
    const double ours = static_cast<double>(count) / best_ours;
    const double strtod_rate = static_cast<double>(count) / best_strtod;
    std::printf("literal_identity forms %zu checksum %llu\n", count, static_cast<unsigned long long>(checksum));
    std::printf("literal_identity ours_literals_per_s %.0f\n", ours);
    std::printf("literal_identity strtod_literals_per_s %.0f\n", strtod_rate);
    std::printf("literal_identity ratio %.3f\n", ours / strtod_rate);
    return 0;
}
