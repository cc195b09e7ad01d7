// Waiting for a child process with a deadline, so that no test can hang on one, and reaping
// it in every case, so that none is left behind.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>

namespace vt {

// Milliseconds left until deadline, for poll: 0 once it has passed, and at most 1000000.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// Waits until pid has ended or the deadline has passed. True when it ended: it is reaped and
// status holds its wait status (and usage, when given, its resource use). False when it is
// still running at the deadline.
bool reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int &status,
             rusage *usage = nullptr);

// Kills pid with SIGKILL and reaps it; status gets its wait status.
void kill_and_reap(pid_t pid, int &status, rusage *usage = nullptr);

// reap_by, and at the deadline kill_and_reap: the process is gone in either case. True when it
// ended by itself.
bool reap_or_kill(pid_t pid, std::chrono::steady_clock::time_point deadline, int &status,
                  rusage *usage = nullptr);

} // namespace vt
