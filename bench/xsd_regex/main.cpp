// Pattern matching throughput against PCRE2's interpreter (no JIT): the same
// realistic patterns and texts of 10 to 100,000 characters, whole-text
// matches, automata and caches warmed before timing on both sides. PCRE2 is
// loaded at run time so that only this benchmark knows of it.
//   last line: "xsd_regex ratio <our matches/s over PCRE2's>"
#define PCRE2_CODE_UNIT_WIDTH 8
#include <dlfcn.h>
#include <pcre2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "datatypes/xsd_regex/match.hpp"
#include "datatypes/xsd_regex/parser.hpp"

namespace {

using namespace tarnwick::datatypes;
using namespace tarnwick::datatypes::xsd_regex;

// Both polls return a default status and touch no state, so the parser and matcher get the control
// object they need while the timed loops pay only for the calls themselves.
class Quiet final : public tarnwick::lib::OperationControl {
public:
    tarnwick::lib::NativeStatus poll_operation_control() override { return {}; }
    tarnwick::lib::NativeStatus observe_memory_and_poll(uint64_t) override { return {}; }
};

// The types come from the header's declarations through decltype, which is never evaluated, so the
// program needs pcre2.h to build but holds no link-time reference to the library.
struct Pcre2 {
    decltype(&pcre2_compile_8) compile;
    decltype(&pcre2_match_8) match;
    decltype(&pcre2_match_data_create_from_pattern_8) data_create;
    decltype(&pcre2_match_data_free_8) data_free;
    decltype(&pcre2_code_free_8) code_free;
};

// Returns false if the library or one of the five symbols is missing, so a caller that got true
// can use every pointer unchecked. The handle is left open because the pointers lead into the
// loaded library and must stay valid until the process ends.
bool load_pcre2(Pcre2& api) {
    void* lib = dlopen("libpcre2-8.so.0", RTLD_NOW);
    if (!lib) return false;
    api.compile = reinterpret_cast<decltype(api.compile)>(dlsym(lib, "pcre2_compile_8"));
    api.match = reinterpret_cast<decltype(api.match)>(dlsym(lib, "pcre2_match_8"));
    api.data_create = reinterpret_cast<decltype(api.data_create)>(dlsym(lib, "pcre2_match_data_create_from_pattern_8"));
    api.data_free = reinterpret_cast<decltype(api.data_free)>(dlsym(lib, "pcre2_match_data_free_8"));
    api.code_free = reinterpret_cast<decltype(api.code_free)>(dlsym(lib, "pcre2_code_free_8"));
    return api.compile && api.match && api.data_create && api.data_free && api.code_free;
}

struct Case {
    const char* name;
    const char* pattern;  // valid in both dialects with the same meaning
    std::vector<size_t> lengths;
    // The length is a target: a maker may return a shorter text or ignore it. The text must not be
    // empty, because main overwrites its last character.
    std::string (*make)(size_t length, std::mt19937& rng);
};

// `prefix` followed by n characters drawn from `alphabet`.
std::string pick(std::mt19937& rng, const char* alphabet, size_t n, const char* prefix = "") {
    std::string out = prefix;
    size_t size = std::char_traits<char>::length(alphabet);
    for (size_t i = 0; i < n; ++i) out += alphabet[rng() % size];
    return out;
}

// The makers capture nothing, which is what lets these lambdas convert to the plain function
// pointer in Case.
const Case kCases[] = {
    {"identifier", "[A-Za-z_][A-Za-z0-9_]*", {10, 100, 1000, 10000, 100000},
     [](size_t n, std::mt19937& rng) { return pick(rng, "abcXYZ019_", n - 1, "x"); }},
    {"email", "[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,6}", {12, 100, 1000, 10000, 100000},
     [](size_t n, std::mt19937& rng) { std::string out = pick(rng, "abc.09_", n / 2);
         // The part sizes add up to n: for 12 that is 6 characters, the @, 1 character and the 4
         // of .org. Below 9 the unsigned subtraction would wrap to a huge count, and the pattern
         // needs at least one character between the @ and the final dot.
         out += pick(rng, "exampl", n - n / 2 - 5, "@");
         out += ".org";
         return out; }},
    {"date", "[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])", {10},
     [](size_t, std::mt19937&) { return std::string("2026-12-14"); }},
    {"code", "[A-Z]{2}[0-9]{4,8}", {10},
     [](size_t, std::mt19937& rng) { return pick(rng, "0123456789", 8, "QX"); }},
    {"words", "(alpha|beta|gamma|delta|epsilon)( (alpha|beta|gamma|delta|epsilon))*", {11, 100, 1000, 10000, 100000},
     [](size_t n, std::mt19937& rng) {
         const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
         std::string out = "alpha";
         // A round adds at most 8 characters, a space and the 7 of epsilon, so the text stays
         // shorter than n. For n = 11 the loop does not run, as 5 + 8 is not below 11, and the
         // text is just alpha.
         while (out.size() + 8 < n) {
             out += ' ';
             out += words[rng() % 5];
         }
         return out;
     }},
    {"nested", "((ab|cd)(ef|gh)?)+(xy)?", {10, 100, 1000, 10000, 100000},
     [](size_t n, std::mt19937& rng) {
         const char* parts[] = {"ab", "cd", "abef", "cdgh"};
         std::string out;
         while (out.size() + 4 < n) out += parts[rng() % 4];
         // The parts have even lengths and stop short of n, so with the even lengths used here the
         // two closing characters never take the text past n; n = 10 gives 8 or 10 characters.
         out += "xy";
         return out;
     }},
    {"sentence", "[A-Z][a-z ,]*[.!?]", {10, 100, 1000, 10000, 100000},
     [](size_t n, std::mt19937& rng) { std::string out = pick(rng, "the quick,brown fox ", n - 2, "T");
         out += '.';
         return out; }},
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    Pcre2 api;
    if (!load_pcre2(api)) {
        std::fprintf(stderr, "bench xsd_regex: libpcre2-8 is not available\n");
        return 1;
    }
    Quiet quiet;
    XsdRegexLimits limits;
    // The fixed seed, with plain remainders instead of library distributions, gives the same texts
    // on every run.
    std::mt19937 rng(20261214);
    double ours_total = 0, theirs_total = 0;
    uint64_t matches_total = 0;
    double log_ratio_sum = 0;
    int cases = 0;
    std::printf("%-11s %8s %14s %14s %8s\n", "pattern", "chars", "ours/s", "pcre2/s", "ratio");
    for (const auto& c : kCases) {
        auto pattern = parse_xsd_pattern(c.pattern, limits, quiet);
        if (!pattern.ok()) {
            std::fprintf(stderr, "bench xsd_regex: %s: %s\n", c.name, pattern.error().message.c_str());
            return 1;
        }
        int code = 0;
        PCRE2_SIZE offset = 0;
        // The two anchoring options make PCRE2 accept only a match of the whole text, as XSD
        // patterns do; without them a match inside the text would count.
        pcre2_code* compiled = api.compile(reinterpret_cast<PCRE2_SPTR>(c.pattern), PCRE2_ZERO_TERMINATED,
                                           PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
        if (!compiled) {
            std::fprintf(stderr, "bench xsd_regex: PCRE2 refused %s\n", c.name);
            return 1;
        }
        // One match data block, sized for this pattern's groups, serves every call, so its
        // allocation stays out of the timing.
        pcre2_match_data* data = api.data_create(compiled, nullptr);
        for (size_t length : c.lengths) {
            std::vector<std::string> texts;
            for (int k = 0; k < 4; ++k) texts.push_back(c.make(length, rng));
            std::string miss = texts[0];
            // No pattern here accepts a #, so this fifth text fails only at its last character and
            // a matcher reading from left to right must go through all of it.
            miss.back() = '#';
            texts.push_back(miss);
            // Same answers on both sides, and everything warmed.
            for (const auto& t : texts) {
                auto ours = match_xsd_pattern(*pattern, t, limits, quiet);
                int theirs = api.match(compiled, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, data, nullptr);
                // PCRE2 returns a negative number for errors as well as for no match, so an error
                // on a text that our side matches shows up here as a disagreement.
                if (!ours.ok() || *ours != (theirs >= 0)) {
                    std::fprintf(stderr, "bench xsd_regex: %s disagrees on a text of %zu chars: %s\n", c.name, t.size(),
                                 ours.ok() ? "different answers" : ours.error().message.c_str());
                    return 1;
                }
            }
            // Aims at about 4 million characters per timing: with 5 texts, length 10 gives 80,000
            // rounds and length 100,000 gives 8. The floor of 4 would take over only above length
            // 200,000.
            const uint64_t reps = std::max<uint64_t>(4, 4000000 / (length * texts.size()));
            auto start = std::chrono::steady_clock::now();
            // Counting the matches uses each result, so the calls cannot be dropped as dead code,
            // and lets the two timed runs be compared afterwards.
            uint64_t yes = 0;
            for (uint64_t r = 0; r < reps; ++r)
                for (const auto& t : texts) yes += *match_xsd_pattern(*pattern, t, limits, quiet);
            double ours = seconds_since(start);
            start = std::chrono::steady_clock::now();
            uint64_t yes_theirs = 0;
            for (uint64_t r = 0; r < reps; ++r)
                for (const auto& t : texts)
                    yes_theirs += api.match(compiled, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, data,
                                            nullptr) >= 0;
            double theirs = seconds_since(start);
            if (yes != yes_theirs) return 1;
            uint64_t count = reps * texts.size();
            std::printf("%-11s %8zu %14.0f %14.0f %8.2f\n", c.name, length, count / ours, count / theirs, theirs / ours);
            // Each case weighs the same: its share is its time per match.
            log_ratio_sum += std::log(theirs / ours);
            ++cases;
            ours_total += ours / count;
            theirs_total += theirs / count;
            matches_total += count;
        }
        api.data_free(data);
        api.code_free(compiled);
    }
    // The headline weighs every case by its time per match; the geometric
    // mean weighs every case alike, so short texts count as much as long.
    std::printf("%llu matches; geometric mean of the case ratios %.3f\n",
                static_cast<unsigned long long>(matches_total), std::exp(log_ratio_sum / cases));
    // Above 1 means ours is faster. Long texts dominate this figure: times of 1 against 2 and 100
    // against 100 give 102 / 101, about 1.01, where the geometric mean gives 1.41.
    std::printf("xsd_regex ratio %.3f\n", theirs_total / ours_total);
    return 0;
}
