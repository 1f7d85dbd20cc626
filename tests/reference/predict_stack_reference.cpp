// Stack prediction written step by step over full matrices, for clarity, not speed.
#include "reference/predict_stack_reference.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "aligner/predict_stack.hpp"
#include "common/decomp_loop.hpp"

namespace {

// A len x len table of ints, all 0 at the start; at(i, j): 5' position i, 3' position j.
struct Square {
    int n = 0;
    std::vector<int> cells;
    explicit Square(int size)
        : n(size), cells(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0) {}
    int& at(int i, int j) { return cells[static_cast<std::size_t>(i) * n + j]; }
    int at(int i, int j) const { return cells[static_cast<std::size_t>(i) * n + j]; }
};

struct Matrices {
    Square pair, score;
};

int window_best(const Matrices& m, int i_lo, int i_hi, int j_lo, int j_hi);
int window_next(const Matrices& m, int i_lo, int i_hi, int j_lo, int j_hi, int target, int& ni,
                int& nj);
int pair_value(const char* seq, int len, int p, int q);
int trace(const char* seq, int len, int maxgap, const Matrices& m, int i, int j, Stack& st, int s,
          int& npair, int min_hb, bool gurem);
int qsort_compar(const void* a, const void* b);
int last_row(int i, int maxgap, int len);
int first_col(int j, int maxgap);

// min(i + maxgap + 1, len - 1), computed wide so that any maxgap works.
int last_row(int i, int maxgap, int len) {
    long long v = static_cast<long long>(i) + maxgap + 1;
    return v < len - 1 ? static_cast<int>(v) : len - 1;
}

// max(j - maxgap - 1, 0), computed wide; past j - 1 the window is empty, so j will do.
int first_col(int j, int maxgap) {
    long long v = static_cast<long long>(j) - maxgap - 1;
    if (v > j) return j;
    return v > 0 ? static_cast<int>(v) : 0;
}

// Best successor value over the window, never below 0.
int window_best(const Matrices& m, int i_lo, int i_hi, int j_lo, int j_hi) {
    int best = 0;
    for (int i = i_lo; i <= i_hi; ++i)
        for (int j = j_lo; j <= j_hi; ++j)
            if (m.pair.at(i, j) > 0) {
                int v = m.score.at(i, j) - std::max(j_hi - j, i - i_lo);
                if (v > best) best = v;
            }
    return best;
}

// First successor cell (row by row) whose value is target; its score.
int window_next(const Matrices& m, int i_lo, int i_hi, int j_lo, int j_hi, int target, int& ni,
                int& nj) {
    for (int i = i_lo; i <= i_hi; ++i)
        for (int j = j_lo; j <= j_hi; ++j)
            if (m.pair.at(i, j) > 0 && m.score.at(i, j) - std::max(j_hi - j, i - i_lo) == target) {
                ni = i;
                nj = j;
                return m.score.at(i, j);
            }
    throw std::logic_error("reference trace found no successor");
}

// Pairing value of two positions; outside the sequence nothing pairs.
int pair_value(const char* seq, int len, int p, int q) {
    if (p < 0 || q < 0 || p >= len || q >= len) return 0;
    return char2pair(seq[p], seq[q]);
}

// Follows (i, j) inwards, trims both ends; column count before trimming or 0 if rejected.
int trace(const char* seq, int len, int maxgap, const Matrices& m, int i, int j, Stack& st, int s,
          int& npair, int min_hb, bool gurem) {
    st.left_start = i;
    st.right_end = j;
    // Columns as (5' position or -1, 3' position or -1).
    std::vector<std::pair<int, int>> cols;
    int total = 0;
    for (;;) {
        cols.push_back({i, j});
        if (char2pair(seq[i], seq[j]) == 0) throw std::logic_error("reference trace: no pair");
        total += char2pair(seq[i], seq[j]);
        s = s - 1;
        if (s <= 0) break;
        int ni = 0, nj = 0;
        s = window_next(m, i + 1, last_row(i, maxgap, len), first_col(j, maxgap), j - 1, s, ni, nj);
        i = i + 1;
        j = j - 1;
        while (i < ni && j > nj) cols.push_back({i++, j--});
        while (j > nj) cols.push_back({-1, j--});
        while (i < ni) cols.push_back({i++, -1});
    }
    npair = 0;
    for (const auto& [p, q] : cols)
        if (p >= 0 && q >= 0 && char2pair(seq[p], seq[q]) != 0) ++npair;
    st.left_end = i;
    st.right_start = j;
    const int columns = static_cast<int>(cols.size());
    for (int k = 0; k < columns; ++k) {
        if (!gurem || pair_value(seq, len, st.left_start, st.right_end) != 1) break;
        st.left_start += 1;
        st.right_end -= 1;
        total -= 1;
    }
    for (int k = 0; k < columns; ++k) {
        int c = pair_value(seq, len, st.left_end, st.right_start);
        if (!((gurem && c == 1) || st.right_start - st.left_end <= 3)) break;
        st.left_end -= 1;
        st.right_start += 1;
        total -= c;
    }
    if (st.left_end < st.left_start || st.right_end < st.right_start || total < min_hb) return 0;
    return columns;
}

// The library sort's view of indexcompar.
int qsort_compar(const void* a, const void* b) {
    return indexcompar(*static_cast<const Candidate*>(a), *static_cast<const Candidate*>(b));
}

}  // namespace

std::vector<Stack> predict_stack_reference(const char* seq, int len, int maxgap, int min_hb,
                                           int min_sl, bool gurem) {
    std::vector<Stack> out;
    if (len <= 0) return out;
    Matrices m{Square(len), Square(len)};
    Square cover(len);
    std::vector<Candidate> cand;

    // Fill.
    for (int i = len - 1; i >= 0; --i)
        for (int j = i + 1; j <= len - 1; ++j) {
            m.pair.at(i, j) = char2pair(seq[i], seq[j]) != 0 ? 1 : -3;
            m.score.at(i, j) = m.pair.at(i, j) + window_best(m, i + 1, last_row(i, maxgap, len),
                                                             first_col(j, maxgap), j - 1);
            if (m.score.at(i, j) > 0 && m.pair.at(i, j) > 0)
                cand.push_back({i, j, m.score.at(i, j)});
        }
    if (!cand.empty()) std::qsort(cand.data(), cand.size(), sizeof(Candidate), qsort_compar);

    // Trace back in candidate order.
    for (const Candidate& c : cand) {
        if (cover.at(c.i, c.j)) continue;
        Stack st;
        int npair = 0;
        int r =
            trace(seq, len, maxgap, m, c.i, c.j, st, m.score.at(c.i, c.j), npair, min_hb, gurem);
        if (r >= min_sl && npair >= min_sl) {
            out.push_back(st);
            for (int p = st.left_start; p <= st.left_end; ++p) {
                int q = st.left_start + st.right_end - p;
                if (q >= 0 && q < len) cover.at(p, q) = 1;
            }
        }
    }
    return out;
}
