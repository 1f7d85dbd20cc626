/*
 * Checks that char2pair maps the pair G-C to code 3.
 */
#include <gtest/gtest.h>

#include "common/decomp_loop.hpp"

TEST(Smoke, PairRule) { EXPECT_EQ(char2pair('G', 'C'), 3); }
