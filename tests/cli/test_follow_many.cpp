// Following many files and fast logs: a wake-up looks only at the files that changed, a writer
// that never pauses is copied completely, a log rotated under a steady writer loses and repeats
// nothing, and descriptors suffice for many operands and for files that appear late.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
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

// Long enough that nothing in a test can be an ordinary poll.
const std::string long_interval = "1000";

std::vector<std::string> with_notify_choice(std::vector<std::string> args, bool notifications) {
    if (!notifications)
        args.insert(args.begin(), "---disable-inotify");
    return args;
}

// With -n 0 the first output shows nothing: appends to file until one shows, which tells that
// vorn follows it now; returns what it has shown.
std::string wait_until_following(vt::Process &p, const vt::Temp_dir &dir, const std::string &file) {
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    do {
        dir.append(file, "ready\n");
        if (p.wait_for_out("ready\n", 100ms))
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    // A second probe may have been on its way.
    p.drain_for(quiet_time);
    return p.out();
}

// vorn with args on the file busy and then n_quiet quiet ones, none shown at start; the status
// calls of the first quiet one (descriptor 4) are counted by a rule that never fails.
vt::Run_options busy_among_quiet(const vt::Temp_dir &dir, std::vector<std::string> args,
                                 int n_quiet) {
    args.insert(args.end(), {"-q", "-n", "0", "busy"});
    dir.write("busy", "");
    for (int i = 0; i < n_quiet; i++) {
        dir.write("q" + std::to_string(i), "quiet\n");
        args.push_back("q" + std::to_string(i));
    }
    vt::Run_options o = following(dir, args);
    o.faults = "fstat,fd=4,after=1000000000";
    return o;
}

// The status calls that the loop makes on a quiet file while another one is busy: with
// notifications none after the first poll, whatever the busy file does. The quiet files come
// after the busy one, so the first of them is descriptor 4; the rule never fails, it counts.
TEST(FollowMany, WakeUpsForABusyFileLeaveTheQuietOnesAlone) {
    constexpr int n_quiet = 50;
    constexpr int n_appends = 100;
    vt::Temp_dir dir;
    vt::Process p(busy_among_quiet(dir, {"-f", "-s", long_interval}, n_quiet));
    std::string expected = wait_until_following(p, dir, "busy");
    ASSERT_NE(expected, "") << p.err();
    for (int i = 0; i < n_appends; i++) {
        const std::string line = "busy " + std::to_string(i) + "\n";
        dir.append("busy", line);
        expected += line;
        ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
    }
    // A quiet file still shows at once.
    dir.append("q" + std::to_string(n_quiet - 1), "late\n");
    expected += "late\n";
    ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
    const std::vector<vt::Fault_count> counts = p.faults();
    vt::Result r = p.stop();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(counts.size(), 1u);
    // The first output takes the status twice and the first poll once.
    EXPECT_LE(counts[0].matched, 3u);
}

// Polling alone, a writer that never pauses has its file visited at once after each pass that gave
// data, and the quiet files only at the polls, once per interval: their status calls, counted by
// a rule that never fails on the first of them (descriptor 4), stay within the polls the run had
// time for, however many passes the busy file took.
TEST(FollowMany, PollingUnderABusyWriterVisitsTheQuietFilesOncePerInterval) {
    // Enough that a whole pass takes longer than the writer's pause.
    constexpr int n_quiet = 2000;
    constexpr double interval = 0.5;
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < n_quiet + 64)
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    vt::Temp_dir dir;
    vt::Process p(busy_among_quiet(dir, {"---disable-inotify", "-f", "-s", "0.5"}, n_quiet));
    const std::string start = wait_until_following(p, dir, "busy");
    ASSERT_NE(start, "") << p.err();
    const unsigned long before = p.faults().at(0).matched;
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<std::size_t> written{start.size()};
    // Written from a thread of its own for a second, while the output is taken in.
    std::thread writer([&] {
        const int fd = open((dir / "busy").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (int i = 0; fd >= 0 && std::chrono::steady_clock::now() < t0 + 1s; i++) {
            const std::string line = "busy " + std::to_string(i) + "\n";
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
            written += line.size();
            std::this_thread::sleep_for(100us);
        }
        close(fd);
    });
    const auto writer_done = t0 + 1s;
    while (std::chrono::steady_clock::now() < writer_done)
        p.drain_for(10ms);
    writer.join();
    ASSERT_TRUE(p.wait_for_out_size(written.load(), wait_time)) << p.err();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const unsigned long calls = p.faults().at(0).matched - before;
    const vt::Result r = p.stop();
    EXPECT_EQ(r.out.size(), written.load());
    EXPECT_EQ(r.err, "");
    // One poll per interval, and one more at either end.
    EXPECT_LE(static_cast<double>(calls), seconds / interval + 2)
        << calls << " status calls in " << seconds << " s";
}

// With notifications a quiet file costs no status call at the polls: its unchanged count goes on
// all the same, and finds its name leading elsewhere when no event can tell (the name passes
// through a symbolic link to a directory, pointed at another one). Polling alone finds it too.
TEST(FollowMany, AQuietFileCostsNoStatusCallAndItsCountStillFindsItsNameChanged) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        for (const char *d : {"real1", "real2"})
            ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        dir.write("real1/F", "one\n");
        dir.write("real2/F", "two\n");
        ASSERT_EQ(symlink("real1", (dir / "logs").c_str()), 0);
        vt::Run_options o = following(
            dir, with_notify_choice({"-F", "-s", "0.02", "--max-unchanged-stats=10", "logs/F"},
                                    notifications));
        // Counts the status calls of the file, descriptor 3; never fails.
        o.faults = "fstat,fd=3,after=1000000000";
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out("one\n", wait_time)) << p.err();
        p.drain_for(100ms);
        const unsigned long first = p.faults().at(0).matched;
        p.drain_for(300ms);
        const unsigned long quiet = p.faults().at(0).matched - first;
        if (notifications) {
            EXPECT_EQ(quiet, 0U) << "status calls of a quiet file";
        } else {
            EXPECT_GT(quiet, 3U);
        }
        ASSERT_EQ(symlink("real2", (dir / ".logs").c_str()), 0);
        ASSERT_EQ(rename((dir / ".logs").c_str(), (dir / "logs").c_str()), 0);
        ASSERT_TRUE(p.wait_for_out("one\ntwo\n", wait_time)) << p.out() << p.err();
        expect_stops_with(p, "one\ntwo\n",
                          "vorn: 'logs/F' has been replaced;  following end of new file\n");
    }
}

// Many names that appear at once, with an interval far longer than the test: each record that
// takes up its file is looked at in the very next pass, which copies it; none waits for a poll.
TEST(FollowMany, NamesThatAppearAtOnceAreAllCopiedWithoutAPoll) {
    constexpr int n = 100;
    vt::Temp_dir dir;
    std::vector<std::string> args = {"-F", "-q", "-s", "30"};
    std::string err_start;
    for (int i = 0; i < n; i++) {
        args.push_back("n" + std::to_string(i));
        err_start += "vorn: cannot open 'n" + std::to_string(i) +
                     "' for reading: No such file or directory\n";
    }
    vt::Process p(following(dir, args));
    ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
    // Room for the first poll to pass and the wait to begin.
    p.drain_for(quiet_time);
    std::vector<std::string> placed;
    for (int i = 0; i < n; i++)
        placed.push_back(dir.write(".n" + std::to_string(i), "line " + std::to_string(i) + "\n"));
    for (int i = 0; i < n; i++)
        ASSERT_EQ(rename(placed[static_cast<std::size_t>(i)].c_str(),
                         (dir / ("n" + std::to_string(i))).c_str()),
                  0);
    const auto all_shown = [&] {
        for (int i = 0; i < n; i++)
            if (p.out().find("line " + std::to_string(i) + "\n") == std::string::npos)
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (!all_shown() && std::chrono::steady_clock::now() < deadline)
        p.drain_for(10ms);
    ASSERT_TRUE(all_shown()) << p.out() << p.err();
    const vt::Result r = p.stop();
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), n);
}

// Other entries of a followed directory created, renamed and removed as fast as a process can:
// the wake-ups that name no record are gathered, about one a millisecond however fast the churn,
// so that it costs vorn next to nothing. The waits are counted by a rule that never fails; a
// change of the followed file still shows.
TEST(FollowMany, ChurnBesideTheFollowedFilesIsGathered) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    vt::Run_options o = following(dir, {"-F", "-s", long_interval, "F"});
    o.faults = "ppoll,after=1000000000";
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    const unsigned long before = p.faults().at(0).matched;
    const auto t0 = std::chrono::steady_clock::now();
    long changes = 0;
    while (std::chrono::steady_clock::now() < t0 + 1s) {
        const std::string other = dir.write("other", "x");
        ASSERT_EQ(rename(other.c_str(), (dir / "other2").c_str()), 0);
        ASSERT_EQ(unlink((dir / "other2").c_str()), 0);
        changes += 3;
        if (changes % 300 == 0)
            p.drain_for(0ms);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const unsigned long waits = p.faults().at(0).matched - before;
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
    expect_stops_with(p, "a\nb\n", "");
    EXPECT_LE(static_cast<double>(waits), ms * 1.2 + 20)
        << waits << " waits for " << changes << " changes in " << ms << " ms";
}

// Writers that write each line in two pieces, to three files followed with headers: no header
// cuts a line, whatever the timing, and each file's part of the output is what was written to it.
// A line that stays incomplete goes out at the polls after all.
TEST(FollowMany, LinesWrittenInPiecesAreNotCutByHeaders) {
    const std::vector<std::string> names = {"a", "b", "c"};
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        std::vector<std::string> args = {"-f", "-n", "0", "-s", "0.05"};
        for (const std::string &n : names) {
            dir.write(n, "");
            args.push_back(n);
        }
        vt::Process p(following(dir, with_notify_choice(args, notifications)));
        // The first output of the last file is done: whatever comes now is followed.
        ASSERT_TRUE(p.wait_for_out("==> c <==\n", wait_time)) << p.err();
        std::vector<std::string> written(names.size());
        vt::write_lines_in_two_pieces(
            dir, names,
            [](const std::string &name, int i) { return name + " line " + std::to_string(i); },
            [](const std::string &) { return std::string(" ends here\n"); }, &written);
        // A last line left incomplete.
        dir.append("b", "incomplete");
        written[1] += "incomplete";
        ASSERT_TRUE(p.wait_for_out("incomplete", wait_time)) << p.err();
        const vt::Result r = p.stop();
        EXPECT_EQ(r.err, "");
        // Split at the headers, each after an empty line: every section but the last ends a
        // line.
        std::vector<std::string> of(names.size());
        std::size_t pos = 0;
        int sections = 0;
        while (pos < r.out.size()) {
            ASSERT_EQ(r.out.compare(pos, 4, "==> "), 0) << "at " << pos;
            const std::size_t end_name = r.out.find(" <==\n", pos);
            ASSERT_NE(end_name, std::string::npos);
            const std::string name = r.out.substr(pos + 4, end_name - pos - 4);
            const std::size_t body = end_name + 5;
            const std::size_t separator = r.out.find("\n==> ", body);
            const bool last = separator == std::string::npos;
            const std::string text = r.out.substr(body, (last ? r.out.size() : separator) - body);
            // The first output gives each file its header, with nothing after it at -n 0.
            if (!last && !text.empty()) {
                EXPECT_EQ(text.back(), '\n') << "a line of " << name << " cut by a header";
            }
            const auto k = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                                    names.begin());
            ASSERT_LT(k, names.size()) << name;
            of[k] += text;
            pos = last ? r.out.size() : separator + 1;
            sections++;
        }
        EXPECT_GT(sections, 3);
        for (std::size_t k = 0; k < names.size(); k++)
            EXPECT_EQ(of[k], written[k]) << names[k];
    }
}

// One line per write, as fast as the writer can: everything comes, in order, also when only
// notifications can tell vorn that more came (a long interval), and the writes that come while
// vorn has stopped listening for them are found.
TEST(FollowMany, AWriterThatNeverPausesIsCopiedCompletely) {
    for (const char *interval : {"1000", "0.05"}) {
        for (bool notifications : {true, false}) {
            if (!notifications && std::string(interval) == long_interval)
                continue;
            SCOPED_TRACE(std::string("-s ") + interval +
                         (notifications ? "" : " ---disable-inotify"));
            vt::Temp_dir dir;
            dir.write("F", "start\n");
            vt::Process p(
                following(dir, with_notify_choice({"-f", "-s", interval, "F"}, notifications)));
            ASSERT_TRUE(p.wait_for_out("start\n", wait_time)) << p.err();
            const int fd = open((dir / "F").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string expected = "start\n";
            for (int burst = 0; burst < 3; burst++) {
                for (int i = 0; i < 20000; i++) {
                    const std::string line = std::to_string(burst) + " line " + std::to_string(i) +
                                             std::string(i % 50, '.') + "\n";
                    ASSERT_EQ(write(fd, line.data(), line.size()),
                              static_cast<ssize_t>(line.size()));
                    expected += line;
                    if (i % 2000 == 0)
                        p.drain_for(0ms);
                }
                // Each burst ends, as a writer that pauses does; what it wrote last comes.
                ASSERT_TRUE(p.wait_for_out_size(expected.size(), wait_time)) << p.err();
            }
            close(fd);
            p.drain_for(quiet_time);
            expect_stops_with(p, expected, "");
        }
    }
}

// A logger that writes steadily while its log is renamed and re-created; it reopens the name a
// little later, so that it goes on writing to the renamed file for a while. Every line shows
// exactly once, and the lines of each file in the order written.
TEST(FollowMany, RotationUnderASteadyWriterLosesAndRepeatsNothing) {
    constexpr int rotations = 4;
    vt::Temp_dir dir;
    dir.write("app.log", "ready\n");
    vt::Process p(following(dir, {"-F", "-s", "1", "-n", "+1", "app.log"}));
    // The first rotation must find vorn following already.
    ASSERT_TRUE(p.wait_for_out("ready\n", wait_time)) << p.err();
    std::atomic<int> generation{0};
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::string failure;
    std::thread writer([&] {
        int seen = 0;
        int fd = open((dir / "app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int lines_since_rotation = 0;
        for (int n = 0; !stop.load(); n++) {
            const std::string line = "g" + std::to_string(seen) + " " + std::to_string(n) + "\n";
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                failure = "write failed";
                return;
            }
            written++;
            if (generation.load() != seen && ++lines_since_rotation > 200) {
                close(fd);
                seen = generation.load();
                lines_since_rotation = 0;
                fd = open((dir / "app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            }
            if (n % 20 == 0)
                std::this_thread::sleep_for(200us);
        }
        close(fd);
    });
    // The log is rotated on a schedule of its own, far shorter than the unchanged-status limit
    // lasts at this interval, as a busy server's is: nothing waits for vorn to notice.
    std::string err;
    for (int r = 1; r <= rotations; r++) {
        p.drain_for(500ms);
        const std::string old = dir / ("app.log." + std::to_string(r));
        ASSERT_EQ(rename((dir / "app.log").c_str(), old.c_str()), 0);
        dir.write("app.log", "");
        generation = r;
        err += "vorn: 'app.log' has been replaced;  following end of new file\n";
    }
    p.drain_for(500ms);
    stop = true;
    writer.join();
    ASSERT_EQ(failure, "");
    // Every line written, in some order: wait for as many lines as there are.
    const int total = written.load() + 1;
    auto count_lines = [](const std::string &s) {
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    };
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (count_lines(p.out()) < total && std::chrono::steady_clock::now() < deadline)
        p.drain_for(20ms);
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(quiet_time);
    vt::Result res = p.stop();
    EXPECT_EQ(res.err, err);
    EXPECT_EQ(count_lines(res.out), total);
    ASSERT_EQ(res.out.rfind("ready\n", 0), 0u);
    // Within each generation the numbers rise; across all, each number shows once.
    std::map<std::string, long> last_of;
    std::vector<bool> seen(static_cast<std::size_t>(total), false);
    std::size_t pos = 6;
    while (pos < res.out.size()) {
        const std::size_t eol = res.out.find('\n', pos);
        ASSERT_NE(eol, std::string::npos);
        const std::string line = res.out.substr(pos, eol - pos);
        pos = eol + 1;
        const std::size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const std::string gen = line.substr(0, blank);
        const long n = std::stol(line.substr(blank + 1));
        ASSERT_LT(n, total);
        EXPECT_FALSE(seen[static_cast<std::size_t>(n)]) << "twice: " << line;
        seen[static_cast<std::size_t>(n)] = true;
        const auto it = last_of.find(gen);
        if (it != last_of.end()) {
            EXPECT_LT(it->second, n) << "out of order: " << line;
        }
        last_of[gen] = n;
    }
}

// Rotation by copy and truncation under a writer that never waits for vorn: every line written
// after a truncation is on disk in the log, and shows, however soon after it the writer goes on;
// nothing shows twice or out of order. The log holds far more than the writer adds in an
// interval, so that polls alone see each truncation before the file has grown back past the old
// size (which could not be told from growth).
TEST(FollowMany, CopyTruncateUnderASteadyWriterShowsEveryLineWrittenAfterIt) {
    constexpr int truncations = 5;
    constexpr int lines_between = 400;
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        dir.write("app.log", "");
        vt::Process p(
            following(dir, with_notify_choice({"-F", "-s", "0.01", "app.log"}, notifications)));
        const int fd = open((dir / "app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "0\n", 2), 2);
        ASSERT_TRUE(p.wait_for_out("0\n", wait_time)) << p.err();
        std::atomic<int> next{1};
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load()) {
                const std::string line = std::to_string(next.load()) + "\n";
                if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    return;
                next++;
                std::this_thread::sleep_for(200us);
            }
        });
        // Whether a line numbered n or higher shows in time.
        auto shows = [&](int n) {
            const auto deadline = std::chrono::steady_clock::now() + wait_time;
            for (;;) {
                const std::string &out = p.out();
                const std::size_t end = out.rfind('\n');
                const std::size_t start =
                    end == 0 || end == std::string::npos ? 0 : out.rfind('\n', end - 1) + 1;
                if (end != std::string::npos && std::stol(out.substr(start, end - start)) >= n)
                    return true;
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
                p.drain_for(2ms);
            }
        };
        // The first line written after each truncation: from there on, every line must show.
        std::vector<int> after;
        std::string err;
        for (int t = 0; t < truncations; t++) {
            const int from = after.empty() ? 1 : after.back();
            if (!shows(from + lines_between))
                break;
            dir.write("app.log.1", dir.read("app.log"));
            ASSERT_EQ(truncate((dir / "app.log").c_str(), 0), 0);
            after.push_back(next.load());
            err += "vorn: app.log: file truncated\n";
        }
        const bool last_shown = shows(after.back() + lines_between);
        stop = true;
        writer.join();
        close(fd);
        ASSERT_TRUE(last_shown) << p.err();
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        const vt::Result r = p.stop();
        EXPECT_EQ(r.err, err);
        std::vector<bool> shown(static_cast<std::size_t>(next.load()) + 1, false);
        long previous = -1;
        std::size_t pos = 0;
        while (pos < r.out.size()) {
            const std::size_t eol = r.out.find('\n', pos);
            ASSERT_NE(eol, std::string::npos);
            const long n = std::stol(r.out.substr(pos, eol - pos));
            pos = eol + 1;
            ASSERT_LT(previous, n) << "twice or out of order";
            previous = n;
            shown[static_cast<std::size_t>(n)] = true;
        }
        for (int a : after)
            for (int n = a; n < a + lines_between; n++)
                ASSERT_TRUE(shown[static_cast<std::size_t>(n)])
                    << "line " << n << ", written after the truncation at " << a;
    }
}

struct Rotation_case {
    const char *what;
    bool notifications;
    std::vector<std::string> args;
    bool pause; // between the two steps, long enough for a wake-up to fall there
};

// With notifications the rotation is caught at once, and the name, missing between the two steps
// of each rotation, is never reported inaccessible. (A poll that looks the name up after the
// unchanged-status limit may still fall between the steps; they are two renames in a row, and
// the limit is long beside the whole test.)
TEST(FollowMany, NameMissingBetweenTheStepsOfARotationIsNoLoss) {
    const Rotation_case cases[] = {
        {"notifications", true, {"-F", "-s", "0.1", "F"}, false},
        {"notifications, only events", true, {"-F", "-s", long_interval, "F"}, true},
    };
    for (const Rotation_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "gen 0\n");
        vt::Process p(following(dir, with_notify_choice(c.args, c.notifications)));
        std::string out = "gen 0\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.err();
        std::string err;
        for (int r = 1; r <= 20; r++) {
            const std::string line = "gen " + std::to_string(r) + "\n";
            const std::string next = dir.write(".next", line);
            ASSERT_EQ(rename((dir / "F").c_str(), (dir / ("F." + std::to_string(r))).c_str()), 0);
            // Room for a wake-up to fall between the two steps.
            if (c.pause)
                p.drain_for(2ms);
            ASSERT_EQ(rename(next.c_str(), (dir / "F").c_str()), 0);
            out += line;
            err += "vorn: 'F' has been replaced;  following end of new file\n";
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        }
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        vt::Result res = p.stop();
        EXPECT_EQ(res.out, out);
        EXPECT_EQ(res.err, err);
    }
}

// Renamed away and back, with the name looked up at every unchanged poll: the same file, so
// nothing is written again and nothing reported.
TEST(FollowMany, RenamedAwayAndBackIsTheSameFileAtALimitOfZero) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        dir.write("F", "one\ntwo\n");
        vt::Process p(
            following(dir, with_notify_choice({"-F", "--max-unchanged-stats=0", "-s", "5", "F"},
                                              notifications)));
        ASSERT_TRUE(p.wait_for_out("one\ntwo\n", wait_time)) << p.err();
        ASSERT_EQ(rename((dir / "F").c_str(), (dir / "G").c_str()), 0);
        // Room for the wake-up of the first step to be served alone.
        p.drain_for(50ms);
        ASSERT_EQ(rename((dir / "G").c_str(), (dir / "F").c_str()), 0);
        p.drain_for(quiet_time);
        dir.append("F", "three\n");
        if (notifications) {
            ASSERT_TRUE(p.wait_for_out("one\ntwo\nthree\n", wait_time)) << p.out() << p.err();
        }
        expect_stops_with(p, notifications ? "one\ntwo\nthree\n" : "one\ntwo\n", "");
    }
}

// More operands than the soft descriptor limit allows, below the hard limit: all are followed.
TEST(FollowMany, OperandsBeyondTheSoftDescriptorLimitAreAllFollowed) {
    constexpr int n = 3000;
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < n + 64)
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        std::vector<std::string> args = {"-f", "-q", "-n", "0", "-s", "0.05"};
        for (int i = 0; i < n; i++) {
            dir.write("f" + std::to_string(i), "x\n");
            args.push_back("f" + std::to_string(i));
        }
        vt::Run_options o = following(dir, with_notify_choice(args, notifications));
        o.open_files_soft_limit = 1024;
        vt::Process p(o);
        const std::string start = wait_until_following(p, dir, "f" + std::to_string(n - 1));
        ASSERT_NE(start, "") << p.err();
        dir.append("f0", "first\n");
        ASSERT_TRUE(p.wait_for_out(start + "first\n", wait_time)) << p.out() << p.err();
        expect_stops_with(p, start + "first\n", "");
    }
}

// Descriptors so few that the loop's own would take the last slot: a file that appears late is
// still opened, and copied.
TEST(FollowMany, ATightDescriptorLimitLeavesRoomForALateFile) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        vt::Temp_dir dir;
        dir.write("a", "a\n");
        vt::Run_options o =
            following(dir, with_notify_choice({"-s", "0.05", "--max-unchanged-stats=1000000", "-F",
                                               "a", "missing"},
                                              notifications));
        o.open_files_soft_limit = 5;
        o.open_files_hard_limit = 5;
        vt::Process p(o);
        const std::string err_start =
            "vorn: cannot open 'missing' for reading: No such file or directory\n";
        ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
        place_file(dir, "missing", "late\n");
        const std::string out = "==> a <==\na\n\n==> missing <==\nlate\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        dir.append("a", "more\n");
        ASSERT_TRUE(p.wait_for_out(out + "\n==> a <==\nmore\n", wait_time)) << p.out();
        expect_stops_with(p, out + "\n==> a <==\nmore\n",
                          err_start + "vorn: 'missing' has appeared;  following end of new file\n");
    }
}

struct Wait_failure_case {
    const char *what;
    std::string faults;
    const char *interval;
};

// A wait on notifications that fails falls back to the sleep, and to polling when it keeps
// failing; following goes on without a message.
TEST(FollowMany, AFailingWaitDoesNotEndTheRun) {
    const Wait_failure_case cases[] = {
        {"once", "ppoll,errno=ENOMEM", "0.05"},
        {"every time", "ppoll,times=0,errno=ENOMEM", "0.05"},
        {"every time, at a long interval after the first sleep", "ppoll,times=0,errno=EINVAL",
         "0.2"},
    };
    for (const Wait_failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        vt::Run_options o = following(dir, {"-f", "-s", c.interval, "F"});
        o.faults = c.faults;
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
        std::string expected = "a\n";
        for (const char *piece : {"b\n", "c\n", "d\n"}) {
            dir.append("F", piece);
            expected += piece;
            ASSERT_TRUE(p.wait_for_out(expected, wait_time)) << p.out() << p.err();
        }
        vt::Result r = p.stop();
        EXPECT_EQ(r.signal, 15);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
