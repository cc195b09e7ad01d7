// Output from a starting line or byte: the skip by reading (or, for bytes of a regular file, by
// one seek), the rest of the block where the wanted part begins, inputs that end first, the read
// position (the absolute offset reached, skipped bytes included) and read errors while skipping
// and copying.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::Chunked_input;
using vt::Fd;
using vt::OFF_MAX;
using vt::text_is;

// How a row's contents reach the code under test: a regular file, a pipe, or a Chunked_input fed
// one-byte pieces. The enumerators are unscoped, so inside this namespace the name pipe means this
// value and hides the system call.
enum Source { file, pipe, bytewise };

// Adds nothing to the base. Tests that go through vorn set from_start themselves before the call;
// the one that calls the skipping routines directly does not.
class Start : public vt::Printing {};

// Runs one table through vorn for both units and all three sources, so that a file, a pipe and a
// trickle of single bytes can be compared on the same contents and count.
TEST_F(Start, FromALineOrByte) {
    const std::string three = "one\ntwo\nthree\n";
    // The first line is 1023 + 1 = 1024 bytes, exactly a first block of 1 KiB, so that block has
    // nothing left over to write and "rest\n" must come from a later read. The total is 1029.
    const std::string block_end = std::string(1023, 'a') + "\nrest\n";
    // The newline is at offset 2000, beyond the first 1 KiB, so a block without any newline must
    // be passed before the line is counted. The total is 2001 + 4 = 2005.
    const std::string long_first = std::string(2000, 'a') + "\nend\n";
    std::string many;
    for (int i = 0; i < 400; i++)
        many += "line " + std::to_string(i) + "\n";
    const std::size_t line_10 = many.find("line 10\n");
    // Lines of 1 KiB: the blocks of a skip grow from 1 KiB by doubling, so the 2047th line ends
    // a block of the largest size, and the 2048th ends inside the block after it.
    std::string kib_lines;
    // Neighbouring lines use different letters, so output that starts a line too early or too late
    // differs in content as well as in length. The doubling blocks add up to 1 + 2 + 4 + ... +
    // 1024 = 2047 KiB, hence the counts 2047 and 2048 below.
    for (int i = 0; i < 3000; i++)
        kib_lines += std::string(1023, static_cast<char>('a' + i % 26)) + "\n";

    // n is the count as the driver passes it: "+K" arrives as K - 1.
    struct Row {
        const char *what;
        Source source;
        bool count_lines;
        std::string contents;
        // Applies to regular files only; the other two sources ignore it. Lines and bytes are
        // counted from here: offset 4 of "one\ntwo\nthree\n" with n = 1 skips "two\n".
        off_t offset;
        std::uintmax_t n;
        std::string out;
        // For a file this is an absolute offset, and a seek may take it past the end: n = 9 on 5
        // bytes gives 9, while a pipe with the same count gives 5, the bytes it really yielded.
        std::uintmax_t read_pos;
    } rows[] = {
        {"+1 lines: everything", file, true, three, 0, 0, three, 14},
        {"+2 lines", file, true, three, 0, 1, "two\nthree\n", 14},
        {"+3 lines", file, true, three, 0, 2, "three\n", 14},
        {"+4 lines: exactly all skipped", file, true, three, 0, 3, "", 14},
        {"+5 lines: the input ends first", file, true, three, 0, 4, "", 14},
        {"+2 lines, no final newline", file, true, "one\ntwo", 0, 1, "two", 7},
        {"+3 lines, no final newline: a final line is never skipped", file, true, "one\ntwo", 0, 2,
         "", 7},
        {"+2 lines of a pipe", pipe, true, three, 0, 1, "two\nthree\n", 14},
        {"+2 lines read a byte at a time", bytewise, true, three, 0, 1, "two\nthree\n", 14},
        {"skipped line ends a block", file, true, block_end, 0, 1, "rest\n", 1029},
        {"skipped line ends a block, pipe", pipe, true, block_end, 0, 1, "rest\n", 1029},
        {"skipped line spans blocks", file, true, long_first, 0, 1, "end\n", 2005},
        {"the rest spans many blocks", file, true, many, 0, 10, many.substr(line_10), many.size()},
        {"the rest spans many blocks, a byte at a time", bytewise, true, many, 0, 10,
         many.substr(line_10), many.size()},
        {"skipped lines end the largest block", file, true, kib_lines, 0, 2047,
         kib_lines.substr(2047 * 1024), kib_lines.size()},
        {"skipped lines end inside the largest block", file, true, kib_lines, 0, 2048,
         kib_lines.substr(2048 * 1024), kib_lines.size()},
        {"lines counted from an advanced offset", file, true, three, 4, 1, "three\n", 14},
        {"empty input", file, true, "", 0, 1, "", 0},
        {"+1 bytes: everything", file, false, "abcde", 0, 0, "abcde", 5},
        {"+3 bytes, by seeking", file, false, "abcde", 0, 2, "cde", 5},
        {"+3 bytes of a pipe", pipe, false, "abcde", 0, 2, "cde", 5},
        {"+3 bytes a byte at a time", bytewise, false, "abcde", 0, 2, "cde", 5},
        {"+6 bytes: exactly all skipped", file, false, "abcde", 0, 5, "", 5},
        {"+6 bytes of a pipe", pipe, false, "abcde", 0, 5, "", 5},
        {"+10 bytes: the seek goes past the end", file, false, "abcde", 0, 9, "", 9},
        {"+10 bytes of a pipe: only what was read", pipe, false, "abcde", 0, 9, "", 5},
        {"bytes from an advanced offset", file, false, three, 4, 2, "o\nthree\n", 14},
        {"bytes beyond a block", file, false, many, 0, 1500, many.substr(1500), many.size()},
        {"bytes beyond a block of a pipe", pipe, false, many, 0, 1500, many.substr(1500),
         many.size()},
        {"a byte count above the largest offset is read", file, false, "abcde", 0, OFF_MAX + 1, "",
         5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().from_start = true;
        writable_settings().count_lines = r.count_lines;
        const std::string path = dir.write("f", r.contents);
        // Built for every row, but given pieces only for bytewise rows; the others get an empty
        // list and never use its descriptor.
        Chunked_input sock(r.source == bytewise ? Chunked_input::split(r.contents, 1)
                                                : std::vector<std::string>{});
        // Holds -1 for a bytewise row, whose descriptor comes from sock instead. Both objects live
        // to the end of the iteration, so the plain fd below stays open during the call.
        Fd owned(r.source == file   ? vt::open_at(path, r.offset)
                 : r.source == pipe ? vt::pipe_holding(r.contents)
                                    : -1);
        const int fd = r.source == bytewise ? sock.fd() : owned.get();
        // A value that no row expects, so a call that leaves the position unset, or adds to it, is
        // noticed even where 0 is the right answer.
        std::uintmax_t read_pos = 12345;
        vt::Outcome o = capture([&] { return vorn("f", fd, r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, r.read_pos);
    }
}

// With presume_input_pipe set, a regular file is skipped by reading. The count of 9 tells the two
// ways apart: reading stops at 5, whereas the seek in the table above reports 9.
TEST_F(Start, PresumedPipeSkipsBytesByReading) {
    writable_settings().from_start = true;
    writable_settings().count_lines = false;
    writable_settings().presume_input_pipe = true;
    const std::string path = dir.write("f", "abcde");
    struct Row {
        std::uintmax_t n;
        const char *out;
        std::uintmax_t read_pos;
    } rows[] = {{2, "cde", 5}, {9, "", 5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        Fd fd(vt::open_at(path));
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return vorn("f", fd.get(), r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, r.read_pos);
        // The descriptor too stands at the real end for both counts; a seek for n = 9 would have
        // left it at 9.
        EXPECT_EQ(vt::offset_of(fd.get()), 5);
    }
}

// A start past the end writes nothing and leaves the descriptor, whose offset other processes
// may share, with nothing more to read, whether or not the file system takes the seek; the read
// position lies past the end, so that following sees the file as shorter.
TEST_F(Start, StartPastTheEndLeavesNothingToRead) {
    writable_settings().from_start = true;
    writable_settings().count_lines = false;
    const std::string path = dir.write("f", "abcdefghijkl");
    struct Row {
        const char *what;
        std::uintmax_t n;
        // Kept apart from offset_after because the two part ways when the seek is refused: the
        // position is then held at OFF_MAX, while the descriptor rests at 12, the file's size.
        std::uintmax_t read_pos;
        off_t offset_after;
    } rows[] = {
        {"the seek is taken", 99, 104, 104},
        // 5 + n overflows every file system's largest offset.
        {"the seek is refused", OFF_MAX - 1, OFF_MAX, 12},
        {"the seek is refused at the largest offset", OFF_MAX, OFF_MAX, 12},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Starting at 5 shows that the count is relative to the current offset: 5 + 99 = 104.
        Fd fd(vt::open_at(path, 5));
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return vorn("f", fd.get(), r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(read_pos, r.read_pos);
        EXPECT_EQ(vt::offset_of(fd.get()), r.offset_after);
    }
}

// Calls start_lines and start_bytes without vorn, to pin down what each hands back: whether the
// skip was completed, and the part of the last block read that lies after it, which the routine
// writes itself. Skipping exactly the whole input is complete; only a count beyond it gives
// input_ended.
TEST_F(Start, SkippingRoutinesResults) {
    using Skipper = Skip_result (*)(const char *, int, std::uintmax_t, std::uintmax_t *);
    struct Row {
        const char *what;
        // Both routines share this signature, so one table and one loop serve them; comparing the
        // pointer with start_lines picks the label, since some row names occur twice.
        Skipper skip;
        std::string contents;
        std::uintmax_t n;
        Skip_result result;
        std::string out;
        std::uintmax_t read_pos;
    } rows[] = {
        {"no lines to skip: nothing read", start_lines, "a\nb\n", 0, Skip_result::complete, "", 0},
        {"rest of the block written", start_lines, "a\nb\nc", 1, Skip_result::complete, "b\nc", 5},
        {"ends first", start_lines, "a\nb", 2, Skip_result::input_ended, "", 3},
        {"no bytes to skip", start_bytes, "abc", 0, Skip_result::complete, "", 0},
        {"rest of the block written", start_bytes, "abcdef", 2, Skip_result::complete, "cdef", 6},
        {"exactly the input", start_bytes, "abc", 3, Skip_result::complete, "", 3},
        {"ends first", start_bytes, "abc", 4, Skip_result::input_ended, "", 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << (r.skip == start_lines ? "lines: " : "bytes: ") << r.what);
        Fd fd(vt::open_at(dir.write("f", r.contents)));
        std::uintmax_t read_pos = 0;
        // Starts as a result that no row expects, so it cannot pass for the routine's answer.
        Skip_result result = Skip_result::read_failed;
        vt::Outcome o = capture([&] {
            result = r.skip("f", fd.get(), r.n, &read_pos);
            // Only satisfies capture; the routine's own result is checked through the variable
            // instead.
            return true;
        });
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, r.read_pos);
    }
}

// A directory can be opened for reading, but read() on it fails with EISDIR. An error during the
// skip makes vorn return false and the process goes on, so no child is needed here.
TEST_F(Start, ReadErrorWhileSkippingFailsTheFile) {
    struct Row {
        const char *what;
        bool count_lines;
        bool presume_pipe;
    } rows[] = {
        {"lines", true, false},
        {"bytes of an input that is read", false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().from_start = true;
        writable_settings().count_lines = r.count_lines;
        writable_settings().presume_input_pipe = r.presume_pipe;
        Fd fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return vorn("d", fd.get(), 1, &read_pos); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "vorn: error reading 'd': Is a directory\n");
    }
}

// Once the skip is over, a read error exits with status 1 instead of returning false, so each case
// runs in a death test's child. With n = 1 the first read satisfies the skip in either unit, and
// the error comes in the copy after it.
TEST_F(Start, ReadErrorWhileCopyingTheRestEndsTheRun) {
    for (bool count_lines : {true, false}) {
        SCOPED_TRACE(count_lines ? "lines" : "bytes");
        auto child = [count_lines] {
            // The first read yields the data, the next one fails.
            const int fd = vt::socket_failing_after("one\ntwo\n");
            if (fd < 0)
                std::_Exit(2);
            writable_settings().from_start = true;
            writable_settings().count_lines = count_lines;
            // The remainder of the first block is written before the failure; this keeps it out of
            // the test program's own output. The expected message goes to stderr, which stays as
            // it is.
            dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
            std::uintmax_t read_pos;
            (void)vorn("s", fd, 1, &read_pos);
            // Reached only if vorn returns; status 0 then fails the expectation.
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                    text_is("vorn: error reading 's': Connection reset by peer\n"));
    }
}

} // namespace
