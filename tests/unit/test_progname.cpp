// The program name derived from argument zero.
#include "lib/progname.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/support/child.hpp"

namespace {

// Other tests rely on whatever name was set before; put it back.
class Program_name : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = program_name; }
    void TearDown() override { program_name = saved_; }

  private:
    const char *saved_ = nullptr;
};

TEST_F(Program_name, RemovesOnlyALibsDirectoryAndItsPrefix) {
    struct Case {
        const char *argv0;
        const char *name;
    };
    const Case cases[] = {
        {"vorn", "vorn"},
        {"/usr/bin/vorn", "/usr/bin/vorn"},
        {"./vorn", "./vorn"},
        {"src/.libs/lt-vorn", "vorn"},
        {"src/.libs/vorn", "vorn"},
        {".libs/vorn", ".libs/vorn"},
        {"/.libs/lt-vorn", "vorn"},
        {"src/.libs/lt-", ""},
        {"src/libs/lt-vorn", "src/libs/lt-vorn"},
        {"src/.libs/xlt-vorn", "xlt-vorn"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv0);
        set_program_name(c.argv0);
        ASSERT_NE(program_name, nullptr);
        EXPECT_STREQ(program_name, c.name);
        // The name points into argument zero itself, never into a copy.
        const std::size_t offset = std::strlen(c.argv0) - std::strlen(c.name);
        EXPECT_EQ(program_name, c.argv0 + offset);
    }
}

TEST(Program_name_null, AbortsWithAPlainMessage) {
    const vt::Child_result r = vt::run_in_child([] { set_program_name(nullptr); });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.err, "A NULL argv[0] was passed through an exec system call.\n");
}

} // namespace
