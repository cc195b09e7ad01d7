// When the next pass comes: the wait of the follow loop between its passes. It ends at the poll,
// once per interval, or sooner when the watch table's events name records or the watched process
// exits; a wake-up soon after the last pass waits a little more, so that a steady writer is served
// in gathered passes; a wait that keeps failing falls back to the plain sleep. Which records a
// wake-up names is the watch table's business (watches.hpp), one layer below.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <vector>

#include "src/vorn/record.hpp"
#include "src/vorn/watches.hpp"

struct Wait_state;

// The loop's notifications: the watch table and a process descriptor of the watched process, with
// the state of the wait. Owns its descriptors, which are closed with it. States: off (every pass
// is a poll, the wait is the plain sleep), on (inotify or a process descriptor to wait on), and
// off again for good once notifications were given up (no descriptor left, the wait kept
// failing, or descriptors ran short for files).
class Change_watch {
  public:
    Change_watch();

    // Which records changed, for the loop's passes. Neither it nor the watch is copied or moved:
    // the follow loop keeps its watch where it made it.
    Watch_table table;

  private:
    // Closes the process descriptor.
    struct Release {
        void operator()(Wait_state *s) const;
    };
    std::unique_ptr<Wait_state, Release> state;
    friend Wait_state *state_of(const Change_watch *w);
};

enum class Wait_result {
    poll_due, // the interval has passed: time for a poll of every record
    woken,    // named records (perhaps none, for the --pid probe) wait for a pass
    failed,   // errno is set
};

// Starts notifications unless they are turned off or cannot serve (a zero interval polls at
// every pass anyway): the watch table, and a process descriptor when a process is watched.
// Whatever cannot be set up is left out silently. Called again once notifications were given
// up, it takes them up anew.
void start_watching(Change_watch *w, File_spec *f, std::size_t n_files, double interval);

// Whether passes between the polls serve: false means that every pass is a poll.
[[nodiscard]] bool notifications_on(const Change_watch *w);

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

// The records named since the last call (as the table's take_named), the watched process's mark
// cleared with them.
[[nodiscard]] std::vector<Named_record> take_named(Change_watch *w);

// Closes the notification descriptors for good; true when there were any.
bool give_up_notifications(Change_watch *w);
