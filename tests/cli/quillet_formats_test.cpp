// Runs the converter with -f on small cases and real RNA families and checks what must
// hold in every format: named dot-bracket is the plain output with names; the Stockholm
// rows and structure lines give back each sequence and exactly its pairs, and Infernal
// builds a model from the file and aligns the sequences to it; the SVG is well-formed XML
// with one arc per pair, and renders. Bad input fails the same way in every format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

using PairSet = std::set<std::pair<int, int>>;

// A sequence file and a stack list file, each either the text itself or "@PATH", a file
// under the source tree; and what the Stockholm output must say about them.
struct FamilyCase {
    const char* name;
    const char* seqs;
    const char* stk;
    const char* not_anchored;  // the columns the Stockholm file lists as not anchored
    int consensus_pairs;       // pairs of SS_cons, or -1 where not fixed
};

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;  // expected standard output; the status is always 255
};

struct Stockholm {
    bool header = false;      // first line "# STOCKHOLM 1.0"
    bool terminated = false;  // last line "//"
    std::vector<std::string> gf;
    std::vector<std::string> names;
    std::map<std::string, std::string> rows;
    std::map<std::string, std::string> ss;
    std::string ss_cons;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::string source(const char* spec);
std::string tool_path(const std::string& name);
bool tool_missing(const std::string& path, const std::string& name);
std::vector<std::string> split_lines(const std::string& text);
std::vector<std::string> header_names(const std::string& seqs);
bool parse_pairs(const std::string& line, PairSet& pairs);
Stockholm parse_stockholm(const std::string& text);
std::size_t count_of(const std::string& text, const std::string& what);
void check_stockholm(const std::vector<std::string>& plain, const std::string& text,
                     const FamilyCase& c);
void check_svg(const std::vector<std::string>& plain, const std::string& text);

const char kUsage[] =
    "quillet -i InpFile -o outfile -s SeqFile\n"
    "-i InpFile: The input file name of predicted stacks\n"
    "-o Outfile: The output file name of matched stacks\n"
    "-s Seqfile: The output file name of sequences\n";
const char kUnknownTail[] = "; the formats are plain, vienna, stockholm and svg.\n";

std::string source(const char* spec) {
    if (spec[0] == '@') return read_file(std::string(SOURCE_DIR) + "/" + (spec + 1));
    return spec;
}

// The program name found on PATH, or empty.
std::string tool_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// True when the tool is not installed. CI (MIREVAL_CI set) installs every tool these
// tests use, so there a missing one is a failure, not a reason to skip.
bool tool_missing(const std::string& path, const std::string& name) {
    if (!path.empty()) return false;
    if (std::getenv("MIREVAL_CI")) ADD_FAILURE() << name << " is not installed in CI";
    return true;
}

// Lines without their line ends.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first word of every header line of a sequence file.
std::vector<std::string> header_names(const std::string& seqs) {
    std::vector<std::string> names;
    for (const std::string& line : split_lines(seqs)) {
        if (line.empty() || line[0] != '>') continue;
        std::istringstream words(line.substr(1));
        std::string word;
        words >> word;
        names.push_back(word);
    }
    return names;
}

// The pairs (0-based) of a structure line in dot-bracket or WUSS: the bracket types
// "()", "[]", "{}", "<>" and the letter pairs "Aa" to "Zz", each type nesting on its own;
// every other character is unpaired. False when some type is unbalanced.
bool parse_pairs(const std::string& line, PairSet& pairs) {
    const std::string open = "([{<", close = ")]}>";
    std::map<int, std::vector<int>> stacks;
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
        char c = line[static_cast<std::size_t>(i)];
        if (open.find(c) != std::string::npos) {
            stacks[static_cast<int>(open.find(c))].push_back(i);
        } else if (c >= 'A' && c <= 'Z') {
            stacks[10 + c - 'A'].push_back(i);
        } else {
            int type = close.find(c) != std::string::npos ? static_cast<int>(close.find(c))
                       : c >= 'a' && c <= 'z'             ? 10 + c - 'a'
                                                          : -1;
            if (type < 0) continue;
            std::vector<int>& s = stacks[type];
            if (s.empty()) return false;
            pairs.insert({s.back(), i});
            s.pop_back();
        }
    }
    for (const auto& entry : stacks)
        if (!entry.second.empty()) return false;
    return true;
}

Stockholm parse_stockholm(const std::string& text) {
    Stockholm st;
    std::vector<std::string> lines = split_lines(text);
    st.header = !lines.empty() && lines.front() == "# STOCKHOLM 1.0";
    st.terminated = !lines.empty() && lines.back() == "//";
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        const std::string& line = lines[k];
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        if (w[0] == "#=GF") {
            st.gf.push_back(line);
        } else if (w[0] == "#=GR" && w.size() == 4 && w[2] == "SS") {
            st.ss[w[1]] = w[3];
        } else if (w[0] == "#=GC" && w.size() == 3 && w[1] == "SS_cons") {
            st.ss_cons = w[2];
        } else if (w.size() == 2 && w[0][0] != '#') {
            st.names.push_back(w[0]);
            st.rows[w[0]] = w[1];
        } else {
            ADD_FAILURE() << "unexpected Stockholm line: " << line;
        }
    }
    return st;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// plain: the plain output's lines, residues and structure of each sequence in turn.
void check_stockholm(const std::vector<std::string>& plain, const std::string& text,
                     const FamilyCase& c) {
    const Stockholm st = parse_stockholm(text);
    EXPECT_TRUE(st.header);
    EXPECT_TRUE(st.terminated);
    ASSERT_EQ(st.names.size() * 2, plain.size());
    EXPECT_NE(std::find(st.gf.begin(), st.gf.end(), "#=GF AU quillet"), st.gf.end());
    EXPECT_NE(std::find(st.gf.begin(), st.gf.end(),
                        std::string("#=GF CC stack columns not anchored: ") + c.not_anchored),
              st.gf.end());
    for (std::size_t i = 0; i < st.names.size(); ++i) {
        const std::string& name = st.names[i];
        const std::string& row = st.rows.at(name);
        ASSERT_TRUE(st.ss.count(name)) << name;
        const std::string& ss = st.ss.at(name);
        ASSERT_EQ(row.size(), st.ss_cons.size()) << name;
        ASSERT_EQ(ss.size(), row.size()) << name;
        std::string residues, structure;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] == '-' || row[k] == '.') continue;
            residues += row[k];
            structure += ss[k];
        }
        EXPECT_EQ(residues, plain[2 * i]) << name;
        PairSet got, want;
        EXPECT_TRUE(parse_pairs(structure, got)) << name << ": " << ss;
        ASSERT_TRUE(parse_pairs(plain[2 * i + 1], want));
        EXPECT_EQ(got, want) << name;
    }
    PairSet consensus;
    EXPECT_TRUE(parse_pairs(st.ss_cons, consensus)) << st.ss_cons;
    if (c.consensus_pairs >= 0) {
        EXPECT_EQ(consensus.size(), static_cast<std::size_t>(c.consensus_pairs));
    }
}

// One arc per pair: above the row for the first bracket type, below for the others.
void check_svg(const std::vector<std::string>& plain, const std::string& text) {
    std::size_t above = 0, below = 0;
    for (std::size_t i = 1; i < plain.size(); i += 2) {
        above += count_of(plain[i], "(");
        below += count_of(plain[i], "[") + count_of(plain[i], "{") + count_of(plain[i], "<");
    }
    EXPECT_EQ(count_of(text, "<path class=\"above\""), above);
    EXPECT_EQ(count_of(text, "<path class=\"below\""), below);
    EXPECT_EQ(count_of(text, "<g class=\"row\">"), plain.size() / 2);
    EXPECT_EQ(text.rfind("</svg>\n"), text.size() - 7);
}

const FamilyCase kFamilies[] = {
    {"tRNA", "@examples/tRNA.fa", "@tests/data/families/tRNA.stk", "none", -1},
    {"Vault", "@tests/data/families/Vault.fa", "@tests/data/families/Vault.stk", "none", -1},
    {"U1", "@tests/data/families/U1.fa", "@tests/data/families/U1.stk", "none", -1},
    {"Plant_SRP", "@tests/data/families/Plant_SRP.fa", "@tests/data/families/Plant_SRP.stk", "none",
     -1},
    // A knot of two crossing stacks, a sequence without stacks, a name with markup
    // characters and UTF-8 (the golden case of every format).
    {"knot_nostack_oddname", "@tests/golden/format_stockholm/seqs.fa",
     "@tests/golden/format_stockholm/in.stk", "none", 8},
    // Sequence b has the two hairpins in the other order: the second column cannot
    // anchor as well, and only the first one's 3 pairs make the consensus.
    {"columns_in_contrary_order", ">a\nGGGAAACCCUUGGGAAACCCUU\n>b\nGGGAAACCCUUGGGAAACCCUU\n",
     "> 1-3,7-9 12-14,18-20 \n> 12-14,18-20 1-3,7-9 \n", "2", 3},
    // Missing and partial stacks: b lacks the second column, and in c that column's
    // stack takes the outer pair of the first one and encloses it, against the order of
    // a, so it does not anchor; c's first stack anchors with its two inner pairs only.
    {"missing_and_partial",
     ">a\nGGGGAAAACCCCAAGGGAAACCC\n>b\nGGGGAAAACCCCAAGGGAAACCC\n>c\nGGGGAAAACCCC\n",
     "> 1-4,9-12 15-17,21-23 \n> 1-4,9-12 *,* \n> 2-4,9-11 1-2,11-12 \n", "2", 4},
};

class QuilletFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(QuilletFamily, EveryFormatHoldsThePlainPairs) {
    const FamilyCase& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("quillet_formats_") + c.name);
    const std::string seqs = source(c.seqs);
    write_text(dir + "/seqs.fa", seqs);
    write_text(dir + "/in.stk", source(c.stk));
    std::map<std::string, std::string> out;
    std::string stdout_plain;
    for (const char* format : {"plain", "vienna", "stockholm", "svg"}) {
        const std::string file = std::string("q.") + format;
        RunResult r = run_program(QUILLET_BIN,
                                  {"-f", format, "-i", "in.stk", "-s", "seqs.fa", "-o", file}, dir);
        ASSERT_EQ(r.status, 0) << format << ": " << r.out;
        if (stdout_plain.empty()) stdout_plain = r.out;
        EXPECT_EQ(r.out, stdout_plain) << format;
        out[format] = read_file(dir + "/" + file);
    }
    const std::vector<std::string> plain = split_lines(out["plain"]);

    std::string vienna;
    const std::vector<std::string> names = header_names(seqs);
    ASSERT_EQ(names.size() * 2, plain.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        vienna += ">" + names[i] + "\n" + plain[2 * i] + "\n" + plain[2 * i + 1] + "\n";
    EXPECT_EQ(out["vienna"], vienna);

    check_stockholm(plain, out["stockholm"], c);
    check_svg(plain, out["svg"]);

    const std::string xmllint = tool_path("xmllint");
    if (!tool_missing(xmllint, "xmllint")) {
        RunResult x = run_program(xmllint, {"--noout", "q.svg"}, dir);
        EXPECT_EQ(x.status, 0) << x.err;
    }
    const std::string cmbuild = tool_path("cmbuild"), cmalign = tool_path("cmalign");
    if (tool_missing(cmbuild, "cmbuild") || tool_missing(cmalign, "cmalign"))
        GTEST_SKIP() << "Infernal is not installed";
    RunResult b = run_program(cmbuild, {"-F", "q.cm", "q.stockholm"}, dir);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    RunResult a = run_program(cmalign, {"--outformat", "Pfam", "q.cm", "seqs.fa"}, dir);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    std::size_t aligned = 0;
    for (const std::string& line : split_lines(a.out))
        if (!line.empty() && line[0] != '#' && line != "//") ++aligned;
    EXPECT_EQ(aligned, names.size()) << a.out;
}

// Test instances are named after their case.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilletFamily, ::testing::ValuesIn(kFamilies),
                         case_name<FamilyCase>);

// The SVG of the tRNA example renders to a PNG picture.
TEST(QuilletSvg, RendersToPng) {
    const std::string rsvg = tool_path("rsvg-convert");
    if (tool_missing(rsvg, "rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
    const std::string dir = make_scratch_dir("quillet_svg_render");
    write_text(dir + "/seqs.fa", source("@examples/tRNA.fa"));
    write_text(dir + "/in.stk", source("@tests/data/families/tRNA.stk"));
    RunResult r = run_program(QUILLET_BIN,
                              {"-f", "svg", "-i", "in.stk", "-s", "seqs.fa", "-o", "t.svg"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    RunResult png = run_program(rsvg, {"-o", "t.png", "t.svg"}, dir);
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    const std::string bytes = read_file(dir + "/t.png");
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// -f plain writes exactly what no -f writes.
TEST(QuilletPlain, SameAsWithoutFormat) {
    const std::string dir = make_scratch_dir("quillet_plain_default");
    write_text(dir + "/seqs.fa", source("@tests/golden/crossing/seqs.fa"));
    write_text(dir + "/in.stk", source("@tests/golden/crossing/in.stk"));
    RunResult a = run_program(QUILLET_BIN, {"-i", "in.stk", "-s", "seqs.fa", "-o", "a.db"}, dir);
    RunResult b = run_program(QUILLET_BIN,
                              {"-f", "plain", "-i", "in.stk", "-s", "seqs.fa", "-o", "b.db"}, dir);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(read_file(dir + "/a.db"), source("@tests/golden/crossing/exp/q.db"));
    EXPECT_EQ(read_file(dir + "/b.db"), read_file(dir + "/a.db"));
}

const char kOneSeq[] = ">s\nGGGAAAACCC\n";
const char kOneLine[] = "> 1-3,8-10 \n";

// A format name that is not known ends the run before any file is read or written; the
// usage text still comes first when it is due.
const ErrorCase kFormatErrors[] = {
    {"unknown_name",
     {"-f", "xml", "-i", "in.stk", "-s", "seqs.fa", "-o", "q.out"},
     "Unknown format xml"},
    {"names_are_lower_case",
     {"-i", "in.stk", "-s", "seqs.fa", "-o", "q.out", "-f", "PLAIN"},
     "Unknown format PLAIN"},
    {"empty_name", {"-f", " ", "-i", "in.stk", "-s", "seqs.fa", "-o", "q.out"}, "Unknown format "},
    {"last_occurrence_counts",
     {"-f", "svg", "-f", "png", "-i", "in.stk", "-s", "seqs.fa", "-o", "q.out"},
     "Unknown format png"},
    {"before_the_files_are_opened",
     {"-f", "dot", "-i", "absent.stk", "-o", "q.out"},
     "Unknown format dot"},
    {"usage_before_format", {"-f", "xml", "-i", "in.stk", "-s", "seqs.fa"}, kUsage},
    {"missing_format_argument", {"-i", "in.stk", "-s", "seqs.fa", "-o", "q.out", "-f"}, kUsage},
};

class QuilletFormatError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QuilletFormatError, PrintsMessageAndWritesNothing) {
    const ErrorCase& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("quillet_format_error_") + c.name);
    write_text(dir + "/seqs.fa", kOneSeq);
    write_text(dir + "/in.stk", kOneLine);
    RunResult r = run_program(QUILLET_BIN, c.args, dir);
    EXPECT_EQ(r.status, 255);
    std::string want = c.out;
    if (want != kUsage) want += kUnknownTail;
    EXPECT_EQ(r.out, want);
    EXPECT_FALSE(file_exists(dir + "/q.out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuilletFormatError, ::testing::ValuesIn(kFormatErrors),
                         case_name<ErrorCase>);

// Bad input: the same message as without -f in every format, and no output file.
struct BadInput {
    const char* name;
    const char* seqs;
    const char* stk;
    std::vector<std::string> files;  // the file options
    const char* out;
};

const BadInput kBadInputs[] = {
    {"line_count",
     kOneSeq,
     "> 1-3,8-10 \n> *,* \n",
     {"-i", "in.stk", "-s", "seqs.fa"},
     "num_seq = 1\nnum_seq = 2\nNumber not equal\n"},
    {"malformed_entry",
     kOneSeq,
     "> 1-3,8-10x \n",
     {"-i", "in.stk", "-s", "seqs.fa"},
     "num_seq = 1\nBad stack entry 1-3,8-10x in line 1.\n"},
    {"no_sequence_file", kOneSeq, kOneLine, {"-i", "in.stk"}, "Cannot open .\n"},
    {"missing_stack_file",
     kOneSeq,
     kOneLine,
     {"-i", "absent.stk", "-s", "seqs.fa"},
     "num_seq = 1\nCannot open absent.stk.\n"},
};

// One bad input run in one format.
struct BadInputCase {
    std::string format;
    BadInput input;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.format << "_" << c.input.name; }

std::vector<BadInputCase> bad_input_table() {
    std::vector<BadInputCase> table;
    for (const char* format : {"plain", "vienna", "stockholm", "svg"})
        for (const BadInput& b : kBadInputs) table.push_back({format, b});
    return table;
}

class QuilletBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(QuilletBadInput, SameMessageNoFile) {
    const BadInputCase& c = GetParam();
    const BadInput& b = c.input;
    const std::string dir = make_scratch_dir("quillet_bad_" + c.format + "_" + b.name);
    write_text(dir + "/seqs.fa", b.seqs);
    write_text(dir + "/in.stk", b.stk);
    std::vector<std::string> args = {"-f", c.format, "-o", "q.out"};
    args.insert(args.end(), b.files.begin(), b.files.end());
    RunResult r = run_program(QUILLET_BIN, args, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, b.out);
    EXPECT_FALSE(file_exists(dir + "/q.out"));
}

INSTANTIATE_TEST_SUITE_P(Formats, QuilletBadInput, ::testing::ValuesIn(bad_input_table()),
                         [](const ::testing::TestParamInfo<BadInputCase>& param_info) {
                             return param_info.param.format + "_" + param_info.param.input.name;
                         });

}  // namespace
