// The exit handler that turns undelivered standard output into "write error" and status 1, and
// the report of output lost during the run, which that handler then does not repeat.
#pragma once

// Closes standard output and standard error; registered with atexit at start-up.
void close_stdout();

// Reports output that could not be delivered ("write error" with the system's text for errnum)
// and ends the run with status 1. The exit handler still closes standard output, but does not
// report the same loss a second time.
[[noreturn]] void write_error(int errnum);
