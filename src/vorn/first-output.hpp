// The first output of one operand: open it, write its header, choose how its last part (or the
// part from a starting line or byte) is found, and leave the record from which following starts.
#pragma once

#include <cstdint>

#include "src/vorn/record.hpp"

// Writes the part of f that the run settings select; n_units is the count as the driver has
// adjusted it (units to skip after a "+K"). True when everything succeeded; a failure is
// reported and fails this file only. When following, f is left valid: open with its status and
// read position recorded, or closed with errnum set (ignore set when its type cannot be
// followed). Standard input is used as descriptor 0 and never closed here.
[[nodiscard]] bool vorn_file(File_spec *f, std::uintmax_t n_units);

// Sets *read_pos to 0, then writes the part of fd that the settings select, in lines or bytes.
// On return *read_pos is the absolute offset reached on the two seeking paths (last lines or
// bytes of a regular file) and the number of bytes consumed on the others.
[[nodiscard]] bool vorn(const char *pretty_filename, int fd, std::uintmax_t n_units,
                        std::uintmax_t *read_pos);

// The three-way choice for a count of lines: from a starting line, by seeking in a regular file
// that holds data after its offset, or as a stream. Requires *read_pos == 0.
[[nodiscard]] bool vorn_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              std::uintmax_t *read_pos);
// The same for bytes: by seeking when the file is regular, reports a size and the count fits
// off_t. Requires *read_pos == 0.
[[nodiscard]] bool vorn_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);
