// How soon an appended line shows on standard output while a file is followed: median and 90th
// percentile over a number of appends, at a short interval and at the default one, following
// by descriptor (-f) and by name (-F), with change notifications and with ---disable-inotify.
// The appends come at scattered moments so that they land anywhere within a wait. Then how soon
// the run ends once a process watched with --pid has exited. The two ways of waiting take turns
// setting by setting, and each line ends with the ratio of the medians (without / with).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

using namespace follow_bench;

namespace {

struct Setting {
    const char *interval;
    const char *follow;
    int appends;
    std::chrono::milliseconds max_pause;
};

std::vector<std::string> with_notify_choice(std::vector<std::string> args, bool notifications) {
    if (!notifications)
        args.insert(args.begin(), "---disable-inotify");
    return args;
}

bool append_latency(const std::string &vorn, const Setting &s, bool notifications, Figures *out) {
    Bench_dir dir;
    dir.write("F", "start\n");
    Child c = spawn(vorn, dir.path(),
                    with_notify_choice({s.follow, "-s", s.interval, "F"}, notifications));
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
        latencies.push_back(since(t0));
    }
    close(fd);
    stop(c);
    *out = figures(latencies);
    return static_cast<int>(latencies.size()) == s.appends;
}

// A process of the benchmark's own that lives until its pipe is closed.
pid_t watched_process(int *release) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        die("pipe");
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        char ch;
        close(fds[1]);
        while (read(fds[0], &ch, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(fds[0]);
    *release = fds[1];
    return pid;
}

// From the exit of the watched process (collected at once by the benchmark, its parent) to the
// end of vorn's output, which comes when vorn ends.
bool pid_exit_latency(const std::string &vorn, int runs, bool notifications, Figures *out) {
    std::mt19937 random(54321);
    std::uniform_int_distribution<long> pause(0, 1000);
    std::vector<double> latencies;
    for (int k = 0; k < runs; k++) {
        Bench_dir dir;
        dir.write("F", "start\n");
        int release = -1;
        pid_t watched = watched_process(&release);
        Child c =
            spawn(vorn, dir.path(),
                  with_notify_choice({"-f", "-s", "1.0", "--pid=" + std::to_string(watched), "F"},
                                     notifications));
        if (!wait_for(c, "start\n", 0, std::chrono::seconds(30))) {
            std::fprintf(stderr, "no first output from %s\n", vorn.c_str());
            stop(c);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        auto t0 = Clock::now();
        close(release);
        int status;
        while (waitpid(watched, &status, 0) < 0 && errno == EINTR) {
        }
        while (read_some(c, Clock::now() + std::chrono::seconds(30))) {
        }
        latencies.push_back(since(t0));
        run_to_end(c);
    }
    *out = figures(latencies);
    return true;
}

void print(const char *what, const Figures &with, const Figures &without) {
    std::printf("%-22s %3zu: with notifications median %8.2f ms, p90 %8.2f ms, max %8.2f ms | "
                "---disable-inotify median %8.2f ms, p90 %8.2f ms, max %8.2f ms | ratio %7.1f\n",
                what, with.n, with.median, with.p90, with.max, without.median, without.p90,
                without.max, with.median > 0 ? without.median / with.median : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_follow_latency");
    const Setting settings[] = {
        {"0.01", "-f", 200, std::chrono::milliseconds(20)},
        {"0.01", "-F", 200, std::chrono::milliseconds(20)},
        {"1.0", "-f", 20, std::chrono::milliseconds(700)},
        {"1.0", "-F", 20, std::chrono::milliseconds(700)},
    };
    bool ok = true;
    for (const Setting &s : settings) {
        Figures with;
        Figures without;
        ok = append_latency(vorn, s, true, &with) && ok;
        ok = append_latency(vorn, s, false, &without) && ok;
        const std::string what = std::string(s.follow) + " -s " + s.interval + " appends";
        print(what.c_str(), with, without);
    }
    Figures with;
    Figures without;
    ok = pid_exit_latency(vorn, 10, true, &with) && ok;
    ok = pid_exit_latency(vorn, 10, false, &without) && ok;
    print("--pid exit, -s 1.0", with, without);
    return ok ? 0 : 1;
}
