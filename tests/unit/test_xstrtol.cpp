// The count parser: suffix multipliers, the two-letter forms, saturation on overflow, the
// combined result bits and the end pointer, for both instances.
#include "lib/xstrtol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Rows that overflow expect this value to be stored. The literals 18446744073709551615 and
// 18446744073709551616 sit on either side of the limit only if uintmax_t has 64 bits.
constexpr std::uintmax_t MAX = std::numeric_limits<std::uintmax_t>::max();
// Preset in the output variable before a call, so that a refused parse shows as an unchanged
// value. A row must not use 3735928559, the same number in decimal, as a parsed result, because a
// missing store would then pass.
constexpr std::uintmax_t NOT_STORED = 0xdeadbeef;
// The final 0 is no unit: it switches on the look-ahead for a second letter. That is how "1kB" is
// accepted although B itself is not in the list, while a lone B, as in "1B", is refused.
constexpr const char *COUNT_SUFFIXES = "bkKmMGTPEZY0";

// Value and result are independent expectations. A row with an invalid suffix still expects the
// number parsed so far, as in "5x", which stores 5.
struct Case {
    const char *text;
    std::uintmax_t value; // NOT_STORED: *val must be left alone
    strtol_error result;
};

// Runs each row through xstrtoumax in base 10 with a null end pointer, so these tables also cover
// callers that do not ask where the parse stopped.
void check_cases(const Case *cases, std::size_t n, const char *suffixes) {
    for (std::size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        // Names the row in a failure message, since every row fails at the same source line. The
        // null check is needed because building a std::string from a null pointer is undefined.
        SCOPED_TRACE(std::string("text \"") + c.text + "\", suffixes " +
                     (suffixes != nullptr ? std::string("\"") + suffixes + "\"" : "null"));
        // Set again for each row; otherwise the value left by the row before could hide a missing
        // store.
        std::uintmax_t v = NOT_STORED;
        EXPECT_EQ(xstrtoumax(c.text, nullptr, 10, &v, suffixes), c.result);
        EXPECT_EQ(v, c.value);
    }
}

// The second letter picks the base of the power: none or iB means 1024, B or D means 1000, so "1M"
// is 1024 * 1024 and "1MB" is 1000 * 1000. A b is 512 and stays so in "1bD". In "1Ki" the K is
// applied but the lone i is left over, giving 1024 plus the invalid suffix result.
TEST(Xstrtoumax, WorkedValuesWithCountSuffixes) {
    static const Case cases[] = {
        {"10", 10, LONGINT_OK},
        {"+10", 10, LONGINT_OK},
        {"2b", 1024, LONGINT_OK},
        {"1k", 1024, LONGINT_OK},
        {"1K", 1024, LONGINT_OK},
        {"1KiB", 1024, LONGINT_OK},
        {"1kiB", 1024, LONGINT_OK},
        {"1kB", 1000, LONGINT_OK},
        {"1KB", 1000, LONGINT_OK},
        {"1kD", 1000, LONGINT_OK},
        {"1KD", 1000, LONGINT_OK},
        {"1M", 1048576, LONGINT_OK},
        {"1MB", 1000000, LONGINT_OK},
        {"1G", 1073741824, LONGINT_OK},
        {"1T", std::uintmax_t{1} << 40, LONGINT_OK},
        {"1P", std::uintmax_t{1} << 50, LONGINT_OK},
        {"1E", std::uintmax_t{1} << 60, LONGINT_OK},
        {"1EB", 1000000000000000000, LONGINT_OK},
        {"1Z", MAX, LONGINT_OVERFLOW},
        {"1Y", MAX, LONGINT_OVERFLOW},
        {"1ZB", MAX, LONGINT_OVERFLOW},
        {"k", 1024, LONGINT_OK},
        {"1bD", 512, LONGINT_OK},
        {"1Ki", 1024, LONGINT_INVALID_SUFFIX_CHAR},
        {"5x", 5, LONGINT_INVALID_SUFFIX_CHAR},
        {"18446744073709551615", MAX, LONGINT_OK},
        {"18446744073709551616", MAX, LONGINT_OVERFLOW},
        {"99999999999999999999x", MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
        {"", NOT_STORED, LONGINT_INVALID},
        {" ", NOT_STORED, LONGINT_INVALID},
        {"x", NOT_STORED, LONGINT_INVALID},
        {"-1", NOT_STORED, LONGINT_INVALID},
        {" -1", NOT_STORED, LONGINT_INVALID},
    };
    check_cases(cases, std::size(cases), COUNT_SUFFIXES);
}

TEST(Xstrtoumax, EdgeCasesWithCountSuffixes) {
    // The b rows meet the limit exactly: 36028797018963968 is 2^55, and times 512 it is 2^64, one
    // more than fits, while one less gives 2^64 - 512. Likewise 15E fits and 16E is 2^64. A number
    // that has already saturated stays at MAX when a suffix follows. "-0" shows that the sign is
    // refused, whatever the value.
    static const Case cases[] = {
        // A bare suffix is one unit, also in its two-letter forms.
        {"KiB", 1024, LONGINT_OK},
        {"MB", 1000000, LONGINT_OK},
        // Leading white space before the digits and before the sign.
        {" 7", 7, LONGINT_OK},
        {"\t\n +7", 7, LONGINT_OK},
        {" -7", NOT_STORED, LONGINT_INVALID},
        {"-0", NOT_STORED, LONGINT_INVALID},
        // Base 10 reads the 0 and stops at the x.
        {"0x10", 0, LONGINT_INVALID_SUFFIX_CHAR},
        // Letters the list does not hold, or that multiply nothing.
        {"1g", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1t", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1c", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1w", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1B", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1p", 1, LONGINT_INVALID_SUFFIX_CHAR},
        // A trailing blank.
        {"3 ", 3, LONGINT_INVALID_SUFFIX_CHAR},
        // Text after a taken suffix.
        {"1kBx", 1000, LONGINT_INVALID_SUFFIX_CHAR},
        {"1kk", 1024, LONGINT_INVALID_SUFFIX_CHAR},
        {"1KiBx", 1024, LONGINT_INVALID_SUFFIX_CHAR},
        {"1iB", 1, LONGINT_INVALID_SUFFIX_CHAR},
        // A suffix multiplies past the maximum.
        {"16E", MAX, LONGINT_OVERFLOW},
        {"15E", 15 * (std::uintmax_t{1} << 60), LONGINT_OK},
        {"18446744073709551615b", MAX, LONGINT_OVERFLOW},
        {"36028797018963968b", MAX, LONGINT_OVERFLOW},
        {"36028797018963967b", 36028797018963967 * std::uintmax_t{512}, LONGINT_OK},
        {"99999999999999999999k", MAX, LONGINT_OVERFLOW},
        {"99999999999999999999kx", MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
        {"1YBx", MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
    };
    check_cases(cases, std::size(cases), COUNT_SUFFIXES);
}

TEST(Xstrtoumax, LettersOutsideTheCountList) {
    // c, w, g, t and B multiply only for a caller that lists them.
    static const Case cases[] = {
        {"7c", 7, LONGINT_OK},
        {"3w", 6, LONGINT_OK},
        {"1g", std::uintmax_t{1} << 30, LONGINT_OK},
        {"1gB", 1000000000, LONGINT_OK},
        {"1t", std::uintmax_t{1} << 40, LONGINT_OK},
        {"1tD", 1000000000000, LONGINT_OK},
        {"1m", 1048576, LONGINT_OK},
        {"1B", 1024, LONGINT_OK},
        {"1BB", 1024, LONGINT_OK},
        {"1BD", 1024, LONGINT_OK},
        {"1wB", 2, LONGINT_OK},
        {"1cD", 1, LONGINT_OK},
        {"9223372036854775808w", MAX, LONGINT_OVERFLOW},
        {"1e", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"1z", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"10", 10, LONGINT_OK},
        {"1x0", 1, LONGINT_INVALID_SUFFIX_CHAR},
    };
    // The e and z are listed here yet still refused, so being in the list is not enough: the
    // letter must also have a multiplier.
    check_cases(cases, std::size(cases), "bBcwkKmMgGtTPEZYez0");
}

// With "10bf" the b is taken, giving 10 * 512 = 5120, and the f is then reported as left over.
TEST(Xstrtoumax, ObsoleteFormList) {
    // Without "0" in the list there is no look-ahead for a second letter.
    static const Case cases[] = {
        {"2b", 1024, LONGINT_OK},
        {"1bB", 512, LONGINT_INVALID_SUFFIX_CHAR},
        {"1bD", 512, LONGINT_INVALID_SUFFIX_CHAR},
        {"10c", 10, LONGINT_INVALID_SUFFIX_CHAR},
        {"10l", 10, LONGINT_INVALID_SUFFIX_CHAR},
        {"10f", 10, LONGINT_INVALID_SUFFIX_CHAR},
        {"10bf", 5120, LONGINT_INVALID_SUFFIX_CHAR},
        {"1k", 1, LONGINT_INVALID_SUFFIX_CHAR},
        {"b", 512, LONGINT_OK},
        {"36028797018963968b", MAX, LONGINT_OVERFLOW},
        {"99999999999999999999", MAX, LONGINT_OVERFLOW},
        {"99999999999999999999c", MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
    };
    check_cases(cases, std::size(cases), "b");
}

// An empty list differs from a null one: trailing text is still examined and refused. A bare "k"
// is invalid because a missing number counts as 1 only before a listed suffix.
TEST(Xstrtoumax, EmptyListRefusesEverySuffix) {
    static const Case cases[] = {
        {"5", 5, LONGINT_OK},
        {"5k", 5, LONGINT_INVALID_SUFFIX_CHAR},
        {"5 ", 5, LONGINT_INVALID_SUFFIX_CHAR},
        {"k", NOT_STORED, LONGINT_INVALID},
        {"99999999999999999999", MAX, LONGINT_OVERFLOW},
        {"99999999999999999999x", MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
    };
    check_cases(cases, std::size(cases), "");
}

// A null list ends the work after the digits, so "5k" is 5, not 5120, and the x after an
// overflowing number adds no suffix bit.
TEST(Xstrtoumax, NullListIgnoresTrailingText) {
    static const Case cases[] = {
        {"5k", 5, LONGINT_OK},
        {"5 junk", 5, LONGINT_OK},
        {"99999999999999999999x", MAX, LONGINT_OVERFLOW},
        {"k", NOT_STORED, LONGINT_INVALID},
        {"-5", NOT_STORED, LONGINT_INVALID},
    };
    check_cases(cases, std::size(cases), nullptr);
}

// The end moves past a suffix only as far as it was taken: "12KiB" ends at 5, but "12Ki" at 3,
// after the K. With no number at all, as in "x", it is set to the start of the text.
TEST(Xstrtoumax, EndPointer) {
    struct Row {
        const char *text;
        const char *suffixes;
        std::size_t end; // offset of the end of the parse
        strtol_error result;
    };
    static const Row rows[] = {
        {"12", COUNT_SUFFIXES, 2, LONGINT_OK},
        {"  12", COUNT_SUFFIXES, 4, LONGINT_OK},
        {"12k", COUNT_SUFFIXES, 3, LONGINT_OK},
        {"12kB", COUNT_SUFFIXES, 4, LONGINT_OK},
        {"12KiB", COUNT_SUFFIXES, 5, LONGINT_OK},
        {"12KiBx", COUNT_SUFFIXES, 5, LONGINT_INVALID_SUFFIX_CHAR},
        {"12Ki", COUNT_SUFFIXES, 3, LONGINT_INVALID_SUFFIX_CHAR},
        {"12x", COUNT_SUFFIXES, 2, LONGINT_INVALID_SUFFIX_CHAR},
        {"12c", "c0", 3, LONGINT_OK},
        // A listed letter that multiplies nothing: the end stays at the letter.
        {"12z", "z", 2, LONGINT_INVALID_SUFFIX_CHAR},
        {"MB", COUNT_SUFFIXES, 2, LONGINT_OK},
        {"12bf", "b", 3, LONGINT_INVALID_SUFFIX_CHAR},
        {"x", COUNT_SUFFIXES, 0, LONGINT_INVALID},
        {"12k", nullptr, 2, LONGINT_OK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        char *end = nullptr;
        std::uintmax_t v = 0;
        EXPECT_EQ(xstrtoumax(r.text, &end, 10, &v, r.suffixes), r.result);
        // Compares addresses, not characters, so the end must point into the very string that was
        // passed in.
        EXPECT_EQ(end, r.text + r.end);
    }
}

// Unlike "x", which sets the end to the start of the text, a minus sign is refused before the end
// pointer is written. Pointing it at an unrelated array beforehand makes any write visible.
TEST(Xstrtoumax, RefusedMinusLeavesEndPointerAlone) {
    const char *text = " -5";
    char sentinel[] = "untouched";
    char *end = sentinel;
    std::uintmax_t v = NOT_STORED;
    EXPECT_EQ(xstrtoumax(text, &end, 10, &v, COUNT_SUFFIXES), LONGINT_INVALID);
    EXPECT_EQ(end, sentinel);
    EXPECT_EQ(v, NOT_STORED);
}

// Base 16 accepts the 0x prefix and base 0 detects it, so "0x10k" is 16 * 1024 = 16384. In base 36
// z is the digit 35, so "zz" is 35 * 36 + 35 = 1295.
TEST(Xstrtoumax, OtherBases) {
    std::uintmax_t v = 0;
    EXPECT_EQ(xstrtoumax("0x10", nullptr, 16, &v, ""), LONGINT_OK);
    EXPECT_EQ(v, 16u);
    EXPECT_EQ(xstrtoumax("0x10k", nullptr, 0, &v, COUNT_SUFFIXES), LONGINT_OK);
    EXPECT_EQ(v, 16u * 1024);
    EXPECT_EQ(xstrtoumax("zz", nullptr, 36, &v, nullptr), LONGINT_OK);
    EXPECT_EQ(v, 35u * 36 + 35);
}

#ifndef NDEBUG
// Built only when NDEBUG is unset, as assert does nothing otherwise. The strings are matched
// against the assertion's output, so rewording the condition or renaming the parameter in the
// parser breaks this test. 37 and -1 lie just outside the accepted range of 0 to 36.
TEST(XstrtoumaxDeathTest, BaseOutOfRangeIsAnAssertion) {
    std::uintmax_t v = 0;
    EXPECT_DEATH((void)xstrtoumax("1", nullptr, 37, &v, ""), "strtol_base <= 36");
    EXPECT_DEATH((void)xstrtoumax("1", nullptr, -1, &v, ""), "0 <= strtol_base");
}
#endif

TEST(Xstrtoul, SameAlgorithmForUnsignedLong) {
    // The rows around 2^64 and the UL_MAX results hold only where both types have the same width;
    // elsewhere the build stops here instead of giving misleading failures.
    static_assert(sizeof(unsigned long) == sizeof(std::uintmax_t));
    constexpr unsigned long UL_NOT_STORED = 77;
    constexpr unsigned long UL_MAX = std::numeric_limits<unsigned long>::max();
    struct Row {
        const char *text;
        const char *suffixes;
        unsigned long value;
        strtol_error result;
    };
    static const Row rows[] = {
        {"4242", "", 4242, LONGINT_OK},
        {" +12", "", 12, LONGINT_OK},
        {"12x", "", 12, LONGINT_INVALID_SUFFIX_CHAR},
        {"-12", "", UL_NOT_STORED, LONGINT_INVALID},
        {"", "", UL_NOT_STORED, LONGINT_INVALID},
        {"18446744073709551615", "", UL_MAX, LONGINT_OK},
        {"18446744073709551616", "", UL_MAX, LONGINT_OVERFLOW},
        {"99999999999999999999x", "", UL_MAX, LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW},
        {"3KiB", COUNT_SUFFIXES, 3072, LONGINT_OK},
        {"2MB", COUNT_SUFFIXES, 2000000, LONGINT_OK},
        {"1Y", COUNT_SUFFIXES, UL_MAX, LONGINT_OVERFLOW},
        {"k", COUNT_SUFFIXES, 1024, LONGINT_OK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // Starts from 77, which no row expects as a parsed number, so the "-12" and empty rows
        // prove that nothing was stored.
        unsigned long v = UL_NOT_STORED;
        char *end = nullptr;
        EXPECT_EQ(xstrtoul(r.text, &end, 10, &v, r.suffixes), r.result);
        EXPECT_EQ(v, r.value);
    }
}

} // namespace
