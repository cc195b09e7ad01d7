// The decoding of the watch table's events: which records the events of the instance name, and
// with which Record_event bits.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "src/vorn/watch-state.hpp"
#include "src/vorn/watches.hpp"

namespace {

// An event on a file watch names the records that follow the file (or still read it, replaced):
// their data or status, and their names when the file moved away or was removed.
void take_file_event(Watch_state *s, const Watch &watch, std::uint32_t mask) {
    std::uint8_t events = data_changed;
    if (mask & IN_MOVE_SELF)
        events |= name_moved;
    if (mask & IN_DELETE_SELF)
        events |= name_changed;
    for (std::size_t i : watch.records)
        mark(s, i, events);
}

bool uses_directory(const Record_watch &r, int wd) {
    return r.dir_wd == wd || std::any_of(r.links.begin(), r.links.end(),
                                         [wd](const Link_watch &link) { return link.wd == wd; });
}

// An entry of a directory that patterns span appeared or went.
void tell_patterns(Watch_state *s, const Watch &watch, std::uint32_t mask,
                   const std::string &entry) {
    const bool appeared = (mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) != 0;
    if (!appeared && (mask & (IN_DELETE | IN_MOVED_FROM)) == 0)
        return;
    for (const std::string &directory : watch.spanned) {
        s->entry_events.push_back(
            {appeared ? Entry_event::appeared : Entry_event::gone, directory, entry});
        if (appeared)
            s->waking_entry_events++;
    }
}

// An event in directory wd: the awaited records that watch it are named, once.
void name_awaited(Watch_state *s, int wd) {
    auto keep = s->awaited.begin();
    for (std::size_t i : s->awaited) {
        Record_watch &r = s->records[i];
        if (uses_directory(r, wd)) {
            r.awaited = false;
            // Still only moved away, as far as this event tells.
            mark(s, i, name_moved);
        } else {
            *keep++ = i;
        }
    }
    s->awaited.erase(keep, s->awaited.end());
}

// An event on a directory watch names the records whose last component is the entry it is
// about (at most event.len bytes at name); one about the directory itself names them all.
void take_directory_event(Watch_state *s, const Watch &watch, const inotify_event &event,
                          const char *name) {
    if (!s->awaited.empty())
        name_awaited(s, event.wd);
    if (!watch.spanned.empty() && event.len > 0)
        tell_patterns(s, watch, event.mask, std::string(name, strnlen(name, event.len)));
    // The directory itself changed: every name in it may lead elsewhere.
    if (event.len == 0) {
        mark_all(s, watch, name_changed);
        return;
    }
    const auto entry = watch.names.find(std::string_view(name, strnlen(name, event.len)));
    if (entry == watch.names.end())
        return;
    for (std::size_t i : entry->second) {
        mark(s, i, (event.mask & IN_MOVED_FROM) ? name_moved : name_changed);
        // A link along the name may have been replaced, or its target moved.
        if (!s->records[i].links.empty())
            s->records[i].relink = true;
    }
}

// Takes in one event, whose entry name (event.len bytes, padded with NULs) is at name.
void take_event(Watch_state *s, const inotify_event &event, const char *name) {
    // Events were lost: any file may have changed, and any name may lead elsewhere.
    if (event.mask & IN_Q_OVERFLOW) {
        for (std::size_t i = 0; i < s->records.size(); i++)
            mark(s, i, data_changed | name_moved);
        if (!s->spanned.empty()) {
            s->entry_events.push_back({Entry_event::directory_lost, {}, {}});
            s->waking_entry_events++;
        }
        return;
    }
    const auto it = s->watches.find(event.wd);
    // A watch removed since, whose last events were still queued.
    if (it == s->watches.end())
        return;
    const Watch &watch = it->second;
    if (event.mask & IN_IGNORED) {
        mark_all(s, watch, watch.is_directory ? name_changed : data_changed);
        forget_watch(s, event.wd);
        return;
    }
    if (watch.is_directory)
        take_directory_event(s, watch, event, name);
    else
        take_file_event(s, watch, event.mask);
}

} // namespace

bool drain_events(Watch_table *t) {
    Watch_state *s = state_of(t);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(s->inotify_fd, buffer, sizeof buffer);
        if (n > 0) {
            take_events(t, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        close_instance(s);
        return false;
    }
}

bool any_named(const Watch_table *t) {
    const Watch_state *s = state_of(t);
    return !s->named.empty() || s->waking_entry_events > 0;
}

void take_events(Watch_table *t, const char *buffer, std::size_t length) {
    Watch_state *s = state_of(t);
    std::size_t pos = 0;
    while (length - pos >= sizeof(inotify_event)) {
        inotify_event event;
        std::memcpy(&event, buffer + pos, sizeof event);
        const char *name = buffer + pos + sizeof event;
        if (event.len > length - pos - sizeof event)
            break;
        pos += sizeof event + event.len;
        take_event(s, event, name);
    }
}

std::vector<Named_record> take_named(Watch_table *t) {
    Watch_state *s = state_of(t);
    std::sort(s->named.begin(), s->named.end());
    std::vector<Named_record> named;
    named.reserve(s->named.size());
    for (std::size_t i : s->named) {
        named.push_back({i, s->marks[i]});
        s->marks[i] = 0;
    }
    s->named.clear();
    return named;
}
