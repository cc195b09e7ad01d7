// The one diagnostic routine: every message of the program goes through it.
#pragma once

// Writes "program_name: message[: system text]\n" to standard error, flushing standard output
// first when descriptor 1 is open. With a status other than 0 it then calls exit(status).
// The format is passed already translated.
void error(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));
