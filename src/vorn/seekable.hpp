// The last lines or bytes of a regular file, found by seeking: the read position comes back as
// the absolute offset reached.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The most that the backward scan asks the kernel to read ahead of itself. Measured on a cold
// cache: 2 MiB did less well, 16 and 32 MiB no better.
constexpr off_t PREFETCH_WINDOW_MAX = off_t{8} * 1024 * 1024;

// The shortest range below the backward scan that, when it is not cached, is read at once
// through a transient mapping that asks for huge pages, so that the kernel reads it in large
// folios (shorter ones are advised): it reads such a range in 2 MiB aligned pieces, so that a
// shorter one would read much that it does not need.
constexpr off_t PREFETCH_LARGE_MIN = off_t{2} * 1024 * 1024;

// Writes the last n_lines lines of the byte range [start_pos, end_pos) of fd and sets *read_pos
// to the offset reached; false after a read error ("error reading %s", nothing written), while a
// failed seek or write ends the run. Requires start_pos < end_pos and fd's offset at end_pos.
[[nodiscard]] bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              off_t start_pos, off_t end_pos, std::uintmax_t *read_pos);

// Writes the last n_bytes bytes of a regular file from its current offset on (everything from
// there when it holds fewer) and sets *read_pos to the offset reached; false only as pipe_bytes
// is, for a file that holds less than its size, while a failed seek, read or write while
// copying ends the run. Requires n_bytes to fit off_t.
[[nodiscard]] bool file_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);

// A range [from, to) of a file; empty when from == to.
struct File_range {
    off_t from;
    off_t to;
};

// What the backward scan of [start_pos, end_pos), about to read the block at pos with
// [advised_from, end_pos) asked for already, asks the kernel to read ahead now: a range that ends
// at advised_from, begins no lower than start_pos and reaches at most twice what has been scanned
// (end_pos - pos, bounded by PREFETCH_WINDOW_MAX) below pos, empty while half of that is still
// ahead. Requires start_pos <= pos <= end_pos and start_pos <= advised_from <= end_pos.
[[nodiscard]] File_range prefetch_ahead(off_t start_pos, off_t pos, off_t end_pos,
                                        off_t advised_from);
