// Where CLI tests find a valid loop energy table to copy into their scratch directory.
#pragma once

#include <filesystem>
#include <string>

// The example table in the repository, else the data file beside it; "" if neither.
inline std::string loop_table() {
    for (const char* rel : {"/examples/loop", "/../shared/data/loop-turner2004.txt"}) {
        std::string path = std::string(SOURCE_DIR) + rel;
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}
