// sendfile with a null offset uses and advances in_fd's own offset, so a caller that goes on with
// read afterwards continues exactly where the transfer stopped. It accepts any output the kernel
// can splice to (files, pipes, sockets, devices) and refuses inputs it cannot map, such as pipes.
#include "lib/zero-copy.hpp"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

namespace {
// The kernel moves at most this much in one call, whatever is asked.
constexpr std::size_t MAX_TRANSFER = 0x7ffff000;
} // namespace

ssize_t zero_copy(int in_fd, int out_fd, std::size_t count)
{
    count = std::min(count, MAX_TRANSFER);
    for (;;) {
        const ssize_t n = sendfile(out_fd, in_fd, nullptr, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}
