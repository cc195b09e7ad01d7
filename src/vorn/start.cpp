// Skipping the first lines or bytes of an input by reading them. The blocks start at BUFSIZE, so
// that a short skip leaves nearly all of the input to the copy (which the kernel may move without
// a pass through this buffer), and double up to COPY_BUFSIZE, so that a long skip costs few reads.
#include "src/vorn/start.hpp"

#include <algorithm>
#include <cstring>

#include "lib/safe-read.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/write.hpp"

namespace {

// One buffer for both routines, which never nest.
char buffer[COPY_BUFSIZE];

std::size_t grown(std::size_t block) {
    return std::min(2 * block, COPY_BUFSIZE);
}

} // namespace

Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                        std::uintmax_t *read_pos) {
    if (n_lines == 0)
        return Skip_result::complete;

    for (std::size_t block = BUFSIZE;; block = grown(block)) {
        const std::size_t bytes_read = first_output_read(fd, buffer, block);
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
    for (std::size_t block = BUFSIZE; n_bytes > 0; block = grown(block)) {
        const std::size_t bytes_read = first_output_read(fd, buffer, block);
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
