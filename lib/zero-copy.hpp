// A transfer between two descriptors inside the kernel, without a pass through user space. What
// it buys: a long copy from a file reads none of its data into the program, and copy_file_range
// may share the input's blocks instead of moving them at all.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The kernel call a copy is using. A copy starts with file_range (which a file system may do
// without moving the data at all) and moves on to sendfile, which takes any output, when the
// kernel refuses the pair of descriptors.
enum class Kernel_copy { file_range, sendfile };

// Moves up to count bytes from in_fd's current offset to out_fd, advancing in_fd's offset as a
// read of those bytes would. Returns the bytes moved, 0 at the end of the input, or -1 with errno
// set when the kernel refuses the descriptors or the transfer fails. An interrupted transfer that
// moved nothing is repeated, up to 16 times in a row; *how remembers a refusal of file_range for
// the next call. Where out_fd would block (EAGAIN), the call waits until it takes data (poll) and
// tries once more; -1 with EAGAIN then means that the transfer still could not start (the input may
// be what would block), and a failed wait is -1 with poll's errno.
[[nodiscard]] ssize_t zero_copy(int in_fd, int out_fd, std::size_t count, Kernel_copy *how);
