// Ordering of stack lists: enclosing stacks before the stacks they enclose, 5' before 3'.
#include "common/sortbpu.hpp"

#include <algorithm>

namespace {

// Both sortbpu overloads sort stably by this one comparison, so a list gets the same order with or
// without tags.
bool comes_before(const Stack& a, const Stack& b) {
    if (a.left_start != b.left_start) return a.left_start < b.left_start;
    return a.right_end < b.right_end;
}

}  // namespace

void sortbpu(Stack* stacks, int count) {
    if (count <= 1) return;
    std::stable_sort(stacks, stacks + count, comes_before);
}

void sortbpu(StackList& list, std::vector<int>& tags) {
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices yields one permutation for both vectors: left_start values 9, 2, 5 give
    // order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&list](std::size_t a, std::size_t b) {
        return comes_before(list[a], list[b]);
    });
    StackList sorted;
    std::vector<int> sorted_tags;
    sorted.reserve(list.size());
    sorted_tags.reserve(tags.size());
    for (std::size_t i : order) {
        sorted.push_back(list[i]);
        // tags needs at least one entry per stack, since the index is not checked.
        sorted_tags.push_back(tags[i]);
    }
    list = std::move(sorted);
    tags = std::move(sorted_tags);
}
