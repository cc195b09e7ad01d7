// Running a piece of test code in a forked child, for code that exits, aborts or rearranges the
// standard descriptors: its exit status or signal and the exact bytes it wrote are returned.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vt {

struct Child_result {
    int status = -1;        // exit status, or -1 when it did not exit
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timed_out = false; // killed at the deadline
    std::string out;        // what it wrote to descriptor 1
    std::string err;        // what it wrote to descriptor 2
};

// Forks; in the child, descriptors 1 and 2 are pipes read by the parent and body runs; when
// body returns the child ends with exit(0), so exit handlers run as at any ordinary end.
// The parent collects both pipes until they close, then reaps the child; a child still running
// at the deadline is killed.
Child_result run_in_child(const std::function<void()> &body,
                          std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));

// An exit handler for such a child: it writes "exit handler ran\n" to standard error, which
// shows that the process ended through exit, which runs the handlers, and not through _exit or
// abort, which skip them.
void mark_exit_handler();

} // namespace vt
