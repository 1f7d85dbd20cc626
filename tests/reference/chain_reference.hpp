// Plain banded pairwise stack alignment: full chain tables, the skip walk, every link tried,
// the match matrix filled level by level in one thread. The oracle for the production
// alignRNAstacks_band, which prunes, caches and runs on several threads.
#pragma once

#include <string>
#include <vector>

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

// One side of an alignment: residues, 1-based stacks in list order and their scores.
struct AlignmentSide {
    std::string residues;
    StackList stacks;
    std::vector<double> scores;
};

// Runs the production alignRNAstacks_band, with link pruning on and off, and the plain one
// on a and b, each into a result record that already holds one pair; returns "" when all
// give the same score, bit for bit, and the same pairs, or else what differs.
std::string compare_with_production(const AlignmentSide& a, const AlignmentSide& b,
                                    const RunParams& par, const LoopEnergies& loops);

}  // namespace reference
