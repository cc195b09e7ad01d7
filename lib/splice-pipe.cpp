// Both ends are the process's own, so the reads of the pipe never wait for a writer (callers ask
// for no more than it holds), and the moves into it never wait for a reader, who could only be
// this process.
#include "lib/splice-pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/fd-safer.hpp"

namespace {

// Repeats a call that was interrupted before it moved anything, a bounded number of times.
template <typename Call> ssize_t uninterrupted(Call call) {
    ssize_t n;
    int refusals = 0;
    do
        n = call();
    while (n < 0 && errno == EINTR && ++refusals < SPLICE_REFUSALS_MAX);
    return n;
}

void close_end(int *fd) {
    if (*fd >= 0) {
        // Nothing written through the pipe can be lost by closing it: it has left it already.
        (void)close(*fd);
        *fd = -1;
    }
}

} // namespace

bool open_splice_pipe(Splice_pipe *p, std::size_t capacity) {
    int ends[2];
    if (capacity > INT_MAX || pipe2(ends, O_CLOEXEC) != 0)
        return false;
    p->read_end = fd_safer(ends[0]);
    p->write_end = fd_safer(ends[1]);
    p->held = 0;
    const int size = p->read_end < 0 || p->write_end < 0
                         ? -1
                         : fcntl(p->write_end, F_SETPIPE_SZ, static_cast<int>(capacity));
    if (size < 0 || static_cast<std::size_t>(size) < capacity) {
        const int e = size < 0 ? errno : ENOMEM;
        close_splice_pipe(p);
        errno = e;
        return false;
    }
    return true;
}

void close_splice_pipe(Splice_pipe *p) {
    close_end(&p->read_end);
    close_end(&p->write_end);
    p->held = 0;
}

void close_write_end(Splice_pipe *p) {
    close_end(&p->write_end);
}

int splice_pipe_has_room(const Splice_pipe &p) {
    pollfd own = {p.write_end, POLLOUT, 0};
    return poll(&own, 1, 0);
}

ssize_t splice_in(Splice_pipe *p, int in_fd, std::size_t count) {
    const ssize_t n = uninterrupted([&] {
        return splice(in_fd, nullptr, p->write_end, nullptr, count,
                      SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    });
    if (n > 0)
        p->held += static_cast<std::size_t>(n);
    return n;
}

ssize_t splice_out(Splice_pipe *p, int out_fd, std::size_t count) {
    count = count < p->held ? count : p->held;
    const ssize_t n = uninterrupted(
        [&] { return splice(p->read_end, nullptr, out_fd, nullptr, count, SPLICE_F_MOVE); });
    if (n > 0)
        p->held -= static_cast<std::size_t>(n);
    return n;
}

ssize_t tee_splice_pipe(const Splice_pipe &from, Splice_pipe *to) {
    const ssize_t n = uninterrupted(
        [&] { return tee(from.read_end, to->write_end, from.held, SPLICE_F_NONBLOCK); });
    if (n > 0)
        to->held += static_cast<std::size_t>(n);
    return n;
}

ssize_t drain_splice_pipe(Splice_pipe *p, char *buf, std::size_t count) {
    count = count < p->held ? count : p->held;
    const ssize_t n = uninterrupted([&] { return read(p->read_end, buf, count); });
    if (n > 0)
        p->held -= static_cast<std::size_t>(n);
    return n;
}
