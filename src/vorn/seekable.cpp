// The last part of a regular file by seeking: lines by reading blocks backwards from the end,
// so that the work depends on the length of what is written and not on the size of the file;
// bytes by one seek. A file that holds less than its reported size (kernel files that claim a
// page) is read as a stream from where the input began instead.
#include "src/vorn/seekable.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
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
#include "src/vorn/stream.hpp"
#include "src/vorn/write.hpp"

namespace {

bool lines_as_stream(const char *pretty_filename, int fd, std::uintmax_t n_lines, off_t start_pos,
                     std::uintmax_t *read_pos) {
    xlseek(fd, start_pos, SEEK_SET, pretty_filename);
    *read_pos = static_cast<std::uintmax_t>(start_pos);
    return pipe_lines(pretty_filename, fd, n_lines, read_pos);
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

// The kernel reads an advised range from its low end up, and the scan needs its high end first:
// the range is asked for in pieces, the highest first. A piece is no larger than the read-ahead
// size devices have by default, since the kernel may read no more than that for one call.
constexpr off_t PREFETCH_PIECE = off_t{128} * 1024;

// Whether the byte at offset is in the page cache now (a read that may not wait for the disk);
// false where the system cannot tell.
bool cached(int fd, off_t offset) {
    char byte;
    iovec one = {&byte, 1};
    return preadv2(fd, &one, 1, offset, RWF_NOWAIT) == 1;
}

// Pages that advice brings in enter the page cache one by one, and each is then allocated,
// looked up, copied and released on its own: on a cold file that costs the scan several times
// what the reading costs. A transient mapping that asks for huge pages makes the kernel read the
// range in large folios instead, waiting for it. Done only where the range's first page is
// not cached while the page at known_cached, just read, is: where the mapping may not see the
// page cache (a file that is neither owned nor writable), the kernel shows every page as cached,
// and nothing is done. False when not done, so that the caller advises instead; the mapping is
// never touched.
bool read_in_large_folios(int fd, File_range range, off_t known_cached) {
    const off_t page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    const off_t from = range.from / page * page;
    const off_t last = known_cached / page * page;
    const auto length = static_cast<std::size_t>(last + page - from);
    void *map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, from);
    if (map == MAP_FAILED)
        return false;
    char *const base = static_cast<char *>(map);
    unsigned char first_in = 0;
    unsigned char last_in = 0;
    const auto wanted = static_cast<std::size_t>(range.to - from);
    const bool done = mincore(base, 1, &first_in) == 0 && (first_in & 1) == 0 &&
                      mincore(base + (last - from), 1, &last_in) == 0 && (last_in & 1) != 0 &&
                      madvise(base, wanted, MADV_HUGEPAGE) == 0 &&
                      madvise(base, wanted, MADV_POPULATE_READ) == 0;
    (void)munmap(map, length);
    return done;
}

// Asks the kernel to read the range ahead: in large folios where the range is long and cold,
// else by advice, except the pieces that begin in the page cache: advice on cached pages costs a
// walk over them and gains nothing. Only advice: where the kernel refuses it, the reads find out
// for themselves.
void advise_backwards(int fd, File_range range, off_t known_cached) {
    if (range.to - range.from >= PREFETCH_LARGE_MIN &&
        read_in_large_folios(fd, range, known_cached))
        return;
    for (off_t to = range.to; to > range.from;) {
        const off_t from = std::max(range.from, to - PREFETCH_PIECE);
        if (!cached(fd, from))
            (void)posix_fadvise(fd, from, to - from, POSIX_FADV_WILLNEED);
        to = from;
    }
}

} // namespace

File_range prefetch_ahead(off_t start_pos, off_t pos, off_t end_pos, off_t advised_from) {
    const off_t window = std::min(2 * (end_pos - pos), PREFETCH_WINDOW_MAX);
    // Renewed only once half of the window is used, so that the advice comes in long ranges.
    if (pos - advised_from >= window / 2)
        return {advised_from, advised_from};
    return {std::min(std::max(start_pos, pos - window), advised_from), advised_from};
}

// Blocks aligned on start_pos are read backwards from end_pos, each at its own offset: the first
// of 1 to BUFSIZE bytes, then BUFSIZE, doubling up to COPY_BUFSIZE. Past the first block the
// kernel is asked to read ahead below the scan, since its own readahead works forwards only, and
// only pieces that are not cached yet, so that a warm cache costs one small read per piece. The
// offset moves only once the lines are found, to copy what follows the block that holds their
// start. A block that holds less than the range promised makes the range a stream from start_pos.
bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines, off_t start_pos,
                off_t end_pos, std::uintmax_t *read_pos) {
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
    off_t advised_from = end_pos - static_cast<off_t>(block);

    for (;;) {
        pos -= static_cast<off_t>(block);
        if (!first_block) {
            const File_range ahead = prefetch_ahead(start_pos, pos, end_pos, advised_from);
            // The previous block starts right above this one and has just been read.
            advise_backwards(fd, ahead, pos + static_cast<off_t>(block));
            advised_from = ahead.from;
        }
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
            return pipe_bytes(pretty_filename, fd, n_bytes, read_pos);
        }
        xwrite_stdout(buffer, bytes_read);
        *read_pos += bytes_read;
        n_bytes -= bytes_read;
    }
    *read_pos += copy_bytes(pretty_filename, fd, n_bytes);
    return true;
}
