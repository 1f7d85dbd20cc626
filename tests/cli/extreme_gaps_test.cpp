// Gap penalties at the ends of the int range: every score of the sequence alignments, the
// stretch scores and the flanking loop scores is computed in 64 bits, so such a run ends
// with status 0 and a well-formed stack list, never with an overflow (which the
// undefined-behaviour sanitizer turns into a failed run).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

struct GapCase {
    const char* name;
    std::vector<std::string> options;
};

const GapCase kCases[] = {
    {"LargestOpening", {"-G", "2147483647"}},
    {"LargestExtension", {"-H", "2147483647"}},
    {"SmallestOpening", {"-G", "-2147483648"}},
    {"BothLargest", {"-G", "2147483647", "-H", "2147483647"}},
    {"LargeNegativeExtension", {"-G", "0", "-H", "-2147483648"}},
};

class ExtremeGaps : public testing::TestWithParam<GapCase> {};

TEST_P(ExtremeGaps, RunEndsWithOneLinePerSequence) {
    const GapCase& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("extreme_gaps_") + c.name);
    write_text(dir + "/loop", read_file(std::string(SOURCE_DIR) + "/examples/loop"));
    // The first four tRNAs of the example.
    std::istringstream in(read_file(std::string(SOURCE_DIR) + "/examples/tRNA.fa"));
    std::string line, seqs;
    for (int headers = 0; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>' && ++headers > 4) break;
        seqs += line + "\n";
    }
    write_text(dir + "/t.fa", seqs);
    std::vector<std::string> args{"-i", "t.fa", "-o", "t.stk", "-n", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const RunResult r = run_program(MIREVAL_BIN, args, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stk = read_file(dir + "/t.stk");
    int lines = 0;
    for (char ch : stk) lines += ch == '\n';
    EXPECT_EQ(lines, 4) << stk;
    EXPECT_NE(r.out.find("Score: "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Penalties, ExtremeGaps, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GapCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
