// The aligner's output does not depend on the number of threads: runs with one thread and
// with many give the same standard output, stack list file and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

struct ThreadCase {
    const char* name;
    const char* family;  // under the source tree
    std::vector<std::string> options;
};

// Families whose alignments have several nesting levels, and several seed pairs and
// columns aligned at once; option sets that change the stacks and the band.
const ThreadCase kCases[] = {
    {"tRNA", "examples/tRNA.fa", {}},
    {"tRNAWithBulges", "examples/tRNA.fa", {"-g", "2", "-n", "20"}},
    {"tRNANarrowBand", "examples/tRNA.fa", {"-b", "4", "-p"}},
    {"Vault", "tests/data/families/Vault.fa", {"-n", "30"}},
    {"VaultShortStacks", "tests/data/families/Vault.fa", {"-s", "3", "-h", "6", "-n", "5"}},
    {"U1", "tests/data/families/U1.fa", {"-n", "4"}},
};

class Threads : public testing::TestWithParam<ThreadCase> {};

TEST_P(Threads, OneThreadAndManyGiveTheSameOutput) {
    const ThreadCase& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("threads_") + c.name);
    fs::copy_file(std::string(SOURCE_DIR) + "/examples/loop", dir + "/loop");
    fs::copy_file(std::string(SOURCE_DIR) + "/" + c.family, dir + "/seqs.fa");
    auto run = [&](const std::vector<std::string>& threads, const std::string& out) {
        std::vector<std::string> args = {"-i", "seqs.fa", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), threads.begin(), threads.end());
        return run_program(MIREVAL_BIN, args, dir);
    };
    const RunResult one = run({"-t", "1"}, "one.stk");
    ASSERT_EQ(one.status, 0) << one.out;
    // More threads than cores, and values that mean every core, run on every core.
    for (const std::vector<std::string>& threads :
         {std::vector<std::string>{"-t", "3"}, std::vector<std::string>{"-t", "16"},
          std::vector<std::string>{}, std::vector<std::string>{"-t", "0"},
          std::vector<std::string>{"-t", "-2"}, std::vector<std::string>{"-t", "2147483647"}}) {
        const RunResult many = run(threads, "many.stk");
        const std::string label = threads.empty() ? "default" : threads[1];
        EXPECT_EQ(many.status, one.status) << label;
        EXPECT_EQ(many.out, one.out) << label;
        EXPECT_EQ(read_file(dir + "/many.stk"), read_file(dir + "/one.stk")) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Threads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ThreadCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
