// Reading ahead of the backward scan, whose reads walk down a file while the kernel's own
// readahead works upwards: the ranges below the scan are advised while they are short or cached,
// and once a long one is found not cached, a thread of the scan's own has the kernel read them in
// huge-page folios while the scan goes on. What it buys: on a cold cache the last lines of a long
// file take 1.2 times the time of reading the whole file once, not 2.1.
#pragma once

#include <sys/types.h>

#include <memory>

// The most that the backward scan asks the kernel to read ahead of itself. Measured on a cold
// cache: 2 MiB did less well, 16 and 32 MiB no better.
constexpr off_t PREFETCH_WINDOW_MAX = off_t{8} * 1024 * 1024;

// The same bound once the thread reads ahead: a disk that is slower than the scan needs more in
// flight. Measured on a cold cache of a slow disk against 8 MiB and no bound at all.
constexpr off_t FILL_WINDOW_MAX = off_t{32} * 1024 * 1024;

// The shortest range that is read in huge-page folios rather than advised. Such a read covers
// whole huge pages, so that a shorter range would read much that a short last part never needs.
constexpr off_t PREFETCH_LARGE_MIN = off_t{1024} * 1024;

// The size of a huge page, which the kernel reads as one folio for a mapping that asks for them.
constexpr off_t HUGE_PAGE = off_t{2} * 1024 * 1024;

// The bounds above, which the tests set smaller, so that short files reach the thread; huge_page
// is then only the step of the thread's reads. Requires huge_page a multiple of the page size.
struct Read_ahead_limits {
    off_t window_max = PREFETCH_WINDOW_MAX;
    off_t fill_window_max = FILL_WINDOW_MAX;
    off_t large_min = PREFETCH_LARGE_MIN;
    off_t huge_page = HUGE_PAGE;
};

// A range [from, to) of a file; empty when from == to.
struct File_range {
    off_t from;
    off_t to;
};

// What the backward scan of [start_pos, end_pos), about to read the block at pos with
// [advised_from, end_pos) asked for already, asks to have read ahead now: a range that ends at
// advised_from, begins no lower than start_pos and reaches at most twice what has been scanned
// (end_pos - pos, bounded by window_max) below pos, empty while half of that is still ahead.
// Requires start_pos <= pos <= end_pos and start_pos <= advised_from <= end_pos.
[[nodiscard]] File_range prefetch_ahead(off_t start_pos, off_t pos, off_t end_pos,
                                        off_t advised_from, off_t window_max = PREFETCH_WINDOW_MAX);

// The read-ahead of one backward scan of [start_pos, end_pos) of a regular file open on fd, which
// must stay open while this lives. Only advice: nothing it does changes what the scan reads, and
// whatever the system refuses is left for the scan's reads to find.
class Scan_read_ahead {
  public:
    Scan_read_ahead(int fd, off_t start_pos, off_t end_pos, const Read_ahead_limits &limits = {});
    // Stops the thread, if one was started, waiting for the read it is in.
    ~Scan_read_ahead();
    Scan_read_ahead(const Scan_read_ahead &) = delete;
    Scan_read_ahead &operator=(const Scan_read_ahead &) = delete;
    Scan_read_ahead(Scan_read_ahead &&) = delete;
    Scan_read_ahead &operator=(Scan_read_ahead &&) = delete;

    // Called before each read of the scan, at the offset pos where it reads, pos going down: the
    // first read (the block at the end) asks for nothing, every later one for what prefetch_ahead
    // gives from what was asked for so far.
    void before_read(off_t pos);

    // Asks for range: each range ends where the one before began.
    void ask(File_range range);

  private:
    struct Filler;
    bool start_filling(File_range range);

    int fd_;
    off_t start_pos_;
    off_t end_pos_;
    Read_ahead_limits limits_;
    off_t advised_from_;             // [advised_from_, end_pos_) has been asked for
    bool scan_started_ = false;      // the first read has been seen
    bool cold_seen_ = false;         // some part asked for was not cached
    bool cannot_fill_ = false;       // the system offers no huge-page reads here
    std::unique_ptr<Filler> filler_; // the thread, once it reads ahead
};
