// Ordering of stack lists.
#pragma once

#include "common/stack.hpp"

// Orders the first count stacks by left_start, then right_end, ascending; stacks equal
// in both keys keep their relative order.
void sortbpu(Stack* stacks, int count);
inline void sortbpu(StackList& list) { sortbpu(list.data(), static_cast<int>(list.size())); }
