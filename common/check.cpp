// Checked resources: file opening, zero-filled allocation and the one fatal-error type.
#include "common/check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

const char* const kOutOfMemoryText =
    "Ran out of memory.\n"
    "There may be errors as follows:\n"
    "1) Not enough memory.\n"
    "2) The ARRAY may be overrode.\n"
    "3) The wild pointers.\n";

std::string strprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

File ckopen(const std::string& path, const char* mode) {
    std::FILE* fp = path.empty() ? nullptr : std::fopen(path.c_str(), mode);
    if (!fp) throw FatalError(strprintf("Cannot open %s.\n", path.c_str()));
    return File(fp);
}

void* ckalloc(std::size_t size) {
    void* p = std::calloc(size, 1);
    if (!p && size != 0) throw FatalError(kOutOfMemoryText);
    return p;
}

void* ckrealloc(void* block, std::size_t size, std::size_t keep) {
    void* p = std::realloc(block, size);
    if (!p && size != 0) {
        p = ckalloc(size);
        std::memcpy(p, block, keep);
        std::free(block);
    }
    return p;
}

void check_fits(std::size_t count, std::size_t elem_size) {
    static const std::size_t limit = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0) return static_cast<std::size_t>(-1);
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    }();
    if (elem_size != 0 && count > limit / elem_size) throw std::bad_alloc();
}

void write_file(const std::string& path, const std::string& text) {
    File fp = ckopen(path, "w");
    bool ok = std::fwrite(text.data(), 1, text.size(), fp.get()) == text.size();
    ok = (std::fclose(fp.release()) == 0) && ok;
    if (!ok) {
        // Remove what was half written, but never a device or anything else not a file.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
        throw FatalError(strprintf("Cannot write %s.\n", path.c_str()));
    }
}

void option_word(const char* arg, std::string& name) {
    std::string s(arg);
    const char* blanks = " \t\n\v\f\r";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return;
    std::size_t e = s.find_first_of(blanks, b);
    name = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

namespace {

int report(const char* text, int status) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return status;
}

}  // namespace

int guarded_main(int (*body)(int, char**), int argc, char** argv) {
    try {
        int status = body(argc, argv);
        std::fflush(stdout);
        return status;
    } catch (const FatalError& e) {
        return report(e.what(), e.status);
    } catch (const std::bad_alloc&) {
        return report(kOutOfMemoryText, 255);
    } catch (const std::length_error&) {
        return report(kOutOfMemoryText, 255);
    }
}
