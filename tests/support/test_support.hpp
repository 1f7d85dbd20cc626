// Helpers for tests that run the built programs in a scratch directory.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A fresh, empty directory for one test under the build tree.
std::string make_scratch_dir(const std::string& name);

// Runs program with args in dir, standard input from /dev/null.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir);

// What a run of run_program_limited may do: at most file_size_limit bytes per file it
// writes (0: no limit; SIGXFSZ ignored, so a write past the limit fails), and, when the
// tests run as root, the run as user nobody so that directory permissions hold.
struct RunLimits {
    long file_size_limit = 0;
    bool as_nobody = false;
};

RunResult run_program_limited(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const RunLimits& limits);

// The names in dir, sorted.
std::vector<std::string> list_dir(const std::string& dir);

std::string read_file(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
