// read and pread, repeated when interrupted: data, end of data and errors.
#include "lib/safe-read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Brings about each outcome with pipes and an in-memory file: data, end of data, nothing ready, a
// closed descriptor and an input that cannot seek. Failures return SAFE_READ_ERROR and leave the
// cause in errno, which is cleared beforehand so that an old value cannot pass.
TEST(Safe_read, ReturnsDataThenEndThenErrors) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "hello", 5), 5);
    // With the write end still open, the second read would block instead of returning 0.
    close(p[1]);

    char buf[64];
    EXPECT_EQ(safe_read(p[0], buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(safe_read(p[0], buf, sizeof buf), 0u);
    close(p[0]);

    errno = 0;
    EXPECT_EQ(safe_read(p[0], buf, sizeof buf), SAFE_READ_ERROR);
    EXPECT_EQ(errno, EBADF);
}

TEST(Safe_read, EmptyNonBlockingPipeReportsEagain) {
    int p[2];
    // The write end stays open, so the empty pipe means "nothing yet" and not the end.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    char buf[8];
    errno = 0;
    EXPECT_EQ(safe_read(p[0], buf, sizeof buf), SAFE_READ_ERROR);
    EXPECT_EQ(errno, EAGAIN);
    close(p[0]);
    close(p[1]);
}

TEST(Safe_pread, ReadsAtTheOffsetAndLeavesTheDescriptorsOwn) {
    const int fd = memfd_create("pread", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    // Offset 2 differs from every offset read below, so the last lseek would show a moved
    // position.
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);

    char buf[64];
    EXPECT_EQ(safe_pread(fd, buf, 3, 6), 3u);
    EXPECT_EQ(std::string(buf, 3), "678");
    EXPECT_EQ(safe_pread(fd, buf, sizeof buf, 8), 2u) << "short at the end";
    EXPECT_EQ(safe_pread(fd, buf, sizeof buf, 10), 0u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    close(fd);
}

TEST(Safe_pread, AnInputWithoutOffsetsIsAnError) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char buf[8];
    errno = 0;
    EXPECT_EQ(safe_pread(p[0], buf, sizeof buf, 0), SAFE_READ_ERROR);
    EXPECT_EQ(errno, ESPIPE);
    close(p[0]);
    close(p[1]);
}

} // namespace
