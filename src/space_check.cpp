#include "space_check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

// File systems that write every changed block to a new place, so that even
// an overwrite of allocated bytes can run out of space.
bool isCopyOnWrite(const struct statfs& status) {
    constexpr std::uint32_t btrfsMagic = 0x9123683E;
    constexpr std::uint32_t zfsMagic = 0x2FC12FC1;
    constexpr std::uint32_t bcachefsMagic = 0xCA451A4E;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == btrfsMagic || type == zfsMagic || type == bcachefsMagic;
}

// The bytes of the whole blocks that [offset, offset + length) touches.
std::uint64_t blockSpan(off_t offset, std::size_t length, std::uint64_t block) {
    if (length == 0) {
        return 0;
    }
    const auto first = static_cast<std::uint64_t>(offset) / block;
    const auto last = (static_cast<std::uint64_t>(offset) + length - 1) / block;
    return (last - first + 1) * block;
}

bool hasFreeSpace(const struct statfs& status, const PlannedWrite& write) {
    const auto block =
        static_cast<std::uint64_t>(status.f_frsize > 0 ? status.f_frsize : status.f_bsize);
    if (block == 0) {
        return true;
    }
    // A full btrfs that shares its blocks between data and metadata still
    // reports some free space that no write can have (1.6 MiB of 32 MiB in
    // a test); the margin keeps the count from trusting that.
    constexpr std::uint64_t margin = std::uint64_t{4} << 20;
    const std::uint64_t needed = blockSpan(write.offset, write.length, block) +
                                 blockSpan(write.offset, write.restoreLength, block) + margin;
    return needed <= static_cast<std::uint64_t>(status.f_bavail) * block;
}

// The first hole of a sparse file within [offset, end), or `end` when the
// bytes there that lie before `oldSize` are all allocated.
off_t firstHole(int fd, off_t offset, off_t end, off_t oldSize) {
    if (offset < oldSize) {
        // Where holes cannot be told, the system reports none before the end.
        const off_t hole = ::lseek(fd, offset, SEEK_HOLE);
        if (hole >= 0 && hole < std::min(end, oldSize)) {
            return hole;
        }
    }
    return end;
}

}  // namespace

std::optional<Error> makeSpaceForWrite(int fd, const PlannedWrite& write, const std::string& path) {
    struct statfs status {};
    if (write.length == 0 || ::fstatfs(fd, &status) != 0) {
        return std::nullopt;
    }
    if (!isCopyOnWrite(status)) {
        // Only a hole is reserved, so that a write into it that has no space
        // stops before anything is written. A reservation is a change event
        // of its own, which would send a watcher to read the file before the
        // write; and a write that runs out of space past the end is put back
        // over blocks the file already has.
        const off_t end = write.offset + static_cast<off_t>(write.length);
        const off_t from = firstHole(fd, write.offset, end, write.fileSize);
        if (from == end) {
            return std::nullopt;
        }
        int result = 0;
        do {
            result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, end - from);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            return std::nullopt;
        }
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            return fileError("write", path, errno);
        }
        // Reserving is not supported here (EOPNOTSUPP and the like): the
        // free space has to do.
    }
    if (!hasFreeSpace(status, write)) {
        return fileError("write", path, ENOSPC);
    }
    return std::nullopt;
}
