// Ordering of stack lists by left_start, then right_end, stable for equal keys.
#include "common/sortbpu.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(SortBpu, OrdersByLeftStartThenRightEnd) {
    StackList list = {{5, 8, 20, 23}, {2, 4, 30, 32}, {5, 7, 10, 12}};
    sortbpu(list);
    EXPECT_EQ(list, (StackList{{2, 4, 30, 32}, {5, 7, 10, 12}, {5, 8, 20, 23}}));
}

TEST(SortBpu, MissingEntriesComeFirstEnclosingBeforeEnclosed) {
    StackList list = {{10, 12, 20, 22}, {-1, -1, -1, -1}, {1, 3, 40, 42}, {5, 6, 9, 10}};
    sortbpu(list);
    EXPECT_EQ(list, (StackList{{-1, -1, -1, -1}, {1, 3, 40, 42}, {5, 6, 9, 10}, {10, 12, 20, 22}}));
}

TEST(SortBpu, EmptyAndPartialCounts) {
    sortbpu(nullptr, 0);
    StackList empty;
    sortbpu(empty);
    EXPECT_TRUE(empty.empty());
    StackList list = {{9, 9, 20, 20}, {3, 3, 20, 20}, {1, 1, 20, 20}};
    sortbpu(list.data(), 2);
    EXPECT_EQ(list, (StackList{{3, 3, 20, 20}, {9, 9, 20, 20}, {1, 1, 20, 20}}));
}

// Stacks equal in both keys keep the order they had: left_end and right_start carry the
// original index, so within each key pair they must still rise.
TEST(SortBpu, EqualKeysKeepTheirOrder) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> key(1, 4);
    StackList list;
    for (int k = 0; k < 2000; ++k) list.push_back(Stack{key(gen), k, k, 100 + key(gen)});
    sortbpu(list);
    for (std::size_t k = 1; k < list.size(); ++k) {
        const Stack& a = list[k - 1];
        const Stack& b = list[k];
        ASSERT_TRUE(a.left_start < b.left_start ||
                    (a.left_start == b.left_start && a.right_end <= b.right_end))
            << "keys out of order at " << k;
        if (a.left_start == b.left_start && a.right_end == b.right_end) {
            ASSERT_LT(a.left_end, b.left_end) << "equal keys reordered at " << k;
        }
    }
}

// The tagged form reorders the tags with their stacks, equal keys keeping their order.
TEST(SortBpu, TagsFollowTheirStacks) {
    StackList list = {{5, 8, 20, 23}, {2, 4, 30, 32}, {5, 6, 20, 23}, {5, 7, 10, 12}};
    std::vector<int> tags = {0, 1, 2, 3};
    sortbpu(list, tags);
    EXPECT_EQ(list, (StackList{{2, 4, 30, 32}, {5, 7, 10, 12}, {5, 8, 20, 23}, {5, 6, 20, 23}}));
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 0, 2}));
}

}  // namespace
