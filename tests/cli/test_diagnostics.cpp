// Black-box tests of diagnostics and the exit status: failures to deliver standard output,
// the order of data and messages, the program name taken from argument zero, and names quoted
// in the locale's quotation marks as real messages show them.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_helpers.hpp"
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
    struct Row {
        const char *what;
        std::vector<std::string> args;
        Stdout out;
        bool ignore_sigpipe;
        std::string err;
        int status;
        int signal;
    } rows[] = {
        {"full device",
         {"a"},
         Stdout::dev_full(),
         false,
         "vorn: write error: No space left on device\n",
         1,
         0},
        {"full device, nothing written", {"empty"}, Stdout::dev_full(), false, "", 0, 0},
        {"full device, and a missing file",
         {"-q", "a", "missing"},
         Stdout::dev_full(),
         false,
         // The flush before the message failed and lost the data; the close then succeeds.
         "vorn: cannot open 'missing' for reading" + enoent + "vorn: write error\n",
         1,
         0},
        {"closed, data pending",
         {"a"},
         Stdout::closed_fd(),
         false,
         "vorn: write error: Bad file descriptor\n",
         1,
         0},
        {"closed, nothing written", {"empty"}, Stdout::closed_fd(), false, "", 0, 0},
        {"closed, a message but no data",
         {"missing"},
         Stdout::closed_fd(),
         false,
         "vorn: cannot open 'missing' for reading" + enoent,
         1,
         0},
        {"no reader, SIGPIPE ignored",
         {"a"},
         Stdout::no_reader(),
         true,
         "vorn: write error: Broken pipe\n",
         1,
         0},
        {"no reader", {"a"}, Stdout::no_reader(), false, "", -1, SIGPIPE},
        {"no reader, nothing written", {"empty"}, Stdout::no_reader(), true, "", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Run_options o = in_dir(dir, row.args);
        o.out = row.out;
        o.ignore_sigpipe = row.ignore_sigpipe;
        Result r = run(o);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.signal, row.signal);
    }
}

// Output larger than the stream's buffer fails while files are still being written: the run
// ends there, and no later file is looked at. The loss is reported once: the exit handler does
// not repeat it.
TEST(DiagnosticsOutput, FullDeviceWithLargeOutput) {
    Temp_dir dir;
    dir.write("big", std::string(200000, 'b'));
    Run_options o = in_dir(dir, {"-c", "+1", "big", "missing"});
    o.out = Stdout::dev_full();
    Result r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: write error: No space left on device\n");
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
        int status;
    } rows[] = {
        {"a file that cannot be opened",
         {"a", "missing", "c"},
         "==> a <==\nA\nvorn: cannot open 'missing' for reading" + enoent + "\n==> c <==\nC\n",
         1},
        {"a directory that cannot be read",
         {"a", "dir", "c"},
         "==> a <==\nA\n\n==> dir <==\nvorn: error reading 'dir': Is a directory\n"
         "\n==> c <==\nC\n",
         1},
        {"a fatal error",
         {"-c", "+1", "a", "dir", "c"},
         "==> a <==\nA\n\n==> dir <==\nvorn: error reading 'dir': Is a directory\n",
         1},
    };
    for (const Row &row : rows) {
        for (bool to_file : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (to_file ? ", file" : ", pipe"));
            Run_options o = in_dir(dir, row.args);
            o.stderr_to_stdout = true;
            if (to_file)
                o.out = Stdout::to_file(dir / "both");
            Result r = run(o);
            EXPECT_EQ(to_file ? dir.read("both") : r.out, row.both);
            EXPECT_EQ(r.status, row.status);
        }
    }
}

TEST(DiagnosticsExit, StatusAndStandardInput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    struct Row {
        const char *what;
        std::vector<std::string> args;
        Stdin in;
        std::string out;
        std::string err;
        int status;
    } rows[] = {
        {"all files handled", {"a", "a"}, {}, "==> a <==\nA\n\n==> a <==\nA\n", "", 0},
        {"one file failed",
         {"a", "missing"},
         {},
         "==> a <==\nA\n",
         "vorn: cannot open 'missing' for reading" + enoent,
         1},
        // Standard input is examined and, at the end, closed: both fail.
        {"standard input closed",
         {},
         Stdin::closed_fd(),
         "",
         "vorn: cannot fstat 'standard input': Bad file descriptor\n"
         "vorn: -: Bad file descriptor\n",
         1},
        {"standard input closed, a file named", {"a"}, Stdin::closed_fd(), "A\n", "", 0},
        {"cannot follow standard input by name",
         {"-F"},
         Stdin::from_bytes("data\n"),
         "",
         "vorn: cannot follow '-' by name\n",
         1},
        {"cannot follow - by name among others",
         {"--follow=name", "a", "-"},
         Stdin::from_bytes("data\n"),
         "",
         "vorn: cannot follow '-' by name\n",
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Run_options o = in_dir(dir, row.args);
        o.in = row.in;
        Result r = run(o);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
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
    for (const char *option : {"-n99999999999", "-c99999999999"}) {
        SCOPED_TRACE(option);
        Run_options o;
        o.args = {option};
        o.in = Stdin::from_bytes(input);
        o.address_space_limit = 96UL << 20;
        const Result r = run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vorn: memory exhausted\n");
    }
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
        Run_options o;
        o.argv0 = row.argv0;
        o.args = {"missing"};
        Result r = run(o);
        EXPECT_EQ(r.err, std::string(row.name) + ": cannot open 'missing' for reading" + enoent);
        EXPECT_EQ(r.status, 1);
    }
}

struct Quote_row {
    std::string name;
    std::string shown;
};

// Each name is given as an operand that does not exist; the message shows it quoted.
void expect_quoted(const std::vector<Quote_row> &rows, const std::vector<std::string> &env) {
    Temp_dir dir;
    for (const Quote_row &row : rows) {
        SCOPED_TRACE("name: " + row.name);
        Run_options o = in_dir(dir, {row.name});
        o.env = env;
        Result r = run(o);
        EXPECT_EQ(r.err, "vorn: cannot open " + row.shown + " for reading" + enoent);
        EXPECT_EQ(r.status, 1);
    }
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
    struct Row {
        const char *what;
        std::vector<std::string> args;
        Stdin in;
        std::vector<std::string> env;
        std::string err;
    } rows[] = {
        {"a directory", {"d\tir"}, {}, {}, "vorn: error reading 'd\\tir': Is a directory\n"},
        {"standard input, UTF-8",
         {},
         Stdin::from_file(dir / "d\tir"),
         {"LC_ALL=C.UTF-8"},
         "vorn: error reading \u2018standard input\u2019: Is a directory\n"},
        {"cannot follow by name, UTF-8",
         {"-F", "-"},
         {},
         {"LC_ALL=C.UTF-8"},
         "vorn: cannot follow \u2018-\u2019 by name\n"},
        {"a long name",
         {long_name},
         {},
         {},
         "vorn: cannot open '" + long_name + "' for reading: File name too long\n"},
        {"a long name and a short one",
         {long_name, "x"},
         {},
         {},
         "vorn: cannot open '" + long_name + "' for reading: File name too long\n" +
             "vorn: cannot open 'x' for reading" + enoent},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Run_options o = in_dir(dir, row.args);
        o.in = row.in;
        o.env = row.env;
        Result res = run(o);
        EXPECT_EQ(res.err, row.err);
        EXPECT_EQ(res.status, 1);
    }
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
        for (const std::string &where : {dir.path(), dir.path() + "/"}) {
            SCOPED_TRACE(where);
            Run_options o = in_dir(dir, {"missing"});
            o.env = {"CHARSETALIASDIR=" + where};
            EXPECT_EQ(run(o).err, "vorn: cannot open " + row.shown + " for reading" + enoent);
        }
    }
    {
        SCOPED_TRACE("no alias file");
        Temp_dir dir;
        Run_options o = in_dir(dir, {"missing"});
        o.env = {"CHARSETALIASDIR=" + dir.path()};
        EXPECT_EQ(run(o).err, "vorn: cannot open " + plain + " for reading" + enoent);
    }
    {
        // Bytes that are not printable in the C locale stay escaped with the UTF-8 marks.
        SCOPED_TRACE("escapes with UTF-8 marks");
        Temp_dir dir;
        dir.write("charset.alias", "* UTF-8\n");
        Run_options o = in_dir(dir, {"caf\xc3\xa9\n"});
        o.env = {"CHARSETALIASDIR=" + dir.path()};
        EXPECT_EQ(run(o).err,
                  "vorn: cannot open \u2018caf\\303\\251\\n\u2019 for reading" + enoent);
    }
}

} // namespace
} // namespace vt
