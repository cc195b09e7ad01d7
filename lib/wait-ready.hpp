// Waiting on a descriptor that would block (EAGAIN), for input or for output, without changing
// its O_NONBLOCK flag, which it may share with other processes.
#pragma once

#include <cstddef>

// Waits with poll until fd is ready for events (POLLIN or POLLOUT), or reports an error or
// hang-up condition, which the next read or write then reports itself. An interrupted poll is
// repeated. False, with errno set, when poll itself failed.
[[nodiscard]] bool wait_until_ready(int fd, short events);

// Writes the n bytes at buffer to fd, waiting where fd would block and repeating an interrupted
// write. Returns the bytes written: fewer than n, with errno set, when a write failed or took
// nothing.
[[nodiscard]] std::size_t write_waiting(int fd, const char *buffer, std::size_t n);
