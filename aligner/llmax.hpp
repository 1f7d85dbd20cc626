// Affine-gap global alignment of two residue code stretches in linear space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Residue codes 0..15 ("gactnrywsmkhbvdx"); W[a][b] is +3 when the IUPAC base sets of
// a and b share a base and -4 otherwise. x (code 15) scores as n.
inline constexpr int kNumCodes = 16;
using ScoreMatrix = int[kNumCodes][kNumCodes];
extern const ScoreMatrix W;

// Optimal score of aligning A[1..M] with B[1..N] (both addressed from 1) under matrix w,
// gap opening g and extension h (a gap of k costs g + h * k, end gaps included); writes the
// alignment as an edit script (0 replace, k > 0 insert k of B, -k delete k of A).
// Prints "Check_score error.\n" if the script does not reproduce the score. Scores are
// 64-bit, so that they stay exact for every pair of int penalties, the largest included.
long long ALIGN(const unsigned char* A, const unsigned char* B, int M, int N, const ScoreMatrix& w,
                int g, int h, std::vector<int>& script);

// ALIGN's score without the alignment: one forward pass in linear space over a[0..M-1]
// and b[0..N-1] (both addressed from 0). With g >= 0 and h >= 0 no alignment gains by
// splitting a gap, and this is the optimal score that ALIGN finds; ALIGN stays the one to
// call otherwise.
long long align_score(const unsigned char* a, const unsigned char* b, int M, int N,
                      const ScoreMatrix& w, int g, int h);

// align_score of a[0..i-1] against b[0..j-1] for each query (i, j) (i, j >= 1), all from
// one forward pass over the longest: scores[k] answers queries[k]. The pass over the
// longer stretches holds every shorter one's score, as a cell reads only cells of
// earlier rows and columns. With profile, w[c][b[j]] at profile[c * stride + j] for every
// code c and j below the longest query's, the pass runs in 16 bits (gap_row16) wherever
// its scores fit them.
void align_scores(const unsigned char* a, const unsigned char* b,
                  const std::vector<std::pair<int, int>>& queries, const ScoreMatrix& w, int g,
                  int h, std::vector<long long>& scores, const std::int16_t* profile = nullptr,
                  std::size_t stride = 0);

// Whether gap_row16 takes the gap penalties G and E; its table's scores must fit 16 bits
// besides.
inline bool gap_row16_takes(long long G, long long E) {
    return G >= 0 && E >= 0 && G + 8 * E <= INT16_MAX;
}

// One row of an affine-gap table in 16 bits, for gap penalties G >= 0 and E >= 0 where
// every score of the table, and each one with one more gap, fits 16 bits, and G + 8 * E
// does too: cells cur[Step], cur[2 * Step], ..., cur[n * Step] after the row's boundary
// cur[0], from the row before (prev, with the same positions) and the gap state V of each
// cell's column:
//   e          = max(cur[i - Step] - G, e) - E,  from e = e_first at the first cell
//   V[i]       = max(prev[i] - G, V[i]) - E
//   cur[i]     = max(prof[c0 + i] + prev[i - Step], e, V[i])
// where prof[c0 + i] is the score of the row's residue against the column's. Where the
// processor has AVX2, on its wider vectors unless portable: the same values.
template <int Step>
void gap_row16(const std::int16_t* prof, int c0, int n, int G, int E, int e_first,
               const std::int16_t* prev, std::int16_t* V, std::int16_t* cur, bool portable = false);

// Whether the processor has AVX2, for the kernels that run on its vectors where it does
// (false off x86-64).
bool has_avx2();

// Score of an edit script under w, g and h.
long long CHECK_SCORE(const unsigned char* A, const unsigned char* B, int M, int N,
                      const std::vector<int>& script, const ScoreMatrix& w, int g, int h);
