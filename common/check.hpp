// Checked resources: file opening, zero-filled allocation and the one fatal-error type.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

// A fatal condition: the exact text to print on standard output and the exit status.
// Deep code throws it; only a program's main prints it and exits.
struct FatalError : std::runtime_error {
    int status;
    explicit FatalError(const std::string& text, int exit_status = 255)
        : std::runtime_error(text), status(exit_status) {}
};

// The five lines printed when memory runs out.
extern const char* const kOutOfMemoryText;

// printf-style formatting into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct FileCloser {
    void operator()(std::FILE* fp) const noexcept {
        if (fp) std::fclose(fp);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens path with mode; throws "Cannot open %s.\n" when that fails.
File ckopen(const std::string& path, const char* mode);

// Zero-filled block of size bytes; throws the out-of-memory error when it cannot be had.
// A request for 0 bytes returns whatever the allocator gives and never fails.
void* ckalloc(std::size_t size);

// Resizes a ckalloc block, falling back to a fresh block and a copy of keep bytes.
void* ckrealloc(void* block, std::size_t size, std::size_t keep);

// Throws std::bad_alloc when a table of count elements of elem_size bytes could never
// fit in this machine's memory, so that a huge request ends with the out-of-memory
// message instead of the kernel killing the process half-way through filling it.
void check_fits(std::size_t count, std::size_t elem_size);

// Writes text to path in one go; throws "Cannot open %s.\n" when the file cannot be
// created and "Cannot write %s.\n" when writing fails. A regular file (or a path that
// does not exist yet) is replaced atomically: the text goes to a temporary file in the
// same directory, renamed over the target only when complete, so a failure leaves the
// old file and no temporary behind. A symbolic link is followed and stays a link. Other
// targets (/dev/stdout, a FIFO, a device) are written directly, and a partial regular
// file written so is removed.
void write_file(const std::string& path, const std::string& text);

// A file name option keeps the first blank-delimited word of its argument; an argument
// with no word leaves name as it was.
void option_word(const char* arg, std::string& name);

// Runs a program body and turns every fatal condition into its message on standard
// output and its exit status; allocation failures print the out-of-memory text.
int guarded_main(int (*body)(int, char**), int argc, char** argv);
