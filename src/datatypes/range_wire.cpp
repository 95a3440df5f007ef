// A pull reader for the model records. Tokens (strings, numbers, generic
// values) are cut out of the text here and decoded by the canonical JSON
// module, so string escapes and UTF-8 rules have one owner; only the record
// structure (keys, array form, spans) is this file's. Record nesting is
// bounded by kMaxWireNesting, so the recursive descent has a fixed depth.
#include "datatypes/range_wire.hpp"

#include <array>
#include <functional>

namespace tarnwick::datatypes {

namespace {

using common::fail;

// Drives WireReader::record for one kind of record. The position of a name in keys has three uses:
// it is the index passed to the field callback, the element position in array form, and the order
// in which missing fields are reported. Reordering or adding a key therefore means changing the
// matching switch as well.
struct RecordShape {
    std::string_view expecting;
    std::string_view expecting_with_count;
    std::vector<std::string_view> keys;
    int optional_key = -1;  // read as absent (null) when missing
};

const RecordShape kModelShape{"struct ModelWire",
                              "struct ModelWire with 4 elements",
                              {"data_ranges", "definitions", "record", "schema_version"}};
const RecordShape kDefinitionShape{"struct DefinitionWire",
                                   "struct DefinitionWire with 4 elements",
                                   {"data_range", "datatype_iri", "record", "schema_version"}};
// The trailing 0 makes datatype_iri, the key at index 0, the optional one. It may be left out in
// object form only; array form still needs an explicit null in first place.
const RecordShape kRangeShape{"struct RangeWire",
                              "struct RangeWire with 7 elements",
                              {"datatype_iri", "facets", "kind", "operands", "record", "schema_version", "values"},
                              0};
const RecordShape kFacetShape{"struct FacetWire",
                              "struct FacetWire with 4 elements",
                              {"facet_iri", "record", "schema_version", "value"}};

// Exactly the four whitespace characters of JSON. std::isspace would also let through vertical
// tabs and form feeds.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over one text. Methods that read a value leave pos_ just after it, and most look ahead
// through peek(), which skips whitespace first. After a failure pos_ and the output structs may be
// half advanced, so the reader and its output should be dropped then.
class WireReader {
public:
    // Keeps a view and copies nothing, so the text must outlive the reader.
    explicit WireReader(std::string_view text) : text_(text) {}

    json::JsonError error_at(std::string message, uint64_t at) const {
        json::JsonError error;
        error.message = std::move(message);
        error.offset = at;
        error.line = 1;
        error.column = 1;
        for (uint64_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++error.line;
                error.column = 1;
            } else {
                ++error.column;
            }
        }
        return error;
    }
    json::JsonError error(std::string message) const { return error_at(std::move(message), pos_); }

    void skip_ws() {
        while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    }
    // Not a pure query: it moves pos_ past whitespace, so an error raised afterwards points at the
    // next real character.
    bool at_end() {
        skip_ws();
        return pos_ >= text_.size();
    }
    // Returns a zero character at the end of the text. It matches none of the expected characters,
    // so callers fall through to their error branches without a separate bounds check. A real zero
    // byte looks the same here; where the difference matters, compare pos_ with the size, as
    // found() does.
    char peek() {
        skip_ws();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    uint64_t pos() const { return pos_; }

    // What the next value is, for type errors.
    std::string found() {
        // Judges by the first character alone, so a misspelt word such as "nul" is still called
        // null. That is enough for a message, as nothing is parsed from it.
        char c = peek();
        if (pos_ >= text_.size()) return "end of input";
        switch (c) {
            case '{': return "map";
            case '[': return "sequence";
            case '"': return "string";
            case 't':
            case 'f': return "boolean";
            case 'n': return "null";
            default: return (c == '-' || (c >= '0' && c <= '9')) ? "number" : "character";
        }
    }

    json::JsonStatus expect_end() {
        if (!at_end()) return fail(error("trailing characters"));
        return {};
    }

    // Fails on every path, so callers may use it as a plain exit. Input that has run out is
    // reported as such, not as a wrong type; the at_end() call also moves pos_ onto the offending
    // character.
    json::JsonStatus type_error(std::string_view expected) {
        if (pos_ >= text_.size() || at_end()) return fail(error("EOF while parsing a value"));
        return fail(error("invalid type: " + found() + ", expected " + std::string(expected)));
    }

    // The extent of the value that starts at the current position (after
    // whitespace), without validating it.
    json::JsonResult<WireSpan> value_extent() {
        skip_ws();
        if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
        uint64_t start = pos_, i = pos_;
        char c = text_[i];
        if (c == '"') {
            ++i;
            while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
            if (i >= text_.size()) return fail(error("EOF while parsing a string"));
            return WireSpan{start, i + 1 - start};
        }
        if (c == '{' || c == '[') {
            // Both bracket kinds share one counter, and brackets inside strings are ignored. In
            // [1,{"a":"]"}] the depth goes 1, 2, stays 2 over the quoted bracket, then 1 and 0,
            // giving a length of 13. A mismatched pair such as [} also ends here and is left for
            // the JSON parser to reject. The first character is an opener, so the counter cannot
            // drop below zero.
            uint64_t depth = 0;
            bool in_string = false;
            for (; i < text_.size(); ++i) {
                char d = text_[i];
                if (in_string) {
                    if (d == '\\') {
                        // Steps over the escaped character; the loop's own increment then moves
                        // past it.
                        ++i;
                    } else if (d == '"') {
                        in_string = false;
                    }
                    continue;
                }
                if (d == '"') {
                    in_string = true;
                } else if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) return WireSpan{start, i + 1 - start};
                }
            }
            return fail(error("EOF while parsing a value"));
        }
        // A bare token such as a number or true runs up to whitespace or a delimiter, so 12]
        // yields the two characters 12. If the first character is itself a delimiter the token is
        // empty, and that is how the missing element after a trailing comma is caught in an array
        // of generic values.
        while (i < text_.size() && !is_ws(text_[i]) && text_[i] != ',' && text_[i] != ']' && text_[i] != '}' &&
               text_[i] != ':')
            ++i;
        if (i == start) return fail(error("expected value"));
        return WireSpan{start, i - start};
    }

    // A generic JSON value, parsed by the canonical JSON reader; a repeated
    // key inside keeps its last value.
    json::JsonResult<json::Value> generic_value(uint32_t depth, WireSpan* span_out) {
        // Works in two steps: cut out the extent, then parse just that slice. The position moves
        // only after the parse succeeds, and span_out is filled only then, with offsets into the
        // whole text.
        TW_TRY_ASSIGN(WireSpan span, value_extent());
        json::ParseOptions options;
        options.keep_last_duplicate = true;
        // The value gets what is left of the nesting budget, so records and generic values
        // together stay bounded. Depth can already be past the limit: a range at kMaxWireNesting -
        // 1 is accepted and reads its values two levels deeper. The floor of 1 covers that case,
        // where the subtraction would go below zero.
        options.max_depth = depth >= kMaxWireNesting ? 1 : kMaxWireNesting - depth;
        auto parsed = json::parse(text_.substr(span.offset, span.length), options);
        if (!parsed.ok()) {
            auto e = parsed.error();
            // The parser counts from the start of the slice, so its offset is shifted back into
            // the full text: an error at 3 in a slice starting at 10 is reported at 13. Line and
            // column are then recomputed for the full text.
            return fail(error_at(e.message, span.offset + e.offset));
        }
        pos_ = span.offset + span.length;
        if (span_out != nullptr) *span_out = span;
        return std::move(parsed).value();
    }

    json::JsonResult<std::string> string_value() {
        if (peek() != '"') {
            TW_TRY_STATUS(type_error("a string"));
        }
        TW_TRY_ASSIGN(json::Value value, generic_value(0, nullptr));
        // The dereference relies on the quote check above: a value that starts with a quote and
        // parses is a string.
        return *value.as_string();
    }

    // A leading n commits to null, so a misspelt null gets the parser's message instead of a type
    // error.
    json::JsonResult<std::optional<std::string>> string_or_null() {
        if (peek() == 'n') {
            TW_TRY_ASSIGN(json::Value value, generic_value(0, nullptr));
            if (!value.is_null()) return fail(error("expected null"));
            return std::optional<std::string>();
        }
        TW_TRY_ASSIGN(std::string text, string_value());
        return std::optional<std::string>(std::move(text));
    }

    json::JsonResult<uint32_t> u32_value() {
        char c = peek();
        if (c != '-' && (c < '0' || c > '9')) {
            TW_TRY_STATUS(type_error("u32"));
        }
        // Taken after peek() has skipped whitespace, so it marks the number's first character.
        // Once generic_value has moved pos_, the text between the two is the number as written,
        // which the message quotes.
        uint64_t at = pos_;
        TW_TRY_ASSIGN(json::Value value, generic_value(0, nullptr));
        const json::Number* number = value.as_number();
        auto as_u64 = number != nullptr ? number->as_u64() : std::nullopt;
        // The upper bound is inclusive: 4294967295 is accepted and 4294967296 is refused. Without
        // the test the cast below would turn the latter into 0.
        if (number == nullptr || !number->is_integer() || !as_u64 || *as_u64 > 0xFFFFFFFFull)
            return fail(error_at("invalid value: number " + std::string(text_.substr(at, pos_ - at)) + ", expected u32",
                                 at));
        return static_cast<uint32_t>(*as_u64);
    }

    // A JSON array, each element read by `element`.
    json::JsonStatus sequence(std::string_view expected, const std::function<json::JsonStatus()>& element) {
        if (peek() != '[') return type_error(expected);
        ++pos_;
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        while (true) {
            TW_TRY_STATUS(element());
            char c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == ']') {
                ++pos_;
                return {};
            }
            return fail(error("expected `,` or `]`"));
        }
    }

    // One record in object or array form. `field(i)` reads the value of key i.
    json::JsonStatus record(const RecordShape& shape, uint32_t depth, WireSpan& span,
                            const std::function<json::JsonStatus(size_t)>& field) {
        // This check is what stops the recursion through operands. Depth counts JSON containers,
        // arrays included, so each caller must add a level for the array around a record as well
        // as for the record itself.
        if (depth >= kMaxWireNesting) return fail(error("recursion limit exceeded"));
        char c = peek();
        // Set after peek(), so the span starts on the opening bracket and not on whitespace before
        // it. The length is filled in only when the whole record has been read.
        span.offset = pos_;
        const size_t count = shape.keys.size();
        if (c == '{') {
            ++pos_;
            // Keys may come in any order in object form, so presence is tracked by key index and
            // checked once the closing brace is reached.
            std::vector<bool> seen(count, false);
            bool first = true;
            while (true) {
                char d = peek();
                // An empty object is accepted only before the first key. After a comma the code
                // below demands a quote, so a trailing comma fails with "key must be a string".
                if (d == '}' && first) {
                    ++pos_;
                    break;
                }
                if (!first) {
                    if (d == '}') {
                        ++pos_;
                        break;
                    }
                    if (d != ',') return fail(error("expected `,` or `}`"));
                    ++pos_;
                }
                first = false;
                if (peek() != '"') return fail(error("key must be a string"));
                // Remembered because string_value() moves past the key; unknown and duplicate
                // fields are reported at the key's opening quote. The key is compared after
                // decoding, so one written with escapes still matches.
                uint64_t key_at = pos_;
                TW_TRY_ASSIGN(std::string key, string_value());
                size_t index = count;
                for (size_t k = 0; k < count; ++k)
                    if (shape.keys[k] == key) index = k;
                if (index == count) {
                    std::string keys;
                    for (size_t k = 0; k < count; ++k) {
                        if (k > 0) keys += ", ";
                        keys += "`" + std::string(shape.keys[k]) + "`";
                    }
                    return fail(error_at("unknown field `" + key + "`, expected one of " + keys, key_at));
                }
                // Repeated record keys are an error, unlike keys inside a generic value, where the
                // last one wins. Without this a second list would silently replace the first,
                // since the list fields clear their output before reading.
                if (seen[index]) return fail(error_at("duplicate field `" + key + "`", key_at));
                seen[index] = true;
                if (peek() != ':') return fail(error("expected `:`"));
                ++pos_;
                TW_TRY_STATUS(field(index));
            }
            // Reports the first missing key in shape order, not in input order. The optional key
            // is passed over and its output keeps whatever it held before the call.
            for (size_t k = 0; k < count; ++k)
                if (!seen[k] && static_cast<int>(k) != shape.optional_key)
                    return fail(error("missing field `" + std::string(shape.keys[k]) + "`"));
        } else if (c == '[') {
            ++pos_;
            // Array form is positional and needs every element, the optional one included. With
            // two of four elements present the bracket is met at k = 2, giving "invalid length 2".
            // Surplus elements fail after the loop, where only the closing bracket is allowed.
            for (size_t k = 0; k < count; ++k) {
                if (peek() == ']')
                    return fail(error("invalid length " + std::to_string(k) + ", expected " +
                                      std::string(shape.expecting_with_count)));
                if (k > 0) {
                    if (peek() != ',') return fail(error("expected `,` or `]`"));
                    ++pos_;
                }
                TW_TRY_STATUS(field(k));
            }
            if (peek() != ']') return fail(error("trailing characters in array form of " + std::string(shape.expecting)));
            ++pos_;
        } else {
            return type_error(shape.expecting);
        }
        span.length = pos_ - span.offset;
        return {};
    }

    // The case numbers follow kFacetShape's keys, with default standing for the last one, value.
    // That value may be arbitrary JSON one level below the facet, and its span is kept beside it.
    json::JsonStatus facet(FacetWire& out, uint32_t depth) {
        return record(kFacetShape, depth, out.span, [&](size_t i) -> json::JsonStatus {
            switch (i) {
                case 0: {
                    TW_TRY_ASSIGN(out.facet_iri, string_value());
                    return {};
                }
                case 1: {
                    TW_TRY_ASSIGN(out.record, string_value());
                    return {};
                }
                case 2: {
                    TW_TRY_ASSIGN(out.schema_version, u32_value());
                    return {};
                }
                default: {
                    TW_TRY_ASSIGN(out.value, generic_value(depth + 1, &out.value_span));
                    return {};
                }
            }
        });
    }

    json::JsonStatus facets(std::vector<FacetWire>& out, uint32_t depth) {
        out.clear();
        // The element is appended first and filled in place, so a failed read leaves a partial
        // last entry in the vector.
        return sequence("a sequence", [&]() -> json::JsonStatus {
            out.emplace_back();
            return facet(out.back(), depth + 1);
        });
    }

    // Recursive through operands. The case numbers follow kRangeShape's keys, and the lists are
    // cleared before reading so that an output object can be reused.
    json::JsonStatus range(RangeWire& out, uint32_t depth) {
        return record(kRangeShape, depth, out.span, [&](size_t i) -> json::JsonStatus {
            switch (i) {
                case 0: {
                    TW_TRY_ASSIGN(out.datatype_iri, string_or_null());
                    return {};
                }
                case 1: return facets(out.facets, depth + 1);
                case 2: {
                    TW_TRY_ASSIGN(out.kind, string_value());
                    return {};
                }
                case 3:
                    out.operands.clear();
                    return sequence("a sequence", [&]() -> json::JsonStatus {
                        out.operands.emplace_back();
                        // Two levels deeper: one for the operands array and one for the operand.
                        // The reference to back() stays valid during the call because the nested
                        // read appends to the operand's own vectors, not to this one.
                        return range(out.operands.back(), depth + 2);
                    });
                case 4: {
                    TW_TRY_ASSIGN(out.record, string_value());
                    return {};
                }
                case 5: {
                    TW_TRY_ASSIGN(out.schema_version, u32_value());
                    return {};
                }
                default:
                    out.values.clear();
                    out.value_spans.clear();
                    return sequence("a sequence", [&]() -> json::JsonStatus {
                        WireSpan span;
                        TW_TRY_ASSIGN(json::Value value, generic_value(depth + 2, &span));
                        // Values and spans are pushed together, only after a successful read, so
                        // entry i of one always describes entry i of the other.
                        out.values.push_back(std::move(value));
                        out.value_spans.push_back(span);
                        return {};
                    });
            }
        });
    }

    json::JsonStatus definition(DefinitionWire& out, uint32_t depth) {
        // record() needs somewhere to put the span, but a definition does not keep it; only the
        // nested range and its facets record theirs.
        WireSpan span;
        return record(kDefinitionShape, depth, span, [&](size_t i) -> json::JsonStatus {
            switch (i) {
                case 0: return range(out.data_range, depth + 1);
                case 1: {
                    TW_TRY_ASSIGN(out.datatype_iri, string_value());
                    return {};
                }
                case 2: {
                    TW_TRY_ASSIGN(out.record, string_value());
                    return {};
                }
                default: {
                    TW_TRY_ASSIGN(out.schema_version, u32_value());
                    return {};
                }
            }
        });
    }

    json::JsonStatus definitions(std::vector<DefinitionWire>& out, uint32_t depth) {
        out.clear();
        return sequence("a sequence", [&]() -> json::JsonStatus {
            out.emplace_back();
            return definition(out.back(), depth + 1);
        });
    }

    json::JsonStatus model(ModelWire& out) {
        WireSpan span;
        return record(kModelShape, 0, span, [&](size_t i) -> json::JsonStatus {
            switch (i) {
                case 0:
                    out.data_ranges.clear();
                    return sequence("a sequence", [&]() -> json::JsonStatus {
                        out.data_ranges.emplace_back();
                        // The model is at depth 0 and the data_ranges array at 1, so its ranges
                        // are at 2. Ranges inside definitions start at 3, because the definition
                        // itself takes a level.
                        return range(out.data_ranges.back(), 2);
                    });
                case 1: return definitions(out.definitions, 1);
                case 2: {
                    TW_TRY_ASSIGN(out.record, string_value());
                    return {};
                }
                default: {
                    TW_TRY_ASSIGN(out.schema_version, u32_value());
                    return {};
                }
            }
        });
    }

private:
    std::string_view text_;
    uint64_t pos_ = 0;
};

// The put functions mirror the readers but write into a Writer that is already open, so the same
// function serves a nested record and one written alone.
void put_facet(json::Writer& w, const FacetWire& facet) {
    write_facet_record(w, facet.facet_iri, facet.record, facet.schema_version,
                       [&](json::Writer& v) { v.value(facet.value); });
}

void put_range(json::Writer& w, const RangeWire& range) {
    // Nesting is bounded by the reader's kMaxWireNesting.
    const std::optional<std::string_view> iri =
        range.datatype_iri ? std::optional<std::string_view>(*range.datatype_iri) : std::nullopt;
    // The callbacks emit only the items of each list, in stored order; operands recurse into this
    // function. Spans are not written, as they describe the text that was read.
    write_range_record(
        w, iri,
        [&](json::Writer& items) {
            for (const FacetWire& facet : range.facets) put_facet(items, facet);
        },
        range.kind,
        [&](json::Writer& items) {
            for (const RangeWire& operand : range.operands) put_range(items, operand);
        },
        range.record, range.schema_version,
        [&](json::Writer& items) {
            for (const json::Value& value : range.values) items.value(value);
        });
}

void put_definition(json::Writer& w, const DefinitionWire& definition) {
    write_definition_record(w, [&](json::Writer& v) { put_range(v, definition.data_range); },
                            definition.datatype_iri, definition.record, definition.schema_version);
}

// The put step returns nothing, so finish() is the one place where a failure can reach the caller.
template <class Record, class Put>
json::JsonStatus write_alone(const Record& record, std::string& out, Put put) {
    json::Writer w(out);
    put(w, record);
    return w.finish();
}

}  // namespace

std::string_view model_wire_expecting() { return kModelShape.expecting; }
std::string_view definition_wire_expecting() { return kDefinitionShape.expecting; }
std::string_view range_wire_expecting() { return kRangeShape.expecting; }
std::string_view facet_wire_expecting() { return kFacetShape.expecting; }

json::JsonResult<ModelWire> read_model_wire(std::string_view payload) {
    WireReader reader(payload);
    ModelWire model;
    // Reading the record stops at its closing bracket, so expect_end() is needed to refuse further
    // text. Trailing whitespace is still accepted. The same pair of steps ends the other readers
    // below.
    TW_TRY_STATUS(reader.model(model));
    TW_TRY_STATUS(reader.expect_end());
    return model;
}

json::JsonResult<std::vector<DefinitionWire>> read_definition_wires(std::string_view text) {
    WireReader reader(text);
    std::vector<DefinitionWire> out;
    // A standalone list starts at depth 0, one level higher than inside a model, so its contents
    // may nest one level deeper before the limit is hit.
    TW_TRY_STATUS(reader.definitions(out, 0));
    TW_TRY_STATUS(reader.expect_end());
    return out;
}

json::JsonResult<RangeWire> read_range_wire(std::string_view text) {
    WireReader reader(text);
    RangeWire out;
    TW_TRY_STATUS(reader.range(out, 0));
    TW_TRY_STATUS(reader.expect_end());
    return out;
}

json::JsonResult<std::vector<FacetWire>> read_facet_wires(std::string_view text) {
    WireReader reader(text);
    std::vector<FacetWire> out;
    TW_TRY_STATUS(reader.facets(out, 0));
    TW_TRY_STATUS(reader.expect_end());
    return out;
}

json::JsonStatus write_facet_wire_json(const FacetWire& facet, std::string& out) {
    return write_alone(facet, out, put_facet);
}

json::JsonStatus write_range_wire_json(const RangeWire& range, std::string& out) {
    return write_alone(range, out, put_range);
}

json::JsonStatus write_definition_wire_json(const DefinitionWire& definition, std::string& out) {
    return write_alone(definition, out, put_definition);
}

json::JsonStatus write_model_wire_json(const ModelWire& model, std::string& out) {
    return write_alone(model, out, [](json::Writer& w, const ModelWire& m) {
        write_model_record(
            w,
            [&](json::Writer& items) {
                for (const RangeWire& range : m.data_ranges) put_range(items, range);
            },
            [&](json::Writer& items) {
                for (const DefinitionWire& definition : m.definitions) put_definition(items, definition);
            },
            m.record, m.schema_version);
    });
}

json::JsonResult<IdentityStringTriple> read_identity_string_triple(std::string_view text) {
    WireReader reader(text);
    if (reader.at_end()) return fail(reader.error("EOF while parsing a value"));
    constexpr std::string_view what = "a tuple of size 3";
    if (reader.peek() != '[') {
        TW_TRY_STATUS(reader.type_error(what));
    }
    IdentityStringTriple triple;
    // Counts elements fully read and so also selects the slot for the next one. A fourth element
    // finds it at 3 and fails before it is parsed. Only the third slot may be null.
    size_t read = 0;
    auto status = reader.sequence(what, [&]() -> json::JsonStatus {
        switch (read) {
            case 0: {
                TW_TRY_ASSIGN(triple.first, reader.string_value());
                break;
            }
            case 1: {
                TW_TRY_ASSIGN(triple.second, reader.string_value());
                break;
            }
            case 2: {
                TW_TRY_ASSIGN(triple.third, reader.string_or_null());
                break;
            }
            default: return fail(reader.error("trailing characters in a tuple of size 3"));
        }
        ++read;
        return {};
    });
    TW_TRY_STATUS(status);
    // Catches short arrays, which sequence() itself accepts: [] leaves the count at 0 and gives
    // "invalid length 0, expected a tuple of size 3".
    if (read < 3) return fail(reader.error("invalid length " + std::to_string(read) + ", expected " + std::string(what)));
    TW_TRY_STATUS(reader.expect_end());
    return triple;
}

}  // namespace tarnwick::datatypes
