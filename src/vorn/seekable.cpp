// The last lines or bytes of an input, chosen by how it can be read: from a starting unit, by
// seeking in a regular file (lines by reading 1024-byte blocks backwards from the end, bytes by
// one seek), or else as a stream. The read position comes back as an absolute offset on the two
// seeking paths and as the number of bytes consumed on the others. Also the copy of the rest of
// a descriptor to standard output, and a seek whose failure ends the run.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/vorn.hpp"

namespace {

constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max();

void report_read_error(const char *pretty_filename) {
    const int read_errno = errno;
    error(0, read_errno, _("error reading %s"), quote(pretty_filename));
}

} // namespace

off_t xlseek(int fd, off_t offset, int whence, const char *filename) {
    const off_t new_offset = lseek(fd, offset, whence);
    if (0 <= new_offset)
        return new_offset;

    const int seek_errno = errno;
    char buf[OFFTOSTR_BUFSIZE];
    const char *s = offtostr(offset, buf);
    switch (whence) {
    case SEEK_SET:
        error(0, seek_errno, _("%s: cannot seek to offset %s"), filename, s);
        break;
    case SEEK_CUR:
        error(0, seek_errno, _("%s: cannot seek to relative offset %s"), filename, s);
        break;
    case SEEK_END:
        error(0, seek_errno, _("%s: cannot seek to end-relative offset %s"), filename, s);
        break;
    default:
        std::abort();
    }
    std::exit(EXIT_FAILURE);
}

namespace {

// The copy behind dump_remainder. With wait_for_input, a descriptor that has nothing ready now
// is waited on instead of being taken as finished.
std::uintmax_t copy_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              bool wait_for_input) {
    char buffer[BUFSIZE];
    std::uintmax_t n_written = 0;
    std::uintmax_t n_remaining = n_bytes;

    for (;;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(n_remaining, BUFSIZE));
        const std::size_t bytes_read = safe_read(fd, buffer, n);
        if (bytes_read == SAFE_READ_ERROR) {
            // A non-blocking descriptor that has nothing more for now is not an error.
            if (errno != EAGAIN) {
                const int read_errno = errno;
                error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(pretty_filename));
            }
            if (!wait_for_input)
                break;
            pollfd ready = {fd, POLLIN, 0};
            (void)poll(&ready, 1, -1);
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

// The status that decides how an input is read; a failure is reported and fails this file only.
bool stat_input(const char *pretty_filename, int fd, struct stat *stats) {
    if (fstat(fd, stats) == 0)
        return true;
    const int fstat_errno = errno;
    error(0, fstat_errno, _("cannot fstat %s"), quote(pretty_filename));
    return false;
}

// The rest of an input in its first output. Standard input may have been left non-blocking by
// the invoking process; stopping at its first pause would drop the rest of the data unnoticed.
std::uintmax_t copy_to_end(const char *pretty_filename, int fd) {
    return copy_remainder(pretty_filename, fd, DUMP_TO_END, true);
}

} // namespace

std::uintmax_t dump_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes) {
    return copy_remainder(pretty_filename, fd, n_bytes, false);
}

bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines, off_t start_pos,
                off_t end_pos, std::uintmax_t *read_pos) {
    if (n_lines == 0)
        return true;

    char buffer[BUFSIZE];
    off_t pos = end_pos;

    // The short block is the last one, so that every other block starts at start_pos plus a
    // multiple of BUFSIZE.
    std::size_t bytes_read = static_cast<std::size_t>(end_pos - start_pos) % BUFSIZE;
    if (bytes_read == 0)
        bytes_read = BUFSIZE;
    pos -= static_cast<off_t>(bytes_read);
    xlseek(fd, pos, SEEK_SET, pretty_filename);
    bytes_read = safe_read(fd, buffer, bytes_read);
    if (bytes_read == SAFE_READ_ERROR) {
        report_read_error(pretty_filename);
        return false;
    }
    *read_pos = static_cast<std::uintmax_t>(pos) + bytes_read;

    // A final line without a newline is one of the lines to write.
    if (bytes_read > 0 && buffer[bytes_read - 1] != '\n')
        n_lines--;

    for (;;) {
        std::size_t n = bytes_read;
        while (n > 0) {
            const void *nl = memrchr(buffer, '\n', n);
            if (nl == nullptr)
                break;
            n = static_cast<std::size_t>(static_cast<const char *>(nl) - buffer);
            if (n_lines == 0) {
                xwrite_stdout(buffer + n + 1, bytes_read - (n + 1));
                *read_pos += dump_remainder(
                    pretty_filename, fd,
                    static_cast<std::uintmax_t>(end_pos - (pos + static_cast<off_t>(bytes_read))));
                return true;
            }
            n_lines--;
        }

        if (pos == start_pos) {
            // The range holds no more lines than were asked for.
            xlseek(fd, start_pos, SEEK_SET, pretty_filename);
            *read_pos = static_cast<std::uintmax_t>(start_pos) +
                        dump_remainder(pretty_filename, fd, static_cast<std::uintmax_t>(end_pos));
            return true;
        }

        pos -= static_cast<off_t>(BUFSIZE);
        xlseek(fd, pos, SEEK_SET, pretty_filename);
        bytes_read = safe_read(fd, buffer, BUFSIZE);
        if (bytes_read == SAFE_READ_ERROR) {
            report_read_error(pretty_filename);
            return false;
        }
        *read_pos = static_cast<std::uintmax_t>(pos) + bytes_read;
        // The file has shrunk under us.
        if (bytes_read == 0)
            return true;
    }
}

bool vorn_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                std::uintmax_t *read_pos) {
    struct stat stats;
    if (!stat_input(pretty_filename, fd, &stats))
        return false;

    if (settings.from_start) {
        const int t = start_lines(pretty_filename, fd, n_lines, read_pos);
        if (t != 0)
            return t < 0;
        *read_pos += copy_to_end(pretty_filename, fd);
        return true;
    }

    // A regular file whose offset is at or past its end, or that reports no size although it
    // yields data, is read as a stream from where it stands.
    off_t start_pos = -1;
    off_t end_pos = -1;
    if (!settings.presume_input_pipe && S_ISREG(stats.st_mode) &&
        (start_pos = lseek(fd, 0, SEEK_CUR)) != -1 &&
        start_pos < (end_pos = lseek(fd, 0, SEEK_END))) {
        *read_pos = static_cast<std::uintmax_t>(end_pos);
        return file_lines(pretty_filename, fd, n_lines, start_pos, end_pos, read_pos);
    }

    // The SEEK_END above may have moved the offset.
    if (start_pos != -1)
        xlseek(fd, start_pos, SEEK_SET, pretty_filename);
    return pipe_lines(pretty_filename, fd, n_lines, read_pos);
}

bool vorn_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    struct stat stats;
    if (!stat_input(pretty_filename, fd, &stats))
        return false;

    const bool seekable = !settings.presume_input_pipe && S_ISREG(stats.st_mode) &&
                          n_bytes <= static_cast<std::uintmax_t>(OFF_T_MAX);

    if (settings.from_start) {
        if (seekable) {
            // May go past the end of the file; following then sees a truncation.
            xlseek(fd, static_cast<off_t>(n_bytes), SEEK_CUR, pretty_filename);
            *read_pos += n_bytes;
        } else {
            const int t = start_bytes(pretty_filename, fd, n_bytes, read_pos);
            if (t != 0)
                return t < 0;
        }
        *read_pos += copy_to_end(pretty_filename, fd);
        return true;
    }

    // A regular file that reports no size may still yield data (kernel files): its end offset
    // says nothing, and some of them refuse the seek to it. Read it as a stream.
    if (!seekable || stats.st_size == 0)
        return pipe_bytes(pretty_filename, fd, n_bytes, read_pos);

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
    *read_pos += dump_remainder(pretty_filename, fd, n_bytes);
    return true;
}
