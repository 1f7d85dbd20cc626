// Base pairing rule, the successor window helpers, row reversal and the pair search.
#include "common/decomp_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_fatal.hpp"

namespace {

struct PairCase {
    const char* name;
    char a, b;
    int value;
};

// T counts as U and case is ignored, so GT and tg both give 1. T with U gives 0, as U with U does,
// and so do gaps, N and a zero byte.
const std::vector<PairCase> kPairCases = {
    {"GC", 'G', 'C', 3}, {"CG", 'C', 'G', 3},   {"LowerCUpperG", 'c', 'G', 3},
    {"gc", 'g', 'c', 3}, {"AU", 'A', 'U', 2},   {"UA", 'U', 'A', 2},
    {"AT", 'A', 'T', 2}, {"ta", 't', 'a', 2},   {"GU", 'G', 'U', 1},
    {"UG", 'U', 'G', 1}, {"GT", 'G', 'T', 1},   {"tg", 't', 'g', 1},
    {"AA", 'A', 'A', 0}, {"GG", 'G', 'G', 0},   {"UU", 'U', 'U', 0},
    {"AC", 'A', 'C', 0}, {"GA", 'G', 'A', 0},   {"CU", 'C', 'U', 0},
    {"TU", 'T', 'U', 0}, {"DotC", '.', 'C', 0}, {"GapG", '-', 'G', 0},
    {"NG", 'N', 'G', 0}, {"XC", 'X', 'C', 0},   {"ZeroByte", '\0', 'G', 0},
};

class PairRule : public testing::TestWithParam<PairCase> {};

// Swapping the arguments must not change the value, so a row added in one order covers both.
TEST_P(PairRule, GivesValueInEitherOrder) {
    const PairCase& c = GetParam();
    EXPECT_EQ(char2pair(c.a, c.b), c.value);
    EXPECT_EQ(char2pair(c.b, c.a), c.value);
}

// The names become test names, which must be unique and hold only letters, digits or underscores.
// That is why '.', '-' and the zero byte are spelled out; GC and gc differ by case.
INSTANTIATE_TEST_SUITE_P(Residues, PairRule, testing::ValuesIn(kPairCases),
                         [](const testing::TestParamInfo<PairCase>& i) { return i.param.name; });

// A small pair/score grid for the window helpers: rows i, columns j.
struct Grid {
    // p tells whether a cell pairs (-1 does not) and s holds its score. The step cost is not
    // stored here: it follows from the cell's place in the window, 0 at (i_lo, j_hi) and 1 at the
    // other cells used here.
    std::vector<std::vector<int>> p, s;
    int pair(int i, int j) const { return p[i][j]; }
    int score(int i, int j) const { return s[i][j]; }
};

// Window rows 1..2, columns 0..1 (j_hi = 1, i_lo = 1): step costs
//   (1,0): 1  (1,1): 0
//   (2,0): 1  (2,1): 1
const Grid kGrid = {
    {{0, 0, 0}, {1, 1, 0}, {1, -1, 0}},
    {{0, 0, 0}, {4, 3, 0}, {5, 9, 0}},
};

TEST(MinMat, BestValueOverPairingCells) {
    // (1,0): 4-1 = 3, (1,1): 3-0 = 3, (2,0): 5-1 = 4, (2,1) does not pair.
    EXPECT_EQ(minmat(kGrid, 1, 2, 0, 1), 4);
    // With row 2 left out, the 4 from (2,0) is gone and both cells of row 1 give 3.
    EXPECT_EQ(minmat(kGrid, 1, 1, 0, 1), 3);
}

TEST(MinMat, EmptyWindowOrNoPositiveValueGivesZero) {
    // An empty window has a low bound above its high bound: rows 2..1 here, columns 1..0 in the
    // next check.
    EXPECT_EQ(minmat(kGrid, 2, 1, 0, 1), 0);
    EXPECT_EQ(minmat(kGrid, 1, 2, 1, 0), 0);
    Grid low = {{{1, 1}, {1, 1}}, {{0, 0}, {-3, 1}}};
    // (1,0) gives -3 - 1 = -4 and (1,1) gives 1 - 0 = 1, so the maximum is 1.
    EXPECT_EQ(minmat(low, 1, 1, 0, 1), 1);
    // Only (1,0) is left. It is now the free corner and gives -3 - 0 = -3, which the floor of 0
    // replaces.
    EXPECT_EQ(minmat(low, 1, 1, 0, 0), 0);
}

TEST(NextMat, TieGoesToSmallestRowThenColumn) {
    // Starting at -1, which is no valid index, shows whether nextmat really wrote the position.
    int ni = -1, nj = -1;
    // Value 3 is reached at (1,0) and (1,1): the smaller column wins.
    EXPECT_EQ(nextmat(kGrid, 1, 2, 0, 1, 3, ni, nj), 4);
    EXPECT_EQ(ni, 1);
    EXPECT_EQ(nj, 0);
    // The search value is the score less the step cost, but the returned value is the score
    // itself: (2,0) is found by 5 - 1 = 4 and returns 5.
    EXPECT_EQ(nextmat(kGrid, 1, 2, 0, 1, 4, ni, nj), 5);
    EXPECT_EQ(ni, 2);
    EXPECT_EQ(nj, 0);
}

TEST(NextMat, NoQualifyingCellIsFatal) {
    int ni = 0, nj = 0;
    // The best value in this window is 4, as minmat finds above, so no cell matches 7. The value
    // passed to nextmat has to be one that the same window can reach.
    expect_fatal([&] { nextmat(kGrid, 1, 2, 0, 1, 7, ni, nj); }, "Not found\n");
}

struct OverseqCase {
    const char* name;
    std::string row;
    int count;
    std::string expect;
};

const std::vector<OverseqCase> kOverseqCases = {
    {"Odd", "abcde", 5, "edcba"}, {"Even", "abcd", 4, "dcba"}, {"Prefix", "abcdef", 3, "cbadef"},
    {"One", "ab", 1, "ab"},       {"Zero", "ab", 0, "ab"},
};

class Overseq : public testing::TestWithParam<OverseqCase> {};

TEST_P(Overseq, ReversesPrefix) {
    // The parameter is const and overseq reverses in place, so the test works on a copy.
    std::string row = GetParam().row;
    overseq(row.data(), GetParam().count);
    EXPECT_EQ(row, GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Rows, Overseq, testing::ValuesIn(kOverseqCases),
                         [](const testing::TestParamInfo<OverseqCase>& i) { return i.param.name; });

struct SearchCase {
    const char* name;
    std::string strand5, strand3;
    std::string row5, row3, match;
};

// Rows run from the innermost pair (first column) to the outermost (last column).
const std::vector<SearchCase> kSearchCases = {
    {"NoPair", "AAA", "GGG", "", "", ""},
    {"ThreePairs", "GGG", "CCC", "GGG", "CCC", "|||"},
    {"MixedPairsReversed", "AGU", "ACU", "UGA", "ACU", "|||"},
    {"OneResidueBulge", "GGAGG", "CCCC", "GGAGG", "CC.CC", "|| ||"},
    // The stack through the bulge scores 3 - 1 = 2, as does the pair of the last two G;
    // the larger 5' index is met first and wins.
    {"TieGoesToLarger5Index", "GAGG", "CCC", "GG", "CC", "||"},
    {"OneByOneInternalLoop", "GGAGG", "CCACC", "GGAGG", "CCACC", "|| ||"},
    {"WobbleOnly", "G", "U", "G", "U", "|"},
    {"SingleNonPair", "A", "C", "", "", ""},
};

class SearchPair : public testing::TestWithParam<SearchCase> {};

// The 5' strand is read backwards and the 3' strand forwards. For AGU and ACU the columns are U-A,
// G-C and A-U, so row5 is UGA while row3 stays ACU.
TEST_P(SearchPair, LaysOutBestStack) {
    const SearchCase& c = GetParam();
    // Old content in the output rows must be replaced, even when nothing pairs and the result is
    // empty.
    std::string row5 = "stale", row3 = "stale", match = "stale";
    int cols = search_pair(c.strand5.data(), static_cast<int>(c.strand5.size()), c.strand3.data(),
                           static_cast<int>(c.strand3.size()), row5, row3, match);
    // The count covers each column, including bulges: GGAGG over CC.CC is 5 columns with 4 pairs.
    EXPECT_EQ(cols, static_cast<int>(c.row5.size()));
    EXPECT_EQ(row5, c.row5);
    EXPECT_EQ(row3, c.row3);
    EXPECT_EQ(match, c.match);
}

INSTANTIATE_TEST_SUITE_P(Strands, SearchPair, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& i) { return i.param.name; });

TEST(SearchPair, StrandsAreReadWithoutTerminator) {
    // Only the first three residues of each buffer belong to the strands.
    const char five[] = {'G', 'G', 'G', 'C'};
    // Neither buffer ends in a zero byte, and the extra C and G could pair with each other, so the
    // two counts alone must bound the search.
    const char three[] = {'C', 'C', 'C', 'G'};
    std::string row5, row3, match;
    EXPECT_EQ(search_pair(five, 3, three, 3, row5, row3, match), 3);
    EXPECT_EQ(row5, "GGG");
    EXPECT_EQ(row3, "CCC");
}

TEST(SearchPair, EmptyOrNegativeStrandGivesNoColumns) {
    std::string row5, row3, match;
    EXPECT_EQ(search_pair("GGG", 0, "CCC", 3, row5, row3, match), 0);
    EXPECT_EQ(search_pair("GGG", 3, "CCC", -2, row5, row3, match), 0);
    // Two negative lengths have a positive product, (-5) x (-5) = 25, so each length must be
    // tested on its own.
    EXPECT_EQ(search_pair("GGG", -5, "CCC", -5, row5, row3, match), 0);
    EXPECT_TRUE(row5.empty() && row3.empty() && match.empty());
}

TEST(SearchPair, ImpossibleMatricesAreOutOfMemoryNotACrash) {
    // 3,000,000 x 3,000,000 cells can never be allocated; the strands are never read.
    const char residue = 'G';
    std::string row5, row3, match;
    // The cell count, 9 x 10^12, does not fit a 32-bit int, so a size computed in int would wrap
    // and might be allocated. Each strand pointer leads to a single residue, so the allocation has
    // to fail before any read.
    EXPECT_THROW(search_pair(&residue, 3000000, &residue, 3000000, row5, row3, match),
                 std::bad_alloc);
}

}  // namespace
