// Labels (-H): every output line starts with its file's name and a colon, in the first output
// and in following, on every path the data takes; names are made safe; no line holds bytes of two
// files, and a line that another file's output must cut is ended and its rest labelled again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

// data as -H shows it for a file labelled name: each line, and an incomplete last one, after
// "name:".
std::string labelled(const std::string &name, const std::string &data) {
    std::string out;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? data.size() : nl + 1;
        out += name + ":" + data.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

std::vector<std::string> with_notify_choice(std::vector<std::string> args, bool notifications) {
    if (!notifications)
        args.insert(args.begin(), "---disable-inotify");
    return args;
}

TEST(Labels, TheFirstOutputLabelsEveryLine) {
    Temp_dir dir;
    dir.write("a", "a1\na2\n");
    dir.write("b", "b1\nb2");
    dir.write("long", "one\nline two\n");
    dir.write("empty", "");
    dir.write("x:y", "l\n");
    dir.write("n\nl", "l\n");
    dir.write("c\x01", "l\n");
    dir.write("r\u202ex", "l\n");
    const std::string a = "a:a1\na:a2\n";
    const std::vector<Cli_case> cases = {
        {"two files", {"-H", "a", "b"}, {}, {}, a + "b:b1\nb:b2"},
        {"an incomplete last line is ended before the next file",
         {"-H", "b", "a"},
         {},
         {},
         "b:b1\nb:b2\n" + a},
        {"one file", {"--with-filename", "-n", "1", "a"}, {}, {}, "a:a2\n"},
        {"-c 5 of a longer last line: the part gets a label",
         {"-H", "-c", "5", "long"},
         {},
         {},
         "long: two\n"},
        {"from the 7th byte", {"-H", "-c", "+7", "long"}, {}, {}, "long:ne two\n"},
        {"from the 2nd line", {"-H", "-n", "+2", "a"}, {}, {}, "a:a2\n"},
        {"an empty file shows nothing", {"-H", "empty", "a"}, {}, {}, a},
        {"a colon stays as it is", {"-H", "x:y"}, {}, {}, "x:y:l\n"},
        {"a newline is quoted", {"-H", "n\nl"}, {}, {}, "'n\\nl':l\n"},
        {"a control byte is quoted", {"-H", "c\x01"}, {}, {}, "'c\\001':l\n"},
        {"a direction control is quoted",
         {"-H", "r\u202ex"},
         {"LC_ALL=C.UTF-8"},
         {},
         "\xe2\x80\x98r\\342\\200\\256x\xe2\x80\x99:l\n"},
        {"standard input",
         {"-H"},
         {},
         Stdin::from_bytes("x\ny\n"),
         "standard input:x\nstandard input:y\n"},
        {"- among the files", {"-H", "a", "-"}, {}, Stdin::from_bytes("x"), a + "standard input:x"},
        {"a file that cannot be opened",
         {"-H", "missing", "a"},
         {},
         {},
         a,
         "vorn: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {"-H then -q: no names", {"-H", "-q", "a", "b"}, {}, {}, "a1\na2\nb1\nb2"},
        {"-q then -H: labels", {"-q", "-H", "a", "b"}, {}, {}, a + "b:b1\nb:b2"},
        {"-H then -v: a header", {"-H", "-v", "a"}, {}, {}, "==> a <==\na1\na2\n"},
        {"-v then -H: labels", {"-v", "-H", "a"}, {}, {}, a},
        {"--silent then --with-filename", {"--silent", "--with-filename", "a"}, {}, {}, a},
    };
    check_cases(cases, in_dir(dir));
}

// The long copies go around stdio; with labels every one of them takes the path that reads and
// writes, so that no line goes out without its label.
TEST(Labels, LongCopiesLabelEveryLine) {
    Temp_dir dir;
    const std::string big = numbered_lines(300000); // beyond every bulk threshold
    dir.write("big", big);
    const std::string last_three = "line 299997\nline 299998\nline 299999\n";
    const std::string last_bytes = big.substr(big.size() - 1500000);
    const std::vector<Cli_case> cases = {
        {"a whole file to a pipe", {"-H", "-c", "+1", "big"}, {}, {}, labelled("big", big)},
        {"a whole file to a file",
         {"-H", "-c", "+1", "big"},
         {},
         {},
         labelled("big", big),
         "",
         0,
         "",
         Stdout::to_file(dir / "out")},
        {"many lines from a start line",
         {"-H", "-n", "+2", "big"},
         {},
         {},
         labelled("big", big.substr(7))},
        {"the last bytes, a part of a line first",
         {"-H", "-c", "1500000", "big"},
         {},
         {},
         labelled("big", last_bytes)},
        {"a long pipe passed over",
         {"-H", "-n", "3"},
         {},
         Stdin::from_bytes(big),
         labelled("standard input", last_three)},
        {"a long pipe copied whole",
         {"-H", "-c", "+1"},
         {},
         Stdin::from_bytes(big),
         labelled("standard input", big)},
    };
    check_cases(cases, in_dir(dir));
}

// Labelled output grows faster than its input is read: written into the file being copied to its
// end, it would reach what is still to be read, wherever it starts. The last lines written once
// into their own file are left alone.
TEST(Labels, OutputIntoTheFileCopiedToItsEndIsRefused) {
    const std::string f = numbered_lines(200000);
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string err;
        int status;
        std::string f_after;
    } rows[] = {
        {"from the start", {"-H", "-c", "+1", "f"}, "vorn: 'f': input file is output file\n", 1, f},
        {"from a later line",
         {"-H", "-n", "+150000", "f"},
         "vorn: 'f': input file is output file\n",
         1,
         f},
        {"following",
         {"-H", "-f", "f"},
         "vorn: 'f': input file is output file\nvorn: no files remaining\n",
         1,
         f},
        {"the last lines",
         {"-H", "-n", "2", "f"},
         "",
         0,
         "f:line 199998\nf:line 199999\n" + f.substr(28)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Temp_dir dir;
        dir.write("f", f);
        Run_options o = in_dir(dir, row.args);
        o.deadline = wait_time;
        // A copy that feeds itself stops here all the same.
        o.file_size_limit = 1 << 24;
        const int fd = open((dir / "f").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        o.out = Stdout::to_fd(fd);
        const Result r = run(o);
        close(fd);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        expect_same_bytes(read_file(dir / "f"), row.f_after);
    }
}

TEST(Labels, FollowingLabelsNewLinesAndEndsALineThatAnotherFileCuts) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        Temp_dir dir;
        dir.write("a", "a0\n");
        dir.write("b", "b0\n");
        Process p(following_fast(dir, with_notify_choice({"-f", "-H", "a", "b"}, notifications)));
        std::string out = "a:a0\nb:b0\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        const struct {
            const char *file;
            std::string data;
            std::string shows;
        } steps[] = {
            {"a", "a1\n", "a:a1\n"},
            {"b", "b1\nb2\n", "b:b1\nb:b2\n"},
            // Held for two polls with nothing added, then it goes out as it is.
            {"a", "par", "a:par"},
            // Another file's line must come: the part is ended, and its rest is labelled again.
            {"b", "b3\n", "\nb:b3\n"},
            {"a", "tial\n", "a:tial\n"},
            // A long copy while following.
            {"b", numbered_lines(40000), labelled("b", numbered_lines(40000))},
        };
        for (const auto &s : steps) {
            dir.append(s.file, s.data);
            out += s.shows;
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        }
        expect_stops_with(p, out, "");
    }
}

TEST(Labels, WithOneFileAContinuedLineKeepsItsOneLabel) {
    Temp_dir dir;
    dir.write("a", "");
    Process p(following_fast(dir, {"-f", "-H", "a"}));
    const struct {
        std::string data;
        std::string out;
    } steps[] = {{"par", "a:par"}, {"tial\n", "a:partial\n"}, {"next\n", "a:partial\na:next\n"}};
    for (const auto &s : steps) {
        // Nothing can cut a line of the only file: a part goes out at once.
        dir.append("a", s.data);
        ASSERT_TRUE(p.wait_for_out(s.out, wait_time)) << p.out() << p.err();
    }
    expect_stops_with(p, steps[2].out, "");
}

// A line held when the watched writer ends goes out with its label before the run ends.
TEST(Labels, AHeldLineIsWrittenBeforeAPidEnding) {
    Temp_dir dir;
    dir.write("a", "");
    dir.write("b", "");
    Watched_process writer;
    ASSERT_GT(writer.pid, 0);
    // A long interval: only the ending can let the held part go.
    Process p(
        following(dir, {"-f", "-H", "-s", "100", "--pid=" + std::to_string(writer.pid), "a", "b"}));
    dir.append("b", "ready\n");
    ASSERT_TRUE(p.wait_for_out("b:ready\n", wait_time)) << p.err();
    dir.append("a", "held");
    writer.finish();
    const Result r = p.wait(wait_time);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "b:ready\na:held");
    EXPECT_EQ(r.err, "");
}

// Two writers each write every line in two pieces, interleaved: every output line is one whole
// line of one file, under the right name.
TEST(Labels, LinesWrittenInPiecesByTwoWritersStayWholeUnderTheirNames) {
    const std::vector<std::string> names = {"a", "b:2"};
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        Temp_dir dir;
        std::vector<std::string> args = {"-f", "-H", "-n", "1", "-s", "0.05"};
        std::string first_output;
        for (const std::string &n : names) {
            dir.write(n, "ready\n");
            args.push_back(n);
            first_output += n + ":ready\n";
        }
        Process p(following(dir, with_notify_choice(args, notifications)));
        ASSERT_TRUE(p.wait_for_out(first_output, wait_time)) << p.out() << p.err();
        std::vector<std::string> written(names.size(), "ready\n");
        vt::write_lines_in_two_pieces(
            dir, names, [](const std::string &, int i) { return "line " + std::to_string(i); },
            [](const std::string &name) { return " of " + name + "\n"; }, &written);
        std::size_t total = 0;
        for (std::size_t k = 0; k < names.size(); k++)
            total += labelled(names[k], written[k]).size();
        ASSERT_TRUE(p.wait_for_out_size(total, wait_time)) << p.err();
        const Result r = p.stop();
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(r.out.empty());
        const std::vector<std::string> of =
            labelled_parts(r.out, names, [](const std::string &name, const std::string &text) {
                return text == "ready\n" || text.ends_with(" of " + name + "\n");
            });
        for (std::size_t k = 0; k < names.size(); k++)
            EXPECT_EQ(of[k], written[k]) << names[k];
    }
}

} // namespace
