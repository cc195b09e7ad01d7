// Reaping children with a deadline: a process descriptor tells when the child ends, so that no
// time is lost polling; on a kernel without them the child is looked at every 2 ms.
#include "tests/support/reap.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vt {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The cast drops fractions, so with 0.9 ms left this already returns 0 and reap_by stops
    // waiting.
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

bool reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int &status,
             rusage *usage) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, usage);
        // wait4 gives 0 while the child runs. An error such as ECHILD also counts as ended, with
        // status left unwritten, since retrying could not succeed.
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        const int left = remaining_ms(deadline);
        if (left == 0)
            break;
        if (pidfd >= 0) {
            pollfd p = {pidfd, POLLIN, 0};
            // The result is ignored: after a timeout, a signal or the child's end, the next wait4
            // decides.
            poll(&p, 1, left);
        } else {
            struct timespec ts = {0, 2000000};
            nanosleep(&ts, nullptr);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return ended;
}

void kill_and_reap(pid_t pid, int &status, rusage *usage) {
    kill(pid, SIGKILL);
    // This wait has no deadline and relies on SIGKILL being impossible to catch; a signal arriving
    // meanwhile must not leave a zombie.
    while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
    }
}

bool reap_or_kill(pid_t pid, std::chrono::steady_clock::time_point deadline, int &status,
                  rusage *usage) {
    if (reap_by(pid, deadline, status, usage))
        return true;
    // A child ending just before the kill stays a zombie, so its pid cannot have been reused;
    // status then shows its own ending, though false is returned.
    kill_and_reap(pid, status, usage);
    return false;
}

} // namespace vt
