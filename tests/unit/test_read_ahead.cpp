// Reading ahead of the backward scan: the window that follows the scan, and what the read-ahead
// does to the page cache of a file that is cold, cached, or cut short while it works.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/vorn/copy.hpp"
#include "src/vorn/read-ahead.hpp"
#include "tests/support/tempdir.hpp"

namespace {

constexpr off_t MiB = off_t{1024} * 1024;

// The read-ahead window of the backward scan: what one call asks for, at its bounds.
TEST(Prefetch, WindowFollowsTheScanWithinItsBounds) {
    const off_t W = PREFETCH_WINDOW_MAX;
    const struct {
        const char *what;
        off_t start_pos, pos, end_pos, advised_from;
        File_range expected;
    } cases[] = {
        {"the second block: twice the scanned bytes below it",
         0,
         MiB - 2048,
         MiB,
         MiB - 1024,
         {MiB - 2048 - 4096, MiB - 1024}},
        {"enough asked for below the scan", 0, 10 * MiB, 11 * MiB, 9 * MiB, {9 * MiB, 9 * MiB}},
        {"half a window left: renewed",
         0,
         100 * MiB,
         200 * MiB,
         100 * MiB - W / 2 + 1,
         {100 * MiB - W, 100 * MiB - W / 2 + 1}},
        {"exactly half a window left: not yet",
         0,
         100 * MiB,
         200 * MiB,
         100 * MiB - W / 2,
         {100 * MiB - W / 2, 100 * MiB - W / 2}},
        {"a long scan: the window stops growing",
         0,
         100 * MiB,
         900 * MiB,
         100 * MiB,
         {100 * MiB - W, 100 * MiB}},
        {"never below the start of the range",
         5000,
         5000 + MiB,
         5000 + 2 * MiB,
         5000 + MiB,
         {5000, 5000 + MiB}},
        {"everything asked for already", 5000, 5000 + 100, 5000 + MiB, 5000, {5000, 5000}},
        {"the scan at the start", 0, 0, MiB, 0, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const File_range r = prefetch_ahead(c.start_pos, c.pos, c.end_pos, c.advised_from);
        EXPECT_EQ(r.from, c.expected.from);
        EXPECT_EQ(r.to, c.expected.to);
    }
}

// Once the thread reads ahead, the window may reach further, still never beyond twice what has
// been scanned.
TEST(Prefetch, TheThreadsWindowReachesFurther) {
    const File_range far = prefetch_ahead(0, 100 * MiB, 900 * MiB, 100 * MiB, FILL_WINDOW_MAX);
    EXPECT_EQ(far.from, 100 * MiB - FILL_WINDOW_MAX);
    EXPECT_EQ(far.to, 100 * MiB);
    const File_range near = prefetch_ahead(0, 100 * MiB, 105 * MiB, 100 * MiB, FILL_WINDOW_MAX);
    EXPECT_EQ(near.from, 90 * MiB);
}

// Over whole scans as file_lines makes them: the ranges asked for join up, descend, stay within
// the range, keep reaching below the scan once it has gone on, and never exceed twice what has
// been scanned, so that a short last part reads little that it does not need.
TEST(Prefetch, WholeScansAskForJoinedRangesAheadOfTheReads) {
    const off_t sizes[] = {1, 1024, 1025, 300 * 1024 + 7, 64 * 1024 * 1024 + 3};
    for (const off_t start_pos : {off_t{0}, off_t{4097}})
        for (const off_t size : sizes) {
            SCOPED_TRACE(std::to_string(start_pos) + " + " + std::to_string(size));
            const off_t end_pos = start_pos + size;
            off_t block = size % static_cast<off_t>(BUFSIZE);
            if (block == 0)
                block = static_cast<off_t>(BUFSIZE);
            off_t pos = end_pos - block;
            off_t advised_from = pos;
            off_t next_block = static_cast<off_t>(BUFSIZE);
            while (pos > start_pos) {
                block = std::min(next_block, pos - start_pos);
                next_block = std::min(2 * next_block, static_cast<off_t>(COPY_BUFSIZE));
                pos -= block;
                const File_range r = prefetch_ahead(start_pos, pos, end_pos, advised_from);
                ASSERT_EQ(r.to, advised_from);
                ASSERT_LE(r.from, r.to);
                ASSERT_GE(r.from, start_pos);
                advised_from = r.from;
                const off_t window = std::min(2 * (end_pos - pos), PREFETCH_WINDOW_MAX);
                ASSERT_LE(advised_from, std::max(start_pos, pos - window / 2));
                ASSERT_GE(advised_from, pos - window);
            }
        }
}

// A file of the given size that is not in the page cache, with a mapping that shows which of its
// pages are: the test's own file, so that the kernel tells the truth about it.
class Cold_file {
  public:
    Cold_file(const vt::Temp_dir &dir, off_t size)
        : path_(dir.write("cold", std::string(static_cast<std::size_t>(size), 'x'))),
          fd_(open(path_.c_str(), O_RDONLY)), size_(size) {
        (void)fdatasync(fd_);
        (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
        void *map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
        map_ = map == MAP_FAILED ? nullptr : static_cast<char *>(map);
    }
    ~Cold_file() {
        if (map_ != nullptr)
            (void)munmap(map_, static_cast<std::size_t>(size_));
        (void)close(fd_);
    }
    Cold_file(const Cold_file &) = delete;
    Cold_file &operator=(const Cold_file &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

    // How many pages of [from, to) are in the page cache.
    std::size_t cached_pages(off_t from, off_t to) const {
        const long page = sysconf(_SC_PAGESIZE);
        const off_t first = from / page * page;
        std::vector<unsigned char> in(static_cast<std::size_t>((to - first + page - 1) / page));
        if (map_ == nullptr ||
            mincore(map_ + first, static_cast<std::size_t>(to - first), in.data()) != 0)
            return 0;
        return static_cast<std::size_t>(
            std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
    }
    std::size_t pages(off_t from, off_t to) const {
        const long page = sysconf(_SC_PAGESIZE);
        return static_cast<std::size_t>((to - from / page * page + page - 1) / page);
    }
    bool all_cached(off_t from, off_t to) const {
        return cached_pages(from, to) == pages(from, to);
    }
    // Whether the file could be put out of the cache, which a file system without a disk cannot.
    bool cold() const { return map_ != nullptr && cached_pages(0, size_) == 0; }

  private:
    std::string path_;
    int fd_;
    off_t size_;
    char *map_ = nullptr;
};

std::size_t threads_now() {
    std::size_t n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return 0;
    while (const dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Waits up to ten seconds for pred.
template <typename Pred> bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// On a cold file, the ranges of a long scan are read in while the scan would go on, all of them,
// and nothing below the huge page that holds the lowest byte asked for.
TEST(ScanReadAhead, ColdRangesAreReadInDownToWhatWasAskedFor) {
    const off_t big = 24 * MiB + 12345;
    const off_t start = 4 * MiB + 4097;
    const struct {
        const char *what;
        off_t size, start_pos;
        std::vector<File_range> asks; // as the scan asks: each ends where the one before began
    } cases[] = {
        {"ranges one below the other, the lowest inside the file",
         big,
         0,
         {{big - 4 * MiB, big - 128 * 1024},
          {big - 12 * MiB, big - 4 * MiB},
          {9 * MiB + 777, big - 12 * MiB}}},
        {"one range down to a start that is not on a huge page",
         12 * MiB,
         start,
         {{start, 12 * MiB - 64 * 1024}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Temp_dir dir;
        Cold_file file(dir, c.size);
        if (!file.cold())
            GTEST_SKIP() << "the file system keeps the file in memory";
        const off_t lowest = c.asks.back().from;
        const off_t highest = c.asks.front().to;
        {
            Scan_read_ahead read_ahead(file.fd(), c.start_pos, c.size);
            for (const File_range &r : c.asks)
                read_ahead.ask(r);
            EXPECT_TRUE(eventually([&] { return file.all_cached(lowest, highest); }))
                << file.cached_pages(lowest, highest) << " pages cached of "
                << file.pages(lowest, highest);
        }
        EXPECT_EQ(file.cached_pages(0, lowest / HUGE_PAGE * HUGE_PAGE), 0u);
    }
}

// With the limits scaled down, as the fuzzer scales them, a short cold range starts the thread,
// which a range under PREFETCH_LARGE_MIN never does with the defaults, and reads what is asked.
TEST(ScanReadAhead, ScaledDownLimitsStartTheThreadOnShortRanges) {
    vt::Temp_dir dir;
    const off_t size = MiB;
    Cold_file file(dir, size);
    if (!file.cold())
        GTEST_SKIP() << "the file system keeps the file in memory";
    Read_ahead_limits small;
    small.large_min = 16 * 1024;
    small.huge_page = 64 * 1024;
    const std::size_t before = threads_now();
    {
        Scan_read_ahead read_ahead(file.fd(), 0, size, small);
        read_ahead.ask({size - 256 * 1024, size - 4096});
        EXPECT_EQ(threads_now(), before + 1);
        read_ahead.ask({0, size - 256 * 1024});
        EXPECT_TRUE(eventually([&] { return file.all_cached(0, size - 4096); }))
            << file.cached_pages(0, size - 4096) << " pages cached of "
            << file.pages(0, size - 4096);
    }
    EXPECT_EQ(threads_now(), before);
}

// A warm cache costs no thread: the scan of a cached file asks only whether its pieces are cached.
TEST(ScanReadAhead, CachedFilesStartNoThread) {
    vt::Temp_dir dir;
    const off_t size = 20 * MiB;
    const std::string path = dir.write("warm", std::string(static_cast<std::size_t>(size), 'w'));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> sink(static_cast<std::size_t>(size));
    ASSERT_EQ(pread(fd, sink.data(), sink.size(), 0), static_cast<ssize_t>(size));
    const std::size_t before = threads_now();
    ASSERT_GT(before, 0u);
    {
        Scan_read_ahead read_ahead(fd, 0, size);
        read_ahead.ask({size - 2 * MiB, size - 1024});
        read_ahead.ask({size - 10 * MiB, size - 2 * MiB});
        read_ahead.ask({0, size - 10 * MiB});
        EXPECT_EQ(threads_now(), before);
    }
    (void)close(fd);
}

// A file cut short while its ranges are read in: the reads past its new end are refused, not
// fatal. Cut before the first long range, no thread is started and the advice goes on; cut while
// the thread reads, the thread ends on its own.
TEST(ScanReadAhead, AFileCutShortIsLeftToTheScansReads) {
    vt::Temp_dir dir;
    const off_t size = 32 * MiB;
    {
        Cold_file file(dir, size);
        if (!file.cold())
            GTEST_SKIP() << "the file system keeps the file in memory";
        const std::size_t before = threads_now();
        Scan_read_ahead read_ahead(file.fd(), 0, size);
        ASSERT_EQ(truncate(file.path().c_str(), 3 * MiB), 0);
        read_ahead.ask({0, size - 64 * 1024});
        EXPECT_EQ(threads_now(), before);
    }
    {
        Cold_file file(dir, size);
        const std::size_t before = threads_now();
        Scan_read_ahead read_ahead(file.fd(), 0, size);
        read_ahead.ask({size - 8 * MiB, size - 64 * 1024});
        ASSERT_EQ(threads_now(), before + 1);
        ASSERT_EQ(truncate(file.path().c_str(), 3 * MiB), 0);
        read_ahead.ask({0, size - 8 * MiB});
        EXPECT_TRUE(eventually([&] { return threads_now() == before; }));
    }
}

} // namespace
