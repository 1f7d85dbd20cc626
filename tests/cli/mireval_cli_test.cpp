// The built aligner's usage stops and its messages for files it cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/mireval_usage.hpp"
#include "support/test_support.hpp"

namespace {

struct UsageRun {
    const char* name;
    std::vector<std::string> args;
    // Passed to mireval_usage() to choose the expected text.
    bool bad_option;
    bool parser_diagnostic;  // getopt's own line on standard error
};

// The -z row also gives both required options, so only the unknown option can cause the stop. The
// last row ends right after -o, which leaves that option without its argument.
const std::vector<UsageRun> kUsageRuns = {
    {"NoArguments", {}, false, false},
    {"InputWithoutOutput", {"-i", "seqs.fa"}, false, false},
    {"UnknownOptionWithInputAndOutput", {"-z", "-i", "seqs.fa", "-o", "out.stk"}, true, true},
    {"MissingOptionArgument", {"-i", "seqs.fa", "-o"}, true, true},
};

class MirevalUsage : public testing::TestWithParam<UsageRun> {};

TEST_P(MirevalUsage, PrintsUsageAndExits255) {
    const UsageRun& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("mireval_usage_") + c.name);
    RunResult r = run_program(MIREVAL_BIN, c.args, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, mireval_usage(c.bad_option));
    // Only the presence of a diagnostic is compared, since its wording belongs to getopt.
    EXPECT_EQ(!r.err.empty(), c.parser_diagnostic) << r.err;
    EXPECT_FALSE(file_exists(dir + "/out.stk"));
}

INSTANTIATE_TEST_SUITE_P(Runs, MirevalUsage, testing::ValuesIn(kUsageRuns),
                         [](const testing::TestParamInfo<UsageRun>& i) { return i.param.name; });

// The sequences are well formed and the directory has no "loop", so the table is what stops the
// run. This also relies on the built program finding no installed table.
TEST(MirevalFiles, MissingLoopFileCannotBeOpened) {
    const std::string dir = make_scratch_dir("mireval_no_loop");
    write_text(dir + "/seqs.fa", ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n");
    RunResult r = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open loop.\n");
    EXPECT_FALSE(file_exists(dir + "/out.stk"));
}

TEST(MirevalFiles, MissingSequenceFileCannotBeOpened) {
    const std::string loop = loop_table();
    // An empty path means no table was found; stopping here gives a clear message before copy_file
    // would throw on it.
    ASSERT_FALSE(loop.empty()) << "no loop energy table found";
    const std::string dir = make_scratch_dir("mireval_no_sequences");
    // With a table in place the run gets past that step, and the message must then name the file
    // given to -i.
    std::filesystem::copy_file(loop, dir + "/loop");
    RunResult r = run_program(MIREVAL_BIN, {"-i", "missing.fa", "-o", "out.stk"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open missing.fa.\n");
    EXPECT_FALSE(file_exists(dir + "/out.stk"));
}

}  // namespace
