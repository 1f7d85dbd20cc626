// Match record expansion, the stack nesting graph and the one-pass nesting levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "common/sortbpu.hpp"
#include "reference/addlevel_reference.hpp"

namespace {

using Lists = std::vector<std::vector<int>>;

MatchRecord record_of(const std::vector<PairEntry>& pairs);
std::vector<Stack> random_stacks(std::mt19937& rng, int n);

// A record holding pairs in this order.
MatchRecord record_of(const std::vector<PairEntry>& pairs) {
    MatchRecord r;
    r.pair = pairs;
    return r;
}

// n stacks on a sequence of 120 positions, ordered by sortbpu: free ones with random strands
// and loops, and ones placed against an earlier stack so that their outer ends sit on or
// around its inner ends, where the two-position tolerances of nesting apply.
std::vector<Stack> random_stacks(std::mt19937& rng, int n) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Stack> s;
    while (static_cast<int>(s.size()) < n) {
        Stack t;
        if (!s.empty() && pick(0, 2) != 0) {
            const Stack& x = s[static_cast<std::size_t>(pick(0, static_cast<int>(s.size()) - 1))];
            t.left_start = x.left_end - 1 + pick(0, 3);
            t.right_end = x.right_start + 1 - pick(0, 3);
        } else {
            t.left_start = pick(1, 100);
            t.right_end = t.left_start + pick(3, 60);
        }
        t.left_end = t.left_start + pick(0, 4);
        t.right_start = t.right_end - pick(0, 4);
        if (t.left_start < 1 || t.right_start <= t.left_end) continue;
        s.push_back(t);
    }
    sortbpu(s.data(), n);
    return s;
}

// Expanding a pair into a result record.

TEST(Addmatchstacks, PairWithEmptyCellIsAppendedAlone) {
    MatchMatrix m(3, 3);
    MatchRecord result;
    addmatchstacks(result, PairEntry{2, 1}, m);
    EXPECT_EQ(result.pair, (std::vector<PairEntry>{{2, 1}}));
}

// Cell [0][0] holds (1, 1); cells [1][1] and [3][2] hold nothing; the top-level chain is
// (0, 0), (3, 2).
TEST(Addmatchstacks, ExpandsNestedPairsInPreOrder) {
    MatchMatrix m(4, 3);
    m.at(0, 0) = record_of({{1, 1}});
    MatchRecord result;
    for (PairEntry e : std::vector<PairEntry>{{0, 0}, {3, 2}}) addmatchstacks(result, e, m);
    EXPECT_EQ(result.pair, (std::vector<PairEntry>{{0, 0}, {1, 1}, {3, 2}}));
    EXPECT_EQ(result.num_pair(), 3);
}

// Two levels deep and two wide: each pair is followed by its own nested pairs before the
// next pair of the same chain.
TEST(Addmatchstacks, DeeperNestingStaysPreOrder) {
    MatchMatrix m(6, 6);
    m.at(0, 0) = record_of({{1, 1}, {4, 3}});
    m.at(1, 1) = record_of({{2, 2}});
    m.at(4, 3) = record_of({{5, 4}});
    MatchRecord result;
    addmatchstacks(result, PairEntry{0, 0}, m);
    EXPECT_EQ(result.pair, (std::vector<PairEntry>{{0, 0}, {1, 1}, {2, 2}, {4, 3}, {5, 4}}));
}

TEST(Addmatchstacks, KeepsPairsAlreadyInTheResult) {
    MatchMatrix m(2, 2);
    m.at(0, 0) = record_of({{1, 1}});
    MatchRecord result = record_of({{7, 3}});
    result.match_score = 2.5;
    addmatchstacks(result, PairEntry{0, 0}, m);
    EXPECT_EQ(result.pair, (std::vector<PairEntry>{{7, 3}, {0, 0}, {1, 1}}));
    EXPECT_EQ(result.match_score, 2.5);
}

// More than 50 pairs are all kept.
TEST(Addmatchstacks, KeepsEveryPairOfALongChain) {
    const int n = 60;
    MatchMatrix m(n, n);
    for (int k = 0; k + 1 < n; ++k) m.at(k, k) = record_of({{k + 1, k + 1}});
    MatchRecord result;
    addmatchstacks(result, PairEntry{0, 0}, m);
    ASSERT_EQ(result.num_pair(), n);
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(result.pair[static_cast<std::size_t>(k)], (PairEntry{k, k}));
}

// The nesting graph and the levels of small stack lists.

struct NestCase {
    const char* name;
    std::vector<Stack> stacks;
    Lists children;
    Lists parents;
    std::vector<int> level;  // per stack
    int num_levels;
};

const std::vector<NestCase> kNestCases = {
    {"Empty", {}, {}, {}, {}, 0},
    {"OneStack", {{1, 3, 10, 12}}, {{}}, {{}}, {0}, 1},
    // X, Y, Z nested: X is kept as Z's parent first, then replaced by Y.
    {"ThreeNested",
     {{1, 5, 40, 44}, {7, 10, 30, 33}, {12, 14, 20, 22}},
     {{1, 2}, {2}, {}},
     {{}, {0}, {1}},
     {2, 1, 0},
     3},
    {"TwoSiblings", {{1, 3, 10, 12}, {15, 17, 25, 27}}, {{}, {}}, {{}, {}}, {0, 0}, 1},
    // Y's right_end one position into X's 3' strand.
    {"RightEndOneIntoStrand", {{5, 9, 20, 24}, {10, 12, 18, 21}}, {{1}, {}}, {{}, {0}}, {1, 0}, 2},
    // Two positions in is not enclosed; X's scan goes on past Y (10 <= 20) and finds Z.
    {"RightEndTwoIntoStrand",
     {{5, 9, 20, 24}, {10, 12, 18, 22}, {11, 12, 18, 20}},
     {{2}, {}, {}},
     {{}, {}, {0}},
     {1, 0, 0},
     2},
    {"LeftStartOneIntoStrand", {{5, 9, 20, 24}, {8, 10, 16, 18}}, {{1}, {}}, {{}, {0}}, {1, 0}, 2},
    {"LeftStartTwoIntoStrand", {{5, 9, 20, 24}, {7, 10, 16, 18}}, {{}, {}}, {{}, {}}, {0, 0}, 1},
    // A and B overlap (B starts before A's 5' strand ends) and both enclose Z.
    {"TwoOverlappingEnclosers",
     {{1, 4, 50, 53}, {2, 5, 45, 48}, {10, 12, 20, 22}},
     {{2}, {2}, {}},
     {{}, {}, {0, 1}},
     {1, 1, 0},
     2},
    // P (index 0) lies inside I's tolerances, so I, arriving later, is not taken as Z's
    // parent; I has a child but no path from a childless stack reaches it: level 0.
    {"NearerEncloserArrivedFirst",
     {{5, 5, 28, 29}, {5, 6, 30, 32}, {10, 12, 20, 22}},
     {{2}, {2}, {}},
     {{}, {}, {0}},
     {1, 0, 0},
     2},
    // A chain of n nested stacks uses all n levels.
    {"FullChain",
     {{1, 2, 40, 41}, {3, 4, 37, 38}, {5, 6, 34, 35}, {7, 8, 31, 32}},
     {{1, 2, 3}, {2, 3}, {3}, {}},
     {{}, {0}, {1}, {2}},
     {3, 2, 1, 0},
     4},
};

class Nesting : public testing::TestWithParam<NestCase> {};

TEST_P(Nesting, GraphAndLevels) {
    const NestCase& c = GetParam();
    const int n = static_cast<int>(c.stacks.size());
    NestingGraph g;
    buildarray(c.stacks.data(), n, g);
    EXPECT_EQ(g.children, c.children);
    EXPECT_EQ(g.parents, c.parents);

    LevelTable lt;
    EXPECT_EQ(buildlevel(n, g, lt), c.num_levels);
    EXPECT_EQ(lt.num_levels, c.num_levels);
    Lists expected(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        expected[static_cast<std::size_t>(c.level[static_cast<std::size_t>(i)])].push_back(i);
    EXPECT_EQ(lt.levels, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Nesting, testing::ValuesIn(kNestCases),
                         [](const testing::TestParamInfo<NestCase>& i) { return i.param.name; });

// addpair on its own: a nearer encloser replaces the outer one in place, keeping the
// order of the other parents.
TEST(Addpair, NearerEncloserReplacesInPlace) {
    // 0 and 1 overlap and both enclose 3; 2 lies inside both and encloses 3 too.
    const std::vector<Stack> s = {{1, 4, 50, 53}, {2, 5, 45, 48}, {6, 8, 30, 33}, {10, 12, 20, 22}};
    NestingGraph g;
    g.children.assign(4, {});
    g.parents.assign(4, {});
    addpair(s.data(), 0, 3, g);
    addpair(s.data(), 1, 3, g);
    EXPECT_EQ(g.parents[3], (std::vector<int>{0, 1}));
    addpair(s.data(), 2, 3, g);
    // 2 replaces 0, the first parent it lies inside; the scan stops there, so 1 stays
    // although 2 lies inside it as well.
    EXPECT_EQ(g.parents[3], (std::vector<int>{2, 1}));
    EXPECT_EQ(g.children[0], (std::vector<int>{3}));
    EXPECT_EQ(g.children[1], (std::vector<int>{3}));
    EXPECT_EQ(g.children[2], (std::vector<int>{3}));
}

// The one-pass levels equal those of the recursive walk on seeded random stack lists full
// of overlapping and nested stacks.
TEST(Buildlevel, MatchesRecursiveWalkOnRandomLists) {
    std::mt19937 rng(20240611);
    int multi_parent = 0, deep = 0, unreached = 0;
    for (int round = 0; round < 400; ++round) {
        const int n = std::uniform_int_distribution<int>(0, 60)(rng);
        const std::vector<Stack> s = random_stacks(rng, n);
        NestingGraph g;
        buildarray(s.data(), n, g);
        LevelTable fast, slow;
        const int got = buildlevel(n, g, fast);
        const int want = reference::buildlevel(n, g, slow);
        ASSERT_EQ(got, want) << "round " << round << ", n " << n;
        ASSERT_EQ(fast.num_levels, want) << "round " << round;
        ASSERT_EQ(fast.levels, slow.levels) << "round " << round << ", n " << n;
        for (const std::vector<int>& p : g.parents)
            if (p.size() >= 2) ++multi_parent;
        if (want >= 4) ++deep;
        for (int i = 0; i < n; ++i)
            if (!g.children[static_cast<std::size_t>(i)].empty() &&
                std::count(slow.levels[0].begin(), slow.levels[0].end(), i) > 0)
                ++unreached;
    }
    // The inputs reached the cases that matter: several parents, deep nesting, and stacks
    // with children that no path from a childless stack reaches.
    EXPECT_GT(multi_parent, 100);
    EXPECT_GT(deep, 50);
    EXPECT_GT(unreached, 10);
}

}  // namespace
