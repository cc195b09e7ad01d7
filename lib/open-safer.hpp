// open that never returns descriptor 0, 1 or 2.
#pragma once

// The mode argument is read only when flags contains O_CREAT.
int open_safer(const char *file, int flags, ...);
