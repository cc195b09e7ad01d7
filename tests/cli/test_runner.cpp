// Self-tests of the process runner and the fault-injection library, run against vorn itself:
// `vorn -c +1` copies its input unchanged, which makes every kind of input and output visible.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_helpers.hpp"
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

TEST(Runner, StandardInputKinds) {
    Temp_dir dir;
    std::string path = dir.write("input", "0123456789\nabc\n");
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 100)
        big[i] = '\n';
    Stdin terminal = Stdin::tty();
    terminal.data = "typed\nat a terminal\n";
    struct Row {
        const char *what;
        Stdin in;
        std::string out;
        int status;
    } rows[] = {
        {"null device", Stdin{}, "", 0},
        {"bytes", Stdin::from_bytes("some bytes\n"), "some bytes\n", 0},
        // Far more than a pipe holds: feeding and reading go on together.
        {"large bytes", Stdin::from_bytes(big), big, 0},
        {"file", Stdin::from_file(path), "0123456789\nabc\n", 0},
        {"file at an offset", Stdin::from_file(path, 5), "56789\nabc\n", 0},
        {"terminal", terminal, "typed\nat a terminal\n", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Result r = run(copy_stdin(row.in));
        EXPECT_EQ(r.out.size(), row.out.size());
        EXPECT_TRUE(r.out == row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, row.status);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(Runner, ClosedStandardInputIsReallyClosed) {
    Result r = run(copy_stdin(Stdin::closed_fd()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: cannot fstat 'standard input': Bad file descriptor\n"
                     "vorn: -: Bad file descriptor\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Runner, TerminalInputWithoutFinalNewline) {
    Run_options o = copy_stdin(Stdin::tty());
    o.in.data = "no newline";
    Result r = run(o);
    EXPECT_EQ(r.out, "no newline");
    EXPECT_EQ(r.status, 0);
}

TEST(Runner, StandardOutputKinds) {
    Temp_dir dir;
    {
        SCOPED_TRACE("file");
        Run_options o = copy_stdin(Stdin::from_bytes("to a file\n"));
        o.out = Stdout::to_file(dir / "out");
        Result r = run(o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("out"), "to a file\n");
        EXPECT_EQ(r.status, 0);
    }
    struct Row {
        const char *what;
        Stdout out;
        bool ignore_sigpipe;
        std::string err;
        int status;
        int signal;
    } rows[] = {
        {"full device", Stdout::dev_full(), false, "vorn: write error: No space left on device\n",
         1, 0},
        {"closed", Stdout::closed_fd(), false, "vorn: write error: Bad file descriptor\n", 1, 0},
        {"no reader", Stdout::no_reader(), false, "", -1, SIGPIPE},
        {"no reader, SIGPIPE ignored", Stdout::no_reader(), true,
         "vorn: write error: Broken pipe\n", 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Run_options o = copy_stdin(Stdin::from_bytes("data\n"));
        o.out = row.out;
        o.ignore_sigpipe = row.ignore_sigpipe;
        Result r = run(o);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.signal, row.signal);
    }
}

TEST(Runner, StandardErrorCanShareStandardOutput) {
    Temp_dir dir;
    dir.write("a", "A\n");
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "file" : "pipe");
        Run_options o = in_dir(dir, {"a", "missing"});
        o.stderr_to_stdout = true;
        if (to_file)
            o.out = Stdout::to_file(dir / "both");
        Result r = run(o);
        std::string both = to_file ? dir.read("both") : r.out;
        EXPECT_EQ(both, "==> a <==\nA\n"
                        "vorn: cannot open 'missing' for reading: No such file or directory\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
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

TEST(Runner, WorkingDirectoryAndUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the user needs root";
    Temp_dir dir;
    dir.write("secret", "hidden\n", 0600);
    dir.write("open", "visible\n", 0644);
    Run_options o = in_dir(dir, {"open", "secret"});
    Result as_root = run(o);
    EXPECT_EQ(as_root.out, "==> open <==\nvisible\n\n==> secret <==\nhidden\n");
    EXPECT_EQ(as_root.status, 0);

    o.uid = 65534;
    Result as_nobody = run(o);
    EXPECT_EQ(as_nobody.out, "==> open <==\nvisible\n");
    EXPECT_EQ(as_nobody.err, "vorn: cannot open 'secret' for reading: Permission denied\n");
    EXPECT_EQ(as_nobody.status, 1);
}

// The fault rule fails the close of descriptor 3: it only fires if vorn's first file got that
// descriptor, which it does only if nothing of the test process leaked into the child.
TEST(Runner, NoDescriptorLeaksIntoTheChild) {
    Temp_dir dir;
    dir.write("f", "data\n");
    int leaked[3];
    for (int &fd : leaked)
        fd = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    Run_options o = in_dir(dir, {"f"});
    o.faults = "close,fd=3";
    Result r = run(o);
    for (int fd : leaked)
        close(fd);
    EXPECT_EQ(r.out, "data\n");
    EXPECT_EQ(r.err, "vorn: error reading 'f': Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Runner, MalformedFaultRuleEndsTheRun) {
    struct Row {
        const char *rule;
        const char *err;
    } rows[] = {
        {"reed", "vorn_faults: unknown call: reed\n"},
        {"read,fd", "vorn_faults: expected key=value: read,fd\n"},
        {"read,fd=x", "vorn_faults: bad number: read,fd=x\n"},
        {"read,colour=red", "vorn_faults: unknown key: read,colour=red\n"},
        {"lseek,whence=middle", "vorn_faults: bad whence: lseek,whence=middle\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        Run_options o = copy_stdin(Stdin::from_bytes("x"));
        o.faults = row.rule;
        Result r = run(o);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out, "");
    }
}

// Both rules count every read of descriptor 0, the failed ones included: the second read is
// interrupted (and repeated by vorn), the fourth fails for good after blocks of 1024 and 2048
// bytes copied the data.
TEST(Runner, FaultRulesCountTheirOwnCalls) {
    Temp_dir dir;
    std::string data(3000, 'd');
    Run_options o = copy_stdin(Stdin::from_file(dir.write("in", data)));
    o.faults = "read,fd=0,after=1,errno=EINTR;read,fd=0,after=3,errno=EIO;read,fd=7";
    Result r = run(o);
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(r.err, "vorn: error reading 'standard input': Input/output error\n");
    EXPECT_EQ(r.status, 1);

    o.faults = "read,fd=0,times=0,errno=EACCES";
    r = run(o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: error reading 'standard input': Permission denied\n");
    EXPECT_EQ(r.status, 1);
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

} // namespace
} // namespace vt
