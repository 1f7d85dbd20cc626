// Stack records shared by both programs.
#pragma once

#include <vector>

// One helix: the 5' strand left_start..left_end pairs inwards with the 3' strand
// right_start..right_end (left_start with right_end). A negative left_start marks a
// missing entry.
struct Stack {
    int left_start = 0;
    int left_end = 0;
    int right_start = 0;
    int right_end = 0;
};

inline bool operator==(const Stack& a, const Stack& b) {
    return a.left_start == b.left_start && a.left_end == b.left_end &&
           a.right_start == b.right_start && a.right_end == b.right_end;
}

// The stacks of one sequence, ordered by left_start and then right_end.
using StackList = std::vector<Stack>;

// The aligner's result: per sequence a row with one Stack per conserved column.
using ColumnTable = std::vector<std::vector<Stack>>;

// Turns the 0-based positions of predicted stacks into the 1-based ones used elsewhere.
inline void to_one_based(std::vector<Stack>& stacks) {
    for (Stack& s : stacks) {
        s.left_start += 1;
        s.left_end += 1;
        s.right_start += 1;
        s.right_end += 1;
    }
}
