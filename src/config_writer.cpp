#include "config_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_io.h"

namespace {

// The size of a regular file, or -1 for a special file such as /dev/null,
// which cannot be cut and need not be. Returns 0 or the errno.
int regularSize(int fd, off_t& size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return errno;
    }
    size = S_ISREG(status.st_mode) ? status.st_size : -1;
    return 0;
}

int cutTo(int fd, std::size_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// Puts the old bytes back over whatever part of the new ones went in. The old
// blocks are still allocated, so this does not need new space.
void restore(int fd, std::string_view oldContent) {
    off_t size = -1;
    if (writeAllAt(fd, oldContent, 0) == 0 && regularSize(fd, size) == 0 &&
        size > static_cast<off_t>(oldContent.size())) {
        cutTo(fd, oldContent.size());
    }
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

}  // namespace

Result<ConfigFile> openConfigFile(const std::string& configFile) {
    Result<ConfigFile> config;
    config.value.fd = openFile(configFile, O_RDWR);
    if (config.value.fd.isOpen()) {
        return config;
    }
    // A directory, a file without write permission or one on a read-only
    // file system is still read, and fails as a run that reads first would.
    config.value.writeErrno = errno;
    config.value.fd = openFile(configFile, O_RDONLY);
    if (!config.value.fd.isOpen()) {
        return {{}, fileError("open", configFile, errno)};
    }
    return config;
}

std::optional<Error> writeNewConfig(const ConfigFile& config, std::string newContent,
                                    std::string_view oldContent, const std::string& configFile) {
    if (config.writeErrno != 0) {
        return fileError("open", configFile, config.writeErrno);
    }
    const int fd = config.fd.get();
    off_t oldSize = -1;
    if (const int failure = regularSize(fd, oldSize); failure != 0) {
        return fileError("write", configFile, failure);
    }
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
    int failure = writeAllAt(fd, changed, static_cast<off_t>(range.first));
    if (failure == 0 && shrinks) {
        failure = cutTo(fd, length);
    }
    if (failure != 0) {
        restore(fd, oldContent);
        return fileError("write", configFile, failure);
    }
    return std::nullopt;
}
