// The last lines or bytes of an input that cannot be handled by seeking. The input is read from
// its current offset to its end and every byte read is added to the read position. A pipe is
// first let hold more than the usual 64 KiB (never less than it held), which is what makes
// reading one fast: its writer then rarely has to be woken. Both routines keep at most what the
// count needs plus two buffers of STREAM_BUFSIZE (for a count of 0, those two alone), and hold no
// more memory than the most they kept, plus less than 2 MiB once they keep more than 16 MiB.
// Past its first mebibyte a pipe is passed over where the count allows (src/vorn/pass-over.hpp):
// its pages are then also held, up to PASS_OVER_HOLD_MAX, in pipes of the process's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/vorn/pass-over.hpp"

// The capacity of each buffer of the chain, and the largest read: what a pipe of the usual size
// holds, so that with a small count the two buffers kept stay small.
constexpr std::size_t STREAM_BUFSIZE = std::size_t{64} * 1024;

// Writes the last n_lines lines (a final line without a newline counts). False after a read
// error ("error reading %s"): then nothing of the input is written. limits are the pass-over's,
// which only tests change.
[[nodiscard]] bool stream_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                                std::uintmax_t *read_pos, const Pass_over_limits &limits = {});
// Writes the last n_bytes bytes; false after a read error, with nothing written.
[[nodiscard]] bool stream_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                                std::uintmax_t *read_pos, const Pass_over_limits &limits = {});
