// Waiting on a descriptor that would block.
#include "lib/wait-ready.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool wait_until_ready(int fd, short events) {
    // Only an interruption is retried: a poll that keeps failing would otherwise turn the
    // caller's wait into a busy loop of reads or writes.
    pollfd ready = {fd, events, 0};
    while (poll(&ready, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

std::size_t write_waiting(int fd, const char *buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, buffer + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN && wait_until_ready(fd, POLLOUT))
            continue;
        break;
    }
    return done;
}
