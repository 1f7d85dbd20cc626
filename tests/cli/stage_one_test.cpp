// The aligner's first stage as a user sees it: loading "loop" and the sequences, and one
// progress line per sequence with its number of candidate stacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

const std::string kExampleLoop = std::string(SOURCE_DIR) + "/examples/loop";

// A scratch directory holding the given "loop" text (or the example table when null) and,
// when seqs is not null, the sequence file seqs.fa.
std::string setup(const std::string& name, const char* seqs, const char* loop = nullptr,
                  bool with_loop = true) {
    const std::string dir = make_scratch_dir("stage_one_" + name);
    if (with_loop) {
        if (loop)
            write_text(dir + "/loop", loop);
        else
            std::filesystem::copy_file(kExampleLoop, dir + "/loop");
    }
    if (seqs) write_text(dir + "/seqs.fa", seqs);
    return dir;
}

// Runs that end in stage one with a message and status 255, writing no stack list file.
struct StopRun {
    const char* name;
    const char* seqs;  // null: no sequence file
    const char* loop;  // null: the example table
    bool with_loop;
    const char* out;
};

const std::vector<StopRun> kStopRuns = {
    {"NoLoopNorSequences", nullptr, nullptr, false, "Cannot open loop.\n"},
    {"NoLoop", ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n", nullptr, false, "Cannot open loop.\n"},
    {"NoSequenceFile", nullptr, nullptr, true, "Cannot open seqs.fa.\n"},
    {"OneSequence", ">a\nGGGGAAAACCCC\n", nullptr, true,
     "num_seq = 1\nInput must be more than 1 sequence\n"},
    {"NoHeaderLine", "GGGGAAAACCCC\nGGGGAAAACCCC\n", nullptr, true,
     "num_seq = 0\nInput must be more than 1 sequence\n"},
    {"EmptySequenceFile", "", nullptr, true, "num_seq = 0\nInput must be more than 1 sequence\n"},
    // The loop file is checked before the sequence file is opened.
    {"BadLoopLineBeforeMissingSequences", nullptr, "# t\n1\t.\t3.8\t.\n2\t.\t2.8\n", true,
     "Bad line in loop file: 2\t.\t2.8\n"},
    {"BadLoopLineWithSequences", ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n", "0 1 2 3\r\n", true,
     "Bad line in loop file: 0 1 2 3\n"},
    {"LoopWithoutData", nullptr, "# nothing\nSIZE INTERIOR BULGE HAIRPIN\n\n", true,
     "No data in loop file.\n"},
};

class StageOneStop : public testing::TestWithParam<StopRun> {};

TEST_P(StageOneStop, PrintsMessageAndExits255) {
    const StopRun& c = GetParam();
    const std::string dir = setup(c.name, c.seqs, c.loop, c.with_loop);
    RunResult r = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk", "-n", "1"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(file_exists(dir + "/out.stk"));
}

INSTANTIATE_TEST_SUITE_P(Runs, StageOneStop, testing::ValuesIn(kStopRuns),
                         [](const testing::TestParamInfo<StopRun>& i) { return i.param.name; });

// Runs that pass stage one: its progress lines open standard output and the run goes on.
struct ProgressRun {
    const char* name;
    const char* seqs;
    std::vector<std::string> options;
    const char* head;  // the first lines of standard output
};

const std::vector<ProgressRun> kProgressRuns = {
    {"SequenceWithoutStacks",
     ">a\nGGGGAAAACCCC\n>b\nAAAAAAAAAA\n>c\nGGGGAAAACCCC\n",
     {},
     "num_seq = 3\n0 # stacks: 1\n1 # stacks: 0\n2 # stacks: 1\n"},
    {"NoSequenceHasStacks",
     ">a\nAAAA\n>b\nCCCC\n",
     {},
     "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\n"},
    {"ThreeStacks",
     ">a\nGGGGAAAACCCCUUGCAGCAAAAGCUGCAA\n>b\nGGGGAAAACCCC\n",
     {},
     "num_seq = 2\n0 # stacks: 3\n1 # stacks: 1\n"},
    // Stage one predicts with -g, -h, -s and -p, not with the relaxed thresholds.
    {"MinSlOption",
     ">a\nGGGAAAACCC\n>b\nGGGAAAACCC\n",
     {"-s", "3"},
     "num_seq = 2\n0 # stacks: 1\n1 # stacks: 1\n"},
    {"RelaxedThresholdsNotUsed",
     ">a\nGGGAAAACCC\n>b\nGGGAAAACCC\n",
     {"-Y", "3", "-S", "3"},
     "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\n"},
    {"MinHbOption",
     ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n",
     {"-h", "13"},
     "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\n"},
    {"KeepWobbles",
     ">a\nGUGUAAAAGCGC\n>b\nGUGUAAAAGCGC\n",
     {"-p"},
     "num_seq = 2\n0 # stacks: 1\n1 # stacks: 1\n"},
    {"TrimWobbles",
     ">a\nGUGUAAAAGCGC\n>b\nGUGUAAAAGCGC\n",
     {},
     "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\n"},
    {"MaxGapOption",
     ">a\nGGGAGGAAAACCCCC\n>b\nGGGAGGAAAACCCCC\n",
     {"-g", "1"},
     "num_seq = 2\n0 # stacks: 2\n1 # stacks: 2\n"},
    {"NoGapByDefault",
     ">a\nGGGAGGAAAACCCCC\n>b\nGGGAGGAAAACCCCC\n",
     {},
     "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\n"},
};

class StageOneProgress : public testing::TestWithParam<ProgressRun> {};

TEST_P(StageOneProgress, ReportsStackCountsAndGoesOn) {
    const ProgressRun& c = GetParam();
    const std::string dir = setup(c.name, c.seqs);
    std::vector<std::string> args = {"-i", "seqs.fa", "-o", "out.stk", "-n", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run_program(MIREVAL_BIN, args, dir);
    EXPECT_EQ(r.out.substr(0, std::string(c.head).size()), c.head) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(file_exists(dir + "/out.stk"));
    // The run carries on past stage one to its final line.
    EXPECT_NE(r.out.find("\nScore: "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, StageOneProgress, testing::ValuesIn(kProgressRuns),
                         [](const testing::TestParamInfo<ProgressRun>& i) { return i.param.name; });

TEST(StageOne, SameInputSameOutput) {
    const char* seqs =
        ">a\nGGGGAAAACCCCUUGCAGCAAAAGCUGCAA\n>b\nGGGGAAAACCCCUUGCAGCAAAAGCUGC\n"
        ">c\nAGGGGAAAACCCCAUGCAGCAAAAGCUGCA\n";
    const std::string one = setup("same_1", seqs), two = setup("same_2", seqs);
    RunResult a = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk", "-n", "3"}, one);
    RunResult b = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk", "-n", "3"}, two);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(one + "/out.stk"), read_file(two + "/out.stk"));
}

}  // namespace
