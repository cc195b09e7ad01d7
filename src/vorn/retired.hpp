// Files replaced by a rotation and still read: a file that its name no longer leads to, still
// read after a look-up on an event replaced it, so that what its writer adds before turning to
// the new file is copied too. It is given up after as many unchanged polls as an unchanged name
// is looked up after. The routines take what they use of the loop: the records, their watch
// table, and the record whose output came last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/vorn/record.hpp"
#include "src/vorn/watches.hpp"

struct Retired_file {
    std::size_t record; // the record whose name led to it
    int fd;
    File_status status; // as copied: the record's when it was replaced, then its own
};

// The replaced files still read, at most one per record.
using Retired_files = std::vector<Retired_file>;

// Copies what record i's retired file, if it has one, holds beyond what was copied of it, with
// record i's header when another record's output came last (*last), and gives it up (closed, its
// watch left) once it is unchanged for long enough (counted only in a poll), shrunk, standard
// output's own file (out) or its status cannot be taken. The bytes copied.
[[nodiscard]] std::uintmax_t read_retired_of(Retired_files *retired, const File_spec *f,
                                             std::size_t i, bool poll, std::size_t *last,
                                             Watch_table *table, const Output_file &out);

// Gives up the retired file found unchanged the longest, copying what it still holds first; one
// that gave data at its last look is kept, since its writer may still be adding to it. Whether
// one was given up (and its descriptor freed).
bool drop_quietest_retired(Retired_files *retired, const File_spec *f, std::size_t *last,
                           Watch_table *table, const Output_file &out);

// An event says that the name of open record i (of f) may lead to another file now: the name is
// looked up again (recheck_after_event, events as the table named them), and a file it replaced
// becomes record i's retired file, in place of the one it had, keeping its watch.
void look_up_after_event(Retired_files *retired, File_spec *f, std::size_t i, bool blocking,
                         std::uint8_t events, Watch_table *table);

// Whether record i has a retired file.
[[nodiscard]] bool has_retired(const Retired_files &retired, std::size_t i);
