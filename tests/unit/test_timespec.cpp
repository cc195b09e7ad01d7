// Deadline arithmetic on struct timespec, with its saturation at the ends of the range.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "lib/timespec.hpp"

namespace {

// Tables of inputs and expected results drive the addition and difference functions, and direct
// calls cover the conversion from nanoseconds. Timespecs are compared field by field through
// same(), so a right total with an uncarried nanosecond part still fails. max_s and max_ns are the
// limits where results must stick instead of wrapping.
constexpr time_t max_s = std::numeric_limits<time_t>::max();
constexpr std::int64_t max_ns = std::numeric_limits<std::int64_t>::max();

bool same(timespec a, timespec b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(Timespec, Add) {
    // Nanoseconds carry into seconds: {1, 999999999} + {0, 2} is {2, 1}. A sum past max_s becomes
    // {max_s, 999999999}, but {max_s, 0} is still reached exactly.
    struct Row {
        timespec start, length, sum;
    } rows[] = {
        {{0, 0}, {0, 0}, {0, 0}},
        {{1, 500000000}, {0, 500000000}, {2, 0}},
        {{1, 999999999}, {0, 2}, {2, 1}},
        {{5, 1}, {3, 2}, {8, 3}},
        {{max_s - 1, 0}, {1, 0}, {max_s, 0}},
        {{max_s, 0}, {1, 0}, {max_s, 999999999}},
        {{max_s, 999999999}, {0, 1}, {max_s, 999999999}},
        {{1, 0}, {max_s, 999999999}, {max_s, 999999999}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.start.tv_sec) + " + " + std::to_string(r.length.tv_sec));
        EXPECT_TRUE(same(timespec_add(r.start, r.length), r.sum));
    }
}

TEST(Timespec, UntilAndBetween) {
    // With end 1 and now 2, until is clamped to zero while ns is +1000000000. In the last row
    // max_s seconds are too many nanoseconds for 64 bits, so ns stops at -max_ns.
    struct Row {
        timespec end, now, until;
        std::int64_t ns;
    } rows[] = {
        {{2, 0}, {1, 0}, {1, 0}, -1000000000},
        {{2, 100}, {1, 200}, {0, 999999900}, -999999900},
        {{1, 0}, {1, 0}, {0, 0}, 0},
        {{1, 0}, {2, 0}, {0, 0}, 1000000000},
        {{max_s, 0}, {0, 0}, {max_s, 0}, -max_ns},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.end.tv_sec) + " - " + std::to_string(r.now.tv_sec));
        EXPECT_TRUE(same(timespec_until(r.end, r.now), r.until));
        // From end to now, as a signed count.
        EXPECT_EQ(timespec_ns_between(r.end, r.now), r.ns);
    }
}

TEST(Timespec, FromNanoseconds) {
    EXPECT_TRUE(same(timespec_from_ns(0), {0, 0}));
    EXPECT_TRUE(same(timespec_from_ns(1500000000), {1, 500000000}));
    EXPECT_TRUE(same(timespec_from_ns(999999999), {0, 999999999}));
}

} // namespace
