// The aligner's command line and its pipeline from input to the stack list file.
#pragma once

#include <string>
#include <vector>

#include "aligner/run_params.hpp"
#include "common/stack.hpp"

// Sets every run parameter from its default and the command line; throws the usage
// text (status 255) for a bad option or when -i or -o is missing.
RunParams initenv(int argc, char** argv);

// One score per stack (1-based positions) of residues, in list order.
std::vector<double> score_stacks(const std::string& residues, const std::vector<Stack>& stacks);

// The candidate stacks of one sequence: predicted, made 1-based, ordered and scored.
// Returns their number.
int candidate_stacks(const std::string& residues, int maxgap, int min_hb, int min_sl, bool gurem,
                     StackList& stacks, std::vector<double>& scores);

// The whole aligner run; returns the exit status.
int mireval_main(int argc, char** argv);
