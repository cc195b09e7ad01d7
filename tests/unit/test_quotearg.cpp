// Quoting of names for diagnostics: the marks of each character set, the escapes, the result
// slots, errno, and the charset.alias table behind the character-set name.
#include "lib/quotearg.hpp"

#include <gtest/gtest.h>

#include "tests/support/env.hpp"
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/localcharset.hpp"
#include "lib/progname.hpp"
#include "tests/support/child.hpp"
#include "tests/support/locales.hpp"

namespace {

// The curly marks U+2018 and U+2019 as each character set encodes them. They are written as bytes
// so that the encoding of this source file has no say in the comparison.
constexpr char utf8_left[] = "\xe2\x80\x98";
constexpr char utf8_right[] = "\xe2\x80\x99";
constexpr char gb_left[] = "\xa1\xae";
constexpr char gb_right[] = "\xa1\xaf";

// The name is passed on through c_str, so a NUL inside it would end it early; names with NUL bytes
// are tested through quote_n_mem instead.
struct Quote_case {
    const char *what;
    std::string name;
    std::string expected;
};

// Every test leaves the process in the C locale, as it found it.
class Quote_locale : public ::testing::Test {
  protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // Checks each name twice: the text that quote returns, and the length that the function
    // beneath reports when it has nowhere to write. The caller must have set the locale first,
    // since that decides both the marks and which bytes need an escape.
    static void expect_quotes(const std::vector<Quote_case> &cases) {
        for (const Quote_case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(quote(c.name.c_str()), c.expected);
            // A null buffer of size 0 makes this a pure measurement, and SIZE_MAX says that the
            // name ends at its NUL. The result leaves out the terminating NUL: for "a b" it is 5,
            // three characters and two marks.
            EXPECT_EQ(quotearg_buffer_restyled(nullptr, 0, c.name.c_str(), SIZE_MAX,
                                               locale_quoting_style, 0, nullptr, nullptr, nullptr),
                      c.expected.size());
        }
    }
};

// Adds the marks and nothing else; inner must already hold the escapes that are expected.
std::string utf8(const std::string &inner) {
    return utf8_left + inner + utf8_right;
}
std::string gb(const std::string &inner) {
    return gb_left + inner + gb_right;
}

// The apostrophe is the closing mark here, so one inside a name has to be escaped or the name
// would seem to end there. Backslash and apostrophe are escaped one by one: the two bytes \' come
// out as four, \\\'. An octal escape has three digits even for byte 1, so a digit that follows it
// in the name cannot be taken for part of it.
TEST_F(Quote_locale, PosixLocaleUsesApostrophesAndEscapes) {
    ASSERT_NE(std::setlocale(LC_ALL, "POSIX"), nullptr);
    expect_quotes({
        {"space", "a b", "'a b'"},
        {"newline", "x\ny", "'x\\ny'"},
        {"apostrophe is the right mark", "it's", "'it\\'s'"},
        {"backslash", "a\\b", "'a\\\\b'"},
        {"empty", "", "''"},
        {"byte 1", "\x01", "'\\001'"},
        {"byte 31", "\x1f", "'\\037'"},
        {"byte 127", "\x7f", "'\\177'"},
        {"byte 233", "\xe9", "'\\351'"},
        {"UTF-8 e acute", "\xc3\xa9", "'\\303\\251'"},
        {"other control letters", "\a\b\f\r\t\v", "'\\a\\b\\f\\r\\t\\v'"},
        {"punctuation has no meaning", "`\"#~{}?*$ @", "'`\"#~{}?*$ @'"},
        {"backslash before apostrophe", "\\'", "'\\\\\\''"},
    });
}

// Literals are split after some hex escapes because such an escape takes in every hex digit that
// follows: "\x99b" would be one number too large for a char. In a broken sequence just the bytes
// that form no character are escaped, and decoding starts again at the next one, so the
// parenthesis after a stray 0xc3 stays as it is.
TEST_F(Quote_locale, Utf8LocaleUsesCurlyMarks) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // The marks follow from this name, so a wrong one shows here before it makes the rows below
    // fail.
    EXPECT_STREQ(locale_charset(), "UTF-8");
    expect_quotes({
        {"space", "a b", utf8("a b")},
        {"newline", "x\ny", utf8("x\\ny")},
        {"apostrophe is not the right mark", "it's", utf8("it's")},
        {"right mark escaped",
         "a\xe2\x80\x99"
         "b",
         utf8("a\\\xe2\x80\x99"
              "b")},
        {"right mark at the end", "a\xe2\x80\x99", utf8("a\\\xe2\x80\x99")},
        {"left mark left alone",
         "a\xe2\x80\x98"
         "b",
         utf8("a\xe2\x80\x98"
              "b")},
        {"e acute", "\xc3\xa9", utf8("\xc3\xa9")},
        {"four-byte character", "\xf0\x9f\x98\x80", utf8("\xf0\x9f\x98\x80")},
        {"byte 255", "\xff", utf8("\\377")},
        {"cut off at the end", "\xc3", utf8("\\303")},
        {"cut off after two bytes", "\xe2\x80", utf8("\\342\\200")},
        {"invalid, decoding goes on", "\xc3(", utf8("\\303(")},
        {"invalid after two bytes", "\xe2\x80x", utf8("\\342\\200x")},
        {"unprintable C1 control", "\xc2\x85", utf8("\\302\\205")},
        {"backslash", "a\\b", utf8("a\\\\b")},
        // The direction controls reorder what follows them on a terminal.
        {"right-to-left override",
         "a\u202e"
         "b",
         utf8("a\\342\\200\\256"
              "b")},
        {"first embedding", "\u202a", utf8("\\342\\200\\252")},
        {"first isolate", "\u2066", utf8("\\342\\201\\246")},
        {"last isolate", "\u2069", utf8("\\342\\201\\251")},
        {"a space just after them stays", "\u202f", utf8("\u202f")},
    });
}

TEST_F(Quote_locale, Gb18030LocaleUsesItsOwnMarks) {
    const std::string &locpath = vt::test_locpath();
    // A missing locale fails the test and prints the reason, so that the GB18030 rows cannot drop
    // out unnoticed.
    ASSERT_FALSE(locpath.empty()) << vt::locale_failure_reason();
    const char *set;
    {
        // LOCPATH tells setlocale where to look for locale files, so it is needed for this one
        // call only. The result is declared outside the block and checked after the guard is gone.
        const vt::Scoped_env env("LOCPATH", locpath.c_str());
        set = std::setlocale(LC_ALL, "zh_CN.GB18030");
    }
    ASSERT_NE(set, nullptr);

    EXPECT_STREQ(locale_charset(), "GB18030");
    // A byte below 128 can be part of a longer character in this set. In 0x81 0x30 0x81 0x30 the
    // byte 0x30 is no digit 0 but a piece of an unprintable character, so all four bytes are
    // escaped and 0x30 appears as \060.
    expect_quotes({
        {"plain", "a b", gb("a b")},
        {"apostrophe", "it's", gb("it's")},
        {"right mark escaped",
         "a\xa1\xaf"
         "b",
         gb("a\\\xa1\xaf"
            "b")},
        {"two-byte character", "\xd6\xd0", gb("\xd6\xd0")},
        {"four-byte control character", "\x81\x30\x81\x30", gb("\\201\\060\\201\\060")},
        {"cut off at the end", "\x81", gb("\\201")},
        // The ASCII-range byte belongs to the cut-off character and is escaped with it.
        {"four-byte sequence cut off", "\x81\x30\x81", gb("\\201\\060\\201")},
        {"invalid byte", "\xff", gb("\\377")},
        {"newline", "x\ny", gb("x\\ny")},
    });
}

// With an explicit size a NUL is a byte like others, shown as \000, and the size alone ends the
// name. In the last case the size of 3 takes in the letter and two of the three bytes of the mark;
// those two form no character and are escaped, although the third lies right behind them in
// memory.
TEST_F(Quote_locale, ExplicitSizeStopsAtItAndShowsNulBytes) {
    struct Case {
        const char *what;
        const char *locale;
        std::string arg;
        std::size_t size;
        // The row with the NUL builds its string with a count, as the constructor without one
        // would stop after the first letter.
        std::string expected;
    };
    const Case cases[] = {
        {"shorter than the string", "C", "abcdef", 3, "'abc'"},
        {"embedded NUL", "C", std::string("a\0b", 3), 3, "'a\\000b'"},
        {"right mark cut by the size", "C.UTF-8", "a\xe2\x80\x99", 3, utf8("a\\342\\200")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The locale is set for each row because the rows do not share one.
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        EXPECT_EQ(quote_n_mem(0, c.arg.data(), c.size), c.expected);
    }
}

// The whole result is 'a\nb' with the newline as two characters, 7 characters less none for the
// NUL: two marks, a, b, a backslash and an n make 6. Every size must report that 6, whatever fits,
// so that a caller can measure, allocate and call again.
TEST_F(Quote_locale, BufferIsNeverOverrunAndLengthIsAlwaysWhole) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    struct Case {
        std::size_t buffersize;
        std::string stored; // the bytes expected at the start of the buffer, NUL included
    };
    // No NUL is stored unless there is room for it after the whole text: size 6 takes the closing
    // mark as its last byte, and size 7 is the first to end in a NUL. That row gives a count to
    // keep the NUL in the string.
    const Case cases[] = {
        {0, ""}, {1, "'"}, {4, "'a\\n"}, {6, "'a\\nb'"}, {7, std::string("'a\\nb'\0", 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffersize);
        char buffer[16];
        // The filler occurs nowhere in the quoted text, so a byte written past the given size
        // shows as a change in the rest of the buffer.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(quotearg_buffer_restyled(buffer, c.buffersize, "a\nb", SIZE_MAX,
                                           locale_quoting_style, 0, nullptr, nullptr, nullptr),
                  6u);
        // Building the string from a pointer and a size reads just the bytes handed over, which
        // matters because a short buffer has no NUL to stop at.
        EXPECT_EQ(std::string(buffer, c.buffersize), c.stored);
        EXPECT_EQ(std::string(buffer + c.buffersize, sizeof buffer - c.buffersize),
                  std::string(sizeof buffer - c.buffersize, '#'));
    }
}

TEST_F(Quote_locale, OnlyTheExtraEscapeSetMarksPrintableBytes) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // Every printable ASCII byte: only the backslash and the closing mark are escaped, unless
    // the caller's set names more. The records made from the style and kept for quote have an
    // empty set, so a stray bit in one would show as one more backslash.
    std::string printable;
    std::string escaped = "'";
    for (char c = ' '; c <= '~'; c++) {
        printable += c;
        // These two are the bytes that need a backslash in the C locale: the escape character
        // itself and the closing mark.
        if (c == '\\' || c == '\'')
            escaped += '\\';
        escaped += c;
    }
    escaped += '\'';
    const quoting_options from_style = quoting_options_from_style(locale_quoting_style);
    EXPECT_EQ(from_style.style, locale_quoting_style);
    // Three ways to the same style must agree: a record passed by the caller, one made from the
    // style inside the call, and the one that quote keeps. Each result is compared at once, before
    // a later call can write to its slot.
    EXPECT_EQ(quotearg_n_options(0, printable.c_str(), SIZE_MAX, &from_style), escaped);
    EXPECT_EQ(quotearg_n_style(1, locale_quoting_style, printable.c_str()), escaped);
    EXPECT_EQ(quote(printable.c_str()), escaped);

    // One bit for each of the 256 byte values, in eight words of 32. For x, which is 120, that is
    // word 3, bit 24. The set must be zeroed first, or leftover bits would escape other bytes.
    std::uint32_t set[8] = {};
    set['x' / 32] |= 1u << ('x' % 32);
    char buffer[32];
    const std::size_t n = quotearg_buffer_restyled(buffer, sizeof buffer, "axb", SIZE_MAX,
                                                   locale_quoting_style, 0, set, nullptr, nullptr);
    // The set adds a backslash but does not turn the byte into an octal escape; n is used because
    // it leaves out the NUL.
    EXPECT_EQ(std::string(buffer, n), "'a\\xb'");
}

// A message may hold several quoted names at once, so the pointers are collected first and read
// after all three calls. Had two calls shared a slot, the earlier pointer would show the later
// name.
TEST_F(Quote_locale, SlotsHoldTheirOwnResults) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const char *first = quote_n(0, "first");
    const char *second = quote_n(1, "second");
    const char *third = quotearg_n_style(2, locale_quoting_style, "third");
    EXPECT_STREQ(first, "'first'");
    EXPECT_STREQ(second, "'second'");
    EXPECT_STREQ(third, "'third'");
    // This writes to slot 0 again, so first is not looked at any more; the result in slot 1 has to
    // stay.
    EXPECT_STREQ(quote("again"), "'again'");
    EXPECT_STREQ(second, "'second'");
}

// The message is written to standard error, so it is made in a child process that hands the text
// back. The first argument of error, 0, lets the child go on and end with status 0, and the second
// adds no text for an error number.
TEST(Quote_diagnostic, NameWithNewlineGivesOneLine) {
    const vt::Child_result r = vt::run_in_child([] {
        std::setlocale(LC_ALL, "C");
        set_program_name("vorn");
        error(0, 0, "cannot open %s for reading", quote("evil\nname"));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vorn: cannot open 'evil\\nname' for reading\n");
}

TEST(Quote_diagnostic, ErrnoSurvivesQuotingInTheSameCall) {
    // C++ leaves the order of argument evaluation open: quote may run before errno is read.
    const vt::Child_result r = vt::run_in_child([] {
        std::setlocale(LC_ALL, "C");
        set_program_name("vorn");
        // With its marks the name is longer than the 256 bytes slot 0 starts with, so quoting has
        // to allocate, which is where errno could get lost.
        const std::string name(400, 'n');
        errno = ENOENT;
        error(0, errno, "cannot open %s", quote(name.c_str()));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "vorn: cannot open '" + std::string(400, 'n') + "': No such file or directory\n");
}

// Runs check in a newly started copy of this test binary, where no quoting call has been made
// yet and the alias table is unread; check returns what went wrong, or "" when all was right.
void expect_in_fresh_process(const std::function<std::string()> &check) {
    // The threadsafe style starts the test binary anew and runs this test up to the statement
    // below. A mere fork would take over the slots and the alias table that earlier tests have
    // filled. Whatever a test does before this call is therefore done a second time in the new
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text goes to standard error, which the test library prints when the exit code is not 0.
    // It is flushed by hand because _Exit closes down without writing out buffers or running
    // destructors of static objects.
    EXPECT_EXIT(
        {
            const std::string why = check();
            std::fputs(why.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Returns a line of text instead of using EXPECT_EQ, because a failed expectation inside the new
// process would not count in the parent. Equal strings add nothing, so the joined text is empty
// exactly when all comparisons held.
std::string differs(const char *what, const std::string &got, const std::string &want) {
    if (got == want)
        return "";
    return std::string(what) + ": got [" + got + "], want [" + want + "]\n";
}

TEST(Quote_slots, LongNameGrowsSlotZeroAndTheSlotKeepsIt) {
    expect_in_fresh_process([] {
        std::string why;
        std::setlocale(LC_ALL, "C");
        // The first call in a new process, so this is the address of the buffer that slot 0 starts
        // with.
        const char *static_buffer = quote("a");
        const std::string letters(300, 'x');
        const char *grown = quote(letters.c_str());
        // 300 letters, two marks and a NUL need 303 bytes. The addresses are compared first
        // because malloc_usable_size may be asked only about memory from malloc, which the static
        // buffer is not.
        if (grown == static_buffer)
            why += "300 letters still in the 256-byte buffer\n";
        else if (malloc_usable_size(const_cast<char *>(grown)) < 303)
            why += "grown buffer smaller than 303 bytes\n";
        why += differs("300 letters", grown, "'" + letters + "'");
        // A short name would fit the static buffer again; the slot must stay with the larger one
        // rather than go back or allocate anew.
        const char *again = quote("b");
        if (again != grown)
            why += "the grown buffer was not kept for the next call\n";
        why += differs("after growth", again, "'b'");
        return why;
    });
}

TEST(Quote_slots, SlotOneGrowsTheArrayAndKeepsSlotZero) {
    expect_in_fresh_process([] {
        std::string why;
        std::setlocale(LC_ALL, "C");
        // These pointers are handed out before the array grows and read afterwards: growth may
        // move the records of the slots, but not the texts that callers still hold.
        const char *zero = quote("zero");
        const char *one = quote_n(1, "one");
        why += differs("slot 0 after slot 1", zero, "'zero'");
        why += differs("slot 1", one, "'one'");
        if (quote("z") != zero)
            why += "slot 0 lost its static buffer when the array grew\n";
        // Jumps over slots 2 to 4, so the array has to grow to the number asked for and not just
        // by one.
        const char *five = quote_n(5, "five");
        why += differs("slot 5", five, "'five'");
        why += differs("slot 1 after slot 5", one, "'one'");
        why += differs("slot 1 reused", quote_n(1, "uno"), "'uno'");
        return why;
    });
}

TEST(Quote_slots, ErrnoIsPreservedEvenWhenMemoryIsAllocated) {
    expect_in_fresh_process([] {
        std::string why;
        std::setlocale(LC_ALL, "C");
        const std::string letters(1000, 'y');
        // An error number that running out of memory would not give, set right before the call so
        // that any change in it is seen.
        errno = EILSEQ;
        static_cast<void>(quote(letters.c_str()));
        if (errno != EILSEQ)
            why += "errno changed by growing slot 0\n";
        errno = ENOTDIR;
        // Slot 3 does not exist yet, so this call allocates for the array, a different path from
        // growing the buffer of slot 0 above.
        static_cast<void>(quote_n(3, "x"));
        if (errno != ENOTDIR)
            why += "errno changed by growing the slot array\n";
        // Zero must survive too: a caller that clears errno to detect a later failure would
        // otherwise see one that never happened.
        errno = 0;
        static_cast<void>(quote("x"));
        if (errno != 0)
            why += "errno changed from 0\n";
        return why;
    });
}

// The call must end the process by SIGABRT, so it runs in a child of its own; returning at all
// would fail the test.
TEST(Quote_slots, NegativeSlotAborts) {
    EXPECT_EXIT(static_cast<void>(quote_n(-1, "x")), ::testing::KilledBySignal(SIGABRT), "");
}

// A directory with the given charset.alias, removed again by the destructor.
struct Alias_dir {
    // Empty when the directory could not be made; tests check this before they use it, and the
    // destructor then removes nothing.
    std::string path;

    // With null contents the directory is made but stays without a file, which is the case of a
    // missing table.
    explicit Alias_dir(const char *contents) {
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the path would begin at the root directory.
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorn-alias-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so it is given the string's own
        // storage and path holds the real name afterwards.
        if (mkdtemp(path.data()) == nullptr) {
            path.clear();
            return;
        }
        if (contents != nullptr)
            write(contents);
    }
    ~Alias_dir() {
        // The form of remove_all that takes an error code does not throw when removal fails, as a
        // destructor must not.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    Alias_dir(const Alias_dir &) = delete;
    Alias_dir &operator=(const Alias_dir &) = delete;

    // Opening with "w" empties the file first, so a second call replaces the table instead of
    // adding to it.
    void write(const char *contents) const {
        std::FILE *f = std::fopen((path + "/charset.alias").c_str(), "w");
        if (f != nullptr) {
            std::fputs(contents, f);
            std::fclose(f);
        }
    }
};

struct Alias_case {
    // Also the source of the test's name, so it must stay unique once punctuation and spaces have
    // become underscores.
    const char *what;
    const char *contents; // null: no file at all
    bool trailing_slash;
    const char *charset; // expected in the C locale, whose platform name is ANSI_X3.4-1968
    const char *left;    // expected marks
    const char *right;
};

// The test library finds this by overload and prints the description; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Alias_case &c, std::ostream *os) {
    *os << c.what;
}

class Charset_alias : public ::testing::TestWithParam<Alias_case> {};

// Each case needs a new process because the table is read once in a process: a second case in the
// same one would still see the first table.
TEST_P(Charset_alias, MapsThePlatformName) {
    const Alias_case c = GetParam();
    expect_in_fresh_process([&c] {
        Alias_dir dir(c.contents);
        if (dir.path.empty())
            return std::string("cannot create a temporary directory\n");
        const std::string value = dir.path + (c.trailing_slash ? "/" : "");
        // Has to come before the first call that asks for the character set, since that call reads
        // the table. The new process ends after the check, so nothing is put back.
        setenv("CHARSETALIASDIR", value.c_str(), 1);
        std::setlocale(LC_ALL, "C");
        std::string why = differs("charset", locale_charset(), c.charset);
        why += differs("quoted", quote("n"), std::string(c.left) + "n" + c.right);
        return why;
    });
}

// Names are matched in two ways: the alias must agree in case with the platform name, while the
// name it maps to chooses the marks in any case. A name without marks of its own, such as OK, gets
// apostrophes. A word without a partner ends the reading, and the entries read before it do not
// match here, so the platform name stays.
const Alias_case alias_cases[] = {
    {"no file", nullptr, false, "ANSI_X3.4-1968", "'", "'"},
    {"mapped to UTF-8", "ANSI_X3.4-1968 UTF-8\n", false, "UTF-8", utf8_left, utf8_right},
    {"canonical name in lower case", "ANSI_X3.4-1968 utf-8\n", false, "utf-8", utf8_left,
     utf8_right},
    {"alias lookup is exact", "ansi_x3.4-1968 UTF-8\n", false, "ANSI_X3.4-1968", "'", "'"},
    {"mapped to GB18030", "ANSI_X3.4-1968 gb18030\n", false, "gb18030", gb_left, gb_right},
    {"comments and blank lines", "# ANSI_X3.4-1968 NOT\n\n \t646 ASCII # note\nANSI_X3.4-1968 OK\n",
     false, "OK", "'", "'"},
    {"wildcard", "646 ASCII\n* GB18030\n", false, "GB18030", gb_left, gb_right},
    {"first match wins over a later wildcard", "ANSI_X3.4-1968 FIRST\n* SECOND\n", false, "FIRST",
     "'", "'"},
    {"wildcard wins when first", "* FIRST\nANSI_X3.4-1968 SECOND\n", false, "FIRST", "'", "'"},
    {"directory with a trailing slash", "ANSI_X3.4-1968 UTF-8\n", true, "UTF-8", utf8_left,
     utf8_right},
    {"reading ends at a lone word", "646 ASCII\nANSI_X3.4-1968\n", false, "ANSI_X3.4-1968", "'",
     "'"},
    {"comment at the end of the file", "ANSI_X3.4-1968 UTF-8 # no newline", false, "UTF-8",
     utf8_left, utf8_right},
};

INSTANTIATE_TEST_SUITE_P(Files, Charset_alias, ::testing::ValuesIn(alias_cases),
                         [](const ::testing::TestParamInfo<Alias_case> &row) {
                             // Test names may hold only letters, digits and underscores, so
                             // "mapped to UTF-8" becomes mapped_to_UTF_8. The cast is needed
                             // because isalnum is undefined for negative char values.
                             std::string name;
                             for (const char *p = row.param.what; *p != '\0'; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Charset_alias_once, TableIsReadOnlyOnce) {
    expect_in_fresh_process([] {
        Alias_dir dir("ANSI_X3.4-1968 UTF-8\n");
        if (dir.path.empty())
            return std::string("cannot create a temporary directory\n");
        setenv("CHARSETALIASDIR", dir.path.c_str(), 1);
        std::setlocale(LC_ALL, "C");
        std::string why = differs("first", locale_charset(), "UTF-8");
        // The directory is still the same and now holds a different answer, so a second reading of
        // the file would show as GB18030.
        dir.write("ANSI_X3.4-1968 GB18030\n");
        why += differs("after the file changed", locale_charset(), "UTF-8");
        // Without the variable a new lookup would search elsewhere; the answer must still come
        // from the table in memory.
        unsetenv("CHARSETALIASDIR");
        why += differs("after the variable went", locale_charset(), "UTF-8");
        return why;
    });
}

} // namespace

namespace {

struct Unsafe_case {
    const char *what;
    std::string name;
    std::string shown; // empty: the name itself, unchanged
};

// Each name comes back as the very same string when it is safe, or as quote shows it.
void expect_shown(const std::vector<Unsafe_case> &cases) {
    for (const Unsafe_case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *shown = quote_if_unsafe(c.name.c_str());
        if (c.shown.empty()) {
            // Both sides are char pointers, so this compares addresses: a safe name must come back
            // as the caller's own string, and an equal copy would fail.
            EXPECT_EQ(shown, c.name.c_str()) << "not the name itself: " << shown;
        } else {
            // Checked before quote is called below, as that call writes to slot 0, the slot in
            // which shown lies.
            EXPECT_EQ(shown, c.shown);
            EXPECT_EQ(c.shown, quote(c.name.c_str())) << "not the form quote gives";
        }
    }
}

} // namespace

// Only what a terminal could act on, or what is no character in this locale, makes a name unsafe.
// A backslash or an apostrophe alone does not, though quote would escape both.
TEST_F(Quote_locale, IfUnsafeInThePosixLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "POSIX"), nullptr);
    expect_shown({
        {"plain", "app.log", ""},
        {"empty", "", ""},
        {"space and punctuation", "a b`\"#~{}?*$ @", ""},
        {"apostrophe", "it's", ""},
        {"backslash", "a\\b", ""},
        {"newline", "x\ny", "'x\\ny'"},
        {"carriage return", "ok\rforged", "'ok\\rforged'"},
        {"escape sequence", "\x1b]0;title\a", "'\\033]0;title\\a'"},
        {"byte 1", "\x01", "'\\001'"},
        {"byte 127", "\x7f", "'\\177'"},
        {"tab", "a\tb", "'a\\tb'"},
        {"byte 233 is no character of ASCII", "\xe9", "'\\351'"},
        {"UTF-8 bytes are none either", "\xc3\xa9", "'\\303\\251'"},
    });
}

// The closing mark counts as safe while the name stands without marks. The two bytes 0xc0 0xaf are
// a longer spelling of the slash that UTF-8 forbids, so they are escaped as invalid and not shown
// as a slash.
TEST_F(Quote_locale, IfUnsafeInAUtf8Locale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    expect_shown({
        {"plain", "app.log", ""},
        {"e acute", "caf\xc3\xa9", ""},
        {"four-byte character", "\xf0\x9f\x98\x80", ""},
        {"the right mark itself", "a\xe2\x80\x99", ""},
        {"newline", "x\ny", utf8("x\\ny")},
        {"escape sequence", "\x1b[2J", utf8("\\033[2J")},
        {"C1 control sequence introducer",
         "\xc2\x9b"
         "2J",
         utf8("\\302\\233"
              "2J")},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         utf8("a\\342\\200\\250"
              "b")},
        {"byte 255", "\xff", utf8("\\377")},
        {"right-to-left override",
         "a\u202e"
         "b",
         utf8("a\\342\\200\\256"
              "b")},
        {"right-to-left isolate", "\u2067", utf8("\\342\\201\\247")},
        {"cut off at the end", "ab\xc3", utf8("ab\\303")},
        {"invalid in the middle", "\xc3(", utf8("\\303(")},
        {"overlong form of a slash", "\xc0\xaf", utf8("\\300\\257")},
    });
}

TEST_F(Quote_locale, IfUnsafeInAGb18030Locale) {
    const std::string &locpath = vt::test_locpath();
    ASSERT_FALSE(locpath.empty()) << vt::locale_failure_reason();
    const char *set;
    {
        const vt::Scoped_env env("LOCPATH", locpath.c_str());
        set = std::setlocale(LC_ALL, "zh_CN.GB18030");
    }
    ASSERT_NE(set, nullptr);
    // The byte 0x40 after 0x81 belongs to one two-byte character, so the pair must be judged
    // whole; taken alone, 0x81 would be escaped.
    expect_shown({
        {"two-byte character", "\xd6\xd0", ""},
        {"its second byte is an ASCII letter's", "\x81\x40", ""},
        {"cut off", "\xd6", gb("\\326")},
        {"newline", "x\ny", gb("x\\ny")},
    });
}

TEST(Quote_if_unsafe, UsesTheSlotItIsGivenAndKeepsErrno) {
    expect_in_fresh_process([] {
        std::string why;
        std::setlocale(LC_ALL, "C");
        const char *zero = quote("zero");
        errno = EILSEQ;
        const char *one = quote_n_if_unsafe(1, "o\nne");
        if (errno != EILSEQ)
            why += "errno changed by quoting\n";
        why += differs("slot 1", one, "'o\\nne'");
        why += differs("slot 0 kept", zero, "'zero'");
        // A safe name takes the path that returns the argument itself, so neither errno nor the
        // text kept in slot 0 may change.
        errno = ENOTDIR;
        static_cast<void>(quote_if_unsafe("plain"));
        if (errno != ENOTDIR)
            why += "errno changed by a safe name\n";
        why += differs("slot 0 kept by a safe name", zero, "'zero'");
        // An unsafe name does write to slot 0, so zero is not read after this; slot 1 still has to
        // hold its text.
        why += differs("slot 0", quote_if_unsafe("z\ne"), "'z\\ne'");
        why += differs("slot 1 kept", one, "'o\\nne'");
        return why;
    });
}
