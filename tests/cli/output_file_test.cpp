// Both programs' output files: a failed run leaves an existing file as it was and no
// temporary file beside it; /dev/stdout is still written directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kTwo = ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n";
const std::string kTwoStacks = "> 1-4,9-12 \n> 1-4,9-12 \n";
const std::string kQuilletProgress = "num_seq = 2\nnum_seq = 2\ntot 2\n";

struct FailCase {
    const char* name;
    bool mireval;  // else quillet
    std::string seqs;
    std::string stk;   // quillet's in.stk
    std::string loop;  // mireval's loop; empty: the shipped table
    RunLimits limits;
    mode_t dir_mode;  // 0: the directory stays as it is
    std::string out;  // expected standard output; the status is 255
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

std::string long_pair(std::size_t length) {
    const std::string res(length, 'A');
    return ">a\n" + res + "\n>b\n" + res + "\n";
}

const std::vector<FailCase> kFailCases = {
    {"MirevalBadLoopLine", true, kTwo, "", "1 . 3.8\n", {}, 0, "Bad line in loop file: 1 . 3.8\n"},
    {"MirevalOneSequence",
     true,
     ">a\nGGGGAAAACCCC\n",
     "",
     "",
     {},
     0,
     "num_seq = 1\nInput must be more than 1 sequence\n"},
    {"QuilletNumberNotEqual",
     false,
     kTwo,
     kTwoStacks + "> *,* \n",
     "",
     {},
     0,
     "num_seq = 2\nnum_seq = 3\nNumber not equal\n"},
    {"QuilletBadEntry",
     false,
     kTwo,
     "> 1-4,9-x \n> 1-4,9-12 \n",
     "",
     {},
     0,
     "num_seq = 2\nBad stack entry 1-4,9-x in line 1.\n"},
    // Room for the progress lines, not for 40000 bytes of output.
    {"QuilletWriteFails",
     false,
     long_pair(10000),
     kTwoStacks,
     "",
     {8192, false},
     0,
     kQuilletProgress + "Cannot write out.txt.\n"},
    // The directory takes no new file and the old one is read-only to the run.
    {"QuilletUnwritableDirectory",
     false,
     kTwo,
     kTwoStacks,
     "",
     {0, true},
     0555,
     kQuilletProgress + "Cannot open out.txt.\n"},
};

class FailedRun : public testing::TestWithParam<FailCase> {};

TEST_P(FailedRun, KeepsOldOutputAndLeavesNoTemporary) {
    const FailCase& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("output_file_") + c.name);
    write_text(dir + "/seqs.fa", c.seqs);
    std::vector<std::string> args;
    if (c.mireval) {
        write_text(dir + "/loop", c.loop.empty() ? read_file(loop_table()) : c.loop);
        args = {"-i", "seqs.fa", "-o", "out.txt"};
    } else {
        write_text(dir + "/in.stk", c.stk);
        args = {"-i", "in.stk", "-s", "seqs.fa", "-o", "out.txt"};
    }
    write_text(dir + "/out.txt", "old\n");
    if (c.dir_mode) {
        ASSERT_EQ(chmod((dir + "/out.txt").c_str(), 0444), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    }
    const std::vector<std::string> before = list_dir(dir);

    RunResult r = run_program_limited(c.mireval ? MIREVAL_BIN : QUILLET_BIN, args, dir, c.limits);
    if (c.dir_mode) chmod(dir.c_str(), 0755);

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(dir + "/out.txt"), "old\n");
    EXPECT_EQ(list_dir(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedRun, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase>& i) { return i.param.name; });

// A file the run may write, in a directory where it may not create the temporary file,
// is written in place as before.
TEST(OutputFile, WritableFileInUnwritableDirectoryIsWrittenInPlace) {
    const std::string dir = make_scratch_dir("output_file_in_place");
    write_text(dir + "/seqs.fa", kTwo);
    write_text(dir + "/in.stk", kTwoStacks);
    write_text(dir + "/out.txt", "old\n");
    ASSERT_EQ(chmod((dir + "/out.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    RunResult r = run_program_limited(
        QUILLET_BIN, {"-i", "in.stk", "-s", "seqs.fa", "-o", "out.txt"}, dir, RunLimits{0, true});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir + "/out.txt"),
              "GGGGAAAACCCC\n((((....))))\nGGGGAAAACCCC\n((((....))))\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.stk", "out.txt", "seqs.fa"}));
}

// Standard output a pipe: the output goes down the same pipe (quillet's progress lines,
// still buffered, follow it at exit; mireval flushes its own first).
TEST(OutputFile, DevStdoutIsWrittenDirectly) {
    const std::string dir = make_scratch_dir("output_file_dev_stdout");
    write_text(dir + "/seqs.fa", kTwo);
    write_text(dir + "/in.stk", kTwoStacks);
    write_text(dir + "/loop", read_file(loop_table()));
    const std::string piped = " -o /dev/stdout | cat";
    RunResult q = run_program(
        "/bin/sh", {"-c", std::string("'") + QUILLET_BIN + "' -i in.stk -s seqs.fa" + piped}, dir);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "GGGGAAAACCCC\n((((....))))\nGGGGAAAACCCC\n((((....))))\n" + kQuilletProgress);
    RunResult m = run_program("/bin/sh",
                              {"-c", std::string("'") + MIREVAL_BIN + "' -i seqs.fa" + piped}, dir);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, "num_seq = 2\n0 # stacks: 1\n1 # stacks: 1\nmin_mscore 6.408000 num_pair 1\n" +
                         kTwoStacks + "Score: 6.408000 num_pair 1\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.stk", "loop", "seqs.fa"}));
}

}  // namespace
