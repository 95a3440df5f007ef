/*
 * Pins the error code carried by the branch dependency level error.
 */
#include <gtest/gtest.h>

#include "lib/errors.hpp"

using namespace tarnwick::lib;

TEST(Errors, Placeholder) { EXPECT_EQ(branch_dependency_level_error().code, "NATIVE_WIRE_INVALID"); }
