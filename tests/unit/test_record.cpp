// The record helpers: the name a record is shown by, the file types that can be followed, and a
// descriptor closed with its failure reported, standard input left open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::junk_record;

// Each test is a table of inputs and expected results, run row by row under SCOPED_TRACE so that a
// failure tells which row it came from. The name and file type tests compare return values only.
// The closing test captures the error text of each call and then asks the kernel whether the
// descriptor is still open.
class Record : public vt::Printing {};

TEST_F(Record, PrettyNameCallsOnlyTheExactDashStandardInput) {
    struct Row {
        const char *name;
        const char *shown;
    } rows[] = {
        {"-", "standard input"}, {"./-", "./-"}, {"--", "--"}, {"a b", "a b"}, {"", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        File_spec f = junk_record(r.name);
        EXPECT_STREQ(pretty_name(&f), r.shown);
    }
}

TEST_F(Record, FollowableTypes) {
    // The modes carry permission bits beside the type, as st_mode does, so a comparison of the
    // whole word with S_IFREG would fail for S_IFREG | 0644.
    struct Row {
        mode_t mode;
        bool followable;
    } rows[] = {
        {S_IFREG | 0644, true},  {S_IFIFO | 0600, true},  {S_IFSOCK | 0777, true},
        {S_IFCHR | 0666, true},  {S_IFDIR | 0755, false}, {S_IFBLK | 0660, false},
        {S_IFLNK | 0777, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(is_followable_type(r.mode), r.followable);
    }
}

TEST_F(Record, CloseFd) {
    int spare = open("/dev/null", O_RDONLY);
    // If open returned 0 here, the row that expects spare to be closed would be testing the
    // standard input rule instead.
    ASSERT_GE(spare, 3);
    const int unused = vt::unopened_fd();
    ASSERT_GE(unused, 900);

    struct Row {
        const char *what;
        int fd;
        std::string err;
        bool open_after;
    } rows[] = {
        {"no descriptor", -1, "", false},
        {"standard input is left alone", STDIN_FILENO, "", true},
        {"an open file is closed", spare, "", false},
        {"a failed close is reported", unused,
         "vorn: closing a b (fd=" + std::to_string(unused) + "): Bad file descriptor\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        vt::Outcome o = capture([&] {
            close_fd(r.fd, "a b");
            return true;
        });
        EXPECT_EQ(o.err, r.err);
        if (r.fd != -1) {
            // F_GETFD succeeds only on an open descriptor and changes nothing.
            EXPECT_EQ(fcntl(r.fd, F_GETFD) >= 0, r.open_after);
        }
    }
}

} // namespace
