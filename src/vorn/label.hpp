// The writer that keeps lines whole between files: while more than one file is followed with
// headers or labels, the incomplete last line of a regular file's new data stays unread in the
// file, held for a while, so that another file's header or line never cuts it; what goes out of
// each file is the same bytes in the same order. With labels (-H) it also starts every output
// line with its file's name and a colon.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "src/vorn/copy.hpp"

// The longest incomplete line held: a longer one goes out as it is.
constexpr off_t LONGEST_HELD_LINE = off_t{64} * 1024;

// Whether the follow loop holds incomplete lines: with headers or labels and more than one file.
// With one file nothing can come between the parts of a line, and the label writer gives the
// continuation of a line no label of its own.
[[nodiscard]] bool keeps_lines_whole(std::size_t n_files);

// From here on the data written is that of the file named pretty_filename: each of its lines
// starts with the name, made safe as in messages, and a colon. A line of another file left
// incomplete is ended with a newline when this file's data comes, so that no output line holds
// bytes of two files; a file that does come back continues its own line without a new label.
void label_from_here(const char *pretty_filename);

// Writes the n_bytes at buffer to standard output, a label before each line that starts in them
// (and before the rest of a line that another file's data cut); false, with errno set, when
// output was lost.
[[nodiscard]] bool write_labelled(const char *buffer, std::size_t n_bytes);

// The read position of an input against which own output is judged: read_pos itself, or with
// labels one before any, since labelled output grows faster than the input is read and, written
// anywhere in the file, reaches what is still to be read.
[[nodiscard]] off_t labels_reach_input(off_t read_pos);

// Forgets every label and line, as at the start of the run (for tests).
void reset_labels();

// One record's hold, kept by the follow loop: allowed says whether its incomplete last line may be
// held this turn; held_size is the size of the file when the turn held one (-1 when it held none).
struct Line_hold {
    bool allowed = false;
    off_t held_size = -1;
};

// How many of the size - from bytes at offset from of fd to copy now: all of them unless the hold
// is allowed, the data ends without a newline and the incomplete line is no longer than
// LONGEST_HELD_LINE; then those up to the last newline (perhaps none), and hold->held_size is set
// to size. A read that fails copies all, for the copy to report. Requires from < size and fd's
// offset at from.
//
// New data that is short enough is read here once, not read again by the copy: *already then
// holds the first bytes of those to copy (valid until the next call) and fd's offset stands just
// after them, where the copy goes on. Otherwise *already is empty and the offset stays at from.
[[nodiscard]] std::uintmax_t whole_lines(int fd, off_t from, off_t size, Line_hold *hold,
                                         Read_already *already);
