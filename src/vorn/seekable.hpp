// The last lines or bytes of a regular file, found by seeking: the read position comes back as
// the absolute offset reached.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Writes the last n_lines lines of the byte range [start_pos, end_pos) of fd, reading 1024-byte
// blocks aligned on start_pos backwards from end_pos. Requires start_pos < end_pos and
// *read_pos == end_pos. False after a read error ("error reading %s", nothing written); a
// failed seek or write ends the run.
[[nodiscard]] bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              off_t start_pos, off_t end_pos, std::uintmax_t *read_pos);

// Writes the last n_bytes bytes of a regular file from its current offset on (everything from
// there when it holds fewer): two seeks that only report offsets, one that positions, then the
// copy. Requires n_bytes to fit off_t. A failed seek or write ends the run.
void file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos);
