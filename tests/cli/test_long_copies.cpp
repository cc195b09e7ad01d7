// Long copies, the bulk paths: copies that the kernel moves or refuses to move, reads that fail
// or writes that are cut short in the middle of a long copy, headers between long copies, and
// the read position that following continues from.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/io.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// About 1.3 MiB of numbered lines, not a multiple of any block or page size.
const std::string big_data = numbered_lines(1, 120000) + "no newline at the end";

// Every way the kernel can leave the copy to reads and writes.
const char *const refusals[] = {
    "",
    "copy_file_range,times=0,errno=EXDEV",
    "copy_file_range,times=0,errno=ENOSYS;sendfile,times=0,errno=EINVAL",
    "copy_file_range,times=0,errno=EOPNOTSUPP;sendfile,times=0,errno=ENOSYS",
    // A transfer that fails outright: the reads that take over meet no error.
    "copy_file_range,errno=EIO;sendfile,errno=EIO",
    // The program's own pipe, where the offsets cannot line up: refused for good, failing on the
    // first move out of it (what it holds is read back and written) or on a later move in.
    "splice,times=0,errno=EINVAL",
    "splice,after=1,errno=EIO",
    "splice,after=2,times=0,errno=EIO",
    // Refusals without progress, for good: the reads take over.
    "copy_file_range,after=1,times=0,errno=EINTR",
    "copy_file_range,times=0,errno=EXDEV;sendfile,after=1,times=0,errno=EINTR",
    "splice,after=1,times=0,errno=EINTR",
    "splice,after=1,times=0,errno=EAGAIN",
    // Pieces as short as a file's growing end gives, each taking a slot of the pipe, until it
    // has no slot left: the reads take over where the move into it would wait for ever.
    "splice,fd=3,times=0,len=10",
    "splice,fd=3,after=3,times=0,len=1000",
};

struct Copy_case {
    const char *what;
    std::vector<std::string> args;
    std::string out;
};

std::vector<Copy_case> copy_cases() {
    const std::size_t line_2 = big_data.find('\n') + 1;
    const std::size_t last_50000 = big_data.find("line 70001\n");
    return {
        {"from the first byte", {"-c", "+1", "big"}, big_data},
        {"from the second line", {"-n", "+2", "big"}, big_data.substr(line_2)},
        {"from an unaligned byte", {"-c", "+4097", "big"}, big_data.substr(4096)},
        {"the last bytes", {"-c", "1000000", "big"}, last_bytes(big_data, 1000000)},
        {"the last lines", {"-n", "50001", "big"}, big_data.substr(last_50000)},
        {"headers between long copies",
         {"-c", "+1", "big", "small", "big"},
         "==> big <==\n" + big_data + "\n==> small <==\nsmall\n\n==> big <==\n" + big_data},
    };
}

class LongCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("big", big_data);
        dir_.write("small", "small\n");
    }
    Temp_dir dir_;
};

TEST_F(LongCopy, CopiesAreExactWhetherOrNotTheKernelMovesThem) {
    for (const char *faults : refusals) {
        for (const Copy_case &c : copy_cases()) {
            for (bool to_file : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << (to_file ? ", to a file" : ", to a pipe") << " ["
                             << faults << "]");
                Run_options o = in_dir(dir_, c.args);
                o.faults = faults;
                const std::string out_path = dir_ / "out";
                if (to_file)
                    o.out = Stdout::to_file(out_path);
                Result r = run(o);
                const std::string out = to_file ? read_file(out_path) : r.out;
                EXPECT_EQ(out.size(), c.out.size());
                EXPECT_TRUE(out == c.out) << "output differs";
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.status, 0);
            }
        }
    }
}

// What was copied before a read failed stays written, the message follows it, and the run ends.
TEST_F(LongCopy, ReadErrorInTheMiddleOfALongCopy) {
    // Refused transfers leave the copy to reads of 1, 2, 4, 8 and 16 KiB before the one that
    // fails.
    Run_options o = in_dir(dir_, {"-c", "+1", "big", "small"});
    o.faults = "copy_file_range,times=0,errno=EXDEV;sendfile,times=0,errno=EINVAL;"
               "read,fd=3,after=5";
    o.stderr_to_stdout = true;
    Result r = run(o);
    EXPECT_TRUE(r.out == "==> big <==\n" + big_data.substr(0, 31 * 1024) +
                             "vorn: error reading 'big': Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(LongCopy, WriteCutShortInTheMiddleOfALongCopy) {
    const unsigned long limit = 200000;
    struct Row {
        std::vector<std::string> args;
        std::size_t from;
    } rows[] = {
        {{"-c", "+1", "big"}, 0},
        {{"-c", "+4097", "big"}, 4096},
        // The output's pages cannot line up with the input's.
        {{"-n", "+2", "big"}, big_data.find('\n') + 1},
    };
    for (const char *faults : refusals) {
        for (const Row &row : rows) {
            SCOPED_TRACE(::testing::Message()
                         << row.args[0] << " " << row.args[1] << " [" << faults << "]");
            const std::string out_path = dir_ / "out";
            // The limit cuts standard output short in the middle of a write, which reports it.
            Run_options o = in_dir(dir_, row.args);
            o.faults = faults;
            o.file_size_limit = limit;
            o.out = Stdout::to_file(out_path);
            Result r = run(o);
            ASSERT_FALSE(r.timed_out);
            EXPECT_TRUE(read_file(out_path) == big_data.substr(row.from, limit));
            // The exit check may report the lost output once more; the first line is the cause.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "vorn: write error: File too large\n");
            EXPECT_EQ(r.status, 1);
        }
    }
}

// Following goes on from exactly where the first output's copy stopped.
TEST_F(LongCopy, FollowingContinuesWhereTheCopyEnded) {
    for (const Copy_case &c : copy_cases()) {
        if (c.args.size() != 3)
            continue;
        for (const char *faults : {refusals[0], refusals[2]}) {
            SCOPED_TRACE(::testing::Message() << c.what << " [" << faults << "]");
            dir_.write("big", big_data);
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), {"-f", "-s", "0.05"});
            Run_options o = in_dir(dir_, args);
            o.faults = faults;
            Process p(o);
            ASSERT_TRUE(p.wait_for_out_size(c.out.size(), 10s)) << p.out().size() << " bytes";
            dir_.append("big", "\nappended\n");
            const std::string want = c.out + "\nappended\n";
            EXPECT_TRUE(p.wait_for_out_size(want.size(), 10s));
            p.drain_for(100ms);
            Result r = p.stop();
            EXPECT_EQ(r.out.size(), want.size());
            EXPECT_TRUE(r.out == want) << "output differs";
        }
    }
}

// Waits until the file at path holds at least n bytes; false at the deadline.
bool wait_for_file_size(const std::string &path, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= n)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Following into a file, where the appended data and the output stand at different places within
// their pages: the copy of a long append, whose pieces come short (as from a file that grows in
// small appends while it is copied), fills the pipe of its own with little data and goes on with
// reads instead of waiting on the pipe for ever.
TEST_F(LongCopy, FollowingIntoAFileWhileThePiecesComeShort) {
    const std::string appended = numbered_lines(1, 30000);
    for (const char *faults : {"splice,fd=3,times=0,len=10", "splice,fd=3,times=0,len=100"}) {
        SCOPED_TRACE(faults);
        dir_.write("big", big_data);
        const std::string out_path = dir_ / "out";
        Run_options o = in_dir(dir_, {"-f", "-s", "0.05", "-n", "1", "big"});
        o.faults = faults;
        o.out = Stdout::to_file(out_path);
        Process p(o);
        const std::string first = "no newline at the end";
        ASSERT_TRUE(wait_for_file_size(out_path, first.size(), 10s));
        dir_.append("big", appended);
        const std::string want = first + appended;
        EXPECT_TRUE(wait_for_file_size(out_path, want.size(), 10s))
            << "the copy stopped at " << read_file(out_path).size() << " bytes";
        const std::vector<Fault_count> counts = p.faults();
        Result r = p.stop();
        const std::string out = read_file(out_path);
        EXPECT_EQ(out.size(), want.size());
        EXPECT_TRUE(out == want) << "output differs";
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_GE(counts[0].failed, 1u) << "no piece was cut short";
    }
}

// A long pipe whose pages the kernel stops moving, at once or part of the way through, is read
// instead, and the last lines and bytes are still exactly those of the data.
TEST(LongPipe, PassingOverThatTheKernelRefusesLeavesTheRestToTheReads) {
    std::string data;
    for (int first = 1; data.size() < 24 * 1024 * 1024; first += 100000)
        data += numbered_lines(first, first + 99999);
    const struct {
        const char *rule;
        bool lines_only; // the copy that counts a sample's lines
    } faults[] = {
        {"splice,fd=0,errno=EINVAL", false},
        {"splice,fd=0,after=40,errno=EIO", false},
        {"splice,fd=0,after=40,times=0,errno=EIO", false},
        // Refusals without progress, for good.
        {"splice,fd=0,after=1,times=0,errno=EINTR", false},
        {"splice,fd=0,after=40,times=0,errno=EAGAIN", false},
        {"tee,times=0,errno=EINTR", true},
        // A sample copied only in part is counted as far as it goes.
        {"tee,times=0,len=100", true},
    };
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{std::string("-n"), "10"}, last_lines(data, 10)},
        {{std::string("-c1000")}, last_bytes(data, 1000)},
    };
    for (const auto &[rule, lines_only] : faults) {
        for (const Row &row : rows) {
            if (lines_only && row.args[0] != "-n")
                continue;
            SCOPED_TRACE(::testing::Message() << row.args[0] << " [" << rule << "]");
            Run_options o;
            o.args = row.args;
            o.in = Stdin::from_bytes(data);
            o.faults = rule;
            Result r = run(o);
            EXPECT_TRUE(r.out == row.out) << "output differs";
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            ASSERT_EQ(r.faults.size(), 1u);
            EXPECT_GE(r.faults[0].failed, 1u) << "the refusal never came";
        }
    }
}

// A writer that fills the pipe from a file with sendfile shares those pages with its reader
// until they are read, and may change the file once the pipe is empty. Counts beyond the
// pass-over's reach (more than 3 MiB of bytes, lines too long for a sample) are read as they
// come, so the change never shows; within that reach the manual states that it can.
TEST(LongPipe, BeyondThePassOversReachAWritersLaterChangeNeverShows) {
    Temp_dir dir;
    const std::string data(6 * 1024 * 1024, 'A');
    for (const char *count : {"-c5M", "-n1"}) {
        SCOPED_TRACE(count);
        const std::string file = dir.write("F", data);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        Fd read_end(ends[0]);
        Fd write_end(ends[1]);
        Run_options o;
        o.args = {count};
        o.in = Stdin::from_fd(read_end.get());
        Process p(o);
        read_end.reset();
        Fd in(open(file.c_str(), O_RDWR | O_CLOEXEC));
        off_t offset = 0;
        while (offset < static_cast<off_t>(data.size()))
            ASSERT_GT(sendfile(write_end.get(), in.get(), &offset, data.size() - offset), 0)
                << std::strerror(errno);
        // Once the pipe is empty, every byte has left it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int queued = -1;
        while (ioctl(write_end.get(), FIONREAD, &queued) == 0 && queued > 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(queued, 0) << "vorn did not take the input";
        const std::string changed(data.size(), 'Z');
        ASSERT_EQ(pwrite(in.get(), changed.data(), changed.size(), 0),
                  static_cast<ssize_t>(changed.size()));
        write_end.reset();
        const Result r = p.wait(10s);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        const std::size_t want = count[1] == 'c' ? 5 * 1024 * 1024 : data.size();
        EXPECT_EQ(r.out.size(), want);
        EXPECT_EQ(r.out.find('Z'), std::string::npos) << "the change shows";
    }
}

} // namespace
} // namespace vt
