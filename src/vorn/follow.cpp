// Following: the loop that copies whatever is appended to the files after their first output.
// Every decision is made per record from the record and one status call; looking names up again
// is left to recheck, and the wait between passes, which change notifications may end early
// with the records they name, to the wait (which asks the watch table which records changed). A
// poll visits every record once per interval (a record whose file and name watches cover only has
// its unchanged count advanced); the passes between polls visit only the records that events name
// or that gave data.
//
// In this file, in order: one record's turn (read mode, status call, its own output refused, an
// owed part, a quiet stream) and the routines of the header that serve it; the loop's state and
// the release of a descriptor; the passes; what comes after a pass (the sleep or the wait); the
// loop's states and vorn_forever.
#include "src/vorn/follow.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/closeout.hpp"
#include "lib/dtotimespec.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/first-output.hpp"
#include "src/vorn/found.hpp"
#include "src/vorn/label.hpp"
#include "src/vorn/reopen.hpp"
#include "src/vorn/retired.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/wait.hpp"
#include "src/vorn/watches.hpp"
#include "src/vorn/write.hpp"

namespace {

Read_mode read_mode_of(bool blocking) {
    return blocking ? Read_mode::blocking : Read_mode::nonblocking;
}

// Brings the descriptor to the loop's read mode. O_NONBLOCK is only ever added: standard input
// shares its open file description with the invoking process, so the flag cannot be taken back
// without affecting it.
void switch_read_mode(File_spec *f, const char *name, bool blocking) {
    const int old_flags = fcntl(f->fd, F_GETFL);
    const int new_flags = old_flags | (blocking ? 0 : O_NONBLOCK);
    if (old_flags < 0 || (new_flags != old_flags && fcntl(f->fd, F_SETFL, new_flags) == -1)) {
        // An append-only file refuses the flag; its reads never block anyway, so it is read
        // in its present mode and the switch is tried again next time.
        if (S_ISREG(f->mode) && errno == EPERM)
            return;
        error(EXIT_FAILURE, errno, _("%s: cannot change nonblocking mode"), quote_if_unsafe(name));
    }
    f->read_mode = read_mode_of(blocking);
}

// What the status call of a non-blocking record decided.
enum class Poll_verdict {
    lost,      // the status call failed: the record is closed now
    unchanged, // nothing to read this time
    quiet,     // a stream whose status shows no change, which may hold data all the same
    changed,   // read what is new
};

// A poll found open record f unchanged: the count goes up, and after too many such polls in a row
// the name is looked up again. Whether it was.
bool count_unchanged_poll(File_spec *f) {
    if (settings.max_n_unchanged_stats_between_opens <= f->n_unchanged_stats++ &&
        settings.follow_mode == Follow_name) {
        recheck(f, f->read_mode != Read_mode::nonblocking);
        f->n_unchanged_stats = 0;
        return true;
    }
    return false;
}

// The status call of a non-blocking record and what it decided; *size is the file's size.
Poll_verdict take_status(File_spec *f, const char *name, bool poll, off_t *size) {
    const mode_t mode = f->mode;
    struct stat stats;
    if (fstat(f->fd, &stats) != 0) {
        const int fd = f->fd;
        f->fd = -1;
        f->errnum = errno;
        f->watch_stale = true;
        error(0, f->errnum, "%s", quote_if_unsafe(name));
        if (is_stdin_name(f->name)) {
            // Standard input cannot be opened again by a name, and it belongs to the driver,
            // which closes it at the end: the record is given up and the descriptor left alone.
            f->ignore = true;
        } else {
            // A failed close of a descriptor whose status cannot be taken would add nothing to
            // the report above.
            (void)close(fd);
        }
        return Poll_verdict::lost;
    }

    *size = stats.st_size;
    if (status_unchanged(f, &stats)) {
        // Only polls count: a wake-up says nothing about how long a file has been quiet.
        if (poll && count_unchanged_poll(f))
            return Poll_verdict::unchanged;
        // Time stamps are coarse: what a writer put into a pipe or terminal within the tick
        // last seen leaves its status as it was.
        return S_ISREG(stats.st_mode) ? Poll_verdict::unchanged : Poll_verdict::quiet;
    }

    f->mtime = get_stat_mtime(&stats);
    f->mode = stats.st_mode;
    f->n_unchanged_stats = 0;

    // Whatever a file holds after a truncation was written after it: it is copied from its start,
    // in this same turn, so that the lines its writer adds before the loop looks are kept. A
    // start beyond the end of the file leaves nothing of it to copy: it goes on from its end.
    if (S_ISREG(mode) && stats.st_size < f->size) {
        error(0, 0, _("%s: file truncated"), quote_if_unsafe(name));
        f->size = f->held ? 0 : stats.st_size;
        xlseek(f->fd, f->size, SEEK_SET, name);
    }
    f->held = true;
    return Poll_verdict::changed;
}

// Standard output's file, for the loop that runs.
Output_file loop_output;

// Whether copying what is new in f would read the output's own bytes: f is standard output's
// file, and the output (with the header that is due) lands beyond where f is read.
bool reads_own_output(const File_spec *f, const char *name, bool header_due) {
    const std::size_t ahead = header_due && settings.print_headers ? header_length(name) : 0;
    return S_ISREG(f->mode) &&
           output_lands_ahead(loop_output, f->dev, f->ino, labels_reach_input(f->size), ahead);
}

// Gives up a record whose copy would feed it its own output, as its first output does.
void give_up_own_output(File_spec *f, const char *name) {
    error(0, 0, _("%s: input file is output file"), quote(name));
    close_fd(f->fd, name);
    f->fd = -1;
    f->errnum = -1;
    f->ignore = true;
    f->watch_stale = true;
}

// The part that a failed first output owed, written now as the first output would have. A
// failure, which the output has reported, ends the run, as every failed read of the loop does.
// The offset reached.
std::uintmax_t write_owed_part(File_spec *f, const char *name) {
    std::uintmax_t read_pos;
    if (!vorn(name, f->fd, f->owed_units, &read_pos))
        std::exit(EXIT_FAILURE);
    f->part_owed = false;
    f->size = static_cast<off_t>(read_pos);
    return read_pos;
}

// A quiet stream's turn: one read finds out whether it holds data, and only data brings its
// header, as a change of status would have.
std::uintmax_t read_quiet_stream(File_spec *f, std::size_t i, const char *name, std::size_t *last) {
    char buffer[BUFSIZE];
    const std::size_t n = safe_read(f->fd, buffer, sizeof buffer);
    if (n == SAFE_READ_ERROR) {
        if (errno == EAGAIN)
            return 0;
        const int read_errno = errno;
        error(EXIT_FAILURE, read_errno, _("error reading %s"), quote(name));
    }
    if (n == 0)
        return 0;
    f->n_unchanged_stats = 0;
    header_for(i, name, last);
    xwrite_stdout(buffer, n);
    const std::uintmax_t bytes_read = n + dump_remainder(name, f->fd, DUMP_TO_END);
    f->size += static_cast<off_t>(bytes_read);
    return bytes_read;
}

// A process that exists but may not be signalled is still alive.
bool writer_has_died() {
    return settings.pid != 0 && kill(settings.pid, 0) != 0 && errno != EPERM;
}

} // namespace

bool any_live_files(const File_spec *f, std::size_t n_files) {
    // With retry by name a file can always come back.
    if (settings.reopen_inaccessible_files && settings.follow_mode == Follow_name)
        return true;

    for (std::size_t i = 0; i < n_files; i++) {
        if (f[i].fd >= 0)
            return true;
        if (settings.reopen_inaccessible_files && settings.follow_mode == Follow_descriptor &&
            !f[i].ignore)
            return true;
    }
    return false;
}

std::size_t ignore_fifo_and_pipe(File_spec *f, std::size_t n_files) {
    std::size_t n_viable = 0;

    for (std::size_t i = 0; i < n_files; i++) {
        // The status call reports a pipe as a FIFO.
        if (is_stdin_name(f[i].name) && !f[i].ignore && f[i].fd >= 0 && S_ISFIFO(f[i].mode))
            f[i].ignore = true;
        else
            n_viable++;
    }
    return n_viable;
}

bool loop_blocks(const File_spec *f, std::size_t n_files) {
    // A record without a descriptor has no recorded type: its open failed (or it was given up)
    // during the first output. Such a name is most often a log that is yet to be created, so it
    // is taken for a regular file, which keeps the loop from blocking on it.
    return settings.pid == 0 && settings.follow_mode == Follow_descriptor && n_files == 1 &&
           f[0].fd >= 0 && !S_ISREG(f[0].mode);
}

std::size_t last_shown(const File_spec *f, std::size_t n_files) {
    // A record closed with an error number is taken to have failed in its open, before any
    // header (the other way to get there, a failed status call right after a successful output,
    // is all but unknown).
    for (std::size_t i = n_files; i-- > 0;)
        if (f[i].fd >= 0 || f[i].errnum <= 0)
            return i;
    return n_files;
}

std::uintmax_t follow_record(File_spec *f, std::size_t i, bool blocking, std::size_t *last,
                             bool poll, Line_hold *hold) {
    const char *name = pretty_name(f);

    if (f->read_mode != read_mode_of(blocking))
        switch_read_mode(f, name, blocking);

    std::uintmax_t count = f->read_mode == Read_mode::nonblocking ? DUMP_TO_END : DUMP_ONE_READ;
    // What the hold read of the data to copy, which the copy does not read again.
    Read_already already;
    bool header_due = false;
    if (f->read_mode == Read_mode::nonblocking) {
        off_t size = 0;
        const Poll_verdict verdict = take_status(f, name, poll, &size);
        if (verdict == Poll_verdict::quiet)
            return read_quiet_stream(f, i, name, last);
        if (verdict != Poll_verdict::changed)
            return 0;
        // An owed part goes out whole, as the first output would have written it.
        if (hold != nullptr && !f->part_owed && S_ISREG(f->mode)) {
            hold->held_size = -1;
            // Only what the status showed is copied: what was written since may be the first
            // piece of a line, which a copy to the end would cut. A new status with no new data
            // still brings the header; nothing goes out, not even the header, while all that
            // came is one incomplete line.
            if (size <= f->size)
                count = 0;
            else if ((count = whole_lines(f->fd, f->size, size, hold, &already)) == 0)
                return 0;
        }
        header_due = i != *last;
    }

    // A file taken up again (reopened, replaced, appeared) or one that another file's output
    // has overtaken may be standard output's own.
    if (reads_own_output(f, name, header_due)) {
        give_up_own_output(f, name);
        return 0;
    }
    // The header goes out before the read, even when the read finds nothing.
    if (header_due)
        header_for(i, name, last);

    if (f->part_owed)
        return write_owed_part(f, name);

    const std::uintmax_t bytes_read = dump_remainder(name, f->fd, count, already);
    f->size += static_cast<off_t>(bytes_read);
    return bytes_read;
}

namespace {

// The record whose output came last, when none did (or it was let go).
constexpr std::size_t no_record = SIZE_MAX;

struct Loop {
    // The records, which patterns may add to: f and n_files are brought up to date with them
    // (sync_records) before any pass uses them.
    std::vector<File_spec> *records = nullptr;
    File_spec *f = nullptr;
    std::size_t n_files = 0;
    Found_files *found = nullptr;
    bool blocking = false;
    std::size_t last = no_record; // the record whose output came last
    Change_watch watch;
    Retired_files retired;
    std::vector<std::size_t> visited; // by the last pass
    std::vector<Named_record> gave_data;
    std::vector<std::pair<std::size_t, Let_go>> let_go; // found records let go in the last pass
    // Files that records following by name let go in the last pass because their names were gone,
    // which another name may still lead to (take_over_renamed).
    std::vector<Dropped_file> dropped;
    // Polls may pass over the records that watches cover; not in the first pass, which finds
    // what changed before the watches were there.
    bool polls_trust_watches = false;
    bool notifications_short = false; // given up to free a descriptor for a file
    // With headers or labels and more than one file: each record's hold of an incomplete last
    // line, so that another file's header or line cannot cut it.
    bool hold_lines = false;
    std::vector<Line_hold> holds;
    // The file's size when the last poll held a line of it, -1 when it held none: a line still
    // incomplete at the next poll with nothing more come goes out then.
    std::vector<off_t> held_at_poll;
};

// Brings the loop's view of the records, and what it keeps per record, up to date with them.
void sync_records(Loop *loop) {
    loop->f = loop->records->data();
    loop->n_files = loop->records->size();
    if (loop->hold_lines) {
        loop->holds.resize(loop->n_files);
        loop->held_at_poll.resize(loop->n_files, -1);
    }
    grow_table(&loop->watch.table, loop->n_files);
}

// The loop that runs, for the release of a descriptor when files need one.
Loop *running_loop = nullptr;

// Frees a descriptor for a file that needs one: first the old file of a rotation that has been
// found unchanged the longest (read to its end once more), then, as the last resort and only to
// take up a file for a record that has none, the notifications, which the loop takes up again
// once descriptors come free. An old file that gave data at its last look is kept, since its
// writer may still be adding to it: the new file is refused for now, and its name looked up
// again later. Whether a descriptor was freed.
bool release_a_descriptor(bool for_closed_record) {
    Loop *loop = running_loop;
    if (loop == nullptr)
        return false;
    if (drop_quietest_retired(&loop->retired, loop->f, &loop->last, &loop->watch.table,
                              loop_output))
        return true;
    if (!for_closed_record || !give_up_notifications(&loop->watch))
        return false;
    loop->notifications_short = true;
    return true;
}

// After a poll, notifications given up for want of descriptors are taken up again when one is
// free; the next poll then visits every record, for what changed meanwhile.
void take_up_notifications(Loop *loop, double interval) {
    start_watching(&loop->watch, loop->f, loop->n_files, interval);
    if (!notifications_on(&loop->watch))
        return;
    if (has_patterns(loop->found))
        watch_patterns(loop->found, &loop->watch.table);
    loop->notifications_short = false;
    loop->polls_trust_watches = false;
}

// Record i's hold for this turn, nullptr when lines are not held. A poll lets go of a line that
// was held at the last poll already, with nothing come since.
Line_hold *hold_of(Loop *loop, std::size_t i, bool poll) {
    if (!loop->hold_lines)
        return nullptr;
    Line_hold *hold = &loop->holds[i];
    const off_t held = hold->held_size;
    hold->allowed = !(poll && held >= 0 && held == loop->held_at_poll[i]);
    if (poll)
        loop->held_at_poll[i] = held;
    return hold;
}

// Record i's turn in a pass; the bytes copied.
std::uintmax_t visit(Loop *loop, std::size_t i, bool poll, std::uint8_t events) {
    File_spec *f = &loop->f[i];
    std::uintmax_t copied = loop->retired.empty()
                                ? 0
                                : read_retired_of(&loop->retired, loop->f, i, poll, &loop->last,
                                                  &loop->watch.table, loop_output);
    if (f->ignore)
        return copied;
    // Nothing is read from a record in the pass that reopens it.
    if (f->fd < 0) {
        recheck(f, loop->blocking);
        return copied;
    }
    copied += follow_record(f, i, loop->blocking, &loop->last, poll, hold_of(loop, i, poll));
    if ((events & (name_moved | name_changed)) != 0 && settings.follow_mode == Follow_name &&
        f->fd >= 0 && !f->ignore)
        look_up_after_event(&loop->retired, loop->f, i, loop->blocking, events, &loop->watch.table);
    return copied;
}

// A found record that its turn left without a file to follow is let go; its slot is freed once
// its watches are left.
// What a record held before its turn, to tell whether the turn let its file go.
struct Held_file {
    int fd;
    Dropped_file file;
};

Held_file held_before(const File_spec &f) {
    return {f.fd, {f.dev, f.ino, f.size}};
}

// A record following by name that lost its regular file in a turn that copied nothing, because
// its name is gone: the file, read to its end, may live on under another name of a pattern.
void note_dropped(Loop *loop, const File_spec &f, const Held_file &before, bool copied) {
    if (has_patterns(loop->found) && settings.follow_mode == Follow_name && before.fd >= 0 &&
        f.fd < 0 && !copied && (f.errnum == ENOENT || f.errnum == ENOTDIR) && S_ISREG(f.mode))
        loop->dropped.push_back(before.file);
}

void let_go_if_done(Loop *loop, std::size_t i, bool poll) {
    File_spec *f = &loop->f[i];
    const Let_go why = to_let_go(loop->found, f, i, has_retired(loop->retired, i), poll);
    if (why == Let_go::no)
        return;
    let_go(f, why);
    loop->let_go.push_back({i, why});
}

// The slots of the records let go in the last pass, whose watches are left now, are freed.
void free_let_go(Loop *loop) {
    for (const auto &[i, why] : loop->let_go) {
        free_record(loop->found, loop->f, i, why, &loop->watch.table);
        if (loop->hold_lines) {
            loop->holds[i] = Line_hold{};
            loop->held_at_poll[i] = -1;
        }
        // A record that takes the slot must not pass for the one whose output came last.
        if (loop->last == i)
            loop->last = no_record;
    }
    loop->let_go.clear();
}

// Whether a poll may pass over record i without a status call: its file and name are covered by
// watches, which would have named it had anything changed, and no replaced file of it is still
// read (whose unchanged polls are counted at its turn).
bool quiet_under_watches(const Loop *loop, std::size_t i) {
    const File_spec &f = loop->f[i];
    // A held line is looked at again at the polls, which no event may bring.
    if (loop->hold_lines && loop->holds[i].held_size >= 0)
        return false;
    return loop->polls_trust_watches && !f.ignore && f.fd >= 0 &&
           covered_by_watches(&loop->watch.table, i) && !has_retired(loop->retired, i);
}

// A poll visits every record and counts unchanged statuses, but a record quiet under watches only
// has its count advanced; another pass visits the named records only. Whether any data came.
bool run_pass(Loop *loop, bool poll, const std::vector<Named_record> &named) {
    bool any_input = false;
    loop->visited.clear();
    loop->gave_data.clear();
    if (poll)
        look_ups_may_retry();
    auto turn = [&](std::size_t i, std::uint8_t events) {
        loop->visited.push_back(i);
        const Held_file before = held_before(loop->f[i]);
        const bool gave_data = visit(loop, i, poll, events) > 0;
        note_dropped(loop, loop->f[i], before, gave_data);
        if (gave_data) {
            any_input = true;
            loop->gave_data.push_back({i, data_changed});
        }
        note_pass_result(&loop->watch.table, loop->f, i, gave_data);
        let_go_if_done(loop, i, poll);
    };
    if (poll) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < loop->n_files; i++) {
            std::uint8_t events = 0;
            if (k < named.size() && named[k].index == i)
                events = named[k++].events;
            if (events == 0 && quiet_under_watches(loop, i)) {
                const Held_file before = held_before(loop->f[i]);
                (void)count_unchanged_poll(&loop->f[i]);
                note_dropped(loop, loop->f[i], before, false);
                let_go_if_done(loop, i, poll);
                if (loop->f[i].watch_stale)
                    loop->visited.push_back(i);
                continue;
            }
            turn(i, events);
        }
        loop->polls_trust_watches = notifications_on(&loop->watch);
    } else {
        for (const Named_record &r : named)
            turn(r.index, r.events);
    }
    return any_input;
}

// Both in operand order; the union, in operand order.
std::vector<Named_record> merge_named(const std::vector<Named_record> &a,
                                      const std::vector<Named_record> &b) {
    std::vector<Named_record> m;
    m.reserve(a.size() + b.size());
    std::size_t j = 0;
    for (const Named_record &r : a) {
        while (j < b.size() && b[j].index < r.index)
            m.push_back(b[j++]);
        if (j < b.size() && b[j].index == r.index)
            m.push_back({r.index, static_cast<std::uint8_t>(r.events | b[j++].events)});
        else
            m.push_back(r);
    }
    while (j < b.size())
        m.push_back(b[j++]);
    return m;
}

// The files that came to match a pattern are taken up as new records, and named for the pass
// that comes now, which reads them from their first byte.
void take_found(Loop *loop, bool poll, std::vector<Named_record> *named) {
    std::vector<Named_record> taken;
    if (!loop->dropped.empty()) {
        for (std::size_t i :
             take_over_renamed(loop->found, loop->records, loop->retired, loop->dropped))
            taken.push_back({i, data_changed});
        loop->dropped.clear();
    }
    for (const std::string &name : names_to_consider(loop->found, &loop->watch.table, poll)) {
        std::size_t i = 0;
        Take_result result = take_name(loop->found, loop->records, loop->retired, name, &i);
        if (result == Take_result::no_descriptor) {
            const int open_errno = errno;
            sync_records(loop);
            result = release_a_descriptor(false)
                         ? take_name(loop->found, loop->records, loop->retired, name, &i)
                         : result;
            if (result == Take_result::no_descriptor)
                wait_for_descriptor(loop->found, name, open_errno);
        }
        if (result == Take_result::taken)
            taken.push_back({i, data_changed});
    }
    if (poll)
        forget_unnamed_files(loop->found);
    if (taken.empty())
        return;
    sync_records(loop);
    std::sort(taken.begin(), taken.end(),
              [](const Named_record &a, const Named_record &b) { return a.index < b.index; });
    if (!poll)
        *named = merge_named(*named, taken);
}

// A pass with what comes before and after it: the files found since are taken up, and the
// watches follow the records visited; the slots of records let go are freed. Whether any data
// came, or a name let go may lead to a new file already (then the next pass comes at once).
bool pass(Loop *loop, bool poll, std::vector<Named_record> *named) {
    if (has_patterns(loop->found))
        take_found(loop, poll, named);
    const bool any_input = run_pass(loop, poll, *named);
    named->clear();
    update_watches(&loop->watch.table, loop->f, loop->visited);
    if (loop->let_go.empty())
        return any_input;
    free_let_go(loop);
    return true;
}

// Ends the run after a failed clock read or sleep (errno set). Both say "cannot read realtime
// clock": that is the program's documented message for a failed sleep, and a clock read fails
// only where the sleep would, so one message stands for both.
void clock_failed() {
    error(EXIT_FAILURE, errno, _("cannot read realtime clock"));
}

timespec monotonic_now() {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        clock_failed();
    return now;
}

// Whether the pass after a wait is a poll; else *named holds the records it visits. A failed
// clock or sleep ends the run.
bool poll_after(Wait_result waited, Change_watch *w, std::vector<Named_record> *named) {
    if (waited == Wait_result::failed)
        clock_failed();
    if (waited == Wait_result::poll_due)
        return true;
    *named = take_named(w);
    return false;
}

// After a pass that gave data: whether the next pass is a poll; else *named holds the records it
// visits, those named meanwhile with those that gave data. A writer that never pauses is served
// in gathered passes, whose output goes out before each pause.
bool next_after_data(Loop *loop, timespec next_poll, std::vector<Named_record> *named) {
    // Polling alone, the records that gave data are visited again at once, the rest only at the
    // next poll, once per interval, so that a busy file costs what its writer causes.
    if (!notifications_on(&loop->watch)) {
        if (loop->blocking || timespec_cmp(monotonic_now(), next_poll) >= 0)
            return true;
        *named = loop->gave_data;
        return false;
    }
    if (busy_records(&loop->watch.table) && std::fflush(stdout) != 0)
        write_error(errno);
    const bool poll = poll_after(gather_after_data(&loop->watch, next_poll), &loop->watch, named);
    if (!poll)
        *named = merge_named(*named, loop->gave_data);
    return poll;
}

// After a pass that found nothing: the sleep, or the wait for a change. Whether the next pass is
// a poll; else *named holds the records it visits.
bool next_after_quiet(Loop *loop, timespec next_poll, double sleep_interval,
                      std::vector<Named_record> *named) {
    if (!notifications_on(&loop->watch)) {
        if (xnanosleep(sleep_interval) != 0)
            clock_failed();
        return true;
    }
    return poll_after(wait_for_change(&loop->watch, next_poll), &loop->watch, named);
}

} // namespace

// The loop's states, each kept in one place:
//   poll             this pass visits every record and counts unchanged polls (else: named ones)
//   named            the records the next pass visits when it is no poll, with their events
//   any_input        the last pass gave data: the next one comes at once, gathered if busy
//   writer_is_dead   the watched process is gone: one more poll, then the end
//   notifications    on or off (notifications_on); off for good, or short of descriptors
//                    (notifications_short) until a poll takes them up again
//   inside the wait  the process probe's back-off and mark, the failed waits (wait.cpp)
//   inside the table the named records and the busy ones (watches.cpp)
void vorn_forever(std::vector<File_spec> *records, Found_files *found, double sleep_interval) {
    Loop loop;
    loop.records = records;
    loop.found = found;
    sync_records(&loop);
    loop.blocking = !has_patterns(found) && loop_blocks(loop.f, loop.n_files);
    loop.last = last_shown(loop.f, loop.n_files);
    if (loop.last == loop.n_files)
        loop.last = no_record;
    // Files may come through patterns: lines are held as soon as there is one.
    loop.hold_lines = keeps_lines_whole(has_patterns(found) ? SIZE_MAX : loop.n_files);
    sync_records(&loop);
    bool writer_is_dead = false;
    // The blocking loop waits in its reads, where notifications would add nothing.
    if (!loop.blocking)
        start_watching(&loop.watch, loop.f, loop.n_files, sleep_interval);
    if (has_patterns(found))
        watch_patterns(found, &loop.watch.table);
    running_loop = &loop;
    loop_output = output_file_now();
    set_descriptor_release(release_a_descriptor);
    const timespec interval = dtotimespec(sleep_interval);
    timespec next_poll{};
    bool poll = true;
    std::vector<Named_record> named;

    for (;;) {
        if (poll)
            next_poll = timespec_add(monotonic_now(), interval);
        const bool any_input = pass(&loop, poll, &named);
        if (poll && loop.notifications_short)
            take_up_notifications(&loop, sleep_interval);

        if (!has_patterns(found) && !any_live_files(loop.f, loop.n_files)) {
            error(0, 0, _("no files remaining"));
            break;
        }

        // Busy non-blocking passes are not flushed, which batches their output.
        if ((!any_input || loop.blocking) && std::fflush(stdout) != 0)
            write_error(errno);

        // The records that gave data are looked at again, with those named meanwhile.
        if (any_input) {
            poll = next_after_data(&loop, next_poll, &named);
            continue;
        }

        if (writer_is_dead)
            break;

        // One more poll without waiting collects what the dead writer left behind.
        writer_is_dead = writer_has_died();
        if (writer_is_dead) {
            // Nothing will complete a held line now: the last polls copy it as it is. No wait
            // has taken in the events queued since the last pass (the program's own flush among
            // them, and files just taken up), so the last poll looks at every record.
            loop.hold_lines = false;
            loop.polls_trust_watches = false;
            poll = true;
            continue;
        }

        poll = next_after_quiet(&loop, next_poll, sleep_interval, &named);
    }
    set_descriptor_release(nullptr);
    running_loop = nullptr;
    loop_output = Output_file{};
}
