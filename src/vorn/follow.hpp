// Following: after the first output of every operand, the polling loop that copies whatever is
// appended, notices truncation and hands closed or stale names to recheck, and its helpers.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/vorn/found.hpp"
#include "src/vorn/label.hpp"
#include "src/vorn/record.hpp"

// Marks as ignored each "-" record that is open on a FIFO or pipe (it keeps its descriptor) and
// returns the number of records it did *not* mark, counting those already ignored or closed.
// The driver follows only when that number is not 0.
[[nodiscard]] std::size_t ignore_fifo_and_pipe(File_spec *f, std::size_t n_files);

// Whether any record can still produce data: always with retry by name; otherwise a record with
// an open descriptor (ignored or not), or one not ignored when retrying by descriptor.
[[nodiscard]] bool any_live_files(const File_spec *f, std::size_t n_files);

// The main loop once the first output is done: a poll of every record once per interval, and
// between polls passes over the records that change notifications name; with patterns (found),
// the files that come to match them are added to the records, and found files whose names are
// gone let go. Returns after "no files remaining" (never while patterns are given), or silently
// once the watched process has died and an iteration found nothing; never changes the exit
// status, but a failed write, flush, seek, mode switch or sleep ends the run.
void vorn_forever(std::vector<File_spec> *records, Found_files *found, double sleep_interval);

// The loop's read mode, decided once at entry: blocking reads serve exactly when one record that
// is not a regular file is followed by descriptor and no process is watched.
[[nodiscard]] bool loop_blocks(const File_spec *f, std::size_t n_files);

// The record whose output came last in the first output (the last one that was opened), or
// n_files when none was, so that the first data of any file comes with its header.
[[nodiscard]] std::size_t last_shown(const File_spec *f, std::size_t n_files);

// One open record's turn in a pass (record i of the array): mode switch, status, unchanged test
// (counted only in a poll, with the look-up by name after too many unchanged polls; a stream
// whose status shows no change is read all the same), truncation notice (a truncated file is copied
// from its start), the refusal of standard output's own file where the copy would read back the
// output, header when another file's output came last (*last), and the copy, or the part that a
// failed first output owed. With hold, an incomplete last line of a regular file may stay unread as
// whole_lines says (and then, when nothing else came, no header goes out). Returns the bytes copied
// (for an owed part, the offset reached). Requires f->fd >= 0 and !f->ignore.
[[nodiscard]] std::uintmax_t follow_record(File_spec *f, std::size_t i, bool blocking,
                                           std::size_t *last, bool poll = true,
                                           Line_hold *hold = nullptr);
