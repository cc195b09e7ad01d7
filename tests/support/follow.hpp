// What the follow tests share: their deadlines, a vorn started in a temporary directory, an
// unprivileged user, files placed in one step, fault rules built from their parts, and a way to
// change files while vorn cannot look that always leaves it time to run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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
// never sees it half written or with the creation mode of the test. It is written first in the
// same directory under a name that starts with a dot, which no "*" matches.
inline void place_file(const Temp_dir &dir, const std::string &name, const std::string &data,
                       int mode = 0644) {
    const std::size_t base = name.rfind('/') + 1; // 0 without a slash
    std::string tmp = dir.write(name.substr(0, base) + ".placing-" + name.substr(base), data, mode);
    ASSERT_EQ(rename(tmp.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
}

// A descriptor for appending to name in dir, for a test that writes to the file while its
// permissions are taken away: an owner who is not root cannot open it then. -1 (and a failure)
// when it cannot be opened.
inline int open_for_appending(const Temp_dir &dir, const std::string &name) {
    const int fd = open((dir / name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    return fd;
}

// Writes all of data through fd, and closes it.
inline void write_and_close(int fd, const std::string &data) {
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()))
        << std::strerror(errno);
    close(fd);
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

// The number of the system call pid is blocked in, from /proc: -1 while it runs, and when it
// cannot be read.
inline long blocking_call(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    return in ? nr : -1;
}

// Whether pid is inside its wait between two polls, and so not in the middle of an iteration
// (between a status call and what it decided): blocked in it, or stopped there.
inline bool in_wait_between_polls(pid_t pid) {
    const long nr = blocking_call(pid);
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

// Continues a process that the test stopped, however the test leaves the scope: an assertion
// that fails while it is stopped must not leave it so.
struct Continue_at_exit {
    pid_t pid = -1;
    Continue_at_exit() = default;
    Continue_at_exit(const Continue_at_exit &) = delete;
    Continue_at_exit &operator=(const Continue_at_exit &) = delete;
    ~Continue_at_exit() { resume(); }
    void resume() {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = -1;
    }
};

// Runs change while vorn is stopped between two polls, so that vorn sees everything change at
// one instant; its output is collected meanwhile, so that it is never held up writing. The stop
// is sent only once vorn is seen blocked in its wait, and after each stop that caught it
// elsewhere the next look waits twice as long: a process continued and stopped again within a
// millisecond or so may get no time to run at all, and would never finish the pass it is in.
template <typename Change> void while_stopped(Process &p, Change change) {
    const pid_t pid = p.pid();
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    std::chrono::milliseconds pause = 1ms;
    Continue_at_exit stopped;
    for (;;) {
        while (process_state(pid) != 'S' || !in_wait_between_polls(pid)) {
            const char state = process_state(pid);
            ASSERT_TRUE(state != 'Z' && state != '?') << "vorn has ended: " << p.err();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "vorn never seen waiting between polls: " << whereabouts(pid);
            p.drain_for(1ms);
        }
        ASSERT_EQ(kill(pid, SIGSTOP), 0) << std::strerror(errno);
        stopped.pid = pid;
        while (process_state(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
            p.drain_for(1ms);
        ASSERT_EQ(process_state(pid), 'T') << whereabouts(pid);
        if (in_wait_between_polls(pid))
            break;
        stopped.resume();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "vorn never caught between polls: " << whereabouts(pid);
        p.drain_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())));
        pause *= 2;
    }
    change();
}

// Appends 300 lines to each of the files named (in dir), a thread per file, each line in two
// writes, first(name, i) and then rest(name), with a pause between them that is longer for each
// later file, so that the writers' pieces interleave. Adds what each file was given to
// written[k].
template <typename First, typename Rest>
void write_lines_in_two_pieces(const Temp_dir &dir, const std::vector<std::string> &names,
                               First first, Rest rest, std::vector<std::string> *written) {
    std::vector<std::thread> writers;
    for (std::size_t k = 0; k < names.size(); k++)
        writers.emplace_back([&, k] {
            const int fd = open((dir / names[k]).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (int i = 0; fd >= 0 && i < 300; i++) {
                const std::string head = first(names[k], i);
                const std::string end = rest(names[k]);
                if (write(fd, head.data(), head.size()) < 0)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(100 + 200 * k));
                if (write(fd, end.data(), end.size()) < 0)
                    break;
                (*written)[k] += head + end;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            close(fd);
        });
    for (std::thread &t : writers)
        t.join();
}

// What each of names got in labelled output (-H), in order: every line must start with one of
// names and a colon, and its text be whole(name, text), a line of that file neither cut nor mixed
// with another's; the output must end a line.
template <typename Whole>
std::vector<std::string> labelled_parts(const std::string &out,
                                        const std::vector<std::string> &names, Whole whole) {
    std::vector<std::string> of(names.size());
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "the output ends inside a line";
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::size_t nl = out.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? out.size() : nl + 1;
        const std::string line = out.substr(pos, end - pos);
        pos = end;
        const auto k = static_cast<std::size_t>(
            std::find_if(names.begin(), names.end(),
                         [&](const std::string &n) { return line.starts_with(n + ":"); }) -
            names.begin());
        if (k == names.size()) {
            ADD_FAILURE() << "no file's label: " << line;
            continue;
        }
        const std::string text = line.substr(names[k].size() + 1);
        EXPECT_TRUE(whole(names[k], text)) << "cut or mixed: " << line;
        of[k] += text;
    }
    return of;
}

} // namespace vt
