// Skipping the first lines or bytes of an input. The blocks read start at BUFSIZE, so that a
// short skip leaves nearly all of the input to the copy (which the kernel may move without a pass
// through this buffer), and double up to SKIP_BUFSIZE, so that a long skip costs few reads.
#include "src/vorn/start.hpp"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/count-newlines.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/write.hpp"

namespace {

constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max();

// The largest block of a skip. Measured on a page-cached 1 GiB file skipped whole against 128 to
// 512 KiB: 9% less processor time than 128 KiB (fewer calls and page lookups per byte read);
// counting the newlines costs the same.
constexpr std::size_t SKIP_BUFSIZE = std::size_t{1024} * 1024;

// One buffer for both routines, which never nest.
char buffer[SKIP_BUFSIZE];

std::size_t grown(std::size_t block) {
    return std::min(2 * block, SKIP_BUFSIZE);
}

// One block of a skip into buffer, counted in the read position: its size, or 0 with *ended
// saying how the skip ends (the input ended, or the read failed and has been reported).
std::size_t read_skip_block(const char *pretty_filename, int fd, std::size_t block,
                            std::uintmax_t *read_pos, Skip_result *ended) {
    const std::size_t bytes_read = first_output_read(fd, buffer, block);
    if (bytes_read == 0) {
        *ended = Skip_result::input_ended;
        return 0;
    }
    if (bytes_read == SAFE_READ_ERROR) {
        report_read_error(pretty_filename);
        *ended = Skip_result::read_failed;
        return 0;
    }
    *read_pos += bytes_read;
    return bytes_read;
}

} // namespace

Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                        std::uintmax_t *read_pos) {
    if (n_lines == 0)
        return Skip_result::complete;

    for (std::size_t block = BUFSIZE;; block = grown(block)) {
        Skip_result ended;
        const std::size_t bytes_read =
            read_skip_block(pretty_filename, fd, block, read_pos, &ended);
        if (bytes_read == 0)
            return ended;
        const char *const buffer_end = buffer + bytes_read;

        // Only newline bytes count: a final line without one is never a skipped line. A block
        // that ends before the last line to skip is counted whole, without a search per line.
        const std::size_t n_newlines = count_newlines(buffer, bytes_read);
        if (n_newlines < n_lines) {
            n_lines -= n_newlines;
            continue;
        }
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
        Skip_result ended;
        const std::size_t bytes_read =
            read_skip_block(pretty_filename, fd, block, read_pos, &ended);
        if (bytes_read == 0)
            return ended;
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

Skip_result start_bytes_by_seeking(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                                   const struct stat &stats, std::uintmax_t *read_pos) {
    assert(n_bytes <= static_cast<std::uintmax_t>(OFF_T_MAX) && S_ISREG(stats.st_mode));
    const off_t offset = static_cast<off_t>(n_bytes);
    const off_t target = lseek(fd, offset, SEEK_CUR);
    if (target >= 0) {
        *read_pos = static_cast<std::uintmax_t>(target);
        // A file system that takes a target next to the largest offset refuses every read from
        // there; such a start, like any past the reported end, leaves nothing to write. A file
        // that reports no size (a kernel file) is read from its target as usual.
        const off_t unreadable_from = OFF_T_MAX - static_cast<off_t>(COPY_BUFSIZE);
        const bool data_follows =
            stats.st_size > 0 ? target < stats.st_size : target < unreadable_from;
        return data_follows ? Skip_result::complete : Skip_result::input_ended;
    }

    // A file system refuses a target beyond the largest offset it supports; one past the end
    // is a start that leaves nothing to write. A failed seek leaves the offset where it was.
    const int seek_errno = errno;
    if (seek_errno == EINVAL || seek_errno == EFBIG || seek_errno == EOVERFLOW) {
        const off_t current_pos = lseek(fd, 0, SEEK_CUR);
        if (0 <= current_pos &&
            (stats.st_size <= current_pos ||
             static_cast<std::uintmax_t>(stats.st_size - current_pos) < n_bytes)) {
            // Where a taken seek leaves a reader that shares the offset: with nothing to read.
            xlseek(fd, 0, SEEK_END, pretty_filename);
            *read_pos = offset < OFF_T_MAX - current_pos
                            ? static_cast<std::uintmax_t>(current_pos + offset)
                            : static_cast<std::uintmax_t>(OFF_T_MAX);
            return Skip_result::input_ended;
        }
    }
    // The message of xlseek for this seek; repeating the seek through it could succeed where
    // the first one failed, and hide the failure.
    char buf[OFFTOSTR_BUFSIZE];
    error(0, seek_errno, _("%s: cannot seek to relative offset %s"),
          quote_if_unsafe(pretty_filename), offtostr(offset, buf));
    std::exit(EXIT_FAILURE);
}
