// Letting a pipe that is read in bulk hold more than the usual 64 KiB.
#pragma once

// The capacity asked. With 64 KiB the writer blocks and has to be woken for every 64 KiB, and
// waking it cost the reader more than the copy of the data; with room for a few of its writes
// the two run side by side (a copy from a pipe took 0.38 of the time). Measured against 128 KiB
// and 1 MiB: 128 KiB took as little processor time but the pipeline longer, 1 MiB more
// processor time, spent waiting for the writer's copies instead of sleeping.
constexpr int WIDE_PIPE_SIZE = 256 * 1024;

// Lets fd hold WIDE_PIPE_SIZE bytes unless it already holds more. Where the system refuses (not
// a pipe, or over the user's limit) it stays as it is.
void widen_pipe(int fd);
