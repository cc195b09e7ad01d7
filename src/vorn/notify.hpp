// What the follow loop waits on between its passes, and which records a wake-up names: inotify
// watches on the followed files and on the directories of the names that are looked up again,
// and a process descriptor of the watched process. The loop polls every record once per
// interval; in between, a wake-up names the records that its events concern, so that a pass
// costs in proportion to what changed. Nothing here reads a file or changes what a record says
// about its file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/vorn/record.hpp"

// Where a name is looked up: its directory ("." for a name without a slash) and its last
// component, which is empty when the name ends in a slash. base points into name.
struct Name_parts {
    std::string directory;
    std::string_view base;
};
[[nodiscard]] Name_parts split_name(const char *name);

// What the events of a wake-up say about one record, as bits.
enum Record_event : std::uint8_t {
    data_changed = 1, // the open file's data or status
    name_moved = 2,   // the name's file moved away: the name may come back or lead elsewhere
    name_changed = 4, // the name was created, removed or replaced, or its directory changed
};

struct Named_record {
    std::size_t index;
    std::uint8_t events; // Record_event bits
};

struct Watch_state;

// The loop's notifications. Owns its descriptors, which are closed with it. States: off (every
// pass is a poll, the wait is the plain sleep), on (inotify or a process descriptor to wait
// on), and off again for good once notifications were given up (no descriptor left, the wait
// kept failing, or descriptors ran short for files).
class Change_watch {
  public:
    Change_watch();
    // Neither copied nor moved: a copy would close the descriptors twice, and a moved-from watch
    // would have no state for its destructor. The follow loop keeps its watch where it made it.
    Change_watch(const Change_watch &) = delete;
    Change_watch &operator=(const Change_watch &) = delete;
    Change_watch(Change_watch &&) = delete;
    Change_watch &operator=(Change_watch &&) = delete;
    ~Change_watch();

    std::unique_ptr<Watch_state> state;
};

enum class Wait_result {
    poll_due, // the interval has passed: time for a poll of every record
    woken,    // named records (perhaps none, for the --pid probe) wait for a pass
    failed,   // errno is set
};

// Starts notifications unless they are turned off or cannot serve (a zero interval polls at
// every pass anyway): an inotify instance with the watches of the records as they are, and a
// process descriptor when a process is watched. Whatever cannot be set up is left out silently.
// Called again once notifications were given up, it takes them up anew.
void start_watching(Change_watch *w, File_spec *f, std::size_t n_files, double interval);

// Whether passes between the polls serve: false means that every pass is a poll.
[[nodiscard]] bool notifications_on(const Change_watch *w);

// Makes the watches follow the records visited by the last pass that say they changed
// (watch_stale), and clears that mark; records not visited cost nothing.
void update_watches(Change_watch *w, File_spec *f, const std::vector<std::size_t> &visited);

// After a pass that gave data, before the next one: while a record is busy, a pass that would
// come sooner after the last one than the gathering period waits for the rest of it (never past
// poll_at), so that a writer that never pauses is served in gathered passes; then the events
// queued meanwhile are taken in.
// poll_due when the poll has come, woken otherwise; failed with errno set when the clock or the
// sleep fails.
[[nodiscard]] Wait_result gather_after_data(Change_watch *w, timespec poll_at);

// Waits until poll_at on CLOCK_MONOTONIC or until an event names a record or the watched
// process. A wake-up that comes soon after the last pass waits a little more, so that a steady
// writer is served in gathered passes. A failing wait falls back to the sleep (and, if it keeps
// failing, notifications are given up); only a failed clock read or sleep returns failed.
[[nodiscard]] Wait_result wait_for_change(Change_watch *w, timespec poll_at);

// What a pass found at record i (of f). A record that gives data in two passes in a row is busy:
// its writes no longer need to wake the loop, which looks again anyway, and its watch stops
// reporting them, since every reported write costs the writer. The first pass that finds it
// quiet reports writes again and names it once more, for what came in between.
void note_pass_result(Change_watch *w, const File_spec *f, std::size_t i, bool gave_data);

// Whether watches would name record i for any change of its open file (and, following by name, of
// what its name leads to): it has them, and its writes are reported (it is not busy).
[[nodiscard]] bool covered_by_watches(const Change_watch *w, std::size_t i);

// Whether a record is busy, so that gather_after_data may pause.
[[nodiscard]] bool busy_records(const Change_watch *w);

// The records named since the last call, in operand order, with what their events said; the
// named set is empty afterwards.
[[nodiscard]] std::vector<Named_record> take_named(Change_watch *w);

// The record's file was replaced by an event's look-up while the old one (retired_fd) is still
// read: its watch stays for the old file, naming the record, until retired_file_closed.
void keep_watch_for_retired(Change_watch *w, std::size_t index, int retired_fd);
void retired_file_closed(Change_watch *w, std::size_t index);

// A look-up after an event found the record's name missing for now (the next step of a rotation
// is yet to come): the next event in the directories along the name names the record again,
// whatever entry it is about, not only the unchanged-poll count.
void name_missing(Change_watch *w, std::size_t index);

// Closes the notification descriptors for good; true when there were any.
bool give_up_notifications(Change_watch *w);

// For tests: takes in a buffer of inotify events as read from the instance.
void take_events(Change_watch *w, const char *buffer, std::size_t length);
// For tests: the number of watches and of named records.
[[nodiscard]] std::size_t n_watches(const Change_watch *w);
