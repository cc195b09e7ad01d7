// --help and --version through the built binary: the exact help text, its closing lines in
// different message locales and under different invocation names, the version block, the hint
// line after usage errors, and lost output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace {

const std::string translation_line =
    "Report vorn translation bugs to <https://ombrak.example.org/translations/>\n";
const std::string documentation_line =
    "For complete documentation, run: info ombrak 'vorn invocation'\n";

// The path is joined by literal concatenation, so VORN_FIXTURE_DIR has to expand to a string
// literal.
std::string help_fixture() {
    return vt::read_file(VORN_FIXTURE_DIR "/help.txt");
}

// The help text with the translation line before its last line.
std::string with_translation_line(std::string s) {
    const auto at = s.rfind(documentation_line);
    if (at != std::string::npos)
        s.insert(at, translation_line);
    return s;
}

TEST(HelpOutput, MatchesTheFixture) {
    const std::string expected = help_fixture();
    ASSERT_EQ(expected.find("translation"), std::string::npos);
    vt::check_cases({
        {.args = {"--help"}, .out = expected},
        {.args = {"--he"}, .out = expected},
        {.args = {"--h"}, .out = expected},
        // Help ends the run as soon as it is reached.
        {.args = {"--help", "--bogus"}, .out = expected},
        {.args = {"-n", "5", "--help", "-n", "x"}, .out = expected},
        {.args = {"--help", "/nonexistent"}, .out = expected},
    });
}

// The translation line appears only when the language of the message locale is neither
// English nor that of the C and POSIX locales; here no catalogue is installed, so it is the
// English text.
TEST(HelpOutput, TranslationLineByMessageLocale) {
    const std::string &locpath = vt::test_locpath();
    ASSERT_FALSE(locpath.empty()) << vt::locale_failure_reason();
    const std::string english = help_fixture();
    const std::string full = with_translation_line(english);
    ASSERT_NE(full, english);

    const std::string loc = "LOCPATH=" + locpath;
    vt::Run_options help;
    help.args = {"--help"};
    vt::check_cases(
        {
            {.env = {"LC_ALL=C"}, .out = english},
            {.env = {"LC_ALL=POSIX"}, .out = english},
            {.env = {"LC_ALL=C.UTF-8"}, .out = english},
            {.env = {"LC_ALL", "LANG"}, .out = english},
            {.env = {"LC_ALL=en_US.UTF-8", loc}, .out = english},
            {.env = {"LC_ALL", "LANG=C", "LC_MESSAGES=en_US.UTF-8", loc}, .out = english},
            {.env = {"LC_ALL", "LANG=en_US.UTF-8", "LC_MESSAGES=C", loc}, .out = english},
            {.env = {"LC_ALL", "LANG=C", "LC_MESSAGES=de_DE.UTF-8", loc}, .out = full},
            {.env = {"LC_ALL=de_DE.UTF-8", loc}, .out = full},
            {.env = {"LC_ALL=zh_CN.GB18030", loc}, .out = full},
        },
        help);
}

// The usage and hint lines show the name as invoked; the closing lines only its last component.
TEST(HelpOutput, InvocationName) {
    const std::string fixture = help_fixture();
    const std::string usage_line = "Usage: vorn [OPTION]... [FILE]...\n";
    const std::string &closing_lines = documentation_line;
    ASSERT_EQ(fixture.rfind(usage_line, 0), 0u);
    ASSERT_GE(fixture.size(), closing_lines.size());
    ASSERT_EQ(fixture.substr(fixture.size() - closing_lines.size()), closing_lines);

    const char *const names[] = {"/some/dir/vorn", "./vorn", "other"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string base = name;
        base = base.substr(base.rfind('/') + 1);
        const std::string head =
            "Usage: " + std::string(name) + " [OPTION]... [FILE]...\n" +
            fixture.substr(usage_line.size(),
                           fixture.size() - usage_line.size() - closing_lines.size());
        const std::string documentation =
            "For complete documentation, run: info ombrak '" + base + " invocation'\n";
        const std::string expected = head + documentation;
        const std::string with_translation =
            head + "Report " + base +
            " translation bugs to <https://ombrak.example.org/translations/>\n" + documentation;

        vt::Run_options named;
        named.argv0 = name;
        vt::check_cases(
            {
                {.args = {"--help"}, .out = expected},
                {.args = {"--help"},
                 .env = {"LC_ALL=de_DE.UTF-8", "LOCPATH=" + vt::test_locpath()},
                 .out = with_translation},
                {.args = {"--bogus"},
                 .err = std::string(name) + ": unrecognized option '--bogus'\nTry '" + name +
                        " --help' for more information.\n",
                 .status = 1},
            },
            named);
    }
}

TEST(VersionOutput, Block) {
    const char *const names[] = {"vorn", "/some/dir/other-name"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        vt::Run_options o;
        o.argv0 = name;
        o.args = {"--version"};
        vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The block says vorn even when the program is run as other-name. If the output had no
        // newline, npos + 1 would be 0 and an empty string would be compared, which fails without
        // throwing.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "vorn (ombrak) 0.1.0\n");
        const std::string authors =
            "Written by Edda Lorn, Tamsin Grell, Oskar Fenwood,\nand Nadia Quill.\n";
        ASSERT_GE(r.out.size(), authors.size());
        EXPECT_EQ(r.out.substr(r.out.size() - authors.size()), authors);
    }

    // The first of --help and --version wins.
    vt::Result r = vt::run_vorn({"--vers", "--help"});
    // "--vers" is as short as this option gets: "--ver" also fits --verbose and is refused as
    // ambiguous.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vorn (ombrak) 0.1.0\n", 0), 0u);
    r = vt::run_vorn({"--help", "--version"});
    EXPECT_EQ(r.out, help_fixture());
}

// Help and version text that cannot be delivered make the run fail.
TEST(HelpOutput, LostOutput) {
    // Writes to /dev/full fail with ENOSPC, whose text ends this message.
    const std::string full_device = "vorn: write error: No space left on device\n";
    vt::check_cases({
        {.args = {"--help"}, .err = full_device, .status = 1, .to = vt::Stdout::dev_full()},
        {.args = {"--version"}, .err = full_device, .status = 1, .to = vt::Stdout::dev_full()},
    });
}

} // namespace
