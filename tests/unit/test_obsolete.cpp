// The historical one-argument forms: which command lines are taken, what they set, and which
// counts are refused, at the default conformance level and at 200112.
#include <gtest/gtest.h>

#include "tests/support/argv.hpp"
#include "tests/support/env.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/progname.hpp"
#include "src/vorn/vorn.hpp"

namespace {

// One command line and the answer wanted from parse_obsolete_option. When taken is false, check
// returns before it looks at the other four fields, so the "0, false, lines, false" of the refused
// rows is filler.
struct Obsolete_case {
    std::vector<std::string> args; // after argument zero
    bool taken;
    std::uintmax_t n_units;
    bool from_start;
    bool count_lines;
    bool forever;
};

// Runs parse_obsolete_option under a chosen "_POSIX2_VERSION" and looks at both its result and the
// global settings. gtest builds a new fixture for each test, so the level starts from null again
// and a test of the default level need not call set_level.
class Obsolete : public ::testing::Test {
  protected:
    void SetUp() override { set_program_name("vorn"); }
    // check leaves Follow_name in the global settings, which later tests in the same process would
    // otherwise inherit.
    void TearDown() override { writable_settings() = Run_settings{}; }

    void set_level(const char *level) const { posix2_version_.set(level); }

    // The form is a value of its own: the run's settings are the driver's to install.
    static void check(const Obsolete_case &c) {
        writable_settings() = Run_settings{};
        // A value other than the default, so that a parser that reset the settings, and not only
        // one that changed them, would fail the comparison below.
        writable_settings().follow_mode = Follow_name;
        const Run_settings before = settings;

        vt::Argv argv(vt::vorn_words(c.args));
        const std::optional<Obsolete_form> form = parse_obsolete_option(argv.argc(), argv.data());

        // The ASSERT returns from check alone, so the caller's loop still goes on to its next row.
        // It also guards the uses of form-> below, which need a value to be there.
        ASSERT_EQ(form.has_value(), c.taken);
        EXPECT_EQ(settings.follow_mode, Follow_name);
        EXPECT_EQ(settings.from_start, before.from_start);
        EXPECT_EQ(settings.count_lines, before.count_lines);
        EXPECT_EQ(settings.forever, before.forever);
        if (!c.taken)
            return;
        // This is the count as written: "+5" gives 5 here. Turning it into the 4 units to skip
        // belongs to parse_command_line.
        EXPECT_EQ(form->n_units, c.n_units);
        EXPECT_EQ(form->from_start, c.from_start);
        EXPECT_EQ(form->count_lines, c.count_lines);
        EXPECT_EQ(form->forever, c.forever);
    }

    // The brackets make empty arguments and stray blanks visible in a failure trace: "" prints as
    // "[]" and "-5 " as "[-5 ]".
    static std::string describe(const Obsolete_case &c) {
        std::string s;
        for (const auto &a : c.args)
            s += "[" + a + "] ";
        return s;
    }

  private:
    vt::Scoped_env posix2_version_{"_POSIX2_VERSION", nullptr};
};

// Names for the count_lines column, so that the tables do not show three bare booleans in a row.
constexpr bool lines = true;
constexpr bool bytes = false;

// Forms and shapes whose meaning is the same at every level.
const Obsolete_case every_level[] = {
    {{"-20"}, true, 20, false, lines, false},
    {{"-3c"}, true, 3, false, bytes, false},
    {{"-2b"}, true, 1024, false, bytes, false},
    {{"-b"}, true, 5120, false, bytes, false},
    {{"-10lf"}, true, 10, false, lines, true},
    {{"-f"}, true, 10, false, lines, true},
    {{"-l"}, true, 10, false, lines, false},
    {{"-0"}, true, 0, false, lines, false},
    {{"-3cf"}, true, 3, false, bytes, true},
    {{"-2bf"}, true, 1024, false, bytes, true},
    {{"-cf"}, true, 10, false, bytes, true},
    {{"-bf"}, true, 5120, false, bytes, true},
    {{"-007"}, true, 7, false, lines, false},
    // 2 to the power 64, less 512: the largest count that survives the scaling.
    {{"-36028797018963967b"}, true, UINTMAX_MAX - 511, false, bytes, false},
    // The shape of the command line.
    {{"-5", "file"}, true, 5, false, lines, false},
    {{"-5", "-"}, true, 5, false, lines, false},
    {{"-5", "--"}, true, 5, false, lines, false},
    {{"-5", "--", "file"}, true, 5, false, lines, false},
    {{"-5", "-v"}, false, 0, false, lines, false},
    {{"-5", "-v", "file"}, false, 0, false, lines, false},
    {{"-5", "a", "b"}, false, 0, false, lines, false},
    {{"-5", "--", "a", "b"}, false, 0, false, lines, false},
    {{"-5", "a", "--"}, false, 0, false, lines, false},
    // Not the grammar: sign, digits, one unit, "f", nothing else.
    {{"-10fl"}, false, 0, false, lines, false},
    {{"-5x"}, false, 0, false, lines, false},
    {{"-bc"}, false, 0, false, lines, false},
    {{"-cl"}, false, 0, false, lines, false},
    {{"-ff"}, false, 0, false, lines, false},
    {{"-5k"}, false, 0, false, lines, false},
    {{"-5 "}, false, 0, false, lines, false},
    {{"- 5"}, false, 0, false, lines, false},
    {{"--"}, false, 0, false, lines, false},
    {{"--lines"}, false, 0, false, lines, false},
    {{"5"}, false, 0, false, lines, false},
    {{"file"}, false, 0, false, lines, false},
    {{""}, false, 0, false, lines, false},
    {{"-\xd9\xa3"}, false, 0, false, lines, false},
};

// The forms that depend on the level: obsolete below 200112, ordinary above.
const Obsolete_case level_dependent[] = {
    {{"+5"}, true, 5, true, lines, false},          {{"+c"}, true, 10, true, bytes, false},
    {{"+"}, true, 10, true, lines, false},          {{"+2l"}, true, 2, true, lines, false},
    {{"+0f"}, true, 0, true, lines, true},          {{"+5", "file"}, true, 5, true, lines, false},
    {{"-c"}, true, 10, false, bytes, false},        {{"-"}, true, 10, false, lines, false},
    {{"-", "file"}, true, 10, false, lines, false}, {{"-c", "file"}, true, 10, false, bytes, false},
};

TEST_F(Obsolete, FormsAtTheDefaultLevel) {
    for (const auto &c : every_level) {
        SCOPED_TRACE(describe(c));
        check(c);
    }
    for (const auto &c : level_dependent) {
        SCOPED_TRACE(describe(c));
        check(c);
    }
}

// The level is set once, ahead of both loops. It holds for all the rows because check resets the
// settings but leaves the environment as it is.
TEST_F(Obsolete, FormsAtLevel200112) {
    set_level("200112");
    for (const auto &c : every_level) {
        SCOPED_TRACE(describe(c));
        check(c);
    }
    // Taken by value, since the table is const and each row's taken is turned to false. The same
    // rows thus serve as accepted forms at the default level and as refused ones here.
    for (auto c : level_dependent) {
        SCOPED_TRACE(describe(c));
        c.taken = false;
        check(c);
    }
}

TEST_F(Obsolete, LevelFromTheEnvironment) {
    // The value has to be a number as a whole: "200112x" and "x" act like an unset variable, while
    // a leading blank or plus sign is accepted. The turn comes between 200111 and 200112, and "-1"
    // counts as a low level.
    struct Level_case {
        const char *value; // null: unset
        bool plus_is_obsolete;
    };
    const Level_case cases[] = {
        {nullptr, true},   {"", true},         {"199209", true},   {"200111", true},
        {"200112", false}, {"200809", false},  {" 200112", false}, {"200112x", true},
        {"x", true},       {"+200112", false}, {"-1", true},
    };
    for (const auto &l : cases) {
        SCOPED_TRACE(l.value != nullptr ? l.value : "(unset)");
        set_level(l.value);
        check({{"+5"}, l.plus_is_obsolete, 5, true, lines, false});
        check({{"-c"}, l.plus_is_obsolete, 10, false, bytes, false});
        // The control row: "-7" is taken whatever the level, so a wrong level can only show in the
        // two rows above.
        check({{"-7"}, true, 7, false, lines, false});
    }
}

using ObsoleteDeathTest = Obsolete;

// The argument becomes part of a regular expression. Unescaped, the "+" of
// "+99999999999999999999c" would repeat the quote before it and the message would not match.
std::string regex_escape(const std::string &s) {
    std::string out;
    for (char ch : s) {
        if (std::string_view("\\.[]()*+?{}|^$").find(ch) != std::string_view::npos)
            out += '\\';
        out += ch;
    }
    return out;
}

// A count too large ends the process inside the parser, so each case needs a child process to exit
// in.
TEST_F(ObsoleteDeathTest, CountTooLarge) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With 64-bit counts, 18446744073709551616 is 2 to the power 64, one too many.
    // 36028797018963968 is 2 to the power 55, and times 512 it reaches the same number; one block
    // fewer is taken in every_level.
    const char *const cases[] = {
        "-99999999999999999999",
        "+99999999999999999999c",
        "-18446744073709551616lf",
        // Fits as a number of blocks, but not once multiplied by 512.
        "-36028797018963968b",
        "-99999999999999999999bf",
    };
    for (const char *arg : cases) {
        SCOPED_TRACE(arg);
        // argv holds pointers to writable characters, which a string literal cannot provide, hence
        // the copy.
        std::string storage = arg;
        char name[] = "vorn";
        char *argv[] = {name, storage.data(), nullptr};
        // Anchored at both ends, so any further message on standard error fails the case too.
        std::string expected = "^vorn: number in '" + regex_escape(arg) + "' is too large\n$";
        EXPECT_EXIT((void)parse_obsolete_option(2, argv), ::testing::ExitedWithCode(1), expected);
    }
}

} // namespace
