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
