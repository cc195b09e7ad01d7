// The last part of a regular file by seeking: lines by reading blocks backwards from the end,
// so that the work depends on the length of what is written and not on the size of the file;
// bytes by one seek. A file that holds less than its reported size (kernel files that claim a
// page) is read as a stream from where the input began instead.
#include "src/vorn/seekable.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/read-ahead.hpp"
#include "src/vorn/stream.hpp"
#include "src/vorn/write.hpp"

namespace {

bool lines_as_stream(const char *pretty_filename, int fd, std::uintmax_t n_lines, off_t start_pos,
                     std::uintmax_t *read_pos) {
    xlseek(fd, start_pos, SEEK_SET, pretty_filename);
    *read_pos = static_cast<std::uintmax_t>(start_pos);
    return stream_lines(pretty_filename, fd, n_lines, read_pos);
}

// Writes the head bytes held in memory, which end at offset after_head, then copies at most
// n_after bytes from there; the read position comes back as the offset reached. Without a copy,
// fd's offset must be at after_head already.
void write_from_block(const char *pretty_filename, int fd, const char *head, std::size_t n_head,
                      off_t after_head, std::uintmax_t n_after, std::uintmax_t *read_pos) {
    *read_pos = static_cast<std::uintmax_t>(after_head);
    if (n_after > 0)
        xlseek(fd, after_head, SEEK_SET, pretty_filename);
    xwrite_stdout(head, n_head);
    if (n_after > 0)
        *read_pos += copy_bytes(pretty_filename, fd, n_after);
}

} // namespace

// Blocks aligned on start_pos are read backwards from end_pos, each at its own offset: the first
// of 1 to BUFSIZE bytes, then BUFSIZE, doubling up to COPY_BUFSIZE. Past the first block the
// ranges below the scan are read ahead (read-ahead.hpp), in a window that grows with what has
// been scanned, so that a short last part reads little that it does not need. The offset moves only
// once the lines are found, to copy what follows the block that holds their start. A block that
// holds less than the range promised makes the range a stream from start_pos.
bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines, off_t start_pos,
                off_t end_pos, std::uintmax_t *read_pos, const Read_ahead_limits &limits) {
    if (n_lines == 0) {
        *read_pos = static_cast<std::uintmax_t>(end_pos);
        return true;
    }
    const std::uintmax_t n_wanted = n_lines;

    // Blocks grow as the scan goes back, so that a long line costs about what reading it costs;
    // one buffer, since this routine never nests. They are read at their offsets, so that the
    // descriptor's offset stays at end_pos until the output begins.
    static char buffer[COPY_BUFSIZE];
    off_t pos = end_pos;

    // The short block is the last one, so that every other block starts at start_pos plus a
    // multiple of BUFSIZE.
    std::size_t block = static_cast<std::size_t>(end_pos - start_pos) % BUFSIZE;
    if (block == 0)
        block = BUFSIZE;
    std::size_t next_block = BUFSIZE;
    bool first_block = true;
    Scan_read_ahead read_ahead(fd, start_pos, end_pos, limits);

    for (;;) {
        pos -= static_cast<off_t>(block);
        read_ahead.before_read(pos);
        const std::size_t bytes_read = first_output_pread(fd, buffer, block, pos);
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return false;
        }
        // The size promised these bytes: the file holds less than it said (or has shrunk).
        if (bytes_read < block)
            return lines_as_stream(pretty_filename, fd, n_wanted, start_pos, read_pos);

        // A final line without a newline is one of the lines to write.
        if (first_block && buffer[bytes_read - 1] != '\n')
            n_lines--;
        first_block = false;

        // Where the lines to write begin in this block, if they do.
        std::size_t n = bytes_read;
        const off_t after_block = pos + static_cast<off_t>(bytes_read);
        while (n > 0) {
            const void *nl = memrchr(buffer, '\n', n);
            if (nl == nullptr)
                break;
            n = static_cast<std::size_t>(static_cast<const char *>(nl) - buffer);
            if (n_lines == 0) {
                write_from_block(pretty_filename, fd, buffer + n + 1, bytes_read - (n + 1),
                                 after_block, static_cast<std::uintmax_t>(end_pos - after_block),
                                 read_pos);
                return true;
            }
            n_lines--;
        }

        if (pos == start_pos) {
            // The range holds no more lines than were asked for. The copy from start_pos asks
            // for at most end_pos bytes, the end offset itself, as it always has.
            write_from_block(pretty_filename, fd, buffer, bytes_read, after_block,
                             static_cast<std::uintmax_t>(end_pos) - bytes_read, read_pos);
            return true;
        }

        block = static_cast<std::size_t>(
            std::min<off_t>(static_cast<off_t>(next_block), pos - start_pos));
        next_block = std::min(2 * next_block, COPY_BUFSIZE);
    }
}

// Two seeks that only report offsets, one that positions, then the copy; a first read that gets
// less than the size promised makes the rest a stream from the current offset.
bool file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    const off_t current_pos = xlseek(fd, 0, SEEK_CUR, pretty_filename);
    const off_t end_pos = xlseek(fd, 0, SEEK_END, pretty_filename);
    // The offset may lie beyond the end of the file.
    const off_t bytes_remaining = std::max<off_t>(end_pos - current_pos, 0);
    off_t new_pos;
    if (static_cast<std::uintmax_t>(bytes_remaining) <= n_bytes)
        new_pos = xlseek(fd, current_pos, SEEK_SET, pretty_filename);
    else
        new_pos = xlseek(fd, -static_cast<off_t>(n_bytes), SEEK_END, pretty_filename);
    *read_pos = static_cast<std::uintmax_t>(new_pos);

    // The first read shows whether the size told the truth, before anything is written.
    const std::uintmax_t promised = std::min(n_bytes, static_cast<std::uintmax_t>(bytes_remaining));
    if (promised > 0) {
        char buffer[BUFSIZE];
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uintmax_t>(promised, BUFSIZE));
        const std::size_t bytes_read = first_output_read(fd, buffer, want);
        if (bytes_read == SAFE_READ_ERROR) {
            const int read_errno = errno;
            error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(pretty_filename));
        }
        if (bytes_read < want) {
            xlseek(fd, current_pos, SEEK_SET, pretty_filename);
            *read_pos = static_cast<std::uintmax_t>(current_pos);
            return stream_bytes(pretty_filename, fd, n_bytes, read_pos);
        }
        xwrite_stdout(buffer, bytes_read);
        *read_pos += bytes_read;
        n_bytes -= bytes_read;
    }
    *read_pos += copy_bytes(pretty_filename, fd, n_bytes);
    return true;
}
