// The settings that accepted options leave behind, including those that the binary does not show
// until it follows: retry turned off again, the follow mode of each keyword, the operand order.
#include <getopt.h>
#include <gtest/gtest.h>

#include "tests/support/argv.hpp"
#include "tests/support/env.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lib/progname.hpp"
#include "src/vorn/vorn.hpp"

namespace {

// The defaults are what an empty command line must give, so a case names only the fields its
// options change. The cases use designated initializers, which must follow declaration order, so
// reordering these members breaks them.
struct Expected {
    std::uintmax_t n_units = 10;
    Header_mode mode = Header_mode::multiple_files;
    double sleep_interval = 1.0;
    // The comparison goes field by field, so a new member of Run_settings goes unchecked until
    // check gets a line for it.
    Run_settings settings{};
    std::vector<std::string> operands{};
};

struct Options_case {
    std::vector<std::string> args;
    Expected expected;
};

// Gives each test default global settings and an environment without POSIXLY_CORRECT. The tests
// pass their cases to check, or call the parser themselves when they need the whole command line.
class Parse_options : public ::testing::Test {
  protected:
    void SetUp() override { set_program_name("vorn"); }
    // The settings are global to the process, so they go back to their defaults before another
    // test can see them.
    void TearDown() override { writable_settings() = Run_settings{}; }

    static void check(const Options_case &c) {
        // Reset here as well as in TearDown, because one test runs many cases and the global
        // checks below rely on the defaults.
        writable_settings() = Run_settings{};
        vt::Argv argv(vt::vorn_words(c.args));
        const int argc = argv.argc();

        // The scanner starts afresh only from index 0.
        optind = 0;
        // The parse starts from a default Command_line, so no obsolete form has supplied a count
        // or a mode beforehand.
        const Command_line line = parse_options(argc, argv.data(), Command_line{});

        const Expected &e = c.expected;
        const Run_settings &s = line.settings;
        EXPECT_EQ(line.n_units, e.n_units);
        EXPECT_EQ(line.header_mode, e.mode);
        // Exact comparison works because the expected values, such as 0.25 and 2.5, are exact in
        // binary. It also holds for infinity, where a tolerance would have to subtract infinity
        // from itself.
        EXPECT_EQ(line.sleep_interval, e.sleep_interval);
        EXPECT_EQ(s.reopen_inaccessible_files, e.settings.reopen_inaccessible_files);
        EXPECT_EQ(s.count_lines, e.settings.count_lines);
        EXPECT_EQ(s.follow_mode, e.settings.follow_mode);
        EXPECT_EQ(s.forever, e.settings.forever);
        EXPECT_EQ(s.from_start, e.settings.from_start);
        EXPECT_EQ(s.max_n_unchanged_stats_between_opens,
                  e.settings.max_n_unchanged_stats_between_opens);
        EXPECT_EQ(s.pid, e.settings.pid);
        EXPECT_EQ(s.presume_input_pipe, e.settings.presume_input_pipe);
        EXPECT_EQ(s.disable_inotify, e.settings.disable_inotify);
        // The run's own settings are the driver's to install.
        EXPECT_EQ(settings.forever, false);
        // True is the default, so a "-c" case that wrote to the global settings instead of the
        // returned ones would fail here.
        EXPECT_EQ(settings.count_lines, true);

        // Copied into strings so that the operands compare by content and not by pointer.
        std::vector<std::string> operands(line.operands, line.operands + line.n_operands);
        EXPECT_EQ(operands, e.operands);
    }

  protected:
    // getopt stops at the first operand when this variable exists, so it must be absent for the
    // cases that expect operands to move behind the options.
    vt::Scoped_env posixly_correct_{"POSIXLY_CORRECT", nullptr};
};

// Builds the expected settings inside an initializer, starting from the defaults so that a case
// states only its differences. The parameter is a plain function pointer, so the lambdas passed
// here cannot capture anything.
Run_settings with(void (*change)(Run_settings &)) {
    Run_settings s{};
    change(s);
    return s;
}

TEST_F(Parse_options, SettingsLeftBehind) {
    const Options_case cases[] = {
        {{}, {}},
        // Retry survives only together with following.
        {{"--retry"}, {}},
        {{"--retry", "-f"}, {.settings = with([](Run_settings &s) {
                                 s.reopen_inaccessible_files = true;
                                 s.forever = true;
                             })}},
        {{"-F"}, {.settings = with([](Run_settings &s) {
                      s.reopen_inaccessible_files = true;
                      s.forever = true;
                      // "-F" amounts to "--retry" together with following by name.
                      s.follow_mode = Follow_name;
                  })}},
        {{"-F", "--follow=descriptor"}, {.settings = with([](Run_settings &s) {
                                             // The later keyword replaces only the follow mode.
                                             // The retry that "-F" turned on stays, and the
                                             // descriptor mode is not listed because it is the
                                             // default.
                                             s.reopen_inaccessible_files = true;
                                             s.forever = true;
                                         })}},
        // The follow mode: no argument means the descriptor; keywords by unique prefix.
        {{"--follow=n"}, {.settings = with([](Run_settings &s) {
                              s.forever = true;
                              s.follow_mode = Follow_name;
                          })}},
        {{"--follow=name", "-f"}, {.settings = with([](Run_settings &s) { s.forever = true; })}},
        {{"--follow=name", "--follow"},
         {.settings = with([](Run_settings &s) { s.forever = true; })}},
        {{"--follow=desc"}, {.settings = with([](Run_settings &s) { s.forever = true; })}},
        {{"--follow", "name"},
         {.settings = with([](Run_settings &s) { s.forever = true; }), .operands = {"name"}}},
        {{"---presume-input-pipe"},
         {.settings = with([](Run_settings &s) { s.presume_input_pipe = true; })}},
        {{"---disable-inotify"},
         {.settings = with([](Run_settings &s) { s.disable_inotify = true; })}},
        {{"--max-unchanged-stats=0"},
         {.settings = with([](Run_settings &s) { s.max_n_unchanged_stats_between_opens = 0; })}},
        {{"--max-unchanged-stats=18446744073709551615"},
         {.settings =
              with([](Run_settings &s) { s.max_n_unchanged_stats_between_opens = UINTMAX_MAX; })}},
        // Without following the PID is kept, since nothing reads it.
        {{"--pid=2147483647"}, {.settings = with([](Run_settings &s) { s.pid = 2147483647; })}},
        {{"--pid=0"}, {}},
        {{"-s", "0x1p-2"}, {.sleep_interval = 0.25}},
        {{"-s", "1e-400"}, {.sleep_interval = 0.0}},
        {{"--sleep-interval= 2.5"}, {.sleep_interval = 2.5}},
        {{"-s", "inf"}, {.sleep_interval = std::numeric_limits<double>::infinity()}},
        {{"-q"}, {.mode = Header_mode::never}},
        {{"--silent", "--verbose"}, {.mode = Header_mode::always}},
        {{"-v", "--quiet"}, {.mode = Header_mode::never}},
        // -H, -q and -v: the last one given wins.
        {{"-H"}, {.mode = Header_mode::labels}},
        {{"-H", "-q"}, {.mode = Header_mode::never}},
        {{"--quiet", "--with-filename"}, {.mode = Header_mode::labels}},
        {{"-Hv"}, {.mode = Header_mode::always}},
        {{"-vH"}, {.mode = Header_mode::labels}},
        // Counts: the last one wins, but a "+" once given is kept.
        {{"-n", "+5", "-c", "3"}, {.n_units = 3, .settings = with([](Run_settings &s) {
                                                     // "+5" sets from_start, and the later "3" replaces
                                                     // the count without clearing it. The count stays 3
                                                     // and not 2, since parse_options does not turn a
                                                     // "+K" count into units to skip; parse_command_line
                                                     // does.
                                                     s.from_start = true;
                                                     s.count_lines = false;
                                                 })}},
        {{"-c", "3", "-n", "-7"}, {.n_units = 7}},
        {{"-c", "1MB"},
         {.n_units = 1000000, .settings = with([](Run_settings &s) { s.count_lines = false; })}},
        {{"-n", "1E"}, {.n_units = std::uintmax_t{1} << 60}},
        {{"-n", "18446744073709551615"}, {.n_units = UINTMAX_MAX}},
        // Operands are moved behind the options, in their order.
        {{"a", "-n", "2", "b", "--", "-c"}, {.n_units = 2, .operands = {"a", "b", "-c"}}},
        {{"-", "-q", "-"}, {.mode = Header_mode::never, .operands = {"-", "-"}}},
    };
    for (const auto &c : cases) {
        // Every case fails on the same lines of check, so the trace is what tells which arguments
        // were at fault.
        SCOPED_TRACE(testing::PrintToString(c.args));
        check(c);
    }
}

TEST_F(Parse_options, StrictOrderStopsAtTheFirstOperand) {
    // Set before check runs, because getopt reads the variable when it starts afresh, which check
    // forces by setting optind to 0.
    posixly_correct_.set("1");
    // "-n" comes after the first operand and is itself an operand, so the count stays at the
    // default 10.
    check({{"a", "-n", "2"}, {.operands = {"a", "-n", "2"}}});
    // "-q" precedes the operand and takes effect, while "-v" follows it and cannot change the mode
    // to always.
    check({{"-q", "a", "-v"}, {.mode = Header_mode::never, .operands = {"a", "-v"}}});
}

// The whole command line: an obsolete form first, then the options, and a "+K" count as the
// number of units to skip.
TEST_F(Parse_options, TheWholeCommandLine) {
    struct Row {
        std::vector<std::string> args;
        // The count after conversion: "+5" skips 4 units, and both "+0" and "+1" skip none, so
        // zero does not wrap around.
        std::uintmax_t n_units;
        bool from_start;
        bool count_lines;
        bool forever;
        // "+1" appears here only when "-c" is read as the historical form. With a further operand
        // "a", the same "+1" is the argument of "-c" and only "a" is left.
        std::vector<std::string> operands;
    } rows[] = {
        {{}, 10, false, true, false, {}},
        {{"-n", "+5", "a"}, 4, true, true, false, {"a"}},
        {{"-c", "+0", "a"}, 0, true, false, false, {"a"}},
        {{"-c", "+1", "a"}, 0, true, false, false, {"a"}},
        // At the default conformance level a lone "-c" before one operand is a historical form.
        {{"-c", "+1"}, 10, false, false, false, {"+1"}},
        {{"-3cf", "a"}, 3, false, false, true, {"a"}},
        {{"+5", "a"}, 4, true, true, false, {"a"}},
        {{"-20", "--", "a"}, 20, false, true, false, {"a"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        vt::Argv argv(vt::vorn_words(r.args));
        // This test calls the parser without check, so it must restart the scanner itself;
        // otherwise a row would resume at the index where the previous one ended.
        optind = 0;
        const Command_line line = parse_command_line(argv.argc(), argv.data());
        EXPECT_EQ(line.n_units, r.n_units);
        EXPECT_EQ(line.settings.from_start, r.from_start);
        // "-c" clears this in the historical spelling too: "-3cf" means 3 bytes, followed.
        EXPECT_EQ(line.settings.count_lines, r.count_lines);
        EXPECT_EQ(line.settings.forever, r.forever);
        const std::vector<std::string> operands(line.operands, line.operands + line.n_operands);
        EXPECT_EQ(operands, r.operands);
    }
}

} // namespace
