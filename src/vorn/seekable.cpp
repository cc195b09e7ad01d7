// The last part of a regular file by seeking: lines by reading blocks backwards from the end,
// so that the work depends on the length of what is written and not on the size of the file;
// bytes by one seek.
#include "src/vorn/seekable.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lib/safe-read.hpp"
#include "src/vorn/output.hpp"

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

void file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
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
    *read_pos += dump_remainder(pretty_filename, fd, n_bytes);
}
