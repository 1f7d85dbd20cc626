// Nesting levels by the plain recursive walk up every parents path, the oracle for the
// one-pass buildlevel.
#pragma once

#include <vector>

#include "aligner/alignRNAstacks.hpp"

namespace reference {

// Raises the working level of stack i to depth, then walks on to each of its parents
// with depth + 1, whether or not i was raised.
void addlevel(int depth, int i, const NestingGraph& g, std::vector<int>& levels);

// Fills lt from a filled graph by calling addlevel from every stack without children;
// returns num_levels.
int buildlevel(int n, const NestingGraph& g, LevelTable& lt);

}  // namespace reference
