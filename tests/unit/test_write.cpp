// The write primitives: headers (the first one bare, later ones after an empty line) and the
// checked write to standard output, whose failure, even of part of the data, ends the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir.hpp"
#include "tests/unit/printing_support.hpp"

namespace {

using vt::capture;
using vt::text_is;

class Write : public vt::Printing {};

TEST_F(Write, OnlyTheFirstHeaderOfTheRunIsBare) {
    vt::Outcome o = capture([] {
        write_header("a");
        write_header("standard input");
        write_header("with space");
        return true;
    });
    EXPECT_EQ(o.out, "==> a <==\n\n==> standard input <==\n\n==> with space <==\n");
}

TEST_F(Write, XwriteStdoutWritesEveryByte) {
    const std::string data("a\0b\n\377", 5);
    vt::Outcome o = capture([&] {
        xwrite_stdout(data.data(), data.size());
        xwrite_stdout("never", 0);
        return true;
    });
    EXPECT_EQ(o.out, data);
}

TEST_F(Write, WriteErrorIsFatal) {
    auto child = [] {
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        xwrite_stdout("data", 4);
        std::fputs("returned\n", stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                text_is("vorn: write error: No space left on device\n"));
}

TEST_F(Write, WriteThatLosesPartOfTheDataIsFatal) {
    const std::string sink = dir / "sink";
    auto child = [&sink] {
        // With a tiny buffer the first write goes out directly and the second is kept; the third
        // fills the buffer, its flush to the full device fails, and the stream reports only the
        // bytes it took.
        static char tiny[16];
        std::fflush(stdout);
        std::setvbuf(stdout, tiny, _IOFBF, sizeof tiny);
        dup2(open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        xwrite_stdout("0123456789", 10);
        xwrite_stdout("0123456789", 10);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        xwrite_stdout("0123456789", 10);
        std::fputs("returned\n", stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1),
                text_is("vorn: write error: No space left on device\n"));
}

} // namespace
