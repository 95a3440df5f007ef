// Reads "<datatype IRI>\t<lexical form>" lines and prints, per line, the
// identity JSON of the literal's data identity key, "none" when the
// datatype has no identity, or "error <code> <message>". The Python
// differential tests feed it forms whose identities they compute with
// independent references; `--check FILE` compares against a third,
// expected column and exits 1 on the first difference (run by CTest).
#include <fstream>
#include <iostream>
#include <string>

#include "encoded/named_classes/literals/literal_identity.hpp"

namespace {

using tarnwick::encoded::named_classes::literals::canonicalize_literal;
using tarnwick::encoded::named_classes::literals::kDataIdentityPrefixLength;
using tarnwick::encoded::named_classes::NamedClassBudget;
using tarnwick::encoded::named_classes::NamedClassLimits;

std::string identity_of(const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return "error INPUT line has no tab";
    const std::string_view text(line);
    NamedClassBudget budget{NamedClassLimits{}};
    auto result = canonicalize_literal(text.substr(tab + 1), text.substr(0, tab), std::nullopt, budget);
    if (!result.ok()) return "error " + std::string(result.error().code) + " " + result.error().message;
    if (!result->has_value()) return "none";
    return (**result).substr(kDataIdentityPrefixLength);
}

int check(const char* path) {
    std::ifstream cases(path);
    if (!cases) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    std::string line;
    int count = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t last = line.rfind('\t');
        const std::string got = identity_of(line.substr(0, last));
        if (got != line.substr(last + 1)) {
            std::cerr << "mismatch for " << line.substr(0, last) << "\n  expected " << line.substr(last + 1)
                      << "\n  got      " << got << "\n";
            return 1;
        }
        ++count;
    }
    std::cout << count << " cases agree\n";
    return count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) std::cout << identity_of(line) << '\n';
    return 0;
}
