// Base pairing rule and the pair search over two strands.
#pragma once

#include <algorithm>
#include <string>

#include "common/check.hpp"

// Largest number of residues skipped on either strand between two pairs of search_pair.
inline constexpr int MIN_INT_LOOP = 1;

// Pairing value of two residues: 3 for G-C, 2 for A-U (T as U), 1 for G-U, else 0.
int char2pair(char a, char b);

// minmat and nextmat work on any matrix type M with pair(i, j) and score(i, j):
// pair(i, j) > 0 where the residues pair, score(i, j) the best stack whose outermost pair
// is (i, j). The window is rows i_lo..i_hi and columns j_lo..j_hi (inclusive); stepping
// to (i', j') costs max(j_hi - j', i' - i_lo).

// Best successor value over the window, never below 0.
template <class M>
int minmat(const M& mat, int i_lo, int i_hi, int j_lo, int j_hi) {
    int best = 0;
    for (int i = i_lo; i <= i_hi; ++i)
        for (int j = j_lo; j <= j_hi; ++j) {
            if (mat.pair(i, j) <= 0) continue;
            int v = mat.score(i, j) - std::max(j_hi - j, i - i_lo);
            if (v > best) best = v;
        }
    return best;
}

// The first successor cell (smallest i', then smallest j') whose value equals target;
// writes it to ni, nj and returns its score.
template <class M>
int nextmat(const M& mat, int i_lo, int i_hi, int j_lo, int j_hi, int target, int& ni, int& nj) {
    for (int i = i_lo; i <= i_hi; ++i)
        for (int j = j_lo; j <= j_hi; ++j) {
            if (mat.pair(i, j) <= 0) continue;
            if (mat.score(i, j) - std::max(j_hi - j, i - i_lo) == target) {
                ni = i;
                nj = j;
                return mat.score(i, j);
            }
        }
    throw FatalError("Not found\n");
}

// Reverses the first count characters of row in place.
void overseq(char* row, int count);

// Best stack between strand5 (m residues) and strand3 (n residues), laid out in three
// rows (5' residues, 3' residues, '|' for a pair) from the innermost pair to the
// outermost; returns the number of columns.
int search_pair(const char* strand5, int m, const char* strand3, int n, std::string& row5,
                std::string& row3, std::string& match);
