// Fuzzes the stack list file reader: lists or "Bad stack entry", never a crash; what it
// reads is written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/readbpu.hpp"
#include "common/sortbpu.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    File fp = open_bytes(data, size);
    std::vector<StackList> lists;
    int lines = 0;
    try {
        lines = readbpu(lists, fp.get());
    } catch (const FatalError&) {
        return 0;
    }
    require(lines == static_cast<int>(lists.size()));

    // Every record is a missing entry or four non-negative numbers within the gap limit.
    std::string text;
    for (const StackList& list : lists) {
        std::vector<int> order;
        for (const Stack& s : list) {
            const bool missing =
                s.left_start == -1 && s.left_end == -1 && s.right_start == -1 && s.right_end == -1;
            require(missing || (s.left_start >= 0 && s.left_end >= 0 && s.right_start >= 0 &&
                                s.right_end >= 0));
            require(missing || static_cast<long long>(s.right_start) - s.left_end <= 10000);
            order.push_back(static_cast<int>(order.size()));
        }
        text += format_stack_line(list, order);
    }

    File again = open_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::vector<StackList> reread;
    require(readbpu(reread, again.get()) == lines);
    require(reread == lists);

    // Ordering keeps every record and leaves them by left_start, then right_end.
    for (StackList& list : reread) {
        const std::size_t count = list.size();
        sortbpu(list);
        require(list.size() == count);
        for (std::size_t i = 1; i < list.size(); ++i)
            require(list[i - 1].left_start < list[i].left_start ||
                    (list[i - 1].left_start == list[i].left_start &&
                     list[i - 1].right_end <= list[i].right_end));
    }
    return 0;
}
