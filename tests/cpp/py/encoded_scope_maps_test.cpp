// Anonymous-scope maps in both views: one table of maps, each decoded through
// the byte view and through Python objects read item by item, with the same
// outcome, message, code and charge; and column objects that change between
// the row check and the copy.
#include <optional>
#include <string>
#include <vector>

#include "encoded/slices/anonymous_scope_maps.hpp"
#include "py/encoded_item_view.hpp"
#include "py_test_support.hpp"

namespace tarnwick::testing {
namespace encoded_scope_maps_test {

using encoded::ByteView;
using encoded::Scope;
using encoded::slices::decode_anonymous_scope_maps;
using encoded::slices::ScopeMapColumn;
using py::ItemView;
using py::Ref;
using Bytes = std::vector<uint8_t>;

// A scope of zeros with the given bytes set.
Scope scope(std::initializer_list<std::pair<int, uint8_t>> set) {
    Scope s{};
    for (auto [at, value] : set) s[static_cast<size_t>(at)] = value;
    return s;
}

// Lays the rows out as the decoder reads them: 32 source bytes and then 32 target bytes, 64 to a
// row, with no header or padding.
Bytes rows(std::initializer_list<std::pair<Scope, Scope>> list) {
    Bytes out;
    for (const auto& [source, target] : list) {
        out.insert(out.end(), source.begin(), source.end());
        out.insert(out.end(), target.begin(), target.end());
    }
    return out;
}

// One map of a test case. The stated length is kept apart from the bytes so that a case can claim
// more bytes than the column really has.
struct Map {
    Bytes bytes;
    uint64_t stated = UINT64_MAX;  // the stated byte length, when not the true one
    const char* python = nullptr;  // item view only: an expression standing in for the bytes
    uint64_t length() const { return stated == UINT64_MAX ? bytes.size() : stated; }
};

// What a decoding came to: the charge and the rows, or the error.
template <class Result>
std::string outcome(const Result& r, const std::vector<Map>& maps) {
    // The code, kind and message are joined in the form used by the expected constants below, such
    // as "NATIVE_ENCODED_VIEW_INVALID kind 0: ...".
    if (!r.ok())
        return std::string(r.error().code) + " kind " + std::to_string(static_cast<int>(r.error().kind)) + ": " +
               r.error().message;
    std::string text = "ok " + std::to_string(r->charged_bytes);
    EXPECT_EQ(r->maps.size(), maps.size());
    // Bounded by both sizes, so a wrong number of maps is reported by the check above without
    // reading past either vector.
    for (size_t m = 0; m < r->maps.size() && m < maps.size(); ++m) {
        // Writes the decoded rows back into the input layout, which checks sources, targets and
        // row order in one comparison.
        Bytes back;
        for (const auto& row : r->maps[m]) {
            back.insert(back.end(), row.source.begin(), row.source.end());
            back.insert(back.end(), row.target.begin(), row.target.end());
        }
        if (maps[m].python == nullptr) {
            EXPECT_EQ(back, maps[m].bytes) << "map " << m;
        }
        text += " " + std::to_string(r->maps[m].size());
    }
    return text;
}

std::string decode_bytes(const std::vector<Map>& maps, uint64_t budget) {
    std::vector<ScopeMapColumn<ByteView>> columns;
    // The column borrows the pointer into m.bytes, so the loop must take the maps by reference; a
    // copy would be gone before decoding starts.
    for (const Map& m : maps) columns.push_back({{m.bytes.data(), m.bytes.size()}, m.length()});
    return outcome(decode_anonymous_scope_maps<ByteView>(columns, budget), maps);
}

// Takes the same maps as decode_bytes, but a case may replace the bytes object with any Python
// expression. Such expressions rely on Seq and row having been defined in the interpreter
// beforehand.
std::string decode_items(const std::vector<Map>& maps, uint64_t budget) {
    std::vector<Ref> keep;
    std::vector<ScopeMapColumn<ItemView>> columns;
    for (const Map& m : maps) {
        Ref object = m.python ? eval(m.python)
                              : Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(m.bytes.data()),
                                                                      static_cast<Py_ssize_t>(m.bytes.size())));
        EXPECT_TRUE(object) << take_error();
        // The column holds a bare pointer. Ownership moves into keep on the next line and has to
        // last until decoding is over.
        columns.push_back({{object.get()}, m.length()});
        keep.push_back(std::move(object));
    }
    auto r = decode_anonymous_scope_maps<ItemView>(columns, budget);
    // Items that raise or are no integer must end as a native error, with no Python exception left
    // behind.
    EXPECT_FALSE(PyErr_Occurred());
    return outcome(r, maps);
}

constexpr const char* kUnsorted =
    "NATIVE_ENCODED_VIEW_INVALID kind 0: encoded anonymous scope sources are not sorted unique or contain identity rows";
constexpr const char* kPartial = "NATIVE_ENCODED_VIEW_INVALID kind 0: encoded anonymous scope map contains a partial row";
constexpr const char* kSourceGone = "NATIVE_ENCODED_VIEW_INVALID kind 0: encoded anonymous scope source disappeared";
constexpr const char* kTargetGone = "NATIVE_ENCODED_VIEW_INVALID kind 0: encoded anonymous scope target disappeared";
constexpr const char* kOverBudget =
    "NATIVE_ENCODED_RESOURCE_LIMIT kind 6: anonymous-scope map decoding exceeds the remaining owned-byte limit";

TEST(AnonymousScopeMaps, BothViewsDecodeAndRefuseTheSameMaps) {
    // Seq answers from data except at one index, where it gives a chosen value. That lets a case
    // serve 256, -1 or a string, which a bytes object cannot hold.
    run("class Seq:\n"
        "    def __init__(self, data, at, value): self.data, self.at, self.value = data, at, value\n"
        "    def __getitem__(self, k): return self.value if k == self.at else self.data[k]\n");
    // In byte order a < b < c: a and b differ only in the last byte, while c is larger already in
    // the first. The target t differs from these three, so a row that maps one of them to t is no
    // identity row.
    const Scope a = scope({{31, 1}}), b = scope({{31, 2}}), c = scope({{0, 1}}), t = scope({{5, 9}});
    // Ascending as big-endian words, descending if the first word were read
    // little-endian.
    const Scope be_low = scope({{1, 1}}), be_high = scope({{0, 1}});
    const Bytes one_row = rows({{a, t}});
    // One byte short of a row and one byte past it, the nearest lengths on either side of 64.
    Bytes partial63(63, 1), partial65 = one_row;
    partial65.push_back(0);
    // One expected string serves both views. item_only marks cases whose items cannot be written
    // as bytes, so they skip the byte view.
    struct Case {
        const char* name;
        std::vector<Map> maps;
        uint64_t budget;
        std::string expected;
        bool item_only = false;
    };
    // The expected charges come to 24 per map plus 64 per row: an empty map is 24, two rows are 24
    // + 128 = 152, three rows are 24 + 192 = 216. Three maps of one row are 3 * 88 = 264, so a
    // budget of 264 just fits and 263 is refused. With a budget of 0 a bad row is still reported
    // as such, so the rows are checked before the budget is.
    const std::vector<Case> cases = {
        {"no maps", {}, 0, "ok 0"},
        {"empty map", {{Bytes{}}}, 24, "ok 24 0"},
        {"63 bytes", {{partial63}}, UINT64_MAX, kPartial},
        {"65 bytes", {{partial65}}, UINT64_MAX, kPartial},
        {"repeated source", {{rows({{a, t}, {a, b}})}}, UINT64_MAX, kUnsorted},
        {"descending sources", {{rows({{b, t}, {a, t}})}}, UINT64_MAX, kUnsorted},
        {"identity row", {{rows({{t, t}})}}, UINT64_MAX, kUnsorted},
        {"identity after good rows", {{rows({{a, t}, {b, b}})}}, UINT64_MAX, kUnsorted},
        {"repeated targets", {{rows({{a, t}, {b, t}, {c, t}})}}, UINT64_MAX, "ok 216 3"},
        {"last byte orders", {{rows({{a, t}, {b, t}})}}, UINT64_MAX, "ok 152 2"},
        {"first byte orders before later bytes", {{rows({{b, t}, {c, t}})}}, UINT64_MAX, "ok 152 2"},
        {"first byte larger sorts after", {{rows({{c, t}, {b, t}})}}, UINT64_MAX, kUnsorted},
        {"big-endian words ascend", {{rows({{be_low, t}, {be_high, t}})}}, UINT64_MAX, "ok 152 2"},
        {"big-endian words descend", {{rows({{be_high, t}, {be_low, t}})}}, UINT64_MAX, kUnsorted},
        {"three maps at their charge", {{one_row}, {one_row}, {one_row}}, 264, "ok 264 1 1 1"},
        {"three maps one byte short", {{one_row}, {one_row}, {one_row}}, 263, kOverBudget},
        {"bad second map wins over the budget", {{one_row}, {rows({{t, t}})}}, 0, kUnsorted},
        {"stated length past the bytes", {{one_row, 128}}, UINT64_MAX, kSourceGone},
        // The first target byte (index 32) is read before the eleventh
        // source byte.
        {"row cut inside its source", {{Bytes(one_row.begin(), one_row.begin() + 10), 64}}, UINT64_MAX, kTargetGone},
        {"row cut inside its target", {{Bytes(one_row.begin(), one_row.begin() + 40), 64}}, UINT64_MAX, kTargetGone},
        {"item 256 in a source", {{one_row, UINT64_MAX, "Seq(row, 5, 256)"}}, UINT64_MAX, kSourceGone, true},
        {"item -1 in a target", {{one_row, UINT64_MAX, "Seq(row, 40, -1)"}}, UINT64_MAX, kTargetGone, true},
        {"item that is no integer", {{one_row, UINT64_MAX, "Seq(row, 0, 'x')"}}, UINT64_MAX, kSourceGone, true},
        {"items in range", {{one_row, UINT64_MAX, "Seq(row, 40, 255)"}}, UINT64_MAX, "ok 88 1", true},
    };
    // Spells one_row as hex, high digit first, so that Python can rebuild the same 64 bytes; a
    // byte of 9 becomes "09".
    std::string hex;
    for (uint8_t byte : one_row) {
        const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // Must run before the loop, because the Seq expressions are only evaluated inside decode_items
    // and look up row then.
    run("row = bytes.fromhex('" + hex + "')\n");
    for (const Case& c : cases) {
        if (!c.item_only) {
            EXPECT_EQ(decode_bytes(c.maps, c.budget), c.expected) << c.name;
        }
        EXPECT_EQ(decode_items(c.maps, c.budget), c.expected) << c.name;
    }
}

// The copy reads every byte again; a column object that stops answering
// after the check fails the copy with the copy's own messages, in the same
// source-then-target order.
TEST(AnonymousScopeMaps, ACopyThatFailsAfterTheCheckReportsTheCopy) {
    // Fading counts down its answers and raises IndexError once they are used up, so the number
    // passed in picks the read that fails.
    run("class Fading:\n"
        "    def __init__(self, data, answers): self.data, self.answers = data, answers\n"
        "    def __getitem__(self, k):\n"
        "        self.answers -= 1\n"
        "        if self.answers < 0: raise IndexError('gone')\n"
        "        return self.data[k]\n");
    // The column is one row, and the check uses 64 answers. With 64 the first read of the copy, a
    // source byte, fails; with 65 that read succeeds and the next one, a target byte, fails; 128
    // covers both passes.
    const std::pair<const char*, const char*> cases[] = {
        {"Fading(bytes(range(1, 65)), 64)", "anonymous scope source disappeared"},
        {"Fading(bytes(range(1, 65)), 65)", "anonymous scope target disappeared"},
        {"Fading(bytes(range(1, 65)), 128)", ""},
    };
    for (const auto& [expression, message] : cases) {
        Ref object = eval(expression);
        ASSERT_TRUE(object) << take_error();
        std::vector<ScopeMapColumn<ItemView>> columns = {{{object.get()}, 64}};
        auto r = decode_anonymous_scope_maps<ItemView>(columns, UINT64_MAX);
        EXPECT_FALSE(PyErr_Occurred());
        // An empty message marks the case that should succeed.
        if (*message == 0) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r->charged_bytes, 88u);
            // The bytes run from 1 to 64, so the last target byte, item 63 of the row, has to be
            // 64.
            EXPECT_EQ(r->maps.at(0).at(0).target[31], 64);
            continue;
        }
        ASSERT_FALSE(r.ok()) << expression;
        // These messages lack the leading "encoded" that the check's messages have, which is how
        // the test tells a failure in the copy from one in the check.
        EXPECT_EQ(r.error().message, message);
        EXPECT_EQ(r.error().code, "NATIVE_ENCODED_VIEW_INVALID");
    }
}

}  // namespace encoded_scope_maps_test
}  // namespace tarnwick::testing
