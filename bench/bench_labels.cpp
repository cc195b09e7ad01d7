// The cost of labels: a writer that never pauses writes 1,000,000 lines of 100 bytes into a file
// that vorn follows, with -H and without, in alternate runs; vorn's processor time from the first
// write until everything has been copied. Once with the file alone, once beside a quiet file (so
// that the hold of incomplete lines is at work too). Figures are medians over the rounds; the
// ratio is that of each round's run with -H against the run without beside it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

using namespace follow_bench;

namespace {

constexpr int rounds = 11;
constexpr int n_lines = 1000000;
constexpr std::size_t line_size = 100;
// A name of a usual length in a log directory.
const std::string name = "service-worker-7.log";

double middle(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void append_to(const std::string &path, const std::string &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        die(path.c_str());
    close(fd);
}

// vorn's processor seconds for copying n_lines written as fast as one write a line allows.
double one_run(const std::string &vorn, bool labels, bool beside_quiet) {
    Bench_dir dir;
    const std::string path = dir.write(name, "");
    std::vector<std::string> args = {"-f", "-n", "0", "-s", "0.1"};
    if (labels)
        args.push_back("-H");
    args.push_back(name);
    if (beside_quiet) {
        dir.write("quiet.log", "");
        args.push_back("quiet.log");
    }
    Child c = spawn(vorn, dir.path(), args);
    // The first output is empty: a probe line shows that following has begun.
    bool ready = false;
    for (int i = 0; i < 600 && !ready; i++) {
        append_to(path, "ready\n");
        ready = wait_for(c, "ready\n", 0, std::chrono::milliseconds(200));
    }
    if (!ready)
        die("vorn did not start");
    const std::size_t per_line = line_size + (labels ? name.size() + 1 : 0);
    // Lines that reach the output after the probe's, and what they hold.
    const std::size_t after_probe = c.got.size() - (c.got.rfind("ready\n") + 6);
    std::size_t got = after_probe;
    c.got.clear();
    const std::size_t expected = got + static_cast<std::size_t>(n_lines) * per_line;
    const long long cpu0 = cpu_ns(c.pid);
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        std::string line(line_size - 1, 'x');
        line += '\n';
        for (int i = 0; fd >= 0 && i < n_lines; i++)
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                die("write");
        close(fd);
    });
    while (got < expected) {
        if (!read_some(c, Clock::now() + std::chrono::seconds(30)) || c.got.empty())
            break;
        got += c.got.size();
        c.got.clear();
    }
    writer.join();
    const long long cpu1 = cpu_ns(c.pid);
    (void)stop(c);
    if (got < expected)
        std::printf("  INCOMPLETE: %zu of %zu bytes\n", got, expected);
    return static_cast<double>(cpu1 - cpu0) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    const std::string vorn = vorn_path(argc, argv, "bench_labels");
    for (bool beside_quiet : {false, true}) {
        std::vector<double> plain;
        std::vector<double> labelled;
        std::vector<double> ratio;
        for (int r = 0; r < rounds; r++) {
            // Which goes first alternates, so that a drift of the machine favours neither.
            const bool labels_first = r % 2 == 1;
            const double first = one_run(vorn, labels_first, beside_quiet);
            const double second = one_run(vorn, !labels_first, beside_quiet);
            const double with = labels_first ? first : second;
            const double without = labels_first ? second : first;
            plain.push_back(without);
            labelled.push_back(with);
            ratio.push_back(with / without);
            std::printf("  round %d: without %.3f s, -H %.3f s\n", r, without, with);
            std::fflush(stdout);
        }
        std::printf("fast writer, %d lines of %zu bytes%s: vorn cpu without -H %.3f s, with -H "
                    "%.3f s, ratio %.2fx (medians)\n",
                    n_lines, line_size, beside_quiet ? ", beside a quiet file" : "", middle(plain),
                    middle(labelled), middle(ratio));
    }
    return 0;
}
