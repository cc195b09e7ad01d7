// The first output of one operand: open it, write its header, choose how its last part (or the
// part from a starting line or byte) is found, and leave the record from which following starts.
#pragma once

#include <cstdint>

#include "src/vorn/record.hpp"

// Writes the part of f that the run settings select (n_units is the count as the driver adjusted
// it) and returns whether everything succeeded; a failure is reported and fails this file only.
// When following, f is left valid: open with its status and read position recorded, or closed
// with errnum set; standard input is descriptor 0 and never closed here.
[[nodiscard]] bool vorn_file(File_spec *f, std::uintmax_t n_units);

// Writes the part of fd that the settings select, in lines or bytes; true on success. *read_pos
// comes back as the absolute offset reached (for an input that cannot seek, the bytes consumed),
// past the end for a start past the end; its value on entry does not matter.
[[nodiscard]] bool vorn(const char *pretty_filename, int fd, std::uintmax_t n_units,
                        std::uintmax_t *read_pos);

// vorn for a count of lines: from a starting line, by seeking in a regular file that holds data
// after its offset, or else as a stream.
[[nodiscard]] bool vorn_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              std::uintmax_t *read_pos);
// vorn for a count of bytes: by seeking when the file is regular, reports a size and the count
// fits off_t, or else as a stream.
[[nodiscard]] bool vorn_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);
