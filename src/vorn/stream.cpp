// The last lines or bytes of a stream: it is read through to its end while a chain of buffers
// keeps just enough of the most recent data, and the kept data is written from the right
// starting point at the end. Reads go straight into the free end of the newest buffer, so small
// reads are packed without a copy; once it is full, the oldest buffer is recycled as the newest
// when the others hold enough, so a long input with a small count runs in two buffers, and the
// chain never keeps more than the count needs and two buffers. Newlines are counted once a buffer
// is complete, from its end and only as far as the count needs. A long pipe is passed over and
// only what that leaves is read into the chain, which then does the same as for any input.
#include "src/vorn/stream.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/count-newlines.hpp"
#include "lib/safe-read.hpp"
#include "lib/widen-pipe.hpp"
#include "lib/xalloc-die.hpp"
#include "lib/xmalloc.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/pass-over.hpp"
#include "src/vorn/write.hpp"

namespace {

// The kernel's huge page, and the amount a chain holds in small pages before it takes memory in
// blocks of that size: then a block it fills only in part is less than an eighth of what it
// keeps, and a chain that keeps less (a small count, or -c 10M) grows in small pages as before.
constexpr std::size_t HUGE_BLOCK = std::size_t{2} * 1024 * 1024;
constexpr std::size_t HUGE_BLOCKS_AFTER = std::size_t{16} * 1024 * 1024;

// Where the data of a chain's buffers lives: slices of STREAM_BUFSIZE, the first ones from the
// heap and the later ones carved from aligned blocks of HUGE_BLOCK that the kernel may back with
// huge pages. A chain that must keep tens of megabytes then takes one page fault per block
// instead of one per 4 KiB, which was most of its time. Slices given back are handed out again
// first; all of it is released with this.
class Buffer_memory {
  public:
    Buffer_memory() = default;
    Buffer_memory(const Buffer_memory &) = delete;
    Buffer_memory &operator=(const Buffer_memory &) = delete;
    Buffer_memory(Buffer_memory &&) = delete;
    Buffer_memory &operator=(Buffer_memory &&) = delete;
    ~Buffer_memory() {
        for (char *p : heap_)
            std::free(p);
        for (char *b : blocks_)
            (void)munmap(b, HUGE_BLOCK);
    }

    char *take() {
        if (!given_back_.empty()) {
            char *p = given_back_.back();
            given_back_.pop_back();
            return p;
        }
        if (heap_.size() < HUGE_BLOCKS_AFTER / STREAM_BUFSIZE) {
            heap_.push_back(xcharalloc(STREAM_BUFSIZE));
            return heap_.back();
        }
        if (blocks_.empty() || carved_ == HUGE_BLOCK) {
            blocks_.push_back(new_block());
            carved_ = 0;
        }
        char *p = blocks_.back() + carved_;
        carved_ += STREAM_BUFSIZE;
        return p;
    }

    void give_back(char *p) { given_back_.push_back(p); }

  private:
    // An aligned block, from a mapping of twice its size whose ends are unmapped. Where the
    // system has no huge pages it is used in small ones.
    static char *new_block() {
        void *raw = mmap(nullptr, 2 * HUGE_BLOCK, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            xalloc_die();
        char *const mapped = static_cast<char *>(raw);
        const std::size_t skip =
            (HUGE_BLOCK - reinterpret_cast<std::uintptr_t>(mapped) % HUGE_BLOCK) % HUGE_BLOCK;
        char *const block = mapped + skip;
        if (skip > 0)
            (void)munmap(mapped, skip);
        (void)munmap(block + HUGE_BLOCK, HUGE_BLOCK - skip);
        (void)madvise(block, HUGE_BLOCK, MADV_HUGEPAGE);
        return block;
    }

    std::vector<char *> heap_;
    std::vector<char *> blocks_;
    std::vector<char *> given_back_;
    std::size_t carved_ = 0; // bytes of the newest block handed out
};

struct Line_buffer {
    char *buffer; // STREAM_BUFSIZE bytes
    std::size_t nbytes;
    std::size_t nlines;
    Line_buffer *next;
};

struct Byte_buffer {
    char *buffer; // STREAM_BUFSIZE bytes
    std::size_t nbytes;
    Byte_buffer *next;
};

// What a buffer counts towards the request: its newlines, or its bytes.
std::size_t units(const Line_buffer *b) {
    return b->nlines;
}
std::size_t units(const Byte_buffer *b) {
    return b->nbytes;
}

// The units that n bytes just read into b add at once: bytes count as they come; newlines are
// counted when the buffer is complete.
std::size_t add_units(Line_buffer *, std::size_t) {
    return 0;
}
std::size_t add_units(Byte_buffer *, std::size_t n) {
    return n;
}

// Counts the newlines of a buffer that takes no more data, from its end and a block at a time,
// until more than n_lines are found: a buffer that alone holds more lets every older one go, and
// how many more it holds is never needed. Returns the count, which nlines then holds.
std::size_t complete_units(Line_buffer *b, std::uintmax_t n_lines) {
    // Small enough that a short count looks at a small part of the buffer, large enough that the
    // count runs at the speed of whole vectors.
    constexpr std::size_t block = 4096;
    std::size_t count = 0;
    for (std::size_t end = b->nbytes; end > 0 && count <= n_lines;) {
        const std::size_t start = end > block ? end - block : 0;
        count += count_newlines(b->buffer + start, end - start);
        end = start;
    }
    b->nlines = count;
    return count;
}
std::size_t complete_units(Byte_buffer *, std::uintmax_t) {
    return 0;
}

Count_unit unit_of(const Line_buffer *) {
    return Count_unit::lines;
}
Count_unit unit_of(const Byte_buffer *) {
    return Count_unit::bytes;
}

void clear_units(Line_buffer *b) {
    b->nlines = 0;
}
void clear_units(Byte_buffer *) {}

// The kept buffers, from first along next to last; owns them and the spare, which is taken for
// a read that the newest buffer has no room for and is linked once that read brings data. Invariant
// of the reading phase: total is the sum of units over the chain, the newest buffer's newlines
// counted once it is complete. A buffer may count fewer newlines than it holds only where it
// counts more than n_units: no older buffer is then needed.
template <typename Buffer> class Buffer_chain {
    // Before the buffers, which take their data from it, and released after them.
    Buffer_memory memory_;

  public:
    Buffer_chain() : first(new_buffer()), last(first) {}
    Buffer_chain(const Buffer_chain &) = delete;
    Buffer_chain &operator=(const Buffer_chain &) = delete;
    Buffer_chain(Buffer_chain &&) = delete;
    Buffer_chain &operator=(Buffer_chain &&) = delete;
    ~Buffer_chain() {
        std::free(spare_);
        while (first != nullptr) {
            Buffer *next = first->next;
            std::free(first);
            first = next;
        }
    }

    // Reads fd to its end, keeping at least the last n_units units, and adds what it takes from
    // fd to *read_pos. Returns true at the end of the data, false after a read error with errno
    // set. The newest buffer holds data unless the input was empty. Past its first limits.after
    // bytes, a pipe is passed over, and what that leaves is read in before the rest of the input.
    bool read_to_end(int fd, std::uintmax_t n_units, std::uintmax_t *read_pos,
                     const Pass_over_limits &limits) {
        widen_pipe(fd);
        // Reads start at BUFSIZE and double, so that a short input is read as it always was;
        // none asks for less than BUFSIZE, so that an input read in records (a datagram socket)
        // of up to that size never has one cut short.
        Read r = read_into(fd, n_units, BUFSIZE, limits.after);
        *read_pos += r.n_read;
        if (r.end == Read_end::limit) {
            Pipe_remains remains;
            pass_over_pipe(fd, unit_of(first), n_units, &remains, limits);
            // What the stretches hold was taken from fd as they were filled.
            *read_pos += remains.moved;
            for (const Splice_pipe &p : remains.stretches)
                if (read_into(p.read_end, n_units, STREAM_BUFSIZE, UINTMAX_MAX).end ==
                    Read_end::error)
                    return false;
            if (remains.at_end) {
                r.end = Read_end::end;
            } else {
                r = read_into(fd, n_units, STREAM_BUFSIZE, UINTMAX_MAX);
                *read_pos += r.n_read;
            }
        }
        if (r.end != Read_end::end)
            return false;
        complete_last(n_units);
        return true;
    }

    Buffer *first;
    Buffer *last;
    std::size_t total = 0;

  private:
    enum class Read_end { end, error, limit };
    struct Read {
        Read_end end;
        std::uintmax_t n_read; // also before an error
    };

    // Reads fd into the chain until its end, a read error (errno set), or the read that brings
    // the bytes read by this call to at least limit. Reads start at first_block and double up
    // to STREAM_BUFSIZE.
    Read read_into(int fd, std::uintmax_t n_units, std::size_t first_block, std::uintmax_t limit) {
        std::uintmax_t done = 0;
        for (std::size_t block = first_block; done < limit;
             block = std::min(2 * block, STREAM_BUFSIZE)) {
            Buffer *into = STREAM_BUFSIZE - last->nbytes >= BUFSIZE ? last : spare(n_units);
            char *const end = into->buffer + into->nbytes;
            const std::size_t n_read =
                first_output_read(fd, end, std::min(block, STREAM_BUFSIZE - into->nbytes));
            if (n_read == 0)
                return {Read_end::end, done};
            if (n_read == SAFE_READ_ERROR)
                return {Read_end::error, done};
            done += n_read;
            // Linked only once it holds data, so that the newest buffer never stands empty
            // behind the end of the input.
            if (into != last) {
                last = last->next = into;
                last_complete_ = false;
                spare_ = nullptr;
            }
            into->nbytes += n_read;
            total += add_units(into, n_read);
        }
        return {Read_end::limit, done};
    }

    Buffer *new_buffer() {
        Buffer *b = static_cast<Buffer *>(xmalloc(sizeof(Buffer)));
        b->buffer = memory_.take();
        b->nbytes = 0;
        clear_units(b);
        b->next = nullptr;
        return b;
    }

    // An empty buffer for the next read: the oldest one when the others hold more than
    // n_units units (or nothing need be kept), else a new one. Dropping it cannot wait for the
    // read: the others keep what is needed whatever follows. Further buffers that are no longer
    // needed leave too, their memory kept for reuse, so that a chain grown for long lines
    // shrinks when short ones follow.
    Buffer *spare(std::uintmax_t n_units) {
        complete_last(n_units);
        while (first != last && (n_units == 0 || total - units(first) > n_units)) {
            Buffer *const dropped = first;
            total -= units(dropped);
            first = first->next;
            if (spare_ == nullptr) {
                spare_ = dropped;
            } else {
                memory_.give_back(dropped->buffer);
                std::free(dropped);
            }
        }
        if (spare_ == nullptr)
            return spare_ = new_buffer();
        spare_->nbytes = 0;
        clear_units(spare_);
        spare_->next = nullptr;
        return spare_;
    }

    // Counts the newest buffer in, once it takes no more data.
    void complete_last(std::uintmax_t n_units) {
        if (!last_complete_)
            total += complete_units(last, n_units);
        last_complete_ = true;
    }

    Buffer *spare_ = nullptr;
    bool last_complete_ = false;
};

// Writes from beg to the end of b, then every later buffer whole.
template <typename Buffer> void write_from(const Buffer *b, const char *beg) {
    xwrite_stdout(beg, static_cast<std::size_t>(b->buffer + b->nbytes - beg));
    for (b = b->next; b != nullptr; b = b->next)
        xwrite_stdout(b->buffer, b->nbytes);
}

} // namespace

bool stream_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                  std::uintmax_t *read_pos, const Pass_over_limits &limits) {
    Buffer_chain<Line_buffer> chain;
    if (!chain.read_to_end(fd, n_lines, read_pos, limits)) {
        report_read_error(pretty_filename);
        return false;
    }
    Line_buffer *const last = chain.last;
    if (last->nbytes == 0 || n_lines == 0)
        return true;

    std::size_t total_lines = chain.total;
    // A final line without a newline counts as a line.
    const bool open_final_line = last->buffer[last->nbytes - 1] != '\n';
    if (open_final_line) {
        last->nlines++;
        total_lines++;
    }

    const Line_buffer *b = chain.first;
    while (total_lines - b->nlines > n_lines) {
        total_lines -= b->nlines;
        b = b->next;
    }

    const char *beg = b->buffer;
    if (total_lines > n_lines) {
        // The wanted lines begin in b, after the newline that leaves in b as many of them as
        // later buffers do not hold. Searched from b's end, since b's count may stop short.
        const char *end = b->buffer + b->nbytes;
        std::size_t j = n_lines - (total_lines - b->nlines) + 1;
        if (b == last && open_final_line)
            j--;
        for (; j > 0; j--) {
            const void *nl = memrchr(b->buffer, '\n', static_cast<std::size_t>(end - b->buffer));
            // The line counts guarantee this newline; without it the chain is corrupt.
            if (nl == nullptr)
                std::abort();
            end = static_cast<const char *>(nl);
        }
        beg = end + 1;
    }
    write_from(b, beg);
    return true;
}

bool stream_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                  std::uintmax_t *read_pos, const Pass_over_limits &limits) {
    Buffer_chain<Byte_buffer> chain;
    if (!chain.read_to_end(fd, n_bytes, read_pos, limits)) {
        report_read_error(pretty_filename);
        return false;
    }

    std::size_t total_bytes = chain.total;
    const Byte_buffer *b = chain.first;
    while (total_bytes - b->nbytes > n_bytes) {
        total_bytes -= b->nbytes;
        b = b->next;
    }
    const std::size_t i = total_bytes > n_bytes ? total_bytes - n_bytes : 0;
    write_from(b, b->buffer + i);
    return true;
}
