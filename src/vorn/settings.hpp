// The run settings: written by the driver at start-up from what the command line asks, read by
// every later stage through the read-only view `settings`.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The start values of the count of lines and of the unchanged-status limit; the help text
// shows them.
constexpr std::uintmax_t DEFAULT_N_UNITS = 10;
constexpr std::uintmax_t DEFAULT_MAX_N_UNCHANGED_STATS = 5;

// What following watches. The values are compared as 4 bytes by the keyword matcher.
enum Follow_mode : std::int32_t {
    Follow_name = 1,
    Follow_descriptor = 2,
};

enum class Header_mode {
    multiple_files,
    always,
    never,
    labels, // -H: every line starts with its file's name, and no header is written
};

struct Run_settings {
    bool reopen_inaccessible_files = false;
    bool count_lines = true;
    Follow_mode follow_mode = Follow_descriptor;
    bool forever = false;
    bool from_start = false;
    bool print_headers = false;
    // Every output line starts with its file's name and a colon (-H); never with print_headers.
    bool label_lines = false;
    std::uintmax_t max_n_unchanged_stats_between_opens = DEFAULT_MAX_N_UNCHANGED_STATS;
    pid_t pid = 0;
    bool presume_input_pipe = false;
    // Following waits only by sleeping, without change notifications (---disable-inotify).
    bool disable_inotify = false;
};

// What printing and following read.
extern const Run_settings &settings;

// For the driver and the option parsers (and tests that set up a run).
Run_settings &writable_settings();
