// The vector count of newlines against a count of each byte, at every alignment and around the
// lengths where its rounds and its sums change.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "lib/count-newlines.hpp"

namespace {

// The count of newlines against a byte-by-byte one, for lengths around a round of vectors and
// around the point where the per-lane sums are added up, from every start within a vector, with
// buffers full of newlines (the most a lane can count) and with none.
TEST(CountNewlines, AgreesWithACountOfEachByte) {
    const std::size_t lengths[] = {0,   1,    15,   16,   17,    63,    64,    65,    127,  128,
                                   129, 8127, 8128, 8129, 16255, 16256, 16257, 65536, 65551};
    std::string mixed(65600, 'x');
    for (std::size_t i = 0; i < mixed.size(); i += 1 + i % 37)
        mixed[i] = '\n';
    // Bytes that differ from a newline only in one bit, which a faulty comparison would count.
    for (std::size_t i = 5; i < mixed.size(); i += 41)
        mixed[i] = static_cast<char>('\n' ^ (1 << (i % 8)));
    const std::string fills[] = {mixed, std::string(65600, '\n'), std::string(65600, 'a')};
    for (const std::string &fill : fills)
        for (std::size_t start = 0; start < 16; start++)
            for (std::size_t n : lengths) {
                SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n) +
                             " bytes, fill " + std::to_string(&fill - fills));
                const char *p = fill.data() + start;
                EXPECT_EQ(count_newlines(p, n),
                          static_cast<std::size_t>(std::count(p, p + n, '\n')));
            }
}

} // namespace
