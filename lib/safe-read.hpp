// read and pread, repeated when interrupted.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr std::size_t SAFE_READ_ERROR = static_cast<std::size_t>(-1);

// Bytes read, 0 at end of data, or SAFE_READ_ERROR with errno set.
[[nodiscard]] std::size_t safe_read(int fd, void *buf, std::size_t count);

// safe_read at an absolute offset, leaving the descriptor's own offset where it was.
[[nodiscard]] std::size_t safe_pread(int fd, void *buf, std::size_t count, off_t offset);
