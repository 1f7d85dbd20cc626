// Banded pairwise stack alignment of two sequences.
#pragma once

#include "aligner/alignRNAstacks.hpp"

// Fills enhairpinloop and alignscore for every stack pair in the band (-100000.0 outside).
void compute_loopsim_band(BandTables& t, int band);

// Aligns the stacks of A and B (1-based, in left_start or pre-order) and appends the
// matched pairs to result; returns the alignment score.
double alignRNAstacks_band(const char* residues_a, int len_a, const char* residues_b, int len_b,
                           const Stack* stacks_a, int n_a, const Stack* stacks_b, int n_b,
                           const double* scores_a, const double* scores_b, int band,
                           MatchRecord& result, const RunParams& par, const LoopEnergies& loops);
