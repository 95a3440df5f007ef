// An independent reading of XML literal fragments for tests and fuzzing:
// expat, with namespace processing, reports what a fragment means, so the
// canonical text can be checked to be well-formed and to mean the same.
#pragma once

#include <expat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xml_literal_oracle {

// What a fragment means, as expat reports it with namespace processing:
// elements by expanded name with their attributes sorted, character data
// merged, comments and processing instructions with their text.
struct Infoset {
    std::vector<std::string> items;
    std::string pending_text;
    void flush() {
        if (!pending_text.empty()) items.push_back("T" + pending_text);
        pending_text.clear();
    }
};

inline void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* info = static_cast<Infoset*>(data);
    info->flush();
    std::vector<std::string> attributes;
    for (size_t i = 0; atts[i] != nullptr; i += 2) attributes.push_back(std::string(atts[i]) + "=" + atts[i + 1]);
    std::sort(attributes.begin(), attributes.end());
    std::string item = "S" + std::string(name);
    for (const auto& a : attributes) item += "|" + a;
    info->items.push_back(item);
}

inline void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* info = static_cast<Infoset*>(data);
    info->flush();
    info->items.push_back("E" + std::string(name));
}

inline void XMLCALL on_text(void* data, const XML_Char* text, int len) {
    static_cast<Infoset*>(data)->pending_text.append(text, static_cast<size_t>(len));
}

inline void XMLCALL on_comment(void* data, const XML_Char* text) {
    auto* info = static_cast<Infoset*>(data);
    info->flush();
    info->items.push_back("C" + std::string(text));
}

inline void XMLCALL on_pi(void* data, const XML_Char* target, const XML_Char* pi_data) {
    auto* info = static_cast<Infoset*>(data);
    info->flush();
    info->items.push_back("P" + std::string(target) + " " + pi_data);
}

// Expanded names come as namespace, U+0001, local name: U+0001 is no XML
// character, so no namespace name can hold it.
inline std::optional<Infoset> expat_infoset(std::string_view fragment) {
    const std::string text = "<r>" + std::string(fragment) + "</r>";
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\x01');
    Infoset info;
    XML_SetUserData(parser, &info);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetCommentHandler(parser, on_comment);
    XML_SetProcessingInstructionHandler(parser, on_pi);
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return std::nullopt;
    info.flush();
    return info;
}

// The canonical form writes comment and processing-instruction text escaped
// like character data, so their expected text is the source's, escaped.
inline Infoset escape_markup_text(Infoset info) {
    for (auto& item : info.items) {
        if (item[0] != 'C' && item[0] != 'P') continue;
        std::string out(1, item[0]);
        for (size_t i = 1; i < item.size(); ++i) {
            const char c = item[i];
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else out += c;
        }
        item = out;
    }
    return info;
}

}  // namespace xml_literal_oracle
