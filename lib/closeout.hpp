// The exit handler that turns undelivered standard output into "write error" and status 1.
#pragma once

// Closes standard output and standard error; registered with atexit at start-up.
void close_stdout();
