// The follow loop's read mode and its failures: when it blocks, switching descriptors to
// non-blocking reads, a status call that fails, and a sleep that fails.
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

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

// Opens the writing end of a FIFO once vorn holds the reading end (until then the open fails
// with ENXIO), so that the test never blocks on a reader that does not come.
int open_fifo_writer(const std::string &path) {
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(2ms);
    }
}

void write_and_close(int fd, const std::string &data) {
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

// Reading the flags of the FIFO's descriptor fails whenever it is tried; only a loop that
// switches the descriptor to non-blocking reads tries it.
const std::string fifo_flags_fail = "fcntl,fd=3,cmd=getfl,times=0,errno=EINVAL";

TEST(FollowModes, LoneFifoIsReadBlockingWhileItsWritersComeAndGo) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
    vt::Run_options o = following_fast(dir, {"-f", "P"});
    o.faults = fifo_flags_fail;
    vt::Process p(o);
    // The first output reads the FIFO to its end, which comes when the first writer leaves.
    write_and_close(open_fifo_writer(dir / "P"), "one\ntwo\n");
    std::string expected = "one\ntwo\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();

    // More than one buffer at once, then writers that each leave after one piece.
    const std::string pieces[] = {std::string(3000, 'z') + "\n", "three\n", "four\n"};
    for (const std::string &piece : pieces) {
        write_and_close(open_fifo_writer(dir / "P"), piece);
        expected += piece;
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    }
    // A writer that stays: each piece appears while the writer is still there.
    int fd = open_fifo_writer(dir / "P");
    ASSERT_GE(fd, 0);
    for (const char *piece : {"five\n", "six\n"}) {
        ASSERT_EQ(write(fd, piece, std::strlen(piece)), static_cast<ssize_t>(std::strlen(piece)));
        expected += piece;
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    }
    close(fd);
    expect_stops_with(p, expected, "");
}

struct Nonblocking_case {
    const char *what;
    std::vector<std::string> args;
    std::string faults;
    std::string out;
    std::string err;
};

// Whatever else is being watched, the FIFO is switched to non-blocking reads: the switch fails
// here on purpose, and every failure other than EPERM on a regular file ends the run.
TEST(FollowModes, FifoIsSwitchedToNonBlockingWhenNotAloneOrWatchingAProcess) {
    const std::string pid_arg = "--pid=" + std::to_string(getpid());
    const Nonblocking_case cases[] = {
        {"with a process to watch",
         {"-f", "-s", "0.01", pid_arg, "P"},
         fifo_flags_fail,
         "one\n",
         "vorn: P: cannot change nonblocking mode: Invalid argument\n"},
        {"with a second operand",
         {"-f", "-s", "0.01", "P", "R"},
         fifo_flags_fail,
         "==> P <==\none\n\n==> R <==\nr\n",
         "vorn: P: cannot change nonblocking mode: Invalid argument\n"},
        {"followed by name",
         {"--follow=name", "-s", "0.01", "P"},
         fifo_flags_fail,
         "one\n",
         "vorn: P: cannot change nonblocking mode: Invalid argument\n"},
        // EPERM is tolerated only on a regular file.
        {"EPERM on setting the flags",
         {"-f", "-s", "0.01", pid_arg, "P"},
         "fcntl,fd=3,cmd=setfl,times=0,errno=EPERM",
         "one\n",
         "vorn: P: cannot change nonblocking mode: Operation not permitted\n"},
    };
    for (const Nonblocking_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
        dir.write("R", "r\n");
        vt::Run_options o = following(dir, c.args);
        o.faults = c.faults;
        vt::Process p(o);
        write_and_close(open_fifo_writer(dir / "P"), "one\n");
        vt::Result r = p.wait(wait_time);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FollowModes, FifoWithASecondOperandIsReadWithoutBlocking) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
    dir.write("R", "r\n");
    vt::Process p(following_fast(dir, {"-f", "P", "R"}));
    write_and_close(open_fifo_writer(dir / "P"), "one\n");
    std::string expected = "==> P <==\none\n\n==> R <==\nr\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    // A writer that stays and writes nothing must not hold up the other file.
    int fd = open_fifo_writer(dir / "P");
    ASSERT_GE(fd, 0);
    dir.append("R", "r2\n");
    expected += "r2\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    ASSERT_EQ(write(fd, "two\n", 4), 4);
    expected += "\n==> P <==\ntwo\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    close(fd);
    expect_stops_with(p, expected, "");
}

// Writes data into the FIFO at path through a writer that stays, then puts the FIFO's time
// stamps back, as a write within the tick that its status last showed leaves them.
void write_unseen(int fd, const std::string &path, const std::string &data) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// A FIFO read without blocking is read whether or not its status changed; only data brings its
// header. Polls only, so that no change notice comes between the write and the time stamps
// put back.
TEST(FollowModes, AFifoWhoseStatusShowsNoChangeIsReadAllTheSame) {
    Watched_process alive;
    ASSERT_GT(alive.pid, 0);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string first; // the first output
        bool other_file;   // R, appended to before the FIFO's write
        std::string then;  // what comes of R's append and the FIFO's write
    } cases[] = {
        {"watching a process",
         {"-f", "--pid=" + std::to_string(alive.pid), "P"},
         "one\n",
         false,
         "two\n"},
        {"beside a regular file",
         {"-f", "P", "R"},
         "==> P <==\none\n\n==> R <==\nr\n",
         true,
         "r2\n\n==> P <==\ntwo\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
        dir.write("R", "r\n");
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-s", "0.01", "---disable-inotify"});
        vt::Process p(following(dir, args));
        write_and_close(open_fifo_writer(dir / "P"), "one\n");
        ASSERT_TRUE(p.wait_for_out(c.first, wait_time)) << p.err();
        const int fd = open_fifo_writer(dir / "P");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        if (c.other_file) {
            dir.append("R", "r2\n");
            ASSERT_TRUE(p.wait_for_out(c.first + "r2\n", wait_time)) << p.out();
            // The FIFO's turns that find nothing write no header.
            p.drain_for(quiet_time);
        }
        write_unseen(fd, dir / "P", "two\n");
        const bool shown = p.wait_for_out(c.first + c.then, wait_time);
        close(fd);
        EXPECT_TRUE(shown) << p.out();
        p.drain_for(quiet_time);
        expect_stops_with(p, c.first + c.then, "");
    }
}

// A lone name that could not be opened at the start is taken for a regular file: once it
// exists it is watched with status calls, which is what notices truncation.
TEST(FollowModes, LoneMissingFileIsFollowedWithoutBlocking) {
    vt::Temp_dir dir;
    vt::Process p(following(dir, {"-f", "--retry", "-s", "0.01", "F"}));
    std::string err = "vorn: warning: --retry only effective for the initial open\n"
                      "vorn: cannot open 'F' for reading: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    place_file(dir, "F", "x\n");
    err += "vorn: 'F' has appeared;  following end of new file\n";
    ASSERT_TRUE(p.wait_for_out("x\n", wait_time)) << p.err();
    ASSERT_EQ(truncate((dir / "F").c_str(), 0), 0);
    err += "vorn: F: file truncated\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("F", "y\n");
    ASSERT_TRUE(p.wait_for_out("x\ny\n", wait_time)) << p.out();
    expect_stops_with(p, "x\ny\n", err);
}

struct Switch_case {
    const char *what;
    std::string faults;
    std::string err; // empty: the switch failure is tolerated and following goes on
};

TEST(FollowModes, SwitchFailureOnARegularFile) {
    const Switch_case cases[] = {
        // As on an append-only file: silently read in the mode it has.
        {"EPERM on setting the flags", "fcntl,fd=3,cmd=setfl,times=0,errno=EPERM", ""},
        {"EPERM on reading the flags", "fcntl,fd=3,cmd=getfl,times=0,errno=EPERM", ""},
        {"other error on setting the flags", "fcntl,fd=3,cmd=setfl,times=0,errno=EINVAL",
         "vorn: F: cannot change nonblocking mode: Invalid argument\n"},
        {"other error on reading the flags", "fcntl,fd=3,cmd=getfl,times=0,errno=EBADF",
         "vorn: F: cannot change nonblocking mode: Bad file descriptor\n"},
    };
    for (const Switch_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        vt::Run_options o = following_fast(dir, {"-f", "F"});
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
        if (!c.err.empty()) {
            vt::Result r = p.wait(wait_time);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "a\n");
            EXPECT_EQ(r.err, c.err);
            continue;
        }
        std::string expected = "a\n";
        for (const char *piece : {"b\n", "c\n"}) {
            dir.append("F", piece);
            expected += piece;
            ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
        }
        expect_stops_with(p, "a\nb\nc\n", "");
    }
}

struct Fstat_case {
    const char *what;
    unsigned times;
};

// The first output takes the status of F twice; the loop's first status call is the third.
TEST(FollowModes, FailedStatusCallClosesTheFileUntilItCanBeReopened) {
    const Fstat_case cases[] = {
        {"once", 1},
        // The reopened descriptor fails too: the same error is not reported twice.
        {"and again after reopening", 2},
    };
    for (const Fstat_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        dir.write("G", "g\n");
        vt::Run_options o = following_fast(dir, {"-f", "F", "G"});
        o.faults = "fstat,fd=3,after=2,times=" + std::to_string(c.times);
        vt::Process p(o);
        const std::string out = "==> F <==\na\n\n==> G <==\ng\n";
        ASSERT_TRUE(p.wait_for_err("has become accessible\n", wait_time)) << p.out() << p.err();
        // Reopened, the same file goes on from where it was left.
        dir.append("F", "b\n");
        ASSERT_TRUE(p.wait_for_out(out + "\n==> F <==\nb\n", wait_time)) << p.out();
        p.drain_for(quiet_time);
        expect_stops_with(p, out + "\n==> F <==\nb\n",
                          "vorn: F: Input/output error\nvorn: 'F' has become accessible\n");
    }
}

struct Sleep_case {
    const char *error;
    const char *text;
};

TEST(FollowModes, FailedSleepEndsTheRun) {
    const Sleep_case cases[] = {{"EINVAL", "Invalid argument"}, {"EFAULT", "Bad address"}};
    for (const Sleep_case &c : cases) {
        SCOPED_TRACE(c.error);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        vt::Run_options base = following_fast(dir, {"-f", "F"});
        base.deadline = wait_time;
        vt::check_case(
            {.out = "a\n",
             .err = std::string("vorn: cannot read realtime clock: ") + c.text + "\n",
             .status = 1,
             // The wait is a sleep, or a poll when change notices can end it early.
             .faults = std::string("nanosleep,errno=") + c.error + ";ppoll,errno=" + c.error},
            base);
    }
}

// The wait that change notices can end early measures the interval on a clock: a clock that
// cannot be read ends the run like a failed sleep.
TEST(FollowModes, UnreadableClockEndsTheRun) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Run_options base = following_fast(dir, {"-f", "F"});
    base.deadline = wait_time;
    const vt::Result r =
        vt::check_case({.out = "a\n",
                        .err = "vorn: cannot read realtime clock: Invalid argument\n",
                        .status = 1,
                        .faults = "clock_gettime,errno=EINVAL"},
                       base);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0].failed, 1u);
}

TEST(FollowModes, InterruptedSleepIsNoFailure) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Run_options o = following_fast(dir, {"-f", "F"});
    o.faults = "nanosleep,times=5,errno=EINTR;ppoll,times=5,errno=EINTR";
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.err();
    expect_stops_with(p, "a\nb\n", "");
}

} // namespace
