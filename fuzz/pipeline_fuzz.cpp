// Fuzzes both programs whole, in-process and as their main runs them: from the fuzz input
// it derives a small family, a loop table, the aligner's options and a stack list, runs the
// aligner and then the converter on its (sometimes damaged) output. Either program may end
// with a message and status 255; a crash, a sanitizer report, another status, a run that
// does not end or fills memory, and an out-of-memory stop on such tiny input are findings,
// and so is a success whose files break their format.
//
// The input is read byte by byte from the front (a byte past the end reads as 0):
//   option block: for each option of kOptions one selector byte s, then its value byte(s)
//                 when s % 8 >= 4: 4 a small value, 5 zero, 6 negative, 7 extreme; -n is
//                 always given (1 to 5) and takes one value byte
//   flags:        bit 0 -p, bit 1 damage the loop table, bit 2 damage the stack list
//   family:       count byte (0 to 6 sequences), then per sequence a length byte (up to
//                 max_length(), which low thresholds lower) and one byte per residue
//                 (see residue()); a sequence in which a prediction would find more
//                 than kMostStacks stacks is then shortened (keep_stacks_few())
//   loop damage:  edit count, then per edit a kind, a position and a byte
//   stack list:   per edit of the aligner's output (or per line when it wrote none) the
//                 bytes that damage() and make_stack_list() read
// Set PIPELINE_FUZZ_SHOW=1 to print each run's command lines and files on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/alignseq_band.hpp"
#include "aligner/predict_stack.hpp"
#include "common/check.hpp"
#include "common/stack.hpp"
#include "converter/quillet.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

namespace fs = std::filesystem;

// The fuzz bytes, read from the front; past the end every byte is 0.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    int take() { return pos < size ? data[pos++] : 0; }
    int take16() { return take() << 8 | take(); }
};

enum class Kind { Int, Real };

struct OptionSpec {
    const char* flag;
    Kind kind;
    int small_lo, small_hi;  // range of a small value (a Real's is in hundredths)
};

// The aligner's numeric options other than -n, in the order their selectors are read.
constexpr OptionSpec kOptions[] = {
    {"-g", Kind::Int, 0, 4},    {"-m", Kind::Real, 0, 120}, {"-b", Kind::Int, 1, 40},
    {"-h", Kind::Int, 1, 14},   {"-s", Kind::Int, 1, 6},    {"-B", Kind::Int, 1, 10},
    {"-S", Kind::Int, 1, 5},    {"-X", Kind::Int, 1, 10},   {"-Y", Kind::Int, 1, 5},
    {"-w", Kind::Real, 0, 100}, {"-v", Kind::Real, 0, 100}, {"-G", Kind::Int, 0, 8},
    {"-H", Kind::Int, 0, 6},    {"-l", Kind::Int, 0, 20},   {"-L", Kind::Int, 0, 40},
};

// Least pairing totals and stack lengths of the three predictions, with their defaults.
// Low ones let the stack counts, and with them the alignments' work, grow fast, so the
// family is kept shorter: every run stays well inside libFuzzer's time limit, even on a
// small machine, and only a run that does not end passes it.
struct Threshold {
    const char* total;
    int total_default;
    const char* length;
    int length_default;
    int tight_total, tight_length;  // at or below either: residues up to kMaxLengthTight
    int loose_total, loose_length;  // at or below either: residues up to kMaxLengthLoose
};
constexpr Threshold kThresholds[] = {
    {"-h", 8, "-s", 4, 6, 1, 4, 0},  // first prediction
    {"-B", 6, "-S", 3, 4, 1, 3, 0},  // loop refinement
    {"-X", 6, "-Y", 3, 4, 1, 3, 0},  // completion
};

constexpr int kMaxSequences = 6;
constexpr int kMaxLength = 60;
constexpr int kMaxLengthTight = 40;
constexpr int kMaxLengthLoose = 20;
constexpr int kMostStacks = 32;

std::string g_dir;      // this process's scratch directory, the working directory
std::string g_loop;     // the shipped loop table
bool g_show = false;    // print each run's inputs on standard error
int g_capture_fd = -1;  // standard output of the programs goes here

struct Option {
    std::string flag;
    std::string value;
};

std::string int_value(Bytes& in, const OptionSpec& spec, int selector) {
    switch (selector) {
        case 4:
            return std::to_string(spec.small_lo + in.take() % (spec.small_hi - spec.small_lo + 1));
        case 5:
            return "0";
        case 6:
            return std::to_string(-1 - in.take() % 10);
        default: {
            static const char* const extreme[] = {"1000000",    "-1000000",    "x",
                                                  "2147483647", "-2147483648", "99999999999"};
            return extreme[in.take() % 6];
        }
    }
}

std::string real_value(Bytes& in, const OptionSpec& spec, int selector) {
    switch (selector) {
        case 4:
            return strprintf(
                "%.2f", (spec.small_lo + in.take() % (spec.small_hi - spec.small_lo + 1)) / 100.0);
        case 5:
            return "0";
        case 6:
            return strprintf("-%.2f", (1 + in.take() % 200) / 100.0);
        default: {
            static const char* const extreme[] = {"1e308", "-1e308", "1e-300", "inf", "nan", "x"};
            return extreme[in.take() % 6];
        }
    }
}

// The options and the -p flag; -n is always given and small.
std::vector<Option> read_options(Bytes& in) {
    std::vector<Option> opts;
    opts.push_back({"-n", std::to_string(1 + in.take() % 5)});
    for (const OptionSpec& spec : kOptions) {
        const int selector = in.take() % 8;
        if (selector < 4) continue;
        opts.push_back({spec.flag, spec.kind == Kind::Int ? int_value(in, spec, selector)
                                                          : real_value(in, spec, selector)});
    }
    return opts;
}

// The value an option ends with (the last one given that reads as a number), else dflt.
int option_int(const std::vector<Option>& opts, const char* flag, int dflt) {
    int value = dflt;
    for (const Option& o : opts)
        if (o.flag == flag) std::sscanf(o.value.c_str(), "%d", &value);
    return value;
}

// The longest sequence the thresholds allow.
int max_length(const std::vector<Option>& opts) {
    int cap = kMaxLength;
    for (const Threshold& t : kThresholds) {
        const int total = option_int(opts, t.total, t.total_default);
        const int length = option_int(opts, t.length, t.length_default);
        if (total <= t.loose_total || length <= t.loose_length)
            cap = std::min(cap, kMaxLengthLoose);
        else if (total <= t.tight_total || length <= t.tight_length)
            cap = std::min(cap, kMaxLengthTight);
    }
    return cap;
}

// One residue byte: mostly A, C, G and U; sometimes another letter, either case, that the
// reader keeps; sometimes a byte that it drops.
char residue(int b) {
    static const char kOther[] = "TNRYXSWKMBDHVacgutnxZ";
    static const char kRefused[] = "-.*0 ";
    if (b < 208) return "ACGU"[b % 4];
    if (b < 248) return kOther[b % (sizeof kOther - 1)];
    return kRefused[b % (sizeof kRefused - 1)];
}

// The residue lines of the family, as written (letters of either case and refused bytes).
std::vector<std::string> read_family(Bytes& in, int max_len) {
    std::vector<std::string> lines(static_cast<std::size_t>(in.take() % (kMaxSequences + 1)));
    for (std::string& line : lines) {
        const int len = in.take() % (max_len + 1);
        for (int p = 0; p < len; ++p) line += residue(in.take());
    }
    return lines;
}

// The most candidate stacks that any of the three predictions finds in a residue line.
int most_stacks(const std::string& line, const std::vector<Option>& opts, bool gurem) {
    std::string residues;
    for (char c : line)
        if (std::isalpha(static_cast<unsigned char>(c)))
            residues += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const int maxgap = option_int(opts, "-g", 0);
    int most = 0;
    for (const Threshold& t : kThresholds) {
        StackList stacks;
        std::vector<double> scores;
        const int count =
            candidate_stacks(residues, maxgap, option_int(opts, t.total, t.total_default),
                             option_int(opts, t.length, t.length_default), gurem, stacks, scores);
        most = std::max(most, count);
    }
    return most;
}

// Shortens the residue lines until no prediction finds more than kMostStacks stacks in
// one: the alignments' work grows with the product of the stack counts of two sequences.
void keep_stacks_few(std::vector<std::string>& lines, const std::vector<Option>& opts, bool gurem) {
    for (std::string& line : lines)
        while (!line.empty() && most_stacks(line, opts, gurem) > kMostStacks)
            line.resize(line.size() - std::max<std::size_t>(1, line.size() / 8));
}

std::string family_text(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += ">s" + std::to_string(i) + "\n" + lines[i] + "\n";
    return text;
}

// A few edits of text: a byte replaced, the text cut, a line of fuzz bytes inserted, or a
// line dropped.
std::string damage(Bytes& in, std::string text) {
    const int edits = 1 + in.take() % 4;
    for (int e = 0; e < edits; ++e) {
        const int kind = in.take() % 4;
        const std::size_t at =
            text.empty() ? 0 : static_cast<std::size_t>(in.take16()) % text.size();
        if (kind == 0 && !text.empty()) {
            text[at] = static_cast<char>(in.take());
        } else if (kind == 1) {
            text.resize(at);
        } else if (kind == 2) {
            std::string line;
            for (int k = in.take() % 24; k > 0; --k) line += static_cast<char>(in.take());
            text.insert(at, line + "\n");
        } else {
            const std::size_t begin = text.rfind('\n', at);
            const std::size_t end = text.find('\n', at);
            const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
            text.erase(from, end == std::string::npos ? std::string::npos : end + 1 - from);
        }
    }
    return text;
}

// A stack list of lines lines made up from fuzz bytes, positions near the sequence range.
std::string make_stack_list(Bytes& in, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "> ";
        for (int k = in.take() % 5; k > 0; --k) {
            if (in.take() % 6 == 0) {
                text += "*,* ";
                continue;
            }
            const int a = in.take() % 66, b = in.take() % 66, c = in.take() % 66,
                      d = in.take() % 66;
            text += strprintf("%d-%d,%d-%d ", a, b, c, d);
        }
        text += "\n";
    }
    return text;
}

void write_text(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) __builtin_trap();
}

std::string read_text(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Runs one program's body as its main does, standard output into the capture file;
// returns its status and leaves its standard output in out.
int run(int (*body)(int, char**), std::vector<std::string> args, std::string& out) {
    if (g_show) {
        for (const std::string& a : args) std::fprintf(stderr, "%s ", a.c_str());
        std::fprintf(stderr, "\n");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    if (ftruncate(g_capture_fd, 0) != 0 || lseek(g_capture_fd, 0, SEEK_SET) != 0) __builtin_trap();
    const int status = guarded_main(body, static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    out = read_text(g_dir + "/stdout");
    if (g_show) std::fprintf(stderr, "status %d, stdout:\n%s\n", status, out.c_str());
    // Only success and the designed error exit; memory cannot run out on such input.
    require(status == 0 || status == 255);
    require(out.find("Ran out of memory.") == std::string::npos);
    // Every stack that loop refinement maps back lies in a segment of its map.
    require(out.find("Not found ") == std::string::npos);
    return status;
}

// An entry the converter reads back: "*,*" or four unsigned numbers a-b,c-d.
bool readable_entry(const std::string& e) {
    if (e == "*,*") return true;
    std::size_t i = 0;
    for (const char sep : {'-', ',', '-', '\0'}) {
        const std::size_t start = i;
        while (i < e.size() && e[i] >= '0' && e[i] <= '9') ++i;
        if (i == start) return false;
        if (sep == '\0') return i == e.size();
        if (i == e.size() || e[i] != sep) return false;
        ++i;
    }
    return false;
}

// The aligner's stack list file: one "> " line per sequence, each with the same number
// of entries, and that number on the final score line.
void check_stack_list(const std::string& text, int n, const std::string& out) {
    const std::vector<std::string> lines = split_lines(text);
    require(static_cast<int>(lines.size()) == n);
    int columns = -1;
    for (const std::string& line : lines) {
        require(line.rfind("> ", 0) == 0 && line.back() == ' ');
        int entries = 0;
        std::size_t from = 2;
        for (std::size_t i = 2; i < line.size(); ++i) {
            if (line[i] != ' ') continue;
            require(readable_entry(line.substr(from, i - from)));
            from = i + 1;
            ++entries;
        }
        require(columns < 0 || entries == columns);
        columns = entries;
    }
    const std::size_t score = out.rfind("Score: ");
    require(score != std::string::npos);
    int reported = -1;
    require(std::sscanf(out.c_str() + score, "Score: %*f num_pair %d", &reported) == 1);
    require(columns < 0 || reported == columns);
}

// The converter's file: per sequence its residues and a structure line as long, in which
// every bracket type is balanced.
void check_structures(const std::string& text, int n) {
    const std::vector<std::string> lines = split_lines(text);
    require(static_cast<int>(lines.size()) == 2 * n);
    for (int i = 0; i < n; ++i) {
        const std::string& res = lines[static_cast<std::size_t>(2 * i)];
        const std::string& db = lines[static_cast<std::size_t>(2 * i + 1)];
        require(res.size() == db.size());
        int depth[4] = {0, 0, 0, 0};
        for (char c : db) {
            const char* open = std::strchr("([{<", c);
            const char* close = std::strchr(")]}>", c);
            if (c == '.') continue;
            require(c != '\0' && (open || close));
            if (open) ++depth[open - "([{<"];
            if (close) require(--depth[close - ")]}>"] >= 0);
        }
        for (int d : depth) require(d == 0);
    }
}

void remove_scratch() {
    if (!g_dir.empty()) {
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    }
}

// A relative path made absolute against the starting directory, so that libFuzzer still
// finds its corpus, artifacts and dictionary after the chdir.
std::string absolute(const std::string& cwd, const char* path) {
    return path[0] == '/' || path[0] == '\0' ? path : cwd + "/" + path;
}

}  // namespace

// Makes libFuzzer's path arguments absolute, then moves into a fresh scratch directory in
// which the aligner finds its "loop" file. argv[0] must stay as it is: run the binary by an
// absolute path for -fork, -jobs or -merge, which start it again.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) __builtin_trap();
    static const char* const kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                             "-merge_control_file=", "-features_dir="};
    static std::vector<std::string> words;
    static std::vector<char*> args;
    words.assign(*argv, *argv + *argc);
    // Modes that start the binary again would not find it from the scratch directory.
    if (words[0][0] != '/') {
        for (const std::string& w : words) {
            for (const char* mode : {"-fork=", "-jobs=", "-workers=", "-merge=",
                                     "-set_cover_merge=", "-minimize_crash=", "-cleanse_crash="}) {
                if (w.rfind(mode, 0) == 0) {
                    std::fprintf(stderr, "pipeline_fuzz: run it by an absolute path for %s\n",
                                 w.c_str());
                    std::exit(1);
                }
            }
        }
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i][0] != '-') {
            words[i] = absolute(cwd, words[i].c_str());
            continue;
        }
        for (const char* flag : kPathFlags) {
            const std::size_t len = std::strlen(flag);
            if (words[i].compare(0, len, flag) == 0)
                words[i] = flag + absolute(cwd, words[i].c_str() + len);
        }
    }
    args.assign(*argv, *argv + *argc);  // argv[0] keeps its own storage
    for (std::size_t i = 1; i < words.size(); ++i) args[i] = words[i].data();
    args.push_back(nullptr);
    *argv = args.data();

    const std::string loop_path = std::string(MIREVAL_SOURCE_DIR) + "/examples/loop";
    g_loop = read_text(loop_path);
    if (g_loop.empty()) {
        std::fprintf(stderr, "pipeline_fuzz: cannot read %s\n", loop_path.c_str());
        std::abort();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pipeline_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    g_dir = pattern;
    if (chdir(g_dir.c_str()) != 0) __builtin_trap();
    std::atexit(remove_scratch);
    g_show = std::getenv("PIPELINE_FUZZ_SHOW") != nullptr;

    // The programs' standard output goes to a file that each run reads back.
    std::fflush(stdout);
    g_capture_fd = open((g_dir + "/stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (g_capture_fd < 0 || dup2(g_capture_fd, STDOUT_FILENO) < 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const std::vector<Option> opts = read_options(in);
    const int flags = in.take();
    std::vector<std::string> lines = read_family(in, max_length(opts));
    keep_stacks_few(lines, opts, !(flags & 1));
    const std::string family = family_text(lines);
    const int n = static_cast<int>(lines.size());
    const std::string loop = flags & 2 ? damage(in, g_loop) : g_loop;

    for (const char* name : {"out.stk", "in.stk", "q.db"}) std::remove(name);
    write_text("loop", loop);
    write_text("seqs.fa", family);
    if (g_show) std::fprintf(stderr, "seqs.fa:\n%s", family.c_str());
    if (g_show && loop != g_loop) std::fprintf(stderr, "loop:\n%s\n", loop.c_str());

    std::vector<std::string> args{"mireval", "-i", "seqs.fa", "-o", "out.stk"};
    for (const Option& o : opts) {
        args.push_back(o.flag);
        args.push_back(o.value);
    }
    if (flags & 1) args.push_back("-p");
    std::string out;
    const int status = run(mireval_main, args, out);
    std::string stack_list;
    if (status == 0) {
        stack_list = read_text("out.stk");
        check_stack_list(stack_list, n, out);
        if (flags & 4) stack_list = damage(in, stack_list);
    } else {
        require(!fs::exists("out.stk"));
        stack_list = make_stack_list(in, n);
    }

    write_text("in.stk", stack_list);
    if (g_show) std::fprintf(stderr, "in.stk:\n%s\n", stack_list.c_str());
    const int qstatus =
        run(quillet_main, {"quillet", "-i", "in.stk", "-s", "seqs.fa", "-o", "q.db"}, out);
    if (qstatus == 0) {
        check_structures(read_text("q.db"), n);
    } else {
        require(!fs::exists("q.db"));
    }
    return 0;
}
