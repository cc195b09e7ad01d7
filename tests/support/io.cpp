// Descriptor helpers shared by the test support and the tests.
#include "tests/support/io.hpp"

#include <cerrno>
#include <cstring>

namespace vt {

std::string errno_text(std::string_view what) {
    const char *text = std::strerror(errno);
    if (what.empty())
        return text;
    return std::string(what) + ": " + text;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace vt
