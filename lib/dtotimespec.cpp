// Seconds as a double to a normalised timespec: rounded up to the next whole nanosecond, and
// clamped to the range of time_t, NaN going to the least value.
#include "lib/dtotimespec.hpp"

#include <limits>

namespace {
constexpr long TIMESPEC_HZ = 1000000000;
constexpr time_t TIME_T_MIN = std::numeric_limits<time_t>::min();
constexpr time_t TIME_T_MAX = std::numeric_limits<time_t>::max();
} // namespace

timespec dtotimespec(double sec) {
    constexpr double min_t = static_cast<double>(TIME_T_MIN);
    // Exactly 2^63: every double below it converts to time_t without overflow.
    constexpr double max_t = (static_cast<double>(TIME_T_MAX) * TIMESPEC_HZ + (TIMESPEC_HZ - 1)) /
                             static_cast<double>(TIMESPEC_HZ);

    if (!(min_t < sec))
        return timespec{TIME_T_MIN, 0};
    if (!(sec < max_t))
        return timespec{TIME_T_MAX, TIMESPEC_HZ - 1};

    auto s = static_cast<time_t>(sec);
    double frac = TIMESPEC_HZ * (sec - static_cast<double>(s));
    auto ns = static_cast<long>(frac);
    // A positive fraction goes up to the next whole nanosecond.
    if (static_cast<double>(ns) < frac)
        ns++;
    s += ns / TIMESPEC_HZ;
    ns %= TIMESPEC_HZ;
    if (ns < 0) {
        s--;
        ns += TIMESPEC_HZ;
    }
    return timespec{s, ns};
}
