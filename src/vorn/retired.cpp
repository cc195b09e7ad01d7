// The replaced files still read for their records, until they stay unchanged.
#include "src/vorn/retired.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "lib/timespec.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/label.hpp"
#include "src/vorn/reopen.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

namespace {

// Copies what the retired file holds beyond what was copied of it; false when it is to be given
// up: unchanged for long enough, shrunk, or its status cannot be taken.
bool read_retired(Retired_file *r, const File_spec *f, bool poll, std::size_t *last,
                  const Output_file &out, std::uintmax_t *copied) {
    struct stat st;
    if (fstat(r->fd, &st) != 0)
        return false;
    File_status *s = &r->status;
    // The count is compared before it is raised: with a limit of 5, the polls that find it at 0 to
    // 4 keep the file and the one that finds it at 5 gives it up. Outside a poll the count stays
    // untouched, so events cannot use up the file's time.
    if (status_unchanged(s, &st))
        return !poll || settings.max_n_unchanged_stats_between_opens > s->n_unchanged_stats++;
    // The size is left out here: it still marks where copying stopped, which the checks below
    // need, and only the bytes copied advance it.
    s->mtime = get_stat_mtime(&st);
    s->mode = st.st_mode;
    s->n_unchanged_stats = 0;
    if (S_ISREG(st.st_mode) && st.st_size < s->size)
        return false;
    // The name leads on to another file; the output's own file is not read back.
    const bool header_due = r->record != *last && settings.print_headers;
    const char *name = pretty_name(&f[r->record]);
    if (S_ISREG(st.st_mode) &&
        output_lands_ahead(out, st.st_dev, st.st_ino, labels_reach_input(s->size),
                           header_due ? header_length(name) : 0))
        return false;
    header_for(r->record, name, last);
    const std::uintmax_t n = dump_remainder(name, r->fd, DUMP_TO_END);
    s->size += static_cast<off_t>(n);
    *copied += n;
    return true;
}

// Removes entry k; later entries move down by one, so a caller's indices from k on no longer hold.
void drop_retired(Retired_files *retired, std::size_t k, const File_spec *f, Watch_table *table) {
    const Retired_file r = (*retired)[k];
    close_fd(r.fd, pretty_name(&f[r.record]));
    // The close has freed a descriptor, so look-ups held back by a shortage may try again.
    look_ups_may_retry();
    retired_file_closed(table, r.record);
    retired->erase(retired->begin() + static_cast<std::ptrdiff_t>(k));
}

} // namespace

std::uintmax_t read_retired_of(Retired_files *retired, const File_spec *f, std::size_t i, bool poll,
                               std::size_t *last, Watch_table *table, const Output_file &out) {
    std::uintmax_t copied = 0;
    for (std::size_t k = 0; k < retired->size(); k++) {
        if ((*retired)[k].record != i)
            continue;
        if (!read_retired(&(*retired)[k], f, poll, last, out, &copied))
            drop_retired(retired, k, f, table);
        // A record has at most one entry, and after a drop k already names the next one.
        break;
    }
    return copied;
}

bool drop_quietest_retired(Retired_files *retired, const File_spec *f, std::size_t *last,
                           Watch_table *table, const Output_file &out) {
    // The size stands for "none found yet".
    std::size_t quietest = retired->size();
    // Files with a count of 0 are passed over, and a tie goes to the earlier entry: counts 0, 3, 3
    // pick index 1.
    for (std::size_t k = 0; k < retired->size(); k++)
        if ((*retired)[k].status.n_unchanged_stats > 0 &&
            (quietest == retired->size() || (*retired)[k].status.n_unchanged_stats >
                                                (*retired)[quietest].status.n_unchanged_stats))
            quietest = k;
    if (quietest == retired->size())
        return false;
    std::uintmax_t copied = 0;
    // Given up either way: whatever it still holds is copied first.
    (void)read_retired(&(*retired)[quietest], f, false, last, out, &copied);
    drop_retired(retired, quietest, f, table);
    return true;
}

void look_up_after_event(Retired_files *retired, File_spec *f, std::size_t i, bool blocking,
                         std::uint8_t events, Watch_table *table) {
    File_spec *record = &f[i];
    // Taken before the look-up, which may overwrite the record's descriptor and status with those
    // of the new file.
    Retired_file old = {i, record->fd, *record};
    // Unchanged polls counted while the name still led here don't shorten the file's time as a
    // retired one.
    old.status.n_unchanged_stats = 0;
    int replaced = -1;
    if (recheck_after_event(record, blocking, (events & name_changed) == 0, &replaced))
        name_missing(table, i);
    if (replaced < 0)
        return;
    // The older retired file goes before the new one is added: the table is told of both by record
    // number alone, and a later search would match the new entry too.
    for (std::size_t k = 0; k < retired->size(); k++)
        if ((*retired)[k].record == i)
            drop_retired(retired, k, f, table);
    keep_watch_for_retired(table, i, replaced);
    old.fd = replaced;
    retired->push_back(old);
}

bool has_retired(const Retired_files &retired, std::size_t i) {
    return std::any_of(retired.begin(), retired.end(),
                       [i](const Retired_file &r) { return r.record == i; });
}
