// Loop similarity scores: residue codes, gapped stretch scores, the band tables, and the
// stretch and flanking loop scores on hand-built stack lists.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/llmax.hpp"
#include "support/band_setup.hpp"

namespace {

constexpr double kOutside = -100000.0;

struct LetterCase {
    const char* name;
    char letter;
    int code;
};

struct EmptyStretchCase {
    const char* name;
    int la, lb, gapst, gapet;
    double expected;
};

// One stack in each sequence, scored by the band tables.
struct PairCase {
    const char* name;
    std::string seq_a;
    Stack stack_a;
    std::string seq_b;
    Stack stack_b;
    int band;
    int gapst, gapet;
    double hairpin;  // enhairpinloop[0][0]
    double align;    // alignscore[0][0]
};

// A preceding pair (k, l) of the current pair (5, 5) in NestedFormula's lists.
struct NestedCase {
    const char* name;
    int k, l;
    double expected;
};

template <class C>
std::string case_name(const testing::TestParamInfo<C>& info) {
    return info.param.name;
}

// Names a case in failure messages.
template <class C>
void print_case(const C& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const LetterCase& c, std::ostream* os) { print_case(c, os); }
void PrintTo(const EmptyStretchCase& c, std::ostream* os) { print_case(c, os); }
void PrintTo(const PairCase& c, std::ostream* os) { print_case(c, os); }
void PrintTo(const NestedCase& c, std::ostream* os) { print_case(c, os); }

// Letters to codes: case folded, u read as t, anything outside na_name as g.
const LetterCase kLetters[] = {
    {"UpperG", 'G', 0},  {"LowerG", 'g', 0}, {"UpperU", 'U', 3},  {"LowerU", 'u', 3},
    {"UpperT", 'T', 3},  {"LowerT", 't', 3}, {"UpperA", 'A', 1},  {"UpperC", 'C', 2},
    {"UpperN", 'N', 4},  {"UpperR", 'R', 5}, {"UpperD", 'D', 14}, {"LowerX", 'x', 15},
    {"UpperX", 'X', 15}, {"UpperE", 'E', 0}, {"LowerZ", 'z', 0},  {"Dash", '-', 0},
};

class Char2Int : public testing::TestWithParam<LetterCase> {};

TEST_P(Char2Int, MapsLetterToCode) { EXPECT_EQ(char2int(GetParam().letter), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Letters, Char2Int, testing::ValuesIn(kLetters), case_name<LetterCase>);

TEST(CodesOf, ConvertsAWholeSequence) {
    const std::string seq = "GAcUNxE";
    EXPECT_EQ(codes_of(seq.data(), static_cast<int>(seq.size())),
              (std::vector<unsigned char>{0, 1, 2, 3, 4, 15, 0}));
    EXPECT_TRUE(codes_of(seq.data(), 0).empty());
}

// The residue x scores as n: +3 against every code, in both directions, also through the
// alignment of one residue against one.
TEST(LetterX, ScoresPlusThreeAgainstEveryCode) {
    const unsigned char x = 15;
    for (unsigned char c = 0; c < kNumCodes; ++c) {
        EXPECT_EQ(W[x][c], 3) << "x against code " << int(c);
        EXPECT_EQ(W[c][x], 3) << "code " << int(c) << " against x";
        EXPECT_EQ(comploop(&x, 1, &c, 1, 3, 2), 3.0) << "code " << int(c);
        EXPECT_EQ(comploop(&c, 1, &x, 1, 3, 2), 3.0) << "code " << int(c);
    }
}

// An empty stretch (length 0 or negative) costs nothing against another empty one and one
// gap against a non-empty one.
const EmptyStretchCase kEmptyStretches[] = {
    {"BothZero", 0, 0, 3, 2, 0.0},
    {"BothNegative", -2, -1, 3, 2, 0.0},
    {"ZeroAndNegative", 0, -3, 3, 2, 0.0},
    {"FirstEmpty", 0, 5, 3, 2, -13.0},
    {"SecondEmpty", 4, 0, 3, 2, -11.0},
    {"FirstNegative", -2, 3, 3, 2, -9.0},
    {"SecondNegativeOtherPenalties", 6, -1, 5, 1, -11.0},
    // Penalties at the ends of the int range: the gap's cost does not overflow.
    {"LargestPenalties", 0, 3, 2147483647, 2147483647, -4.0 * 2147483647.0},
    {"SmallestOpening", 2, 0, -2147483647 - 1, 1, 2147483646.0},
};

class ComploopEmpty : public testing::TestWithParam<EmptyStretchCase> {};

TEST_P(ComploopEmpty, ScoresOneGapOrNothing) {
    const EmptyStretchCase& c = GetParam();
    const std::vector<unsigned char> a(8, 1), b(8, 2);
    EXPECT_EQ(comploop(a.data(), c.la, b.data(), c.lb, c.gapst, c.gapet), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stretches, ComploopEmpty, testing::ValuesIn(kEmptyStretches),
                         case_name<EmptyStretchCase>);

TEST(Comploop, AlignsTwoNonEmptyStretches) {
    const std::vector<unsigned char> gacu = codes_of("GACU", 4), gcu = codes_of("GCU", 3);
    EXPECT_EQ(comploop(gacu.data(), 4, gacu.data(), 4, 3, 2), 12.0);
    EXPECT_EQ(comploop(gacu.data(), 4, gcu.data(), 3, 3, 2), 4.0);  // 9 - one gap of 1
}

// Hairpin loops are left_end+1..right_start-1; alignscore is twice A's 5' strand against
// B's 3' strand. Out of the band both get -100000.0.
const PairCase kPairs[] = {
    {"HairpinDiffEqualsBand",
     "GCAAAGC",
     {1, 2, 6, 7},
     "GCAAAAAGC",
     {1, 2, 8, 9},
     2,
     3,
     2,
     2.0,
     12.0},
    {"HairpinDiffBandPlusOne",
     "GCAAAGC",
     {1, 2, 6, 7},
     "GCAAAAAAGC",
     {1, 2, 9, 10},
     2,
     3,
     2,
     kOutside,
     kOutside},
    {"HairpinDiffBandPlusOneLongerInA",
     "GCAAAAAAGC",
     {1, 2, 9, 10},
     "GCAAAGC",
     {1, 2, 6, 7},
     2,
     3,
     2,
     kOutside,
     kOutside},
    {"LeftStartDiffEqualsBand",
     "GCAAAGC",
     {1, 2, 6, 7},
     "UUGCAAAGC",
     {3, 4, 8, 9},
     2,
     3,
     2,
     9.0,
     12.0},
    {"LeftStartDiffBandPlusOne",
     "GCAAAGC",
     {1, 2, 6, 7},
     "UUUGCAAAGC",
     {4, 5, 9, 10},
     2,
     3,
     2,
     kOutside,
     kOutside},
    {"LeftStartLaterInABandPlusOne",
     "UUUGCAAAGC",
     {4, 5, 9, 10},
     "GCAAAGC",
     {1, 2, 6, 7},
     2,
     3,
     2,
     kOutside,
     kOutside},
    {"BandZeroSameShape", "GCAAAGC", {1, 2, 6, 7}, "GCUUUGC", {1, 2, 6, 7}, 0, 3, 2, -12.0, 12.0},
    {"BothHairpinsEmpty", "GCGC", {1, 2, 3, 4}, "GGCC", {1, 2, 3, 4}, 30, 3, 2, 0.0, -2.0},
    {"HairpinEmptyInAOnly", "GCGC", {1, 2, 3, 4}, "GCAAAGC", {1, 2, 6, 7}, 30, 3, 2, -9.0, 12.0},
    {"HairpinEmptyInBOnly", "GCAAAAGC", {1, 2, 7, 8}, "GCGC", {1, 2, 3, 4}, 30, 3, 2, -11.0, 12.0},
    {"HairpinEmptyOtherPenalties",
     "GCGC",
     {1, 2, 3, 4},
     "GCAAAGC",
     {1, 2, 6, 7},
     30,
     5,
     1,
     -8.0,
     12.0},
    {"StrandAgainstThreePrimeStrand",
     "GACUGGGAAAA",
     {1, 4, 8, 11},
     "UUUUGGGGACU",
     {1, 4, 8, 11},
     30,
     3,
     2,
     9.0,
     24.0},
    {"LetterXScoresAsN", "XxXXXGC", {1, 2, 6, 7}, "GCGACGC", {1, 2, 6, 7}, 30, 3, 2, 9.0, 12.0},
};

class LoopsimBand : public testing::TestWithParam<PairCase> {};

TEST_P(LoopsimBand, FillsHairpinAndStrandScores) {
    const PairCase& c = GetParam();
    BandSetup s;
    s.par.GAPST = c.gapst;
    s.par.GAPET = c.gapet;
    BandTables& t = s.load(c.seq_a, {c.stack_a}, c.seq_b, {c.stack_b}, c.band);
    EXPECT_EQ(t.hairpin_at(0, 0), c.hairpin);
    EXPECT_EQ(t.align_at(0, 0), c.align);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LoopsimBand, testing::ValuesIn(kPairs), case_name<PairCase>);

// Every pair gets its own entry, row a, column b.
TEST(LoopsimBandTable, FillsEveryPairOfTwoLists) {
    BandSetup s;
    BandTables& t = s.load("GCAAAGCUUGCGC", {{1, 2, 6, 7}, {10, 11, 12, 13}}, "GCCGAAAAAGC",
                           {{1, 2, 3, 4}, {3, 4, 10, 11}}, 3);
    EXPECT_EQ(t.hairpin_at(0, 0), -9.0);  // AAA against nothing
    EXPECT_EQ(t.align_at(0, 0), -14.0);   // GC against CG: a gap, C with C, a gap
    EXPECT_EQ(t.hairpin_at(0, 1), 2.0);   // AAA against AAAAA
    EXPECT_EQ(t.align_at(0, 1), 12.0);    // GC against GC
    for (double v : {t.hairpin_at(1, 0), t.align_at(1, 0)}) EXPECT_EQ(v, kOutside);  // starts
    for (double v : {t.hairpin_at(1, 1), t.align_at(1, 1)}) EXPECT_EQ(v, kOutside);  // loops
}

// Stack pair (5, 5) with A's preceding stacks ending at 7, si-1, si, si+1, si+2 (si = 10)
// and B's at 9, sj-1, sj, sj+1, sj+2 (sj = 12); A's 8..10 and B's 10..12 read GAC.
class NestedFormula : public testing::TestWithParam<NestedCase> {
   protected:
    void SetUp() override {
        s.load("AAAAAAAGACAAAAAAAAAAAA",
               {{1, 1, 7, 7},
                {2, 2, 9, 9},
                {3, 3, 10, 10},
                {4, 4, 11, 11},
                {5, 5, 12, 12},
                {10, 11, 20, 21},
                {13, 13, 15, 15}},
               "UUUUUUUUUGACUUUUUUUUUUUU",
               {{1, 1, 9, 9},
                {2, 2, 11, 11},
                {3, 3, 12, 12},
                {4, 4, 13, 13},
                {5, 5, 14, 14},
                {12, 13, 22, 23},
                {15, 15, 17, 17}});
    }
    BandSetup s;
};

const NestedCase kNested[] = {
    {"BothReachIn", 2, 2, -5.0},
    {"BothReachOneFurther", 3, 3, -5.0},
    {"BothReachMixed", 2, 3, -5.0},
    {"AReachesBEndsJustBefore", 2, 1, -3.0},
    {"BReachesAEndsJustBefore", 1, 2, -3.0},
    {"AReachesBStretchOfThree", 3, 0, -7.0},
    {"BReachesAStretchOfThree", 0, 3, -7.0},
    {"SingleResidueEach", 1, 1, 3.0},
    {"SingleResidueAgainstThree", 1, 0, -4.0},
    {"StretchesOfThree", 0, 0, 9.0},
    {"AEndsTwoInside", 4, 0, -1.0},
    {"BEndsTwoInside", 1, 4, -1.0},
    {"BothEndTwoInside", 4, 4, -1.0},
    {"ANotBefore", 5, 0, -1.0},
    {"BNotBefore", 0, 6, -1.0},
};

TEST_P(NestedFormula, ScoresPrecedingPair) {
    EXPECT_EQ(getparascore(s.t, 5, 5, GetParam().k, GetParam().l), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Preceding, NestedFormula, testing::ValuesIn(kNested),
                         case_name<NestedCase>);

// The first stack of either list has no preceding stacks, so its pairs hold no entry.
TEST_F(NestedFormula, FirstStackHasNoEntries) {
    for (int other = 0; other < 7; ++other)
        for (int k = 0; k < 7; ++k)
            for (int l = 0; l < 7; ++l) {
                EXPECT_EQ(getparascore(s.t, 0, other, k, l), -1.0) << other << " " << k << l;
                EXPECT_EQ(getparascore(s.t, other, 0, k, l), -1.0) << other << " " << k << l;
            }
}

// A gap that continues a boundary gap of the other sequence pays only the extension:
// GG against A with opening 10 and extension 1 scores -(10 + 1) - 2 * 1 = -13, where two
// separate gaps or a mismatch and a gap would score -15.
TEST(NestedBoundary, GapContinuesBoundaryGap) {
    BandSetup s;
    s.par.GAPST = 10;
    s.par.GAPET = 1;
    s.load("AAAGGAAAAA", {{1, 1, 3, 3}, {5, 5, 9, 9}}, "AAAAAAAAAA", {{1, 1, 4, 4}, {5, 6, 9, 10}});
    EXPECT_EQ(getparascore(s.t, 1, 1, 0, 0), -13.0);
}

// Enclosing stacks (1,3,16,18) in A and (1,3,18,20) in B: le_a = le_b = 3, rs_a = 16,
// rs_b = 18. A's children 1..5, B's children 1..3 (list positions x, y below are 0-based
// positions in those child lists).
class Flanks : public testing::Test {
   protected:
    void SetUp() override {
        // A: 4..5 AC, 16 C;  B: 4..6 ACG, 18 C.
        t = &s.load("GGGACAAAAAAAAAACCC",
                    {{1, 3, 16, 18},
                     {3, 4, 12, 13},    // starts on the enclosing 5' strand's last residue
                     {4, 5, 8, 9},      // starts right after it
                     {6, 6, 14, 15},    // two residues after it; ends right before rs_a
                     {7, 8, 15, 16},    // ends on rs_a
                     {9, 10, 16, 17}},  // ends past rs_a
                    "GGGACGUUUUUUUUUUUCCC",
                    {{1, 3, 18, 20},
                     {4, 5, 8, 9},      // starts right after the 5' strand
                     {7, 7, 16, 17},    // three residues after it; ends right before rs_b
                     {8, 9, 17, 18}});  // ends on rs_b
        compute_leftright_loopsim(*t, 0, 0, ca, 5, cb, 3, f);
    }
    BandSetup s;
    BandTables* t = nullptr;
    FlankTables f;
    const int ca[5] = {1, 2, 3, 4, 5};
    const int cb[3] = {1, 2, 3};
};

TEST_F(Flanks, LeftLoopEmptyInBothIsZero) { EXPECT_EQ(f.left_at(1, 0), 0.0); }

TEST_F(Flanks, LeftLoopEmptyInOneIsOneGap) {
    EXPECT_EQ(f.left_at(1, 1), -9.0);  // nothing against B's 4..6
    EXPECT_EQ(f.left_at(2, 0), -7.0);  // A's 4..5 against nothing
}

TEST_F(Flanks, LeftLoopsAligned) { EXPECT_EQ(f.left_at(2, 1), 1.0); }  // AC against ACG

TEST_F(Flanks, LeftCellBeforeWindowReadsZero) {
    for (int y = 0; y < 3; ++y) EXPECT_EQ(f.left_at(0, y), 0.0) << y;
}

// The 3' flank includes the first residue of each enclosing 3' strand.
TEST_F(Flanks, RightLoopIncludesEnclosingFirstResidue) {
    EXPECT_EQ(f.right_at(2, 1), 3.0);  // C at 16 against C at 18
}

TEST_F(Flanks, RightLoopsEndingOnEnclosingStrand) {
    EXPECT_EQ(f.right_at(3, 2), 0.0);   // both end on rs
    EXPECT_EQ(f.right_at(3, 1), -5.0);  // nothing against B's 18
    EXPECT_EQ(f.right_at(2, 2), -5.0);  // A's 16 against nothing
}

TEST_F(Flanks, RightCellPastWindowReadsZero) {
    for (int y = 0; y < 3; ++y) EXPECT_EQ(f.right_at(4, y), 0.0) << y;
}

// At the top level the flanks run from position 1 and to the last position.
TEST(TopLevelFlanks, SequenceEndsGiveZeroAndGaps) {
    BandSetup s;
    BandTables& t = s.load("GGAAAAACCCCC", {{1, 2, 11, 12}, {3, 4, 8, 9}}, "GGAAAAAAAACCCC",
                           {{1, 2, 13, 14}, {3, 4, 10, 12}});
    const int all[2] = {0, 1};
    FlankTables f;
    compute_leftright_loopsim(t, t.n_a, t.n_b, all, 2, all, 2, f);
    EXPECT_EQ(f.left_at(0, 0), 0.0);    // both start at 1
    EXPECT_EQ(f.right_at(0, 0), 0.0);   // both end at the last position
    EXPECT_EQ(f.left_at(0, 1), -7.0);   // nothing against B's 1..2
    EXPECT_EQ(f.right_at(0, 1), -7.0);  // nothing against B's 13..14
    EXPECT_EQ(f.left_at(1, 0), -7.0);   // A's 1..2 against nothing
    EXPECT_EQ(f.right_at(1, 0), -9.0);  // A's 10..12 against nothing
}

}  // namespace
