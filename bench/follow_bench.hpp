// What the follow benchmarks share: starting a given vorn binary with its standard output on a
// pipe that the benchmark reads itself (so that arrival times are its own), and reading the
// figures the kernel keeps about the process. Every vorn started and not yet collected is killed
// when the benchmark exits, also through die.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern char **environ;

namespace follow_bench {

using Clock = std::chrono::steady_clock;

inline const char *vorn_path(int argc, char **argv, const char *self) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: %s [VORN] (default: ./build/vorn, relative to the current "
                    "directory)\n",
                    self);
        std::exit(0);
    }
    return argc > 1 ? argv[1] : "./build/vorn";
}

[[noreturn]] inline void die(const char *what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Removes path and everything under it, without following links.
inline void remove_tree(const std::string &path) {
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// A directory of its own under $TMPDIR (or /tmp), removed with what it holds at the end.
class Bench_dir {
  public:
    Bench_dir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorn-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            die("mkdtemp");
        path_ = pattern;
    }
    Bench_dir(const Bench_dir &) = delete;
    Bench_dir &operator=(const Bench_dir &) = delete;
    ~Bench_dir() { remove_tree(path_); }

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Creates (or truncates) the file and returns its path.
    std::string write(const std::string &name, const std::string &contents) const {
        const std::string p = *this / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out)
            die(p.c_str());
        return p;
    }

  private:
    std::string path_;
};

// The children started and not yet collected. A benchmark that ends early (die, an interruption
// it handles) kills them, so that no vorn is left following a directory that is gone.
class Children {
  public:
    Children() = default;
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;
    ~Children() {
        std::lock_guard<std::mutex> hold(lock_);
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    void add(pid_t pid) {
        std::lock_guard<std::mutex> hold(lock_);
        pids_.push_back(pid);
    }
    // Before the child is collected, so that its number cannot have been reused when
    // signal_all reaches it.
    void remove(pid_t pid) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase(pids_, pid);
    }
    void signal_all(int sig) {
        std::lock_guard<std::mutex> hold(lock_);
        for (pid_t pid : pids_)
            kill(pid, sig);
    }

  private:
    std::mutex lock_;
    std::vector<pid_t> pids_;
};

inline Children &children() {
    static Children all;
    return all;
}

struct Child {
    pid_t pid = -1;
    int out = -1; // reading end of its standard output
    std::string got;
};

// Starts vorn in dir with standard input from /dev/null, standard error inherited or appended to
// err_path, and no signal blocked whatever the benchmark's threads block.
inline Child spawn(const std::string &vorn, const std::string &dir,
                   const std::vector<std::string> &args, const char *err_path = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (err_path != nullptr)
        posix_spawn_file_actions_addopen(&fa, 2, err_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("vorn"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    // An absolute path keeps working after the child's change of directory.
    char *real = realpath(vorn.c_str(), nullptr);
    if (real == nullptr)
        die(vorn.c_str());
    errno = posix_spawn(&c.pid, real, &fa, &attr, argv.data(), environ);
    std::free(real);
    if (errno != 0)
        die("posix_spawn");
    children().add(c.pid);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads what is there, waiting at most until the deadline; false at the end of the output.
inline bool read_some(Child &c, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p = {c.out, POLLIN, 0};
    int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n <= 0)
        return true;
    char buf[65536];
    ssize_t k = read(c.out, buf, sizeof buf);
    if (k <= 0)
        return false;
    c.got.append(buf, static_cast<std::size_t>(k));
    return true;
}

inline bool wait_for(Child &c, const std::string &needle, std::size_t from,
                     std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (c.got.find(needle, from) == std::string::npos) {
        if (Clock::now() >= deadline || !read_some(c, deadline))
            return c.got.find(needle, from) != std::string::npos;
    }
    return true;
}

// Ends the child and returns the processor time it used, user and system, in seconds.
inline double stop(Child &c) {
    kill(c.pid, SIGTERM);
    children().remove(c.pid);
    int status;
    rusage ru{};
    while (wait4(c.pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    close(c.out);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs to its end and returns the processor time it used.
inline double run_to_end(Child &c) {
    while (read_some(c, Clock::now() + std::chrono::seconds(60))) {
    }
    children().remove(c.pid);
    int status;
    rusage ru{};
    while (wait4(c.pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    close(c.out);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The median, 90th percentile and maximum of a set of latencies, and how many there were.
struct Figures {
    std::size_t n = 0;
    double median = 0;
    double p90 = 0;
    double max = 0;
};

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

inline Figures figures(const std::vector<double> &latencies) {
    Figures f;
    if (latencies.empty())
        return f;
    f.n = latencies.size();
    f.median = percentile(latencies, 0.5);
    f.p90 = percentile(latencies, 0.9);
    f.max = *std::max_element(latencies.begin(), latencies.end());
    return f;
}

// Milliseconds since t0.
inline double since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Processor time the process has used so far, in nanoseconds (as the scheduler counts it, so
// that a window in the middle of a run can be measured); -1 when the kernel does not say.
inline long long cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return in ? ns : -1;
}

// How often the process has given up the processor of its own accord: once per sleep.
inline long voluntary_switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return -1;
}

} // namespace follow_bench
