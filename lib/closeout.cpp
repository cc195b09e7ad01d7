// The exit handler: output that could not be delivered makes the run fail, whatever status it
// was ending with, and is reported once.
#include "lib/closeout.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/close-stream.hpp"
#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"

namespace {

// Set once a loss has been reported: the close at exit then sees the same failure again (the
// stream's error indicator, or the pending bytes that still cannot be written), which would
// only repeat the report.
bool loss_reported = false;

} // namespace

void write_error(int errnum) {
    error(0, errnum, "%s", _("write error"));
    loss_reported = true;
    std::exit(exit_failure);
}

void close_stdout() {
    if (close_stream(stdout) != 0 && !loss_reported) {
        error(0, errno, "%s", _("write error"));
        _exit(exit_failure);
    }
    // Nowhere is left to report a failure of standard error itself.
    if (close_stream(stderr) != 0)
        _exit(exit_failure);
}
