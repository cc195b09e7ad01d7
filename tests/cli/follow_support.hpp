// The follow tests' names for the shared helpers, which live in tests/support/ under vt:
// follow.hpp (deadlines, following, unprivileged, place_file, while_stopped) and watched.hpp
// (Watched_process, ended_pid). Follow tests say `using namespace follow_test;` and get exactly
// these names, so that nothing else of vt can clash with their own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/watched.hpp"

namespace follow_test {

using namespace std::chrono_literals;

using vt::following;
using vt::nobody;
using vt::place_file;
using vt::process_state;
using vt::quiet_time;
using vt::stopped_in_sleep;
using vt::unprivileged;
using vt::wait_time;
using vt::Watched_process;
using vt::while_stopped;

inline pid_t gone_pid() {
    return vt::ended_pid();
}

// A rule in the fault library's notation, for tests written against this helper: the
// (after + 1)-th matching call fails, and the times - 1 after it (times 0: every later one);
// fd -1 selects no descriptor, cmd "" no fcntl command. New tests write the rule text itself.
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

} // namespace follow_test
