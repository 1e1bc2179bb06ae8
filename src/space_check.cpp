#include "space_check.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "file_system.h"
#include "interrupt_retry.h"

namespace {

// One entry of btrfs's space report, laid out as the kernel writes it; a
// buffer of the header's own type has no room for the entries.
struct SpaceEntry {
    std::uint64_t flags = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;
};
static_assert(sizeof(SpaceEntry) == sizeof(btrfs_ioctl_space_info));
static_assert(offsetof(SpaceEntry, totalBytes) == offsetof(btrfs_ioctl_space_info, total_bytes));

struct SpaceReport {
    std::uint64_t slots = 0;
    std::uint64_t filled = 0;
    // A few entries per profile of data, metadata and system, and the global
    // reserve last: far below this in practice.
    std::array<SpaceEntry, 32> entries{};
};
static_assert(offsetof(SpaceReport, entries) == sizeof(btrfs_ioctl_space_args));

// The global reserve of a btrfs whose data and metadata share block groups:
// there it is counted in the free space, though only the file system's own
// metadata may use it. 0 for any other file system, or where the report
// fails.
std::uint64_t uncountedReserve(int fd, const struct statfs& status) {
    if (static_cast<std::uint32_t>(status.f_type) != BTRFS_SUPER_MAGIC) {
        return 0;
    }
    SpaceReport report{};
    report.slots = report.entries.size();
    if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, &report) != 0) {
        return 0;
    }
    constexpr std::uint64_t shared = BTRFS_BLOCK_GROUP_DATA | BTRFS_BLOCK_GROUP_METADATA;
    bool mixed = false;
    std::uint64_t reserve = 0;
    const auto filled = static_cast<std::size_t>(std::min(report.filled, report.slots));
    for (const SpaceEntry& entry : std::span(report.entries).first(filled)) {
        mixed = mixed || (entry.flags & shared) == shared;
        if ((entry.flags & BTRFS_SPACE_INFO_GLOBAL_RSV) != 0) {
            reserve = entry.totalBytes;
        }
    }
    return mixed ? reserve : 0;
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

bool hasFreeSpace(int fd, const struct statfs& status, const PlannedWrite& write) {
    const auto block =
        static_cast<std::uint64_t>(status.f_frsize > 0 ? status.f_frsize : status.f_bsize);
    if (block == 0) {
        return true;
    }
    // Filled to the last block, a btrfs with shared block groups reports its
    // global reserve and about 0.2 MiB more as free, and a write of one
    // block fails there; the margin stands for the metadata a write reserves.
    constexpr std::uint64_t margin = std::uint64_t{4} << 20;
    const std::uint64_t needed = blockSpan(write.offset, write.length, block) +
                                 blockSpan(write.offset, write.restoreLength, block) + margin;
    const std::uint64_t free = static_cast<std::uint64_t>(status.f_bavail) * block;
    const std::uint64_t reserve = uncountedReserve(fd, status);
    return reserve < free && needed <= free - reserve;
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

std::optional<Error> makeSpaceForWrite(int fd, const struct statfs& status,
                                       const PlannedWrite& write, const std::string& path) {
    if (write.length == 0) {
        return std::nullopt;
    }
    if (!isCopyOnWrite(status)) {
        // Only a hole is reserved, so that a write into it that has no space
        // stops before anything is written. A reservation is a change event
        // of its own, which would send a watcher to read the file before the
        // write; and a write that runs out of space past the end is put back
        // over blocks the file already has.
        // A file whose blocks cover its size has no hole but where blocks
        // of its own metadata or past its end take the hole's place; where
        // the free space holds the write and its restore, a hole there still
        // fills without running out, and the look for holes is left out.
        if (write.allocatedBytes >= write.fileSize && hasFreeSpace(fd, status, write)) {
            return std::nullopt;
        }
        const off_t end = write.offset + static_cast<off_t>(write.length);
        const off_t from = firstHole(fd, write.offset, end, write.fileSize);
        if (from == end) {
            return std::nullopt;
        }
        if (retryOnInterrupt(
                [&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, end - from); }) == 0) {
            return std::nullopt;
        }
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            return fileError("write", path, errno);
        }
        // Reserving is not supported here (EOPNOTSUPP and the like): the
        // free space has to do.
    }
    if (!hasFreeSpace(fd, status, write)) {
        return fileError("write", path, ENOSPC);
    }
    return std::nullopt;
}
