// The Snakemake workflow on the example families: its summary table, outputs equal to
// direct runs of the programs, and a rerun after a failed family.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Snakemake is installed by .ci/run; elsewhere the tests are skipped without it.
std::string snakemake_path() {
    // The first directory with an executable snakemake wins, so a copy in /usr/bin hides one in
    // /usr/local/bin. PATH is not consulted: an installation anywhere else counts as missing.
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/snakemake";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

const std::string kExamples = std::string(SOURCE_DIR) + "/examples/families";
// Passed with -e in the direct runs, which therefore need no copy of the table in their working
// directory.
const std::string kLoop = std::string(SOURCE_DIR) + "/examples/loop";

// Runs the workflow with two cores in dir on the families of families_dir, with the
// programs of this build.
RunResult run_workflow(const std::string& dir, const std::string& families_dir,
                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-s",
                                     std::string(SOURCE_DIR) + "/workflow/Snakefile",
                                     "-c",
                                     "2",
                                     "--directory",
                                     dir,
                                     "--config",
                                     std::string("mireval=") + MIREVAL_BIN,
                                     std::string("quillet=") + QUILLET_BIN,
                                     "families_dir=" + families_dir};
    // The extra arguments land right after the --config list, which takes any number of key=value
    // words. They must therefore begin with an option such as --keep-going; a bare word would be
    // read as one more config entry.
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(snakemake_path(), args, dir);
}

// Splits the file into rows of cells with no quoting or escapes. An empty cell between tabs is
// kept, but one after the final tab is dropped: "a\t\tb" gives three cells and "a\t" gives one. An
// empty line gives a row without cells.
std::vector<std::vector<std::string>> read_tsv(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cols(line);
        std::string cell;
        while (std::getline(cols, cell, '\t')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// Names come back in the order of list_dir, and the summary test matches them to table rows by
// position. The size check leaves out a file called just ".fa", which would give an empty family
// name.
std::vector<std::string> families_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& f : list_dir(dir))
        if (f.size() > 3 && f.substr(f.size() - 3) == ".fa")
            names.push_back(f.substr(0, f.size() - 3));
    return names;
}

// Gives each test a scratch directory named after it, so the results of one test cannot make
// Snakemake treat another's as up to date.
class Workflow : public testing::Test {
   protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so run_workflow is
        // not reached without a program to start.
        if (snakemake_path().empty()) GTEST_SKIP() << "snakemake is not installed";
        dir_ = make_scratch_dir(std::string("workflow_") +
                                testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string dir_;
};

TEST_F(Workflow, ExampleFamiliesGiveSummaryAndDirectRunOutputs) {
    const std::vector<std::string> families = families_in(kExamples);
    ASSERT_GE(families.size(), 2u);
    RunResult r = run_workflow(dir_, kExamples);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const auto rows = read_tsv(dir_ + "/results/summary.tsv");
    // One header row plus one row per family. This has to be an assertion that stops the test,
    // since the loops below index rows[i + 1].
    ASSERT_EQ(rows.size(), families.size() + 1);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"family", "sequences", "mean_length", "conserved_stacks",
                                        "score", "wall_time_s", "peak_memory_mb"}));
    for (std::size_t i = 0; i < families.size(); ++i) {
        const std::vector<std::string>& row = rows[i + 1];
        ASSERT_EQ(row.size(), rows[0].size());
        EXPECT_EQ(row[0], families[i]);
        EXPECT_EQ(row[1], "5") << families[i];
        EXPECT_GT(std::stod(row[2]), 0.0) << families[i];
        EXPECT_GT(std::stoi(row[3]), 0) << families[i];
    }

    // Each family's files, against the programs run by hand with the same options.
    for (std::size_t i = 0; i < families.size(); ++i) {
        const std::string& f = families[i];
        const std::string out = dir_ + "/results/" + f;
        const std::string direct = dir_ + "/direct/" + f;
        // Kept apart from results/, so both sets of files exist side by side under the same names.
        fs::create_directories(direct);
        const std::string seqs = kExamples + "/" + f + ".fa";
        // The same file names as the workflow's, which the Stockholm header names.
        RunResult m = run_program(MIREVAL_BIN, {"-i", seqs, "-o", f + ".stk", "-e", kLoop}, direct);
        ASSERT_EQ(m.status, 0) << m.out;
        EXPECT_EQ(read_file(out + "/mireval.log"), m.out) << f;
        EXPECT_EQ(read_file(out + "/" + f + ".stk"), read_file(direct + "/" + f + ".stk")) << f;
        // The summary's score and stack count are those of the last progress line.
        const std::string last = m.out.substr(m.out.rfind("Score: "));
        // The log line has the score first and the table has the stack count first, hence column 4
        // before column 3. The comparison is on text: a row with score 12.5 and 7 stacks needs
        // exactly "Score: 12.5 num_pair 7" as the end of the log.
        EXPECT_EQ(last, "Score: " + rows[i + 1][4] + " num_pair " + rows[i + 1][3] + "\n");
        // Every format of the default configuration, by its file name extension.
        for (const auto& [format, ext] : {std::pair<std::string, std::string>{"plain", "db"},
                                          {"vienna", "vienna"},
                                          {"stockholm", "sto"},
                                          {"svg", "svg"}}) {
            std::vector<std::string> args = {"-i", f + ".stk", "-s", seqs, "-o", f + "." + ext};
            // Plain runs without -f, which also checks that it is the default format.
            if (format != "plain") args.insert(args.begin(), {"-f", format});
            RunResult q = run_program(QUILLET_BIN, args, direct);
            ASSERT_EQ(q.status, 0) << q.out;
            EXPECT_EQ(read_file(out + "/quillet-" + ext + ".log"), q.out) << f << " " << format;
            EXPECT_EQ(read_file(out + "/" + f + "." + ext), read_file(direct + "/" + f + "." + ext))
                << f << " " << format;
        }
    }
}

// A family that fails leaves the others' results; once it is fixed, the rerun runs only
// that family (and the summary) again.
TEST_F(Workflow, RerunAfterFailedFamilyRunsOnlyThatFamily) {
    const std::string fams = dir_ + "/families";
    fs::create_directories(fams);
    fs::copy_file(kExamples + "/tRNA.fa", fams + "/good.fa");
    // A single sequence makes the aligner stop with an error before it writes a stack list.
    write_text(fams + "/broken.fa", ">only\nGGGGAAAACCCC\n");

    // With --keep-going, Snakemake still runs the jobs that do not depend on the failed one, so
    // the good family finishes whichever is scheduled first.
    RunResult first = run_workflow(dir_, fams, {"--keep-going"});
    EXPECT_NE(first.status, 0);
    const std::string good_stk = dir_ + "/results/good/good.stk";
    ASSERT_TRUE(file_exists(good_stk));
    EXPECT_TRUE(file_exists(dir_ + "/results/good/good.db"));
    EXPECT_FALSE(file_exists(dir_ + "/results/broken/broken.stk"));
    // The summary covers all families, so one failure holds it back.
    EXPECT_FALSE(file_exists(dir_ + "/results/summary.tsv"));
    EXPECT_EQ(read_file(dir_ + "/results/broken/mireval.log"),
              "num_seq = 1\nInput must be more than 1 sequence\n");

    struct stat before;
    ASSERT_EQ(stat(good_stk.c_str(), &before), 0);
    // broken.fa already exists, and copy_file reports an error on an existing target unless told
    // to overwrite.
    fs::copy_file(kExamples + "/tRNA.fa", fams + "/broken.fa",
                  fs::copy_options::overwrite_existing);
    RunResult second = run_workflow(dir_, fams);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    struct stat after;
    ASSERT_EQ(stat(good_stk.c_str(), &after), 0);
    // An unchanged modification time shows that the good family was not aligned again. Nanoseconds
    // are compared too, because a rewrite could fall within the same second.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Both families now hold the same sequences, so their stack lists must match.
    EXPECT_EQ(read_file(dir_ + "/results/broken/broken.stk"), read_file(good_stk));
    // The header and the two families, good and broken.
    EXPECT_EQ(read_tsv(dir_ + "/results/summary.tsv").size(), 3u);
}

}  // namespace
