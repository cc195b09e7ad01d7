// The watch table and, since only a wait takes the kernel's events in, the wait above it: where a
// name is looked up, and on the real kernel which records the events of a wake-up name (and with
// which bits), that the loop's own reads and unrelated names name nobody, that watches follow
// only the records that say they changed, that a replaced file still read keeps naming its
// record, the busy/quiet policy, the exit of the watched process, and the plain sleep when
// turned off.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/remote-fs.hpp"
#include "lib/timespec.hpp"
#include "src/vorn/vorn.hpp"
#include "src/vorn/wait.hpp"
#include "src/vorn/watches.hpp"
#include "tests/support/tempdir.hpp"

namespace {

TEST(Notify, WhereANameIsLookedUp) {
    struct Row {
        const char *name;
        const char *directory;
        const char *base;
    } rows[] = {
        {"F", ".", "F"},  {"./F", ".", "F"},     {"a/b", "a", "b"},     {"a//b", "a", "b"},
        {"/x", "/", "x"}, {"//x", "/", "x"},     {"a/b/c", "a/b", "c"}, {"a/b/", "a/b", ""},
        {"/", "/", ""},   {"../up", "..", "up"}, {"-", ".", "-"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Name_parts parts = split_name(r.name);
        EXPECT_EQ(parts.directory, r.directory);
        EXPECT_EQ(parts.base, r.base);
        // The last component is a view into the name itself, which outlives every watch.
        if (!parts.base.empty()) {
            EXPECT_EQ(parts.base.data() + parts.base.size(), r.name + std::strlen(r.name));
        }
    }
}

// On the real kernel, with records made as the first output makes them.
class NotifyWatching : public ::testing::Test {
  protected:
    void SetUp() override {
        Run_settings &s = writable_settings();
        s = Run_settings{};
        s.forever = true;
    }
    void TearDown() override {
        for (File_spec &f : files_)
            if (f.fd >= 0)
                close(f.fd);
        writable_settings() = Run_settings{};
    }

    // An open record of the file named name in the test's directory, or a closed one when it
    // is missing.
    void add(const std::string &name) {
        paths_.push_back(dir_ / name);
        File_spec f{};
        f.name = paths_.back().c_str();
        f.vornable = true;
        const int fd = open(f.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            f.fd = -1;
            f.errnum = errno;
        } else {
            struct stat st;
            EXPECT_EQ(fstat(fd, &st), 0);
            record_open_fd(&f, fd, st.st_size, &st, Read_mode::nonblocking);
            f.remote = on_remote_file_system(fd);
        }
        files_.push_back(f);
    }

    void start() { start_watching(&w_, files_.data(), files_.size(), 1.0); }

    // Files made with one line each, their records, and the watching of them.
    void start_with_files(std::initializer_list<const char *> names) {
        files_.reserve(names.size());
        for (const char *name : names) {
            dir_.write(name, std::string(name) + "\n");
            add(name);
        }
        start();
    }

    // What the next wait names, waiting at most seconds; empty when the wait found nothing.
    std::vector<Named_record> wait_named(double seconds) {
        timespec now;
        EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
        const timespec end =
            timespec_add(now, timespec_from_ns(static_cast<std::int64_t>(seconds * 1e9)));
        const Wait_result r = wait_for_change(&w_, end);
        EXPECT_NE(r, Wait_result::failed);
        return take_named(&w_);
    }

    std::vector<std::size_t> all_records() const {
        std::vector<std::size_t> v;
        for (std::size_t i = 0; i < files_.size(); i++)
            v.push_back(i);
        return v;
    }

    vt::Temp_dir dir_;
    std::deque<std::string> paths_; // records point into these
    std::vector<File_spec> files_;
    Change_watch w_;
};

// For what must happen; the wait returns at once when it does.
constexpr double long_wait = 20.0;
// For what must not: long enough for an event to arrive if one were coming.
constexpr double short_wait = 0.05;

std::vector<std::size_t> indices(const std::vector<Named_record> &named) {
    std::vector<std::size_t> v;
    for (const Named_record &r : named)
        v.push_back(r.index);
    return v;
}

TEST_F(NotifyWatching, ChangesNameTheirRecordsButTheLoopsOwnReadsDoNot) {
    start_with_files({"a", "b"});
    ASSERT_TRUE(notifications_on(&w_));
    EXPECT_EQ(n_watches(&w_.table), 2u);

    EXPECT_TRUE(wait_named(short_wait).empty());
    char buf[16];
    EXPECT_EQ(read(files_[0].fd, buf, sizeof buf), 2);
    EXPECT_TRUE(wait_named(short_wait).empty());

    dir_.append("b", "more\n");
    std::vector<Named_record> named = wait_named(long_wait);
    ASSERT_EQ(indices(named), std::vector<std::size_t>{1});
    EXPECT_EQ(named[0].events, data_changed);
    // The queue was drained: the write and the writer's close named the record once.
    EXPECT_TRUE(wait_named(short_wait).empty());

    ASSERT_EQ(chmod((dir_ / "a").c_str(), 0600), 0);
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
}

TEST_F(NotifyWatching, ANameIsNamedByItsDirectoryAndOnlyByItsOwnComponent) {
    writable_settings().follow_mode = Follow_name;
    dir_.write("F", "f\n");
    files_.reserve(2);
    add("F");
    add("missing");
    start();
    // A watch on F and one on the directory, shared by both names.
    EXPECT_EQ(n_watches(&w_.table), 2u);

    struct Row {
        const char *what;
        void (*change)(const vt::Temp_dir &);
        std::vector<std::size_t> named;
        std::uint8_t events_of_first;
    } rows[] = {
        {"another name in the directory",
         [](const vt::Temp_dir &d) { d.write("G", "g\n"); },
         {},
         0},
        {"a longer name that begins alike",
         [](const vt::Temp_dir &d) { d.write("missingX", "x\n"); },
         {},
         0},
        {"the missing name created",
         [](const vt::Temp_dir &d) { d.write("missing", "m\n"); },
         {1},
         name_changed},
        {"the followed file moved away",
         [](const vt::Temp_dir &d) {
             ASSERT_EQ(rename((d / "F").c_str(), (d / "F.1").c_str()), 0);
         },
         {0},
         data_changed | name_moved},
        {"a new file under the followed name",
         [](const vt::Temp_dir &d) { d.write("F", "new\n"); },
         {0},
         name_changed},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.change(dir_);
        const std::vector<Named_record> named =
            wait_named(r.named.empty() ? short_wait : long_wait);
        EXPECT_EQ(indices(named), r.named);
        if (!named.empty()) {
            EXPECT_EQ(named[0].events, r.events_of_first);
        }
    }
}

// A name that is a symbolic link is named by events where its target lies, and a name that a
// look-up found missing by the next event in its directories, whatever entry it is about.
TEST_F(NotifyWatching, ALinkIsNamedWhereItLeadsAndAMissingNameByTheNextEvent) {
    writable_settings().follow_mode = Follow_name;
    ASSERT_EQ(mkdir((dir_ / "pod").c_str(), 0755), 0);
    dir_.write("pod/0.log", "x\n");
    ASSERT_EQ(symlink("pod/0.log", (dir_ / "L").c_str()), 0);
    files_.reserve(1);
    add("L");
    start();
    // The file, the link's directory and the target's.
    EXPECT_EQ(n_watches(&w_.table), 3u);

    dir_.write("pod/other", "o\n");
    EXPECT_TRUE(wait_named(short_wait).empty()) << "another entry where the link leads";
    ASSERT_EQ(rename((dir_ / "pod/0.log").c_str(), (dir_ / "pod/0.log.1").c_str()), 0);
    std::vector<Named_record> named = wait_named(long_wait);
    ASSERT_EQ(indices(named), std::vector<std::size_t>{0});
    EXPECT_EQ(named[0].events, data_changed | name_moved);

    name_missing(&w_.table, 0);
    dir_.write("pod/other2", "o\n");
    named = wait_named(long_wait);
    ASSERT_EQ(indices(named), std::vector<std::size_t>{0});
    EXPECT_EQ(named[0].events, name_moved);
    // Once only.
    dir_.write("pod/other3", "o\n");
    EXPECT_TRUE(wait_named(short_wait).empty());
}

TEST_F(NotifyWatching, AnOverflowNamesEveryRecord) {
    dir_.write("a", "a\n");
    files_.reserve(3);
    add("a");
    add("missing");
    add("a");
    start();
    inotify_event e{};
    e.wd = -1;
    e.mask = IN_Q_OVERFLOW;
    take_events(&w_.table, reinterpret_cast<const char *>(&e), sizeof e);
    const std::vector<Named_record> named = take_named(&w_);
    EXPECT_EQ(indices(named), (std::vector<std::size_t>{0, 1, 2}));
    for (const Named_record &r : named)
        EXPECT_EQ(r.events, data_changed | name_moved);
}

TEST_F(NotifyWatching, WatchesFollowOnlyTheRecordsThatSayTheyChanged) {
    writable_settings().follow_mode = Follow_name;
    dir_.write("a", "a\n");
    dir_.write("b", "b\n");
    files_.reserve(3);
    add("a");
    add("b");
    add("a");
    start();
    // One watch per file, shared by the two records of a, and one on the directory.
    EXPECT_EQ(n_watches(&w_.table), 3u);

    // A record given up that does not say so keeps its watches: nothing is compared.
    files_[1].ignore = true;
    update_watches(&w_.table, files_.data(), all_records());
    EXPECT_EQ(n_watches(&w_.table), 3u);
    // Once it says so, it loses them, but only when the pass visited it.
    files_[1].watch_stale = true;
    update_watches(&w_.table, files_.data(), {0, 2});
    EXPECT_EQ(n_watches(&w_.table), 3u);
    update_watches(&w_.table, files_.data(), {1});
    EXPECT_FALSE(files_[1].watch_stale);
    EXPECT_EQ(n_watches(&w_.table), 2u);
    dir_.append("b", "more\n");
    EXPECT_TRUE(wait_named(short_wait).empty());

    // A record of a that is given up leaves the shared watch to the other one.
    files_[2].ignore = true;
    files_[2].watch_stale = true;
    update_watches(&w_.table, files_.data(), {2});
    EXPECT_EQ(n_watches(&w_.table), 2u);
    dir_.append("a", "more\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
}

// A record that takes up a file is named by its new watch at once, every time; one that loses
// its file right after gets a directory watch that names it only when the record was visited
// without changing in between.
TEST_F(NotifyWatching, ANewWatchNamesItsRecordAtOnceButALostFileNotTwiceInARow) {
    start_with_files({"a", "b"});
    auto reopen = [&] {
        close(files_[1].fd);
        const int fd = open((dir_ / "b").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        record_open_fd(&files_[1], fd, 0, &st, Read_mode::nonblocking);
    };
    auto lose = [&] {
        close(files_[1].fd);
        files_[1].fd = -1;
        files_[1].errnum = EIO;
        files_[1].watch_stale = true;
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        reopen();
        update_watches(&w_.table, files_.data(), {1});
        EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{1});
    }
    lose();
    update_watches(&w_.table, files_.data(), {1});
    EXPECT_TRUE(wait_named(short_wait).empty()) << "lost right after it was taken up";

    reopen();
    update_watches(&w_.table, files_.data(), {1});
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{1});
    // A pass that finds it unchanged.
    update_watches(&w_.table, files_.data(), {1});
    lose();
    update_watches(&w_.table, files_.data(), {1});
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{1});
}

TEST_F(NotifyWatching, AReplacedFileStillReadNamesItsRecord) {
    writable_settings().follow_mode = Follow_name;
    dir_.write("F", "old\n");
    files_.reserve(1);
    add("F");
    start();
    const int old_fd = files_[0].fd;
    ASSERT_EQ(rename((dir_ / "F").c_str(), (dir_ / "F.1").c_str()), 0);
    dir_.write("F", "new\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});

    keep_watch_for_retired(&w_.table, 0, old_fd);
    const int fd = open((dir_ / "F").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    record_open_fd(&files_[0], fd, 0, &st, Read_mode::nonblocking);
    update_watches(&w_.table, files_.data(), {0});
    // The new watch names the record once; then the old file still does.
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
    vt::append_file(dir_ / "F.1", "late\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
    dir_.append("F", "fresh\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});

    retired_file_closed(&w_.table, 0);
    close(old_fd);
    vt::append_file(dir_ / "F.1", "later\n");
    EXPECT_TRUE(wait_named(short_wait).empty());
}

// A file that gave data in two passes in a row stops reporting its writes; the first quiet pass
// reports them again and names the file once more, for what came in between.
TEST_F(NotifyWatching, ABusyFileIsNotWokenForByItsWrites) {
    dir_.write("F", "a\n");
    files_.reserve(1);
    add("F");
    start();
    note_pass_result(&w_.table, files_.data(), 0, true);
    EXPECT_FALSE(busy_records(&w_.table));
    note_pass_result(&w_.table, files_.data(), 0, true);
    EXPECT_TRUE(busy_records(&w_.table));
    dir_.append("F", "b\n");
    EXPECT_TRUE(wait_named(short_wait).empty());

    note_pass_result(&w_.table, files_.data(), 0, false);
    EXPECT_FALSE(busy_records(&w_.table));
    EXPECT_EQ(indices(wait_named(short_wait)), std::vector<std::size_t>{0});
    dir_.append("F", "c\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
}

// The kernel drops the watch of a file that is gone for good; a busy record that used it is busy
// no more, since nothing could find it quiet again and gathering would never end.
TEST_F(NotifyWatching, ABusyFileWhoseWatchIsDroppedIsBusyNoMore) {
    dir_.write("F", "a\n");
    files_.reserve(1);
    add("F");
    start();
    note_pass_result(&w_.table, files_.data(), 0, true);
    note_pass_result(&w_.table, files_.data(), 0, true);
    ASSERT_TRUE(busy_records(&w_.table));
    ASSERT_EQ(close(files_[0].fd), 0);
    files_[0].fd = -1;
    ASSERT_EQ(unlink((dir_ / "F").c_str()), 0);
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{0});
    EXPECT_FALSE(busy_records(&w_.table));
}

TEST_F(NotifyWatching, AWatchTheKernelDropsNamesItsRecords) {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    files_.reserve(1);
    add("sub/F");
    start();
    EXPECT_EQ(n_watches(&w_.table), 1u);
    ASSERT_EQ(rmdir((dir_ / "sub").c_str()), 0);
    const std::vector<Named_record> named = wait_named(long_wait);
    EXPECT_EQ(indices(named), std::vector<std::size_t>{0});
    EXPECT_EQ(n_watches(&w_.table), 0u);
}

TEST_F(NotifyWatching, RemoteFilesAreNotWatched) {
    dir_.write("F", "a\n");
    files_.reserve(1);
    add("F");
    files_[0].remote = true;
    start();
    EXPECT_EQ(n_watches(&w_.table), 0u);
}

TEST_F(NotifyWatching, TurnedOffOrGivenUpNothingIsWatched) {
    dir_.write("F", "a\n");
    files_.reserve(1);
    add("F");
    {
        SCOPED_TRACE("---disable-inotify");
        writable_settings().disable_inotify = true;
        writable_settings().pid = getpid();
        Change_watch w;
        start_watching(&w, files_.data(), files_.size(), 1.0);
        EXPECT_FALSE(notifications_on(&w));
        writable_settings() = Run_settings{};
    }
    {
        SCOPED_TRACE("a zero interval");
        Change_watch w;
        start_watching(&w, files_.data(), files_.size(), 0.0);
        EXPECT_FALSE(notifications_on(&w));
    }
    {
        SCOPED_TRACE("given up");
        Change_watch w;
        start_watching(&w, files_.data(), files_.size(), 1.0);
        EXPECT_TRUE(notifications_on(&w));
        EXPECT_TRUE(give_up_notifications(&w));
        EXPECT_FALSE(notifications_on(&w));
        EXPECT_FALSE(give_up_notifications(&w));
    }
}

TEST_F(NotifyWatching, ExitOfTheWatchedProcessEndsTheWait) {
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        close(release[1]);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(release[0]);
    writable_settings().pid = child;
    dir_.write("F", "a\n");
    files_.reserve(1);
    add("F");
    start();
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    EXPECT_EQ(wait_for_change(&w_, timespec_add(now, timespec_from_ns(50000000))),
              Wait_result::poll_due);
    close(release[1]);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    EXPECT_EQ(wait_for_change(&w_, timespec_add(now, {20, 0})), Wait_result::woken);
    EXPECT_TRUE(take_named(&w_).empty());
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

} // namespace

namespace {

std::vector<std::string> told(const std::vector<Entry_event> &events) {
    std::vector<std::string> v;
    for (const Entry_event &e : events) {
        const char *kind = e.kind == Entry_event::appeared ? "appeared "
                           : e.kind == Entry_event::gone   ? "gone "
                                                           : "lost ";
        v.push_back(kind + e.entry);
    }
    return v;
}

} // namespace

TEST_F(NotifyWatching, ASpannedDirectoryTellsItsEntriesAndSharesTheWatchOfANameInIt) {
    writable_settings().follow_mode = Follow_name;
    files_.reserve(1);
    dir_.write("F", "a\n");
    add("F");
    start();
    const std::size_t before = n_watches(&w_.table);
    ASSERT_TRUE(watch_spanned_directory(&w_.table, dir_.path()));
    // The record's name is looked up in the same directory: one watch serves both.
    EXPECT_EQ(n_watches(&w_.table), before);

    dir_.write("old.log", "");
    (void)wait_named(long_wait);
    (void)take_entry_events(&w_.table);
    // An entry that goes does not wake the loop by itself; it is told with the next that comes.
    ASSERT_EQ(unlink((dir_ / "old.log").c_str()), 0);
    dir_.write("new.log", "x\n");
    ASSERT_EQ(rename((dir_ / "new.log").c_str(), (dir_ / "moved.log").c_str()), 0);
    EXPECT_TRUE(wait_named(long_wait).empty()) << "an entry names no record";
    std::vector<std::string> events = told(take_entry_events(&w_.table));
    // The rest of the moves may come after the first wake-up.
    while (std::find(events.begin(), events.end(), "appeared moved.log") == events.end()) {
        (void)wait_named(long_wait);
        const std::vector<std::string> more = told(take_entry_events(&w_.table));
        ASSERT_FALSE(more.empty()) << "the move was never told";
        events.insert(events.end(), more.begin(), more.end());
    }
    // Created (its mode set, which may be told again), written (nothing: writes are not the
    // entries' business), moved away and in.
    const std::vector<std::string> expected = {"gone old.log", "appeared new.log", "gone new.log",
                                               "appeared moved.log"};
    std::vector<std::string> kept;
    for (const std::string &e : events)
        if (e != "appeared old.log" && (kept.empty() || kept.back() != e))
            kept.push_back(e);
    EXPECT_EQ(kept, expected);
    for (const Entry_event &e : take_entry_events(&w_.table))
        ADD_FAILURE() << "told twice: " << e.entry;
}

TEST_F(NotifyWatching, ASpannedDirectoryRemovedIsToldLostAndAMissingOneIsNotWatched) {
    start();
    EXPECT_FALSE(watch_spanned_directory(&w_.table, dir_ / "missing"));
    ASSERT_EQ(mkdir((dir_ / "pod").c_str(), 0755), 0);
    ASSERT_TRUE(watch_spanned_directory(&w_.table, dir_ / "pod"));
    ASSERT_TRUE(watch_spanned_directory(&w_.table, dir_ / "pod")) << "asked twice";
    EXPECT_EQ(n_watches(&w_.table), 1u);
    ASSERT_EQ(rmdir((dir_ / "pod").c_str()), 0);
    (void)wait_named(long_wait);
    std::vector<Entry_event> events = take_entry_events(&w_.table);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Entry_event::directory_lost);
    EXPECT_EQ(events.back().directory, dir_ / "pod");
    EXPECT_EQ(n_watches(&w_.table), 0u);
    // Back on another inode, the name is watched again.
    ASSERT_EQ(mkdir((dir_ / "pod").c_str(), 0755), 0);
    EXPECT_TRUE(watch_spanned_directory(&w_.table, dir_ / "pod"));
    EXPECT_EQ(n_watches(&w_.table), 1u);
}

TEST_F(NotifyWatching, ARecordForgottenLeavesNothingThatNamesItsSlot) {
    files_.reserve(2);
    start_with_files({"A", "B"});
    grow_table(&w_.table, 3);
    // Record 0 is let go: its watches are left as a record that is given up leaves them, then
    // the slot is forgotten.
    files_[0].ignore = true;
    files_[0].watch_stale = true;
    update_watches(&w_.table, files_.data(), {0});
    forget_record(&w_.table, 0);
    EXPECT_FALSE(covered_by_watches(&w_.table, 0));
    dir_.write("A", "changed\n");
    vt::append_file(dir_ / "B", "more\n");
    EXPECT_EQ(indices(wait_named(long_wait)), std::vector<std::size_t>{1});
}
