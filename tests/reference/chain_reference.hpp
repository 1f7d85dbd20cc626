// Plain banded pairwise stack alignment: full chain tables, the skip walk, every link tried,
// the match matrix filled level by level in one thread. The oracle for the production
// alignRNAstacks_band, which prunes, caches and runs on several threads.
#pragma once

#include "aligner/alignRNAstacks.hpp"
#include "aligner/readloopen.hpp"
#include "aligner/run_params.hpp"
#include "common/stack.hpp"

namespace reference {

// Aligns the stacks of A and B (1-based, in left_start or pre-order) and appends the
// matched pairs to result; returns the alignment score. Same contract as the production
// alignRNAstacks_band.
double alignRNAstacks_band(const char* residues_a, int len_a, const char* residues_b, int len_b,
                           const Stack* stacks_a, int n_a, const Stack* stacks_b, int n_b,
                           const double* scores_a, const double* scores_b, int band,
                           MatchRecord& result, const RunParams& par, const LoopEnergies& loops);

}  // namespace reference
