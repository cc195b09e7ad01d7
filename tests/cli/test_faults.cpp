// Black-box tests of the failure paths that real files cannot produce: system calls made to fail
// through the fault-injection library while the real binary runs. The first file vorn opens
// gets descriptor 3, and so does every later one, since each is closed before the next opens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

namespace vt {
namespace {

// 400 numbered lines, 3492 bytes: four blocks, the last one 420 bytes long.
const std::string a_data = numbered_lines(1, 400);
// Two bytes, so it never fills a block and shows at a glance whether a run went on to the second
// file.
const std::string b_data = "B\n";
// Each test gets a new fixture object and with it a new directory holding a and b, so no test sees
// changes made by another.
class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("a", a_data);
        dir_.write("b", b_data);
    }

    // Runs the cases inside the fixture's directory, which lets operands and messages use the bare
    // names a and b.
    void expect(const std::vector<Cli_case> &cases) const { check_cases(cases, in_dir(dir_)); }

    Temp_dir dir_;
};

// What b adds as the second operand: a blank line separates its header from what came before, even
// if that was only the header of a.
const std::string headed_b = "\n==> b <==\n" + b_data;

TEST_F(Faults, ReadFailsWhileScanningBackwards) {
    // A rule with after=1 lets one matching call pass and fails the next. It fires once by
    // default, which is why b can be read although it uses descriptor 3 too. The last 300 lines
    // start at byte 792, in the first block, so the scan needs more reads after the 420-byte tail;
    // the last 3 lines take 27 bytes and lie in that tail.
    expect({
        {.what = "the first block",
         .args = {"-n", "3", "a"},
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3"},
        {.what = "a later block: nothing of the file is written, the next file is",
         .args = {"-n", "300", "a", "b"},
         .out = "==> a <==\n" + headed_b,
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=1"},
        {.what = "an interrupted read is repeated",
         .args = {"-n", "300", "a"},
         .out = a_data.substr(a_data.find("line 101\n")),
         .faults = "read,fd=3,after=1,errno=EINTR"},
    });
}

TEST_F(Faults, ReadFailsInAStream) {
    const std::string a_err = "vorn: error reading 'a'" + eio;
    const std::string in_err = "vorn: error reading 'standard input'" + eio;
    // Where the last lines or bytes begin is known only at the end of a stream, so data is held
    // back until then and a failure on the way leaves just the header. The option
    // ---presume-input-pipe brings regular files onto this path. EAGAIN and EINTR are not
    // failures: the read is tried again and the full result is expected.
    expect({
        {.what = "lines: nothing of the input is written",
         .args = {"-n", "1", "---presume-input-pipe", "a", "b"},
         .out = "==> a <==\n" + headed_b,
         .err = a_err,
         .status = 1,
         .faults = "read,fd=3,after=2"},
        {.what = "bytes: nothing of the input is written",
         .args = {"-c", "5", "---presume-input-pipe", "a", "b"},
         .out = "==> a <==\n" + headed_b,
         .err = a_err,
         .status = 1,
         .faults = "read,fd=3,after=2"},
        {.what = "lines from a pipe",
         .args = {"-n", "1"},
         .in = Stdin::from_bytes(a_data),
         .err = in_err,
         .status = 1,
         .faults = "read,fd=0,after=1"},
        {.what = "bytes from a pipe",
         .args = {"-c5"},
         .in = Stdin::from_bytes(a_data),
         .err = in_err,
         .status = 1,
         .faults = "read,fd=0,after=1"},
        {.what = "would block: waits for the data",
         .args = {"-n", "1"},
         .in = Stdin::from_bytes(a_data),
         .out = numbered_lines(400, 400),
         .faults = "read,fd=0,errno=EAGAIN"},
        {.what = "interrupted reads are repeated",
         .args = {"-c5"},
         .in = Stdin::from_bytes(a_data),
         .out = last_bytes(a_data, 5),
         .faults = "read,fd=0,times=3,errno=EINTR"},
    });
}

// b is too short to reach the starting point, so only its header shows that it was read.
TEST_F(Faults, ReadFailsWhileSkipping) {
    expect({
        {.what = "lines",
         .args = {"-n", "+300", "a", "b"},
         .out = "==> a <==\n\n==> b <==\n",
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=1"},
        {.what = "bytes",
         .args = {"-c", "+2000", "---presume-input-pipe", "a", "b"},
         .out = "==> a <==\n\n==> b <==\n",
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=1"},
    });
}

// A failed read while copying ends the run: what was copied stays written, later files are
// not looked at.
TEST_F(Faults, ReadFailsWhileCopying) {
    expect({
        {.what = "last bytes",
         .args = {"-c", "3000", "a", "b"},
         .out = "==> a <==\n" + a_data.substr(a_data.size() - 3000, 2048),
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=2"},
        {.what = "from a line",
         .args = {"-n", "+2", "a", "b"},
         .out = "==> a <==\n" + a_data.substr(7, 2048 - 7),
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=2"},
        {.what = "from a byte",
         .args = {"-c", "+1", "a", "b"},
         .out = "==> a <==\n" + a_data.substr(0, 1024),
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=1"},
        {.what = "standard input from a byte",
         .args = {"-c+1"},
         .in = Stdin::from_file(dir_ / "a"),
         .out = a_data.substr(0, 1024),
         .err = "vorn: error reading 'standard input': Bad file descriptor\n",
         .status = 1,
         .faults = "read,fd=0,after=1,errno=EBADF"},
    });
}

TEST_F(Faults, CopiedDataPrecedesTheFatalMessage) {
    // Both streams share one output here, so the 2048 copied bytes must be flushed before the
    // message is written.
    expect({
        {.args = {"-c", "3000", "a", "b"},
         .out = "==> a <==\n" + a_data.substr(a_data.size() - 3000, 2048) +
                "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "read,fd=3,after=2",
         .err_to_out = true},
    });
}

TEST_F(Faults, StatusCannotBeTaken) {
    // Without a status the file is given up before any data, but its header is out and b still
    // follows. In the last case the first call passes and the printing succeeds, so the ten lines
    // appear before the second call fails.
    expect({
        {.what = "a file",
         .args = {"a", "b"},
         .out = "==> a <==\n" + headed_b,
         .err = "vorn: cannot fstat 'a'" + eio,
         .status = 1,
         .faults = "fstat,fd=3"},
        {.what = "bytes of a file",
         .args = {"-c", "1", "a"},
         .err = "vorn: cannot fstat 'a'" + eio,
         .status = 1,
         .faults = "fstat,fd=3"},
        {.what = "standard input",
         .args = {},
         .in = Stdin::from_bytes("x\n"),
         .err = "vorn: cannot fstat 'standard input'" + eio,
         .status = 1,
         .faults = "fstat,fd=0"},
        {.what = "an error number without a name",
         .args = {"b"},
         .err = "vorn: cannot fstat 'b': Unknown error 9999\n",
         .status = 1,
         .faults = "fstat,fd=3,errno=9999"},
        // Taken again for following: the data is out, the file is given up.
        {.what = "when following",
         .args = {"-f", "a"},
         .out = numbered_lines(391, 400),
         .err = "vorn: error reading 'a'" + eio + "vorn: no files remaining\n",
         .status = 1,
         .faults = "fstat,fd=3,after=1,times=0"},
    });
}

TEST_F(Faults, SeekFails) {
    // The start of the last, partial block: 3492 - 420 = 3072. The last 100 lines begin at byte
    // 2592, in the block before it.
    const std::string block = std::to_string(a_data.size() - a_data.size() % 1024);
    // These failures are fatal, so b is not reached, and the seek to 3072 fails before any line is
    // written. For -c 3 the calls come in the order current offset, end, three bytes back; the
    // three cases fail them in turn, the last by letting one end seek pass. The final case uses
    // two rules: the end probe fails first, and then the return to offset 7, where the input
    // began.
    expect({
        // The lines begin before the last block: the copy of what follows it starts there.
        {.what = "to an offset",
         .args = {"-n", "100", "a", "b"},
         .out = "==> a <==\n",
         .err = "vorn: a: cannot seek to offset " + block + eio,
         .status = 1,
         .faults = "lseek,fd=3,whence=set"},
        {.what = "to a relative offset",
         .args = {"-c", "+5", "a"},
         .err = "vorn: a: cannot seek to relative offset 4" + eio,
         .status = 1,
         .faults = "lseek,fd=3,whence=cur"},
        {.what = "to the current offset for bytes",
         .args = {"-c", "3", "a"},
         .err = "vorn: a: cannot seek to relative offset 0: Illegal seek\n",
         .status = 1,
         .faults = "lseek,fd=3,whence=cur,errno=ESPIPE"},
        {.what = "to the end",
         .args = {"-c", "3", "a"},
         .err = "vorn: a: cannot seek to end-relative offset 0" + eio,
         .status = 1,
         .faults = "lseek,fd=3,whence=end"},
        {.what = "back from the end",
         .args = {"-c", "3", "a"},
         .err = "vorn: a: cannot seek to end-relative offset -3" + eio,
         .status = 1,
         .faults = "lseek,fd=3,whence=end,after=1"},
        {.what = "standard input, back to where it began",
         .args = {"-n", "2"},
         .in = Stdin::from_file(dir_ / "a", 7),
         .err = "vorn: standard input: cannot seek to offset 7" + eio,
         .status = 1,
         .faults = "lseek,fd=0,whence=end;lseek,fd=0,whence=set"},
    });
}

// The two offset probes for lines report nothing: the input is then read as a stream.
TEST_F(Faults, SeekProbesFallBackToReading) {
    const std::string last2 = numbered_lines(399, 400);
    // With -n a failed probe costs nothing but speed, whereas the same failure with -c ends the
    // run. The last case asks for 500 lines where 399 remain, so all the data from offset 7 must
    // appear: reading has to start at the input's own position and not at the start of the file.
    expect({
        {.what = "current offset unknown",
         .args = {"-n", "2", "a"},
         .out = last2,
         .faults = "lseek,fd=3,whence=cur"},
        {.what = "end unknown",
         .args = {"-n", "2", "a"},
         .out = last2,
         .faults = "lseek,fd=3,whence=end"},
        {.what = "end unknown, standard input at an offset",
         .args = {"-n", "500"},
         .in = Stdin::from_file(dir_ / "a", 7),
         .out = a_data.substr(7),
         .faults = "lseek,fd=0,whence=end"},
    });
}

TEST_F(Faults, CloseFails) {
    // The data is already out when close fails, so the output is complete and just the status and
    // a message tell of it. Standard input is closed at the very end and is named "-" there. If no
    // operand reads it, it is not closed, so the rule in the last case meets no call.
    expect({
        {.what = "after printing",
         .args = {"a", "b"},
         .out = "==> a <==\n" + numbered_lines(391, 400) + headed_b,
         .err = "vorn: error reading 'a'" + eio,
         .status = 1,
         .faults = "close,fd=3"},
        {.what = "standard input at the end",
         .args = {},
         .in = Stdin::from_bytes("x\n"),
         .out = "x\n",
         .err = "vorn: -" + eio,
         .status = 1,
         .faults = "close,fd=0"},
        {.what = "standard input at the end, bad descriptor",
         .args = {"-"},
         .in = Stdin::from_bytes("x\n"),
         .out = "x\n",
         .err = "vorn: -: Bad file descriptor\n",
         .status = 1,
         .faults = "close,fd=0,errno=EBADF"},
        {.what = "standard input not read is not closed",
         .args = {"b"},
         .in = Stdin::from_bytes("x\n"),
         .out = b_data,
         .faults = "close,fd=0"},
    });
}

TEST_F(Faults, OpenFails) {
    // The file fails before its header is written, so the second a follows the first directly. The
    // rule path=b also applies to the operand "./b", while the message keeps the name as it was
    // typed.
    expect({
        {.what = "permission",
         .args = {"a", "b", "a"},
         .out =
             "==> a <==\n" + numbered_lines(391, 400) + "\n==> a <==\n" + numbered_lines(391, 400),
         .err = "vorn: cannot open 'b' for reading: Permission denied\n",
         .status = 1,
         .faults = "open,path=b,errno=EACCES"},
        {.what = "too many files",
         .args = {"./b"},
         .err = "vorn: cannot open './b' for reading: Too many open files\n",
         .status = 1,
         .faults = "open,path=b,errno=EMFILE"},
    });
}

// A file opened while descriptor 0 or 1 is closed still gets descriptor 3.
TEST_F(Faults, FilesNeverTakeTheStandardDescriptors) {
    // The system hands out the lowest free descriptor, which would be 0 or 1 here. The rule is
    // tied to descriptor 3, so the expected message appears only if the file was moved clear of
    // the standard ones.
    expect({
        {.what = "standard input closed",
         .args = {"b"},
         .in = Stdin::closed_fd(),
         .err = "vorn: cannot fstat 'b'" + eio,
         .status = 1,
         .faults = "fstat,fd=3"},
        {.what = "standard output closed",
         .args = {"b"},
         .err = "vorn: cannot fstat 'b'" + eio,
         .status = 1,
         .faults = "fstat,fd=3",
         .to = Stdout::closed_fd()},
    });
}

// Linux releases a descriptor even when close reports an error, and so does the injected
// failure: the next file gets the same descriptor again, and the rule on descriptor 4 never
// meets a call.
TEST_F(Faults, FailedCloseStillReleasesTheDescriptor) {
    // Expecting the output of b guards against a second close, or a run that stops after the first
    // failure. The result is kept because the counts for each rule are needed below.
    const Result r = check_case({.args = {"a", "b"},
                                 .out = "==> a <==\n" + numbered_lines(391, 400) + headed_b,
                                 .err = "vorn: error reading 'a'" + eio,
                                 .status = 1,
                                 .faults = "close,fd=3;fstat,fd=4"},
                                in_dir(dir_));
    // Stops the test before the indexing below could go past the end; the entries stand in the
    // order of the rules.
    ASSERT_EQ(r.faults.size(), 2u);
    EXPECT_EQ(r.faults[0].failed, 1u);
    // No status call on descriptor 4 means that b was opened as 3 again. A leaked descriptor would
    // have pushed it to 4.
    EXPECT_EQ(r.faults[1].matched, 0u);
}

// Diagnostics flush standard output only when descriptor 1 is found open.
TEST_F(Faults, MessageOrderFollowsTheOpenTest) {
    // The failed fcntl makes standard output look closed, so the flush before the message is
    // skipped. The data of b stays in the buffer until the end of the run and comes out after the
    // message, the reverse of the usual order.
    expect({
        {.args = {"b", "missing"},
         .out = "vorn: cannot open 'missing' for reading: No such file or directory\n"
                "==> b <==\nB\n",
         .status = 1,
         .faults = "fcntl,fd=1,cmd=getfl,errno=EBADF",
         .err_to_out = true},
    });
}

} // namespace
} // namespace vt
