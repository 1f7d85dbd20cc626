// Seeded multiple stack alignment: the stacks conserved across all sequences.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "aligner/alignRNAstacks.hpp"
#include "aligner/alignRNAstacks_band.hpp"
#include "aligner/random.hpp"

// A pairwise stack alignment with the arguments and contract of alignRNAstacks_band.
using PairAligner = std::function<double(
    const char* residues_a, int len_a, const char* residues_b, int len_b, const Stack* stacks_a,
    int n_a, const Stack* stacks_b, int n_b, const double* scores_a, const double* scores_b,
    int band, MatchRecord& result, const RunParams& par, const LoopEnergies& loops)>;

// Runs par.num_seeds trials of random seed pairs and keeps, in result (one row per
// sequence), the best trial's columns held by at least par.min_perc of the sequences:
// entry c of row u is (column stack index in the first seed sequence, u's stack index),
// or (-1, -1). Returns the best trial's mean score, 0.0 when none was above 0.0.
// on_trial, when set, is told the number of each trial before it runs; align_pair is the
// pairwise alignment every trial calls (tests substitute a scripted one); it must be a pure
// function of its inputs, since trials with the same seed pair are aligned once and the
// alignments run in parallel. With par.progress, a line on standard error names
// progress_label and counts the alignments done.
double malign_band(const std::vector<std::string>& residues, const std::vector<StackList>& lists,
                   const std::vector<std::vector<double>>& scores, std::vector<MatchRecord>& result,
                   const RunParams& par, const LoopEnergies& loops, Rng& rng,
                   const std::function<void(int)>& on_trial = {},
                   const PairAligner& align_pair = alignRNAstacks_band,
                   const std::string& progress_label = "seed trials");
