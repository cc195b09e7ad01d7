// Following by name: log rotation by renaming or by copying and truncating, names that go
// missing, appear, become unreadable, turn into something that cannot be followed, or into a
// FIFO, a terminal or a socket; a file that comes back goes on from the recorded size, and
// another or a shrunken one is copied from its start.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

constexpr int rotations = 4;
constexpr int lines_per_batch = 25;

// The writer appends one batch in several pieces and waits until vorn has shown all of it,
// then rotates. Like a logger that has not reopened its file yet, it first goes on writing to
// the renamed file, then to the new one. Every line must come out exactly once and in order.
TEST(FollowName, RotationByRenameAcrossSeveralRotations) {
    vt::Temp_dir dir;
    dir.write("app.log", "start\n");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=2", "app.log"}));
    std::string expected = "start\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    std::string err;
    int next = 0;
    for (int r = 0; r <= rotations; r++) {
        SCOPED_TRACE("rotation " + std::to_string(r));
        if (r > 0) {
            // vorn must not look the name up between the two steps of the rotation.
            std::string old = dir / ("app.log." + std::to_string(r));
            while_stopped(p, [&] {
                ASSERT_EQ(rename((dir / "app.log").c_str(), old.c_str()), 0);
                dir.write("app.log", "");
                const std::string late = vt::numbered_lines(next, next + 2);
                next += 3;
                vt::append_file(old, late);
                expected += late;
            });
            err += "vorn: 'app.log' has been replaced;  following end of new file\n";
        }
        for (int piece = 0; piece < 5; piece++) {
            std::string lines = vt::numbered_lines(next, next + lines_per_batch / 5 - 1);
            next += lines_per_batch / 5;
            dir.append("app.log", lines);
            expected += lines;
        }
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
    }
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    expect_stops_with(p, expected, err);
}

TEST(FollowName, RotationByCopyAndTruncate) {
    vt::Temp_dir dir;
    dir.write("F", "start\n");
    vt::Process p(following_fast(dir, {"-F", "F"}));
    std::string expected = "start\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.err();
    std::string err;
    for (int r = 0; r < 3; r++) {
        SCOPED_TRACE("round " + std::to_string(r));
        std::string lines = vt::numbered_lines(r * 10, r * 10 + 9);
        dir.append("F", lines);
        expected += lines;
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
        dir.write("F." + std::to_string(r), dir.read("F"));
        ASSERT_EQ(truncate((dir / "F").c_str(), 0), 0);
        err += "vorn: F: file truncated\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    }
    dir.append("F", "after\n");
    ASSERT_TRUE(p.wait_for_out(expected + "after\n", wait_time)) << p.out();
    expect_stops_with(p, expected + "after\n", err);
}

TEST(FollowName, MissingAtFirstThenCreatedIsCopiedFromItsFirstByte) {
    vt::Temp_dir dir;
    vt::Process p(following_fast(dir, {"-F", "F"}));
    std::string err = "vorn: cannot open 'F' for reading: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), err);
    place_file(dir, "F", "hello\nworld\n");
    err += "vorn: 'F' has appeared;  following end of new file\n";
    ASSERT_TRUE(p.wait_for_out("hello\nworld\n", wait_time)) << p.err();
    dir.append("F", "more\n");
    ASSERT_TRUE(p.wait_for_out("hello\nworld\nmore\n", wait_time)) << p.out();
    expect_stops_with(p, "hello\nworld\nmore\n", err);
}

TEST(FollowName, RemovedWithRetryIsReportedOnceThenReappears) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    // The old file lives on under another name, so the new one cannot get its inode.
    ASSERT_EQ(link((dir / "F").c_str(), (dir / "F.kept").c_str()), 0);
    ASSERT_EQ(unlink((dir / "F").c_str()), 0);
    std::string err = "vorn: 'F' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    // Retried in every iteration, reported only once.
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), err);
    place_file(dir, "F", "b\n");
    err += "vorn: 'F' has appeared;  following end of new file\n";
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.err();
    expect_stops_with(p, "a\nb\n", err);
}

TEST(FollowName, RenamedAwayAndBackBeforeALookUpIsTheSameFile) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    while_stopped(p, [&] {
        ASSERT_EQ(rename((dir / "F").c_str(), (dir / "G").c_str()), 0);
        dir.append("G", "while away\n");
        ASSERT_EQ(rename((dir / "G").c_str(), (dir / "F").c_str()), 0);
    });
    ASSERT_TRUE(p.wait_for_out("a\nwhile away\n", wait_time)) << p.out();
    // Several look-ups of the name find the file that is already open.
    p.drain_for(quiet_time);
    dir.append("F", "back\n");
    ASSERT_TRUE(p.wait_for_out("a\nwhile away\nback\n", wait_time)) << p.out();
    expect_stops_with(p, "a\nwhile away\nback\n", "");
}

TEST(FollowName, ReplacedByADirectoryIsGivenUpForGood) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    while_stopped(p, [&] {
        ASSERT_EQ(rename((dir / "F").c_str(), (dir / "F.old").c_str()), 0);
        ASSERT_EQ(mkdir((dir / "F").c_str(), 0755), 0);
    });
    const std::string err =
        "vorn: 'F' has been replaced with an unvornable file; giving up on this name\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    // Not even retry brings the name back.
    ASSERT_EQ(rmdir((dir / "F").c_str()), 0);
    place_file(dir, "F", "new\n");
    p.drain_for(quiet_time);
    expect_stops_with(p, "a\n", err);
}

// Root may read whatever the permission bits say, so these run as an unprivileged user.
TEST(FollowName, PermissionTakenAwayAndGivenBack) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(unprivileged(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"})));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    const int writer = open_for_appending(dir, "F");
    ASSERT_EQ(chmod((dir / "F").c_str(), 0), 0);
    std::string err = "vorn: 'F' has become inaccessible: Permission denied\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), err);
    write_and_close(writer, "b\n");
    ASSERT_EQ(chmod((dir / "F").c_str(), 0644), 0);
    err += "vorn: 'F' has become accessible\n";
    // Accessible again, the same file goes on from where it was left.
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
    p.drain_for(quiet_time);
    expect_stops_with(p, "a\nb\n", err);
}

// Without retry every distinct failure is reported once; another operand keeps the loop going.
TEST(FollowName, WithoutRetryEachDistinctErrorIsReportedOnce) {
    vt::Temp_dir dir;
    dir.write("F", "f\n");
    dir.write("G", "g\n");
    vt::Process p(
        unprivileged(following_fast(dir, {"--follow=name", "--max-unchanged-stats=1", "F", "G"})));
    std::string out = "==> F <==\nf\n\n==> G <==\ng\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();

    ASSERT_EQ(unlink((dir / "F").c_str()), 0);
    std::string err = "vorn: F: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), err);

    place_file(dir, "F", "f2\n", 0);
    err += "vorn: F: Permission denied\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), err);

    ASSERT_EQ(chmod((dir / "F").c_str(), 0644), 0);
    err += "vorn: 'F' has become accessible\n";
    out += "\n==> F <==\nf2\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    dir.append("G", "g2\n");
    out += "\n==> G <==\ng2\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out();
    expect_stops_with(p, out, err);
}

TEST(FollowName, WithoutRetryTheLastRemovedFileEndsTheRun) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(following_fast(dir, {"--follow=name", "--max-unchanged-stats=1", "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    ASSERT_EQ(unlink((dir / "F").c_str()), 0);
    vt::Result r = p.wait(wait_time);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(r.err, "vorn: F: No such file or directory\nvorn: no files remaining\n");
}

// With a limit of 0 the name is looked up at every unchanged poll, so a replacement is found
// even when the old file is never written again.
TEST(FollowName, ReplacementFoundWithLimitZero) {
    vt::Temp_dir dir;
    dir.write("F", "old\n");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=0", "F"}));
    ASSERT_TRUE(p.wait_for_out("old\n", wait_time)) << p.err();
    while_stopped(p, [&] {
        ASSERT_EQ(rename((dir / "F").c_str(), (dir / "F.1").c_str()), 0);
        dir.write("F", "new\n");
    });
    const std::string err = "vorn: 'F' has been replaced;  following end of new file\n";
    ASSERT_TRUE(p.wait_for_out("old\nnew\n", wait_time)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("F.1", "not shown\n");
    dir.append("F", "shown\n");
    ASSERT_TRUE(p.wait_for_out("old\nnew\nshown\n", wait_time)) << p.out();
    expect_stops_with(p, "old\nnew\nshown\n", err);
}

// A FIFO, a terminal or a socket put in place of a followed name does not end the run. The
// first two are followed from whatever they deliver next; a socket cannot be opened, and is
// waited out like any name that cannot be opened. A regular file that takes the name back is
// followed again.
TEST(FollowName, ReplacedByAFifoATerminalOrASocketTheRunGoesOn) {
    enum class Kind { fifo, terminal, socket };
    const std::string replaced = "vorn: 'F' has been replaced;  following end of new file\n";
    struct Case {
        const char *what;
        Kind kind;
        std::string err;
        std::string delivered; // what the new file gives
    } cases[] = {
        {"a FIFO", Kind::fifo, replaced, "fifo\n"},
        // A terminal shows its input in its times only now and then, so the loop may not see
        // it soon; that its taking the name ends nothing is what is checked here.
        {"a terminal", Kind::terminal, replaced, ""},
        {"a socket", Kind::socket, "vorn: 'F' has become inaccessible: No such device or address\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"}));
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();

        // Made under another name and moved into place in one step, so that the name is never
        // missing.
        const std::string staged = dir / "staged";
        int terminal = -1;
        int sock = -1;
        switch (c.kind) {
        case Kind::fifo:
            ASSERT_EQ(mkfifo(staged.c_str(), 0644), 0) << std::strerror(errno);
            break;
        case Kind::terminal:
            terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(terminal, 0) << std::strerror(errno);
            ASSERT_EQ(grantpt(terminal), 0);
            ASSERT_EQ(unlockpt(terminal), 0);
            ASSERT_EQ(symlink(ptsname(terminal), staged.c_str()), 0) << std::strerror(errno);
            break;
        case Kind::socket: {
            sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(sock, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(staged.size(), sizeof addr.sun_path);
            std::strcpy(addr.sun_path, staged.c_str());
            ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0)
                << std::strerror(errno);
            break;
        }
        }
        ASSERT_EQ(rename(staged.c_str(), (dir / "F").c_str()), 0) << std::strerror(errno);
        ASSERT_TRUE(p.wait_for_err(c.err, wait_time)) << p.err();

        std::string out = "a\n";
        if (c.kind == Kind::fifo) {
            // vorn holds the FIFO open for reading, so a writer that does not wait gets in.
            const int w = open((dir / "F").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(w, 0) << std::strerror(errno);
            ASSERT_EQ(write(w, c.delivered.data(), c.delivered.size()),
                      static_cast<ssize_t>(c.delivered.size()));
            close(w);
        }
        out += c.delivered;
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();

        // The name taken back by a regular file is followed from its first byte.
        std::string err = c.err;
        while_stopped(p, [&] { place_file(dir, "F", "back\n"); });
        err += c.kind == Kind::socket ? "vorn: 'F' has become accessible\n" : replaced;
        out += "back\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        p.drain_for(quiet_time);
        vt::Result r = p.stop();
        EXPECT_EQ(r.signal, SIGTERM) << "the run ended by itself: " << r.err;
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        if (terminal >= 0)
            close(terminal);
        if (sock >= 0)
            close(sock);
    }
}

TEST(FollowReopen, PermissionFlapGoesOnFromTheRecordedSize) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(unprivileged(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"})));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.err();
    const int writer = open_for_appending(dir, "F");
    ASSERT_EQ(chmod((dir / "F").c_str(), 0), 0);
    std::string err = "vorn: 'F' has become inaccessible: Permission denied\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    write_and_close(writer, "c\n");
    ASSERT_EQ(chmod((dir / "F").c_str(), 0644), 0);
    err += "vorn: 'F' has become accessible\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    ASSERT_TRUE(p.wait_for_out("a\nb\nc\n", wait_time)) << p.out() << p.err();
    dir.append("F", "d\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\nc\nd\n", wait_time)) << p.out() << p.err();
    p.drain_for(quiet_time);
    expect_stops_with(p, "a\nb\nc\nd\n", err);
}

// While the name cannot be opened the file is replaced, or shrinks: what comes back is copied
// from its first byte.
TEST(FollowReopen, AnotherOrAShrunkenFileIsCopiedFromItsStart) {
    struct Case {
        const char *what;
        bool replace; // else the same file is cut short
    } cases[] = {{"another file", true}, {"the same file, shrunk", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "abcdef\n");
        vt::Process p(unprivileged(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"})));
        ASSERT_TRUE(p.wait_for_out("abcdef\n", wait_time)) << p.err();
        const int writer = open_for_appending(dir, "F");
        ASSERT_EQ(chmod((dir / "F").c_str(), 0), 0);
        std::string err = "vorn: 'F' has become inaccessible: Permission denied\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        if (c.replace) {
            close(writer);
            place_file(dir, "F", "0123456789\n", 0);
        } else {
            EXPECT_EQ(ftruncate(writer, 0), 0) << std::strerror(errno);
            write_and_close(writer, "xy\n");
        }
        ASSERT_EQ(chmod((dir / "F").c_str(), 0644), 0);
        err += "vorn: 'F' has become accessible\n";
        const std::string out = c.replace ? "abcdef\n0123456789\n" : "abcdef\nxy\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, out, err);
    }
}

TEST(FollowReopen, TransientFailuresGoOnFromTheRecordedSize) {
    struct Case {
        const char *what;
        std::string faults;
        std::string err;
    } cases[] = {
        // The first output opens F once; the second open is the first look-up by name.
        {"open", "open,path=F,after=1,errno=EIO",
         "vorn: 'F' has become inaccessible: Input/output error\nvorn: 'F' has become "
         "accessible\n"},
        // The first output takes the status twice; the loop's first status call is the third.
        {"status", fault("fstat", 3, "EIO", 2),
         "vorn: F: Input/output error\nvorn: 'F' has become accessible\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        vt::Run_options o = following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"});
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_err(c.err, wait_time)) << p.out() << p.err();
        dir.append("F", "b\n");
        ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, "a\nb\n", c.err);
    }
}

// A name that was gone may come back with a new file that was given the old one's inode number;
// such a file is copied from its start, as before.
TEST(FollowReopen, AfterTheNameWasGoneTheFileIsCopiedFromItsStart) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Run_options o = following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"});
    o.faults = "open,path=F,after=1,errno=ENOENT";
    vt::Process p(o);
    const std::string err = "vorn: 'F' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_out("a\na\n", wait_time)) << p.out() << p.err();
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\na\nb\n", wait_time)) << p.out() << p.err();
    p.drain_for(quiet_time);
    expect_stops_with(p, "a\na\nb\n", err);
}

// A status call that fails in the first output (the one that chooses the path, or the one taken
// for following after it) closes the file, which reopening then takes up again. It is known to
// be the same file: what was written is not copied again, and a part that could not be written
// is written then.
TEST(FollowReopen, AFailedStatusCallInTheFirstOutputCopiesNothingTwice) {
    const std::string data = vt::numbered_lines(1, 3000);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
        std::string out; // the first output
        std::string err;
    } cases[] = {
        {"the status for following, by descriptor",
         {"-f", "-s", "0.01", "F"},
         "fstat,fd=3,after=1",
         vt::last_lines(data, 10),
         "vorn: error reading 'F'" + eio + "vorn: 'F' has become accessible\n"},
        {"the status for following, by name",
         {"-F", "-s", "0.01", "-c", "7", "F"},
         "fstat,fd=3,after=1",
         vt::last_bytes(data, 7),
         "vorn: error reading 'F'" + eio + "vorn: 'F' has become accessible\n"},
        {"the status for following, from a line",
         {"-f", "-s", "0.01", "-n", "+2990", "F"},
         "fstat,fd=3,after=1",
         vt::from_line(data, 2990),
         "vorn: error reading 'F'" + eio + "vorn: 'F' has become accessible\n"},
        // The part asked for could not be written; it is written once the file is taken up.
        {"the status that chooses the path",
         {"-f", "-s", "0.01", "F"},
         "fstat,fd=3",
         vt::last_lines(data, 10),
         "vorn: cannot fstat 'F'" + eio + "vorn: 'F' has become accessible\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", data);
        vt::Run_options o = following(dir, c.args);
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_err(c.err, wait_time)) << p.err();
        ASSERT_TRUE(p.wait_for_out(c.out, wait_time)) << p.out().size() << p.err();
        dir.append("F", "new\n");
        ASSERT_TRUE(p.wait_for_out(c.out + "new\n", wait_time)) << p.out().size() << p.err();
        p.drain_for(quiet_time);
        vt::Result r = p.stop();
        vt::expect_same_bytes(r.out, c.out + "new\n");
        EXPECT_EQ(r.err, c.err);
    }
}

// A first output that failed before its part went out owes that part: once the file is taken up
// again it is written as the first output would have, by descriptor as by name. A failure after
// a good first output goes on from the position reached. Each run watches an ended process, so
// that it stops once nothing is left to copy.
TEST(FollowReopen, AFailedFirstOutputWritesItsPartWhenTheFileIsTakenUp) {
    const std::string data = vt::numbered_lines(1, 20);
    const pid_t gone = ended_pid();
    ASSERT_GT(gone, 0);
    const std::string accessible = "vorn: 'F' has become accessible\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
        std::string out;
        std::string err;
    } cases[] = {
        {"the backward scan's read",
         {"-n", "2"},
         "read,fd=3",
         vt::last_lines(data, 2),
         "vorn: error reading 'F'" + eio + accessible},
        {"the skip's read",
         {"-n", "+18"},
         "read,fd=3",
         vt::from_line(data, 18),
         "vorn: error reading 'F'" + eio + accessible},
        {"the status that chooses the path",
         {"-c", "7"},
         "fstat,fd=3",
         vt::last_bytes(data, 7),
         "vorn: cannot fstat 'F'" + eio + accessible},
        {"the status for following, after the part went out",
         {"-n", "2"},
         "fstat,fd=3,after=1",
         vt::last_lines(data, 2),
         "vorn: error reading 'F'" + eio + accessible},
        // Without change notices, reopening gets the first output's descriptor number again.
        {"the part's read fails again, which ends the run",
         {"---disable-inotify", "-n", "2"},
         "read,fd=3,times=0",
         "",
         "vorn: error reading 'F'" + eio + accessible + "vorn: error reading 'F'" + eio},
    };
    for (const char *follow : {"-f", "-F"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(follow) + ", " + c.what);
            vt::Temp_dir dir;
            dir.write("F", data);
            std::vector<std::string> args = {follow, "-s", "0.01", "--pid=" + std::to_string(gone)};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("F");
            vt::Run_options o = following(dir, args);
            o.deadline = wait_time;
            o.faults = c.faults;
            const vt::Result r = vt::run(o);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            vt::expect_same_bytes(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

} // namespace
