// Least stack lengths of 0 or below let stacks' strands cross; the conserved stack
// 5-3,6-4 of two six-residue sequences then ends before it starts. Loop refinement must
// still split the sequences into segments and finish: the aligner ends with status 0 and
// its stack list, within a memory cap that a split without end would soon pass.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/test_support.hpp"

namespace {

const char* const kFixture = ">a\nGCAUGC\n>b\nGCAUGC\n";

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CrossingSplit : public testing::TestWithParam<OptionCase> {};

TEST_P(CrossingSplit, EndsWithTheStackList) {
    const OptionCase& c = GetParam();
    const std::string loop = loop_table();
    ASSERT_FALSE(loop.empty()) << "no loop energy table found";
    const std::string dir = make_scratch_dir(std::string("crossing_split_") + c.name);
    write_text(dir + "/loop", read_file(loop));
    write_text(dir + "/t.fa", kFixture);
    std::vector<std::string> args{"-i", "t.fa", "-o", "t.stk"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult r = run_program(MIREVAL_BIN, args, dir, 1024);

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

}  // namespace
