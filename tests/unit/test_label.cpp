// The writer that keeps lines whole: how much of a file's new data goes out now, and what stays
// held, on real files; and the labels that start each line, through xwrite_stdout.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vorn/label.hpp"
#include "src/vorn/write.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using Labels = vt::Printing;

// With labels and without, and on both sides of the length up to which the new data is read at
// once: what whole_lines read already is the start of what is to be copied, and the copy's
// offset stands just after it.
TEST_F(Labels, OnlyWholeLinesGoOutWhileAHoldIsAllowed) {
    const std::string long_line(static_cast<std::size_t>(LONGEST_HELD_LINE) + 1, 'x');
    // Whole lines of at least n bytes.
    auto lines_of = [](std::size_t n) {
        std::string lines;
        while (lines.size() < n)
            lines += "a line of the kind that a log holds\n";
        return lines;
    };
    // Beyond what is read at once without labels (the kernel copies it), and with labels too.
    const std::string long_lines = lines_of(COPY_BUFSIZE + 1000);
    const std::string longer_lines = lines_of(std::size_t{300} * 1024);
    struct Row {
        const char *what;
        std::string data;
        off_t from;
        bool allowed;
        std::uintmax_t copied;
        bool held;
    } rows[] = {
        {"ends a line", "a\nb\n", 0, true, 4, false},
        {"an incomplete line after whole ones", "a\nb\npart", 0, true, 4, true},
        {"only an incomplete line", "a\npart", 2, true, 0, true},
        {"an incomplete line, no hold allowed", "a\npart", 0, false, 6, false},
        {"an incomplete line too long to hold", long_line, 0, true, long_line.size(), false},
        {"a long line held after whole ones", "a\n" + long_line.substr(10), 0, true, 2, true},
        {"long new data ending a line", long_lines, 0, true, long_lines.size(), false},
        {"long new data, an incomplete line", long_lines + "part", 0, true, long_lines.size(),
         true},
        {"longer new data, an incomplete line", longer_lines + "part", 0, true, longer_lines.size(),
         true},
        {"longer new data from an offset", "skipped\n" + longer_lines + "part", 8, true,
         longer_lines.size(), true},
        {"longer new data, an incomplete line too long to hold", longer_lines + long_line, 0, true,
         longer_lines.size() + long_line.size(), false},
    };
    for (const bool labels : {false, true}) {
        writable_settings().label_lines = labels;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (labels ? ", labels" : ", no labels"));
            const std::string path = dir.write("f", r.data);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, r.from, SEEK_SET), r.from);
            Line_hold hold{r.allowed, 123};
            Read_already already{"stale", 5};
            const auto size = static_cast<off_t>(r.data.size());
            EXPECT_EQ(whole_lines(fd, r.from, size, &hold, &already), r.copied);
            EXPECT_EQ(hold.held_size, r.held ? size : -1);
            ASSERT_LE(already.n, r.copied);
            EXPECT_EQ(std::string(already.bytes == nullptr ? "" : already.bytes, already.n),
                      r.data.substr(static_cast<std::size_t>(r.from), already.n));
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), r.from + static_cast<off_t>(already.n))
                << "the copy goes on after what was read";
            close(fd);
        }
    }
}

// A file that grows by pieces of random lengths (mostly bits of short lines, now and then pieces
// long enough to pass every limit of a read at once), each turn copied as the follow loop does it:
// whole_lines, then dump_remainder with what it read. Against a model that looks at all the new
// data at once: each turn copies up to the last newline when it may hold and the incomplete line
// is short enough, else all; the copy's offset follows; the output is every byte copied once,
// in order, and with labels every line labelled.
TEST_F(Labels, TurnsThatHoldCopyEveryByteOnceInOrder) {
    auto model_count = [](const std::string &fresh, bool allowed, bool *held) {
        *held = false;
        const std::size_t nl = fresh.rfind('\n');
        const std::size_t incomplete =
            nl == std::string::npos ? fresh.size() : fresh.size() - nl - 1;
        if (!allowed || incomplete == 0 || incomplete > static_cast<std::size_t>(LONGEST_HELD_LINE))
            return static_cast<std::uintmax_t>(fresh.size());
        *held = true;
        return static_cast<std::uintmax_t>(fresh.size() - incomplete);
    };
    for (const bool labels : {false, true}) {
        SCOPED_TRACE(labels ? "labels" : "no labels");
        writable_settings().label_lines = labels;
        reset_labels();
        std::mt19937 random(labels ? 7 : 11);
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const std::string path = dir.write("f", "");
        const int out = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        ASSERT_GE(in, 0);
        std::string data;
        std::size_t copied = 0;
        std::vector<std::string> wrong; // what went wrong in a turn, said after the capture
        const vt::Outcome o = vt::capture([&] {
            if (labels)
                announce_file("f");
            for (int turn = 0; turn < 300; turn++) {
                const bool long_piece = below(20) == 0;
                const std::size_t length = long_piece ? below(400 * 1024) : below(300);
                // Lines of every length, from one byte to longer than can be held.
                const std::size_t line = long_piece && below(3) == 0 ? 100 * 1024 : below(200) + 1;
                std::string piece(length, 'x');
                for (std::size_t k = 0; k < length; k++)
                    if (below(line) == 0)
                        piece[k] = '\n';
                if (write(out, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                    return false;
                data += piece;
                if (data.size() == copied)
                    continue;
                const bool allowed = below(4) != 0;
                bool held;
                const std::uintmax_t want = model_count(data.substr(copied), allowed, &held);
                Line_hold hold{allowed, -1};
                Read_already already;
                const auto from = static_cast<off_t>(copied);
                const auto size = static_cast<off_t>(data.size());
                const std::uintmax_t count = whole_lines(in, from, size, &hold, &already);
                const std::uintmax_t done =
                    count == 0 ? 0 : dump_remainder("f", in, count, already);
                copied += static_cast<std::size_t>(done);
                if (count != want || done != count || hold.held_size != (held ? size : -1) ||
                    lseek(in, 0, SEEK_CUR) != static_cast<off_t>(copied))
                    wrong.push_back("turn " + std::to_string(turn) + ": copied " +
                                    std::to_string(done) + " of " + std::to_string(count) +
                                    ", want " + std::to_string(want));
            }
            return true;
        });
        close(out);
        close(in);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(wrong, std::vector<std::string>{});
        std::string expected = data.substr(0, copied);
        if (labels) {
            std::string labelled;
            for (std::size_t at = 0; at < expected.size();) {
                const std::size_t nl = expected.find('\n', at);
                const std::size_t end = nl == std::string::npos ? expected.size() : nl + 1;
                labelled += "f:" + expected.substr(at, end - at);
                at = end;
            }
            expected = labelled;
        }
        vt::expect_same_bytes(o.out, expected);
    }
    reset_labels();
}

// Each step either starts another file's output (a name) or writes a piece of the current one.
TEST_F(Labels, EveryLineStartsWithItsFilesLabel) {
    struct Step {
        bool switch_to;
        std::string text; // the name, or the piece
    };
    const struct {
        const char *what;
        std::vector<Step> steps;
        std::string out;
    } rows[] = {
        {"whole lines", {{true, "a"}, {false, "1\n2\n"}}, "a:1\na:2\n"},
        {"a line in pieces keeps one label",
         {{true, "a"}, {false, "pa"}, {false, ""}, {false, "rt\nn"}, {false, "ext\n"}},
         "a:part\na:next\n"},
        {"another file cuts a line: it is ended, its rest labelled again",
         {{true, "a"}, {false, "pa"}, {true, "b"}, {false, "x\n"}, {true, "a"}, {false, "rt\n"}},
         "a:pa\nb:x\na:rt\n"},
        {"a switch with nothing after it cuts nothing",
         {{true, "a"}, {false, "1\n"}, {true, "b"}, {true, "a"}, {false, "2\n"}},
         "a:1\na:2\n"},
        {"the same name twice is two files",
         {{true, "s"}, {false, "1"}, {true, "s"}, {false, "2"}},
         "s:1\ns:2"},
        {"names made safe", {{true, "x:\n\x01"}, {false, "l\n"}}, "'x:\\n\\001':l\n"},
        {"empty lines get labels", {{true, "a"}, {false, "\n\n"}}, "a:\na:\n"},
    };
    writable_settings().label_lines = true;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reset_labels();
        const vt::Outcome o = vt::capture([&] {
            for (const Step &s : row.steps) {
                if (s.switch_to)
                    announce_file(s.text.c_str());
                else
                    xwrite_stdout(s.text.data(), s.text.size());
            }
            return true;
        });
        EXPECT_EQ(o.out, row.out);
    }
    reset_labels();
}

// Lines longer than the writer gathers at once (256 KiB), and more short ones than it gathers,
// come out whole, and in order with the small pieces that stdio keeps between them.
TEST_F(Labels, LongAndManyLinesComeOutWhole) {
    writable_settings().label_lines = true;
    const std::string long_line = std::string(300000, 'x') + "\n";
    std::string many;
    std::string many_labelled;
    for (int i = 0; i < 60000; i++) {
        many += std::to_string(i) + "\n";
        many_labelled += "f:" + std::to_string(i) + "\n";
    }
    reset_labels();
    const vt::Outcome o = vt::capture([&] {
        announce_file("f");
        xwrite_stdout("small\n", 6);
        xwrite_stdout(long_line.data(), long_line.size());
        xwrite_stdout("sma", 3);
        xwrite_stdout("ll\n", 3);
        xwrite_stdout(many.data(), many.size());
        xwrite_stdout("end", 3);
        return true;
    });
    vt::expect_same_bytes(o.out, "f:small\nf:" + long_line + "f:small\n" + many_labelled + "f:end");
    reset_labels();
}

} // namespace
