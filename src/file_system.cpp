/*
 * Classifies a file system by the type number in a statfs result already taken; no system call is
 * made here.
 */
#include "file_system.h"

#include <linux/magic.h>

#include <cstdint>

namespace {

// These two have no name in the kernel's headers.
constexpr std::uint32_t zfsMagic = 0x2FC12FC1;
constexpr std::uint32_t bcachefsMagic = 0xCA451A4E;

// The width and sign of f_type vary by platform; in a signed 32-bit field 0xCA451A4E would be
// negative.
std::uint32_t typeOf(const struct statfs& status) {
    return static_cast<std::uint32_t>(status.f_type);
}

}  // namespace

bool isCopyOnWrite(const struct statfs& status) {
    const std::uint32_t type = typeOf(status);
    return type == BTRFS_SUPER_MAGIC || type == zfsMagic || type == bcachefsMagic;
}

bool isNetworkFileSystem(const struct statfs& status) {
    const std::uint32_t type = typeOf(status);
    return type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == CIFS_SUPER_MAGIC ||
           type == SMB2_SUPER_MAGIC || type == FUSE_SUPER_MAGIC;
}
