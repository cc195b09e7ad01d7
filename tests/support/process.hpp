// Running the built vorn binary in black-box tests: argument zero, arguments, environment,
// standard input and output of every kind, a deadline on every run, and every child reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Path of the vorn binary under test, and of the fault-injection library.
const std::string &vorn_binary();
const std::string &fault_library();

// Copies of both in a directory that every user can reach, made once per test process: a run
// as another user uses them, since the build tree may lie where only its owner can enter.
const std::string &reachable_vorn_binary();
const std::string &reachable_fault_library();

// A program that makes one call of each family the fault library can fail but vorn does not
// call (tests/support/fault_probe.c), for the library's self-tests.
const std::string &fault_probe();

struct Stdin {
    enum Kind { null_device, bytes, file, pipe, closed, terminal, descriptor };
    Kind kind = null_device;
    std::string data; // bytes: written through a pipe that is then closed; file: the path
    off_t offset = 0; // file: the offset the descriptor starts at
    int fd = -1;      // descriptor: the test's own, of which the child gets a copy

    static Stdin from_bytes(std::string data) { return {bytes, std::move(data), 0}; }
    static Stdin from_file(std::string path, off_t offset = 0) {
        return {file, std::move(path), offset};
    }
    // A pipe that stays open; feed it with Process::write_stdin and close_stdin.
    static Stdin open_pipe() { return {pipe, {}, 0}; }
    static Stdin closed_fd() { return {closed, {}, 0}; }
    // The slave side of a pseudo-terminal.
    static Stdin tty() { return {terminal, {}, 0}; }
    // A descriptor the test made and keeps, for an open file whose flags the test sets and
    // looks at afterwards.
    static Stdin from_fd(int fd) { return {descriptor, {}, 0, fd}; }
};

struct Stdout {
    enum Kind { pipe, file, full_device, closed, broken_pipe, descriptor };
    Kind kind = pipe;
    std::string path;    // file: created, and truncated unless appending
    bool append = false; // file: opened with O_APPEND, its contents kept
    int fd = -1;         // descriptor: the test's own, of which the child gets a copy

    static Stdout captured() { return {pipe, {}}; }
    static Stdout to_file(std::string path) { return {file, std::move(path)}; }
    static Stdout appending_to(std::string path) { return {file, std::move(path), true}; }
    // A descriptor the test made and keeps, such as a pipe it reads only when it chooses.
    static Stdout to_fd(int fd) { return {descriptor, {}, false, fd}; }
    static Stdout dev_full() { return {full_device, {}}; }
    static Stdout closed_fd() { return {closed, {}}; }
    // A pipe whose reading end is closed before the program starts.
    static Stdout no_reader() { return {broken_pipe, {}}; }
};

struct Run_options {
    std::vector<std::string> args; // the arguments after argument zero
    std::string argv0 = "vorn";
    std::string program; // the program to run; empty: vorn
    // "NAME=value" sets a variable, "NAME" alone unsets it. The base environment is the test's
    // own without locale, POSIX and charset variables, with LC_ALL=C.
    std::vector<std::string> env;
    Stdin in;
    Stdout out;
    bool ignore_sigpipe = false; // start with SIGPIPE ignored
    std::string faults;          // fault-injection rules (VORN_FAULTS); empty: none
    std::optional<uid_t> uid;    // run as this user (and its group gid), not root
    std::optional<gid_t> gid;
    std::string cwd; // empty: the test's own
    std::chrono::milliseconds deadline{10000};
    // Standard error goes to standard output's open file, so that the order of data and
    // diagnostics shows (Result::err then stays empty).
    bool stderr_to_stdout = false;
    // Limit on the child's address space in bytes (RLIMIT_AS); 0: none.
    unsigned long address_space_limit = 0;
    // Limit on the size of files the child writes, in bytes (RLIMIT_FSIZE), with SIGXFSZ
    // ignored: the write that crosses it stores what fits below it, and every later one fails
    // with EFBIG.
    std::optional<unsigned long> file_size_limit;
    // Limits on the child's descriptors (RLIMIT_NOFILE); an unset one stays as it is.
    std::optional<unsigned long> open_files_soft_limit;
    std::optional<unsigned long> open_files_hard_limit;
};

// What one fault-injection rule did in a run: the calls it made fail and the calls it matched.
struct Fault_count {
    unsigned long failed = 0;
    unsigned long matched = 0;
    std::string rule;
};

struct Result {
    int status = -1;        // exit status, or -1 when killed by a signal
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timed_out = false; // killed at the deadline
    std::string out;        // standard output when captured
    std::string err;        // standard error
    // With fault rules: what each did, in the order of the rules (from the library's report).
    std::vector<Fault_count> faults;
    long max_rss_kb = 0; // peak resident memory in KiB, from wait4
};

// Runs to completion (or the deadline) and returns what it did.
Result run(const Run_options &options);

// Convenience: vorn with these arguments, everything else default.
Result run_vorn(std::vector<std::string> args, std::vector<std::string> env = {});

// The state letter of pid in /proc (R, S, T, Z...), '?' when it cannot be read.
char process_state(pid_t pid);

// What /proc says pid is doing (its state, wait channel and system call), for a failure that
// must say why a process did not do what the test waited for.
std::string whereabouts(pid_t pid);

// The processes started as Process and not yet reaped. A fatal failure continues them, so that
// a check that fails while one is stopped leaves none so; a test near its time limit kills
// them, so that its waits end and its failures are printed in time. kill_processes returns a
// line for each, with its whereabouts before the kill.
void continue_processes();
std::string kill_processes();

// A running vorn, for tests that follow files. The destructor kills and reaps it, and so does
// the end of the test process, however it ends.
class Process {
  public:
    explicit Process(const Run_options &options);
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    pid_t pid() const { return pid_; }

    // Wait until captured output contains needle (or holds at least n bytes); false at timeout.
    bool wait_for_out(std::string_view needle, std::chrono::milliseconds timeout);
    bool wait_for_err(std::string_view needle, std::chrono::milliseconds timeout);
    bool wait_for_out_size(std::size_t n, std::chrono::milliseconds timeout);
    // Collect what arrives during d (to check that nothing more comes).
    void drain_for(std::chrono::milliseconds d);

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    // What each fault rule has done so far.
    std::vector<Fault_count> faults() const;

    void write_stdin(std::string_view data);
    void close_stdin();

    // Wait for it to end by itself; result.timed_out when it did not, and then it is killed.
    Result wait(std::chrono::milliseconds timeout);
    // Send sig, then reap it and collect the rest of its output.
    Result stop(int sig = 15);

  private:
    void pump(std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    int status_ = 0;
    long max_rss_kb_ = 0;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
    std::string pending_in_;
    std::string report_; // the fault library's report file, when there are rules
};

} // namespace vt
