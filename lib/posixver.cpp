// The conformance level from _POSIX2_VERSION: 199209 unless the variable is wholly a number.
#include "lib/posixver.hpp"

#include <climits>
#include <cstdlib>

namespace {
constexpr long DEFAULT_POSIX2_VERSION = 199209;
} // namespace

int posix2_version() {
    long v = DEFAULT_POSIX2_VERSION;
    const char *s = std::getenv("_POSIX2_VERSION");

    if (s != nullptr && *s != '\0') {
        char *e;
        long i = std::strtol(s, &e, 10);
        if (*e == '\0')
            v = i;
    }
    return v < INT_MIN ? INT_MIN : v < INT_MAX ? static_cast<int>(v) : INT_MAX;
}
