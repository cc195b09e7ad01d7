// Files found through patterns, on real files: what the start takes with the operands, which
// names a pattern gives later are taken up as new records (once per file, whatever its names)
// and which are passed over, and when a found record is let go and its slot reused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vorn/found.hpp"
#include "src/vorn/settings.hpp"
#include "tests/support/tempdir.hpp"

namespace {

// Checks the life of a record found through a pattern, from the first match to the reuse of its
// slot. The fixture keeps one pattern over a temporary logs directory, plus the found state and
// the record vector, which the functions under test update together. Names enter through
// take_matches_at_start or one by one through take; names_to_consider tells which are worth
// trying. A record leaves in three steps: to_let_go decides, let_go ends the following, and
// free_record gives up the slot. The run settings are global, so they are reset before and after
// every test.
class Found : public ::testing::Test {
  protected:
    void SetUp() override {
        writable_settings() = Run_settings{};
        writable_settings().forever = true;
        ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
        text = dir / "logs/*.log";
        Glob_pattern p{};
        ASSERT_TRUE(parse_pattern(text.c_str(), &p));
        add_patterns(&found, {p});
    }
    void TearDown() override {
        // A descriptor of -1 marks a record with no open file, as let_go leaves it, so nothing is
        // closed twice.
        for (File_spec &f : records)
            if (f.fd >= 0)
                (void)close(f.fd);
        writable_settings() = Run_settings{};
    }

    // An operand's record, as the driver makes it before the first output.
    void operand(const std::string &name) {
        // push_back on a deque leaves the existing strings where they are, so the name pointers of
        // earlier records stay valid. A vector could move them, and short strings may keep their
        // characters inside the object.
        names.push_back(name);
        records.emplace_back();
        records.back().name = names.back().c_str();
    }

    // Tries one name and adds what was printed to messages, so a test can count reports over
    // several calls. The index is copied out whatever the result, so use it only after taken.
    Take_result take(const std::string &name, std::size_t *index = nullptr) {
        std::size_t i = 0;
        testing::internal::CaptureStderr();
        const Take_result r = take_name(&found, &records, retired, name, &i);
        messages += testing::internal::GetCapturedStderr();
        if (index != nullptr)
            *index = i;
        return r;
    }

    std::string at(const std::string &name) const { return dir / name; }

    vt::Temp_dir dir;
    std::string text;
    std::deque<std::string> names; // records point into these
    Found_files found;
    std::vector<File_spec> records;
    Retired_files retired;
    std::string messages;
};

TEST_F(Found, TheStartTakesEachMatchOnceAfterTheOperands) {
    dir.write("logs/b.log", "b\n");
    dir.write("logs/a.log", "a\n");
    dir.write("logs/c.log", "c\n");
    // A hard link gives one file two matching names; only c.log, the first in name order, is
    // expected among the records.
    ASSERT_EQ(link(at("logs/c.log").c_str(), at("logs/d.log").c_str()), 0);
    // The name matches the pattern, so only the file's type can keep it out.
    ASSERT_EQ(mkdir(at("logs/dir.log").c_str(), 0755), 0);
    operand(at("logs/b.log"));
    operand(at("other"));
    ASSERT_TRUE(take_matches_at_start(&found, &records));
    std::vector<std::string> taken;
    for (const File_spec &f : records)
        taken.emplace_back(f.name);
    // b is an operand; d is c under a second name; a directory is no file to follow.
    EXPECT_EQ(taken, (std::vector<std::string>{at("logs/b.log"), at("other"), at("logs/a.log"),
                                               at("logs/c.log")}));
    // Record 0 stays an operand although its name also matches the pattern; record 2 is the first
    // one after the two operands.
    EXPECT_FALSE(is_found(&found, 0));
    EXPECT_TRUE(is_found(&found, 2));
}

TEST_F(Found, AFixedDirectoryThatCannotBeReadIsReportedOnce) {
    // The fixture's own pattern will not do here, because SetUp has created its directory.
    Found_files missing;
    const std::string pattern_text = dir / "nowhere/*.log";
    Glob_pattern p{};
    ASSERT_TRUE(parse_pattern(pattern_text.c_str(), &p));
    add_patterns(&missing, {p});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(take_matches_at_start(&missing, &records));
    std::vector<std::string> later = names_to_consider(&missing, nullptr, true);
    later = names_to_consider(&missing, nullptr, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(later.empty());
    EXPECT_NE(err.find("cannot read directory"), std::string::npos) << err;
    // First and last occurrence being equal means one message for three looks: the start and two
    // polls. The check before it rules out that both are npos.
    EXPECT_EQ(err.find("cannot read directory"), err.rfind("cannot read directory")) << err;
    // Once it can be read, its files are found at the next poll.
    ASSERT_EQ(mkdir(at("nowhere").c_str(), 0755), 0);
    dir.write("nowhere/n.log", "n\n");
    EXPECT_EQ(names_to_consider(&missing, nullptr, true),
              std::vector<std::string>{at("nowhere/n.log")});
}

TEST_F(Found, ANameIsTakenUpOncePerFileFromItsFirstByte) {
    const std::string a = dir.write("logs/a.log", "first\n");
    std::size_t i = 99;
    ASSERT_EQ(take(a, &i), Take_result::taken);
    ASSERT_EQ(i, 0u);
    EXPECT_TRUE(is_found(&found, 0));
    EXPECT_GE(records[0].fd, 0);
    EXPECT_EQ(records[0].size, 0) << "everything in it is new";
    // The file already holds 6 bytes, yet the descriptor stands at 0, so none of them is skipped.
    EXPECT_EQ(lseek(records[0].fd, 0, SEEK_CUR), 0);
    EXPECT_NE(messages.find("has appeared;  following new file"), std::string::npos) << messages;

    // Cleared so that the later comparison with an empty string covers just the names passed over,
    // which must be silent.
    messages.clear();
    const std::string second = at("logs/second.log");
    ASSERT_EQ(link(a.c_str(), second.c_str()), 0);
    const struct {
        std::string name;
        const char *why;
    } passed_over[] = {
        {a, "the same file under the same name"},
        {second, "the same file under another name"},
        {at("logs/missing.log"), "no file"},
    };
    ASSERT_EQ(mkdir(at("logs/d.log").c_str(), 0755), 0);
    for (const auto &r : passed_over) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(take(r.name), Take_result::passed_over);
    }
    EXPECT_EQ(take(at("logs/d.log")), Take_result::passed_over) << "a directory";
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(messages, "");

    // By descriptor, a new file under a name already taken is another file to follow.
    ASSERT_EQ(unlink(a.c_str()), 0);
    // The old file lives on through second.log and the descriptor in record 0, so its inode number
    // cannot be given to the new a.log.
    dir.write("logs/a.log", "again\n");
    EXPECT_EQ(take(a, &i), Take_result::taken);
    EXPECT_EQ(i, 1u);
}

TEST_F(Found, FollowingByNameARecordWithTheNameTakesCareOfIt) {
    writable_settings().follow_mode = Follow_name;
    operand(at("logs/a.log"));
    records[0].fd = -1;
    records[0].errnum = ENOENT;
    dir.write("logs/a.log", "a\n");
    EXPECT_EQ(take(at("logs/a.log")), Take_result::passed_over);
    writable_settings().follow_mode = Follow_descriptor;
    // Drops whatever the first try may have noted, so that the change of follow mode alone
    // accounts for the different answer.
    found.seen.clear();
    EXPECT_EQ(take(at("logs/a.log")), Take_result::taken);
}

TEST_F(Found, AnUnreadableFileIsReportedOnceAndTriedAgain) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // Mode 0 denies reading even to the owner, but not to root, hence the skip above.
    const std::string a = dir.write("logs/a.log", "a\n", 0);
    EXPECT_EQ(take(a), Take_result::passed_over);
    EXPECT_EQ(take(a), Take_result::passed_over);
    EXPECT_EQ(messages.find("cannot open"), messages.rfind("cannot open")) << messages;
    EXPECT_NE(messages.find("cannot open"), std::string::npos) << messages;
    ASSERT_EQ(chmod(a.c_str(), 0644), 0);
    // A failed open must not mark the file as known, or this try after the chmod would be passed
    // over too.
    EXPECT_EQ(take(a), Take_result::taken);
}

TEST_F(Found, ARecordIsLetGoWhenItsFileIsGoneAndItsSlotServesTheNext) {
    writable_settings().max_n_unchanged_stats_between_opens = 3;
    const std::string a = dir.write("logs/a.log", "a\n");
    std::size_t i = 0;
    ASSERT_EQ(take(a, &i), Take_result::taken);
    // The pointer is good only while records does not grow; its last use comes before the next
    // take.
    File_spec *f = &records[i];

    // By descriptor: removed, and found unchanged at a multiple of the limit.
    const struct {
        bool removed;
        std::uintmax_t unchanged;
        bool poll;
        bool retired;
        Let_go want;
    } rows[] = {
        {false, 3, true, false, Let_go::no},  {true, 2, true, false, Let_go::no},
        {true, 3, false, false, Let_go::no},  {true, 3, true, true, Let_go::no},
        {true, 3, true, false, Let_go::gone}, {true, 6, true, false, Let_go::gone},
    };
    // The order of the rows matters: a removal is not undone, so the row with the file in place
    // comes first, and later unlink calls may fail. With a limit of 3, counts 3 and 6 are
    // multiples and 2 is not.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.unchanged);
        if (r.removed)
            (void)unlink(a.c_str());
        f->n_unchanged_stats = r.unchanged;
        EXPECT_EQ(to_let_go(&found, f, i, r.retired, r.poll), r.want);
    }
    // The record still has the state that gave gone in the last row, so only the index makes the
    // difference.
    EXPECT_EQ(to_let_go(&found, f, i + 1, false, true), Let_go::no) << "not a found record";

    testing::internal::CaptureStderr();
    let_go(f, Let_go::gone);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("has been removed; no longer following"), std::string::npos) << err;
    EXPECT_EQ(f->fd, -1);
    EXPECT_TRUE(f->ignore);
    free_record(&found, records.data(), i, Let_go::gone, nullptr);
    EXPECT_FALSE(is_found(&found, i));
    // The name is looked at again, and a new file under it takes the slot.
    dir.write("logs/a.log", "new\n");
    EXPECT_EQ(names_to_consider(&found, nullptr, false), std::vector<std::string>{a});
    EXPECT_EQ(take(a, &i), Take_result::taken);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(Found, ByNameARecordIsLetGoOnceItsNameIsGoneAndAGivenUpFileStaysKnown) {
    writable_settings().follow_mode = Follow_name;
    const std::string a = dir.write("logs/a.log", "a\n");
    std::size_t i = 0;
    ASSERT_EQ(take(a, &i), Take_result::taken);
    File_spec *f = &records[i];
    EXPECT_EQ(to_let_go(&found, f, i, false, true), Let_go::no);
    (void)close(f->fd);
    // The test has closed the descriptor itself; -1 keeps TearDown from closing it again. The
    // errnum values set next play the result of a failed reopen.
    f->fd = -1;
    f->errnum = EACCES;
    EXPECT_EQ(to_let_go(&found, f, i, false, true), Let_go::no) << "it may become readable";
    f->errnum = ENOENT;
    EXPECT_EQ(to_let_go(&found, f, i, true, true), Let_go::no) << "its old file is still read";
    EXPECT_EQ(to_let_go(&found, f, i, false, true), Let_go::gone);

    // A file given up (here: refused) is not taken again while its name leads to it.
    f->ignore = true;
    // The same arguments gave gone just before, so ignore takes precedence over the missing name.
    EXPECT_EQ(to_let_go(&found, f, i, false, true), Let_go::given_up);
    let_go(f, Let_go::given_up);
    free_record(&found, records.data(), i, Let_go::given_up, nullptr);
    // The file was never removed from disk. After gone the name came back for another look; after
    // given_up it does not, and even a direct take is refused although the slot is free.
    EXPECT_TRUE(names_to_consider(&found, nullptr, false).empty());
    EXPECT_EQ(take(a), Take_result::passed_over);
}

} // namespace
