// Watched processes: a child that waits on a pipe and ends when the test closes it.
#include "tests/support/watched.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/io.hpp"

namespace vt {

Watched_process::Watched_process() {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << errno_text("pipe");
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
        ADD_FAILURE() << errno_text("fork");
}

void Watched_process::finish() {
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

pid_t ended_pid() {
    Watched_process w;
    return w.pid;
}

} // namespace vt
