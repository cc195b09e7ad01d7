// Sweeps over failing system calls: for each of a handful of commands and each kind of call its
// run makes (a listed pair that makes none fails), the N-th call of that kind fails, for N = 1, 2,
// ... until the run no longer makes an N-th call, once (the calls after it succeed) and
// persistently (every call from the N-th on fails). The fault library's report tells when the rule
// stopped failing anything, so the sweeps know nothing of how many calls vorn makes, and stay true
// when that changes.
//
// Every run must end by itself before its deadline, by exit and not by a signal (a crash or a
// failed assertion aborts), with status 0 or 1; every line on standard error must be a
// diagnostic that begins with the program name; what reaches standard output must be a prefix
// of the correct output, computed here from the file contents; and when it is not all of the
// correct output, the status must be 1.
//
// With several files, a failure on one file is reported and the next file goes on, so there
// the correct output is taken per file: each file's part, after its header, must be a prefix of
// what that file should show, and a file that could not be opened shows no header at all. When
// following, a file that is opened again is copied again from its first byte, which vorn
// announces ("has become accessible", "has appeared", "has been replaced"): the output may then
// hold one more copy of the file for each such message.
//
// Output failures are injected too: vorn's standard output stream writes through the write call
// itself, which the library intercepts (the kernel's copies, which it also can fail, are not
// used by these small runs). Besides, standard output goes to a file with a size limit
// (RLIMIT_FSIZE), which the kernel enforces: the write that crosses the limit stores what fits
// and every later one fails with EFBIG. The limit is swept over every kilobyte of the output.
// And standard output on /dev/full is run for output sizes around the stream's buffer size.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cases.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
#include "tests/support/watched.hpp"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Lines of lengths that vary so that blocks of 1024 bytes end anywhere within a line: about
// 10 kB, ten blocks.
std::string varied_lines(int n, int seed) {
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "line " + std::to_string(i) + " " +
             std::string(static_cast<std::size_t>((i * seed) % 53), 'x') + "\n";
    return s;
}

const std::string f_data = varied_lines(300, 7);
const std::string g_data = varied_lines(40, 11);
// Ten lines of 300 bytes: its last ten lines are all of it, in three blocks.
const std::string l_data = [] {
    std::string s;
    for (int i = 0; i < 10; i++)
        s += std::string(299, static_cast<char>('a' + i)) + "\n";
    return s;
}();

// What one file's part of the output should be, under which header ("" for none).
struct Part {
    std::string header;
    std::string data;
};

enum class Input { none, pipe_f, file_f };

// The families of calls that a run makes, and so the sweeps it takes part in.
constexpr const char *file_calls = "read lseek fstat close open write";
constexpr const char *every_call = "read lseek fstat close open fcntl write";

struct Command {
    const char *name;
    std::vector<std::string> args;
    Input in;
    std::vector<Part> parts; // with headers: several files
    const char *calls = file_calls;
    bool follows = false;
};

// Test names and traces show a command by its name.
void PrintTo(const Command &c, std::ostream *os) {
    *os << c.name;
}

const std::string &ended() {
    static const std::string pid = std::to_string(ended_pid());
    return pid;
}

std::vector<Command> commands() {
    const std::string pid = "--pid=" + ended();
    return {
        {"LastLines", {"-n", "3", "F"}, Input::none, {{"", last_lines(f_data, 3)}}},
        {"LastBytes", {"-c", "100", "F"}, Input::none, {{"", last_bytes(f_data, 100)}}},
        {"FromLine", {"-n", "+2", "F"}, Input::none, {{"", from_line(f_data, 2)}}},
        {"FromByte", {"-c", "+5", "F"}, Input::none, {{"", from_byte(f_data, 5)}}},
        {"TwoFilesWithHeaders",
         {"-n", "2", "F", "G"},
         Input::none,
         {{"==> F <==\n", last_lines(f_data, 2)}, {"==> G <==\n", last_lines(g_data, 2)}}},
        {"PipeOnStandardInput",
         {"-n", "4"},
         Input::pipe_f,
         {{"", last_lines(f_data, 4)}},
         "read fstat close write"},
        {"FileOnStandardInput",
         {"-n", "5", "-"},
         Input::file_f,
         {{"", last_lines(f_data, 5)}},
         "read lseek fstat close write"},
        // The watched process has ended: the loop runs an iteration or two and returns.
        {"FollowDescriptorUntilTheProcessHasEnded",
         {"-f", "-s", "0", pid, "L"},
         Input::none,
         {{"", l_data}},
         every_call,
         true},
        {"FollowNameUntilTheProcessHasEnded",
         {"-F", "-s", "0", pid, "L"},
         Input::none,
         {{"", l_data}},
         every_call,
         true},
    };
}

std::size_t common_prefix(const std::string &out, std::size_t at, const std::string &want) {
    std::size_t n = 0;
    while (n < want.size() && at + n < out.size() && out[at + n] == want[n])
        n++;
    return n;
}

// Whether out, from at, is file by file a prefix of parts[i..]: a file may show nothing (it
// could not be opened: no header either), its part may be cut short (the next file goes on),
// and the run may end anywhere. first_header: no header has been written yet.
bool prefix_by_parts(const std::string &out, std::size_t at, const std::vector<Part> &parts,
                     std::size_t i, bool first_header) {
    if (at == out.size())
        return true;
    if (i == parts.size())
        return false;
    const Part &p = parts[i];
    const std::string header = p.header.empty() ? "" : (first_header ? "" : "\n") + p.header;
    const std::size_t h = common_prefix(out, at, header);
    if (h == header.size()) {
        const std::size_t start = at + h;
        for (std::size_t len = common_prefix(out, start, p.data) + 1; len-- > 0;)
            if (prefix_by_parts(out, start + len, parts, i + 1, first_header && header.empty()))
                return true;
    } else if (at + h == out.size()) {
        return true; // the run ended within the header
    }
    return prefix_by_parts(out, at, parts, i + 1, first_header);
}

std::string all_of(const std::vector<Part> &parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); i++)
        s += (i == 0 || parts[i].header.empty() ? "" : "\n") + parts[i].header + parts[i].data;
    return s;
}

std::size_t count_of(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The checks of one run. Returns whether the output was complete.
bool check_run(const Command &c, const Result &r, const std::string &out) {
    EXPECT_FALSE(r.timed_out) << "no end before the deadline";
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
    if (!r.err.empty()) {
        EXPECT_EQ(r.err.back(), '\n') << r.err;
    }
    for (std::size_t at = 0; at < r.err.size();) {
        std::size_t end = r.err.find('\n', at);
        if (end == std::string::npos)
            end = r.err.size();
        EXPECT_EQ(r.err.compare(at, 6, "vorn: "), 0)
            << "not a diagnostic: " << r.err.substr(at, end - at);
        at = end + 1;
    }
    const std::string correct = all_of(c.parts);
    bool complete = false;
    if (c.follows) {
        // One file, copied again from its first byte each time it is opened again.
        const std::size_t copies = 1 + count_of(r.err, "has become accessible") +
                                   count_of(r.err, "has appeared") +
                                   count_of(r.err, "has been replaced");
        std::string allowed;
        for (std::size_t i = 0; i < copies; i++)
            allowed += correct;
        EXPECT_TRUE(out.size() <= allowed.size() && allowed.compare(0, out.size(), out) == 0)
            << "not a prefix of " << copies << " copies of the file: " << out.size()
            << " bytes: " << ::testing::PrintToString(out.substr(0, 200));
        complete = out.size() >= correct.size();
    } else {
        EXPECT_TRUE(prefix_by_parts(out, 0, c.parts, 0, true))
            << "not a prefix of the correct output: " << out.size()
            << " bytes: " << ::testing::PrintToString(out.substr(0, 200));
        complete = out == correct;
    }
    if (!complete) {
        EXPECT_EQ(r.status, 1) << "output incomplete, yet success";
    }
    return complete;
}

class Sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("F", f_data);
        dir_.write("G", g_data);
        dir_.write("L", l_data);
    }

    Run_options options(const Command &c) const {
        Run_options o = in_dir(dir_, c.args);
        o.deadline = 30s;
        if (c.in == Input::pipe_f)
            o.in = Stdin::from_bytes(f_data);
        else if (c.in == Input::file_f)
            o.in = Stdin::from_file(dir_ / "F");
        return o;
    }

    Temp_dir dir_;
};

struct Family {
    const char *name;
    const char *rule;
};

constexpr Family families[] = {
    {"read", "read"}, {"lseek", "lseek"}, {"fstat", "fstat"}, {"close", "close"},
    {"open", "open"}, {"fcntl", "fcntl"}, {"write", "write"},
};

void PrintTo(const Family &f, std::ostream *os) {
    *os << f.name;
}

// Far beyond what these small runs make; reaching it would mean a run that never ends its
// calls, which the deadline alone might not show.
constexpr unsigned long most_calls = 2000;

class Calls : public Sweep, public ::testing::WithParamInterface<std::tuple<Family, Command>> {};

TEST_P(Calls, NthCallFails) {
    const Family &family = std::get<0>(GetParam());
    const Command &command = std::get<1>(GetParam());
    unsigned long calls_met = 0;
    for (const char *times : {"1", "0"}) {
        for (unsigned long n = 1;; n++) {
            ASSERT_LE(n, most_calls) << "the " << family.name << " calls never end";
            Run_options o = options(command);
            o.faults = std::string(family.rule) + ",after=" + std::to_string(n - 1) +
                       ",times=" + times + ",errno=EIO";
            SCOPED_TRACE(describe(o));
            const Result r = run(o);
            ASSERT_EQ(r.faults.size(), 1u) << r.err;
            if (r.faults[0].failed == 0) {
                // No N-th call: the sweep is over. The run is checked all the same, since it met
                // no fault at all and must be complete.
                EXPECT_TRUE(check_run(command, r, r.out)) << "complete without a fault";
                calls_met = std::max(calls_met, n - 1);
                break;
            }
            check_run(command, r, r.out);
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(calls_met, 0u) << "this run makes no " << family.name
                             << " call that the library can fail: the pair is not to be listed";
}

// Every family with every command whose run makes calls of it.
std::vector<std::tuple<Family, Command>> pairs() {
    std::vector<std::tuple<Family, Command>> listed;
    for (const Command &c : commands()) {
        std::istringstream calls(c.calls);
        for (std::string name; calls >> name;)
            for (const Family &f : families)
                if (name == f.name)
                    listed.emplace_back(f, c);
    }
    return listed;
}

TEST(Sweeps, EveryListedCallIsAFamily) {
    for (const Command &c : commands()) {
        std::istringstream calls(c.calls);
        for (std::string name; calls >> name;) {
            bool known = false;
            for (const Family &f : families)
                known = known || name == f.name;
            EXPECT_TRUE(known) << c.name << ": " << name;
        }
    }
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<Family, Command>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, Calls, ::testing::ValuesIn(pairs()), param_name);

class OutputLimit : public Sweep, public ::testing::WithParamInterface<Command> {};

// Standard output is a file that cannot grow beyond the N-th kilobyte of the correct output.
TEST_P(OutputLimit, NthKilobyteCannotBeWritten) {
    const Command &command = GetParam();
    const std::string correct = all_of(command.parts);
    for (unsigned long limit = 0; limit < correct.size(); limit += 1024) {
        Run_options o = options(command);
        o.out = Stdout::to_file(dir_ / "out");
        o.file_size_limit = limit;
        SCOPED_TRACE(describe(o) + " with output limited to " + std::to_string(limit) + " bytes");
        const Result r = run(o);
        const std::string out = read_file(dir_ / "out");
        EXPECT_LE(out.size(), limit);
        EXPECT_FALSE(check_run(command, r, out)) << "the limit did not limit anything";
        EXPECT_NE(r.err.find("vorn: write error: File too large\n"), std::string::npos) << r.err;
        if (HasFailure())
            return;
    }
}

std::string command_name(const ::testing::TestParamInfo<Command> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, OutputLimit, ::testing::ValuesIn(commands()), command_name);

// Standard output on a device that is always full, for output sizes around the size of the
// stream's buffer: whatever was to be written is lost, and the run says so and fails.
TEST(FullDevice, EveryOutputSizeFails) {
    Temp_dir dir;
    for (std::size_t size : {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 8192, 12295, 65537}) {
        SCOPED_TRACE("output of " + std::to_string(size) + " bytes");
        dir.write("F", std::string(size, 'f'));
        Run_options o = in_dir(dir, {"-c", "+1", "F"});
        o.out = Stdout::dev_full();
        const Result r = run(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        if (size == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
        // Output beyond the buffer fails while copying, and the exit handler reports once
        // more; output within it fails only at the end.
        const std::string full = "vorn: write error: No space left on device\n";
        EXPECT_TRUE(r.err == full || r.err == full + "vorn: write error\n") << r.err;
    }
}

} // namespace
} // namespace vt
