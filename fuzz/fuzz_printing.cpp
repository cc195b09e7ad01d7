// The printing paths against each other and against an oracle. The same bytes go through vorn
// as a regular file (a memory file), as a regular file read with ---presume-input-pipe, as a
// pipe fed by a thread in small pieces, as a sequenced-packet socket fed in small pieces (one
// read per piece), and as a regular file whose offset already stands after other bytes; for
// -n K, -c K, -n +K and -c +K, with K small, near the input's size or huge. The input may be
// repeated past the size from which copies go to the kernel, and standard output is a file, a
// file in append mode, a pipe, or a non-blocking pipe that is full most of the time, so that
// the kernel's copies, their refusals and the waits for a full output are all reached. The two
// speed-ups are reached on these small inputs through their limits, scaled down: the pipe is also
// read by the stream with a pass-over of small stretches, and for last lines an input is at times
// a file on disk whose pages are evicted first, scanned with a read-ahead whose thread starts on
// short cold ranges. Every path must write exactly what the oracle says, report the read position
// the path promises, leave the descriptor consumed that far, write nothing to standard error and
// never end the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"

namespace {

constexpr std::uintmax_t OFF_MAX = static_cast<std::uintmax_t>(std::numeric_limits<off_t>::max());

struct Request {
    bool lines = true;
    bool from_start = false;
    // As vorn receives it: for a "+K" count the number of units to skip, K − 1.
    std::uintmax_t n = 0;
};

// What the options ask for, on a std::string and nothing else.
std::string oracle(const std::string &data, const Request &r) {
    if (!r.lines) {
        if (r.from_start)
            return r.n >= data.size() ? "" : data.substr(static_cast<std::size_t>(r.n));
        return r.n >= data.size() ? data : data.substr(data.size() - static_cast<std::size_t>(r.n));
    }
    if (r.from_start) {
        // Only newline-terminated lines are skipped: the output begins after the n-th newline.
        std::size_t pos = 0;
        for (std::uintmax_t k = 0; k < r.n; k++) {
            pos = data.find('\n', pos);
            if (pos == std::string::npos)
                return "";
            pos++;
        }
        return data.substr(pos);
    }
    // A line ends after its newline; a last line without one is a line too.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < data.size(); i++)
        if (i == 0 || data[i - 1] == '\n')
            starts.push_back(i);
    if (r.n == 0)
        return "";
    if (r.n >= starts.size())
        return data;
    return data.substr(starts[starts.size() - static_cast<std::size_t>(r.n)]);
}

int memory_file(const std::string &bytes) {
    const int fd = memfd_create("vorn-fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        fz::fail(std::string("memfd_create: ") + std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            fz::fail(std::string("writing the input file: ") + std::strerror(errno));
        done += static_cast<std::size_t>(w);
    }
    return fd;
}

// A stream of the bytes in the given pieces (taken in turn, for the first 256 writes),
// written by a thread; for a sequenced-packet socket every piece is one record, and so one read.
class Fed_stream {
  public:
    Fed_stream(const std::string &data, const std::vector<std::size_t> &pieces, bool packets) {
        int fds[2];
        const int r = packets ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds)
                              : pipe2(fds, O_CLOEXEC);
        if (r != 0)
            fz::fail(std::string("making the stream: ") + std::strerror(errno));
        read_end_ = fds[0];
        const int write_end = fds[1];
        writer_ = std::thread([&data, &pieces, packets, write_end] {
            std::size_t pos = 0;
            for (std::size_t i = 0; pos < data.size(); i++) {
                // After many small pieces the rest goes in blocks, to keep each run short.
                const std::size_t piece = i < 256 ? pieces[i % pieces.size()] : BUFSIZE;
                const std::size_t n = std::min(piece, data.size() - pos);
                const ssize_t w = packets ? send(write_end, data.data() + pos, n, MSG_NOSIGNAL)
                                          : write(write_end, data.data() + pos, n);
                if (w < 0 && errno == EINTR)
                    continue;
                // The reader has gone: the check after the call reports what it left.
                if (w <= 0)
                    break;
                pos += static_cast<std::size_t>(w);
            }
            close(write_end);
        });
    }
    Fed_stream(const Fed_stream &) = delete;
    Fed_stream &operator=(const Fed_stream &) = delete;
    ~Fed_stream() {
        close_read_end();
        writer_.join();
    }
    int fd() const { return read_end_; }
    // Whether the stream is at its end now, without waiting: all was read and the writer left.
    bool drained() {
        const int flags = fcntl(read_end_, F_GETFL);
        fcntl(read_end_, F_SETFL, flags | O_NONBLOCK);
        char c;
        ssize_t n;
        do
            n = read(read_end_, &c, 1);
        while (n < 0 && errno == EINTR);
        return n == 0;
    }
    void close_read_end() {
        if (read_end_ >= 0)
            close(read_end_);
        read_end_ = -1;
    }

  private:
    int read_end_ = -1;
    std::thread writer_;
};

// Standard output for every path of one input.
fz::Output output = fz::Output::file;

struct Result {
    bool ok = false;
    std::uintmax_t read_pos = 0;
    std::string out;
    std::string err;
};

// call(&read_pos), a printing routine, with the request's settings. An exit is a finding,
// unless it was allowed and ended with status 1: then the result is not ok and holds the
// message.
template <typename Call>
Result run_call(const Request &r, bool presume_input_pipe, const std::string &context,
                bool exit_allowed, Call call) {
    Run_settings s;
    s.count_lines = r.lines;
    s.from_start = r.from_start;
    s.presume_input_pipe = presume_input_pipe;
    fz::set_run_settings(s);

    Result res;
    fz::Capture capture(output);
    const std::optional<int> status = fz::exit_status_of([&] { res.ok = call(&res.read_pos); });
    capture.finish();
    res.out = capture.out();
    res.err = capture.err();
    if (status && !(exit_allowed && *status == 1))
        fz::fail(context + ": the run ended with status " + std::to_string(*status) + ": " +
                 fz::visible(res.err));
    if (status)
        res.ok = false;
    return res;
}

// vorn on one descriptor.
Result run_vorn(int fd, const Request &r, bool presume_input_pipe, const std::string &context,
                bool exit_allowed = false) {
    return run_call(r, presume_input_pipe, context, exit_allowed,
                    [&](std::uintmax_t *read_pos) { return vorn("input", fd, r.n, read_pos); });
}

void expect(bool cond, const std::string &context, const std::string &what) {
    if (!cond)
        fz::fail(context + ": " + what);
}

void check_common(const Result &res, const std::string &want, const std::string &context) {
    expect(res.ok, context, "failed");
    expect(res.err.empty(), context, "wrote to standard error: " + fz::visible(res.err));
    if (res.out != want)
        fz::fail(context + ": wrote " + std::to_string(res.out.size()) + " bytes \"" +
                 fz::visible(res.out.substr(0, 200)) + "\" instead of " +
                 std::to_string(want.size()) + " bytes \"" + fz::visible(want.substr(0, 200)) +
                 "\"");
}

std::string describe(const Request &r, std::size_t size) {
    const std::string count =
        r.from_start ? "+K, skipping " + std::to_string(r.n) : std::to_string(r.n);
    return std::string(r.lines ? "-n " : "-c ") + count + ", on " + std::to_string(size) + " bytes";
}

// A start past the end of a regular file is reached by seeking, so the read position is the
// skip itself; every other path consumes the input to its end.
std::uintmax_t regular_read_pos(const Request &r, std::size_t len) {
    if (!r.lines && r.from_start && r.n <= OFF_MAX)
        return std::max<std::uintmax_t>(r.n, len);
    return len;
}

// A byte start on a regular file within a block of the largest offset (counted from offset 0 of
// the file): whether the file system refuses the seek or takes it and then refuses the read
// there, the start counts as any start past the end: nothing written, the start as the read
// position (at most the largest offset), and nothing left to read at the descriptor's offset.
bool near_largest_offset(const Request &r, std::size_t skip) {
    return !r.lines && r.from_start && r.n <= OFF_MAX && OFF_MAX - r.n < skip + BUFSIZE;
}

void check_near_largest_offset(const Result &res, const Request &r, int fd, std::size_t skip,
                               std::size_t size, const std::string &context) {
    const std::uintmax_t start = r.n > OFF_MAX - skip ? OFF_MAX : skip + r.n;
    expect(res.ok && res.out.empty() && res.err.empty() && res.read_pos == start, context,
           "ended the run with " + fz::visible(res.err) +
               " or wrote or reported a position it "
               "should not");
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    expect(offset >= 0 && static_cast<std::uintmax_t>(offset) >= skip + size, context,
           "descriptor left at " + std::to_string(offset) + ", before the end");
}

void check_regular(const std::string &data, const Request &r, bool presume_input_pipe,
                   const std::string &want) {
    const std::string context = describe(r, data.size()) + " as a regular file" +
                                (presume_input_pipe ? " presumed a pipe" : "");
    const int fd = memory_file(data);
    if (lseek(fd, 0, SEEK_SET) != 0)
        fz::fail("lseek");
    const bool beyond = !presume_input_pipe && near_largest_offset(r, 0);
    const Result res = run_vorn(fd, r, presume_input_pipe, context, beyond);
    if (beyond) {
        check_near_largest_offset(res, r, fd, 0, data.size(), context);
        close(fd);
        return;
    }
    check_common(res, want, context);
    const std::uintmax_t pos = presume_input_pipe ? data.size() : regular_read_pos(r, data.size());
    expect(res.read_pos == pos, context,
           "read position " + std::to_string(res.read_pos) + " instead of " + std::to_string(pos));
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    expect(offset >= 0 && static_cast<std::uintmax_t>(offset) == pos, context,
           "descriptor left at " + std::to_string(offset));
    close(fd);
}

// The input begins at offset `skip` of the file, after bytes that must never be written.
void check_offset(const std::string &data, const Request &r, std::size_t skip,
                  const std::string &want) {
    const std::string context =
        describe(r, data.size()) + " from offset " + std::to_string(skip) + " of a regular file";
    std::string prefix(skip, 'p');
    for (std::size_t i = 1; i < skip; i += 3)
        prefix[i] = '\n';
    const int fd = memory_file(prefix + data);
    if (lseek(fd, static_cast<off_t>(skip), SEEK_SET) != static_cast<off_t>(skip))
        fz::fail("lseek");
    const bool beyond = near_largest_offset(r, skip);
    const Result res = run_vorn(fd, r, false, context, beyond);
    if (beyond) {
        check_near_largest_offset(res, r, fd, skip, data.size(), context);
        close(fd);
        return;
    }
    check_common(res, want, context);

    // Every path reports the absolute offset reached.
    const std::uintmax_t absolute = skip + regular_read_pos(r, data.size());
    const bool pos_ok = res.read_pos == absolute;
    expect(pos_ok, context, "read position " + std::to_string(res.read_pos));
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    expect(offset >= 0 && static_cast<std::uintmax_t>(offset) == absolute, context,
           "descriptor left at " + std::to_string(offset) + " instead of " +
               std::to_string(absolute));
    close(fd);
}

void check_stream(const std::string &data, const Request &r, const std::vector<std::size_t> &pieces,
                  bool packets, bool presume_input_pipe, const std::string &want) {
    const std::string context = describe(r, data.size()) + (packets ? " as packets" : " as a pipe");
    Fed_stream stream(data, pieces, packets);
    const Result res = run_vorn(stream.fd(), r, presume_input_pipe, context);
    check_common(res, want, context);
    expect(res.read_pos == data.size(), context, "read position " + std::to_string(res.read_pos));
    expect(stream.drained(), context, "the stream was not read to its end");
}

// The stream on a pipe, passed over in stretches of a few pages from limits.after bytes on.
void check_passed_over(const std::string &data, const Request &r,
                       const std::vector<std::size_t> &pieces, const Pass_over_limits &limits,
                       const std::string &want) {
    const std::string context =
        describe(r, data.size()) + " as a pipe passed over in stretches of " +
        std::to_string(limits.stretch) + " after " + std::to_string(limits.after);
    Fed_stream stream(data, pieces, false);
    const Result res = run_call(r, false, context, false, [&](std::uintmax_t *read_pos) {
        return r.lines ? stream_lines("input", stream.fd(), r.n, read_pos, limits)
                       : stream_bytes("input", stream.fd(), r.n, read_pos, limits);
    });
    check_common(res, want, context);
    expect(res.read_pos == data.size(), context, "read position " + std::to_string(res.read_pos));
    expect(stream.drained(), context, "the stream was not read to its end");
}

// A file of the data on disk, unlinked, its pages written out and evicted, so that the
// read-ahead finds it cold; a memory file where the system offers no such file.
int cold_file(const std::string &data) {
    const char *dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/var/tmp") + "/vorn-fuzz-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return memory_file(data);
    unlink(path.c_str());
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w <= 0)
            fz::fail(std::string("writing the cold file: ") + std::strerror(errno));
        done += static_cast<std::size_t>(w);
    }
    // Eviction is advice: where it is not taken, the scan only reads ahead of a warm file.
    (void)fdatasync(fd);
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return fd;
}

// The backward scan of a cold file, with a read-ahead whose thread starts on ranges of large_min
// bytes and steps by a few pages.
void check_cold_scan(const std::string &data, const Request &r, std::size_t large_min,
                     const std::string &want) {
    const std::string context = describe(r, data.size()) + " as a cold file on disk";
    const int fd = cold_file(data);
    const auto size = static_cast<off_t>(data.size());
    if (lseek(fd, 0, SEEK_END) != size)
        fz::fail("lseek");
    const long page = sysconf(_SC_PAGESIZE);
    Read_ahead_limits limits;
    limits.window_max = 64 * page;
    limits.fill_window_max = 128 * page;
    limits.large_min = static_cast<off_t>(large_min);
    limits.huge_page = 4 * page;
    const Result res = run_call(r, false, context, false, [&](std::uintmax_t *read_pos) {
        return file_lines("input", fd, r.n, 0, size, read_pos, limits);
    });
    check_common(res, want, context);
    expect(res.read_pos == data.size(), context, "read position " + std::to_string(res.read_pos));
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    expect(offset == size, context, "descriptor left at " + std::to_string(offset));
    close(fd);
}

// Small counts, counts around the number of lines or the size, huge ones and any at all.
std::uintmax_t pick_count(FuzzedDataProvider &in, std::size_t size, std::size_t n_lines) {
    static const std::uintmax_t huge[] = {OFF_MAX - 1,     OFF_MAX,     OFF_MAX + 1,
                                          UINTMAX_MAX - 1, UINTMAX_MAX, std::uintmax_t{1} << 40};
    const int kind = in.ConsumeIntegralInRange(0, 7);
    if (kind == 0)
        return in.PickValueInArray(huge);
    if (kind == 1)
        return in.ConsumeIntegral<std::uintmax_t>();
    const std::uintmax_t bound = kind <= 3 ? n_lines + 2 : kind <= 5 ? size + 2 : 12;
    return in.ConsumeIntegral<std::uint16_t>() % (bound + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    Request r;
    r.lines = in.ConsumeBool();
    r.from_start = in.ConsumeBool();
    const bool presume_input_pipe = in.ConsumeBool();
    // Bytes below this value become newlines, so that the lines get every length.
    const auto newline_below = in.ConsumeIntegral<std::uint8_t>();
    const int repeat = in.ConsumeIntegralInRange(1, 8);
    const std::size_t max_piece = in.ConsumeIntegralInRange<std::size_t>(1, 300);
    const auto seed = in.ConsumeIntegral<std::uint32_t>();
    const std::size_t skip = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, 2100) : 0;
    output = static_cast<fz::Output>(in.ConsumeIntegralInRange(0, 3));
    const bool past_copy_threshold = in.ConsumeBool();
    // The pass-over's stretches of 1 to 8 pages, and what the stream reads before it.
    const int stretch_shift = in.ConsumeIntegralInRange(0, 3);
    const std::size_t pass_over_after = in.ConsumeIntegralInRange<std::size_t>(0, 32 * 1024);
    // One input in four is also scanned as a cold file, which costs a write to disk; the thread
    // starts on ranges of 1 KiB, which the first range asked for can be, or of two pages.
    const int cold = in.ConsumeIntegralInRange(0, 7);
    const std::string count_bytes = in.ConsumeBytesAsString(24);
    std::string data = in.ConsumeRemainingBytesAsString();
    for (char &c : data)
        if (static_cast<std::uint8_t>(c) < newline_below)
            c = '\n';
    const std::string one = data;
    for (int i = 1; i < repeat; i++)
        data += one;
    // Twice the threshold, so that a copy that begins after a skip or mid-file is long too.
    if (past_copy_threshold && !one.empty())
        while (data.size() <= 2 * COPY_BUFSIZE)
            data += one;

    const auto n_lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
    FuzzedDataProvider count_in(reinterpret_cast<const std::uint8_t *>(count_bytes.data()),
                                count_bytes.size());
    r.n = pick_count(count_in, data.size(), n_lines);

    std::minstd_rand rng(seed);
    std::vector<std::size_t> pieces(64);
    for (std::size_t &p : pieces)
        p = 1 + rng() % max_piece;

    const std::string want = oracle(data, r);
    check_regular(data, r, false, want);
    check_regular(data, r, true, want);
    check_stream(data, r, pieces, false, presume_input_pipe, want);
    check_stream(data, r, pieces, true, presume_input_pipe, want);
    if (skip > 0)
        check_offset(data, r, skip, want);
    if (!r.from_start) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t stretch = page << stretch_shift;
        check_passed_over(data, r, pieces, {pass_over_after, stretch, 4 * stretch}, want);
        if (cold < 2 && r.lines && !data.empty())
            check_cold_scan(data, r, cold == 0 ? 1024 : 2 * page, want);
    }
    return 0;
}
