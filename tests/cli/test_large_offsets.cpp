// Byte counts above the largest offset, written from where the file began, with the offset
// reached as the read position and in bounded memory; and starts past a file system's largest
// offset, which are starts past the end.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

using namespace vt;

namespace {

const std::string largest_count = "18446744073709551615";

TEST(LargeCount, ARegularFileIsWrittenFromWhereItBegan) {
    vt::Temp_dir dir;
    dir.write("f", "hello world\n");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        vt::Stdin in;
        std::string out;
    } cases[] = {
        {"the largest count", {"-c", largest_count, "f"}, {}, "hello world\n"},
        {"just above the largest offset", {"-c", "9223372036854775808", "f"}, {}, "hello world\n"},
        {"standard input whose offset was advanced",
         {"-c", largest_count, "-"},
         vt::Stdin::from_file(dir / "f", 3),
         "lo world\n"},
        {"standard input past its end",
         {"-c", largest_count, "-"},
         vt::Stdin::from_file(dir / "f", 50),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.in = c.in;
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The read position is the absolute offset reached, as on the seeking paths: cutting the file
// below it is a truncation even though fewer bytes than that were read, and what is left is
// copied from the start.
TEST(LargeCount, TheReadPositionIsTheOffsetReached) {
    vt::Temp_dir dir;
    dir.write("f", "hello world\n");
    vt::Run_options o = following_fast(dir, {"-f", "-c", largest_count});
    o.in = vt::Stdin::from_file(dir / "f", 3);
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("lo world\n", wait_time)) << p.err();
    // 10 bytes: more than the 9 read, fewer than the offset 12 reached.
    ASSERT_EQ(truncate((dir / "f").c_str(), 10), 0);
    const std::string err = "vorn: standard input: file truncated\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("f", "X\n");
    ASSERT_TRUE(p.wait_for_out("lo world\nhello worlX\n", wait_time)) << p.out() << p.err();
    expect_stops_with(p, "lo world\nhello worlX\n", err);
}

// The whole file is not kept in memory. A sparse file costs no disk.
TEST(LargeCount, MemoryStaysBounded) {
    vt::Temp_dir dir;
    constexpr off_t size = 256L << 20;
    const std::string path = dir.write("sparse", "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    vt::Run_options o = vt::in_dir(dir, {"-c", largest_count, "sparse"});
    o.out = vt::Stdout::to_file("/dev/null");
    o.deadline = 60s;
    const vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Far below the file's 256 MiB, with room for the sanitizers' own memory.
    EXPECT_LT(r.max_rss_kb, 64L << 10) << "peak resident memory " << r.max_rss_kb << " KiB";
}

// tmpfs takes a seek to next to the largest offset, and then refuses every read from there.
TEST(StartPastLimit, TakenByTheFileSystemButUnreadable) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable tmpfs at /dev/shm";
    const std::string path = "/dev/shm/vorn-start-" + std::to_string(getpid());
    vt::write_file(path, "abc\n");
    vt::Run_options o;
    o.args = {"-c", "+9223372036854775000", path};
    const vt::Result r = vt::run(o);
    unlink(path.c_str());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(StartPastLimit, IsAStartPastTheEnd) {
    vt::Temp_dir dir;
    dir.write("a", "abc\n");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        // Refused by ext4 for a file of 4 KiB blocks; other file systems take the seek.
        {"16 TiB on this file system", {"-c", "+16T", "a"}, "", "", "", 0},
        {"past the end, refused with EINVAL",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "",
         "",
         0},
        {"past the end, refused with EFBIG",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=" + std::to_string(EFBIG),
         "",
         "",
         0},
        {"past the end, refused with EOVERFLOW",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EOVERFLOW",
         "",
         "",
         0},
        {"past the end, another error",
         {"-c", "+100", "a"},
         "lseek,fd=3,whence=cur",
         "",
         "vorn: a: cannot seek to relative offset 99" + eio,
         1},
        {"within the file, refused with EINVAL",
         {"-c", "+2", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "",
         "vorn: a: cannot seek to relative offset 1: Invalid argument\n",
         1},
        {"the next file is still written",
         {"-c", "+100", "a", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL",
         "==> a <==\n\n==> a <==\n",
         "",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.faults = c.faults;
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The read position is K - 1, as the skip says: following then finds the file smaller.
TEST(StartPastLimit, FollowingSeesATruncation) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
    } cases[] = {
        {"16 TiB", {"-f", "-s", "0.01", "-c", "+16T", "a"}, ""},
        {"refused with EINVAL",
         {"-f", "-s", "0.01", "-c", "+100", "a"},
         "lseek,fd=3,whence=cur,errno=EINVAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("a", "abc\n");
        vt::Run_options o = following(dir, c.args);
        o.faults = c.faults;
        vt::Process p(o);
        const std::string err = "vorn: a: file truncated\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        dir.append("a", "new\n");
        ASSERT_TRUE(p.wait_for_out("new\n", wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, "new\n", err);
    }
}

} // namespace
