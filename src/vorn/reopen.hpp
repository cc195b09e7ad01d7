// Looking a followed file up again by its name.
#pragma once

#include "src/vorn/record.hpp"

// Opens f's name again (descriptor 0 for "-") and brings the record up to date: the same file
// (kept, the new descriptor closed), a new file (adopted at offset 0 with size 0, so the loop
// copies it from its first byte), no file or an inaccessible one (closed, errnum set), or a type
// that cannot be followed (closed, ignored for good). Each change is reported once. blocking is
// the loop's read mode: false opens with O_NONBLOCK. Requires and keeps valid_file_spec(f);
// reads no data. Only a failed seek on the adopted descriptor ends the run.
void recheck(File_spec *f, bool blocking);

// recheck for a name that an event says may lead to another file now. When the open record's
// name leads to another file, its old descriptor is not closed but handed over in *replaced_fd
// (when given), where the copy of it stands, so that the caller can read what its writer still
// adds. With name_may_return (the file was moved away from the name), a name that leads to no
// file leaves the open record as it is: the second step of a rotation, or the move back, is
// still to come.
void recheck_after_event(File_spec *f, bool blocking, bool name_may_return, int *replaced_fd);

// What an open calls when no descriptor is free: a routine that closes a descriptor the loop can
// do without and returns whether it did, so that the open is tried again. Files come first.
void set_descriptor_release(bool (*release)());
