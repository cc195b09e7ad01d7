// Black-box tests of diagnostics and the exit status: failures to deliver standard output,
// the order of data and messages, the program name taken from argument zero, and names quoted
// in the locale's quotation marks as real messages show them, and names and arguments with
// control bytes shown quoted in every message that shows them (headers show names as they are).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Starts with a colon and ends with a newline, so it can be appended straight after "for reading"
// or a name to finish a message line.
const std::string enoent = ": No such file or directory\n";

TEST(DiagnosticsOutput, FailuresToDeliverStandardOutput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    // Gives the run nothing to write, so a full, closed or readerless output goes unnoticed and
    // the cases that use it expect no message.
    dir.write("empty", "");
    // The reason after "write error" depends on when the loss is found. With a alone, the data is
    // still buffered until the end and the failure there still has its error number. With missing
    // as well, the earlier flush has used it up, so no reason follows. If SIGPIPE is not ignored,
    // the signal ends the run before any message, hence status -1 and no error text.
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
    // With -c +1 all 200000 bytes are copied. A run that went on after the failed write would also
    // complain about missing, so the single expected line proves the early end as well as the
    // single report.
    check_case({.args = {"-c", "+1", "big", "missing"},
                .err = "vorn: write error: No space left on device\n",
                .status = 1,
                .to = Stdout::dev_full()},
               in_dir(dir));
}

// Both streams go to one place through err_to_out, so a message that overtakes buffered data shows
// up as a wrong order in the text. Each message must therefore be preceded by a flush of standard
// output.
TEST(DiagnosticsOrder, DataPrecedesTheMessageAfterIt) {
    Temp_dir dir;
    dir.write("a", "A\n");
    dir.write("c", "C\n");
    // A directory can be opened but not read, so its header is already out when the error comes.
    // The missing file fails at the open and gets no header.
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    struct Row {
        const char *what;
        std::vector<std::string> args;
        // Data and messages as one text, in the order they must arrive.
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
    // The first two rows go on to c after the failure. In the third, -c +1 makes the read fail
    // while copying, which ends the run, so c gets no header there.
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
    // A failed file sets status 1 but leaves the output of the others in place. Closed standard
    // input matters only when it is read: with a named, nothing is reported. Following "-" by name
    // is refused before any output, which is why a is not printed in the last case although it
    // comes first.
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

// Runs against a live process, since following a terminal does not end by itself. Each step waits
// for the effect of the one before it.
TEST(DiagnosticsExit, WarningForFollowingATerminal) {
    Run_options o;
    o.args = {"-f", "-s", "0.05"};
    o.in = Stdin::tty();
    Process p(o);
    // The newline marks the warning as complete, so the exact comparison below cannot meet half a
    // line.
    ASSERT_TRUE(p.wait_for_err("\n", 10s));
    EXPECT_EQ(p.err(), "vorn: warning: following standard input indefinitely is ineffective\n");
    // The first output ends at the end-of-file character; following then reads on.
    p.write_stdin("first\n");
    // Input can still be written after this, because on a terminal the end of file is a character
    // and not a closed descriptor. The first output stops there, and "later" can then arrive only
    // through following.
    p.close_stdin();
    p.write_stdin("later\n");
    EXPECT_TRUE(p.wait_for_out("first\nlater\n", 10s)) << p.out();
    // Nothing else would end the run, so it must die from this signal and not exit with a status.
    Result r = p.stop(SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM);
    // Compared again after the end, to show that the second round of reading did not repeat the
    // warning.
    EXPECT_EQ(r.err, "vorn: warning: following standard input indefinitely is ineffective\n");
}

// A count that keeps the whole input makes the chain of buffers grow with it; when memory runs
// out the run ends in order, with the message and status 1, instead of crashing.
TEST(DiagnosticsExit, MemoryExhaustedEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any useful limit";
#else
    // 256 MiB of newlines, so each byte is also a line. The counts below, 99999999999, exceed the
    // 268435456 lines and bytes there are, so nothing can be dropped from the front for either
    // option and the kept data must outgrow the limit.
    const std::string input(256UL << 20, '\n');
    // Joined, since "-c N" alone would be read as the historical form "-c" and a file name.
    Run_options limited;
    limited.in = Stdin::from_bytes(input);
    // 96 MiB, well below the size of the input. The limit is an option of the run, so the test
    // itself can still hold the 256 MiB string.
    limited.address_space_limit = 96UL << 20;
    check_cases({{.args = {"-n99999999999"}, .err = "vorn: memory exhausted\n", .status = 1},
                 {.args = {"-c99999999999"}, .err = "vorn: memory exhausted\n", .status = 1}},
                limited);
#endif
}

// The directory part is dropped only when it ends in "/.libs/", and only then is a leading "lt-"
// dropped too. So "x/.libs/lt-vorn" becomes "vorn", while ".libs/vorn" has no slash before the
// directory and "x/libs/lt-vorn" has no dot, and both stay whole. An empty argument zero gives a
// message that starts with the colon.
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
        // Any error message would do to show the name; a file that does not exist is the simplest
        // way to get one.
        check_case({.args = {"missing"},
                    .err = std::string(row.name) + ": cannot open 'missing' for reading" + enoent,
                    .status = 1},
                   named);
    }
}

struct Quote_row {
    // The raw bytes given as the operand.
    std::string name;
    // The expected text, with its quotation marks included, since these differ between locales.
    std::string shown;
};

// Each name is given as an operand that does not exist; the message shows it quoted.
void expect_quoted(const std::vector<Quote_row> &rows, const std::vector<std::string> &env) {
    // Nothing is created in it, so the open fails with the same error for each row. The empty name
    // fits in as well, because opening an empty path gives that error too.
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
    // Control bytes with a short C escape use it, and the others become three octal digits: 0x1b
    // is 033 and 0xe9 is 351. Bytes above 0x7f are not printable here, so the two bytes of an
    // accented letter are escaped one by one. The apostrophe is escaped because it is also the
    // closing mark, and the backslash so that it cannot be taken for an escape.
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
    // The closing mark is now U+2019, so that character gets the backslash and the ASCII
    // apostrophe needs none. Valid printable characters stay. Broken sequences are escaped byte by
    // byte without swallowing what follows: in the row with 0xc3 and "(", the parenthesis
    // survives. U+0085 is valid but not printable, so both its bytes are escaped.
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
    // Without the locale the run would fall back to ASCII marks and the rows would fail for a
    // misleading reason, so the test stops here and tells why.
    ASSERT_FALSE(locpath.empty()) << locale_failure_reason();
    // The GB18030 codes of U+2018 and, below, U+2019. Both bytes have the high bit set, so the
    // quoting must step over whole characters to find a closing mark inside a name.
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
    // The tab in the name makes the difference between quoted and raw output visible.
    ASSERT_EQ(mkdir((dir / "d\tir").c_str(), 0755), 0);
    // Longer than the 255 bytes Linux file systems commonly allow for a name, so the open fails
    // with its own error. The message must still carry all 300 characters, and the short name
    // after it must show none of them.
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
    // The same marks as in the GB18030 locale, but the run stays in the C locale: the mapped name
    // alone selects them.
    const std::string gb = "\xa1\xaemissing\xa1\xaf";
    // Expected when no entry matches, and also when the resulting name is neither UTF-8 nor
    // GB18030, as in the ASCII and ISO-8859-1 rows. Entries are taken in order, so in "the first
    // match wins" the ASCII entry hides the star after it. Any white space separates words,
    // newlines included, which is why a pair may span two lines.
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
        // The directory is given with and without a final slash, and both forms must lead to the
        // same file.
        for (const std::string &where : {dir.path(), dir.path() + "/"})
            check_cases({{.what = where,
                          .args = {"missing"},
                          .env = {"CHARSETALIASDIR=" + where},
                          .err = "vorn: cannot open " + row.shown + " for reading" + enoent,
                          .status = 1}},
                        in_dir(dir));
    }
    {
        // The variable points to a directory without the file, which must count as an empty table
        // and not as an error.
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
        // The same two bytes stay unescaped in a real UTF-8 locale. Here the table changes the
        // marks only, and the locale still decides what is printable.
        check_cases({{.what = "escapes with UTF-8 marks",
                      .args = {"caf\xc3\xa9\n"},
                      .env = {"CHARSETALIASDIR=" + dir.path()},
                      .err = "vorn: cannot open \u2018caf\\303\\251\\n\u2019 for reading" + enoent,
                      .status = 1}},
                    in_dir(dir));
    }
}

// One run with a single expected error text. Unlike the quoting rows above, it can name faults to
// inject and leave the file out.
struct Shown_case {
    const char *what;
    std::string name; // the file created, when not empty
    std::vector<std::string> args;
    // Rules for the fault-injection library, such as "lseek,fd=3,whence=set"; empty when the run
    // needs no failure.
    std::string faults;
    std::string err;
    int status;
    // One variable setting. Rows that leave it out run in the C locale, with ASCII marks and octal
    // escapes.
    std::string env = "LC_ALL=C";
};

// Checks the error text and the status of each case in a directory of its own. Standard output is
// not compared.
void expect_shown(const std::vector<Shown_case> &cases) {
    for (const Shown_case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " [" + c.faults + "]");
        vt::Temp_dir dir;
        if (!c.name.empty())
            dir.write(c.name, "x\n");
        vt::Run_options o = vt::in_dir(dir, c.args);
        o.faults = c.faults;
        o.env = {c.env};
        // Some cases follow a file and should end by themselves when it is given up; the deadline
        // turns a run that hangs into a failure.
        o.deadline = wait_time;
        o.out = vt::Stdout::to_file(dir / ".out");
        vt::Result r = vt::run(o);
        // A failed ASSERT leaves this helper, so the remaining cases of the table are then
        // skipped.
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(DiagnosticsQuoting, SeekMessagesShowUnsafeNamesQuoted) {
    // An escape sequence that would set a terminal's title if it were printed raw.
    const std::string esc = "s\x1b]0;title\a";
    const std::string q = "'s\\033]0;title\\a'";
    // The file holds two bytes. A count of 5 exceeds that, so the seek goes to offset 0; +2 skips
    // one byte, hence relative offset 1; and -c 1 first seeks to the end, which after=1 lets pass,
    // and then to -1. These messages quote only where needed, so the plain name appears bare, even
    // with its space.
    expect_shown({
        {"to an offset",
         esc,
         {"-c", "5", esc},
         "lseek,fd=3,whence=set",
         "vorn: " + q + ": cannot seek to offset 0" + eio,
         1},
        {"to a relative offset",
         esc,
         {"-c", "+2", esc},
         "lseek,fd=3,whence=cur",
         "vorn: " + q + ": cannot seek to relative offset 1" + eio,
         1},
        {"to an end-relative offset",
         esc,
         {"-c", "1", esc},
         "lseek,fd=3,whence=end,after=1",
         "vorn: " + q + ": cannot seek to end-relative offset -1" + eio,
         1},
        {"a plain name is shown as it is",
         "plain name",
         {"-c", "5", "plain name"},
         "lseek,fd=3,whence=set",
         "vorn: plain name: cannot seek to offset 0" + eio,
         1},
    });
}

TEST(DiagnosticsQuoting, FirstOutputMessagesShowUnsafeNamesQuoted) {
    // A directory: it cannot be read, nor followed, and its close fails here too.
    struct Dir_case {
        const char *what;
        std::string name;
        std::string shown;  // in the messages that show the name as given
        // Some expected texts in the table are split before the "d" because it is a hexadecimal
        // digit and would otherwise become part of the escape \x98.
        std::string quoted; // in the messages that always quote
        std::string env;
    } cases[] = {
        {"escape sequence", "d\x1b[2J", "'d\\033[2J'", "'d\\033[2J'", "LC_ALL=C"},
        {"carriage return", "d\rforged", "'d\\rforged'", "'d\\rforged'", "LC_ALL=C"},
        {"byte invalid in the locale", "d\xff", "'d\\377'", "'d\\377'", "LC_ALL=C"},
        {"plain name", "d", "d", "'d'", "LC_ALL=C"},
        {"valid UTF-8 stays as it is", "d\xc3\xa9", "d\xc3\xa9",
         "\xe2\x80\x98"
         "d\xc3\xa9\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
        {"a direction control in UTF-8", "d\u202e",
         "\xe2\x80\x98"
         "d\\342\\200\\256\xe2\x80\x99",
         "\xe2\x80\x98"
         "d\\342\\200\\256\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
        {"a C1 control in UTF-8", "d\xc2\x9b",
         "\xe2\x80\x98"
         "d\\302\\233\xe2\x80\x99",
         "\xe2\x80\x98"
         "d\\302\\233\xe2\x80\x99",
         "LC_ALL=C.UTF-8"},
    };
    // One run yields four messages in a fixed order. The read error quotes even the plain name,
    // while the two after it use the form that quotes only unsafe names. The direction control and
    // the C1 control are valid UTF-8 yet count as unsafe, unlike the accented letter.
    for (const Dir_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        ASSERT_EQ(mkdir((dir / c.name).c_str(), 0755), 0);
        vt::Run_options o = vt::in_dir(dir, {"-f", c.name});
        // Adds the closing message, which a directory alone would not produce.
        o.faults = "close,fd=3";
        o.env = {c.env};
        o.out = vt::Stdout::to_file(dir / ".out");
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "vorn: error reading " + c.quoted + ": Is a directory\nvorn: " + c.shown +
                             ": cannot follow end of this type of file; giving up on this name\n"
                             "vorn: closing " +
                             c.shown + " (fd=3)" + eio + "vorn: no files remaining\n");
        EXPECT_EQ(r.status, 1);
    }
}

// The name holds a newline followed by what looks like a message of its own. Printed raw, it would
// add a believable line to the error output.
TEST(DiagnosticsQuoting, FollowMessagesShowUnsafeNamesQuoted) {
    const std::string nl = "n\nvorn: forged";
    const std::string q = "'n\\nvorn: forged'";
    // Losing the file in the loop leaves status 0, as the first output had succeeded. The failed
    // change of the read mode is fatal: status 1, and no line about remaining files.
    expect_shown({
        // The first output takes the status twice; the loop's first status call is the third.
        {"a failed status call",
         nl,
         {"-f", "-s", "0.01", nl},
         "fstat,fd=3,after=2",
         "vorn: " + q + eio + "vorn: no files remaining\n",
         0},
        {"the read mode cannot be changed",
         nl,
         {"-f", "-s", "0.01", nl},
         "fcntl,fd=3,cmd=setfl",
         "vorn: " + q + ": cannot change nonblocking mode" + eio,
         1},
        {"a plain name is shown as it is",
         "plain",
         {"-f", "-s", "0.01", "plain"},
         "fcntl,fd=3,cmd=setfl",
         "vorn: plain: cannot change nonblocking mode" + eio,
         1},
    });
}

TEST(DiagnosticsQuoting, TruncationShowsUnsafeNamesQuoted) {
    vt::Temp_dir dir;
    const std::string name = "t\x1b[1A";
    dir.write(name, "abcdef\n");
    vt::Process p(following_fast(dir, {"-f", name}));
    // The whole content must be out before the file shrinks. Truncated earlier, it would simply be
    // read as a two-byte file and no message would come.
    ASSERT_TRUE(p.wait_for_out("abcdef\n", wait_time)) << p.err();
    ASSERT_EQ(truncate((dir / name).c_str(), 2), 0);
    const std::string err = "vorn: 't\\033[1A': file truncated\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    vt::Result r = p.stop();
    // The full text is compared once more after the stop, so a repeated message or an extra one
    // would be caught.
    EXPECT_EQ(r.err, err);
}

TEST(DiagnosticsQuoting, LostNameShowsUnsafeNamesQuoted) {
    vt::Temp_dir dir;
    const std::string name = "r\a";
    dir.write(name, "r\n");
    // The limit of 1 makes the run look the name up again soon after the file stops changing.
    // Until then the open descriptor would hide that the name is gone.
    vt::Process p(following_fast(dir, {"--follow=name", "--max-unchanged-stats=1", name}));
    ASSERT_TRUE(p.wait_for_out("r\n", wait_time)) << p.err();
    ASSERT_EQ(unlink((dir / name).c_str()), 0);
    // No stop is needed: without retrying, the lost name leaves nothing to follow and the run ends
    // by itself.
    vt::Result r = p.wait(wait_time);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "vorn: 'r\\a': No such file or directory\nvorn: no files remaining\n");
}

TEST(DiagnosticsQuoting, OptionArgumentsShowUnsafeTextQuoted) {
    // No file or fault is needed, since the arguments are rejected first. The text shown is the
    // part that was parsed, so "-\x01" after -c loses its dash. A space does not make an argument
    // unsafe, and a lone 0xc3 does because it is an incomplete character.
    expect_shown({
        {"count", "", {"-n", "\x1b[31m"}, "", "vorn: '\\033[31m': invalid number of lines\n", 1},
        {"count after its dash",
         "",
         {"-c", "-\x01"},
         "",
         "vorn: '\\001': invalid number of bytes\n",
         1},
        {"unchanged-stats limit",
         "",
         {"--max-unchanged-stats=\t"},
         "",
         "vorn: '\\t': invalid maximum number of unchanged stats between opens\n",
         1},
        {"PID", "", {"--pid=1\n"}, "", "vorn: '1\\n': invalid PID\n", 1},
        {"seconds", "", {"-s", "\x7f"}, "", "vorn: '\\177': invalid number of seconds\n", 1},
        {"plain text stays as typed",
         "",
         {"-s", "one two"},
         "",
         "vorn: one two: invalid number of seconds\n",
         1},
        {"valid UTF-8 stays as typed",
         "",
         {"-n", "\xc3\xa9"},
         "",
         "vorn: \xc3\xa9: invalid number of lines\n",
         1,
         "LC_ALL=C.UTF-8"},
        {"invalid UTF-8",
         "",
         {"-n", "\xc3"},
         "",
         "vorn: \xe2\x80\x98\\303\xe2\x80\x99: invalid number of lines\n",
         1,
         "LC_ALL=C.UTF-8"},
    });
}

// Headers are data: the name goes out as it is.
TEST(DiagnosticsQuoting, HeadersShowTheNameAsItIs) {
    // Both names would be quoted in a message, the first for its control bytes and the second for
    // its direction control.
    for (const std::string name : {"h\x1b[0m\n", "h\u202e"}) {
        SCOPED_TRACE(name);
        vt::Temp_dir dir;
        dir.write(name, "x\n");
        // The -v option brings out the header, which a single file would not get otherwise.
        vt::Run_options o = vt::in_dir(dir, {"-v", name});
        o.env = {"LC_ALL=C.UTF-8"};
        vt::Result r = vt::run(o);
        EXPECT_EQ(r.out, "==> " + name + " <==\nx\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
} // namespace vt
