// The aligner's option parsing: defaults, each option, getopt's rules and the usage stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aligner/alignseq_band.hpp"
#include "support/expect_fatal.hpp"
#include "support/mireval_usage.hpp"

namespace {

// Parses the given words as the aligner's command line (program name added).
RunParams parse(const std::vector<std::string>& words) {
    // The strings in store back the argv pointers and are destroyed when parse returns, so the
    // returned RunParams must hold its own copies of the file names.
    std::vector<std::string> store = {"mireval"};
    store.insert(store.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // Pointers are taken only after store is complete. Adding a word later could move the strings
    // and leave the earlier pointers dangling.
    for (std::string& w : store) argv.push_back(w.data());
    // Like the argv given to main, the array ends in a null pointer that argc does not count,
    // hence store.size() below.
    argv.push_back(nullptr);
    return initenv(static_cast<int>(store.size()), argv.data());
}

TEST(Initenv, Defaults) {
    // Both -i and -o are required, so even the test of the defaults has to give them. The default
    // of threads is checked in the integer table.
    RunParams p = parse({"-i", "seqs.fa", "-o", "out.stk"});
    EXPECT_EQ(p.inpfile, "seqs.fa");
    EXPECT_EQ(p.outfile, "out.stk");
    EXPECT_EQ(p.num_seeds, 100);
    EXPECT_EQ(p.maxgap, 0);
    EXPECT_EQ(p.min_perc, 0.7);
    EXPECT_EQ(p.bandsize, 30);
    EXPECT_EQ(p.min_hb, 8);
    EXPECT_EQ(p.min_sl, 4);
    EXPECT_EQ(p.min_hb2, 6);
    EXPECT_EQ(p.min_sl2, 3);
    EXPECT_EQ(p.min_hb3, 6);
    EXPECT_EQ(p.min_sl3, 3);
    EXPECT_TRUE(p.gurem);
    EXPECT_EQ(p.weight1, 0.1);
    EXPECT_EQ(p.weight2, 0.03);
    // weight3 is derived from the other two weights. EXPECT_EQ compares doubles exactly, so the
    // expected value is written as the same subtraction; a literal 0.87 could differ in the last
    // bit.
    EXPECT_EQ(p.weight3, 1 - 0.1 - 0.03);
    EXPECT_EQ(p.GAPST, 3);
    EXPECT_EQ(p.GAPET, 2);
    EXPECT_EQ(p.min_loop_len, 12);
    EXPECT_EQ(p.min_all_loop_len, 20);
}

struct IntCase {
    const char* name;
    std::vector<std::string> extra;
    // A pointer to member lets each row name the field to read, so one test body serves all the
    // integer options.
    int RunParams::*field;
    int expect;
};

// Upper and lower case letters are different options, so the "Leaves" rows check that one does not
// touch the other's field. An argument that does not start with a number leaves the value as it
// stands: -h 9 followed by -h abc keeps 9, while 12abc gives 12. In -pn3, p takes no argument and
// n takes the 3. A plain word does not end option parsing, but a double dash does.
const std::vector<IntCase> kIntCases = {
    {"n", {"-n", "5"}, &RunParams::num_seeds, 5},
    {"LastOccurrenceCounts", {"-n", "5", "-n", "7"}, &RunParams::num_seeds, 7},
    {"g", {"-g", "2"}, &RunParams::maxgap, 2},
    {"b", {"-b", "12"}, &RunParams::bandsize, 12},
    {"h", {"-h", "10"}, &RunParams::min_hb, 10},
    {"UnreadableLeavesDefault", {"-h", "abc"}, &RunParams::min_hb, 8},
    {"UnreadableLeavesEarlierValue", {"-h", "9", "-h", "abc"}, &RunParams::min_hb, 9},
    {"LeadingNumberIsRead", {"-h", "12abc"}, &RunParams::min_hb, 12},
    {"NoRangeTest", {"-n", "-5"}, &RunParams::num_seeds, -5},
    {"LowerSSetsMinSl", {"-s", "2"}, &RunParams::min_sl, 2},
    {"LowerSLeavesMinSl2", {"-s", "2"}, &RunParams::min_sl2, 3},
    {"UpperSSetsMinSl2", {"-S", "2"}, &RunParams::min_sl2, 2},
    {"UpperSLeavesMinSl", {"-S", "2"}, &RunParams::min_sl, 4},
    {"UpperB", {"-B", "5"}, &RunParams::min_hb2, 5},
    {"UpperBLeavesBandsize", {"-B", "5"}, &RunParams::bandsize, 30},
    {"X", {"-X", "4"}, &RunParams::min_hb3, 4},
    {"Y", {"-Y", "1"}, &RunParams::min_sl3, 1},
    {"G", {"-G", "7"}, &RunParams::GAPST, 7},
    {"H", {"-H", "1"}, &RunParams::GAPET, 1},
    {"UpperHLeavesMinHb", {"-H", "1"}, &RunParams::min_hb, 8},
    {"l", {"-l", "9"}, &RunParams::min_loop_len, 9},
    {"L", {"-L", "40"}, &RunParams::min_all_loop_len, 40},
    {"t", {"-t", "3"}, &RunParams::threads, 3},
    {"NoTOptionUsesEveryCore", {}, &RunParams::threads, 0},
    {"AttachedArgument", {"-n3"}, &RunParams::num_seeds, 3},
    {"GroupedFlagAndOption", {"-pn3"}, &RunParams::num_seeds, 3},
    {"OptionsAfterNonOption", {"extra", "-n", "4"}, &RunParams::num_seeds, 4},
    {"DoubleDashEndsOptions", {"--", "-n", "4"}, &RunParams::num_seeds, 100},
};

class InitenvInt : public testing::TestWithParam<IntCase> {};

TEST_P(InitenvInt, SetsOnlyItsParameter) {
    const IntCase& c = GetParam();
    // The required options come first because a row may hold a double dash; after one, -i and -o
    // would no longer be read and the parse would stop with the usage text.
    std::vector<std::string> words = {"-i", "a.fa", "-o", "b.stk"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    // The call binds tighter than .*, so parse runs first and the field is then read from its
    // result.
    EXPECT_EQ(parse(words).*c.field, c.expect);
}

INSTANTIATE_TEST_SUITE_P(Options, InitenvInt, testing::ValuesIn(kIntCases),
                         [](const testing::TestParamInfo<IntCase>& i) { return i.param.name; });

struct DoubleCase {
    const char* name;
    std::vector<std::string> extra;
    double RunParams::*field;
    double expect;
};

const std::vector<DoubleCase> kDoubleCases = {
    {"m", {"-m", "0.5"}, &RunParams::min_perc, 0.5},
    {"mUnreadable", {"-m", "abc"}, &RunParams::min_perc, 0.7},
    {"mExponent", {"-m", "5e-1"}, &RunParams::min_perc, 0.5},
    {"w", {"-w", "0.25"}, &RunParams::weight1, 0.25},
    {"v", {"-v", "0.125"}, &RunParams::weight2, 0.125},
    {"Weight3Zero", {"-w", "0.5", "-v", "0.5"}, &RunParams::weight3, 0.0},
    {"Weight3Negative", {"-w", "0.5", "-v", "0.75"}, &RunParams::weight3, -0.25},
    {"Weight3FromLastValues",
     {"-w", "0.9", "-w", "0.2", "-v", "0.3"},
     &RunParams::weight3,
     1 - 0.2 - 0.3},
};

class InitenvDouble : public testing::TestWithParam<DoubleCase> {};

TEST_P(InitenvDouble, SetsOnlyItsParameter) {
    const DoubleCase& c = GetParam();
    // The files again precede the extra words, which are the only ones that vary between rows.
    std::vector<std::string> words = {"-i", "a.fa", "-o", "b.stk"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(parse(words).*c.field, c.expect);
}

INSTANTIATE_TEST_SUITE_P(Options, InitenvDouble, testing::ValuesIn(kDoubleCases),
                         [](const testing::TestParamInfo<DoubleCase>& i) { return i.param.name; });

TEST(Initenv, PTurnsGuTrimmingOff) {
    EXPECT_FALSE(parse({"-i", "a", "-o", "b", "-p"}).gurem);
    // The flag must also work at the head of a group whose next letter takes an argument.
    EXPECT_FALSE(parse({"-pn3", "-i", "a", "-o", "b"}).gurem);
    EXPECT_TRUE(parse({"-i", "a", "-o", "b"}).gurem);
}

TEST(Initenv, FileNameIsFirstWordOfArgument) {
    // Leading blanks are skipped and reading stops at the next blank, so a path containing a space
    // is cut: "my seqs.fa" becomes "my".
    RunParams p = parse({"-i", "my seqs.fa", "-o", "  out.stk tail"});
    EXPECT_EQ(p.inpfile, "my");
    EXPECT_EQ(p.outfile, "out.stk");
}

TEST(Initenv, LongFileNamesKeptWhole) {
    // A name of 300 characters shows that no shorter fixed length cuts it.
    const std::string name(300, 'f');
    EXPECT_EQ(parse({"-i", name, "-o", "b"}).inpfile, name);
}

TEST(Initenv, LoopTableOption) {
    // An optional equals a string only when it holds a value, so the comparisons below also prove
    // that -e was recorded.
    EXPECT_FALSE(parse({"-i", "a", "-o", "b"}).loopfile.has_value());
    EXPECT_EQ(parse({"-i", "a", "-o", "b", "-e", "my table"}).loopfile, "my");
    EXPECT_EQ(parse({"-e", "first", "-i", "a", "-o", "b", "-e", "second"}).loopfile, "second");
    // A blank argument has no word to read, so the earlier t stays.
    EXPECT_EQ(parse({"-i", "a", "-o", "b", "-e", "t", "-e", " "}).loopfile, "t");
    EXPECT_EQ(parse({"-i", "a", "-o", "b", "-e", " "}).loopfile, "");
}

TEST(Initenv, LastFileNameCounts) {
    EXPECT_EQ(parse({"-i", "first", "-o", "b", "-i", "second"}).inpfile, "second");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> words;
    // Selects the usage text expected by the test: true when an option is unknown or lacks its
    // argument, false when the options parse but a required file is missing.
    bool bad_option;
};

// After the double dash, -o is a plain word, so that row counts as having no output file. In -pz
// the valid p does not excuse the unknown z. A trailing -o or -n has no word left to serve as its
// argument.
const std::vector<UsageCase> kUsageCases = {
    {"NoArguments", {}, false},
    {"InputWithoutOutput", {"-i", "a.fa"}, false},
    {"OutputWithoutInput", {"-o", "b.stk"}, false},
    {"OutputAfterDoubleDash", {"-i", "a.fa", "--", "-o", "b.stk"}, false},
    {"UnknownLetter", {"-i", "a.fa", "-o", "b.stk", "-z"}, true},
    {"UnknownLetterInGroup", {"-i", "a.fa", "-o", "b.stk", "-pz"}, true},
    {"LongOptionIsUnknown", {"-i", "a.fa", "-o", "b.stk", "--help"}, true},
    {"MissingArgument", {"-i", "a.fa", "-o"}, true},
    {"MissingArgumentAtEnd", {"-i", "a.fa", "-o", "b.stk", "-n"}, true},
};

class InitenvUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(InitenvUsage, StopsWithUsageText) {
    const UsageCase& c = GetParam();
    expect_fatal([&] { parse(c.words); }, mireval_usage(c.bad_option), 255);
}

INSTANTIATE_TEST_SUITE_P(Lines, InitenvUsage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& i) { return i.param.name; });

// A parse stopped inside a group of letters must not leak into the next parse.
TEST(Initenv, StoppedParseDoesNotCarryOver) {
    // The parse stops at z with p still unread in the same word. getopt keeps its place in static
    // state, and the error is thrown, so the process goes on with that state. Were it not reset,
    // the next parse could resume at p and turn gurem off.
    EXPECT_THROW(parse({"-i", "a", "-o", "b", "-zp"}), FatalError);
    EXPECT_TRUE(parse({"-i", "a", "-o", "b"}).gurem);
}

}  // namespace
