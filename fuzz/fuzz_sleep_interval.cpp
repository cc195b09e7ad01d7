// The sleep interval: xstrtod with c_strtod must agree with the platform's conversion in the C
// locale (value, end, and the rule on leftovers and range errors) and leave the numeric locale
// as it found it; dtotimespec of any double must be normalised, clamped as documented, and the
// ceiling of the interval in nanoseconds (exactly, or one below it when the interval lies within
// the rounding of the conversion above a whole nanosecond).
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"
#include "lib/c-strtod.hpp"
#include "lib/dtotimespec.hpp"
#include "lib/xstrtod.hpp"

namespace {

constexpr time_t TIME_MIN = std::numeric_limits<time_t>::min();
constexpr time_t TIME_MAX = std::numeric_limits<time_t>::max();
constexpr long HZ = 1000000000;
using i128 = __int128;

std::string show(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (%.17g)", d, d);
    return buf;
}

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void check_conversion(const std::string &text, bool with_end) {
    const char *s = text.c_str();
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);

    double value = -12345.0;
    const char *end = nullptr;
    errno = 0;
    const bool ok = xstrtod(s, with_end ? &end : nullptr, &value, c_strtod);
    const int conversion_errno = errno;

    if (before != std::setlocale(LC_NUMERIC, nullptr))
        fz::fail("c_strtod left the numeric locale changed");

    char *platform_end;
    errno = 0;
    const double platform = std::strtod(s, &platform_end);
    const int platform_errno = errno;

    const std::string context = "xstrtod(\"" + fz::visible(text) + "\"): ";
    if (!same(value, platform))
        fz::fail(context + "value " + show(value) + ", the platform " + show(platform));
    if (with_end && end != platform_end)
        fz::fail(context + "end differs from the platform's");
    if (conversion_errno != platform_errno)
        fz::fail(context + "errno " + std::to_string(conversion_errno) + ", the platform " +
                 std::to_string(platform_errno));
    const bool want = platform_end != s && (with_end || *platform_end == '\0') &&
                      !(platform != 0 && platform_errno == ERANGE);
    if (ok != want)
        fz::fail(context + (ok ? "accepted" : "refused"));
}

// The exact ceiling of sec × 10^9 for a finite sec with |sec| < 2^63, and whether the exact
// product lies less than 2^-20 above ceiling − 1 (where the rounding of the product inside the
// conversion may land on ceiling − 1; that rounding is below 2^-23 for products under 10^9).
i128 exact_ceiling(double sec, bool *near_below) {
    int exp;
    const double mant = std::frexp(sec, &exp); // sec = mant × 2^exp, 0.5 <= |mant| < 1
    const auto m = static_cast<i128>(std::ldexp(mant, 53)); // exact: sec = m × 2^(exp - 53)
    const int e = exp - 53;
    const i128 p = m * HZ; // sec × 10^9 = p × 2^e, |p| < 2^83
    *near_below = false;
    if (e >= 0)
        return p * (static_cast<i128>(1) << e); // an integer below 2^93, as |sec| < 2^63
    const int k = -e;
    const bool negative = p < 0;
    const i128 a = negative ? -p : p;
    // |sec| × 10^9 = q + rem / 2^k
    i128 q = 0;
    i128 rem = a;
    if (k < 126) {
        q = a >> k;
        rem = a - (q << k);
    }
    if (rem == 0)
        return negative ? -q : q;
    // The distance from the product down to ceiling − 1, compared with 2^-20, scaled by 2^k.
    auto below = [k](i128 distance) {
        return k - 20 >= 126 || (k >= 20 && distance < (static_cast<i128>(1) << (k - 20)));
    };
    if (negative) {
        // −q − rem/2^k lies above −q − 1 by 1 − rem/2^k.
        *near_below = k < 126 && below((static_cast<i128>(1) << k) - rem);
        return -q;
    }
    *near_below = below(rem);
    return q + 1;
}

void check_timespec(double sec) {
    const timespec ts = dtotimespec(sec);
    const std::string context = "dtotimespec(" + show(sec) + ") = {" + std::to_string(ts.tv_sec) +
                                ", " + std::to_string(ts.tv_nsec) + "}: ";
    if (ts.tv_nsec < 0 || ts.tv_nsec >= HZ)
        fz::fail(context + "not normalised");

    if (std::isnan(sec) || sec <= -0x1p63) {
        if (ts.tv_sec != TIME_MIN || ts.tv_nsec != 0)
            fz::fail(context + "not the least value");
        return;
    }
    if (sec >= 0x1p63) {
        if (ts.tv_sec != TIME_MAX || ts.tv_nsec != HZ - 1)
            fz::fail(context + "not the greatest value");
        return;
    }

    bool near_below;
    const i128 ceiling = exact_ceiling(sec, &near_below);
    const i128 got = static_cast<i128>(ts.tv_sec) * HZ + ts.tv_nsec;
    if (got != ceiling && !(near_below && got == ceiling - 1))
        fz::fail(context + "not the ceiling in nanoseconds");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto mode = in.ConsumeIntegral<std::uint8_t>();
    if (mode % 4 == 0) {
        // Any double at all, by its bits.
        const auto bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        check_timespec(d);
        return 0;
    }
    const std::string text = in.ConsumeRemainingBytesAsString();
    check_conversion(text, mode % 4 == 1);

    // What the option parser accepts goes on to the conversion into a sleep request.
    double value;
    if (xstrtod(text.c_str(), nullptr, &value, c_strtod)) {
        check_timespec(value);
        if (0 <= value && dtotimespec(value).tv_sec < 0)
            fz::fail("a non-negative interval became a negative request");
    }
    return 0;
}
