// Starting vorn for black-box tests: the child gets exactly the descriptors 0, 1 and 2 the test
// asked for and nothing else, a cleaned environment, and a deadline after which it is killed.
// Standard input is fed while the outputs are read, so no size of input or output can deadlock,
// and every child is reaped.
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/io.hpp"
#include "tests/support/reap.hpp"
#include "tests/support/tempdir.hpp"

// The test process's own environment, which child_environment filters and copies for vorn; nothing
// here modifies it.
extern char **environ;

namespace vt {

// The path sits in a static string, so the reference and the c_str() that start takes from it stay
// valid until the process ends. The three accessors after it, and the two for the reachable
// copies, work the same way.
const std::string &vorn_binary() {
    static const std::string path = VORN_BINARY;
    return path;
}

const std::string &fault_library() {
    static const std::string path = VORN_FAULT_LIBRARY;
    return path;
}

const std::string &fault_probe() {
    static const std::string path = VORN_FAULT_PROBE;
    return path;
}

namespace {

// A directory that lives until the test process ends (the temporary root goes with it).
const Temp_dir &process_dir(int mode) {
    auto *dir = new Temp_dir;
    // The mode is set with chmod because the directory may have to be entered (0755) or written to
    // (0777) by the other user a child runs as. Each calling function keeps its own directory in a
    // static reference.
    if (chmod(dir->path().c_str(), static_cast<mode_t>(mode)) != 0)
        ADD_FAILURE() << errno_text("chmod " + dir->path());
    return *dir;
}

std::string reachable_copy(const std::string &path) {
    // One directory serves both the binary and the fault library; the copies keep their file
    // names. A failed copy or chmod is added to the running test as a failure, and the path is
    // returned all the same.
    static const Temp_dir &dir = process_dir(0755);
    const std::string copy = dir / std::filesystem::path(path).filename().string();
    std::error_code ec;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        ADD_FAILURE() << "copying " << path << " to " << copy << ": " << ec.message();
    else if (chmod(copy.c_str(), 0755) != 0)
        ADD_FAILURE() << errno_text("chmod " + copy);
    return copy;
}

} // namespace

const std::string &reachable_vorn_binary() {
    static const std::string path = reachable_copy(vorn_binary());
    return path;
}

const std::string &reachable_fault_library() {
    static const std::string path = reachable_copy(fault_library());
    return path;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Control-D, the default end-of-file character of a terminal; open_terminal changes the echo flags
// and leaves this setting alone.
constexpr char eof_char = '\x04';
// Bounds both the feeding of leftover input in close_stdin and the time stop gives vorn to end
// after the signal.
constexpr milliseconds flush_limit{10000};

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing. The -1 is
// also what pump_once, wait_until and Process::wait read as "this stream has ended".
void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool starts_with_name(const std::string &entry, std::string_view name) {
    // The '=' must follow directly, so that "LANG" matches "LANG=C" but not "LANGUAGE=de".
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

std::string_view name_of(std::string_view entry) {
    // Without a '=' find returns npos and the whole entry is the name, which set_entry uses for
    // its removal form.
    return entry.substr(0, entry.find('='));
}

// Variables that would make a test depend on who runs it: language and character set, POSIX modes,
// preloaded libraries and fault rules. A test that wants one of them passes it in
// Run_options::env, which is applied after this filter.
bool inherited_but_dropped(std::string_view name) {
    static constexpr std::string_view dropped[] = {
        "LANG",    "LANGUAGE",   "POSIXLY_CORRECT", "_POSIX2_VERSION",    "CHARSETALIASDIR",
        "LOCPATH", "LD_PRELOAD", "VORN_FAULTS",     "VORN_FAULTS_REPORT",
    };
    if (name.substr(0, 3) == "LC_")
        return true;
    for (std::string_view d : dropped)
        if (name == d)
            return true;
    return false;
}

// Replaces a variable, or removes it when the entry has no '='. "LANG=C" drops an existing LANG
// and appends the new one, while plain "LANG" just drops it. Erasing first keeps duplicates out,
// since which of two equal names a program sees is up to its lookup.
void set_entry(std::vector<std::string> &env, const std::string &entry) {
    std::string_view name = name_of(entry);
    for (auto it = env.begin(); it != env.end();)
        if (starts_with_name(*it, name))
            it = env.erase(it);
        else
            ++it;
    if (entry.find('=') != std::string::npos)
        env.push_back(entry);
}

std::vector<std::string> child_environment(const Run_options &o, const std::string &report) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        if (!inherited_but_dropped(name_of(entry)))
            env.push_back(std::move(entry));
    }
    // The order from here on matters, because a later set_entry overrides an earlier one: the C
    // locale first, then the fault settings, and the test's own entries last.
    set_entry(env, "LC_ALL=C");
    if (!o.faults.empty()) {
        // With another user the library has to be loaded from the copy that user can reach, just
        // as start picks the reachable binary.
        set_entry(env, "LD_PRELOAD=" + (o.uid ? reachable_fault_library() : fault_library()));
        set_entry(env, "VORN_FAULTS=" + o.faults);
        set_entry(env, "VORN_FAULTS_REPORT=" + report);
        // The sanitizer runtime insists on coming first unless told otherwise.
        std::string asan = "verify_asan_link_order=0";
        for (const std::string &entry : env)
            if (starts_with_name(entry, "ASAN_OPTIONS"))
                asan = entry.substr(std::strlen("ASAN_OPTIONS=")) + ":" + asan;
        // An existing value is kept in front: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        set_entry(env, "ASAN_OPTIONS=" + asan);
    }
    for (const std::string &entry : o.env)
        set_entry(env, entry);
    return env;
}

// Builds the null-terminated array execve expects. The pointers lead into the strings themselves,
// so the vector must outlive the result and must not be changed while it is in use.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

void ignore_sigpipe_here() {
    // A child that exits without reading its input must not kill the test with SIGPIPE.
    static std::once_flag once;
    // The setting covers the whole test process. A write to a vanished reader then fails with
    // EPIPE, which write_available takes as the end of feeding. An ignored signal survives exec,
    // so run_child has to set it anew for vorn.
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    // If the flags cannot be read the descriptor is left as it is, rather than having its other
    // flags overwritten.
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The descriptors of a started child, as the parent holds them.
struct Child {
    // Still -1 after start means that nothing is running and that the reason is in why.
    pid_t pid = -1;
    int in = -1;  // write end of the input pipe, or the master of the terminal
    int out = -1; // read end of captured standard output
    int err = -1; // read end of standard error
    bool in_is_terminal = false;
    std::string report; // the fault library's report file, when there are rules
};

// The child's ends, held by the parent just until the fork is done. A value of -1 makes run_child
// close that descriptor in vorn, except that standard error follows out when stderr_to_stdout is
// set.
struct Setup {
    int in = -1;
    int out = -1;
    int err = -1;
};

bool open_terminal(Child &c, Setup &s, std::string &why) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        why = errno_text("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        why = errno_text("pseudo-terminal setup");
        close(master);
        return false;
    }
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
    // which would tie its signals to this test.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        why = errno_text(name);
        close(master);
        return false;
    }
    // What is written to the master must reach the reader once, not come back as an echo.
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(slave, TCSANOW, &t);
    }
    c.in = master;
    c.in_is_terminal = true;
    s.in = slave;
    return true;
}

bool prepare_stdin(const Stdin &in, Child &c, Setup &s, std::string &why) {
    switch (in.kind) {
    case Stdin::null_device:
        s.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (s.in < 0)
            why = errno_text("/dev/null");
        return s.in >= 0;
    case Stdin::bytes:
    case Stdin::pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            why = errno_text("pipe2");
            return false;
        }
        s.in = p[0];
        c.in = p[1];
        // Feeding must not block while vorn itself waits for its output to be read. The two ends
        // of a pipe have separate status flags, so vorn's own reads still block as usual.
        set_nonblocking(c.in);
        return true;
    }
    case Stdin::file:
        s.in = open(in.data.c_str(), O_RDONLY | O_CLOEXEC);
        if (s.in < 0) {
            why = errno_text(in.data.c_str());
            return false;
        }
        // The position belongs to the open file that vorn inherits, so vorn starts reading at this
        // offset and not at the beginning.
        if (lseek(s.in, in.offset, SEEK_SET) < 0) {
            why = errno_text("lseek");
            return false;
        }
        return true;
    case Stdin::closed:
        return true;
    case Stdin::terminal:
        return open_terminal(c, s, why);
    case Stdin::descriptor:
        // A duplicate, so that start can close s.in after the fork without closing the descriptor
        // that belongs to the test.
        s.in = fcntl(in.fd, F_DUPFD_CLOEXEC, 3);
        if (s.in < 0)
            why = errno_text("standard input's descriptor");
        return s.in >= 0;
    }
    return false;
}

// Like prepare_stdin for the other direction: s.out is vorn's end, and c.out is set just for the
// captured pipe. With the other kinds c.out stays -1 and the result's out remains empty.
bool prepare_stdout(const Stdout &out, Child &c, Setup &s, std::string &why) {
    switch (out.kind) {
    case Stdout::pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            why = errno_text("pipe2");
            return false;
        }
        c.out = p[0];
        s.out = p[1];
        return true;
    }
    case Stdout::file:
        s.out = open(out.path.c_str(),
                     O_WRONLY | O_CREAT | O_CLOEXEC | (out.append ? O_APPEND : O_TRUNC), 0644);
        if (s.out < 0)
            why = errno_text(out.path.c_str());
        return s.out >= 0;
    case Stdout::full_device:
        // Writes to /dev/full fail with ENOSPC, which gives a test a full disk without filling
        // one.
        s.out = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (s.out < 0)
            why = errno_text("/dev/full");
        return s.out >= 0;
    case Stdout::closed:
        return true;
    case Stdout::broken_pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            why = errno_text("pipe2");
            return false;
        }
        // With the read end gone before vorn starts, its first write already meets a broken pipe:
        // SIGPIPE, or EPIPE when ignore_sigpipe is set.
        close(p[0]);
        s.out = p[1];
        return true;
    }
    case Stdout::descriptor:
        s.out = fcntl(out.fd, F_DUPFD_CLOEXEC, 3);
        if (s.out < 0)
            why = errno_text("standard output's descriptor");
        return s.out >= 0;
    }
    return false;
}

// In the child, between fork and exec: only async-signal-safe calls. The error number of a
// failed step goes back through report_fd.
[[noreturn]] void child_fail(int report_fd, int step) {
    // Eight bytes or so, well under PIPE_BUF, so the parent receives the pair whole or not at all.
    // errno is taken here, before another call can change it.
    int msg[2] = {step, errno};
    (void)!write(report_fd, msg, sizeof msg);
    _exit(127);
}

enum Step {
    step_fd = 1,
    step_groups,
    step_gid,
    step_uid,
    step_cwd,
    step_rlimit,
    step_parent,
    step_exec
};

constexpr const char *step_names[] = {"",      "descriptors", "setgroups", "setgid", "setuid",
                                      "chdir", "setrlimit",   "prctl",     "execve"};

void set_limit(int report_fd, int resource, unsigned long value) {
    // Soft and hard limit are set together, so that an unprivileged vorn cannot raise the limit
    // again.
    const rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0)
        child_fail(report_fd, step_rlimit);
}

[[noreturn]] void run_child(const Run_options &o, const Setup &s, int report_fd, pid_t parent,
                            const char *path, char **argv, char **envp) {
    // Blocked signals are inherited through fork and exec; with an empty mask vorn receives the
    // signals a test sends, whatever the test process had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);

    // Lift every source above 2 first, so that placing one cannot overwrite another.
    int src[3] = {s.in, s.out, o.stderr_to_stdout ? s.out : s.err};
    for (int &fd : src)
        if (fd >= 0 && (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)
            child_fail(report_fd, step_fd);
    // dup2 clears close-on-exec on the target, so 0, 1 and 2 survive the exec while the lifted
    // sources, duplicated with F_DUPFD_CLOEXEC, vanish with it.
    for (int target = 0; target < 3; target++) {
        if (src[target] < 0)
            close(target);
        else if (dup2(src[target], target) < 0)
            child_fail(report_fd, step_fd);
    }
    // Whatever the test process inherited must not reach vorn, whose first file has to be fd 3.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
        for (int fd = 3; fd < 4096; fd++)
            if (fd != report_fd)
                close(fd);

    if (o.uid) {
        gid_t gid = o.gid ? *o.gid : static_cast<gid_t>(*o.uid);
        if (setgroups(0, nullptr) != 0)
            child_fail(report_fd, step_groups);
        if (setgid(gid) != 0)
            child_fail(report_fd, step_gid);
        if (setuid(*o.uid) != 0)
            child_fail(report_fd, step_uid);
    } else if (o.gid) {
        if (setgroups(0, nullptr) != 0)
            child_fail(report_fd, step_groups);
        if (setgid(*o.gid) != 0)
            child_fail(report_fd, step_gid);
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
        child_fail(report_fd, step_cwd);
    if (o.address_space_limit != 0)
        set_limit(report_fd, RLIMIT_AS, o.address_space_limit);
    if (o.file_size_limit) {
        signal(SIGXFSZ, SIG_IGN);
        set_limit(report_fd, RLIMIT_FSIZE, *o.file_size_limit);
    }
    if (o.open_files_soft_limit || o.open_files_hard_limit) {
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            child_fail(report_fd, step_rlimit);
        if (o.open_files_hard_limit)
            limit.rlim_max = *o.open_files_hard_limit;
        limit.rlim_cur = o.open_files_soft_limit ? *o.open_files_soft_limit : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            child_fail(report_fd, step_rlimit);
    }
    // However the test process ends, even killed at its time limit, the child ends with it
    // rather than staying behind, perhaps stopped. Set after the change of user, which clears
    // it; the parent may already have gone before it was set.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        child_fail(report_fd, step_parent);
    if (getppid() != parent)
        _exit(127);
    execve(path, argv, envp);
    child_fail(report_fd, step_exec);
}

// An empty report file for the fault library, writable by whichever user the child runs as.
std::string new_report_file(std::string &why) {
    static const Temp_dir &dir = process_dir(0777);
    static unsigned long n = 0;
    std::string path = dir / ("faults-" + std::to_string(++n));
    // The umask may trim the mode given to open, so fchmod sets it again; without write permission
    // for others, a child under another uid could not report. The counter gives each run in this
    // process its own file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0)
        why = errno_text(path);
    if (fd >= 0)
        close(fd);
    return why.empty() ? path : std::string();
}

Child start(const Run_options &o, std::string &why) {
    ignore_sigpipe_here();
    Child c;
    Setup s;
    if (!o.faults.empty())
        c.report = new_report_file(why);
    bool ok = why.empty() && prepare_stdin(o.in, c, s, why) && prepare_stdout(o.out, c, s, why);
    if (ok && !o.stderr_to_stdout) {
        int p[2];
        ok = pipe2(p, O_CLOEXEC) == 0;
        if (ok) {
            c.err = p[0];
            s.err = p[1];
        } else {
            why = errno_text("pipe2");
        }
    }
    int report[2] = {-1, -1};
    if (ok && pipe2(report, O_CLOEXEC) != 0) {
        why = errno_text("pipe2");
        ok = false;
    }

    std::vector<std::string> args;
    args.push_back(o.argv0);
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<std::string> env = child_environment(o, c.report);
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    const char *path = !o.program.empty() ? o.program.c_str()
                       : o.uid            ? reachable_vorn_binary().c_str()
                                          : vorn_binary().c_str();

    if (ok) {
        const pid_t parent = getpid();
        c.pid = fork();
        if (c.pid == 0)
            run_child(o, s, report[1], parent, path, argv.data(), envp.data());
        if (c.pid < 0) {
            why = errno_text("fork");
            ok = false;
        }
    }
    close_fd(s.in);
    close_fd(s.out);
    close_fd(s.err);
    close_fd(report[1]);
    if (ok) {
        int msg[2];
        ssize_t n;
        do
            n = read(report[0], msg, sizeof msg);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof msg)) {
            why = std::string("starting ") + path + ": " + step_names[msg[0]] + ": " +
                  std::strerror(msg[1]);
            int st;
            waitpid(c.pid, &st, 0);
            c.pid = -1;
            ok = false;
        }
    }
    close_fd(report[0]);
    if (!ok) {
        close_fd(c.in);
        close_fd(c.out);
        close_fd(c.err);
        c.pid = -1;
        return c;
    }
    if (c.out >= 0)
        set_nonblocking(c.out);
    if (c.err >= 0)
        set_nonblocking(c.err);
    return c;
}

// Reads what is there; closes the descriptor at end of data.
void read_available(int &fd, std::string &into) {
    // Expects a non-blocking descriptor: EAGAIN is what ends the loop while the writer is still
    // there.
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of data and real errors both close the descriptor, which takes it out of later
        // polls.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            close_fd(fd);
        return;
    }
}

// Input still to be written; the position moves instead of the data, so that feeding many
// megabytes costs no more than writing them.
struct Feed {
    std::string data;
    std::size_t pos = 0;
    bool done() const { return pos >= data.size(); }
};

// Writes what the descriptor takes now. A reader that has gone ends the feeding.
void write_available(int &fd, Feed &feed) {
    while (fd >= 0 && !feed.done()) {
        ssize_t n = write(fd, feed.data.data() + feed.pos, feed.data.size() - feed.pos);
        if (n > 0) {
            feed.pos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The rest counts as written, so done() becomes true and callers do not go on waiting for
        // a reader that has left.
        feed.pos = feed.data.size();
        close_fd(fd);
    }
}

// The same for the process's pending input, which it keeps as the unwritten rest.
void write_available(int &fd, std::string &pending) {
    Feed feed{std::move(pending)};
    write_available(fd, feed);
    pending = std::move(feed.data);
    // With "abcdef" pending and four bytes taken, "ef" remains for the next call.
    pending.erase(0, feed.pos);
}

// One round: wait until a descriptor is ready or the time is up, then move what can be moved.
// Returns false when there was nothing left to wait on.
bool pump_once(int &in, Feed &pending, int &out, std::string &out_data, int &err,
               std::string &err_data, int timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    // Ended streams are left out of fds, so an index does not tell which stream it is; owners maps
    // each entry back to its descriptor.
    int *owners[3];
    if (out >= 0) {
        fds[n] = {out, POLLIN, 0};
        owners[n++] = &out;
    }
    if (err >= 0) {
        fds[n] = {err, POLLIN, 0};
        owners[n++] = &err;
    }
    // Input is watched just while there is something to write. A pipe with room is ready at once,
    // and polling it without data would turn the callers' loops into busy waiting.
    if (in >= 0 && !pending.done()) {
        fds[n] = {in, POLLOUT, 0};
        owners[n++] = &in;
    }
    if (n == 0)
        return false;
    int r = poll(fds, n, timeout_ms);
    // A timeout and an interrupted poll look alike here. Callers work out the remaining time anew
    // before the next round, so an interruption does not end a wait early.
    if (r <= 0)
        return true;
    for (nfds_t i = 0; i < n; i++) {
        // Not only POLLIN and POLLOUT count: a hang-up or error also leads to the read or write,
        // which then finds the end and closes the descriptor.
        if (fds[i].revents == 0)
            continue;
        if (owners[i] == &out)
            read_available(out, out_data);
        else if (owners[i] == &err)
            read_available(err, err_data);
        else
            write_available(in, pending);
    }
    return true;
}

void decode_status(int raw, Result &r) {
    // Exit status 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
    if (WIFEXITED(raw)) {
        r.status = WEXITSTATUS(raw);
        r.signal = 0;
    } else if (WIFSIGNALED(raw)) {
        r.status = -1;
        r.signal = WTERMSIG(raw);
    }
}

std::string terminal_input(const std::string &data) {
    // EOF at the start of a line ends the input; after a partial line it only delivers it.
    std::string s = data;
    // "abc" becomes "abc", EOF, EOF: the first delivers the partial line, the second ends the
    // input. "abc\n" needs one EOF, and empty input is a single EOF.
    if (!s.empty() && s.back() != '\n')
        s += eof_char;
    s += eof_char;
    return s;
}

// The fault library's report: per rule "FAILED MATCHED RULE".
std::vector<Fault_count> read_fault_report(const std::string &path) {
    std::vector<Fault_count> counts;
    std::istringstream in(read_file(path));
    Fault_count c;
    // A line "1 4 write,fd=1,after=3,times=1,errno=ENOSPC" gives failed 1, matched 4 and the
    // remainder as the rule. The get() takes the blank before the rule, which getline would keep.
    while (in >> c.failed >> c.matched) {
        in.get();
        std::getline(in, c.rule);
        counts.push_back(c);
    }
    return counts;
}

// The processes started as Process and not yet reaped, each with a process descriptor where
// the kernel has them, so that a signal from the time limit's thread can never reach another
// process that has taken the ID of one just reaped.
struct Running {
    pid_t pid;
    int pidfd;
};

std::mutex running_lock;
std::vector<Running> running;

void signal_running(const Running &r, int sig) {
    if (r.pidfd >= 0)
        syscall(SYS_pidfd_send_signal, r.pidfd, sig, nullptr, 0U);
    else
        kill(r.pid, sig);
}

void add_running(pid_t pid) {
    const std::lock_guard<std::mutex> hold(running_lock);
    running.push_back({pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0U))});
}

void remove_running(pid_t pid) {
    const std::lock_guard<std::mutex> hold(running_lock);
    for (auto it = running.begin(); it != running.end(); ++it)
        if (it->pid == pid) {
            if (it->pidfd >= 0)
                close(it->pidfd);
            running.erase(it);
            return;
        }
}

} // namespace

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold blanks and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return '?';
    return text[close + 2];
}

std::string whereabouts(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    std::string wchan;
    std::getline(std::ifstream(dir + "wchan"), wchan);
    std::string call;
    std::getline(std::ifstream(dir + "syscall"), call);
    return std::string("state ") + process_state(pid) + ", wait channel \"" + wchan +
           "\", system call \"" + call.substr(0, call.find(' ')) + "\"";
}

void continue_processes() {
    const std::lock_guard<std::mutex> hold(running_lock);
    for (const Running &r : running)
        signal_running(r, SIGCONT);
}

std::string kill_processes() {
    const std::lock_guard<std::mutex> hold(running_lock);
    std::string report;
    for (const Running &r : running) {
        report += "process " + std::to_string(r.pid) + ": " + whereabouts(r.pid) + "\n";
        signal_running(r, SIGKILL);
    }
    return report;
}

// Runs vorn to its end in one call. A failed start is added as a test failure and yields an
// untouched Result.
Result run(const Run_options &options) {
    Result result;
    std::string why;
    Child c = start(options, why);
    if (c.pid < 0) {
        ADD_FAILURE() << why;
        return result;
    }
    auto deadline = Clock::now() + options.deadline;
    Feed pending;
    // The data counts as input only when there is an end to write to; for Stdin::file the same
    // field holds the path of the file.
    if (c.in_is_terminal)
        pending.data = terminal_input(options.in.data);
    else if (c.in >= 0)
        pending.data = options.in.data;
    // Empty input has to be closed before the loop, or a vorn that reads a pipe would wait for an
    // end that does not come.
    if (!c.in_is_terminal && pending.done())
        close_fd(c.in);

    // Goes on until both outputs have ended and the input is written, or the time is up. The
    // reaping below works with the same deadline, so a vorn that closes its outputs early still
    // has the remaining time to exit.
    while (remaining_ms(deadline) > 0) {
        if (!pump_once(c.in, pending, c.out, result.out, c.err, result.err, remaining_ms(deadline)))
            break;
        // A terminal stays open until the end, so that no hang-up can overtake the input.
        if (pending.done() && !c.in_is_terminal)
            close_fd(c.in);
    }
    close_fd(c.in);
    int raw = 0;
    rusage usage{};
    result.timed_out = !reap_or_kill(c.pid, deadline, raw, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    if (!c.report.empty()) {
        result.faults = read_fault_report(c.report);
        unlink(c.report.c_str());
    }
    // After a kill, what was already written can still be collected.
    if (c.out >= 0)
        read_available(c.out, result.out);
    // The descriptors do not block, so a descendant of vorn that still holds a pipe open cannot
    // stall the test here.
    if (c.err >= 0)
        read_available(c.err, result.err);
    close_fd(c.out);
    close_fd(c.err);
    decode_status(raw, result);
    return result;
}

Result run_vorn(std::vector<std::string> args, std::vector<std::string> env) {
    Run_options o;
    o.args = std::move(args);
    o.env = std::move(env);
    return run(o);
}

Process::Process(const Run_options &options) {
    std::string why;
    Child c = start(options, why);
    if (c.pid < 0) {
        ADD_FAILURE() << why;
        reaped_ = true;
        return;
    }
    pid_ = c.pid;
    add_running(pid_);
    report_ = c.report;
    in_fd_ = c.in;
    out_fd_ = c.out;
    err_fd_ = c.err;
    if (options.in.kind == Stdin::bytes) {
        pending_in_ = options.in.data;
        close_stdin();
    } else if (in_fd_ >= 0) {
        write_stdin(options.in.data);
    }
}

Process::~Process() {
    if (!reaped_) {
        kill_and_reap(pid_, status_);
        remove_running(pid_);
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (!report_.empty())
        unlink(report_.c_str());
}

std::vector<Fault_count> Process::faults() const {
    // The file can be read while vorn still runs and then shows the counts reported so far.
    return report_.empty() ? std::vector<Fault_count>() : read_fault_report(report_);
}

void Process::pump(std::chrono::milliseconds timeout) {
    // A negative timeout would make poll wait without limit, so it is treated as zero.
    int ms = static_cast<int>(timeout.count() < 0 ? 0 : timeout.count());
    Feed feed{std::move(pending_in_)};
    bool waited = pump_once(in_fd_, feed, out_fd_, out_, err_fd_, err_, ms);
    pending_in_ = std::move(feed.data);
    pending_in_.erase(0, feed.pos);
    if (!waited && ms > 0) {
        // Nothing to wait on: the outputs have ended. Let the time pass all the same, so that
        // callers measuring a span see it.
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        // 1500 ms is split into 1 s and 500000000 ns, since the nanosecond part must stay below
        // one second.
        nanosleep(&ts, nullptr);
    }
}

static bool wait_until(Process &p, std::chrono::milliseconds timeout,
                       const std::function<bool()> &done, const int &out_fd, const int &err_fd) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        // Once both outputs have ended nothing new can arrive, so waiting longer is pointless. The
        // descriptors come in by reference because pumping sets them to -1.
        if ((out_fd < 0 && err_fd < 0) || remaining_ms(deadline) == 0)
            return done();
        // The wait is cut into slices of at most 50 ms, with done() asked between them: 120 ms
        // become about 50, 50 and 20.
        p.drain_for(milliseconds(remaining_ms(deadline) < 50 ? remaining_ms(deadline) : 50));
    }
}

bool Process::wait_for_out(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_until(
        *this, timeout, [&] { return out_.find(needle) != std::string::npos; }, out_fd_, err_fd_);
}

bool Process::wait_for_err(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_until(
        *this, timeout, [&] { return err_.find(needle) != std::string::npos; }, out_fd_, err_fd_);
}

bool Process::wait_for_out_size(std::size_t n, std::chrono::milliseconds timeout) {
    return wait_until(
        *this, timeout, [&] { return out_.size() >= n; }, out_fd_, err_fd_);
}

void Process::drain_for(std::chrono::milliseconds d) {
    auto deadline = Clock::now() + d;
    // Pumps at least once, so that even a duration of zero collects what is already there.
    do
        pump(milliseconds(remaining_ms(deadline)));
    while (remaining_ms(deadline) > 0);
}

void Process::write_stdin(std::string_view data) {
    // The descriptor is also closed when vorn stopped reading, so writing more data after that is
    // a test failure too; empty data is accepted.
    if (in_fd_ < 0) {
        if (!data.empty())
            ADD_FAILURE() << "standard input of vorn is not open for writing";
        return;
    }
    pending_in_.append(data);
    // Writes what fits now. The rest stays in pending_in_ and goes out with later calls to pump,
    // so a long input needs the test to keep waiting or draining.
    write_available(in_fd_, pending_in_);
}

void Process::close_stdin() {
    auto deadline = Clock::now() + flush_limit;
    // pump reads the outputs as well, so a vorn that is blocked on a full output pipe can go on
    // and take the rest of its input.
    while (in_fd_ >= 0 && !pending_in_.empty() && remaining_ms(deadline) > 0)
        pump(milliseconds(remaining_ms(deadline)));
    if (in_fd_ >= 0 && !pending_in_.empty())
        ADD_FAILURE() << "vorn did not take all of its input in time";
    if (in_fd_ >= 0 && isatty(in_fd_)) {
        // A terminal ends its input with the end-of-file character, not by closing.
        pending_in_.clear();
        write_stdin(std::string(1, eof_char));
        // The master stays open, since closing it would hang up the terminal; wait or the
        // destructor closes it.
        return;
    }
    pending_in_.clear();
    close_fd(in_fd_);
}

Result Process::wait(std::chrono::milliseconds timeout) {
    Result r;
    if (pid_ < 0) {
        r.out = out_;
        r.err = err_;
        return r;
    }
    auto deadline = Clock::now() + timeout;
    while (!reaped_ && remaining_ms(deadline) > 0 && (out_fd_ >= 0 || err_fd_ >= 0))
        pump(milliseconds(remaining_ms(deadline)));
    if (!reaped_) {
        rusage usage{};
        r.timed_out = !reap_or_kill(pid_, deadline, status_, &usage);
        max_rss_kb_ = usage.ru_maxrss;
        reaped_ = true;
        remove_running(pid_);
    }
    r.max_rss_kb = max_rss_kb_;
    r.faults = faults();
    if (out_fd_ >= 0)
        read_available(out_fd_, out_);
    if (err_fd_ >= 0)
        read_available(err_fd_, err_);
    close_fd(in_fd_);
    decode_status(status_, r);
    r.out = out_;
    r.err = err_;
    return r;
}

Result Process::stop(int sig) {
    // After the reaping the pid may belong to another process, so no signal is sent then. If vorn
    // does not end within flush_limit, wait has it killed and sets timed_out.
    if (!reaped_ && pid_ > 0)
        kill(pid_, sig);
    return wait(flush_limit);
}

} // namespace vt
