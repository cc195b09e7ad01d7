#include "lib/xalloc-die.hpp"

#include <cstdlib>

#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"

void xalloc_die() {
    error(exit_failure, 0, "%s", _("memory exhausted"));
    // error returns only for status 0; exit_failure is never 0, but keep the promise regardless.
    std::abort();
}
