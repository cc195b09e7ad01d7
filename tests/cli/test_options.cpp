// The command line through the built binary: bad arguments refused before any file is opened,
// the scanner's own diagnostics, abbreviations, overrides, counts that reach the printing
// routines, the warnings after the last option, and the historical one-argument forms.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;

constexpr char hint[] = "Try 'vorn --help' for more information.\n";
constexpr char follow_keywords[] = "Valid arguments are:\n"
                                   "  - 'descriptor'\n"
                                   "  - 'name'\n";

using vt::numbered_lines;

// 1100 bytes in which every offset is recognisable.
std::string byte_pattern() {
    std::string s;
    for (int i = 0; s.size() < 1100; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// A process ID that no process has any more.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string err;
    int status = 0;
};

// Holds the input files. In arguments, expected texts and the environment, @FILE@ stands for the
// path of the numbered lines, @BIG@ for the 1100-byte file, @MISSING@ for a name that does not
// exist, @DEAD@ for a process ID that has ended, and @LOCPATH@ for the generated locales.
class Cli : public ::testing::Test {
  protected:
    vt::Temp_dir dir;
    const std::string lines = numbered_lines(1, 12);
    const std::string big = byte_pattern();
    std::string file = dir.write("lines", lines);
    std::string big_file = dir.write("big", big);
    std::string dead = std::to_string(dead_pid());

    std::string expand(const std::string &s) const {
        std::string r = replace_all(s, "@FILE@", file);
        r = replace_all(r, "@BIG@", big_file);
        r = replace_all(r, "@MISSING@", dir / "missing");
        r = replace_all(r, "@DEAD@", dead);
        // Only the rows that need them wait for the locales to be generated.
        if (r.find("@LOCPATH@") != std::string::npos) {
            const std::string &locpath = vt::test_locpath();
            EXPECT_FALSE(locpath.empty()) << vt::locale_failure_reason();
            r = replace_all(r, "@LOCPATH@", locpath);
        }
        return r;
    }

    vt::Run_options options(const Case &c) const {
        vt::Run_options o;
        for (const auto &a : c.args)
            o.args.push_back(expand(a));
        for (const auto &e : c.env)
            o.env.push_back(expand(e));
        o.cwd = dir.path();
        return o;
    }

    static std::string describe(const Case &c) {
        std::string s;
        for (const auto &e : c.env)
            s += e + " ";
        s += "vorn";
        for (const auto &a : c.args)
            s += " [" + a + "]";
        return s;
    }

    void check(const Case &c, const vt::Run_options &o) const {
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, expand(c.out));
        EXPECT_EQ(r.err, expand(c.err));
    }

    void check_all(const std::vector<Case> &cases, const std::string &stdin_data = {}) const {
        for (const auto &c : cases) {
            SCOPED_TRACE(describe(c));
            vt::Run_options o = options(c);
            o.in = vt::Stdin::from_bytes(stdin_data);
            check(c, o);
        }
    }

    static void need_locales() {
        if (vt::test_locpath().empty())
            FAIL() << vt::locale_failure_reason();
    }
};

using OptionsRefused = Cli;

// Every one of these ends with status 1 before any file is opened: standard input and the file
// operand hold text that must not appear.
TEST_F(OptionsRefused, BadArgumentsEndTheRunFirst) {
    ASSERT_NO_FATAL_FAILURE(need_locales());
    const std::string lines_msg = ": invalid number of lines\n";
    const std::string bytes_msg = ": invalid number of bytes\n";
    const std::string stats_msg = ": invalid maximum number of unchanged stats between opens\n";
    const std::string pid_msg = ": invalid PID\n";
    const std::string secs_msg = ": invalid number of seconds\n";
    const std::string digit_msg = "vorn: option used in invalid context -- ";
    const std::vector<Case> cases = {
        // Counts: shown as typed, after a leading "-" has been dropped.
        {{"-n", "x", "@FILE@"}, {}, "", "vorn: x" + lines_msg, 1},
        {{"-n", "-x", "@FILE@"}, {}, "", "vorn: x" + lines_msg, 1},
        {{"-n", "", "@FILE@"}, {}, "", "vorn: " + lines_msg, 1},
        {{"-n", "-", "@FILE@"}, {}, "", "vorn: " + lines_msg, 1},
        {{"-n", "--5", "@FILE@"}, {}, "", "vorn: -5" + lines_msg, 1},
        {{"-n", " -1", "@FILE@"}, {}, "", "vorn:  -1" + lines_msg, 1},
        {{"-n", "99999999999999999999", "@FILE@"},
         {},
         "",
         "vorn: 99999999999999999999" + lines_msg,
         1},
        {{"--lines=1Z", "@FILE@"}, {}, "", "vorn: 1Z" + lines_msg, 1},
        {{"--lines=5x", "@FILE@"}, {}, "", "vorn: 5x" + lines_msg, 1},
        {{"-n", "1Ki", "@FILE@"}, {}, "", "vorn: 1Ki" + lines_msg, 1},
        {{"-n", "1 ", "@FILE@"}, {}, "", "vorn: 1 " + lines_msg, 1},
        {{"-n", "0x10", "@FILE@"}, {}, "", "vorn: 0x10" + lines_msg, 1},
        {{"-c", "x", "@FILE@"}, {}, "", "vorn: x" + bytes_msg, 1},
        {{"--bytes=1g", "@FILE@"}, {}, "", "vorn: 1g" + bytes_msg, 1},
        {{"--bytes=1B", "@FILE@"}, {}, "", "vorn: 1B" + bytes_msg, 1},
        {{"-c", "+1x", "@FILE@"}, {}, "", "vorn: +1x" + bytes_msg, 1},
        {{"-c", "+", "@FILE@"}, {}, "", "vorn: +" + bytes_msg, 1},
        {{"-n", "5", "-c", "x", "@FILE@"}, {}, "", "vorn: x" + bytes_msg, 1},
        {{"-c", "5", "--li=y", "@FILE@"}, {}, "", "vorn: y" + lines_msg, 1},
        {{"--max-unchanged-stats=1k", "@FILE@"}, {}, "", "vorn: 1k" + stats_msg, 1},
        {{"--max-unchanged-stats=", "@FILE@"}, {}, "", "vorn: " + stats_msg, 1},
        {{"--max-unchanged-stats=-1", "@FILE@"}, {}, "", "vorn: -1" + stats_msg, 1},
        {{"--max-unchanged-stats=+-1", "@FILE@"}, {}, "", "vorn: +-1" + stats_msg, 1},
        {{"--max-unchanged-stats=18446744073709551616", "@FILE@"},
         {},
         "",
         "vorn: 18446744073709551616" + stats_msg,
         1},
        {{"--pid=2147483648", "@FILE@"}, {}, "", "vorn: 2147483648" + pid_msg, 1},
        {{"--pid=18446744073709551616", "@FILE@"},
         {},
         "",
         "vorn: 18446744073709551616" + pid_msg,
         1},
        {{"--pid=-1", "@FILE@"}, {}, "", "vorn: -1" + pid_msg, 1},
        {{"--pid=x", "@FILE@"}, {}, "", "vorn: x" + pid_msg, 1},
        {{"--pid=1k", "@FILE@"}, {}, "", "vorn: 1k" + pid_msg, 1},
        {{"--pid=", "@FILE@"}, {}, "", "vorn: " + pid_msg, 1},
        {{"-s", "-1", "@FILE@"}, {}, "", "vorn: -1" + secs_msg, 1},
        {{"-s", "nan", "@FILE@"}, {}, "", "vorn: nan" + secs_msg, 1},
        {{"-s", "-nan", "@FILE@"}, {}, "", "vorn: -nan" + secs_msg, 1},
        {{"-s", "-inf", "@FILE@"}, {}, "", "vorn: -inf" + secs_msg, 1},
        {{"-s", "0,5", "@FILE@"}, {}, "", "vorn: 0,5" + secs_msg, 1},
        {{"-s", "0,5", "@FILE@"},
         {"LOCPATH=@LOCPATH@", "LC_ALL=de_DE.UTF-8"},
         "",
         "vorn: 0,5" + secs_msg,
         1},
        {{"-s", "1x", "@FILE@"}, {}, "", "vorn: 1x" + secs_msg, 1},
        {{"-s", "1 ", "@FILE@"}, {}, "", "vorn: 1 " + secs_msg, 1},
        {{"-s", "1e400", "@FILE@"}, {}, "", "vorn: 1e400" + secs_msg, 1},
        {{"-s", "", "@FILE@"}, {}, "", "vorn: " + secs_msg, 1},
        {{"--sleep-interval=.", "@FILE@"}, {}, "", "vorn: ." + secs_msg, 1},
        // Digits are options only inside the historical forms.
        {{"-5", "-v", "@FILE@"}, {}, "", digit_msg + "5\n", 1},
        {{"-v", "-3", "@FILE@"}, {}, "", digit_msg + "3\n", 1},
        {{"-10fl", "@FILE@"}, {}, "", digit_msg + "1\n", 1},
        {{"-q9", "@FILE@"}, {}, "", digit_msg + "9\n", 1},
        {{"-n", "3", "-0", "@FILE@"}, {}, "", digit_msg + "0\n", 1},
        {{"-5", "@FILE@", "@FILE@"}, {}, "", digit_msg + "5\n", 1},
        {{"-5", "--", "@FILE@", "@FILE@"}, {}, "", digit_msg + "5\n", 1},
        {{"-c", "@FILE@"}, {"_POSIX2_VERSION=200112"}, "", "vorn: @FILE@" + bytes_msg, 1},
        // The historical forms' own refusal, with the whole argument quoted.
        {{"-99999999999999999999"},
         {},
         "",
         "vorn: number in '-99999999999999999999' is too large\n",
         1},
        {{"-99999999999999999999", "@FILE@"},
         {},
         "",
         "vorn: number in '-99999999999999999999' is too large\n",
         1},
        {{"+99999999999999999999c", "--", "@FILE@"},
         {},
         "",
         "vorn: number in '+99999999999999999999c' is too large\n",
         1},
        {{"-36028797018963968b", "@FILE@"},
         {},
         "",
         "vorn: number in '-36028797018963968b' is too large\n",
         1},
        {{"-99999999999999999999", "@FILE@"},
         {"LOCPATH=@LOCPATH@", "LC_ALL=en_US.UTF-8"},
         "",
         "vorn: number in \u2018-99999999999999999999\u2019 is too large\n",
         1},
        // Keywords of --follow.
        {{"--follow=x", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument 'x' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--follow=", "@FILE@"},
         {},
         "",
         std::string("vorn: ambiguous argument '' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--follow=names", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument 'names' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--follow=Name", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument 'Name' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--fol=descriptors", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument 'descriptors' for '--follow'\n") + follow_keywords +
             hint,
         1},
        // Following a name needs a name.
        {{"-F"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"-F", "@FILE@", "-"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"--follow=name", "-"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"--follow=n"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"--follow=nam"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"-f", "--follow=name", "@FILE@", "-"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        {{"--follow=descriptor", "-F", "-"}, {}, "", "vorn: cannot follow '-' by name\n", 1},
        // The scanner's own diagnostics.
        {{"--bogus", "@FILE@"},
         {},
         "",
         std::string("vorn: unrecognized option '--bogus'\n") + hint,
         1},
        {{"-x", "@FILE@"}, {}, "", std::string("vorn: invalid option -- 'x'\n") + hint, 1},
        {{"@FILE@", "-n"},
         {},
         "",
         std::string("vorn: option requires an argument -- 'n'\n") + hint,
         1},
        {{"@FILE@", "-s"},
         {},
         "",
         std::string("vorn: option requires an argument -- 's'\n") + hint,
         1},
        {{"@FILE@", "--lines"},
         {},
         "",
         std::string("vorn: option '--lines' requires an argument\n") + hint,
         1},
        {{"@FILE@", "--li"},
         {},
         "",
         std::string("vorn: option '--lines' requires an argument\n") + hint,
         1},
        {{"@FILE@", "--pid"},
         {},
         "",
         std::string("vorn: option '--pid' requires an argument\n") + hint,
         1},
        {{"--s", "@FILE@"},
         {},
         "",
         std::string("vorn: option '--s' is ambiguous; possibilities: '--silent' "
                     "'--sleep-interval'\n") +
             hint,
         1},
        {{"--ver", "@FILE@"},
         {},
         "",
         std::string(
             "vorn: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n") +
             hint,
         1},
        {{"---", "@FILE@"},
         {},
         "",
         std::string("vorn: option '---' is ambiguous; possibilities: '---disable-inotify' "
                     "'---presume-input-pipe'\n") +
             hint,
         1},
        {{"--quiet=1", "@FILE@"},
         {},
         "",
         std::string("vorn: option '--quiet' doesn't allow an argument\n") + hint,
         1},
        {{"--retry=x", "@FILE@"},
         {},
         "",
         std::string("vorn: option '--retry' doesn't allow an argument\n") + hint,
         1},
        // The first bad option ends the run; later ones are not looked at.
        {{"--bogus", "-n", "x", "@FILE@"},
         {},
         "",
         std::string("vorn: unrecognized option '--bogus'\n") + hint,
         1},
        {{"-n", "x", "--bogus", "@FILE@"}, {}, "", "vorn: x" + lines_msg, 1},
        {{"--help=x", "@FILE@"},
         {},
         "",
         std::string("vorn: option '--help' doesn't allow an argument\n") + hint,
         1},
    };
    check_all(cases, "standard input that must not be read\n");
}

// Arguments with control characters, invalid UTF-8 or great length are shown as documented and
// never crash the program: one that holds a control character or a byte the locale cannot decode
// is shown quoted, so that it cannot steer the terminal or forge a line.
TEST_F(OptionsRefused, HostileArguments) {
    const std::string long_name(100000, 'x');
    const std::string long_count(100000, '9');
    const std::vector<Case> cases = {
        {{"-n", "\x01\x1b[31m", "@FILE@"},
         {},
         "",
         "vorn: '\\001\\033[31m': invalid number of lines\n",
         1},
        {{"-n", "1\n2", "@FILE@"}, {}, "", "vorn: '1\\n2': invalid number of lines\n", 1},
        {{"-c", "\xff\xfe", "@FILE@"}, {}, "", "vorn: '\\377\\376': invalid number of bytes\n", 1},
        {{"--pid=\xc3", "@FILE@"}, {}, "", "vorn: '\\303': invalid PID\n", 1},
        {{"-n", long_count, "@FILE@"},
         {},
         "",
         "vorn: " + long_count + ": invalid number of lines\n",
         1},
        {{"-s", long_count + "x", "@FILE@"},
         {},
         "",
         "vorn: " + long_count + "x: invalid number of seconds\n",
         1},
        {{"--" + long_name, "@FILE@"},
         {},
         "",
         "vorn: unrecognized option '--" + long_name + "'\n" + hint,
         1},
        {{"-" + long_count, "@FILE@"},
         {},
         "",
         "vorn: number in '-" + long_count + "' is too large\n",
         1},
        // Keywords are quoted, so control characters and stray bytes come out escaped.
        {{"--follow=\x1b\n", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument '\\033\\n' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--follow=\xff", "@FILE@"},
         {},
         "",
         std::string("vorn: invalid argument '\\377' for '--follow'\n") + follow_keywords + hint,
         1},
        {{"--follow=" + long_name, "@FILE@"},
         {},
         "",
         "vorn: invalid argument '" + long_name + "' for '--follow'\n" + follow_keywords + hint,
         1},
    };
    check_all(cases);

    // Random bytes as option arguments: either accepted (and standard input, which is empty,
    // printed) or refused with one of the documented messages; never a signal.
    std::mt19937 gen(20240601);
    const char *const options_with_arguments[] = {"-n", "-c", "-s",
                                                  "--pid=", "--max-unchanged-stats="};
    for (int i = 0; i < 60; i++) {
        std::string value(static_cast<std::size_t>(gen() % 12), '\0');
        for (auto &ch : value)
            ch = static_cast<char>(1 + gen() % 255);
        std::string option = options_with_arguments[gen() % 5];
        vt::Run_options o;
        o.cwd = dir.path();
        if (option.back() == '=')
            o.args = {option + value};
        else
            o.args = {option, value};
        SCOPED_TRACE(testing::PrintToString(o.args));
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        if (r.status == 0) {
            if (!r.err.empty()) {
                EXPECT_EQ(r.err,
                          "vorn: warning: PID ignored; --pid=PID is useful only when following\n");
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("vorn: ", 0), 0u) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
}

using OptionsAccepted = Cli;

TEST_F(OptionsAccepted, OptionsReachTheOutput) {
    ASSERT_NO_FATAL_FAILURE(need_locales());
    const std::string header = "==> @FILE@ <==\n";
    const std::string last_ten = numbered_lines(3, 12);
    const std::vector<Case> cases = {
        {{"@FILE@"}, {}, last_ten, ""},
        // Unique abbreviations of long names.
        {{"--lin=3", "@FILE@"}, {}, numbered_lines(10, 12), ""},
        {{"--by=4", "@FILE@"}, {}, " 12\n", ""},
        {{"---dis", "-n", "1", "@FILE@"}, {}, numbered_lines(12, 12), ""},
        {{"---pres", "-n", "2", "@FILE@"}, {}, numbered_lines(11, 12), ""},
        {{"---disable-inotify", "---presume-input-pipe", "@FILE@"}, {}, last_ten, ""},
        {{"--verb", "@FILE@"}, {}, header + last_ten, ""},
        {{"--sil", "@FILE@", "@FILE@"}, {}, last_ten + last_ten, ""},
        {{"--qu", "@FILE@", "@FILE@"}, {}, last_ten + last_ten, ""},
        {{"@FILE@", "@FILE@"}, {}, header + last_ten + "\n" + header + last_ten, ""},
        // Options after operands are still options; "--" ends them.
        {{"@FILE@", "-n", "2"}, {}, numbered_lines(11, 12), ""},
        {{"-n", "2", "--", "@FILE@"}, {}, numbered_lines(11, 12), ""},
        // A later option overrides an earlier one.
        {{"-n", "5", "-c", "3", "@FILE@"}, {}, "12\n", ""},
        {{"-c", "3", "-n", "2", "@FILE@"}, {}, numbered_lines(11, 12), ""},
        {{"-n", "1", "-n", "4", "@FILE@"}, {}, numbered_lines(9, 12), ""},
        {{"-q", "-v", "@FILE@"}, {}, header + last_ten, ""},
        {{"-v", "-q", "@FILE@", "@FILE@"}, {}, last_ten + last_ten, ""},
        // ... except that a "+" count stays a count from the start.
        {{"-n", "+5", "-n", "5", "@FILE@"}, {}, numbered_lines(5, 12), ""},
        {{"-n", "+5", "@FILE@"}, {}, numbered_lines(5, 12), ""},
        {{"-n", "+0", "@FILE@"}, {}, lines, ""},
        {{"-n", "+1", "@FILE@"}, {}, lines, ""},
        {{"-n", "-5", "@FILE@"}, {}, numbered_lines(8, 12), ""},
        {{"-n", " 7", "@FILE@"}, {}, numbered_lines(6, 12), ""},
        {{"-n", "2b", "@FILE@"}, {}, lines, ""},
        // Multiplier suffixes.
        {{"-c", "1K", "@BIG@"}, {}, big.substr(1100 - 1024), ""},
        {{"-c", "1KB", "@BIG@"}, {}, big.substr(100), ""},
        {{"-c", "1kB", "@BIG@"}, {}, big.substr(100), ""},
        {{"-c", "k", "@BIG@"}, {}, big.substr(1100 - 1024), ""},
        {{"-c", "2b", "@BIG@"}, {}, big.substr(1100 - 1024), ""},
        {{"-c", "1M", "@BIG@"}, {}, big, ""},
        {{"-c", "+1K", "@BIG@"}, {}, big.substr(1023), ""},
        {{"-c", "+1kD", "@BIG@"}, {}, big.substr(999), ""},
        // Sleep intervals that are accepted; without following nothing sleeps.
        {{"-s", "0", "@FILE@"}, {}, last_ten, ""},
        {{"-s", "-0", "@FILE@"}, {}, last_ten, ""},
        {{"-s", "1e-400", "@FILE@"}, {}, last_ten, ""},
        {{"-s", "0x1p-2", "@FILE@"}, {}, last_ten, ""},
        {{"-s", "inf", "@FILE@"}, {}, last_ten, ""},
        {{"-s", " 1", "@FILE@"}, {}, last_ten, ""},
        {{"--sleep-interval=0.5", "@FILE@"}, {}, last_ten, ""},
        {{"-s", "0.5", "@FILE@"}, {"LOCPATH=@LOCPATH@", "LC_ALL=de_DE.UTF-8"}, last_ten, ""},
        {{"--max-unchanged-stats=0", "@FILE@"}, {}, last_ten, ""},
        {{"--max-unchanged-stats=18446744073709551615", "@FILE@"}, {}, last_ten, ""},
        {{"--pid=0", "@FILE@"}, {}, last_ten, ""},
        // Warnings about options that do nothing without following, always in this order.
        {{"--retry", "@FILE@"},
         {},
         last_ten,
         "vorn: warning: --retry ignored; --retry is useful only when following\n"},
        {{"--pid=1", "@FILE@"},
         {},
         last_ten,
         "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        {{"--pid=2147483647", "@FILE@"},
         {},
         last_ten,
         "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        {{"--pid=1", "--retry", "@FILE@"},
         {},
         last_ten,
         "vorn: warning: --retry ignored; --retry is useful only when following\n"
         "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        // A zero count without following ends at once, opening nothing.
        {{"-n", "0", "@MISSING@"}, {}, "", ""},
        {{"-c", "0", "@MISSING@", "@FILE@"}, {}, "", ""},
        {{"-n", "-0", "-v", "@MISSING@"}, {}, "", ""},
        {{"--lines=0k", "@MISSING@"}, {}, "", ""},
        {{"-0", "@MISSING@"}, {}, "", ""},
        // The historical forms.
        {{"-5", "@FILE@"}, {}, numbered_lines(8, 12), ""},
        {{"-5", "--", "@FILE@"}, {}, numbered_lines(8, 12), ""},
        {{"-l", "@FILE@"}, {}, last_ten, ""},
        {{"+5", "@FILE@"}, {}, numbered_lines(5, 12), ""},
        {{"+5", "@FILE@"}, {"_POSIX2_VERSION=200112x"}, numbered_lines(5, 12), ""},
        {{"+5", "@FILE@"}, {"_POSIX2_VERSION="}, numbered_lines(5, 12), ""},
        {{"-", "@FILE@"}, {}, last_ten, ""},
        {{"-c", "@FILE@"}, {}, lines.substr(lines.size() - 10), ""},
        {{"-3c", "@FILE@"}, {}, "12\n", ""},
        {{"-2b", "@BIG@"}, {}, big.substr(1100 - 1024), ""},
        {{"-b", "@BIG@"}, {}, big, ""},
        {{"+c", "@BIG@"}, {}, big.substr(9), ""},
        {{"+2l", "@FILE@"}, {}, numbered_lines(2, 12), ""},
        {{"-5", "@FILE@"}, {"_POSIX2_VERSION=200112"}, numbered_lines(8, 12), ""},
        {{"-", "@FILE@"},
         {"_POSIX2_VERSION=200112"},
         "==> standard input <==\nfrom standard input\n\n" + header + last_ten,
         ""},
        {{"+5", "@FILE@"},
         {"_POSIX2_VERSION=200112"},
         header + last_ten,
         "vorn: cannot open '+5' for reading: No such file or directory\n",
         1},
    };
    check_all(cases, "from standard input\n");
}

// With POSIXLY_CORRECT the first operand ends the options.
TEST_F(OptionsAccepted, StrictOrder) {
    const std::string last_ten = numbered_lines(3, 12);
    const std::vector<Case> cases = {
        {{"@FILE@", "-n", "1"},
         {"POSIXLY_CORRECT=1"},
         "==> @FILE@ <==\n" + last_ten,
         "vorn: cannot open '-n' for reading: No such file or directory\n"
         "vorn: cannot open '1' for reading: No such file or directory\n",
         1},
        {{"-n", "1", "@FILE@"}, {"POSIXLY_CORRECT=1"}, numbered_lines(12, 12), ""},
        {{"@FILE@", "-n", "1"}, {}, numbered_lines(12, 12), ""},
    };
    check_all(cases);
}

// Following runs that end by themselves: standard input is a pipe, which is not followed, or the
// watched process is already dead, so following stops after its first idle iteration.
TEST_F(OptionsAccepted, FollowStartUp) {
    const std::string retry_warning =
        "vorn: warning: --retry only effective for the initial open\n";
    const std::string last_ten = numbered_lines(3, 12);
    const std::string piped = "piped\n";
    dir.write("name", "a file called name\n");
    const std::vector<Case> cases = {
        {{"-F", "--follow=descriptor"}, {}, piped, retry_warning},
        {{"--retry", "-f"}, {}, piped, retry_warning},
        {{"-f", "--retry", "-"}, {}, piped, retry_warning},
        {{"--retry", "--follow=d"}, {}, piped, retry_warning},
        {{"--follow=desc", "-"}, {}, piped, ""},
        {{"-f", "--pid=1"}, {}, piped, ""},
        {{"-F", "--pid=@DEAD@", "-s", "0", "@FILE@"}, {}, last_ten, ""},
        {{"--retry", "--follow=name", "--pid=@DEAD@", "-s", "0", "@FILE@"}, {}, last_ten, ""},
        {{"-f", "--pid=@DEAD@", "-s", "0", "@FILE@"}, {}, last_ten, ""},
        // Without "=" the keyword is no argument of --follow but an operand, and following is
        // by descriptor (by name, "-" would be refused).
        {{"--pid=@DEAD@", "-s", "0", "--follow", "name", "-"},
         {},
         "==> name <==\na file called name\n\n==> standard input <==\n" + piped,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c));
        vt::Run_options o = options(c);
        o.in = vt::Stdin::from_bytes(piped);
        check(c, o);
    }
}

// When the system cannot test for a process, the PID is dropped with a warning.
TEST_F(OptionsAccepted, PidNotSupported) {
    vt::Run_options o;
    o.args = {"-f", "--pid=1", "-"};
    o.in = vt::Stdin::from_bytes("piped\n");
    o.faults = "kill,errno=ENOSYS";
    vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "piped\n");
    EXPECT_EQ(r.err, "vorn: warning: --pid=PID is not supported on this system\n");
}

// Following a terminal on standard input is allowed but pointless; the run goes on after the
// warning, so it is stopped once the warning has appeared.
TEST_F(OptionsAccepted, TerminalOnStandardInput) {
    const std::string warning =
        "vorn: warning: following standard input indefinitely is ineffective\n";
    const std::vector<std::vector<std::string>> cases = {
        {"-f"},
        {"-n", "0", "--follow=descriptor"},
        {"-f", "@FILE@", "-"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        vt::Run_options o;
        for (const auto &a : args)
            o.args.push_back(expand(a));
        o.in = vt::Stdin::tty();
        vt::Process p(o);
        EXPECT_TRUE(p.wait_for_err(warning, 10s)) << p.err();
        vt::Result r = p.stop();
        EXPECT_EQ(r.err, warning);
    }

    // Not when the terminal is not among the operands.
    vt::Run_options o;
    o.args = {"-f", "--pid=" + dead, "-s", "0", file};
    o.in = vt::Stdin::tty();
    vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, numbered_lines(3, 12));
    EXPECT_EQ(r.err, "");
}

} // namespace
