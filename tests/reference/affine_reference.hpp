// Plain quadratic affine-gap global alignment score, the oracle for the linear-space kernel.
#pragma once

#include <vector>

#include "aligner/llmax.hpp"

// Best score of a against b (codes, 0-based) under w, with a gap of k costing g + h * k,
// end gaps included; three full matrices (best, ending in an insertion, ending in a deletion).
int affine_reference_score(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                           const ScoreMatrix& w, int g, int h);
