// Quadratic three-matrix affine-gap alignment (Gotoh), written for clarity, not speed.
#include "reference/affine_reference.hpp"

#include <algorithm>
#include <climits>

namespace {

// One (M+1) x (N+1) table of ints; at(i, j) covers a[0..i) against b[0..j).
struct Matrix {
    int cols = 0;
    std::vector<int> cells;
    int& at(int i, int j) { return cells[static_cast<std::size_t>(i) * cols + j]; }
};

Matrix make_matrix(int rows, int cols);

// A zeroed matrix of rows x cols cells.
Matrix make_matrix(int rows, int cols) {
    return Matrix{cols, std::vector<int>(static_cast<std::size_t>(rows) * cols, 0)};
}

}  // namespace

// Best score of a against b with end gaps charged.
int affine_reference_score(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                           const ScoreMatrix& w, int g, int h) {
    const int M = static_cast<int>(a.size());
    const int N = static_cast<int>(b.size());
    const int kNone = INT_MIN / 4;  // unreachable state; far enough from overflow
    // H: best; E: ends with b[j-1] against a gap (insertion); F: ends with a[i-1] against a
    // gap (deletion).
    Matrix H = make_matrix(M + 1, N + 1);
    Matrix E = make_matrix(M + 1, N + 1);
    Matrix F = make_matrix(M + 1, N + 1);

    // Init DP: the first row and column are single gaps.
    H.at(0, 0) = 0;
    E.at(0, 0) = F.at(0, 0) = kNone;
    for (int j = 1; j <= N; ++j) {
        E.at(0, j) = -(g + h * j);
        F.at(0, j) = kNone;
        H.at(0, j) = E.at(0, j);
    }
    for (int i = 1; i <= M; ++i) {
        F.at(i, 0) = -(g + h * i);
        E.at(i, 0) = kNone;
        H.at(i, 0) = F.at(i, 0);
    }

    // Fill: E and F either extend their own gap or open one from H.
    for (int i = 1; i <= M; ++i) {
        for (int j = 1; j <= N; ++j) {
            E.at(i, j) = std::max(E.at(i, j - 1) - h, H.at(i, j - 1) - g - h);
            F.at(i, j) = std::max(F.at(i - 1, j) - h, H.at(i - 1, j) - g - h);
            H.at(i, j) =
                std::max({H.at(i - 1, j - 1) + w[a[i - 1]][b[j - 1]], E.at(i, j), F.at(i, j)});
        }
    }
    return H.at(M, N);
}
