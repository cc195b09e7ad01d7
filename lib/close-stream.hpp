// Closing a stream while telling whether everything written to it was delivered.
#pragma once

#include <cstdio>

// Closes the stream in every case. Returns 0 on success, EOF when output was lost (errno set,
// or 0 when the earlier error is no longer known).
int close_stream(std::FILE *stream);
