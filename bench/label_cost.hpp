// The cost of labels, shared by bench_labels (files named as operands) and bench_globs (files
// found by a pattern): a writer that never pauses writes 1,000,000 lines of 100 bytes into a file
// that vorn follows, with -H and without, in alternate runs; vorn's processor time from the first
// write until everything has been copied. Once with the file alone, once beside a quiet file (so
// that the hold of incomplete lines is at work too). Figures are medians over the rounds; the
// ratio is that of each round's run with -H against the run without beside it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

namespace label_cost {

using namespace follow_bench;

constexpr int rounds = 11;
constexpr int n_lines = 1000000;
constexpr std::size_t line_size = 100;
// A name of a usual length in a log directory.
const std::string name = "service-worker-7.log";

// How vorn is told of the files: as operands, or by --glob over the directory that holds them.
enum class Naming { operands, pattern };

inline double middle(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline void append_to(const std::string &path, const std::string &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        die(path.c_str());
    close(fd);
}

// vorn's processor seconds for copying n_lines written as fast as one write a line allows.
inline double one_run(const std::string &vorn, bool labels, bool beside_quiet, Naming naming) {
    Bench_dir dir;
    // Found by a pattern, the files are named as the pattern's directory gives them.
    const std::string prefix = naming == Naming::pattern ? "logs/" : "";
    if (!prefix.empty() && mkdir((dir / "logs").c_str(), 0700) != 0)
        die("mkdir");
    const std::string label = prefix + name;
    const std::string path = dir.write(label, "");
    std::vector<std::string> args = {"-f", "-n", "0", "-s", "0.1"};
    if (labels)
        args.push_back("-H");
    if (beside_quiet)
        dir.write(prefix + "quiet.log", "");
    if (naming == Naming::pattern) {
        args.push_back("--glob=logs/*.log");
    } else {
        args.push_back(label);
        if (beside_quiet)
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
    const std::size_t per_line = line_size + (labels ? label.size() + 1 : 0);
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

// The rounds of both settings, a line of figures for each; they end early once *interrupted is
// set.
inline void run_rounds(const std::string &vorn, Naming naming,
                       const std::atomic<bool> *interrupted = nullptr) {
    for (bool beside_quiet : {false, true}) {
        std::vector<double> plain;
        std::vector<double> labelled;
        std::vector<double> ratio;
        for (int r = 0; r < rounds; r++) {
            if (interrupted != nullptr && interrupted->load())
                return;
            // Which goes first alternates, so that a drift of the machine favours neither.
            const bool labels_first = r % 2 == 1;
            const double first = one_run(vorn, labels_first, beside_quiet, naming);
            const double second = one_run(vorn, !labels_first, beside_quiet, naming);
            const double with = labels_first ? first : second;
            const double without = labels_first ? second : first;
            plain.push_back(without);
            labelled.push_back(with);
            ratio.push_back(with / without);
            std::printf("  round %d: without %.3f s, -H %.3f s\n", r, without, with);
            std::fflush(stdout);
        }
        std::printf("fast writer, %d lines of %zu bytes%s%s: vorn cpu without -H %.3f s, with -H "
                    "%.3f s, ratio %.2fx (medians)\n",
                    n_lines, line_size, beside_quiet ? ", beside a quiet file" : "",
                    naming == Naming::pattern ? ", found by --glob=logs/*.log" : "", middle(plain),
                    middle(labelled), middle(ratio));
        std::fflush(stdout);
    }
}

} // namespace label_cost
