// nanosleep for any non-negative interval, however long: split into pieces of 24 days.
#pragma once

#include <ctime>

// The longest piece handed to the system at once, and so the longest single wait of any kind.
constexpr time_t LONGEST_SLEEP_PIECE = time_t{24} * 24 * 60 * 60;

int rpl_nanosleep(const timespec *requested_delay, timespec *remaining_delay);

// The system call each piece is slept with: the platform's nanosleep. Tests point it at a
// recorder to watch the pieces without sleeping.
using nanosleep_fn = int (*)(const timespec *, timespec *);
extern nanosleep_fn rpl_nanosleep_system;
