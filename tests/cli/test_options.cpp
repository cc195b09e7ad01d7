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

#include "tests/support/cases.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

namespace {

using namespace std::chrono_literals;

// A plain array, so it cannot be added to a string literal with +; the rows below therefore turn
// their first literal into a std::string before appending it.
constexpr char hint[] = "Try 'vorn --help' for more information.\n";
// Comes between the complaint about a --follow keyword and the hint, so the rows append
// follow_keywords first and hint second.
constexpr char follow_keywords[] = "Valid arguments are:\n"
                                   "  - 'descriptor'\n"
                                   "  - 'name'\n";

using vt::numbered_lines;

// 1100 bytes in which every offset is recognisable.
std::string byte_pattern() {
    // Byte i is the letter number i % 26, so a slice that starts one byte off begins with another
    // letter: offset 76 holds 'y', offset 100 holds 'w'. There is no newline in it. The size of
    // 1100 is repeated in the expected offsets of the suffix rows and has to change together with
    // them.
    std::string s;
    for (int i = 0; s.size() < 1100; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

using vt::Cli_case;
using vt::replace_all;

// Holds the input files. In arguments, expected texts and the environment, @FILE@ stands for the
// path of the numbered lines, @BIG@ for the 1100-byte file, @MISSING@ for a name that does not
// exist, @DEAD@ for a process ID that has ended, and @LOCPATH@ for the generated locales.
class Cli : public ::testing::Test {
  protected:
    // Must stay the first member: members are initialised in the order of declaration, and the
    // initialisers of file and big_file below write into this directory. For the same reason lines
    // and big come before the paths of the files that hold them.
    vt::Temp_dir dir;
    const std::string lines = numbered_lines(1, 12);
    const std::string big = byte_pattern();
    std::string file = dir.write("lines", lines);
    std::string big_file = dir.write("big", big);
    // Following with --pid set to this process stops by itself, which lets such runs be compared
    // like ordinary ones.
    std::string dead = std::to_string(vt::ended_pid());

    // Works on a copy and replaces the placeholders one after another, so a path put in early is
    // searched again for the later ones; the paths must not contain a placeholder themselves. Text
    // without placeholders comes back unchanged.
    std::string expand(const std::string &s) const {
        std::string r = replace_all(s, "@FILE@", file);
        r = replace_all(r, "@BIG@", big_file);
        r = replace_all(r, "@MISSING@", dir / "missing");
        r = replace_all(r, "@DEAD@", dead);
        // Only the rows that need them wait for the locales to be generated.
        if (r.find("@LOCPATH@") != std::string::npos) {
            const std::string &locpath = vt::test_locpath();
            // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and
            // this function returns a string. After a failure the expansion goes on with an empty
            // path and the test is already marked as failed.
            EXPECT_FALSE(locpath.empty()) << vt::locale_failure_reason();
            r = replace_all(r, "@LOCPATH@", locpath);
        }
        return r;
    }

    // The row with every placeholder replaced.
    Cli_case expanded(Cli_case c) const {
        // The row was taken by value, so the caller's table keeps its placeholders. Only
        // arguments, environment and the two expected texts are expanded; a placeholder in another
        // field would reach the run as it stands.
        for (auto &a : c.args)
            a = expand(a);
        for (auto &e : c.env)
            e = expand(e);
        c.out = expand(c.out);
        c.err = expand(c.err);
        return c;
    }

    // Runs the rows inside the temporary directory, so a test may also name a file there by its
    // relative name, as FollowStartUp does with "name". The same standard input is given to the
    // whole table; by default it is empty.
    void check_all(const std::vector<Cli_case> &cases, const std::string &stdin_data = {}) const {
        vt::Run_options base = vt::in_dir(dir);
        base.in = vt::Stdin::from_bytes(stdin_data);
        // The rows are expanded here because the paths and the process ID differ from one fixture
        // object to the next and so cannot be written into the tables.
        std::vector<Cli_case> rows;
        for (const Cli_case &c : cases)
            rows.push_back(expanded(c));
        vt::check_cases(rows, base);
    }

    // FAIL() returns from this function only, not from the test that called it. Callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE, which makes the test stop too.
    static void need_locales() {
        if (vt::test_locpath().empty())
            FAIL() << vt::locale_failure_reason();
    }
};

using OptionsRefused = Cli;

// Every one of these ends with status 1 before any file is opened: standard input and the file
// operand hold text that must not appear.
TEST_F(OptionsRefused, BadArgumentsEndTheRunFirst) {
    // Two kinds of rows below use @LOCPATH@, the decimal comma and the curly quotes. Without the
    // locales they would fail for a reason that has nothing to do with options, so the test stops
    // here with the real cause.
    ASSERT_NO_FATAL_FAILURE(need_locales());
    // These texts begin with the colon that follows the argument, so a row puts "vorn: " and the
    // argument as shown in front. An empty argument therefore gives two colons: "vorn: : invalid
    // number of lines".
    const std::string lines_msg = ": invalid number of lines\n";
    const std::string bytes_msg = ": invalid number of bytes\n";
    // Unlike the counts of -n and -c, this number keeps its leading "-" in the message: "-1" is
    // shown as "-1", while -n "-x" is shown as "x". Suffixes are refused here, so "1k" is an error
    // although -n takes it. The limit is 64 bits: 18446744073709551615 is accepted further down,
    // and one more is refused here.
    const std::string stats_msg = ": invalid maximum number of unchanged stats between opens\n";
    // The largest accepted PID is 2147483647, the top of a signed 32-bit integer, which
    // OptionsReachTheOutput uses. The row with 2147483648 is one above it, and the row with
    // 18446744073709551616 is one above what 64 bits hold, so a value that wrapped to 0 would show
    // up.
    const std::string pid_msg = ": invalid PID\n";
    // The decimal point does not depend on the locale: "0,5" is refused under de_DE.UTF-8 as well,
    // and "0.5" is accepted there in OptionsReachTheOutput. Overflow and underflow differ: 1e400
    // is beyond a double and refused, while 1e-400 is accepted. Likewise "inf" is accepted, but
    // "-inf" and "nan" are not.
    const std::string secs_msg = ": invalid number of seconds\n";
    // A digit is reported by itself, and the first one in the argument is named: "-10fl" gives 1.
    // The form "-5" is refused as soon as the command line does not fit the historical shape, for
    // instance with a second file or with another option before or after it.
    const std::string digit_msg = "vorn: option used in invalid context -- ";
    // One leading "-" is dropped, no more: "--5" is shown as "-5", and " -1" keeps everything
    // because its first character is a space. In the historical rows "b" multiplies by 512, so
    // 36028797018963968b is 2^55 * 2^9 = 2^64, one more than 64 bits hold. An empty --follow
    // keyword is ambiguous because it is a prefix of both keywords, while "n" and "nam" are
    // accepted as abbreviations of "name" and fail later, on the missing file name.
    const std::vector<Cli_case> cases = {
        // Counts: shown as typed, after a leading "-" has been dropped.
        {.args = {"-n", "x", "@FILE@"}, .err = "vorn: x" + lines_msg, .status = 1},
        {.args = {"-n", "-x", "@FILE@"}, .err = "vorn: x" + lines_msg, .status = 1},
        {.args = {"-n", "", "@FILE@"}, .err = "vorn: " + lines_msg, .status = 1},
        {.args = {"-n", "-", "@FILE@"}, .err = "vorn: " + lines_msg, .status = 1},
        {.args = {"-n", "--5", "@FILE@"}, .err = "vorn: -5" + lines_msg, .status = 1},
        {.args = {"-n", " -1", "@FILE@"}, .err = "vorn:  -1" + lines_msg, .status = 1},
        {.args = {"-n", "99999999999999999999", "@FILE@"},
         .err = "vorn: 99999999999999999999" + lines_msg,
         .status = 1},
        {.args = {"--lines=1Z", "@FILE@"}, .err = "vorn: 1Z" + lines_msg, .status = 1},
        {.args = {"--lines=5x", "@FILE@"}, .err = "vorn: 5x" + lines_msg, .status = 1},
        {.args = {"-n", "1Ki", "@FILE@"}, .err = "vorn: 1Ki" + lines_msg, .status = 1},
        {.args = {"-n", "1 ", "@FILE@"}, .err = "vorn: 1 " + lines_msg, .status = 1},
        {.args = {"-n", "0x10", "@FILE@"}, .err = "vorn: 0x10" + lines_msg, .status = 1},
        {.args = {"-c", "x", "@FILE@"}, .err = "vorn: x" + bytes_msg, .status = 1},
        {.args = {"--bytes=1g", "@FILE@"}, .err = "vorn: 1g" + bytes_msg, .status = 1},
        {.args = {"--bytes=1B", "@FILE@"}, .err = "vorn: 1B" + bytes_msg, .status = 1},
        {.args = {"-c", "+1x", "@FILE@"}, .err = "vorn: +1x" + bytes_msg, .status = 1},
        {.args = {"-c", "+", "@FILE@"}, .err = "vorn: +" + bytes_msg, .status = 1},
        {.args = {"-n", "5", "-c", "x", "@FILE@"}, .err = "vorn: x" + bytes_msg, .status = 1},
        {.args = {"-c", "5", "--li=y", "@FILE@"}, .err = "vorn: y" + lines_msg, .status = 1},
        {.args = {"--max-unchanged-stats=1k", "@FILE@"},
         .err = "vorn: 1k" + stats_msg,
         .status = 1},
        {.args = {"--max-unchanged-stats=", "@FILE@"}, .err = "vorn: " + stats_msg, .status = 1},
        {.args = {"--max-unchanged-stats=-1", "@FILE@"},
         .err = "vorn: -1" + stats_msg,
         .status = 1},
        {.args = {"--max-unchanged-stats=+-1", "@FILE@"},
         .err = "vorn: +-1" + stats_msg,
         .status = 1},
        {.args = {"--max-unchanged-stats=18446744073709551616", "@FILE@"},
         .err = "vorn: 18446744073709551616" + stats_msg,
         .status = 1},
        {.args = {"--pid=2147483648", "@FILE@"}, .err = "vorn: 2147483648" + pid_msg, .status = 1},
        {.args = {"--pid=18446744073709551616", "@FILE@"},
         .err = "vorn: 18446744073709551616" + pid_msg,
         .status = 1},
        {.args = {"--pid=-1", "@FILE@"}, .err = "vorn: -1" + pid_msg, .status = 1},
        {.args = {"--pid=x", "@FILE@"}, .err = "vorn: x" + pid_msg, .status = 1},
        {.args = {"--pid=1k", "@FILE@"}, .err = "vorn: 1k" + pid_msg, .status = 1},
        {.args = {"--pid=", "@FILE@"}, .err = "vorn: " + pid_msg, .status = 1},
        {.args = {"-s", "-1", "@FILE@"}, .err = "vorn: -1" + secs_msg, .status = 1},
        {.args = {"-s", "nan", "@FILE@"}, .err = "vorn: nan" + secs_msg, .status = 1},
        {.args = {"-s", "-nan", "@FILE@"}, .err = "vorn: -nan" + secs_msg, .status = 1},
        {.args = {"-s", "-inf", "@FILE@"}, .err = "vorn: -inf" + secs_msg, .status = 1},
        {.args = {"-s", "0,5", "@FILE@"}, .err = "vorn: 0,5" + secs_msg, .status = 1},
        {.args = {"-s", "0,5", "@FILE@"},
         .env = {"LOCPATH=@LOCPATH@", "LC_ALL=de_DE.UTF-8"},
         .err = "vorn: 0,5" + secs_msg,
         .status = 1},
        {.args = {"-s", "1x", "@FILE@"}, .err = "vorn: 1x" + secs_msg, .status = 1},
        {.args = {"-s", "1 ", "@FILE@"}, .err = "vorn: 1 " + secs_msg, .status = 1},
        {.args = {"-s", "1e400", "@FILE@"}, .err = "vorn: 1e400" + secs_msg, .status = 1},
        {.args = {"-s", "", "@FILE@"}, .err = "vorn: " + secs_msg, .status = 1},
        {.args = {"--sleep-interval=.", "@FILE@"}, .err = "vorn: ." + secs_msg, .status = 1},
        // Digits are options only inside the historical forms.
        {.args = {"-5", "-v", "@FILE@"}, .err = digit_msg + "5\n", .status = 1},
        {.args = {"-v", "-3", "@FILE@"}, .err = digit_msg + "3\n", .status = 1},
        {.args = {"-10fl", "@FILE@"}, .err = digit_msg + "1\n", .status = 1},
        {.args = {"-q9", "@FILE@"}, .err = digit_msg + "9\n", .status = 1},
        {.args = {"-n", "3", "-0", "@FILE@"}, .err = digit_msg + "0\n", .status = 1},
        {.args = {"-5", "@FILE@", "@FILE@"}, .err = digit_msg + "5\n", .status = 1},
        {.args = {"-5", "--", "@FILE@", "@FILE@"}, .err = digit_msg + "5\n", .status = 1},
        {.args = {"-c", "@FILE@"},
         .env = {"_POSIX2_VERSION=200112"},
         .err = "vorn: @FILE@" + bytes_msg,
         .status = 1},
        // The historical forms' own refusal, with the whole argument quoted.
        {.args = {"-99999999999999999999"},
         .err = "vorn: number in '-99999999999999999999' is too large\n",
         .status = 1},
        {.args = {"-99999999999999999999", "@FILE@"},
         .err = "vorn: number in '-99999999999999999999' is too large\n",
         .status = 1},
        {.args = {"+99999999999999999999c", "--", "@FILE@"},
         .err = "vorn: number in '+99999999999999999999c' is too large\n",
         .status = 1},
        {.args = {"-36028797018963968b", "@FILE@"},
         .err = "vorn: number in '-36028797018963968b' is too large\n",
         .status = 1},
        {.args = {"-99999999999999999999", "@FILE@"},
         .env = {"LOCPATH=@LOCPATH@", "LC_ALL=en_US.UTF-8"},
         .err = "vorn: number in \u2018-99999999999999999999\u2019 is too large\n",
         .status = 1},
        // Keywords of --follow.
        {.args = {"--follow=x", "@FILE@"},
         .err = std::string("vorn: invalid argument 'x' for '--follow'\n") + follow_keywords + hint,
         .status = 1},
        {.args = {"--follow=", "@FILE@"},
         .err =
             std::string("vorn: ambiguous argument '' for '--follow'\n") + follow_keywords + hint,
         .status = 1},
        {.args = {"--follow=names", "@FILE@"},
         .err = std::string("vorn: invalid argument 'names' for '--follow'\n") + follow_keywords +
                hint,
         .status = 1},
        {.args = {"--follow=Name", "@FILE@"},
         .err =
             std::string("vorn: invalid argument 'Name' for '--follow'\n") + follow_keywords + hint,
         .status = 1},
        {.args = {"--fol=descriptors", "@FILE@"},
         .err = std::string("vorn: invalid argument 'descriptors' for '--follow'\n") +
                follow_keywords + hint,
         .status = 1},
        // Following a name needs a name.
        {.args = {"-F"}, .err = "vorn: cannot follow '-' by name\n", .status = 1},
        {.args = {"-F", "@FILE@", "-"}, .err = "vorn: cannot follow '-' by name\n", .status = 1},
        {.args = {"--follow=name", "-"}, .err = "vorn: cannot follow '-' by name\n", .status = 1},
        {.args = {"--follow=n"}, .err = "vorn: cannot follow '-' by name\n", .status = 1},
        {.args = {"--follow=nam"}, .err = "vorn: cannot follow '-' by name\n", .status = 1},
        {.args = {"-f", "--follow=name", "@FILE@", "-"},
         .err = "vorn: cannot follow '-' by name\n",
         .status = 1},
        {.args = {"--follow=descriptor", "-F", "-"},
         .err = "vorn: cannot follow '-' by name\n",
         .status = 1},
        // The scanner's own diagnostics.
        {.args = {"--bogus", "@FILE@"},
         .err = std::string("vorn: unrecognized option '--bogus'\n") + hint,
         .status = 1},
        {.args = {"-x", "@FILE@"},
         .err = std::string("vorn: invalid option -- 'x'\n") + hint,
         .status = 1},
        {.args = {"@FILE@", "-n"},
         .err = std::string("vorn: option requires an argument -- 'n'\n") + hint,
         .status = 1},
        {.args = {"@FILE@", "-s"},
         .err = std::string("vorn: option requires an argument -- 's'\n") + hint,
         .status = 1},
        {.args = {"@FILE@", "--lines"},
         .err = std::string("vorn: option '--lines' requires an argument\n") + hint,
         .status = 1},
        {.args = {"@FILE@", "--li"},
         .err = std::string("vorn: option '--lines' requires an argument\n") + hint,
         .status = 1},
        {.args = {"@FILE@", "--pid"},
         .err = std::string("vorn: option '--pid' requires an argument\n") + hint,
         .status = 1},
        {.args = {"--s", "@FILE@"},
         .err = std::string("vorn: option '--s' is ambiguous; possibilities: '--silent' "
                            "'--sleep-interval'\n") +
                hint,
         .status = 1},
        {.args = {"--ver", "@FILE@"},
         .err = std::string(
                    "vorn: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n") +
                hint,
         .status = 1},
        {.args = {"---", "@FILE@"},
         .err = std::string("vorn: option '---' is ambiguous; possibilities: '---disable-inotify' "
                            "'---presume-input-pipe'\n") +
                hint,
         .status = 1},
        {.args = {"--quiet=1", "@FILE@"},
         .err = std::string("vorn: option '--quiet' doesn't allow an argument\n") + hint,
         .status = 1},
        {.args = {"--retry=x", "@FILE@"},
         .err = std::string("vorn: option '--retry' doesn't allow an argument\n") + hint,
         .status = 1},
        // The first bad option ends the run; later ones are not looked at.
        {.args = {"--bogus", "-n", "x", "@FILE@"},
         .err = std::string("vorn: unrecognized option '--bogus'\n") + hint,
         .status = 1},
        {.args = {"-n", "x", "--bogus", "@FILE@"}, .err = "vorn: x" + lines_msg, .status = 1},
        {.args = {"--help=x", "@FILE@"},
         .err = std::string("vorn: option '--help' doesn't allow an argument\n") + hint,
         .status = 1},
    };
    // The rows expect nothing on standard output, so text from this input or from @FILE@ would
    // show that reading began before the arguments were checked.
    check_all(cases, "standard input that must not be read\n");
}

// Arguments with control characters, invalid UTF-8 or great length are shown as documented and
// never crash the program: one that holds a control character or a byte the locale cannot decode
// is shown quoted, so that it cannot steer the terminal or forge a line.
TEST_F(OptionsRefused, HostileArguments) {
    // Long enough to overrun a fixed buffer. The expected messages contain the name in full, so a
    // shortened message fails as well.
    const std::string long_name(100000, 'x');
    // Digits only, so this reaches the number parser and overflows there; with an "x" added it is
    // a bad number of seconds, and behind a "-" it is a historical count that is too large. In the
    // first two messages it is shown without quotes because it holds nothing that needs escaping.
    const std::string long_count(100000, '9');
    // The expected texts hold a real backslash followed by three octal digits: byte 0x1b is shown
    // as \033, 0xff as \377. A newline comes out as \n. 0xc3 starts a two-byte UTF-8 character,
    // and without its second byte it cannot be decoded. For "--verbose=" the message names the
    // option and leaves the argument out, so there is nothing to escape in it.
    const std::vector<Cli_case> cases = {
        {.args = {"-n", "\x01\x1b[31m", "@FILE@"},
         .err = "vorn: '\\001\\033[31m': invalid number of lines\n",
         .status = 1},
        {.args = {"-n", "1\n2", "@FILE@"},
         .err = "vorn: '1\\n2': invalid number of lines\n",
         .status = 1},
        {.args = {"-c", "\xff\xfe", "@FILE@"},
         .err = "vorn: '\\377\\376': invalid number of bytes\n",
         .status = 1},
        {.args = {"--pid=\xc3", "@FILE@"}, .err = "vorn: '\\303': invalid PID\n", .status = 1},
        {.args = {"-n", long_count, "@FILE@"},
         .err = "vorn: " + long_count + ": invalid number of lines\n",
         .status = 1},
        {.args = {"-s", long_count + "x", "@FILE@"},
         .err = "vorn: " + long_count + "x: invalid number of seconds\n",
         .status = 1},
        {.args = {"--" + long_name, "@FILE@"},
         .err = "vorn: unrecognized option '--" + long_name + "'\n" + hint,
         .status = 1},
        // The scanner's refusals: the option as typed goes through the same quoting.
        {.args = {"--x\x1b]0;owned\a\nvorn: forged line", "@FILE@"},
         .err =
             std::string("vorn: unrecognized option '--x\\033]0;owned\\a\\nvorn: forged line'\n") +
             hint,
         .status = 1},
        {.args = {"-\x1b", "@FILE@"},
         .err = std::string("vorn: invalid option -- '\\033'\n") + hint,
         .status = 1},
        {.args = {"-q\xff", "@FILE@"},
         .err = std::string("vorn: invalid option -- '\\377'\n") + hint,
         .status = 1},
        {.args = {"-\n", "@FILE@"},
         .err = std::string("vorn: invalid option -- '\\n'\n") + hint,
         .status = 1},
        {.args = {"--s=\r", "@FILE@"},
         .err = std::string("vorn: option '--s=\\r' is ambiguous; possibilities: '--silent' "
                            "'--sleep-interval'\n") +
                hint,
         .status = 1},
        {.args = {"--verbose=\x1b[2J", "@FILE@"},
         .err = std::string("vorn: option '--verbose' doesn't allow an argument\n") + hint,
         .status = 1},
        // A long option before a cluster does not stand for the cluster's bad letter.
        {.args = {"--quiet", "-xq", "@FILE@"},
         .err = std::string("vorn: invalid option -- 'x'\n") + hint,
         .status = 1},
        {.args = {"-" + long_count, "@FILE@"},
         .err = "vorn: number in '-" + long_count + "' is too large\n",
         .status = 1},
        // Keywords are quoted, so control characters and stray bytes come out escaped.
        {.args = {"--follow=\x1b\n", "@FILE@"},
         .err = std::string("vorn: invalid argument '\\033\\n' for '--follow'\n") +
                follow_keywords + hint,
         .status = 1},
        {.args = {"--follow=\xff", "@FILE@"},
         .err = std::string("vorn: invalid argument '\\377' for '--follow'\n") + follow_keywords +
                hint,
         .status = 1},
        {.args = {"--follow=" + long_name, "@FILE@"},
         .err =
             "vorn: invalid argument '" + long_name + "' for '--follow'\n" + follow_keywords + hint,
         .status = 1},
    };
    check_all(cases);

    // Random bytes as option arguments: either accepted (and standard input, which is empty,
    // printed) or refused with one of the documented messages; never a signal.
    std::mt19937 gen(20240601);
    // The entries that end in "=" are joined with their value to one argument; the short options
    // get it as an argument of its own.
    const char *const options_with_arguments[] = {"-n", "-c", "-s",
                                                  "--pid=", "--max-unchanged-stats="};
    // The generator starts from a fixed seed, and mt19937 gives the same numbers on every
    // platform, so a failing round comes back on the next run. Adding or moving a call of gen()
    // changes all values after it.
    for (int i = 0; i < 60; i++) {
        // Lengths run from 0 to 11, so empty values are tried too.
        std::string value(static_cast<std::size_t>(gen() % 12), '\0');
        // The values are 1 to 255. Zero is left out because arguments are passed as C strings and
        // would end at that byte.
        for (auto &ch : value)
            ch = static_cast<char>(1 + gen() % 255);
        std::string option = options_with_arguments[gen() % 5];
        // Run directly and not through check_cases, because whether a random value is accepted is
        // not known beforehand; what is checked below are properties that hold for both outcomes.
        vt::Run_options o;
        o.cwd = dir.path();
        if (option.back() == '=')
            o.args = {option + value};
        else
            o.args = {option, value};
        // Prints unprintable bytes as escapes, so that the failing arguments can be read from the
        // log.
        SCOPED_TRACE(testing::PrintToString(o.args));
        vt::Result r = vt::run(o);
        // Checked first, since the status and output of a run that had to be ended say nothing
        // about the option.
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        if (r.status == 0) {
            // An accepted --pid value draws the warning, because nothing is followed here. An
            // accepted value may also leave the error output empty: the other options give no
            // warning, and neither does --pid=0.
            if (!r.err.empty()) {
                EXPECT_EQ(r.err,
                          "vorn: warning: PID ignored; --pid=PID is useful only when following\n");
            }
        } else {
            EXPECT_EQ(r.status, 1);
            // With position 0, rfind tests for a prefix, so the message has to begin with the
            // program name; together with the check for the final newline this tells a finished
            // message from a broken one.
            EXPECT_EQ(r.err.rfind("vorn: ", 0), 0u) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
}

using OptionsAccepted = Cli;

TEST_F(OptionsAccepted, OptionsReachTheOutput) {
    // Needed for the row that reads "0.5" under de_DE.UTF-8.
    ASSERT_NO_FATAL_FAILURE(need_locales());
    // Keeps its placeholder until check_all expands the expected texts. Between two files an empty
    // line comes before the second header, hence header + last_ten + "\n" + header + last_ten. One
    // file gets a header only with --verbose, two files get them unless --quiet is the later
    // option.
    const std::string header = "==> @FILE@ <==\n";
    // The default of ten lines out of twelve. Rows whose option has no effect on the output expect
    // this text, so they also show that the option left the count alone.
    const std::string last_ten = numbered_lines(3, 12);
    // The suffix rows cut the 1100 bytes as follows: 1K, 2b and a bare k are 1024, which starts at
    // 1100 - 1024 = 76; 1KB and 1kB are 1000, which starts at 100. A "+" count names the first
    // byte printed, counted from 1, so +1K starts at offset 1023 and +1kD at 999. The historical
    // forms count ten units by default: "-b" is 10 * 512 = 5120 bytes, more than the file, and
    // "+c" starts at offset 9.
    const std::vector<Cli_case> cases = {
        {.args = {"@FILE@"}, .out = last_ten},
        // Unique abbreviations of long names.
        {.args = {"--lin=3", "@FILE@"}, .out = numbered_lines(10, 12)},
        {.args = {"--by=4", "@FILE@"}, .out = " 12\n"},
        {.args = {"---dis", "-n", "1", "@FILE@"}, .out = numbered_lines(12, 12)},
        {.args = {"---pres", "-n", "2", "@FILE@"}, .out = numbered_lines(11, 12)},
        {.args = {"---disable-inotify", "---presume-input-pipe", "@FILE@"}, .out = last_ten},
        {.args = {"--verb", "@FILE@"}, .out = header + last_ten},
        {.args = {"--sil", "@FILE@", "@FILE@"}, .out = last_ten + last_ten},
        {.args = {"--qu", "@FILE@", "@FILE@"}, .out = last_ten + last_ten},
        {.args = {"@FILE@", "@FILE@"}, .out = header + last_ten + "\n" + header + last_ten},
        // Options after operands are still options; "--" ends them.
        {.args = {"@FILE@", "-n", "2"}, .out = numbered_lines(11, 12)},
        {.args = {"-n", "2", "--", "@FILE@"}, .out = numbered_lines(11, 12)},
        // A later option overrides an earlier one.
        {.args = {"-n", "5", "-c", "3", "@FILE@"}, .out = "12\n"},
        {.args = {"-c", "3", "-n", "2", "@FILE@"}, .out = numbered_lines(11, 12)},
        {.args = {"-n", "1", "-n", "4", "@FILE@"}, .out = numbered_lines(9, 12)},
        {.args = {"-q", "-v", "@FILE@"}, .out = header + last_ten},
        {.args = {"-v", "-q", "@FILE@", "@FILE@"}, .out = last_ten + last_ten},
        // ... except that a "+" count stays a count from the start.
        {.args = {"-n", "+5", "-n", "5", "@FILE@"}, .out = numbered_lines(5, 12)},
        {.args = {"-n", "+5", "@FILE@"}, .out = numbered_lines(5, 12)},
        {.args = {"-n", "+0", "@FILE@"}, .out = lines},
        {.args = {"-n", "+1", "@FILE@"}, .out = lines},
        {.args = {"-n", "-5", "@FILE@"}, .out = numbered_lines(8, 12)},
        {.args = {"-n", " 7", "@FILE@"}, .out = numbered_lines(6, 12)},
        {.args = {"-n", "2b", "@FILE@"}, .out = lines},
        // Multiplier suffixes.
        {.args = {"-c", "1K", "@BIG@"}, .out = big.substr(1100 - 1024)},
        {.args = {"-c", "1KB", "@BIG@"}, .out = big.substr(100)},
        {.args = {"-c", "1kB", "@BIG@"}, .out = big.substr(100)},
        {.args = {"-c", "k", "@BIG@"}, .out = big.substr(1100 - 1024)},
        {.args = {"-c", "2b", "@BIG@"}, .out = big.substr(1100 - 1024)},
        {.args = {"-c", "1M", "@BIG@"}, .out = big},
        {.args = {"-c", "+1K", "@BIG@"}, .out = big.substr(1023)},
        {.args = {"-c", "+1kD", "@BIG@"}, .out = big.substr(999)},
        // Sleep intervals that are accepted; without following nothing sleeps.
        {.args = {"-s", "0", "@FILE@"}, .out = last_ten},
        {.args = {"-s", "-0", "@FILE@"}, .out = last_ten},
        {.args = {"-s", "1e-400", "@FILE@"}, .out = last_ten},
        {.args = {"-s", "0x1p-2", "@FILE@"}, .out = last_ten},
        {.args = {"-s", "inf", "@FILE@"}, .out = last_ten},
        {.args = {"-s", " 1", "@FILE@"}, .out = last_ten},
        {.args = {"--sleep-interval=0.5", "@FILE@"}, .out = last_ten},
        {.args = {"-s", "0.5", "@FILE@"},
         .env = {"LOCPATH=@LOCPATH@", "LC_ALL=de_DE.UTF-8"},
         .out = last_ten},
        {.args = {"--max-unchanged-stats=0", "@FILE@"}, .out = last_ten},
        {.args = {"--max-unchanged-stats=18446744073709551615", "@FILE@"}, .out = last_ten},
        {.args = {"--pid=0", "@FILE@"}, .out = last_ten},
        // Warnings about options that do nothing without following, always in this order.
        {.args = {"--retry", "@FILE@"},
         .out = last_ten,
         .err = "vorn: warning: --retry ignored; --retry is useful only when following\n"},
        {.args = {"--pid=1", "@FILE@"},
         .out = last_ten,
         .err = "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        {.args = {"--pid=2147483647", "@FILE@"},
         .out = last_ten,
         .err = "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        {.args = {"--pid=1", "--retry", "@FILE@"},
         .out = last_ten,
         .err = "vorn: warning: --retry ignored; --retry is useful only when following\n"
                "vorn: warning: PID ignored; --pid=PID is useful only when following\n"},
        // A zero count without following ends at once, opening nothing.
        {.args = {"-n", "0", "@MISSING@"}},
        {.args = {"-c", "0", "@MISSING@", "@FILE@"}},
        {.args = {"-n", "-0", "-v", "@MISSING@"}},
        {.args = {"--lines=0k", "@MISSING@"}},
        {.args = {"-0", "@MISSING@"}},
        // The historical forms.
        {.args = {"-5", "@FILE@"}, .out = numbered_lines(8, 12)},
        {.args = {"-5", "--", "@FILE@"}, .out = numbered_lines(8, 12)},
        {.args = {"-l", "@FILE@"}, .out = last_ten},
        {.args = {"+5", "@FILE@"}, .out = numbered_lines(5, 12)},
        {.args = {"+5", "@FILE@"},
         .env = {"_POSIX2_VERSION=200112x"},
         .out = numbered_lines(5, 12)},
        {.args = {"+5", "@FILE@"}, .env = {"_POSIX2_VERSION="}, .out = numbered_lines(5, 12)},
        {.args = {"-", "@FILE@"}, .out = last_ten},
        {.args = {"-c", "@FILE@"}, .out = lines.substr(lines.size() - 10)},
        {.args = {"-3c", "@FILE@"}, .out = "12\n"},
        {.args = {"-2b", "@BIG@"}, .out = big.substr(1100 - 1024)},
        {.args = {"-b", "@BIG@"}, .out = big},
        {.args = {"+c", "@BIG@"}, .out = big.substr(9)},
        {.args = {"+2l", "@FILE@"}, .out = numbered_lines(2, 12)},
        {.args = {"-5", "@FILE@"}, .env = {"_POSIX2_VERSION=200112"}, .out = numbered_lines(8, 12)},
        {.args = {"-", "@FILE@"},
         .env = {"_POSIX2_VERSION=200112"},
         .out = "==> standard input <==\nfrom standard input\n\n" + header + last_ten},
        {.args = {"+5", "@FILE@"},
         .env = {"_POSIX2_VERSION=200112"},
         .out = header + last_ten,
         .err = "vorn: cannot open '+5' for reading: No such file or directory\n",
         .status = 1},
    };
    // This text shows up in one row only: with _POSIX2_VERSION=200112 and a file after it, "-" is
    // an operand and means standard input, whereas without the variable it is a historical form
    // for the last ten lines. The same setting turns "+5" into a file name but leaves "-5"
    // working. A value that is empty or has trailing characters, such as "200112x", changes
    // nothing.
    check_all(cases, "from standard input\n");
}

// With POSIXLY_CORRECT the first operand ends the options.
TEST_F(OptionsAccepted, StrictOrder) {
    // The full default count is expected in the first row although "-n 1" is on the command line,
    // since both words are taken as files there.
    const std::string last_ten = numbered_lines(3, 12);
    // The first row has three operands, so the file that exists gets a header; the two that cannot
    // be opened get none and turn the status to 1. The last row repeats the arguments without the
    // variable, which shows that the variable alone makes the difference.
    const std::vector<Cli_case> cases = {
        {.args = {"@FILE@", "-n", "1"},
         .env = {"POSIXLY_CORRECT=1"},
         .out = "==> @FILE@ <==\n" + last_ten,
         .err = "vorn: cannot open '-n' for reading: No such file or directory\n"
                "vorn: cannot open '1' for reading: No such file or directory\n",
         .status = 1},
        {.args = {"-n", "1", "@FILE@"},
         .env = {"POSIXLY_CORRECT=1"},
         .out = numbered_lines(12, 12)},
        {.args = {"@FILE@", "-n", "1"}, .out = numbered_lines(12, 12)},
    };
    // The same rows would print one line of @FILE@ if the options were still gathered from behind
    // the operand.
    check_all(cases);
}

// Following runs that end by themselves: standard input is a pipe, which is not followed, or the
// watched process is already dead, so following stops after its first idle iteration.
TEST_F(OptionsAccepted, FollowStartUp) {
    // Belongs to --retry combined with following by descriptor. "-F --follow=descriptor" gets it
    // as well: -F asks for retrying and for following by name, and the later option changes the
    // second part only.
    const std::string retry_warning =
        "vorn: warning: --retry only effective for the initial open\n";
    const std::string last_ten = numbered_lines(3, 12);
    // One short line, less than the default count, so the output is the whole input.
    const std::string piped = "piped\n";
    // Has to be called exactly like the keyword, so that "--follow name" finds a file and the row
    // can tell an operand from an argument.
    dir.write("name", "a file called name\n");
    // "-s 0" takes the waiting out of the runs that end because of the dead process. In the row
    // with --pid=1 that process is alive, and the run ends because its only input is a pipe.
    const std::vector<Cli_case> cases = {
        {.args = {"-F", "--follow=descriptor"}, .out = piped, .err = retry_warning},
        {.args = {"--retry", "-f"}, .out = piped, .err = retry_warning},
        {.args = {"-f", "--retry", "-"}, .out = piped, .err = retry_warning},
        {.args = {"--retry", "--follow=d"}, .out = piped, .err = retry_warning},
        {.args = {"--follow=desc", "-"}, .out = piped},
        {.args = {"-f", "--pid=1"}, .out = piped},
        {.args = {"-F", "--pid=@DEAD@", "-s", "0", "@FILE@"}, .out = last_ten},
        {.args = {"--retry", "--follow=name", "--pid=@DEAD@", "-s", "0", "@FILE@"},
         .out = last_ten},
        {.args = {"-f", "--pid=@DEAD@", "-s", "0", "@FILE@"}, .out = last_ten},
        // Without "=" the keyword is no argument of --follow but an operand, and following is
        // by descriptor (by name, "-" would be refused).
        {.args = {"--pid=@DEAD@", "-s", "0", "--follow", "name", "-"},
         .out = "==> name <==\na file called name\n\n==> standard input <==\n" + piped},
    };
    check_all(cases, piped);
}

// When the system cannot test for a process, the PID is dropped with a warning.
TEST_F(OptionsAccepted, PidNotSupported) {
    // The fault makes kill fail with ENOSYS, the call by which the process is tested. Process 1 is
    // alive, so the run ends because standard input is a pipe; the same arguments without the
    // fault give no warning in FollowStartUp.
    vt::check_case({.args = {"-f", "--pid=1", "-"},
                    .in = vt::Stdin::from_bytes("piped\n"),
                    .out = "piped\n",
                    .err = "vorn: warning: --pid=PID is not supported on this system\n",
                    .faults = "kill,errno=ENOSYS"});
}

// Following a terminal on standard input is allowed but pointless; the run goes on after the
// warning, so it is stopped once the warning has appeared.
TEST_F(OptionsAccepted, TerminalOnStandardInput) {
    const std::string warning =
        "vorn: warning: following standard input indefinitely is ineffective\n";
    // Standard input is reached in three ways: implied by the lack of operands, implied again with
    // a count of zero, which does not end the run when following, and named as "-" after a file.
    const std::vector<std::vector<std::string>> cases = {
        {"-f"},
        {"-n", "0", "--follow=descriptor"},
        {"-f", "@FILE@", "-"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        vt::Run_options o;
        // These rows are bare argument lists and do not pass through check_all, so the
        // placeholders are replaced here.
        for (const auto &a : args)
            o.args.push_back(expand(a));
        o.in = vt::Stdin::tty();
        vt::Process p(o);
        // An EXPECT, so that after a missing warning the process is still stopped below and its
        // whole error output compared.
        EXPECT_TRUE(p.wait_for_err(warning, 10s)) << p.err();
        vt::Result r = p.stop();
        // Compares the complete text, so a warning that is repeated, or a second message after it,
        // fails too.
        EXPECT_EQ(r.err, warning);
    }

    // Not when the terminal is not among the operands.
    vt::check_case({.args = {"-f", "--pid=" + dead, "-s", "0", file},
                    .in = vt::Stdin::tty(),
                    .out = numbered_lines(3, 12)});
}

} // namespace
