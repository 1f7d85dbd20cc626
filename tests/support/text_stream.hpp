// An open stream that reads back a given text, for readers that take a FILE*.
#pragma once

#include <cstdio>
#include <string>

#include "common/check.hpp"

// A temporary file holding text, positioned at its start.
inline File text_stream(const std::string& text) {
    File fp(std::tmpfile());
    if (fp) {
        std::fwrite(text.data(), 1, text.size(), fp.get());
        std::rewind(fp.get());
    }
    return fp;
}
