// Decimal text of offsets, including both ends of the range.
#include "lib/offtostr.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Offtostr, WritesEveryValueInDecimal) {
    struct Case {
        off_t value;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {1234567890, "1234567890"},
        {-1, "-1"},
        {-42, "-42"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
        {INT64_MIN + 1, "-9223372036854775807"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[OFFTOSTR_BUFSIZE];
        std::memset(buf, '#', sizeof buf);
        const char *p = offtostr(c.value, buf);
        EXPECT_STREQ(p, c.text);
        // The text ends at the end of the buffer.
        EXPECT_EQ(p + std::strlen(c.text), buf + OFFTOSTR_BUFSIZE - 1);
    }
}

} // namespace
