// The copy engine behind dump_remainder. Short copies go through stdio with the headers; long
// ones go through the kernel's own transfer, or through writes on the output's block boundaries,
// once stdio has been flushed, so the output's order holds.
#include "src/vorn/copy.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/wait-ready.hpp"
#include "lib/zero-copy.hpp"
#include "src/vorn/write.hpp"

std::size_t to_boundary(off_t offset, std::size_t block) {
    return static_cast<std::size_t>(-offset & static_cast<off_t>(block - 1));
}

Bulk_plan plan_bulk(off_t in_offset, off_t out_offset) {
    // No offset (a pipe): the kernel would refuse it.
    if (in_offset < 0)
        return {Bulk::stdio, 0};
    // An output without an offset takes the kernel's copy from a page boundary of the input.
    if (out_offset < 0)
        return {Bulk::kernel, to_boundary(in_offset, FILE_PAGE)};
    // Both reach their boundaries together: the lead puts the output on its block boundary and
    // the kernel moves whole pages from there.
    if (to_boundary(in_offset, FILE_PAGE) == to_boundary(out_offset, FILE_PAGE))
        return {Bulk::kernel, to_boundary(out_offset, ALIGNED_BUFSIZE)};
    // The kernel would copy pieces of pages; writes that start on the output's block boundaries
    // let its page cache take whole large folios, whatever the reads cost.
    return {Bulk::aligned_writes, to_boundary(out_offset, ALIGNED_BUFSIZE)};
}

namespace {

// What stdio holds must reach the descriptor before anything goes around it.
void flush_stdout() {
    if (std::fflush(stdout) != 0)
        write_failed();
}

// Lets the kernel move what it can of the rest of a copy (n_remaining bytes, or DUMP_TO_END);
// returns the bytes moved and sets *done when the copy is complete (the count reached or the end
// of the data). A refusal or failure leaves the rest to reads and writes, which meet a lasting
// failure again and report it as they always do.
std::uintmax_t copy_in_kernel(int fd, std::uintmax_t n_remaining, bool *done) {
    std::uintmax_t n_moved = 0;
    Kernel_copy how = Kernel_copy::file_range;
    *done = false;
    flush_stdout();
    for (;;) {
        const std::uintmax_t want = n_remaining == DUMP_TO_END ? SIZE_MAX : n_remaining - n_moved;
        const ssize_t n =
            zero_copy(fd, STDOUT_FILENO,
                      static_cast<std::size_t>(std::min<std::uintmax_t>(want, SIZE_MAX)), &how);
        if (n < 0)
            return n_moved;
        n_moved += static_cast<std::uintmax_t>(n);
        if (n == 0 || (n_remaining != DUMP_TO_END && n_moved == n_remaining)) {
            *done = true;
            return n_moved;
        }
    }
}

// Writes the bytes straight to descriptor 1 (stdio has been flushed). Where the system takes
// nothing, stdio is handed the rest, so that a lasting failure is reported, and marks the
// stream, exactly as for every other write of file data.
void write_around_stdio(const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(STDOUT_FILENO, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EAGAIN && wait_until_ready(STDOUT_FILENO, POLLOUT))
                continue;
            xwrite_stdout(p, n);
            flush_stdout();
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// A copy in progress: what is left to copy (or DUMP_TO_END), what has been written, and how.
struct Copy {
    std::uintmax_t n_remaining;
    std::uintmax_t n_written = 0;
    Bulk bulk;
};

// At the first full-size block of a long copy, decides how the rest goes out (plan_bulk), and
// returns the size of the next read: the lead first, where there is one. When the kernel can take
// the rest from here, it moves what it can, and 0 tells that the copy is complete.
std::size_t start_bulk(int fd, Copy *c, std::size_t n) {
    const off_t in_offset = lseek(fd, 0, SEEK_CUR);
    off_t out_offset = -1;
    if (in_offset >= 0) {
        flush_stdout();
        // Only a regular file keeps data in pages at its offset; a device such as /dev/null
        // reports an offset that means nothing.
        struct stat out_stats;
        if (fstat(STDOUT_FILENO, &out_stats) == 0 && S_ISREG(out_stats.st_mode))
            out_offset = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    }
    const Bulk_plan plan = plan_bulk(in_offset, out_offset);
    if (plan.lead > 0) {
        // A kernel copy's lead goes through stdio, and the choice is made again after it, when
        // both offsets stand on their boundaries.
        if (plan.how != Bulk::kernel)
            c->bulk = plan.how;
        return std::min(n, plan.lead);
    }
    c->bulk = plan.how;
    if (plan.how != Bulk::kernel)
        return n;
    bool done;
    const std::uintmax_t moved = copy_in_kernel(fd, c->n_remaining, &done);
    c->n_written += moved;
    if (done)
        return 0;
    if (c->n_remaining != DUMP_TO_END)
        c->n_remaining -= moved;
    return static_cast<std::size_t>(std::min<std::uintmax_t>(c->n_remaining, n));
}

// One read of at most n bytes; 0 at the end of the input and, without waiting, when a
// non-blocking descriptor has nothing more for now. A failed read ends the run.
std::size_t read_block(const char *pretty_filename, int fd, char *buffer, std::size_t n,
                       bool wait) {
    const std::size_t bytes_read =
        wait ? first_output_read(fd, buffer, n) : safe_read(fd, buffer, n);
    if (bytes_read == SAFE_READ_ERROR) {
        if (errno == EAGAIN && !wait)
            return 0;
        const int read_errno = errno;
        error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(pretty_filename));
    }
    return bytes_read;
}

// The copy behind dump_remainder, copy_to_end and copy_bytes. With wait, a descriptor that has
// nothing ready now is waited on instead of being taken as finished.
//
// Reads start at BUFSIZE and double, so that a short copy costs the reads it always did and the
// follow loop's small appends keep being batched in stdio; a count of at least COPY_BUFSIZE
// starts at the full block. Once a copy has proved long, plan_bulk chooses how the rest goes out:
// the kernel copies whole pages far faster than pieces of them, and this kernel's page cache
// takes large folios only for writes that start on a block boundary of the output file. An input
// without an offset (a pipe), which the kernel would refuse, goes on through stdio in
// COPY_BUFSIZE blocks.
std::uintmax_t copy_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              bool wait) {
    // One program-wide block: the program has one thread and this routine never nests. Only
    // the aligned writes use more than COPY_BUFSIZE of it.
    static char buffer[ALIGNED_BUFSIZE];
    // The follow loop's single read stays one read of at most BUFSIZE, so that data from a pipe
    // or terminal is copied as soon as it comes.
    const bool one_read = n_bytes == DUMP_ONE_READ;
    Copy c{one_read ? BUFSIZE : n_bytes, 0, one_read ? Bulk::stdio : Bulk::undecided};
    // A count known to be long goes to the bulk path at once.
    const bool long_count = !one_read && n_bytes != DUMP_TO_END && n_bytes >= COPY_BUFSIZE;
    std::size_t block = long_count ? COPY_BUFSIZE : BUFSIZE;

    while (c.n_remaining > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(c.n_remaining, block));
        if (block == COPY_BUFSIZE && c.bulk == Bulk::undecided && (n = start_bulk(fd, &c, n)) == 0)
            break;
        const std::size_t bytes_read = read_block(pretty_filename, fd, buffer, n, wait);
        if (bytes_read == 0)
            break;
        if (c.bulk == Bulk::aligned_writes)
            write_around_stdio(buffer, bytes_read);
        else
            xwrite_stdout(buffer, bytes_read);
        c.n_written += bytes_read;
        if (one_read)
            break;
        if (c.n_remaining != DUMP_TO_END)
            c.n_remaining -= bytes_read;
        block =
            c.bulk == Bulk::aligned_writes ? ALIGNED_BUFSIZE : std::min(2 * block, COPY_BUFSIZE);
    }
    return c.n_written;
}

} // namespace

std::uintmax_t dump_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes) {
    return copy_remainder(pretty_filename, fd, n_bytes, false);
}

std::uintmax_t copy_to_end(const char *pretty_filename, int fd) {
    return copy_remainder(pretty_filename, fd, DUMP_TO_END, true);
}

std::uintmax_t copy_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes) {
    return copy_remainder(pretty_filename, fd, n_bytes, true);
}
