// Checked resources: file opening, zero-filled allocation and the one fatal-error type.
#include "common/check.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

namespace {

// Writes text through a stream opened on path itself, as for a device or a FIFO.
void write_in_place(const std::string& path, const std::string& text) {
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

std::string dir_prefix(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a write to path lands: path with its chain of symbolic links followed. Sets
// in_place when the file must be written through path itself: a link of the chain lives
// in /proc (such as /dev/stdout's /proc/self/fd/1), whose targets are open files rather
// than names that could be replaced, or the chain cannot be followed to its end.
std::string follow_links(std::string path, bool& in_place) {
    in_place = false;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat ls;
        if (lstat(path.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return path;
        struct statfs fs;
        const std::string dir = dir_prefix(path);
        if (statfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            in_place = true;
            return path;
        }
        std::vector<char> buf(static_cast<std::size_t>(ls.st_size > 0 ? ls.st_size : 255) + 1);
        ssize_t n;
        while ((n = readlink(path.c_str(), buf.data(), buf.size())) >= 0 &&
               static_cast<std::size_t>(n) == buf.size())
            buf.resize(buf.size() * 2);
        if (n <= 0) break;
        std::string link(buf.data(), static_cast<std::size_t>(n));
        path = link[0] == '/' ? link : dir + link;
    }
    in_place = true;  // a loop of links, say: opening it reports the failure
    return path;
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Holds back the signals that end a run from a terminal or a job scheduler while the
// temporary file exists, so that it is removed before such a signal takes effect. A file
// size limit reached while writing (SIGXFSZ) becomes a failed write.
class QuietSection {
   public:
    QuietSection() {
        sigset_t block;
        sigemptyset(&block);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ}) sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
        sigset_t pending;
        sigpending(&pending);
        xfsz_was_pending_ = sigismember(&pending, SIGXFSZ) == 1;
    }
    ~QuietSection() {
        sigset_t pending;
        sigpending(&pending);
        if (!xfsz_was_pending_ && !sigismember(&saved_, SIGXFSZ) &&
            sigismember(&pending, SIGXFSZ) == 1) {
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            const timespec now{};
            sigtimedwait(&xfsz, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    QuietSection(const QuietSection&) = delete;
    QuietSection& operator=(const QuietSection&) = delete;

   private:
    sigset_t saved_;
    bool xfsz_was_pending_ = false;
};

}  // namespace

void write_file(const std::string& path, const std::string& text) {
    if (path.empty()) throw FatalError("Cannot open .\n");
    bool in_place;
    const std::string target = follow_links(path, in_place);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (in_place || (exists && !S_ISREG(st.st_mode))) return write_in_place(path, text);
    if (exists && access(target.c_str(), W_OK) != 0)
        throw FatalError(strprintf("Cannot open %s.\n", path.c_str()));

    // The text goes to a temporary file beside the target, which is renamed over the
    // target once complete: a failed or interrupted run leaves the old file as it was.
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        temp = dir_prefix(target) + ".XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        // A directory we may not add to, holding a file we may write: write it in place.
        if (exists && (errno == EACCES || errno == EPERM)) return write_in_place(path, text);
        throw FatalError(strprintf("Cannot open %s.\n", path.c_str()));
    }
    QuietSection quiet;
    bool ok = fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode()) == 0;
    if (ok && exists && fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only an owner may give a file away; the new file then keeps ours.
    }
    ok = ok && write_all(fd, text);
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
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
