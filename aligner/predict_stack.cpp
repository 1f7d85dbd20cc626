// Stack prediction: a stack DP over all pairs of one sequence, traced in order of score.
#include "aligner/predict_stack.hpp"

#include <algorithm>

#include "aligner/compu_score.hpp"
#include "aligner/run_params.hpp"
#include "common/check.hpp"
#include "common/decomp_loop.hpp"
#include "common/sortbpu.hpp"

namespace {

// Pairing value of two positions; a position outside the sequence pairs with nothing.
int pair_at(const char* seq, int len, int p, int q) {
    if (p < 0 || q < 0 || p >= len || q >= len) return 0;
    return char2pair(seq[p], seq[q]);
}

// Window bounds min(i + maxgap + 1, len - 1) and max(j - maxgap - 1, 0) for any maxgap,
// computed wide; a first column beyond j - 1 (negative maxgap) is held at j: still empty.
int window_last_row(int i, int maxgap, int len) {
    return static_cast<int>(std::min(i + 1LL + maxgap, len - 1LL));
}
int window_first_col(int j, int maxgap) {
    return static_cast<int>(std::clamp(j - 1LL - maxgap, 0LL, static_cast<long long>(j)));
}

}  // namespace

StackMatrix::StackMatrix(const char* residues, int length) : seq(residues), len(length) {
    std::size_t n = static_cast<std::size_t>(length);
    std::size_t cells = n * (n - 1) / 2;
    check_fits(cells, sizeof(int) + 1 + sizeof(Candidate));
    scores.assign(cells, 0);
}

int StackMatrix::pair(int i, int j) const {
    if (j <= i) return 0;
    return char2pair(seq[i], seq[j]) != 0 ? 1 : -3;
}

int indexcompar(const Candidate& a, const Candidate& b) {
    if (a.score > b.score) return -1;
    if (a.score == b.score && a.i > b.i) return -1;
    if (a.score == b.score && a.i == b.i && a.j < b.j) return -1;
    return 1;
}

int trace_back(const StackMatrix& mat, int maxgap, int i, int j, Stack& out, int s, int& npair,
               int min_hb, bool gurem) {
    const char* seq = mat.seq;
    int len = mat.len;
    out.left_start = i;
    out.right_end = j;
    int columns = 0, total = 0, pairs = 0;
    for (;;) {
        ++columns;
        int v = char2pair(seq[i], seq[j]);
        if (v == 0) throw FatalError("Not match \n");
        total += v;
        ++pairs;
        if (--s <= 0) break;
        int ni = 0, nj = 0;
        s = nextmat(mat, i + 1, window_last_row(i, maxgap, len), window_first_col(j, maxgap), j - 1,
                    s, ni, nj);
        ++i;
        --j;
        while (i < ni && j > nj) {
            ++columns;
            if (char2pair(seq[i], seq[j]) != 0) ++pairs;
            ++i;
            --j;
        }
        columns += (j - nj) + (ni - i);
        i = ni;
        j = nj;
    }
    npair = pairs;
    out.left_end = i;
    out.right_start = j;

    // Outer trim: terminal wobble pairs.
    for (int k = 0; k < columns; ++k) {
        if (!(gurem && pair_at(seq, len, out.left_start, out.right_end) == 1)) break;
        ++out.left_start;
        --out.right_end;
        total -= 1;
    }
    // Inner trim: wobble pairs and pairs that close too small a loop.
    for (int k = 0; k < columns; ++k) {
        int c = pair_at(seq, len, out.left_end, out.right_start);
        if (!((gurem && c == 1) || out.right_start - out.left_end <= min_intv)) break;
        --out.left_end;
        ++out.right_start;
        total -= c;
    }
    if (out.left_end < out.left_start || out.right_end < out.right_start || total < min_hb)
        return 0;
    return columns;
}

int predict_stack(const char* residues, int len, std::vector<Stack>& out, int maxgap, int min_hb,
                  int min_sl, bool gurem) {
    out.clear();
    if (len < 2) return 0;
    StackMatrix mat(residues, len);

    // Fill from the 3' end backwards; every pairing cell with a positive score is a candidate.
    std::vector<Candidate> cand;
    for (int i = len - 1; i >= 0; --i)
        for (int j = i + 1; j < len; ++j) {
            int p = mat.pair(i, j);
            int s = p + minmat(mat, i + 1, window_last_row(i, maxgap, len),
                               window_first_col(j, maxgap), j - 1);
            mat.scores[mat.at(i, j)] = s;
            if (s > 0 && p > 0) cand.push_back({i, j, s});
        }
    std::sort(cand.begin(), cand.end(),
              [](const Candidate& a, const Candidate& b) { return indexcompar(a, b) < 0; });

    // Trace candidates by falling score; cells on an accepted stack's diagonal are covered.
    std::vector<unsigned char> covered(mat.scores.size(), 0);
    for (const Candidate& c : cand) {
        if (covered[mat.at(c.i, c.j)]) continue;
        Stack s;
        int npair = 0;
        int r = trace_back(mat, maxgap, c.i, c.j, s, mat.score(c.i, c.j), npair, min_hb, gurem);
        if (r < min_sl || npair < min_sl) continue;
        out.push_back(s);
        for (int p = s.left_start; p <= s.left_end; ++p) {
            int q = s.left_start + s.right_end - p;
            if (p >= 0 && q > p && q < len) covered[mat.at(p, q)] = 1;
        }
    }
    return static_cast<int>(out.size());
}

std::vector<double> score_stacks(const std::string& residues, const std::vector<Stack>& stacks) {
    std::vector<double> scores(stacks.size());
    for (std::size_t j = 0; j < stacks.size(); ++j)
        scores[j] = compu_score(residues.c_str(), static_cast<int>(residues.size()), stacks[j]);
    return scores;
}

int candidate_stacks(const std::string& residues, int maxgap, int min_hb, int min_sl, bool gurem,
                     StackList& stacks, std::vector<double>& scores) {
    const int count = predict_stack(residues.c_str(), static_cast<int>(residues.size()), stacks,
                                    maxgap, min_hb, min_sl, gurem);
    to_one_based(stacks);
    sortbpu(stacks);
    scores = score_stacks(residues, stacks);
    return count;
}
