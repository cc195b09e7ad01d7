// Decimal text of an offset without allocation.
#pragma once

#include <sys/types.h>

// Enough for the digits of any off_t, a sign and the NUL.
constexpr int OFFTOSTR_BUFSIZE = 21;

// Writes the text into buf and returns a pointer to its first character (inside buf).
char *offtostr(off_t i, char *buf);
