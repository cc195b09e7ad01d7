// Widening a pipe: a pipe of the usual size is made to hold more, one that holds more already is
// never narrowed, and what is no pipe is left alone.
#include "lib/widen-pipe.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/io.hpp"

namespace {

using vt::Fd;

// Whether this user may have a pipe of size bytes.
bool may_have_pipe_of(int size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const bool may = fcntl(ends[0], F_SETPIPE_SZ, size) >= size;
    close(ends[0]);
    close(ends[1]);
    return may;
}

TEST(WidenPipe, WidensOnlyWhatHoldsLess) {
    if (!may_have_pipe_of(2 * WIDE_PIPE_SIZE))
        GTEST_SKIP() << "no pipe of " << 2 * WIDE_PIPE_SIZE << " bytes for this user";
    struct Row {
        const char *what;
        int before; // 0: as the system makes it
        int after;
    } rows[] = {
        {"a new pipe", 0, WIDE_PIPE_SIZE},
        {"a narrowed pipe", 4096, WIDE_PIPE_SIZE},
        {"a pipe that holds as much", WIDE_PIPE_SIZE, WIDE_PIPE_SIZE},
        {"a pipe that holds more", 2 * WIDE_PIPE_SIZE, 2 * WIDE_PIPE_SIZE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        Fd read_end(ends[0]);
        Fd write_end(ends[1]);
        if (row.before > 0) {
            ASSERT_EQ(fcntl(read_end.get(), F_SETPIPE_SZ, row.before), row.before);
        }
        widen_pipe(read_end.get());
        EXPECT_EQ(fcntl(read_end.get(), F_GETPIPE_SZ), row.after);
    }
}

TEST(WidenPipe, WhatIsNoPipeIsLeftAlone) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd a(sv[0]);
    Fd b(sv[1]);
    widen_pipe(a.get());
    widen_pipe(-1);
    EXPECT_EQ(fcntl(a.get(), F_GETFL) & O_ACCMODE, O_RDWR) << "the socket is still open";
}

} // namespace
