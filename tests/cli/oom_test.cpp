// A sequence far too long for the prediction tables ends with the out-of-memory message.
// The address sanitizer aborts on such requests instead of failing them, so this file
// is its own test label and sanitizer runs leave it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/loop_table.hpp"
#include "support/mireval_usage.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(OutOfMemory, HugeSequenceEndsWithFiveLinesAndStatus255) {
    const std::string loop = loop_table();
    ASSERT_FALSE(loop.empty()) << "no loop energy table found";
    const std::string dir = make_scratch_dir("oom_huge_sequence");
    fs::copy_file(loop, dir + "/loop");

    std::mt19937 gen(7);
    std::string huge(3000000, 'A');
    for (char& c : huge) c = "ACGU"[gen() % 4];
    write_text(dir + "/seqs.fa", ">short\nGGGGAAAACCCCUUUUGGGG\n>huge\n" + huge + "\n");

    RunResult r = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk"}, dir);
    EXPECT_EQ(r.status, 255);
    const std::string tail = kExpectedOutOfMemory;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Ran out of memory."), r.out.size() - tail.size()) << r.out;
    EXPECT_EQ(r.out.rfind("num_seq = 2\n", 0), 0u) << r.out;
    EXPECT_FALSE(file_exists(dir + "/out.stk"));
}

}  // namespace
