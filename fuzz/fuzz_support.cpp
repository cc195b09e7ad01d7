/*
 * Catches calls to exit and captures what code under test writes to standard output and standard
 * error, for use by fuzz targets. A Capture points descriptor 1 at a reused memory file or a fresh
 * pipe and swaps the stderr stream; finish undoes both and moves the text into out_ and err_. The
 * saved descriptor, the memory file and the exit trap are process-wide statics, so captures must
 * not overlap. System call failures while capturing mostly end in fail, which aborts.
 */
#include "fuzz/fuzz_support.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/progname.hpp"

// With --wrap=exit the linker binds this name to the C library's own exit.
extern "C" [[noreturn]] void __real_exit(int status);

// The linker sends every call of exit here (-Wl,--wrap=exit); libFuzzer's own exits pass on.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    fz::Exit_trap &t = fz::exit_trap();
    if (!t.armed)
        __real_exit(status);
    // Disarmed before the jump, so that a later exit outside a trapped call ends the process. The
    // status travels in the trap because setjmp must return non-zero here even for exit(0).
    t.armed = false;
    t.status = status;
    std::longjmp(t.env, 1);
}

namespace fz {

namespace {

int out_file() {
    static const int fd = memfd_create("vorn-fuzz-stdout", MFD_CLOEXEC);
    if (fd < 0)
        fail(std::string("memfd_create: ") + std::strerror(errno));
    return fd;
}

int saved_stdout() {
    // The duplicate is made on the first call only, so that call must come while descriptor 1 is
    // still the original; the constructor sees to it before its dup2. The copy gets a number of 10
    // or above.
    static const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    if (fd < 0)
        fail(std::string("dup of standard output: ") + std::strerror(errno));
    return fd;
}

std::string take_contents(int fd) {
    std::string s;
    char buf[65536];
    off_t pos = 0;
    for (;;) {
        // Reads at its own position, because the shared file offset stands wherever the captured
        // writes left it.
        ssize_t n = pread(fd, buf, sizeof buf, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        s.append(buf, static_cast<std::size_t>(n));
        pos += n;
    }
    // Descriptor 1 shares this file's offset, so the next capture starts at 0 too.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        fail(std::string("resetting the capture file: ") + std::strerror(errno));
    return s;
}

} // namespace

Exit_trap &exit_trap() {
    static Exit_trap t;
    return t;
}

Capture::Capture(Output output) : output_(output) {
    const int saved = saved_stdout();
    static_cast<void>(saved);
    // Text buffered before the capture goes to the old descriptor rather than into the captured
    // output.
    std::fflush(stdout);
    int target = out_file();
    if (output == Output::pipe || output == Output::full_pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail(std::string("pipe2: ") + std::strerror(errno));
        pipe_read_ = fds[0];
        target = fds[1];
        if (output == Output::full_pipe &&
            (fcntl(target, F_SETPIPE_SZ, 4096) < 0 ||
             fcntl(target, F_SETFL, fcntl(target, F_GETFL) | O_NONBLOCK) != 0))
            fail(std::string("making the pipe small and non-blocking: ") + std::strerror(errno));
        // Drains the pipe while the captured code runs, since a blocking writer would otherwise
        // stall once the pipe filled. Until finish has joined the thread, piped_ belongs to it.
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = read(pipe_read_, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                piped_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    if (dup2(target, STDOUT_FILENO) < 0)
        fail(std::string("dup2: ") + std::strerror(errno));
    // The memory file stays open for later captures, but a pipe's extra write end must go, or the
    // reader would never see the end and the join in finish would hang.
    if (target != out_file())
        close(target);
    // The flag belongs to the open file, which the capture file shares: it is taken back below.
    if (output == Output::appended_file &&
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_APPEND) != 0)
        fail(std::string("append mode: ") + std::strerror(errno));
    err_stream_ = open_memstream(&err_buffer_, &err_size_);
    if (err_stream_ == nullptr)
        fail(std::string("open_memstream: ") + std::strerror(errno));
    saved_stderr_ = stderr;
    stderr = err_stream_;
    active_ = true;
}

Capture::~Capture() {
    finish();
}

void Capture::finish() {
    // Makes a second call do nothing, so the destructor may follow an explicit finish.
    if (!active_)
        return;
    active_ = false;
    // Flushed while descriptor 1 is still the capture target, so buffered text is counted in; a
    // write error met there is then cleared so that it does not carry over to the next capture.
    std::fflush(stdout);
    std::clearerr(stdout);
    if (output_ == Output::appended_file &&
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_APPEND) != 0)
        fail(std::string("leaving append mode: ") + std::strerror(errno));
    // For a pipe this closes the last write end: the reader sees the end.
    if (dup2(saved_stdout(), STDOUT_FILENO) < 0)
        fail(std::string("dup2: ") + std::strerror(errno));
    if (reader_.joinable()) {
        reader_.join();
        close(pipe_read_);
        pipe_read_ = -1;
        out_ = std::move(piped_);
        piped_.clear();
    } else {
        out_ = take_contents(out_file());
    }

    stderr = saved_stderr_;
    // Closing brings err_buffer_ and err_size_ up to date, so the copy comes after it; the buffer
    // is then ours to free.
    std::fclose(err_stream_);
    err_.assign(err_buffer_, err_size_);
    std::free(err_buffer_);
    err_buffer_ = nullptr;
    err_stream_ = nullptr;
}

void set_run_settings(const Run_settings &s) {
    writable_settings() = s;
}

void init() {
    set_program_name("vorn");
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "C");
    make_stdout_wait();
}

std::string visible(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string v;
    for (char ch : s) {
        // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xe2 picks hex[14]
        // and hex[2] and becomes \xe2. A backslash is escaped too, as \x5c, which keeps it
        // distinct from an escape.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            v += ch;
        } else {
            v += "\\x";
            v += hex[c >> 4];
            v += hex[c & 15];
        }
    }
    return v;
}

void fail(const std::string &what) {
    // Descriptor 2 itself: the stream may be the one swapped in by a capture.
    dprintf(STDERR_FILENO, "\n==== vorn fuzz finding: %s\n", what.c_str());
    std::abort();
}

} // namespace fz

// Every target starts the same way.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::init();
    return 0;
}
