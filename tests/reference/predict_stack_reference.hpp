// Plain stack prediction over full square matrices, the oracle for the triangular one.
#pragma once

#include <vector>

#include "common/stack.hpp"

// Stacks of seq (0-based positions) in order of acceptance, computed with len x len pair,
// score and cover-mark matrices and a candidate list sorted by qsort with indexcompar.
std::vector<Stack> predict_stack_reference(const char* seq, int len, int maxgap, int min_hb,
                                           int min_sl, bool gurem);
