// The void result's copies, moves and assignments: each keeps the error
// record of its source (or none), and no record is leaked or destroyed twice.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/result.hpp"

namespace result_test {

using tarnwick::common::fail;
using tarnwick::common::Status;

// An error record that counts its live instances.
struct CountedError {
    static inline int live = 0;
    std::string text;
    explicit CountedError(std::string t) : text(std::move(t)) { ++live; }
    CountedError(const CountedError& other) : text(other.text) { ++live; }
    CountedError(CountedError&& other) noexcept : text(std::move(other.text)) { ++live; }
    CountedError& operator=(const CountedError&) = default;
    CountedError& operator=(CountedError&&) = default;
    ~CountedError() { --live; }
};

using TestStatus = Status<CountedError>;

TestStatus success() { return {}; }
TestStatus failure(const char* text) { return fail(CountedError(text)); }

// What a status holds: "" for success, else its error text.
std::string held(const TestStatus& s) { return s.ok() ? std::string() : s.error().text; }

TEST(VoidResult, CopiesMovesAndAssignmentsKeepTheSourceRecord) {
    struct Case {
        const char* name;
        const char* source;  // nullptr: success
        const char* target;  // nullptr: success; the assigned-to value
    };
    const Case cases[] = {
        {"success over success", nullptr, nullptr},
        {"failure over success", "source", nullptr},
        {"success over failure", nullptr, "target"},
        {"failure over failure", "source", "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedError::live = 0;
        {
            auto make = [](const char* text) { return text ? failure(text) : success(); };
            const std::string expected = c.source ? c.source : "";

            TestStatus source = make(c.source);
            TestStatus copied(source);
            EXPECT_EQ(held(copied), expected);
            EXPECT_EQ(held(source), expected);

            TestStatus moved(std::move(copied));
            EXPECT_EQ(held(moved), expected);

            TestStatus copy_assigned = make(c.target);
            copy_assigned = source;
            EXPECT_EQ(held(copy_assigned), expected);

            TestStatus move_assigned = make(c.target);
            move_assigned = std::move(moved);
            EXPECT_EQ(held(move_assigned), expected);

            TestStatus& alias = source;
            source = alias;  // self-assignment keeps the value
            EXPECT_EQ(held(source), expected);
        }
        EXPECT_EQ(CountedError::live, 0) << "an error record was leaked or destroyed twice";
    }
}

TEST(VoidResult, AskingASuccessForItsErrorThrows) {
    TestStatus s = success();
    EXPECT_TRUE(s.ok());
    EXPECT_THROW((void)s.error(), std::bad_variant_access);
    TestStatus f = failure("x");
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(std::move(f).error().text, "x");
}

}  // namespace result_test
