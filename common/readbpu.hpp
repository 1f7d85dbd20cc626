// Stack list file: one line per sequence, "> " then one entry per column.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/stack.hpp"

// Parses one entry, "*,*" (all four fields -1) or "a-b,c-d" with unsigned decimal
// numbers; returns false for anything else.
bool intep_stack(const std::string& entry, Stack& out);

// Reads every line that begins with '>' into lists (one StackList per line, appended)
// and returns their number. Entries with right_start - left_end > 10000 are dropped.
// A malformed entry throws "Bad stack entry %s in line %d.\n". When columns is given,
// it gets per line the 0-based place of each kept entry on its line (its stack column),
// dropped entries counted.
int readbpu(std::vector<StackList>& lists, std::FILE* fp,
            std::vector<std::vector<int>>* columns = nullptr);

// Formats one row of a column table as a stack list file line, line end included.
std::string format_stack_line(const std::vector<Stack>& row, const std::vector<int>& order);
