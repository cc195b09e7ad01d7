// The program name that prefixes every diagnostic.
#pragma once

// Argument zero as given, with only a "/.libs/" directory and an "lt-" prefix behind it removed.
// Points into the argument vector; null until set_program_name runs.
extern const char *program_name;

// Sets program_name. Aborts with a message when argv0 is null.
void set_program_name(const char *argv0);
