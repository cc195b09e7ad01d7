// Which file systems count as remote: by their type word, and for an open descriptor.
#include <unistd.h>

#include <linux/magic.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "lib/remote-fs.hpp"

namespace {

// Checks the remote or local decision from a bare type word, from an open descriptor and from a
// path. The type table fixes the answer for known file systems; the other two tests show that a
// failed look-up, on a closed descriptor or a missing path, gives true.
TEST(RemoteFs, RemoteFileSystemTypes) {
    struct Row {
        const char *what;
        long type;
        bool remote;
    } rows[] = {
        {"NFS", NFS_SUPER_MAGIC, true},
        {"SMB", SMB_SUPER_MAGIC, true},
        {"CIFS", static_cast<long>(CIFS_SUPER_MAGIC), true},
        {"SMB2", static_cast<long>(SMB2_SUPER_MAGIC), true},
        {"FUSE", FUSE_SUPER_MAGIC, true},
        {"9p", V9FS_MAGIC, true},
        {"Ceph", CEPH_SUPER_MAGIC, true},
        {"AFS", AFS_SUPER_MAGIC, true},
        {"GFS2", 0x01161970, true},
        {"Lustre", 0x0BD00BD0, true},
        {"ext4", EXT4_SUPER_MAGIC, false},
        {"tmpfs", TMPFS_MAGIC, false},
        {"btrfs", BTRFS_SUPER_MAGIC, false},
        {"XFS", XFS_SUPER_MAGIC, false},
        {"overlay", OVERLAYFS_SUPER_MAGIC, false},
        {"proc", PROC_SUPER_MAGIC, false},
        {"pipefs", PIPEFS_MAGIC, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // CIFS and SMB2 have the top bit of their 32-bit word set, so they are positive in a
        // 64-bit long but negative once sign-extended; both forms have to match.
        EXPECT_EQ(is_remote_fs_type(r.type), r.remote);
    }
    // A type word sign-extended from 32 bits is the same type.
    EXPECT_TRUE(is_remote_fs_type(static_cast<std::int32_t>(CIFS_SUPER_MAGIC)));
}

TEST(RemoteFs, FileSystemThatCannotBeToldCountsAsRemote) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(on_remote_file_system(fds[0]));
    close(fds[0]);
    close(fds[1]);
    // Nothing may open a descriptor between the close and this call, or the number could be valid
    // again.
    EXPECT_TRUE(on_remote_file_system(fds[0]));
}

TEST(RemoteFs, ThePathOfALocalDirectoryIsLocal) {
    EXPECT_FALSE(path_on_remote_file_system("/proc"));
    EXPECT_TRUE(path_on_remote_file_system("/nonexistent/directory/of/no/file/system"));
}

} // namespace
