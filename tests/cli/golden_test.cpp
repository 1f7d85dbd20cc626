// End-to-end golden cases: each case directory is run in a fresh scratch copy and the
// standard output, exit status and written file are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

// One case directory and the name its test instances carry.
struct GoldenCase {
    std::string name;  // "own_<dir>" or "shared_<dir>"; "shared_absent" when there is none
    std::string dir;   // empty for the placeholder of an absent shared set
};

void PrintTo(const GoldenCase& c, std::ostream* os);
std::vector<std::string> split_words(const std::string& text);
std::vector<GoldenCase> list_cases(const fs::path& root, const std::string& prefix);
std::vector<GoldenCase> cases_with(const std::string& expected_file);
std::string scratch_copy(const GoldenCase& c, const std::string& step);
std::vector<std::string> split_lines(const std::string& text);
std::string describe_diff(const std::string& expected, const std::string& actual);
void expect_same_text(const std::string& what, const std::string& expected_path,
                      const std::string& actual);
void expect_same_file(const std::string& what, const std::string& expected_path,
                      const std::string& actual_path);
void expect_status(const std::string& what, const std::string& expected_path, int status);

const fs::path kOwnRoot = fs::path(SOURCE_DIR) / "tests" / "golden";
const fs::path kSharedRoot = (fs::path(SOURCE_DIR) / ".." / "shared" / "golden").lexically_normal();

// Shown by the test runner in place of a byte dump of the parameter.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << (c.dir.empty() ? c.name : c.dir); }

// Splits on blanks, tabs and line ends.
std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Every subdirectory of root that holds an args file, sorted by name.
std::vector<GoldenCase> list_cases(const fs::path& root, const std::string& prefix) {
    std::vector<GoldenCase> cases;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return cases;
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        if (!e.is_directory() || !fs::exists(e.path() / "args")) continue;
        cases.push_back({prefix + e.path().filename().string(), e.path().string()});
    }
    std::sort(cases.begin(), cases.end(),
              [](const GoldenCase& a, const GoldenCase& b) { return a.name < b.name; });
    return cases;
}

// The cases whose exp/ holds expected_file, our own first; a placeholder stands in
// for the shared set when it is not beside the source tree.
std::vector<GoldenCase> cases_with(const std::string& expected_file) {
    std::vector<GoldenCase> all = list_cases(kOwnRoot, "own_");
    std::error_code ec;
    if (fs::is_directory(kSharedRoot, ec)) {
        std::vector<GoldenCase> shared = list_cases(kSharedRoot, "shared_");
        all.insert(all.end(), shared.begin(), shared.end());
    } else {
        all.push_back({"shared_absent", ""});
    }
    std::vector<GoldenCase> kept;
    for (const GoldenCase& c : all)
        if (c.dir.empty() || fs::exists(fs::path(c.dir) / "exp" / expected_file)) kept.push_back(c);
    return kept;
}

// A fresh directory holding the case's input files (everything but exp/).
std::string scratch_copy(const GoldenCase& c, const std::string& step) {
    std::string dir = make_scratch_dir("golden_" + step + "_" + c.name);
    for (const fs::directory_entry& e : fs::directory_iterator(c.dir))
        if (e.is_regular_file())
            fs::copy_file(e.path(), fs::path(dir) / e.path().filename(),
                          fs::copy_options::overwrite_existing);
    // The shared set is read-only; the copies must not be.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    return dir;
}

// Lines without their line ends; a last line without one is marked.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) {
            lines.push_back(text.substr(b) + "  [no line end]");
            break;
        }
        lines.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return lines;
}

// A line diff of the two texts ("-" expected only, "+" actual only), from a longest
// common subsequence of lines, with two lines of context around each change.
std::string describe_diff(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> a = split_lines(expected), b = split_lines(actual);
    const std::size_t n = a.size(), m = b.size();
    if (n * m > 4000000) return "(too long for a line diff)\n";
    // lcs[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] =
                a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::string> ops;  // one per line, first character the mark
    for (std::size_t i = 0, j = 0; i < n || j < m;) {
        if (i < n && j < m && a[i] == b[j]) {
            ops.push_back("  " + a[i++]);
            ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            ops.push_back("- " + a[i++]);
        } else {
            ops.push_back("+ " + b[j++]);
        }
    }
    std::string out;
    std::size_t shown = 0, last = 0;
    bool any = false;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        bool near = false;
        for (std::size_t d = (k >= 2 ? k - 2 : 0); d <= k + 2 && d < ops.size(); ++d)
            near = near || ops[d][0] != ' ';
        if (!near) continue;
        if (any && k > last + 1) out += "  ...\n";
        out += ops[k] + "\n";
        any = true;
        last = k;
        if (++shown == 80) {
            out += "  (diff cut)\n";
            break;
        }
    }
    if (!any) out = "(same lines; the bytes differ in line ends)\n";
    return out;
}

// Compares a text with an expected file and prints a diff when they differ.
void expect_same_text(const std::string& what, const std::string& expected_path,
                      const std::string& actual) {
    const std::string expected = read_file(expected_path);
    if (expected != actual)
        ADD_FAILURE() << what << " differs from " << expected_path << " (- expected, + actual):\n"
                      << describe_diff(expected, actual);
}

// An absent expected file means the program must not have written one.
void expect_same_file(const std::string& what, const std::string& expected_path,
                      const std::string& actual_path) {
    if (!file_exists(expected_path)) {
        EXPECT_FALSE(file_exists(actual_path)) << what << " was written but none is expected";
        return;
    }
    if (!file_exists(actual_path)) {
        ADD_FAILURE() << what << " was not written; expected " << expected_path;
        return;
    }
    expect_same_text(what, expected_path, read_file(actual_path));
}

// Status files hold the decimal exit status without a line end.
void expect_status(const std::string& what, const std::string& expected_path, int status) {
    EXPECT_EQ(std::to_string(status), read_file(expected_path)) << what << ", " << expected_path;
}

class GoldenAligner : public ::testing::TestWithParam<GoldenCase> {};
class GoldenConverter : public ::testing::TestWithParam<GoldenCase> {};

// mireval -i seqs.fa -o out.stk ARGS (or RAW: ARGS alone); stdout, status and out.stk.
TEST_P(GoldenAligner, MatchesExpected) {
    const GoldenCase& c = GetParam();
    if (c.dir.empty()) GTEST_SKIP() << "no shared golden set at " << kSharedRoot;
    const fs::path exp = fs::path(c.dir) / "exp";
    std::vector<std::string> words = split_words(read_file(c.dir + "/args"));
    std::vector<std::string> args;
    if (!words.empty() && words[0] == "RAW") {
        args.assign(words.begin() + 1, words.end());
    } else {
        args = {"-i", "seqs.fa", "-o", "out.stk"};
        args.insert(args.end(), words.begin(), words.end());
    }
    const std::string dir = scratch_copy(c, "m");
    RunResult r = run_program(MIREVAL_BIN, args, dir);
    expect_same_text("mireval stdout", (exp / "m.stdout").string(), r.out);
    expect_status("mireval exit status", (exp / "m.rc").string(), r.status);
    expect_same_file("out.stk", (exp / "m.stk").string(), dir + "/out.stk");
}

// quillet -i in.stk -s seqs.fa -o q.db (or QUILLET ARGS alone), on the case's in.stk
// or on the expected m.stk of an aligner case; stdout, status and q.db.
TEST_P(GoldenConverter, MatchesExpected) {
    const GoldenCase& c = GetParam();
    if (c.dir.empty()) GTEST_SKIP() << "no shared golden set at " << kSharedRoot;
    const fs::path exp = fs::path(c.dir) / "exp";
    std::vector<std::string> words = split_words(read_file(c.dir + "/args"));
    const std::string dir = scratch_copy(c, "q");
    const bool converter_only = !words.empty() && words[0] == "QUILLET";
    if (!converter_only && fs::exists(exp / "m.stk"))
        fs::copy_file(exp / "m.stk", fs::path(dir) / "in.stk",
                      fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"-i", "in.stk", "-s", "seqs.fa", "-o", "q.db"};
    if (converter_only && words.size() > 1) args.assign(words.begin() + 1, words.end());
    RunResult r = run_program(QUILLET_BIN, args, dir);
    expect_same_text("quillet stdout", (exp / "q.stdout").string(), r.out);
    expect_status("quillet exit status", (exp / "q.rc").string(), r.status);
    expect_same_file("q.db", (exp / "q.db").string(), dir + "/q.db");
}

std::string case_name(const ::testing::TestParamInfo<GoldenCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenAligner, ::testing::ValuesIn(cases_with("m.rc")), case_name);
INSTANTIATE_TEST_SUITE_P(Golden, GoldenConverter, ::testing::ValuesIn(cases_with("q.rc")),
                         case_name);

}  // namespace
