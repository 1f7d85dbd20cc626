// Bad and unusual input to both programs, run as a user would: each case ends with its
// exact message and status 255, or with status 0 and the right output; never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/loop_table.hpp"
#include "support/mireval_usage.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::string_literals;

// The choice decides four things in this file: the binary run_case starts, its default command
// line, whether a loop file is written, and the output name that output_name returns.
enum class Tool { Mireval, Quillet };
// Prefix and Suffix serve aligner runs whose remaining lines are not spelled out in the table.
// Where a case also names clean inputs, the whole output is still compared, with that of the
// second run.
enum class Match { Exact, Prefix, Suffix };  // how standard output is compared

// One run of one program with its inputs and expected results. The tables fill it with designated
// initializers, which must follow the declaration order, so moving a field here can stop entries
// from compiling. A field that an entry leaves out keeps the default given here.
struct Case {
    std::string name;
    Tool tool = Tool::Mireval;
    // Absent and empty differ: "" writes a file of zero bytes, while an absent value leaves the
    // program to find no file at all.
    std::optional<std::string> seqs = {};  // seqs.fa; not written when absent
    std::optional<std::string> stk = {};   // in.stk for the converter
    // Since absent already stands for the shipped table, a run without the file needs the separate
    // flag no_loop.
    std::optional<std::string> loop = {};  // loop for the aligner; the shipped table if absent
    bool no_loop = false;                  // write no loop file at all
    // Because empty selects the default command line, a case cannot ask for a run without
    // arguments.
    std::vector<std::string> args = {};    // the default command line when empty
    // Also picks the file checks: with a non-zero status no output file may exist, with 0 the file
    // is compared.
    int status = 0;
    std::string out = {};  // expected standard output
    Match match = Match::Exact;
    // Read only when the expected status is 0.
    std::optional<std::string> file = {};  // expected output file; absent: none may be written
    // Equivalent clean inputs: the run must print and write exactly what they give.
    std::optional<std::string> clean_seqs = {};
    // One clean input is enough to start the second run. Those left absent fall back to the case's
    // own input, so an entry names just the inputs it has altered.
    std::optional<std::string> clean_stk = {};
    std::optional<std::string> clean_loop = {};
};

// Shown by the test runner in place of a byte dump of the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string shipped_loop();
std::string with_crlf(const std::string& text);
std::string random_bytes(std::size_t count, unsigned seed, const std::string& excluded);
std::string interleave_junk(const std::string& residues, unsigned seed);
std::string output_name(const Case& c);
RunResult run_case(const Case& c, const std::string& dir_name, const std::string& seqs,
                   const std::optional<std::string>& stk, const std::optional<std::string>& loop,
                   std::string& dir);
std::string first_difference(const std::string& got, const std::string& want);
std::vector<Case> aligner_cases();
std::vector<Case> converter_cases();
std::vector<Case> all_cases();

// The loop energy table the shipped example uses.
std::string shipped_loop() {
    // Without a table path the result is an empty string, which the Robustness test rejects before
    // it runs a program.
    const std::string path = loop_table();
    return path.empty() ? "" : read_file(path);
}

// Expects bare "\n" line ends: "a\n" becomes "a\r\n", but text that already has "\r\n" would end
// up with two carriage returns.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Seeded random bytes, none of them in excluded.
std::string random_bytes(std::size_t count, unsigned seed, const std::string& excluded) {
    // The generator's numbers are fixed by the C++ standard for a given seed, but those of the
    // distribution are not. The bytes repeat with the same library and may differ with another, so
    // a case should rest only on which bytes are excluded.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    // Excluded bytes are drawn again rather than replaced, so the result has exactly count bytes.
    // The loop would not end if excluded held all 256 byte values.
    while (out.size() < count) {
        char c = static_cast<char>(byte(gen));
        if (excluded.find(c) == std::string::npos) out += c;
    }
    return out;
}

// The residues with a few random bytes that are no letters (NUL, controls, digits, gap
// characters, bytes above 127) after each of them, all on one line.
std::string interleave_junk(const std::string& residues, unsigned seed) {
    // These bytes would change the meaning of the line: a newline would split it, and a letter
    // would count as a residue and shift or break the expected stack.
    std::string letters = "\n>#";
    for (char c = 'A'; c <= 'Z'; ++c) letters += c;
    for (char c = 'a'; c <= 'z'; ++c) letters += c;
    // Three bytes for each residue, so the slices below fit exactly: 12 residues take 36 junk
    // bytes and give a line of 48.
    std::string junk = random_bytes(3 * residues.size(), seed, letters);
    std::string out;
    // Residue i is followed by junk bytes 3i to 3i+2; residue 2, for example, gets bytes 6 to 8.
    for (std::size_t i = 0; i < residues.size(); ++i) out += residues[i] + junk.substr(3 * i, 3);
    return out;
}

// Where two texts part, in a few words, so that a million-byte mismatch stays readable.
std::string first_difference(const std::string& got, const std::string& want) {
    // When one text is the beginning of the other, the scan stops at the shorter length. For got
    // "ab" and want "abc" i is 2, and the message shows "" against "c".
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // The empty result means equal, which is why callers compare it with "".
    if (i == got.size() && i == want.size()) return "";
    // At most 40 bytes of each text are quoted. i never exceeds either size, and substr accepts a
    // start equal to the size, so a text that ended early is quoted as empty.
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(want.size()) + "): got \"" + got.substr(i, 40) +
           "\", expected \"" + want.substr(i, 40) + "\"";
}

// Must agree with the -o names of the default command lines in run_case; otherwise the test would
// look for a file that the program was never told to write.
std::string output_name(const Case& c) { return c.tool == Tool::Mireval ? "out.stk" : "q.db"; }

// Writes the inputs into a fresh directory and runs the case's program there.
RunResult run_case(const Case& c, const std::string& dir_name, const std::string& seqs,
                   const std::optional<std::string>& stk, const std::optional<std::string>& loop,
                   std::string& dir) {
    // The directory is handed back through dir because the caller still has to look for the output
    // file in it.
    dir = make_scratch_dir("robustness_" + dir_name);
    // The case decides whether the file exists, the parameter what it holds. The clean run can
    // thus swap the contents, but a case without seqs has no sequence file in either run.
    if (c.seqs) write_text(dir + "/seqs.fa", seqs);
    if (stk) write_text(dir + "/in.stk", *stk);
    // no_loop wins over a given loop text. The test is on the optional and not on its text, so
    // loop = "" writes an empty file instead of the shipped table.
    if (c.tool == Tool::Mireval && !c.no_loop)
        write_text(dir + "/loop", loop ? *loop : shipped_loop());
    // The names below are relative, as are the input files written above, so the program has to
    // run inside dir.
    std::vector<std::string> args = c.args;
    if (args.empty())
        args = c.tool == Tool::Mireval
                   ? std::vector<std::string>{"-i", "seqs.fa", "-o", "out.stk"}
                   : std::vector<std::string>{"-i", "in.stk", "-s", "seqs.fa", "-o", "q.db"};
    return run_program(c.tool == Tool::Mireval ? MIREVAL_BIN : QUILLET_BIN, args, dir);
}

// In each sequence the 1-based positions 1-4 (GGGG) pair with 9-12 (CCCC), outermost first:
// (1,12), (2,11), (3,10), (4,9). Positions 5-8 are the loop.
const std::string kTwo = ">a\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n";
// Serves both programs: it is the file expected from the aligner for kTwo and the input given to
// the converter. The space before each line end is part of the aligner's format, which is compared
// byte for byte.
const std::string kTwoStacks = "> 1-4,9-12 \n> 1-4,9-12 \n";
// What the converter draws for kTwo with kTwoStacks: four opening brackets, four dots for the
// loop, four closing brackets.
const std::string kTwoDb = "GGGGAAAACCCC\n((((....))))\nGGGGAAAACCCC\n((((....))))\n";
// The aligner's first lines when each of two sequences has one candidate stack.
const std::string kOneStackEach = "num_seq = 2\n0 # stacks: 1\n1 # stacks: 1\n";
// The whole standard output of a run in which no sequence has a candidate stack.
const std::string kNoStacks =
    "num_seq = 2\n0 # stacks: 0\n1 # stacks: 0\nmin_mscore 0.000000 num_pair 0\n"
    "Score: 0.000000 num_pair 0\n";
// Printed after the sequence count, so the cases put their own "num_seq" line in front of it.
const std::string kTooFew = "Input must be more than 1 sequence\n";

// The prefix m_ here and q_ in converter_cases keep names distinct once the tables are joined, as
// the test framework requires, and let a filter select one program. The loop case with size 101
// ends its line in "\r\n" but expects the message with "\n" alone, so it also checks that the
// carriage return is not echoed.
std::vector<Case> aligner_cases() {
    // Several cases build on this text. The short-line case appends a line to it, so the table has
    // to end in a line end for that line to be reported by itself.
    const std::string loop = shipped_loop();
    const std::string million(1000000, 'A');
    // Literals with NUL bytes need the s suffix, since a plain literal would be cut at the first
    // NUL. A digit right after \0 would be read as part of the escape. In the case of the broken
    // stack, GGNG against CCCC leaves the pairs (1,12), (2,11) and (4,9) with N at position 3
    // between them, so the longest run is two and no stack is listed.
    return {
        {.name = "m_empty_sequence_file",
         .seqs = "",
         .status = 255,
         .out = "num_seq = 0\n" + kTooFew},
        // No '>' anywhere, so no line is a header.
        {.name = "m_random_bytes",
         .seqs = random_bytes(4000, 7, ">"),
         .status = 255,
         .out = "num_seq = 0\n" + kTooFew},
        {.name = "m_nul_bytes_in_name_and_residues",
         .seqs = ">a\0b\nGGGG\0AAAACCCC\n>b\nGGGGAAAACCCC\0\n"s,
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_seqs = kTwo},
        {.name = "m_binary_junk_between_residues",
         .seqs = ">a\n" + interleave_junk("GGGGAAAACCCC", 11) + "\n>b\n" +
                 interleave_junk("GGGGAAAACCCC", 12) + "\n",
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_seqs = kTwo},
        {.name = "m_windows_line_ends",
         .seqs = with_crlf(kTwo),
         .loop = with_crlf(loop),
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_seqs = kTwo,
         .clean_loop = loop},
        {.name = "m_headers_without_residues",
         .seqs = ">a\n>b\n",
         .out = kNoStacks,
         .file = "> \n> \n"},
        {.name = "m_residues_before_first_header",
         .seqs = "CCCCUUUUGGGG\nACGU\n" + kTwo,
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_seqs = kTwo},
        {.name = "m_residues_without_header",
         .seqs = "GGGGAAAACCCC\nGGGGAAAACCCC\n",
         .status = 255,
         .out = "num_seq = 0\n" + kTooFew},
        {.name = "m_million_character_header",
         .seqs = ">a " + std::string(1000000, 'G') + "\nGGGGAAAACCCC\n>b\nGGGGAAAACCCC\n",
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_seqs = kTwo},
        // Stack prediction over a million residues needs far more memory than any machine.
        {.name = "m_million_residue_line",
         .seqs = ">a\n" + million + "\n>b\nGGGGAAAACCCC\n",
         .status = 255,
         .out = "num_seq = 2\n"s + kExpectedOutOfMemory},
        // T pairs like U, lower case reads as upper case.
        {.name = "m_lower_case_and_t",
         .seqs = ">a\nggggaaaacccc\n>b\nAAAAGGGGtttt\n",
         .out = "num_seq = 2\n",
         .match = Match::Prefix,
         .clean_seqs = ">a\nGGGGAAAACCCC\n>b\nAAAAGGGGUUUU\n"},
        // Ambiguity letters pair with nothing: in the loop they leave the stack alone ...
        {.name = "m_ambiguity_letters_in_loop",
         .seqs = ">a\nGGGGNRYxCCCC\n>b\nGGGGnryXCCCC\n",
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks},
        // ... inside a strand they break it, and four pairs in a row are needed.
        {.name = "m_ambiguity_letter_breaks_stack",
         .seqs = ">a\nGGNGAAAACCCC\n>b\nGGGGAAAACRCC\n",
         .out = kNoStacks,
         .file = "> \n> \n"},
        {.name = "m_sequences_of_length_0_and_1",
         .seqs = ">a\n>b\nG\n",
         .out = kNoStacks,
         .file = "> \n> \n"},
        {.name = "m_one_sequence",
         .seqs = ">a\nGGGGAAAACCCC\n",
         .status = 255,
         .out = "num_seq = 1\n" + kTooFew},
        {.name = "m_loop_file_with_header_line",
         .seqs = kTwo,
         .loop = "SIZE INTERNAL BULGE HAIRPIN\n\n" + loop,
         .out = kOneStackEach,
         .match = Match::Prefix,
         .file = kTwoStacks,
         .clean_loop = loop},
        {.name = "m_loop_file_short_line",
         .seqs = kTwo,
         .loop = loop + "31 . 3.8\n",
         .status = 255,
         .out = "Bad line in loop file: 31 . 3.8\n"},
        {.name = "m_loop_file_size_out_of_range",
         .seqs = kTwo,
         .loop = "101\t1.0\t2.0\t3.0\r\n",
         .status = 255,
         .out = "Bad line in loop file: 101\t1.0\t2.0\t3.0\n"},
        // The loop file is read before the sequence file is looked at.
        {.name = "m_loop_file_only_comments",
         .loop = "# sizes\n-- none\n\n",
         .status = 255,
         .out = "No data in loop file.\n"},
        {.name = "m_loop_file_empty",
         .seqs = kTwo,
         .loop = "",
         .status = 255,
         .out = "No data in loop file.\n"},
        {.name = "m_loop_file_nul_bytes",
         .seqs = kTwo,
         .loop = "\0\0\0\n"s,
         .status = 255,
         .out = "No data in loop file.\n"},
        {.name = "m_loop_file_missing",
         .seqs = kTwo,
         .no_loop = true,
         .status = 255,
         .out = "Cannot open loop.\n"},
        {.name = "m_sequence_file_missing", .status = 255, .out = "Cannot open seqs.fa.\n"},
        {.name = "m_output_directory_missing",
         .seqs = kTwo,
         .args = {"-i", "seqs.fa", "-o", "nodir/out.stk"},
         .status = 255,
         .out = "Cannot open nodir/out.stk.\n",
         .match = Match::Suffix},
    };
}

std::vector<Case> converter_cases() {
    // 4 + 9992 + 4 + 990000 makes exactly a million residues, with CCCC at 9997-10000. The first
    // stack's distance, 9997 - 4 = 9993, is within the limit of 10000, so it is drawn.
    const std::string million_seq =
        "GGGG" + std::string(9992, 'A') + "CCCC" + std::string(990000, 'A');
    // Has to keep the same four lengths as million_seq, or the brackets would no longer stand
    // under their residues.
    const std::string million_db =
        "((((" + std::string(9992, '.') + "))))" + std::string(990000, '.');
    // An entry takes 9 characters with its space, so 111112 of them and the leading "> " give
    // 1000010. With the other sequence's entry the total is 111113. The copies after the first
    // find their positions taken, so the drawing is still kTwoDb.
    std::string million_line = "> ";
    for (int i = 0; i < 111112; ++i) million_line += "1-4,9-12 ";
    // In the case past the sequence end, 3-6,9-14 means the pairs (3,14), (4,13), (5,12), (6,11),
    // and with 12 residues the last two remain. The number cases sit on both sides of a limit:
    // 2147483647 is accepted and draws nothing, 2147483648 is a bad entry. In the million-residue
    // case the dropped entry is missing from "tot" as well, which is 2 for three entries.
    return {
        {.name = "q_empty_stack_file",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "",
         .status = 255,
         .out = "num_seq = 2\nnum_seq = 0\nNumber not equal\n"},
        {.name = "q_empty_files",
         .tool = Tool::Quillet,
         .seqs = "",
         .stk = "",
         .out = "num_seq = 0\nnum_seq = 0\ntot 0\n",
         .file = ""},
        // No '>' anywhere, so no line is a stack line.
        {.name = "q_random_bytes_stack_file",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = random_bytes(4000, 5, ">"),
         .status = 255,
         .out = "num_seq = 2\nnum_seq = 0\nNumber not equal\n"},
        {.name = "q_random_bytes_sequence_file",
         .tool = Tool::Quillet,
         .seqs = random_bytes(4000, 6, ">"),
         .stk = "",
         .out = "num_seq = 0\nnum_seq = 0\ntot 0\n",
         .file = ""},
        {.name = "q_nul_bytes_in_sequence_file",
         .tool = Tool::Quillet,
         .seqs = ">a\0b\nGGGG\0AAAACCCC\n>b\nGGGGAAAACCCC\0\n"s,
         .stk = kTwoStacks,
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = kTwoDb},
        {.name = "q_windows_line_ends",
         .tool = Tool::Quillet,
         .seqs = with_crlf(kTwo),
         .stk = with_crlf("> 1-4,9-12 \n> *,* \n"),
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = "GGGGAAAACCCC\n((((....))))\nGGGGAAAACCCC\n............\n",
         .clean_seqs = kTwo,
         .clean_stk = "> 1-4,9-12 \n> *,* \n"},
        {.name = "q_headers_without_residues",
         .tool = Tool::Quillet,
         .seqs = ">a\n>b\n",
         .stk = "> 1-4,9-12 \n> *,* \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = "\n\n\n\n"},
        {.name = "q_residues_before_first_header",
         .tool = Tool::Quillet,
         .seqs = "UUUU\n" + kTwo,
         .stk = kTwoStacks,
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = kTwoDb},
        {.name = "q_million_residue_line",
         .tool = Tool::Quillet,
         .seqs = ">a\n" + million_seq + "\n>b\nGGGGAAAACCCC\n",
         // 999990 - 8 > 10000: the second entry is dropped, as every so distant one is.
         .stk = "> 1-4,9997-10000 5-8,999990-999999 \n> 1-4,9-12 \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = million_seq + "\n" + million_db + "\nGGGGAAAACCCC\n((((....))))\n"},
        {.name = "q_million_character_stack_line",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = million_line + "\n> 1-4,9-12 \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 111113\n",
         .file = kTwoDb},
        // The converter draws the stacks it is given, whatever the letters.
        {.name = "q_lower_case_and_t",
         .tool = Tool::Quillet,
         .seqs = ">a\nggggaaaatttt\n>b\nacgTt\n",
         .stk = "> 1-4,9-12 \n> 1-2,4-5 \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = "GGGGAAAATTTT\n((((....))))\nACGTT\n((.))\n"},
        {.name = "q_ambiguity_letters",
         .tool = Tool::Quillet,
         .seqs = ">a\nNRYxNRYxNRYx\n>b\nnnnn\n",
         .stk = "> 1-4,9-12 \n> *,* \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = "NRYXNRYXNRYX\n((((....))))\nNNNN\n....\n"},
        // A 1-residue sequence has no pair; a pair needs two distinct positions.
        {.name = "q_sequences_of_length_0_and_1",
         .tool = Tool::Quillet,
         .seqs = ">a\n>b\nG\n>c\nGC\n",
         .stk = "> 1-1,2-2 \n> 1-1,1-1 \n> 1-2,1-2 \n",
         .out = "num_seq = 3\nnum_seq = 3\ntot 3\n",
         .file = "\n\nG\n.\nGC\n()\n"},
        // Only pairs with both positions inside the sequence are drawn.
        {.name = "q_entry_past_sequence_end",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "> 1-4,9-12 10-14,20-24 \n> 9-12,13-16 3-6,9-14 \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 4\n",
         .file = "GGGGAAAACCCC\n((((....))))\nGGGGAAAACCCC\n....((....))\n"},
        {.name = "q_entry_of_largest_numbers",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "> 2147483647-2147483647,2147483647-2147483647 \n> 1-2147483647,1-2147483647 \n",
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\n",
         .file = "GGGGAAAACCCC\n............\nGGGGAAAACCCC\n............\n"},
        {.name = "q_entry_number_too_large",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "> 1-4,9-12 \n> 2147483648-1,2-3 \n",
         .status = 255,
         .out = "num_seq = 2\nBad stack entry 2147483648-1,2-3 in line 2.\n"},
        {.name = "q_entry_with_trailing_junk",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "# made by hand\n> 1-4,9-12x \n> \n",
         .status = 255,
         .out = "num_seq = 2\nBad stack entry 1-4,9-12x in line 2.\n"},
        {.name = "q_fewer_stack_lines_than_sequences",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = "> 1-4,9-12 \n",
         .status = 255,
         .out = "num_seq = 2\nnum_seq = 1\nNumber not equal\n"},
        {.name = "q_stack_file_missing",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .status = 255,
         .out = "num_seq = 2\nCannot open in.stk.\n"},
        {.name = "q_sequence_file_missing",
         .tool = Tool::Quillet,
         .stk = kTwoStacks,
         .status = 255,
         .out = "Cannot open seqs.fa.\n"},
        {.name = "q_no_sequence_option",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = kTwoStacks,
         .args = {"-i", "in.stk", "-o", "q.db"},
         .status = 255,
         .out = "Cannot open .\n"},
        {.name = "q_output_directory_missing",
         .tool = Tool::Quillet,
         .seqs = kTwo,
         .stk = kTwoStacks,
         .args = {"-i", "in.stk", "-s", "seqs.fa", "-o", "nodir/q.db"},
         .status = 255,
         .out = "num_seq = 2\nnum_seq = 2\ntot 2\nCannot open nodir/q.db.\n"},
    };
}

std::vector<Case> all_cases() {
    std::vector<Case> cases = aligner_cases();
    // The temporary table lives until the loop ends, so its elements can be moved out. That spares
    // copying strings of a million characters.
    for (Case& c : converter_cases()) cases.push_back(std::move(c));
    return cases;
}

class Robustness : public testing::TestWithParam<Case> {};

// The run is first judged against the table: how it ended, its standard output, then its output
// file. If the case has clean inputs, a second run in its own directory must give the same output
// and file. The ASSERT checks stop the test where a later step would depend on them.
TEST_P(Robustness, EndsWithMessageOrRightOutput) {
    const Case& c = GetParam();
    // With an empty table the aligner would stop with "No data in loop file." and its cases would
    // fail for a reason that has nothing to do with their input.
    ASSERT_FALSE(shipped_loop().empty()) << "no loop energy table found";
    std::string dir;
    RunResult r = run_case(c, c.name, c.seqs.value_or(""), c.stk, c.loop, dir);

    // run_program reports a signal as 128 + its number; 255 is the programs' error exit.
    ASSERT_TRUE(r.status < 128 || r.status == 255)
        << "killed by signal " << r.status - 128 << "; stderr:\n"
        << r.err;
    // Sanitizer builds report on standard error, and the undefined behaviour sanitizer by default
    // prints "runtime error" and carries on. The exit status alone could therefore look right.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out;
    switch (c.match) {
        case Match::Exact:
            EXPECT_EQ(r.out, c.out);
            break;
        case Match::Prefix:
            // substr shortens the range when the output is shorter than expected, so that case
            // fails the comparison instead of throwing.
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
            break;
        case Match::Suffix:
            // Has to come before the subtraction: the sizes are unsigned, so a shorter output
            // would wrap to a huge start and substr would throw.
            ASSERT_GE(r.out.size(), c.out.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << r.out;
            break;
    }
    const std::string out_path = dir + "/" + output_name(c);
    if (c.status != 0) {
        // Holds for errors found late as well as early, so a failing run may not leave an empty or
        // partial file.
        EXPECT_FALSE(file_exists(out_path)) << "output left behind on error";
        // The cases that write to nodir/ expect an error, not a directory made on the way.
        EXPECT_FALSE(file_exists(dir + "/nodir")) << "directory created";
    } else if (c.file) {
        ASSERT_TRUE(file_exists(out_path));
        // Compared through first_difference because the largest expected file has about two
        // million bytes, which a plain comparison would print in full on failure.
        EXPECT_EQ(first_difference(read_file(out_path), *c.file), "");
    }

    // Clean inputs belong to cases with status 0: the checks below need a successful clean run and
    // an output file from the first one.
    if (c.clean_seqs || c.clean_stk || c.clean_loop) {
        std::string clean_dir;
        // Falls back from the clean text to the case's own one. The separate directory name keeps
        // the first run's output in place for the comparison.
        RunResult clean = run_case(c, c.name + "_clean", c.clean_seqs.value_or(c.seqs.value_or("")),
                                   c.clean_stk ? c.clean_stk : c.stk,
                                   c.clean_loop ? c.clean_loop : c.loop, clean_dir);
        EXPECT_EQ(clean.status, 0) << clean.out;
        // This covers the lines that a Prefix match leaves open, such as the scores after the
        // stack counts.
        EXPECT_EQ(r.out, clean.out);
        // Needed here too, since a case may give clean inputs without an expected file, as
        // m_lower_case_and_t does; the check further up is then skipped.
        ASSERT_TRUE(file_exists(out_path));
        EXPECT_EQ(
            first_difference(read_file(out_path), read_file(clean_dir + "/" + output_name(c))), "");
    }
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique in the joined table.
INSTANTIATE_TEST_SUITE_P(Inputs, Robustness, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// A device that accepts the file but not its bytes: the write error is reported and the
// device is left alone.
TEST(RobustnessWrite, FullDeviceReportsFailedWrite) {
    // This device is found on Linux: opening it for writing succeeds, and writes to it fail as on
    // a full disk.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string dir = make_scratch_dir("robustness_dev_full");
    write_text(dir + "/seqs.fa", kTwo);
    write_text(dir + "/in.stk", kTwoStacks);
    // Only the aligner reads this file; both programs share the directory.
    write_text(dir + "/loop", shipped_loop());
    RunResult m = run_program(MIREVAL_BIN, {"-i", "seqs.fa", "-o", "/dev/full"}, dir);
    EXPECT_EQ(m.status, 255);
    // The stack counts come out before the failure, so the error arises at the writing stage and
    // not while the input is read.
    EXPECT_EQ(m.out.substr(0, kOneStackEach.size()), kOneStackEach);
    // The leading newline requires the message to start a line of its own.
    EXPECT_NE(m.out.find("\nCannot write /dev/full.\n"), std::string::npos) << m.out;
    // A successful run ends with a "Score:" line, as kNoStacks shows, so its absence means that
    // the run stopped at the failed write.
    EXPECT_EQ(m.out.find("Score:"), std::string::npos) << m.out;
    RunResult q =
        run_program(QUILLET_BIN, {"-i", "in.stk", "-s", "seqs.fa", "-o", "/dev/full"}, dir);
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.out, "num_seq = 2\nnum_seq = 2\ntot 2\nCannot write /dev/full.\n");
    // An ordinary output file must be gone after an error, as the Robustness test checks, but that
    // clean-up must not reach a device.
    EXPECT_TRUE(file_exists("/dev/full"));
}

}  // namespace
