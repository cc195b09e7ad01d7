// Which file systems can change without local notices (network, cluster and FUSE file
// systems): files on them are found changed by polling alone.
#pragma once

// By the type word that statfs reports.
[[nodiscard]] bool is_remote_fs_type(long f_type);

// Whether the open file lies on such a file system; also true when its file system cannot be
// told, so that the file is polled as before.
[[nodiscard]] bool on_remote_file_system(int fd);

// The same for the file system that holds path.
[[nodiscard]] bool path_on_remote_file_system(const char *path);
