// The forked-child runner for unit tests of code that ends the process.
#include "tests/support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tests/support/reap.hpp"

namespace vt {

namespace {

// Runs a function in a forked child and gathers its output and how it ended. run_in_child polls
// two pipes and has drain append one chunk per ready pipe, until both reach end of file or the
// deadline passes; then it reaps the child and decodes the wait status. An interrupted read leaves
// the pipe open, to be polled again.
void drain(int fd, std::string &into, bool &open) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

} // namespace

void mark_exit_handler() {
    std::fputs("exit handler ran\n", stderr);
}

Child_result run_in_child(const std::function<void()> &body, std::chrono::milliseconds deadline) {
    Child_result result;
    int out_pipe[2];
    int err_pipe[2];
    // A failed set-up returns the defaults: status -1, signal 0, not timed out.
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }

    // What the test process still buffers would otherwise come out a second time in the child.
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        body();
        std::exit(0);
    }
    // While the parent held a write end, read would never report end of file and the loop would
    // last until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        // Recomputed each round, so neither output nor interruptions extend the deadline; under
        // one millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors; a finished pipe left in the array would report a
        // hang-up at once each round and spin the loop.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            kill(pid, SIGKILL);
            break;
        }
        // Tests any event, since a hang-up can come without POLLIN and drain must still see the
        // end of file.
        if (fds[0].revents != 0)
            drain(out_pipe[0], result.out, out_open);
        if (fds[1].revents != 0)
            drain(err_pipe[0], result.err, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);

    // A child may close both pipes long before it ends.
    int status = 0;
    // Shares the deadline used for reading, so reaping gets only the time that is left.
    if (!reap_or_kill(pid, end, status))
        result.timed_out = true;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace vt
