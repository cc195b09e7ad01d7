// Black-box tests of the first output: the last lines or bytes of files and of standard input,
// output from a starting line or byte, headers, files that hold less than their size says,
// standard input left non-blocking by the caller, and the early exit for a count of 0.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/io.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// The ways one input can reach vorn; each takes another path through the program.
enum class Via { operand, stdin_pipe, stdin_file, presumed_pipe };

// expect_same_on_every_path walks this array, not the enum, so a new enumerator gets no test rows
// until it is listed here as well. The compiler does not check that the two agree.
constexpr Via all_vias[] = {Via::operand, Via::stdin_pipe, Via::stdin_file, Via::presumed_pipe};

// The text becomes the tail of a row's description, so a failing row tells which way the input
// took, as in "two lines, pipe on standard input".
const char *via_name(Via v) {
    switch (v) {
    case Via::operand:
        return "file operand";
    case Via::stdin_pipe:
        return "pipe on standard input";
    case Via::stdin_file:
        return "file on standard input";
    case Via::presumed_pipe:
        return "file operand presumed a pipe";
    }
    // Reached for no enumerator. The switch has no default label, which lets a compiler warn when
    // a new enumerator has no case.
    return "";
}

// The row for one input reaching vorn in one way; the input is the file "input" in dir.
Cli_case via_row(Via via, const Temp_dir &dir, const std::string &content, Cli_case c) {
    // c is this row's own copy, so the suffix and the arguments added below do not pile up from
    // one way to the next.
    c.what += std::string(", ") + via_name(via);
    switch (via) {
    case Via::operand:
        // The operand goes after the case's options. It is a relative name, so the row must run
        // with dir as its working directory.
        c.args.push_back("input");
        break;
    case Via::stdin_pipe:
        // The pipe is fed from memory and the row gets no operand, so vorn falls back to standard
        // input. The file in dir plays no part here.
        c.in = Stdin::from_bytes(content);
        break;
    case Via::stdin_file:
        c.in = Stdin::from_file(dir / "input");
        break;
    case Via::presumed_pipe:
        // Same regular file as for a plain operand; the option alone makes the difference, so both
        // rows must print the same bytes.
        c.args.push_back("---presume-input-pipe");
        c.args.push_back("input");
        break;
    }
    return c;
}

// One expectation that must hold for all four ways. args holds options without an operand, since
// via_row adds the input where one is needed. There is no field for an error text or exit status:
// these rows leave both at Cli_case's defaults.
struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> args;
    std::string out;
};

// Turns each case into four rows, one for each way in, that share a fresh directory holding the
// content as "input". Each row has a single input and no header option, so out must not contain a
// header.
void expect_same_on_every_path(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Temp_dir dir;
        dir.write("input", c.content);
        Run_options base = in_dir(dir);
        base.deadline = std::chrono::seconds(60);
        std::vector<Cli_case> rows;
        for (Via via : all_vias)
            rows.push_back(
                via_row(via, dir, c.content, {.what = c.what, .args = c.args, .out = c.out}));
        check_cases(rows, base);
    }
}

// The character comes first and the count second, the reverse of std::string's constructor. As
// char and size_t convert into each other silently, swapped arguments would still compile.
std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(PrintingLast, LinesAndBytes) {
    const std::string three = "one\ntwo\nthree\n";
    // The cases take a block as 1024 bytes. 3000 lies between two blocks (2048) and three (3072),
    // so this line covers at least one whole block wherever it starts.
    const std::string long_line = repeat('x', 3000);
    // Five lines of 1501 bytes each, newline included, so none is aligned with a block. The last
    // three start after two lines, at 2 * 1501 = 3002, which is the offset the "several long
    // lines" case cuts at.
    std::string long_lines;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        long_lines += repeat(c, 1500) + "\n";
    const std::string kilo_plus = repeat('k', 3000);
    // An unfinished last line counts as a line: -n2 of "one\ntwo\nthree" gives "two\nthree". The
    // strings with NUL bytes pass their length, 8 and 4, because the constructor would otherwise
    // stop at the first NUL. The count 9223372036854775808 is 2^63, one more than a signed 64-bit
    // offset can hold, and must act as "everything". The "1025 bytes" case is 6 + 1018 + 1, so its
    // last line, 1019 bytes long, begins inside the first block.
    std::vector<Case> cases = {
        {"ten lines by default", numbered_lines(1, 15), {}, numbered_lines(6, 15)},
        {"two lines", three, {"-n2"}, "two\nthree\n"},
        {"two lines without final newline", "one\ntwo\nthree", {"-n2"}, "two\nthree"},
        {"more lines than the file has", three, {"-n5"}, three},
        {"lone byte without newline", "x", {"-n1"}, "x"},
        {"empty input, lines", "", {"-n3"}, ""},
        {"empty input, bytes", "", {"-c3"}, ""},
        {"empty lines", "\n\n\n", {"-n2"}, "\n\n"},
        {"empty last line", "a\nb\n\n", {"-n2"}, "b\n\n"},
        {"NUL bytes", std::string("a\0b\nc\0d\n", 8), {"-n1"}, std::string("c\0d\n", 4)},
        {"five bytes", "hello world\n", {"-c5"}, "orld\n"},
        {"more bytes than the file has", three, {"-c100"}, three},
        {"byte count with suffix", kilo_plus, {"-c1K"}, repeat('k', 1024)},
        {"byte count above the largest offset", three, {"-c9223372036854775808"}, three},
        {"line count above the largest offset", three, {"-n9223372036854775808"}, three},
        {"newline ends the first block", repeat('a', 1023) + "\nb\n", {"-n1"}, "b\n"},
        {"whole file across a block boundary",
         repeat('a', 1023) + "\nb\n",
         {"-n2"},
         repeat('a', 1023) + "\nb\n"},
        {"1024 bytes", repeat('y', 1023) + "\n", {"-n1"}, repeat('y', 1023) + "\n"},
        {"1025 bytes", "first\n" + repeat('m', 1018) + "\n", {"-n1"}, repeat('m', 1018) + "\n"},
        {"line longer than a block, last line", long_line + "\nend\n", {"-n1"}, "end\n"},
        {"line longer than a block, two lines",
         long_line + "\nend\n",
         {"-n2"},
         long_line + "\nend\n"},
        {"line longer than a block without newline", "start\n" + long_line, {"-n1"}, long_line},
        {"several long lines", long_lines, {"-n3"}, long_lines.substr(3000 + 2)},
        {"bytes across blocks",
         long_line + "\nend\n",
         {"-c2000"},
         last_bytes(long_line + "\nend\n", 2000)},
    };
    expect_same_on_every_path(cases);
}

TEST(PrintingLast, LinesLongerThanAMebibyte) {
    // One and a half MiB without a newline, so a search for the start of the line passes over 1536
    // blocks of 1024 bytes before it finds one.
    const std::string huge = repeat('L', 1536 * 1024);
    std::vector<Case> cases = {
        {"last line after a huge one", "start\n" + huge + "\nfinal\n", {"-n1"}, "final\n"},
        {"huge line and the one after",
         "start\n" + huge + "\nfinal\n",
         {"-n2"},
         huge + "\nfinal\n"},
        {"huge last line without newline", "start\n" + huge, {"-n1"}, huge},
        {"bytes of a huge line", "start\n" + huge, {"-c7"}, "LLLLLLL"},
    };
    expect_same_on_every_path(cases);
}

TEST(PrintingStart, FromALineOrByte) {
    const std::string three = "one\ntwo\nthree\n";
    // Exactly 1024 bytes with the newline as the last of them, so the line to print starts with
    // the first byte of the second block.
    const std::string block_line = repeat('a', 1023) + "\n";
    const std::string long_line = repeat('x', 3000);
    // Each thousand bytes has its own letter, so a start that is wrong by a block shows up in the
    // output and not just in its length.
    const std::string bytes_3000 = repeat('b', 1000) + repeat('c', 1000) + repeat('d', 1000);
    // Starts count from 1, so +N skips N - 1 lines or bytes: -c+1500 prints from index 1499, and
    // -c+1025 skips exactly one block of 1024. +0 acts like +1. In the last case the second -n
    // replaces the number but not the plus of the first, so "-n +2 -n 1" means +1 and prints
    // everything.
    std::vector<Case> cases = {
        {"+1 is everything", three, {"-n+1"}, three},
        {"+0 is everything", three, {"-n+0"}, three},
        {"from the second line", three, {"-n+2"}, "two\nthree\n"},
        {"from the last line", three, {"-n+3"}, "three\n"},
        {"past the last line", three, {"-n+4"}, ""},
        {"last line without newline", "one\ntwo", {"-n+2"}, "two"},
        {"a line without newline is not skipped", "one\ntwo", {"-n+3"}, ""},
        {"skipped line ends a block", block_line + "rest\n", {"-n+2"}, "rest\n"},
        {"skipped line longer than a block", long_line + "\nnext\n", {"-n+2"}, "next\n"},
        {"many lines", numbered_lines(1, 1000), {"-n+995"}, numbered_lines(995, 1000)},
        {"empty input", "", {"-n+1"}, ""},
        {"bytes from the third", "abcde", {"-c+3"}, "cde"},
        {"bytes +0", "abcde", {"-c+0"}, "abcde"},
        {"bytes +1", "abcde", {"-c+1"}, "abcde"},
        {"the last byte", "abcde", {"-c+5"}, "e"},
        {"just past the end", "abcde", {"-c+6"}, ""},
        {"far past the end", "abcde", {"-c+100"}, ""},
        {"bytes across blocks", bytes_3000, {"-c+1500"}, bytes_3000.substr(1499)},
        {"bytes from a block boundary", bytes_3000, {"-c+1025"}, bytes_3000.substr(1024)},
        {"later count keeps the start", three, {"-n", "+2", "-n", "1"}, three},
    };
    expect_same_on_every_path(cases);
}

TEST(PrintingLarge, FiftyMegabytes) {
    // The leading newline ends the one long line of zero bytes that the hole reads as, so x, y and
    // z are lines of their own.
    const std::string ending = "\nx\ny\nz\n";
    {
        // Mostly a hole: the seeking paths touch only its end.
        Temp_dir dir;
        std::string path = dir.write("sparse", "");
        // Growing an empty file this way allocates no data. It places the ending at offset 50 *
        // 1024 * 1024 = 52428800, so its first byte is number 52428801, the start the third row
        // asks for.
        ASSERT_EQ(truncate(path.c_str(), 50L * 1024 * 1024), 0);
        append_file(path, ending);
        check_cases(
            {
                {.args = {"-n", "3", "sparse"}, .out = "x\ny\nz\n"},
                {.args = {"-c", "5", "sparse"}, .out = "\ny\nz\n"},
                {.args = {"-c", "+52428801", "sparse"}, .out = ending},
            },
            in_dir(dir));
    }
    std::string big;
    // The loop below stops with the first line that reaches 50 MiB, so the text never outgrows
    // this and is not moved while it is built.
    big.reserve(51 * 1024 * 1024);
    int n = 0;
    while (big.size() < 50u * 1024 * 1024)
        big += "line " + std::to_string(++n) + "\n";
    // n is now the number of the last line written. This works only while numbered_lines writes
    // the same "line N" form as the loop above.
    const std::string last3 = numbered_lines(n - 2, n);
    // The two starts are worked out from the end: line n - 2 leaves three lines, and byte size - 4
    // leaves five, as the start itself is printed. Both therefore expect the same text as the
    // matching count from the end.
    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"three lines", {"-n", "3"}, last3},
        {"five bytes", {"-c5"}, last_bytes(big, 5)},
        {"from a line", {"-n", "+" + std::to_string(n - 2)}, last3},
        {"from a byte", {"-c+" + std::to_string(big.size() - 4)}, last_bytes(big, 5)},
    };
    Run_options base;
    // The rows set no input of their own, so the big text is given once, here, and serves all four
    // runs.
    base.in = Stdin::from_bytes(big);
    base.deadline = std::chrono::seconds(100);
    std::vector<Cli_case> cases;
    for (const Row &row : rows)
        cases.push_back({.what = row.what, .args = row.args, .out = row.out});
    check_cases(cases, base);
}

// The message must match byte for byte, plain quotation marks included; vorn prints other marks
// under a UTF-8 locale. Rows that expect further messages append them to this one.
const std::string no_such_missing =
    "vorn: cannot open 'missing' for reading: No such file or directory\n";

TEST(PrintingHeaders, OperandsAndHeaders) {
    Temp_dir dir;
    dir.write("a", "A\n");
    dir.write("b", "B\n");
    dir.write("c", "C\n");
    dir.write("empty", "");
    dir.write("partial", "P");
    // A plain "-" operand means standard input, so this file can be reached only by a name such as
    // "./-". Its content differs from that of standard input, so a mix-up shows.
    dir.write("-", "dash file\n");
    dir.write("x\ny", "odd name\n");
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    // Several rows take this same value and each expects the whole "in\n", so a run must not use
    // it up for the next.
    const Stdin in = Stdin::from_bytes("in\n");
    // Each header but the first has an empty line before it, whatever the previous file ended
    // with: after "P" without a newline, that extra newline merely ends the line. A file that
    // cannot be opened gets no header and does not count as the first, so a missing file in front
    // leaves no empty line. A directory does get one, because it opens and fails only when read.
    // One failure makes the status 1 even if later files print well.
    std::vector<Cli_case> cases = {
        {.what = "two files", .args = {"a", "b"}, .out = "==> a <==\nA\n\n==> b <==\nB\n"},
        {.what = "quiet", .args = {"-q", "a", "b"}, .out = "A\nB\n"},
        {.what = "silent", .args = {"--silent", "a", "b"}, .out = "A\nB\n"},
        {.what = "verbose with one file", .args = {"-v", "a"}, .out = "==> a <==\nA\n"},
        {.what = "the later header option wins", .args = {"-v", "-q", "a"}, .out = "A\n"},
        {.what = "the later header option wins again",
         .args = {"-q", "-v", "a", "b"},
         .out = "==> a <==\nA\n\n==> b <==\nB\n"},
        {.what = "three files, the second missing",
         .args = {"a", "missing", "c"},
         .out = "==> a <==\nA\n\n==> c <==\nC\n",
         .err = no_such_missing,
         .status = 1},
        {.what = "the first file missing",
         .args = {"missing", "a"},
         .out = "==> a <==\nA\n",
         .err = no_such_missing,
         .status = 1},
        {.what = "only a missing file", .args = {"missing"}, .err = no_such_missing, .status = 1},
        {.what = "the same name twice",
         .args = {"a", "a"},
         .out = "==> a <==\nA\n\n==> a <==\nA\n"},
        {.what = "an empty file", .args = {"empty", "a"}, .out = "==> empty <==\n\n==> a <==\nA\n"},
        {.what = "no final newline",
         .args = {"partial", "b"},
         .out = "==> partial <==\nP\n==> b <==\nB\n"},
        {.what = "bytes of each",
         .args = {"-c", "1", "a", "b"},
         .out = "==> a <==\n\n\n==> b <==\n\n"},
        {.what = "from a start", .args = {"-n", "+2", "a", "b"}, .out = "==> a <==\n\n==> b <==\n"},
        {.what = "a name with a newline is shown as it is",
         .args = {"x\ny", "a"},
         .out = "==> x\ny <==\nodd name\n\n==> a <==\nA\n"},
        {.what = "a directory among files",
         .args = {"dir", "a"},
         .out = "==> dir <==\n\n==> a <==\nA\n",
         .err = "vorn: error reading 'dir': Is a directory\n",
         .status = 1},
        {.what = "standard input verbose",
         .args = {"-v"},
         .in = in,
         .out = "==> standard input <==\nin\n"},
        {.what = "a file and standard input",
         .args = {"a", "-"},
         .in = in,
         .out = "==> a <==\nA\n\n==> standard input <==\nin\n"},
        {.what = "./- is a file", .args = {"./-"}, .in = in, .out = "dash file\n"},
        {.what = "./- and -",
         .args = {"./-", "-"},
         .in = in,
         .out = "==> ./- <==\ndash file\n\n==> standard input <==\nin\n"},
        {.what = "- after -- is still standard input",
         .args = {"--", "-"},
         .in = in,
         .out = "in\n"},
        {.what = "standard input twice: the pipe is used up",
         .args = {"-n", "5", "-", "-"},
         .in = in,
         .out = "==> standard input <==\nin\n\n==> standard input <==\n"},
    };
    check_cases(cases, in_dir(dir));
}

TEST(PrintingStdin, KindsOfStandardInput) {
    Temp_dir dir;
    // Four lines of 3 bytes, 12 in all. Offset 3 is thus the start of "l2", 4 the middle of that
    // line, 12 the end of the file and 50 beyond it.
    const std::string four = "l1\nl2\nl3\nl4\n";
    const std::string path = dir.write("four", four);
    Stdin terminal = Stdin::tty();
    terminal.data = "one\ntwo\nthree\n";
    // Counts and starts apply to what lies after the offset, never to what comes before it. From
    // offset 3, -c100 stops at "l2" instead of reaching back to "l1", and -c+2 starts at index 3 +
    // 1 = 4. From offset 4 the remainder "2" counts as a whole line, so -n 3 prints it with "l3"
    // and "l4".
    std::vector<Cli_case> cases = {
        {.what = "pipe", .args = {"-n", "1"}, .in = Stdin::from_bytes("a\nb\n"), .out = "b\n"},
        {.what = "pipe named -",
         .args = {"-n", "1", "-"},
         .in = Stdin::from_bytes("a\nb\n"),
         .out = "b\n"},
        {.what = "file at its start", .in = Stdin::from_file(path), .out = four},
        {.what = "file at an offset", .in = Stdin::from_file(path, 3), .out = "l2\nl3\nl4\n"},
        {.what = "file at an offset, fewer lines",
         .args = {"-n", "2"},
         .in = Stdin::from_file(path, 3),
         .out = "l3\nl4\n"},
        {.what = "file in the middle of a line",
         .args = {"-n", "3"},
         .in = Stdin::from_file(path, 4),
         .out = "2\nl3\nl4\n"},
        {.what = "file at an offset, all bytes",
         .args = {"-c100"},
         .in = Stdin::from_file(path, 3),
         .out = four.substr(3)},
        {.what = "file at an offset, last bytes",
         .args = {"-c4"},
         .in = Stdin::from_file(path, 3),
         .out = last_bytes(four, 4)},
        {.what = "file at an offset, from a line",
         .args = {"-n", "+2"},
         .in = Stdin::from_file(path, 3),
         .out = "l3\nl4\n"},
        {.what = "file at an offset, from a byte",
         .args = {"-c+2"},
         .in = Stdin::from_file(path, 3),
         .out = four.substr(4)},
        {.what = "file at its end", .in = Stdin::from_file(path, 12)},
        {.what = "file past its end, lines", .in = Stdin::from_file(path, 50)},
        {.what = "file past its end, bytes", .args = {"-c3"}, .in = Stdin::from_file(path, 50)},
        {.what = "file past its end, from a byte",
         .args = {"-c+1"},
         .in = Stdin::from_file(path, 50)},
        {.what = "null device, lines", .in = Stdin{}},
        {.what = "null device, bytes", .args = {"-c5"}, .in = Stdin{}},
        {.what = "null device as operand", .args = {"/dev/null"}, .in = Stdin{}},
        {.what = "terminal, lines", .args = {"-n", "2"}, .in = terminal, .out = "two\nthree\n"},
        {.what = "terminal, bytes", .args = {"-c3"}, .in = terminal, .out = "ee\n"},
        {.what = "terminal, from a line",
         .args = {"-n", "+2"},
         .in = terminal,
         .out = "two\nthree\n"},
        {.what = "follow a pipe: nothing to follow",
         .args = {"-f"},
         .in = Stdin::from_bytes("a\nb\n"),
         .out = "a\nb\n"},
    };
    check_cases(cases, in_dir(dir));
}

TEST(PrintingSpecialFiles, ProcAndDirectories) {
    Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    dir.write("a", "A\n");
    const std::string is_dir = "vorn: error reading 'dir': Is a directory\n";
    // Read at run time, so the expected text is whatever this kernel reports.
    const std::string ostype = read_file("/proc/sys/kernel/ostype");
    // With an empty text the /proc rows would also accept a run that printed nothing.
    ASSERT_FALSE(ostype.empty());
    // /proc/self is the vorn process itself, so the cmdline row expects vorn's own arguments, each
    // ended by a NUL. These are appended as characters because a NUL inside a literal would cut it
    // short. Having no newline, the whole content is one line. In the rows with two operands, a
    // failed read while looking for lines lets the next file follow.
    std::vector<Cli_case> cases = {
        // These report a size of 0 yet yield data.
        {.what = "/proc file, lines",
         .args = {"-n", "1", "/proc/sys/kernel/ostype"},
         .out = ostype},
        {.what = "/proc file, from a line",
         .args = {"-n", "+1", "/proc/sys/kernel/ostype"},
         .out = ostype},
        {.what = "/proc file without newlines",
         .args = {"-n", "1", "/proc/self/cmdline"},
         .out =
             std::string("vorn") + '\0' + "-n" + '\0' + "1" + '\0' + "/proc/self/cmdline" + '\0'},
        {.what = "directory, lines", .args = {"-n", "2", "dir"}, .err = is_dir, .status = 1},
        {.what = "directory, bytes", .args = {"-c", "2", "dir"}, .err = is_dir, .status = 1},
        {.what = "directory, from a line", .args = {"-n", "+1", "dir"}, .err = is_dir, .status = 1},
        {.what = "directory, skipping bytes",
         .args = {"-c", "+2", "dir"},
         .err = is_dir,
         .status = 1},
        {.what = "directory, lines, then a file",
         .args = {"-n", "2", "dir", "a"},
         .out = "==> dir <==\n\n==> a <==\nA\n",
         .err = is_dir,
         .status = 1},
        // Nothing is skipped, so the error comes from the copy, which ends the run.
        {.what = "directory, all bytes, then a file",
         .args = {"-c", "+1", "dir", "a"},
         .out = "==> dir <==\n",
         .err = is_dir,
         .status = 1},
        {.what = "directory on standard input",
         .in = Stdin::from_file(dir / "dir"),
         .err = "vorn: error reading 'standard input': Is a directory\n",
         .status = 1},
    };
    check_cases(cases, in_dir(dir));
}

TEST(PrintingZero, CountOfZeroEndsAtOnce) {
    Temp_dir dir;
    dir.write("a", "A\n");
    // A missing file shows whether the input is touched at all: no message and status 0 mean it
    // was never opened. The early exit needs a plain count of 0 without -f. With "+0" everything
    // is printed, and with -f the input is opened even though no line of it is shown, so both
    // report the missing file.
    std::vector<Cli_case> cases = {
        {.what = "no lines of a missing file", .args = {"-n", "0", "missing"}},
        {.what = "no bytes of a missing file", .args = {"-c", "0", "missing"}},
        {.what = "-0 is 0", .args = {"-c", "-0", "missing"}},
        {.what = "no lines of a file", .args = {"-n", "0", "a"}},
        {.what = "standard input is not even examined",
         .args = {"-n", "0"},
         .in = Stdin::closed_fd()},
        {.what = "+0 is from the start",
         .args = {"-n", "+0", "missing", "a"},
         .out = "==> a <==\nA\n",
         .err = no_such_missing,
         .status = 1},
        {.what = "following reads the input",
         .args = {"-n", "0", "-f"},
         .in = Stdin::from_bytes("a\nb\n")},
        {.what = "following reports a missing file",
         .args = {"-n", "0", "-f", "missing"},
         .err = no_such_missing + "vorn: no files remaining\n",
         .status = 1},
    };
    check_cases(cases, in_dir(dir));
}

// With a count of 0 nothing of the input is needed, so nothing is kept while it is read, even
// when it holds no newline that would let the chain of buffers recycle.
TEST(PrintingZero, FollowingAStreamKeepsNothing) {
    int p[2];
    // Close-on-exec keeps the write end out of vorn. If vorn held a copy, its own input could
    // never end and the run would last until the deadline.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // The owners close both ends even when a failed ASSERT leaves the test early.
    Fd read_end(p[0]);
    Fd write_end(p[1]);
    Run_options o;
    o.args = {"-n", "0", "-f"};
    o.in = Stdin::from_fd(read_end.get());
    o.deadline = 60s;
    Process vorn(o);
    // vorn has its own copy by now. With this one closed vorn is the only reader, so if it dies,
    // the writes below fail instead of blocking on a full pipe that nobody empties.
    read_end.reset();
    // Made after the start, so that the child's peak memory does not count it.
    const std::string block(std::size_t{1} << 20, 'x');
    // 96 blocks of 1 MiB, far more than a pipe holds, so the loop can finish only if vorn keeps
    // reading.
    for (int i = 0; i < 96; i++)
        ASSERT_TRUE(write_all(write_end.get(), block)) << errno_text("write");
    // Closes the last write end. This is the end of input that lets vorn exit; without it the wait
    // below would run into its time limit.
    write_end.reset();
    const Result r = vorn.wait(60s);
    // Checked first, since a run that was killed has no meaningful status or peak memory.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Far below the input's 96 MiB, with room for the sanitizers' own memory.
    EXPECT_LT(r.max_rss_kb, 48L << 10) << "peak resident memory " << r.max_rss_kb << " KiB";
}

// Kernel files that report a page as their size but hold a few bytes.
TEST(PrintingSpecialFiles, FilesThatHoldLessThanTheirSize) {
    const char *path = "/sys/devices/system/cpu/online";
    struct stat st;
    // The file is read only if it is there and readable; otherwise the text stays empty and the
    // test is skipped below.
    const std::string contents = access(path, R_OK) == 0 ? read_file(path) : std::string();
    // The order matters: st is filled only once stat has succeeded. A size equal to the content
    // skips too, as only a size larger than the content tests anything here.
    if (stat(path, &st) != 0 || contents.empty() ||
        static_cast<std::size_t>(st.st_size) <= contents.size())
        GTEST_SKIP() << path << " does not report more than it holds here";
    // The expected bytes are counted from the real content. With a size of 4096 and the content
    // "0-7\n", -c 2 must give "7\n", while a seek to 4096 - 2 would find nothing to read.
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{path}, contents},
        {{"-n", "1", path}, contents},
        {{"-c", "2", path}, last_bytes(contents, 2)},
        {{"-c", "100", path}, contents},
        {{"-c", "+2", path}, contents.substr(1)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        Result r = run_vorn(row.args);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The caller's standard input is non-blocking; the writer pauses once vorn has drained the pipe
// and gone to sleep in its wait, then sends the rest. Every path must wait for it, not fail or
// stop early; the flag, which the pipe's open file shares with the caller, stays set.
TEST(PrintingStdin, NonBlockingStandardInputIsReadToItsEnd) {
    Temp_dir dir;
    // The input arrives as 8 bytes, "one\ntwo\n", and then 6 more. -c+10 skips 9 bytes, one more
    // than the first part holds, so there the pause falls within the skipping and not within the
    // copying.
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        // A lone "-c" before the count would be a one-argument form of its own.
        {{"-n", "+1"}, "one\ntwo\nthree\n"},
        {{"-n", "+2"}, "two\nthree\n"},
        {{"-n", "+4"}, ""},
        {{"-c+1"}, "one\ntwo\nthree\n"},
        {{"-c+2"}, "ne\ntwo\nthree\n"},
        {{"-c+10"}, "hree\n"},
        {{"-n", "1"}, "three\n"},
        {{}, "one\ntwo\nthree\n"},
        {{"-c4"}, "ree\n"},
    };
    for (const Row &row : rows) {
        // One row has no arguments, and args[0] would be undefined for it.
        SCOPED_TRACE(row.args.empty() ? "default" : row.args[0] + " " + row.args.back());
        int p[2];
        // As vorn must not inherit the write end, close(p[1]) below really ends its input.
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        // The flag belongs to the open file, not to the descriptor, so vorn finds it set on its
        // standard input. Setting it on p[0] leaves the write end blocking.
        ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
        Run_options o = in_dir(dir, row.args);
        o.in = Stdin::from_fd(p[0]);
        Process vorn(o);
        ASSERT_EQ(write(p[1], "one\ntwo\n", 8), 8);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool waiting = false;
        bool ended_early = false;
        // Polls every millisecond until vorn sleeps on an empty pipe, has ended, or ten seconds
        // have passed.
        while (!waiting && !ended_early && std::chrono::steady_clock::now() < deadline) {
            int queued = -1;
            // A process that has exited stays a zombie, state 'Z', until its parent collects it,
            // so an early end can be seen here before wait is called.
            ended_early = process_state(vorn.pid()) == 'Z';
            // Both signs are needed, and in this order: a sleeping vorn may not have read yet, and
            // an empty pipe may mean that it is still busy with what it took. FIONREAD gives the
            // number of unread bytes.
            waiting = !ended_early && ioctl(p[0], FIONREAD, &queued) == 0 && queued == 0 &&
                      process_state(vorn.pid()) == 'S';
            if (!waiting)
                std::this_thread::sleep_for(1ms);
        }
        if (waiting) {
            EXPECT_EQ(write(p[1], "three\n", 6), 6);
        }
        // Must come before the wait: it is the end of input that vorn needs in order to exit.
        close(p[1]);
        const Result r = vorn.wait(10s);
        // From here on failures are recorded without leaving the test, so the read end is still
        // closed below and the remaining rows run.
        if (ended_early)
            ADD_FAILURE() << "ended before the rest came: " << r.err;
        if (waiting) {
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.err, "");
        }
        // p[0] refers to the same open file as vorn's standard input, so a flag that vorn had
        // cleared and not restored would be missing here too. Asked after vorn has ended, when it
        // can no longer change.
        EXPECT_NE(fcntl(p[0], F_GETFL) & O_NONBLOCK, 0);
        close(p[0]);
    }
}

} // namespace
} // namespace vt
