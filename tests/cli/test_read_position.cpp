// The read position that following starts from is the absolute offset the first output reached,
// on every path: standard input that begins at an advanced offset of a regular file is seen as
// truncated when it is cut below that offset, and then copied from its start. A start past the
// end leaves standard input's shared offset with nothing more to read, however it got there.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace {

using vt::wait_time;

// Four bytes before standard input's offset, then ten.
const std::string before_offset = "abc\n";
const std::string after_offset = "12345\n678\n";

TEST(ReadPosition, StandardInputFromAnAdvancedOffsetSeesATruncationBelowIt) {
    struct Row {
        std::vector<std::string> args;
        std::string first;
    } rows[] = {
        {{"-c", "+1"}, after_offset},
        {{"-n", "+2"}, "678\n"},
        {{"-c", "100"}, after_offset},
        {{"-n", "1"}, "678\n"},
        {{"---presume-input-pipe", "-c", "100"}, after_offset},
        {{"---presume-input-pipe", "-n", "5"}, after_offset},
        {{"---presume-input-pipe", "-c", "+3"}, "345\n678\n"},
        {{"---presume-input-pipe", "-n", "+2"}, "678\n"},
    };
    auto check = [](const Row &r) {
        vt::Temp_dir dir;
        dir.write("f", before_offset + after_offset);
        std::vector<std::string> args = {"-f", "-s", "0.05"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back("-");
        vt::Run_options o = vt::following(dir, args);
        o.in = vt::Stdin::from_file(dir / "f", static_cast<off_t>(before_offset.size()));
        SCOPED_TRACE(vt::describe(o));
        vt::Process p(o);
        ASSERT_TRUE(p.wait_for_out(r.first, wait_time)) << p.out() << p.err();
        // Above the ten bytes read, below the offset 14 reached: what is left is copied from the
        // start of the file, below standard input's first offset too.
        ASSERT_EQ(truncate((dir / "f").c_str(), 12), 0);
        const std::string err = "vorn: standard input: file truncated\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.out() << p.err();
        dir.append("f", "XY\n");
        const std::string out = r.first + "abc\n12345\n67XY\n";
        ASSERT_TRUE(p.wait_for_out(out, wait_time)) << p.out() << p.err();
        const vt::Result res = p.stop();
        EXPECT_EQ(res.out, out);
        EXPECT_EQ(res.err, err);
    };
    for (const Row &r : rows)
        check(r);
}

// What a later reader of the same open file finds after vorn, from standard input at offset 5 of
// abcdefghijkl: nothing, whether the file system takes the seek to the start or refuses it as
// beyond its largest offset.
TEST(ReadPosition, AStartPastTheEndLeavesTheSharedOffsetAtTheEnd) {
    struct Row {
        const char *what;
        std::string count;
    } rows[] = {
        {"below ext4's largest offset", "+17592186040000"},
        {"just above ext4's largest offset", "+17592186044417"},
        {"beyond every file system's largest offset", "+9223372036854775807"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        vt::Temp_dir dir;
        dir.write("f", "abcdefghijkl");
        vt::Run_options o;
        o.program = "/bin/sh";
        o.args = {"-c", "\"$0\" --bytes=" + r.count + " && echo done && cat", vt::vorn_binary()};
        o.in = vt::Stdin::from_file(dir / "f", 5);
        const vt::Result res = vt::run(o);
        EXPECT_EQ(res.out, "done\n");
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.status, 0);
    }
}

// Following after such a start: the file is seen as shorter than the start, and what is appended
// is copied.
TEST(ReadPosition, FollowingAfterAStartPastTheEndSeesATruncation) {
    for (const char *count : {"+17592186040000", "+9223372036854775807"}) {
        SCOPED_TRACE(count);
        vt::Temp_dir dir;
        dir.write("f", "abcdefghijkl");
        vt::Run_options o = vt::following(dir, {"-f", "-s", "0.05", "-c", count, "-"});
        o.in = vt::Stdin::from_file(dir / "f", 5);
        vt::Process p(o);
        const std::string err = "vorn: standard input: file truncated\n";
        ASSERT_TRUE(p.wait_for_err(err, wait_time)) << p.err();
        dir.append("f", "XY\n");
        ASSERT_TRUE(p.wait_for_out("XY\n", wait_time)) << p.out() << p.err();
        const vt::Result res = p.stop();
        EXPECT_EQ(res.out, "XY\n");
        EXPECT_EQ(res.err, err);
    }
}

} // namespace
