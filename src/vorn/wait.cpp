// The wait between the follow loop's passes: the sleep, the gathering of a busy writer's
// wake-ups, the probe of the watched process and the fall-back after failed waits. It asks the
// watch table only to take in its events and whether they named anything.
#include "src/vorn/wait.hpp"

#include <poll.h>
#include <unistd.h>

// This version of the C library declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdint>

#include "lib/dtotimespec.hpp"
#include "lib/nanosleep.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/vorn/settings.hpp"

namespace {

// The first pause before the watched process is probed again after its exit was reported.
constexpr std::int64_t first_exit_recheck_ns = 1000000;

// A wake-up that comes sooner than this after the last one waits this long before its pass, so
// that a writer that appends faster than passes can usefully follow is served once per period
// instead of once per write, while an isolated append still shows at once. Measured with
// bench/bench_follow_busy: shorter periods cost the writer more, longer ones add latency
// without saving more.
constexpr std::int64_t gather_ns = 1000000;

// Failed waits in a row after which notifications are given up and the loop only polls.
constexpr unsigned max_wait_failures = 3;

} // namespace

// The wait's own state, beside the table's.
struct Wait_state {
    int pid_fd = -1;
    unsigned wait_failures = 0; // failed waits in a row
    // After the watched process exited (it may still be found until its parent collects it):
    // the next waits end after this many nanoseconds, half as long again each time.
    std::int64_t exit_recheck_ns = 0;
    bool probe_named = false; // the watched process's exit was reported since the last pass
    bool have_last_wake = false;
    timespec last_wake{}; // the last wake-up, for gathering
    bool have_idle_wake = false;
    timespec idle_wake{}; // the last wake-up that named nothing
};

Change_watch::Change_watch() : state(new Wait_state) {}

void Change_watch::Release::operator()(Wait_state *s) const {
    // The run is over: a failed close loses nothing. The table closes its instance itself.
    if (s->pid_fd >= 0)
        (void)close(s->pid_fd);
    delete s;
}

Wait_state *state_of(const Change_watch *w) {
    return w->state.get();
}

namespace {

// Takes in the events queued now without waiting for any.
void take_pending_events(Change_watch *w) {
    if (events_fd(&w->table) >= 0)
        (void)drain_events(&w->table);
}

// Sleeps until end on CLOCK_MONOTONIC, going on for what remains after an interruption; false
// with errno set when the clock or the sleep fails.
bool sleep_until(timespec end) {
    for (;;) {
        timespec now;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return false;
        const timespec left = timespec_until(end, now);
        if (left.tv_sec == 0 && left.tv_nsec == 0)
            return true;
        errno = 0;
        if (rpl_nanosleep(&left, nullptr) == 0)
            return true;
        if (errno != EINTR && errno != 0)
            return false;
    }
}

// The end of one wait: the poll, or sooner while the exit of the watched process is being
// confirmed. A process that has exited is found gone once its parent has collected it, which no
// notice tells: it is probed again soon, then less and less often, until the pauses reach the
// interval.
timespec wait_end(Change_watch *w, timespec now, timespec poll_at) {
    Wait_state *s = state_of(w);
    if (s->exit_recheck_ns <= 0)
        return poll_at;
    const timespec soon = timespec_add(now, timespec_from_ns(s->exit_recheck_ns));
    if (timespec_cmp(soon, poll_at) >= 0) {
        s->exit_recheck_ns = 0;
        return poll_at;
    }
    s->exit_recheck_ns += s->exit_recheck_ns / 2;
    return soon;
}

// A pass that would start less than the gathering period after the last one waits for the rest
// of it (when it may pause), and takes in what was queued meanwhile; false with errno set when the
// clock or the sleep fails.
bool gather(Change_watch *w, timespec poll_at, bool may_pause) {
    Wait_state *s = state_of(w);
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    if (may_pause && s->have_last_wake && timespec_ns_between(s->last_wake, now) < gather_ns) {
        timespec gathered = timespec_add(s->last_wake, timespec_from_ns(gather_ns));
        if (timespec_cmp(gathered, poll_at) > 0)
            gathered = poll_at;
        if (!sleep_until(gathered))
            return false;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return false;
    }
    take_pending_events(w);
    s->have_last_wake = true;
    s->last_wake = now;
    return true;
}

// After a wake-up whose events named no record (other entries of a watched directory churned):
// one that comes sooner than the gathering period after the last such one waits for the rest of
// it (never past end) before the wait goes on, so that churn beside the followed files wakes the
// loop about once per period, however fast it goes, and each wake-up takes in a whole batch.
// False with errno set when the clock or the sleep fails.
bool pause_after_idle_wake(Change_watch *w, timespec end) {
    Wait_state *s = state_of(w);
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    if (s->have_idle_wake && timespec_ns_between(s->idle_wake, now) < gather_ns) {
        timespec resume = timespec_add(s->idle_wake, timespec_from_ns(gather_ns));
        if (timespec_cmp(resume, end) > 0)
            resume = end;
        if (!sleep_until(resume) || clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return false;
    }
    s->have_idle_wake = true;
    s->idle_wake = now;
    return true;
}

enum class Poll_result { timed_out, nothing_named, woken, instance_lost, failed };

// One ppoll of the instance and the process descriptor, for at most timeout.
Poll_result poll_for_change(Change_watch *w, timespec timeout) {
    Wait_state *s = state_of(w);
    pollfd fds[2];
    nfds_t n_fds = 0;
    const int inotify_fd = events_fd(&w->table);
    const bool has_events = inotify_fd >= 0;
    if (has_events)
        fds[n_fds++] = {inotify_fd, POLLIN, 0};
    const nfds_t pid_slot = n_fds;
    if (s->pid_fd >= 0)
        fds[n_fds++] = {s->pid_fd, POLLIN, 0};

    const int ready = ppoll(fds, n_fds, &timeout, nullptr);
    if (ready < 0)
        return errno == EINTR ? Poll_result::nothing_named : Poll_result::failed;
    if (ready == 0)
        return Poll_result::timed_out;
    if (pid_slot < n_fds && fds[pid_slot].revents != 0) {
        // It stays readable from now on; the loop's probe decides what the exit means.
        (void)close(s->pid_fd);
        s->pid_fd = -1;
        s->exit_recheck_ns = first_exit_recheck_ns;
        s->probe_named = true;
    }
    if (has_events && fds[0].revents != 0 && !drain_events(&w->table))
        return Poll_result::instance_lost;
    return !any_named(&w->table) && !s->probe_named ? Poll_result::nothing_named
                                                    : Poll_result::woken;
}

// The wait could not be made: the rest of it is slept, and notifications that keep failing are
// given up.
Wait_result fall_back_to_sleep(Change_watch *w, timespec end, timespec poll_at) {
    if (++state_of(w)->wait_failures >= max_wait_failures)
        (void)give_up_notifications(w);
    if (!sleep_until(end))
        return Wait_result::failed;
    return timespec_cmp(end, poll_at) >= 0 ? Wait_result::poll_due : Wait_result::woken;
}

} // namespace

void start_watching(Change_watch *w, File_spec *f, std::size_t n_files, double interval) {
    const timespec period = dtotimespec(interval);
    // A zero interval polls at every pass: no event could bring anything sooner.
    if (settings.disable_inotify || (period.tv_sec == 0 && period.tv_nsec == 0))
        return;
    open_table(&w->table, f, n_files);
    if (settings.pid != 0)
        state_of(w)->pid_fd = out_of_the_way(pidfd_open(settings.pid, 0));
}

bool notifications_on(const Change_watch *w) {
    const Wait_state *s = state_of(w);
    return events_fd(&w->table) >= 0 || s->pid_fd >= 0 || s->exit_recheck_ns > 0;
}

Wait_result wait_for_change(Change_watch *w, timespec poll_at) {
    Wait_state *s = state_of(w);
    if (any_named(&w->table) || s->probe_named) {
        take_pending_events(w);
        return Wait_result::woken;
    }

    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return Wait_result::failed;
    const timespec end = wait_end(w, now, poll_at);
    if (!notifications_on(w))
        return sleep_until(end) ? Wait_result::poll_due : Wait_result::failed;
    for (;;) {
        if (timespec_cmp(now, end) >= 0)
            return timespec_cmp(end, poll_at) >= 0 ? Wait_result::poll_due : Wait_result::woken;
        timespec timeout = timespec_until(end, now);
        if (timeout.tv_sec > LONGEST_SLEEP_PIECE)
            timeout = {LONGEST_SLEEP_PIECE, 0};

        switch (poll_for_change(w, timeout)) {
        case Poll_result::failed:
            return fall_back_to_sleep(w, end, poll_at);
        case Poll_result::instance_lost:
            return Wait_result::poll_due;
        case Poll_result::woken:
            s->wait_failures = 0;
            return gather(w, poll_at, true) ? Wait_result::woken : Wait_result::failed;
        case Poll_result::nothing_named:
            s->wait_failures = 0;
            if (!pause_after_idle_wake(w, end))
                return Wait_result::failed;
            break;
        case Poll_result::timed_out:
            s->wait_failures = 0;
            break;
        }
        // Interrupted, woken by nothing that names a record, or one piece of a long wait over:
        // the wait goes on for what remains.
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return Wait_result::failed;
    }
}

Wait_result gather_after_data(Change_watch *w, timespec poll_at) {
    // A file that gave data once is looked at again at once; only busy ones are gathered.
    if (!gather(w, poll_at, busy_records(&w->table)))
        return Wait_result::failed;
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return Wait_result::failed;
    return timespec_cmp(now, poll_at) >= 0 ? Wait_result::poll_due : Wait_result::woken;
}

std::vector<Named_record> take_named(Change_watch *w) {
    state_of(w)->probe_named = false;
    return take_named(&w->table);
}

bool give_up_notifications(Change_watch *w) {
    Wait_state *s = state_of(w);
    // Called at every open that finds no descriptor free: once given up, it costs nothing.
    const bool had_table = close_table(&w->table);
    const bool had_any = had_table || s->pid_fd >= 0;
    // The run is over or goes on by polling: a failed close loses nothing.
    if (s->pid_fd >= 0)
        (void)close(s->pid_fd);
    s->pid_fd = -1;
    s->exit_recheck_ns = 0;
    return had_any;
}
