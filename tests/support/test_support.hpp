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

std::string read_file(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
