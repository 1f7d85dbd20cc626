// The output file writer: atomic replacement of regular files, links followed, other
// targets written directly, and failures that leave the old file and no temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/check.hpp"
#include "support/expect_fatal.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Every name under dir (relative paths), links not followed.
std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> names;
    // The iterator lists a link to a directory without entering it, and lexically_relative works
    // on the text of the path, so a link appears under its own name.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().lexically_relative(dir).string());
    return names;
}

// symlink_status examines the link itself; status would follow it and report the target's type, so
// links would go unseen.
std::set<std::string> symlinks(const std::string& dir) {
    std::set<std::string> links;
    for (const std::string& name : tree(dir))
        if (fs::is_symlink(fs::symlink_status(dir + "/" + name))) links.insert(name);
    return links;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// umask can be read only by setting it, so the mask is cleared and put back at once.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

struct Layout {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    const char* write_to;  // the path given to write_file, relative to the directory
    const char* lands_in;  // the regular file that must then hold the text
};

const std::vector<Layout> kLayouts = {
    {"NewFile", [](const std::string&) {}, "out.stk", "out.stk"},
    {"ExistingFile", [](const std::string& d) { write_text(d + "/out.stk", "old\n"); }, "out.stk",
     "out.stk"},
    {"LinkToFile",
     [](const std::string& d) {
         fs::create_directory(d + "/real");
         write_text(d + "/real/out.stk", "old\n");
         fs::create_symlink("real/out.stk", d + "/out.stk");
     },
     "out.stk", "real/out.stk"},
    {"ChainOfLinks",
     [](const std::string& d) {
         fs::create_directories(d + "/a/b");
         write_text(d + "/a/b/out.stk", "old\n");
         // A relative link target is resolved from the directory holding the link, here a, so the
         // chain ends at a/b/out.stk and not at b/out.stk.
         fs::create_symlink("b/out.stk", d + "/a/mid");
         fs::create_symlink(d + "/a/mid", d + "/out.stk");  // absolute, then relative
     },
     "out.stk", "a/b/out.stk"},
    {"DanglingLink",
     [](const std::string& d) {
         fs::create_directory(d + "/real");
         // The target does not exist yet, so the write must create real/new.stk while the link
         // stays a link.
         fs::create_symlink("real/new.stk", d + "/out.stk");
     },
     "out.stk", "real/new.stk"},
    {"NameWithPatternCharacters", [](const std::string&) {}, "o%s X.XXXXXX", "o%s X.XXXXXX"},
};

class WriteFileLayout : public testing::TestWithParam<Layout> {};

TEST_P(WriteFileLayout, TextLandsInTargetAndNothingElseChanges) {
    const Layout& c = GetParam();
    const std::string dir = make_scratch_dir(std::string("write_file_") + c.name);
    c.setup(dir);
    // Taken after setup and before the write. Inserting lands_in adds the name of a new file and
    // changes nothing for an existing one, so one comparison serves both.
    std::set<std::string> expect = tree(dir);
    expect.insert(c.lands_in);
    const std::set<std::string> links = symlinks(dir);

    write_file(dir + "/" + c.write_to, "> 1-4,9-12 \n");

    EXPECT_EQ(read_file(dir + "/" + c.lands_in), "> 1-4,9-12 \n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + c.lands_in)));
    EXPECT_EQ(tree(dir), expect);  // no temporary file left anywhere
    // Catches a link replaced by a regular file, which would leave the set of names in tree
    // unchanged.
    EXPECT_EQ(symlinks(dir), links);
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteFileLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& i) { return i.param.name; });

TEST(WriteFile, NewFileGetsTheModeTheUmaskAllows) {
    const std::string path = make_scratch_dir("write_file_new_mode") + "/out.stk";
    write_file(path, "x\n");
    // With a umask of 022 this is 0644.
    EXPECT_EQ(mode_of(path), 0666 & ~current_umask());
}

TEST(WriteFile, ReplacedFileKeepsItsMode) {
    const std::string path = make_scratch_dir("write_file_kept_mode") + "/out.stk";
    write_text(path, "old\n");
    // chmod ignores the umask, and 0604 differs from what a usual umask such as 022 gives a new
    // file, so a file recreated with the default mode would fail the test.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    write_file(path, "new\n");
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(mode_of(path), 0604);
}

// A write past the file size limit fails; with SIGXFSZ ignored, or left at its default
// action that would end the process, the run reports it and the old file stays.
struct LimitCase {
    const char* name;
    bool ignore_signal;
};

class WriteFileLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(WriteFileLimit, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    const std::string dir = make_scratch_dir(std::string("write_file_limit_") + GetParam().name);
    const std::string path = dir + "/out.stk";
    write_text(path, "old\n");
    // The limit is set in a child process, because a lowered hard limit cannot be raised again
    // without privilege and would hit later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (GetParam().ignore_signal) signal(SIGXFSZ, SIG_IGN);
        // The text written below is 1 MiB, 256 times this limit, so it cannot fit.
        rlimit lim{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
        try {
            write_file(path, std::string(1 << 20, 'A'));
        } catch (const FatalError& e) {
            // The exit status carries the outcome to the parent: 0 for the expected message, 1 for
            // another, 2 for no error, 3 when the limit could not be set. _exit skips exit
            // handlers and the flushing of buffers copied by fork.
            _exit(std::string(e.what()) == "Cannot write " + path + ".\n" ? 0 : 1);
        }
        _exit(2);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // A child killed by SIGXFSZ has no exit status, so this is checked before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out.stk"});
}

INSTANTIATE_TEST_SUITE_P(Signal, WriteFileLimit,
                         testing::Values(LimitCase{"Ignored", true}, LimitCase{"Default", false}),
                         [](const testing::TestParamInfo<LimitCase>& i) { return i.param.name; });

TEST(WriteFile, PathThroughAFileCannotBeOpened) {
    const std::string dir = make_scratch_dir("write_file_not_dir");
    write_text(dir + "/plain", "keep\n");
    // plain is a regular file used as a directory, so the open fails, and its content must
    // survive.
    const std::string path = dir + "/plain/out.stk";
    expect_fatal([&] { write_file(path, "x"); }, "Cannot open " + path + ".\n");
    EXPECT_EQ(read_file(dir + "/plain"), "keep\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"plain"});
}

TEST(WriteFile, DirectoryTargetCannotBeOpened) {
    const std::string dir = make_scratch_dir("write_file_dir_target");
    fs::create_directory(dir + "/out.stk");
    expect_fatal([&] { write_file(dir + "/out.stk", "x"); }, "Cannot open " + dir + "/out.stk.\n");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out.stk"});
}

TEST(WriteFile, EmptyNameCannotBeOpened) {
    expect_fatal([] { write_file("", "x"); }, "Cannot open .\n");
}

// A FIFO is not replaced by a file: the reader at its other end gets the text.
TEST(WriteFile, FifoIsWrittenDirectly) {
    const std::string dir = make_scratch_dir("write_file_fifo");
    const std::string path = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for one direction normally blocks until the other end is opened, so the
    // reader runs in its own thread; reading and writing in turn on one thread would hang.
    std::thread reader([&] { got = read_file(path); });
    write_file(path, "through the pipe\n");
    // The join must come before got is compared, as the reader thread writes it.
    reader.join();
    EXPECT_EQ(got, "through the pipe\n");
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out.fifo"});
}

}  // namespace
