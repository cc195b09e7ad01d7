// The copy of the rest of a descriptor when it is long: the kernel's transfer (to a regular file
// or to a device), the reads and writes that take over where it refuses, and the one thing a
// transfer could get wrong that output does not show: the descriptor's offset, from which
// following goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

const std::size_t data_size = 3 * COPY_BUFSIZE + 12345;

const Row rows[] = {
    {"to the end", 0, DUMP_TO_END, data_size},
    {"to the end from an unaligned offset", 5000, DUMP_TO_END, data_size - 5000},
    {"a long count", 100, 2 * COPY_BUFSIZE + 7, 2 * COPY_BUFSIZE + 7},
    {"a count beyond the end", 0, 10 * COPY_BUFSIZE, data_size},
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

} // namespace
