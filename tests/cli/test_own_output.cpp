// A file that is standard output's own: refused wherever copying it would read back what the
// output wrote, whatever the stream still held and with the header counted, and again whenever
// following takes up a file; left alone where the copy only rewrites or trails what it reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/follow.hpp"
#include "tests/support/io.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

const std::string own = "vorn: 'f': input file is output file\n";

// base with data written over it from offset at, as a write at that offset leaves a file.
std::string overlay(std::string base, std::size_t at, const std::string &data) {
    if (base.size() < at + data.size())
        base.resize(at + data.size());
    base.replace(at, data.size(), data);
    return base;
}

// How standard output reaches f.
enum class Out { truncating, read_write };

struct Own_case {
    const char *what;
    std::vector<std::string> args; // a following run gets "--pid" of an ended process first
    Out out;
    std::string f; // f's contents before the run (a truncating output empties it)
    std::string g;
    std::string f_after;
    std::string err;
    int status;
};

void run_own_cases(const std::vector<Own_case> &cases) {
    const pid_t gone = ended_pid();
    ASSERT_GT(gone, 0);
    for (const Own_case &c : cases) {
        SCOPED_TRACE(c.what);
        Temp_dir dir;
        dir.write("f", c.f);
        dir.write("g", c.g);
        std::vector<std::string> args = c.args;
        if (args.front() == "-f" || args.front() == "-F")
            args.insert(args.begin() + 1, {"-s", "0.01", "--pid=" + std::to_string(gone)});
        Run_options o = in_dir(dir, args);
        o.deadline = wait_time;
        // A copy that feeds itself stops here all the same.
        o.file_size_limit = 1 << 23;
        Fd f_rw;
        if (c.out == Out::read_write) {
            f_rw.fd = open((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(f_rw.get(), 0) << std::strerror(errno);
            o.out = Stdout::to_fd(f_rw.get());
        } else {
            o.out = Stdout::to_file(dir / "f");
        }
        const Result r = run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        expect_same_bytes(read_file(dir / "f"), c.f_after);
    }
}

TEST(OwnOutput, IsRefusedWhereTheCopyWouldReadWhatTheOutputWrote) {
    const std::string f = numbered_lines(1, 1000);
    const std::string g = numbered_lines(1, 5);
    const std::string long_g = numbered_lines(1, 20000);
    const std::string big = numbered_lines(1, 200000);
    const std::string g_header = "==> g <==\n";
    run_own_cases({
        // Following: what went out before f (another file's data, a header) is still in the
        // stream when f is looked at.
        {"following, another file first",
         {"-f", "g", "f"},
         Out::truncating,
         f,
         g,
         g_header + g,
         own,
         1},
        {"following, another file first, no headers",
         {"-f", "-q", "g", "f"},
         Out::truncating,
         f,
         g,
         g,
         own,
         1},
        {"following, its own header first",
         {"-f", "f", "g"},
         Out::truncating,
         f,
         g,
         g_header + g,
         own,
         1},
        {"following by name", {"-F", "g", "f"}, Out::truncating, f, g, g_header + g, own, 1},
        {"following alone, with a header",
         {"-f", "-v", "f"},
         Out::truncating,
         f,
         g,
         "",
         own + "vorn: no files remaining\n",
         1},
        // Allowed at its first output, which is empty; the next file's data overtakes it.
        {"following, overtaken by the next file",
         {"-f", "-q", "f", "g"},
         Out::truncating,
         f,
         g,
         g,
         own,
         0},
        // The output writes ahead of the read.
        {"from the start, after another file",
         {"-c", "+1", "g", "f"},
         Out::read_write,
         f,
         g,
         overlay(f, 0, g_header + g),
         own,
         1},
        {"from the start, after another file the stream no longer holds",
         {"-c", "+1", "g", "f"},
         Out::read_write,
         f,
         long_g,
         g_header + long_g,
         own,
         1},
        {"from the start, after its own header",
         {"-v", "-c", "+1", "f"},
         Out::read_write,
         big,
         g,
         big,
         own,
         1},
        // Where the file's own data begins decides: within the header here.
        {"from a line that begins within the header",
         {"-v", "-n", "+2", "f"},
         Out::read_write,
         f,
         g,
         f,
         own,
         1},
        {"following its last lines, which begin within the header",
         {"-f", "-v", "f"},
         Out::read_write,
         g,
         g,
         g,
         own + "vorn: no files remaining\n",
         1},
    });
}

TEST(OwnOutput, IsLeftAloneWhereTheCopyRewritesOrTrailsWhatItReads) {
    const std::string f = numbered_lines(1, 1000);
    const std::string big = numbered_lines(1, 200000);
    // Two long lines, so that the third begins beyond the header.
    const std::string long_lines = std::string(60, 'a') + "\n" + std::string(60, 'b') + "\n" + f;
    const std::string header = "==> f <==\n";
    run_own_cases({
        {"from the start, in place", {"-c", "+1", "f"}, Out::read_write, f, "", f, "", 0},
        {"from a line that begins beyond the header",
         {"-v", "-n", "+3", "f"},
         Out::read_write,
         long_lines,
         "",
         overlay(long_lines, 0, header + f),
         "",
         0},
        {"following its last lines, after its header",
         {"-f", "-v", "f"},
         Out::read_write,
         big,
         "",
         overlay(big, 0, header + last_lines(big, 10)),
         "",
         0},
    });
}

// Waits until the file at path holds exactly want; false at the deadline.
bool wait_for_file(const std::string &path, const std::string &want) {
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (read_file(path) != want) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until process pid holds the file at path open on two descriptors (its output and the
// file it follows); false at the deadline.
bool wait_until_open_twice(pid_t pid, const std::string &path) {
    struct stat want;
    if (stat(path.c_str(), &want) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (;;) {
        int n = 0;
        for (int fd = 0; fd < 64; fd++) {
            struct stat st;
            if (stat((fds + std::to_string(fd)).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
                st.st_ino == want.st_ino)
                n++;
        }
        if (n >= 2)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A rename while following: what the output's file is called afterwards, what the renamed
// name leads to then, and what comes of it.
struct Rename_case {
    const char *what;
    std::vector<std::string> args;
    bool log_first;         // out holds log's lines before the rename, else nothing
    std::string renamed_to; // out's name afterwards
    std::string new_out;    // written under the name "out" afterwards, when not empty
    std::string err;
};

// Following takes up a file (a replacement, one that appears) that is standard output's own, or
// goes on reading the output's own file after a rotation; either would read back the output.
TEST(OwnOutput, IsNotReadBackWhenFollowingTakesItUpOrRotatesAway) {
    const std::string log = numbered_lines(1, 10);
    const Rename_case cases[] = {
        {"a rotation moves the output under the name",
         {"-F", "--max-unchanged-stats=1", "log"},
         true,
         "log",
         "",
         "vorn: 'log' has been replaced;  following end of new file\n"
         "vorn: 'log': input file is output file\n"},
        {"the output appears under a name that was missing",
         {"-F", "--max-unchanged-stats=1", "-q", "log", "missing"},
         true,
         "missing",
         "",
         "vorn: cannot open 'missing' for reading: No such file or directory\n"
         "vorn: 'missing' has appeared;  following end of new file\n"
         "vorn: 'missing': input file is output file\n"},
        // The output follows itself, which is allowed while it only rewrites what it reads; a
        // rotation leaves it the renamed file, still read for what its writer adds.
        {"the followed output is rotated away",
         {"-F", "out"},
         false,
         "out.1",
         "x\n",
         "vorn: 'out' has been replaced;  following end of new file\n"},
    };
    for (const Rename_case &c : cases) {
        SCOPED_TRACE(c.what);
        Temp_dir dir;
        dir.write("log", log);
        Run_options o = following_fast(dir, c.args);
        o.out = Stdout::to_file(dir / "out");
        o.file_size_limit = 1 << 23;
        Process p(o);
        const std::string first = c.log_first ? log : "";
        if (c.log_first)
            ASSERT_TRUE(wait_for_file(dir / "out", first)) << p.err();
        else
            ASSERT_TRUE(wait_until_open_twice(p.pid(), dir / "out")) << p.err();
        ASSERT_EQ(rename((dir / "out").c_str(), (dir / c.renamed_to).c_str()), 0)
            << std::strerror(errno);
        if (!c.new_out.empty())
            place_file(dir, "out", c.new_out);
        EXPECT_TRUE(p.wait_for_err(c.err, wait_time)) << p.err();
        EXPECT_TRUE(wait_for_file(dir / c.renamed_to, first + c.new_out));
        p.drain_for(quiet_time);
        const Result r = p.stop();
        EXPECT_EQ(r.err, c.err);
        expect_same_bytes(read_file(dir / c.renamed_to), first + c.new_out);
    }
}

} // namespace
