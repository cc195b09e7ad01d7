// Processes of the test's own for --pid: one that lives until the test lets it go, and the ID
// of one that has ended.
#pragma once

#include <sys/types.h>

namespace vt {

// A process to be watched with --pid: it lives until finish, which also reaps it, so that it
// is really gone and not a zombie that kill(pid, 0) still finds.
struct Watched_process {
    pid_t pid = -1;
    int release_fd = -1;

    Watched_process();
    Watched_process(const Watched_process &) = delete;
    Watched_process &operator=(const Watched_process &) = delete;
    ~Watched_process() { finish(); }

    void finish();
};

// The ID of a process that has ended and been reaped, so that nothing answers to it.
pid_t ended_pid();

} // namespace vt
