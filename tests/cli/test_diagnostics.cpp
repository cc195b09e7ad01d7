// Black-box tests of diagnostics and the exit status: failures to deliver standard output,
// the order of data and messages, the program name taken from argument zero, and names quoted
// in the locale's quotation marks as real messages show them.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

const std::string enoent = ": No such file or directory\n";

TEST(DiagnosticsOutput, FailuresToDeliverStandardOutput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    dir.write("empty", "");
    check_cases(
        {
            {.what = "full device",
             .args = {"a"},
             .err = "vorn: write error: No space left on device\n",
             .status = 1,
             .to = Stdout::dev_full()},
            {.what = "full device, nothing written", .args = {"empty"}, .to = Stdout::dev_full()},
            {.what = "full device, and a missing file",
             .args = {"-q", "a", "missing"},
             // The flush before the message failed and lost the data; the close then succeeds.
             .err = "vorn: cannot open 'missing' for reading" + enoent + "vorn: write error\n",
             .status = 1,
             .to = Stdout::dev_full()},
            {.what = "closed, data pending",
             .args = {"a"},
             .err = "vorn: write error: Bad file descriptor\n",
             .status = 1,
             .to = Stdout::closed_fd()},
            {.what = "closed, nothing written", .args = {"empty"}, .to = Stdout::closed_fd()},
            {.what = "closed, a message but no data",
             .args = {"missing"},
             .err = "vorn: cannot open 'missing' for reading" + enoent,
             .status = 1,
             .to = Stdout::closed_fd()},
            {.what = "no reader, SIGPIPE ignored",
             .args = {"a"},
             .err = "vorn: write error: Broken pipe\n",
             .status = 1,
             .to = Stdout::no_reader(),
             .ignore_sigpipe = true},
            {.what = "no reader",
             .args = {"a"},
             .status = -1,
             .to = Stdout::no_reader(),
             .signal = SIGPIPE},
            {.what = "no reader, nothing written",
             .args = {"empty"},
             .to = Stdout::no_reader(),
             .ignore_sigpipe = true},
        },
        in_dir(dir));
}

// Output larger than the stream's buffer fails while files are still being written: the run
// ends there, and no later file is looked at. The loss is reported once: the exit handler does
// not repeat it.
TEST(DiagnosticsOutput, FullDeviceWithLargeOutput) {
    Temp_dir dir;
    dir.write("big", std::string(200000, 'b'));
    check_case({.args = {"-c", "+1", "big", "missing"},
                .err = "vorn: write error: No space left on device\n",
                .status = 1,
                .to = Stdout::dev_full()},
               in_dir(dir));
}

TEST(DiagnosticsOrder, DataPrecedesTheMessageAfterIt) {
    Temp_dir dir;
    dir.write("a", "A\n");
    dir.write("c", "C\n");
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::string both;
    } rows[] = {
        {"a file that cannot be opened",
         {"a", "missing", "c"},
         "==> a <==\nA\nvorn: cannot open 'missing' for reading" + enoent + "\n==> c <==\nC\n"},
        {"a directory that cannot be read",
         {"a", "dir", "c"},
         "==> a <==\nA\n\n==> dir <==\nvorn: error reading 'dir': Is a directory\n"
         "\n==> c <==\nC\n"},
        {"a fatal error",
         {"-c", "+1", "a", "dir", "c"},
         "==> a <==\nA\n\n==> dir <==\nvorn: error reading 'dir': Is a directory\n"},
    };
    // Into a pipe and into a file, where the order is the order of the writes.
    std::vector<Cli_case> cases;
    for (const Row &row : rows)
        for (const Stdout &to : {Stdout::captured(), Stdout::to_file(dir / "both")})
            cases.push_back(
                {.what = std::string(row.what) + (to.kind == Stdout::file ? ", file" : ", pipe"),
                 .args = row.args,
                 .out = row.both,
                 .status = 1,
                 .to = to,
                 .err_to_out = true});
    check_cases(cases, in_dir(dir));
}

TEST(DiagnosticsExit, StatusAndStandardInput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    check_cases(
        {
            {.what = "all files handled",
             .args = {"a", "a"},
             .out = "==> a <==\nA\n\n==> a <==\nA\n"},
            {.what = "one file failed",
             .args = {"a", "missing"},
             .out = "==> a <==\nA\n",
             .err = "vorn: cannot open 'missing' for reading" + enoent,
             .status = 1},
            // Standard input is examined and, at the end, closed: both fail.
            {.what = "standard input closed",
             .in = Stdin::closed_fd(),
             .err = "vorn: cannot fstat 'standard input': Bad file descriptor\n"
                    "vorn: -: Bad file descriptor\n",
             .status = 1},
            {.what = "standard input closed, a file named",
             .args = {"a"},
             .in = Stdin::closed_fd(),
             .out = "A\n"},
            {.what = "cannot follow standard input by name",
             .args = {"-F"},
             .in = Stdin::from_bytes("data\n"),
             .err = "vorn: cannot follow '-' by name\n",
             .status = 1},
            {.what = "cannot follow - by name among others",
             .args = {"--follow=name", "a", "-"},
             .in = Stdin::from_bytes("data\n"),
             .err = "vorn: cannot follow '-' by name\n",
             .status = 1},
        },
        in_dir(dir));
}

TEST(DiagnosticsExit, WarningForFollowingATerminal) {
    Run_options o;
    o.args = {"-f", "-s", "0.05"};
    o.in = Stdin::tty();
    Process p(o);
    ASSERT_TRUE(p.wait_for_err("\n", 10s));
    EXPECT_EQ(p.err(), "vorn: warning: following standard input indefinitely is ineffective\n");
    // The first output ends at the end-of-file character; following then reads on.
    p.write_stdin("first\n");
    p.close_stdin();
    p.write_stdin("later\n");
    EXPECT_TRUE(p.wait_for_out("first\nlater\n", 10s)) << p.out();
    Result r = p.stop(SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "vorn: warning: following standard input indefinitely is ineffective\n");
}

// A count that keeps the whole input makes the chain of buffers grow with it; when memory runs
// out the run ends in order, with the message and status 1, instead of crashing.
TEST(DiagnosticsExit, MemoryExhaustedEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any useful limit";
#else
    const std::string input(256UL << 20, '\n');
    // Joined, since "-c N" alone would be read as the historical form "-c" and a file name.
    Run_options limited;
    limited.in = Stdin::from_bytes(input);
    limited.address_space_limit = 96UL << 20;
    check_cases({{.args = {"-n99999999999"}, .err = "vorn: memory exhausted\n", .status = 1},
                 {.args = {"-c99999999999"}, .err = "vorn: memory exhausted\n", .status = 1}},
                limited);
#endif
}

TEST(DiagnosticsProgramName, TakenFromArgumentZero) {
    struct Row {
        const char *argv0;
        const char *name;
    } rows[] = {
        {"vorn", "vorn"},
        {"/usr/bin/vorn", "/usr/bin/vorn"},
        {"./vorn", "./vorn"},
        {"x/.libs/lt-vorn", "vorn"},
        {"src/.libs/vorn", "vorn"},
        {"/.libs/lt-vorn", "vorn"},
        {".libs/vorn", ".libs/vorn"},
        {"lt-vorn", "lt-vorn"},
        {"x/libs/lt-vorn", "x/libs/lt-vorn"},
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.argv0);
        Run_options named;
        named.argv0 = row.argv0;
        check_case({.args = {"missing"},
                    .err = std::string(row.name) + ": cannot open 'missing' for reading" + enoent,
                    .status = 1},
                   named);
    }
}

struct Quote_row {
    std::string name;
    std::string shown;
};

// Each name is given as an operand that does not exist; the message shows it quoted.
void expect_quoted(const std::vector<Quote_row> &rows, const std::vector<std::string> &env) {
    Temp_dir dir;
    std::vector<Cli_case> cases;
    for (const Quote_row &row : rows)
        cases.push_back({.what = "name: " + row.name,
                         .args = {row.name},
                         .env = env,
                         .err = "vorn: cannot open " + row.shown + " for reading" + enoent,
                         .status = 1});
    check_cases(cases, in_dir(dir));
}

TEST(DiagnosticsQuoting, CLocale) {
    expect_quoted(
        {
            {"a b", "'a b'"},
            {"x\ny", "'x\\ny'"},
            {"it's", "'it\\'s'"},
            {"a\\b", "'a\\\\b'"},
            {"", "''"},
            {"\x01", "'\\001'"},
            {"\x7f", "'\\177'"},
            {"\xe9", "'\\351'"},
            {"\xc3\xa9", "'\\303\\251'"},
            {"\a\b\f\r\t\v", "'\\a\\b\\f\\r\\t\\v'"},
            {"\x1b[31m", "'\\033[31m'"},
            {"mail@host", "'mail@host'"},
            {"`~!#$%^&*(){}[]|;:\"<>,.?", "'`~!#$%^&*(){}[]|;:\"<>,.?'"},
        },
        {});
}

TEST(DiagnosticsQuoting, Utf8Locale) {
    expect_quoted(
        {
            {"a b", "\u2018a b\u2019"},
            {"x\ny", "\u2018x\\ny\u2019"},
            {"it's", "\u2018it's\u2019"},
            {"a\u2019b", "\u2018a\\\u2019b\u2019"},
            {"\xc3\xa9", "\u2018\xc3\xa9\u2019"},
            {"\xff", "\u2018\\377\u2019"},
            {"\xc3", "\u2018\\303\u2019"},
            {"\xe2\x80", "\u2018\\342\\200\u2019"},
            {"\xc3(", "\u2018\\303(\u2019"},
            {"\u0085", "\u2018\\302\\205\u2019"},
            {"a\\b", "\u2018a\\\\b\u2019"},
        },
        {"LC_ALL=C.UTF-8"});
}

TEST(DiagnosticsQuoting, Gb18030Locale) {
    const std::string &locpath = test_locpath();
    ASSERT_FALSE(locpath.empty()) << locale_failure_reason();
    const std::string l = "\xa1\xae";
    const std::string r = "\xa1\xaf";
    // Only the character type comes from the locale: the system's error texts stay untranslated.
    expect_quoted(
        {
            {"a b", l + "a b" + r},
            {"x\ny", l + "x\\ny" + r},
            {"\xd6\xd0\xce\xc4", l + "\xd6\xd0\xce\xc4" + r},
            {"a" + r + "b", l + "a\\" + r + "b" + r},
            {"\x81", l + "\\201" + r},
            {"\xff", l + "\\377" + r},
        },
        {"LC_ALL", "LC_CTYPE=zh_CN.GB18030", "LOCPATH=" + locpath});
}

TEST(DiagnosticsQuoting, InOtherMessages) {
    Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d\tir").c_str(), 0755), 0);
    const std::string long_name(300, 'n');
    check_cases(
        {
            {.what = "a directory",
             .args = {"d\tir"},
             .err = "vorn: error reading 'd\\tir': Is a directory\n",
             .status = 1},
            {.what = "standard input, UTF-8",
             .env = {"LC_ALL=C.UTF-8"},
             .in = Stdin::from_file(dir / "d\tir"),
             .err = "vorn: error reading \u2018standard input\u2019: Is a directory\n",
             .status = 1},
            {.what = "cannot follow by name, UTF-8",
             .args = {"-F", "-"},
             .env = {"LC_ALL=C.UTF-8"},
             .err = "vorn: cannot follow \u2018-\u2019 by name\n",
             .status = 1},
            {.what = "a long name",
             .args = {long_name},
             .err = "vorn: cannot open '" + long_name + "' for reading: File name too long\n",
             .status = 1},
            {.what = "a long name and a short one",
             .args = {long_name, "x"},
             .err = "vorn: cannot open '" + long_name + "' for reading: File name too long\n" +
                    "vorn: cannot open 'x' for reading" + enoent,
             .status = 1},
        },
        in_dir(dir));
}

// In the C locale the character set is named "ANSI_X3.4-1968"; an alias file can map it.
TEST(DiagnosticsQuoting, CharsetAliasFile) {
    const std::string u8 = "\u2018missing\u2019";
    const std::string gb = "\xa1\xaemissing\xa1\xaf";
    const std::string plain = "'missing'";
    struct Row {
        const char *what;
        std::string alias_file;
        std::string shown;
    } rows[] = {
        {"mapped to UTF-8", "ANSI_X3.4-1968 UTF-8\n", u8},
        {"case is ignored in the result", "ANSI_X3.4-1968 utf-8\n", u8},
        {"comments and blanks", "# aliases\n \t\n\n  ANSI_X3.4-1968\tUTF-8  # why\n", u8},
        {"mapped to GB18030", "ANSI_X3.4-1968 GB18030\n", gb},
        {"a star maps every name", "* UTF-8\n", u8},
        {"the first match wins", "FOO BAR\nANSI_X3.4-1968 ASCII\n* UTF-8\n", plain},
        {"a star after other names", "FOO BAR\n* UTF-8\n", u8},
        {"the alias is matched exactly", "ansi_x3.4-1968 UTF-8\n", plain},
        {"another character set", "ANSI_X3.4-1968 ISO-8859-1\n", plain},
        {"a lone word ends the table", "ANSI_X3.4-1968\n", plain},
        {"a pair split over two lines", "#x\nANSI_X3.4-1968\nUTF-8\n", u8},
        {"a comment without a newline", "# ANSI_X3.4-1968 UTF-8", plain},
        {"an empty file", "", plain},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Temp_dir dir;
        dir.write("charset.alias", row.alias_file);
        for (const std::string &where : {dir.path(), dir.path() + "/"})
            check_cases({{.what = where,
                          .args = {"missing"},
                          .env = {"CHARSETALIASDIR=" + where},
                          .err = "vorn: cannot open " + row.shown + " for reading" + enoent,
                          .status = 1}},
                        in_dir(dir));
    }
    {
        Temp_dir dir;
        check_cases({{.what = "no alias file",
                      .args = {"missing"},
                      .env = {"CHARSETALIASDIR=" + dir.path()},
                      .err = "vorn: cannot open " + plain + " for reading" + enoent,
                      .status = 1}},
                    in_dir(dir));
    }
    {
        // Bytes that are not printable in the C locale stay escaped with the UTF-8 marks.
        Temp_dir dir;
        dir.write("charset.alias", "* UTF-8\n");
        check_cases({{.what = "escapes with UTF-8 marks",
                      .args = {"caf\xc3\xa9\n"},
                      .env = {"CHARSETALIASDIR=" + dir.path()},
                      .err = "vorn: cannot open \u2018caf\\303\\251\\n\u2019 for reading" + enoent,
                      .status = 1}},
                    in_dir(dir));
    }
}

} // namespace
} // namespace vt
