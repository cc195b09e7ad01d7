#include "lib/safe-read.hpp"

#include <unistd.h>

#include <cerrno>

namespace {
// Some kernels refuse larger single reads with EINVAL.
constexpr std::size_t SYS_BUFSIZE_MAX = 2147475456;
} // namespace

std::size_t safe_read(int fd, void *buf, std::size_t count) {
    for (;;) {
        ssize_t result = read(fd, buf, count);
        if (result >= 0)
            return static_cast<std::size_t>(result);
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && count > SYS_BUFSIZE_MAX) {
            count = SYS_BUFSIZE_MAX;
            continue;
        }
        return SAFE_READ_ERROR;
    }
}
