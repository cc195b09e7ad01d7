// What the stages of vorn share: the run settings, the per-file record and the routines that
// one stage calls in another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// Every read buffer is this big.
constexpr std::size_t BUFSIZE = 1024;

// dump_remainder's special counts: copy to the end of the data, or the data of one read.
constexpr std::uintmax_t DUMP_TO_END = UINTMAX_MAX;
constexpr std::uintmax_t DUMP_ONE_READ = UINTMAX_MAX - 1;

enum Follow_mode {
    Follow_name = 1,
    Follow_descriptor = 2,
};

enum header_mode {
    multiple_files,
    always,
    never,
};

// Process-wide settings: written during start-up, read by printing and following. Only
// have_read_stdin is written later (by vorn_file).
struct Run_settings {
    bool reopen_inaccessible_files = false;
    bool count_lines = true;
    Follow_mode follow_mode = Follow_descriptor;
    bool forever = false;
    bool from_start = false;
    bool print_headers = false;
    std::uintmax_t max_n_unchanged_stats_between_opens = 5;
    pid_t pid = 0;
    bool have_read_stdin = false;
    bool presume_input_pipe = false;
};

extern Run_settings settings;

// One record per operand. Invariant (valid_file_spec): fd is -1 exactly when errnum is not 0.
struct File_spec {
    const char *name;  // the operand as given, not copied; "-" is standard input
    off_t size;        // offset up to which data has been consumed and written
    timespec mtime;
    dev_t dev;
    ino_t ino;
    mode_t mode;
    bool ignore;       // given up: the follow loop no longer looks at it
    bool remote;
    bool vornable;     // false while the last open failed and inaccessible files are retried
    int fd;
    int errnum;        // 0 while open; else the last error number, or -1 without one
    int blocking;      // 1 blocking, 0 non-blocking, -1 not yet established
    std::uintmax_t n_unchanged_stats;
};

// Help text or hint line, then exit(status).
[[noreturn]] void usage(int status);

// Command line (options.cpp).
[[nodiscard]] bool parse_obsolete_option(int argc, char *const *argv, std::uintmax_t *n_units);
void parse_options(int argc, char **argv, std::uintmax_t *n_units, header_mode *header_mode,
                   double *sleep_interval);

// Per-file processing and the shared output routines (output.cpp).
[[nodiscard]] bool vorn_file(File_spec *f, std::uintmax_t n_units);
[[nodiscard]] bool vorn(const char *pretty_filename, int fd, std::uintmax_t n_units,
                        std::uintmax_t *read_pos);
const char *pretty_name(const File_spec *f);
void write_header(const char *pretty_filename);
void xwrite_stdout(const char *buffer, std::size_t n_bytes);
void record_open_fd(File_spec *f, int fd, off_t size, const struct stat *st, int blocking);
void close_fd(int fd, const char *filename);
bool is_followable_type(mode_t mode);

// Seekable files (seekable.cpp).
[[nodiscard]] bool vorn_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              std::uintmax_t *read_pos);
[[nodiscard]] bool vorn_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);
[[nodiscard]] bool file_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              off_t start_pos, off_t end_pos, std::uintmax_t *read_pos);
std::uintmax_t dump_remainder(const char *pretty_filename, int fd, std::uintmax_t n_bytes);
off_t xlseek(int fd, off_t offset, int whence, const char *filename);

// Streams (stream.cpp).
[[nodiscard]] bool pipe_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              std::uintmax_t *read_pos);
[[nodiscard]] bool pipe_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);

// Starting line or byte (start.cpp): 0 skip complete, -1 input ended first, 1 read failed.
[[nodiscard]] int start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                              std::uintmax_t *read_pos);
[[nodiscard]] int start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                              std::uintmax_t *read_pos);

// Following (follow.cpp).
[[nodiscard]] std::size_t ignore_fifo_and_pipe(File_spec *f, std::size_t n_files);
void vorn_forever(File_spec *f, std::size_t n_files, double sleep_interval);
[[nodiscard]] bool any_live_files(const File_spec *f, std::size_t n_files);
[[nodiscard]] bool valid_file_spec(const File_spec *f);
void recheck(File_spec *f, bool blocking);
