// A transfer between two descriptors inside the kernel, without a pass through user space.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Moves up to count bytes from in_fd's current offset to out_fd, advancing in_fd's offset as a
// read of those bytes would. Returns the bytes moved, 0 at the end of the input, or -1 with errno
// set when the kernel refuses the pair of descriptors or the transfer fails. An interrupted
// transfer that moved nothing is repeated.
[[nodiscard]] ssize_t zero_copy(int in_fd, int out_fd, std::size_t count);
