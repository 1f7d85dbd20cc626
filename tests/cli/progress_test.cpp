// The progress line appears on standard error only when that is a terminal, and changes
// nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.hpp"

namespace {

// Runs mireval in dir with standard error on a pseudo-terminal; returns what the terminal
// received, and writes standard output to dir/tty.stdout.
std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    // The text is returned as if the terminal had shown it, so the caller's searches fail and
    // print it.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        // Opened after chdir, so the relative name lands in dir.
        int out = open("tty.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(slave, 2);
        close(master);
        std::vector<char*> argv{const_cast<char*>(MIREVAL_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MIREVAL_BIN, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the flushing of stdio
        // buffers that the child copied from the test process.
        _exit(127);
    }
    // The parent has to drop its own copy of the slave end; while it stayed open, the read below
    // would wait for ever after the program had ended.
    close(slave);
    std::string seen;
    char buf[4096];
    for (;;) {
        // The terminal is drained before waitpid, because a program blocked on a full terminal
        // buffer would never exit.
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            seen.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed its end
        }
    }
    close(master);
    int status = 0;
    // Waiting for the exit also ensures that tty.stdout and the stack file are complete before the
    // caller reads them.
    waitpid(pid, &status, 0);
    return seen;
}

TEST(Progress, OnlyOnATerminalAndNothingElseChanges) {
    const std::string dir = make_scratch_dir("progress");
    write_text(dir + "/loop", read_file(std::string(SOURCE_DIR) + "/examples/loop"));
    write_text(dir + "/seqs.fa", read_file(std::string(SOURCE_DIR) + "/examples/tRNA.fa"));
    const std::vector<std::string> args = {"-i", "seqs.fa", "-o", "plain.stk", "-n", "3"};

    const RunResult plain = run_program(MIREVAL_BIN, args, dir);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");

    std::vector<std::string> tty_args = args;
    // Index 3 is the value after -o. A second name keeps the plain run's file for the comparison
    // at the end.
    tty_args[3] = "tty.stk";
    const std::string terminal = run_on_terminal(dir, tty_args);
    EXPECT_NE(terminal.find("mireval: seed trials: trial 0 of 3"), std::string::npos) << terminal;
    // The terminal turns a written "\n" into "\r\n", so this match shows that the last count, 3 of
    // 3 from "-n 3", is followed by a line end.
    EXPECT_NE(terminal.find("mireval: seed trials: trial 3 of 3\r\n"), std::string::npos)
        << terminal;
    EXPECT_EQ(read_file(dir + "/tty.stdout"), plain.out);
    EXPECT_EQ(read_file(dir + "/tty.stk"), read_file(dir + "/plain.stk"));
}

}  // namespace
