// Self-tests of the process runner and the fault-injection library, run against vorn itself:
// `vorn -c +1` copies its input unchanged, which makes every kind of input and output visible.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/child.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

Run_options copy_stdin(Stdin in) {
    Run_options o;
    o.args = {"-c+1"};
    o.in = std::move(in);
    return o;
}

const Run_options copying = copy_stdin({});

TEST(Runner, StandardInputKinds) {
    Temp_dir dir;
    std::string path = dir.write("input", "0123456789\nabc\n");
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 100)
        big[i] = '\n';
    Stdin terminal = Stdin::tty();
    terminal.data = "typed\nat a terminal\n";
    check_cases(
        {
            {.what = "null device", .in = Stdin{}},
            {.what = "bytes", .in = Stdin::from_bytes("some bytes\n"), .out = "some bytes\n"},
            // Far more than a pipe holds: feeding and reading go on together.
            {.what = "large bytes", .in = Stdin::from_bytes(big), .out = big},
            {.what = "file", .in = Stdin::from_file(path), .out = "0123456789\nabc\n"},
            {.what = "file at an offset", .in = Stdin::from_file(path, 5), .out = "56789\nabc\n"},
            {.what = "terminal", .in = terminal, .out = "typed\nat a terminal\n"},
        },
        copying);
}

TEST(Runner, ClosedStandardInputIsReallyClosed) {
    check_case({.in = Stdin::closed_fd(),
                .err = "vorn: cannot fstat 'standard input': Bad file descriptor\n"
                       "vorn: -: Bad file descriptor\n",
                .status = 1},
               copying);
}

TEST(Runner, TerminalInputWithoutFinalNewline) {
    Stdin terminal = Stdin::tty();
    terminal.data = "no newline";
    check_case({.in = terminal, .out = "no newline"}, copying);
}

TEST(Runner, StandardOutputKinds) {
    Temp_dir dir;
    check_cases(
        {
            {.what = "file", .out = "data\n", .to = Stdout::to_file(dir / "out")},
            {.what = "full device",
             .err = "vorn: write error: No space left on device\n",
             .status = 1,
             .to = Stdout::dev_full()},
            {.what = "closed",
             .err = "vorn: write error: Bad file descriptor\n",
             .status = 1,
             .to = Stdout::closed_fd()},
            {.what = "no reader", .status = -1, .to = Stdout::no_reader(), .signal = SIGPIPE},
            {.what = "no reader, SIGPIPE ignored",
             .err = "vorn: write error: Broken pipe\n",
             .status = 1,
             .to = Stdout::no_reader(),
             .ignore_sigpipe = true},
        },
        copy_stdin(Stdin::from_bytes("data\n")));
}

TEST(Runner, StandardErrorCanShareStandardOutput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    const std::string both =
        "==> a <==\nA\nvorn: cannot open 'missing' for reading: No such file or directory\n";
    check_cases(
        {
            {.what = "pipe",
             .args = {"a", "missing"},
             .out = both,
             .status = 1,
             .err_to_out = true},
            {.what = "file",
             .args = {"a", "missing"},
             .out = both,
             .status = 1,
             .to = Stdout::to_file(dir / "both"),
             .err_to_out = true},
        },
        in_dir(dir));
}

TEST(Runner, DeadlineKillsTheChild) {
    Temp_dir dir;
    dir.write("grows", "x\n");
    Run_options o = in_dir(dir, {"-f", "grows"});
    o.deadline = 300ms;
    Result r = run(o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.status, -1);
}

TEST(Runner, ArgumentZeroIsPassedAsGiven) {
    Run_options o;
    o.argv0 = "some/where/else";
    o.args = {"missing-file"};
    Result r = run(o);
    EXPECT_EQ(
        r.err,
        "some/where/else: cannot open 'missing-file' for reading: No such file or directory\n");
}

// POSIXLY_CORRECT stops option scanning at the first operand, which makes it visible.
TEST(Runner, EnvironmentIsCleanedAndThenApplied) {
    Temp_dir dir;
    dir.write("f", "1\n2\n");
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    Result cleaned = run(in_dir(dir, {"f", "-n", "1"}));
    unsetenv("POSIXLY_CORRECT");
    Run_options o = in_dir(dir, {"f", "-n", "1"});
    o.env = {"POSIXLY_CORRECT=1"};
    Result applied = run(o);

    EXPECT_EQ(cleaned.out, "2\n");
    EXPECT_EQ(cleaned.err, "");
    EXPECT_EQ(cleaned.status, 0);

    EXPECT_EQ(applied.out, "==> f <==\n1\n2\n");
    EXPECT_EQ(applied.err, "vorn: cannot open '-n' for reading: No such file or directory\n"
                           "vorn: cannot open '1' for reading: No such file or directory\n");
    EXPECT_EQ(applied.status, 1);

    o.env = {"POSIXLY_CORRECT=1", "POSIXLY_CORRECT"};
    EXPECT_EQ(run(o).out, "2\n");
}

// Without LC_ALL the locale would come from LANG, had it been passed on: its quotation marks
// would show.
TEST(Runner, InheritedLocaleVariablesAreDropped) {
    ASSERT_EQ(setenv("LANG", "C.UTF-8", 1), 0);
    ASSERT_EQ(setenv("LC_CTYPE", "C.UTF-8", 1), 0);
    Result r = run_vorn({"missing"}, {"LC_ALL"});
    unsetenv("LANG");
    unsetenv("LC_CTYPE");
    EXPECT_EQ(r.err, "vorn: cannot open 'missing' for reading: No such file or directory\n");
    r = run_vorn({"missing"}, {"LC_ALL", "LC_CTYPE=C.UTF-8"});
    EXPECT_EQ(r.err, "vorn: cannot open \u2018missing\u2019 for reading: No such file or "
                     "directory\n");
}

// The user runs a copy of the binary, and of the fault library, that it can reach even when the
// build tree lies in a directory only its owner may enter.
TEST(Runner, WorkingDirectoryAndUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the user needs root";
    Temp_dir dir;
    dir.write("secret", "hidden\n", 0600);
    dir.write("open", "visible\n", 0644);
    check_case(
        {.args = {"open", "secret"}, .out = "==> open <==\nvisible\n\n==> secret <==\nhidden\n"},
        in_dir(dir));

    Run_options as_nobody = in_dir(dir);
    as_nobody.uid = 65534;
    check_case({.args = {"open", "secret"},
                .out = "==> open <==\nvisible\n",
                .err = "vorn: cannot open 'secret' for reading: Permission denied\n",
                .status = 1},
               as_nobody);
    const Result r = check_case({.args = {"open"},
                                 .err = "vorn: cannot fstat 'open': Input/output error\n",
                                 .status = 1,
                                 .faults = "fstat,fd=3"},
                                as_nobody);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0].failed, 1u);
}

// The fault rule fails the close of descriptor 3: it only fires if vorn's first file got that
// descriptor, which it does only if nothing of the test process leaked into the child.
TEST(Runner, NoDescriptorLeaksIntoTheChild) {
    Temp_dir dir;
    dir.write("f", "data\n");
    int leaked[3];
    for (int &fd : leaked)
        fd = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    check_case({.args = {"f"},
                .out = "data\n",
                .err = "vorn: error reading 'f': Input/output error\n",
                .status = 1,
                .faults = "close,fd=3"},
               in_dir(dir));
    for (int fd : leaked)
        close(fd);
}

TEST(Runner, MalformedFaultRuleEndsTheRun) {
    check_cases(
        {
            {.err = "vorn_faults: unknown call: reed\n", .status = 125, .faults = "reed"},
            {.err = "vorn_faults: expected key=value: read,fd\n",
             .status = 125,
             .faults = "read,fd"},
            {.err = "vorn_faults: bad number: read,fd=x\n", .status = 125, .faults = "read,fd=x"},
            {.err = "vorn_faults: unknown key: read,colour=red\n",
             .status = 125,
             .faults = "read,colour=red"},
            {.err = "vorn_faults: bad whence: lseek,whence=middle\n",
             .status = 125,
             .faults = "lseek,whence=middle"},
            // A key that cannot select any call of this kind would make the rule a silent no-op.
            {.err = "vorn_faults: key does not apply to this call: open,fd=3\n",
             .status = 125,
             .faults = "open,fd=3"},
            {.err = "vorn_faults: key does not apply to this call: read,path=x\n",
             .status = 125,
             .faults = "read,path=x"},
            {.err = "vorn_faults: key does not apply to this call: read,whence=set\n",
             .status = 125,
             .faults = "read,whence=set"},
            {.err = "vorn_faults: key does not apply to this call: kill,fd=1\n",
             .status = 125,
             .faults = "kill,fd=1"},
        },
        copy_stdin(Stdin::from_bytes("x")));
}

// Both rules count every read of descriptor 0, the failed ones included: the second read is
// interrupted (and repeated by vorn), the fourth fails for good after reads of 1024 and 2048
// bytes copied the data.
// The report tells what each rule did; the rule on descriptor 7 met no call at all.
TEST(Runner, FaultRulesCountTheirOwnCalls) {
    Temp_dir dir;
    const std::string data(3000, 'd');
    const Run_options base = copy_stdin(Stdin::from_file(dir.write("in", data)));
    const std::string rules = "read,fd=0,after=1,errno=EINTR;read,fd=0,after=3,errno=EIO;read,fd=7";
    const Result r =
        check_case({.out = data,
                    .err = "vorn: error reading 'standard input': Input/output error\n",
                    .status = 1,
                    .faults = rules},
                   base);
    ASSERT_EQ(r.faults.size(), 3u);
    EXPECT_EQ(r.faults[0].rule, "read,fd=0,after=1,errno=EINTR");
    EXPECT_EQ(r.faults[0].failed, 1u);
    EXPECT_EQ(r.faults[0].matched, 4u);
    EXPECT_EQ(r.faults[1].failed, 1u);
    EXPECT_EQ(r.faults[1].matched, 4u);
    EXPECT_EQ(r.faults[2].rule, "read,fd=7");
    EXPECT_EQ(r.faults[2].failed, 0u);
    EXPECT_EQ(r.faults[2].matched, 0u);

    check_case({.err = "vorn: error reading 'standard input': Permission denied\n",
                .status = 1,
                .faults = "read,fd=0,times=0,errno=EACCES"},
               base);
}

// The report is written as the calls happen, so it is there however the run ends, also when it
// is killed.
TEST(Runner, FaultReportSurvivesAKill) {
    Temp_dir dir;
    dir.write("grows", "x\n");
    // The process watched is this one; the injected EPERM leaves it alive for vorn all the same.
    Run_options o = in_dir(dir, {"-f", "-s", "0.01", "--pid=" + std::to_string(getpid()), "grows"});
    o.faults = "kill,times=0,errno=EPERM;read,fd=9";
    o.deadline = 300ms;
    const Result r = run(o);
    EXPECT_TRUE(r.timed_out);
    ASSERT_EQ(r.faults.size(), 2u);
    EXPECT_GE(r.faults[0].failed, 1u);
    EXPECT_EQ(r.faults[1].matched, 0u);
}

struct Probe_call {
    std::string name;
    int fd = -1;
    std::string outcome;
};

// The probe's report: per call its name, its descriptor and "ok" or the error's name.
std::vector<Probe_call> probe(const Temp_dir &dir, const std::string &faults) {
    Run_options o = in_dir(dir);
    o.program = fault_probe();
    o.faults = faults;
    const Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Probe_call> calls;
    std::istringstream in(r.out);
    Probe_call c;
    while (in >> c.name >> c.fd >> c.outcome)
        calls.push_back(c);
    return calls;
}

// The families vorn does not call yet: each can be failed by its name, and where a descriptor
// selects it (the input descriptor of the copying calls), by that descriptor only.
TEST(Runner, FaultFamiliesBeyondVornsOwnCalls) {
    Temp_dir dir;
    const std::vector<Probe_call> plain = probe(dir, "");
    ASSERT_EQ(plain.size(), 10u);
    for (const Probe_call &c : plain)
        EXPECT_EQ(c.outcome, "ok") << c.name;
    auto outcome = [](const std::vector<Probe_call> &calls, const std::string &name) {
        for (const Probe_call &c : calls)
            if (c.name == name)
                return c.outcome;
        return std::string("missing");
    };
    for (const Probe_call &c : plain) {
        SCOPED_TRACE(c.name);
        const std::vector<Probe_call> failed = probe(dir, c.name + ",errno=EXDEV");
        for (const Probe_call &other : failed) {
            // Without an inotify descriptor, adding a watch fails as it would on any system.
            const bool follows = c.name == "inotify_init1" && other.name == "inotify_add_watch";
            EXPECT_EQ(other.outcome, other.name == c.name ? "EXDEV"
                                     : follows            ? "EBADF"
                                                          : "ok")
                << other.name;
        }
        if (c.fd < 0)
            continue;
        EXPECT_EQ(outcome(probe(dir, c.name + ",fd=" + std::to_string(c.fd)), c.name), "EIO");
        EXPECT_EQ(outcome(probe(dir, c.name + ",fd=" + std::to_string(c.fd + 50)), c.name), "ok");
    }
    EXPECT_EQ(outcome(probe(dir, "inotify_add_watch,path=in"), "inotify_add_watch"), "EIO");
    EXPECT_EQ(outcome(probe(dir, "inotify_add_watch,path=n"), "inotify_add_watch"), "ok");
}

TEST(RunnerProcess, FeedsAndCollectsWhileRunning) {
    Run_options o = copy_stdin(Stdin::open_pipe());
    Process p(o);
    p.write_stdin("first\n");
    p.write_stdin("second\n");
    p.close_stdin();
    Result r = p.wait(10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "first\nsecond\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RunnerProcess, StopAndTimeout) {
    Temp_dir dir;
    dir.write("log", "start\n");
    Run_options o = in_dir(dir, {"-f", "-s", "0.05", "log"});
    Process p(o);
    ASSERT_TRUE(p.wait_for_out("start\n", 10s));
    dir.append("log", "more\n");
    EXPECT_TRUE(p.wait_for_out("start\nmore\n", 10s));

    Result waited = p.wait(100ms);
    EXPECT_TRUE(waited.timed_out);
    EXPECT_EQ(waited.signal, SIGKILL);
    EXPECT_EQ(waited.out, "start\nmore\n");

    Process q(o);
    ASSERT_TRUE(q.wait_for_out("start\nmore\n", 10s));
    Result stopped = q.stop(SIGTERM);
    EXPECT_FALSE(stopped.timed_out);
    EXPECT_EQ(stopped.signal, SIGTERM);
    EXPECT_EQ(stopped.status, -1);
}

TEST(RunnerProcess, TerminalInput) {
    Run_options o = copy_stdin(Stdin::tty());
    Process p(o);
    p.write_stdin("one line\n");
    p.close_stdin();
    Result r = p.wait(10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "one line\n");
    EXPECT_EQ(r.status, 0);
}

// vorn is stopped inside its wait while the change runs, and runs again afterwards, also when
// the change fails on a fatal assertion.
TEST(RunnerProcess, ChangeBetweenPollsLeavesVornRunning) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing change" : "change");
        Temp_dir dir;
        dir.write("log", "start\n");
        Process p(following_fast(dir, {"-f", "log"}));
        ASSERT_TRUE(p.wait_for_out("start\n", wait_time)) << p.err();
        char state = '?';
        bool waiting = false;
        ::testing::TestPartResultArray failures;
        {
            const ::testing::ScopedFakeTestPartResultReporter catcher(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            while_stopped(p, [&] {
                state = process_state(p.pid());
                waiting = in_wait_between_polls(p.pid());
                dir.append("log", "more\n");
                ASSERT_FALSE(fails) << "failing on purpose";
            });
        }
        EXPECT_EQ(state, 'T');
        EXPECT_TRUE(waiting);
        ASSERT_EQ(failures.size(), fails ? 1 : 0);
        if (fails) {
            EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
        }
        EXPECT_TRUE(p.wait_for_out("start\nmore\n", wait_time)) << p.out() << whereabouts(p.pid());
    }
}

// Stops p and waits until the stop has taken effect.
void stop_now(Process &p) {
    ASSERT_EQ(kill(p.pid(), SIGSTOP), 0);
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    while (process_state(p.pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
        p.drain_for(1ms);
    ASSERT_EQ(process_state(p.pid()), 'T') << whereabouts(p.pid());
}

// What a fatal failure and a test near its time limit do to the processes still running.
TEST(RunnerProcess, StoppedProcessesAreContinuedOrKilled) {
    Temp_dir dir;
    dir.write("log", "start\n");
    Process a(following_fast(dir, {"-f", "log"}));
    Process b(following_fast(dir, {"-f", "log"}));
    for (Process *p : {&a, &b}) {
        ASSERT_TRUE(p->wait_for_out("start\n", wait_time)) << p->err();
        stop_now(*p);
    }
    dir.append("log", "more\n");
    continue_processes();
    for (Process *p : {&a, &b})
        EXPECT_TRUE(p->wait_for_out("start\nmore\n", wait_time)) << whereabouts(p->pid());

    stop_now(a);
    const std::string report = kill_processes();
    EXPECT_NE(report.find("process " + std::to_string(a.pid()) + ": state T"), std::string::npos)
        << report;
    EXPECT_NE(report.find("process " + std::to_string(b.pid()) + ": state "), std::string::npos)
        << report;
    for (Process *p : {&a, &b})
        EXPECT_EQ(p->wait(wait_time).signal, SIGKILL);
    EXPECT_EQ(kill_processes(), "");
}

// A test process that ends without its destructors, as one killed at its time limit does,
// takes its processes with it, even stopped ones.
TEST(RunnerProcess, ChildrenEndWithTheTestProcess) {
    Temp_dir dir;
    dir.write("log", "start\n");
    const Child_result r = run_in_child([&] {
        Process p(following_fast(dir, {"-f", "log"}));
        if (!p.wait_for_out("start\n", wait_time))
            std::_Exit(1);
        stop_now(p);
        if (process_state(p.pid()) != 'T')
            std::_Exit(1);
        std::printf("%d\n", static_cast<int>(p.pid()));
        std::fflush(stdout);
        std::_Exit(0);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t pid = static_cast<pid_t>(std::atoi(r.out.c_str()));
    ASSERT_GT(pid, 0) << r.out;
    // Once killed it is gone, or a zombie until the process that inherited it reaps it.
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    char state = process_state(pid);
    while (state != '?' && state != 'Z' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        state = process_state(pid);
    }
    EXPECT_TRUE(state == '?' || state == 'Z') << "process " << pid << ": " << whereabouts(pid);
}

} // namespace
} // namespace vt
