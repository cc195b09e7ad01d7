/*
 * Supplies the status write_error and close_stdout end the process with.
 */
#include "lib/exitfail.hpp"

#include <cstdlib>

int exit_failure = EXIT_FAILURE;
