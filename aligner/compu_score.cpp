// Stack score: the pairing total of the best pairing between a stack's two strands.
#include "aligner/compu_score.hpp"

#include <string>

#include "common/decomp_loop.hpp"

double compu_score(const char* residues, int /*len*/, const Stack& s) {
    std::string row5, row3, match;
    int m = s.left_end - s.left_start + 1;
    int n = s.right_end - s.right_start + 1;
    if (m <= 0 || n <= 0) return 0.0;  // an empty strand pairs with nothing
    int cols = search_pair(residues + s.left_start - 1, m, residues + s.right_start - 1, n, row5,
                           row3, match);
    int sum = 0;
    for (int k = 0; k < cols; ++k) sum += char2pair(row5[k], row3[k]);
    return static_cast<double>(sum);
}
