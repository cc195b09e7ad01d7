// The follow stage without its timing: the decisions the loop makes from the records (which
// files are live, which standard-input pipes are dropped, whether it blocks, whose header came
// last, whether a status is unchanged), and one record's turn in an iteration on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;

// Unit tests of the follow stage's decisions, made without its loop or its waiting. The first half
// builds records by hand with made-up descriptor numbers and asks one question of them per table
// row, with mode and retry passed through the global settings that writable_settings() exposes.
// The second half opens real files in the test's directory, changes them behind the open
// descriptor and runs single turns of follow_record. Those turns share the record and the index of
// the last header shown, so each starts from the state the turn before it left.
constexpr mode_t REG = S_IFREG | 0644;
constexpr mode_t FIFO = S_IFIFO | 0600;
constexpr mode_t CHR = S_IFCHR | 0620;

// A record in one of the shapes the first output leaves behind.
File_spec record(const char *name, int fd, mode_t mode, bool ignore = false) {
    File_spec f{};
    f.name = name;
    f.fd = fd;
    f.errnum = fd >= 0 ? 0 : ENOENT;
    f.mode = mode;
    f.ignore = ignore;
    f.vornable = true;
    f.read_mode = Read_mode::blocking;
    return f;
}

class Follow : public vt::Open_records {};

// One turn of record i in an iteration, with what it wrote.
struct Turn {
    std::uintmax_t copied = 0;
    vt::Outcome o;
};

// The count leaves the lambda by reference, since its own result is the fixed true. f and last are
// updated in place, so calling this again with the same two continues the same follow.
Turn take_turn(File_spec *f, std::size_t i, std::size_t *last) {
    Turn t;
    t.o = capture([&] {
        t.copied = follow_record(f, i, false, last);
        return true;
    });
    return t;
}

// By name with retry, even a closed and ignored record leaves work to do. Otherwise one open
// descriptor is enough, ignored or not. By descriptor with retry, a closed record counts only
// while it is not ignored: b keeps the fifth row live, and without it the sixth is not.
TEST_F(Follow, AnyLiveFiles) {
    struct Row {
        const char *what;
        bool retry;
        Follow_mode mode;
        std::vector<File_spec> records;
        bool live;
    } rows[] = {
        {"retry by name never runs out", true, Follow_name, {record("a", -1, REG, true)}, true},
        {"an open descriptor",
         false,
         Follow_descriptor,
         {record("a", -1, REG), record("b", 4, REG)},
         true},
        {"an ignored record with a descriptor still counts",
         false,
         Follow_name,
         {record("-", 0, FIFO, true)},
         true},
        {"all closed, no retry", false, Follow_name, {record("a", -1, REG)}, false},
        {"retry by descriptor, one not given up",
         true,
         Follow_descriptor,
         {record("a", -1, REG, true), record("b", -1, REG)},
         true},
        {"retry by descriptor, all given up",
         true,
         Follow_descriptor,
         {record("a", -1, REG, true)},
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // any_live_files receives only the records, so both settings have to be in place before
        // the call, and every row sets both so that none inherits from the row before.
        writable_settings().reopen_inaccessible_files = r.retry;
        writable_settings().follow_mode = r.mode;
        EXPECT_EQ(any_live_files(r.records.data(), r.records.size()), r.live);
    }
}

TEST_F(Follow, IgnoreFifoAndPipeMarksOnlyAStandardInputPipeAndCountsTheRest) {
    std::vector<File_spec> f = {
        record("-", 0, FIFO),       // marked
        record("-", 0, REG),        // standard input on a file: followed
        record("fifo", 5, FIFO),    // a FIFO by name: followed
        record("-", -1, FIFO),      // no descriptor
        record("-", 0, FIFO, true), // already ignored: counted, left alone
        record("./-", 6, FIFO),     // not the operand "-"
    };
    // Six records less the one newly marked makes 5. The record that came in already ignored is
    // among the 5, so the result is not the number of records still followed.
    EXPECT_EQ(ignore_fifo_and_pipe(f.data(), f.size()), 5u);
    const bool ignored[] = {true, false, false, false, true, false};
    for (std::size_t i = 0; i < f.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[i].ignore, ignored[i]);
    }
    EXPECT_EQ(f[0].fd, 0) << "the marked record keeps its descriptor";
}

// Each row that must not block changes one condition of the blocking case: file type, process,
// mode, number of records or descriptor. A pid of 0 stands for no process to watch.
TEST_F(Follow, TheLoopBlocksOnlyOnOneNonRegularFileByDescriptorWithoutAProcess) {
    struct Row {
        const char *what;
        pid_t pid;
        Follow_mode mode;
        std::vector<File_spec> records;
        bool blocks;
    } rows[] = {
        {"one FIFO", 0, Follow_descriptor, {record("f", 3, FIFO)}, true},
        {"one terminal", 0, Follow_descriptor, {record("-", 0, CHR)}, true},
        {"a regular file", 0, Follow_descriptor, {record("f", 3, REG)}, false},
        {"a process to watch", 1, Follow_descriptor, {record("f", 3, FIFO)}, false},
        {"by name", 0, Follow_name, {record("f", 3, FIFO)}, false},
        {"two files", 0, Follow_descriptor, {record("f", 3, FIFO), record("g", 4, FIFO)}, false},
        {"not open: taken for a log yet to come",
         0,
         Follow_descriptor,
         {record("f", -1, FIFO)},
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writable_settings().pid = r.pid;
        writable_settings().follow_mode = r.mode;
        EXPECT_EQ(loop_blocks(r.records.data(), r.records.size()), r.blocks);
    }
}

TEST_F(Follow, TheLastHeaderShownIsTheLastOperandThatWasOpened) {
    File_spec open_a = record("a", 3, REG);
    File_spec missing = record("m", -1, REG);
    File_spec failed_output = record("o", -1, REG);
    // Replaces the ENOENT set by record(). Both records are closed, so errnum alone tells a file
    // whose header was already written from one that never opened.
    failed_output.errnum = -1;
    struct Row {
        const char *what;
        std::vector<File_spec> records;
        std::size_t last;
    } rows[] = {
        {"last one open", {missing, open_a}, 1},
        {"last one missing", {open_a, missing}, 0},
        {"last one failed after its header", {open_a, failed_output}, 1},
        {"none opened", {missing, missing}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(last_shown(r.records.data(), r.records.size()), r.last);
    }
}

TEST_F(Follow, StatusUnchangedComparesModeTimeAndTheSizeOfRegularFiles) {
    struct stat st {};
    st.st_mode = REG;
    st.st_size = 10;
    st.st_mtim = {100, 5};
    File_spec f = record("f", 3, REG);
    f.size = 10;
    f.mtime = {100, 5};
    // The baseline must compare as unchanged, or the false rows below would prove nothing.
    EXPECT_TRUE(status_unchanged(&f, &st));

    struct Row {
        const char *what;
        void (*change)(struct stat *);
        bool unchanged;
    } rows[] = {
        {"grown", [](struct stat *s) { s->st_size = 11; }, false},
        {"shrunk", [](struct stat *s) { s->st_size = 9; }, false},
        {"touched", [](struct stat *s) { s->st_mtim.tv_nsec = 6; }, false},
        {"permissions", [](struct stat *s) { s->st_mode = S_IFREG | 0600; }, false},
        {"another type, same size", [](struct stat *s) { s->st_mode = FIFO; }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh copy for each row keeps the changes from adding up.
        struct stat changed = st;
        r.change(&changed);
        EXPECT_EQ(status_unchanged(&f, &changed), r.unchanged);
    }

    // The size of anything but a regular file means nothing.
    f.mode = st.st_mode = FIFO;
    st.st_size = 77;
    EXPECT_TRUE(status_unchanged(&f, &st));
}

TEST_F(Follow, ARecordsTurnCopiesWhatWasAppendedUnderItsHeader) {
    writable_settings().print_headers = true;
    const std::string path = dir.write("log", "old\n");
    File_spec f = open_record(path, 4);
    close_later(f);
    dir.append("log", "new\n");
    // Any index but 0 makes record 0 differ from the last one shown, so its header is due. The
    // turn then stores 0 here.
    std::size_t last = 1;
    Turn t = take_turn(&f, 0, &last);
    EXPECT_EQ(t.copied, 4u);
    EXPECT_EQ(t.o.out, "==> " + path + " <==\nnew\n");
    EXPECT_EQ(t.o.err, "");
    EXPECT_EQ(last, 0u);
    // The 4 bytes already accounted for plus the 4 just copied.
    EXPECT_EQ(f.size, 8);

    // Unchanged now: nothing read, the count goes up.
    t = take_turn(&f, 0, &last);
    EXPECT_EQ(t.copied, 0u);
    EXPECT_EQ(t.o.out, "");
    EXPECT_EQ(f.n_unchanged_stats, 1u);
}

// A file that held the bytes read and holds fewer now was truncated: what it holds was written
// after that and is copied from its start in the same turn. A read position that the first output
// left beyond the end of the file is no such truncation: it goes on from the end.
TEST_F(Follow, ATruncatedFileIsCopiedFromItsStart) {
    struct Row {
        const char *what;
        std::string before;
        std::uintmax_t read;
        std::string after;
        std::string copied;
        off_t size;
    } rows[] = {
        {"shortened", "0123456789", 10, "abc", "abc", 3},
        {"emptied", "0123456789", 10, "", "", 0},
        {"a start beyond the end", "0123456789", 20, "abc", "", 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.write("log", r.before);
        File_spec f = open_record(path, r.read);
        close_later(f);
        dir.write("log", r.after);
        std::size_t last = 0;
        Turn t = take_turn(&f, 0, &last);
        EXPECT_EQ(t.o.out, r.copied);
        EXPECT_EQ(t.copied, r.copied.size());
        EXPECT_EQ(t.o.err, "vorn: " + path + ": file truncated\n");
        EXPECT_EQ(f.size, r.size);
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), r.size);

        dir.append("log", "de");
        EXPECT_EQ(take_turn(&f, 0, &last).o.out, "de");
    }
}

TEST_F(Follow, AFileUnchangedTooLongIsLookedUpByNameOnlyWhenFollowingTheName) {
    for (Follow_mode mode : {Follow_descriptor, Follow_name}) {
        SCOPED_TRACE(mode == Follow_name ? "by name" : "by descriptor");
        writable_settings().follow_mode = mode;
        // With a limit of 2, three quiet turns are enough to bring on a lookup by name.
        writable_settings().max_n_unchanged_stats_between_opens = 2;
        const std::string path = dir.write("log", "x\n");
        File_spec f = open_record(path, 2);
        // Rotated: a new file under the name.
        ASSERT_EQ(rename(path.c_str(), (dir / "log.1").c_str()), 0);
        dir.write("log", "fresh\n");
        std::size_t last = 0;
        std::string err;
        for (int poll = 0; poll < 3; poll++) {
            Turn t = take_turn(&f, 0, &last);
            // Holds for the turn that switches files too: it reports the replacement but leaves
            // "fresh" for a later turn.
            EXPECT_EQ(t.copied, 0u);
            err += t.o.err;
        }
        if (mode == Follow_name) {
            EXPECT_EQ(err, "vorn: '" + path + "' has been replaced;  following end of new file\n");
            EXPECT_EQ(f.size, 0) << "the new file is copied from its start";
            EXPECT_EQ(f.n_unchanged_stats, 0u);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(f.n_unchanged_stats, 3u);
        }
        // Done after the turns, because following by name may have put another descriptor in the
        // record.
        close_later(f);
    }
}

// A turn between polls, woken by an event, says nothing about how long the file has been quiet.
TEST_F(Follow, OnlyAPollCountsAnUnchangedStatus) {
    writable_settings().follow_mode = Follow_name;
    // At a limit of 0 the first counted quiet turn would already look the name up, so even one
    // wrongly counted turn shows.
    writable_settings().max_n_unchanged_stats_between_opens = 0;
    const std::string path = dir.write("log", "x\n");
    File_spec f = open_record(path, 2);
    close_later(f);
    const int fd = f.fd;
    // Nothing is created under the old name, so a lookup would find it missing and could not pass
    // unnoticed.
    ASSERT_EQ(rename(path.c_str(), (dir / "log.1").c_str()), 0);
    std::size_t last = 0;
    for (int i = 0; i < 3; i++) {
        // The last argument, false, marks the turn as not being a poll. The lambda's result says
        // whether the turn copied nothing.
        vt::Outcome o = capture([&] { return follow_record(&f, 0, false, &last, false) == 0; });
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(f.n_unchanged_stats, 0u);
    EXPECT_EQ(f.fd, fd) << "the name was not looked up";
}

// A pipe's status may show no change after a write (time stamps are coarse): its turn reads it
// all the same, and the header goes out only with data.
TEST_F(Follow, APipeWhoseStatusShowsNoChangeIsReadAndGetsItsHeaderOnlyWithData) {
    writable_settings().print_headers = true;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
    vt::Fd write_end(p[1]);
    File_spec f = record("pipe", p[0], FIFO);
    close_later(f);
    f.read_mode = Read_mode::nonblocking;
    ASSERT_TRUE(vt::write_all(p[1], "data\n"));
    // Recorded after the write: the status is exactly what the turn will see.
    struct stat st;
    ASSERT_EQ(fstat(p[0], &st), 0);
    f.mode = st.st_mode;
    f.mtime = st.st_mtim;
    std::size_t last = 1;

    Turn t = take_turn(&f, 0, &last);
    EXPECT_EQ(t.copied, 5u);
    EXPECT_EQ(t.o.out, "==> pipe <==\ndata\n");
    EXPECT_EQ(last, 0u);

    last = 1;
    t = take_turn(&f, 0, &last);
    EXPECT_EQ(t.copied, 0u);
    EXPECT_EQ(t.o.out, "") << "no header without data";
    EXPECT_EQ(t.o.err, "");
    EXPECT_EQ(last, 1u);
}

} // namespace
