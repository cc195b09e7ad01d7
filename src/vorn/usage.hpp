// The help text and the usage hint.
#pragma once

// Status 0: the help text on standard output; any other: the hint line on standard error. Then
// exit(status).
[[noreturn]] void usage(int status);
