// What the follow tests share: their deadlines, a vorn started in a temporary directory, an
// unprivileged user, files placed in one step, fault rules built from their parts, and a way to
// change files while vorn cannot look.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {

using namespace std::chrono_literals;

// For what must happen: generous, since the suite also runs in parallel under the sanitizers.
constexpr std::chrono::milliseconds wait_time = 20s;
// For what must not happen: how long to keep collecting before concluding that nothing came.
constexpr std::chrono::milliseconds quiet_time = 300ms;

constexpr uid_t nobody = 65534;

// vorn with these arguments, running in dir; a follow run ends when the test stops it, so its
// deadline is only a backstop.
inline Run_options following(const Temp_dir &dir, std::vector<std::string> args) {
    Run_options o = in_dir(dir, std::move(args));
    o.deadline = 60s;
    return o;
}

// following with a poll every 0.01 s, so that a change shows soon: "-s 0.01" goes after the
// first argument, the follow option.
inline Run_options following_fast(const Temp_dir &dir, std::vector<std::string> args) {
    args.insert(args.begin() + (args.empty() ? 0 : 1), {"-s", "0.01"});
    return following(dir, std::move(args));
}

// The usual end of a follow test: stops p and expects exactly out and err. Returns what the
// run did, for further checks; a failure names the caller's line.
inline Result expect_stops_with(Process &p, const std::string &out, const std::string &err,
                                std::source_location where = std::source_location::current()) {
    const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()),
                                       "stopped here");
    Result r = p.stop();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    return r;
}

// Root may read whatever the permission bits say; an ordinary user running the tests already
// is unprivileged. The runner gives the other user a copy of the binary it can reach.
inline Run_options unprivileged(Run_options o) {
    if (geteuid() == 0) {
        o.uid = nobody;
        o.gid = nobody;
    }
    return o;
}

// Puts a complete file under name in one step, so that vorn (perhaps running as another user)
// never sees it half written or with the creation mode of the test.
inline void place_file(const Temp_dir &dir, const std::string &name, const std::string &data,
                       int mode = 0644) {
    std::string tmp = dir.write(".placing-" + name, data, mode);
    ASSERT_EQ(rename(tmp.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
}

// A rule in the fault library's notation: the (after + 1)-th matching call fails, and the
// times - 1 after it (times 0: every later one); fd -1 selects no descriptor, cmd "" no fcntl
// command.
inline std::string fault(const std::string &call, int fd, const std::string &err,
                         unsigned after = 0, unsigned times = 1, const std::string &cmd = "") {
    std::string r = call;
    if (fd >= 0)
        r += ",fd=" + std::to_string(fd);
    if (!cmd.empty())
        r += ",cmd=" + cmd;
    r += ",after=" + std::to_string(after) + ",times=" + std::to_string(times) + ",errno=" + err;
    return r;
}

// The state letter of pid in /proc (R, S, T, Z...), '?' when it cannot be read.
inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold blanks and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return '?';
    return text[close + 2];
}

// Whether the stopped process was stopped inside its sleep between two polls, and so not in
// the middle of an iteration (between a status call and what it decided).
inline bool stopped_in_sleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    // The wait is a sleep, or a poll when change notifications can end it early; a wait that an
    // earlier stop interrupted goes on as the kernel's restart of it.
    const long waits[] = {
        SYS_clock_nanosleep,
        SYS_nanosleep,
        SYS_ppoll,
        SYS_pselect6,
        SYS_epoll_pwait,
        SYS_restart_syscall,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
    };
    for (long wait : waits)
        if (nr == wait)
            return true;
    return false;
}

// Runs change while vorn is stopped between two polls, so that vorn sees everything change at
// one instant.
template <typename Change> void while_stopped(pid_t pid, Change change) {
    auto deadline = std::chrono::steady_clock::now() + wait_time;
    for (;;) {
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        while (process_state(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(process_state(pid), 'T');
        if (stopped_in_sleep(pid))
            break;
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never caught between polls";
        std::this_thread::sleep_for(1ms);
    }
    change();
    ASSERT_EQ(kill(pid, SIGCONT), 0);
}

} // namespace vt
