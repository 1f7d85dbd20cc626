// Ordering of stack lists: enclosing stacks before the stacks they enclose, 5' before 3'.
#include "common/sortbpu.hpp"

#include <algorithm>

void sortbpu(Stack* stacks, int count) {
    if (count <= 1) return;
    std::stable_sort(stacks, stacks + count, [](const Stack& a, const Stack& b) {
        if (a.left_start != b.left_start) return a.left_start < b.left_start;
        return a.right_end < b.right_end;
    });
}
