// The copy of the rest of a descriptor when it is long: the kernel's transfer (to a regular file
// or to a device), the reads and writes that take over where it refuses, and the one thing a
// transfer could get wrong that output does not show: the descriptor's offset, from which
// following goes on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/widen-pipe.hpp"
#include "lib/zero-copy.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::Fd;

std::string patterned(std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

class Copy : public vt::Printing {};

struct Row {
    const char *what;
    off_t offset;
    std::uintmax_t n;
    std::size_t written;
};

// Long enough for several blocks of the aligned writes.
const std::size_t data_size = 2 * ALIGNED_BUFSIZE + 3 * COPY_BUFSIZE + 12345;

// In a regular file the capture's output begins after the 7 bytes of "header\n": offsets 7 and
// 4103 line up with it within a page, 5000 and 100 do not.
const Row rows[] = {
    {"to the end", 0, DUMP_TO_END, data_size},
    {"to the end from an unaligned offset", 5000, DUMP_TO_END, data_size - 5000},
    {"to the end from an offset that lines up with the output's", 4103, DUMP_TO_END,
     data_size - 4103},
    {"a long count", 100, 2 * COPY_BUFSIZE + 7, 2 * COPY_BUFSIZE + 7},
    {"a count that ends inside an aligned block", 5000, ALIGNED_BUFSIZE + 3 * COPY_BUFSIZE + 1,
     ALIGNED_BUFSIZE + 3 * COPY_BUFSIZE + 1},
    {"a count that ends inside a kernel copy", 7, ALIGNED_BUFSIZE + 1, ALIGNED_BUFSIZE + 1},
    {"a count beyond the end", 0, 10 * ALIGNED_BUFSIZE, data_size},
    {"one read stays one small read", 0, DUMP_ONE_READ, BUFSIZE},
};

TEST_F(Copy, ToARegularFileTheOffsetEndsAfterTheCopiedBytes) {
    const std::string data = patterned(data_size);
    const std::string path = dir.write("f", data);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Fd fd(vt::open_at(path, r.offset));
        std::uintmax_t written = 0;
        // Standard output is captured in a regular file here.
        vt::Outcome o = capture([&] {
            std::fputs("header\n", stdout);
            written = dump_remainder("f", fd.get(), r.n);
            return true;
        });
        EXPECT_EQ(written, r.written);
        EXPECT_TRUE(o.out ==
                    "header\n" + data.substr(static_cast<std::size_t>(r.offset), r.written))
            << "output differs";
        EXPECT_EQ(vt::offset_of(fd.get()), r.offset + static_cast<off_t>(r.written));
    }
}

// A long copy from a pipe lets the pipe hold more, which makes its writer wait far less; short
// copies and the follow loop's single reads leave it as it is.
TEST_F(Copy, LongCopiesFromAPipeWidenIt) {
    const std::string data = patterned(data_size);
    struct Pipe_row {
        const char *what;
        std::size_t size;
        std::uintmax_t n;
        std::size_t written;
        bool widened;
    } pipe_rows[] = {
        {"a long copy", data_size, DUMP_TO_END, data_size, true},
        {"a long count", data_size, 3 * COPY_BUFSIZE, 3 * COPY_BUFSIZE, true},
        // Ends in the reads of 1 KiB doubling that come before the first full block.
        {"a short copy", 10000, DUMP_TO_END, 10000, false},
        {"one read", data_size, DUMP_ONE_READ, BUFSIZE, false},
    };
    for (const Pipe_row &r : pipe_rows) {
        SCOPED_TRACE(r.what);
        // A short input is all in the pipe before the copy begins, so that its reads are never
        // cut short into more of them.
        vt::Pipe_feed feed(r.size > 60000 ? data.substr(0, r.size) : "", COPY_BUFSIZE);
        Fd held(r.size > 60000 ? -1 : vt::pipe_holding(data.substr(0, r.size)));
        const int fd = held.get() >= 0 ? held.get() : feed.fd();
        const int before = fcntl(fd, F_GETPIPE_SZ);
        std::uintmax_t written = 0;
        vt::Outcome o = capture([&] {
            written = dump_remainder("p", fd, r.n);
            return true;
        });
        EXPECT_EQ(written, r.written);
        EXPECT_TRUE(o.out == data.substr(0, r.written)) << "output differs";
        const int after = fcntl(fd, F_GETPIPE_SZ);
        if (r.widened) {
            EXPECT_GE(after, std::max(before, WIDE_PIPE_SIZE));
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(Copy, ToADeviceTheOffsetEndsAfterTheCopiedBytes) {
    const std::string path = dir.write("f", patterned(data_size));
    auto child = [&path] {
        if (dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO) < 0)
            std::_Exit(2);
        for (const Row &r : rows) {
            const int fd = open(path.c_str(), O_RDONLY);
            if (lseek(fd, r.offset, SEEK_SET) != r.offset)
                std::_Exit(2);
            const std::uintmax_t written =
                copy_bytes("f", fd, r.n == DUMP_ONE_READ ? BUFSIZE : r.n);
            const off_t end = lseek(fd, 0, SEEK_CUR);
            const std::uintmax_t expected = r.n == DUMP_ONE_READ ? BUFSIZE : r.written;
            if (written != expected || end != r.offset + static_cast<off_t>(expected)) {
                std::fprintf(stderr, "%s: %ju bytes, offset %jd\n", r.what, written,
                             static_cast<std::intmax_t>(end));
                std::_Exit(1);
            }
            close(fd);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), vt::text_is(""));
}

TEST_F(Copy, KernelTransferRefusesAPipeAndMovesFromAFile) {
    Fd writer;
    Fd in(vt::pipe_holding("abc", &writer));
    Fd out(open("/dev/null", O_WRONLY | O_CLOEXEC));
    Kernel_copy how = Kernel_copy::file_range;
    EXPECT_EQ(zero_copy(in.get(), out.get(), 3, &how), -1);
    EXPECT_EQ(how, Kernel_copy::sendfile) << "copy_file_range takes no device as output";

    const std::string path = dir.write("f", patterned(10000));
    Fd file(vt::open_at(path, 100));
    how = Kernel_copy::file_range;
    EXPECT_EQ(zero_copy(file.get(), out.get(), 5000, &how), 5000);
    EXPECT_EQ(vt::offset_of(file.get()), 5100);
    EXPECT_EQ(zero_copy(file.get(), out.get(), 1 << 20, &how), 4900);
    EXPECT_EQ(zero_copy(file.get(), out.get(), 1 << 20, &how), 0) << "the end of the input";
}

// Output that stdio holds when a long copy begins and that cannot be delivered ends the run with
// the write error, before anything goes around stdio.
TEST_F(Copy, OutputLostBeforeATransferIsAWriteError) {
    const std::string path = dir.write("f", patterned(data_size));
    auto child = [&path] {
        std::fflush(stdout);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        std::fputs("held in the buffer", stdout);
        (void)dump_remainder("f", open(path.c_str(), O_RDONLY), DUMP_TO_END);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                vt::text_is("vorn: write error: No space left on device\n"));
}

// The choice of a long copy's bulk from the two offsets, and the lead that brings the output to
// its block boundary (or, without an output offset, the input to its page boundary) before the
// kernel copies.
TEST(CopyPlan, ChoiceAndLeadFollowTheOffsets) {
    const off_t A = static_cast<off_t>(ALIGNED_BUFSIZE);
    const struct {
        off_t in, out;
        Bulk how;
        std::size_t lead;
    } cases[] = {
        {-1, 0, Bulk::stdio, 0},
        {-1, -1, Bulk::stdio, 0},
        {0, -1, Bulk::kernel, 0},
        {5000, -1, Bulk::kernel, 2 * FILE_PAGE - 5000},
        {0, 0, Bulk::kernel, 0},
        {FILE_PAGE, A, Bulk::kernel, 0},
        {3 * FILE_PAGE + 100, 100, Bulk::kernel, ALIGNED_BUFSIZE - 100},
        {FILE_PAGE + 100, A + 100, Bulk::kernel, ALIGNED_BUFSIZE - 100},
        // Offsets that cannot line up: a pipe of the program's own, whose writes reach the
        // output's boundaries themselves.
        {3000, 0, Bulk::spliced, 0},
        {3000, 5, Bulk::spliced, 0},
        {0, A - 1, Bulk::spliced, 0},
        {FILE_PAGE - 1, 2 * A + FILE_PAGE, Bulk::spliced, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("in " + std::to_string(c.in) + ", out " + std::to_string(c.out));
        const Bulk_plan plan = plan_bulk(c.in, c.out);
        EXPECT_EQ(plan.how, c.how);
        EXPECT_EQ(plan.lead, c.lead);
    }
}

TEST(CopyPlan, BytesToTheNextBoundary) {
    const off_t A = static_cast<off_t>(ALIGNED_BUFSIZE);
    const struct {
        off_t offset;
        std::size_t block, to, write;
    } cases[] = {
        {0, FILE_PAGE, 0, FILE_PAGE},
        {1, FILE_PAGE, FILE_PAGE - 1, FILE_PAGE - 1},
        {FILE_PAGE, FILE_PAGE, 0, FILE_PAGE},
        {FILE_PAGE + 1, ALIGNED_BUFSIZE, ALIGNED_BUFSIZE - FILE_PAGE - 1,
         ALIGNED_BUFSIZE - FILE_PAGE - 1},
        {A - 1, ALIGNED_BUFSIZE, 1, 1},
        {3 * A, ALIGNED_BUFSIZE, 0, ALIGNED_BUFSIZE},
        {off_t{1} << 40, ALIGNED_BUFSIZE, 0, ALIGNED_BUFSIZE},
        {(off_t{1} << 40) - 1, ALIGNED_BUFSIZE, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", block " + std::to_string(c.block));
        EXPECT_EQ(to_boundary(c.offset, c.block), c.to);
        EXPECT_EQ(block_to_boundary(c.offset, c.block), c.write);
    }
}

} // namespace
