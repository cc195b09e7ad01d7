/*
 * Both functions pass a lambda around their system call to one retry loop, which repeats it after
 * a signal and once more with a smaller count if needed.
 */
#include "lib/safe-read.hpp"

#include <unistd.h>

#include <cerrno>

namespace {

// Some kernels refuse larger single reads with EINVAL.
constexpr std::size_t SYS_BUFSIZE_MAX = 2147475456;

template <typename Read> std::size_t retried(Read read_once, std::size_t count) {
    for (;;) {
        const ssize_t result = read_once(count);
        if (result >= 0)
            return static_cast<std::size_t>(result);
        if (errno == EINTR)
            continue;
        // Once count is cut to the limit this test is false, so an EINVAL with another cause ends
        // the loop.
        if (errno == EINVAL && count > SYS_BUFSIZE_MAX) {
            count = SYS_BUFSIZE_MAX;
            continue;
        }
        // errno is still that of the failed call.
        return SAFE_READ_ERROR;
    }
}

} // namespace

std::size_t safe_read(int fd, void *buf, std::size_t count) {
    return retried([&](std::size_t n) { return read(fd, buf, n); }, count);
}

std::size_t safe_pread(int fd, void *buf, std::size_t count, off_t offset) {
    return retried([&](std::size_t n) { return pread(fd, buf, n, offset); }, count);
}
