// Where the aligner finds its loop energy table: -e FILE, else "loop" in the working
// directory, else the table installed with the program.
#include "support/loop_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The data line gives a size and two more fields where the header names four columns. The tests
// that feed it to the aligner expect this line, and not the header, to be quoted in the message.
const char* const kBadLoop = "# size interior bulge hairpin\n1 . 3.8\n";

// The sequences and the result of a plain run with the shipped table as "loop".
struct Reference {
    std::string seqs;
    RunResult run;
    std::string stk;
};

// The aligner runs on the first call only, and the static object hands the same result to later
// calls in the process. The first call must come from inside a running test or its SetUp, because
// current_test_info() is null elsewhere and the directory name is built from it.
const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        r.seqs = read_file(std::string(SOURCE_DIR) + "/examples/tRNA.fa");
        // One directory per test: ctest runs the tests of this file at the same time.
        const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
        const std::string dir = make_scratch_dir(std::string("loop_table_reference_") +
                                                 t->test_suite_name() + "_" + t->name());
        write_text(dir + "/seqs.fa", r.seqs);
        // Without an overwrite option copy_file throws when the target exists, so this needs a
        // scratch directory that holds no "loop" yet.
        fs::copy_file(loop_table(), dir + "/loop");
        r.run = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "out.stk"}, dir);
        r.stk = read_file(dir + "/out.stk");
        return r;
    }();
    return ref;
}

// The reference run must itself have succeeded, otherwise two runs failing in the same way would
// compare as equal. A failed ASSERT leaves only this function, so the calling test carries on
// after it.
void expect_reference_run(const RunResult& r, const std::string& dir) {
    ASSERT_EQ(reference().run.status, 0) << reference().run.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, reference().run.out);
    EXPECT_EQ(read_file(dir + "/out.stk"), reference().stk);
}

struct OptionCase {
    // Serves both as the test instance's name and as the end of its scratch directory, so it must
    // be unique and hold only letters, digits or underscores.
    const char* name;
    const char* cwd_loop;  // "loop" in the working directory: nullptr none, "" the good one
    const char* e_file;    // what tables/t.loop holds: nullptr none, "" the good one
    std::vector<std::string> extra;
    const char* message;  // nullptr: the reference run
};

// Each row sets the working directory's table against the one given by -e, so that reading the
// wrong one shows. OverridesWorkingDirectory puts a bad "loop" there and still expects success;
// MissingFile, BadLine and NoData put a good one there and still expect the error, which rules out
// falling back to it. For BlankName the message shows the name without its blank.
const std::vector<OptionCase> kOptionCases = {
    {"GoodTable", nullptr, "", {"-e", "tables/t.loop"}, nullptr},
    {"OverridesWorkingDirectory", kBadLoop, "", {"-e", "tables/t.loop"}, nullptr},
    {"LastOccurrenceCounts", nullptr, "", {"-e", "nope", "-e", "tables/t.loop"}, nullptr},
    {"AttachedArgument", nullptr, "", {"-etables/t.loop"}, nullptr},
    {"MissingFile", "", nullptr, {"-e", "tables/nope.loop"}, "Cannot open tables/nope.loop.\n"},
    {"BadLine", "", kBadLoop, {"-e", "tables/t.loop"}, "Bad line in loop file: 1 . 3.8\n"},
    {"NoData", "", "# nothing\n", {"-e", "tables/t.loop"}, "No data in loop file.\n"},
    {"BlankName", "", "", {"-e", " "}, "Cannot open .\n"},
};

class LoopOption : public testing::TestWithParam<OptionCase> {};

TEST_P(LoopOption, ReadsTheNamedTable) {
    const OptionCase& c = GetParam();
    const std::string good = read_file(loop_table());
    const std::string dir = make_scratch_dir(std::string("loop_option_") + c.name);
    write_text(dir + "/seqs.fa", reference().seqs);
    fs::create_directory(dir + "/tables");
    // The pointer is tested before it is dereferenced: null writes no file, so absence stays
    // distinct from the empty string, which selects the good table.
    if (c.cwd_loop) write_text(dir + "/loop", *c.cwd_loop ? c.cwd_loop : good);
    if (c.e_file) write_text(dir + "/tables/t.loop", *c.e_file ? c.e_file : good);
    std::vector<std::string> args = {"-i", "seqs.fa", "-o", "out.stk"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_program(MIREVAL_BIN, args, dir);
    if (!c.message) {
        expect_reference_run(r, dir);
    } else {
        EXPECT_EQ(r.status, 255);
        // The comparison covers the whole output, so even a "num_seq" line ahead of the message
        // would fail it.
        EXPECT_EQ(r.out, c.message);  // before the sequence file is read
        EXPECT_FALSE(file_exists(dir + "/out.stk"));
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, LoopOption, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& i) { return i.param.name; });

// The programs installed with cmake --install into a prefix of the test's own.
class InstalledTable : public testing::Test {
   protected:
    // Each test installs afresh because some of them move the prefix or delete its table. The work
    // directory gets sequences but no "loop", which leaves the installed table as the one to find.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = make_scratch_dir("installed_table_" + name);
        prefix_ = root_ + "/prefix";
        RunResult install =
            run_program(CMAKE_BIN, {"--install", BUILD_DIR, "--prefix", prefix_}, root_);
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        ASSERT_TRUE(file_exists(prefix_ + "/bin/mireval"));
        ASSERT_TRUE(file_exists(prefix_ + "/share/mireval/loop"));
        work_ = root_ + "/work";
        fs::create_directory(work_);
        write_text(work_ + "/seqs.fa", reference().seqs);
    }
    // Takes the prefix as an argument so that a moved installation can be run too; the working
    // directory, and so out.stk, stays in work_ either way.
    RunResult run(const std::string& prefix) {
        return run_program(prefix + "/bin/mireval", {"-i", "seqs.fa", "-o", "out.stk"}, work_);
    }

    std::string root_, prefix_, work_;
};

TEST_F(InstalledTable, UsedWhenWorkingDirectoryHasNoLoop) {
    expect_reference_run(run(prefix_), work_);
}

TEST_F(InstalledTable, FoundAfterTheInstallationMoved) {
    const std::string moved = root_ + "/elsewhere/opt";
    fs::create_directories(moved);
    // The program ends up at elsewhere/opt/mireval/bin/mireval with its table under
    // elsewhere/opt/mireval/share/mireval. The old prefix is gone, so a path fixed at install time
    // would no longer lead to the table. Both places lie under root_.
    fs::rename(prefix_, moved + "/mireval");
    expect_reference_run(run(moved + "/mireval"), work_);
}

TEST_F(InstalledTable, WorkingDirectoryLoopComesFirst) {
    // The good installed table is still in place, so a run that preferred it, or fell back to it
    // after the bad line, would end with status 0.
    write_text(work_ + "/loop", kBadLoop);
    RunResult r = run(prefix_);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Bad line in loop file: 1 . 3.8\n");
}

TEST_F(InstalledTable, NeitherTableCannotOpenLoop) {
    fs::remove(prefix_ + "/share/mireval/loop");
    RunResult r = run(prefix_);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open loop.\n");
    EXPECT_FALSE(file_exists(work_ + "/out.stk"));
}

}  // namespace
