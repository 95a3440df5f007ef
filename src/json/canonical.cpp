// The strict JSON reader and the canonical writer. Both walk nesting with an
// explicit stack rather than recursion, so neither hostile input (the reader)
// nor a deep program-built tree (the writer) can exhaust the call stack.
#include "common/allocation_failure.hpp"
#include "common/utf8.hpp"
#include "json/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>
#include <set>
#include <system_error>

#include "common/checked.hpp"

namespace tarnwick::json {

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `avail` bytes), or 0.
// Overlong forms, encoded surrogates and code points above U+10FFFF are not
// well-formed.
size_t utf8_sequence_length(const unsigned char* p, size_t avail) {
    // Reads p[0] without a bounds check, so callers must pass at least one available byte; both
    // callers test for the end of their text first.
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    // Checks that byte i exists before looking at it, so a sequence cut off by the end of the text
    // counts as malformed. The default range is the plain continuation range; the cases below
    // narrow it only for the second byte.
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < avail && p[i] >= lo && p[i] <= hi;
    };
    // Lead bytes 0xC0 and 0xC1 are left out because they could only spell code points below 0x80.
    // They fall through to the final return 0, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    // A second byte below 0xA0 would encode a value under U+0800, which fits in two bytes: E0 9F
    // BF would be U+07FF.
    if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    // ED 9F BF is U+D7FF, the last code point before the surrogates; a second byte of 0xA0 or more
    // would land in U+D800 to U+DFFF.
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    // F0 90 80 80 is U+10000, the first code point that needs four bytes, so a smaller second byte
    // is overlong.
    if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the upper end of Unicode, hence the cap of 0x8F on the second byte.
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number token at the start of `text` (0 when there is
// none); `error` names what is wrong when the token starts but is malformed.
size_t scan_number(std::string_view text, const char** error) {
    // Takes the longest prefix that fits the grammar and ignores what follows, so "12x" gives 2.
    // Number::from_text compares the result with the full size, while the parser leaves the rest
    // of the text to its next step.
    size_t i = 0;
    const size_t n = text.size();
    *error = nullptr;
    if (i < n && text[i] == '-') ++i;
    if (i >= n || !is_digit(text[i])) {
        *error = "invalid number";
        return 0;
    }
    // A leading zero must be the whole integer part: "0.5" and "0e1" pass, while "01" is refused
    // instead of being read as 0 followed by 1.
    if (text[i] == '0') {
        ++i;
        if (i < n && is_digit(text[i])) {
            *error = "leading zero in number";
            return 0;
        }
    } else {
        while (i < n && is_digit(text[i])) ++i;
    }
    // At least one digit must follow the point, so "1." is an error and not the number 1 with a
    // stray point after it.
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !is_digit(text[i])) {
            *error = "invalid number";
            return 0;
        }
        while (i < n && is_digit(text[i])) ++i;
    }
    // The exponent needs a digit after its optional sign, but unlike the integer part it may have
    // leading zeros, as in "1e05".
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= n || !is_digit(text[i])) {
            *error = "invalid number";
            return 0;
        }
        while (i < n && is_digit(text[i])) ++i;
    }
    // At least one digit has been consumed by now, so a result of 0 can only mean failure.
    return i;
}

// Judges the spelling and not the value: "1.0" and "1e2" are not integers here although their
// values are whole. The token must already fit the number grammar.
bool token_is_integer(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// Any minus sign is refused, so "-0" has no unsigned reading here although token_i64 turns it into
// 0.
std::optional<uint64_t> token_u64(std::string_view token) {
    if (!token_is_integer(token) || token.empty() || token[0] == '-') return std::nullopt;
    return common::parse_u64_decimal(token);
}

std::optional<int64_t> token_i64(std::string_view token) {
    if (!token_is_integer(token) || token.empty()) return std::nullopt;
    if (token[0] != '-') {
        auto v = common::parse_u64_decimal(token);
        if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(*v);
    }
    auto magnitude = common::parse_u64_decimal(token.substr(1));
    if (!magnitude) return std::nullopt;
    // The magnitude of INT64_MIN is 9223372036854775808, one more than int64_t can hold as a
    // positive value. It has to be handled before the range check below would refuse it and before
    // the negation.
    if (*magnitude == static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return -static_cast<int64_t>(*magnitude);
}

// Nearest double of a grammar-valid token; absent when it overflows, or
// underflows to zero from a nonzero value.
std::optional<double> token_double(std::string_view token) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The pointer check makes sure the whole token was consumed, so a partly read number is not
    // passed off as the full value.
    if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return value;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// ---- Errors ----------------------------------------------------------------

std::string JsonError::describe() const {
    if (line == 0) return message;
    return message + " at line " + common::decimal(line) + " column " + common::decimal(column);
}

// ---- Numbers ---------------------------------------------------------------

Number Number::from_u64(uint64_t value) { return Number(Repr(std::in_place_type<uint64_t>, value)); }
// The in-place type picks the variant alternative explicitly, so the number remembers that it came
// from a signed value even when it is not negative.
Number Number::from_i64(int64_t value) { return Number(Repr(std::in_place_type<int64_t>, value)); }
// Infinities and NaN are accepted at this point; they surface later, as an absent as_double or as
// an error from append_double.
Number Number::from_double(double value) { return Number(Repr(std::in_place_type<double>, value)); }

// The scan must cover the entire token, so surrounding spaces or trailing characters fail: "12 "
// scans 2 of its 3 characters and yields nothing. The text itself is stored, so no digits are lost
// to rounding.
std::optional<Number> Number::from_text(std::string_view token) {
    const char* error = nullptr;
    if (token.empty() || scan_number(token, &error) != token.size()) return std::nullopt;
    return Number(Repr(std::in_place_type<std::string>, token));
}

bool Number::is_integer() const {
    if (auto text = std::get_if<std::string>(&repr_)) return token_is_integer(*text);
    return !std::holds_alternative<double>(repr_);
}

// A number held as a double gives no integer even when its value is whole, just as a text token
// with a point or an exponent does not.
std::optional<uint64_t> Number::as_u64() const {
    if (auto text = std::get_if<std::string>(&repr_)) return token_u64(*text);
    if (auto u = std::get_if<uint64_t>(&repr_)) return *u;
    if (auto i = std::get_if<int64_t>(&repr_)) {
        if (*i >= 0) return static_cast<uint64_t>(*i);
    }
    return std::nullopt;
}

// An unsigned value above INT64_MAX is reported as absent instead of wrapping to a negative
// number.
std::optional<int64_t> Number::as_i64() const {
    if (auto text = std::get_if<std::string>(&repr_)) return token_i64(*text);
    if (auto u = std::get_if<uint64_t>(&repr_)) {
        if (*u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*u);
        return std::nullopt;
    }
    if (auto i = std::get_if<int64_t>(&repr_)) return *i;
    return std::nullopt;
}

// Integers beyond 2^53 may be rounded to a neighbouring double, as 9007199254740993 has no exact
// one. Absence is kept for text tokens out of range and for stored infinities and NaN.
std::optional<double> Number::as_double() const {
    if (auto text = std::get_if<std::string>(&repr_)) return token_double(*text);
    if (auto u = std::get_if<uint64_t>(&repr_)) return static_cast<double>(*u);
    if (auto i = std::get_if<int64_t>(&repr_)) return static_cast<double>(*i);
    const double d = std::get<double>(repr_);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Grants the writer a look at a number's representation.
class CanonicalAccess {
public:
    static const Number::Repr& repr(const Number& n) { return n.repr_; }
    static Number from_validated_token(std::string_view token) {
        // Skips the grammar scan that from_text does, so the token must already have been accepted
        // by scan_number. Later code relies on this, for instance when append_number reads
        // token[0] without an emptiness check.
        return Number(Number::Repr(std::in_place_type<std::string>, token));
    }
};

// ---- Objects and values ----------------------------------------------------

namespace {

// Position of the first member whose key is not below `key` (byte order).
template <class Members>
auto lower_bound_key(Members& members, std::string_view key) {
    // The binary search only works while the members stay sorted by key, which insert, set and the
    // parser's close_object uphold. The string_view comparison treats characters as unsigned, so
    // non-ASCII keys sort after ASCII ones.
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

}  // namespace

Object::Object() = default;
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;

// The search yields the place where the key would be, so the key itself must still be compared.
// The pointer refers into the member list, and adding or erasing members can invalidate it.
const Value* Object::find(std::string_view key) const {
    auto it = lower_bound_key(members_, key);
    if (it == members_.end() || it->key != key) return nullptr;
    return &it->value;
}

// Gives access to the value only; the key stays out of reach, so a caller cannot break the sort
// order through this pointer.
Value* Object::find(std::string_view key) {
    auto it = lower_bound_key(members_, key);
    if (it == members_.end() || it->key != key) return nullptr;
    return &it->value;
}

// Refuses a key that is already present and leaves the stored value as it was. A new member goes
// in at the position found by the search, which keeps the list sorted without a separate sort.
bool Object::insert(std::string key, Value value) {
    auto it = lower_bound_key(members_, key);
    if (it != members_.end() && it->key == key) return false;
    members_.insert(it, Member{std::move(key), std::move(value)});
    return true;
}

// Unlike insert, replaces the value of an existing key. The returned reference points into the
// member list and is subject to the same invalidation as the pointers from find.
Value& Object::set(std::string key, Value value) {
    auto it = lower_bound_key(members_, key);
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
    auto it = lower_bound_key(members_, key);
    if (it == members_.end() || it->key != key) return false;
    members_.erase(it);
    return true;
}

// Members are held in key order, so two objects filled in different orders still line up for this
// comparison.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// Names the alternative explicitly so the argument cannot be converted into one of the other types
// the value can hold.
Value Value::boolean(bool value) {
    Value v;
    v.data_.emplace<bool>(value);
    return v;
}
Value Value::u64(uint64_t value) { return number(Number::from_u64(value)); }
Value Value::i64(int64_t value) { return number(Number::from_i64(value)); }
Value Value::f64(double value) { return number(Number::from_double(value)); }
Value Value::number(Number value) {
    Value v;
    v.data_.emplace<Number>(std::move(value));
    return v;
}
Value Value::string(std::string value) {
    Value v;
    v.data_.emplace<std::string>(std::move(value));
    return v;
}
Value Value::array() { return array(Array()); }
Value Value::object() { return object(Object()); }
Value Value::array(Array value) {
    Value v;
    v.data_.emplace<Array>(std::move(value));
    return v;
}
Value Value::object(Object value) {
    Value v;
    v.data_.emplace<Object>(std::move(value));
    return v;
}

// Does not convert other kinds: a number or a string gives an absent result, not a truth value.
std::optional<bool> Value::as_bool() const {
    if (auto b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}
std::optional<uint64_t> Value::as_u64() const {
    auto n = as_number();
    return n ? n->as_u64() : std::nullopt;
}
std::optional<int64_t> Value::as_i64() const {
    auto n = as_number();
    return n ? n->as_i64() : std::nullopt;
}
std::optional<double> Value::as_double() const {
    auto n = as_number();
    return n ? n->as_double() : std::nullopt;
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// ---- Reader ----------------------------------------------------------------

class Parser {
public:
    // Keeps only a view of the text, so the text must outlive the parser. The position is not
    // rewound, so one parser serves one run.
    Parser(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

    JsonResult<Value> run() {
        try {
            return run_unguarded();
        } catch (const std::exception& thrown) {
            // Only allocation failures become a JSON error, reported at the position reached so
            // far; other exceptions are passed on to the caller.
            if (!common::is_allocation_failure(thrown)) throw;
            return fail_at("JSON allocation failed", pos_);
        }
    }

private:
    // One open container. An array fills items; an object fills members and key_offsets side by
    // side, with the pending key waiting for its value to finish.
    struct Frame {
        bool is_object = false;
        // True while each key is strictly above the one before it, which lets close_object skip
        // both sorting and the search for duplicates.
        bool keys_ascending = true;
        Array items;
        std::vector<Member> members;
        // Runs parallel to members in order of arrival, so that a duplicate found at the closing
        // brace can still be reported where its key was written.
        std::vector<uint64_t> key_offsets;
        std::string pending_key;
        uint64_t pending_key_offset = 0;
        // Keys read so far, kept only once they stop arriving in ascending
        // order and only when duplicates are refused as they are read; before
        // that, a key above the last one cannot repeat any.
        std::unique_ptr<std::set<std::string>> seen_keys;
    };

    common::Failure<JsonError> fail_at(std::string message, size_t offset) const {
        JsonError error;
        error.message = std::move(message);
        error.offset = offset;
        error.line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++error.line;
                line_start = i + 1;
            }
        }
        error.column = offset - line_start + 1;
        return common::fail(std::move(error));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Has no bounds check, so at_end must be ruled out first.
    char peek() const { return text_[pos_]; }

    void skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    JsonResult<Value> run_unguarded() {
        // The outer loop reads the start of a value and the inner loop puts finished values into
        // their containers. A value passes between the two, and from a closed container to its
        // parent, through current.
        std::vector<Frame> stack;
        Value current;
        skip_whitespace();
        for (;;) {
            // Read the start of a value; containers push a frame and loop.
            if (at_end()) return fail_at("EOF while parsing a value", pos_);
            const char c = peek();
            bool have_value = true;
            if (c == '{' || c == '[') {
                // The stack holds the containers already open, so with a limit of 2 the text
                // "[[1]]" passes and a third bracket fails. An empty container is checked too,
                // although it gets no frame, and a limit of 0 leaves only scalars.
                if (stack.size() >= options_.max_depth)
                    return fail_at("nesting exceeds " + common::decimal(options_.max_depth) + " levels", pos_);
                ++pos_;
                skip_whitespace();
                // An empty container is finished at once without a frame. This is the one place
                // where a close may directly follow an open, which is why "[1,]" fails: after the
                // comma a value is expected.
                const char close = c == '{' ? '}' : ']';
                if (!at_end() && peek() == close) {
                    ++pos_;
                    current = c == '{' ? Value::object() : Value::array();
                } else {
                    stack.emplace_back();
                    stack.back().is_object = (c == '{');
                    // Reading the first key here leaves the position at its value, so the outer
                    // loop starts in the same state for objects and arrays.
                    if (c == '{') TW_TRY_STATUS(read_key(stack.back()));
                    have_value = false;
                }
            } else if (c == '"') {
                std::string s;
                TW_TRY_STATUS(read_string(s));
                current = Value::string(std::move(s));
            } else if (c == '-' || is_digit(c)) {
                const char* error = nullptr;
                const size_t length = scan_number(text_.substr(pos_), &error);
                if (length == 0) return fail_at(error, pos_);
                Number number = CanonicalAccess::from_validated_token(text_.substr(pos_, length));
                // A non-empty message switches on integer-only input. Both readings are tried
                // because as_u64 covers values up to 2^64-1 and as_i64 covers the negative ones,
                // so whole numbers outside both ranges are refused along with 1.5 and 1e2.
                if (!options_.non_integer_message.empty() && !number.as_u64() && !number.as_i64())
                    return fail_at(std::string(options_.non_integer_message), pos_);
                current = Value::number(std::move(number));
                pos_ += length;
            } else if (c == 't' || c == 'f' || c == 'n') {
                const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                // substr stops at the end of the text, so a truncated "tru" simply compares
                // unequal. Letters after the word, as in "truex", are rejected by the placing step
                // that follows.
                if (text_.substr(pos_, word.size()) != word) return fail_at("invalid literal", pos_);
                pos_ += word.size();
                current = c == 'n' ? Value::null() : Value::boolean(c == 't');
            } else {
                return fail_at("expected value", pos_);
            }
            if (!have_value) continue;

            // Place the finished value into its container; closing a
            // container finishes another value, so repeat.
            for (;;) {
                // With no container open, the value is the root, and nothing but whitespace may
                // follow it.
                if (stack.empty()) {
                    skip_whitespace();
                    if (!at_end()) return fail_at("trailing characters", pos_);
                    return current;
                }
                Frame& top = stack.back();
                skip_whitespace();
                if (top.is_object) {
                    // This must run before the push, while the last member is still the previous
                    // key and pending_key has not been moved away. Equal keys clear the flag as
                    // well, which sends duplicates through the full check in close_object.
                    if (!top.members.empty() && !(top.members.back().key < top.pending_key))
                        top.keys_ascending = false;
                    top.key_offsets.push_back(top.pending_key_offset);
                    top.members.push_back(Member{std::move(top.pending_key), std::move(current)});
                    if (at_end()) return fail_at("EOF while parsing an object", pos_);
                    if (peek() == ',') {
                        ++pos_;
                        skip_whitespace();
                        // Requires another key after the comma, so a trailing comma as in {"a":1,}
                        // fails with "expected string key".
                        TW_TRY_STATUS(read_key(top));
                        break;
                    }
                    if (peek() != '}') return fail_at("expected ',' or '}'", pos_);
                    ++pos_;
                    TW_TRY_ASSIGN(Object object, close_object(top));
                    current = Value::object(std::move(object));
                } else {
                    top.items.push_back(std::move(current));
                    if (at_end()) return fail_at("EOF while parsing a list", pos_);
                    if (peek() == ',') {
                        ++pos_;
                        skip_whitespace();
                        break;
                    }
                    if (peek() != ']') return fail_at("expected ',' or ']'", pos_);
                    ++pos_;
                    current = Value::array(std::move(top.items));
                }
                // The contents have already been moved into current, so the frame can go; the next
                // pass places the finished container in its parent or returns it as the root.
                stack.pop_back();
            }
        }
    }

    // Reads `"key"` and the colon after it, leaving the position at the value.
    JsonStatus read_key(Frame& frame) {
        if (at_end()) return fail_at("EOF while parsing an object", pos_);
        if (peek() != '"') return fail_at("expected string key", pos_);
        // Noted before the string is read, so a duplicate is reported at its opening quote.
        frame.pending_key_offset = pos_;
        // The string was moved from when the previous member was placed, which leaves its content
        // unspecified, and read_string appends instead of overwriting.
        frame.pending_key.clear();
        TW_TRY_STATUS(read_string(frame.pending_key));
        if (options_.duplicate_key_before_value && !options_.keep_last_duplicate) {
            // All earlier members are in place by now, so the set can be filled from them the
            // first time order breaks. For keys a, c, b it starts as {a, c} and takes b; another a
            // is then refused before its value is read.
            if (!frame.seen_keys && !frame.members.empty() && !(frame.members.back().key < frame.pending_key)) {
                frame.seen_keys = std::make_unique<std::set<std::string>>();
                for (const Member& member : frame.members) frame.seen_keys->insert(member.key);
            }
            if (frame.seen_keys && !frame.seen_keys->insert(frame.pending_key).second)
                return fail_at("duplicate JSON key '" + frame.pending_key + "'", frame.pending_key_offset);
        }
        skip_whitespace();
        if (at_end()) return fail_at("EOF while parsing an object", pos_);
        if (peek() != ':') return fail_at("expected ':'", pos_);
        ++pos_;
        skip_whitespace();
        return {};
    }

    // Sorts the members into byte order and settles repeated keys.
    JsonResult<Object> close_object(Frame& frame) {
        Object object;
        // Strictly ascending keys are already sorted and cannot repeat, so the list is handed over
        // whole.
        if (frame.keys_ascending) {
            object.members_ = std::move(frame.members);
            return object;
        }
        // Sorts indexes and leaves the members where they are, so an index still finds the
        // matching entry in key_offsets.
        std::vector<uint32_t> order(frame.members.size());
        std::iota(order.begin(), order.end(), 0u);
        // Stability keeps equal keys in order of arrival, so the last of a run is the one written
        // last in the text.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return frame.members[a].key < frame.members[b].key; });
        object.members_.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            Member& member = frame.members[order[i]];
            // For b:1, a:2, b:3 the order is 1, 0, 2. At the first b the next key is equal, so it
            // is either skipped in favour of b:3 or reported at the offset of the second b.
            if (i + 1 < order.size() && frame.members[order[i + 1]].key == member.key) {
                if (!options_.keep_last_duplicate)
                    return fail_at("duplicate JSON key '" + member.key + "'", frame.key_offsets[order[i + 1]]);
                continue;  // a later occurrence follows; it wins
            }
            // Empties only a member the loop is done with; the look-ahead reads the next one,
            // which is still intact.
            object.members_.push_back(std::move(member));
        }
        return object;
    }

    JsonResult<uint32_t> read_hex4() {
        // The position does not pass the end of the text, so the subtraction cannot wrap. On any
        // failure the position stays at the first digit, and that is the place reported.
        if (text_.size() - pos_ < 4) return fail_at("invalid \\u escape", pos_);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return fail_at("invalid \\u escape", pos_);
            // Builds the value from the highest digit down: "00e9" goes 0, 0, 14, then 14 * 16 + 9
            // = 233.
            value = value * 16 + digit;
        }
        pos_ += 4;
        return value;
    }

    // Reads a string literal at the opening quote into `out`.
    JsonStatus read_string(std::string& out) {
        // Expects the position to be at the quote, which both callers have checked. Text is
        // appended to out, so the caller provides an empty string.
        ++pos_;  // opening quote
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        for (;;) {
            // Copy the longest run that needs no attention in one step.
            size_t run = pos_;
            // The run stops at quotes, backslashes, control characters and non-ASCII bytes, which
            // are handled one at a time below. The bytes are viewed as unsigned because the range
            // tests would misjudge them where char is signed.
            while (run < text_.size() && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' &&
                   bytes[run] != '\\')
                ++run;
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end()) return fail_at("EOF while parsing a string", pos_);
            const unsigned char c = bytes[pos_];
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c < 0x20) return fail_at("control character in string", pos_);
            if (c >= 0x80) {
                // Passing the remaining length keeps a sequence cut off at the end of the text
                // from being read past it.
                const size_t length = utf8_sequence_length(bytes + pos_, text_.size() - pos_);
                if (length == 0) return fail_at("invalid UTF-8 in string", pos_);
                out.append(text_.data() + pos_, length);
                pos_ += length;
                continue;
            }
            // Backslash.
            const size_t escape_start = pos_;
            ++pos_;
            if (at_end()) return fail_at("EOF while parsing a string", pos_);
            // Moves past the escape letter, so that read_hex4 finds the position at the first hex
            // digit.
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
                    TW_TRY_ASSIGN(uint32_t unit, read_hex4());
                    // A low surrogate has meaning only after a high one, and the branch below
                    // consumes those pairs whole, so one met here stands alone.
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return fail_at("lone surrogate in \\u escape", escape_start);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (text_.substr(pos_, 2) != "\\u")
                            return fail_at("lone surrogate in \\u escape", escape_start);
                        pos_ += 2;
                        TW_TRY_ASSIGN(uint32_t low, read_hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail_at("lone surrogate in \\u escape", escape_start);
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    // Surrogates have been combined or refused by now, so the unit is a real code
                    // point and the string stays well-formed UTF-8.
                    common::append_utf8(out, unit);
                    break;
                }
                default:
                    return fail_at("invalid escape in string", escape_start);
            }
        }
    }

    std::string_view text_;
    ParseOptions options_;
    size_t pos_ = 0;
};

JsonResult<Value> parse(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).run();
}

// ---- Writer ----------------------------------------------------------------

namespace {

// Sets no line or offset, since a failure while writing has no position in an input text.
JsonError writer_error(std::string message) {
    JsonError error;
    error.message = std::move(message);
    return error;
}

}  // namespace

// Mirrors the escapes of append_string without the surrounding quotes, so the two must change
// together. A letter, a quote, a newline and the byte 0x01 give 1 + 2 + 2 + 6 = 11. UTF-8 is
// counted byte by byte and not validated.
uint64_t escaped_length(std::string_view text) {
    uint64_t length = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            length += 2;
        else if (c < 0x20)
            length += 6;
        else
            length += 1;
    }
    return length;
}

JsonStatus append_string(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const size_t length = utf8_sequence_length(bytes + i, text.size() - i);
            if (length == 0) return common::fail(writer_error("string is not valid UTF-8"));
            out.append(text.data() + i, length);
            i += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHexDigits[c >> 4]);
                    out.push_back(kHexDigits[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
    return {};
}

void append_u64(std::string& out, uint64_t value) {
    // The largest uint64_t has 20 digits, so the conversion cannot run out of room and its error
    // code needs no check.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_i64(std::string& out, int64_t value) {
    // The longest case is INT64_MIN, with 19 digits and a sign.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

JsonStatus append_double(std::string& out, double value) {
    if (!std::isfinite(value)) return common::fail(writer_error("non-finite number cannot be written as JSON"));
    // Zero has one spelling: "-0" would re-read as an integer token whose
    // value is plain zero, so writing it would make two texts for one value.
    if (value == 0) {
        out += '0';
        return {};
    }
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // each value has one spelling. Whole values get no point: 100.0 becomes "100", which reads
    // back as an integer token.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    return {};
}

JsonStatus append_number(std::string& out, const Number& number) {
    const auto& repr = CanonicalAccess::repr(number);
    if (auto u = std::get_if<uint64_t>(&repr)) {
        append_u64(out, *u);
        return {};
    }
    if (auto i = std::get_if<int64_t>(&repr)) {
        append_i64(out, *i);
        return {};
    }
    if (auto d = std::get_if<double>(&repr)) return append_double(out, *d);
    const std::string& token = std::get<std::string>(repr);
    // An integer token within 64 bits is copied as it stands, since the grammar allows no leading
    // zeros or plus sign that could vary its spelling. Going through a double instead would lose
    // digits above 2^53.
    if (token_is_integer(token) && (token[0] == '-' ? token_i64(token).has_value() : token_u64(token).has_value())) {
        // "-0" is the one integer token in range with a second spelling for its value.
        out += token == "-0" ? std::string_view("0") : std::string_view(token);
        return {};
    }
    // Fractions, exponents and integers beyond 64 bits take the double's spelling: "1.50" becomes
    // 1.5, "1e2" becomes 100, and a 1 followed by twenty zeros becomes 1e+20.
    auto value = token_double(token);
    if (!value) return common::fail(writer_error("number " + token + " is outside the range of a double"));
    return append_double(out, *value);
}

// Appends to out without clearing it, and a failure leaves the partial text there, so callers must
// not use out after an error.
JsonStatus write(const Value& root, std::string& out) {
    try {
        // Each frame is a container being written and the index of its next
        // element; values are written when reached, containers pushed.
        struct Frame {
            // Borrowed from the tree under root, which therefore must not change while it is being
            // written.
            const Value* container;
            size_t next;
        };
        std::vector<Frame> stack;
        // Set when there is a value to write next; null means to carry on with the container on
        // top of the stack.
        const Value* pending = &root;
        for (;;) {
            if (pending) {
                const Value& v = *pending;
                pending = nullptr;
                switch (v.kind()) {
                    case Kind::null: out += "null"; break;
                    case Kind::boolean: out += *v.as_bool() ? "true" : "false"; break;
                    case Kind::number: TW_TRY_STATUS(append_number(out, *v.as_number())); break;
                    case Kind::string: TW_TRY_STATUS(append_string(out, *v.as_string())); break;
                    case Kind::array:
                        out.push_back('[');
                        stack.push_back(Frame{&v, 0});
                        break;
                    case Kind::object:
                        out.push_back('{');
                        stack.push_back(Frame{&v, 0});
                        break;
                }
            }
            // Reached after a scalar root or once the outermost container has been closed.
            if (stack.empty()) return {};
            Frame& top = stack.back();
            if (const Array* array = top.container->as_array()) {
                if (top.next == array->size()) {
                    out.push_back(']');
                    stack.pop_back();
                    continue;
                }
                if (top.next > 0) out.push_back(',');
                // The index moves on before the child is written, so when the child is finished
                // the loop resumes at the next element.
                pending = &(*array)[top.next++];
            } else {
                const Object& object = *top.container->as_object();
                if (top.next == object.size()) {
                    out.push_back('}');
                    stack.pop_back();
                    continue;
                }
                if (top.next > 0) out.push_back(',');
                // Objects keep their members sorted, so walking them in order already gives
                // canonical key order.
                const Member& member = object.members()[top.next++];
                TW_TRY_STATUS(append_string(out, member.key));
                out.push_back(':');
                pending = &member.value;
            }
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(writer_error("JSON output allocation failed"));
    }
}

// Returns either the complete text or the error; a partial result is dropped with the local
// string.
JsonResult<std::string> to_canonical(const Value& value) {
    std::string out;
    TW_TRY_STATUS(write(value, out));
    return out;
}

// ---- Streaming writer ------------------------------------------------------

Writer::Writer(std::string& out, KeyOrder order) : out_(out), order_(order) {}

// Keeps the first error only. Later calls see it and write nothing, so a caller can make a whole
// series of calls and check once in finish.
void Writer::set_error(std::string message) {
    if (!error_) error_ = writer_error(std::move(message));
}

// Writes the separator a value needs; false when no value may come here.
bool Writer::before_value() {
    if (error_) return false;
    if (frames_.empty()) {
        if (done_) {
            set_error("JSON writer was given a second top-level value");
            return false;
        }
        return true;
    }
    Frame& top = frames_.back();
    if (top.is_object) {
        if (!top.expecting_value) {
            set_error("JSON writer was given an object value without a key");
            return false;
        }
        // The key is used up as soon as its value starts, so a nested container leaves nothing to
        // settle in its parent when it closes.
        top.expecting_value = false;
        return true;
    }
    // Arrays put their comma here; in objects key() has already written it.
    if (top.has_items) out_.push_back(',');
    top.has_items = true;
    return true;
}

// Only the end of a top-level value matters, as before_value has already updated the enclosing
// container. A container must be popped before this call, or its own frame would hide that it was
// the outermost.
void Writer::after_value() {
    if (frames_.empty()) done_ = true;
}

void Writer::key(std::string_view name) {
    if (error_) return;
    // A key still waiting for its value also blocks a new one, so two keys in a row are an error.
    if (frames_.empty() || !frames_.back().is_object || frames_.back().expecting_value) {
        set_error("JSON writer was given a key outside an object");
        return;
    }
    Frame& top = frames_.back();
    // The first key has no predecessor, so has_items guards the comparison. Strict order refuses a
    // repeated key too. In any other key order neither sorting nor repeats are checked here.
    if (top.has_items && order_ == KeyOrder::byte_order && !(std::string_view(top.last_key) < name)) {
        set_error("JSON writer was given key '" + std::string(name) + "' out of byte order");
        return;
    }
    if (top.has_items) out_.push_back(',');
    if (auto status = append_string(out_, name); !status) {
        error_ = std::move(status).error();
        return;
    }
    out_.push_back(':');
    top.has_items = true;
    top.expecting_value = true;
    // Copied because name is only a view, which may be gone by the next call.
    if (order_ == KeyOrder::byte_order) top.last_key.assign(name);
}

// before_value must come before the push: it checks the enclosing container and writes any comma
// there.
void Writer::begin_object() {
    if (!before_value()) return;
    out_.push_back('{');
    frames_.emplace_back();
    frames_.back().is_object = true;
}

void Writer::begin_array() {
    if (!before_value()) return;
    out_.push_back('[');
    frames_.emplace_back();
    frames_.back().is_object = false;
}

void Writer::end_object() {
    if (error_) return;
    // A key without a value also stops the object from being closed, since the text would end in a
    // colon.
    if (frames_.empty() || !frames_.back().is_object || frames_.back().expecting_value) {
        set_error("JSON writer closed an object that is not open");
        return;
    }
    frames_.pop_back();
    out_.push_back('}');
    after_value();
}

void Writer::end_array() {
    if (error_) return;
    if (frames_.empty() || frames_.back().is_object) {
        set_error("JSON writer closed an array that is not open");
        return;
    }
    frames_.pop_back();
    out_.push_back(']');
    after_value();
}

void Writer::null_value() {
    if (!before_value()) return;
    out_ += "null";
    after_value();
}

void Writer::bool_value(bool value) {
    if (!before_value()) return;
    out_ += value ? "true" : "false";
    after_value();
}

void Writer::u64_value(uint64_t value) {
    if (!before_value()) return;
    append_u64(out_, value);
    after_value();
}

void Writer::i64_value(int64_t value) {
    if (!before_value()) return;
    append_i64(out_, value);
    after_value();
}

void Writer::double_value(double value) {
    if (!before_value()) return;
    // Can assign the error directly, because before_value has just confirmed that none was
    // recorded and the first one is not overwritten.
    if (auto status = append_double(out_, value); !status) error_ = std::move(status).error();
    after_value();
}

void Writer::number_value(const Number& value) {
    if (!before_value()) return;
    if (auto status = append_number(out_, value); !status) error_ = std::move(status).error();
    after_value();
}

void Writer::string_value(std::string_view value) {
    if (!before_value()) return;
    if (auto status = append_string(out_, value); !status) error_ = std::move(status).error();
    after_value();
}

// Writes two lowercase digits per byte, high half first, so 0x0a 0xff becomes "0aff" and an empty
// span an empty string. Hex digits need no escaping.
void Writer::hex_value(std::span<const uint8_t> bytes) {
    if (!before_value()) return;
    out_.push_back('"');
    for (uint8_t b : bytes) {
        out_.push_back(kHexDigits[b >> 4]);
        out_.push_back(kHexDigits[b & 0xF]);
    }
    out_.push_back('"');
    after_value();
}

// Writes the whole tree straight into the output as one value of the current container; its keys
// come out in byte order whatever order this writer was given.
void Writer::value(const Value& value) {
    if (!before_value()) return;
    if (auto status = write(value, out_); !status) error_ = std::move(status).error();
    after_value();
}

// The text is copied without being parsed, so the caller must supply exactly one canonical value;
// only empty text is detected.
void Writer::canonical_value(std::string_view text) {
    if (!before_value()) return;
    if (text.empty()) {
        set_error("JSON writer was given an empty canonical value");
        return;
    }
    out_.append(text);
    after_value();
}

// Reports the first recorded error before checking completeness. Open containers and a writer that
// was given no value both count as incomplete.
JsonStatus Writer::finish() {
    if (error_) return common::fail(*error_);
    if (!frames_.empty() || !done_) return common::fail(writer_error("JSON writer finished an incomplete value"));
    return {};
}

// ---- Canonical check -------------------------------------------------------

common::Status<CanonicalError> check_canonical(std::string_view text, const ParseOptions& options) {
    // Parses, writes the value back and compares bytes, so the writer alone defines what is
    // canonical. The options matter here: text they refuse is reported as not_json.
    auto parsed = parse(text, options);
    if (!parsed) return common::fail(CanonicalError{CanonicalFault::not_json, std::move(parsed).error()});
    std::string written;
    if (auto status = write(*parsed, written); !status)
        return common::fail(CanonicalError{CanonicalFault::cannot_canonicalize, std::move(status).error()});
    // Any difference in whitespace, key order, escapes or number spelling ends up here:
    // {"b":1,"a":2} is written back with a first. The attached error is left at its defaults,
    // since no single position is worked out.
    if (written != text) return common::fail(CanonicalError{CanonicalFault::not_canonical, JsonError{}});
    return {};
}

bool is_canonical(std::string_view text) { return check_canonical(text).ok(); }

// Repeated keys follow the options: with keep_last_duplicate the last one survives into the
// output, otherwise parsing fails.
JsonResult<std::string> canonicalize(std::string_view text, const ParseOptions& options) {
    TW_TRY_ASSIGN(Value value, parse(text, options));
    return to_canonical(value);
}

}  // namespace tarnwick::json
