// State-trace replay. The JSON reader is iterative with an explicit stack
// (the nesting limit is enforced on that stack), keeps object keys in byte
// order and refuses floating-point numbers outright, so a trace means exactly
// one sequence of store calls. Each operation reads its fields in a fixed
// order, which decides which error a malformed operation reports first.
#include "common/utf8.hpp"
#include "lib/session/state_trace.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "common/checked.hpp"
#include "store/state.hpp"

namespace tarnwick::lib::session {

namespace {

// The limit counts containers open at the same moment. Reader::read tests it before opening one
// more, so 127 nested arrays are accepted and a 128th fails, even if it is empty. Values own their
// children through unique_ptr, so destroying a tree recurses, and this bound also keeps that
// recursion shallow.
constexpr size_t kMaxNesting = 127;

// ---- JSON reader -------------------------------------------------------------------------

struct JsonFailure {
    // Complete text for the caller to wrap in a NativeError. It usually carries a byte offset, but
    // the duplicate-key and forbidden-number messages do not.
    std::string description;
};

// Single-pass reader over borrowed text: pos_ moves forward and is not rewound. The private read_
// methods expect pos_ to stand on the first character of their token and leave it just past the
// token on success. read() picks the method from that character and does the structural work
// itself.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    common::Result<TraceValue, JsonFailure> read();
    // Only whitespace may follow the value.
    bool only_whitespace_left() {
        skip_whitespace();
        return at_end();
    }

private:
    // One open container on the explicit stack. It is pushed once it is known to be non-empty,
    // filled as its values complete, and moved out into its parent when the closing bracket
    // arrives.
    struct Frame {
        TraceValue value;  // an array or an object
        std::string key;   // the pending key of an object
    };

    void skip_whitespace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    common::Result<std::string, JsonFailure> read_string();
    common::Result<TraceValue, JsonFailure> read_number();
    common::Result<TraceValue, JsonFailure> read_literal();
    // The offset is wherever pos_ stands at the moment of the call, counted from zero. Where the
    // offending character has already been consumed, as with a bad escape or a bad separator, the
    // number reported is one past it.
    JsonFailure failure(std::string what) const {
        return JsonFailure{what + " at byte " + std::to_string(pos_)};
    }

    // A view, not a copy, so the caller's buffer must stay alive while reading. The strings placed
    // in values are copies and do not depend on it afterwards.
    std::string_view text_;
    size_t pos_ = 0;
};

// Decodes a string for both keys and text values. Bytes of 0x80 and above are copied through
// unchanged without any encoding check, which is why replay_state_trace validates the whole input
// as UTF-8 before it parses.
common::Result<std::string, JsonFailure> Reader::read_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
        if (at_end()) return common::fail(failure("unterminated string"));
        // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative
        // and would be caught by the control-character test below.
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20) return common::fail(failure("control character in string"));
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        // Steps over the backslash and checks the bound in one go, so the read of the escape
        // letter that follows cannot run past the end.
        if (++pos_ >= text_.size()) return common::fail(failure("unterminated escape"));
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Reads exactly four hex digits at pos_, in either case, shifting each into the
                // low four bits: "00e9" gives 0xE9. On a bad digit it returns false with pos_
                // already past that digit and value half built, so callers must not use value
                // then.
                auto hex4 = [&](uint32_t& value) -> bool {
                    if (pos_ + 4 > text_.size()) return false;
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = text_[pos_++];
                        value <<= 4;
                        if (h >= '0' && h <= '9') value |= uint32_t(h - '0');
                        else if (h >= 'a' && h <= 'f') value |= uint32_t(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') value |= uint32_t(h - 'A' + 10);
                        else return false;
                    }
                    return true;
                };
                uint32_t code = 0;
                if (!hex4(code)) return common::fail(failure("invalid unicode escape"));
                // Code points above 0xFFFF are written as two escapes, a high surrogate followed
                // by a low one. A high one without its partner right behind it, or a low one on
                // its own, is refused, so no surrogate reaches append_utf8.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        return common::fail(failure("unpaired surrogate escape"));
                    pos_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return common::fail(failure("unpaired surrogate escape"));
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return common::fail(failure("unpaired surrogate escape"));
                }
                common::append_utf8(out, code);
                break;
            }
            default:
                return common::fail(failure("invalid escape"));
        }
    }
}

// Stores a number without a minus sign as uint64_t and one with a minus sign as
// TraceValue::Negative, so the field readers can tell them apart by type. Integers that fit
// neither range get the same message as floating-point input.
common::Result<TraceValue, JsonFailure> Reader::read_number() {
    const JsonFailure floating{"floating-point values are forbidden in state traces"};
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    const size_t digits_start = pos_;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    const size_t digits = pos_ - digits_start;
    if (digits == 0) return common::fail(failure("invalid number"));
    // A lone 0 passes and so does -0, because the sign is not counted among the digits; 007 and
    // -01 are refused.
    if (digits > 1 && text_[digits_start] == '0') return common::fail(failure("leading zero in number"));
    // A fraction or exponent is detected by its first character and rejected without reading the
    // rest, so 1.0 and 1e3 fail even though their values are whole.
    if (!at_end() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return common::fail(floating);
    uint64_t magnitude = 0;
    for (size_t i = digits_start; i < pos_; ++i) {
        // Both steps are checked, so the largest accepted magnitude is 18446744073709551615. With
        // a last digit of 6 instead, the multiplication still fits at 18446744073709551610 but
        // adding 6 overflows, and the number is refused.
        auto next = common::checked_mul(magnitude, 10);
        next = next ? common::checked_add(*next, uint64_t(text_[i] - '0')) : std::nullopt;
        if (!next) return common::fail(floating);
        magnitude = *next;
    }
    TraceValue value;
    if (!negative) {
        value.data = magnitude;
    } else {
        // The magnitude of the smallest int64_t, 9223372036854775808, has no positive int64_t
        // counterpart. It is therefore mapped to the minimum directly, since casting and then
        // negating it would overflow; smaller magnitudes can be negated normally.
        constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
        if (magnitude > kMinMagnitude) return common::fail(floating);
        const int64_t signed_value =
            magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
        // The sign decides the type even for zero: -0 becomes Negative{0}. as_u32 therefore
        // rejects it, while trace_priority accepts it as 0.
        value.data = TraceValue::Negative{signed_value};
    }
    return value;
}

// Matches by prefix and does not look at what follows. In a trace, "truex" yields true here and
// then fails in the caller, which finds x where a separator, a closing bracket or the end of the
// document must be.
common::Result<TraceValue, JsonFailure> Reader::read_literal() {
    TraceValue value;
    auto rest = text_.substr(pos_);
    if (rest.starts_with("true")) {
        value.data = true;
        pos_ += 4;
    } else if (rest.starts_with("false")) {
        value.data = false;
        pos_ += 5;
    } else if (rest.starts_with("null")) {
        value.data = std::monostate{};
        pos_ += 4;
    } else {
        return common::fail(failure("unexpected character"));
    }
    return value;
}

// The outer loop reads one scalar or opens one container; the inner loop hands a finished value to
// its parent and closes whatever that completes. For {"a":[1,2]} two frames are pushed, 1 and 2 go
// into the array, ']' turns the array into the finished value, it is stored under a, and '}'
// finishes the object. With the stack empty, that object is the result.
common::Result<TraceValue, JsonFailure> Reader::read() {
    std::vector<Frame> stack;
    while (true) {
        // Read one value, or open a container.
        skip_whitespace();
        if (at_end()) return common::fail(failure("unexpected end of input"));
        // Holds the value just finished. The branches below must either fill it or push a frame
        // and continue, because the attach loop dereferences it unconditionally.
        std::optional<TraceValue> complete;
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            if (stack.size() >= kMaxNesting) return common::fail(failure("nesting is too deep"));
            ++pos_;
            Frame frame;
            if (c == '{') frame.value.data = std::make_unique<TraceObject>();
            else frame.value.data = std::make_unique<TraceArray>();
            skip_whitespace();
            // An empty container is complete at once and skips the stack. Handling it here also
            // keeps trailing commas out: after a comma the reader demands another value or key, so
            // [1,] and {"a":1,} both fail.
            if (!at_end() && text_[pos_] == (c == '{' ? '}' : ']')) {
                ++pos_;
                complete = std::move(frame.value);
            } else {
                if (c == '{') {
                    if (at_end() || text_[pos_] != '"') return common::fail(failure("expected an object key"));
                    // The first key needs no duplicate check, since the object has no members yet.
                    // Later keys are read after a comma in the attach loop and are checked there.
                    auto key = read_string();
                    if (!key.ok()) return common::fail(std::move(key).error());
                    skip_whitespace();
                    if (at_end() || text_[pos_] != ':') return common::fail(failure("expected ':'"));
                    ++pos_;
                    frame.key = std::move(key).value();
                }
                stack.push_back(std::move(frame));
                // The next turn of the outer loop reads the container's first value. For an
                // object, the key is already waiting in the frame.
                continue;
            }
        } else if (c == '"') {
            auto text = read_string();
            if (!text.ok()) return common::fail(std::move(text).error());
            complete.emplace();
            complete->data = std::move(text).value();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            auto number = read_number();
            if (!number.ok()) return common::fail(std::move(number).error());
            complete = std::move(number).value();
        } else {
            auto literal = read_literal();
            if (!literal.ok()) return common::fail(std::move(literal).error());
            complete = std::move(literal).value();
        }
        // Attach the complete value and close every container it completes.
        while (true) {
            // pos_ is now just past the outermost value, which is where only_whitespace_left picks
            // up to detect trailing text.
            if (stack.empty()) return std::move(*complete);
            // This reference is good until pop_back, so the value has to be moved out of the frame
            // before the frame is removed. The moved-from key is refilled after the next comma.
            Frame& top = stack.back();
            if (auto* object = std::get_if<std::unique_ptr<TraceObject>>(&top.value.data)) {
                (*object)->emplace(std::move(top.key), std::move(*complete));
            } else {
                std::get<std::unique_ptr<TraceArray>>(top.value.data)->push_back(std::move(*complete));
            }
            complete.reset();
            const bool is_object = std::holds_alternative<std::unique_ptr<TraceObject>>(top.value.data);
            skip_whitespace();
            if (at_end()) return common::fail(failure("unexpected end of input"));
            // Consumes the separator or bracket before judging it, so all the paths below continue
            // from the character after it.
            const char next = text_[pos_++];
            if (next == ',') {
                if (is_object) {
                    skip_whitespace();
                    if (at_end() || text_[pos_] != '"') return common::fail(failure("expected an object key"));
                    auto key = read_string();
                    if (!key.ok()) return common::fail(std::move(key).error());
                    auto& members = *std::get<std::unique_ptr<TraceObject>>(top.value.data);
                    // The preceding member was attached before its comma was read, so this lookup
                    // covers every earlier key of the object. Without it, emplace on an existing
                    // key would not store the second value, and the trace would silently lose
                    // data.
                    if (members.count(key.value()))
                        return common::fail(JsonFailure{"duplicate JSON key '" + key.value() + "'"});
                    skip_whitespace();
                    if (at_end() || text_[pos_] != ':') return common::fail(failure("expected ':'"));
                    ++pos_;
                    top.key = std::move(key).value();
                }
                break;  // read the next value
            }
            if (next != (is_object ? '}' : ']')) return common::fail(failure("expected ',' or a closing bracket"));
            // The closed container becomes the finished value, and the loop runs again to attach
            // it to its own parent. A run such as ]]} is thus unwound here without going back to
            // the outer loop.
            complete = std::move(top.value);
            stack.pop_back();
        }
    }
}

// ---- field readers ------------------------------------------------------------------------

NativeError wire_invalid(std::string message) {
    return make_native_error(ExceptionKind::BackendMismatchError, "NATIVE_WIRE_INVALID", std::move(message));
}

using Object = TraceObject;

// Returns null when the key is absent, which is distinct from a present JSON null. The pointer
// refers into the object and remains usable as long as the object is alive and unchanged.
const TraceValue* find(const Object& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

const Object* as_object(const TraceValue& value) {
    auto* object = std::get_if<std::unique_ptr<TraceObject>>(&value.data);
    return object ? object->get() : nullptr;
}

const TraceArray* as_array(const TraceValue* value) {
    if (!value) return nullptr;
    auto* array = std::get_if<std::unique_ptr<TraceArray>>(&value->data);
    return array ? array->get() : nullptr;
}

// False for a null pointer, so a missing field does not count as JSON null; callers that treat the
// two alike test for both.
bool is_null(const TraceValue* value) { return value && std::holds_alternative<std::monostate>(value->data); }

// Gives nothing for a missing value, a non-number, a number written with a minus sign or anything
// above 4294967295. The caller decides which error that becomes.
std::optional<uint32_t> as_u32(const TraceValue* value) {
    if (!value) return std::nullopt;
    auto* number = std::get_if<uint64_t>(&value->data);
    if (!number || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*number);
}

// Checks the field names of an object before any of its values are read. Missing fields are
// reported ahead of unknown ones, and afterwards find is sure to return non-null for each required
// key.
NativeStatus check_trace_fields(const Object& object, std::vector<std::string_view> required,
                                std::span<const std::string_view> optional) {
    // Sorting makes the reported missing field independent of the order in which the caller listed
    // them. If name and kind are both absent, the message names kind. The list is taken by value,
    // so the sort stays local.
    std::sort(required.begin(), required.end());
    for (std::string_view key : required)
        if (!find(object, key)) return common::fail(wire_invalid("state trace operation is missing field '" +
                                                                 std::string(key) + "'"));
    for (const auto& [key, value] : object) {
        const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                           std::find(optional.begin(), optional.end(), key) != optional.end();
        if (!known) return common::fail(wire_invalid("state trace object contains unknown fields"));
    }
    return {};
}

// An absent field, a value of another type and an empty string all produce the same error.
NativeResult<std::string> trace_nonempty_string(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    const std::string* text = value ? std::get_if<std::string>(&value->data) : nullptr;
    if (!text || text->empty()) return common::fail(wire_invalid(std::string(key) + " must be a nonempty string"));
    return *text;
}

NativeResult<uint32_t> trace_required_u32(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value) return common::fail(wire_invalid(std::string(key) + " is required"));
    auto number = as_u32(value);
    if (!number) return common::fail(wire_invalid(std::string(key) + " must be an unsigned 32-bit integer"));
    return *number;
}

// An absent field and an explicit null both mean no value. Anything else has to be a valid number;
// a wrong type is not treated as absent.
NativeResult<std::optional<uint32_t>> trace_optional_u32(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value || is_null(value)) return std::optional<uint32_t>();
    auto number = as_u32(value);
    if (!number) return common::fail(wire_invalid(std::string(key) + " must be an unsigned 32-bit integer"));
    return std::optional<uint32_t>(*number);
}

// Unlike trace_optional_u32, this does not accept null: the field is either left out or is true or
// false.
NativeResult<std::optional<bool>> trace_optional_bool(const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value) return std::optional<bool>();
    auto* flag = std::get_if<bool>(&value->data);
    if (!flag) return common::fail(wire_invalid(std::string(key) + " must be bool"));
    return std::optional<bool>(*flag);
}

// Builds on the optional reader, so a missing flag and one of the wrong type end in the same
// message.
NativeResult<bool> trace_required_bool(const Object& object, std::string_view key) {
    TW_TRY_ASSIGN(std::optional<bool> flag, trace_optional_bool(object, key));
    if (!flag) return common::fail(wire_invalid(std::string(key) + " must be bool"));
    return *flag;
}

// The returned pointer borrows from the parsed document, which must outlive its use.
// replay_state_trace keeps the document in a local for the whole replay.
NativeResult<const TraceArray*> trace_array(const Object& object, std::string_view key) {
    const TraceArray* array = as_array(find(object, key));
    if (!array) return common::fail(wire_invalid(std::string(key) + " must be an array"));
    return array;
}

// Keeps the order and any duplicates, and an empty array gives an empty vector. One bad item fails
// the whole list.
NativeResult<std::vector<uint32_t>> trace_u32_items(const TraceArray& array) {
    std::vector<uint32_t> out;
    out.reserve(array.size());
    for (const TraceValue& item : array) {
        auto number = as_u32(&item);
        if (!number) return common::fail(wire_invalid("array item must be an unsigned 32-bit integer"));
        out.push_back(*number);
    }
    return out;
}

NativeResult<std::vector<uint32_t>> trace_u32_array(const Object& object, std::string_view key) {
    TW_TRY_ASSIGN(const TraceArray* array, trace_array(object, key));
    return trace_u32_items(*array);
}

// Requires strictly increasing levels by comparing neighbours. [1,3,7] passes, while [1,3,3] fails
// at the last pair because 3 >= 3. An empty list or a single level has no pair to compare and
// passes.
NativeResult<std::vector<uint32_t>> trace_dependency_levels(const Object& object) {
    const TraceArray* array = as_array(find(object, "dependency"));
    if (!array) return common::fail(wire_invalid("dependency must be an array"));
    TW_TRY_ASSIGN(std::vector<uint32_t> levels, trace_u32_items(*array));
    for (size_t i = 1; i < levels.size(); ++i)
        if (levels[i - 1] >= levels[i])
            return common::fail(wire_invalid("dependency levels must be ascending and unique"));
    return levels;
}

// The reader stores numbers with and without a minus sign as different types, so both have to be
// accepted here. Unsigned values stop at 9223372036854775807, beyond which the cast to int64_t
// would change the value.
NativeResult<std::vector<int64_t>> trace_priority(const Object& object) {
    TW_TRY_ASSIGN(const TraceArray* array, trace_array(object, "priority"));
    std::vector<int64_t> out;
    for (const TraceValue& item : *array) {
        if (auto* number = std::get_if<uint64_t>(&item.data);
            number && *number <= uint64_t(std::numeric_limits<int64_t>::max())) {
            out.push_back(static_cast<int64_t>(*number));
        } else if (auto* negative = std::get_if<TraceValue::Negative>(&item.data)) {
            out.push_back(negative->value);
        } else {
            return common::fail(wire_invalid("priority items must be signed 64-bit integers"));
        }
    }
    return out;
}

// Everything that carries over from one operation to the next. Aliases are added by create_node
// and not removed by any operation, so a name stays taken after a prune or backtrack and still
// resolves to the handle it was given.
struct ReplayState {
    store::TableauState state = store::new_tableau_state();
    std::map<std::string, store::NodeHandle> aliases;
};

NativeResult<store::NodeHandle> resolve_alias_text(const ReplayState& replay, const std::string& alias) {
    auto it = replay.aliases.find(alias);
    if (it == replay.aliases.end()) return common::fail(wire_invalid("unknown node alias '" + alias + "'"));
    return it->second;
}

// The missing text is used when the field is absent. A null, a number or an empty string gets the
// general alias message, and a well-formed name that was not created earlier in the trace fails in
// resolve_alias_text.
NativeResult<store::NodeHandle> resolve_node_alias(const ReplayState& replay, const Object& object,
                                                   std::string_view key, const char* missing) {
    const TraceValue* value = find(object, key);
    if (!value) return common::fail(wire_invalid(missing));
    auto* text = std::get_if<std::string>(&value->data);
    if (!text || text->empty()) return common::fail(wire_invalid("node alias must be a nonempty string"));
    return resolve_alias_text(replay, *text);
}

// Absent or null means no node. An empty string is an error rather than another way to say none,
// and an unknown name is an error as well.
NativeResult<std::optional<store::NodeHandle>> trace_optional_node_alias(const ReplayState& replay,
                                                                         const Object& object, std::string_view key) {
    const TraceValue* value = find(object, key);
    if (!value || is_null(value)) return std::optional<store::NodeHandle>();
    auto* text = std::get_if<std::string>(&value->data);
    if (!text || text->empty())
        return common::fail(wire_invalid("optional node alias must be a nonempty string or null"));
    TW_TRY_ASSIGN(store::NodeHandle handle, resolve_alias_text(replay, *text));
    return std::optional<store::NodeHandle>(handle);
}

// ---- operations --------------------------------------------------------------------------------

NativeStatus replay_create_node(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"parent", "is_owl_named_individual", "source_individual_id",
                                                    "nominal_level", "cardinality_tag"};
    TW_TRY_STATUS(check_trace_fields(args, {"name", "kind"}, optional));
    TW_TRY_ASSIGN(std::string name, trace_nonempty_string(args, "name"));
    // Has to be tested up front: emplace at the end would leave the old handle in place, and the
    // new node would exist without a name.
    if (replay.aliases.count(name)) return common::fail(wire_invalid("state trace node alias already exists"));
    TW_TRY_ASSIGN(std::string kind_text, trace_nonempty_string(args, "kind"));
    store::NodeKind kind;
    if (kind_text == "root") kind = store::NodeKind::root;
    else if (kind_text == "tree") kind = store::NodeKind::tree;
    else if (kind_text == "ni") kind = store::NodeKind::ni;
    else if (kind_text == "concrete") kind = store::NodeKind::concrete;
    else return common::fail(wire_invalid("state trace node kind is unknown"));
    TW_TRY_ASSIGN(std::optional<store::NodeHandle> parent, trace_optional_node_alias(replay, args, "parent"));
    TW_TRY_ASSIGN(std::optional<bool> named, trace_optional_bool(args, "is_owl_named_individual"));
    TW_TRY_ASSIGN(std::optional<uint32_t> source, trace_optional_u32(args, "source_individual_id"));
    TW_TRY_ASSIGN(std::optional<uint32_t> nominal, trace_optional_u32(args, "nominal_level"));
    TW_TRY_ASSIGN(std::optional<uint32_t> cardinality, trace_optional_u32(args, "cardinality_tag"));
    TW_TRY_ASSIGN(store::NodeHandle handle, store::create_tableau_node(replay.state, kind, parent,
                                                                      named.value_or(false), source, nominal,
                                                                      cardinality));
    // Bound after the store has succeeded, so a failed creation leaves no alias. It also means a
    // node cannot name itself as parent, because its own alias is still unknown when parent is
    // resolved.
    replay.aliases.emplace(std::move(name), handle);
    return {};
}

NativeStatus replay_push_branch(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"choice_kind", "alternatives", "source_id", "dependency"}, {}));
    TW_TRY_ASSIGN(std::string choice, trace_nonempty_string(args, "choice_kind"));
    TW_TRY_ASSIGN(std::vector<uint32_t> alternatives, trace_u32_array(args, "alternatives"));
    TW_TRY_ASSIGN(uint32_t source, trace_required_u32(args, "source_id"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::push_branch(replay.state, choice, std::move(alternatives), source, dependency));
    return {};
}

// The blocker field must be present but may be null, which passes no blocker to the store. The
// node field must name an existing alias.
NativeStatus replay_set_blocked(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"blocker", "node", "directly"}, {}));
    TW_TRY_ASSIGN(std::optional<store::NodeHandle> blocker, trace_optional_node_alias(replay, args, "blocker"));
    TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "node", "blocking lacks node alias"));
    TW_TRY_ASSIGN(bool directly, trace_required_bool(args, "directly"));
    return store::set_node_blocked(replay.state, node, blocker, directly);
}

NativeStatus replay_install_clash(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"participants", "provenance_id"};
    TW_TRY_STATUS(check_trace_fields(args, {"kind", "dependency"}, optional));
    std::vector<uint32_t> participants;
    // Tested by presence, so leaving participants out means an empty list, but an explicit null is
    // rejected as not being an array. provenance_id, by contrast, may be null. Participants are
    // read first, so their errors come before those of kind.
    if (find(args, "participants")) {
        TW_TRY_ASSIGN(participants, trace_u32_array(args, "participants"));
    }
    TW_TRY_ASSIGN(std::string kind, trace_nonempty_string(args, "kind"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_ASSIGN(std::optional<uint32_t> provenance, trace_optional_u32(args, "provenance_id"));
    TW_TRY_STATUS(store::install_clash(replay.state, kind, dependency, std::move(participants), provenance));
    return {};
}

// Differs from the backtrack operation: this one goes through backtrack_to_branch and supplies
// dependency levels, whereas backtrack hands restore_branch_level nothing but the level.
NativeStatus replay_advance_branch(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"level", "dependency"}, {}));
    TW_TRY_ASSIGN(uint32_t level, trace_required_u32(args, "level"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::backtrack_to_branch(replay.state, level, dependency));
    return {};
}

NativeStatus replay_add_disjunction(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"disjunct_ids", "dependency"}, {}));
    TW_TRY_ASSIGN(std::vector<uint32_t> disjuncts, trace_u32_array(args, "disjunct_ids"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::add_ground_disjunction(replay.state, std::move(disjuncts), dependency));
    return {};
}

NativeStatus replay_mark_existential(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"node", "existential_id", "pending"}, {}));
    TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "node", "existential lacks node alias"));
    TW_TRY_ASSIGN(uint32_t existential, trace_required_u32(args, "existential_id"));
    TW_TRY_ASSIGN(bool pending, trace_required_bool(args, "pending"));
    return store::set_node_existential_pending(replay.state, node, existential, pending);
}

// Left is resolved before right, so if both aliases are unknown the error names the left one. The
// two keep their roles in the store call.
NativeStatus replay_merge(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"left", "right", "dependency"}, {}));
    TW_TRY_ASSIGN(store::NodeHandle left, resolve_node_alias(replay, args, "left", "merge lacks left alias"));
    TW_TRY_ASSIGN(store::NodeHandle right, resolve_node_alias(replay, args, "right", "merge lacks right alias"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_STATUS(store::merge_nodes_transactional(replay.state, left, right, dependency));
    return {};
}

NativeStatus replay_prune(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"root"}, {}));
    TW_TRY_ASSIGN(store::NodeHandle root, resolve_node_alias(replay, args, "root", "prune lacks root alias"));
    // An unusable root is reported before a snapshot is taken, so that failure needs no rollback.
    TW_TRY_STATUS(store::get_active_node(replay.state.core.nodes, root));
    // All or nothing: a failed removal puts the saved core back.
    TW_TRY_ASSIGN(store::CoreSnapshot saved, store::take_core_snapshot(replay.state));
    auto pruned = store::prune_node_subtree(replay.state, root);
    if (!pruned.ok()) {
        // The core must be restored before the removal error is returned. If the rollback itself
        // fails, its error is returned in place of the original one.
        TW_TRY_STATUS(store::rollback_tableau_core(replay.state, std::move(saved)));
        return common::fail(std::move(pruned).error());
    }
    return {};
}

// The queue name decides how value is read: two queues take a node alias, the other three take an
// unsigned 32-bit integer. Priority is validated before the name is compared, so a bad priority is
// reported ahead of an unknown queue.
NativeStatus replay_enqueue(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"queue", "priority", "value"}, {}));
    TW_TRY_ASSIGN(std::string queue, trace_nonempty_string(args, "queue"));
    TW_TRY_ASSIGN(std::vector<int64_t> priority, trace_priority(args));
    if (queue == "existential_candidates" || queue == "blocking_invalidations") {
        TW_TRY_ASSIGN(store::NodeHandle node, resolve_node_alias(replay, args, "value", "enqueue lacks a value"));
        return store::enqueue_node(replay.state, queue, node, std::move(priority));
    }
    if (queue == "annotated_equalities" || queue == "delta_rows" || queue == "datatype_components") {
        const TraceValue* value = find(args, "value");
        if (!value) return common::fail(wire_invalid("enqueue lacks a value"));
        auto number = as_u32(value);
        if (!number) return common::fail(wire_invalid("queue.value must be an unsigned 32-bit integer"));
        return store::enqueue_integer(replay.state, queue, *number, std::move(priority));
    }
    return common::fail(wire_invalid("state trace queue is unknown"));
}

NativeStatus replay_add_fact(ReplayState& replay, const Object& args) {
    static constexpr std::string_view optional[] = {"core", "provenance_id"};
    TW_TRY_STATUS(check_trace_fields(args, {"arguments", "predicate_id", "dependency"}, optional));
    TW_TRY_ASSIGN(const TraceArray* aliases, trace_array(args, "arguments"));
    std::vector<store::NodeHandle> nodes;
    // Aliases become handles in the order written, with repeats kept, so the position of each
    // argument is preserved. The first bad or unknown alias ends the operation before the store is
    // touched.
    for (const TraceValue& alias : *aliases) {
        auto* text = std::get_if<std::string>(&alias.data);
        if (!text || text->empty()) return common::fail(wire_invalid("node alias must be a nonempty string"));
        TW_TRY_ASSIGN(store::NodeHandle node, resolve_alias_text(replay, *text));
        nodes.push_back(node);
    }
    TW_TRY_ASSIGN(uint32_t predicate, trace_required_u32(args, "predicate_id"));
    TW_TRY_ASSIGN(std::vector<uint32_t> dependency, trace_dependency_levels(args));
    TW_TRY_ASSIGN(std::optional<bool> core, trace_optional_bool(args, "core"));
    TW_TRY_ASSIGN(std::optional<uint32_t> provenance, trace_optional_u32(args, "provenance_id"));
    // An omitted core flag counts as false, while an omitted or null provenance_id is passed on as
    // having no value.
    TW_TRY_STATUS(store::add_fact(replay.state, predicate, nodes, dependency, core.value_or(false), provenance));
    return {};
}

NativeStatus replay_backtrack(ReplayState& replay, const Object& args) {
    TW_TRY_STATUS(check_trace_fields(args, {"level"}, {}));
    TW_TRY_ASSIGN(uint32_t level, trace_required_u32(args, "level"));
    return store::restore_branch_level(replay.state, level);
}

// Checks the envelope of one operation and dispatches on its kind. The arguments have to be an
// object before the kind is compared, so an unknown kind with malformed arguments reports the
// arguments.
NativeStatus apply_trace_operation(ReplayState& replay, const TraceValue& operation) {
    const Object* object = as_object(operation);
    if (!object) return common::fail(wire_invalid("state trace value must be an object"));
    TW_TRY_STATUS(check_trace_fields(*object, {"arguments", "kind"}, {}));
    TW_TRY_ASSIGN(std::string kind, trace_nonempty_string(*object, "kind"));
    // Dereferencing the result of find is valid because check_trace_fields has just confirmed that
    // the field exists.
    const Object* args = as_object(*find(*object, "arguments"));
    if (!args) return common::fail(wire_invalid("arguments must be an object"));
    if (kind == "create_node") return replay_create_node(replay, *args);
    if (kind == "push_branch") return replay_push_branch(replay, *args);
    if (kind == "set_blocked") return replay_set_blocked(replay, *args);
    if (kind == "install_clash") return replay_install_clash(replay, *args);
    if (kind == "advance_branch") return replay_advance_branch(replay, *args);
    if (kind == "add_disjunction") return replay_add_disjunction(replay, *args);
    if (kind == "mark_existential") return replay_mark_existential(replay, *args);
    if (kind == "merge") return replay_merge(replay, *args);
    if (kind == "prune") return replay_prune(replay, *args);
    if (kind == "enqueue") return replay_enqueue(replay, *args);
    if (kind == "add_fact") return replay_add_fact(replay, *args);
    if (kind == "backtrack") return replay_backtrack(replay, *args);
    // These four take no parameters, yet arguments must still be present as an empty object; any
    // member in it is rejected as an unknown field.
    if (kind == "take_disjunction" || kind == "check" || kind == "prepare_delta" || kind == "begin_operation") {
        TW_TRY_STATUS(check_trace_fields(*args, {}, {}));
        if (kind == "take_disjunction") {
            TW_TRY_STATUS(store::take_disjunction(replay.state));
            return {};
        }
        if (kind == "check") return store::check_tableau_state_invariants(replay.state);
        if (kind == "prepare_delta") return store::begin_delta_generation(replay.state);
        return store::replace_operation_root(replay.state);
    }
    // An unknown kind is reported as a version error, with the same code as a wrong magic, and not
    // as the malformed-input error used for bad fields.
    return common::fail(make_native_error(ExceptionKind::BackendVersionError, "NATIVE_WIRE_VERSION",
                                          "unknown state operation '" + kind + "'"));
}

// Decodes each sequence and then checks the resulting code point. E2 82 AC starts with 2 from the
// lead byte, becomes 0x82 and then 0x20AC, which is in range, so i advances by 3. Empty input is
// valid.
bool valid_utf8(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        size_t extra;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte and must lie inside the buffer. E2
        // 82 at the very end gives 0 + 2 >= 2 and is rejected as cut short.
        if (i + extra >= bytes.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // The smallest code point that needs each sequence length, indexed by the number of
        // continuation bytes. It rejects overlong forms: C0 AF decodes to 0x2F, which is below
        // 0x80. The surrogate test next to it rejects ED A0 80, which decodes to 0xD800.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

NativeResult<TraceValue> read_trace_value(std::string_view text) {
    Reader reader(text);
    auto value = reader.read();
    if (!value.ok()) return common::fail(store::invalid_canonical_json_error(value.error().description));
    return std::move(value).value();
}

// Validates the document, then applies its operations in order to a fresh state. Element i of the
// result is the state's snapshot after operation i, and an empty operation list gives an empty
// result. The first failure ends the replay with an error, and the snapshots gathered so far are
// dropped.
NativeResult<std::vector<std::string>> replay_state_trace(const std::vector<uint8_t>& bytes) {
    if (!valid_utf8(bytes)) return common::fail(wire_invalid("state trace is not valid UTF-8"));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Reader reader(text);
    auto parsed = reader.read();
    if (!parsed.ok()) return common::fail(store::invalid_canonical_json_error(parsed.error().description));
    // The reader stops after the first complete value, so a second document or stray text behind
    // it has to be caught here.
    if (!reader.only_whitespace_left())
        return common::fail(store::invalid_canonical_json_error("trailing characters after the document"));
    // Owns the tree that top, operations and every argument object point into, so it must stay
    // alive and unmodified until the loop has finished.
    TraceValue document = std::move(parsed).value();
    ReplayState replay;
    const Object* top = as_object(document);
    if (!top) return common::fail(wire_invalid("state trace value must be an object"));
    TW_TRY_STATUS(check_trace_fields(*top, {"magic", "operations", "version"}, {}));
    const TraceValue* magic = find(*top, "magic");
    // The field is known to exist from the check above. A magic of another type and a wrong text
    // fail with the same version error.
    auto* magic_text = std::get_if<std::string>(&magic->data);
    if (!magic_text || *magic_text != "TARNWICK-STATE-TRACE")
        return common::fail(make_native_error(ExceptionKind::BackendVersionError, "NATIVE_WIRE_VERSION",
                                              "state trace magic is invalid"));
    // A version that is not an unsigned 32-bit integer, such as the string "1", fails as malformed
    // input; a well-formed number other than 1 gets the version error.
    TW_TRY_ASSIGN(uint32_t version, trace_required_u32(*top, "version"));
    if (version != 1) return common::fail(state_trace_version_error());
    TW_TRY_ASSIGN(const TraceArray* operations, trace_array(*top, "operations"));
    // Exactly the limit is allowed. Testing before the reserve below keeps that allocation bounded
    // by the limit instead of by the input.
    if (operations->size() > kStateTraceMaxOperations)
        return common::fail(native_error_with_limit_details(
            ExceptionKind::ResourceLimitError, "NATIVE_TRACE_OPERATION_LIMIT",
            "state trace exceeds the native operation limit", "state_trace_operations", operations->size(),
            kStateTraceMaxOperations));
    std::vector<std::string> snapshots;
    try {
        // Reserves the slots for the strings, not their contents, and turns a failed allocation
        // into an ordinary error result.
        snapshots.reserve(operations->size());
    } catch (const std::bad_alloc&) {
        return common::fail(wire_invalid("state trace snapshot allocation failed"));
    }
    uint64_t total = 0;
    for (const TraceValue& operation : *operations) {
        TW_TRY_STATUS(apply_trace_operation(replay, operation));
        // Runs after every operation, whether or not the trace asks for a check, so a state that
        // breaks the invariants ends the replay before it is snapshotted.
        TW_TRY_STATUS(store::check_tableau_state_invariants(replay.state));
        TW_TRY_ASSIGN(std::string snapshot, store::snapshot_state_trace_json(replay.state));
        // Saturating addition sticks at the maximum, so the sum cannot wrap around to a small
        // number and slip under the limit. The total includes the snapshot that crosses it, and
        // that total is what the error reports.
        total = common::saturating_add(total, snapshot.size());
        if (total > kStateTraceMaxSnapshotBytes)
            return common::fail(native_error_with_limit_details(
                ExceptionKind::ResourceLimitError, "NATIVE_TRACE_OUTPUT_LIMIT",
                "state trace snapshots exceed the native output limit", "state_trace_snapshot_bytes", total,
                kStateTraceMaxSnapshotBytes));
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

}  // namespace tarnwick::lib::session
