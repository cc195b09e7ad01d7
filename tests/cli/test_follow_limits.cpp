// Following at the limits of the system: when descriptors run short a followed file is never
// dropped and a name that could not be opened is taken up once descriptors come free, at the
// cost of one failed open per poll however many names wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

using namespace vt;

namespace {

std::vector<std::string> with_notify_choice(std::vector<std::string> args, bool notifications) {
    if (!notifications)
        args.insert(args.begin(), "---disable-inotify");
    return args;
}

const char *notify_label(bool notifications) {
    return notifications ? "notifications" : "---disable-inotify";
}

// vorn with args on the files names, each holding its name and suffix on a line, under a
// descriptor limit.
vt::Run_options under_limit(const vt::Temp_dir &dir, std::vector<std::string> args,
                            const std::vector<std::string> &names, const std::string &suffix,
                            bool notifications, unsigned long limit) {
    for (const std::string &name : names) {
        dir.write(name, name + suffix + "\n");
        args.push_back(name);
    }
    vt::Run_options o = following(dir, with_notify_choice(args, notifications));
    o.open_files_soft_limit = limit;
    o.open_files_hard_limit = limit;
    return o;
}

struct Shortage_case {
    const char *what;
    const char *errno_name;
    // What happens to the name meanwhile: nothing, or the file is renamed away and a new one
    // takes the name.
    bool rotate;
};

// Every look-up of F after the first output finds no descriptor: the open file stays followed,
// without a message, and so does a file renamed away while its name cannot be looked up.
TEST(FollowLimits, ALookUpWithoutADescriptorKeepsTheFileFollowed) {
    const Shortage_case cases[] = {
        {"the process's limit", "EMFILE", false},
        {"the system's limit", "ENFILE", false},
        {"the process's limit, the name rotated", "EMFILE", true},
    };
    for (const Shortage_case &c : cases) {
        for (bool notifications : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + ", " + notify_label(notifications));
            vt::Temp_dir dir;
            dir.write("F", "a\n");
            vt::Run_options o = following_fast(
                dir, with_notify_choice({"-F", "--max-unchanged-stats=0", "F"}, notifications));
            o.faults = fault("open", -1, c.errno_name, 1, 0) + ",path=F";
            vt::Process p(o);
            ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
            std::string written = "F";
            if (c.rotate) {
                ASSERT_EQ(rename((dir / "F").c_str(), (dir / "F.1").c_str()), 0);
                dir.write("F", "new\n");
                written = "F.1";
            }
            dir.append(written, "b\n");
            ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.out() << p.err();
            // Many look-ups have failed by now; the file is still followed.
            const vt::Result r = expect_stops_with(p, "a\nb\n", "");
            bool looked_up = false;
            for (const vt::Fault_count &f : r.faults)
                looked_up |= f.failed > 0;
            EXPECT_TRUE(looked_up) << "no look-up was made";
        }
    }
}

// Operands beyond the descriptor limit get the usual message at start; once a followed name
// gives its descriptor back, they are taken up.
TEST(FollowLimits, OperandsBeyondTheLimitAreTakenUpWhenDescriptorsComeFree) {
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notify_label(notifications));
        vt::Temp_dir dir;
        // Descriptors 0 to 2 and three files fill a limit of 6.
        std::vector<std::string> names = {"a", "b", "c", "d", "e"};
        vt::Process p(under_limit(dir, {"-F", "-q", "-s", "0.02"}, names, "", notifications, 6));
        const std::string err_start = "vorn: cannot open 'd' for reading: Too many open files\n"
                                      "vorn: cannot open 'e' for reading: Too many open files\n";
        ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
        ASSERT_TRUE(p.wait_for_out("a\nb\nc\n", wait_time)) << p.out();
        // Nothing changes while no descriptor comes free.
        p.drain_for(quiet_time);
        EXPECT_EQ(p.err(), err_start);
        // Two names go away; their descriptors go to the names that waited.
        ASSERT_EQ(unlink((dir / "a").c_str()), 0);
        ASSERT_EQ(unlink((dir / "b").c_str()), 0);
        const std::string out = "a\nb\nc\nd\ne\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        dir.append("e", "more\n");
        ASSERT_TRUE(p.wait_for_out(out + "more\n", wait_time)) << p.out() << p.err();
        const vt::Result r = p.stop();
        EXPECT_EQ(r.out, out + "more\n");
        for (const char *line :
             {"vorn: 'a' has become inaccessible: No such file or directory\n",
              "vorn: 'b' has become inaccessible: No such file or directory\n",
              "vorn: 'd' has become accessible\n", "vorn: 'e' has become accessible\n"})
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        EXPECT_EQ(r.err.find("Too many open files", err_start.size()), std::string::npos) << r.err;
    }
}

// Many names that cannot be opened cost one failed open per poll, not one each: the opens are
// counted against the polls, which the status calls of the one open file count.
TEST(FollowLimits, NamesWithoutDescriptorsCostOneOpenPerPoll) {
    constexpr int n_waiting = 100;
    vt::Temp_dir dir;
    dir.write("a", "a\n");
    std::vector<std::string> args = {
        "---disable-inotify", "-F", "-q", "-n", "0", "-s", "0.01", "a"};
    for (int i = 0; i < n_waiting; i++) {
        dir.write("w" + std::to_string(i), "w\n");
        args.push_back("w" + std::to_string(i));
    }
    vt::Run_options o = following(dir, args);
    // The first output opens a; every later open finds no descriptor. The fstat rule never
    // fails: it counts the polls of a, descriptor 3.
    o.faults = fault("open", -1, "EMFILE", 1, 0) + ";" + fault("fstat", 3, "EIO", 1000000000);
    vt::Process p(o);
    std::string err_start;
    for (int i = 0; i < n_waiting; i++)
        err_start +=
            "vorn: cannot open 'w" + std::to_string(i) + "' for reading: Too many open files\n";
    ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
    // Some polls, of which each would try every waiting name without the shortage noted.
    dir.append("a", "x\n");
    ASSERT_TRUE(p.wait_for_out("x\n", wait_time)) << p.err();
    p.drain_for(quiet_time);
    const vt::Result r = expect_stops_with(p, "x\n", err_start);
    ASSERT_EQ(r.faults.size(), 2U);
    const unsigned long opens = r.faults[0].matched - 1 - n_waiting;
    const unsigned long polls = r.faults[1].matched;
    EXPECT_GT(polls, 3U);
    EXPECT_LE(opens, polls + 1) << "opens " << opens << ", polls " << polls;
}

// Twenty names rotated at once under a limit of 32 descriptors, which leaves room for only a few
// of the old files kept open while the logger still writes to them: the names that find no
// descriptor stay with their old files until one comes free, so that every line shows, every
// rotation is "has been replaced", and no file is reported inaccessible.
TEST(FollowLimits, ManyNamesRotatedAtOnceWithFewDescriptorsLoseNothing) {
    constexpr int n = 20;
    for (bool notifications : {true, false}) {
        SCOPED_TRACE(notify_label(notifications));
        vt::Temp_dir dir;
        std::vector<std::string> names;
        for (int i = 0; i < n; i++)
            names.push_back("n" + std::to_string(i));
        vt::Process p(
            under_limit(dir, {"-F", "-q", "-s", "0.05"}, names, " start", notifications, 32));
        std::vector<int> logs;
        std::vector<std::string> lines;
        for (int i = 0; i < n; i++)
            lines.push_back("n" + std::to_string(i) + " start\n");
        auto all_shown = [&] {
            for (const std::string &line : lines)
                if (p.out().find(line) == std::string::npos)
                    return false;
            return true;
        };
        auto wait_all = [&] {
            const auto deadline = std::chrono::steady_clock::now() + wait_time;
            while (!all_shown() && std::chrono::steady_clock::now() < deadline)
                p.drain_for(10ms);
            return all_shown();
        };
        ASSERT_TRUE(wait_all()) << p.out() << p.err();
        // The logger holds each log open, and goes on writing to it after the rotation.
        for (int i = 0; i < n; i++) {
            const int fd =
                open((dir / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            logs.push_back(fd);
        }
        std::string err;
        for (int i = 0; i < n; i++) {
            const std::string name = "n" + std::to_string(i);
            ASSERT_EQ(rename((dir / name).c_str(), (dir / (name + ".1")).c_str()), 0);
            place_file(dir, name, name + " new\n");
            lines.push_back(name + " new\n");
            err += "vorn: '" + name + "' has been replaced;  following end of new file\n";
        }
        for (int i = 0; i < n; i++) {
            const std::string line = "n" + std::to_string(i) + " lingering\n";
            ASSERT_EQ(write(logs[static_cast<std::size_t>(i)], line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
            close(logs[static_cast<std::size_t>(i)]);
            lines.push_back(line);
        }
        ASSERT_TRUE(wait_all()) << p.out() << p.err();
        const auto deadline = std::chrono::steady_clock::now() + wait_time;
        while (p.err().size() < err.size() && std::chrono::steady_clock::now() < deadline)
            p.drain_for(10ms);
        p.drain_for(quiet_time);
        const vt::Result r = p.stop();
        EXPECT_EQ(r.err.size(), err.size()) << r.err;
        for (int i = 0; i < n; i++) {
            const std::string m = "vorn: 'n" + std::to_string(i) +
                                  "' has been replaced;  following end of new file\n";
            EXPECT_NE(r.err.find(m), std::string::npos) << m << r.err;
        }
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3 * n) << r.out;
    }
}

// With descriptors so few that a late file can only be opened in place of the notifications,
// they are given up for it, tried again at each poll, and taken up again once a descriptor comes
// free: then the tries, which a rule that never fails counts, stop.
TEST(FollowLimits, NotificationsGivenUpForAFileAreTakenUpAgain) {
    vt::Temp_dir dir;
    dir.write("a", "a\n");
    vt::Run_options o =
        following(dir, {"-F", "-s", "0.02", "--max-unchanged-stats=2", "a", "missing"});
    // Descriptors 0 to 2, a, and the instance.
    o.open_files_soft_limit = 5;
    o.open_files_hard_limit = 5;
    o.faults = "inotify_init1,after=1000000000";
    vt::Process p(o);
    const std::string err_start =
        "vorn: cannot open 'missing' for reading: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err_start, wait_time)) << p.err();
    place_file(dir, "missing", "late\n");
    const std::string out = "==> a <==\na\n\n==> missing <==\nlate\n";
    ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
    auto tries_go_on = [&] {
        const unsigned long before = p.faults().at(0).matched;
        p.drain_for(200ms);
        return p.faults().at(0).matched > before;
    };
    EXPECT_TRUE(tries_go_on()) << "notifications were not given up";
    ASSERT_EQ(unlink((dir / "missing").c_str()), 0);
    const std::string err = err_start +
                            "vorn: 'missing' has appeared;  following end of new file\n"
                            "vorn: 'missing' has become inaccessible: No such file or directory\n";
    ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
    p.drain_for(100ms);
    EXPECT_FALSE(tries_go_on()) << "notifications not taken up again";
    dir.append("a", "more\n");
    ASSERT_TRUE(p.wait_for_out(out + "\n==> a <==\nmore\n", wait_time)) << p.out();
    expect_stops_with(p, out + "\n==> a <==\nmore\n", err);
}

struct Watch_limit_case {
    const char *what;
    std::vector<std::string> args; // the operands are added
    std::string faults;
    std::string err;
};

// When the user's watches run out, vorn says so once and polls the files left without them;
// nothing is lost. Out of kernel memory it polls them silently, as when notices cannot be had.
TEST(FollowLimits, WatchesRunningOutAreToldOnceAndTheRestPolled) {
    const std::string notice =
        "vorn: no more watches (fs.inotify.max_user_watches); polling the rest\n";
    const Watch_limit_case cases[] = {
        {"by descriptor", {"-f"}, fault("inotify_add_watch", -1, "ENOSPC", 2, 0), notice},
        {"by name, the names looked up again",
         {"-F", "--max-unchanged-stats=0"},
         fault("inotify_add_watch", -1, "ENOSPC", 2, 0),
         notice},
        {"out of kernel memory", {"-f"}, fault("inotify_add_watch", -1, "ENOMEM", 2, 0), ""},
    };
    for (const Watch_limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-s", "0.05"});
        for (const char *name : {"a", "b", "c", "d", "e"}) {
            dir.write(name, "");
            args.push_back(name);
        }
        vt::Run_options o = following(dir, args);
        o.faults = c.faults;
        vt::Process p(o);
        std::string out;
        for (const char *name : {"e", "a", "d"}) {
            const std::string line = std::string(name) + " line\n";
            dir.append(name, line);
            out += line;
            ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        }
        expect_stops_with(p, out, c.err);
    }
}

} // namespace
