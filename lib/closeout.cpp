// The exit handler: output that could not be delivered makes the run fail, whatever status it
// was ending with.
#include "lib/closeout.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/close-stream.hpp"
#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"

void close_stdout()
{
    if (close_stream(stdout) != 0) {
        error(0, errno, "%s", _("write error"));
        _exit(exit_failure);
    }
    // Nowhere is left to report a failure of standard error itself.
    if (close_stream(stderr) != 0)
        _exit(exit_failure);
}
