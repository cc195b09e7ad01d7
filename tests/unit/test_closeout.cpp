// Closing streams at exit: lost output is "write error" and status 1, whatever the status was.
#include "lib/closeout.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/close-stream.hpp"
#include "lib/error.hpp"
#include "lib/progname.hpp"
#include "tests/support/child.hpp"

namespace {

// Streams are put into a state where output is delivered or lost, and the closing code must tell
// which. close_stream is called directly and judged by its result and errno. close_stdout and
// write_error can end the process, so they run in a child that sets the locale and program name,
// registers its exit handlers and then causes the loss; its status and captured output are
// compared afterwards.
void onto(const char *device, int fd) {
    const int d = open(device, O_WRONLY);
    ASSERT_GE(d, 0) << device << ": " << std::strerror(errno);
    // fd must already be open: otherwise open could return that very number, and closing d would
    // close it again.
    dup2(d, fd);
    close(d);
}

std::FILE *open_null() {
    return std::fopen("/dev/null", "w");
}

// A stream whose descriptor is closed under it.
std::FILE *closed_under(std::FILE *f) {
    // The FILE is not told, so buffered text stays in it and the loss shows only when it is
    // flushed.
    if (f != nullptr)
        close(fileno(f));
    return f;
}

// A write to /dev/full has already failed; nothing is left in the buffer.
std::FILE *failed_unbuffered() {
    std::FILE *f = std::fopen("/dev/full", "w");
    if (f != nullptr) {
        // Without a buffer fputs writes at once and fails, which leaves the stream's error
        // indicator set and nothing to flush at the close.
        std::setvbuf(f, nullptr, _IONBF, 0);
        std::fputs("x", f);
    }
    return f;
}

TEST(Close_stream, TellsWhetherOutputWasDelivered) {
    constexpr int any = -1;
    struct Case {
        const char *what;
        std::FILE *(*open)();
        int result;
        int errnum; // errno after a failure
    };
    // errno gives a reason only when the close itself fails, with EBADF or ENOSPC. After an
    // earlier failure and a close that succeeds the reason is no longer known, so 0 is expected. A
    // closed descriptor with nothing pending has lost nothing and counts as success.
    const Case cases[] = {
        {"delivered",
         [] {
             std::FILE *f = open_null();
             std::fputs("data", f);
             return f;
         },
         0, any},
        {"input stream", [] { return std::fopen("/dev/null", "r"); }, 0, any},
        {"pending data on a closed descriptor",
         [] {
             std::FILE *f = open_null();
             std::fputs("data", f);
             return closed_under(f);
         },
         EOF, EBADF},
        {"nothing pending on a closed descriptor", [] { return closed_under(open_null()); }, 0,
         any},
        {"full device at the close",
         [] {
             std::FILE *f = std::fopen("/dev/full", "w");
             std::fputs("data", f);
             return f;
         },
         EOF, ENOSPC},
        {"earlier failure, close succeeds", failed_unbuffered, EOF, 0},
        {"earlier failure, then a closed descriptor",
         [] { return closed_under(failed_unbuffered()); }, EOF, EBADF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE *f = c.open();
        ASSERT_NE(f, nullptr);
        // EDOM is none of the expected values, so a failure that leaves errno untouched is
        // noticed, above all where 0 is expected.
        errno = EDOM;
        EXPECT_EQ(close_stream(f), c.result);
        const int e = errno;
        if (c.errnum != any) {
            EXPECT_EQ(e, c.errnum) << std::strerror(e);
        }
    }
}

struct Exit_case {
    const char *what;
    void (*body)();
    int status;
    std::string out;
    std::string err;
};

const Exit_case exit_cases[] = {
    {"delivered", [] { std::fputs("data", stdout); }, 0, "data", ""},
    {"a failing run keeps its status",
     [] {
         std::fputs("data", stdout);
         std::exit(1);
     },
     1, "data", ""},
    {"closed standard output, nothing written", [] { close(STDOUT_FILENO); }, 0, "", ""},
    {"closed standard output, data pending",
     [] {
         close(STDOUT_FILENO);
         std::fputs("data", stdout);
     },
     1, "", "vorn: write error: Bad file descriptor\n"},
    {"full device",
     [] {
         onto("/dev/full", STDOUT_FILENO);
         std::fputs("data", stdout);
     },
     1, "", "vorn: write error: No space left on device\n"},
    {"reader gone, broken-pipe signal ignored",
     [] {
         // With the signal at its default action the write would kill the child; ignored, it fails
         // with EPIPE and can be reported.
         std::signal(SIGPIPE, SIG_IGN);
         int p[2];
         if (pipe(p) != 0)
             std::abort();
         close(p[0]);
         dup2(p[1], STDOUT_FILENO);
         close(p[1]);
         std::fputs("data", stdout);
     },
     1, "", "vorn: write error: Broken pipe\n"},
    {"earlier write failed, close succeeds",
     [] {
         onto("/dev/full", STDOUT_FILENO);
         std::setvbuf(stdout, nullptr, _IONBF, 0);
         // The write fails here and its errno is not kept, so the message at exit has no reason
         // after "write error".
         std::fputs("data", stdout);
     },
     1, "", "vorn: write error\n"},
    {"standard error lost",
     [] {
         std::fputs("data", stdout);
         onto("/dev/full", STDERR_FILENO);
         // Nowhere is left to report this loss, so status 1 is its only sign, while standard
         // output still arrives.
         std::fputs("lost", stderr);
     },
     1, "data", ""},
    {"a fatal diagnostic ends through the handler",
     [] {
         close(STDOUT_FILENO);
         std::fputs("data", stdout);
         // error exits with status 1, and the handler then adds its own report after the fatal
         // one.
         error(1, 0, "fatal");
     },
     1, "", "vorn: fatal\nvorn: write error: Bad file descriptor\n"},
    {"a loss reported during the run, full device",
     [] {
         onto("/dev/full", STDOUT_FILENO);
         std::fputs("data", stdout);
         // The flush brings the failure forward to a point where errno still holds the reason.
         // write_error then exits, and close_stdout must not report the same loss again: one
         // message is expected.
         if (std::fflush(stdout) != 0)
             write_error(errno);
     },
     1, "", "vorn: write error: No space left on device\n"},
    {"a loss reported during the run, closed standard output",
     [] {
         close(STDOUT_FILENO);
         std::fputs("data", stdout);
         if (std::fflush(stdout) != 0)
             write_error(errno);
     },
     1, "", "vorn: write error: Bad file descriptor\n"},
    {"a loss reported during the run, reader gone",
     [] {
         std::signal(SIGPIPE, SIG_IGN);
         int p[2];
         if (pipe(p) != 0)
             std::abort();
         close(p[0]);
         dup2(p[1], STDOUT_FILENO);
         close(p[1]);
         std::fputs("data", stdout);
         if (std::fflush(stdout) != 0)
             write_error(errno);
     },
     1, "", "vorn: write error: Broken pipe\n"},
    {"a reported loss does not hide a standard error that is lost too",
     [] {
         onto("/dev/full", STDOUT_FILENO);
         onto("/dev/full", STDERR_FILENO);
         std::fputs("data", stdout);
         if (std::fflush(stdout) != 0)
             write_error(errno);
     },
     1, "", ""},
};

TEST(Close_stdout, TurnsLostOutputIntoStatusOne) {
    for (const Exit_case &c : exit_cases) {
        SCOPED_TRACE(c.what);
        const vt::Child_result r = vt::run_in_child([&c] {
            std::setlocale(LC_ALL, "C");
            set_program_name("vorn");
            // Registered in the child and before the body, because a body may call exit itself.
            std::atexit(close_stdout);
            c.body();
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Write_error, EndsThroughExitSoThatTheHandlersRun) {
    const vt::Child_result r = vt::run_in_child([] {
        std::setlocale(LC_ALL, "C");
        set_program_name("vorn");
        // The marker's line in the expected text proves that write_error went through exit, since
        // _exit would skip it.
        std::atexit(vt::mark_exit_handler);
        write_error(ENOSPC);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: write error: No space left on device\nexit handler ran\n");
}

TEST(Close_stdout, EndsAtOnceAfterAWriteError) {
    // A handler registered earlier would run after close_stdout if it returned or called exit.
    const vt::Child_result r = vt::run_in_child([] {
        std::setlocale(LC_ALL, "C");
        set_program_name("vorn");
        std::atexit(vt::mark_exit_handler);
        std::atexit(close_stdout);
        close(STDOUT_FILENO);
        std::fputs("data", stdout);
    });
    EXPECT_EQ(r.status, 1);
    // The marker's line is absent, so close_stdout ended the process without running the handler
    // registered before it.
    EXPECT_EQ(r.err, "vorn: write error: Bad file descriptor\n");
}

} // namespace
