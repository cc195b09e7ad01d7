// Hardening through the real binary: one report for output that is lost, names with control
// bytes shown quoted in the messages that show them as given, standard input never reopened by
// name, a file that comes back not copied twice, byte counts above the largest offset copied in
// bounded memory, and starts past a file system's largest offset.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/argv.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/reap.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

// --- Lost output: reported once ------------------------------------------------------------

struct Loss_case {
    const char *what;
    std::vector<std::string> args;
    vt::Stdout out;
    bool ignore_sigpipe;
    std::string err;
    int status;
    int signal;
};

TEST(HardeningLostOutput, IsReportedOnce) {
    vt::Temp_dir dir;
    // Larger than the stream's buffer, so that a write fails while the file is copied.
    dir.write("big", std::string(200000, 'b'));
    dir.write("small", "s\n");
    const std::string enospc = "vorn: write error: No space left on device\n";
    const std::string ebadf = "vorn: write error: Bad file descriptor\n";
    const std::string epipe = "vorn: write error: Broken pipe\n";
    const Loss_case cases[] = {
        {"full device, during the copy",
         {"-c", "+1", "big", "small"},
         vt::Stdout::dev_full(),
         false,
         enospc,
         1,
         0},
        {"full device, first seen at exit", {"small"}, vt::Stdout::dev_full(), false, enospc, 1, 0},
        {"closed standard output, during the copy",
         {"-c", "+1", "big"},
         vt::Stdout::closed_fd(),
         false,
         ebadf,
         1,
         0},
        {"closed standard output, first seen at exit",
         {"small"},
         vt::Stdout::closed_fd(),
         false,
         ebadf,
         1,
         0},
        {"reader gone, signal ignored, during the copy",
         {"-c", "+1", "big"},
         vt::Stdout::no_reader(),
         true,
         epipe,
         1,
         0},
        {"reader gone, signal ignored, first seen at exit",
         {"small"},
         vt::Stdout::no_reader(),
         true,
         epipe,
         1,
         0},
        {"reader gone, the signal ends the run",
         {"-c", "+1", "big"},
         vt::Stdout::no_reader(),
         false,
         "",
         -1,
         SIGPIPE},
        {"full device, the flush of the follow loop",
         {"-f", "-s", "0.01", "small"},
         vt::Stdout::dev_full(),
         false,
         enospc,
         1,
         0},
        {"closed standard output, the flush of the follow loop",
         {"-f", "-s", "0.01", "small"},
         vt::Stdout::closed_fd(),
         false,
         ebadf,
         1,
         0},
        {"reader gone, signal ignored, the flush of the follow loop",
         {"-f", "-s", "0.01", "small"},
         vt::Stdout::no_reader(),
         true,
         epipe,
         1,
         0},
    };
    for (const Loss_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.out = c.out;
        o.ignore_sigpipe = c.ignore_sigpipe;
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
    }
}

// What reached the file before the write that failed stays there.
TEST(HardeningLostOutput, DeliveredOutputStaysDelivered) {
    vt::Temp_dir dir;
    std::string data;
    for (int i = 0; data.size() < 200000; i++)
        data += "line " + std::to_string(i) + "\n";
    dir.write("big", data);
    constexpr unsigned long limit = 8192;
    vt::Run_options o = vt::in_dir(dir, {"-c", "+1", "big"});
    o.out = vt::Stdout::to_file(dir / "out");
    o.file_size_limit = limit;
    const vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: write error: File too large\n");
    const std::string out = vt::read_file(dir / "out");
    EXPECT_EQ(out.size(), limit);
    EXPECT_TRUE(out == data.substr(0, limit)) << "the delivered part differs";
}

// --- Output that would block: waited on -----------------------------------------------------

// Runs vorn in dir with standard output on a pipe whose write end is non-blocking, as another
// process that shares the pipe may make it, and standard input on /dev/null or, with in_data, on
// a pipe that holds those bytes. Nothing is read until the pipe has no room left or vorn has
// ended, so that vorn meets a full pipe whenever its output is larger than the pipe.
vt::Result run_into_full_pipe(const vt::Temp_dir &dir, const std::vector<std::string> &args,
                              const std::string *in_data = nullptr) {
    vt::Result r;
    int out[2];
    int in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    vt::Run_options o = vt::in_dir(dir, args);
    o.deadline = wait_time;
    if (in_data != nullptr) {
        // Room for all of it at once, so that no writer has to run beside the child.
        if (pipe2(in, O_CLOEXEC) != 0 ||
            fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(in_data->size())) < 0 ||
            write(in[1], in_data->data(), in_data->size()) !=
                static_cast<ssize_t>(in_data->size())) {
            ADD_FAILURE() << "input pipe: " << std::strerror(errno);
            return r;
        }
        close(in[1]);
        o.in = vt::Stdin::from_fd(in[0]);
    }
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    o.out = vt::Stdout::to_fd(out[1]);
    vt::Process p(o);
    if (in[0] >= 0)
        close(in[0]);
    // The test's own copy of the write end tells when the pipe has no room left; it is closed
    // before the pipe is read, so that the end of the output shows.
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    bool late = false;
    for (;;) {
        pollfd room = {out[1], POLLOUT, 0};
        if (poll(&room, 1, 0) == 0 || vt::process_state(p.pid()) == 'Z')
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    close(out[1]);
    std::string text;
    char buf[65536];
    while (!late) {
        pollfd ready = {out[0], POLLIN, 0};
        if (poll(&ready, 1, vt::remaining_ms(deadline)) <= 0) {
            late = true;
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    r = late ? p.stop(SIGKILL) : p.wait(wait_time);
    r.timed_out = r.timed_out || late;
    r.out = std::move(text);
    return r;
}

TEST(HardeningBlockedOutput, IsWaitedOnOnEveryPath) {
    vt::Temp_dir dir;
    std::string data;
    for (int i = 0; data.size() < 600000; i++)
        data += "line " + std::to_string(i) + " " +
                std::string(static_cast<std::size_t>(i % 37), 'x') + "\n";
    const std::string small = "small\n";
    dir.write("big", data);
    dir.write("small", small);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool from_pipe;
        std::string out;
    } cases[] = {
        {"the whole file, copied by the kernel", {"-c", "+1", "big"}, false, data},
        {"from a line", {"-n", "+3", "big"}, false, vt::from_line(data, 3)},
        {"the last lines of a file", {"-n", "20000", "big"}, false, vt::last_lines(data, 20000)},
        {"the last bytes of a file", {"-c", "300000", "big"}, false, vt::last_bytes(data, 300000)},
        {"headers and data in their order",
         {"-c", "+1", "small", "big", "small"},
         false,
         "==> small <==\n" + small + "\n==> big <==\n" + data + "\n==> small <==\n" + small},
        {"a pipe, from its start", {"-c", "+1", "-"}, true, data},
        {"a pipe, its last lines", {"-n", "20000"}, true, vt::last_lines(data, 20000)},
        {"a pipe, its last bytes", {"-c", "300000", "-"}, true, vt::last_bytes(data, 300000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const vt::Result p = run_into_full_pipe(dir, c.args, c.from_pipe ? &data : nullptr);
        ASSERT_FALSE(p.timed_out);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.signal, 0);
        vt::expect_same_bytes(p.out, c.out);
    }
}

// A pipe without a reader is still a real failure, and reported as one.
TEST(HardeningBlockedOutput, AReaderThatIsGoneIsStillAFailure) {
    vt::Temp_dir dir;
    dir.write("big", std::string(300000, 'b'));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    close(out[0]);
    vt::Run_options o = vt::in_dir(dir, {"-c", "+1", "big"});
    o.out = vt::Stdout::to_fd(out[1]);
    o.ignore_sigpipe = true;
    const vt::Result r = vt::run(o);
    close(out[1]);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: write error: Broken pipe\n");
}

// --- Names and arguments with control bytes --------------------------------------------------

struct Shown_case {
    const char *what;
    std::string name; // the file created, when not empty
    std::vector<std::string> args;
    std::string faults;
    std::string err;
    int status;
    std::string env = "LC_ALL=C";
};

void expect_shown(const std::vector<Shown_case> &cases) {
    for (const Shown_case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " [" + c.faults + "]");
        vt::Temp_dir dir;
        if (!c.name.empty())
            dir.write(c.name, "x\n");
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.faults = c.faults;
        o.env = {c.env};
        o.deadline = wait_time;
        o.out = vt::Stdout::to_file(dir / ".out");
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

const std::string eio = ": Input/output error\n";

TEST(HardeningQuoting, SeekMessagesShowUnsafeNamesQuoted) {
    const std::string esc = "s\x1b]0;title\a";
    const std::string q = "'s\\033]0;title\\a'";
    expect_shown({
        {"to an offset",
         esc,
         {"-c", "5", esc},
         "lseek,fd=3,whence=set",
         "vorn: " + q + ": cannot seek to offset 0" + eio,
         1},
        {"to a relative offset",
         esc,
         {"-c", "+2", esc},
         "lseek,fd=3,whence=cur",
         "vorn: " + q + ": cannot seek to relative offset 1" + eio,
         1},
        {"to an end-relative offset",
         esc,
         {"-c", "1", esc},
         "lseek,fd=3,whence=end,after=1",
         "vorn: " + q + ": cannot seek to end-relative offset -1" + eio,
         1},
        {"a plain name is shown as it is",
         "plain name",
         {"-c", "5", "plain name"},
         "lseek,fd=3,whence=set",
         "vorn: plain name: cannot seek to offset 0" + eio,
         1},
    });
}

TEST(HardeningQuoting, FirstOutputMessagesShowUnsafeNamesQuoted) {
    // A directory: it cannot be read, nor followed, and its close fails here too.
    struct Dir_case {
        const char *what;
        std::string name;
        std::string shown;  // in the messages that show the name as given
        std::string quoted; // in the messages that always quote
        std::string env;
    } cases[] = {
        {"escape sequence", "d\x1b[2J", "'d\\033[2J'", "'d\\033[2J'", "LC_ALL=C"},
        {"carriage return", "d\rforged", "'d\\rforged'", "'d\\rforged'", "LC_ALL=C"},
        {"byte invalid in the locale", "d\xff", "'d\\377'", "'d\\377'", "LC_ALL=C"},
        {"plain name", "d", "d", "'d'", "LC_ALL=C"},
        {"valid UTF-8 stays as it is", "d\xc3\xa9", "d\xc3\xa9",
         "\xe2\x80\x98"
         "d\xc3\xa9\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
        {"a direction control in UTF-8", "d\u202e",
         "\xe2\x80\x98"
         "d\\342\\200\\256\xe2\x80\x99",
         "\xe2\x80\x98"
         "d\\342\\200\\256\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
        {"a C1 control in UTF-8", "d\xc2\x9b",
         "\xe2\x80\x98"
         "d\\302\\233\xe2\x80\x99",
         "\xe2\x80\x98"
         "d\\302\\233\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
    };
    for (const Dir_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        ASSERT_EQ(mkdir((dir / c.name).c_str(), 0755), 0);
        vt::Run_options o = vt::in_dir(dir, {"-f", c.name});
        o.faults = "close,fd=3";
        o.env = {c.env};
        o.out = vt::Stdout::to_file(dir / ".out");
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "vorn: error reading " + c.quoted + ": Is a directory\nvorn: " + c.shown +
                             ": cannot follow end of this type of file; giving up on this name\n"
                             "vorn: closing " +
                             c.shown + " (fd=3)" + eio + "vorn: no files remaining\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(HardeningQuoting, FollowMessagesShowUnsafeNamesQuoted) {
    const std::string nl = "n\nvorn: forged";
    const std::string q = "'n\\nvorn: forged'";
    expect_shown({
        // The first output takes the status twice; the loop's first status call is the third.
        {"a failed status call",
         nl,
         {"-f", "-s", "0.01", nl},
         "fstat,fd=3,after=2",
         "vorn: " + q + eio + "vorn: no files remaining\n",
         0},
        {"the read mode cannot be changed",
         nl,
         {"-f", "-s", "0.01", nl},
         "fcntl,fd=3,cmd=setfl",
         "vorn: " + q + ": cannot change nonblocking mode" + eio,
         1},
        {"a plain name is shown as it is",
         "plain",
         {"-f", "-s", "0.01", "plain"},
         "fcntl,fd=3,cmd=setfl",
         "vorn: plain: cannot change nonblocking mode" + eio,
         1},
    });
}

TEST(HardeningQuoting, TruncationShowsUnsafeNamesQuoted) {
    vt::Temp_dir dir;
    const std::string name = "t\x1b[1A";
    dir.write(name, "abcdef\n");
    vt::Process p(following_fast(dir, {"-f", name}));
    ASSERT_TRUE(p.wait_for_out("abcdef\n", wait_time)) << p.err();
    ASSERT_EQ(truncate((dir / name).c_str(), 2), 0);
    const std::string err = "vorn: 't\\033[1A': file truncated\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    vt::Result r = p.stop();
    EXPECT_EQ(r.err, err);
}

TEST(HardeningQuoting, LostNameShowsUnsafeNamesQuoted) {
    vt::Temp_dir dir;
    const std::string name = "r\a";
    dir.write(name, "r\n");
    vt::Process p(following_fast(dir, {"--follow=name", "--max-unchanged-stats=1", name}));
    ASSERT_TRUE(p.wait_for_out("r\n", wait_time)) << p.err();
    ASSERT_EQ(unlink((dir / name).c_str()), 0);
    vt::Result r = p.wait(wait_time);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "vorn: 'r\\a': No such file or directory\nvorn: no files remaining\n");
}

TEST(HardeningQuoting, OptionArgumentsShowUnsafeTextQuoted) {
    expect_shown({
        {"count", "", {"-n", "\x1b[31m"}, "", "vorn: '\\033[31m': invalid number of lines\n", 1},
        {"count after its dash",
         "",
         {"-c", "-\x01"},
         "",
         "vorn: '\\001': invalid number of bytes\n",
         1},
        {"unchanged-stats limit",
         "",
         {"--max-unchanged-stats=\t"},
         "",
         "vorn: '\\t': invalid maximum number of unchanged stats between opens\n",
         1},
        {"PID", "", {"--pid=1\n"}, "", "vorn: '1\\n': invalid PID\n", 1},
        {"seconds", "", {"-s", "\x7f"}, "", "vorn: '\\177': invalid number of seconds\n", 1},
        {"plain text stays as typed",
         "",
         {"-s", "one two"},
         "",
         "vorn: one two: invalid number of seconds\n",
         1},
        {"valid UTF-8 stays as typed",
         "",
         {"-n", "\xc3\xa9"},
         "",
         "vorn: \xc3\xa9: invalid number of lines\n",
         1,
         "LC_ALL=C.UTF-8"},
        {"invalid UTF-8",
         "",
         {"-n", "\xc3"},
         "",
         "vorn: \xe2\x80\x98\\303\xe2\x80\x99: invalid number of lines\n",
         1,
         "LC_ALL=C.UTF-8"},
    });
}

// Headers are data: the name goes out as it is.
TEST(HardeningQuoting, HeadersShowTheNameAsItIs) {
    for (const std::string name : {"h\x1b[0m\n", "h\u202e"}) {
        SCOPED_TRACE(name);
        vt::Temp_dir dir;
        dir.write(name, "x\n");
        vt::Run_options o = vt::in_dir(dir, {"-v", name});
        o.env = {"LC_ALL=C.UTF-8"};
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, "==> " + name + " <==\nx\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// --- Standard input is not reopened as a name ------------------------------------------------

TEST(HardeningStandardInput, AFailedFirstOutputIsNotFollowed) {
    vt::Temp_dir dir;
    dir.write("in", "one\ntwo\n");
    struct Case {
        const char *what;
        vt::Stdin in;
        std::vector<std::string> args;
    } cases[] = {
        {"a pipe, last lines", vt::Stdin::from_bytes("one\ntwo\n"), {"-f", "-s", "0.01"}},
        {"a pipe, from a start",
         vt::Stdin::from_bytes("one\ntwo\n"),
         {"-f", "-s", "0.01", "-n", "+2"}},
        {"a regular file, last lines", vt::Stdin::from_file(dir / "in"), {"-f", "-s", "0.01"}},
        {"a regular file, with retry",
         vt::Stdin::from_file(dir / "in"),
         {"-f", "--retry", "-s", "0.01", "-n", "+2", "-"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = following(dir, c.args);
        o.deadline = wait_time;
        o.in = c.in;
        o.faults = "read,fd=0";
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string retry_warning =
            c.args[1] == "--retry" ? "vorn: warning: --retry only effective for the initial open\n"
                                   : "";
        EXPECT_EQ(r.err, retry_warning + "vorn: error reading 'standard input'" + eio +
                             "vorn: no files remaining\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Another operand keeps the loop going; standard input stays given up all along, whether its
// first output failed or a status call of the loop did. In the loop it is neither closed under
// the driver (whose close at the end would then fail) nor opened again as a name, and its data,
// appended later, is not copied again from its start.
TEST(HardeningStandardInput, StaysGivenUpBesideAnotherFile) {
    struct Case {
        const char *what;
        std::string faults;
        std::string out;
        std::string err;
    } cases[] = {
        {"the first output failed", "read,fd=0", "==> standard input <==\n\n==> G <==\ng\n",
         "vorn: error reading 'standard input'" + eio},
        // The first output takes two status calls of descriptor 0; the loop's first one fails.
        {"a status call of the loop failed", "fstat,fd=0,after=2",
         "==> standard input <==\none\n\n==> G <==\ng\n", "vorn: standard input" + eio},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("in", "one\n");
        dir.write("G", "g\n");
        vt::Run_options o = following_fast(dir, {"-f", "-", "G"});
        o.in = vt::Stdin::from_file(dir / "in");
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out(c.out, wait_time)) << p.err();
        ASSERT_TRUE(p.wait_for_err(c.err, wait_time)) << p.err();
        dir.append("in", "more\n");
        dir.append("G", "g2\n");
        ASSERT_TRUE(p.wait_for_out(c.out + "g2\n", wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, c.out + "g2\n", c.err);
    }
}

// Alone, standard input given up in the loop ends following, and the driver still closes it.
TEST(HardeningStandardInput, AFailedStatusInTheLoopEndsAFollowOfItAlone) {
    vt::Temp_dir dir;
    dir.write("in", "one\n");
    vt::Run_options o = following_fast(dir, {"-f"});
    o.deadline = wait_time;
    o.in = vt::Stdin::from_file(dir / "in");
    o.faults = "fstat,fd=0,after=2";
    vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.out, "one\n");
    EXPECT_EQ(r.err, "vorn: standard input" + eio + "vorn: no files remaining\n");
    EXPECT_EQ(r.status, 0);
}

// --- A file that comes back is not copied twice ----------------------------------------------

TEST(HardeningReopen, PermissionFlapGoesOnFromTheRecordedSize) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(unprivileged(following_fast(dir, {"-F", "--max-unchanged-stats=1", "F"})));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.err();
    ASSERT_EQ(chmod((dir / "F").c_str(), 0), 0);
    std::string err = "vorn: 'F' has become inaccessible: Permission denied\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("F", "c\n");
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
TEST(HardeningReopen, AnotherOrAShrunkenFileIsCopiedFromItsStart) {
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
        ASSERT_EQ(chmod((dir / "F").c_str(), 0), 0);
        std::string err = "vorn: 'F' has become inaccessible: Permission denied\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        if (c.replace) {
            place_file(dir, "F", "0123456789\n", 0);
        } else {
            ASSERT_EQ(truncate((dir / "F").c_str(), 0), 0);
            dir.append("F", "xy\n");
        }
        ASSERT_EQ(chmod((dir / "F").c_str(), 0644), 0);
        err += "vorn: 'F' has become accessible\n";
        const std::string out = c.replace ? "abcdef\n0123456789\n" : "abcdef\nxy\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, out, err);
    }
}

TEST(HardeningReopen, TransientFailuresGoOnFromTheRecordedSize) {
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
TEST(HardeningReopen, AfterTheNameWasGoneTheFileIsCopiedFromItsStart) {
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
// be the same file, so neither what was written nor the whole file is copied again.
TEST(HardeningReopen, AFailedStatusCallInTheFirstOutputCopiesNothingTwice) {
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
        // The part asked for could not be written; the file's data is not copied all the same.
        {"the status that chooses the path",
         {"-f", "-s", "0.01", "F"},
         "fstat,fd=3",
         "",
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
        dir.append("F", "new\n");
        ASSERT_TRUE(p.wait_for_out(c.out + "new\n", wait_time)) << p.out().size() << p.err();
        p.drain_for(quiet_time);
        vt::Result r = p.stop();
        vt::expect_same_bytes(r.out, c.out + "new\n");
        EXPECT_EQ(r.err, c.err);
    }
}

// --- A file that is its own output -----------------------------------------------------------

// Standard output appends to f. Copying f to its end, or following it, would feed it its own
// output without end: it is reported and skipped, and the other files go on. Its last part,
// written once, is allowed. The size limit stops a copy that feeds itself all the same.
TEST(HardeningOwnOutput, IsReportedAndSkippedWhereItWouldFeedItself) {
    const std::string f = "1\n2\n3\n";
    const std::string own = "vorn: 'f': input file is output file\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool f_on_stdin;
        std::string appended; // what f gets
        std::string err;
        int status;
    } cases[] = {
        {"from a byte", {"-c", "+1", "f"}, false, "", own, 1},
        {"from a line", {"-n", "+2", "f"}, false, "", own, 1},
        {"a count beyond any offset", {"-c", "18446744073709551615", "f"}, false, "", own, 1},
        {"the other files go on",
         {"-n", "+1", "g", "f", "g"},
         false,
         "==> g <==\ng\n\n==> g <==\ng\n",
         own,
         1},
        {"standard input",
         {"-c", "+1", "-"},
         true,
         "",
         "vorn: 'standard input': input file is output file\n",
         1},
        {"following", {"-f", "-s", "0.01", "f"}, false, "", own + "vorn: no files remaining\n", 1},
        {"the last lines, once", {"f"}, false, f, "", 0},
        {"the last bytes, once", {"-c", "2", "f"}, false, "3\n", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("f", f);
        dir.write("g", "g\n");
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.out = vt::Stdout::appending_to(dir / "f");
        o.file_size_limit = 1 << 20;
        if (c.f_on_stdin)
            o.in = vt::Stdin::from_file(dir / "f");
        const vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        vt::expect_same_bytes(vt::read_file(dir / "f"), f + c.appended);
    }
}

// --- Byte counts above the largest offset ----------------------------------------------------

const std::string largest_count = "18446744073709551615";

TEST(HardeningLargeCount, ARegularFileIsWrittenFromWhereItBegan) {
    vt::Temp_dir dir;
    dir.write("f", "hello world\n");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        vt::Stdin in;
        std::string out;
    } cases[] = {
        {"the largest count", {"-c", largest_count, "f"}, {}, "hello world\n"},
        {"just above the largest offset", {"-c", "9223372036854775808", "f"}, {}, "hello world\n"},
        {"standard input whose offset was advanced",
         {"-c", largest_count, "-"},
         vt::Stdin::from_file(dir / "f", 3),
         "lo world\n"},
        {"standard input past its end",
         {"-c", largest_count, "-"},
         vt::Stdin::from_file(dir / "f", 50),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.in = c.in;
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The read position is the absolute offset reached, as on the seeking paths: cutting the file
// below it is a truncation even though fewer bytes than that were read.
TEST(HardeningLargeCount, TheReadPositionIsTheOffsetReached) {
    vt::Temp_dir dir;
    dir.write("f", "hello world\n");
    vt::Run_options o = following_fast(dir, {"-f", "-c", largest_count});
    o.in = vt::Stdin::from_file(dir / "f", 3);
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("lo world\n", wait_time)) << p.err();
    // 10 bytes: more than the 9 read, fewer than the offset 12 reached.
    ASSERT_EQ(truncate((dir / "f").c_str(), 10), 0);
    const std::string err = "vorn: standard input: file truncated\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("f", "X\n");
    ASSERT_TRUE(p.wait_for_out("lo world\nX\n", wait_time)) << p.out() << p.err();
    expect_stops_with(p, "lo world\nX\n", err);
}

// The whole file is not kept in memory. A sparse file costs no disk.
TEST(HardeningLargeCount, MemoryStaysBounded) {
    vt::Temp_dir dir;
    constexpr off_t size = 256L << 20;
    const std::string path = dir.write("sparse", "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    vt::Run_options o = vt::in_dir(dir, {"-c", largest_count, "sparse"});
    o.out = vt::Stdout::to_file("/dev/null");
    o.deadline = 60s;
    const vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Far below the file's 256 MiB, with room for the sanitizers' own memory.
    EXPECT_LT(r.max_rss_kb, 64L << 10) << "peak resident memory " << r.max_rss_kb << " KiB";
}

// --- Starts past a file system's largest offset ----------------------------------------------

// tmpfs takes a seek to next to the largest offset, and then refuses every read from there.
TEST(HardeningStartPastLimit, TakenByTheFileSystemButUnreadable) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable tmpfs at /dev/shm";
    const std::string path = "/dev/shm/vorn-start-" + std::to_string(getpid());
    vt::write_file(path, "abc\n");
    vt::Run_options o;
    o.args = {"-c", "+9223372036854775000", path};
    const vt::Result r = vt::run(o);
    unlink(path.c_str());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(HardeningStartPastLimit, IsAStartPastTheEnd) {
    vt::Temp_dir dir;
    dir.write("a", "abc\n");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        // Refused by ext4 for a file of 4 KiB blocks; other file systems take the seek.
        {"16 TiB on this file system", {"-c", "+16T", "a"}, "", "", "", 0},
        {"past the end, refused with EINVAL",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "",
         "",
         0},
        {"past the end, refused with EFBIG",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=" + std::to_string(EFBIG),
         "",
         "",
         0},
        {"past the end, refused with EOVERFLOW",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EOVERFLOW",
         "",
         "",
         0},
        {"past the end, another error",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur",
         "",
         "vorn: a: cannot seek to relative offset 99" + eio,
         1},
        {"within the file, refused with EINVAL",
         {"-c", "+2", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "",
         "vorn: a: cannot seek to relative offset 1: Invalid argument\n",
         1},
        {"the next file is still written",
         {"-c", "+100", "a", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "==> a <==\n\n==> a <==\n",
         "",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.faults = c.faults;
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The read position is K - 1, as the skip says: following then finds the file smaller.
TEST(HardeningStartPastLimit, FollowingSeesATruncation) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
    } cases[] = {
        {"16 TiB", {"-f", "-s", "0.01", "-c", "+16T", "a"}, ""},
        {"refused with EINVAL",
         {"-f", "-s", "0.01", "-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("a", "abc\n");
        vt::Run_options o = following(dir, c.args);
        o.faults = c.faults;
        vt::Process p(o);
        const std::string err = "vorn: a: file truncated\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        dir.append("a", "new\n");
        ASSERT_TRUE(p.wait_for_out("new\n", wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, "new\n", err);
    }
}

} // namespace
