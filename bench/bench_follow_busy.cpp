// Following many files of which one is busy: vorn's processor time with N quiet files and one
// appended about 500 times a second (N = 0, 1, 1000, 10000), as a ratio against the busy file
// followed alone (the ---disable-inotify column at N = 10000 is the polling row: one busy file
// among 10,000 polled, against that file alone); the latency of an append to a quiet file
// meanwhile (at -s 1); the cost of 10,000 and 19,000 idle files in seconds of processor time a
// minute, at -s 1 and -s 0.1; and a writer of 100-byte lines as fast as it can, with vorn
// following the file, against the same writer alone. Each setting runs with notifications and
// with ---disable-inotify in turn; figures are medians of the rounds. A second argument runs one
// part: "writer" the fast writer, "idle" the idle rows.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

using namespace follow_bench;

namespace {

constexpr int rounds = 5;
constexpr auto window = std::chrono::seconds(3);
constexpr auto busy_period = std::chrono::microseconds(2000);

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void append(const std::string &path, const std::string &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        die(path.c_str());
    close(fd);
}

struct Files {
    Bench_dir dir;
    std::vector<std::string> quiet;
    std::string busy;
};

void make_files(Files *f, int n_quiet) {
    for (int i = 0; i < n_quiet; i++)
        f->quiet.push_back(f->dir.write("q" + std::to_string(i), "quiet\n"));
    f->busy = f->dir.write("busy", "start\n");
}

std::vector<std::string> args_for(const Files &f, bool notifications, const char *interval,
                                  bool with_busy) {
    std::vector<std::string> args = {"-f", "-n", "0", "-s", interval};
    if (!notifications)
        args.push_back("---disable-inotify");
    if (with_busy)
        args.push_back(f.busy);
    for (const std::string &q : f.quiet)
        args.push_back(q);
    return args;
}

// Waits until vorn has taken up every file: its first output is empty (-n 0), so an append to
// the busy file (or to the first one) stands for it.
bool started(Child &c, const std::string &probe_file, const std::string &line) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        append(probe_file, line);
        if (wait_for(c, line, 0, std::chrono::milliseconds(200)))
            return true;
    }
    return false;
}

struct Busy_figures {
    double cpu_share = 0;  // of one core, over the window
    double latency_ms = 0; // median, of appends to quiet files
};

// The busy file is appended every busy_period while quiet files get an append now and then;
// the processor share of vorn over the window, and the median latency of those appends.
Busy_figures busy_run(const std::string &vorn, const Files &f, bool notifications,
                      const char *interval, bool with_busy, bool measure_latency) {
    Child c = spawn(vorn, f.dir.path(), args_for(f, notifications, interval, with_busy));
    const std::string &probe = with_busy ? f.busy : f.quiet.front();
    if (!started(c, probe, "ready\n"))
        die("vorn did not start");
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        auto next = Clock::now();
        while (!stop.load()) {
            append(f.busy, "a busy line of about forty bytes, once\n");
            next += busy_period;
            std::this_thread::sleep_until(next);
        }
    });
    if (!with_busy) {
        stop = true;
        busy.join();
    }
    std::mt19937 rng(42);
    std::vector<double> latencies;
    const long long cpu0 = cpu_ns(c.pid);
    const auto t0 = Clock::now();
    int k = 0;
    while (Clock::now() - t0 < window) {
        if (!measure_latency || f.quiet.empty()) {
            read_some(c, Clock::now() + std::chrono::milliseconds(50));
            continue;
        }
        const std::string line = "mark " + std::to_string(k++) + "\n";
        const std::size_t from = c.got.size();
        const std::string &target = f.quiet[rng() % f.quiet.size()];
        const auto a = Clock::now();
        append(target, line);
        if (wait_for(c, line, from, std::chrono::seconds(5)))
            latencies.push_back(ms_since(a));
        // Drops what came, so that searching stays cheap.
        c.got.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 50));
    }
    const long long cpu1 = cpu_ns(c.pid);
    const double wall = ms_since(t0) / 1e3;
    stop = true;
    if (busy.joinable())
        busy.join();
    (void)follow_bench::stop(c);
    return {static_cast<double>(cpu1 - cpu0) / 1e9 / wall, median(latencies)};
}

// Writes n lines of 100 bytes, one write each, as fast as it can; the seconds it took.
double write_lines(const std::string &path, int n) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        die(path.c_str());
    std::string line(99, 'x');
    line += '\n';
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++)
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            die("write");
    const double s = ms_since(t0) / 1e3;
    close(fd);
    return s;
}

// The writer alone, then with vorn following the file: the seconds until vorn has copied all.
void fast_writer(const std::string &vorn) {
    constexpr int n_lines = 1000000;
    std::vector<double> alone;
    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> cpu_with;
    std::vector<double> cpu_without;
    for (int r = 0; r < rounds; r++) {
        {
            Bench_dir dir;
            const std::string path = dir.write("F", "");
            alone.push_back(write_lines(path, n_lines));
        }
        for (bool notifications : {true, false}) {
            Bench_dir dir;
            const std::string path = dir.write("F", "");
            std::vector<std::string> args = {"-f", "-s", "0.1", path};
            if (!notifications)
                args.insert(args.begin(), "---disable-inotify");
            Child c = spawn(vorn, dir.path(), args);
            if (!started(c, path, "ready\n"))
                die("vorn did not start");
            const std::size_t expected = c.got.size() + static_cast<std::size_t>(n_lines) * 100;
            const long long cpu0 = cpu_ns(c.pid);
            const auto t0 = Clock::now();
            std::thread writer([&] { (void)write_lines(path, n_lines); });
            std::size_t got = c.got.size();
            while (got < expected) {
                const std::size_t before = c.got.size();
                if (!read_some(c, Clock::now() + std::chrono::seconds(30)) ||
                    c.got.size() == before)
                    break;
                got += c.got.size() - before;
                c.got.clear();
            }
            const double s = ms_since(t0) / 1e3;
            writer.join();
            const long long cpu1 = cpu_ns(c.pid);
            (void)stop(c);
            (notifications ? with : without).push_back(s);
            (notifications ? cpu_with : cpu_without)
                .push_back(static_cast<double>(cpu1 - cpu0) / 1e9);
            std::printf("  round %d %-20s %.3f s (vorn cpu %.3f s)%s\n", r,
                        notifications ? "notifications:" : "---disable-inotify:", s,
                        static_cast<double>(cpu1 - cpu0) / 1e9,
                        got < expected ? " INCOMPLETE" : "");
            std::fflush(stdout);
        }
    }
    // Each round's writer alone is the baseline of the runs beside it.
    std::vector<double> ratio_with;
    std::vector<double> ratio_without;
    for (std::size_t r = 0; r < alone.size(); r++) {
        ratio_with.push_back(with[r] / alone[r]);
        ratio_without.push_back(without[r] / alone[r]);
    }
    std::printf("fast writer, %d lines of 100 bytes: alone %.3f s; all copied: notifications "
                "%.3f s (%.2fx, vorn cpu %.3f s), ---disable-inotify -s 0.1 %.3f s (%.2fx, vorn "
                "cpu %.3f s); ratios are medians of each round's against its writer alone\n",
                n_lines, median(alone), median(with), median(ratio_with), median(cpu_with),
                median(without), median(ratio_without), median(cpu_without));
}

// The processor time of N idle followed files, in seconds per minute, at -s 1 and -s 0.1, with
// notifications and without; N = 19,000 only where the hard descriptor limit allows.
void idle_rows(const std::string &vorn) {
    rlimit limit;
    const bool have_limit = getrlimit(RLIMIT_NOFILE, &limit) == 0;
    for (int n : {10000, 19000}) {
        if (have_limit && limit.rlim_max != RLIM_INFINITY &&
            limit.rlim_max < static_cast<rlim_t>(n) + 64) {
            std::printf("%d idle files: skipped, hard descriptor limit %llu\n", n,
                        static_cast<unsigned long long>(limit.rlim_max));
            continue;
        }
        Files idle;
        make_files(&idle, n);
        for (const char *interval : {"1", "0.1"}) {
            std::vector<double> cpu[2];
            for (int r = 0; r < rounds; r++)
                for (bool notifications : {true, false})
                    cpu[notifications].push_back(
                        busy_run(vorn, idle, notifications, interval, false, false).cpu_share);
            std::printf("%d idle files, -s %s: notifications %.3f s of CPU a minute, "
                        "---disable-inotify %.3f s a minute\n",
                        n, interval, 60 * median(cpu[1]), 60 * median(cpu[0]));
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_follow_busy");
    const bool only_writer = argc > 2 && std::string(argv[2]) == "writer";
    const bool only_idle = argc > 2 && std::string(argv[2]) == "idle";

    if (!only_writer && !only_idle) {
        std::vector<double> alone[2];
        for (int r = 0; r < rounds; r++)
            for (bool notifications : {true, false}) {
                Files f;
                make_files(&f, 0);
                alone[notifications].push_back(
                    busy_run(vorn, f, notifications, "1", true, false).cpu_share);
            }
        std::printf("busy file alone (500 appends/s): notifications %.2f%%, ---disable-inotify "
                    "%.2f%% of a core\n",
                    100 * median(alone[1]), 100 * median(alone[0]));
        std::fflush(stdout);

        for (int n : {1, 1000, 10000}) {
            Files f;
            make_files(&f, n);
            std::vector<double> cpu[2];
            std::vector<double> latency[2];
            for (int r = 0; r < rounds; r++)
                for (bool notifications : {true, false}) {
                    const Busy_figures b = busy_run(vorn, f, notifications, "1", true, true);
                    cpu[notifications].push_back(b.cpu_share);
                    latency[notifications].push_back(b.latency_ms);
                }
            std::printf("N = %5d quiet + busy, -s 1: notifications %.2f%% (%.2fx the busy file "
                        "alone), quiet append latency %.2f ms; ---disable-inotify %.2f%% "
                        "(%.2fx), latency %.1f ms\n",
                        n, 100 * median(cpu[1]), median(cpu[1]) / median(alone[1]),
                        median(latency[1]), 100 * median(cpu[0]), median(cpu[0]) / median(alone[0]),
                        median(latency[0]));
            std::fflush(stdout);
        }
    }
    if (!only_writer || only_idle)
        idle_rows(vorn);
    if (!only_idle)
        fast_writer(vorn);
    return 0;
}
