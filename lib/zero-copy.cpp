// Both calls, given null offsets, use and advance the descriptors' own offsets, so a caller that
// goes on with read afterwards continues exactly where the transfer stopped. copy_file_range
// takes only a regular file as output (and no O_APPEND); sendfile takes any output the kernel can
// splice to, and refuses inputs it cannot map, such as pipes.
#include "lib/zero-copy.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/wait-ready.hpp"

namespace {

// The kernel moves at most this much in one call, whatever is asked.
constexpr std::size_t MAX_TRANSFER = 0x7ffff000;

// The interruptions in a row after which a transfer gives up, so that the caller's reads take
// over: no real transfer is interrupted that often, and one that always was would otherwise be
// repeated for ever.
constexpr int INTERRUPTIONS_MAX = 16;

// The errors by which copy_file_range says that it cannot serve this pair of descriptors.
bool refused(int errnum) {
    return errnum == EINVAL || errnum == EXDEV || errnum == EBADF || errnum == ENOSYS ||
           errnum == EOPNOTSUPP || errnum == ETXTBSY || errnum == EPERM || errnum == EOVERFLOW;
}

} // namespace

ssize_t zero_copy(int in_fd, int out_fd, std::size_t count, Kernel_copy *how) {
    count = std::min(count, MAX_TRANSFER);
    bool waited = false;
    int interruptions = 0;
    for (;;) {
        ssize_t n;
        if (*how == Kernel_copy::file_range) {
            n = copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
            if (n < 0 && refused(errno)) {
                *how = Kernel_copy::sendfile;
                continue;
            }
        } else {
            n = sendfile(out_fd, in_fd, nullptr, count);
        }
        // An output that would block is waited on. Should the call still take nothing at once,
        // the input may be what would block, and the caller's reads know what to do with it.
        if (n < 0 && errno == EAGAIN && !waited) {
            if (!wait_until_ready(out_fd, POLLOUT))
                return -1;
            waited = true;
            continue;
        }
        if (n >= 0 || errno != EINTR || ++interruptions == INTERRUPTIONS_MAX)
            return n;
    }
}
