// Following while watching a process: the run ends silently, with the status of the first
// output, once the process is gone and an iteration finds nothing more to copy.
#include <unistd.h>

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

struct Pid_case {
    const char *what;
    std::vector<std::string> more_operands;
    std::string out_start; // the first output
    std::string err;
    int status;
};

TEST(FollowPid, EndsAfterTheWatchedProcessIsGoneAndNothingIsLeftToCopy) {
    const Pid_case cases[] = {
        {"one file", {}, "a\n", "", 0},
        // The first output failed for one operand: that status is kept.
        {"one file missing",
         {"missing"},
         "==> F <==\na\n",
         "vorn: cannot open 'missing' for reading: No such file or directory\n",
         1},
    };
    for (const Pid_case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        dir.write("F", "a\n");
        Watched_process writer;
        ASSERT_GT(writer.pid, 0);
        std::vector<std::string> args = {"-f", "-s", "0.01", "--pid=" + std::to_string(writer.pid),
                                         "F"};
        args.insert(args.end(), c.more_operands.begin(), c.more_operands.end());
        vt::Process p(following(dir, args));
        ASSERT_TRUE(p.wait_for_out(c.out_start, wait_time)) << p.err();
        dir.append("F", "b\n");
        ASSERT_TRUE(p.wait_for_out(c.out_start + "b\n", wait_time)) << p.out();
        // What the writer leaves just before it goes is still copied.
        dir.append("F", "last\n");
        writer.finish();
        vt::Result r = p.wait(wait_time);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out_start + "b\nlast\n");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FollowPid, ProcessThatCannotBeSignalledCountsAsAlive) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    const pid_t gone = ended_pid();
    ASSERT_GT(gone, 0);
    vt::Run_options o = following_fast(dir, {"-f", "--pid=" + std::to_string(gone), "F"});
    o.faults = "kill,times=0,errno=EPERM";
    vt::Process p(o);
    ASSERT_TRUE(p.wait_for_out("a\n", wait_time)) << p.err();
    p.drain_for(quiet_time);
    dir.append("F", "b\n");
    ASSERT_TRUE(p.wait_for_out("a\nb\n", wait_time)) << p.err();
    vt::Result r = p.stop();
    EXPECT_EQ(r.signal, 15);
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_EQ(r.err, "");
}

TEST(FollowPid, ProcessAlreadyGoneEndsTheRunAfterTheFirstOutput) {
    vt::Temp_dir dir;
    dir.write("F", "a\n");
    const pid_t gone = ended_pid();
    ASSERT_GT(gone, 0);
    vt::Run_options base = following(dir, {});
    base.deadline = wait_time;
    vt::check_case(
        {.args = {"-f", "-s", "0.01", "--pid=" + std::to_string(gone), "F"}, .out = "a\n"}, base);
}

} // namespace
