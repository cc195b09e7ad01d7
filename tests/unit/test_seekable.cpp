// Last lines and bytes of seekable files: the backward block scan and the one seek, where the
// read position ends (an absolute offset), which inputs fall back to the stream path, the copy of
// the remainder, and the seeks and reads whose failure ends the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::Fd;
using vt::OFF_MAX;
using vt::text_is;

// n lines of the given length each (newline included).
std::vector<std::string> lines_of(std::size_t n, std::size_t length, char c = 'l') {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; i++) {
        std::string line = std::to_string(i) + ':';
        line.resize(length - 1, c);
        lines.push_back(line + '\n');
    }
    return lines;
}

class Seekable : public vt::Printing {};

struct Case {
    std::string what;
    std::string contents;
    off_t offset;     // where the descriptor starts
    std::uintmax_t n; // count of lines or bytes
    std::string out;
    std::uintmax_t read_pos;
    off_t end_offset; // the descriptor's offset afterwards
};

void run_cases(const vt::Temp_dir &dir, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("f", c.contents);
        Fd fd(vt::open_at(path, c.offset));
        std::uintmax_t read_pos = 12345;
        vt::Outcome o = capture([&] { return vorn("f", fd.get(), c.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.size(), c.out.size());
        EXPECT_TRUE(o.out == c.out) << "output differs";
        EXPECT_EQ(read_pos, c.read_pos);
        EXPECT_EQ(vt::offset_of(fd.get()), c.end_offset);
    }
}

TEST_F(Seekable, LastLinesOfARegularFile) {
    const std::string three = "one\ntwo\nthree\n";
    // 128 lines of 8 bytes: exactly one block.
    const std::vector<std::string> block = lines_of(128, 8);
    const std::string boundary = std::string(1023, 'a') + "\n\n";
    const std::vector<std::string> mixed = vt::mixed_lines(3);
    const std::string mixed_text = vt::join(mixed);
    const off_t mixed_size = static_cast<off_t>(mixed_text.size());
    const std::vector<std::string> five = lines_of(5, 600);
    const std::string huge = "head\n" + std::string(1536 * 1024, 'z') + "\n";

    run_cases(
        dir,
        {
            {"last two of three", three, 0, 2, "two\nthree\n", 14, 14},
            {"no final newline: the last line counts", "one\ntwo\nthree", 0, 2, "two\nthree", 13,
             13},
            {"more lines than the file", three, 0, 5, three, 14, 14},
            {"count 0 writes nothing and ends at the end", three, 0, 0, "", 14, 14},
            {"only newlines", "\n\n\n", 0, 2, "\n\n", 3, 3},
            {"a single byte", "x", 0, 1, "x", 1, 1},
            {"empty file: read as a stream", "", 0, 3, "", 0, 0},
            {"offset advanced: earlier lines never count", three, 6, 5, "o\nthree\n", 14, 14},
            {"offset advanced, fewer lines asked", three, 4, 1, "three\n", 14, 14},
            {"offset at the end: read as a stream", three, 14, 2, "", 14, 14},
            {"offset past the end: read as a stream", three, 100, 2, "", 100, 100},
            {"exactly one block", vt::join(block), 0, 3, vt::last_of(block, 3), 1024, 1024},
            {"exactly one block, all lines", vt::join(block), 0, 200, vt::join(block), 1024, 1024},
            {"1025 bytes: the decisive newline ends the earlier block", boundary, 0, 1, "\n", 1025,
             1025},
            {"1025 bytes, whole file", boundary, 0, 2, boundary, 1025, 1025},
            {"long lines across blocks", mixed_text, 0, 4, vt::last_of(mixed, 4),
             static_cast<std::uintmax_t>(mixed_size), mixed_size},
            {"long lines, many", mixed_text, 0, 20, vt::last_of(mixed, 20),
             static_cast<std::uintmax_t>(mixed_size), mixed_size},
            {"long lines, all", mixed_text, 0, 1000, mixed_text,
             static_cast<std::uintmax_t>(mixed_size), mixed_size},
            {"long lines, no final newline", mixed_text + "last", 0, 2, mixed.back() + "last",
             static_cast<std::uintmax_t>(mixed_size + 4), mixed_size + 4},
            {"blocks aligned on an unaligned start", vt::join(five), 100, 2, vt::last_of(five, 2),
             3000, 3000},
            {"unaligned start, all of the range", vt::join(five), 100, 10,
             vt::join(five).substr(100), 3000, 3000},
            {"a line longer than 1 MiB", huge, 0, 1, huge.substr(5),
             static_cast<std::uintmax_t>(huge.size()), static_cast<off_t>(huge.size())},
            {"before a line longer than 1 MiB", huge, 0, 2, huge,
             static_cast<std::uintmax_t>(huge.size()), static_cast<off_t>(huge.size())},
        });
}

TEST_F(Seekable, LastBytesOfARegularFile) {
    writable_settings().count_lines = false;
    const std::string hello = "hello world\n";
    std::string big;
    for (int i = 0; i < 5000; i++)
        big += static_cast<char>('0' + i % 10);

    run_cases(
        dir, {
                 {"last six", hello, 0, 6, "world\n", 12, 12},
                 {"more than the file", hello, 0, 100, hello, 12, 12},
                 {"offset advanced, more than is left", hello, 3, 100, "lo world\n", 12, 12},
                 {"offset advanced, fewer than is left", hello, 3, 4, "rld\n", 12, 12},
                 {"offset past the end", hello, 20, 5, "", 20, 20},
                 {"count 0", hello, 0, 0, "", 12, 12},
                 {"empty file", "", 0, 5, "", 0, 0},
                 {"1025 bytes, the last 1024", big.substr(0, 1025), 0, 1024, big.substr(1, 1024),
                  1025, 1025},
                 {"several blocks", big, 0, 3000, big.substr(2000), 5000, 5000},
                 {"the largest count that still seeks", hello, 2, OFF_MAX, hello.substr(2), 12, 12},
                 // No file holds more: all of it, copied without being kept.
                 {"above the largest offset", hello, 2, OFF_MAX + 1, hello.substr(2), 12, 12},
                 {"the largest count", hello, 2, UINTMAX_MAX, hello.substr(2), 12, 12},
                 {"the largest count, past the end", hello, 20, UINTMAX_MAX, "", 20, 20},
             });
}

TEST_F(Seekable, RegularFilesReadAsAStream) {
    // The read position then counts the bytes consumed, not the offset reached.
    const std::string three = "one\ntwo\nthree\n";
    struct Row {
        const char *what;
        bool count_lines;
        bool presume_pipe;
        std::uintmax_t n;
        const char *out;
        std::uintmax_t read_pos;
    } rows[] = {
        {"lines, presumed pipe", true, true, 1, "three\n", 14},
        {"bytes, presumed pipe", false, true, 3, "ee\n", 14},
    };
    const std::string path = dir.write("f", three);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().count_lines = r.count_lines;
        writable_settings().presume_input_pipe = r.presume_pipe;
        Fd fd(vt::open_at(path, 4));
        std::uintmax_t read_pos = 12345;
        vt::Outcome o = capture([&] { return vorn("f", fd.get(), r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, r.read_pos);
        EXPECT_EQ(vt::offset_of(fd.get()), 14);
    }
}

// Kernel files that report size 0 yet yield data.
TEST_F(Seekable, FilesThatReportNoSize) {
    struct Row {
        const char *path;
        bool count_lines;
        std::uintmax_t n;
    } rows[] = {
        // Its end cannot be sought at all.
        {"/proc/self/limits", true, 2},
        {"/proc/self/limits", false, 5},
        // Its end is at 0, which would give its first bytes.
        {"/proc/self/cmdline", false, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        const std::string contents = vt::read_file(r.path);
        Fd fd(vt::open_at(r.path));
        struct stat st;
        ASSERT_EQ(fstat(fd.get(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        ASSERT_EQ(st.st_size, 0);
        ASSERT_GT(contents.size(), r.n);
        writable_settings().count_lines = r.count_lines;
        std::uintmax_t read_pos = 12345;
        vt::Outcome o = capture([&] { return vorn(r.path, fd.get(), r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.err, "");
        if (r.count_lines) {
            std::vector<std::string> lines;
            for (std::size_t b = 0; b < contents.size();) {
                const std::size_t e = std::min(contents.find('\n', b), contents.size() - 1);
                lines.push_back(contents.substr(b, e - b + 1));
                b = e + 1;
            }
            EXPECT_EQ(o.out, vt::last_of(lines, r.n));
            EXPECT_EQ(read_pos, contents.size());
        } else {
            EXPECT_EQ(o.out, contents.substr(contents.size() - r.n));
            EXPECT_EQ(read_pos, contents.size());
        }
    }
}

TEST_F(Seekable, ReadAndStatusFailuresAreReportedAndWriteNothing) {
    const std::string path = dir.write("f", "one\ntwo\n");
    // Seeking works on a write-only descriptor; only the read fails.
    Fd write_only(vt::open_at(path, 0, O_WRONLY));
    const int closed = vt::unopened_fd();
    ASSERT_GE(closed, 900);

    struct Row {
        const char *what;
        bool count_lines;
        int fd;
        const char *err;
    } rows[] = {
        {"lines, block read fails", true, write_only.get(),
         "vorn: error reading 'f': Bad file descriptor\n"},
        {"lines, no status", true, closed, "vorn: cannot fstat 'f': Bad file descriptor\n"},
        {"bytes, no status", false, closed, "vorn: cannot fstat 'f': Bad file descriptor\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().count_lines = r.count_lines;
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return vorn("f", r.fd, 1, &read_pos); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, r.err);
    }
}

TEST_F(Seekable, FileLinesOfARangeThatEndsBeforeTheFile) {
    // Lines after end_pos are not part of the range; the caller's offset is at end_pos. When the
    // range holds no more lines than asked for, the copy from start_pos asks for end_pos bytes
    // (the end offset, not the length of the range), so from an advanced start it goes on past
    // end_pos by as much.
    const std::string path = dir.write("f", "skip\nkeep1\nkeep2\nafter\n");
    const struct {
        const char *what;
        std::uintmax_t n_lines;
        off_t start_pos;
        std::string out;
        off_t end_offset;
    } rows[] = {
        {"the lines begin in the range", 2, 0, "keep1\nkeep2\n", 17},
        {"the whole range from its start", 10, 0, "skip\nkeep1\nkeep2\n", 17},
        {"the whole range from an advanced start", 10, 5, "keep1\nkeep2\nafter", 22},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Fd fd(vt::open_at(path));
        ASSERT_EQ(lseek(fd.get(), 17, SEEK_SET), 17);
        std::uintmax_t read_pos = 17;
        vt::Outcome o = capture(
            [&] { return file_lines("f", fd.get(), r.n_lines, r.start_pos, 17, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, static_cast<std::uintmax_t>(r.end_offset));
        EXPECT_EQ(vt::offset_of(fd.get()), r.end_offset);
    }
}

TEST_F(Seekable, DumpRemainder) {
    std::string data;
    for (int i = 0; i < 3000; i++)
        data += static_cast<char>('A' + i % 26);
    const std::string path = dir.write("f", data);
    struct Row {
        const char *what;
        off_t offset;
        std::uintmax_t n;
        std::size_t written;
    } rows[] = {
        {"to the end", 0, DUMP_TO_END, 3000},
        {"to the end from an offset", 1000, DUMP_TO_END, 2000},
        {"one read", 0, DUMP_ONE_READ, 1024},
        {"one read near the end", 2900, DUMP_ONE_READ, 100},
        {"nothing", 0, 0, 0},
        {"a few bytes", 10, 5, 5},
        {"more than one block", 0, 2500, 2500},
        {"more than the file", 0, 5000, 3000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Fd fd(vt::open_at(path, r.offset));
        std::uintmax_t written = 0;
        vt::Outcome o = capture([&] {
            written = dump_remainder("f", fd.get(), r.n);
            return true;
        });
        EXPECT_EQ(written, r.written);
        EXPECT_TRUE(o.out == data.substr(static_cast<std::size_t>(r.offset), r.written));
        EXPECT_EQ(vt::offset_of(fd.get()), r.offset + static_cast<off_t>(r.written));
    }
}

TEST_F(Seekable, DumpRemainderStopsQuietlyWhenNothingMoreIsReady) {
    Fd writer;
    Fd in(vt::pipe_holding("abc", &writer));
    ASSERT_EQ(fcntl(in.get(), F_SETFL, O_NONBLOCK), 0);
    std::uintmax_t written = 0;
    vt::Outcome o = capture([&] {
        written = dump_remainder("p", in.get(), DUMP_TO_END);
        return true;
    });
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(o.out, "abc");
    EXPECT_EQ(o.err, "");
}

// Whether thread tid of this process is asleep ('S'): the test's reader sleeps only in its wait
// for more input. Plain system calls, so that the check takes no lock the reader might want.
bool is_asleep(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat_line[512];
    const ssize_t n = read(fd, stat_line, sizeof stat_line - 1);
    close(fd);
    if (n <= 0)
        return false;
    stat_line[n] = '\0';
    // The state follows the command name, which may itself hold spaces and parentheses.
    const char *name_end = std::strrchr(stat_line, ')');
    return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'S';
}

// The first output of an input that the invoking process left non-blocking must not stop, nor
// fail, at the first moment the writer pauses: on every path, for every count.
TEST_F(Seekable, FirstOutputWaitsOnANonBlockingInput) {
    struct Row {
        const char *what;
        bool count_lines;
        bool from_start;
        std::uintmax_t n; // as the driver passes it: "+K" arrives as K - 1
        const char *out;
    } rows[] = {
        {"lines from the first: the copy", true, true, 0, "one\ntwo\nthree\n"},
        {"lines from the second: the skip", true, true, 1, "two\nthree\n"},
        {"lines from the fourth: the skip meets the wait", true, true, 3, ""},
        {"bytes from the first: the copy", false, true, 0, "one\ntwo\nthree\n"},
        {"bytes from the second: the skip", false, true, 1, "ne\ntwo\nthree\n"},
        {"bytes from the ninth: the skip meets the wait", false, true, 8, "three\n"},
        {"last line: the stream", true, false, 1, "three\n"},
        {"last bytes: the stream", false, false, 8, "o\nthree\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().from_start = r.from_start;
        writable_settings().count_lines = r.count_lines;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Fd in(fds[0]);
        Fd out(fds[1]);
        ASSERT_EQ(fcntl(in.get(), F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(write(out.get(), "one\ntwo\n", 8), 8);
        const pid_t reader = gettid();
        std::thread writer([&in, &out, reader] {
            // The second part comes only once the reader has emptied the pipe and gone to sleep,
            // so that it has met the empty non-blocking pipe; a reader that took that for the end
            // (or for an error) has returned by then and misses it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool waiting = false;
            while (!waiting && std::chrono::steady_clock::now() < deadline) {
                int queued = -1;
                waiting =
                    ioctl(in.get(), FIONREAD, &queued) == 0 && queued == 0 && is_asleep(reader);
                if (!waiting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(waiting) << "the reader never waited on the drained pipe";
            EXPECT_EQ(write(out.get(), "three\n", 6), 6);
            out.reset();
        });
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return vorn("p", in.get(), r.n, &read_pos); });
        writer.join();
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, 14u);
        EXPECT_NE(fcntl(in.get(), F_GETFL) & O_NONBLOCK, 0) << "the flag is never cleared";
    }
}

TEST_F(Seekable, DumpRemainderReadErrorEndsTheRun) {
    struct Row {
        const char *what;
        bool direct;
    } rows[] = {{"directly", true}, {"after the seek for the last bytes", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto child = [this, &r] {
            const std::string path = dir.write("f", "data\n");
            int fd = r.direct ? open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)
                              : open(path.c_str(), O_WRONLY);
            if (r.direct) {
                (void)dump_remainder("d", fd, DUMP_TO_END);
            } else {
                writable_settings().count_lines = false;
                std::uintmax_t read_pos;
                (void)vorn("d", fd, 2, &read_pos);
            }
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                    text_is(r.direct ? "vorn: error reading 'd': Is a directory\n"
                                     : "vorn: error reading 'd': Bad file descriptor\n"));
    }
}

TEST_F(Seekable, XlseekReturnsTheNewOffset) {
    const std::string path = dir.write("f", "0123456789");
    Fd fd(vt::open_at(path));
    EXPECT_EQ(xlseek(fd.get(), 4, SEEK_SET, "f"), 4);
    EXPECT_EQ(xlseek(fd.get(), 3, SEEK_CUR, "f"), 7);
    EXPECT_EQ(xlseek(fd.get(), -2, SEEK_END, "f"), 8);
    EXPECT_EQ(xlseek(fd.get(), 5, SEEK_END, "f"), 15) << "past the end is allowed";
}

TEST_F(Seekable, XlseekFailureEndsTheRun) {
    struct Row {
        bool on_pipe;
        off_t offset;
        int whence;
        const char *err;
    } rows[] = {
        {true, 5, SEEK_SET, "vorn: a b: cannot seek to offset 5: Illegal seek\n"},
        {true, 7, SEEK_CUR, "vorn: a b: cannot seek to relative offset 7: Illegal seek\n"},
        {true, 0, SEEK_END, "vorn: a b: cannot seek to end-relative offset 0: Illegal seek\n"},
        {false, -5, SEEK_END,
         "vorn: a b: cannot seek to end-relative offset -5: Invalid argument\n"},
        {false, -1, SEEK_SET, "vorn: a b: cannot seek to offset -1: Invalid argument\n"},
        {false, std::numeric_limits<off_t>::min(), SEEK_CUR,
         "vorn: a b: cannot seek to relative offset -9223372036854775808: Invalid argument\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.err);
        auto child = [this, &r] {
            const int fd =
                r.on_pipe ? vt::pipe_holding("x") : open(dir.write("f", "ab").c_str(), O_RDONLY);
            (void)xlseek(fd, r.offset, r.whence, "a b");
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), text_is(r.err));
    }
}

TEST_F(Seekable, XlseekWithAnUnknownWhenceIsAnInternalError) {
    auto child = [this] {
        (void)xlseek(open(dir.write("f", "ab").c_str(), O_RDONLY), 0, 42, "f");
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGABRT), "");
}

// Long scans of a file that is not in the page cache, where the kernel is asked to read the ranges
// below the scan in large folios: the output and the read position are those of any other scan,
// from an aligned and an unaligned start, stopping inside the file or reaching its start.
TEST_F(Seekable, LongScansOfAnUncachedFile) {
    const off_t MiB = 1024 * 1024;
    const std::string a(4 * MiB - 1, 'a');
    const std::string b(3 * MiB + 4095, 'b');
    const std::string c(5 * MiB + 17, 'c');
    const std::string text = a + "\n" + b + "\n" + c + "\n";
    const auto size = static_cast<std::uintmax_t>(text.size());
    const std::string path = dir.write("f", text);
    for (const off_t offset : {off_t{0}, off_t{4097}})
        for (const std::uintmax_t n : {std::uintmax_t{1}, std::uintmax_t{2}, std::uintmax_t{9}}) {
            SCOPED_TRACE(std::to_string(offset) + ", -n " + std::to_string(n));
            std::string expected = c + "\n";
            if (n >= 2)
                expected = b + "\n" + expected;
            if (n >= 3)
                expected = text.substr(static_cast<std::size_t>(offset));
            Fd fd(vt::open_at(path, offset));
            // Written pages stay until they are on the disk; on a file system without a disk
            // the advice does nothing, and the scan still has to be right.
            (void)fdatasync(fd.get());
            (void)posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
            std::uintmax_t read_pos = 12345;
            vt::Outcome o = capture([&] { return vorn("f", fd.get(), n, &read_pos); });
            EXPECT_TRUE(o.ok);
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.out.size(), expected.size());
            EXPECT_TRUE(o.out == expected) << "output differs";
            EXPECT_EQ(read_pos, size);
            EXPECT_EQ(vt::offset_of(fd.get()), static_cast<off_t>(size));
        }
}

} // namespace
