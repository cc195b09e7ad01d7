// What following costs while nothing happens: 1,000 idle files followed with -s 0.1, with change
// notifications and with ---disable-inotify, in turns. For each run, the processor time and the
// number of waits within a window that starts once the first output is out (so that neither the
// first output nor setting up the watches counts); printed per iteration and per iteration per
// file, with the medians of the runs and their ratio. The processor time before the window (the
// first output and the setting up) is printed apart.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

using namespace follow_bench;

namespace {

constexpr int n_files = 1000;
constexpr double interval = 0.1;
constexpr auto window = std::chrono::seconds(4);
constexpr int rounds = 3;

struct Idle {
    long iterations = 0;
    double cpu_s = 0;
    double startup_cpu_s = 0; // first output, first iteration and setting up the watches
    double per_iteration_us() const {
        return iterations > 0 ? cpu_s / static_cast<double>(iterations) * 1e6 : 0;
    }
};

bool measure(const std::string &vorn, const Bench_dir &dir, const std::vector<std::string> &names,
             const std::string &first, bool notifications, Idle *out) {
    std::vector<std::string> args = {"-f", "-s", std::to_string(interval)};
    if (!notifications)
        args.push_back("---disable-inotify");
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(vorn, dir.path(), args);
    // The first output is flushed just before the first wait.
    if (!wait_for(c, first, 0, std::chrono::seconds(60)) || c.got != first) {
        std::fprintf(stderr, "no first output from %s\n", vorn.c_str());
        stop(c);
        return false;
    }
    // Past the first iteration and the setting up of the watches.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long switches_before = voluntary_switches(c.pid);
    const long long cpu_before = cpu_ns(c.pid);
    std::this_thread::sleep_for(window);
    const long switches_after = voluntary_switches(c.pid);
    const long long cpu_after = cpu_ns(c.pid);
    stop(c);
    if (cpu_before < 0 || cpu_after < 0) {
        std::fprintf(stderr, "no scheduler figures in /proc\n");
        return false;
    }
    out->iterations = switches_after - switches_before;
    out->cpu_s = static_cast<double>(cpu_after - cpu_before) / 1e9;
    out->startup_cpu_s = static_cast<double>(cpu_before) / 1e9;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_follow_idle");

    Bench_dir dir;
    std::vector<std::string> names;
    std::string first;
    for (int i = 0; i < n_files; i++) {
        std::string name = "idle" + std::to_string(i);
        dir.write(name, "a line of " + name + "\n");
        names.push_back(name);
        first += (i == 0 ? "==> " : "\n==> ") + name + " <==\na line of " + name + "\n";
    }

    std::printf("files: %d, interval: %.2f s, window: %lld s, %d runs each, in turns\n", n_files,
                interval, static_cast<long long>(window.count()), rounds);
    std::vector<double> with;
    std::vector<double> without;
    for (int r = 0; r < rounds; r++) {
        for (bool notifications : {true, false}) {
            Idle idle;
            if (!measure(vorn, dir, names, first, notifications, &idle))
                return 1;
            std::printf("%-20s start-up %.4f s; then iterations %3ld, processor time %.4f s, per "
                        "iteration %7.1f us, per iteration per file %5.0f ns\n",
                        notifications ? "notifications:" : "---disable-inotify:",
                        idle.startup_cpu_s, idle.iterations, idle.cpu_s, idle.per_iteration_us(),
                        idle.per_iteration_us() * 1e3 / n_files);
            std::fflush(stdout);
            (notifications ? with : without).push_back(idle.per_iteration_us());
        }
    }
    const double m_with = median(with);
    const double m_without = median(without);
    std::printf("median per iteration: notifications %.1f us, ---disable-inotify %.1f us, "
                "ratio (with / without) %.3f\n",
                m_with, m_without, m_with / m_without);
    return 0;
}
