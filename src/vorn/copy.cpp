// The copy engine behind dump_remainder. Short copies go through stdio with the headers; long
// ones go through the kernel's own transfer, or through writes on the output's block boundaries
// (from a pipe of our own, or from reads), once stdio has been flushed, so the output's order
// holds.
#include "src/vorn/copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/splice-pipe.hpp"
#include "lib/wait-ready.hpp"
#include "lib/widen-pipe.hpp"
#include "lib/zero-copy.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

std::size_t to_boundary(off_t offset, std::size_t block) {
    return static_cast<std::size_t>(-offset & static_cast<off_t>(block - 1));
}

std::size_t block_to_boundary(off_t offset, std::size_t block) {
    const std::size_t n = to_boundary(offset, block);
    return n == 0 ? block : n;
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
    // The kernel's own transfer would write pieces of pages at its own lengths; a pipe of our
    // own lets every write end on one of the output's block boundaries, and those writes make
    // their own way there.
    return {Bulk::spliced, 0};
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
    const std::size_t done = write_waiting(STDOUT_FILENO, p, n);
    if (done < n) {
        xwrite_stdout(p + done, n - done);
        flush_stdout();
    }
}

// A copy in progress: what is left to copy (or DUMP_TO_END), what has been written, how, and,
// once the bulk writes around stdio, the output's offset, on whose boundaries they end.
struct Copy {
    std::uintmax_t n_remaining;
    std::uintmax_t n_written = 0;
    Bulk bulk;
    off_t out_offset = -1;
};

// Counts n bytes as written.
void wrote(Copy *c, std::size_t n) {
    c->n_written += n;
    c->out_offset += static_cast<off_t>(n);
    if (c->n_remaining != DUMP_TO_END)
        c->n_remaining -= n;
}

// The size of the next write of the bulk: to the output's next block boundary, within the count.
std::size_t next_aligned_write(const Copy &c) {
    const std::size_t n = block_to_boundary(c.out_offset, ALIGNED_BUFSIZE);
    return static_cast<std::size_t>(std::min<std::uintmax_t>(c.n_remaining, n));
}

// Writes what the pipe still holds with write_around_stdio, by way of buffer (ALIGNED_BUFSIZE
// bytes). Those bytes have left the input already: should the pipe fail to give them back, the
// input's data is lost to the copy, as when a read fails.
void write_held(const char *pretty_filename, Splice_pipe *pipe, Copy *c, char *buffer) {
    while (pipe->held > 0) {
        const ssize_t n = drain_splice_pipe(pipe, buffer, ALIGNED_BUFSIZE);
        if (n <= 0) {
            const int read_errno = n < 0 ? errno : EIO;
            error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(pretty_filename));
        }
        write_around_stdio(buffer, static_cast<std::size_t>(n));
        wrote(c, static_cast<std::size_t>(n));
    }
}

// Moves the rest of the copy from fd to standard output, a regular file at c->out_offset, through
// a pipe of our own: the input's pages go into it without a copy, and every write out of it ends
// on an ALIGNED_BUFSIZE boundary of the output (the first one short to reach one). True when the
// copy is complete. Where there is no such pipe, the pipe has no room for the next write, or the
// kernel refuses or fails a move, what the pipe holds is written from buffer and false leaves the
// rest to reads and writes, which meet a lasting failure again and report it as they always do.
bool copy_spliced(const char *pretty_filename, int fd, Copy *c, char *buffer) {
    Splice_pipe pipe;
    // Whenever more is moved in, the pipe holds less than one write; room for two takes that
    // and the next however the input's pages lie. A file that grows in small appends while it
    // is copied gives short pieces at its end, each in a slot of its own, and a few hundred bytes
    // can fill the pipe: the move in is then refused, since only this process could empty it.
    if (!open_splice_pipe(&pipe, 2 * ALIGNED_BUFSIZE))
        return false;
    bool ended = false;
    bool complete = false;
    for (;;) {
        const std::size_t want = next_aligned_write(*c);
        while (!ended && pipe.held < want) {
            const ssize_t n = splice_in(&pipe, fd, want - pipe.held);
            if (n < 0)
                break;
            ended = n == 0;
        }
        if (pipe.held == 0 && (ended || want == 0)) {
            complete = true;
            break;
        }
        if (pipe.held < want && !ended)
            break;
        const ssize_t n = splice_out(&pipe, STDOUT_FILENO, want);
        if (n <= 0)
            break;
        wrote(c, static_cast<std::size_t>(n));
    }
    write_held(pretty_filename, &pipe, c, buffer);
    close_splice_pipe(&pipe);
    return complete;
}

// At the first full-size block of a long copy, decides how the rest goes out (plan_bulk), and
// returns the size of the next read: the lead first, where there is one. When the kernel can take
// the rest from here, it moves what it can, and 0 tells that the copy is complete.
std::size_t start_bulk(const char *pretty_filename, int fd, Copy *c, std::size_t n, char *buffer) {
    // Labels go in only through stdio.
    if (settings.label_lines) {
        widen_pipe(fd);
        c->bulk = Bulk::stdio;
        return n;
    }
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
    switch (plan.how) {
    case Bulk::kernel: {
        // A kernel copy's lead goes through stdio, and the choice is made again after it, when
        // both offsets stand on their boundaries.
        if (plan.lead > 0)
            return std::min(n, plan.lead);
        c->bulk = Bulk::kernel;
        bool done;
        const std::uintmax_t moved = copy_in_kernel(fd, c->n_remaining, &done);
        c->n_written += moved;
        if (done)
            return 0;
        if (c->n_remaining != DUMP_TO_END)
            c->n_remaining -= moved;
        return static_cast<std::size_t>(std::min<std::uintmax_t>(c->n_remaining, n));
    }
    case Bulk::spliced:
        c->out_offset = out_offset;
        if (copy_spliced(pretty_filename, fd, c, buffer))
            return 0;
        c->bulk = Bulk::aligned_writes;
        return next_aligned_write(*c);
    default:
        // A pipe gives long copies far faster with room for more than one of its writer's
        // writes; other inputs without an offset are left as they are.
        widen_pipe(fd);
        c->bulk = plan.how;
        return n;
    }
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
// follow loop's small appends keep being batched in stdio; a count of at least COPY_BUFSIZE, and
// every copy with labels, starts at the full block. Once a copy has proved long, plan_bulk
// chooses how the rest goes out: the kernel copies whole pages far faster than pieces of them,
// and this kernel's page cache takes large folios only for writes that start on a block
// boundary of the output file, which the spliced bulk gives it with one copy of the data where
// the kernel's copy cannot. An input without an offset (a pipe), which the kernel would refuse,
// goes on through stdio in COPY_BUFSIZE blocks, a pipe made to hold more first.
std::uintmax_t copy_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              bool wait, Read_already already) {
    // One program-wide block: only the main thread copies (the read-ahead's thread touches
    // nothing but its own mapping) and this routine never nests. Only the aligned writes and
    // what a spliced bulk hands back use more than COPY_BUFSIZE of it.
    static char buffer[ALIGNED_BUFSIZE];
    // The follow loop's single read stays one read of at most BUFSIZE, so that data from a pipe
    // or terminal is copied as soon as it comes.
    const bool one_read = n_bytes == DUMP_ONE_READ;
    Copy c{one_read ? BUFSIZE : n_bytes, 0, one_read ? Bulk::stdio : Bulk::undecided};
    if (already.n > 0) {
        xwrite_stdout(already.bytes, already.n);
        c.n_written = already.n;
        if (c.n_remaining != DUMP_TO_END)
            c.n_remaining -= already.n;
    }
    // A count known to be long goes to the bulk path at once. With labels every byte is read and
    // scanned anyway, and small reads only cost calls: they read full blocks from the first.
    const bool long_count =
        !one_read &&
        (settings.label_lines || (c.n_remaining != DUMP_TO_END && c.n_remaining >= COPY_BUFSIZE));
    std::size_t block = long_count ? COPY_BUFSIZE : BUFSIZE;

    while (c.n_remaining > 0) {
        std::size_t n =
            c.bulk == Bulk::aligned_writes
                ? next_aligned_write(c)
                : static_cast<std::size_t>(std::min<std::uintmax_t>(c.n_remaining, block));
        if (block == COPY_BUFSIZE && c.bulk == Bulk::undecided &&
            (n = start_bulk(pretty_filename, fd, &c, n, buffer)) == 0)
            break;
        const std::size_t bytes_read = read_block(pretty_filename, fd, buffer, n, wait);
        if (bytes_read == 0)
            break;
        if (c.bulk == Bulk::aligned_writes) {
            write_around_stdio(buffer, bytes_read);
            wrote(&c, bytes_read);
            continue;
        }
        xwrite_stdout(buffer, bytes_read);
        c.n_written += bytes_read;
        if (one_read)
            break;
        if (c.n_remaining != DUMP_TO_END)
            c.n_remaining -= bytes_read;
        block = std::min(2 * block, COPY_BUFSIZE);
    }
    return c.n_written;
}

} // namespace

std::uintmax_t dump_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              Read_already already) {
    assert(n_bytes != DUMP_ONE_READ || already.n == 0);
    assert(n_bytes == DUMP_TO_END || already.n <= n_bytes);
    return copy_remainder(pretty_filename, fd, n_bytes, false, already);
}

std::uintmax_t copy_to_end(const char *pretty_filename, int fd) {
    return copy_remainder(pretty_filename, fd, DUMP_TO_END, true, {});
}

std::uintmax_t copy_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes) {
    return copy_remainder(pretty_filename, fd, n_bytes, true, {});
}
