// Counting newlines at the speed of whole vectors of bytes.
#include "lib/count-newlines.hpp"

#include <algorithm>
#include <cstring>

namespace {

typedef unsigned char Lanes __attribute__((vector_size(16)));

// 0xff in each lane that holds a newline.
Lanes newline_lanes(const char *p) {
    Lanes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return reinterpret_cast<Lanes>(bytes == '\n');
}

} // namespace

std::size_t count_newlines(const char *p, std::size_t n) {
    // Whole vectors of bytes compared at once: one search per line costs a call for every line.
    // Four vectors a round into two sums, so that the loads are not waiting on one another.
    constexpr std::size_t round = 4 * sizeof(Lanes);
    std::size_t count = 0;
    while (n >= round) {
        // A lane of a sum gains at most 2 a round: 127 rounds keep it below 256.
        Lanes sums[2] = {};
        for (std::size_t rounds = std::min<std::size_t>(n / round, 127); rounds > 0; rounds--) {
            sums[0] -= newline_lanes(p);
            sums[1] -= newline_lanes(p + sizeof(Lanes));
            sums[0] -= newline_lanes(p + 2 * sizeof(Lanes));
            sums[1] -= newline_lanes(p + 3 * sizeof(Lanes));
            p += round;
            n -= round;
        }
        for (std::size_t i = 0; i < sizeof(Lanes); i++)
            count += std::size_t{sums[0][i]} + sums[1][i];
    }
    for (; n > 0; n--)
        count += *p++ == '\n';
    return count;
}
