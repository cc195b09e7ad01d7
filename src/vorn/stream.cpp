// The last lines or bytes of an input that cannot be handled by seeking: it is read through to
// its end while a chain of 1024-byte buffers keeps just enough of the most recent data, and the
// kept data is written from the right starting point at the end. Small reads are packed into the
// newest buffer, and once the chain holds enough, the oldest buffer is recycled for the next read.
// Nothing of an input is written when a read fails, and every buffer is freed on every return.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/xmalloc.hpp"
#include "src/vorn/vorn.hpp"

namespace {

typedef struct linebuffer {
    char buffer[BUFSIZE];
    std::size_t nbytes;
    std::size_t nlines;
    linebuffer *next;
} LBUFFER;

typedef struct charbuffer {
    char buffer[BUFSIZE];
    std::size_t nbytes;
    charbuffer *next;
} CBUFFER;

// Owns the kept buffers (from first along next) and the spare one.
template <typename Buffer> struct Buffer_chain {
    Buffer *first = nullptr;
    Buffer *spare = nullptr;

    Buffer_chain() = default;
    Buffer_chain(const Buffer_chain &) = delete;
    Buffer_chain &operator=(const Buffer_chain &) = delete;
    ~Buffer_chain() {
        std::free(spare);
        while (first != nullptr) {
            Buffer *next = first->next;
            std::free(first);
            first = next;
        }
    }
};

template <typename Buffer> [[nodiscard]] Buffer *new_buffer() {
    return static_cast<Buffer *>(xmalloc(sizeof(Buffer)));
}

std::size_t count_newlines(const char *p, std::size_t n) {
    const char *const end = p + n;
    std::size_t count = 0;
    while (const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        count++;
        p = static_cast<const char *>(nl) + 1;
    }
    return count;
}

void report_read_error(const char *pretty_filename, int read_errno) {
    error(0, read_errno, _("error reading %s"), quote(pretty_filename));
}

} // namespace

bool pipe_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                std::uintmax_t *read_pos) {
    Buffer_chain<LBUFFER> chain;
    LBUFFER *&first = chain.first;
    LBUFFER *&tmp = chain.spare;

    first = new_buffer<LBUFFER>();
    first->nbytes = first->nlines = 0;
    first->next = nullptr;
    LBUFFER *last = first;
    tmp = new_buffer<LBUFFER>();

    // Invariant of the reading phase: total_lines is the sum of nlines from first to last.
    std::size_t total_lines = 0;
    std::size_t n_read;
    for (;;) {
        n_read = safe_read(fd, tmp->buffer, BUFSIZE);
        if (n_read == 0 || n_read == SAFE_READ_ERROR)
            break;
        tmp->nbytes = n_read;
        *read_pos += n_read;
        tmp->nlines = count_newlines(tmp->buffer, n_read);
        tmp->next = nullptr;
        total_lines += tmp->nlines;

        if (tmp->nbytes + last->nbytes < BUFSIZE) {
            std::memcpy(&last->buffer[last->nbytes], tmp->buffer, tmp->nbytes);
            last->nbytes += tmp->nbytes;
            last->nlines += tmp->nlines;
        } else {
            last = last->next = tmp;
            if (total_lines - first->nlines > n_lines) {
                tmp = first;
                total_lines -= first->nlines;
                first = first->next;
            } else {
                tmp = new_buffer<LBUFFER>();
            }
        }
    }
    const int read_errno = errno;

    std::free(tmp);
    tmp = nullptr;

    if (n_read == SAFE_READ_ERROR) {
        report_read_error(pretty_filename, read_errno);
        return false;
    }
    if (last->nbytes == 0 || n_lines == 0)
        return true;

    // A final line without a newline counts as a line.
    if (last->buffer[last->nbytes - 1] != '\n') {
        last->nlines++;
        total_lines++;
    }

    const LBUFFER *b = first;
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

    xwrite_stdout(beg, static_cast<std::size_t>(buffer_end - beg));
    for (b = b->next; b != nullptr; b = b->next)
        xwrite_stdout(b->buffer, b->nbytes);
    return true;
}

bool pipe_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    Buffer_chain<CBUFFER> chain;
    CBUFFER *&first = chain.first;
    CBUFFER *&tmp = chain.spare;

    first = new_buffer<CBUFFER>();
    first->nbytes = 0;
    first->next = nullptr;
    CBUFFER *last = first;
    tmp = new_buffer<CBUFFER>();

    // Invariant of the reading phase: total_bytes is the sum of nbytes from first to last.
    std::size_t total_bytes = 0;
    std::size_t n_read;
    for (;;) {
        n_read = safe_read(fd, tmp->buffer, BUFSIZE);
        if (n_read == 0 || n_read == SAFE_READ_ERROR)
            break;
        *read_pos += n_read;
        tmp->nbytes = n_read;
        tmp->next = nullptr;
        total_bytes += n_read;

        if (tmp->nbytes + last->nbytes < BUFSIZE) {
            std::memcpy(&last->buffer[last->nbytes], tmp->buffer, tmp->nbytes);
            last->nbytes += tmp->nbytes;
        } else {
            last = last->next = tmp;
            if (total_bytes - first->nbytes > n_bytes) {
                tmp = first;
                total_bytes -= first->nbytes;
                first = first->next;
            } else {
                tmp = new_buffer<CBUFFER>();
            }
        }
    }
    const int read_errno = errno;

    std::free(tmp);
    tmp = nullptr;

    if (n_read == SAFE_READ_ERROR) {
        report_read_error(pretty_filename, read_errno);
        return false;
    }

    const CBUFFER *b = first;
    while (total_bytes - b->nbytes > n_bytes) {
        total_bytes -= b->nbytes;
        b = b->next;
    }

    const std::size_t i = total_bytes > n_bytes ? total_bytes - n_bytes : 0;
    xwrite_stdout(b->buffer + i, b->nbytes - i);
    for (b = b->next; b != nullptr; b = b->next)
        xwrite_stdout(b->buffer, b->nbytes);
    return true;
}
