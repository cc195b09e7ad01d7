// The writer that keeps lines whole: how much of a file's new data goes out now, and what stays
// held, on real files.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "src/vorn/label.hpp"
#include "tests/support/tempdir.hpp"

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

} // namespace
