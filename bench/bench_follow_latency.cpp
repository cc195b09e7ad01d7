// How soon an appended line shows on standard output while a file is followed: median and 90th
// percentile over a number of appends, with a short interval and with the default one. The
// appends come at scattered moments so that they land anywhere within a sleep.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"
#include "tests/support/tempdir.hpp"

using namespace follow_bench;

namespace {

struct Setting {
    const char *interval;
    int appends;
    std::chrono::milliseconds max_pause;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

bool measure(const std::string &vorn, const Setting &s) {
    vt::Temp_dir dir;
    dir.write("F", "start\n");
    Child c = spawn(vorn, dir.path(), {"-f", "-s", s.interval, "F"});
    if (!wait_for(c, "start\n", 0, std::chrono::seconds(30))) {
        std::fprintf(stderr, "no first output from %s\n", vorn.c_str());
        stop(c);
        return false;
    }
    int fd = open((dir / "F").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        die("open");
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> pause(0, s.max_pause.count());
    std::vector<double> latencies;
    for (int k = 0; k < s.appends; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        std::string line = "append " + std::to_string(k) + "\n";
        std::size_t from = c.got.size();
        auto t0 = Clock::now();
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            die("write");
        if (!wait_for(c, line, from, std::chrono::seconds(30))) {
            std::fprintf(stderr, "append %d did not show\n", k);
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    close(fd);
    stop(c);
    if (latencies.empty())
        return false;
    std::printf("-s %-5s %3zu appends: median %8.2f ms, p90 %8.2f ms, max %8.2f ms\n", s.interval,
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
                *std::max_element(latencies.begin(), latencies.end()));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_follow_latency");
    const Setting settings[] = {
        {"0.01", 200, std::chrono::milliseconds(20)},
        {"1.0", 12, std::chrono::milliseconds(700)},
    };
    bool ok = true;
    for (const Setting &s : settings)
        ok = measure(vorn, s) && ok;
    return ok ? 0 : 1;
}
