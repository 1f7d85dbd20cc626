// Where CLI tests find a valid loop energy table to copy into their scratch directory.
#pragma once

#include <filesystem>
#include <string>

// The table shipped beside the repository, or the example copy inside it; "" if neither.
inline std::string loop_table() {
    for (const char* rel : {"/../shared/data/loop-turner2004.txt", "/examples/loop"}) {
        std::string path = std::string(SOURCE_DIR) + rel;
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}
