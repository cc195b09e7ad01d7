// The version block: the name line with and without a command name, the copyright line from
// the build settings, the licence paragraph, and the authors line for every number of names.
#include "lib/version-etc.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.hpp"

namespace {

// A macro and not a constant, because it is joined with neighbouring string literals at compile
// time, in FIXED_LINES and in the test of the whole block.
#define LICENCE_LINES                                                                              \
    "License: Expat (SPDX: MIT), see the COPYING file.\n"                                          \
    "This is free software: you are free to change and redistribute it.\n"                         \
    "There is NO WARRANTY, to the extent permitted by law.\n"

// What stands between the name line and the authors line, whatever the names are, including the
// blank line after each paragraph.
constexpr const char *FIXED_LINES = PACKAGE_COPYRIGHT "\n\n" LICENCE_LINES "\n";

// Collects what a call writes to a stream.
struct Memory_stream {
    char *buf = nullptr;
    std::size_t size = 0;
    // Must stay below buf and size: members are initialised in order of declaration, and the
    // initialisers of those two would otherwise run after the stream had been given their
    // addresses. It is null on failure, which the tests check before use.
    std::FILE *f = open_memstream(&buf, &size);

    Memory_stream() = default;
    // A copy would close f and free buf a second time.
    Memory_stream(const Memory_stream &) = delete;
    Memory_stream &operator=(const Memory_stream &) = delete;
    ~Memory_stream() {
        // Closing may still flush into buf, so the buffer is freed only afterwards.
        if (f != nullptr)
            std::fclose(f);
        std::free(buf);
    }

    std::string text() {
        // buf and size are up to date only after a flush. f must not be null here.
        std::fflush(f);
        return std::string(buf, size);
    }
};

const char *const names[] = {"N1", "N2", "N3", "N4",  "N5",  "N6",
                             "N7", "N8", "N9", "N10", "N11", "N12"};

TEST(VersionEtc, AuthorsLineForEachNumberOfNames) {
    // lines[n - 1] belongs to n names. From ten names on, nine are printed and the rest become
    // "others", so the last three entries are equal.
    static const char *const lines[] = {
        "Written by N1.\n",
        "Written by N1 and N2.\n",
        "Written by N1, N2, and N3.\n",
        "Written by N1, N2, N3,\nand N4.\n",
        "Written by N1, N2, N3,\nN4, and N5.\n",
        "Written by N1, N2, N3,\nN4, N5, and N6.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, and N7.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, N7,\nand N8.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, and N9.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, N9, and others.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, N9, and others.\n",
        "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, N9, and others.\n",
    };
    // Keeps lines[n - 1] within bounds for n up to the number of names.
    static_assert(std::size(lines) == std::size(names));
    for (std::size_t n = 1; n <= std::size(names); n++) {
        SCOPED_TRACE(std::to_string(n) + " names");
        Memory_stream out;
        ASSERT_NE(out.f, nullptr);
        version_etc_arn(out.f, "cmd", "pkg", "1.2", names, n);
        EXPECT_EQ(out.text(), std::string("cmd (pkg) 1.2\n") + FIXED_LINES + lines[n - 1]);
    }
}

TEST(VersionEtc, VariableListStopsAtNullOrTen) {
    struct Row {
        std::size_t n_given; // names before the terminating null
        const char *authors_line;
    };
    static const Row rows[] = {
        {1, "Written by N1.\n"},
        {3, "Written by N1, N2, and N3.\n"},
        {9, "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, and N9.\n"},
        {12, "Written by N1, N2, N3,\nN4, N5, N6, N7,\nN8, N9, and others.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.n_given) + " names");
        Memory_stream out;
        ASSERT_NE(out.f, nullptr);
        // One slot more than the twelve names, so at least one null follows the names in each row.
        const char *a[13] = {};
        for (std::size_t i = 0; i < r.n_given; i++)
            a[i] = names[i];
        // With a null command name the line is just "pkg 1.2". The closing null is cast because a
        // plain NULL may travel through a variable argument list as an integer.
        version_etc(out.f, nullptr, "pkg", "1.2", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                    a[8], a[9], a[10], a[11], a[12], static_cast<const char *>(nullptr));
        EXPECT_EQ(out.text(), std::string("pkg 1.2\n") + FIXED_LINES + r.authors_line);
    }
}

TEST(VersionEtc, WholeBlockWithTheBuildSettings) {
    Memory_stream out;
    ASSERT_NE(out.f, nullptr);
    version_etc(out.f, "vorn", PACKAGE_NAME, PACKAGE_VERSION, PACKAGE_AUTHOR_1, PACKAGE_AUTHOR_2,
                PACKAGE_AUTHOR_3, PACKAGE_AUTHOR_4, static_cast<const char *>(nullptr));
    EXPECT_EQ(out.text(), "vorn (" PACKAGE_NAME ") " PACKAGE_VERSION "\n" PACKAGE_COPYRIGHT "\n"
                          "\n" LICENCE_LINES "\n"
                          "Written by " PACKAGE_AUTHOR_1 ", " PACKAGE_AUTHOR_2 ", " PACKAGE_AUTHOR_3
                          ",\nand " PACKAGE_AUTHOR_4 ".\n");
}

TEST(VersionEtcDeathTest, NoAuthorsAborts) {
    Memory_stream out;
    ASSERT_NE(out.f, nullptr);
    // EXPECT_EXIT runs the call in a child process, so the abort does not end the test program;
    // the empty pattern accepts any error output.
    EXPECT_EXIT(version_etc_arn(out.f, "cmd", "pkg", "1.2", names, 0),
                ::testing::KilledBySignal(SIGABRT), "");
    // A null in the place of the first name makes a list of no names.
    EXPECT_EXIT(version_etc(out.f, "cmd", "pkg", "1.2", static_cast<const char *>(nullptr)),
                ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
