// Loop energy table: loading the "loop" file, lookups with extrapolation, loop classification.
#include "aligner/readloopen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/check.hpp"
#include "support/expect_fatal.hpp"
#include "support/text_stream.hpp"

namespace {

// Each case states its file inline, and readloopen fills a fresh table from it, so nothing carries
// over between cases.
LoopEnergies load(const std::string& text) {
    LoopEnergies t;
    File fp = text_stream(text);
    readloopen(t, fp.get());
    return t;
}

// Three data lines among comments; sizes beyond 3 come from extrapolation.
const char* const kSmallTable =
    "# loop energies\n"
    "- size interior bulge hairpin\n"
    "1\t.\t.\t5.4\n"
    "#\n"
    "2\t4.1\t3.8\t5.6\n"
    "3\t.\t3.2\t5.7\n"
    "# end\n";

class SmallTable : public testing::Test {
   protected:
    LoopEnergies t = load(kSmallTable);
};

// Size n is stored at index n - 1, so the line for size 2 fills index 1. A "." field leaves 0.0,
// as for the bulge of size 1.
TEST_F(SmallTable, FillsThreeTablesBySize) {
    EXPECT_EQ(t.tot_par, 3);
    EXPECT_EQ(t.interloop[0], 0.0);
    EXPECT_EQ(t.interloop[1], 4.1);
    EXPECT_EQ(t.interloop[2], 0.0);
    EXPECT_EQ(t.bulge[0], 0.0);
    EXPECT_EQ(t.bulge[1], 3.8);
    EXPECT_EQ(t.bulge[2], 3.2);
    EXPECT_EQ(t.hairpinloop[0], 5.4);
    EXPECT_EQ(t.hairpinloop[1], 5.6);
    EXPECT_EQ(t.hairpinloop[2], 5.7);
    for (int k = 3; k < 100; ++k) {
        EXPECT_EQ(t.interloop[k], 0.0);
        EXPECT_EQ(t.bulge[k], 0.0);
        EXPECT_EQ(t.hairpinloop[k], 0.0);
    }
}

// This lookup flips the sign, turning an energy into a score, while calscorebulge and calinterloop
// give back the stored energy with its sign.
TEST_F(SmallTable, HairpinScoreIsNegatedEnergy) {
    EXPECT_EQ(calhairpinloop(t, 1), -5.4);
    EXPECT_EQ(calhairpinloop(t, 3), -5.7);
}

// Beyond tot_par the quotient n / (tot_par + 1) is an integer: a step function.
TEST_F(SmallTable, ExtrapolatesByIntegerQuotient) {
    // With tot_par 3 the divisor is 4, so sizes 4 to 7 give quotient 1 and log(1) adds nothing to
    // the last value, 5.7. Sizes 8 to 11 give 2, and size 12 gives 3.
    for (int n = 4; n <= 7; ++n) EXPECT_EQ(calhairpinloop(t, n), -5.7) << n;
    // EXPECT_EQ compares doubles exactly, so regrouping the terms here or in the lookup can change
    // the last bit and fail the test.
    EXPECT_EQ(calhairpinloop(t, 8), -(5.7 + 1.079 * std::log(2.0)));
    EXPECT_EQ(calhairpinloop(t, 11), -(5.7 + 1.079 * std::log(2.0)));
    EXPECT_EQ(calhairpinloop(t, 12), -(5.7 + 1.079 * std::log(3.0)));
    EXPECT_EQ(calscorebulge(t, 7), 3.2);
    EXPECT_EQ(calscorebulge(t, 12), 3.2 + 1.079 * std::log(3.0));
    EXPECT_EQ(calinterloop(t, 2), 4.1);
    // The last line has no interior value, so extrapolation starts from the stored 0.0: size 5 has
    // quotient 1 and stays at 0.0, while size 8 adds the log term for 2.
    EXPECT_EQ(calinterloop(t, 5), 0.0);
    EXPECT_EQ(calinterloop(t, 8), 0.0 + 1.079 * std::log(2.0));
}

// Size n sits at index n - 1, so a size of 0 or less has no entry and needs its own answer.
TEST_F(SmallTable, BulgeOfNoResiduesIsZero) {
    EXPECT_EQ(calscorebulge(t, 0), 0.0);
    EXPECT_EQ(calscorebulge(t, -1), 0.0);
    EXPECT_EQ(calscorebulge(t, -100), 0.0);
    EXPECT_EQ(calscorebulge(t, 2), 3.8);
}

TEST(AsymmLoop, DifferenceCappedAtTen) {
    EXPECT_EQ(asymmloop(0), 0.0);
    EXPECT_EQ(asymmloop(3), 3.0);
    EXPECT_EQ(asymmloop(10), 10.0);
    EXPECT_EQ(asymmloop(12), 10.0);
}

// Swapping the stacks along with their scores, or passing one stack twice, still gives 6.0. The
// comparison is signed, so -2.0 wins over 3.0.
TEST(CalScore, SmallerOfTheTwoStackScores) {
    const Stack a{1, 4, 20, 23}, b{7, 9, 40, 42};
    EXPECT_EQ(calscore(a, b, 7.5, 6.0), 6.0);
    EXPECT_EQ(calscore(b, a, 6.0, 7.5), 6.0);
    EXPECT_EQ(calscore(a, a, 7.5, 6.0), 6.0);
    EXPECT_EQ(calscore(a, b, -2.0, 3.0), -2.0);
}

// The shipped example table: Turner 2004 initiation energies for sizes 1 to 30.
class ExampleTable : public testing::Test {
   protected:
    void SetUp() override {
        File fp = ckopen(std::string(SOURCE_DIR) + "/examples/loop", "r");
        readloopen(t, fp.get());
    }
    LoopEnergies t;
};

// Index 29 is size 30, the last one loaded. Size 1 has no interior value and size 2 no hairpin
// value, so both read 0.0.
TEST_F(ExampleTable, LoadsThirtySizes) {
    EXPECT_EQ(t.tot_par, 30);
    EXPECT_EQ(t.interloop[0], 0.0);
    EXPECT_EQ(t.interloop[3], 1.1);
    EXPECT_EQ(t.interloop[29], 3.7);
    EXPECT_EQ(t.bulge[0], 3.8);
    EXPECT_EQ(t.bulge[29], 6.1);
    EXPECT_EQ(t.hairpinloop[1], 0.0);
    EXPECT_EQ(t.hairpinloop[2], 5.4);
    EXPECT_EQ(t.hairpinloop[29], 7.7);
    EXPECT_EQ(t.hairpinloop[30], 0.0);
}

struct LoopCase {
    const char* name;
    int a, b, c, d;  // outer 5' end, inner 5' start, inner 3' end, outer 3' start
    // Expected result: the negated energy less the capped asymmetry. AsymmetricInterior has e = 1
    // and f = 3, so size 4 costs 1.1 and the difference 2 costs 2.0, giving -3.1.
    // LongerBulgeExtrapolated has f = 70, and 70 / 31 = 2 gives the log(2.0) term.
    double score;
};

// With the example table. e = b - a - 1 and f = d - c - 1, each clamped at 0.
const std::vector<LoopCase> kLoopCases = {
    {"Stacked", 10, 11, 20, 21, 0.0},
    {"OverlapOnBothSides", 10, 8, 22, 21, 0.0},
    {"OverlapCountsAsZeroBeside3PrimeBulge", 10, 8, 20, 25, -3.6},
    {"BulgeOn3PrimeSide", 10, 11, 20, 25, -3.6},
    {"BulgeOn5PrimeSide", 10, 13, 20, 21, -2.8},
    {"BulgeOfOne", 10, 12, 20, 21, -3.8},
    {"LongBulgeIsLastValue", 10, 11, 20, 61, -6.1},
    {"LongerBulgeExtrapolated", 10, 11, 20, 91, -(6.1 + 1.079 * std::log(2.0))},
    {"SymmetricInterior", 10, 13, 20, 23, -1.1 - 0.0},
    {"AsymmetricInterior", 10, 12, 20, 24, -1.1 - 2.0},
    {"AsymmetryAtCap", 10, 12, 20, 32, -2.7 - 10.0},
    {"AsymmetryCappedAtTen", 10, 12, 20, 34, -2.9 - 10.0},
    {"OneByOneInteriorHasNoValue", 10, 12, 20, 22, -0.0 - 0.0},
};

class CalInterAll : public testing::TestWithParam<LoopCase> {
   protected:
    static LoopEnergies table() {
        File fp = ckopen(std::string(SOURCE_DIR) + "/examples/loop", "r");
        LoopEnergies t;
        readloopen(t, fp.get());
        return t;
    }
};

TEST_P(CalInterAll, ClassifiesTheLoopBetweenTwoPairs) {
    // The static local is filled by the first case and shared by the later ones, so the file is
    // read once per process; const keeps a case from altering it.
    static const LoopEnergies t = table();
    const LoopCase& c = GetParam();
    EXPECT_EQ(calinterall(t, c.a, c.b, c.c, c.d), c.score);
}

INSTANTIATE_TEST_SUITE_P(Loops, CalInterAll, testing::ValuesIn(kLoopCases),
                         [](const testing::TestParamInfo<LoopCase>& i) { return i.param.name; });

// How lines of the file are read: comments, skipped lines, data lines and the two errors.
struct FileCase {
    const char* name;
    std::string text;
    const char* error = nullptr;  // expected message, or nullptr when the file loads
    int tot_par = 0;
    // The test subtracts 1 to get an index, so a loading case must set this to at least 1. It may
    // differ from tot_par: LastLineSetsTotPar ends with tot_par 2 yet checks size 5.
    int size = 0;  // a loaded size and its three values
    double interior = 0, bulge = 0, hairpin = 0;
};

// In these cases a line whose first nonblank character is a letter is skipped, while one starting
// with a digit must hold a size from 1 to 100 and three fields. The error message keeps leading
// blanks but drops a carriage return. tot_par follows the last data line, not the largest size.
const std::vector<FileCase> kFileCases = {
    {"CommentsAnywhere", "# a\n1 1 2 3\n- b\n#\n2 4 5 6\n-\n", nullptr, 2, 2, 4, 5, 6},
    {"HeaderLineSkipped", "SIZE INTERNAL BULGE HAIRPIN\n1 1 2 3\n", nullptr, 1, 1, 1, 2, 3},
    {"IndentedHeaderSkipped", "  size interior\n1 1 2 3\n", nullptr, 1, 1, 1, 2, 3},
    {"BlankLinesSkipped", "\n   \n\t\n1 1 2 3\n\n \t \n", nullptr, 1, 1, 1, 2, 3},
    {"IndentedDataLine", " \t3 1 2 3\n", nullptr, 3, 3, 1, 2, 3},
    {"TabsAndSpacesMixed", "4\t 1.5 \t2.5\t\t3.5  \n", nullptr, 4, 4, 1.5, 2.5, 3.5},
    {"NoFinalLineEnd", "1 1 2 3\n2 4 5 6", nullptr, 2, 2, 4, 5, 6},
    {"WindowsLineEnds", "# c\r\n\r\n1 1 2 3\r\n2 4 5 6\r\n", nullptr, 2, 2, 4, 5, 6},
    {"FieldsAfterTheThirdIgnored", "1 1 2 3 4 5\n", nullptr, 1, 1, 1, 2, 3},
    {"SizeOneHundred", "100 1 2 3\n", nullptr, 100, 100, 1, 2, 3},
    {"LastLineSetsTotPar", "5 1 1 1\n2 2 2 2\n", nullptr, 2, 5, 1, 1, 1},
    {"LongLineReadWhole", "7" + std::string(200, ' ') + "1 2 3\n", nullptr, 7, 7, 1, 2, 3},
    {"TooFewFields", "1 1 2 3\n2\t.\t2.8\n3 1 2 3\n", "Bad line in loop file: 2\t.\t2.8\n"},
    {"SizeOnly", "12\n", "Bad line in loop file: 12\n"},
    {"SizeZero", "0 1 2 3\n", "Bad line in loop file: 0 1 2 3\n"},
    {"Size101", "101 1 2 3\n", "Bad line in loop file: 101 1 2 3\n"},
    {"BadLineShownWithoutCarriageReturn", "1 1 2 3\r\n2 1\r\n", "Bad line in loop file: 2 1\n"},
    {"BadIndentedLineShownWhole", "  3 x\n", "Bad line in loop file:   3 x\n"},
    {"OnlyComments", "# a\n- b\n\nSIZE\n", "No data in loop file.\n"},
    {"EmptyFile", "", "No data in loop file.\n"},
};

class LoopFile : public testing::TestWithParam<FileCase> {};

TEST_P(LoopFile, ReadsOrRejectsTheFile) {
    const FileCase& c = GetParam();
    // An error case stops here: its size is the default 0, and size - 1 converted to size_t would
    // index far outside the table.
    if (c.error) {
        expect_fatal([&] { load(c.text); }, c.error, 255);
        return;
    }
    LoopEnergies t = load(c.text);
    EXPECT_EQ(t.tot_par, c.tot_par);
    const std::size_t k = static_cast<std::size_t>(c.size - 1);
    EXPECT_EQ(t.interloop[k], c.interior);
    EXPECT_EQ(t.bulge[k], c.bulge);
    EXPECT_EQ(t.hairpinloop[k], c.hairpin);
}

INSTANTIATE_TEST_SUITE_P(Files, LoopFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& i) { return i.param.name; });

// A value field is read by its longest leading decimal number.
struct FieldCase {
    const char* name;
    const char* field;
    double value;
};

// These rules are narrower than those of strtod, which also takes hexadecimal, inf, nan and .5.
// Here 0x10 stops at the x and gives 0.0, and a field opening with a point counts as no value,
// though -.5 gives -0.5. An exponent without digits is dropped, so 1.5e+ gives 1.5.
const std::vector<FieldCase> kFieldCases = {
    {"Plain", "3.8", 3.8},
    {"Integer", "5", 5.0},
    {"Negative", "-1.25", -1.25},
    {"PlusSign", "+3", 3.0},
    {"Exponent", "-2.5E+1", -25.0},
    {"LowerExponent", "1e2", 100.0},
    {"DanglingExponent", "1.5e", 1.5},
    {"DanglingExponentSign", "1.5e+", 1.5},
    {"TrailingPoint", "2.", 2.0},
    {"SignedLeadingPoint", "-.5", -0.5},
    {"LeadingPointMeansNoValue", ".5", 0.0},
    {"DotMeansNoValue", ".", 0.0},
    {"TrailingLetters", "4.5kcal", 4.5},
    {"HexReadAsItsLeadingZero", "0x10", 0.0},
    {"NotANumber", "abc", 0.0},
    {"SignOnly", "-", 0.0},
    {"SignAndPoint", "+.", 0.0},
    {"Inf", "inf", 0.0},
    {"Infinity", "-Infinity", 0.0},
    {"Nan", "nan", 0.0},
};

class LoopField : public testing::TestWithParam<FieldCase> {};

TEST_P(LoopField, StoresItsLeadingDecimalNumber) {
    const FieldCase& c = GetParam();
    const std::string f = c.field;
    // The field fills all three columns of one line, so the columns must share one parsing rule. A
    // blank inside a field would shift the later columns.
    LoopEnergies t = load("1 " + f + " " + f + " " + f + "\n");
    EXPECT_EQ(t.interloop[0], c.value);
    EXPECT_EQ(t.bulge[0], c.value);
    EXPECT_EQ(t.hairpinloop[0], c.value);
}

INSTANTIATE_TEST_SUITE_P(Fields, LoopField, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<FieldCase>& i) { return i.param.name; });

}  // namespace
