// Small helpers on struct timespec.
#pragma once

#include <ctime>
#include <sys/stat.h>

// Only the sign of the result matters.
inline int timespec_cmp(timespec a, timespec b) {
    if (a.tv_sec < b.tv_sec)
        return -1;
    if (a.tv_sec > b.tv_sec)
        return 1;
    return static_cast<int>(a.tv_nsec - b.tv_nsec);
}

inline timespec get_stat_mtime(const struct stat *st) {
    return st->st_mtim;
}
