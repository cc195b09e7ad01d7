// The file system types whose files other hosts (or a user-space server) change.
#include "lib/remote-fs.hpp"

#include <sys/statfs.h>

#include <linux/magic.h>

#include <cstdint>

namespace {

// Types not in <linux/magic.h>.
constexpr std::uint32_t GFS2_MAGIC = 0x01161970;
constexpr std::uint32_t GPFS_SUPER_MAGIC = 0x47504653;
constexpr std::uint32_t LUSTRE_SUPER_MAGIC = 0x0BD00BD0;
constexpr std::uint32_t PANFS_SUPER_MAGIC = 0xAAD7AAEA;
constexpr std::uint32_t ORANGEFS_SUPER_MAGIC = 0x20030528;

} // namespace

// A type not listed here counts as local, so a new remote file system has to be added to the list.
bool is_remote_fs_type(long f_type) {
    // Compares only the low 32 bits: a word with its top bit set, such as 0xAAD7AAEA, may arrive
    // sign-extended in a long and must still match its case.
    switch (static_cast<std::uint32_t>(f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case GFS2_MAGIC:
    case GPFS_SUPER_MAGIC:
    case LUSTRE_SUPER_MAGIC:
    case PANFS_SUPER_MAGIC:
    case ORANGEFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool on_remote_file_system(int fd) {
    struct statfs fs;
    // The order matters: fs is filled in only when fstatfs succeeds, so its type is read only
    // after that test.
    return fstatfs(fd, &fs) != 0 || is_remote_fs_type(fs.f_type);
}

bool path_on_remote_file_system(const char *path) {
    struct statfs fs;
    // A path that cannot be looked up, such as a missing one, also gives true.
    return statfs(path, &fs) != 0 || is_remote_fs_type(fs.f_type);
}
