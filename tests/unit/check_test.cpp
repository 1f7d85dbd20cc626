// Checked opening and allocation, and the boundary that turns failures into messages.
#include "common/check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "support/expect_fatal.hpp"
#include "support/mireval_usage.hpp"
#include "support/test_support.hpp"

namespace {

// Compares byte by byte and stops at the first non-zero one; with n = 0 it returns true without
// reading p.
bool all_zero(const void* p, std::size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; ++k)
        if (b[k] != 0) return false;
    return true;
}

// Prints before throwing, so that a test can check that earlier output comes ahead of the error
// text. No status is given here, and the test expects 255.
int throw_fatal(int, char**) {
    std::fputs("partial progress\n", stdout);
    throw FatalError("Not found\n");
}
int throw_fatal_status0(int, char**) { throw FatalError("stop\n", 0); }
int throw_bad_alloc(int, char**) { throw std::bad_alloc(); }
// Standard containers throw this when asked for more than max_size() elements, so it stands for an
// allocation failure beside std::bad_alloc.
int throw_length_error(int, char**) { throw std::length_error("vector"); }
int return_zero(int, char**) {
    std::fputs("done\n", stdout);
    return 0;
}

struct Outcome {
    int status;
    std::string out;
};

// Runs a body through guarded_main and captures what it prints on standard output.
Outcome guarded(int (*body)(int, char**)) {
    testing::internal::CaptureStdout();
    // The body has to finish before the captured text is fetched, because fetching it also ends
    // the capture.
    int status = guarded_main(body, 0, nullptr);
    return {status, testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(Ckalloc, ZeroBytesReturnsWithoutError) {
    void* p = nullptr;
    EXPECT_NO_THROW(p = ckalloc(0));
    // Freeing null does nothing, so the test accepts either a null pointer or a block for zero
    // bytes.
    std::free(p);
}

TEST(Ckalloc, BlocksReadAsZero) {
    for (std::size_t n : {1u, 7u, 4096u, 1u << 20}) {
        void* p = ckalloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_zero(p, n)) << n << " bytes";
        std::free(p);
    }
}

TEST(Ckalloc, ImpossibleRequestThrowsOutOfMemoryText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on impossible requests instead of failing them";
#else
    expect_fatal([] { std::free(ckalloc(SIZE_MAX / 2)); }, kExpectedOutOfMemory);
#endif
}

TEST(Ckrealloc, KeepsContentWhenGrowing) {
    char* p = static_cast<char*>(ckalloc(4));
    std::memcpy(p, "abcd", 4);
    // The block may move, so p is replaced by the result and the old pointer is not used again.
    // Only the 4 bytes written before growing are compared.
    p = static_cast<char*>(ckrealloc(p, 1000, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    std::free(p);
}

TEST(CheckFits, RejectsTablesLargerThanMemoryOnly) {
    // The byte count, about twice SIZE_MAX, does not fit in size_t, so a plain product would wrap.
    EXPECT_THROW(check_fits(SIZE_MAX / 4, 8), std::bad_alloc);
    // 9e12 elements of 4 bytes are 36 TB, which a 64-bit size_t can hold, so this must fail on the
    // memory limit and not on overflow. The size_t operand keeps the product out of int
    // arithmetic.
    EXPECT_THROW(check_fits(std::size_t{3000000} * 3000000, 4), std::bad_alloc);
    EXPECT_NO_THROW(check_fits(1000 * 1000, 8));
    // Elements of size 0 need no bytes whatever the count, so even SIZE_MAX of them fit.
    EXPECT_NO_THROW(check_fits(SIZE_MAX, 0));
}

TEST(Ckopen, MissingFileThrowsCannotOpen) {
    const std::string path = make_scratch_dir("ckopen_missing") + "/no_such_file";
    expect_fatal([&] { ckopen(path, "r"); }, "Cannot open " + path + ".\n");
}

TEST(Ckopen, EmptyNameThrowsCannotOpen) {
    expect_fatal([] { ckopen("", "r"); }, "Cannot open .\n");
}

TEST(Ckopen, OpensExistingFileForReadingAndWriting) {
    const std::string path = make_scratch_dir("ckopen_existing") + "/f.txt";
    {
        // The inner scope closes w before the file is reopened, so the buffered text is on file
        // when r reads it.
        File w = ckopen(path, "w");
        std::fputs("xyz\n", w.get());
    }
    File r = ckopen(path, "r");
    char buf[8] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, r.get()), nullptr);
    EXPECT_STREQ(buf, "xyz\n");
}

TEST(WriteFile, WritesTextAndReportsUncreatableFile) {
    const std::string dir = make_scratch_dir("write_file");
    write_file(dir + "/out.stk", "> 1-2,5-6 \n");
    EXPECT_EQ(read_file(dir + "/out.stk"), "> 1-2,5-6 \n");
    // The parent directory does not exist, so opening for writing fails.
    const std::string bad = dir + "/missing_dir/out.stk";
    expect_fatal([&] { write_file(bad, "x"); }, "Cannot open " + bad + ".\n");
    EXPECT_FALSE(file_exists(bad));
}

TEST(GuardedMain, FatalErrorPrintsItsTextAfterEarlierOutput) {
    Outcome r = guarded(throw_fatal);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "partial progress\nNot found\n");
}

TEST(GuardedMain, FatalErrorKeepsItsOwnStatus) {
    Outcome r = guarded(throw_fatal_status0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stop\n");
}

TEST(GuardedMain, AllocationFailuresPrintOutOfMemoryText) {
    for (auto body : {throw_bad_alloc, throw_length_error}) {
        Outcome r = guarded(body);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kExpectedOutOfMemory);
    }
}

TEST(GuardedMain, NormalReturnPassesStatusThrough) {
    Outcome r = guarded(return_zero);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
}
