// Canonical JSON: the value tree, the strict reader and the canonical writer
// that every payload, manifest, trace snapshot and IR record goes through.
//
// Canonical text is UTF-8 without whitespace, object keys in unsigned byte
// order, strings with only '"', '\' and the bytes below 0x20 escaped (\b \t \n
// \f \r for their five bytes, \u00xx with lowercase hex for the others; U+007F
// and every non-ASCII character raw). A text is canonical exactly when writing
// its parse gives the same bytes back, which is how stored payloads are checked.
//
// Numbers are the one non-obvious part. A number read from text keeps its
// source text, so exact values (integers wider than 64 bits, long decimals) are
// never lost in the tree. The writer, however, puts every number in one
// spelling so that equal values compare equal as text:
//   - an integer token (no fraction, no exponent) in the range of u64, or a
//     negative one in the range of i64, is written as read: the grammar already
//     forbids signs other than '-', and leading zeros, so it is in decimal form;
//   - every other number is converted to the nearest double and written in
//     std::to_chars' shortest round-trip form ("0.1", "1e+20", "100");
//   - zero, of either sign and in either form, is written "0", so "-0" is
//     never canonical.
// Parse -> write is therefore stable: the writer's output re-reads to the same
// double (to_chars guarantees the round trip) and is written identically again,
// and an integer-looking output falls under the verbatim rule. The price is
// that a double can come back as an integer token ("1e2" is written "100"),
// so readers that want a double must accept integer tokens too.
// A number the writer cannot express — a non-finite double made by the
// program, or a token whose value overflows or underflows the double range —
// is a writer error, never a crash and never a silent change of value.
//
// The reader is iterative with an explicit frame stack and a nesting limit,
// refuses duplicate keys, comments, trailing commas, leading zeros, NaN,
// invalid or overlong UTF-8, UTF-8-encoded surrogates and lone \u surrogates.
// Readers with stricter rules (integer-only traces, keys refused as they are
// read) ask for them through ParseOptions rather than keep a reader of their
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::json {

// Arrays and objects nested inside each other, outermost included.
inline constexpr uint32_t kMaxDepth = 128;

struct JsonError {
    std::string message;  // the cause, e.g. "expected ',' or ']'"
    uint64_t offset = 0;  // byte offset of the failure in the input (0 for writer errors)
    uint64_t line = 0;    // 1-based; 0 for writer errors
    uint64_t column = 0;  // 1-based byte column; 0 for writer errors

    // The message, followed by " at line L column C" for reader errors.
    std::string describe() const;
};

template <class T>
using JsonResult = common::Result<T, JsonError>;
using JsonStatus = common::Status<JsonError>;

enum class Kind : uint8_t { null, boolean, number, string, array, object };

// A JSON number: either the exact token read from text, or an integer or a
// double made by the program (written only when serialised).
class Number {
public:
    static Number from_u64(uint64_t value);
    static Number from_i64(int64_t value);
    static Number from_double(double value);
    // The token must follow the JSON number grammar; otherwise absent.
    static std::optional<Number> from_text(std::string_view token);

    // The token as read, for numbers that came from text.
    const std::string* source_text() const { return std::get_if<std::string>(&repr_); }
    // No fraction and no exponent (program integers, integer tokens).
    bool is_integer() const;
    // Exact integer value when it fits; a double or a fractional token is
    // never converted, even when its value is integral.
    std::optional<uint64_t> as_u64() const;
    std::optional<int64_t> as_i64() const;
    // Nearest finite double; absent when the value overflows the double range
    // or is a non-finite program double.
    std::optional<double> as_double() const;

    friend bool operator==(const Number&, const Number&) = default;

private:
    using Repr = std::variant<std::string, uint64_t, int64_t, double>;
    explicit Number(Repr repr) : repr_(std::move(repr)) {}
    Repr repr_;
    friend class CanonicalAccess;
};

class Value;
struct Member;
using Array = std::vector<Value>;

// Members kept sorted by key in unsigned byte order, each key once.
class Object {
public:
    // Out of line so that nothing instantiates vector<Member> while Member is
    // still incomplete (clang with libstdc++ refuses that).
    Object();
    ~Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;

    size_t size() const;
    bool empty() const;
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Adds the member; false (and nothing changed) when the key exists.
    bool insert(std::string key, Value value);
    // Adds the member or replaces the value of an existing key.
    Value& set(std::string key, Value value);
    bool erase(std::string_view key);

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
    friend class Parser;
};

class Value {
public:
    Value() = default;  // null

    static Value null() { return Value(); }
    static Value boolean(bool value);
    static Value u64(uint64_t value);
    static Value i64(int64_t value);
    static Value f64(double value);
    static Value number(Number value);
    static Value string(std::string value);
    static Value array();
    static Value array(Array value);
    static Value object();
    static Value object(Object value);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }

    std::optional<bool> as_bool() const;
    const Number* as_number() const { return std::get_if<Number>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }
    // Shorthands through as_number().
    std::optional<uint64_t> as_u64() const;
    std::optional<int64_t> as_i64() const;
    std::optional<double> as_double() const;

    // Representational: the token 1 read from text and Value::u64(1) differ.
    // Compare canonical texts to compare JSON values.
    friend bool operator==(const Value&, const Value&);

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

// ---- Reading ---------------------------------------------------------------

struct ParseOptions {
    // Most arrays and objects open at once; deeper input is refused.
    uint32_t max_depth = kMaxDepth;
    // A repeated key keeps its last value instead of failing the read (for
    // readers whose canonical comparison refuses the text afterwards anyway).
    bool keep_last_duplicate = false;
    // A repeated key is refused as soon as it is read, before its value, so
    // that nothing after it decides the error. Otherwise repeated keys are
    // found when the object closes. Ignored with keep_last_duplicate.
    bool duplicate_key_before_value = false;
    // When not empty, every number must be an integer token (no fraction, no
    // exponent) within u64 or i64; any other is refused with this message,
    // for records that must not hold values a double would round.
    std::string_view non_integer_message;
};

// One JSON value, optionally surrounded by JSON whitespace; nothing else.
JsonResult<Value> parse(std::string_view text, const ParseOptions& options = {});

// ---- Writing ---------------------------------------------------------------

// Appends the canonical text of the value. On failure `out` may hold a partial
// text after its original length.
JsonStatus write(const Value& value, std::string& out);
JsonResult<std::string> to_canonical(const Value& value);

// Appends a JSON string literal (quotes included); the text must be UTF-8.
JsonStatus append_string(std::string& out, std::string_view text);
// Appends a number in canonical spelling (see the opening comment).
JsonStatus append_number(std::string& out, const Number& number);
JsonStatus append_double(std::string& out, double value);
void append_u64(std::string& out, uint64_t value);
void append_i64(std::string& out, int64_t value);
// Bytes the text takes between the quotes of its canonical string literal
// (assumes valid UTF-8).
uint64_t escaped_length(std::string_view text);

// Writes canonical text directly into a string, for serialisations too large
// to build as a tree. Errors are sticky: after the first one the writer
// ignores further calls and finish() reports it. The writer only ever appends
// to `out`, so a caller that streams the text on (into a digest) may take
// the bytes written so far out of it between two calls. Keys of one object must come
// in strictly increasing byte order unless the writer is built with
// KeyOrder::as_given (records whose declared key order is not byte order).
class Writer {
public:
    enum class KeyOrder : uint8_t { byte_order, as_given };

    explicit Writer(std::string& out, KeyOrder order = KeyOrder::byte_order);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();
    void null_value();
    void bool_value(bool value);
    void u64_value(uint64_t value);
    void i64_value(int64_t value);
    void double_value(double value);
    void number_value(const Number& value);
    void string_value(std::string_view value);
    // Bytes as a string of lowercase hex digits (digests, canonical keys).
    void hex_value(std::span<const uint8_t> bytes);
    void value(const Value& value);
    // A value whose canonical text the caller holds already (a record written
    // before its parent, a payload that passed the canonical check), copied
    // as it is so that nesting it costs no parse. The writer checks where the
    // value stands, not its bytes: the text must be one canonical value.
    void canonical_value(std::string_view text);

    // Ok when exactly one complete value was written and every call succeeded.
    JsonStatus finish();
    bool failed() const { return error_.has_value(); }

private:
    struct Frame {
        bool is_object = false;
        bool has_items = false;
        bool expecting_value = false;  // object: key written, value pending
        std::string last_key;
    };
    bool before_value();
    void after_value();
    void set_error(std::string message);

    std::string& out_;
    KeyOrder order_;
    std::vector<Frame> frames_;
    bool done_ = false;
    std::optional<JsonError> error_;
};

// ---- Canonical check -------------------------------------------------------

enum class CanonicalFault : uint8_t { not_json, cannot_canonicalize, not_canonical };

struct CanonicalError {
    CanonicalFault fault;
    JsonError cause;  // the reader's or writer's error; empty for not_canonical
};

// Parse, write and compare byte for byte, reporting the first failing step.
common::Status<CanonicalError> check_canonical(std::string_view text, const ParseOptions& options = {});
bool is_canonical(std::string_view text);
// Parse and write; a reader or writer error is returned as is.
JsonResult<std::string> canonicalize(std::string_view text, const ParseOptions& options = {});

}  // namespace tarnwick::json
