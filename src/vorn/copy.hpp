// The copy of the rest of a descriptor to standard output, and the block sizes of every read
// path. Bulk copies are moved by the kernel where it can, and written on the output file's block
// boundaries where it cannot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The block of the backward scan's first read and of one read in the blocking follow loop.
constexpr std::size_t BUFSIZE = 1024;

// The block of the bulk paths: the copies where the kernel cannot move the data itself, the skips,
// the stream reads and the backward scan once it grows. Measured on page-cached files: larger
// blocks gained nothing, smaller ones cost system calls.
constexpr std::size_t COPY_BUFSIZE = std::size_t{128} * 1024;

// The block of the writes that go to an output file around stdio, and the boundary on which they
// and the kernel's copies start. The page cache takes folios as large as a write that starts on
// such a boundary. Measured on page-cached files against 64 KiB to 1 MiB: writes of 512 KiB and
// 1 MiB cost up to three times as much on a virtual machine (filling the larger folios was what
// took the time), smaller ones cost more calls and more folios.
constexpr std::size_t ALIGNED_BUFSIZE = std::size_t{256} * 1024;

// The unit in which the kernel keeps file data.
constexpr off_t FILE_PAGE = 4096;

// dump_remainder's special counts: copy to the end of the data, or the data of one read.
constexpr std::uintmax_t DUMP_TO_END = UINTMAX_MAX;
constexpr std::uintmax_t DUMP_ONE_READ = UINTMAX_MAX - 1;

// Bytes of a copy that were read from its descriptor already, just before the descriptor's
// offset, so that the copy need not read them again.
struct Read_already {
    const char *bytes = nullptr;
    std::size_t n = 0;
};

// Copies from fd's current offset to standard output, in order after what was written before: at
// most n_bytes, to the end of the data (DUMP_TO_END), or one read of at most BUFSIZE
// (DUMP_ONE_READ); returns the bytes copied, with fd's offset just after them. Stops quietly
// where a non-blocking fd has nothing more now; any other read error ends the run. A copy of
// n_bytes of which the first ones were read already (at most n_bytes of them) writes those and
// reads only the rest.
[[nodiscard]] std::uintmax_t dump_remainder(const char *pretty_filename, int fd,
                                            std::uintmax_t n_bytes, Read_already already = {});

// dump_remainder(DUMP_TO_END) for the first output, which must deliver the whole input: where a
// read would block (standard input left non-blocking by the caller), it waits for more.
[[nodiscard]] std::uintmax_t copy_to_end(const char *pretty_filename, int fd);

// copy_to_end limited to n_bytes (which is never one of the special counts).
[[nodiscard]] std::uintmax_t copy_bytes(const char *pretty_filename, int fd,
                                        std::uintmax_t n_bytes);

// How the long part of a copy goes out: through stdio, by the kernel's own copy, through a pipe
// of the program's own (the data is copied once, and each write of it ends on an ALIGNED_BUFSIZE
// boundary of the output), or, where that pipe cannot serve, by reads and writes straight to
// descriptor 1 that end on those boundaries.
enum class Bulk { undecided, stdio, kernel, spliced, aligned_writes };

// The choice for the long part of a copy, and the lead of a kernel copy: the bytes to copy first
// through stdio, so that the output's offset reaches an ALIGNED_BUFSIZE boundary (or, for an
// output without an offset, the input's reaches a page boundary) before the kernel begins. The
// other bulks bring the output to its boundary with their first write.
struct Bulk_plan {
    Bulk how;
    std::size_t lead;
};

// The plan for a copy from in_offset to out_offset: through stdio for an input without an offset,
// by the kernel where the two offsets lie at the same place within a page or the output has none,
// spliced otherwise. Either offset is -1 where its descriptor has none (an output that
// is not a regular file counts as having none).
[[nodiscard]] Bulk_plan plan_bulk(off_t in_offset, off_t out_offset);

// The bytes from offset to the next multiple of block (0 on one). Requires offset >= 0 and block
// a power of two.
[[nodiscard]] std::size_t to_boundary(off_t offset, std::size_t block);

// The bytes from offset to the next multiple of block after it (block on one): the length of a
// write that starts at offset and ends on a boundary. The same requirements.
[[nodiscard]] std::size_t block_to_boundary(off_t offset, std::size_t block);
