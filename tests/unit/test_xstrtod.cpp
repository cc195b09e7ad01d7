// Checked floating-point conversion and the locale-independent strtod behind it.
#include "lib/xstrtod.hpp"

#include <gtest/gtest.h>

#include "tests/support/env.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "lib/c-strtod.hpp"
#include "tests/support/locales.hpp"

namespace {

// One table of texts is run through xstrtod with c_strtod as the converter, first in the default
// locale and then with a comma as decimal point, and must give the same results both times. Other
// tests cover the end pointer, a substitute converter that shows how errno is judged, and c_strtod
// called directly.
constexpr double INF = std::numeric_limits<double>::infinity();

struct Case {
    const char *text;
    bool ok;
    double value; // NaN: the value must be a NaN
};

// Values are checked for refused texts too: "1x" fails but still stores 1, and "1e400" fails and
// stores infinity. Underflow is accepted, so "1e-400" succeeds with 0.
const Case whole_text_cases[] = {
    {"0.5", true, 0.5},     {"1", true, 1},          {"0", true, 0},       {" 1.5", true, 1.5},
    {"\t\n2", true, 2},     {"+3", true, 3},         {"-0.5", true, -0.5}, {"1e3", true, 1000},
    {"0x1p-2", true, 0.25}, {"0X8", true, 8},        {"inf", true, INF},   {"Infinity", true, INF},
    {"-inf", true, -INF},   {"nan", true, NAN},      {"1e-400", true, 0},  {"-1e-400", true, 0},
    {"1e400", false, INF},  {"-1e400", false, -INF}, {"0,5", false, 0},    {"1x", false, 1},
    {"1 ", false, 1},       {"1.5.", false, 1.5},    {"", false, 0},       {" ", false, 0},
    {"x", false, 0},        {".", false, 0},
};

void check_whole_text(const Case &c) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No row expects -42, so a call that leaves v unwritten fails the comparison, even for a
    // refused text.
    double v = -42;
    EXPECT_EQ(xstrtod(c.text, nullptr, &v, c_strtod), c.ok);
    // A NaN compares unequal to itself, so EXPECT_EQ could not pass for it.
    if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(v)) << v;
    } else {
        EXPECT_EQ(v, c.value);
    }
}

TEST(Xstrtod, WholeText) {
    for (const Case &c : whole_text_cases)
        check_whole_text(c);
}

TEST(Xstrtod, EndPointerAllowsTrailingText) {
    struct Row {
        const char *text;
        bool ok;
        double value;
        std::size_t end;
    };
    // With an end pointer, trailing text is no error: "0,5" succeeds with 0 and end stops at the
    // comma, offset 1. Overflow and text without a number still fail, the latter with end at the
    // start.
    static const Row rows[] = {
        {"1x", true, 1, 1},        {"2.5 s", true, 2.5, 3}, {"  7", true, 7, 3},
        {"1e400x", false, INF, 5}, {"1e-400 ", true, 0, 6}, {"x", false, 0, 0},
        {"", false, 0, 0},         {"0,5", true, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("text \"") + r.text + "\"");
        const char *end = nullptr;
        double v = -42;
        EXPECT_EQ(xstrtod(r.text, &end, &v, c_strtod), r.ok);
        EXPECT_EQ(v, r.value);
        EXPECT_EQ(end, r.text + r.end);
    }
}

// Claims to have consumed the whole text and reports ERANGE for every input, so the returned value
// alone separates underflow (0, accepted) from overflow (7, refused). A real converter would stop
// at the space in "0 anything".
double fake_convert(const char *nptr, char **endptr) {
    *endptr = const_cast<char *>(nptr) + std::strlen(nptr);
    errno = ERANGE;
    return nptr[0] == '0' ? 0 : 7;
}

TEST(Xstrtod, UsesTheGivenConversionAndItsErrno) {
    double v = 0;
    EXPECT_TRUE(xstrtod("0 anything", nullptr, &v, fake_convert));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(xstrtod("1 anything", nullptr, &v, fake_convert));
    EXPECT_EQ(v, 7);
}

TEST(CStrtod, NullEndPointerAndErrno) {
    EXPECT_EQ(c_strtod("2.25", nullptr), 2.25);
    // A successful conversion need not clear errno, so an older ERANGE could otherwise satisfy the
    // check below.
    errno = 0;
    EXPECT_EQ(c_strtod("1e400", nullptr), INF);
    EXPECT_EQ(errno, ERANGE);
}

// Runs with LC_NUMERIC set to a locale whose decimal point is a comma.
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string &locpath = vt::test_locpath();
        ASSERT_FALSE(locpath.empty()) << vt::locale_failure_reason();
        // Has to precede setlocale, which looks up LOCPATH when it loads the locale.
        locpath_.set(locpath.c_str());
        ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    // The locale belongs to the whole process, so a comma left in place would reach later tests.
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }

  private:
    vt::Scoped_env locpath_{"LOCPATH"};
};

TEST_F(CommaLocale, SameResultsAsInTheCLocale) {
    // The platform conversion itself reads the comma here, so the refusal below is c_strtod's.
    char *end = nullptr;
    EXPECT_EQ(std::strtod("0,5", &end), 0.5);
    EXPECT_EQ(*end, '\0');

    for (const Case &c : whole_text_cases)
        check_whole_text(c);
}

// Any locale switch inside c_strtod must be undone without losing the ERANGE of the conversion. A
// null argument makes setlocale report the current name without changing it.
TEST_F(CommaLocale, LocaleAndErrnoSurviveTheConversion) {
    errno = 0;
    EXPECT_EQ(c_strtod("1e400", nullptr), INF);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

} // namespace
