// The conformance level read from _POSIX2_VERSION.
#include "lib/posixver.hpp"

#include <gtest/gtest.h>

#include "tests/support/env.hpp"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

constexpr const char *VAR = "_POSIX2_VERSION";

// The environment belongs to the whole process and both tests change this variable in it, so each
// test gets a guard object of its own for it.
class Posix2Version : public ::testing::Test {
  private:
    vt::Scoped_env saved_{VAR};
};

TEST_F(Posix2Version, UnsetIsTheDefault) {
    ASSERT_EQ(unsetenv(VAR), 0);
    EXPECT_EQ(posix2_version(), 199209);
}

TEST_F(Posix2Version, Values) {
    struct Row {
        const char *value;
        int level;
    };
    // Overflow and bad syntax end differently: 2147483648 is held at INT_MAX, while trailing text,
    // even one space, gives the default of 199209. A leading space or plus sign is accepted.
    static const Row rows[] = {
        {"", 199209},
        {"200112", 200112},
        {"199209", 199209},
        {"0", 0},
        {"-5", -5},
        {" 200112", 200112},
        {"+200112", 200112},
        {"200112x", 199209},
        {"200112 ", 199209},
        {"x", 199209},
        {" ", 199209},
        {"0x10", 199209},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("_POSIX2_VERSION=\"") + r.value + "\"");
        // The last argument, 1, replaces the value of the row before; with 0 the first row's value
        // would stay for all rows.
        ASSERT_EQ(setenv(VAR, r.value, 1), 0);
        EXPECT_EQ(posix2_version(), r.level);
    }
}

} // namespace
