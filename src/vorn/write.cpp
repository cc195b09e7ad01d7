// The write primitives. File data leaves through xwrite_stdout, which never returns after losing
// output and shares the standard output stream (and its buffering) with the headers.
#include "src/vorn/write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/wait-ready.hpp"
#include "lib/widen-pipe.hpp"
#include "src/vorn/label.hpp"
#include "src/vorn/settings.hpp"

void xwrite_stdout(const char *buffer, std::size_t n_bytes) {
    assert(buffer != nullptr || n_bytes == 0);
    if (settings.label_lines) {
        if (!write_labelled(buffer, n_bytes))
            write_failed();
        return;
    }
    // A short count means that part of the data was lost; that ends the run as surely as a
    // write that took nothing.
    if (n_bytes > 0 && std::fwrite(buffer, 1, n_bytes, stdout) < n_bytes)
        write_failed();
}

void write_failed() {
    write_error(errno);
}

void write_header(const char *pretty_filename) {
    // A failure here leaves the stream's error indicator set, which the exit handler reports.
    std::printf("%s==> %s <==\n", output_state.first_file ? "" : "\n", pretty_filename);
    output_state.first_file = false;
}

void announce_file(const char *pretty_filename) {
    if (settings.print_headers)
        write_header(pretty_filename);
    else if (settings.label_lines)
        label_from_here(pretty_filename);
}

std::size_t header_length(const char *pretty_filename) {
    return (output_state.first_file ? 0 : 1) + std::strlen("==>  <==\n") +
           std::strlen(pretty_filename);
}

void report_read_error(const char *pretty_filename) {
    const int read_errno = errno;
    error(0, read_errno, _("error reading %s"), quote(pretty_filename));
}

off_t xlseek(int fd, off_t offset, int whence, const char *filename) {
    assert(whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END);
    const off_t new_offset = lseek(fd, offset, whence);
    if (0 <= new_offset)
        return new_offset;

    const int seek_errno = errno;
    char buf[OFFTOSTR_BUFSIZE];
    const char *s = offtostr(offset, buf);
    switch (whence) {
    case SEEK_SET:
        error(0, seek_errno, _("%s: cannot seek to offset %s"), quote_if_unsafe(filename), s);
        break;
    case SEEK_CUR:
        error(0, seek_errno, _("%s: cannot seek to relative offset %s"), quote_if_unsafe(filename),
              s);
        break;
    case SEEK_END:
        error(0, seek_errno, _("%s: cannot seek to end-relative offset %s"),
              quote_if_unsafe(filename), s);
        break;
    default:
        std::abort();
    }
    std::exit(EXIT_FAILURE);
}

namespace {

// Repeats read_once, waiting with poll wherever the read would block.
template <typename Read> std::size_t waited_read(int fd, Read read_once) {
    for (;;) {
        const std::size_t n = read_once();
        if (n != SAFE_READ_ERROR || errno != EAGAIN)
            return n;
        if (!wait_until_ready(fd, POLLIN))
            return SAFE_READ_ERROR;
    }
}

// The write function of the standard output stream. The C library's own stream takes a write
// that would block for a failure, and what it then does with the bytes it holds is not to be
// relied on; this one waits and writes the rest, so that the stream sees only real failures.
// A short count tells the stream that the write failed, with errno set by the failed call.
ssize_t write_stream(void *, const char *buffer, std::size_t size) {
    const std::size_t done = write_waiting(STDOUT_FILENO, buffer, size);
    return done == 0 && size > 0 ? -1 : static_cast<ssize_t>(done);
}

int close_stdout_fd(void *) {
    return close(STDOUT_FILENO);
}

} // namespace

void make_stdout_wait() {
    cookie_io_functions_t io = {};
    io.write = write_stream;
    io.close = close_stdout_fd;
    std::FILE *stream = fopencookie(nullptr, "w", io);
    // Without memory for it the system's own stream serves.
    if (stream == nullptr)
        return;
    // Buffered as the system's own stream: a line at a time on a terminal, else in blocks.
    (void)setvbuf(stream, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = stream;
}

void widen_stdout() {
    // Measured with a writer followed at full speed into a pipe: with the usual 64 KiB every
    // write or kernel copy of a large block waited for the reader to make room, and the waits
    // cost vorn a quarter to two fifths of its processor time, with labels and without.
    widen_pipe(STDOUT_FILENO);
}

std::size_t first_output_read(int fd, void *buf, std::size_t count) {
    return waited_read(fd, [&] { return safe_read(fd, buf, count); });
}

std::size_t first_output_pread(int fd, void *buf, std::size_t count, off_t offset) {
    return waited_read(fd, [&] { return safe_pread(fd, buf, count, offset); });
}

Output_state output_state;
