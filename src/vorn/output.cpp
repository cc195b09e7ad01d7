// The output primitives. All file data leaves through xwrite_stdout, which never returns after
// losing output, and shares the standard output stream (and its buffering) with the headers.
#include "src/vorn/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/settings.hpp"

void xwrite_stdout(const char *buffer, std::size_t n_bytes) {
    // A short count means that part of the data was lost; that ends the run as surely as a
    // write that took nothing.
    if (n_bytes > 0 && std::fwrite(buffer, 1, n_bytes, stdout) < n_bytes) {
        write_error(errno);
    }
}

void write_header(const char *pretty_filename) {
    // A failure here leaves the stream's error indicator set, which the exit handler reports.
    std::printf("%s==> %s <==\n", output_state.first_file ? "" : "\n", pretty_filename);
    output_state.first_file = false;
}

void report_read_error(const char *pretty_filename) {
    const int read_errno = errno;
    error(0, read_errno, _("error reading %s"), quote(pretty_filename));
}

off_t xlseek(int fd, off_t offset, int whence, const char *filename) {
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

// Waits until fd has data or its writer has gone. Only an interruption is retried: a poll that
// keeps failing would otherwise turn the wait into a busy loop of reads.
void wait_for_input(const char *pretty_filename, int fd) {
    pollfd ready = {fd, POLLIN, 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            const int poll_errno = errno;
            error(EXIT_FAILURE, poll_errno, _("error reading %s"), quote(pretty_filename));
        }
    }
}

// The copy behind dump_remainder and copy_to_end. With wait, a descriptor that has nothing ready
// now is waited on instead of being taken as finished.
std::uintmax_t copy_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              bool wait) {
    char buffer[BUFSIZE];
    std::uintmax_t n_written = 0;
    std::uintmax_t n_remaining = n_bytes;

    for (;;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(n_remaining, BUFSIZE));
        const std::size_t bytes_read = safe_read(fd, buffer, n);
        if (bytes_read == SAFE_READ_ERROR) {
            if (errno != EAGAIN) {
                const int read_errno = errno;
                error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(pretty_filename));
            }
            // A non-blocking descriptor that has nothing more for now is not an error.
            if (!wait)
                break;
            wait_for_input(pretty_filename, fd);
            continue;
        }
        if (bytes_read == 0)
            break;
        xwrite_stdout(buffer, bytes_read);
        n_written += bytes_read;
        if (n_bytes != DUMP_TO_END) {
            n_remaining -= bytes_read;
            if (n_remaining == 0 || n_bytes == DUMP_ONE_READ)
                break;
        }
    }
    return n_written;
}

} // namespace

std::uintmax_t dump_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes) {
    return copy_remainder(pretty_filename, fd, n_bytes, false);
}

std::uintmax_t copy_to_end(const char *pretty_filename, int fd) {
    return copy_remainder(pretty_filename, fd, DUMP_TO_END, true);
}
