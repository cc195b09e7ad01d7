// Skipping the first lines or bytes of an input by reading them, for output that starts at a
// given line or byte. The part of the last block read that follows the skipped units is written
// at once, so that the caller's copy of the rest starts at the descriptor's offset.
// Results: 0 the skip is complete, -1 the input ended first (nothing written), 1 a read failed.
#include <cerrno>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/vorn.hpp"

namespace {

void report_read_error(const char *pretty_filename) {
    const int read_errno = errno;
    error(0, read_errno, _("error reading %s"), quote(pretty_filename));
}

} // namespace

int start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                std::uintmax_t *read_pos) {
    if (n_lines == 0)
        return 0;

    char buffer[BUFSIZE];
    for (;;) {
        const std::size_t bytes_read = safe_read(fd, buffer, BUFSIZE);
        if (bytes_read == 0)
            return -1;
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return 1;
        }

        const char *const buffer_end = buffer + bytes_read;
        *read_pos += bytes_read;

        // Only newline bytes count: a final line without one is never a skipped line.
        const char *p = buffer;
        while (const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(buffer_end - p))) {
            p = static_cast<const char *>(nl) + 1;
            if (--n_lines == 0) {
                if (p < buffer_end)
                    xwrite_stdout(p, static_cast<std::size_t>(buffer_end - p));
                return 0;
            }
        }
    }
}

int start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    char buffer[BUFSIZE];
    while (n_bytes > 0) {
        const std::size_t bytes_read = safe_read(fd, buffer, BUFSIZE);
        if (bytes_read == 0)
            return -1;
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return 1;
        }
        *read_pos += bytes_read;
        if (bytes_read <= n_bytes) {
            n_bytes -= bytes_read;
        } else {
            const std::size_t n_skip = static_cast<std::size_t>(n_bytes);
            xwrite_stdout(&buffer[n_skip], bytes_read - n_skip);
            break;
        }
    }
    return 0;
}
