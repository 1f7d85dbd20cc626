// Recursive nesting levels: every upward path from every stack without children is walked.
#include "reference/addlevel_reference.hpp"

#include <cstddef>

namespace reference {

// Raises stack i to depth and everything above it to at least one more per step.
void addlevel(int depth, int i, const NestingGraph& g, std::vector<int>& levels) {
    if (depth > levels[static_cast<std::size_t>(i)]) levels[static_cast<std::size_t>(i)] = depth;
    for (int p : g.parents[static_cast<std::size_t>(i)]) addlevel(depth + 1, p, g, levels);
}

// Level lists in ascending stack order; num_levels is the first empty level, or n.
int buildlevel(int n, const NestingGraph& g, LevelTable& lt) {
    std::vector<int> levels(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (g.children[static_cast<std::size_t>(i)].empty()) addlevel(0, i, g, levels);
    lt.levels.assign(static_cast<std::size_t>(n), {});
    for (int i = 0; i < n; ++i)
        lt.levels[static_cast<std::size_t>(levels[static_cast<std::size_t>(i)])].push_back(i);
    int num_levels = n;
    for (int L = 0; L < n; ++L)
        if (lt.levels[static_cast<std::size_t>(L)].empty()) {
            num_levels = L;
            break;
        }
    if (num_levels == 0) num_levels = n;
    lt.num_levels = num_levels;
    return num_levels;
}

}  // namespace reference
