// Seconds as a double to a timespec, rounded up to the next nanosecond and clamped.
#pragma once

#include <ctime>

timespec dtotimespec(double sec);
