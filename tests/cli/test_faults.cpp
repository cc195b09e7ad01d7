// Black-box tests of the failure paths that real files cannot produce: system calls made to fail
// through the fault-injection library while the real binary runs. The first file vorn opens
// gets descriptor 3, and so does every later one, since each is closed before the next opens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {
namespace {

// 400 numbered lines, 3492 bytes: four blocks, the last one 420 bytes long.
const std::string a_data = numbered_lines(1, 400);
const std::string b_data = "B\n";
const std::string eio = ": Input/output error\n";

struct Fault_case {
    const char *what;
    std::vector<std::string> args;
    std::string faults;
    std::string out;
    std::string err;
    int status;
    Stdin in = {};
};

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("a", a_data);
        dir_.write("b", b_data);
    }

    void expect(const std::vector<Fault_case> &cases) {
        for (const Fault_case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " [" + c.faults + "]");
            Run_options o = in_dir(dir_, c.args);
            o.faults = c.faults;
            o.in = c.in;
            Result r = run(o);
            EXPECT_EQ(r.out.size(), c.out.size());
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }

    Temp_dir dir_;
};

const std::string headed_b = "\n==> b <==\n" + b_data;

TEST_F(Faults, ReadFailsWhileScanningBackwards) {
    expect({
        {"the first block", {"-n", "3", "a"}, "read,fd=3", "", "vorn: error reading 'a'" + eio, 1},
        {"a later block: nothing of the file is written, the next file is",
         {"-n", "300", "a", "b"},
         "read,fd=3,after=1",
         "==> a <==\n" + headed_b,
         "vorn: error reading 'a'" + eio,
         1},
        {"an interrupted read is repeated",
         {"-n", "300", "a"},
         "read,fd=3,after=1,errno=EINTR",
         a_data.substr(a_data.find("line 101\n")),
         "",
         0},
    });
}

TEST_F(Faults, ReadFailsInAStream) {
    const std::string a_err = "vorn: error reading 'a'" + eio;
    const std::string in_err = "vorn: error reading 'standard input'" + eio;
    expect({
        {"lines: nothing of the input is written",
         {"-n", "1", "---presume-input-pipe", "a", "b"},
         "read,fd=3,after=2",
         "==> a <==\n" + headed_b,
         a_err,
         1},
        {"bytes: nothing of the input is written",
         {"-c", "5", "---presume-input-pipe", "a", "b"},
         "read,fd=3,after=2",
         "==> a <==\n" + headed_b,
         a_err,
         1},
        {"lines from a pipe",
         {"-n", "1"},
         "read,fd=0,after=1",
         "",
         in_err,
         1,
         Stdin::from_bytes(a_data)},
        {"bytes from a pipe",
         {"-c5"},
         "read,fd=0,after=1",
         "",
         in_err,
         1,
         Stdin::from_bytes(a_data)},
        {"would block: waits for the data",
         {"-n", "1"},
         "read,fd=0,errno=EAGAIN",
         numbered_lines(400, 400),
         "",
         0,
         Stdin::from_bytes(a_data)},
        {"interrupted reads are repeated",
         {"-c5"},
         "read,fd=0,times=3,errno=EINTR",
         last_bytes(a_data, 5),
         "",
         0,
         Stdin::from_bytes(a_data)},
    });
}

// b is too short to reach the starting point, so only its header shows that it was read.
TEST_F(Faults, ReadFailsWhileSkipping) {
    expect({
        {"lines",
         {"-n", "+300", "a", "b"},
         "read,fd=3,after=1",
         "==> a <==\n\n==> b <==\n",
         "vorn: error reading 'a'" + eio,
         1},
        {"bytes",
         {"-c", "+2000", "---presume-input-pipe", "a", "b"},
         "read,fd=3,after=1",
         "==> a <==\n\n==> b <==\n",
         "vorn: error reading 'a'" + eio,
         1},
    });
}

// A failed read while copying ends the run: what was copied stays written, later files are
// not looked at.
TEST_F(Faults, ReadFailsWhileCopying) {
    expect({
        {"last bytes",
         {"-c", "3000", "a", "b"},
         "read,fd=3,after=2",
         "==> a <==\n" + a_data.substr(a_data.size() - 3000, 2048),
         "vorn: error reading 'a'" + eio,
         1},
        {"from a line",
         {"-n", "+2", "a", "b"},
         "read,fd=3,after=2",
         "==> a <==\n" + a_data.substr(7, 2048 - 7),
         "vorn: error reading 'a'" + eio,
         1},
        {"from a byte",
         {"-c", "+1", "a", "b"},
         "read,fd=3,after=1",
         "==> a <==\n" + a_data.substr(0, 1024),
         "vorn: error reading 'a'" + eio,
         1},
        {"standard input from a byte",
         {"-c+1"},
         "read,fd=0,after=1,errno=EBADF",
         a_data.substr(0, 1024),
         "vorn: error reading 'standard input': Bad file descriptor\n",
         1,
         Stdin::from_file(dir_ / "a")},
    });
}

TEST_F(Faults, CopiedDataPrecedesTheFatalMessage) {
    Run_options o = in_dir(dir_, {"-c", "3000", "a", "b"});
    o.faults = "read,fd=3,after=2";
    o.stderr_to_stdout = true;
    Result r = run(o);
    EXPECT_EQ(r.out, "==> a <==\n" + a_data.substr(a_data.size() - 3000, 2048) +
                         "vorn: error reading 'a'" + eio);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Faults, StatusCannotBeTaken) {
    expect({
        {"a file",
         {"a", "b"},
         "fstat,fd=3",
         "==> a <==\n" + headed_b,
         "vorn: cannot fstat 'a'" + eio,
         1},
        {"bytes of a file", {"-c", "1", "a"}, "fstat,fd=3", "", "vorn: cannot fstat 'a'" + eio, 1},
        {"standard input",
         {},
         "fstat,fd=0",
         "",
         "vorn: cannot fstat 'standard input'" + eio,
         1,
         Stdin::from_bytes("x\n")},
        {"an error number without a name",
         {"b"},
         "fstat,fd=3,errno=9999",
         "",
         "vorn: cannot fstat 'b': Unknown error 9999\n",
         1},
        // Taken again for following: the data is out, the file is given up.
        {"when following",
         {"-f", "a"},
         "fstat,fd=3,after=1,times=0",
         numbered_lines(391, 400),
         "vorn: error reading 'a'" + eio + "vorn: no files remaining\n",
         1},
    });
}

TEST_F(Faults, SeekFails) {
    const std::string block = std::to_string(a_data.size() - a_data.size() % 1024);
    expect({
        {"to an offset",
         {"-n", "1", "a", "b"},
         "lseek,fd=3,whence=set",
         "==> a <==\n",
         "vorn: a: cannot seek to offset " + block + eio,
         1},
        {"to a relative offset",
         {"-c", "+5", "a"},
         "lseek,fd=3,whence=cur",
         "",
         "vorn: a: cannot seek to relative offset 4" + eio,
         1},
        {"to the current offset for bytes",
         {"-c", "3", "a"},
         "lseek,fd=3,whence=cur,errno=ESPIPE",
         "",
         "vorn: a: cannot seek to relative offset 0: Illegal seek\n",
         1},
        {"to the end",
         {"-c", "3", "a"},
         "lseek,fd=3,whence=end",
         "",
         "vorn: a: cannot seek to end-relative offset 0" + eio,
         1},
        {"back from the end",
         {"-c", "3", "a"},
         "lseek,fd=3,whence=end,after=1",
         "",
         "vorn: a: cannot seek to end-relative offset -3" + eio,
         1},
        {"standard input, back to where it began",
         {"-n", "2"},
         "lseek,fd=0,whence=end;lseek,fd=0,whence=set",
         "",
         "vorn: standard input: cannot seek to offset 7" + eio,
         1,
         Stdin::from_file(dir_ / "a", 7)},
    });
}

// The two offset probes for lines report nothing: the input is then read as a stream.
TEST_F(Faults, SeekProbesFallBackToReading) {
    const std::string last2 = numbered_lines(399, 400);
    expect({
        {"current offset unknown", {"-n", "2", "a"}, "lseek,fd=3,whence=cur", last2, "", 0},
        {"end unknown", {"-n", "2", "a"}, "lseek,fd=3,whence=end", last2, "", 0},
        {"end unknown, standard input at an offset",
         {"-n", "500"},
         "lseek,fd=0,whence=end",
         a_data.substr(7),
         "",
         0,
         Stdin::from_file(dir_ / "a", 7)},
    });
}

TEST_F(Faults, CloseFails) {
    expect({
        {"after printing",
         {"a", "b"},
         "close,fd=3",
         "==> a <==\n" + numbered_lines(391, 400) + headed_b,
         "vorn: error reading 'a'" + eio,
         1},
        {"standard input at the end",
         {},
         "close,fd=0",
         "x\n",
         "vorn: -" + eio,
         1,
         Stdin::from_bytes("x\n")},
        {"standard input at the end, bad descriptor",
         {"-"},
         "close,fd=0,errno=EBADF",
         "x\n",
         "vorn: -: Bad file descriptor\n",
         1,
         Stdin::from_bytes("x\n")},
        {"standard input not read is not closed",
         {"b"},
         "close,fd=0",
         b_data,
         "",
         0,
         Stdin::from_bytes("x\n")},
    });
}

TEST_F(Faults, OpenFails) {
    expect({
        {"permission",
         {"a", "b", "a"},
         "open,path=b,errno=EACCES",
         "==> a <==\n" + numbered_lines(391, 400) + "\n==> a <==\n" + numbered_lines(391, 400),
         "vorn: cannot open 'b' for reading: Permission denied\n",
         1},
        {"too many files",
         {"./b"},
         "open,path=b,errno=EMFILE",
         "",
         "vorn: cannot open './b' for reading: Too many open files\n",
         1},
    });
}

// A file opened while descriptor 0 or 1 is closed still gets descriptor 3.
TEST_F(Faults, FilesNeverTakeTheStandardDescriptors) {
    expect({{"standard input closed",
             {"b"},
             "fstat,fd=3",
             "",
             "vorn: cannot fstat 'b'" + eio,
             1,
             Stdin::closed_fd()}});
    Run_options o = in_dir(dir_, {"b"});
    o.out = Stdout::closed_fd();
    o.faults = "fstat,fd=3";
    Result r = run(o);
    EXPECT_EQ(r.err, "vorn: cannot fstat 'b'" + eio);
    EXPECT_EQ(r.status, 1);
}

// Diagnostics flush standard output only when descriptor 1 is found open.
TEST_F(Faults, MessageOrderFollowsTheOpenTest) {
    Run_options o = in_dir(dir_, {"b", "missing"});
    o.stderr_to_stdout = true;
    o.faults = "fcntl,fd=1,cmd=getfl,errno=EBADF";
    Result r = run(o);
    EXPECT_EQ(r.out, "vorn: cannot open 'missing' for reading: No such file or directory\n"
                     "==> b <==\nB\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
} // namespace vt
