// The follow loop's wait between two polls: until the interval has passed or the kernel reports a
// change that could matter (inotify watches on the followed files and on the directories of the
// names that are looked up again, and a process descriptor of the watched process). A wake-up
// only ends the wait early: what changed is found, and decided on, by the next iteration alone.
// Where notifications cannot serve (turned off, no instance or watch left, a file on a file
// system that other hosts change) the wait is the plain sleep, so the interval bounds every wait.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/vorn/record.hpp"

// Whether a file system, by the type that statfs reports, can change without local notices:
// network, cluster and FUSE file systems.
[[nodiscard]] bool is_remote_fs_type(long f_type);

// Whether the open file lies on such a file system; also true when its file system cannot be
// told, so that the file is polled as before.
[[nodiscard]] bool on_remote_file_system(int fd);

// Where a name is looked up: its directory ("." for a name without a slash) and its last
// component, which is empty when the name ends in a slash. base points into name.
struct Name_parts {
    std::string directory;
    std::string_view base;
};
[[nodiscard]] Name_parts split_name(const char *name);

// One watch of the instance, shared by the records that use it (the kernel gives one watch per
// inode).
struct Watch {
    bool is_directory = false;
    unsigned use_count = 0;
    // For a directory: the last components of the names looked up in it, with their counts;
    // events about other entries do not matter.
    std::unordered_map<std::string_view, unsigned> names;
};

// A record's watches and the state of the record they were made for.
struct Record_watch {
    int file_wd = -1; // on the open file
    int dir_wd = -1;  // on the directory of the name
    bool settled = false;
    bool open = false;
    bool ignore = false;
    bool remote = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Change_watch {
    int inotify_fd = -1;
    int pid_fd = -1;
    bool watches_full = false; // the kernel refused a watch for want of room: no more are tried
    // A watch was added for a record that changed: it cannot report what happened before it
    // existed, so the next wait ends at once and the loop takes one more look. Never for two
    // waits in a row, so that a record that keeps changing state (a file that is reopened and
    // lost again) cannot keep the loop from waiting.
    bool look_again = false;
    bool looked_again = false;
    // After the watched process exited (it may still be found until its parent collects it):
    // the next waits end after this many nanoseconds, half as long again each time.
    std::int64_t exit_recheck_ns = 0;
    std::vector<Record_watch> records;
    std::unordered_map<int, Watch> watches;
};

enum class Wait_result {
    interval_passed,
    woken,
    failed, // errno is set
};

// What the loop waits on from now on: unless notifications are turned off, an inotify instance
// with the watches of the records as they are, and a process descriptor when a process is
// watched. Whatever cannot be set up is left out silently.
[[nodiscard]] Change_watch start_watching(const File_spec *f, std::size_t n_files);

// Makes the watches follow the records: the open file of each open record that is neither
// ignored nor remote, and the directory of each name that is looked up again (by name, or while
// closed). Only records whose state changed since the last call are looked at closely.
void update_watches(Change_watch *w, const File_spec *f, std::size_t n_files);

// Takes in a buffer of inotify events: forgets the watches that the kernel dropped, and returns
// whether any event could matter (one on a watched file, one on a watched name in a directory,
// the directory itself, or a lost event).
[[nodiscard]] bool take_events(Change_watch *w, const char *buffer, std::size_t length);

// Waits for up to seconds: the plain sleep when there is nothing to wait on, else until the
// interval has passed (on CLOCK_MONOTONIC, going on for the time that remains after an
// interruption) or a change that could matter is reported. A failed clock read or wait returns
// failed with errno set.
[[nodiscard]] Wait_result wait_for_change(Change_watch *w, double seconds);

// Closes what start_watching opened.
void stop_watching(Change_watch *w);
