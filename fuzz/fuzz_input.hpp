// Hands a fuzzer's bytes to a reader as an open stream, NUL bytes and all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/check.hpp"

// A read-only stream over size bytes at data; aborts if the C library cannot make one.
inline File open_bytes(const std::uint8_t* data, std::size_t size) {
    static std::uint8_t empty = 0;
    void* buffer = size == 0 ? &empty : const_cast<std::uint8_t*>(data);
    std::FILE* fp = fmemopen(buffer, size, "r");
    if (!fp) __builtin_trap();
    return File(fp);
}

// Stops the run as a finding when a reader's result breaks what it promises.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}
