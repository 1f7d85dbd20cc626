// Base pairing rule and the pair search over two strands.
#include "common/decomp_loop.hpp"

#include <vector>

namespace {

// Works on ASCII letters only and independently of the locale; other characters pass through
// unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Pair and score matrices of m rows and n columns.
struct StrandMatrix {
    int cols;
    std::vector<int> pairs, scores;
    StrandMatrix(int m, int n) : cols(n) {
        std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
        // Checked before either table is filled; the factor 2 covers pairs and scores together.
        check_fits(cells, 2 * sizeof(int));
        pairs.assign(cells, 0);
        scores.assign(cells, 0);
    }
    std::size_t at(int i, int j) const {
        // Both factors are widened before multiplying, so the index of a large matrix does not
        // overflow int.
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(j);
    }
    int pair(int i, int j) const { return pairs[at(i, j)]; }
    int score(int i, int j) const { return scores[at(i, j)]; }
};

}  // namespace

// Symmetric in its arguments and blind to case; a letter outside A, C, G, U and T, such as N,
// pairs with nothing.
int char2pair(char a, char b) {
    char x = upper(a), y = upper(b);
    if (x == 'T') x = 'U';
    if (y == 'T') y = 'U';
    if ((x == 'G' && y == 'C') || (x == 'C' && y == 'G')) return 3;
    if ((x == 'A' && y == 'U') || (x == 'U' && y == 'A')) return 2;
    if ((x == 'G' && y == 'U') || (x == 'U' && y == 'G')) return 1;
    return 0;
}

void overseq(char* row, int count) {
    // With an odd count the middle character stays put: for 5, only 0 with 4 and 1 with 3 are
    // swapped.
    for (int k = 0; k < count / 2; ++k) std::swap(row[k], row[count - 1 - k]);
}

int search_pair(const char* strand5, int m, const char* strand3, int n, std::string& row5,
                std::string& row3, std::string& match) {
    row5.clear();
    row3.clear();
    match.clear();
    if (m <= 0 || n <= 0) return 0;

    // Fill, from the 3' end of the 5' strand backwards.
    StrandMatrix mat(m, n);
    int best = 0, bi = 0, bj = 0;
    // Cell (i, j) reads rows i+1 and i+2 and columns j-2 and j-1, so rows must run downwards and
    // columns upwards. At a border the window is empty and adds 0.
    for (int i = m - 1; i >= 0; --i)
        for (int j = 0; j < n; ++j) {
            std::size_t c = mat.at(i, j);
            // Every pair counts 1 here, whatever its strength in char2pair.
            mat.pairs[c] = char2pair(strand5[i], strand3[j]) != 0 ? 1 : -1;
            mat.scores[c] = mat.pairs[c] + minmat(mat, i + 1, std::min(i + MIN_INT_LOOP + 1, m - 1),
                                                  std::max(j - MIN_INT_LOOP - 1, 0), j - 1);
            // The strict comparison keeps the first of equal cells. A cell that does not pair
            // scores at least 1 below a pairing cell already seen, or -1, so it is never chosen.
            if (mat.scores[c] > best) {
                best = mat.scores[c];
                bi = i;
                bj = j;
            }
        }

    // Trace back from the best cell inwards.
    while (best > 0) {
        row5.push_back(strand5[bi]);
        row3.push_back(strand3[bj]);
        match.push_back('|');
        if (char2pair(strand5[bi], strand3[bj]) == 0) throw FatalError("Not match\n");
        // Taking off this pair's own 1 leaves what the successor must contribute; at 0 the stack
        // ends here.
        if (--best <= 0) break;
        int ni = 0, nj = 0;
        // The returned score still includes the skip cost: a target of 1 across one skipped
        // residue finds a cell scoring 2, and the trace goes on from 2.
        best = nextmat(mat, bi + 1, std::min(bi + MIN_INT_LOOP + 1, m - 1),
                       std::max(bj - MIN_INT_LOOP - 1, 0), bj - 1, best, ni, nj);
        ++bi;
        --bj;
        // Residues skipped on both strands share a column; a surplus on one strand faces a '.' in
        // the other row.
        while (bi < ni && bj > nj) {
            row5.push_back(strand5[bi++]);
            row3.push_back(strand3[bj--]);
            match.push_back(' ');
        }
        while (bj > nj) {
            row5.push_back('.');
            row3.push_back(strand3[bj--]);
            match.push_back(' ');
        }
        while (bi < ni) {
            row5.push_back(strand5[bi++]);
            row3.push_back('.');
            match.push_back(' ');
        }
    }
    int cols = static_cast<int>(row5.size());
    // The trace ran from the outermost pair inwards, so reversing all three rows puts the
    // innermost pair first.
    overseq(row5.data(), cols);
    overseq(row3.data(), cols);
    overseq(match.data(), cols);
    return cols;
}
