// Deadline arithmetic on struct timespec.
#include "lib/timespec.hpp"

#include <limits>

timespec timespec_add(timespec start, timespec length) {
    timespec t;
    t.tv_nsec = start.tv_nsec + length.tv_nsec;
    // One carry is enough for normalised inputs: 1.7 s + 0.6 s gives 1300000000 ns, so carry 1 and
    // 300000000 ns left.
    const time_t carry = t.tv_nsec >= TIMESPEC_HZ ? 1 : 0;
    t.tv_nsec -= carry * TIMESPEC_HZ;
    if (__builtin_add_overflow(start.tv_sec, length.tv_sec, &t.tv_sec) ||
        __builtin_add_overflow(t.tv_sec, carry, &t.tv_sec))
        return {std::numeric_limits<time_t>::max(), TIMESPEC_HZ - 1};
    return t;
}

timespec timespec_until(timespec end, timespec now) {
    if (timespec_cmp(end, now) <= 0)
        return {0, 0};
    timespec t = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
    if (t.tv_nsec < 0) {
        // Borrows a second: from 3.9 to 5.2 the fields differ by 2 s and -700000000 ns, which
        // becomes 1 s and 300000000 ns.
        t.tv_sec--;
        t.tv_nsec += TIMESPEC_HZ;
    }
    return t;
}

timespec timespec_from_ns(std::int64_t ns) {
    return {static_cast<time_t>(ns / TIMESPEC_HZ), static_cast<long>(ns % TIMESPEC_HZ)};
}

std::int64_t timespec_ns_between(timespec a, timespec b) {
    // timespec_until gives zero for a passed end, so the earlier time is always subtracted from
    // the later and the sign is put back at the return.
    const timespec d = timespec_cmp(b, a) >= 0 ? timespec_until(b, a) : timespec_until(a, b);
    std::int64_t ns;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(d.tv_sec), TIMESPEC_HZ, &ns) ||
        __builtin_add_overflow(ns, d.tv_nsec, &ns))
        ns = std::numeric_limits<std::int64_t>::max();
    return timespec_cmp(b, a) >= 0 ? ns : -ns;
}
