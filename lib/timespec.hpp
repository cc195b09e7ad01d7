// Small helpers on struct timespec: comparison, the modification time of a status, and the
// arithmetic of deadlines on a clock (saturating, so that an endless interval stays endless).
#pragma once

#include <ctime>
#include <sys/stat.h>

#include <cstdint>

constexpr long TIMESPEC_HZ = 1000000000;

// Only the sign of the result matters.
inline int timespec_cmp(timespec a, timespec b) {
    if (a.tv_sec < b.tv_sec)
        return -1;
    if (a.tv_sec > b.tv_sec)
        return 1;
    return static_cast<int>(a.tv_nsec - b.tv_nsec);
}

inline timespec get_stat_mtime(const struct stat *st) {
    return st->st_mtim;
}

// start + length for normalised values with a non-negative length; the largest time when the
// sum does not fit.
[[nodiscard]] timespec timespec_add(timespec start, timespec length);

// From now until end; {0, 0} when end has passed.
[[nodiscard]] timespec timespec_until(timespec end, timespec now);

// A non-negative count of nanoseconds as a normalised interval.
[[nodiscard]] timespec timespec_from_ns(std::int64_t ns);

// b - a in nanoseconds, saturated to the range of the result.
[[nodiscard]] std::int64_t timespec_ns_between(timespec a, timespec b);
