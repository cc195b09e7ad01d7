// The diagnostic routine: the line's exact form, the error text, the order after standard
// output, and the ordinary exit for a non-zero status.
#include "lib/error.hpp"

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/progname.hpp"
#include "tests/support/child.hpp"

namespace {

struct Error_case {
    const char *what;
    void (*body)();
    int status;
    std::string err;
};

// glibc's strerror never returns a null pointer (an unknown number gets "Unknown error N"), so
// the translated "Unknown system error" in place of a missing text cannot be produced here.
const Error_case error_cases[] = {
    {"message only", [] { error(0, 0, "plain %s %d", "text", 7); }, 0, "vorn: plain text 7\n"},
    {"with an error number", [] { error(0, ENOENT, "cannot open %s", "f"); }, 0,
     "vorn: cannot open f: No such file or directory\n"},
    {"error number the system has no name for", [] { error(0, 123456, "odd"); }, 0,
     "vorn: odd: Unknown error 123456\n"},
    {"status 0 returns and the run goes on",
     [] {
         error(0, 0, "warning: %s", "careful");
         std::fputs("after\n", stderr);
     },
     0, "vorn: warning: careful\nafter\n"},
    {"status 1 ends through exit, so exit handlers run",
     [] {
         std::atexit(vt::mark_exit_handler);
         error(1, EACCES, "fatal");
         std::fputs("returned\n", stderr);
     },
     1, "vorn: fatal: Permission denied\nexit handler ran\n"},
    {"program name keeps its directories",
     [] {
         set_program_name("/usr/bin/vorn");
         error(0, 0, "m");
     },
     0, "/usr/bin/vorn: m\n"},
    {"a per cent sign in an argument is not expanded", [] { error(0, 0, "%s", "100%d"); }, 0,
     "vorn: 100%d\n"},
};

TEST(Error, WritesOneLineInItsExactForm) {
    for (const Error_case &c : error_cases) {
        SCOPED_TRACE(c.what);
        const vt::Child_result r = vt::run_in_child([&c] {
            std::setlocale(LC_ALL, "C");
            set_program_name("vorn");
            c.body();
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Error, FlushesStandardOutputFirst) {
    // Both streams on one pipe: without the flush the message would come before the data.
    const vt::Child_result r = vt::run_in_child([] {
        set_program_name("vorn");
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::fputs("data\n", stdout);
        error(0, 0, "message");
        std::fputs("more\n", stdout);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "data\nvorn: message\nmore\n");
}

TEST(Error, LeavesAClosedStandardOutputAlone) {
    const vt::Child_result r = vt::run_in_child([] {
        set_program_name("vorn");
        close(STDOUT_FILENO);
        std::fputs("pending", stdout);
        error(0, 0, "message");
        // A flush attempt would have emptied the buffer and set the error indicator.
        if (__fpending(stdout) == 0 || std::ferror(stdout))
            std::fputs("standard output was touched\n", stderr);
        std::fflush(stderr);
        _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vorn: message\n");
}

} // namespace
