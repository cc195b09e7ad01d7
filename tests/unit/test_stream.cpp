// Last lines and bytes of streams: inputs delivered in reads of chosen sizes (so that packing of
// small reads and recycling of the oldest buffer are exercised), lines longer than a buffer and
// than 1 MiB, read errors before and after data, and which inputs the output routines send here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

using Reader = bool (*)(const char *, int, std::uintmax_t, std::uintmax_t *,
                        const Pass_over_limits &);

// What one reader call leaves behind: the captured outcome and the position the reader stored
// through its pointer argument.
struct Result {
    vt::Outcome o;
    std::uintmax_t read_pos = 0;
};

// Builds a new Chunked_input for each call, so the same chunks can serve several readers and
// counts. The source lives until the reader has returned, since the descriptor comes from it.
Result read_chunks(Reader reader, const std::vector<std::string> &chunks, std::uintmax_t n) {
    Chunked_input in(chunks);
    Result r;
    // The lambda works by reference, so the reader stores straight into r.read_pos while capture
    // is still running.
    r.o = capture([&] { return reader("s", in.fd(), n, &r.read_pos, {}); });
    return r;
}

// The position a reader has to report once it has read all the chunks; 0 for an empty list.
std::size_t total_size(const std::vector<std::string> &chunks) {
    std::size_t n = 0;
    for (const std::string &c : chunks)
        n += c.size();
    return n;
}

// The last n lines of s, a final line without a newline counting as one.
std::string last_lines(const std::string &s, std::uintmax_t n) {
    // Both cases must leave here: back() may not be called on an empty string, and with n at 0 a
    // text without a final newline would reach substr(size + 1), which throws.
    if (n == 0 || s.empty())
        return "";
    // start is the position of the newline that ends the current line, or one past the text when
    // the last line has none. For "a\nb\n" and n = 1 it is 3, the search backwards from 2 finds
    // the newline at 1, and the result is substr(2), "b\n".
    std::size_t start = s.size() - (s.back() == '\n' ? 1 : 0);
    for (; n > 0; n--) {
        // Nothing lies before a newline at position 0, and there start - 1 would wrap to npos and
        // make rfind search the whole text again from its end.
        const std::size_t nl = start == 0 ? std::string::npos : s.rfind('\n', start - 1);
        // No more newlines means that the text has at most n lines. This also ends the loop early
        // for a count such as UINTMAX_MAX.
        if (nl == std::string::npos)
            return s;
        start = nl;
    }
    return s.substr(start + 1);
}

// chunks and then one more.
std::vector<std::string> with(std::vector<std::string> chunks, const std::string &more) {
    // chunks is a copy, so nearly_full keeps its size and can serve two rows.
    chunks.push_back(more);
    return chunks;
}

class Stream : public vt::Printing {};

TEST_F(Stream, LastLines) {
    const std::string three = "one\ntwo\nthree\n";
    // A line of 2 bytes, one of 3000 and 2500 bytes without a newline. The last two lines
    // therefore start at offset 2, where the expected text is cut.
    const std::string long_end = "a\n" + std::string(2999, 'b') + "\n" + std::string(2500, 'c');
    std::vector<std::string> hundred;
    // Thirty lines of 100 bytes: a read of 500 holds five of them, so the four wanted lines lie
    // within the last read.
    for (int i = 0; i < 30; i++)
        hundred.push_back(std::string(99, static_cast<char>('A' + i % 26)) + "\n");
    // Reads as large as the ones asked for (1 KiB, doubling) and then one of 1023 bytes pack
    // into a buffer of 64 KiB and leave a single byte of room in it.
    std::vector<std::string> nearly_full;
    // The blocks of 1, 2, 4, 8, 16 and 32 KiB make 64512 bytes; the 1023 that follow bring the sum
    // to 65535.
    for (std::size_t block = 1024; block <= 32 * 1024; block *= 2)
        nearly_full.push_back(std::string(block, 'x'));
    nearly_full.push_back(std::string(1022, 'x') + "\n");
    const std::size_t nearly_full_size = total_size(nearly_full);
    // Two rows below depend on this size: "y\n" is one byte too long for the byte that is left,
    // while "\n" takes it exactly.
    EXPECT_EQ(nearly_full_size, 64u * 1024 - 1);

    // In the row whose first newline is not needed, the lines take 1001 and 2001 bytes. The first
    // read of 1024 thus holds the unwanted line and 23 bytes of the wanted one, and the output has
    // to start inside that read.
    struct Row {
        const char *what;
        std::vector<std::string> chunks;
        std::uintmax_t n;
        std::string out;
    } rows[] = {
        {"empty input", {}, 3, ""},
        {"one byte without a newline", {"x"}, 1, "x"},
        {"two of three", {three}, 2, "two\nthree\n"},
        {"more than there are", {three}, 5, three},
        {"count 0 reads everything and writes nothing", {three}, 0, ""},
        {"reads of one byte", Chunked_input::split(three, 1), 2, "two\nthree\n"},
        {"only newlines", {"\n\n", "\n"}, 2, "\n\n"},
        {"packed reads of 500", Chunked_input::split(vt::join(hundred), 500), 4,
         vt::last_of(hundred, 4)},
        {"a read that just fills a buffer is not packed", with(nearly_full, "y\n"), 1, "y\n"},
        {"a read of one byte that fills a buffer exactly", with(nearly_full, "\n"), 2,
         std::string(nearly_full_size - 1, 'x') + "\n\n"},
        {"last lines longer than a buffer", Chunked_input::split(long_end, 1024), 2,
         long_end.substr(2)},
        {"the wanted line begins in a buffer whose newline is not needed",
         Chunked_input::split(std::string(1000, 'a') + "\n" + std::string(2000, 'b') + "\n", 1024),
         1, std::string(2000, 'b') + "\n"},
        {"only the final line without a newline", Chunked_input::split(long_end, 1024), 1,
         std::string(2500, 'c')},
        {"final line without a newline in a packed buffer", {"one\n", "tw", "o"}, 1, "two"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Result res = read_chunks(stream_lines, r.chunks, r.n);
        EXPECT_TRUE(res.o.ok);
        EXPECT_EQ(res.o.err, "");
        EXPECT_EQ(res.o.out, r.out);
        // The whole input counts as read, even for count 0, where nothing is written.
        EXPECT_EQ(res.read_pos, total_size(r.chunks));
    }
}

TEST_F(Stream, LastLinesForEveryCountAndReadSize) {
    // Short lines last, and long lines last, so that the wanted lines begin in every position
    // relative to the buffers.
    const std::vector<std::string> short_last = vt::mixed_lines();
    const std::vector<std::string> long_last(short_last.rbegin(), short_last.rend());
    struct Input {
        const char *what;
        std::vector<std::string> lines;
        bool final_newline;
    } inputs[] = {
        {"short lines last", short_last, true},
        {"short lines last, no final newline", short_last, false},
        {"long lines last", long_last, true},
        {"long lines last, no final newline", long_last, false},
    };
    // Not const: the lines are trimmed together with the input, because the expected text is built
    // from them.
    for (Input &in : inputs) {
        std::string input = vt::join(in.lines);
        if (!in.final_newline) {
            input.pop_back();
            in.lines.back().pop_back();
            // A last line that was only a newline is empty now and no line any more: "a\n\n"
            // becomes "a\n", which has one line. Its entry has to go, or n_lines would be one too
            // many.
            if (in.lines.back().empty())
                in.lines.pop_back();
        }
        const std::size_t n_lines = in.lines.size();
        for (std::size_t read_size : {1, 7, 500, 1023, 1024}) {
            for (std::uintmax_t n : {0, 1, 2, 3, 5, 8, 11, 12, 13, 1000}) {
                SCOPED_TRACE(::testing::Message()
                             << in.what << ", reads of " << read_size << ", -n " << n);
                Result res = read_chunks(stream_lines, Chunked_input::split(input, read_size), n);
                EXPECT_TRUE(res.o.ok);
                // The count is capped so that last_of is asked for no more lines than there are; a
                // count of 0 is answered without it.
                const std::string expected =
                    n == 0 ? "" : vt::last_of(in.lines, n > n_lines ? n_lines : n);
                // Compared inside EXPECT_TRUE so that a mismatch reports two sizes and does not
                // print both texts.
                EXPECT_TRUE(res.o.out == expected)
                    << res.o.out.size() << " bytes written, " << expected.size() << " expected";
                EXPECT_EQ(res.read_pos, input.size());
            }
        }
    }
}

// Inputs that end at and around the edges of the chain's buffers, against the plain answer for
// counts that keep nothing, a line, about a buffer, several buffers and more than there is. The
// input comes in records of at most BUFSIZE bytes, of which a read asking for less would lose the
// rest, which would show.
TEST_F(Stream, BufferEdges) {
    constexpr std::size_t B = STREAM_BUFSIZE;
    // Lines of 1 to 150 bytes, so that newlines fall everywhere relative to the buffers.
    std::string lines;
    // The lengths before the newline run 0, 37, 74, 111, 148, 35 and so on. As 37 and 150 share no
    // factor, 150 lines in a row have 150 different lengths. Six buffers of text cover the longest
    // cut below, 5 * B + 333 bytes, as long as B is at least 333.
    for (std::size_t i = 0; lines.size() < 6 * B; i++)
        lines += std::string(i * 37 % 150, static_cast<char>('a' + i % 26)) + "\n";
    // size bytes of those lines, the last of them a newline or not.
    auto text = [&lines](std::size_t size, bool final_newline) {
        // size must be at least 1. The last byte is replaced, not appended, so the text has
        // exactly size bytes and its ending does not depend on where the cut falls.
        return lines.substr(0, size - 1) + (final_newline ? "\n" : "z");
    };
    const std::string long_line(3 * B, 'L');
    struct Input {
        const char *what;
        std::string text;
        // Sizes of the parts, each split into records of BUFSIZE from its start; the rest of the
        // text is one more part.
        std::vector<std::size_t> parts;
    } inputs[] = {
        {"one buffer exactly", text(B, true), {}},
        {"one buffer exactly, final line without a newline", text(B, false), {}},
        {"two buffers exactly", text(2 * B, true), {}},
        {"one byte past a buffer", text(B + 1, true), {}},
        {"one byte less than a read left in a buffer, then a whole record",
         lines.substr(0, B + 5000),
         {B - BUFSIZE + 1, BUFSIZE}},
        {"exactly a read left in a buffer", lines.substr(0, B + 5000), {B - BUFSIZE, BUFSIZE}},
        {"several buffers, final line without a newline", text(5 * B + 333, false), {}},
        {"a line of three buffers, then two buffers of short lines",
         "a\n" + long_line + "\n" + lines.substr(0, 2 * B),
         {}},
        {"a line of three buffers at the end", lines.substr(0, B) + long_line, {}},
    };
    // This list and the next must have the same number of elements. The loop below picks one with
    // a conditional expression, and arrays of different lengths would decay to pointers there,
    // which a range-based for does not accept.
    const std::uintmax_t line_counts[] = {0, 1, 2, 3, 900, 2000, 100000, UINTMAX_MAX};
    const std::uintmax_t byte_counts[] = {0, 1, BUFSIZE, B - 1, B, B + 1, 3 * B, UINTMAX_MAX};
    for (const Input &in : inputs) {
        std::vector<std::string> chunks;
        std::size_t at = 0;
        // With parts {B - BUFSIZE + 1, BUFSIZE} the first part leaves room for BUFSIZE - 1 bytes
        // in a buffer, one less than the record that follows; with B - BUFSIZE that record fits
        // exactly.
        for (std::size_t part : in.parts) {
            for (const std::string &c : Chunked_input::split(in.text.substr(at, part), BUFSIZE))
                chunks.push_back(c);
            at += part;
        }
        // Without parts, at is still 0 and this is the whole text. Records start anew with each
        // part, so the last record of a part may be shorter than BUFSIZE.
        for (const std::string &c : Chunked_input::split(in.text.substr(at), BUFSIZE))
            chunks.push_back(c);
        for (Reader reader : {stream_lines, stream_bytes}) {
            // Which function is under test decides the list of counts, the label and the way the
            // expected text is made.
            const bool lines_wanted = reader == stream_lines;
            for (std::uintmax_t n : lines_wanted ? line_counts : byte_counts) {
                SCOPED_TRACE(::testing::Message()
                             << in.what << (lines_wanted ? ", -n " : ", -c ") << n);
                Result res = read_chunks(reader, chunks, n);
                EXPECT_TRUE(res.o.ok);
                // The comparison guards the subtraction: for n above the size, size - n would wrap
                // to a position past the end, and substr would throw.
                const std::string expected =
                    lines_wanted ? last_lines(in.text, n)
                                 : in.text.substr(n >= in.text.size() ? 0 : in.text.size() - n);
                EXPECT_TRUE(res.o.out == expected)
                    << res.o.out.size() << " bytes written, " << expected.size() << " expected";
                EXPECT_EQ(res.read_pos, in.text.size());
            }
        }
    }
}

TEST_F(Stream, LastBytes) {
    std::string k2;
    // The alphabet repeats every 26 bytes, so offsets 1997 to 1999, the last three, hold "vwx".
    for (int i = 0; i < 2000; i++)
        k2 += static_cast<char>('a' + i % 26);
    // Counts of 3000 and UINTMAX_MAX both have to give all 2000 bytes; the latter would wrap if
    // anything were added to it.
    struct Row {
        const char *what;
        std::vector<std::string> chunks;
        std::uintmax_t n;
        std::string out;
    } rows[] = {
        {"empty input", {}, 3, ""},
        {"count 0", {"abc"}, 0, ""},
        {"last 3 of 2000 read a byte at a time", Chunked_input::split(k2, 1), 3, k2.substr(1997)},
        {"more than 2000 read a byte at a time", Chunked_input::split(k2, 1), 3000, k2},
        {"exactly everything", Chunked_input::split(k2, 1024), 2000, k2},
        {"all but one", Chunked_input::split(k2, 1024), 1999, k2.substr(1)},
        {"the largest count", Chunked_input::split(k2, 700), UINTMAX_MAX, k2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Result res = read_chunks(stream_bytes, r.chunks, r.n);
        EXPECT_TRUE(res.o.ok);
        EXPECT_EQ(res.o.err, "");
        EXPECT_EQ(res.o.out, r.out);
        EXPECT_EQ(res.read_pos, total_size(r.chunks));
    }
}

TEST_F(Stream, LastBytesForEveryCountAndReadSize) {
    std::string input;
    // The pattern repeats every 43 bytes, and none of the read sizes is a multiple of 43, so
    // output shifted by one read does not match.
    for (int i = 0; i < 5000; i++)
        input += static_cast<char>('0' + i % 43);
    for (std::size_t read_size : {1, 13, 600, 1023, 1024}) {
        // The counts lie on both sides of 1024 and of the input's 5000 bytes: 4999 drops the first
        // byte, 5000 and 5001 keep everything.
        for (std::uintmax_t n : {0, 1, 2, 512, 1023, 1024, 1025, 2048, 4999, 5000, 5001}) {
            SCOPED_TRACE(::testing::Message() << "reads of " << read_size << ", -c " << n);
            Result res = read_chunks(stream_bytes, Chunked_input::split(input, read_size), n);
            EXPECT_TRUE(res.o.ok);
            EXPECT_TRUE(res.o.out == input.substr(n >= input.size() ? 0 : input.size() - n))
                << res.o.out.size() << " bytes written";
            EXPECT_EQ(res.read_pos, input.size());
        }
    }
}

TEST_F(Stream, LinesLongerThanOneMebibyte) {
    const std::string big(1200 * 1024, 'y');
    const std::string input = "x\n" + big + "\nz\n" + big;
    const std::string path = dir.write("f", input);
    // The input has four lines, the last without a newline, so a count of 3 starts at the first
    // big line. A count of big.size() + 2 bytes reaches back just over "z\n".
    struct Row {
        const char *what;
        Reader reader;
        std::uintmax_t n;
        std::string out;
    } rows[] = {
        {"last line", stream_lines, 1, big},
        {"last three lines", stream_lines, 3, big + "\nz\n" + big},
        {"all lines", stream_lines, 4, input},
        {"more than 1 MiB of bytes", stream_bytes, big.size() + 2, "z\n" + big},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Read through as a stream even though the file could be sought.
        Fd fd(vt::open_at(path));
        // The file is opened anew for each row, so reading starts at offset 0 and the position has
        // to end at the full size of the input.
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return r.reader("f", fd.get(), r.n, &read_pos, {}); });
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.out == r.out) << o.out.size() << " bytes written";
        EXPECT_EQ(read_pos, input.size());
    }
}

// Chains that keep more than the part held in small pages and take the rest in large blocks:
// the kept data spans both, and a chain that shrinks for short lines and grows again for a long
// one reuses the memory it gave up before it takes more.
TEST_F(Stream, ChainsOfTensOfMegabytes) {
    std::string short_lines;
    for (int i = 0; short_lines.size() < (std::size_t{3} << 20); i++)
        short_lines += "line " + std::to_string(i) + "\n";
    const std::string long_a(std::size_t{20} << 20, 'a');
    const std::string long_b(std::size_t{18} << 20, 'b');
    // The byte count is 5 more than long_a holds, hence the last five bytes of the short lines. In
    // the last row, short_lines ends with a newline at size - 1, so the search for the one before
    // it starts at size - 2, and the last short line begins one past the find.
    struct Row {
        const char *what;
        std::string input;
        Reader reader;
        std::uintmax_t n;
        std::string out;
    } rows[] = {
        {"two long lines", short_lines + long_a + "\n" + long_b + "\n", stream_lines, 2,
         long_a + "\n" + long_b + "\n"},
        {"bytes across both kinds of memory", short_lines + long_a, stream_bytes,
         (std::uintmax_t{20} << 20) + 5, short_lines.substr(short_lines.size() - 5) + long_a},
        {"shrunk for short lines, grown again", long_a + "\n" + short_lines + long_b, stream_lines,
         1, long_b},
        {"shrunk for short lines, grown again past what it held",
         long_b + "\n" + short_lines + long_a + "\n", stream_lines, 2,
         short_lines.substr(short_lines.rfind('\n', short_lines.size() - 2) + 1) + long_a + "\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.write("f", r.input);
        // Read through as a stream even though the file could be sought.
        Fd fd(vt::open_at(path));
        std::uintmax_t read_pos = 0;
        vt::Outcome o = capture([&] { return r.reader("f", fd.get(), r.n, &read_pos, {}); });
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.out == r.out)
            << o.out.size() << " bytes written, " << r.out.size() << " expected";
        EXPECT_EQ(read_pos, r.input.size());
    }
}

TEST_F(Stream, ReadErrorWritesNothingOfTheInput) {
    const std::string data = "one\ntwo\n";
    // A directory fails at the first read, the socket only after it has delivered its data.
    enum Source { directory, reset_socket };
    // The 8 is the length of "one\ntwo\n": the position counts what was read before the error,
    // although none of it is written.
    struct Row {
        const char *what;
        Source source;
        const char *err;
        std::uintmax_t read_pos;
    } rows[] = {
        {"directory", directory, "vorn: error reading 's': Is a directory\n", 0},
        {"error after data", reset_socket, "vorn: error reading 's': Connection reset by peer\n",
         8},
    };
    for (Reader reader : {stream_lines, stream_bytes}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(::testing::Message()
                         << (reader == stream_lines ? "lines: " : "bytes: ") << r.what);
            Fd fd;
            switch (r.source) {
            case directory:
                // Opening a directory for reading succeeds; it is the read that fails, with
                // EISDIR, so the error comes from the reader.
                fd.fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
                break;
            case reset_socket:
                fd.fd = vt::socket_failing_after(data);
                break;
            }
            // A negative descriptor would make the reader fail with another error than the one
            // expected, so the test stops here.
            ASSERT_GE(fd.get(), 0);
            std::uintmax_t read_pos = 0;
            vt::Outcome o = capture([&] { return reader("s", fd.get(), 1, &read_pos, {}); });
            EXPECT_FALSE(o.ok);
            // The data before the error would have satisfied a count of 1, so this shows that
            // output waits for the end of the input.
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, r.err);
            EXPECT_EQ(read_pos, r.read_pos);
        }
    }
}

TEST_F(Stream, InputsThatCannotBeSoughtAreReadAsStreams) {
    const std::string three = "one\ntwo\nthree\n";
    struct Row {
        const char *what;
        bool count_lines;
        bool socket;
        std::uintmax_t n;
        const char *out;
    } rows[] = {
        {"pipe, lines", true, false, 2, "two\nthree\n"},
        {"pipe, bytes", false, false, 4, "ree\n"},
        {"socket, lines", true, true, 1, "three\n"},
        {"socket, bytes", false, true, 20, "one\ntwo\nthree\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // vorn takes no argument for the unit; lines or bytes are chosen by this setting, so it is
        // set before each call.
        writable_settings().count_lines = r.count_lines;
        Chunked_input sock(Chunked_input::split(three, 3));
        Fd piped(r.socket ? -1 : vt::pipe_holding(three));
        const int fd = r.socket ? sock.fd() : piped.get();
        // A start value that differs from the expected 14, so vorn has to set the position and can
        // neither leave it alone nor add to it.
        std::uintmax_t read_pos = 12345;
        vt::Outcome o = capture([&] { return vorn("s", fd, r.n, &read_pos); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(read_pos, three.size());
    }
}

} // namespace
