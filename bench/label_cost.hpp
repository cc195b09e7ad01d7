// The cost of labels, shared by bench_labels (the followed files named as operands) and
// bench_globs writer (the same files found by a pattern): a writer that never pauses writes
// 1,000,000 lines of 100 bytes into a file that vorn follows, with -H and without, in alternate
// runs. Once with the file alone, once beside a quiet file (so that the hold of incomplete lines is
// at work too). Two costs are measured from the first write until everything has been copied:
// vorn's processor time, and the whole cost of the followed writer, the writer's processor time and
// vorn's together. Figures are medians over the rounds; a ratio is that of each round's run with -H
// against the run without beside it. The read and write calls that vorn made (from /proc/PID/io)
// show where a difference comes from. With an old vorn, every round also runs it with -H and
// without, and the -H runs of the two are compared, so that a change is measured before and after
// in one run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"

namespace label_cost {

using namespace follow_bench;

// How vorn is told of the files: as operands, or by --glob over the directory that holds them.
enum class Naming { operands, pattern };

constexpr int n_lines = 1000000;
constexpr std::size_t line_size = 100;
// A name of a usual length in a log directory.
inline const std::string name = "service-worker-7.log";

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

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One field of /proc/PID/io; -1 when the kernel does not say.
inline long long io_field(pid_t pid, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (in >> key >> value)
        if (key == field + ":")
            return value;
    return -1;
}

struct Io {
    long long reads = 0;
    long long writes = 0;
    long long bytes_read = 0;
};

inline Io io_of(pid_t pid) {
    return {io_field(pid, "syscr"), io_field(pid, "syscw"), io_field(pid, "rchar")};
}

struct Run {
    double vorn_cpu;   // seconds
    double writer_cpu; // seconds
    Io io;             // during the run, from the first write on
};

// One run: vorn follows the file while n_lines are written as fast as one write a line allows.
inline Run one_run(const std::string &vorn, bool labels, bool beside_quiet, Naming naming) {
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
    const Io io0 = io_of(c.pid);
    double writer_cpu = 0;
    std::thread writer([&] {
        const double t0 = thread_cpu_seconds();
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        std::string line(line_size - 1, 'x');
        line += '\n';
        for (int i = 0; fd >= 0 && i < n_lines; i++)
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                die("write");
        close(fd);
        writer_cpu = thread_cpu_seconds() - t0;
    });
    while (got < expected) {
        if (!read_some(c, Clock::now() + std::chrono::seconds(30)) || c.got.empty())
            break;
        got += c.got.size();
        c.got.clear();
    }
    writer.join();
    const long long cpu1 = cpu_ns(c.pid);
    const Io io1 = io_of(c.pid);
    (void)stop(c);
    if (got < expected)
        std::printf("  INCOMPLETE: %zu of %zu bytes\n", got, expected);
    return {static_cast<double>(cpu1 - cpu0) / 1e9,
            writer_cpu,
            {io1.reads - io0.reads, io1.writes - io0.writes, io1.bytes_read - io0.bytes_read}};
}

// The runs of one vorn in one case, and their figures.
struct Series {
    std::vector<Run> plain;
    std::vector<Run> labelled;

    void add(const Run &without, const Run &with) {
        plain.push_back(without);
        labelled.push_back(with);
    }
    template <typename F> double median_of(const std::vector<Run> &runs, F f) const {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(f(r));
        return middle(v);
    }
    template <typename F> double median_ratio(F f) const {
        std::vector<double> v;
        for (std::size_t i = 0; i < plain.size(); i++)
            v.push_back(f(labelled[i]) / f(plain[i]));
        return middle(v);
    }
    void print(const char *who) const {
        auto vorn_cpu = [](const Run &r) { return r.vorn_cpu; };
        auto whole = [](const Run &r) { return r.vorn_cpu + r.writer_cpu; };
        auto writer_cpu = [](const Run &r) { return r.writer_cpu; };
        std::printf("  %s: vorn cpu without -H %.3f s, with -H %.3f s, ratio %.2fx; writer + vorn "
                    "without %.3f s, with %.3f s, ratio %.2fx (writer alone %.3f s, %.3f s)\n",
                    who, median_of(plain, vorn_cpu), median_of(labelled, vorn_cpu),
                    median_ratio(vorn_cpu), median_of(plain, whole), median_of(labelled, whole),
                    median_ratio(whole), median_of(plain, writer_cpu),
                    median_of(labelled, writer_cpu));
        auto reads = [](const Run &r) { return static_cast<double>(r.io.reads); };
        auto writes = [](const Run &r) { return static_cast<double>(r.io.writes); };
        auto mib_read = [](const Run &r) { return static_cast<double>(r.io.bytes_read) / 1048576; };
        std::printf("  %s: calls without -H %.0f reads, %.0f writes, %.0f MiB read; with -H %.0f "
                    "reads, %.0f writes, %.0f MiB read\n",
                    who, median_of(plain, reads), median_of(plain, writes),
                    median_of(plain, mib_read), median_of(labelled, reads),
                    median_of(labelled, writes), median_of(labelled, mib_read));
    }
};

// The median ratio of the -H runs of the new vorn against the old one's, by f.
template <typename F> double new_against_old(const Series &now, const Series &old, F f) {
    std::vector<double> v;
    for (std::size_t i = 0; i < now.labelled.size(); i++)
        v.push_back(f(now.labelled[i]) / f(old.labelled[i]));
    return middle(v);
}

// Every round of both settings, and their figures; old may be empty. The rounds end early once
// *interrupted (when given) is set.
inline void run_rounds(const std::string &vorn, const std::string &old, int rounds, Naming naming,
                       const std::atomic<bool> *interrupted = nullptr) {
    for (bool beside_quiet : {false, true}) {
        Series now;
        Series before;
        for (int r = 0; r < rounds; r++) {
            if (interrupted != nullptr && interrupted->load())
                return;
            // Which goes first alternates, so that a drift of the machine favours neither.
            const bool labels_first = r % 2 == 1;
            auto pair = [&](const std::string &v, Series *s) {
                const Run first = one_run(v, labels_first, beside_quiet, naming);
                const Run second = one_run(v, !labels_first, beside_quiet, naming);
                s->add(labels_first ? second : first, labels_first ? first : second);
            };
            if (!old.empty() && r % 2 == 1)
                pair(old, &before);
            pair(vorn, &now);
            if (!old.empty() && r % 2 == 0)
                pair(old, &before);
            std::printf("  round %d: vorn cpu without %.3f s, -H %.3f s", r,
                        now.plain.back().vorn_cpu, now.labelled.back().vorn_cpu);
            if (!old.empty())
                std::printf("; old without %.3f s, -H %.3f s", before.plain.back().vorn_cpu,
                            before.labelled.back().vorn_cpu);
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("fast writer, %d lines of %zu bytes%s%s (medians of %d rounds):\n", n_lines,
                    line_size, beside_quiet ? ", beside a quiet file" : "",
                    naming == Naming::pattern ? ", found by --glob=logs/*.log" : "", rounds);
        now.print(old.empty() ? "vorn" : "new");
        if (!old.empty()) {
            before.print("old");
            std::printf("  -H new against old: vorn cpu %.2fx, writer + vorn %.2fx\n",
                        new_against_old(now, before, [](const Run &r) { return r.vorn_cpu; }),
                        new_against_old(now, before,
                                        [](const Run &r) { return r.vorn_cpu + r.writer_cpu; }));
        }
        std::fflush(stdout);
    }
}

} // namespace label_cost
