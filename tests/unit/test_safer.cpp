// Descriptors for files opened by name never land on 0, 1 or 2.
#include "lib/open-safer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/dup-safer.hpp"
#include "lib/fd-safer.hpp"
#include "tests/support/child.hpp"

namespace {

// Descriptor numbers belong to the whole process, so the tests that close standard descriptors do
// it in a child. There a failed check prints a line, and the parent expects the error text to be
// empty. This helper asks for the descriptor flags, which works only on an open descriptor.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

TEST(Open_safer, AvoidsTheStandardDescriptorsWhenTheyAreClosed) {
    const vt::Child_result r = vt::run_in_child([] {
        // The report goes out on a descriptor of its own, since 2 is about to be closed.
        const int report = fcntl(STDERR_FILENO, F_DUPFD, 10);
        // A plain open takes the lowest free number, so from here on it would return 0.
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);

        const int fd = open_safer("/dev/null", O_RDONLY);
        if (fd < 3)
            dprintf(report, "open_safer gave %d\n", fd);

        char dir[] = "/tmp/vorn-safer-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            dprintf(report, "no temporary directory\n");
            return;
        }
        const std::string file = std::string(dir) + "/new";
        // Without this the inherited mask could cut the mode: 077 would turn 0640 into 0600.
        umask(0);
        const int created = open_safer(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
        struct stat st;
        if (created < 3)
            dprintf(report, "open_safer with O_CREAT gave %d\n", created);
        else if (fstat(created, &st) != 0 || (st.st_mode & 07777) != 0640)
            dprintf(report, "created with mode %o\n", static_cast<unsigned>(st.st_mode & 07777));
        unlink(file.c_str());
        rmdir(dir);

        // Catches a low number left open after its file was moved up, which the checks of the
        // returned values would miss.
        for (int std_fd = 0; std_fd <= 2; std_fd++)
            if (is_open(std_fd))
                dprintf(report, "descriptor %d was taken\n", std_fd);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Open_safer, FailureKeepsErrno) {
    errno = 0;
    EXPECT_EQ(open_safer("/nonexistent/vorn-test", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Fd_safer, MovesStandardDescriptorsAndLeavesOthers) {
    const vt::Child_result r = vt::run_in_child([] {
        const int moved = fd_safer(STDOUT_FILENO);
        if (moved < 3)
            std::fprintf(stderr, "fd_safer(1) gave %d\n", moved);
        if (is_open(STDOUT_FILENO))
            std::fputs("descriptor 1 still open\n", stderr);
        // The byte has to arrive in r.out, which proves that the new number refers to the old
        // standard output.
        if (write(moved, "x", 1) != 1)
            std::fputs("the new descriptor does not reach the old file\n", stderr);
        const int other = fcntl(STDERR_FILENO, F_DUPFD, 3);
        if (fd_safer(other) != other)
            std::fputs("a descriptor above 2 was moved\n", stderr);
        errno = 0;
        if (fd_safer(-1) != -1 || errno != 0)
            std::fputs("-1 was not passed through\n", stderr);
        // _exit does not flush stdio buffers, so the messages are pushed out first.
        std::fflush(stderr);
        _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x");
    EXPECT_EQ(r.err, "");
}

TEST(Dup_safer, GivesAtLeastThreeAndKeepsTheOriginal) {
    // Needs no child, since descriptor 0 is only duplicated and stays open.
    const int fd = dup_safer(STDIN_FILENO);
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(is_open(STDIN_FILENO));
    close(fd);
    EXPECT_EQ(dup_safer(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
