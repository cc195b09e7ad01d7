// Per-file processing in the first output: headers of several operands, the records left for
// following, standard input read where it stands, and descriptors closed or kept.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::Fd;
using vt::junk_record;

// The total includes the "." and ".." entries and the descriptor opendir() itself holds, so it is
// no true count of open files. Each call adds the same extra, so two results can be compared for
// equality to show that nothing was left open in between.
int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

// Keeps the test's own standard input and gives it back at the end.
struct Stdin_swap {
    // This initializer runs before the constructor's body, so the original standard input is
    // duplicated before dup2() replaces it.
    int saved = dup(STDIN_FILENO);
    explicit Stdin_swap(int fd) {
        EXPECT_GE(saved, 0);
        EXPECT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
        // Descriptor 0 now refers to the same open file, read position included, so the caller's
        // descriptor is no longer needed. The constructor takes it over, and callers must not
        // close it again.
        close(fd);
    }
    // A copy would restore and close the same saved descriptor a second time.
    Stdin_swap(const Stdin_swap &) = delete;
    Stdin_swap &operator=(const Stdin_swap &) = delete;
    ~Stdin_swap() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

class FirstOutput : public vt::Printing {};

// The missing operand comes first on purpose: it prints no header and must not count as the first
// one, or the header of "a" would begin with the blank line that separates files.
TEST_F(FirstOutput, HeadersOfSeveralOperandsSkipOneThatCannotBeOpened) {
    dir.write("a", "1\n2\n");
    dir.write("b", "3");
    // Relative names, so that the messages do not depend on where the directory was made.
    vt::Cwd_swap in_dir(dir.path());
    writable_settings().print_headers = true;
    File_spec f[] = {junk_record("missing"), junk_record("a"), junk_record("b")};
    bool ok[3];
    // All three calls share one capture, so the separator between headers is seen as in a single
    // run. The results go into ok[] because the lambda can return only one.
    vt::Outcome o = capture([&] {
        for (int i = 0; i < 3; i++)
            ok[i] = vorn_file(&f[i], 10);
        return true;
    });
    EXPECT_EQ(o.out, "==> a <==\n1\n2\n\n==> b <==\n3");
    EXPECT_EQ(o.err, "vorn: cannot open 'missing' for reading: No such file or directory\n");
    EXPECT_FALSE(ok[0]);
    EXPECT_TRUE(ok[1]);
    EXPECT_TRUE(ok[2]);
}

TEST_F(FirstOutput, OpenFailureLeavesARecordToRetry) {
    const std::string missing = dir / "missing";
    // In these rows vornable is the opposite of the retry setting, whether or not the run follows.
    struct Row {
        bool forever;
        bool reopen;
        bool vornable;
    } rows[] = {
        {false, false, true}, {false, true, false}, {true, false, true}, {true, true, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "forever " << r.forever << " retry " << r.reopen);
        writable_settings().forever = r.forever;
        writable_settings().reopen_inaccessible_files = r.reopen;
        writable_settings().print_headers = true;
        File_spec f = junk_record(missing.c_str());
        // The copy shows which fields the call leaves alone: without following, fd and errnum must
        // still hold their junk values.
        const File_spec before = f;
        vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, "") << "no header for a file that cannot be opened";
        EXPECT_EQ(o.err,
                  "vorn: cannot open '" + missing + "' for reading: No such file or directory\n");
        EXPECT_EQ(f.vornable, r.vornable);
        if (r.forever) {
            EXPECT_EQ(f.fd, -1);
            EXPECT_EQ(f.errnum, ENOENT);
            EXPECT_FALSE(f.ignore);
            // No file was opened, so the record holds zero for device and inode in place of the
            // junk.
            EXPECT_EQ(f.dev, 0u);
            EXPECT_EQ(f.ino, 0u);
        } else {
            EXPECT_EQ(f.fd, before.fd);
            EXPECT_EQ(f.errnum, before.errnum);
        }
    }
}

// The recorded size must equal the descriptor's real offset, since following goes on from there.
// The file has 4 + 4 + 6 = 14 bytes. Starting from the beginning, n_units is the amount skipped: 1
// line leaves "two" and "three", and 19 bytes put both offset and size at 19, beyond the end.
TEST_F(FirstOutput, FollowingKeepsTheDescriptorAndTheReadPosition) {
    const std::string path = dir.write("f", "one\ntwo\nthree\n");
    struct Row {
        const char *what;
        bool count_lines;
        bool from_start;
        std::uintmax_t n_units;
        const char *out;
        off_t size;
    } rows[] = {
        {"last line", true, false, 1, "three\n", 14},
        {"no lines: following starts at the end", true, false, 0, "", 14},
        {"last bytes", false, false, 3, "ee\n", 14},
        {"from the second line", true, true, 1, "two\nthree\n", 14},
        {"from a byte beyond the end", false, true, 19, "", 19},
    };
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().forever = true;
        writable_settings().count_lines = r.count_lines;
        writable_settings().from_start = r.from_start;
        File_spec f = junk_record(path.c_str());
        vt::Outcome o = capture([&] { return vorn_file(&f, r.n_units); });
        // Takes over the descriptor that vorn_file() left open, so each row closes its own.
        Fd kept(f.fd);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, "");
        EXPECT_GE(f.fd, 3);
        EXPECT_GE(fcntl(f.fd, F_GETFD), 0) << "descriptor must stay open";
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), r.size);
        EXPECT_EQ(f.errnum, 0);
        EXPECT_EQ(f.size, r.size);
        EXPECT_EQ(f.dev, st.st_dev);
        EXPECT_EQ(f.ino, st.st_ino);
        EXPECT_EQ(f.mode, st.st_mode);
        EXPECT_EQ(f.mtime.tv_sec, st.st_mtim.tv_sec);
        EXPECT_EQ(f.mtime.tv_nsec, st.st_mtim.tv_nsec);
        EXPECT_EQ(f.read_mode, Read_mode::blocking);
        EXPECT_EQ(f.n_unchanged_stats, 0u);
        EXPECT_FALSE(f.ignore);
        EXPECT_FALSE(f.remote);
        EXPECT_TRUE(f.vornable);
    }
}

TEST_F(FirstOutput, StandardInputIsReadWhereItStandsAndNeverClosed) {
    const std::string path = dir.write("f", "one\ntwo\nthree\n");
    for (bool forever : {false, true}) {
        SCOPED_TRACE(forever ? "following" : "not following");
        writable_settings() = Run_settings{};
        writable_settings().forever = forever;
        // Offset 4 is just past "one\n". Five lines are asked for and only two remain, so a
        // backward search that ignored the starting position would print "one" as well.
        Stdin_swap in(vt::open_at(path, 4));
        File_spec f = junk_record("-");
        vt::Outcome o = capture([&] { return vorn_file(&f, 5); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, "two\nthree\n");
        EXPECT_GE(fcntl(STDIN_FILENO, F_GETFD), 0) << "standard input must stay open";
        if (forever) {
            EXPECT_EQ(f.fd, STDIN_FILENO);
            EXPECT_EQ(f.read_mode, Read_mode::undetermined);
            // 14 is the 4 bytes before the starting position plus the 10 copied; a count of copied
            // bytes alone would give 10.
            EXPECT_EQ(f.size, 14) << "an absolute offset on the seeking path";
            EXPECT_EQ(f.errnum, 0);
        }
    }
}

TEST_F(FirstOutput, StandardInputThatFailsStaysOpen) {
    writable_settings().forever = true;
    Stdin_swap in(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    File_spec f = junk_record("-");
    // Cleared first, so that the true value expected below can only come from the call.
    f.ignore = false;
    vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, "vorn: error reading 'standard input': Is a directory\n"
                     "vorn: standard input: cannot follow end of this type of file; giving up on "
                     "this name\n");
    EXPECT_GE(fcntl(STDIN_FILENO, F_GETFD), 0) << "close_fd must skip descriptor 0";
    // The record gives up its descriptor although descriptor 0 itself is still open.
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(f.ignore);
}

TEST_F(FirstOutput, DirectoryWhenFollowingIsGivenUpAndClosed) {
    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    writable_settings().forever = true;
    File_spec f = junk_record(sub.c_str());
    f.ignore = false;
    const int fds_before = open_fd_count();
    vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vorn: error reading '" + sub + "': Is a directory\nvorn: " + sub +
                         ": cannot follow end of this type of file; giving up on this name\n");
    EXPECT_EQ(f.fd, -1);
    // Opening succeeded and reading failed, so errnum is -1 and not an error number such as the
    // ENOENT of a failed open. last_shown() relies on this difference to tell whose header was
    // printed.
    EXPECT_EQ(f.errnum, -1);
    EXPECT_TRUE(f.ignore);
    EXPECT_EQ(open_fd_count(), fds_before);
}

// Unlike a directory, a regular file is of a type that can be followed. The read error is
// therefore reported without the "giving up" message, and ignore stays false, though the
// descriptor is closed as before.
TEST_F(FirstOutput, OutputFailureOfAFollowableFileLeavesItToRetry) {
    // Reading the memory of a process at address 0 fails, yet the file is regular.
    const char *mem = "/proc/self/mem";
    {
        Fd probe(open(mem, O_RDONLY));
        char c;
        // The test needs a file that opens but fails on its first read; where the system does not
        // behave so, it is skipped.
        if (probe.get() < 0 || read(probe.get(), &c, 1) >= 0)
            GTEST_SKIP() << mem << " cannot serve as a regular file that fails to read";
    }
    writable_settings().forever = true;
    File_spec f = junk_record(mem);
    const int fds_before = open_fd_count();
    vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, "vorn: error reading '/proc/self/mem': Input/output error\n");
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(f.errnum, -1);
    EXPECT_FALSE(f.ignore);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(FirstOutput, WithoutFollowingEveryFileOpenedByNameIsClosed) {
    // A name that merely ends in "-" is an ordinary file.
    const std::string path = dir.write("-", "x\ny\n");
    // The path has a directory in front, so it differs from the operand "-" and the descriptor has
    // to be closed like that of other named files.
    File_spec f = junk_record(path.c_str());
    const int fds_before = open_fd_count();
    vt::Outcome o = capture([&] { return vorn_file(&f, 1); });
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.out, "y\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(f.vornable);
    EXPECT_EQ(open_fd_count(), fds_before);
}

} // namespace
