// The wait between polls: which file systems count as remote, where a name is looked up, which
// events matter, and, on the real kernel, that changes end a wait while the loop's own reads and
// unrelated names do not, that watches follow the records, and the plain sleep when turned off.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vorn/notify.hpp"
#include "src/vorn/vorn.hpp"
#include "tests/support/tempdir.hpp"

namespace {

TEST(Notify, RemoteFileSystemTypes) {
    struct Row {
        const char *what;
        long type;
        bool remote;
    } rows[] = {
        {"NFS", NFS_SUPER_MAGIC, true},
        {"SMB", SMB_SUPER_MAGIC, true},
        {"CIFS", static_cast<long>(CIFS_SUPER_MAGIC), true},
        {"SMB2", static_cast<long>(SMB2_SUPER_MAGIC), true},
        {"FUSE", FUSE_SUPER_MAGIC, true},
        {"9p", V9FS_MAGIC, true},
        {"Ceph", CEPH_SUPER_MAGIC, true},
        {"AFS", AFS_SUPER_MAGIC, true},
        {"GFS2", 0x01161970, true},
        {"Lustre", 0x0BD00BD0, true},
        {"ext4", EXT4_SUPER_MAGIC, false},
        {"tmpfs", TMPFS_MAGIC, false},
        {"btrfs", BTRFS_SUPER_MAGIC, false},
        {"XFS", XFS_SUPER_MAGIC, false},
        {"overlay", OVERLAYFS_SUPER_MAGIC, false},
        {"proc", PROC_SUPER_MAGIC, false},
        {"pipefs", PIPEFS_MAGIC, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(is_remote_fs_type(r.type), r.remote);
    }
    // A type word sign-extended from 32 bits is the same type.
    EXPECT_TRUE(is_remote_fs_type(static_cast<std::int32_t>(CIFS_SUPER_MAGIC)));
}

TEST(Notify, FileSystemThatCannotBeToldCountsAsRemote) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(on_remote_file_system(fds[0]));
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(on_remote_file_system(fds[0]));
}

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

// A buffer of events as the kernel lays them out: each header followed by its name, padded with
// NUL bytes.
struct Event_buffer {
    std::vector<char> bytes;
    void add(int wd, std::uint32_t mask, const std::string &name = "", std::uint32_t pad = 0) {
        inotify_event e{};
        e.wd = wd;
        e.mask = mask;
        e.len = name.empty() && pad == 0 ? 0 : static_cast<std::uint32_t>(name.size() + 1 + pad);
        const char *h = reinterpret_cast<const char *>(&e);
        bytes.insert(bytes.end(), h, h + sizeof e);
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), e.len - name.size(), '\0');
    }
};

// A file watch 1 used by record 0, and a watch 2 on a directory in which record 1 looks up "F".
Change_watch two_watches() {
    Change_watch w;
    w.records.resize(2);
    w.records[0].file_wd = 1;
    w.records[1].dir_wd = 2;
    w.watches[1].use_count = 1;
    w.watches[2].is_directory = true;
    w.watches[2].use_count = 1;
    w.watches[2].names["F"] = 1;
    return w;
}

TEST(Notify, WhichEventsMatter) {
    struct Event {
        int wd;
        std::uint32_t mask;
        std::string name;
        std::uint32_t pad;
    };
    struct Row {
        const char *what;
        std::vector<Event> events;
        bool matters;
    } rows[] = {
        {"nothing", {}, false},
        {"the followed file changed", {{1, IN_MODIFY, "", 0}}, true},
        {"the followed file was moved", {{1, IN_MOVE_SELF, "", 0}}, true},
        {"the followed name was created", {{2, IN_CREATE, "F", 0}}, true},
        {"the followed name, padded", {{2, IN_MOVED_TO, "F", 14}}, true},
        {"another name in the directory", {{2, IN_CREATE, "G", 3}}, false},
        {"a longer name that begins alike", {{2, IN_CREATE, "FF", 0}}, false},
        {"the directory itself", {{2, IN_ATTRIB, "", 0}}, true},
        {"a watch already removed", {{9, IN_MODIFY, "", 0}}, false},
        {"events were lost", {{-1, IN_Q_OVERFLOW, "", 0}}, true},
        {"only the last of several",
         {{2, IN_DELETE, "x", 0}, {9, IN_ATTRIB, "", 0}, {2, IN_DELETE, "F", 5}},
         true},
        {"none of several",
         {{2, IN_DELETE, "x", 0}, {9, IN_ATTRIB, "", 0}, {2, IN_MOVED_FROM, "y", 5}},
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Change_watch w = two_watches();
        Event_buffer b;
        for (const Event &e : r.events)
            b.add(e.wd, e.mask, e.name, e.pad);
        EXPECT_EQ(take_events(&w, b.bytes.data(), b.bytes.size()), r.matters);
        EXPECT_EQ(w.watches.size(), 2u);
    }
}

TEST(Notify, WatchesThatTheKernelDropsAreForgotten) {
    for (int wd : {1, 2}) {
        SCOPED_TRACE(wd);
        Change_watch w = two_watches();
        Event_buffer b;
        b.add(wd, IN_IGNORED);
        EXPECT_TRUE(take_events(&w, b.bytes.data(), b.bytes.size()));
        EXPECT_EQ(w.watches.count(wd), 0u);
        EXPECT_EQ(w.watches.size(), 1u);
        EXPECT_EQ(w.records[0].file_wd, wd == 1 ? -1 : 1);
        EXPECT_EQ(w.records[1].dir_wd, wd == 2 ? -1 : 2);
        // Its last events may still be queued behind the notice.
        Event_buffer late;
        late.add(wd, IN_MODIFY);
        EXPECT_FALSE(take_events(&w, late.bytes.data(), late.bytes.size()));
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

    // An open record of the file at path (which must stay alive), or a closed one when missing.
    File_spec &add(const std::string &path) {
        File_spec f{};
        f.name = path.c_str();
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
        return files_.back();
    }

    vt::Temp_dir dir_;
    std::vector<File_spec> files_;
};

// For what must happen; the wait returns at once when it does.
constexpr double long_wait = 20.0;
// For what must not: long enough for an event to arrive if one were coming.
constexpr double short_wait = 0.05;

TEST_F(NotifyWatching, ChangesEndTheWaitButTheLoopsOwnReadsDoNot) {
    const std::string path = dir_ / "F";
    dir_.write("F", "a\n");
    files_.reserve(1);
    File_spec &f = add(path);
    ASSERT_GE(f.fd, 0);
    Change_watch w = start_watching(files_.data(), files_.size());
    ASSERT_GE(w.inotify_fd, 0);
    EXPECT_EQ(w.watches.size(), 1u);

    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);
    char buf[16];
    EXPECT_EQ(read(f.fd, buf, sizeof buf), 2);
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);

    dir_.append("F", "b\n");
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    // The queue was drained: the write and the writer's close woke the loop once.
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    stop_watching(&w);
}

TEST_F(NotifyWatching, NamesAreWatchedInTheirDirectory) {
    const std::string path = dir_ / "F";
    files_.reserve(1);
    File_spec &f = add(path);
    ASSERT_LT(f.fd, 0);
    // Followed by descriptor, a name is looked up again only while it has no open file.
    Change_watch w = start_watching(files_.data(), files_.size());
    EXPECT_EQ(w.watches.size(), 1u);
    dir_.write("G", "other\n");
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);
    dir_.write("F", "mine\n");
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    stop_watching(&w);
}

TEST_F(NotifyWatching, WatchesFollowTheRecords) {
    writable_settings().follow_mode = Follow_name;
    const std::string a = dir_ / "a";
    const std::string b = dir_ / "b";
    dir_.write("a", "a\n");
    dir_.write("b", "b\n");
    files_.reserve(3);
    add(a);
    add(b);
    add(a);
    Change_watch w = start_watching(files_.data(), files_.size());
    // One watch per file, shared by the two records of a, and one on the directory.
    EXPECT_EQ(w.watches.size(), 3u);
    EXPECT_EQ(w.records[0].file_wd, w.records[2].file_wd);
    EXPECT_EQ(w.records[0].dir_wd, w.records[1].dir_wd);
    EXPECT_FALSE(w.look_again);

    // Nothing changed: nothing to do, and no reason not to wait.
    update_watches(&w, files_.data(), files_.size());
    EXPECT_FALSE(w.look_again);

    // A record given up loses its watches; the file's other record keeps the shared one.
    files_[2].ignore = true;
    update_watches(&w, files_.data(), files_.size());
    EXPECT_EQ(w.records[2].file_wd, -1);
    EXPECT_EQ(w.records[2].dir_wd, -1);
    EXPECT_EQ(w.watches.size(), 3u);
    dir_.append("a", "more\n");
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);

    // A record that takes up another file has a new watch, which cannot report what happened
    // before it existed: the next wait ends at once.
    ASSERT_EQ(rename((dir_ / "b").c_str(), (dir_ / "b.1").c_str()), 0);
    dir_.write("b", "new\n");
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    const int old_wd = w.records[1].file_wd;
    close(files_[1].fd);
    const int fd = open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    record_open_fd(&files_[1], fd, 0, &st, Read_mode::nonblocking);
    update_watches(&w, files_.data(), files_.size());
    EXPECT_TRUE(w.look_again);
    EXPECT_NE(w.records[1].file_wd, old_wd);
    EXPECT_EQ(w.watches.count(old_wd), 0u);
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    EXPECT_FALSE(w.look_again);
    // The old file is not watched any more.
    vt::append_file(dir_ / "b.1", "late\n");
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);
    stop_watching(&w);
}

TEST_F(NotifyWatching, RemoteFilesAreNotWatched) {
    dir_.write("F", "a\n");
    const std::string path = dir_ / "F";
    files_.reserve(1);
    File_spec &f = add(path);
    f.remote = true;
    Change_watch w = start_watching(files_.data(), files_.size());
    EXPECT_TRUE(w.watches.empty());
    stop_watching(&w);
}

TEST_F(NotifyWatching, TurnedOffTheWaitIsTheSleep) {
    writable_settings().disable_inotify = true;
    writable_settings().pid = getpid();
    dir_.write("F", "a\n");
    const std::string path = dir_ / "F";
    files_.reserve(1);
    add(path);
    Change_watch w = start_watching(files_.data(), files_.size());
    EXPECT_EQ(w.inotify_fd, -1);
    EXPECT_EQ(w.pid_fd, -1);
    dir_.append("F", "b\n");
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);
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
    const std::string path = dir_ / "F";
    files_.reserve(1);
    add(path);
    Change_watch w = start_watching(files_.data(), files_.size());
    ASSERT_GE(w.pid_fd, 0);
    EXPECT_EQ(wait_for_change(&w, short_wait), Wait_result::interval_passed);
    close(release[1]);
    EXPECT_EQ(wait_for_change(&w, long_wait), Wait_result::woken);
    EXPECT_EQ(w.pid_fd, -1);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    stop_watching(&w);
}

} // namespace
