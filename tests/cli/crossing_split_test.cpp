// Least stack lengths of 0 or below let stacks' strands cross. Loop refinement must still
// split the sequences into segments and finish, and map the stacks it finds back into
// readable positions.
//
// The conserved stack 5-3,6-4 of two six-residue sequences ends before it starts: the
// aligner ends with status 0 and its stack list, within a memory cap that a split
// without end would soon pass.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/test_support.hpp"

namespace {

const char* const kFixture = ">a\nGCAUGC\n>b\nGCAUGC\n";

// Runs mireval -i BASE.fa -o BASE.stk with options in a fresh scratch directory (its path
// goes to dir) that holds the loop table and fasta as BASE.fa.
RunResult run_in_scratch(const std::string& name, const std::string& base, const std::string& fasta,
                         const std::vector<std::string>& options, long memory_limit_mb,
                         std::string& dir) {
    dir = make_scratch_dir(name);
    write_text(dir + "/loop", read_file(loop_table()));
    write_text(dir + "/" + base + ".fa", fasta);
    std::vector<std::string> args{"-i", base + ".fa", "-o", base + ".stk"};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(MIREVAL_BIN, args, dir, memory_limit_mb);
}

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CrossingSplit : public testing::TestWithParam<OptionCase> {};

TEST_P(CrossingSplit, EndsWithTheStackList) {
    const OptionCase& c = GetParam();
    ASSERT_FALSE(loop_table().empty()) << "no loop energy table found";
    std::string dir;
    RunResult r = run_in_scratch(std::string("crossing_split_") + c.name, "t", kFixture, c.options,
                                 1024, dir);

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("num_seq = 2\n", 0), 0u) << r.out;
    const std::string last = "min_mscore 2.400000 num_pair 1\nScore: 2.400000 num_pair 1\n";
    ASSERT_GE(r.out.size(), last.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
    EXPECT_EQ(read_file(dir + "/t.stk"), "> 5-3,6-4 \n> 5-3,6-4 \n");
}

const std::vector<OptionCase> kOptionCases = {
    {"LengthZero", {"-s", "0", "-n", "1"}},
    {"LengthZeroDefaultSeeds", {"-s", "0"}},
    {"NoBondsLengthMinusTwo", {"-h", "0", "-s", "-2", "-n", "1"}},
    {"LengthMinusOne", {"-s", "-1", "-n", "1"}},
    {"LengthZeroNegativeGapOpen", {"-s", "0", "-G", "-3", "-n", "1"}},
};

INSTANTIATE_TEST_SUITE_P(Options, CrossingSplit, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& i) { return i.param.name; });

// Loop refinement predicts with -S; at 0 or below, a stack of a partial sequence whose
// strands cross can reach one position before its first residue or after its last. Such
// a field maps back through the nearest segment, as it lies in the full sequence, and the
// stack list stays readable: no "Not found", no negative position.
struct RefineCase {
    const char* name;
    std::vector<std::string> options;
    std::string stk;
};
void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class CrossingRefinement : public testing::TestWithParam<RefineCase> {};

TEST_P(CrossingRefinement, FieldsOutsideThePartialSequenceMapBack) {
    const RefineCase& c = GetParam();
    ASSERT_FALSE(loop_table().empty()) << "no loop energy table found";
    // Sequence 1's partial sequence starts at its first residue, sequence 2's ends at its
    // last (17).
    std::string dir;
    RunResult r = run_in_scratch(std::string("crossing_refine_") + c.name, "s",
                                 ">s0\nCCCCAGGGGG\n>s1\n-CGGGGGGGGGGGG\n>s2\nGGGGGGCCCCCCCCCAU\n",
                                 c.options, 0, dir);

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Not found"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir + "/s.stk"), c.stk);
    RunResult q = run_program(QUILLET_BIN, {"-i", "s.stk", "-s", "s.fa", "-o", "s.db"}, dir);
    EXPECT_EQ(q.status, 0) << q.out;
}

const std::vector<RefineCase> kRefineCases = {
    {"BeforeTheFirstResidue",
     {"-n", "1", "-S", "-3", "-H", "-6", "-l", "0", "-L", "0", "-p"},
     "> 4-3,7-6 \n> 1-0,3-2 \n> 6-5,8-7 \n"},
    {"AfterTheLastResidue",
     {"-n", "1", "-S", "0", "-H", "-6", "-l", "0", "-L", "0"},
     "> 1-1,6-6 1-2,6-7 \n> 1-1,7-7 1-1,8-8 \n> 6-6,15-15 6-4,18-16 \n"},
};

INSTANTIATE_TEST_SUITE_P(Options, CrossingRefinement, testing::ValuesIn(kRefineCases),
                         [](const testing::TestParamInfo<RefineCase>& i) { return i.param.name; });

}  // namespace
