// What the follow tests share: their deadlines, a vorn started in a temporary directory, fault
// rules, a watched process the test owns, and a way to change files while vorn cannot look.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace follow_test {

using namespace std::chrono_literals;

// For what must happen: generous, since the suite also runs in parallel under the sanitizers.
constexpr std::chrono::milliseconds wait_time = 20s;
// For what must not happen: how long to keep collecting before concluding that nothing came.
constexpr std::chrono::milliseconds quiet_time = 300ms;

constexpr uid_t nobody = 65534;

// vorn with these arguments, running in dir; a follow run ends when the test stops it, so its
// deadline is only a backstop.
inline vt::Run_options following(const vt::Temp_dir &dir, std::vector<std::string> args) {
    vt::Run_options o = vt::in_dir(dir, std::move(args));
    o.deadline = 60s;
    return o;
}

// Root may read whatever the permission bits say; an ordinary user running the tests already
// is unprivileged.
inline vt::Run_options unprivileged(vt::Run_options o) {
    if (geteuid() == 0) {
        o.uid = nobody;
        o.gid = nobody;
    }
    return o;
}

// One rule for the fault-injection library: the (after + 1)-th matching call fails, and the
// times - 1 after it (times 0: every later one). cmd is "" or an fcntl command such as "setfl".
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

// Puts a complete file under name in one step, so that vorn (perhaps running as another user)
// never sees it half written or with the creation mode of the test.
inline void place_file(const vt::Temp_dir &dir, const std::string &name, const std::string &data,
                       int mode = 0644) {
    std::string tmp = dir.write(".placing-" + name, data, mode);
    ASSERT_EQ(rename(tmp.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
}

inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold blanks and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return '?';
    return text[close + 2];
}

// Whether the stopped process was stopped inside its wait between two polls, and so not in
// the middle of an iteration (between a status call and what it decided). The wait is a sleep,
// or a poll when change notifications can end it early.
inline bool stopped_in_sleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    const long waits[] = {
        SYS_clock_nanosleep,
        SYS_nanosleep,
        SYS_ppoll,
        SYS_pselect6,
        SYS_epoll_pwait,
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

// A process of the test's own to be watched with --pid: it lives until finish, which also
// reaps it, so that it is really gone and not a zombie that kill(pid, 0) still finds.
struct Watched_process {
    pid_t pid = -1;
    int release_fd = -1;

    Watched_process() {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(fds[0]);
        release_fd = fds[1];
        if (pid < 0)
            ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
    Watched_process(const Watched_process &) = delete;
    Watched_process &operator=(const Watched_process &) = delete;
    ~Watched_process() { finish(); }

    void finish() {
        if (release_fd >= 0)
            close(release_fd);
        release_fd = -1;
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
    }
};

// The ID of a process that has ended and been reaped, so that nothing answers to it.
inline pid_t gone_pid() {
    Watched_process w;
    return w.pid;
}

} // namespace follow_test
