// nanosleep for any non-negative interval: the system refuses or mishandles very long requests,
// so they are slept in pieces of 24 days, and the time left after a failure counts the pieces
// not yet begun.
#include "lib/nanosleep.hpp"

#include <cerrno>

namespace {
constexpr long TIMESPEC_HZ = 1000000000;
} // namespace

nanosleep_fn rpl_nanosleep_system = ::nanosleep;

int rpl_nanosleep(const timespec *requested_delay, timespec *remaining_delay) {
    if (requested_delay->tv_nsec < 0 || TIMESPEC_HZ <= requested_delay->tv_nsec) {
        errno = EINVAL;
        return -1;
    }

    time_t seconds = requested_delay->tv_sec;
    timespec intermediate;
    intermediate.tv_nsec = requested_delay->tv_nsec;

    // The nanoseconds are slept with the first piece.
    while (LONGEST_SLEEP_PIECE < seconds) {
        intermediate.tv_sec = LONGEST_SLEEP_PIECE;
        int result = rpl_nanosleep_system(&intermediate, remaining_delay);
        seconds -= LONGEST_SLEEP_PIECE;
        if (result != 0) {
            if (remaining_delay != nullptr)
                remaining_delay->tv_sec += seconds;
            return result;
        }
        intermediate.tv_nsec = 0;
    }
    intermediate.tv_sec = seconds;
    return rpl_nanosleep_system(&intermediate, remaining_delay);
}
