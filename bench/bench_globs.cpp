// Following the files that --glob finds. Four modes, each printing its figures:
//   latency  how soon the first line of a new file that comes to match 'd/*.log' shows on vorn's
//            output (-F), with 0 and 10,000 files already matched, with change notifications
//            (-s 1) and with ---disable-inotify (-s 0.1): median, 90th percentile and maximum
//            from the write to the arrival;
//   churn    10,000 files matched, 100 new ones a second (a few numbered lines each) and the 100
//            oldest removed a second, lines appended to old and new files meanwhile, for SECONDS
//            (default 60; an hour works); with -H every output line says its file, so that every
//            line written is checked to arrive exactly once. Every 10 s a row of vorn's
//            descriptors, memory (VmRSS, VmHWM) and processor time, so that the figures after a
//            minute and at the end can be set side by side; with -F, or -f; "poll" runs it with
//            ---disable-inotify;
//   burst    N files (default 8000) that come to match at once, one line each, created as fast
//            as they can be: how soon every line is out, and whether each came out once; five
//            rounds with -F and -f in turn;
//   writer   one fast writer among the files of a pattern, vorn with -H and without, in
//            alternate runs (the label cost of bench_labels, the files found by the pattern).
// The files live in one directory under $TMPDIR (or /tmp), the writer's in directories of each
// run's own; all are removed at the end, also after SIGINT, SIGTERM or SIGHUP, which end the
// running vorn first.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/follow_bench.hpp"
#include "bench/label_cost.hpp"

using namespace follow_bench;

namespace {

std::atomic<bool> interrupted{false};

// The signals that end the benchmark go to a thread of their own (every other thread blocks
// them), which kills the running vorn: every wait on its output then ends, and the benchmark
// unwinds, removing its files.
void take_interruptions() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) == 0) {
            interrupted = true;
            children().signal_all(SIGTERM);
        }
    }).detach();
}

// The benchmark's directory. Static, so that an exit through die removes it too, after the
// children (registered later, so killed first).
const Bench_dir &workspace() {
    static const Bench_dir dir;
    return dir;
}

// A directory in the workspace, removed when it goes out of scope.
class Sub_dir {
  public:
    explicit Sub_dir(const std::string &name) : path_(workspace() / name) {
        if (mkdir(path_.c_str(), 0700) != 0)
            die(path_.c_str());
    }
    Sub_dir(const Sub_dir &) = delete;
    Sub_dir &operator=(const Sub_dir &) = delete;
    ~Sub_dir() { remove_tree(path_); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// vorn inherits the benchmark's descriptor limit, and files found by a pattern are not counted
// on its command line when it makes room for its operands: the soft limit goes up to wanted.
void raise_descriptor_limit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        die("getrlimit");
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            die("setrlimit");
    }
    std::printf("descriptor limit for vorn: %llu (hard %llu)%s\n",
                static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max),
                limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted
                    ? ", fewer than wanted: files past it get \"Too many open files\""
                    : "");
}

// The inotify watches a user may hold, shared by all of the user's processes: vorn needs one per
// file it follows and one per directory a pattern spans.
void report_watches(long needed) {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    long max = -1;
    in >> max;
    if (!in) {
        std::printf("fs.inotify.max_user_watches: unknown\n");
        return;
    }
    std::printf("fs.inotify.max_user_watches: %ld, %s for the %ld watches vorn needs here (other "
                "processes of this user hold some too)\n",
                max, max >= needed ? "enough" : "NOT ENOUGH: vorn polls the rest", needed);
}

void write_file(const std::string &path, const std::string &data, int flags) {
    const int fd = open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        die(path.c_str());
    if (close(fd) != 0)
        die(path.c_str());
}

// What vorn wrote on standard error, taken up as it grows: the messages counted by kind, and the
// first few that are none of the expected kinds.
class Messages {
  public:
    explicit Messages(std::string path) : path_(std::move(path)) {}
    void take_up() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof())
                break; // an incomplete last line waits for the next look
            offset_ += line.size() + 1;
            if (line.find("has appeared;  following new file") != std::string::npos)
                appeared++;
            else if (line.find("has become inaccessible: No such file or directory") !=
                     std::string::npos)
                inaccessible++;
            else if (line.find("has been removed; no longer following") != std::string::npos)
                removed++;
            else if (other++ < 5)
                first_others.push_back(line);
        }
    }
    long appeared = 0;
    long inaccessible = 0;
    long removed = 0;
    long other = 0;
    std::vector<std::string> first_others;

  private:
    std::string path_;
    std::size_t offset_ = 0;
};

void print_others(const Messages &m) {
    for (const std::string &line : m.first_others)
        std::printf("  vorn said: %s\n", line.c_str());
    if (m.other > static_cast<long>(m.first_others.size()))
        std::printf("  ... and %ld more messages of other kinds\n",
                    m.other - static_cast<long>(m.first_others.size()));
}

// ---- latency ----------------------------------------------------------------------------

constexpr int latency_samples = 60;

struct Latency_setting {
    bool notifications;
    const char *interval;
    std::chrono::milliseconds max_pause; // the samples land anywhere within a wait
};

// A run of vorn over dir/d, the 'run'th in that directory: the latencies of latency_samples new
// files, each created and then given one line, from the write to the line's arrival.
bool new_file_latency(const std::string &vorn, const Sub_dir &dir, int run,
                      const Latency_setting &s, Figures *out) {
    std::vector<std::string> args = {"-F", "-n", "0", "-s", s.interval, "--glob=d/*.log"};
    if (!s.notifications)
        args.insert(args.begin(), "---disable-inotify");
    const std::string err = dir / ("stderr-" + std::to_string(run));
    Child c = spawn(vorn, dir.path(), args, err.c_str());
    const std::string tag = std::to_string(run);
    // The probe is a file that matches, found at the start or later: once a line of it shows,
    // vorn follows the pattern.
    const std::string probe = dir / ("d/probe-" + tag + ".log");
    write_file(probe, "", O_CREAT | O_EXCL);
    bool ready = false;
    for (const auto end = Clock::now() + std::chrono::seconds(120);
         !ready && !interrupted && Clock::now() < end;) {
        write_file(probe, "ready " + tag + "\n", O_APPEND);
        ready = wait_for(c, "ready " + tag + "\n", 0, std::chrono::milliseconds(200));
    }
    if (!ready) {
        std::printf("  no probe line from vorn%s\n", interrupted ? " (interrupted)" : "");
        stop(c);
        Messages m(err);
        m.take_up();
        print_others(m);
        return false;
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> pause(0, s.max_pause.count());
    std::vector<double> latencies;
    for (int k = 0; k < latency_samples && !interrupted; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const std::string path = dir / ("d/s-" + tag + "-" + std::to_string(k) + ".log");
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            die(path.c_str());
        const std::string line = "sample " + tag + "-" + std::to_string(k) + "\n";
        const std::size_t from = c.got.size();
        const auto t0 = Clock::now();
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            die("write");
        const bool came = wait_for(c, line, from, std::chrono::seconds(10));
        const double ms = since(t0);
        close(fd);
        if (!came) {
            if (!interrupted)
                std::printf("  sample %d: the line of a new file did not show within 10 s\n", k);
            break;
        }
        latencies.push_back(ms);
    }
    stop(c);
    Messages m(err);
    m.take_up();
    print_others(m);
    *out = figures(latencies);
    return static_cast<int>(latencies.size()) == latency_samples;
}

void print_latency(const char *what, const Figures &f) {
    std::printf("  %-40s %3zu samples: median %8.2f ms, p90 %8.2f ms, max %8.2f ms\n", what, f.n,
                f.median, f.p90, f.max);
    std::fflush(stdout);
}

bool latency(const std::string &vorn) {
    std::printf("latency: a new file under -F --glob='d/*.log' and its first line, from the write "
                "to the line on vorn's output (target with notifications: a median of at most "
                "5 ms)\n");
    report_watches(10000 + 2 * latency_samples + 8);
    bool ok = true;
    for (int n : {0, 10000}) {
        Sub_dir dir("latency-" + std::to_string(n));
        if (mkdir((dir / "d").c_str(), 0700) != 0)
            die("mkdir");
        for (int i = 0; i < n && !interrupted; i++)
            write_file(dir / ("d/f" + std::to_string(i) + ".log"), "an old line\n",
                       O_CREAT | O_EXCL);
        const Latency_setting settings[] = {
            {true, "1", std::chrono::milliseconds(20)},
            {false, "0.1", std::chrono::milliseconds(100)},
        };
        std::printf("with %d files already matched:\n", n);
        int run = 0;
        for (const Latency_setting &s : settings) {
            if (interrupted)
                return false;
            Figures f;
            ok = new_file_latency(vorn, dir, run++, s, &f) && ok;
            const std::string what =
                std::string(s.notifications ? "notifications, -s " : "---disable-inotify, -s ") +
                s.interval;
            print_latency(what.c_str(), f);
        }
    }
    return ok;
}

// ---- churn ------------------------------------------------------------------------------

constexpr unsigned churn_files = 10000;
// A file created and one removed each tick: 100 of each a second.
constexpr auto churn_tick = std::chrono::milliseconds(10);
constexpr unsigned initial_lines = 3;
constexpr unsigned lines_at_creation = 2;
// Lines are appended only to files at least this many ticks (10 s) from their removal, so that
// with -F vorn has long had them when the name goes.
constexpr std::size_t spared_oldest = 1000;
// The newest files, among which one gets a line each tick.
constexpr std::size_t newest = 200;
constexpr unsigned largest_id = 9999999; // seven digits in the name

std::string churn_name(unsigned id) {
    char name[32];
    std::snprintf(name, sizeof name, "d/c%07u.log", id);
    return name;
}

std::string churn_line(unsigned id, unsigned n) {
    char line[96];
    std::snprintf(line, sizeof line, "c%07u %u a line of the churn, of a length usual in logs\n",
                  id, n);
    return line;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What the churner did to one file, in seconds since the churn began (-1: before it, or never).
struct Written_file {
    double created = -1;
    double removed = -1;
    std::vector<float> written_at; // of each line, by its number
};

// The thread that creates, removes and appends. Its records are read only after it has been
// joined; the counters may be read meanwhile.
class Churner {
  public:
    explicit Churner(std::string dir) : dir_(std::move(dir)) {}

    // The files that are there before vorn starts, each with initial_lines lines.
    void make_initial_files() {
        for (unsigned id = 0; id < churn_files && !interrupted; id++) {
            std::string lines;
            for (unsigned n = 0; n < initial_lines; n++)
                lines += churn_line(id, n);
            write_file(dir_ + "/" + churn_name(id), lines, O_CREAT | O_EXCL);
            files.push_back({-1, -1, std::vector<float>(initial_lines, -1.0F)});
            live_.push_back(id);
            lines_written += initial_lines;
        }
    }

    void run(std::chrono::seconds duration) {
        t0_ = Clock::now();
        auto next = t0_;
        const auto end = t0_ + duration;
        while (!stop_requested && !interrupted && Clock::now() < end &&
               files.size() <= largest_id) {
            create(static_cast<unsigned>(files.size()));
            remove_oldest();
            append(live_[live_.size() - 1 - random_() % newest]);
            append(live_[spared_oldest + random_() % (live_.size() / 2 - spared_oldest)]);
            next += churn_tick;
            std::this_thread::sleep_until(next);
        }
        seconds_ = seconds_since(t0_);
    }

    // How long the churn ran.
    double seconds() const { return seconds_; }

    std::vector<Written_file> files; // by id
    std::atomic<long long> lines_written{0};
    std::atomic<long long> created{0};
    std::atomic<long long> removed{0};
    std::atomic<bool> stop_requested{false};

  private:
    float now() const { return static_cast<float>(seconds_since(t0_)); }

    void append(unsigned id) {
        Written_file &f = files[id];
        write_file(dir_ + "/" + churn_name(id),
                   churn_line(id, static_cast<unsigned>(f.written_at.size())), O_APPEND);
        f.written_at.push_back(now());
        lines_written++;
    }

    void create(unsigned id) {
        files.push_back({now(), -1, {}});
        const std::string path = dir_ + "/" + churn_name(id);
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            die(path.c_str());
        // Line by line, as a logger writes them.
        for (unsigned n = 0; n < lines_at_creation; n++) {
            const std::string line = churn_line(id, n);
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                die(path.c_str());
            files[id].written_at.push_back(now());
            lines_written++;
        }
        if (close(fd) != 0)
            die(path.c_str());
        live_.push_back(id);
        created++;
    }

    void remove_oldest() {
        const unsigned id = live_.front();
        live_.pop_front();
        if (unlink((dir_ + "/" + churn_name(id)).c_str()) != 0)
            die("unlink");
        files[id].removed = now();
        removed++;
    }

    std::string dir_;
    Clock::time_point t0_ = Clock::now(); // set again when the churn begins
    double seconds_ = 0;
    std::deque<unsigned> live_;
    std::mt19937 random_{2027};
};

// What came out of vorn: how often each line of each file, and what did not parse.
class Received {
  public:
    void take(const char *data, std::size_t n) {
        partial_.append(data, n);
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
            line(std::string_view(partial_).substr(start, nl - start));
        partial_.erase(0, start);
    }

    std::vector<std::vector<std::uint8_t>> times_seen; // by id, by line number
    long long lines = 0;
    long long mislabelled = 0;
    long long unexpected = 0;
    std::vector<std::string> first_odd;

  private:
    // "d/c0012345.log:c0012345 17 ...": the label's file must be the line's.
    void line(std::string_view l) {
        lines++;
        unsigned label_id = 0;
        unsigned id = 0;
        unsigned n = 0;
        const std::size_t colon = l.find(':');
        const std::string_view label = l.substr(0, colon);
        const bool parsed =
            colon != std::string_view::npos && label.size() >= 12 &&
            number_at(label, label.size() - 12, 'c', &label_id) && label.ends_with(".log") &&
            number_at(l, colon + 1, 'c', &id) && l.size() > colon + 10 && l[colon + 9] == ' ' &&
            std::from_chars(l.data() + colon + 10, l.data() + l.size(), n).ec == std::errc() &&
            id <= largest_id;
        if (!parsed) {
            unexpected++;
            odd(l);
            return;
        }
        if (label_id != id) {
            mislabelled++;
            odd(l);
        }
        if (times_seen.size() <= id)
            times_seen.resize(id + 1);
        std::vector<std::uint8_t> &seen = times_seen[id];
        if (seen.size() <= n)
            seen.resize(n + 1);
        if (seen[n] < 255)
            seen[n]++;
    }

    // The seven digits after the letter at l[at].
    static bool number_at(std::string_view l, std::size_t at, char letter, unsigned *out) {
        if (l.size() < at + 8 || l[at] != letter)
            return false;
        const char *first = l.data() + at + 1;
        return std::from_chars(first, first + 7, *out).ec == std::errc();
    }

    void odd(std::string_view l) {
        if (first_odd.size() < 5)
            first_odd.emplace_back(l);
    }

    std::string partial_;
};

// The figures the kernel keeps about vorn, at one moment.
struct Sample {
    double t = 0;
    long fds = 0;
    long rss_kb = 0;
    long hwm_kb = 0;
    double cpu_s = 0;
};

long count_descriptors(pid_t pid) {
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr)
        return -1;
    long n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

long status_kb(pid_t pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

Sample sample(pid_t pid, double t) {
    return {t, count_descriptors(pid), status_kb(pid, "VmRSS:"), status_kb(pid, "VmHWM:"),
            static_cast<double>(cpu_ns(pid)) / 1e9};
}

void print_row(const Sample &s, const Sample &before, const Churner &ch, const Received &got,
               const Messages &m, bool by_name) {
    const double window = s.t - before.t;
    std::printf("%7.0f %6ld %8ld %8ld %8.2f %6.1f%% %7lld %7lld %9lld %9lld %7lld %8ld %8ld\n", s.t,
                s.fds, s.rss_kb, s.hwm_kb, s.cpu_s,
                window > 0 ? 100 * (s.cpu_s - before.cpu_s) / window : 0.0,
                static_cast<long long>(churn_files) + ch.created - ch.removed, ch.created.load(),
                ch.lines_written.load(), got.lines, ch.lines_written - got.lines, m.appeared,
                by_name ? m.inaccessible : m.removed);
    std::fflush(stdout);
}

// Reads vorn's output into got until the deadline or its end; false at its end.
bool read_until(Child &c, Received &got, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p = {c.out, POLLIN, 0};
        const int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno != EINTR)
            die("poll");
        if (n > 0) {
            char buf[65536];
            const ssize_t k = read(c.out, buf, sizeof buf);
            if (k <= 0)
                return false;
            got.take(buf, static_cast<std::size_t>(k));
        }
        if (Clock::now() >= deadline)
            return true;
    }
}

// The lines written that came out other than once, by kind, with the first few of them; how many
// lines were wrong in any way.
long long check_lines(const std::vector<Written_file> &files, const Received &got) {
    long long expected = 0;
    long long lost = 0;
    long long doubled = 0;
    long long extra = 0;
    // Lost lines, by where they were written.
    long long lost_initial = 0;
    long long lost_at_creation = 0;
    long long lost_appended = 0;
    int shown = 0;
    const auto show = [&](const char *what, unsigned id, std::size_t n, int times) {
        if (shown++ >= 10)
            return;
        const Written_file &f = files[id];
        std::printf("  %s: %s line %zu (seen %d times), written at %.3f s; file created at %.3f "
                    "s, removed at %.3f s (-1: before the churn, or never)\n",
                    what, churn_name(id).c_str(), n, times, static_cast<double>(f.written_at[n]),
                    f.created, f.removed);
    };
    for (unsigned id = 0; id < files.size(); id++) {
        const Written_file &f = files[id];
        const std::vector<std::uint8_t> none;
        const std::vector<std::uint8_t> &seen =
            id < got.times_seen.size() ? got.times_seen[id] : none;
        for (std::size_t n = 0; n < f.written_at.size(); n++) {
            expected++;
            const int times = n < seen.size() ? seen[n] : 0;
            if (times == 1)
                continue;
            if (times == 0) {
                lost++;
                (f.created < 0 ? (n < initial_lines ? lost_initial : lost_appended)
                               : (n < lines_at_creation ? lost_at_creation : lost_appended))++;
                show("lost", id, n, times);
            } else {
                doubled++;
                show("doubled", id, n, times);
            }
        }
        for (std::size_t n = f.written_at.size(); n < seen.size(); n++)
            extra += seen[n];
    }
    for (std::size_t id = files.size(); id < got.times_seen.size(); id++)
        for (std::uint8_t times : got.times_seen[id])
            extra += times;
    std::printf("lines: %lld written, %lld came out; lost %lld (of the files there at the start "
                "%lld, written at a file's creation %lld, appended %lld), more than once %lld, "
                "never written %lld, under another file's label %lld, not of the churn %lld\n",
                expected, got.lines, lost, lost_initial, lost_at_creation, lost_appended, doubled,
                extra, got.mislabelled, got.unexpected);
    for (const std::string &l : got.first_odd)
        std::printf("  odd line: %s\n", l.c_str());
    return lost + doubled + extra + got.mislabelled + got.unexpected;
}

bool churn(const std::string &vorn, std::chrono::seconds duration, bool by_name,
           bool notifications) {
    const char *follow = by_name ? "-F" : "-f";
    const std::string what =
        std::string("churn ") + follow + (notifications ? "" : " ---disable-inotify");
    std::printf("%s, %lld s: %u files matched by --glob='d/*.log', 100 created and 100 removed a "
                "second, 400 lines a second, with -H\n",
                what.c_str(), static_cast<long long>(duration.count()), churn_files);
    report_watches(churn_files + 1000);
    Sub_dir dir(std::string("churn") + follow + (notifications ? "" : "-poll"));
    if (mkdir((dir / "d").c_str(), 0700) != 0)
        die("mkdir");
    Churner ch(dir.path());
    ch.make_initial_files();
    if (interrupted)
        return false;
    const std::string err = dir / "stderr";
    std::vector<std::string> args = {follow, "-H", "-n", "+1", "--glob=d/*.log"};
    if (!notifications)
        args.insert(args.begin(), "---disable-inotify");
    Child c = spawn(vorn, dir.path(), args, err.c_str());
    Messages m(err);
    Received got;
    // The first output is every line of every file.
    const auto start = Clock::now();
    bool open = true;
    while (open && got.lines < ch.lines_written && !interrupted &&
           Clock::now() - start < std::chrono::seconds(300))
        open = read_until(c, got, Clock::now() + std::chrono::milliseconds(100));
    std::printf("first output of the %u files: %lld of %lld lines in %.2f s\n", churn_files,
                got.lines, ch.lines_written.load(), seconds_since(start));
    if (!open || interrupted) {
        stop(c);
        m.take_up();
        print_others(m);
        std::printf(interrupted ? "interrupted\n" : "vorn ended before its first output\n");
        return false;
    }
    std::printf("%7s %6s %8s %8s %8s %7s %7s %7s %9s %9s %7s %8s %8s\n", "t s", "fds", "VmRSS kB",
                "VmHWM kB", "cpu s", "cpu", "files", "created", "written", "came out", "behind",
                "appeared", by_name ? "inaccess" : "removed");
    std::thread churner([&] { ch.run(duration); });
    // The churner sets its own start; the rows count from about then.
    const auto t0 = Clock::now();
    std::vector<Sample> rows = {sample(c.pid, 0)};
    print_row(rows.back(), rows.back(), ch, got, m, by_name);
    for (int k = 1; open && !interrupted && rows.back().t < static_cast<double>(duration.count());
         k++) {
        open = read_until(c, got, t0 + std::chrono::seconds(10 * k));
        m.take_up();
        rows.push_back(sample(c.pid, seconds_since(t0)));
        print_row(rows.back(), rows[rows.size() - 2], ch, got, m, by_name);
    }
    ch.stop_requested = true;
    churner.join();
    // What is still on its way, and the messages of the last files removed (with -f they come
    // after the file has stayed unchanged for a few polls).
    const auto drained = Clock::now() + std::chrono::seconds(30);
    while (open && !interrupted && Clock::now() < drained &&
           (got.lines < ch.lines_written || (by_name ? m.inaccessible : m.removed) < ch.removed ||
            m.appeared < ch.created)) {
        open = read_until(c, got, Clock::now() + std::chrono::milliseconds(200));
        m.take_up();
    }
    if (interrupted) {
        stop(c);
        std::printf("interrupted\n");
        return false;
    }
    std::printf("once the churn had stopped and its lines had come out:\n");
    rows.push_back(sample(c.pid, seconds_since(t0)));
    print_row(rows.back(), rows[rows.size() - 2], ch, got, m, by_name);
    const double cpu = stop(c);
    if (!open)
        std::printf("vorn's output ended early\n");
    std::printf("%s: %lld files created and %lld removed in %.1f s; vorn used %.2f s of "
                "processor time in all\n",
                what.c_str(), ch.created.load(), ch.removed.load(), ch.seconds(), cpu);
    (void)check_lines(ch.files, got);
    std::printf("messages: \"has appeared\" %ld for %lld files created; %s %ld for %lld removed\n",
                m.appeared, ch.created.load(),
                by_name ? "\"has become inaccessible\"" : "\"has been removed\"",
                by_name ? m.inaccessible : m.removed, ch.removed.load());
    print_others(m);
    // After a minute against the end (the last row before the drain).
    const Sample *minute = nullptr;
    for (const Sample &s : rows)
        if (minute == nullptr && s.t >= 59)
            minute = &s;
    const Sample &end = rows[rows.size() - 2];
    if (minute != nullptr && rows.size() >= 3) {
        const auto share = [&](const Sample &s) {
            const Sample &prev = *(&s - 1);
            return 100 * (s.cpu_s - prev.cpu_s) / (s.t - prev.t);
        };
        std::printf("after a minute (%.0f s): %ld descriptors, VmRSS %ld kB, VmHWM %ld kB, %.1f%% "
                    "of a core; at the end (%.0f s): %ld descriptors, VmRSS %ld kB, VmHWM %ld "
                    "kB, %.1f%% of a core\n",
                    minute->t, minute->fds, minute->rss_kb, minute->hwm_kb, share(*minute), end.t,
                    end.fds, end.rss_kb, end.hwm_kb, share(end));
    }
    return true;
}

// ---- burst ------------------------------------------------------------------------------

constexpr int burst_rounds = 5;

// One round: n files that come to match at once, created as fast as one open, write and close
// each allow, with one line each; the seconds until every line was out (-1 when some never came),
// and whether each came out once.
bool burst_round(const std::string &vorn, unsigned n, bool by_name, int round) {
    const char *follow = by_name ? "-F" : "-f";
    Sub_dir dir("burst" + std::string(follow) + "-" + std::to_string(round));
    if (mkdir((dir / "d").c_str(), 0700) != 0)
        die("mkdir");
    // File 0 is there from the start and empty; its lines show when vorn follows the pattern.
    std::vector<Written_file> files(1);
    write_file(dir / churn_name(0), "", O_CREAT | O_EXCL);
    const std::string err = dir / "stderr";
    Child c = spawn(vorn, dir.path(), {follow, "-H", "-n", "+1", "--glob=d/*.log"}, err.c_str());
    Messages m(err);
    Received got;
    const auto t_start = Clock::now();
    bool open = true;
    while (open && got.lines == 0 && !interrupted &&
           Clock::now() - t_start < std::chrono::seconds(60)) {
        write_file(dir / churn_name(0),
                   churn_line(0, static_cast<unsigned>(files[0].written_at.size())), O_APPEND);
        files[0].written_at.push_back(-1);
        open = read_until(c, got, Clock::now() + std::chrono::milliseconds(200));
    }
    if (!open || got.lines == 0 || interrupted) {
        stop(c);
        m.take_up();
        print_others(m);
        std::printf("  vorn did not start following\n");
        return false;
    }
    const auto t0 = Clock::now();
    // Created in a thread of their own while vorn's output is read, so that vorn is never held
    // up by a full pipe and takes the files up while they come.
    std::atomic<bool> creating{true};
    double created = 0;
    std::thread creator([&] {
        for (unsigned id = 1; id <= n && !interrupted; id++) {
            write_file(dir / churn_name(id), churn_line(id, 0), O_CREAT | O_EXCL);
            files.push_back({seconds_since(t0), -1, {static_cast<float>(seconds_since(t0))}});
        }
        created = seconds_since(t0);
        creating = false;
    });
    while (open && creating)
        open = read_until(c, got, Clock::now() + std::chrono::milliseconds(20));
    creator.join();
    long long expected = 0;
    for (const Written_file &f : files)
        expected += static_cast<long long>(f.written_at.size());
    // Until every line is out, or none has come for 5 s.
    double all_out = -1;
    for (auto quiet_until = Clock::now() + std::chrono::seconds(5);
         open && !interrupted && Clock::now() < quiet_until;) {
        const long long before = got.lines;
        open = read_until(c, got, Clock::now() + std::chrono::milliseconds(20));
        if (got.lines >= expected) {
            all_out = seconds_since(t0);
            break;
        }
        if (got.lines > before)
            quiet_until = Clock::now() + std::chrono::seconds(5);
    }
    const long fds = count_descriptors(c.pid);
    stop(c);
    m.take_up();
    if (interrupted)
        return false;
    std::printf("burst %s, round %d: %u files created in %.3f s; ", follow, round, n, created);
    if (all_out >= 0)
        std::printf("every line out %.3f s after the first was written\n", all_out);
    else
        std::printf("%lld of %lld lines out, none more for 5 s\n", got.lines, expected);
    std::printf("  vorn held %ld descriptors; \"has appeared\" %ld for %u files\n", fds, m.appeared,
                n);
    const long long bad = check_lines(files, got);
    print_others(m);
    return bad == 0;
}

bool burst(const std::string &vorn, unsigned n) {
    std::printf("burst: %u files that come to match --glob='d/*.log' at once, one line each, "
                "with -H; %d rounds with -F and -f in turn\n",
                n, burst_rounds);
    report_watches(static_cast<long>(n) + 8);
    bool ok = true;
    for (int r = 0; r < burst_rounds && !interrupted; r++)
        for (bool by_name : {true, false})
            ok = !interrupted && burst_round(vorn, n, by_name, r) && ok;
    return ok;
}

// ---- the command line -------------------------------------------------------------------

[[noreturn]] void usage(int status) {
    std::printf(
        "usage: bench_globs [latency | churn [SECONDS] [-f | -F] [poll] | burst [N] | writer "
        "| all] [VORN]\n"
        "  all (the default): latency, churn 60 s with -F, churn 20 s with -f, writer\n"
        "  poll: the churn with ---disable-inotify (at the default interval)\n"
        "  burst: N files (default 8000) that come to match at once\n"
        "  VORN defaults to ./build/vorn, relative to the current directory\n");
    std::exit(status);
}

bool is_number(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = "all";
    std::string vorn = "./build/vorn";
    long number = -1; // the churn's seconds, the burst's files
    bool by_name = true;
    bool notifications = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            usage(0);
        if (a == "latency" || a == "churn" || a == "burst" || a == "writer" || a == "all")
            mode = a;
        else if ((mode == "churn" || mode == "burst") && is_number(a))
            number = std::stol(a);
        else if (mode == "churn" && (a == "-f" || a == "-F"))
            by_name = a == "-F";
        else if (mode == "churn" && a == "poll")
            notifications = false;
        else if (a[0] == '-')
            usage(1);
        else
            vorn = a;
    }
    if (access(vorn.c_str(), X_OK) != 0)
        die(vorn.c_str());
    take_interruptions();
    (void)workspace();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The churn's files, those removed and not yet let go (-f), and a margin.
    raise_descriptor_limit(churn_files + 4096);

    bool ok = true;
    if (mode == "latency" || mode == "all")
        ok = latency(vorn) && ok;
    if (mode == "churn")
        ok = churn(vorn, std::chrono::seconds(number < 0 ? 60 : number), by_name, notifications) &&
             ok;
    if (mode == "all" && !interrupted) {
        ok = churn(vorn, std::chrono::seconds(60), true, true) && ok;
        ok = !interrupted && churn(vorn, std::chrono::seconds(20), false, true) && ok;
    }
    if ((mode == "burst" || mode == "all") && !interrupted)
        ok = burst(vorn, number < 0 ? 8000 : static_cast<unsigned>(number)) && ok;
    if ((mode == "writer" || mode == "all") && !interrupted)
        label_cost::run_rounds(vorn, "", 11, label_cost::Naming::pattern, &interrupted);
    if (interrupted)
        std::printf("interrupted: files and processes removed\n");
    return ok && !interrupted ? 0 : 1;
}
