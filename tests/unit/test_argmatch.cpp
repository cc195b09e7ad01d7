// Keyword matching: exact and prefix matches, ambiguity and synonyms, the reverse lookup, and
// the exact text of the report on standard error.
#include "lib/argmatch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/progname.hpp"

namespace {

// Small keyword tables go through the lookup, and the index, or -1 for no match and -2 for an
// ambiguous one, is compared with a fixed expectation. The reverse lookup is checked on the same
// tables. Tests of the reports use a fixture that points standard error at a temporary file and
// reads it back. That reading ends the redirection, so a test gathers all its output first and
// compares it once.
enum Follow_mode { Follow_name = 1, Follow_descriptor = 2 };

const char *const follow_mode_string[] = {"descriptor", "name", nullptr};
const int follow_mode_map[] = {Follow_descriptor, Follow_name};

// never, no and none are synonyms, as are always and yes.
const char *const when_string[] = {"never", "no", "none", "always", "yes", nullptr};
const int when_map[] = {0, 0, 0, 1, 1};

TEST(Argmatch, FollowKeywords) {
    struct Row {
        const char *arg;
        std::ptrdiff_t index;
    };
    // The empty argument is a prefix of both keywords, whose values differ, hence -2. "names" is
    // longer than the keyword it resembles, and case and blanks count, hence -1.
    static const Row rows[] = {
        {"name", 1}, {"nam", 1},    {"n", 1},     {"d", 0},  {"descriptor", 0}, {"desc", 0},
        {"", -2},    {"names", -1}, {"Name", -1}, {"x", -1}, {"name ", -1},     {" name", -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("arg \"") + r.arg + "\"");
        EXPECT_EQ(argmatch(r.arg, follow_mode_string, follow_mode_map, sizeof follow_mode_map[0]),
                  r.index);
    }
    EXPECT_EQ(follow_mode_map[argmatch("n", follow_mode_string, follow_mode_map, sizeof(int))],
              Follow_name);
}

TEST(Argmatch, SynonymsAndExactMatches) {
    struct Row {
        const char *arg;
        const char *const *arglist;
        const void *vallist;
        std::ptrdiff_t index;
    };
    // The longer keyword stands first, so a search for "ab" meets a prefix match at index 0 before
    // the exact one at index 1.
    static const char *const exact_after_prefix[] = {"abc", "ab", nullptr};
    static const int distinct[] = {1, 2};
    static const char *const none[] = {nullptr};
    // "n" fits never, no and none, which share the value 0, so index 0 is expected; the empty
    // argument also fits always, with value 1, and becomes ambiguous. Without the value table the
    // same "n" has three distinct candidates and gives -2.
    static const Row rows[] = {
        // Prefixes of keywords that share a value are not ambiguous: the first one wins.
        {"n", when_string, when_map, 0},
        {"", when_string, when_map, -2},
        {"no", when_string, when_map, 1},
        {"non", when_string, when_map, 2},
        {"a", when_string, when_map, 3},
        {"y", when_string, when_map, 4},
        // Without values every keyword is distinct.
        {"n", when_string, nullptr, -2},
        {"ne", when_string, nullptr, 0},
        {"no", when_string, nullptr, 1},
        // An exact match beats an earlier keyword that the argument is a prefix of.
        {"ab", exact_after_prefix, distinct, 1},
        {"ab", exact_after_prefix, nullptr, 1},
        {"a", exact_after_prefix, distinct, -2},
        {"abc", exact_after_prefix, distinct, 0},
        {"abcd", exact_after_prefix, distinct, -1},
        {"", none, nullptr, -1},
        {"x", none, nullptr, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("arg \"") + r.arg + "\", first keyword " +
                     (r.arglist[0] != nullptr ? r.arglist[0] : "(none)") +
                     (r.vallist != nullptr ? ", with values" : ", no values"));
        EXPECT_EQ(argmatch(r.arg, r.arglist, r.vallist, sizeof(int)), r.index);
    }
}

TEST(Argmatch, ValuesAreComparedByteForByte) {
    struct Pair {
        char a;
        char b;
    };
    static const char *const keys[] = {"red", "rose", nullptr};
    static const Pair same[] = {{'x', 'y'}, {'x', 'y'}};
    // Only the second byte differs, so comparing less than the given size would take the keywords
    // for synonyms and return 0 instead of -2.
    static const Pair differ[] = {{'x', 'y'}, {'x', 'z'}};
    EXPECT_EQ(argmatch("r", keys, same, sizeof(Pair)), 0);
    EXPECT_EQ(argmatch("r", keys, differ, sizeof(Pair)), -2);
}

TEST(ArgmatchToArgument, FirstKeywordWithTheValue) {
    int v = Follow_name;
    EXPECT_STREQ(argmatch_to_argument(&v, follow_mode_string, follow_mode_map, sizeof(int)),
                 "name");
    v = Follow_descriptor;
    EXPECT_STREQ(argmatch_to_argument(&v, follow_mode_string, follow_mode_map, sizeof(int)),
                 "descriptor");
    v = 3;
    EXPECT_EQ(argmatch_to_argument(&v, follow_mode_string, follow_mode_map, sizeof(int)), nullptr);
    // Both always and yes have the value 1; the one at the lower index is expected.
    v = 1;
    EXPECT_STREQ(argmatch_to_argument(&v, when_string, when_map, sizeof(int)), "always");
}

// Runs with standard error sent to a temporary file, in the C locale, with a program name set,
// so that the reports can be compared byte for byte.
class ArgmatchReport : public ::testing::Test {
  protected:
    // If an assertion here fails, the test body is skipped but TearDown still runs, so it must
    // cope with members that still have their initial values.
    void SetUp() override {
        saved_program_name_ = program_name;
        program_name = "vorn";
        const char *locale = std::setlocale(LC_ALL, nullptr);
        // setlocale returns a pointer to storage that a later call may overwrite, so the name is
        // copied before the locale changes.
        saved_locale_ = locale != nullptr ? locale : "C";
        ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

        capture_ = std::tmpfile();
        ASSERT_NE(capture_, nullptr);
        std::fflush(stderr);
        saved_stderr_ = dup(STDERR_FILENO);
        ASSERT_GE(saved_stderr_, 0);
        ASSERT_EQ(dup2(fileno(capture_), STDERR_FILENO), STDERR_FILENO);
    }

    void TearDown() override {
        restore_stderr();
        if (capture_ != nullptr)
            std::fclose(capture_);
        std::setlocale(LC_ALL, saved_locale_.c_str());
        program_name = saved_program_name_;
    }

    // What was written to standard error so far; standard error is the real one afterwards.
    std::string captured() {
        restore_stderr();
        std::string text;
        char buf[512];
        off_t off = 0;
        for (;;) {
            // The capture file shares its offset with the redirected descriptor and stands at the
            // end of what was written, so the text is read from explicit offsets starting at 0.
            ssize_t n = pread(fileno(capture_), buf, sizeof buf, off);
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
            off += n;
        }
        return text;
    }

  private:
    void restore_stderr() {
        // -1 means that standard error is not redirected, which lets captured and TearDown both
        // call this.
        if (saved_stderr_ < 0)
            return;
        // The flush has to come before dup2, so that buffered text still reaches the capture file.
        std::fflush(stderr);
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
        saved_stderr_ = -1;
    }

    const char *saved_program_name_ = nullptr;
    std::string saved_locale_;
    std::FILE *capture_ = nullptr;
    int saved_stderr_ = -1;
};

TEST_F(ArgmatchReport, InvalidAndAmbiguous) {
    // The last argument is a failed argmatch result and selects the wording: -1 for invalid, -2
    // for ambiguous.
    argmatch_invalid("--follow", "x", -1);
    argmatch_invalid("--follow", "", -2);
    EXPECT_EQ(captured(), "vorn: invalid argument 'x' for '--follow'\n"
                          "vorn: ambiguous argument '' for '--follow'\n");
}

TEST_F(ArgmatchReport, ValidKeywordsOneLineEach) {
    argmatch_valid(follow_mode_string, follow_mode_map, sizeof(int));
    EXPECT_EQ(captured(), "Valid arguments are:\n"
                          "  - 'descriptor'\n"
                          "  - 'name'\n");
}

TEST_F(ArgmatchReport, SynonymsShareALine) {
    static const char *const keys[] = {"a", "b", "c", "d", nullptr};
    // c has a's value, but only the keyword that began the last line counts.
    static const int vals[] = {0, 1, 0, 0};
    argmatch_valid(when_string, when_map, sizeof(int));
    // The values run 0, 1, 0, 0: b differs from a, c differs from b and opens a third line
    // although it equals a, and d equals c and joins it.
    argmatch_valid(keys, vals, sizeof(int));
    EXPECT_EQ(captured(), "Valid arguments are:\n"
                          "  - 'never', 'no', 'none'\n"
                          "  - 'always', 'yes'\n"
                          "Valid arguments are:\n"
                          "  - 'a'\n"
                          "  - 'b'\n"
                          "  - 'c', 'd'\n");
}

// The hook takes no arguments, so its calls are counted in a global, which each test using it sets
// to 0 first.
int exit_fn_calls;
void record_exit() {
    exit_fn_calls++;
}

TEST_F(ArgmatchReport, XargmatchReportsListsAndCallsTheHook) {
    struct Row {
        const char *arg;
        const char *report;
    };
    static const Row rows[] = {
        {"x", "vorn: invalid argument 'x' for '--follow'\n"},
        {"", "vorn: ambiguous argument '' for '--follow'\n"},
        {"Name", "vorn: invalid argument 'Name' for '--follow'\n"},
    };
    std::string expected;
    exit_fn_calls = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.arg);
        // record_exit returns, so the call comes back with -1, for the ambiguous empty argument
        // too, where argmatch itself gives -2.
        EXPECT_EQ(__xargmatch_internal("--follow", r.arg, follow_mode_string, follow_mode_map,
                                       sizeof(int), record_exit),
                  -1);
        expected += std::string(r.report) + "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n";
    }
    EXPECT_EQ(exit_fn_calls, 3);
    EXPECT_EQ(captured(), expected);
}

TEST_F(ArgmatchReport, XargmatchSucceedsSilently) {
    exit_fn_calls = 0;
    EXPECT_EQ(__xargmatch_internal("--follow", "na", follow_mode_string, follow_mode_map,
                                   sizeof(int), record_exit),
              1);
    EXPECT_EQ(__xargmatch_internal("--follow", "descriptor", follow_mode_string, follow_mode_map,
                                   sizeof(int), record_exit),
              0);
    EXPECT_EQ(exit_fn_calls, 0);
    EXPECT_EQ(captured(), "");
}

TEST(XargmatchDeathTest, HookThatExitsEndsTheProcess) {
    // The statement runs in a child process, so the program name set there does not reach other
    // tests. The last argument is a pattern looked for in the child's standard error, not the
    // whole text.
    EXPECT_EXIT(
        {
            program_name = "vorn";
            __xargmatch_internal("--follow", "bogus", follow_mode_string, follow_mode_map,
                                 sizeof(int), [] { std::exit(1); });
        },
        ::testing::ExitedWithCode(1), "invalid argument 'bogus' for '--follow'");
}

} // namespace
