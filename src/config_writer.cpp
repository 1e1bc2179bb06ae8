#include "config_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"

namespace {

// Cuts a regular file that is longer than `length`; special files such as
// /dev/null cannot be cut and need not be. Returns 0 or the errno.
int cutTo(int fd, std::size_t length) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return errno;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) <= length) {
        return 0;
    }
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

// Puts the old bytes back over whatever part of the new ones went in. The old
// blocks are still allocated, so this does not need new space.
void restore(int fd, std::string_view oldContent) {
    if (writeAllAt(fd, oldContent, 0) == 0) {
        cutTo(fd, oldContent.size());
    }
}

}  // namespace

std::optional<Error> writeNewConfig(std::string_view newContent, std::string_view oldContent,
                                    const std::string& configFile) {
    const FileDescriptor config = openFile(configFile, O_RDWR | O_CREAT, 0666);
    if (!config.isOpen()) {
        return fileError("open", configFile, errno);
    }
    int failure = writeAllAt(config.get(), newContent, 0);
    if (failure == 0) {
        failure = cutTo(config.get(), newContent.size());
    }
    if (failure != 0) {
        restore(config.get(), oldContent);
        return fileError("write", configFile, failure);
    }
    return std::nullopt;
}
