// Ordering of stack lists.
#pragma once

#include <vector>

#include "common/stack.hpp"

// Orders the first count stacks by left_start, then right_end, ascending; stacks equal
// in both keys keep their relative order.
void sortbpu(Stack* stacks, int count);
inline void sortbpu(StackList& list) { sortbpu(list.data(), static_cast<int>(list.size())); }

// Orders list as sortbpu does and applies the same reordering to tags, one per stack.
void sortbpu(StackList& list, std::vector<int>& tags);
