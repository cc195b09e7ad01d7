// Following by descriptor: appended data, truncation, headers between files, many files, a busy
// writer, standard input among the operands and never reopened by name, and the ways the loop
// ends by itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

TEST(FollowDescriptor, CopiesAppendedDataAtAnyInterval) {
    const std::vector<std::string> intervals = {"0", "0.01", "1e-3", "0x1p-6"};
    for (const std::string &interval : intervals) {
        SCOPED_TRACE("-s " + interval);
        vt::Temp_dir dir;
        dir.write("F", "first\n");
        vt::Process p(following(dir, {"-f", "-s", interval, "F"}));
        ASSERT_TRUE(p.wait_for_out("first\n", wait_time)) << p.err();
        std::string expected = "first\n";
        for (int i = 0; i < 3; i++) {
            std::string piece = "piece " + std::to_string(i) + "\n";
            dir.append("F", piece);
            expected += piece;
            ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
        }
        // A piece without a newline is copied as it is.
        dir.append("F", "partial");
        expected += "partial";
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
        expect_stops_with(p, expected, "");
    }
}

TEST(FollowDescriptor, KeepsFollowingARemovedFile) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Process p(following_fast(dir, {"-f", "F"}));
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time));
    int fd = open((dir / "F").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink((dir / "F").c_str()), 0);
    ASSERT_EQ(write(fd, "b\n", 2), 2);
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out();
    p.drain_for(quiet_time);
    ASSERT_EQ(write(fd, "c\n", 2), 2);
    close(fd);
    ASSERT_TRUE(p.wait_for_out("a\nb\nc\n", wait_time)) << p.out();
    expect_stops_with(p, "a\nb\nc\n", "");
}

struct Truncation_case {
    const char *what;
    std::string before;
    off_t new_size;
    std::string appended;
};

// What a truncated file holds was written after the truncation: it is copied from its start, and
// so is what comes after it. The truncation is reported once.
TEST(FollowDescriptor, TruncationIsReportedOnceAndTheFileCopiedFromItsStart) {
    const Truncation_case cases[] = {
        {"to empty", "0123456789\n", 0, "new\n"},
        {"to a shorter length", "AAAAAAAAAABBBBBBBBBB\n", 5, "later\n"},
    };
    for (const Truncation_case &c : cases) {
        for (bool notifications : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (notifications ? "" : ", ---disable-inotify"));
            vt::Temp_dir dir;
            dir.write("F", c.before);
            std::vector<std::string> args = {"-f", "F"};
            if (!notifications)
                args.push_back("---disable-inotify");
            vt::Process p(following_fast(dir, args));
            ASSERT_TRUE(p.wait_for_out(c.before, wait_time));
            ASSERT_EQ(truncate((dir / "F").c_str(), c.new_size), 0);
            ASSERT_TRUE(p.wait_for_err("vorn: F: file truncated\n", wait_time)) << p.err();
            const std::string kept = c.before.substr(0, static_cast<std::size_t>(c.new_size));
            ASSERT_TRUE(p.wait_for_out(c.before + kept, wait_time)) << p.out();
            dir.append("F", c.appended);
            ASSERT_TRUE(p.wait_for_out(c.before + kept + c.appended, wait_time)) << p.out();
            expect_stops_with(p, c.before + kept + c.appended, "vorn: F: file truncated\n");
        }
    }
}

TEST(FollowDescriptor, RewriteToTheSameSizeIsNoTruncation) {
    vt::Temp_dir dir;
    dir.write("F", "aaaa\n");
    vt::Process p(following_fast(dir, {"-f", "F"}));
    ASSERT_TRUE(p.wait_for_out("aaaa\n", wait_time));
    int fd = open((dir / "F").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "bbbb\n", 5), 5);
    close(fd);
    p.drain_for(quiet_time);
    dir.append("F", "cc\n");
    ASSERT_TRUE(p.wait_for_out("aaaa\ncc\n", wait_time)) << p.out();
    expect_stops_with(p, "aaaa\ncc\n", "");
}

TEST(FollowDescriptor, HeaderOnlyWhenAnotherFileHadTheLastOutput) {
    vt::Temp_dir dir;
    dir.write("a", "A0\n");
    dir.write("b", "B0\n");
    vt::Process p(following_fast(dir, {"-f", "a", "b"}));
    std::string expected = "==> a <==\nA0\n\n==> b <==\nB0\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();

    struct Step {
        const char *file;
        const char *data;
        const char *shown;
    };
    const Step steps[] = {
        {"b", "B1\n", "B1\n"}, // b had the last output of the first pass
        {"a", "A1\n", "\n==> a <==\nA1\n"},
        {"a", "A2\n", "A2\n"},
        {"b", "B2\n", "\n==> b <==\nB2\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.file) + " " + s.data);
        dir.append(s.file, s.data);
        expected += s.shown;
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    }

    // A new modification time alone is a change: the header comes, with nothing after it.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
    expected += "\n==> a <==\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    dir.append("a", "A3\n");
    expected += "A3\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    // So is a change of the permission bits alone.
    dir.append("b", "B3\n");
    expected += "\n==> b <==\nB3\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    ASSERT_EQ(chmod((dir / "a").c_str(), 0600), 0);
    expected += "\n==> a <==\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();

    expect_stops_with(p, expected, "");
}

TEST(FollowDescriptor, DataAfterTruncationComesUnderItsOwnHeader) {
    vt::Temp_dir dir;
    dir.write("a", "A0\n");
    dir.write("b", "B0\n");
    vt::Process p(following_fast(dir, {"-f", "a", "b"}));
    std::string expected = "==> a <==\nA0\n\n==> b <==\nB0\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    ASSERT_EQ(truncate((dir / "a").c_str(), 0), 0);
    ASSERT_TRUE(p.wait_for_err("vorn: a: file truncated\n", wait_time)) << p.err();
    dir.append("a", "A1\n");
    expected += "\n==> a <==\nA1\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    // Truncating the file whose output came last needs no new header.
    ASSERT_EQ(truncate((dir / "a").c_str(), 0), 0);
    ASSERT_TRUE(p.wait_for_err("vorn: a: file truncated\nvorn: a: file truncated\n", wait_time))
        << p.err();
    dir.append("a", "A2\n");
    expected += "A2\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out();
    expect_stops_with(p, expected, "vorn: a: file truncated\nvorn: a: file truncated\n");
}

std::string file_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    return name;
}

using Lines_by_file = std::map<std::string, std::vector<std::string>>;

// Splits followed output into the lines shown under each header; what comes before the first
// header belongs to current. Only complete lines count.
Lines_by_file lines_by_header(const std::string &text, std::string current) {
    Lines_by_file m;
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            break;
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // An empty line comes only before a header.
        if (line.empty()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                break;
            std::string header = text.substr(pos, end - pos);
            pos = end + 1;
            bool is_header = header.size() > 8 && header.rfind("==> ", 0) == 0 &&
                             header.compare(header.size() - 4, 4, " <==") == 0;
            EXPECT_TRUE(is_header) << header;
            if (is_header)
                current = header.substr(4, header.size() - 8);
            continue;
        }
        m[current].push_back(line);
    }
    return m;
}

TEST(FollowDescriptor, ManyFilesEachUnderItsOwnHeader) {
    constexpr int n = 300;
    vt::Temp_dir dir;
    std::vector<std::string> args = {"-f", "-s", "0.01"};
    std::string first;
    for (int i = 0; i < n; i++) {
        std::string name = file_name(i);
        dir.write(name, "start " + name + "\n");
        args.push_back(name);
        first += (i == 0 ? "" : "\n") + ("==> " + name + " <==\n") + "start " + name + "\n";
    }
    vt::Process p(following(dir, args));
    ASSERT_TRUE(p.wait_for_out_size(first.size(), wait_time)) << p.err();
    ASSERT_EQ(p.out(), first);

    // Two rounds in a scattered order, so that files take turns in no particular pattern.
    std::vector<int> order;
    for (int i = 0; i < n; i++)
        order.push_back((i * 7 + 3) % n);
    for (int round = 0; round < 2; round++)
        for (int i : order)
            dir.append(file_name(i), "round " + std::to_string(round) + " " + file_name(i) + "\n");

    // Every line must come under the header of its own file, each exactly once, and each file's
    // lines in the order written.
    const std::string last_name = file_name(n - 1);
    auto count = [](const Lines_by_file &m) {
        std::size_t k = 0;
        for (const auto &entry : m)
            k += entry.second.size();
        return k;
    };
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (count(lines_by_header(p.out().substr(first.size()), last_name)) < 2 * n &&
           std::chrono::steady_clock::now() < deadline)
        p.drain_for(50ms);
    p.drain_for(quiet_time);
    vt::Result r = p.stop();
    ASSERT_EQ(r.out.substr(0, first.size()), first);
    Lines_by_file seen = lines_by_header(r.out.substr(first.size()), last_name);
    EXPECT_EQ(count(seen), 2u * n);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(file_name(i));
        std::vector<std::string> want = {"round 0 " + file_name(i), "round 1 " + file_name(i)};
        EXPECT_EQ(seen[file_name(i)], want);
    }
    EXPECT_EQ(r.err, "");
}

TEST(FollowDescriptor, BusyWriterIsCopiedCompletelyAndInOrder) {
    vt::Temp_dir dir;
    dir.write("F", "start\n");
    vt::Process p(following(dir, {"-f", "-s", "0.05", "F"}));
    // Written before the first output, the lines would be cut to the last ten.
    ASSERT_TRUE(p.wait_for_out("start\n", wait_time)) << p.err();
    int fd = open((dir / "F").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string expected = "start\n";
    for (int i = 0; i < 5000; i++) {
        std::string line = "busy line " + std::to_string(i) + " " + std::string(i % 61, 'x') + "\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        expected += line;
        if (i % 500 == 0)
            p.drain_for(0ms);
    }
    close(fd);
    ASSERT_TRUE(p.wait_for_out_size(expected.size(), wait_time)) << p.err();
    p.drain_for(quiet_time);
    expect_stops_with(p, expected, "");
}

TEST(FollowDescriptor, StandardInputPipeAmongOperandsIsIgnoredButKeepsTheLoopAlive) {
    vt::Temp_dir dir;
    vt::Run_options o = following_fast(dir, {"-f", "-", "missing"});
    o.in = vt::Stdin::from_bytes("in1\nin2\n");
    vt::Process p(o);
    const std::string first = "==> standard input <==\nin1\nin2\n";
    const std::string cannot =
        "vorn: cannot open 'missing' for reading: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_out(first, wait_time)) << p.err();
    ASSERT_TRUE(p.wait_for_err(cannot, wait_time)) << p.err();
    // Without the pipe nothing would be left to follow and the loop would have ended by now.
    p.drain_for(quiet_time);
    EXPECT_EQ(p.err(), cannot);
    place_file(dir, "missing", "m\n");
    ASSERT_TRUE(p.wait_for_out(first + "\n==> missing <==\nm\n", wait_time)) << p.out();
    expect_stops_with(p, first + "\n==> missing <==\nm\n",
                      cannot + "vorn: 'missing' has appeared;  following end of new file\n");
}

struct Missing_case {
    const char *what;
    std::vector<std::string> options;
    std::string warning;
    bool missing_first;
};

// Whichever operand comes last, the data of the new file comes under its own header.
TEST(FollowDescriptor, FileMissingAtStartIsTriedUntilItAppears) {
    const std::string retry_warning =
        "vorn: warning: --retry only effective for the initial open\n";
    const Missing_case cases[] = {
        {"without retry", {"-f"}, "", false},
        {"without retry, missing first", {"-f"}, "", true},
        {"with retry", {"-f", "--retry"}, retry_warning, false},
        {"with retry, missing first", {"-f", "--retry"}, retry_warning, true},
    };
    for (const Missing_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("other", "o\n");
        std::vector<std::string> args = c.options;
        for (const char *a : {"-s", "0.01"})
            args.push_back(a);
        if (c.missing_first)
            args.push_back("missing");
        args.push_back("other");
        if (!c.missing_first)
            args.push_back("missing");
        vt::Process p(following(dir, args));
        const std::string err_start =
            c.warning + "vorn: cannot open 'missing' for reading: No such file or directory\n";
        ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
        std::string out = "==> other <==\no\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out();
        // Tried in every iteration, silently while the error stays the same.
        p.drain_for(quiet_time);
        EXPECT_EQ(p.err(), err_start);
        place_file(dir, "missing", "m1\nm2\n");
        out += "\n==> missing <==\nm1\nm2\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out();
        const struct {
            const char *name;
            const char *data;
            const char *shown;
        } appends[] = {{"missing", "m3\n", "m3\n"},
                       {"other", "o2\n", "\n==> other <==\no2\n"},
                       {"missing", "m4\n", "\n==> missing <==\nm4\n"}};
        for (const auto &a : appends) {
            dir.append(a.name, a.data);
            out += a.shown;
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out();
        }
        expect_stops_with(p, out,
                          err_start + "vorn: 'missing' has appeared;  following end of new file\n");
    }
}

// Runs in which nothing is left to follow: they end by themselves.
TEST(FollowDescriptor, EndsWhenNothingIsLeftToFollow) {
    vt::Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    vt::Run_options base = following(dir, {});
    base.deadline = wait_time;
    vt::check_cases(
        {
            {.what = "only operand missing",
             .args = {"-f", "-s", "0.01", "missing"},
             .err = "vorn: cannot open 'missing' for reading: No such file or directory\n"
                    "vorn: no files remaining\n",
             .status = 1},
            {.what = "only operand of a type that cannot be followed",
             .args = {"-f", "-s", "0.01", "d"},
             .err = "vorn: error reading 'd': Is a directory\n"
                    "vorn: d: cannot follow end of this type of file; giving up on this name\n"
                    "vorn: no files remaining\n",
             .status = 1},
            // A pipe on standard input is not followed at all: no loop, no message.
            {.what = "standard input pipe only",
             .args = {"-f", "-s", "0.01"},
             .in = vt::Stdin::from_bytes("x\ny\n"),
             .out = "x\ny\n"},
            {.what = "standard input pipe twice",
             .args = {"-f", "-s", "0.01", "-", "-"},
             .in = vt::Stdin::from_bytes("x\n"),
             .out = "==> standard input <==\nx\n\n==> standard input <==\n"},
        },
        base);
}

TEST(FollowStandardInput, AFailedFirstOutputIsNotFollowed) {
    vt::Temp_dir dir;
    dir.write("in", "one\ntwo\n");
    struct Case {
        const char *what;
        vt::Stdin in;
        std::vector<std::string> args;
    } cases[] = {
        {"a pipe, last lines", vt::Stdin::from_bytes("one\ntwo\n"), {"-f", "-s", "0.01"}},
        {"a pipe, from a start",
         vt::Stdin::from_bytes("one\ntwo\n"),
         {"-f", "-s", "0.01", "-n", "+2"}},
        {"a regular file, last lines", vt::Stdin::from_file(dir / "in"), {"-f", "-s", "0.01"}},
        {"a regular file, with retry",
         vt::Stdin::from_file(dir / "in"),
         {"-f", "--retry", "-s", "0.01", "-n", "+2", "-"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Run_options o = following(dir, c.args);
        o.deadline = wait_time;
        o.in = c.in;
        o.faults = "read,fd=0";
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string retry_warning =
            c.args[1] == "--retry" ? "vorn: warning: --retry only effective for the initial open\n"
                                   : "";
        EXPECT_EQ(r.err, retry_warning + "vorn: error reading 'standard input'" + eio +
                             "vorn: no files remaining\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Another operand keeps the loop going; standard input stays given up all along, whether its
// first output failed or a status call of the loop did. In the loop it is neither closed under
// the driver (whose close at the end would then fail) nor opened again as a name, and its data,
// appended later, is not copied again from its start.
TEST(FollowStandardInput, StaysGivenUpBesideAnotherFile) {
    struct Case {
        const char *what;
        std::string faults;
        std::string out;
        std::string err;
    } cases[] = {
        {"the first output failed", "read,fd=0", "==> standard input <==\n\n==> G <==\ng\n",
         "vorn: error reading 'standard input'" + eio},
        // The first output takes two status calls of descriptor 0; the loop's first one fails.
        {"a status call of the loop failed", "fstat,fd=0,after=2",
         "==> standard input <==\none\n\n==> G <==\ng\n", "vorn: standard input" + eio},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("in", "one\n");
        dir.write("G", "g\n");
        vt::Run_options o = following_fast(dir, {"-f", "-", "G"});
        o.in = vt::Stdin::from_file(dir / "in");
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out(c.out, wait_time)) << p.err();
        ASSERT_TRUE(p.wait_for_err(c.err, wait_time)) << p.err();
        dir.append("in", "more\n");
        dir.append("G", "g2\n");
        ASSERT_TRUE(p.wait_for_out(c.out + "g2\n", wait_time)) << p.out() << p.err();
        p.drain_for(quiet_time);
        expect_stops_with(p, c.out + "g2\n", c.err);
    }
}

// Alone, standard input given up in the loop ends following, and the driver still closes it.
TEST(FollowStandardInput, AFailedStatusInTheLoopEndsAFollowOfItAlone) {
    vt::Temp_dir dir;
    dir.write("in", "one\n");
    vt::Run_options o = following_fast(dir, {"-f"});
    o.deadline = wait_time;
    o.in = vt::Stdin::from_file(dir / "in");
    o.faults = "fstat,fd=0,after=2";
    vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.out, "one\n");
    EXPECT_EQ(r.err, "vorn: standard input" + eio + "vorn: no files remaining\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
