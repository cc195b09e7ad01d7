// nanosleep for any non-negative interval, however long: split into pieces of 24 days.
#pragma once

#include <ctime>

int rpl_nanosleep(const timespec *requested_delay, timespec *remaining_delay);
