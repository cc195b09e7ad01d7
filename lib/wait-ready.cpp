// Waiting on a descriptor that would block.
#include "lib/wait-ready.hpp"

#include <poll.h>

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
