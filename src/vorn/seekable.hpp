// The last lines or bytes of a regular file, found by seeking: the read position comes back as
// the absolute offset reached.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The most that the backward scan asks the kernel to read ahead of itself. Measured on a cold
// cache: 2 MiB did less well, 16 and 32 MiB no better. Pieces that are cached already are not
// asked for, so that a warm cache costs one small read per piece.
constexpr off_t PREFETCH_WINDOW_MAX = off_t{8} * 1024 * 1024;

// Writes the last n_lines lines of the byte range [start_pos, end_pos) of fd, reading blocks
// aligned on start_pos backwards from end_pos, each at its offset: the first one of 1 to BUFSIZE
// bytes, then BUFSIZE, doubling up to COPY_BUFSIZE. Past the first block the kernel is asked to
// read ahead below the scan (prefetch_ahead), since its own readahead works forwards only. Requires
// start_pos < end_pos and fd's offset at end_pos; the offset moves only once the lines are found,
// to copy what follows the block that holds their start. When a block holds less than the range
// promised, the range is read as a stream from start_pos instead (pipe_lines). *read_pos comes
// back as the offset reached. False after a read error ("error reading %s", nothing written); a
// failed seek or write ends the run.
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

// A range [from, to) of a file; empty when from == to.
struct File_range {
    off_t from;
    off_t to;
};

// What the backward scan of [start_pos, end_pos), about to read the block at pos, asks the kernel
// to read ahead now, [advised_from, end_pos) having been asked for already: a range that ends at
// advised_from and reaches a window below pos, or an empty one while at least half a window below
// pos is asked for. The window is twice what has been scanned (end_pos - pos), at most
// PREFETCH_WINDOW_MAX, so that a short last part reads little more than it needs; the range never
// begins below start_pos. Requires start_pos <= pos <= end_pos and
// start_pos <= advised_from <= end_pos.
[[nodiscard]] File_range prefetch_ahead(off_t start_pos, off_t pos, off_t end_pos,
                                        off_t advised_from);
