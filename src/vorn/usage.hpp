// The help text and the usage hint.
#pragma once

// Writes the help text on standard output for status 0, else the hint line on standard error,
// then ends the process with status. Never returns.
[[noreturn]] void usage(int status);
