// Reading ahead of the backward scan. Pages that advice brings in enter the page cache one by one,
// and each is then allocated, looked up, copied and released on its own: on a cold file that
// costs more than the reading does. A fault in a mapping that asks for huge pages has the kernel
// read the huge page around it as one folio instead, but a fault waits for its page, so those
// reads run on a thread while the scan reads what is already in.
#include "src/vorn/read-ahead.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// The kernel reads an advised range from its low end up, and the scan needs its high end first:
// the range is asked for in pieces, the highest first. A piece is no larger than the read-ahead
// size devices have by default, since the kernel may read no more than that for one call.
constexpr off_t PREFETCH_PIECE = off_t{128} * 1024;

// Whether the byte at offset is in the page cache now (a read that may not wait for the disk);
// false where the system cannot tell.
bool cached(int fd, off_t offset) {
    char byte;
    iovec one = {&byte, 1};
    return preadv2(fd, &one, 1, offset, RWF_NOWAIT) == 1;
}

// Faults in the page at at, which the kernel answers by reading the huge page that holds it, and
// the one above, as large folios, waiting for the first. MADV_POPULATE_READ reports a page past
// the end of the file instead of raising SIGBUS.
bool read_huge_page(char *at) {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 && madvise(at, static_cast<std::size_t>(page), MADV_POPULATE_READ) == 0;
}

} // namespace

// The thread and what it shares with the scan. The mapping it reads through is [map_from, end_pos)
// of the scan, from the huge page that holds its start; it is set before the thread starts and
// unmapped after it ends. Under mutex: the thread has read [filled_from, ...) and is wanted down
// to wanted_from; stop ends it.
struct Scan_read_ahead::Filler {
    off_t huge_page = HUGE_PAGE;
    char *map = nullptr;
    off_t map_from = 0;
    std::size_t map_length = 0;
    std::mutex mutex;
    std::condition_variable wake;
    off_t filled_from = 0;
    off_t wanted_from = 0;
    bool stop = false;
    std::thread thread;

    Filler() = default;
    Filler(const Filler &) = delete;
    Filler &operator=(const Filler &) = delete;
    Filler(Filler &&) = delete;
    Filler &operator=(Filler &&) = delete;
    ~Filler();

    void want(off_t from);
    void fill();
};

Scan_read_ahead::Filler::~Filler() {
    if (thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }
    if (map != nullptr)
        (void)munmap(map, map_length);
}

void Scan_read_ahead::Filler::want(off_t from) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        wanted_from = std::min(wanted_from, from);
    }
    wake.notify_one();
}

// Downwards two huge pages at a time, as one fault reads them, until the huge page that holds the
// lowest byte wanted is in.
void Scan_read_ahead::Filler::fill() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stop || wanted_from < filled_from; });
        if (stop)
            return;
        const off_t lowest = std::max(map_from, wanted_from / huge_page * huge_page);
        const off_t from = std::max(lowest, filled_from - 2 * huge_page);
        lock.unlock();
        const bool read = read_huge_page(map + (from - map_from));
        lock.lock();
        // A file that has shrunk, or a refusal: what is left is for the scan's reads to find.
        if (!read)
            return;
        filled_from = from;
    }
}

File_range prefetch_ahead(off_t start_pos, off_t pos, off_t end_pos, off_t advised_from,
                          off_t window_max) {
    const off_t window = std::min(2 * (end_pos - pos), window_max);
    // Renewed only once half of the window is used, so that the advice comes in long ranges.
    if (pos - advised_from >= window / 2)
        return {advised_from, advised_from};
    return {std::min(std::max(start_pos, pos - window), advised_from), advised_from};
}

Scan_read_ahead::Scan_read_ahead(int fd, off_t start_pos, off_t end_pos,
                                 const Read_ahead_limits &limits)
    : fd_(fd), start_pos_(start_pos), end_pos_(end_pos), limits_(limits), advised_from_(end_pos) {}

Scan_read_ahead::~Scan_read_ahead() = default;

// The window reaches further once the thread reads ahead.
void Scan_read_ahead::before_read(off_t pos) {
    if (!scan_started_) {
        scan_started_ = true;
        advised_from_ = pos;
        return;
    }
    const File_range ahead = prefetch_ahead(start_pos_, pos, end_pos_, advised_from_,
                                            filler_ ? limits_.fill_window_max : limits_.window_max);
    ask(ahead);
    advised_from_ = ahead.from;
}

// Cached pieces are skipped, so that a warm cache costs one small read per piece. The first piece
// of a long range found not cached hands the rest of the scan to the thread.
void Scan_read_ahead::ask(File_range range) {
    if (range.from >= range.to)
        return;
    if (filler_) {
        filler_->want(range.from);
        return;
    }
    const bool large = range.to - range.from >= limits_.large_min;
    if (large && cold_seen_ && start_filling(range))
        return;
    for (off_t to = range.to; to > range.from;) {
        const off_t from = std::max(range.from, to - PREFETCH_PIECE);
        if (!cached(fd_, from)) {
            cold_seen_ = true;
            if (large && start_filling({range.from, to}))
                return;
            (void)posix_fadvise(fd_, from, to - from, POSIX_FADV_WILLNEED);
        }
        to = from;
    }
}

// One mapping of the whole scan, from the huge page that holds its start, so that the thread maps
// and unmaps nothing while the scan runs. The top of the range is read here: the scan needs it
// next, and its read shows whether the system reads through such a mapping at all.
bool Scan_read_ahead::start_filling(File_range range) {
    if (cannot_fill_)
        return false;
    cannot_fill_ = true;
    auto filler = std::make_unique<Filler>();
    const off_t huge_page = limits_.huge_page;
    filler->huge_page = huge_page;
    filler->map_from = start_pos_ / huge_page * huge_page;
    if (end_pos_ - filler->map_from >
        static_cast<off_t>(std::numeric_limits<std::size_t>::max() / 2))
        return false; // more than this process can map
    filler->map_length = static_cast<std::size_t>(end_pos_ - filler->map_from);
    void *map = mmap(nullptr, filler->map_length, PROT_READ, MAP_SHARED, fd_, filler->map_from);
    if (map == MAP_FAILED)
        return false;
    filler->map = static_cast<char *>(map);
    const off_t top = std::max(filler->map_from, (range.to - 1) / huge_page * huge_page);
    if (madvise(filler->map, filler->map_length, MADV_HUGEPAGE) != 0 ||
        !read_huge_page(filler->map + (top - filler->map_from)))
        return false;
    filler->filled_from = top;
    filler->wanted_from = range.from;
    // Signals stay with the main thread, whose handlers and waits expect them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        filler->thread = std::thread(&Filler::fill, filler.get());
    } catch (const std::exception &) {
        // No thread: the advice goes on as before.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!filler->thread.joinable())
        return false;
    filler_ = std::move(filler);
    cannot_fill_ = false;
    return true;
}
