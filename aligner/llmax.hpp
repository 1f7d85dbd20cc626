// Affine-gap global alignment of two residue code stretches in linear space.
#pragma once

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
// earlier rows and columns.
void align_scores(const unsigned char* a, const unsigned char* b,
                  const std::vector<std::pair<int, int>>& queries, const ScoreMatrix& w, int g,
                  int h, std::vector<long long>& scores);

// Score of an edit script under w, g and h.
long long CHECK_SCORE(const unsigned char* A, const unsigned char* B, int M, int N,
                      const std::vector<int>& script, const ScoreMatrix& w, int g, int h);
