// Looking a followed file up again by its name.
#pragma once

#include "src/vorn/record.hpp"

// Brings f up to date with what its name leads to now (descriptor 0 for "-"), reporting each
// change once and reading no data: an adopted file resumes at the recorded size when it is the
// file last followed, still holds that much and owes no part of a failed first output, else at
// its first byte. Requires
// valid_file_spec(f), which it keeps; blocking false opens with O_NONBLOCK.
void recheck(File_spec *f, bool blocking);

// A look-up whose open finds no descriptor free (EMFILE, ENFILE) leaves the record as it was,
// silently; the look-ups after it leave theirs alone too, without trying, until
// look_ups_may_retry.

// recheck for a name that an event says may lead to another file now: a replaced descriptor is
// handed to the caller in *replaced_fd (when given) instead of being closed, and with
// name_may_return a name that leads to no file leaves the open record as it is and returns true
// (the name is missing for now). Requires what recheck requires.
bool recheck_after_event(File_spec *f, bool blocking, bool name_may_return, int *replaced_fd);

// Lets the next look-up try to open its name again after a shortage of descriptors; the loop
// calls it once per poll, and whenever it closes a descriptor of its own.
void look_ups_may_retry();

// Sets the routine that an open calls when no descriptor is free, which closes one that the loop
// can do without and says whether it did, so that the open is tried again; for_closed_record
// says that the open is to take up a file for a record that has none, not to look the name of an
// open one up again. nullptr removes it.
void set_descriptor_release(bool (*release)(bool for_closed_record));
