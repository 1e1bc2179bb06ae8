#include "directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "file_io.h"
#include "lexical_path.h"

namespace {

// The folder that holds the file `path` leads to, opened, and that file's
// state. Opening the folder part of the path resolves every link on the way
// as the open of the whole path does, so only a last part that is itself a
// link (or that names no entry of its own: "", ".", "..") leads to another
// folder, which `realpath` finds.
Result<FileDescriptor> openFolderOf(const std::string& path, struct stat& file) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(path).substr(nameStart);
    if (!name.empty() && name != "." && name != "..") {
        Result<FileDescriptor> folder = openFile(
            slash == std::string::npos ? "." : path.substr(0, nameStart), O_RDONLY | O_DIRECTORY);
        if (folder.error) {
            return folder;
        }
        if (::fstatat(folder.value.get(), path.c_str() + nameStart, &file, AT_SYMLINK_NOFOLLOW) !=
            0) {
            return {{}, fileError("stat", path, errno)};
        }
        if (!S_ISLNK(file.st_mode)) {
            return folder;
        }
    }
    // From the heap: a buffer of PATH_MAX on the stack would take a page of
    // its own in every run.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (resolved == nullptr || ::stat(resolved.get(), &file) != 0) {
        return {{}, fileError("stat", path, errno)};
    }
    return openFile(directoryPart(resolved.get()), O_RDONLY | O_DIRECTORY);
}

}  // namespace

DirectoryLock lockDirectoryOf(const std::string& path) {
    DirectoryLock lock;
    struct stat file {};
    Result<FileDescriptor> directory = openFolderOf(path, file);
    // A run holds the lock for well under a millisecond when nothing holds
    // it up; one held for longer is most likely another program's, or a
    // stopped run's, and the lock only puts runs in order, so the run goes
    // on without it.
    if (directory.error ||
        lockWithin(directory.value.get(), std::chrono::seconds(1)) != LockOutcome::locked) {
        return lock;
    }
    lock.fd = std::move(directory.value);
    lock.device = file.st_dev;
    lock.inode = file.st_ino;
    return lock;
}

bool isLockOf(const DirectoryLock& lock, dev_t device, ino_t inode) {
    return lock.fd.isOpen() && lock.device == device && lock.inode == inode;
}
