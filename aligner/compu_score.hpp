// Stack score: the pairing total of the best pairing between a stack's two strands.
#pragma once

#include "common/stack.hpp"

// Score of stack s (1-based positions) of residues; len is not used.
double compu_score(const char* residues, int len, const Stack& s);
