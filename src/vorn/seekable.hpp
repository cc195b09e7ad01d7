// The last lines or bytes of a regular file, found by seeking: the read position comes back as
// the absolute offset reached.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Writes the last n_lines lines of the byte range [start_pos, end_pos) of fd, reading blocks
// aligned on start_pos backwards from end_pos, each at its offset: the first one of 1 to BUFSIZE
// bytes, then BUFSIZE, doubling up to COPY_BUFSIZE. Requires start_pos < end_pos and fd's offset
// at end_pos; the offset moves only once the lines are found, to copy what follows the block that
// holds their start. When a block holds less than the range promised, the range is read as a
// stream from start_pos instead (pipe_lines). *read_pos comes back as the offset reached. False
// after a read error ("error reading %s", nothing written); a failed seek or write ends the run.
[[nodiscard]] bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              off_t start_pos, off_t end_pos, std::uintmax_t *read_pos);

// Writes the last n_bytes bytes of a regular file from its current offset on (everything from
// there when it holds fewer): two seeks that only report offsets, one that positions, then the
// copy. Requires n_bytes to fit off_t. When the first read gets less than the size promised, the
// file is read as a stream from its current offset instead (pipe_bytes, whose result is
// returned); otherwise true. *read_pos comes back as the offset reached. A failed seek, read or
// write while copying ends the run.
[[nodiscard]] bool file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);
