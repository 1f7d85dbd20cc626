// Runs the built converter on small stack list files and checks its output file,
// standard output and exit status byte for byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

struct DrawCase {
    const char* name;
    const char* seqs;  // sequence file
    const char* stk;   // stack list file
    const char* out;   // expected standard output
    const char* db;    // expected output file
};

struct ErrorCase {
    const char* name;
    const char* seqs;
    const char* stk;
    std::vector<std::string> args;
    const char* out;  // expected standard output; the status is always 255
};

// Shown by the test runner in place of a byte dump of the parameter.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kDefaultArgs = {"-i", "in.stk", "-o", "q.db", "-s", "seqs.fa"};

// Writes the inputs into a fresh directory named after the case and runs the converter.
RunResult run_case(const std::string& name, const char* seqs, const char* stk,
                   const std::vector<std::string>& args, std::string& dir) {
    dir = make_scratch_dir("quillet_" + name);
    write_text(dir + "/seqs.fa", seqs);
    write_text(dir + "/in.stk", stk);
    return run_program(QUILLET_BIN, args, dir);
}

const DrawCase kDrawCases[] = {
    {"single_stack", ">s\nGGGAAAACCC\n", "> 1-3,8-10 \n", "num_seq = 1\nnum_seq = 1\ntot 1\n",
     "GGGAAAACCC\n(((....)))\n"},
    // Written in the wrong order on purpose: 1-3,5-7 sorts first (right_end 7 < 12),
    // keeps positions 1 and 2, and 1-2,11-12 then has nothing left to draw.
    {"shared_left_start_smaller_right_end_wins", ">s\nGGGAAAACCCCC\n", "> 1-2,11-12 1-3,5-7 \n",
     "num_seq = 1\nnum_seq = 1\ntot 2\n", "GGGAAAACCCCC\n(((.))).....\n"},
    // 3-5,10-12 loses position 3 to 1-3,18-20 but still draws (4,11) and (5,10).
    {"shared_position_rest_still_drawn", ">s\nAAAAAAAAAAAAAAAAAAAA\n", "> 3-5,10-12 1-3,18-20 \n",
     "num_seq = 1\nnum_seq = 1\ntot 2\n", "AAAAAAAAAAAAAAAAAAAA\n(((((....))......)))\n"},
    {"only_missing_entries", ">s\nGGGAAAACCC\n", "> *,* *,* *,* \n",
     "num_seq = 1\nnum_seq = 1\ntot 3\n", "GGGAAAACCC\n..........\n"},
    // Three sequences, four entries each: every entry counts, missing ones too.
    {"tot_counts_missing_entries", ">a\nGGGAAAACCC\n>b\nGGAAACC\n>c\nACGU\n",
     "> 1-3,8-10 *,* *,* *,* \n> *,* 1-2,6-7 *,* *,* \n> *,* *,* *,* *,* \n",
     "num_seq = 3\nnum_seq = 3\ntot 12\n",
     "GGGAAAACCC\n(((....)))\nGGAAACC\n((...))\nACGU\n....\n"},
    // right_end 12 lies beyond the 10 residues: only (3,10) and (4,9) are inside.
    {"stack_past_sequence_end", ">s\nGGGGAAAACC\n", "> 1-4,9-12 \n",
     "num_seq = 1\nnum_seq = 1\ntot 1\n", "GGGGAAAACC\n..((....))\n"},
    // A 5' strand longer than its 3' strand runs into the loop; (5,5) is not drawn.
    {"long_five_prime_strand_stops_before_meeting", ">s\nGGGGAGCCC\n", "> 1-5,7-9 \n",
     "num_seq = 1\nnum_seq = 1\ntot 1\n", "GGGGAGCCC\n((((.))))\n"},
    {"crossing_second_gets_square", ">s\nAAAAAAAAAAAAAAAAAAAA\n", "> 1-3,10-12 5-7,15-17 \n",
     "num_seq = 1\nnum_seq = 1\ntot 2\n", "AAAAAAAAAAAAAAAAAAAA\n(((.[[[..)))..]]]...\n"},
    // The third stack crosses a '(' pair and a '[' pair, so it takes '{'.
    {"crossing_both_gets_curly", ">s\nAAAAAAAAAAAAAAAAAAAA\n", "> 1-2,9-10 5-6,15-16 7-8,17-18 \n",
     "num_seq = 1\nnum_seq = 1\ntot 3\n", "AAAAAAAAAAAAAAAAAAAA\n((..[[{{))....]]}}..\n"},
    // (7,12) crosses a '(' pair but lies inside the '[' pairs, so it joins them instead
    // of opening '{'; (14,22) crosses only '[' pairs and goes back to '('; (21,23)
    // crosses that '(' pair and takes '['.
    {"crossing_takes_first_type_without_conflict", ">s\nAAAAAAAAAAAAAAAAAAAAAAAA\n",
     "> 1-2,9-10 5-6,19-20 7-7,12-12 21-21,23-23 14-14,22-22 \n",
     "num_seq = 1\nnum_seq = 1\ntot 5\n", "AAAAAAAAAAAAAAAAAAAAAAAA\n((..[[[.)).].(....]][)].\n"},
    // Each pair crosses all earlier ones; the fifth would cross all four types.
    {"crossing_all_four_types_dropped", ">s\nAAAAAAAAAAAAAA\n",
     "> 1-1,10-10 2-2,11-11 3-3,12-12 4-4,13-13 5-5,14-14 \n", "num_seq = 1\nnum_seq = 1\ntot 5\n",
     "AAAAAAAAAAAAAA\n([{<.....)]}>.\n"},
    {"empty_sequence_file_and_list", "", "", "num_seq = 0\nnum_seq = 0\ntot 0\n", ""},
};

class QuilletDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(QuilletDraw, WritesResiduesAndStructure) {
    const DrawCase& c = GetParam();
    std::string dir;
    RunResult r = run_case(c.name, c.seqs, c.stk, kDefaultArgs, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    ASSERT_TRUE(file_exists(dir + "/q.db"));
    EXPECT_EQ(read_file(dir + "/q.db"), c.db);
}

// Test instances are named after their case.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilletDraw, ::testing::ValuesIn(kDrawCases), case_name<DrawCase>);

const char kUsage[] =
    "quillet -i InpFile -o outfile -s SeqFile\n"
    "-i InpFile: The input file name of predicted stacks\n"
    "-o Outfile: The output file name of matched stacks\n"
    "-s Seqfile: The output file name of sequences\n";

const char kOneSeq[] = ">s\nGGGAAAACCC\n";
const char kOneLine[] = "> 1-3,8-10 \n";

const ErrorCase kErrorCases[] = {
    {"one_line_too_many", kOneSeq, "> 1-3,8-10 \n> *,* \n", kDefaultArgs,
     "num_seq = 1\nnum_seq = 2\nNumber not equal\n"},
    {"one_line_too_few", ">a\nGGGAAAACCC\n>b\nACGU\n", kOneLine, kDefaultArgs,
     "num_seq = 2\nnum_seq = 1\nNumber not equal\n"},
    // The bad entry stands on the file's third line, after a line that is not counted.
    {"malformed_entry", kOneSeq, "> 1-3,8-10 \nnot a stack line\n> 1-3,8-10x \n", kDefaultArgs,
     "num_seq = 1\nBad stack entry 1-3,8-10x in line 3.\n"},
    {"no_sequence_file", kOneSeq, kOneLine, {"-i", "in.stk", "-o", "q.db"}, "Cannot open .\n"},
    {"missing_stack_file",
     kOneSeq,
     kOneLine,
     {"-i", "absent.stk", "-o", "q.db", "-s", "seqs.fa"},
     "num_seq = 1\nCannot open absent.stk.\n"},
    {"output_not_creatable",
     kOneSeq,
     kOneLine,
     {"-i", "in.stk", "-o", "nodir/q.db", "-s", "seqs.fa"},
     "num_seq = 1\nnum_seq = 1\ntot 1\nCannot open nodir/q.db.\n"},
    {"unknown_option",
     kOneSeq,
     kOneLine,
     {"-i", "in.stk", "-o", "q.db", "-s", "seqs.fa", "-x"},
     kUsage},
    {"missing_argument", kOneSeq, kOneLine, {"-o", "q.db", "-s", "seqs.fa", "-i"}, kUsage},
    {"no_input_option", kOneSeq, kOneLine, {"-o", "q.db", "-s", "seqs.fa"}, kUsage},
    {"no_output_option", kOneSeq, kOneLine, {"-i", "in.stk", "-s", "seqs.fa"}, kUsage},
};

class QuilletError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QuilletError, PrintsMessageAndWritesNothing) {
    const ErrorCase& c = GetParam();
    std::string dir;
    RunResult r = run_case(c.name, c.seqs, c.stk, c.args, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(file_exists(dir + "/q.db"));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilletError, ::testing::ValuesIn(kErrorCases),
                         case_name<ErrorCase>);

// The option parser reports an unknown letter on standard error, the usage on stdout.
TEST(QuilletOptions, UnknownOptionDiagnosticGoesToStandardError) {
    std::string dir;
    RunResult r = run_case("unknown_option_stderr", kOneSeq, kOneLine,
                           {"-q", "-i", "in.stk", "-o", "q.db", "-s", "seqs.fa"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
}

// The last occurrence of an option counts and only the first word of its argument is
// the name; options after a non-option word are still read.
TEST(QuilletOptions, LastOccurrenceAndFirstWordName) {
    std::string dir;
    RunResult r = run_case(
        "last_occurrence", kOneSeq, kOneLine,
        {"-i", "absent.stk", "-o", "q.db", "stray", "-s", " seqs.fa extra", "-i", "in.stk"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "num_seq = 1\nnum_seq = 1\ntot 1\n");
    EXPECT_EQ(read_file(dir + "/q.db"), "GGGAAAACCC\n(((....)))\n");
}

}  // namespace
