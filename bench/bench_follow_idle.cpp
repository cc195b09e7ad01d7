// What following costs while nothing happens: 1,000 idle files followed with -s 0.1 for a few
// seconds. Prints the processor time per iteration per file and the number of iterations, the
// cost of the first output (measured by a run without following) taken away.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"
#include "tests/support/tempdir.hpp"

using namespace follow_bench;

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_follow_idle");
    constexpr int n_files = 1000;
    constexpr double interval = 0.1;
    constexpr auto duration = std::chrono::seconds(4);

    vt::Temp_dir dir;
    std::vector<std::string> names;
    std::string first;
    for (int i = 0; i < n_files; i++) {
        std::string name = "idle" + std::to_string(i);
        dir.write(name, "a line of " + name + "\n");
        names.push_back(name);
        first += (i == 0 ? "==> " : "\n==> ") + name + " <==\na line of " + name + "\n";
    }

    Child once = spawn(vorn, dir.path(), names);
    double startup_cpu = run_to_end(once);
    if (once.got != first) {
        std::fprintf(stderr, "unexpected first output from %s\n", vorn.c_str());
        return 1;
    }

    std::vector<std::string> args = {"-f", "-s", std::to_string(interval)};
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(vorn, dir.path(), args);
    // The first output is flushed just before the first sleep.
    if (!wait_for(c, first, 0, std::chrono::seconds(60)) || c.got != first) {
        std::fprintf(stderr, "no first output from %s\n", vorn.c_str());
        stop(c);
        return 1;
    }
    long switches_before = voluntary_switches(c.pid);
    std::this_thread::sleep_for(duration);
    long switches_after = voluntary_switches(c.pid);
    double cpu = stop(c);

    long iterations = switches_after - switches_before;
    double idle_cpu = cpu - startup_cpu;
    std::printf("files: %d, interval: %.2f s, measured for %lld s\n", n_files, interval,
                static_cast<long long>(duration.count()));
    std::printf("iterations (sleeps): %ld\n", iterations);
    std::printf("processor time: %.3f s in all, %.3f s for the first output\n", cpu, startup_cpu);
    if (iterations > 0) {
        std::printf("per iteration: %.1f us\n", idle_cpu / static_cast<double>(iterations) * 1e6);
        std::printf("per iteration per file: %.0f ns\n",
                    idle_cpu / static_cast<double>(iterations) / n_files * 1e9);
    }
    return 0;
}
