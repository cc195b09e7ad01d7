// Per-file processing and the shared output routines: display names, headers (first one bare,
// later ones after an empty line), the records left for following, descriptors closed or kept,
// and the checked write to standard output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::Fd;
using vt::text_is;

// The total includes ".", ".." and the descriptor of the directory stream itself. These add the
// same amount to each call, so only the difference between two calls means anything.
int open_fd_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

// A record as the driver makes it, except that every field vorn_file may set holds a value it
// would never choose, so that what it sets and what it leaves shows.
File_spec junk_record(const char *name) {
    File_spec f;
    // The fill has to come first, since it covers the name and the flags too. The flags are then
    // assigned one by one, because a byte of 0x5a is not a valid bool.
    std::memset(static_cast<void *>(&f), 0x5a, sizeof f);
    f.name = name;
    // These three are the opposite of what a successfully opened file ends up with, so a field
    // that vorn_file forgets to set shows as a failure.
    f.ignore = true;
    f.remote = true;
    f.vornable = false;
    return f;
}

// Keeps the test's own standard input and gives it back at the end.
struct Stdin_swap {
    // A member initializer runs before the constructor's body, so the old standard input is saved
    // before dup2 replaces it.
    int saved = dup(STDIN_FILENO);
    explicit Stdin_swap(int fd) {
        EXPECT_GE(saved, 0);
        EXPECT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
        // Descriptor 0 now refers to the same open file, so the one passed in is no longer needed.
        // The caller hands it over and must not use it again.
        close(fd);
    }
    // A copy would restore standard input and close the saved descriptor a second time.
    Stdin_swap(const Stdin_swap &) = delete;
    Stdin_swap &operator=(const Stdin_swap &) = delete;
    ~Stdin_swap() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

class Output : public vt::Printing {};

// Only the name "-" as a whole is replaced. "./-" is the way to reach a file that is really called
// "-", so it has to be shown as typed.
TEST_F(Output, PrettyNameCallsOnlyTheExactDashStandardInput) {
    struct Row {
        const char *name;
        const char *shown;
    } rows[] = {
        {"-", "standard input"}, {"./-", "./-"}, {"--", "--"}, {"a b", "a b"}, {"", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        File_spec f = junk_record(r.name);
        EXPECT_STREQ(pretty_name(&f), r.shown);
    }
}

// The modes carry permission bits as well, as stat delivers them, so the answer has to come from
// the file type bits alone. Directories, block devices and symbolic links are the types refused.
TEST_F(Output, FollowableTypes) {
    struct Row {
        mode_t mode;
        bool followable;
    } rows[] = {
        {S_IFREG | 0644, true},  {S_IFIFO | 0600, true},  {S_IFSOCK | 0777, true},
        {S_IFCHR | 0666, true},  {S_IFDIR | 0755, false}, {S_IFBLK | 0660, false},
        {S_IFLNK | 0777, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(is_followable_type(r.mode), r.followable);
    }
}

// Whether the empty line is written depends on what earlier calls did, so the order of the three
// calls matters. The name is printed as given; turning "-" into "standard input" is the work of
// pretty_name.
TEST_F(Output, OnlyTheFirstHeaderOfTheRunIsBare) {
    vt::Outcome o = capture([] {
        write_header("a");
        write_header("standard input");
        write_header("with space");
        return true;
    });
    EXPECT_EQ(o.out, "==> a <==\n\n==> standard input <==\n\n==> with space <==\n");
}

// The missing file comes first on purpose. Its failed open must not use up the bare first header,
// so the header of "a" still begins without an empty line. The loop also shows that one failure
// does not keep later files from being printed.
TEST_F(Output, HeadersOfSeveralOperandsSkipOneThatCannotBeOpened) {
    dir.write("a", "1\n2\n");
    dir.write("b", "3");
    // Relative names, so that the messages do not depend on where the directory was made.
    vt::Cwd_swap in_dir(dir.path());
    writable_settings().print_headers = true;
    File_spec f[] = {junk_record("missing"), junk_record("a"), junk_record("b")};
    // Each file's result is kept here, since the lambda gives capture only a single one.
    bool ok[3];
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

// vornable comes out as the opposite of retry, whether following or not. The remaining fields are
// filled in only when following, since only then does the record have a later use.
TEST_F(Output, OpenFailureLeavesARecordToRetry) {
    const std::string missing = dir / "missing";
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
        // Headers are switched on so that the empty output below is due to the failed open and not
        // to the setting.
        writable_settings().print_headers = true;
        File_spec f = junk_record(missing.c_str());
        // The copy holds the junk values, which are needed to show that the run without following
        // leaves fd and errnum untouched.
        const File_spec before = f;
        vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, "") << "no header for a file that cannot be opened";
        EXPECT_EQ(o.err,
                  "vorn: cannot open '" + missing + "' for reading: No such file or directory\n");
        EXPECT_EQ(f.vornable, r.vornable);
        if (r.forever) {
            // What a later retry starts from: no descriptor, the reason for the failure, and zero
            // for device and inode, as no file has been seen yet. ignore is cleared from the junk
            // value true, so the name is not given up.
            EXPECT_EQ(f.fd, -1);
            EXPECT_EQ(f.errnum, ENOENT);
            EXPECT_FALSE(f.ignore);
            EXPECT_EQ(f.dev, 0u);
            EXPECT_EQ(f.ino, 0u);
        } else {
            EXPECT_EQ(f.fd, before.fd);
            EXPECT_EQ(f.errnum, before.errnum);
        }
    }
}

TEST_F(Output, FollowingKeepsTheDescriptorAndTheReadPosition) {
    const std::string path = dir.write("f", "one\ntwo\nthree\n");
    // size is both the size to be recorded and the read position to be left behind. The file has 4
    // + 4 + 6 = 14 bytes, and each row that reads to the end or seeks there gives 14. Skipping 19
    // bytes goes beyond the end, and then the record has to say 19, the position, and not 14.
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
        // The settings are not reset between rows, so each row sets all three that it depends on.
        writable_settings().forever = true;
        writable_settings().count_lines = r.count_lines;
        writable_settings().from_start = r.from_start;
        File_spec f = junk_record(path.c_str());
        vt::Outcome o = capture([&] { return vorn_file(&f, r.n_units); });
        Fd kept(f.fd);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, "");
        EXPECT_GE(f.fd, 3);
        EXPECT_GE(fcntl(f.fd, F_GETFD), 0) << "descriptor must stay open";
        // Seeking by 0 from the current position reports the offset without moving it. Following
        // continues from here, so a position short of r.size would print data twice.
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), r.size);
        EXPECT_EQ(f.errnum, 0);
        EXPECT_EQ(f.size, r.size);
        EXPECT_EQ(f.dev, st.st_dev);
        EXPECT_EQ(f.ino, st.st_ino);
        EXPECT_EQ(f.mode, st.st_mode);
        EXPECT_EQ(f.mtime.tv_sec, st.st_mtim.tv_sec);
        EXPECT_EQ(f.mtime.tv_nsec, st.st_mtim.tv_nsec);
        // A file opened by name is known to be in blocking mode, unlike standard input, whose mode
        // is left undetermined in the next test.
        EXPECT_EQ(f.blocking, Read_mode::blocking);
        EXPECT_EQ(f.n_unchanged_stats, 0u);
        EXPECT_FALSE(f.ignore);
        EXPECT_FALSE(f.remote);
        EXPECT_TRUE(f.vornable);
    }
}

// The input starts at offset 4, past "one\n". Five lines are asked for and only two remain, so a
// search backwards from the end has to stop at offset 4 and must not go on to the start of the
// file.
TEST_F(Output, StandardInputIsReadWhereItStandsAndNeverClosed) {
    const std::string path = dir.write("f", "one\ntwo\nthree\n");
    for (bool forever : {false, true}) {
        SCOPED_TRACE(forever ? "following" : "not following");
        writable_settings() = Run_settings{};
        writable_settings().forever = forever;
        // Made anew in each pass, because the first pass leaves its read position at the end of
        // the file.
        Stdin_swap in(vt::open_at(path, 4));
        File_spec f = junk_record("-");
        vt::Outcome o = capture([&] { return vorn_file(&f, 5); });
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, "two\nthree\n");
        EXPECT_GE(fcntl(STDIN_FILENO, F_GETFD), 0) << "standard input must stay open";
        if (forever) {
            EXPECT_EQ(f.fd, STDIN_FILENO);
            EXPECT_EQ(f.blocking, Read_mode::undetermined);
            // 14 is the position in the file; the bytes read in this run are only 10.
            EXPECT_EQ(f.size, 14) << "an absolute offset on the seeking path";
            EXPECT_EQ(f.errnum, 0);
        }
    }
}

TEST_F(Output, StandardInputThatFailsStaysOpen) {
    writable_settings().forever = true;
    // A directory can be opened for reading but not read, so the failure comes from the read and
    // not from the open.
    Stdin_swap in(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    File_spec f = junk_record("-");
    // Junk records start with ignore set. It is cleared here so that the true expected at the end
    // has to come from vorn_file.
    f.ignore = false;
    vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, "vorn: error reading 'standard input': Is a directory\n"
                     "vorn: standard input: cannot follow end of this type of file; giving up on "
                     "this name\n");
    EXPECT_GE(fcntl(STDIN_FILENO, F_GETFD), 0) << "close_fd must skip descriptor 0";
    // The record gives up the descriptor although descriptor 0 itself is still open.
    EXPECT_EQ(f.fd, -1);
    EXPECT_TRUE(f.ignore);
}

TEST_F(Output, DirectoryWhenFollowingIsGivenUpAndClosed) {
    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    writable_settings().forever = true;
    File_spec f = junk_record(sub.c_str());
    f.ignore = false;
    // Compared with the count after the run: an equal number shows that the directory's descriptor
    // was really closed and not just replaced by -1 in the record.
    const int fds_before = open_fd_count();
    vt::Outcome o = capture([&] { return vorn_file(&f, 10); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "vorn: error reading '" + sub + "': Is a directory\nvorn: " + sub +
                         ": cannot follow end of this type of file; giving up on this name\n");
    EXPECT_EQ(f.fd, -1);
    // Not an errno value: the open succeeded and the failure came later. An unreadable regular
    // file gets the same -1 in the next test.
    EXPECT_EQ(f.errnum, -1);
    EXPECT_TRUE(f.ignore);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(Output, OutputFailureOfAFollowableFileLeavesItToRetry) {
    // Reading the memory of a process at address 0 fails, yet the file is regular.
    const char *mem = "/proc/self/mem";
    {
        Fd probe(open(mem, O_RDONLY));
        char c;
        // Whether this file opens, and whether reading address 0 fails, depends on the system, so
        // the test is skipped where either does not hold.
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
    // The difference from the directory above: a regular file can be followed, so the name is kept
    // and no message about giving up appears. junk_record set ignore to true, so it was cleared on
    // the way.
    EXPECT_FALSE(f.ignore);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(Output, WithoutFollowingEveryFileOpenedByNameIsClosed) {
    // A name that merely ends in "-" is an ordinary file.
    const std::string path = dir.write("-", "x\ny\n");
    File_spec f = junk_record(path.c_str());
    const int fds_before = open_fd_count();
    vt::Outcome o = capture([&] { return vorn_file(&f, 1); });
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.out, "y\n");
    EXPECT_EQ(o.err, "");
    // Set even without following; junk_record had left it false.
    EXPECT_TRUE(f.vornable);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(Output, CloseFd) {
    int spare = open("/dev/null", O_RDONLY);
    // Guards against a run with a standard stream closed, where closing spare would close that
    // stream.
    ASSERT_GE(spare, 3);
    const int unused = vt::unopened_fd();
    // The system hands out the lowest free number, so one this high is not taken by the files that
    // are opened in between, and closing it is sure to fail.
    ASSERT_GE(unused, 900);

    struct Row {
        const char *what;
        int fd;
        std::string err;
        bool open_after;
    } rows[] = {
        {"no descriptor", -1, "", false},
        {"standard input is left alone", STDIN_FILENO, "", true},
        {"an open file is closed", spare, "", false},
        {"a failed close is reported", unused,
         "vorn: closing a b (fd=" + std::to_string(unused) + "): Bad file descriptor\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        vt::Outcome o = capture([&] {
            close_fd(r.fd, "a b");
            return true;
        });
        EXPECT_EQ(o.err, r.err);
        // With -1 there is no descriptor to ask about, so that row checks only that nothing is
        // reported.
        if (r.fd != -1) {
            EXPECT_EQ(fcntl(r.fd, F_GETFD) >= 0, r.open_after);
        }
    }
}

TEST_F(Output, XwriteStdoutWritesEveryByte) {
    // The explicit length is needed because of the zero byte: without it the string would end
    // after "a" and the rest would go untested.
    const std::string data("a\0b\n\377", 5);
    vt::Outcome o = capture([&] {
        xwrite_stdout(data.data(), data.size());
        // A length of zero has to write nothing; were any of this text written, it would follow
        // the data and break the comparison.
        xwrite_stdout("never", 0);
        return true;
    });
    EXPECT_EQ(o.out, data);
}

TEST_F(Output, WriteErrorIsFatal) {
    auto child = [] {
        // Output buffered before this point has to go to the old standard output; left for later,
        // it would end up in the full device.
        std::fflush(stdout);
        // Without a buffer the write reaches the device during the call, so the error shows in
        // xwrite_stdout itself and not in a later flush.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        xwrite_stdout("data", 4);
        // Reached only if xwrite_stdout comes back. The extra text and the status 0 then both fail
        // the expectation.
        std::fputs("returned\n", stderr);
        // Ends the child at once, without exit handlers or a last flush of the streams.
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                text_is("vorn: write error: No space left on device\n"));
}

TEST_F(Output, WriteThatLosesPartOfTheDataIsFatal) {
    const std::string sink = dir / "sink";
    auto child = [&sink] {
        // With a tiny buffer the first write goes out directly and the second is kept; the third
        // fills the buffer, its flush to the full device fails, and the stream reports only the
        // bytes it took.
        static char tiny[16];
        std::fflush(stdout);
        std::setvbuf(stdout, tiny, _IOFBF, sizeof tiny);
        dup2(open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        xwrite_stdout("0123456789", 10);
        xwrite_stdout("0123456789", 10);
        // Redirected while the second write is still in the buffer, so the data lost later
        // includes bytes that an earlier call had accepted.
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        // Ten of the 16 bytes are in use, so six of these ten fit before the flush fails. The
        // stream then reports 6, which is neither 0 nor 10, so any count short of the full length
        // has to be treated as an error.
        xwrite_stdout("0123456789", 10);
        std::fputs("returned\n", stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                text_is("vorn: write error: No space left on device\n"));
}

} // namespace
