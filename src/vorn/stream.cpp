// The last lines or bytes of a stream: it is read through to its end while a chain of buffers
// keeps just enough of the most recent data, and the kept data is written from the right
// starting point at the end. Small reads are packed into the newest buffer, and once the chain
// holds enough, the oldest buffer is recycled for the next read, so a long input with a small
// count runs in a fixed number of buffers.
#include "src/vorn/stream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/safe-read.hpp"
#include "lib/xmalloc.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/write.hpp"

namespace {

// Large enough that a pipe's whole capacity fits one read, small enough that a chain kept for a
// few short lines stays small; a read that fills a buffer is never copied into another.
constexpr std::size_t STREAM_BUFSIZE = std::size_t{64} * 1024;

typedef struct linebuffer {
    char buffer[STREAM_BUFSIZE];
    std::size_t nbytes;
    std::size_t nlines;
    linebuffer *next;
} LBUFFER;

typedef struct charbuffer {
    char buffer[STREAM_BUFSIZE];
    std::size_t nbytes;
    charbuffer *next;
} CBUFFER;

// What a buffer counts towards the request: its newlines, or its bytes.
std::size_t units(const LBUFFER *b) {
    return b->nlines;
}
std::size_t units(const CBUFFER *b) {
    return b->nbytes;
}

void take_units(LBUFFER *b, std::size_t n_read) {
    b->nlines = count_newlines(b->buffer, n_read);
}
void take_units(CBUFFER *, std::size_t) {}

void add_units(LBUFFER *to, const LBUFFER *from) {
    to->nlines += from->nlines;
}
void add_units(CBUFFER *, const CBUFFER *) {}

// The kept buffers, from first along next to last, and the spare that receives the next read.
// Owns all of them. Invariant of the reading phase: total is the sum of units over the chain.
template <typename Buffer> class Buffer_chain {
  public:
    Buffer_chain() : first(new_buffer()), last(first), spare_(new_buffer()) {
        first->nbytes = 0;
        add_units_reset(first);
        first->next = nullptr;
    }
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

    // Reads fd to its end, keeping at least the last n_units units. Returns true at the end of
    // the data, false after a read error with errno set.
    bool read_to_end(int fd, std::uintmax_t n_units, std::uintmax_t *read_pos) {
        // Reads start at BUFSIZE and double, so that a short input is read as it always was.
        for (std::size_t block = BUFSIZE;; block = std::min(2 * block, STREAM_BUFSIZE)) {
            Buffer *tmp = spare_;
            const std::size_t n_read = first_output_read(fd, tmp->buffer, block);
            if (n_read == 0)
                return true;
            if (n_read == SAFE_READ_ERROR)
                return false;
            tmp->nbytes = n_read;
            *read_pos += n_read;
            take_units(tmp, n_read);
            tmp->next = nullptr;
            total += units(tmp);

            if (tmp->nbytes + last->nbytes < STREAM_BUFSIZE) {
                std::memcpy(&last->buffer[last->nbytes], tmp->buffer, tmp->nbytes);
                last->nbytes += tmp->nbytes;
                add_units(last, tmp);
            } else {
                last = last->next = tmp;
                // At most one buffer leaves the chain per read.
                if (total - units(first) > n_units) {
                    spare_ = first;
                    total -= units(first);
                    first = first->next;
                } else {
                    spare_ = new_buffer();
                }
            }
        }
    }

    Buffer *first;
    Buffer *last;
    std::size_t total = 0;

  private:
    static Buffer *new_buffer() { return static_cast<Buffer *>(xmalloc(sizeof(Buffer))); }
    static void add_units_reset(LBUFFER *b) { b->nlines = 0; }
    static void add_units_reset(CBUFFER *) {}

    Buffer *spare_;
};

// Writes from beg to the end of b, then every later buffer whole.
template <typename Buffer> void write_from(const Buffer *b, const char *beg) {
    xwrite_stdout(beg, static_cast<std::size_t>(b->buffer + b->nbytes - beg));
    for (b = b->next; b != nullptr; b = b->next)
        xwrite_stdout(b->buffer, b->nbytes);
}

typedef unsigned char Lanes __attribute__((vector_size(16)));

// 0xff in each lane that holds a newline.
Lanes newline_lanes(const char *p) {
    Lanes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return reinterpret_cast<Lanes>(bytes == '\n');
}

} // namespace

std::size_t count_newlines(const char *p, std::size_t n) {
    // Whole vectors of bytes compared at once: one search per line costs a call for every line.
    // Four vectors a round into two sums, so that the loads are not waiting on one another.
    constexpr std::size_t round = 4 * sizeof(Lanes);
    std::size_t count = 0;
    while (n >= round) {
        // A lane of a sum gains at most 2 a round: 127 rounds keep it below 256.
        Lanes sums[2] = {};
        for (std::size_t rounds = std::min<std::size_t>(n / round, 127); rounds > 0; rounds--) {
            sums[0] -= newline_lanes(p);
            sums[1] -= newline_lanes(p + sizeof(Lanes));
            sums[0] -= newline_lanes(p + 2 * sizeof(Lanes));
            sums[1] -= newline_lanes(p + 3 * sizeof(Lanes));
            p += round;
            n -= round;
        }
        for (std::size_t i = 0; i < sizeof(Lanes); i++)
            count += std::size_t{sums[0][i]} + sums[1][i];
    }
    for (; n > 0; n--)
        count += *p++ == '\n';
    return count;
}

bool pipe_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                std::uintmax_t *read_pos) {
    Buffer_chain<LBUFFER> chain;
    if (!chain.read_to_end(fd, n_lines, read_pos)) {
        report_read_error(pretty_filename);
        return false;
    }
    LBUFFER *const last = chain.last;
    if (last->nbytes == 0 || n_lines == 0)
        return true;

    std::size_t total_lines = chain.total;
    // A final line without a newline counts as a line.
    if (last->buffer[last->nbytes - 1] != '\n') {
        last->nlines++;
        total_lines++;
    }

    const LBUFFER *b = chain.first;
    while (total_lines - b->nlines > n_lines) {
        total_lines -= b->nlines;
        b = b->next;
    }

    const char *beg = b->buffer;
    const char *const buffer_end = b->buffer + b->nbytes;
    if (total_lines > n_lines) {
        for (std::size_t j = total_lines - n_lines; j > 0; j--) {
            const void *nl = std::memchr(beg, '\n', static_cast<std::size_t>(buffer_end - beg));
            // The line counts guarantee this newline; without it the chain is corrupt.
            if (nl == nullptr)
                std::abort();
            beg = static_cast<const char *>(nl) + 1;
        }
    }
    write_from(b, beg);
    return true;
}

bool pipe_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    Buffer_chain<CBUFFER> chain;
    if (!chain.read_to_end(fd, n_bytes, read_pos)) {
        report_read_error(pretty_filename);
        return false;
    }

    std::size_t total_bytes = chain.total;
    const CBUFFER *b = chain.first;
    while (total_bytes - b->nbytes > n_bytes) {
        total_bytes -= b->nbytes;
        b = b->next;
    }
    const std::size_t i = total_bytes > n_bytes ? total_bytes - n_bytes : 0;
    write_from(b, b->buffer + i);
    return true;
}
