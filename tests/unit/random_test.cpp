// Seeded subtractive generator: fixed draws, cursors and the scaled integer draw.
#include "aligner/random.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A generator seeded with 10, as the aligner seeds it, before its first draw.
class SeededRng : public testing::Test {
   protected:
    void SetUp() override { g.idum = 10; }
    Rng g;
};

TEST_F(SeededRng, FirstFourDraws) {
    const int expect[] = {340485444, 678785983, 393091373, 896396514};
    for (int x : expect) {
        double r = random1(g);
        // The draw equals the stored entry times 1e-9 exactly, hence no tolerance; the same
        // integer must remain in the table at the cursor.
        EXPECT_EQ(r, x * 1e-9);
        EXPECT_EQ(g.ma[g.inext], x);
    }
}

TEST_F(SeededRng, FirstDrawInitialisesOnce) {
    random1(g);
    EXPECT_EQ(g.iff, 1);
    EXPECT_EQ(g.inext, 1);
    EXPECT_EQ(g.inextp, 32);
    EXPECT_EQ(g.idum, 1);
    for (int i = 1; i <= 55; ++i) {
        EXPECT_GE(g.ma[i], 0) << i;
        EXPECT_LE(g.ma[i], 999999999) << i;
    }
}

TEST_F(SeededRng, RanNumberAfterStartUpDraw) {
    // This draw does the seeding and is discarded, so the numbers below start from the second
    // draw: 0.678785983 * 9 = 6.1 gives 6, 0.393091373 * 9 = 3.5 gives 3.
    random1(g);
    std::vector<int> got;
    for (int k = 0; k < 6; ++k) got.push_back(ran_number(9, g));
    EXPECT_EQ(got, (std::vector<int>{6, 3, 8, 1, 1, 3}));
}

TEST_F(SeededRng, RanNumberOfOneIsAlwaysZero) {
    random1(g);
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(ran_number(1, g), 0) << "draw " << k;
}

TEST_F(SeededRng, CursorsWrapAfterFiftyFiveDraws) {
    // The second cursor stands at 32 after draw 1, reaches 55 at draw 24, wraps to 1 at draw 25
    // and so is at 31 after draw 55.
    for (int k = 0; k < 55; ++k) random1(g);
    EXPECT_EQ(g.inext, 55);
    EXPECT_EQ(g.inextp, 31);
    random1(g);
    EXPECT_EQ(g.inext, 1);
    EXPECT_EQ(g.inextp, 32);
    for (int k = 0; k < 10000; ++k) {
        double r = random1(g);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}

TEST_F(SeededRng, PositiveSeedLaterDoesNotReinitialise) {
    // Copied before the first draw, so that both generators seed themselves from the same idum and
    // stay in step.
    Rng other = g;
    random1(g);
    random1(other);
    int seed = 12345;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(random1(other, seed), random1(g));
    EXPECT_EQ(seed, 12345);
}

TEST_F(SeededRng, NegativeSeedReinitialises) {
    for (int k = 0; k < 7; ++k) random1(g);
    int seed = -10;
    random1(g, seed);
    // The seed is overwritten with 1, so passing the same variable again does not restart the
    // sequence.
    EXPECT_EQ(seed, 1);
    EXPECT_EQ(g.inext, 1);
    EXPECT_EQ(g.inextp, 32);
}

TEST(Rng, SeedsBeyondTheConstantStayInRange) {
    // A new generator initialises on its first draw even for a positive seed. INT_MIN is included
    // because its absolute value does not fit an int.
    for (int seed0 : {-20000000, 20000000, INT_MIN, INT_MAX}) {
        Rng g;
        int seed = seed0;
        double r = random1(g, seed);
        EXPECT_EQ(seed, 1);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        for (int i = 1; i <= 55; ++i) {
            EXPECT_GE(g.ma[i], 0) << "seed " << seed0 << " entry " << i;
            EXPECT_LE(g.ma[i], 999999999) << "seed " << seed0 << " entry " << i;
        }
    }
}

}  // namespace
