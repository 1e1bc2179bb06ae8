#include "config_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_io.h"
#include "signal_block.h"
#include "space_check.h"

namespace {

int cutTo(int fd, std::size_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// Puts back the old bytes over the `written` bytes that went in at `first`,
// and cuts a file that grew past its old size back to it. Only those bytes
// are written: on a full disk, writing more could need space the failed
// write did not have. Returns 0 or the errno.
int restore(int fd, std::string_view oldContent, std::size_t first, std::size_t written,
            off_t oldSize) {
    const std::size_t end = first + written;
    if (first < oldContent.size()) {
        const std::size_t oldEnd = std::min(end, oldContent.size());
        std::size_t restored = 0;
        if (const int failure = writeAllAt(fd, oldContent.substr(first, oldEnd - first),
                                           static_cast<off_t>(first), restored);
            failure != 0) {
            return failure;
        }
    }
    if (oldSize >= 0 && end > static_cast<std::size_t>(oldSize)) {
        return cutTo(fd, static_cast<std::size_t>(oldSize));
    }
    return 0;
}

// The part of `newContent` that differs from `oldContent`, the bytes the file
// holds now: [first, end). Empty when nothing differs.
struct ChangedRange {
    std::size_t first = 0;
    std::size_t end = 0;
};

ChangedRange changedRange(std::string_view newContent, std::string_view oldContent) {
    // memcmp over blocks first: the configuration can be tens of megabytes.
    constexpr std::size_t block = 4096;
    const std::size_t common = std::min(newContent.size(), oldContent.size());
    std::size_t first = 0;
    while (first + block <= common &&
           std::memcmp(newContent.data() + first, oldContent.data() + first, block) == 0) {
        first += block;
    }
    while (first < common && newContent[first] == oldContent[first]) {
        ++first;
    }
    std::size_t end = newContent.size();
    // Past a change of length every byte moves, so only equal lengths share
    // an end that need not be written.
    if (newContent.size() == oldContent.size()) {
        while (end >= first + block && std::memcmp(newContent.data() + end - block,
                                                   oldContent.data() + end - block, block) == 0) {
            end -= block;
        }
        while (end > first && newContent[end - 1] == oldContent[end - 1]) {
            --end;
        }
    }
    return {first, std::max(first, end)};
}

// Why a file of this type cannot be the configuration, or null when it can.
const char* unusableType(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "is a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    if (S_ISBLK(mode)) {
        return "is a block device";
    }
    return nullptr;
}

}  // namespace

Result<ConfigFile> openConfigFile(const std::string& configFile) {
    Result<ConfigFile> config;
    // Without O_NONBLOCK, opening a FIFO for reading alone would wait for a
    // writer; the type is checked before anything waits on the file.
    config.value.fd = openFile(configFile, O_RDWR | O_NONBLOCK);
    if (!config.value.fd.isOpen()) {
        // A directory, a file without write permission or one on a read-only
        // file system is still read, and fails as a run that reads first
        // would.
        config.value.writeErrno = errno;
        config.value.fd = openFile(configFile, O_RDONLY | O_NONBLOCK);
    }
    if (!config.value.fd.isOpen()) {
        const int openErrno = errno;
        struct stat status {};
        // A socket cannot be opened at all; say what it is.
        if (openErrno == ENXIO && ::stat(configFile.c_str(), &status) == 0 &&
            unusableType(status.st_mode) != nullptr) {
            return {{}, Error{"open " + configFile + ": " + unusableType(status.st_mode)}};
        }
        return {{}, fileError("open", configFile, openErrno)};
    }
    const int fd = config.value.fd.get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {{}, fileError("open", configFile, errno)};
    }
    if (const char* reason = unusableType(status.st_mode); reason != nullptr) {
        return {{}, Error{"open " + configFile + ": " + reason}};
    }
    // A character device reads and writes as usual again.
    if (!S_ISREG(status.st_mode) && ::fcntl(fd, F_SETFL, 0) != 0) {
        return {{}, fileError("open", configFile, errno)};
    }
    return config;
}

Result<ConfigState> readConfigState(int fd, const std::string& configFile) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {{}, fileError("read", configFile, errno)};
    }
    return {{S_ISREG(status.st_mode), status.st_size, status.st_mtim, status.st_ctim}, {}};
}

bool isUnchanged(const ConfigState& read, const ConfigState& now) {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return !read.regular || (now.regular && read.size == now.size &&
                             same(read.modified, now.modified) && same(read.changed, now.changed));
}

std::optional<Error> writeNewConfig(ConfigFile& config, std::string newContent,
                                    std::string_view oldContent, const ConfigState& read,
                                    const std::string& configFile) {
    if (config.writeErrno != 0) {
        return fileError("open", configFile, config.writeErrno);
    }
    const int fd = config.fd.get();
    const off_t oldSize = read.regular ? read.size : -1;
    const std::size_t length = newContent.size();
    const bool shrinks = oldSize > static_cast<off_t>(length);
    if (shrinks) {
        newContent.append(static_cast<std::size_t>(oldSize) - length, '\n');
    }
    // Bytes already in place are not written again: the less one write
    // spans, the less a run killed during it can leave half done. Where
    // nothing differs, or the file is not the one that was read, all of it
    // is written, so that the file is still rewritten.
    ChangedRange range{0, newContent.size()};
    if (oldSize == static_cast<off_t>(oldContent.size())) {
        range = changedRange(newContent, oldContent);
        if (range.first == range.end) {
            range = {0, newContent.size()};
        }
    }
    const std::string_view changed =
        std::string_view(newContent).substr(range.first, range.end - range.first);
    const auto offset = static_cast<off_t>(range.first);

    const SignalBlock signalsWait;
    if (read.regular) {
        const std::size_t restoreLength = range.first < oldContent.size()
                                              ? std::min(range.end, oldContent.size()) - range.first
                                              : 0;
        if (const int failure =
                makeSpaceForWrite(fd, offset, changed.size(), restoreLength, oldSize);
            failure != 0) {
            return fileError("write", configFile, failure);
        }
    }
    std::size_t written = 0;
    int failure = writeAllAt(fd, changed, offset, written);
    if (failure == 0 && shrinks) {
        failure = cutTo(fd, length);
    }
    if (failure != 0) {
        if (const int restoreFailure = restore(fd, oldContent, range.first, written, oldSize);
            restoreFailure != 0) {
            return Error{
                "write " + configFile + ": " + systemReason(failure) +
                "; the old content could not be put back: " + systemReason(restoreFailure)};
        }
        return fileError("write", configFile, failure);
    }
    if (const int closeFailure = config.fd.close(); closeFailure != 0) {
        return fileError("write", configFile, closeFailure);
    }
    return std::nullopt;
}
