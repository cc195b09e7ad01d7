// Passing over a long pipe: what it leaves is the input's latest data and nothing is lost where
// it stops early; the last lines and bytes of long pipes are exactly those of the data, whether
// the pass-over drops stretches, samples them, or gives up for lines too long, counts too large
// or a writer of small pieces.
#include "src/vorn/pass-over.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "src/vorn/stream.hpp"
#include "tests/support/io.hpp"
#include "tests/support/text.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::Fd;
using vt::Pipe_feed;

constexpr std::size_t MiB = 1024 * 1024;

// Everything fd gives until its end.
std::string read_all(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return s;
        s.append(buf, static_cast<std::size_t>(n));
    }
}

// Lines of 60 to 140 bytes, numbered, so that any piece out of place shows.
std::string short_lines(std::size_t size) {
    std::string s;
    s.reserve(size + 200);
    for (std::size_t i = 0; s.size() < size; i++)
        s += "line " + std::to_string(i) + " " + std::string(50 + i * 7919 % 81, 'a' + i % 26) +
             "\n";
    s.resize(size);
    return s;
}

std::string long_lines(std::size_t n, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < n; i++)
        s += std::string(length - 1, 'A' + i % 26) + "\n";
    return s;
}

// Whether this user may have the pipes that passing over uses; without them it reads.
bool can_pass_over() {
    Splice_pipe p;
    if (!open_splice_pipe(&p, PASS_OVER_STRETCH))
        return false;
    close_splice_pipe(&p);
    return true;
}

struct Passed {
    std::string held; // the stretches' data, in order
    std::size_t stretches = 0;
    bool at_end = false;
    std::uintmax_t read_pos = 0;
    std::string rest; // what the input still gave afterwards
};

Passed pass_over(const std::string &data, std::size_t piece, Count_unit unit, std::uintmax_t n,
                 bool packets = false, const Pass_over_limits &limits = {}) {
    Pipe_feed feed(data, piece, packets);
    Passed r;
    {
        Pipe_remains remains;
        pass_over_pipe(feed.fd(), unit, n, &remains, limits);
        r.read_pos = remains.moved;
        r.at_end = remains.at_end;
        r.stretches = remains.stretches.size();
        for (const Splice_pipe &p : remains.stretches) {
            EXPECT_EQ(p.write_end, -1) << "a stretch must read to an end";
            const std::string got = read_all(p.read_end);
            EXPECT_EQ(got.size(), p.held);
            r.held += got;
        }
    }
    r.rest = read_all(feed.fd());
    return r;
}

// Every byte the input gave is held or still to come, in order, and counted as read.
void expect_nothing_lost(const Passed &r, const std::string &data) {
    EXPECT_EQ(r.read_pos + r.rest.size(), data.size());
    const std::size_t held_from = r.read_pos - r.held.size();
    EXPECT_LE(r.held.size(), r.read_pos);
    EXPECT_TRUE(data.compare(held_from, r.held.size(), r.held) == 0) << "the held data differs";
    EXPECT_TRUE(data.compare(r.read_pos, std::string::npos, r.rest) == 0) << "what follows differs";
}

class PassOver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!can_pass_over())
            GTEST_SKIP() << "no pipe of " << PASS_OVER_STRETCH << " bytes for this user";
    }
};

// What passing over keeps of inputs it goes through to their end: the latest data, enough for
// the count, and no more than a few stretches.
TEST_F(PassOver, KeepsTheLatestDataAndLittleMore) {
    const std::string lines = short_lines(40 * MiB + 12345);
    std::string binary(24 * MiB, '\0');
    for (std::size_t i = 0; i < binary.size(); i++)
        binary[i] = static_cast<char>(i * 2654435761u >> 13);
    std::replace(binary.begin(), binary.end(), '\n', 'n');
    struct Row {
        const char *what;
        const std::string &data;
        Count_unit unit;
        std::uintmax_t n;
        std::size_t most_held;
    } rows[] = {
        {"10 lines", lines, Count_unit::lines, 10, PASS_OVER_HOLD_MAX},
        {"1000 lines", lines, Count_unit::lines, 1000, PASS_OVER_HOLD_MAX},
        // Bytes keep what the count needs and at most two stretches more.
        {"no lines", binary, Count_unit::lines, 0, 2 * PASS_OVER_STRETCH},
        {"1 byte", lines, Count_unit::bytes, 1, 2 * PASS_OVER_STRETCH},
        {"2 MiB and a byte", binary, Count_unit::bytes, 2 * MiB + 1, PASS_OVER_HOLD_MAX},
        {"the most bytes", binary, Count_unit::bytes, PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH,
         PASS_OVER_HOLD_MAX},
    };
    for (const Row &row : rows) {
        for (std::size_t piece : {std::size_t{128} * 1024, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(row.what) + ", written in pieces of " + std::to_string(piece));
            const Passed r = pass_over(row.data, piece, row.unit, row.n);
            expect_nothing_lost(r, row.data);
            EXPECT_TRUE(r.at_end);
            EXPECT_LE(r.held.size(), row.most_held);
            EXPECT_LE(r.stretches, PASS_OVER_HOLD_MAX / PASS_OVER_STRETCH);
            if (row.unit == Count_unit::bytes) {
                EXPECT_GE(r.held.size(), row.n);
            } else if (row.n > 0) {
                EXPECT_GT(std::count(r.held.begin(), r.held.end(), '\n'),
                          static_cast<std::ptrdiff_t>(row.n));
            }
        }
    }
}

// Where it stops early, the rest is left to the reads with nothing lost; where it cannot start,
// it takes nothing.
TEST_F(PassOver, StopsWithNothingLost) {
    const std::string lines = short_lines(20 * MiB);
    // Enough for the pipes to run out, and few pieces to write one at a time.
    const std::string fewer_lines = short_lines(6 * MiB);
    const std::string four_mib_lines = long_lines(6, 4 * MiB);
    struct Row {
        const char *what;
        const std::string &data;
        std::size_t piece;
        Count_unit unit;
        std::uintmax_t n;
        bool takes_any;
        bool packets = false;
    } rows[] = {
        {"lines longer than a sample", four_mib_lines, 128 * 1024, Count_unit::lines, 10, true},
        {"more lines than a sample holds", lines, 128 * 1024, Count_unit::lines, 20000, true},
        {"a writer of small pieces", fewer_lines, 100, Count_unit::lines, 10, true, true},
        // Each stretch then holds about 380,000 bytes: enough to go on, in no more pipes.
        {"a writer of pieces that leave stretches short", lines, 1500, Count_unit::lines, 10, true,
         true},
        {"a count of lines beyond it", lines, 128 * 1024, Count_unit::lines, PASS_OVER_STRETCH,
         false},
        {"a count of bytes beyond it", lines, 128 * 1024, Count_unit::bytes,
         PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH + 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Passed r = pass_over(row.data, row.piece, row.unit, row.n, row.packets);
        expect_nothing_lost(r, row.data);
        EXPECT_FALSE(r.at_end);
        EXPECT_LE(r.held.size(), PASS_OVER_HOLD_MAX);
        EXPECT_LE(r.stretches, PASS_OVER_HOLD_MAX / PASS_OVER_STRETCH);
        EXPECT_EQ(r.read_pos > 0, row.takes_any);
    }
}

TEST(PassOverInputs, AnInputThatIsNoPipeIsLeftAlone) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd reader(sv[0]);
    Fd writer(sv[1]);
    ASSERT_EQ(write(writer.get(), "data\n", 5), 5);
    Pipe_remains remains;
    pass_over_pipe(reader.get(), Count_unit::lines, 10, &remains);
    EXPECT_EQ(remains.moved, 0u);
    EXPECT_TRUE(remains.stretches.empty());
    EXPECT_FALSE(remains.at_end);
}

class LongPipes : public vt::Printing {};

// The stream's last n lines or bytes of data written to a pipe in pieces of piece bytes.
void expect_stream_gives_the_data(const std::string &data, std::size_t piece, bool packets,
                                  bool lines, std::uintmax_t n,
                                  const Pass_over_limits &limits = {}) {
    Pipe_feed feed(data, piece, packets);
    std::uintmax_t read_pos = 0;
    const vt::Outcome o = vt::capture([&] {
        return lines ? stream_lines("p", feed.fd(), n, &read_pos, limits)
                     : stream_bytes("p", feed.fd(), n, &read_pos, limits);
    });
    const std::string want = lines ? vt::last_lines(data, n) : vt::last_bytes(data, n);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.out.size(), want.size());
    EXPECT_TRUE(o.out == want) << "output differs";
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_pos, data.size());
}

// The stream's results over long pipes, through every way the pass-over goes, against the data.
TEST_F(LongPipes, LastLinesAndBytesAreThoseOfTheData) {
    const std::string lines = short_lines(30 * MiB + 777);
    const std::string open_end = short_lines(20 * MiB) + std::string(3 * MiB, 'x');
    const std::string four_mib_lines = long_lines(5, 4 * MiB) + "end";
    struct Row {
        const char *what;
        const std::string &data;
        std::size_t piece;
        bool lines;
        std::uintmax_t n;
        bool packets = false;
    } rows[] = {
        {"10 lines", lines, 128 * 1024, true, 10},
        {"1 line", lines, 4096, true, 1},
        {"no lines", lines, 128 * 1024, true, 0},
        {"5000 lines", lines, 65536, true, 5000},
        {"50000 lines", lines, 128 * 1024, true, 50000},
        {"the line without a newline", open_end, 128 * 1024, true, 1},
        {"2 lines before it", open_end, 128 * 1024, true, 3},
        {"long lines", four_mib_lines, 128 * 1024, true, 2},
        {"small pieces", lines, 1000, true, 10, true},
        {"1000 bytes", lines, 128 * 1024, false, 1000},
        {"no bytes", lines, 4096, false, 0},
        {"3 MiB", open_end, 128 * 1024, false, 3 * MiB},
        {"the most bytes passed over", lines, 128 * 1024, false,
         PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH},
        {"a byte more", lines, 128 * 1024, false, PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH + 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        expect_stream_gives_the_data(row.data, row.piece, row.packets, row.lines, row.n);
    }
}

// The same ways through on pipes of four pages, with the limits scaled down as the fuzzer scales
// them, so that inputs of a few hundred kilobytes reach every step of the pass-over.
TEST_F(LongPipes, SmallLimitsGiveTheDataToo) {
    const std::size_t stretch = 4 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const Pass_over_limits small = {stretch / 2, stretch, 4 * stretch};
    const std::string lines = short_lines(300 * 1024 + 77);
    const std::string open_end = short_lines(200 * 1024) + std::string(3 * stretch, 'x');
    const std::string long_ones = long_lines(5, 2 * stretch) + "end";
    struct Row {
        const char *what;
        const std::string &data;
        std::size_t piece;
        bool lines;
        std::uintmax_t n;
        bool may_reach_end; // false: the count or the data rules out a pass to the end
    } rows[] = {
        {"1 line, sampled", lines, 4096, true, 1, true},
        {"5 lines, sampled", lines, 1000, true, 5, true},
        {"no lines, by size", lines, 4096, true, 0, true},
        {"the line without a newline", open_end, 4096, true, 1, true},
        {"lines longer than a sample", long_ones, 4096, true, 2, false},
        {"more lines than a sample holds", lines, 4096, true, 400, false},
        {"a count of lines beyond it", lines, 4096, true, stretch, false},
        {"a writer of small writes", lines, 100, true, 3, false},
        {"a byte", lines, 4096, false, 1, true},
        {"the most bytes passed over", lines, 4096, false, 3 * stretch, true},
        {"a byte more", lines, 4096, false, 3 * stretch + 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Count_unit unit = row.lines ? Count_unit::lines : Count_unit::bytes;
        // Packets for the small writes: a pipe would merge them into whole pages.
        const bool packets = row.piece < 1000;
        const Passed r = pass_over(row.data, row.piece, unit, row.n, packets, small);
        expect_nothing_lost(r, row.data);
        EXPECT_LE(r.held.size(), small.hold_max);
        EXPECT_LE(r.stretches, small.hold_max / small.stretch);
        // A stretch that the writer's timing leaves short may stop any of them early.
        if (!row.may_reach_end) {
            EXPECT_FALSE(r.at_end);
        }
        expect_stream_gives_the_data(row.data, row.piece, packets, row.lines, row.n, small);
    }
}

} // namespace
