// What the follow benchmarks share: starting a given vorn binary with its standard output on a
// pipe that the benchmark reads itself (so that arrival times are its own), and reading the
// figures the kernel keeps about the process.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    ~Bench_dir() {
        nftw(
            path_.c_str(),
            [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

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

struct Child {
    pid_t pid = -1;
    int out = -1; // reading end of its standard output
    std::string got;
};

// Starts vorn in dir with standard input from /dev/null and standard error inherited.
inline Child spawn(const std::string &vorn, const std::string &dir,
                   const std::vector<std::string> &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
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
    errno = posix_spawn(&c.pid, real, &fa, nullptr, argv.data(), environ);
    std::free(real);
    if (errno != 0)
        die("posix_spawn");
    posix_spawn_file_actions_destroy(&fa);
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
    int status;
    rusage ru{};
    while (wait4(c.pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    close(c.out);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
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
