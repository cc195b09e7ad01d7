// Sleeping for an interval in seconds. An interrupted sleep starts again with the whole
// interval, not the remainder; only a real failure is reported.
#include "lib/xnanosleep.hpp"

#include <cerrno>

#include "lib/dtotimespec.hpp"
#include "lib/nanosleep.hpp"

int xnanosleep(double seconds) {
    timespec ts_sleep = dtotimespec(seconds);

    for (;;) {
        // Some systems fail without setting errno; that is treated as an interruption.
        errno = 0;
        if (rpl_nanosleep(&ts_sleep, nullptr) == 0)
            return 0;
        if (errno != EINTR && errno != 0)
            return -1;
    }
}
