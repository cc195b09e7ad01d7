// Looking a name up again, on real files: recheck in each of the situations it tells apart, and
// the look-up an event asks for against what the event may have caught.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;

// Each row of the tables below opens a real file of five bytes, changes its name on disk, runs the
// look-up inside capture, and then compares the message, the record and its descriptor. All rows
// use the same name "log", so each one clears it away before the next begins.
class Reopen : public vt::Open_records {};

// The look-up that an event asks for, against what the event may have caught.
TEST_F(Reopen, RecheckAfterAnEventKeepsTheReplacedFileAndWaitsForAMovedName) {
    enum Change { moved_away, moved_and_replaced, removed };
    struct Row {
        const char *what;
        Change change;
        // Passed straight to recheck_after_event. With true, a name that is absent leaves the
        // record open and prints nothing; with false, the same absence is reported as
        // inaccessible.
        bool name_may_return;
        std::string err; // with NAME for the quoted name
        bool same_fd_after;
        bool replaced_handed_over;
    } rows[] = {
        {"moved away, the name missing for now", moved_away, true, "", true, false},
        {"moved away and replaced", moved_and_replaced, true,
         "vorn: NAME has been replaced;  following end of new file\n", false, true},
        {"removed", removed, false,
         "vorn: NAME has become inaccessible: No such file or directory\n", false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().reopen_inaccessible_files = true;
        writable_settings().follow_mode = Follow_name;
        const std::string path = dir.write("log", "data\n");
        File_spec f = open_record(path, 5);
        const int old_fd = f.fd;
        if (r.change == removed) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            // The rename keeps the old file itself, so the open descriptor still reaches its five
            // bytes while the name becomes free.
            ASSERT_EQ(rename(path.c_str(), (dir / "log.old").c_str()), 0);
        }
        if (r.change == moved_and_replaced)
            dir.write("log", "new\n");
        // Stays -1 unless a descriptor is handed over, which the rows without a replacement check.
        int replaced = -1;
        bool missing = false;
        vt::Outcome o = capture([&] {
            missing = recheck_after_event(&f, false, r.name_may_return, &replaced);
            return true;
        });
        EXPECT_EQ(missing, r.change == moved_away) << "the name missing for now";
        std::string expected = r.err;
        // The path is known only at run time. A row that expects silence has no NAME, so its text
        // stays empty.
        if (auto at = expected.find("NAME"); at != std::string::npos)
            expected.replace(at, 4, "'" + path + "'");
        EXPECT_EQ(o.err, expected);
        EXPECT_TRUE(valid_file_spec(&f));
        // After a replacement the old descriptor is still open, so the new file cannot have been
        // given the same number and the comparison is reliable.
        EXPECT_EQ(f.fd == old_fd, r.same_fd_after);
        EXPECT_EQ(replaced, r.replaced_handed_over ? old_fd : -1);
        // The replaced descriptor now belongs to the caller, which has to close it apart from the
        // record. The record itself starts the new file at size 0.
        if (r.replaced_handed_over) {
            EXPECT_EQ(f.size, 0);
            EXPECT_TRUE(f.watch_stale);
            EXPECT_EQ(lseek(replaced, 0, SEEK_CUR), 5) << "still open where the copy stands";
            close(replaced);
        } else if (r.same_fd_after) {
            EXPECT_EQ(f.size, 5);
        }
        close_later(f);
        // Results are ignored because a row may have left either name absent: after "removed",
        // neither exists.
        unlink(path.c_str());
        unlink((dir / "log.old").c_str());
    }
}

// recheck on real files, from each state a record can be in, against each thing that can have
// happened to its name.
TEST_F(Reopen, RecheckTellsTheSituationsApart) {
    enum Change { nothing, replaced, removed, by_directory };
    struct Row {
        const char *what;
        bool open_at_entry;
        int errnum_at_entry; // for a closed record
        bool retry;
        Change change;
        std::string err; // with NAME for the quoted name
        bool open_after;
        bool ignore_after;
        // 5 is the length of "data\n", so the old file goes on from there; 0 means a new file read
        // from its start.
        off_t size_after; // and the offset, when open
    } rows[] = {
        {"open, same file", true, 0, false, nothing, "", true, false, 5},
        {"open, replaced", true, 0, false, replaced,
         "vorn: NAME has been replaced;  following end of new file\n", true, false, 0},
        {"open, removed, no retry", true, 0, false, removed,
         "vorn: PLAIN: No such file or directory\n", false, false, 0},
        {"open, removed, retry", true, 0, true, removed,
         "vorn: NAME has become inaccessible: No such file or directory\n", false, false, 0},
        {"closed missing, appeared", false, ENOENT, false, replaced,
         "vorn: NAME has appeared;  following end of new file\n", true, false, 0},
        {"closed missing, still missing", false, ENOENT, false, removed, "", false, false, 0},
        // The same file again goes on where it was, so that nothing is written twice.
        {"closed inaccessible, usable again", false, EACCES, false, nothing,
         "vorn: NAME has become accessible\n", true, false, 5},
        {"a directory now", true, 0, true, by_directory,
         "vorn: NAME has been replaced with an unvornable file; giving up on this name\n", false,
         true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The two "open, removed" rows differ only in this setting, and it decides which of the
        // two messages is expected.
        writable_settings().reopen_inaccessible_files = r.retry;
        writable_settings().follow_mode = Follow_name;
        const std::string path = dir.write("log", "data\n");
        File_spec f = open_record(path, 5);
        // A closed record is made from an open one: the descriptor is closed before its number is
        // overwritten, or it would leak.
        if (!r.open_at_entry) {
            close(f.fd);
            f.fd = -1;
            f.errnum = r.errnum_at_entry;
            // A missing file has no identity to compare with, so what appears counts as new and
            // starts at 0. The EACCES row keeps device and inode, by which the same file is known
            // again and goes on at 5.
            if (r.errnum_at_entry == ENOENT)
                f.dev = f.ino = 0;
        }
        switch (r.change) {
        case nothing:
            break;
        case replaced:
            // Renaming rather than unlinking keeps the old inode in use, so the new file cannot
            // receive the same number and pass for the old one.
            ASSERT_EQ(rename(path.c_str(), (dir / "log.old").c_str()), 0);
            dir.write("log", "new\n");
            break;
        case removed:
            ASSERT_EQ(unlink(path.c_str()), 0);
            break;
        case by_directory:
            // mkdir fails on a name that exists, so the file has to go first.
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        }

        vt::Outcome o = capture([&] {
            recheck(&f, false);
            return true;
        });
        std::string expected = r.err;
        // One message writes the path without quotes, hence the second key.
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"NAME", "'" + path + "'"}, {"PLAIN", path}}) {
            if (auto at = expected.find(key); at != std::string::npos)
                expected.replace(at, key.size(), value);
        }
        EXPECT_EQ(o.err, expected);
        EXPECT_TRUE(valid_file_spec(&f));
        EXPECT_EQ(f.fd >= 0, r.open_after);
        EXPECT_EQ(f.ignore, r.ignore_after);
        // A newly opened descriptor stands at offset 0, so finding 5 in the "usable again" row
        // shows that recheck moved it to match the recorded size.
        if (r.open_after) {
            EXPECT_EQ(f.size, r.size_after);
            EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), r.size_after);
        }
        close_later(f);

        // unlink does not remove a directory, so this row needs rmdir.
        if (r.change == by_directory)
            ASSERT_EQ(rmdir(path.c_str()), 0);
        else
            unlink(path.c_str());
        unlink((dir / "log.old").c_str());
    }
}

} // namespace
