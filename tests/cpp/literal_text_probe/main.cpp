// Answers the Python reference tests about the text side of literal
// identities. Reads one command per line, arguments hex-encoded so that any
// byte (tabs, line ends, malformed UTF-8) can be passed:
//   literal <iri hex> <form hex> <language hex or ->  ->  "ok <identity JSON hex>",
//                                                         "none" or "error <code> <message>"
//   repr <form hex>                                    ->  "ok <representation hex>" or "error ..."
//   categories                                         ->  the general category names of every
//                                                         code point 0 to 0x10FFFF, concatenated
// `--self-check` runs a few fixed cases and exits 1 on a difference (CTest).
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/literals/unicode_tables.hpp"

namespace {

namespace nc = tarnwick::encoded::named_classes;

constexpr char kHexDigits[] = "0123456789abcdef";

// The loop variable is unsigned so that bytes from 0x80 up index the digit table correctly; as a
// signed char, 0xC2 would shift to a negative index.
std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
    }
    return out;
}

// Accepts just the lower-case digits that to_hex writes. An odd length or any other character
// gives nullopt, while an empty field decodes to an empty string, so callers can tell bad input
// from an empty argument.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return out;
}

// Every field, empty ones included (an empty form is an empty hex field).
std::vector<std::string> split_tabs(const std::string& line) {
    // The text after the last tab is a field too, so the result has one field more than the line
    // has tabs: a literal command with an empty form still splits into four fields, which is what
    // answer counts.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

template <class Error>
std::string error_line(const Error& error) {
    return "error " + std::string(error.code) + " " + error.message;
}

// The budget is built anew for each call, so the work of one command does not count against the
// next. A datatype without an identity is a successful result holding no value, which is why
// success and presence are tested separately.
std::string literal(std::string_view iri, std::string_view form, std::optional<std::string_view> language) {
    nc::NamedClassBudget budget{nc::NamedClassLimits{}};
    auto result = nc::literals::canonicalize_literal(form, iri, language, budget);
    if (!result) return error_line(result.error());
    if (!result->has_value()) return "none";
    // The key starts with a fixed-length prefix that is not part of the JSON, so it is cut off
    // before encoding.
    return "ok " + to_hex(std::string_view(**result).substr(nc::literals::kDataIdentityPrefixLength));
}

std::string repr(std::string_view form) {
    nc::NamedClassBudget budget{nc::NamedClassLimits{}};
    auto result = nc::literals::store_literal_repr(form, budget);
    if (!result) return error_line(result.error());
    return "ok " + to_hex(*result);
}

std::string answer(const std::string& line) {
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.empty()) return "error INPUT empty line";
    if (fields[0] == "categories" && fields.size() == 1) {
        std::string names;
        names.reserve(2 * 0x110000);
        // The counter type can hold 0x110000, so the comparison ends the loop after the last code
        // point. Names are joined without separators; the reservation counts two characters for
        // each.
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
            names += nc::literals::general_category_name(nc::literals::general_category(cp));
        return names;
    }
    if (fields[0] == "repr" && fields.size() == 2) {
        const auto form = from_hex(fields[1]);
        if (!form) return "error INPUT bad hex";
        return repr(*form);
    }
    if (fields[0] == "literal" && fields.size() == 4) {
        const auto iri = from_hex(fields[1]);
        const auto form = from_hex(fields[2]);
        // A dash means no language, while an empty field means a language that is the empty
        // string. Bad hex also leaves this variable empty, so the check below looks at the field
        // again to keep bad hex from passing as no language.
        std::optional<std::string> language;
        if (fields[3] != "-") language = from_hex(fields[3]);
        if (!iri || !form || (fields[3] != "-" && !language)) return "error INPUT bad hex";
        // The views point into the local strings above, which live until the call has returned its
        // own string.
        return literal(*iri, *form, language ? std::optional<std::string_view>(*language) : std::nullopt);
    }
    return "error INPUT unknown command";
}

int self_check() {
    const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
    // The cases go through answer, so the command parsing and hex coding are checked along with
    // the results. In base64, AQ ID gives the bytes 01 02 03 once the space is dropped, while AR==
    // is refused because R is 17, binary 010001, and its last four bits, which belong to no byte,
    // are not zero. In the last case the bytes C2 A0 are U+00A0, written as an escape, and the
    // apostrophe makes the quotes double.
    const struct {
        std::string command;
        std::string expected;
    } cases[] = {
        {"literal\t" + to_hex(xsd + "dateTime") + "\t" + to_hex("2000-01-01T00:00:00.50") + "\t-",
         "ok " + to_hex("[\"date-time-identity-v1\",\"+1d5ffe7501\",\"+2\",null,false]")},
        {"literal\t" + to_hex(xsd + "base64Binary") + "\t" + to_hex("AQ ID") + "\t-",
         "ok " + to_hex("[\"binary-identity-v1\",\"base64Binary\",\"010203\"]")},
        {"literal\t" + to_hex(xsd + "base64Binary") + "\t" + to_hex("AR==") + "\t-",
         "error NATIVE_ENCODED_INVARIANT base64Binary literal is outside its datatype lexical space"},
        {"repr\t" + to_hex("it's \xc2\xa0"), "ok " + to_hex("\"it's \\xa0\"")},
    };
    int failures = 0;
    for (const auto& c : cases) {
        const std::string got = answer(c.command);
        if (got != c.expected) {
            std::cerr << "mismatch for " << c.command << "\n  expected " << c.expected << "\n  got      " << got
                      << "\n";
            ++failures;
        }
    }
    std::cout << (sizeof(cases) / sizeof(cases[0])) - static_cast<size_t>(failures) << " cases agree\n";
    return failures == 0 ? 0 : 1;
}

}  // namespace

// Errors are answers on standard output, one line for each command, so the exit code stays 0 in
// this mode and a caller must read the lines; just the self-check reports through the exit code.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--self-check") return self_check();
    // Has to come before the first read or write on the standard streams to take effect reliably.
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) std::cout << answer(line) << '\n';
    return 0;
}
