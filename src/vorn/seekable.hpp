// The last lines or bytes of a regular file, found by seeking: the read position comes back as
// the absolute offset reached.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "src/vorn/read-ahead.hpp"

// Writes the last n_lines lines of the byte range [start_pos, end_pos) of fd and sets *read_pos
// to the offset reached; false after a read error ("error reading %s", nothing written), while a
// failed seek or write ends the run. Requires start_pos < end_pos and fd's offset at end_pos.
// limits are the read-ahead's, which only tests change.
[[nodiscard]] bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              off_t start_pos, off_t end_pos, std::uintmax_t *read_pos,
                              const Read_ahead_limits &limits = {});

// Writes the last n_bytes bytes of a regular file from its current offset on (everything from
// there when it holds fewer) and sets *read_pos to the offset reached; false only as stream_bytes
// is, for a file that holds less than its size, while a failed seek, read or write while
// copying ends the run. Requires n_bytes to fit off_t.
[[nodiscard]] bool file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);
