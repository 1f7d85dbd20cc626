// The built aligner end to end: column order, the stack list file's lines, the final
// score line, determinism and an output file that cannot be created.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

// Five sequences with hairpins GCGGAC..GUCCGC (5-10/16-21) and CAGUGG..CCACUG (28-33/
// 39-44); in sequence 0 the second is replaced by unpairable A and C.
const char* const kSeqZeroMissing =
    ">s0\nACACGCGGACAGAAAGUCCGCACAACAAAAAAAAAAAAAAAAAACAACA\n"
    ">s1\nACACGCGGACAGAAAGUCCGCACAACACAGUGGCGAAACCACUGACAACA\n"
    ">s2\nCACAGCGGACACGAAAGUCCGCAACACCAGUGGAGAAACCACUGAACCA\n"
    ">s3\nACCAGCGGACUGAAAGUCCGCCAACCACAGUGGUGAAACCACUGCACAAC\n"
    ">s4\nCAACGCGGACAGCAAGUCCGCAACACACAGUGGCAAAACCACUGCAACA\n";

// Four sequences with an outer helix GGACUC..GAGUCC (4-9) around an interior of 27 or 28
// unpaired residues that holds a three-pair hairpin GCC GAAA GGC (16-18/23-25), too short
// for the first prediction and found by loop refinement.
const char* const kInteriorHairpin =
    ">r0\nACAGGACUCACAACAGCCGAAAGGCAACACAACAACGAGUCCAACA\n"
    ">r1\nCAAGGACUCAACACAGCCGAAAGGCACAACAACACACGAGUCCACAA\n"
    ">r2\nACAGGACUCCAACAAGCCGAAAGGCAACAACCACAACGAGUCCAAC\n"
    ">r3\nAACGGACUCACACAAGCCGAAAGGCACACAACAACACGAGUCCAAAC\n";

// Two sequences of A and C only: no stack anywhere.
const char* const kNoStacks =
    ">a\nACACACAACCACAACACAACCACAACACAAC\n>b\nCAACACCACAACAACACACCAACAACACAA\n";

// The shipped loop table, or the one beside the checkout.
std::string loop_file() {
    const std::string shipped = std::string(SOURCE_DIR) + "/examples/loop";
    return fs::exists(shipped) ? shipped : loop_table();
}

// A scratch directory holding "loop" and seqs.fa.
std::string prepare(const std::string& name, const std::string& seqs) {
    const std::string loop = loop_file();
    EXPECT_FALSE(loop.empty()) << "no loop energy table found";
    const std::string dir = make_scratch_dir("aligner_e2e_" + name);
    if (!loop.empty()) fs::copy_file(loop, dir + "/loop");
    write_text(dir + "/seqs.fa", seqs);
    return dir;
}

RunResult align(const std::string& dir, const std::vector<std::string>& options,
                const std::string& out = "out.stk") {
    std::vector<std::string> args = {"-i", "seqs.fa", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(MIREVAL_BIN, args, dir);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The number after "num_pair " on the first line starting with prefix; -1 if none.
int num_pair_on(const std::string& out, const std::string& prefix) {
    for (const std::string& l : lines_of(out)) {
        if (l.rfind(prefix, 0) != 0) continue;
        const std::size_t at = l.rfind("num_pair ");
        if (at != std::string::npos) return std::stoi(l.substr(at + 9));
    }
    return -1;
}

TEST(AlignerEndToEnd, ColumnMissingInSequenceZeroIsWrittenFirst) {
    const std::string dir = prepare("seq0_missing", kSeqZeroMissing);
    RunResult r = align(dir, {"-n", "5"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The second hairpin's column comes first on every line, "*,* " for sequence 0.
    EXPECT_EQ(read_file(dir + "/out.stk"),
              "> *,* 5-10,16-21 \n"
              "> 28-33,39-44 5-10,16-21 \n"
              "> 28-33,39-44 5-10,17-22 \n"
              "> 28-34,38-44 5-11,15-21 \n"
              "> 28-33,39-44 5-10,16-21 \n");
    EXPECT_EQ(num_pair_on(r.out, "Score: "), 2);
}

// Runs whose stack list file and final score line are checked for their form.
struct FormCase {
    const char* name;
    const char* seqs;
    std::vector<std::string> options;
    int first_columns;  // num_pair of the "min_mscore" line
    int final_columns;  // num_pair of the "Score:" line
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class OutputForm : public testing::TestWithParam<FormCase> {};

TEST_P(OutputForm, LinesEndWithBlankAndScoreCountsWrittenColumns) {
    const FormCase& c = GetParam();
    const std::string dir = prepare(std::string("form_") + c.name, c.seqs);
    RunResult r = align(dir, c.options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(num_pair_on(r.out, "min_mscore "), c.first_columns) << r.out;
    const std::vector<std::string> out_lines = lines_of(r.out);
    ASSERT_FALSE(out_lines.empty());
    EXPECT_EQ(out_lines.back().rfind("Score: ", 0), 0u) << "the score line comes last";
    EXPECT_EQ(num_pair_on(r.out, "Score: "), c.final_columns);

    const std::string text = read_file(dir + "/out.stk");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines.size(), lines_of(c.seqs).size() / 2);  // one line per sequence
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("> ", 0), 0u) << l;
        EXPECT_EQ(l.back(), ' ') << l;
        int entries = 0;
        std::istringstream words(l.substr(2));
        for (std::string w; words >> w;) ++entries;
        EXPECT_EQ(entries, c.final_columns) << l;
    }
}

const std::vector<FormCase> kFormCases = {
    {"SequenceZeroMissing", kSeqZeroMissing, {"-n", "5"}, 2, 2},
    {"RefinementAddsColumn", kInteriorHairpin, {"-n", "5"}, 1, 2},
    {"NoColumns", kNoStacks, {}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, OutputForm, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FormCase>& i) { return i.param.name; });

TEST(AlignerEndToEnd, RefinedColumnMapsBackIntoTheFullSequences) {
    const std::string dir = prepare("refined", kInteriorHairpin);
    RunResult r = align(dir, {"-n", "5"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Column 0's interior is the refined loop: 27 residues in sequence 0.
    EXPECT_NE(r.out.find("new pair 0 27 "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir + "/out.stk"),
              "> 4-9,37-42 16-18,23-25 \n"
              "> 4-9,38-43 16-18,23-25 \n"
              "> 4-9,38-43 16-18,23-25 \n"
              "> 4-9,38-43 16-18,23-25 \n");
}

TEST(AlignerEndToEnd, TwoRunsGiveTheSameOutput) {
    const std::string first = prepare("determinism_1", kInteriorHairpin);
    const std::string second = prepare("determinism_2", kInteriorHairpin);
    RunResult a = align(first, {"-n", "7"});
    RunResult b = align(second, {"-n", "7"});
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(first + "/out.stk"), read_file(second + "/out.stk"));
}

TEST(AlignerEndToEnd, OutputThatCannotBeCreatedFailsAfterTheWork) {
    const std::string ok_dir = prepare("unwritable_reference", kInteriorHairpin);
    RunResult ok = align(ok_dir, {"-n", "5"});
    ASSERT_EQ(ok.status, 0) << ok.out;
    const std::string dir = prepare("unwritable", kInteriorHairpin);
    RunResult r = align(dir, {"-n", "5"}, "nodir/out.stk");
    EXPECT_EQ(r.status, 255);
    // Every progress line of the full run, then the message in place of the score line.
    const std::string progress = ok.out.substr(0, ok.out.rfind("Score: "));
    EXPECT_EQ(r.out, progress + "Cannot open nodir/out.stk.\n");
    EXPECT_FALSE(fs::exists(dir + "/nodir"));
}

}  // namespace
