// Standard output that fails, blocks or is one of the inputs: lost output reported once and
// what was delivered kept, a pipe that is full or non-blocking waited on while one without a
// reader is a failure, and a file that would be fed its own output reported and skipped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "tests/support/reap.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

using namespace vt;

namespace {

struct Loss_case {
    const char *what;
    std::vector<std::string> args;
    vt::Stdout out;
    bool ignore_sigpipe;
    std::string err;
    int status;
    int signal;
};

TEST(LostOutput, IsReportedOnce) {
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
TEST(LostOutput, DeliveredOutputStaysDelivered) {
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

TEST(BlockedOutput, IsWaitedOnOnEveryPath) {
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
TEST(BlockedOutput, AReaderThatIsGoneIsStillAFailure) {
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

// Standard output appends to f. Copying f to its end, or following it, would feed it its own
// output without end: it is reported and skipped, and the other files go on. Its last part,
// written once, is allowed. The size limit stops a copy that feeds itself all the same.
TEST(OwnOutput, IsReportedAndSkippedWhereItWouldFeedItself) {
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

} // namespace
