// Seconds to timespec: rounding up to the next nanosecond, normalised negative values, and
// clamping at both ends of the time_t range.
#include "lib/dtotimespec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Dtotimespec, Table) {
    struct Row {
        double sec;
        std::int64_t tv_sec;
        long tv_nsec;
    };
    // The result is rounded up, not to nearest: 2.5e-9 gives 3 ns and -1e-10 gives 0. A negative
    // value keeps tv_nsec at zero or above by lowering tv_sec, so -1.5 becomes -2 s plus 500000000
    // ns. 9223372036854774784 is the largest double below 2^63 and still converts exactly, while
    // 2^63 itself is clamped.
    static const Row rows[] = {
        {0, 0, 0},
        {1.5, 1, 500000000},
        {0.1, 0, 100000000},
        {1e-10, 0, 1},
        {2.5e-9, 0, 3},
        {0.9999999999, 1, 0},
        {-0.5, -1, 500000000},
        {-1e-10, 0, 0},
        {-1.5, -2, 500000000},
        {-2, -2, 0},
        {1e-9, 0, 1},
        {86400, 86400, 0},
        {1e300, INT64_MAX, 999999999},
        {INF, INT64_MAX, 999999999},
        {9223372036854775808.0, INT64_MAX, 999999999},
        {9223372036854774784.0, 9223372036854774784, 0},
        {-INF, INT64_MIN, 0},
        {-1e300, INT64_MIN, 0},
        {-9223372036854775808.0, INT64_MIN, 0},
        {-9223372036854774784.0, -9223372036854774784, 0},
        {NAN, INT64_MIN, 0},
    };
    // The clamped rows expect the limits of a 64-bit integer, which are those of time_t at this
    // size.
    static_assert(sizeof(time_t) == sizeof(std::int64_t));
    for (const Row &r : rows) {
        std::ostringstream what;
        // Seventeen digits tell any two doubles apart.
        what.precision(17);
        what << "sec " << r.sec;
        SCOPED_TRACE(what.str());
        timespec ts = dtotimespec(r.sec);
        EXPECT_EQ(ts.tv_sec, r.tv_sec);
        EXPECT_EQ(ts.tv_nsec, r.tv_nsec);
    }
}

} // namespace
