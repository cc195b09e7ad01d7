// Skipping the first lines or bytes of an input by reading them.
#include "src/vorn/start.hpp"

#include <cstring>

#include "lib/safe-read.hpp"
#include "src/vorn/output.hpp"

Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                        std::uintmax_t *read_pos) {
    if (n_lines == 0)
        return Skip_result::complete;

    char buffer[BUFSIZE];
    for (;;) {
        const std::size_t bytes_read = safe_read(fd, buffer, BUFSIZE);
        if (bytes_read == 0)
            return Skip_result::input_ended;
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return Skip_result::read_failed;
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
                return Skip_result::complete;
            }
        }
    }
}

Skip_result start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                        std::uintmax_t *read_pos) {
    char buffer[BUFSIZE];
    while (n_bytes > 0) {
        const std::size_t bytes_read = safe_read(fd, buffer, BUFSIZE);
        if (bytes_read == 0)
            return Skip_result::input_ended;
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return Skip_result::read_failed;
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
    return Skip_result::complete;
}
