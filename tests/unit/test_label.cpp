// The writer that keeps lines whole: how much of a file's new data goes out now, and what stays
// held, on real files; and the labels that start each line, through xwrite_stdout.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "src/vorn/label.hpp"
#include "src/vorn/write.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

TEST(Label, OnlyWholeLinesGoOutWhileAHoldIsAllowed) {
    const std::string long_line(static_cast<std::size_t>(LONGEST_HELD_LINE) + 1, 'x');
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
    };
    vt::Temp_dir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.write("f", r.data);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, r.from, SEEK_SET), r.from);
        Line_hold hold{r.allowed, 123};
        const auto size = static_cast<off_t>(r.data.size());
        EXPECT_EQ(whole_lines(fd, r.from, size, &hold), r.copied);
        EXPECT_EQ(hold.held_size, r.held ? size : -1);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), r.from) << "the offset stays";
        close(fd);
    }
}

using Labels = vt::Printing;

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

// Lines longer than the writer gathers at once, and many short ones, come out whole.
TEST_F(Labels, LongAndManyLinesComeOutWhole) {
    writable_settings().label_lines = true;
    const std::string long_line = std::string(200000, 'x') + "\n";
    std::string many;
    std::string many_labelled;
    for (int i = 0; i < 20000; i++) {
        many += std::to_string(i) + "\n";
        many_labelled += "f:" + std::to_string(i) + "\n";
    }
    reset_labels();
    const vt::Outcome o = vt::capture([&] {
        announce_file("f");
        xwrite_stdout(long_line.data(), long_line.size());
        xwrite_stdout(many.data(), many.size());
        return true;
    });
    vt::expect_same_bytes(o.out, "f:" + long_line + many_labelled);
    reset_labels();
}

} // namespace
