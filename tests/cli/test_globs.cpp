// Patterns (--glob): without following, the names they match now, after the operands and each
// file once; bad patterns; while following, the files that come to match later (from their first
// byte, once, whatever names they have), a new directory level, rotation, files that go away and
// come back, churn that leaks nothing, a fixed directory that cannot be read yet, a shortage of
// descriptors, and runs that only a watched process ends.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

const std::string appeared = " has appeared;  following new file\n";

// The message of a file that came to match a pattern.
std::string appeared_msg(const std::string &name) {
    return "vorn: '" + name + "'" + appeared;
}

std::string header(const std::string &name, bool first = false) {
    return std::string(first ? "" : "\n") + "==> " + name + " <==\n";
}

// Every following row runs with change notifications and with polling alone.
struct Notify_mode {
    const char *what;
    bool notifications;
};
constexpr Notify_mode notify_modes[] = {{"notifications", true}, {"---disable-inotify", false}};

std::vector<std::string> in_mode(std::vector<std::string> args, const Notify_mode &mode) {
    if (!mode.notifications)
        args.insert(args.begin(), "---disable-inotify");
    return args;
}

// Waits until done() holds, collecting vorn's output meanwhile so that it never blocks
// writing; false at the deadline.
template <typename Done> bool wait_for_state(Process &p, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        p.drain_for(10ms);
    }
    return true;
}

// Whether vorn is between two polls, its first look at the patterns over.
bool waiting_between_polls(const Process &p) {
    return process_state(p.pid()) == 'S' && in_wait_between_polls(p.pid());
}

struct File_id {
    dev_t dev = 0;
    ino_t ino = 0;
};

File_id id_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return {st.st_dev, st.st_ino};
}

// What pid's descriptors lead to, from /proc: the link's text and the file's identity. A
// descriptor closed while it is looked at is left out.
struct Descriptor {
    std::string target;
    File_id id;
};

std::vector<Descriptor> descriptors_of(pid_t pid) {
    std::vector<Descriptor> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string link = dir + "/" + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        struct stat st {};
        if (n < 0 || stat(link.c_str(), &st) != 0)
            continue;
        found.push_back({std::string(target, static_cast<std::size_t>(n)), {st.st_dev, st.st_ino}});
    }
    closedir(d);
    return found;
}

bool holds_file(pid_t pid, const File_id &id) {
    const std::vector<Descriptor> ds = descriptors_of(pid);
    return std::any_of(ds.begin(), ds.end(), [&](const Descriptor &d) {
        return d.id.dev == id.dev && d.id.ino == id.ino;
    });
}

// pid's resident memory in KiB, from /proc; -1 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word)
        if (word == "VmRSS:") {
            long kib = -1;
            in >> kib;
            return kib;
        }
    return -1;
}

std::size_t count_of(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

// The lines of text, sorted: for messages of one run whose order is not fixed.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The files of the runs without following.
void make_one_shot_files(const Temp_dir &dir) {
    for (const char *name : {"a.log", "b.log", "C.log"})
        dir.write(name, std::string(name, 1) + "\n");
    dir.write("c.txt", "c\n");
    dir.write("n\nl.txt", "nl\n");
    dir.write(".hidden.log", "h\n");
    dir.write("a[b", "ab\n");
    dir.write("a[bc", "abc\n");
    dir.write("q*", "star\n");
    dir.write("qa", "qa\n");
    for (const char *sub : {"sub", ".dot", "links", "d", "d-e"})
        ASSERT_EQ(mkdir((dir / sub).c_str(), 0755), 0) << std::strerror(errno);
    dir.write("sub/x.log", "x\n");
    dir.write(".dot/x.log", "dot\n");
    dir.write("d/x.log", "d\n");
    dir.write("d-e/x.log", "de\n");
    dir.write("links/one", "same\n");
    ASSERT_EQ(link((dir / "links/one").c_str(), (dir / "links/two").c_str()), 0);
}

TEST(Globs, WithoutFollowingTheMatchesComeAfterTheOperandsEachFileOnce) {
    Temp_dir dir;
    make_one_shot_files(dir);
    const std::string a = header("a.log", true) + "a\n";
    // In the C locale names sort by their bytes: capitals first.
    const std::string logs =
        header("C.log", true) + "C\n" + header("a.log") + "a\n" + header("b.log") + "b\n";
    const std::string cannot_open =
        "vorn: cannot open 'missing' for reading: No such file or directory\n";
    const std::vector<Cli_case> cases = {
        {"one pattern, its names sorted", {"--glob=*.log"}, {}, {}, logs},
        {"one name found: no header", {"--glob=c.*"}, {}, {}, "c\n"},
        {"the operands first, wherever they stand",
         {"--glob=b.*", "c.txt"},
         {},
         {},
         header("c.txt", true) + "c\n" + header("b.log") + "b\n"},
        {"the patterns in the order given",
         {"--glob=b.*", "--glob=a.*"},
         {},
         {},
         header("b.log", true) + "b\n" + header("a.log") + "a\n"},
        {"an operand matched again is shown once",
         {"a.log", "--glob=*.log"},
         {},
         {},
         a + header("C.log") + "C\n" + header("b.log") + "b\n"},
        {"a name two patterns match is shown once",
         {"--glob=a.*", "--glob=*.log"},
         {},
         {},
         a + header("C.log") + "C\n" + header("b.log") + "b\n"},
        {"a hard link to a file found first is left out", {"--glob=links/*"}, {}, {}, "same\n"},
        {"a hard link to an operand is left out",
         {"links/two", "--glob=links/*"},
         {},
         {},
         "same\n"},
        {"operands given twice stay twice",
         {"a.log", "a.log", "--glob=a.log"},
         {},
         {},
         a + header("a.log") + "a\n"},
        {"standard input is not read for a pattern",
         {"--glob=b.*"},
         {},
         Stdin::from_bytes("from standard input\n"),
         "b\n"},
        {"nor for a pattern that matches nothing",
         {"--glob=*.none"},
         {},
         Stdin::from_bytes("from standard input\n"),
         ""},
        {"'-' still names it",
         {"-", "--glob=b.*"},
         {},
         Stdin::from_bytes("in\n"),
         header("standard input", true) + "in\n" + header("b.log") + "b\n"},
        {"a pattern that matches nothing beside an operand",
         {"c.txt", "--glob=*.none"},
         {},
         {},
         "c\n"},
        {"an operand that fails still fails the run",
         {"missing", "--glob=b.*"},
         {},
         {},
         header("b.log", true) + "b\n",
         cannot_open,
         1},
        {"a directory that matches is not taken", {"--glob=su*"}, {}, {}, ""},
        {"a fixed directory that is missing is told",
         {"--glob=nodir/*.log", "--glob=b.*"},
         {},
         {},
         "b\n",
         "vorn: cannot read directory 'nodir': No such file or directory\n",
         1},
        {"... and one that is not a directory",
         {"--glob=c.txt/*"},
         {},
         {},
         "",
         "vorn: cannot read directory 'c.txt': Not a directory\n",
         1},
        {"an unclosed bracket stands for itself", {"--glob=a[b"}, {}, {}, "ab\n"},
        {"... also before a wildcard",
         {"--glob=a[b*"},
         {},
         {},
         header("a[b", true) + "ab\n" + header("a[bc") + "abc\n"},
        {"[!...] is \"not\"",
         {"--glob=[!a].log"},
         {},
         {},
         header("C.log", true) + "C\n" + header("b.log") + "b\n"},
        {"... and so is [^...]", {"--glob=[^aC].log"}, {}, {}, "b\n"},
        {"a leading dot needs a dot", {"--glob=.*.log"}, {}, {}, "h\n"},
        {"? does not match a leading dot", {"--glob=?hidden.log"}, {}, {}, ""},
        {"nor does * in a directory level; the names are sorted whole, \"d-e/\" before \"d/\"",
         {"--glob=*/x.log"},
         {},
         {},
         header("d-e/x.log", true) + "de\n" + header("d/x.log") + "d\n" + header("sub/x.log") +
             "x\n"},
        {"a wildcard does not match a slash", {"--glob=s*x.log"}, {}, {}, ""},
        {"a backslash quotes a wildcard", {"--glob=q\\*"}, {}, {}, "star\n"},
        {"an absolute pattern shows absolute names",
         {"--glob=" + dir.path() + "/[ab].log"},
         {},
         {},
         header(dir / "a.log", true) + "a\n" + header(dir / "b.log") + "b\n"},
        {"-H quotes a name found as it quotes an operand",
         {"-H", "--glob=n*"},
         {},
         {},
         "'n\\nl.txt':nl\n"},
        {"-H labels the lines with the names found",
         {"-H", "--glob=*.log", "--glob=sub/*"},
         {},
         {},
         "C.log:C\na.log:a\nb.log:b\nsub/x.log:x\n"},
    };
    check_cases(cases, in_dir(dir));
}

TEST(Globs, NamesAreSortedByTheLocalesCollation) {
    const std::string &locpath = test_locpath();
    ASSERT_FALSE(locpath.empty()) << locale_failure_reason();
    Temp_dir dir;
    make_one_shot_files(dir);
    check_case({"",
                {"--glob=*.log"},
                {"LC_ALL=en_US.UTF-8", "LOCPATH=" + locpath},
                {},
                header("a.log", true) + "a\n" + header("b.log") + "b\n" + header("C.log") + "C\n"},
               in_dir(dir));
}

TEST(Globs, BadPatternsEndTheRunBeforeAnyOutput) {
    Temp_dir dir;
    dir.write("a.log", "a\n");
    const std::string empty = "vorn: the pattern of --glob is empty\n";
    auto slash = [](const std::string &p) {
        return "vorn: '" + p + "': a pattern that ends in a slash names only directories\n";
    };
    const std::string hint = "Try 'vorn --help' for more information.\n";
    const std::vector<Cli_case> cases = {
        {"", {"--glob="}, {}, {}, "", empty, 1},
        {"", {"a.log", "--glob="}, {}, {}, "", empty, 1},
        {"", {"-f", "a.log", "--glob="}, {}, {}, "", empty, 1},
        {"", {"--glob=logs/"}, {}, {}, "", slash("logs/"), 1},
        {"", {"--glob=*/"}, {}, {}, "", slash("*/"), 1},
        {"", {"--glob=/"}, {}, {}, "", slash("/"), 1},
        {"", {"a.log", "--glob=*.log", "--glob=x/"}, {}, {}, "", slash("x/"), 1},
        {"", {"-F", "a.log", "--glob=x/"}, {}, {}, "", slash("x/"), 1},
        {"",
         {"a.log", "--glob"},
         {},
         {},
         "",
         "vorn: option '--glob' requires an argument\n" + hint,
         1},
    };
    check_cases(cases, in_dir(dir));
}

// Following: the headers are on from the start, since more files may come, unless -q or -H; a
// file that comes to match later is announced and shown from its first byte.
TEST(GlobsFollowing, HeadersAreOnFromTheStartAndANewFileIsShownWhole) {
    const std::string n = "n1\nn2\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string start;
        std::string later; // what new.log, once it is there, adds
    } rows[] = {
        {"one file found",
         {"-f", "--glob=[an]*.log"},
         header("a.log", true) + "a\n",
         header("new.log") + n},
        {"two files found, by name",
         {"-F", "--glob=*.log"},
         header("a.log", true) + "a\n" + header("b.log") + "b\n",
         header("new.log") + n},
        {"an operand and a pattern that matches nothing yet",
         {"-f", "x", "--glob=n*"},
         header("x", true) + "x\n",
         header("new.log") + n},
        {"nothing found yet", {"-F", "--glob=n*"}, "", header("new.log", true) + n},
        {"-q", {"-f", "-q", "--glob=*.log"}, "a\nb\n", n},
        {"-H", {"-F", "-H", "--glob=*.log"}, "a.log:a\nb.log:b\n", "new.log:n1\nnew.log:n2\n"},
    };
    for (const auto &row : rows) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string(row.what) + ", " + mode.what);
            Temp_dir dir;
            dir.write("a.log", "a\n");
            dir.write("b.log", "b\n");
            dir.write("x", "x\n");
            Process p(following_fast(dir, in_mode(row.args, mode)));
            ASSERT_TRUE(p.wait_for_out(row.start, wait_time)) << p.out() << p.err();
            ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
                << whereabouts(p.pid());
            place_file(dir, "new.log", n);
            ASSERT_TRUE(p.wait_for_out(row.start + row.later, wait_time)) << p.out() << p.err();
            expect_stops_with(p, row.start + row.later, appeared_msg("new.log"));
        }
    }
}

// A file created later is taken once, from its first byte, however many patterns match it; a
// hard link to it that appears later is not taken again. The link comes before a marker file,
// so that once the marker is shown the link has been looked at.
TEST(GlobsFollowing, AFileCreatedLaterIsFollowedOnceFromItsFirstByte) {
    const struct {
        const char *what;
        std::vector<std::string> patterns;
    } rows[] = {
        {"one pattern", {"--glob=*.log"}},
        {"two patterns that both match it", {"--glob=*.log", "--glob=new*"}},
    };
    for (const auto &row : rows) {
        for (const char *follow : {"-f", "-F"}) {
            for (const Notify_mode &mode : notify_modes) {
                SCOPED_TRACE(std::string(row.what) + ", " + follow + ", " + mode.what);
                Temp_dir dir;
                dir.write("a.log", "a\n");
                std::vector<std::string> args = {follow};
                args.insert(args.end(), row.patterns.begin(), row.patterns.end());
                Process p(following_fast(dir, in_mode(args, mode)));
                std::string out = header("a.log", true) + "a\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();

                // More than the ten lines that a file present at the start would show.
                dir.write("new.log", numbered_lines(1, 12));
                out += header("new.log") + numbered_lines(1, 12);
                std::string err = appeared_msg("new.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                dir.append("new.log", "line 13\n");
                out += "line 13\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();

                ASSERT_EQ(link((dir / "new.log").c_str(), (dir / "also.log").c_str()), 0);
                place_file(dir, "zz.log", "z\n");
                out += header("zz.log") + "z\n";
                err += appeared_msg("zz.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                dir.append("also.log", "line 14\n");
                out += header("new.log") + "line 14\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                expect_stops_with(p, out, err);
            }
        }
    }
}

// A directory that appears at a wildcard level, made there or moved in whole, is looked into at
// once, for a file already in it or made right after it, and watched, for the files that come
// later.
TEST(GlobsFollowing, ANewDirectoryLevelAndThenItsFiles) {
    for (const char *follow : {"-f", "-F"}) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string(follow) + ", " + mode.what);
            Temp_dir dir;
            ASSERT_EQ(mkdir((dir / "pods").c_str(), 0755), 0);
            Process p(following_fast(dir, in_mode({follow, "--glob=pods/*/*.log"}, mode)));
            ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
                << whereabouts(p.pid());
            std::string out;
            std::string err;
            for (const char *pod : {"p1", "p2", "p3"}) {
                SCOPED_TRACE(pod);
                const std::string d = std::string("pods/") + pod;
                if (std::string(pod) == "p3") {
                    // A directory moved in whole, its file in it already.
                    ASSERT_EQ(mkdir((dir / "staging").c_str(), 0755), 0);
                    dir.write("staging/0.log", d + " first\n");
                    ASSERT_EQ(rename((dir / "staging").c_str(), (dir / d).c_str()), 0);
                } else {
                    ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
                    dir.write(d + "/0.log", d + " first\n");
                }
                out += header(d + "/0.log", out.empty()) + d + " first\n";
                err += appeared_msg(d + "/0.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                place_file(dir, d + "/1.log", d + " second\n");
                out += header(d + "/1.log") + d + " second\n";
                err += appeared_msg(d + "/1.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            }
            expect_stops_with(p, out, err);
        }
    }
}

// With notifications the directories a pattern spans are watched: with an interval that no test
// outlives, a new file, a new directory level and its files, and a found file removed by name are
// all seen without a poll.
TEST(GlobsFollowing, WithNotificationsChangesAreSeenWithoutAPoll) {
    Temp_dir dir;
    dir.write("a.log", "a\n");
    ASSERT_EQ(mkdir((dir / "pods").c_str(), 0755), 0);
    Process p(following(dir, {"-F", "-s", "1000", "--glob=*.log", "--glob=pods/*/*.log"}));
    std::string out = header("a.log", true) + "a\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
    ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
        << whereabouts(p.pid());
    std::string err;
    const struct {
        const char *what;
        std::string name;
    } steps[] = {
        {"a file in the fixed directory", "new.log"},
        {"a new directory level and its file", "pods/p1/0.log"},
        {"a later file in that directory", "pods/p1/1.log"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.name == "pods/p1/0.log") {
            ASSERT_EQ(mkdir((dir / "pods/p1").c_str(), 0755), 0);
        }
        place_file(dir, step.name, step.name + "\n");
        out += header(step.name) + step.name + "\n";
        err += appeared_msg(step.name);
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    }
    ASSERT_EQ(unlink((dir / "new.log").c_str()), 0);
    err += "vorn: 'new.log' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    expect_stops_with(p, out, err);
}

// When watches run out the patterns are expanded again at every poll: what comes to match is
// still found, and the shortage is told once, however many directories then go unwatched.
TEST(GlobsFollowing, WhenWatchesRunOutThePatternsArePolled) {
    Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "pods").c_str(), 0755), 0);
    Run_options o = following_fast(dir, {"-F", "--glob=pods/*/*.log"});
    o.faults = fault("inotify_add_watch", -1, "ENOSPC", 0, 0);
    Process p(o);
    ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
        << whereabouts(p.pid());
    const std::string notice =
        "vorn: no more watches (fs.inotify.max_user_watches); polling the rest\n";
    std::string out;
    std::string err;
    for (const char *pod : {"p1", "p2"}) {
        SCOPED_TRACE(pod);
        const std::string d = std::string("pods/") + pod;
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        place_file(dir, d + "/0.log", d + "\n");
        out += header(d + "/0.log", out.empty()) + d + "\n";
        err += appeared_msg(d + "/0.log");
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    }
    const Result r = p.stop();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(sorted_lines(r.err), sorted_lines(notice + err)) << r.err;
    ASSERT_EQ(r.faults.size(), 1U);
    EXPECT_GT(r.faults[0].failed, 0U);
}

// Logs rotated under "*" by renaming: the renamed file is one followed already, under its new
// name as under its older ones, so nothing is copied twice; what its writer adds after the
// rotation, and the new file, are all shown. By name the record goes on with the new file; by
// descriptor it stays with the old one, and the new file is found. A marker at the end shows that
// everything has been looked at before the whole output is compared.
struct Rotation {
    std::vector<std::string> args; // the follow option first
    int rotations;
    bool shift; // the older files move on (app.log.1 to app.log.2...) before each rotation
};

void rotate_under_a_star(const Rotation &row, const Notify_mode &mode) {
    SCOPED_TRACE(mode.what);
    const bool by_name = row.args[0] == "-F";
    Temp_dir dir;
    dir.write("app.log", "start\n");
    std::vector<std::string> args = row.args;
    args.insert(args.begin() + 1, "--max-unchanged-stats=2");
    Process p(following_fast(dir, in_mode(args, mode)));
    std::string out = header("app.log", true) + "start\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
    std::string err;
    int next = 0;
    for (int r = 1; r <= row.rotations; r++) {
        SCOPED_TRACE("rotation " + std::to_string(r));
        while_stopped(p, [&] {
            for (int k = row.shift ? r - 1 : 0; k >= 1; k--)
                ASSERT_EQ(rename((dir / ("app.log." + std::to_string(k))).c_str(),
                                 (dir / ("app.log." + std::to_string(k + 1))).c_str()),
                          0);
            ASSERT_EQ(rename((dir / "app.log").c_str(), (dir / "app.log.1").c_str()), 0);
            dir.write("app.log", "");
            // The writer has not reopened its file yet.
            const std::string late = numbered_lines(next, next + 2);
            next += 3;
            dir.append("app.log.1", late);
            out += late;
        });
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        if (by_name) {
            err += "vorn: 'app.log' has been replaced;  following end of new file\n";
        } else {
            err += appeared_msg("app.log");
            out += header("app.log");
        }
        const std::string lines = numbered_lines(next, next + 9);
        next += 10;
        dir.append("app.log", lines);
        out += lines;
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    }
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append("app.log", "marker\n");
    out += "marker\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    expect_stops_with(p, out, err);
}

void check_rotation(const Rotation &row) {
    for (const Notify_mode &mode : notify_modes)
        rotate_under_a_star(row, mode);
}

TEST(GlobsFollowing, OneRotationByNameCopiesNothingTwiceAndLosesNothing) {
    check_rotation({{"-F", "--glob=*"}, 1, false});
}

TEST(GlobsFollowing, RotationsByNameWithTheOlderFilesShiftedOnCopyNothingTwice) {
    check_rotation({{"-F", "--glob=*"}, 3, true});
}

TEST(GlobsFollowing, RotationsOfAnOperandThatAStarMatchesCopyNothingTwice) {
    check_rotation({{"-F", "app.log", "--glob=*"}, 3, true});
}

TEST(GlobsFollowing, RotationsByDescriptorWithTheOlderFilesShiftedOnCopyNothingTwice) {
    check_rotation({{"-f", "--glob=*"}, 3, true});
}

// A found file that goes away is let go and its descriptor closed: by name once its name has
// gone, by descriptor once it has no name left and has stayed unchanged for the polls given
// (what its writer still adds is shown first). A new file under the name is found again, from
// its first byte.
TEST(GlobsFollowing, AFileThatGoesAwayIsLetGoAndANewOneUnderItsNameFound) {
    const struct {
        const char *follow;
        std::string gone;
        bool keep_a_link;       // the old file lives on under a name the pattern does not match
        std::string last_words; // written after the removal by a writer that holds it open
    } rows[] = {
        {"-F", "vorn: 'b.log' has become inaccessible: No such file or directory\n", true, ""},
        {"-f", "vorn: 'b.log' has been removed; no longer following\n", false, "last words\n"},
    };
    for (const auto &row : rows) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string(row.follow) + ", " + mode.what);
            Temp_dir dir;
            dir.write("a.log", "a\n");
            dir.write("b.log", "b\n");
            Process p(following_fast(
                dir, in_mode({row.follow, "--max-unchanged-stats=3", "--glob=*.log"}, mode)));
            std::string out = header("a.log", true) + "a\n" + header("b.log") + "b\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
            const File_id old = id_of(dir / "b.log");
            ASSERT_TRUE(holds_file(p.pid(), old));

            // The writer's last words come before vorn can look again, so that it cannot have
            // let the file go before them, however long the test is kept from running.
            while_stopped(p, [&] {
                const int writer = open((dir / "b.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_GE(writer, 0) << std::strerror(errno);
                if (row.keep_a_link) {
                    ASSERT_EQ(link((dir / "b.log").c_str(), (dir / "b.kept").c_str()), 0);
                }
                ASSERT_EQ(unlink((dir / "b.log").c_str()), 0);
                const ssize_t written = write(writer, row.last_words.data(), row.last_words.size());
                close(writer);
                ASSERT_EQ(written, static_cast<ssize_t>(row.last_words.size()));
            });
            out += row.last_words;
            std::string err = row.gone;
            ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
            ASSERT_TRUE(wait_for_state(p, [&] { return !holds_file(p.pid(), old); }))
                << "the descriptor of the file let go is still open";
            p.drain_for(quiet_time);
            EXPECT_EQ(p.err(), err);
            EXPECT_EQ(p.out(), out);

            // Another file's output comes between, so that the new file's header shows.
            dir.append("a.log", "a2\n");
            out += header("a.log") + "a2\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            place_file(dir, "b.log", "b1\nb2\n");
            out += header("b.log") + "b1\nb2\n";
            err += appeared_msg("b.log");
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            dir.append("b.log", "b3\n");
            out += "b3\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            expect_stops_with(p, out, err);
        }
    }
}

// A file let go is gone: a new file that the file system gives the same inode number, under the
// old name or another, is a new file, and is taken up from its first byte. The new file is made
// under a name the pattern does not match until it has the number, and then renamed; a file
// system that gives no number again leaves nothing to check.
TEST(GlobsFollowing, ANewFileWithTheInodeNumberOfOneLetGoIsTakenUp) {
    bool reused = false;
    for (const char *follow : {"-f", "-F"}) {
        for (const char *new_name : {"a.log", "b.log"}) {
            for (const Notify_mode &mode : notify_modes) {
                SCOPED_TRACE(std::string(follow) + ", as " + new_name + ", " + mode.what);
                Temp_dir dir;
                dir.write("a.log", "a\n");
                Process p(following_fast(
                    dir, in_mode({follow, "--max-unchanged-stats=1", "--glob=*.log"}, mode)));
                std::string out = header("a.log", true) + "a\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
                const File_id old = id_of(dir / "a.log");
                ASSERT_EQ(unlink((dir / "a.log").c_str()), 0);
                std::string err =
                    std::string(follow) == "-F"
                        ? "vorn: 'a.log' has become inaccessible: No such file or directory\n"
                        : "vorn: 'a.log' has been removed; no longer following\n";
                ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
                ASSERT_TRUE(wait_for_state(p, [&] { return !holds_file(p.pid(), old); }))
                    << "the descriptor of the file let go is still open";
                bool same_number = false;
                for (int attempt = 0; attempt < 20 && !same_number; attempt++) {
                    dir.write("staged", "again\n");
                    const File_id now = id_of(dir / "staged");
                    same_number = now.dev == old.dev && now.ino == old.ino;
                    // A file kept aside holds its number, so that the next try gets another.
                    if (!same_number) {
                        ASSERT_EQ(rename((dir / "staged").c_str(),
                                         (dir / ("kept" + std::to_string(attempt))).c_str()),
                                  0);
                    }
                }
                if (!same_number)
                    continue;
                reused = true;
                ASSERT_EQ(rename((dir / "staged").c_str(), (dir / new_name).c_str()), 0);
                out += header(new_name) + "again\n";
                err += appeared_msg(new_name);
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                expect_stops_with(p, out, err);
            }
        }
    }
    if (!reused)
        GTEST_SKIP() << "the file system gave no inode number again";
}

// By name a found file that cannot be read for a while still has its name: it is kept, as an
// operand would be, and goes on from where it was once it can be read again. Root reads it
// all the same, so vorn runs as an unprivileged user.
TEST(GlobsFollowing, ByNameAFileThatCannotBeReadForAWhileIsKept) {
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(mode.what);
        Temp_dir dir;
        dir.write("b.log", "b\n");
        Process p(unprivileged(
            following_fast(dir, in_mode({"-F", "--max-unchanged-stats=1", "--glob=*.log"}, mode))));
        std::string out = header("b.log", true) + "b\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        const int writer = open_for_appending(dir, "b.log");
        ASSERT_EQ(chmod((dir / "b.log").c_str(), 0), 0);
        std::string err = "vorn: 'b.log' has become inaccessible: Permission denied\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        write_and_close(writer, "b2\n");
        ASSERT_EQ(chmod((dir / "b.log").c_str(), 0644), 0);
        err += "vorn: 'b.log' has become accessible\n";
        out += "b2\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        dir.append("b.log", "b3\n");
        out += "b3\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        expect_stops_with(p, out, err);
    }
}

// By descriptor a found file renamed out of the pattern still has a name: it is followed on, and
// a new file under its old name is a file of its own.
TEST(GlobsFollowing, ByDescriptorAFileRenamedOutOfThePatternIsStillFollowed) {
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(mode.what);
        Temp_dir dir;
        dir.write("b.log", "b\n");
        Process p(
            following_fast(dir, in_mode({"-f", "--max-unchanged-stats=1", "--glob=*.log"}, mode)));
        std::string out = header("b.log", true) + "b\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        ASSERT_EQ(rename((dir / "b.log").c_str(), (dir / "b.old").c_str()), 0);
        dir.append("b.old", "moved\n");
        out += "moved\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        place_file(dir, "b.log", "new\n");
        out += header("b.log") + "new\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        dir.append("b.old", "still\n");
        out += header("b.log") + "still\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        expect_stops_with(p, out, appeared_msg("b.log"));
    }
}

// Files made and removed in rounds: each is shown and let go, and after a thousand of them vorn
// holds the descriptors it held after the first round, and its resident memory has hardly grown.
void churn(const char *follow, const Notify_mode &mode) {
    constexpr int rounds = 11; // the first one settles what vorn holds
    constexpr int per_round = 100;
    Temp_dir dir;
    ASSERT_EQ(mkdir((dir / "churn").c_str(), 0755), 0);
    Process p(following_fast(
        dir, in_mode({follow, "-q", "--max-unchanged-stats=1", "--glob=churn/*.log"}, mode)));
    ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
        << whereabouts(p.pid());
    std::size_t out_size = 0;
    std::size_t settled_descriptors = 0;
    [[maybe_unused]] long settled_kib = 0; // unread under the address sanitizer
    // As /proc shows them: the directory's path with its links resolved.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((dir / "churn").c_str(), resolved), nullptr) << std::strerror(errno);
    const std::string churn_dir = std::string(resolved) + "/";
    auto churn_descriptors = [&] {
        const std::vector<Descriptor> ds = descriptors_of(p.pid());
        return std::count_if(ds.begin(), ds.end(),
                             [&](const Descriptor &d) { return d.target.starts_with(churn_dir); });
    };
    for (int r = 0; r < rounds; r++) {
        SCOPED_TRACE("round " + std::to_string(r));
        std::vector<std::string> names;
        for (int i = 0; i < per_round; i++) {
            names.push_back(std::to_string(r) + "-" + std::to_string(i));
            dir.write("churn/" + names.back() + ".log", names.back() + "\n");
            out_size += names.back().size() + 1;
        }
        for (const std::string &name : names)
            ASSERT_TRUE(p.wait_for_out(name + "\n", wait_time)) << name << p.err();
        EXPECT_EQ(churn_descriptors(), per_round);
        for (const std::string &name : names)
            ASSERT_EQ(unlink((dir / ("churn/" + name + ".log")).c_str()), 0);
        ASSERT_TRUE(wait_for_state(p, [&] { return churn_descriptors() == 0; }))
            << churn_descriptors() << " descriptors of removed files are still open";
        if (r == 0) {
            settled_descriptors = descriptors_of(p.pid()).size();
            settled_kib = resident_kib(p.pid());
        }
    }
    EXPECT_EQ(descriptors_of(p.pid()).size(), settled_descriptors);
    const long kib = resident_kib(p.pid());
    ASSERT_GT(kib, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // A thousand files: a leak of a KiB for each shows plainly above what the allocator's
    // own rounding and reuse can make. The address sanitizer keeps freed memory back on purpose,
    // so its figure says nothing about leaks.
    EXPECT_LT(kib - settled_kib, 1024)
        << "resident memory grew from " << settled_kib << " KiB to " << kib << " KiB";
#endif
    const Result r = p.stop();
    EXPECT_EQ(r.out.size(), out_size);
    const std::string gone = std::string(follow) == "-F"
                                 ? " has become inaccessible: No such file or directory\n"
                                 : " has been removed; no longer following\n";
    EXPECT_EQ(count_of(r.err, appeared), static_cast<std::size_t>(rounds * per_round));
    EXPECT_EQ(count_of(r.err, gone), static_cast<std::size_t>(rounds * per_round));
    EXPECT_EQ(count_of(r.err, "\n"), static_cast<std::size_t>(2 * rounds * per_round)) << r.err;
}

TEST(GlobsFollowing, AThousandFilesMadeAndRemovedByNameLeakNothing) {
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(mode.what);
        churn("-F", mode);
    }
}

TEST(GlobsFollowing, AThousandFilesMadeAndRemovedByDescriptorLeakNothing) {
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(mode.what);
        churn("-f", mode);
    }
}

// A directory that a pattern spans, removed with its file and made again: the file is let go,
// the fixed directory's absence told once, and a file in the new directory found, from its first
// byte.
TEST(GlobsFollowing, ADirectoryRemovedAndMadeAgainIsLookedIntoAgain) {
    const struct {
        const char *what;
        const char *pattern;
        std::string directory;
        std::string told;
    } rows[] = {
        {"the fixed directory", "--glob=logs/*.log", "logs",
         "vorn: cannot read directory 'logs': No such file or directory\n"},
        {"a directory at a wildcard level", "--glob=pods/*/*.log", "pods/p1", ""},
    };
    for (const auto &row : rows) {
        for (const char *follow : {"-f", "-F"}) {
            for (const Notify_mode &mode : notify_modes) {
                SCOPED_TRACE(std::string(row.what) + ", " + follow + ", " + mode.what);
                const bool by_name = std::string(follow) == "-F";
                Temp_dir dir;
                ASSERT_EQ(mkdir((dir / "pods").c_str(), 0755), 0);
                ASSERT_EQ(mkdir((dir / row.directory).c_str(), 0755), 0);
                const std::string a = row.directory + "/a.log";
                const std::string b = row.directory + "/b.log";
                dir.write(a, "a\n");
                Process p(following_fast(
                    dir, in_mode({follow, "--max-unchanged-stats=1", row.pattern}, mode)));
                std::string out = header(a, true) + "a\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();

                ASSERT_EQ(unlink((dir / a).c_str()), 0);
                ASSERT_EQ(rmdir((dir / row.directory).c_str()), 0);
                const std::string gone =
                    "vorn: '" + a + "'" +
                    (by_name ? " has become inaccessible: No such file or directory\n"
                             : " has been removed; no longer following\n");
                ASSERT_TRUE(p.wait_for_err(gone, wait_time)) << p.err();
                ASSERT_TRUE(p.wait_for_err(row.told, wait_time)) << p.err();
                p.drain_for(quiet_time);
                EXPECT_EQ(sorted_lines(p.err()), sorted_lines(gone + row.told)) << p.err();

                ASSERT_EQ(mkdir((dir / row.directory).c_str(), 0755), 0);
                place_file(dir, b, "b1\nb2\n");
                out += header(b) + "b1\nb2\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                dir.append(b, "b3\n");
                out += "b3\n";
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                const Result r = p.stop();
                EXPECT_EQ(r.out, out);
                EXPECT_EQ(sorted_lines(r.err), sorted_lines(gone + row.told + appeared_msg(b)))
                    << r.err;
            }
        }
    }
}

// A fixed directory that is missing, or that vorn may not read, is told once and tried again at
// every poll: once it can be read its files are followed, and it is watched for later ones. The
// unreadable one is made so for an unprivileged user, since root reads it all the same.
TEST(GlobsFollowing, AFixedDirectoryThatCannotBeReadIsToldOnceAndTakenUpLater) {
    const struct {
        const char *what;
        bool missing; // else it is there, without permissions
        std::string err;
    } rows[] = {
        {"missing", true, "vorn: cannot read directory 'logs': No such file or directory\n"},
        {"unreadable", false, "vorn: cannot read directory 'logs': Permission denied\n"},
    };
    for (const auto &row : rows) {
        for (const char *follow : {"-f", "-F"}) {
            for (const Notify_mode &mode : notify_modes) {
                SCOPED_TRACE(std::string(row.what) + ", " + follow + ", " + mode.what);
                Temp_dir dir;
                if (!row.missing) {
                    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0), 0);
                }
                Process p(unprivileged(
                    following_fast(dir, in_mode({follow, "--glob=logs/*.log"}, mode))));
                ASSERT_TRUE(p.wait_for_err(row.err, wait_time)) << p.err();
                p.drain_for(quiet_time);
                EXPECT_EQ(p.err(), row.err);
                EXPECT_EQ(p.out(), "");
                if (row.missing) {
                    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
                } else {
                    ASSERT_EQ(chmod((dir / "logs").c_str(), 0755), 0);
                }
                place_file(dir, "logs/a.log", "a\n");
                std::string out = header("logs/a.log", true) + "a\n";
                std::string err = row.err + appeared_msg("logs/a.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                place_file(dir, "logs/b.log", "b\n");
                out += header("logs/b.log") + "b\n";
                err += appeared_msg("logs/b.log");
                ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
                expect_stops_with(p, out, err);
            }
        }
    }
}

// No descriptor free for a file that comes to match: it waits, and is taken up, from its first
// byte, once one is. With failures made for its opens the messages are exact: one for the
// shortage, one when it is taken up. Under a real limit, set at what vorn holds after its first
// output, notifications cannot start and the directory cannot be read either, which is told
// each time the shortage begins: at the first poll, and again once the new file has taken the
// descriptor that a removed file gave back (unless the run is stopped first). The file's own
// shortage is told at most once.
TEST(GlobsFollowing, AFileFoundWithoutADescriptorFreeIsTakenUpWhenOneIs) {
    const std::string shortage = "vorn: cannot open 'new.log' for reading: Too many open files\n";
    for (const char *follow : {"-f", "-F"}) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string("made failures, ") + follow + ", " + mode.what);
            Temp_dir dir;
            dir.write("a.log", "a\n");
            Run_options o = following_fast(dir, in_mode({follow, "--glob=*.log"}, mode));
            o.faults = "open,path=new.log,errno=EMFILE,times=3";
            Process p(o);
            std::string out = header("a.log", true) + "a\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
            place_file(dir, "new.log", numbered_lines(1, 12));
            out += header("new.log") + numbered_lines(1, 12);
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            const Result r = expect_stops_with(p, out, shortage + appeared_msg("new.log"));
            ASSERT_EQ(r.faults.size(), 1U);
            EXPECT_EQ(r.faults[0].failed, 3U);
        }
    }
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(std::string("a real limit, -F, ") + mode.what);
        Temp_dir dir;
        for (const char *name : {"a.log", "b.log", "c.log"})
            dir.write(name, std::string(name, 1) + "\n");
        Run_options o = following_fast(dir, in_mode({"-F", "--glob=*.log"}, mode));
        // Descriptors 0 to 2 and the three files.
        o.open_files_soft_limit = 6;
        o.open_files_hard_limit = 6;
        Process p(o);
        std::string out =
            header("a.log", true) + "a\n" + header("b.log") + "b\n" + header("c.log") + "c\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        place_file(dir, "new.log", numbered_lines(1, 12));
        const std::string directory_shortage =
            "vorn: cannot read directory '.': Too many open files\n";
        ASSERT_TRUE(p.wait_for_err(directory_shortage, wait_time)) << p.err();
        ASSERT_EQ(unlink((dir / "a.log").c_str()), 0);
        out += header("new.log") + numbered_lines(1, 12);
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        dir.append("new.log", "line 13\n");
        out += "line 13\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        const Result r = p.stop();
        EXPECT_EQ(r.out, out);
        EXPECT_LE(count_of(r.err, shortage), 1U) << r.err;
        EXPECT_EQ(count_of(r.err, appeared_msg("new.log")), 1U) << r.err;
        EXPECT_EQ(count_of(r.err, "vorn: 'a.log' has become inaccessible: No such file or "
                                  "directory\n"),
                  1U)
            << r.err;
        const std::size_t directory_shortages = count_of(r.err, directory_shortage);
        EXPECT_LE(directory_shortages, 2U) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 2 + count_of(r.err, shortage) + directory_shortages)
            << r.err;
    }
}

// Lines written in two pieces to a file there at the start and to one found later: with labels
// every output line is one whole line of one file, under its name, so the found file's lines are
// held whole as any other's.
TEST(GlobsFollowing, LinesWrittenInPiecesToAFoundFileStayWholeUnderItsName) {
    const std::vector<std::string> names = {"a.log", "new.log"};
    for (const Notify_mode &mode : notify_modes) {
        SCOPED_TRACE(mode.what);
        Temp_dir dir;
        dir.write("a.log", "ready\n");
        Process p(following(dir, in_mode({"-f", "-H", "-s", "0.05", "--glob=*.log"}, mode)));
        ASSERT_TRUE(p.wait_for_out("a.log:ready\n", wait_time)) << p.err();
        ASSERT_TRUE(wait_for_state(p, [&] { return waiting_between_polls(p); }))
            << whereabouts(p.pid());
        place_file(dir, "new.log", "ready\n");
        ASSERT_TRUE(p.wait_for_out("new.log:ready\n", wait_time)) << p.out() << p.err();
        std::vector<std::string> written(names.size(), "ready\n");
        write_lines_in_two_pieces(
            dir, names, [](const std::string &, int i) { return "line " + std::to_string(i); },
            [](const std::string &name) { return " of " + name + "\n"; }, &written);
        std::size_t total = 0;
        for (std::size_t k = 0; k < names.size(); k++)
            total += written[k].size() + count_of(written[k], "\n") * (names[k].size() + 1);
        ASSERT_TRUE(p.wait_for_out_size(total, wait_time)) << p.err();
        const Result r = p.stop();
        EXPECT_EQ(r.err, appeared_msg("new.log"));
        const std::vector<std::string> of =
            labelled_parts(r.out, names, [](const std::string &name, const std::string &text) {
                return text == "ready\n" || text.ends_with(" of " + name + "\n");
            });
        for (std::size_t k = 0; k < names.size(); k++)
            EXPECT_EQ(of[k], written[k]) << names[k];
    }
}

// With patterns the run never ends for want of files: every found file gone, it goes on
// waiting for new ones. A watched process that ends still ends it.
TEST(GlobsFollowing, NoFilesRemainingNeverEndsARunWithPatternsAWatchedProcessDoes) {
    const std::string no_such_file = "vorn: a.log: No such file or directory\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string gone;
    } rows[] = {
        {"by descriptor",
         {"-f", "--glob=*.log"},
         "vorn: 'a.log' has been removed; no longer following\n"},
        {"by name",
         {"-F", "--glob=*.log"},
         "vorn: 'a.log' has become inaccessible: No such file or directory\n"},
        {"by name without retry", {"--follow=name", "--glob=*.log"}, no_such_file},
        {"by name without retry, the file an operand and the pattern matching nothing yet",
         {"--follow=name", "a.log", "--glob=b*"},
         no_such_file},
    };
    for (const auto &row : rows) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string(row.what) + ", " + mode.what);
            Temp_dir dir;
            dir.write("a.log", "a\n");
            std::vector<std::string> args = row.args;
            args.insert(args.begin() + 1, "--max-unchanged-stats=1");
            Process p(following_fast(dir, in_mode(args, mode)));
            std::string out = header("a.log", true) + "a\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
            ASSERT_EQ(unlink((dir / "a.log").c_str()), 0);
            std::string err = row.gone;
            ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
            p.drain_for(quiet_time);
            ASSERT_EQ(p.err(), err) << "the run ended without files";
            place_file(dir, "b.log", "b\n");
            out += header("b.log") + "b\n";
            err += appeared_msg("b.log");
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
            const Result r = expect_stops_with(p, out, err);
            EXPECT_EQ(r.signal, SIGTERM);
        }
    }

    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string out;
    } endings[] = {
        {"a file found", {"-F", "--glob=*.log"}, header("a.log", true) + "a\n"},
        {"nothing found", {"-f", "--glob=*.none"}, ""},
    };
    for (const auto &ending : endings) {
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string("--pid, ") + ending.what + ", " + mode.what);
            Temp_dir dir;
            dir.write("a.log", "a\n");
            Watched_process writer;
            ASSERT_GT(writer.pid, 0);
            std::vector<std::string> args = ending.args;
            args.push_back("--pid=" + std::to_string(writer.pid));
            Process p(following_fast(dir, in_mode(args, mode)));
            ASSERT_TRUE(p.wait_for_out(ending.out, wait_time)) << p.err();
            writer.finish();
            const Result r = p.wait(wait_time);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, ending.out);
            EXPECT_EQ(r.err, "");
        }
    }
}

} // namespace

namespace {

// A followed file whose name goes while another name of it matches the pattern: by name, once the
// old name is let go, the file goes on under the other name from where its copy stopped, so that
// what is added later shows and nothing is copied twice.
struct Renamed_case {
    const char *what;
    const char *pattern;
    std::vector<std::string> dirs;                   // made before the file
    std::string file;                                // the name it is found under
    std::function<void(const Temp_dir &)> rename_it; // leaves it under the name `after`
    std::string after;
};

void follow_on_under_the_other_name(const Renamed_case &c, const Notify_mode &mode) {
    Temp_dir dir;
    for (const std::string &d : c.dirs)
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    dir.write(c.file, "first\n");
    Process p(
        following_fast(dir, in_mode({"-F", "-H", "--max-unchanged-stats=2", c.pattern}, mode)));
    std::string out = c.file + ":first\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
    c.rename_it(dir);
    const std::string err =
        "vorn: '" + c.file + "' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    dir.append(c.after, "later\n");
    out += c.after + ":later\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    expect_stops_with(p, out, err);
}

} // namespace

TEST(GlobsFollowing, ARenamedFileGoesOnUnderItsOtherName) {
    const auto move = [](std::string from, std::string to) {
        return [from, to](const Temp_dir &dir) {
            ASSERT_EQ(rename((dir / from).c_str(), (dir / to).c_str()), 0);
        };
    };
    const Renamed_case cases[] = {
        {"renamed", "--glob=d/*.log", {"d"}, "d/a.log", move("d/a.log", "d/b.log"), "d/b.log"},
        {"a second link, then the first removed",
         "--glob=d/*.log",
         {"d"},
         "d/a.log",
         [](const Temp_dir &dir) {
             ASSERT_EQ(link((dir / "d/a.log").c_str(), (dir / "d/c.log").c_str()), 0);
             ASSERT_EQ(unlink((dir / "d/a.log").c_str()), 0);
         },
         "d/c.log"},
        {"its directory published under its final name",
         "--glob=d/*/0.log",
         {"d", "d/p.tmp"},
         "d/p.tmp/0.log",
         move("d/p.tmp", "d/p"),
         "d/p/0.log"},
    };
    for (const Renamed_case &c : cases)
        for (const Notify_mode &mode : notify_modes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode.what);
            follow_on_under_the_other_name(c, mode);
        }
}
