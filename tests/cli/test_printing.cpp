// Black-box tests of the first output: the last lines or bytes of files and of standard input,
// output from a starting line or byte, headers, and the early exit for a count of 0.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {
namespace {

// The ways one input can reach vorn; each takes another path through the program.
enum class Via { operand, stdin_pipe, stdin_file, presumed_pipe };

constexpr Via all_vias[] = {Via::operand, Via::stdin_pipe, Via::stdin_file, Via::presumed_pipe};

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
    return "";
}

Result run_via(Via via, const std::string &content, std::vector<std::string> args) {
    Temp_dir dir;
    std::string path = dir.write("input", content);
    Run_options o = in_dir(dir, {});
    o.args = std::move(args);
    switch (via) {
    case Via::operand:
        o.args.push_back("input");
        break;
    case Via::stdin_pipe:
        o.in = Stdin::from_bytes(content);
        break;
    case Via::stdin_file:
        o.in = Stdin::from_file(path);
        break;
    case Via::presumed_pipe:
        o.args.push_back("---presume-input-pipe");
        o.args.push_back("input");
        break;
    }
    o.deadline = std::chrono::seconds(60);
    return run(o);
}

struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> args;
    std::string out;
};

void expect_same_on_every_path(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        for (Via via : all_vias) {
            SCOPED_TRACE(std::string(c.what) + ", " + via_name(via));
            Result r = run_via(via, c.content, c.args);
            EXPECT_EQ(r.out.size(), c.out.size());
            EXPECT_TRUE(r.out == c.out) << "output begins: " << r.out.substr(0, 200);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(PrintingLast, LinesAndBytes) {
    const std::string three = "one\ntwo\nthree\n";
    const std::string long_line = repeat('x', 3000);
    std::string long_lines;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        long_lines += repeat(c, 1500) + "\n";
    const std::string kilo_plus = repeat('k', 3000);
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
    const std::string block_line = repeat('a', 1023) + "\n";
    const std::string long_line = repeat('x', 3000);
    const std::string bytes_3000 = repeat('b', 1000) + repeat('c', 1000) + repeat('d', 1000);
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
    const std::string ending = "\nx\ny\nz\n";
    {
        // Mostly a hole: the seeking paths touch only its end.
        Temp_dir dir;
        std::string path = dir.write("sparse", "");
        ASSERT_EQ(truncate(path.c_str(), 50L * 1024 * 1024), 0);
        append_file(path, ending);
        struct Row {
            std::vector<std::string> args;
            std::string out;
        } rows[] = {
            {{"-n", "3", "sparse"}, "x\ny\nz\n"},
            {{"-c", "5", "sparse"}, "\ny\nz\n"},
            {{"-c", "+52428801", "sparse"}, ending},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.args[0] + " " + row.args[1]);
            Result r = run(in_dir(dir, row.args));
            EXPECT_EQ(r.out.size(), row.out.size());
            EXPECT_TRUE(r.out == row.out);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
    std::string big;
    big.reserve(51 * 1024 * 1024);
    int n = 0;
    while (big.size() < 50u * 1024 * 1024)
        big += "line " + std::to_string(++n) + "\n";
    const std::string last3 = numbered_lines(n - 2, n);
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
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Run_options o;
        o.args = row.args;
        o.in = Stdin::from_bytes(big);
        o.deadline = std::chrono::seconds(100);
        Result r = run(o);
        EXPECT_EQ(r.out.size(), row.out.size());
        EXPECT_TRUE(r.out == row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.timed_out);
    }
}

struct Run_case {
    const char *what;
    std::vector<std::string> args;
    Stdin in;
    std::string out;
    std::string err;
    int status;
};

void expect_runs(const Temp_dir &dir, const std::vector<Run_case> &cases) {
    for (const Run_case &c : cases) {
        SCOPED_TRACE(c.what);
        Run_options o = in_dir(dir, c.args);
        o.in = c.in;
        Result r = run(o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.timed_out);
    }
}

const std::string no_such_missing =
    "vorn: cannot open 'missing' for reading: No such file or directory\n";

TEST(PrintingHeaders, OperandsAndHeaders) {
    Temp_dir dir;
    dir.write("a", "A\n");
    dir.write("b", "B\n");
    dir.write("c", "C\n");
    dir.write("empty", "");
    dir.write("partial", "P");
    dir.write("-", "dash file\n");
    dir.write("x\ny", "odd name\n");
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    const Stdin in = Stdin::from_bytes("in\n");
    std::vector<Run_case> cases = {
        {"two files", {"a", "b"}, {}, "==> a <==\nA\n\n==> b <==\nB\n", "", 0},
        {"quiet", {"-q", "a", "b"}, {}, "A\nB\n", "", 0},
        {"silent", {"--silent", "a", "b"}, {}, "A\nB\n", "", 0},
        {"verbose with one file", {"-v", "a"}, {}, "==> a <==\nA\n", "", 0},
        {"the later header option wins", {"-v", "-q", "a"}, {}, "A\n", "", 0},
        {"the later header option wins again",
         {"-q", "-v", "a", "b"},
         {},
         "==> a <==\nA\n\n==> b <==\nB\n",
         "",
         0},
        {"three files, the second missing",
         {"a", "missing", "c"},
         {},
         "==> a <==\nA\n\n==> c <==\nC\n",
         no_such_missing,
         1},
        {"the first file missing", {"missing", "a"}, {}, "==> a <==\nA\n", no_such_missing, 1},
        {"only a missing file", {"missing"}, {}, "", no_such_missing, 1},
        {"the same name twice", {"a", "a"}, {}, "==> a <==\nA\n\n==> a <==\nA\n", "", 0},
        {"an empty file", {"empty", "a"}, {}, "==> empty <==\n\n==> a <==\nA\n", "", 0},
        {"no final newline", {"partial", "b"}, {}, "==> partial <==\nP\n==> b <==\nB\n", "", 0},
        {"bytes of each", {"-c", "1", "a", "b"}, {}, "==> a <==\n\n\n==> b <==\n\n", "", 0},
        {"from a start", {"-n", "+2", "a", "b"}, {}, "==> a <==\n\n==> b <==\n", "", 0},
        {"a name with a newline is shown as it is",
         {"x\ny", "a"},
         {},
         "==> x\ny <==\nodd name\n\n==> a <==\nA\n",
         "",
         0},
        {"a directory among files",
         {"dir", "a"},
         {},
         "==> dir <==\n\n==> a <==\nA\n",
         "vorn: error reading 'dir': Is a directory\n",
         1},
        {"standard input verbose", {"-v"}, in, "==> standard input <==\nin\n", "", 0},
        {"a file and standard input",
         {"a", "-"},
         in,
         "==> a <==\nA\n\n==> standard input <==\nin\n",
         "",
         0},
        {"./- is a file", {"./-"}, in, "dash file\n", "", 0},
        {"./- and -",
         {"./-", "-"},
         in,
         "==> ./- <==\ndash file\n\n==> standard input <==\nin\n",
         "",
         0},
        {"- after -- is still standard input", {"--", "-"}, in, "in\n", "", 0},
        {"standard input twice: the pipe is used up",
         {"-n", "5", "-", "-"},
         in,
         "==> standard input <==\nin\n\n==> standard input <==\n",
         "",
         0},
    };
    expect_runs(dir, cases);
}

TEST(PrintingStdin, KindsOfStandardInput) {
    Temp_dir dir;
    const std::string four = "l1\nl2\nl3\nl4\n";
    const std::string path = dir.write("four", four);
    Stdin terminal = Stdin::tty();
    terminal.data = "one\ntwo\nthree\n";
    std::vector<Run_case> cases = {
        {"pipe", {"-n", "1"}, Stdin::from_bytes("a\nb\n"), "b\n", "", 0},
        {"pipe named -", {"-n", "1", "-"}, Stdin::from_bytes("a\nb\n"), "b\n", "", 0},
        {"file at its start", {}, Stdin::from_file(path), four, "", 0},
        {"file at an offset", {}, Stdin::from_file(path, 3), "l2\nl3\nl4\n", "", 0},
        {"file at an offset, fewer lines",
         {"-n", "2"},
         Stdin::from_file(path, 3),
         "l3\nl4\n",
         "",
         0},
        {"file in the middle of a line",
         {"-n", "3"},
         Stdin::from_file(path, 4),
         "2\nl3\nl4\n",
         "",
         0},
        {"file at an offset, all bytes",
         {"-c100"},
         Stdin::from_file(path, 3),
         four.substr(3),
         "",
         0},
        {"file at an offset, last bytes",
         {"-c4"},
         Stdin::from_file(path, 3),
         last_bytes(four, 4),
         "",
         0},
        {"file at an offset, from a line",
         {"-n", "+2"},
         Stdin::from_file(path, 3),
         "l3\nl4\n",
         "",
         0},
        {"file at an offset, from a byte",
         {"-c+2"},
         Stdin::from_file(path, 3),
         four.substr(4),
         "",
         0},
        {"file at its end", {}, Stdin::from_file(path, 12), "", "", 0},
        {"file past its end, lines", {}, Stdin::from_file(path, 50), "", "", 0},
        {"file past its end, bytes", {"-c3"}, Stdin::from_file(path, 50), "", "", 0},
        {"file past its end, from a byte", {"-c+1"}, Stdin::from_file(path, 50), "", "", 0},
        {"null device, lines", {}, Stdin{}, "", "", 0},
        {"null device, bytes", {"-c5"}, Stdin{}, "", "", 0},
        {"null device as operand", {"/dev/null"}, Stdin{}, "", "", 0},
        {"terminal, lines", {"-n", "2"}, terminal, "two\nthree\n", "", 0},
        {"terminal, bytes", {"-c3"}, terminal, "ee\n", "", 0},
        {"terminal, from a line", {"-n", "+2"}, terminal, "two\nthree\n", "", 0},
        {"follow a pipe: nothing to follow", {"-f"}, Stdin::from_bytes("a\nb\n"), "a\nb\n", "", 0},
    };
    expect_runs(dir, cases);
}

TEST(PrintingSpecialFiles, ProcAndDirectories) {
    Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    dir.write("a", "A\n");
    const std::string is_dir = "vorn: error reading 'dir': Is a directory\n";
    const std::string ostype = read_file("/proc/sys/kernel/ostype");
    ASSERT_FALSE(ostype.empty());
    std::vector<Run_case> cases = {
        // These report a size of 0 yet yield data.
        {"/proc file, lines", {"-n", "1", "/proc/sys/kernel/ostype"}, {}, ostype, "", 0},
        {"/proc file, from a line", {"-n", "+1", "/proc/sys/kernel/ostype"}, {}, ostype, "", 0},
        {"/proc file without newlines",
         {"-n", "1", "/proc/self/cmdline"},
         {},
         std::string("vorn") + '\0' + "-n" + '\0' + "1" + '\0' + "/proc/self/cmdline" + '\0',
         "",
         0},
        {"directory, lines", {"-n", "2", "dir"}, {}, "", is_dir, 1},
        {"directory, bytes", {"-c", "2", "dir"}, {}, "", is_dir, 1},
        {"directory, from a line", {"-n", "+1", "dir"}, {}, "", is_dir, 1},
        {"directory, skipping bytes", {"-c", "+2", "dir"}, {}, "", is_dir, 1},
        {"directory, lines, then a file",
         {"-n", "2", "dir", "a"},
         {},
         "==> dir <==\n\n==> a <==\nA\n",
         is_dir,
         1},
        // Nothing is skipped, so the error comes from the copy, which ends the run.
        {"directory, all bytes, then a file",
         {"-c", "+1", "dir", "a"},
         {},
         "==> dir <==\n",
         is_dir,
         1},
        {"directory on standard input",
         {},
         Stdin::from_file(dir / "dir"),
         "",
         "vorn: error reading 'standard input': Is a directory\n",
         1},
    };
    expect_runs(dir, cases);
}

TEST(PrintingZero, CountOfZeroEndsAtOnce) {
    Temp_dir dir;
    dir.write("a", "A\n");
    std::vector<Run_case> cases = {
        {"no lines of a missing file", {"-n", "0", "missing"}, {}, "", "", 0},
        {"no bytes of a missing file", {"-c", "0", "missing"}, {}, "", "", 0},
        {"-0 is 0", {"-c", "-0", "missing"}, {}, "", "", 0},
        {"no lines of a file", {"-n", "0", "a"}, {}, "", "", 0},
        {"standard input is not even examined", {"-n", "0"}, Stdin::closed_fd(), "", "", 0},
        {"+0 is from the start",
         {"-n", "+0", "missing", "a"},
         {},
         "==> a <==\nA\n",
         no_such_missing,
         1},
        {"following reads the input", {"-n", "0", "-f"}, Stdin::from_bytes("a\nb\n"), "", "", 0},
        {"following reports a missing file",
         {"-n", "0", "-f", "missing"},
         {},
         "",
         no_such_missing + "vorn: no files remaining\n",
         1},
    };
    expect_runs(dir, cases);
}

} // namespace
} // namespace vt
