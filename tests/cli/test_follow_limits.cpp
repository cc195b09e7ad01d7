// Following at the limits of the system: when descriptors run short a followed file is never
// dropped and a name that could not be opened is taken up once descriptors come free, at the
// cost of one failed open per poll however many names wait.
#include <sys/stat.h>
#include <unistd.h>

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
        std::vector<std::string> args = {"-F", "-q", "-s", "0.02"};
        for (const std::string &n : names) {
            dir.write(n, n + "\n");
            args.push_back(n);
        }
        vt::Run_options o = following(dir, with_notify_choice(args, notifications));
        o.open_files_soft_limit = 6;
        o.open_files_hard_limit = 6;
        vt::Process p(o);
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
