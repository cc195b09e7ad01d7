// The per-file record that the first output fills and following keeps up to date, and the small
// routines on it: display names, recording an open descriptor, closing one with a report, the
// types that can be followed, and an owner that makes every path say what becomes of a
// descriptor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// The read mode last established for a record's descriptor.
enum class Read_mode : int {
    undetermined = -1, // inherited, as standard input's is
    nonblocking = 0,
    blocking = 1,
};

// What the follow loop last saw of a file's status, which tells whether it changed since; a
// record's, and that of a replaced file still read for it.
struct File_status {
    off_t size; // offset up to which data has been consumed and written
    timespec mtime;
    mode_t mode;
    std::uintmax_t n_unchanged_stats; // polls in a row that found the status unchanged
};

// One record per operand. Invariant (valid_file_spec): fd is -1 exactly when errnum is not 0.
struct File_spec : File_status {
    const char *name; // the operand as given, not copied; "-" is standard input
    dev_t dev;
    ino_t ino;
    bool ignore;   // given up: the follow loop no longer looks at it
    bool remote;   // on a file system where local change notices miss other hosts' writes
    bool vornable; // false while the last open failed and inaccessible files are retried
    int fd;
    int errnum;          // 0 while open; else the last error number, or -1 without one
    Read_mode read_mode; // as last set on fd
    // The regular file has held size bytes; false while a start beyond its end left the read
    // position past it. Only a file that held them and holds fewer now was truncated since, and
    // its data, all written after that, is copied from its start.
    bool held;
    // The descriptor, the file or ignore changed since the follow loop's watches were last
    // brought up to date; the watches look only at records that say so.
    bool watch_stale;
    // The first output failed before the file's part went out: when the same file is taken up
    // again, that part (of owed_units lines or bytes) is written as the first output would have.
    bool part_owed;
    std::uintmax_t owed_units;
};

// Whether the operand is standard input: exactly "-", so that "./-" is an ordinary name.
[[nodiscard]] bool is_stdin_name(const char *name);

// The translated "standard input" for "-", else the name as given; for headers and messages.
[[nodiscard]] const char *pretty_name(const File_spec *f);

// Records an open descriptor with its status and read position: fd, size, mtime, dev, ino,
// mode, held, read_mode, and whether its file system is remote; n_unchanged_stats 0, ignore false,
// watch_stale true. errnum and vornable are left alone.
void record_open_fd(File_spec *f, int fd, off_t size, const struct stat *st, Read_mode read_mode);

// The status shows no change: same mode word, same modification time, and for a regular file
// the size up to which it was copied.
[[nodiscard]] bool status_unchanged(const File_status *s, const struct stat *st);

// Record i's header (name as displayed), when another record's output came last (*last), which
// record i becomes.
void header_for(std::size_t i, const char *name, std::size_t *last);

// Closes fd unless it is -1 or standard input (which the driver closes at the end). A failed
// close is reported ("closing %s (fd=%d)") and changes nothing else; Linux releases the
// descriptor even then.
void close_fd(int fd, const char *filename);

// Regular files, FIFOs, sockets and character devices.
[[nodiscard]] bool is_followable_type(mode_t mode);

// Standard output's file, where it is a regular one: its identity and whether it appends.
struct Output_file {
    bool regular = false; // false too where its status cannot be taken
    bool appends = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Standard output's file as it is now.
[[nodiscard]] Output_file output_file_now();

// Where standard output's next byte lands once `ahead` more bytes have gone out: its offset and
// what its stream holds; -1 where its offset cannot be taken.
[[nodiscard]] off_t output_offset_after(std::size_t ahead);

// Whether the output would land beyond read_pos in the file (dev, ino) once `ahead` more
// bytes have gone out: out is that file, and it appends, or its offset with what its stream
// holds and the ahead bytes lies beyond read_pos. Reading on from read_pos would then meet the
// output's own bytes without end.
[[nodiscard]] bool output_lands_ahead(const Output_file &out, dev_t dev, ino_t ino, off_t read_pos,
                                      std::size_t ahead);

// fd is -1 exactly when errnum is not 0.
[[nodiscard]] bool valid_file_spec(const File_spec *f);

// Owns a descriptor until it is handed to a record (release) or closed (close_reporting). Being
// destroyed while still owning one is a programming error and aborts: a path that forgets the
// descriptor fails loudly instead of leaking it. Closing is explicit, since a failed close must be
// reported and a destructor could only swallow it.
class Fd_owner {
  public:
    explicit Fd_owner(int fd) : fd_(fd) {}
    Fd_owner(Fd_owner &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd_owner &operator=(Fd_owner &&) = delete;
    Fd_owner(const Fd_owner &) = delete;
    Fd_owner &operator=(const Fd_owner &) = delete;
    ~Fd_owner();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who becomes its owner.
    [[nodiscard]] int release();
    // close_fd on the descriptor, if any.
    void close_reporting(const char *filename);

  private:
    int fd_ = -1;
};
