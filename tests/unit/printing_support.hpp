// What the tests of the printing stages share: a fixture that gives every test default run
// settings, the C locale, the program name and a temporary directory; descriptors on files,
// pipes and sockets that deliver a chosen input in reads or writes of chosen sizes or fail
// after it; sample lines; and capture of standard output and error.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/progname.hpp"
#include "src/vorn/vorn.hpp"
#include "tests/support/io.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {

constexpr std::uintmax_t OFF_MAX = static_cast<std::uintmax_t>(std::numeric_limits<off_t>::max());

// The exact standard error of a death test, where a plain string would be a regular expression.
inline ::testing::Matcher<const std::string &> text_is(const std::string &s) {
    return ::testing::Matcher<const std::string &>(s);
}

// Runs every death test in a freshly started copy of the test binary, so that process-wide
// state (the header flag, descriptors, threads of earlier tests) starts as in a new run.
inline void use_fresh_process_for_death_tests() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

class Printing : public ::testing::Test {
  protected:
    void SetUp() override {
        writable_settings() = Run_settings{};
        output_state = Output_state{};
        set_program_name("vorn");
        // Quoting of names in the expected messages assumes the plain apostrophes of C.
        std::setlocale(LC_ALL, "C");
        use_fresh_process_for_death_tests();
    }
    void TearDown() override {
        writable_settings() = Run_settings{};
        output_state = Output_state{};
    }

    Temp_dir dir;
};

// Works in dir for the length of a scope, so that messages show short relative names.
struct Cwd_swap {
    int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    explicit Cwd_swap(const std::string &dir) { EXPECT_EQ(chdir(dir.c_str()), 0); }
    Cwd_swap(const Cwd_swap &) = delete;
    Cwd_swap &operator=(const Cwd_swap &) = delete;
    ~Cwd_swap() {
        EXPECT_EQ(fchdir(saved), 0);
        close(saved);
    }
};

// A read-only descriptor on path, positioned at offset.
inline int open_at(const std::string &path, off_t offset = 0, int flags = O_RDONLY) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd >= 0 && offset != 0) {
        EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    }
    return fd;
}

inline off_t offset_of(int fd) {
    return lseek(fd, 0, SEEK_CUR);
}

// The reading end of a pipe that already holds all of data (which must fit the pipe) and whose
// writing end is closed, or left open when keep_writer is given.
inline int pipe_holding(const std::string &data, Fd *keep_writer = nullptr) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return -1;
    }
    EXPECT_TRUE(write_all(p[1], data));
    if (keep_writer != nullptr)
        keep_writer->fd = p[1];
    else
        close(p[1]);
    return p[0];
}

// A descriptor number that is not open, far above any that the test or the capture of its output
// opens meanwhile.
inline int unopened_fd() {
    Fd spare(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int d = fcntl(spare.get(), F_DUPFD_CLOEXEC, 900);
    EXPECT_GE(d, 900) << std::strerror(errno);
    if (d >= 0) {
        EXPECT_EQ(close(d), 0);
    }
    return d;
}

// A stream socket that yields data and then, because its peer went away without reading what
// it was sent, the error ECONNRESET.
inline int socket_failing_after(const std::string &data) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return -1;
    }
    EXPECT_TRUE(write_all(sv[0], "unread"));
    EXPECT_TRUE(write_all(sv[1], data));
    close(sv[1]);
    return sv[0];
}

// data through a pipe of the usual size, written in pieces of at most piece bytes by a thread
// of its own; the write end closes after the last piece, or when the reader closes its end. In
// packets, every piece stays a buffer of its own in the pipe, however far the writer is ahead.
class Pipe_feed {
  public:
    Pipe_feed(std::string data, std::size_t piece, bool packets = false) : data_(std::move(data)) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | (packets ? O_DIRECT : 0)) != 0) {
            ADD_FAILURE() << errno_text("pipe2");
            return;
        }
        read_end_.fd = ends[0];
        const int write_end = ends[1];
        writer_ = std::thread([this, write_end, piece] {
            // A reader that gave up early makes the write fail instead of ending the tests.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            for (std::size_t i = 0; i < data_.size();) {
                const ssize_t n =
                    write(write_end, data_.data() + i, std::min(piece, data_.size() - i));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                i += static_cast<std::size_t>(n);
            }
            close(write_end);
        });
    }
    Pipe_feed(const Pipe_feed &) = delete;
    Pipe_feed &operator=(const Pipe_feed &) = delete;
    ~Pipe_feed() {
        read_end_.reset();
        if (writer_.joinable())
            writer_.join();
    }
    int fd() const { return read_end_.get(); }

  private:
    std::string data_;
    Fd read_end_;
    std::thread writer_;
};

// A stream whose reads return exactly the given chunks, one per read, then end of data: a
// sequenced-packet socket delivers one record per read, fed from a thread so that any amount
// of input fits. No chunk may be longer than the read that takes it asks for, or the rest of it
// is lost: the stream stage asks for BUFSIZE first and twice as much on each later read.
class Chunked_input {
  public:
    explicit Chunked_input(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            ADD_FAILURE() << "socketpair: " << std::strerror(errno);
            return;
        }
        read_end_.fd = sv[0];
        const int write_end = sv[1];
        writer_ = std::thread([this, write_end] {
            for (const std::string &c : chunks_)
                // A reader that gave up early makes the send fail instead of blocking.
                if (send(write_end, c.data(), c.size(), MSG_NOSIGNAL) < 0)
                    break;
            close(write_end);
        });
    }
    // Input of the given bytes in chunks of at most chunk_size.
    static std::vector<std::string> split(const std::string &data, std::size_t chunk_size) {
        std::vector<std::string> chunks;
        for (std::size_t i = 0; i < data.size(); i += chunk_size)
            chunks.push_back(data.substr(i, chunk_size));
        return chunks;
    }
    Chunked_input(const Chunked_input &) = delete;
    Chunked_input &operator=(const Chunked_input &) = delete;
    ~Chunked_input() {
        read_end_.reset();
        if (writer_.joinable())
            writer_.join();
    }
    int fd() const { return read_end_.get(); }

  private:
    std::vector<std::string> chunks_;
    Fd read_end_;
    std::thread writer_;
};

// A record as the driver makes it, except that every field vorn_file may set holds a value it
// would never choose, so that what it sets and what it leaves shows.
inline File_spec junk_record(const char *name) {
    File_spec f;
    std::memset(static_cast<void *>(&f), 0x5a, sizeof f);
    f.name = name;
    f.ignore = true;
    f.remote = true;
    f.vornable = false;
    return f;
}

// What one call of an output routine did.
struct Outcome {
    bool ok = false;
    std::string out;
    std::string err;
};

template <typename F> Outcome capture(F &&f) {
    Outcome o;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    o.ok = f();
    std::fflush(stdout);
    std::fflush(stderr);
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
}

// Joins lines[from..] (each already ending as it should).
inline std::string join(const std::vector<std::string> &lines, std::size_t from = 0) {
    std::string s;
    for (std::size_t i = from; i < lines.size(); i++)
        s += lines[i];
    return s;
}

// The last n of lines joined.
inline std::string last_of(const std::vector<std::string> &lines, std::size_t n) {
    return join(lines, n >= lines.size() ? 0 : lines.size() - n);
}

// Lines whose lengths cycle, rounds times, through short ones and ones around and beyond a block
// (BUFSIZE), so that wanted lines begin and end in every position relative to the blocks.
inline std::vector<std::string> mixed_lines(int rounds = 1) {
    const std::size_t lengths[] = {1, 30, 1100, 7, 2100, 64, 1023, 1024, 1025, 2, 300, 5};
    std::vector<std::string> lines;
    for (int round = 0; round < rounds; round++)
        for (std::size_t len : lengths) {
            std::string line(len - 1, static_cast<char>('a' + lines.size() % 26));
            lines.push_back(line + '\n');
        }
    return lines;
}

// Records opened on real files as the first output leaves them for following, closed at the end.
class Open_records : public Printing {
  protected:
    // Opens path for following and records it as the first output would have left it.
    File_spec open_record(const std::string &path, std::uintmax_t size_read) {
        names_.push_back(path);
        const int fd = open(names_.back().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        struct stat st;
        EXPECT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(lseek(fd, static_cast<off_t>(size_read), SEEK_SET),
                  static_cast<off_t>(size_read));
        File_spec f{};
        f.name = names_.back().c_str();
        f.vornable = true;
        record_open_fd(&f, fd, static_cast<off_t>(size_read), &st, Read_mode::nonblocking);
        return f;
    }
    void TearDown() override {
        for (int fd : to_close_)
            close(fd);
        Printing::TearDown();
    }
    void close_later(const File_spec &f) {
        if (f.fd > 2)
            to_close_.push_back(f.fd);
    }

  private:
    // Records point into these names, so they must not move.
    std::deque<std::string> names_;
    std::vector<int> to_close_;
};

} // namespace vt
