// Helpers for tests that run the built programs in a scratch directory.
#include "support/test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// In a forked child before exec: caps what the program about to run may allocate.
void limit_memory(long mb) {
#if defined(__SANITIZE_ADDRESS__)
    std::string opts;
    if (const char* old = std::getenv("ASAN_OPTIONS")) opts = std::string(old) + ":";
    // Appended after the caller's own options, because the sanitizer lets a later setting override
    // an earlier one. The program inherits the variable through exec.
    opts += "hard_rss_limit_mb=" + std::to_string(mb);
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
#else
    const rlim_t bytes = static_cast<rlim_t>(mb) * 1024 * 1024;
    struct rlimit lim {
        bytes, bytes
    };
    // The limit survives exec, so it binds the program itself.
    setrlimit(RLIMIT_AS, &lim);
#endif
}

}  // namespace

// Whatever an earlier run left under this name is deleted, so tests that may run at the same time
// need different names.
std::string make_scratch_dir(const std::string& name) {
    fs::path dir = fs::path(TEST_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, long memory_limit_mb) {
    RunLimits limits;
    limits.memory_limit_mb = memory_limit_mb;
    return run_program_limited(program, args, dir, limits);
}

// The child changes into dir before it opens the output files or starts the program, so dir and
// program should be absolute paths. Output goes to files instead of pipes, so a program that
// writes a lot cannot block while the parent waits.
RunResult run_program_limited(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const RunLimits& limits) {
    std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (limits.memory_limit_mb > 0) limit_memory(limits.memory_limit_mb);
        if (limits.file_size_limit > 0) {
            // An ignored signal stays ignored across exec; the default action would kill the
            // program instead of letting its write fail.
            signal(SIGXFSZ, SIG_IGN);
            const rlim_t n = static_cast<rlim_t>(limits.file_size_limit);
            rlimit lim{n, n};
            // The limit also covers .stdout and .stderr, which are regular files.
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
        }
        // The program is opened while still root and started from that descriptor, so
        // that nobody needs no access to the directories above it.
        int program_fd = -1;
        if (limits.as_nobody && geteuid() == 0) {
            program_fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
            if (program_fd < 0) _exit(127);
            // Groups must go before the user id, since after setuid the process may no longer
            // change them.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (program_fd >= 0)
            fexecve(program_fd, argv.data(), environ);
        else
            execv(program.c_str(), argv.data());
        // Reached only if exec failed.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    // Removed after reading, so that list_dir shows just what the program left.
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so tests need the sort to compare lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as ""; use file_exists to tell it from an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool file_exists(const std::string& path) { return fs::exists(path); }
