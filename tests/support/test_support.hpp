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

// Runs program with args in dir, standard input from /dev/null. A memory_limit_mb above 0
// caps the program's memory (its address space, or its resident size under the address
// sanitizer, which reserves far more address space than it uses), so that a run that
// would allocate without end stops early instead of filling the machine.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, long memory_limit_mb = 0);

// What a run of run_program_limited may do: at most file_size_limit bytes per file it
// writes (0: no limit; SIGXFSZ ignored, so a write past the limit fails), when the tests
// run as root, the run as user nobody so that directory permissions hold, and at most
// memory_limit_mb of memory (0: no limit; as for run_program).
struct RunLimits {
    long file_size_limit = 0;
    bool as_nobody = false;
    long memory_limit_mb = 0;
};

RunResult run_program_limited(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const RunLimits& limits);

// The names in dir, sorted.
std::vector<std::string> list_dir(const std::string& dir);

std::string read_file(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
