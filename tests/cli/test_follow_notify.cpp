// Following that wakes on change: with a very long interval, every change that could matter
// shows up at once, while ---disable-inotify (and every case where notifications cannot serve)
// still waits for the interval. Each change is made while vorn is stopped in its wait, so that it
// sees everything change at one instant, with or without notifications.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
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

// Long enough that nothing in a test can be an ordinary poll.
const std::string long_interval = "1000";

struct Change_case {
    const char *what;
    std::vector<std::string> args; // the interval and ---disable-inotify are added
    std::function<void(const vt::Temp_dir &)> prepare;
    std::string out_before;
    std::string err_before;
    std::function<void(const vt::Temp_dir &)> change;
    std::string out_after; // what comes once the change has been seen
    std::string err_after;
};

const std::string missing_f = "vorn: cannot open 'F' for reading: No such file or directory\n";

void write_f(const vt::Temp_dir &dir) {
    dir.write("F", "a\n");
}

// place_file for a name in the subdirectory sub.
void place_in_sub(const vt::Temp_dir &dir, const std::string &name, const std::string &data) {
    const std::string tmp = dir.write("sub/.placing-" + name, data);
    ASSERT_EQ(rename(tmp.c_str(), (dir / ("sub/" + name)).c_str()), 0) << std::strerror(errno);
}

const Change_case change_cases[] = {
    {"append, by descriptor",
     {"-f", "F"},
     write_f,
     "a\n",
     "",
     [](const vt::Temp_dir &dir) { dir.append("F", "b\n"); },
     "b\n",
     ""},
    {"append, by name",
     {"-F", "F"},
     write_f,
     "a\n",
     "",
     [](const vt::Temp_dir &dir) { dir.append("F", "b\n"); },
     "b\n",
     ""},
    {"append to a renamed file, by descriptor",
     {"-f", "F"},
     write_f,
     "a\n",
     "",
     [](const vt::Temp_dir &dir) {
         ASSERT_EQ(rename((dir / "F").c_str(), (dir / "G").c_str()), 0);
         dir.append("G", "b\n");
     },
     "b\n",
     ""},
    {"truncation",
     {"-f", "F"},
     [](const vt::Temp_dir &dir) { dir.write("F", "0123456789\n"); },
     "0123456789\n",
     "",
     [](const vt::Temp_dir &dir) { ASSERT_EQ(truncate((dir / "F").c_str(), 0), 0); },
     "",
     "vorn: F: file truncated\n"},
    {"rotation by rename and re-create",
     {"-F", "--max-unchanged-stats=0", "F"},
     [](const vt::Temp_dir &dir) { dir.write("F", "old\n"); },
     "old\n",
     "",
     [](const vt::Temp_dir &dir) {
         ASSERT_EQ(rename((dir / "F").c_str(), (dir / "F.1").c_str()), 0);
         dir.write("F", "new\n");
     },
     "new\n",
     "vorn: 'F' has been replaced;  following end of new file\n"},
    {"removal, by name",
     {"-F", "--max-unchanged-stats=0", "F"},
     write_f,
     "a\n",
     "",
     [](const vt::Temp_dir &dir) { ASSERT_EQ(unlink((dir / "F").c_str()), 0); },
     "",
     "vorn: 'F' has become inaccessible: No such file or directory\n"},
    {"a file that appears, by name",
     {"-F", "F"},
     [](const vt::Temp_dir &) {},
     "",
     missing_f,
     [](const vt::Temp_dir &dir) { place_file(dir, "F", "hello\n"); },
     "hello\n",
     "vorn: 'F' has appeared;  following end of new file\n"},
    {"a file that appears, by descriptor",
     {"-f", "other", "F"},
     [](const vt::Temp_dir &dir) { dir.write("other", "o\n"); },
     "==> other <==\no\n",
     missing_f,
     [](const vt::Temp_dir &dir) { place_file(dir, "F", "m\n"); },
     "\n==> F <==\nm\n",
     "vorn: 'F' has appeared;  following end of new file\n"},
    {"a file in another directory that appears",
     {"-F", "sub/F"},
     [](const vt::Temp_dir &dir) { ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0); },
     "",
     "vorn: cannot open 'sub/F' for reading: No such file or directory\n",
     [](const vt::Temp_dir &dir) { place_in_sub(dir, "F", "s\n"); },
     "s\n",
     "vorn: 'sub/F' has appeared;  following end of new file\n"},
    {"a new modification time alone, with headers",
     {"-f", "F", "G"},
     [](const vt::Temp_dir &dir) {
         dir.write("F", "f\n");
         dir.write("G", "g\n");
     },
     "==> F <==\nf\n\n==> G <==\ng\n",
     "",
     [](const vt::Temp_dir &dir) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, (dir / "F").c_str(), times, 0), 0);
     },
     "\n==> F <==\n",
     ""},
};

void run_change_case(const Change_case &c, bool notifications) {
    vt::Temp_dir dir;
    c.prepare(dir);
    std::vector<std::string> args = {"-s", long_interval};
    if (!notifications)
        args.push_back("---disable-inotify");
    args.insert(args.end(), c.args.begin(), c.args.end());
    vt::Process p(following(dir, args));
    ASSERT_TRUE(p.wait_for_out(c.out_before, wait_time)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_err(c.err_before, wait_time)) << p.err();
    while_stopped(p, [&] { c.change(dir); });

    std::string out = c.out_before;
    std::string err = c.err_before;
    if (notifications) {
        out += c.out_after;
        err += c.err_after;
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    }
    // Without notifications the change waits for the end of the interval.
    p.drain_for(quiet_time);
    vt::Result r = p.stop();
    EXPECT_EQ(r.signal, 15);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

TEST(FollowNotify, ChangesShowAtOnceWithNotificationsAndAtTheIntervalWithout) {
    for (const Change_case &c : change_cases) {
        for (bool notifications : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (notifications ? "" : ", ---disable-inotify"));
            run_change_case(c, notifications);
        }
    }
}

TEST(FollowNotify, StandardInputOnARegularFileIsWatchedToo) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Run_options o = following(dir, {"-f", "-s", long_interval});
    o.in = vt::Stdin::from_file(dir / "F");
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    while_stopped(p, [&] { dir.append("F", "b\n"); });
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
    expect_stops_with(p, "a\nb\n", "");
}

// Opens the writing end of a FIFO once vorn holds the reading end.
int open_fifo_writer(const std::string &path) {
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(2ms);
    }
}

TEST(FollowNotify, WritesToAFifoAmongOtherFilesWakeTheLoop) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkfifo((dir / "P").c_str(), 0644), 0);
    dir.write("R", "r\n");
    vt::Process p(following(dir, {"-f", "-s", long_interval, "P", "R"}));
    // The first output reads the FIFO to its end, which comes when the first writer leaves.
    int first = open_fifo_writer(dir / "P");
    ASSERT_GE(first, 0) << std::strerror(errno);
    ASSERT_EQ(write(first, "one\n", 4), 4);
    close(first);
    std::string expected = "==> P <==\none\n\n==> R <==\nr\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    int fd = open_fifo_writer(dir / "P");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    while_stopped(p, [&] { ASSERT_EQ(write(fd, "two\n", 4), 4); });
    expected += "\n==> P <==\ntwo\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    close(fd);
    expect_stops_with(p, expected, "");
}

struct Pid_case {
    const char *what;
    bool notifications;
};

TEST(FollowNotify, DeathOfTheWatchedProcessEndsTheRunAtOnce) {
    const Pid_case cases[] = {{"notifications", true}, {"---disable-inotify", false}};
    for (const Pid_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        Watched_process writer;
        ASSERT_GT(writer.pid, 0);
        std::vector<std::string> args = {"-f", "-s", long_interval,
                                         "--pid=" + std::to_string(writer.pid), "F"};
        if (!c.notifications)
            args.push_back("---disable-inotify");
        vt::Process p(following(dir, args));
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
        // What the writer leaves just before it goes is still copied.
        while_stopped(p, [&] {
            dir.append("F", "last\n");
            writer.finish();
        });
        if (c.notifications) {
            vt::Result r = p.wait(wait_time);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "a\nlast\n");
            EXPECT_EQ(r.err, "");
        } else {
            vt::Result r = p.wait(quiet_time);
            EXPECT_TRUE(r.timed_out);
            EXPECT_EQ(r.out, "a\n");
            EXPECT_EQ(r.err, "");
        }
    }
}

// A process that has exited but not been collected by its parent still answers to its ID, so it
// counts as alive, as it always has; once collected, it is found gone soon, without a notice.
TEST(FollowNotify, WatchedProcessIsGoneOnlyOnceItsParentHasCollectedIt) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    Watched_process writer;
    ASSERT_GT(writer.pid, 0);
    vt::Process p(
        following(dir, {"-f", "-s", long_interval, "--pid=" + std::to_string(writer.pid), "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    close(writer.release_fd);
    writer.release_fd = -1;
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (process_state(writer.pid) != 'Z' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(process_state(writer.pid), 'Z');
    p.drain_for(quiet_time);
    const char state = process_state(p.pid());
    EXPECT_TRUE(state == 'S' || state == 'R') << state;
    writer.finish();
    vt::Result r = p.wait(wait_time);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(r.err, "");
}

// Like a logger that has not reopened its file yet, the writer goes on appending to the renamed
// file, each piece waking the loop, before it turns to the new one. The renamed file is still
// read after the switch to the new one, so every line comes out once and in order.
TEST(FollowNotify, RotationWithAWriterStillOnTheRenamedFileLosesNothing) {
    vt::Temp_dir dir;
    dir.write("app.log", "start\n");
    vt::Process p(following(dir, {"-F", "-s", "0.05", "app.log"}));
    std::string expected = "start\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    std::string err;
    int next = 0;
    for (int r = 1; r <= 3; r++) {
        SCOPED_TRACE("rotation " + std::to_string(r));
        const std::string old = dir / ("app.log." + std::to_string(r));
        while_stopped(p, [&] {
            ASSERT_EQ(rename((dir / "app.log").c_str(), old.c_str()), 0);
            dir.write("app.log", "");
        });
        for (int piece = 0; piece < 3; piece++) {
            const std::string late = vt::numbered_lines(next, next + 1);
            next += 2;
            vt::append_file(old, late);
            expected += late;
            ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
        }
        const std::string fresh = vt::numbered_lines(next, next + 4);
        next += 5;
        dir.append("app.log", fresh);
        expected += fresh;
        err += "vorn: 'app.log' has been replaced;  following end of new file\n";
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    }
    expect_stops_with(p, expected, err);
}

// More distinct events than the kernel queues: the queue overflows, which only causes an
// iteration; the data all comes, and later changes still wake the loop.
TEST(FollowNotify, OverflowingEventQueueOnlyCausesAnIteration) {
    long max_queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
    if (max_queued <= 0 || max_queued > 100000)
        GTEST_SKIP() << "event queue limit " << max_queued;
    vt::Temp_dir dir;
    dir.write("F", "start\n");
    vt::Process p(following(dir, {"-f", "-s", long_interval, "F"}));
    std::string expected = "start\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    int fd = open((dir / "F").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A write and a change of mode in turn: two events in a row that the kernel cannot merge.
    while_stopped(p, [&] {
        for (long i = 0; i <= max_queued / 2 + 100; i++) {
            const std::string line = "line " + std::to_string(i) + "\n";
            ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            ASSERT_EQ(fchmod(fd, i % 2 == 0 ? 0600 : 0644), 0);
            expected += line;
        }
    });
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out().size() << " " << p.err();
    while_stopped(p, [&] { ASSERT_EQ(write(fd, "after\n", 6), 6); });
    expected += "after\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    close(fd);
    expect_stops_with(p, expected, "");
}

// The directory of a followed name removed and made again: the kernel drops its watch, and the
// name is found again by polling.
TEST(FollowNotify, DroppedDirectoryWatchLeavesTheNameToPolling) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    dir.write("sub/F", "a\n");
    vt::Process p(following(dir, {"-F", "-s", "0.05", "--max-unchanged-stats=0", "sub/F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    while_stopped(p, [&] {
        // The old file lives on under another name, so the new one cannot get its inode.
        ASSERT_EQ(link((dir / "sub/F").c_str(), (dir / "F.kept").c_str()), 0);
        ASSERT_EQ(unlink((dir / "sub/F").c_str()), 0);
        ASSERT_EQ(rmdir((dir / "sub").c_str()), 0);
    });
    std::string err = "vorn: 'sub/F' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    place_in_sub(dir, "F", "b\n");
    err += "vorn: 'sub/F' has appeared;  following end of new file\n";
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    // The new file has a watch of its own again.
    dir.append("sub/F", "c\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\nc\n", wait_time)) << p.out();
    expect_stops_with(p, "a\nb\nc\n", err);
}

// The loop's status call fails every other time, so the file is lost and reopened in turn. A
// file taken up is looked at in the very next pass, but a file lost in that pass is not looked
// for again at once: the wait then lasts until a change or the interval, and the messages do not
// run on.
TEST(FollowNotify, FileLostAndReopenedInTurnDoesNotKeepTheLoopFromWaiting) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    dir.write("G", "g\n");
    // G keeps the loop going while F is lost.
    vt::Run_options o = following(dir, {"-f", "-s", long_interval, "F", "G"});
    // The first output takes the status of F twice; the loop's first status call is the third.
    for (unsigned after : {2u, 4u, 6u, 8u})
        o.faults += (o.faults.empty() ? "" : ";") + fault("fstat", 3, "EIO", after);
    vt::Process p(o);
    const std::string err = "vorn: F: Input/output error\nvorn: 'F' has become accessible\n"
                            "vorn: F: Input/output error\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    vt::Result r = p.stop();
    EXPECT_EQ(r.signal, 15);
    EXPECT_EQ(r.out, "==> F <==\na\n\n==> G <==\ng\n");
    EXPECT_EQ(r.err, err);
}

struct Fallback_case {
    const char *what;
    std::string faults;
    std::string err; // the one notice, when the watches ran out
};

const std::string no_more_watches =
    "vorn: no more watches (fs.inotify.max_user_watches); polling the rest\n";

// When notifications cannot be set up, or a file's file system cannot be told (and so counts as
// remote), the file is polled as before, never a failure, and silently but for the one notice
// that the watches ran out.
TEST(FollowNotify, WithoutNotificationsFilesArePolledAsBefore) {
    const Fallback_case cases[] = {
        {"no instance left", fault("inotify_init1", -1, "EMFILE", 0, 0), ""},
        {"watch limit reached", fault("inotify_add_watch", -1, "ENOSPC", 0, 0), no_more_watches},
        {"watch limit reached at the first watch", fault("inotify_add_watch", -1, "ENOSPC"),
         no_more_watches},
        {"file system type unknown", fault("fstatfs", -1, "EIO", 0, 0), ""},
    };
    for (const Fallback_case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("short interval: followed by polling");
            vt::Temp_dir dir;
            dir.write("F", "a\n");
            vt::Run_options o = following_fast(dir, {"-F", "F"});
            o.faults = c.faults;
            vt::Process p(o);
            ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
            dir.append("F", "b\n");
            ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
            expect_stops_with(p, "a\nb\n", c.err);
        }
        {
            SCOPED_TRACE("long interval: nothing wakes the loop");
            vt::Temp_dir dir;
            dir.write("F", "a\n");
            vt::Run_options o = following(dir, {"-F", "-s", long_interval, "F"});
            o.faults = c.faults;
            vt::Process p(o);
            ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
            while_stopped(p, [&] { dir.append("F", "b\n"); });
            p.drain_for(quiet_time);
            vt::Result r = p.stop();
            EXPECT_EQ(r.signal, 15);
            EXPECT_EQ(r.out, "a\n");
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Without a process descriptor the watched process is probed after every iteration without
// data, as before; the files' notifications still end the waits early.
TEST(FollowNotify, WithoutAProcessDescriptorTheProcessIsProbedAtTheInterval) {
    const std::string no_pidfd = fault("pidfd_open", -1, "ENOSYS", 0, 0);
    {
        SCOPED_TRACE("short interval");
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        Watched_process writer;
        ASSERT_GT(writer.pid, 0);
        vt::Run_options o = following_fast(dir, {"-f", "--pid=" + std::to_string(writer.pid), "F"});
        o.faults = no_pidfd;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
        writer.finish();
        vt::Result r = p.wait(wait_time);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "a\n");
        EXPECT_EQ(r.err, "");
    }
    {
        SCOPED_TRACE("long interval");
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        Watched_process writer;
        ASSERT_GT(writer.pid, 0);
        vt::Run_options o =
            following(dir, {"-f", "-s", long_interval, "--pid=" + std::to_string(writer.pid), "F"});
        o.faults = no_pidfd;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
        while_stopped(p, [&] { dir.append("F", "b\n"); });
        ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
        while_stopped(p, [&] { writer.finish(); });
        vt::Result r = p.wait(quiet_time);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.out, "a\nb\n");
        EXPECT_EQ(r.err, "");
    }
}

} // namespace

// A directory is asked for once, however many followed names lie in it: asked for again, the
// kernel replaces the watch's mask, and events that come meanwhile can be lost.
TEST(FollowNotify, ADirectoryIsAskedForOnceWhateverTheNamesInIt) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    constexpr int n_names = 20;
    std::vector<std::string> args = {"-F", "-q", "-n", "0", "-s", long_interval};
    std::string err;
    for (int i = 0; i < n_names; i++) {
        args.push_back("d/f" + std::to_string(i));
        err += "vorn: cannot open 'd/f" + std::to_string(i) +
               "' for reading: No such file or directory\n";
    }
    vt::Run_options o = following(dir, args);
    // Never fails: it counts the calls.
    o.faults = "inotify_add_watch,path=d,after=1000000000";
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    std::string out;
    for (int i = 0; i < n_names; i++) {
        const std::string name = "d/f" + std::to_string(i);
        dir.write(name, name + "\n");
        out += name + "\n";
        err += "vorn: '" + name + "' has appeared;  following end of new file\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    }
    const vt::Result r = expect_stops_with(p, out, err);
    ASSERT_EQ(r.faults.size(), 1U);
    EXPECT_EQ(r.faults[0].matched, 1U);
}
