#include "config_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int failure = writeAllAt(fd, newContent, 0);
    if (failure == 0 && shrinks) {
        failure = cutTo(fd, length);
    }
    if (failure != 0) {
        restore(fd, oldContent);
        return fileError("write", configFile, failure);
    }
    return std::nullopt;
}
