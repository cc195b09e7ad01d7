// Log rotation at length, followed with -F: hundreds of renames with a new file under the name
// while the writer goes on appending to the renamed file for a while, and hundreds of copies
// followed by truncation. Every line carries its sequence number; the whole output must hold
// each line exactly once and in order, and the messages must be exactly one per rotation.
// The files change only at moments when what vorn must show is certain whatever the
// scheduling: a rotation only after vorn has shown everything written so far, and a write to a
// renamed file only while vorn, stopped between two polls, demonstrably still follows it.
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

using namespace vt;

namespace {

constexpr int rename_rotations = 300;
constexpr int truncations = 200;

// Lines "line N" with consecutive numbers, and all of them so far.
struct Writer {
    int next = 0;
    std::string written;

    std::string lines(int count) {
        std::string s = vt::numbered_lines(next, next + count - 1);
        next += count;
        written += s;
        return s;
    }
};

std::size_t occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        n++;
    return n;
}

// The first line where the output leaves the expected one, for a report that a whole-text
// comparison of thousands of lines would bury.
std::string first_difference(const std::string &out, const std::string &expected) {
    std::size_t pos = 0;
    int line = 1;
    while (pos < out.size() && pos < expected.size()) {
        const std::size_t end_out = out.find('\n', pos);
        const std::size_t end_exp = expected.find('\n', pos);
        if (out.compare(pos, end_out - pos, expected, pos, end_exp - pos) != 0 ||
            end_out != end_exp)
            return "output line " + std::to_string(line) + " is \"" +
                   out.substr(pos, end_out - pos) + "\" instead of \"" +
                   expected.substr(pos, end_exp - pos) + "\"";
        if (end_out == std::string::npos)
            break;
        pos = end_out + 1;
        line++;
    }
    return "output of " + std::to_string(out.size()) + " bytes instead of " +
           std::to_string(expected.size());
}

// Waits, collecting vorn's output in short steps, until it holds as much as the expected text,
// and tells whether it begins with exactly that (the Process helpers collect in steps too long
// for hundreds of rounds).
bool reaches(vt::Process &p, const std::string &(vt::Process::*text)() const,
             const std::string &expected) {
    const auto deadline = std::chrono::steady_clock::now() + wait_time;
    for (;;) {
        const std::string &got = (p.*text)();
        if (got.size() >= expected.size())
            return got.compare(0, expected.size(), expected) == 0;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        p.drain_for(std::chrono::milliseconds(1));
    }
}

bool out_reaches(vt::Process &p, const std::string &expected) {
    return reaches(p, &vt::Process::out, expected);
}

bool err_reaches(vt::Process &p, const std::string &expected) {
    return reaches(p, &vt::Process::err, expected);
}

void expect_whole_output(const vt::Result &r, const std::string &expected,
                         const std::string &expected_err) {
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected) << first_difference(r.out, expected);
    EXPECT_EQ(r.err, expected_err);
}

// Rotation by rename: the name gets a new, empty file while vorn is stopped, and the writer
// appends its next lines to the renamed file. It may go on doing so in later batches, but only
// while vorn is stopped and has not yet reported the replacement: then the old descriptor is
// still open, and since a file that changed is read before its name is looked up again, vorn
// copies those lines before it moves on. Only then does the writer move to the new file. Before
// the next rotation vorn has shown the new file's lines, so it follows the new file.
// With change notifications the rename wakes vorn, which looks the name up in the pass that
// copies the renamed file's last lines, so the writer seldom lingers; polling, vorn looks the
// name up only in a pass that finds the renamed file unchanged, so it lingers in most rotations.
void rotate_by_rename(bool notifications) {
    vt::Temp_dir dir;
    dir.write("app.log", "");
    std::vector<std::string> args = {"-F", "--max-unchanged-stats=1", "app.log"};
    if (!notifications)
        args.insert(args.begin() + 1, "---disable-inotify");
    vt::Process p(following_fast(dir, args));
    Writer w;
    dir.append("app.log", w.lines(5));
    ASSERT_TRUE(out_reaches(p, w.written)) << p.err();

    const std::string replaced = "vorn: 'app.log' has been replaced;  following end of new file\n";
    std::string err;
    int lingering_batches = 0;
    for (int r = 1; r <= rename_rotations; r++) {
        SCOPED_TRACE("rotation " + std::to_string(r));
        const std::string old = dir / ("app.log." + std::to_string(r));
        while_stopped(p, [&] {
            ASSERT_EQ(rename((dir / "app.log").c_str(), old.c_str()), 0) << std::strerror(errno);
            dir.write("app.log", "");
            vt::append_file(old, w.lines(1 + r % 4));
        });
        if (::testing::Test::HasFatalFailure())
            return;
        err += replaced;

        for (int batch = 0; batch < r % 3; batch++) {
            ASSERT_TRUE(out_reaches(p, w.written)) << first_difference(p.out(), w.written);
            bool still_old = false;
            while_stopped(p, [&] {
                // Everything vorn has reported so far is in the pipe: it is stopped.
                p.drain_for(std::chrono::milliseconds(0));
                still_old = occurrences(p.err(), replaced) < static_cast<std::size_t>(r);
                if (still_old)
                    vt::append_file(old, w.lines(2));
            });
            if (::testing::Test::HasFatalFailure())
                return;
            if (!still_old)
                break;
            lingering_batches++;
        }

        // The new file, in pieces, whether or not vorn has found it yet.
        for (int piece = 0; piece < 3; piece++)
            dir.append("app.log", w.lines(1 + (r + piece) % 3));
        ASSERT_TRUE(out_reaches(p, w.written)) << first_difference(p.out(), w.written);
        ASSERT_TRUE(err_reaches(p, err)) << p.err();
    }
    const std::string mode = notifications ? "" : "_polling";
    ::testing::Test::RecordProperty("lines" + mode, w.next);
    ::testing::Test::RecordProperty("lingering_batches" + mode, lingering_batches);

    vt::Result r = p.stop();
    expect_whole_output(r, w.written, err);
}

TEST(Soak, RenameRotationWhileTheWriterLingersOnTheRenamedFile) {
    for (const bool notifications : {true, false}) {
        SCOPED_TRACE(notifications ? "notifications" : "---disable-inotify");
        rotate_by_rename(notifications);
        if (HasFatalFailure())
            return;
    }
}

// Rotation by copy and truncation: the copy is made only after vorn has shown every line, and
// nothing is written after the truncation until vorn has reported it, since a file that grew
// back past its old size first could not be told from one that only grew. Every truncation
// must be reported with the plain name, and every line written after it must be shown.
TEST(Soak, CopyTruncateRotationReportsEveryTruncation) {
    vt::Temp_dir dir;
    dir.write("app.log", "");
    vt::Process p(following_fast(dir, {"-F", "--max-unchanged-stats=1", "app.log"}));
    Writer w;
    std::string err;
    for (int r = 0; r < truncations; r++) {
        SCOPED_TRACE("truncation " + std::to_string(r));
        for (int piece = 0; piece <= r % 3; piece++)
            dir.append("app.log", w.lines(1 + (r + piece) % 4));
        ASSERT_TRUE(out_reaches(p, w.written)) << first_difference(p.out(), w.written);
        dir.write("app.log.1", dir.read("app.log"));
        ASSERT_EQ(truncate((dir / "app.log").c_str(), 0), 0) << std::strerror(errno);
        err += "vorn: app.log: file truncated\n";
        ASSERT_TRUE(err_reaches(p, err)) << p.err();
    }
    dir.append("app.log", w.lines(3));
    ASSERT_TRUE(out_reaches(p, w.written)) << first_difference(p.out(), w.written);
    RecordProperty("lines", w.next);

    vt::Result r = p.stop();
    expect_whole_output(r, w.written, err);
}

} // namespace
