// Helpers for tests that run the built programs in a scratch directory.
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    opts += "hard_rss_limit_mb=" + std::to_string(mb);
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
#else
    const rlim_t bytes = static_cast<rlim_t>(mb) * 1024 * 1024;
    struct rlimit lim {
        bytes, bytes
    };
    setrlimit(RLIMIT_AS, &lim);
#endif
}

}  // namespace

std::string make_scratch_dir(const std::string& name) {
    fs::path dir = fs::path(TEST_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, long memory_limit_mb) {
    std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (memory_limit_mb > 0) limit_memory(memory_limit_mb);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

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
