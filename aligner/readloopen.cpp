// Loop energy table: loading, lookups with logarithmic extrapolation, loop classification.
#include "aligner/readloopen.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/check.hpp"
#include "common/readseq1by1.hpp"

namespace {

// Loads a text table of loop energies by size and turns it into scores for the gaps between
// stacks. readloopen has to succeed before any score is asked for, because lookup uses tot_par
// both as the table's end and as the base for larger loops. The table holds energies;
// calhairpinloop and calinterall negate them, so a costlier loop scores lower.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a line into whitespace-separated words.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && is_space(line[p])) ++p;
        std::size_t b = p;
        while (p < line.size() && !is_space(line[p])) ++p;
        if (p > b) words.push_back(line.substr(b, p - b));
    }
    return words;
}

// Size field: an optional sign and digits and nothing else; false otherwise.
bool read_size(const std::string& word, int& size) {
    std::size_t p = 0;
    bool neg = false;
    if (p < word.size() && (word[p] == '+' || word[p] == '-')) neg = word[p++] == '-';
    if (p >= word.size() || !is_digit(word[p])) return false;
    long long v = 0;
    while (p < word.size() && is_digit(word[p])) {
        // Stops growing at four digits, so a long run of digits cannot overflow yet still fails
        // the caller's limit of 100: "12345" ends as 1234.
        if (v < 1000) v = v * 10 + (word[p] - '0');
        ++p;
    }
    size = static_cast<int>(neg ? -v : v);
    return p == word.size();
}

double lookup(const std::array<double, 100>& table, int tot_par, int n) {
    if (n < 1) return 0.0;  // no loop: sizes below 1 have no entry
    if (n <= tot_par) return table[n - 1];
    // Whole-number division: with tot_par 30, sizes 31 to 61 give 1 and keep the last entry, while
    // 62 gives 2 and adds 1.079 * ln 2, about 0.75.
    double q = static_cast<double>(n / (tot_par + 1));
    return table[tot_par - 1] + 1.079 * std::log(q);
}

}  // namespace

std::string installed_loop_path() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so the caller just
    // goes without an installed table.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "";
    return (exe.parent_path() / ".." / "share" / "mireval" / "loop").string();
}

File open_loop_table(const std::optional<std::string>& name) {
    // A name that was given is final: neither default table is tried after it.
    if (name) return ckopen(*name, "r");
    // Only a table that is not there at all is looked for elsewhere; one that is there
    // but cannot be read is reported, as a user's own table must not be passed over.
    errno = 0;
    if (std::FILE* fp = std::fopen("loop", "r")) return File(fp);
    if (errno == ENOENT) {
        const std::string installed = installed_loop_path();
        if (!installed.empty())
            if (std::FILE* fp = std::fopen(installed.c_str(), "r")) return File(fp);
    }
    throw FatalError("Cannot open loop.\n");
}

// Scans the number by hand before strtod sees it, since strtod alone would also take forms such as
// "inf" or hexadecimal. Trailing text is dropped: "3.2x" gives 3.2.
double loop_field_value(const std::string& field) {
    // [+-]digits[.digits][(e|E)[+-]digits], digits missing on one side of the point only.
    std::size_t p = 0;
    if (p < field.size() && (field[p] == '+' || field[p] == '-')) ++p;
    std::size_t int_b = p;
    while (p < field.size() && is_digit(field[p])) ++p;
    bool int_digits = p > int_b;
    bool frac_digits = false;
    if (p < field.size() && field[p] == '.') {
        std::size_t q = p + 1;
        while (q < field.size() && is_digit(field[q])) ++q;
        frac_digits = q > p + 1;
        if (int_digits || frac_digits) p = q;
    }
    if (!int_digits && !frac_digits) return 0.0;
    std::size_t mant_end = p;
    if (p < field.size() && (field[p] == 'e' || field[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < field.size() && (field[q] == '+' || field[q] == '-')) ++q;
        std::size_t exp_b = q;
        while (q < field.size() && is_digit(field[q])) ++q;
        // An exponent counts only with digits behind it, so "1.5e" reads as 1.5.
        if (q > exp_b) mant_end = q;
    }
    return std::strtod(field.substr(0, mant_end).c_str(), nullptr);
}

void readloopen(LoopEnergies& t, std::FILE* fp) {
    std::string line;
    bool any = false;
    while (read_line(fp, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == '#' || line[0] == '-')) continue;
        std::size_t p = 0;
        while (p < line.size() && is_space(line[p])) ++p;
        if (p >= line.size() || !is_digit(line[p])) continue;  // blank or header line
        std::vector<std::string> words = split_words(line);
        int size = 0;
        // The word count is tested first, which keeps words[0] to words[3] valid below. Rows
        // stored before a bad line stay in t when this throws.
        if (words.size() < 4 || !read_size(words[0], size) || size < 1 || size > 100)
            throw FatalError(strprintf("Bad line in loop file: %s\n", line.c_str()));
        // Column order in the file after the size: interior, bulge, hairpin.
        std::array<double, 100>* tables[3] = {&t.interloop, &t.bulge, &t.hairpinloop};
        for (int f = 0; f < 3; ++f) {
            const std::string& w = words[static_cast<std::size_t>(f) + 1];
            (*tables[f])[static_cast<std::size_t>(size - 1)] =
                w[0] == '.' ? 0.0 : loop_field_value(w);
        }
        // The last data line wins, so sizes must rise through the file for lookup to reach every
        // row.
        t.tot_par = size;
        any = true;
    }
    if (!any) throw FatalError("No data in loop file.\n");
}

double calhairpinloop(const LoopEnergies& t, int n) { return -lookup(t.hairpinloop, t.tot_par, n); }

double calscorebulge(const LoopEnergies& t, int n) {
    if (n < 1) return 0.0;
    return lookup(t.bulge, t.tot_par, n);
}

double calinterloop(const LoopEnergies& t, int n) { return lookup(t.interloop, t.tot_par, n); }

double asymmloop(int d) {
    double v = static_cast<double>(d);
    return v < 10.0 ? v : 10.0;
}

// Counts the unpaired residues on each side, e and f, to choose the loop type. With a = 10, b =
// 14, c = 20, d = 22, e is 3 and f is 1: an interior loop of 4 with asymmetry 2.
double calinterall(const LoopEnergies& t, int a, int b, int c, int d) {
    int e = b - a - 1;
    if (e < 0) e = 0;
    int f = d - c - 1;
    if (f < 0) f = 0;
    // Directly stacked pairs enclose no loop and cost nothing.
    if (e == 0 && f == 0) return 0.0;
    if (e == 0) return -calscorebulge(t, f);
    if (f == 0) return -calscorebulge(t, e);
    return -calinterloop(t, e + f) - asymmloop(e > f ? e - f : f - e);
}

// Only the scores matter here; the stacks themselves are ignored, and the weaker one limits the
// match.
double calscore(const Stack&, const Stack&, double score_a, double score_b) {
    return score_a < score_b ? score_a : score_b;
}
