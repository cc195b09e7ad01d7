// The pipe through which a long copy moves a file: what goes in leaves the input as a read would,
// what comes out is exactly what went in, and what an output refuses can still be read back.
#include "lib/splice-pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child.hpp"
#include "tests/support/io.hpp"
#include "tests/support/tempdir.hpp"

namespace {

using vt::Fd;

constexpr std::size_t capacity = 512 * 1024;

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

class SplicePipe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!open_splice_pipe(&pipe, capacity)) {
            // An unprivileged user whose pipes already hold the most the system grants it gets
            // no larger pipe; the copy then goes on with reads and writes.
            if (errno == EPERM)
                GTEST_SKIP() << "no pipe of " << capacity << " bytes for this user";
            FAIL() << vt::errno_text("open_splice_pipe");
        }
    }
    void TearDown() override { close_splice_pipe(&pipe); }

    Splice_pipe pipe;
    vt::Temp_dir dir;
};

TEST_F(SplicePipe, MovesFromTheInputOffsetToTheOutputInOrder) {
    const std::string data = patterned(300000);
    Fd in(open(dir.write("in", data).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(lseek(in.get(), 5000, SEEK_SET), 5000);
    const std::string out_path = dir / "out";
    Fd out(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));

    ASSERT_EQ(splice_in(&pipe, in.get(), 100000), 100000);
    EXPECT_EQ(pipe.held, 100000u);
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), 105000) << "the input's offset, as after a read";
    EXPECT_EQ(splice_out(&pipe, out.get(), 60000), 60000);
    EXPECT_EQ(pipe.held, 40000u);
    // More than is held is never taken from the pipe, which would wait for a writer.
    EXPECT_EQ(splice_out(&pipe, out.get(), 1 << 20), 40000);
    EXPECT_EQ(pipe.held, 0u);

    ASSERT_EQ(splice_in(&pipe, in.get(), 1 << 20), 195000) << "the rest of the input";
    EXPECT_EQ(splice_in(&pipe, in.get(), 1 << 20), 0) << "the end of the input";
    std::string back(195000, '\0');
    EXPECT_EQ(drain_splice_pipe(&pipe, back.data(), back.size()), 195000);
    EXPECT_EQ(pipe.held, 0u);
    EXPECT_TRUE(back == data.substr(105000)) << "read back differs";
    EXPECT_TRUE(vt::read_file(out_path) == data.substr(5000, 100000)) << "output differs";
}

// The kernel takes no pipe into a file open for appending: the copy gets the bytes back and
// writes them itself.
TEST_F(SplicePipe, WhatAnOutputRefusesIsReadBack) {
    const std::string data = patterned(70000);
    Fd in(open(dir.write("in", data).c_str(), O_RDONLY | O_CLOEXEC));
    const std::string out_path = dir.write("out", "before\n");
    Fd out(open(out_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));

    ASSERT_EQ(splice_in(&pipe, in.get(), data.size()), 70000);
    EXPECT_EQ(splice_out(&pipe, out.get(), data.size()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pipe.held, 70000u);
    std::string back(data.size(), '\0');
    EXPECT_EQ(drain_splice_pipe(&pipe, back.data(), back.size()), 70000);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(vt::read_file(out_path), "before\n");
}

// The pass-over's sample: a copy of what one pipe holds goes into another and the first keeps
// it; a pipe whose write end is closed reads to an end after what it holds.
TEST_F(SplicePipe, ATeeCopiesWhatItHoldsAndAClosedWriteEndEndsTheReads) {
    const std::string data = patterned(70000);
    Fd in(open(dir.write("in", data).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(splice_in(&pipe, in.get(), data.size()), 70000);
    Splice_pipe copy;
    ASSERT_TRUE(open_splice_pipe(&copy, capacity)) << vt::errno_text("open_splice_pipe");
    EXPECT_EQ(splice_pipe_has_room(copy), 1);

    EXPECT_EQ(tee_splice_pipe(pipe, &copy), 70000);
    EXPECT_EQ(pipe.held, 70000u);
    EXPECT_EQ(copy.held, 70000u);
    close_write_end(&copy);
    ASSERT_EQ(copy.write_end, -1);
    std::string copied;
    char buf[8192];
    ssize_t n;
    while ((n = read(copy.read_end, buf, sizeof buf)) > 0)
        copied.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0) << "the reads came to no end";
    EXPECT_TRUE(copied == data);
    close_splice_pipe(&copy);

    std::string back(data.size(), '\0');
    EXPECT_EQ(drain_splice_pipe(&pipe, back.data(), back.size()), 70000);
    EXPECT_TRUE(back == data);
}

// Short pieces, as a file read at its growing end gives, take a slot each: the pipe runs out of
// slots holding little, and a move into it is then refused at once, for nothing else would ever
// empty it. What it took reads back in order. In a child, so that a move that waits cannot hang
// the suite.
TEST(SplicePipeSlots, AFullPipeRefusesTheMoveInsteadOfWaiting) {
    vt::Temp_dir dir;
    const std::string data = patterned(capacity);
    const std::string in_path = dir.write("in", data);
    const vt::Child_result r = vt::run_in_child(
        [&] {
            Splice_pipe p;
            if (!open_splice_pipe(&p, capacity)) {
                std::printf("skip\n");
                return;
            }
            Fd in(open(in_path.c_str(), O_RDONLY | O_CLOEXEC));
            ssize_t n;
            while ((n = splice_in(&p, in.get(), 10)) == 10) {
            }
            // The last move's result and error, what the pipe holds, ten bytes for each of its
            // slots, one per page of its capacity, and whether it says it has room.
            const int move_errno = errno;
            const long slots = fcntl(p.write_end, F_GETPIPE_SZ) / sysconf(_SC_PAGESIZE);
            std::printf("%zd %s %zu %ld %d\n", n, n < 0 ? strerrorname_np(move_errno) : "-", p.held,
                        10 * slots, splice_pipe_has_room(p));
            std::string back(p.held, '\0');
            if (drain_splice_pipe(&p, back.data(), back.size()) != ssize_t(back.size()) ||
                back != data.substr(0, back.size()))
                std::printf("read back differs\n");
            close_splice_pipe(&p);
        },
        std::chrono::milliseconds(10000));
    ASSERT_FALSE(r.timed_out) << "the move into a full pipe waited";
    if (r.out == "skip\n")
        GTEST_SKIP() << "no pipe of " << capacity << " bytes for this user";
    EXPECT_EQ(r.status, 0);
    std::istringstream got(r.out);
    long n = 0;
    std::string why;
    std::size_t held = 0;
    std::size_t in_slots = 0;
    int room = -1;
    ASSERT_TRUE(got >> n >> why >> held >> in_slots >> room) << r.out;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(why, "EAGAIN");
    EXPECT_EQ(held, in_slots);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(r.out.find("differs"), std::string::npos);
}

TEST(SplicePipeEnds, AvoidTheStandardDescriptorsAndCloseWithThePipe) {
    const vt::Child_result r = vt::run_in_child([] {
        const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
        close(STDIN_FILENO);
        Splice_pipe p;
        if (!open_splice_pipe(&p, capacity)) {
            // As in the fixture: a user with no room left for a larger pipe.
            if (errno != EPERM)
                dprintf(report, "no pipe: %s\n", std::strerror(errno));
            return;
        }
        if (p.read_end < 3 || p.write_end < 3)
            dprintf(report, "ends %d and %d\n", p.read_end, p.write_end);
        const int read_end = p.read_end;
        const int write_end = p.write_end;
        close_splice_pipe(&p);
        if (fcntl(read_end, F_GETFD) >= 0 || fcntl(write_end, F_GETFD) >= 0)
            dprintf(report, "an end stayed open\n");
        if (p.read_end != -1 || p.write_end != -1 || p.held != 0)
            dprintf(report, "not marked closed\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
