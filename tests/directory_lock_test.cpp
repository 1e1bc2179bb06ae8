#include "directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

FileDescriptor openDirectory(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool isLocked(const std::string& directory) {
    const FileDescriptor other = openDirectory(directory);
    if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) {
        return false;
    }
    return errno == EWOULDBLOCK;
}

// Runs queue on the folder, which is locked as it is; a path that leads
// nowhere gives no lock and creates nothing.
TEST(DirectoryLock, IsExclusiveAndOptional) {
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    writeFile(config, "kb_layout = us\n");
    {
        const DirectoryLock lock = lockDirectoryOf(config);
        ASSERT_TRUE(lock.fd.isOpen());
        EXPECT_TRUE(isLocked(dir.path()));
    }
    EXPECT_FALSE(isLocked(dir.path())) << "the lock outlived its descriptor";
    std::filesystem::remove(config);
    EXPECT_FALSE(lockDirectoryOf(config).fd.isOpen());
    EXPECT_FALSE(lockDirectoryOf(dir / "missing/inputs.conf").fd.isOpen());
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Through links, relative and absolute, of the file and of a folder on the
// way, the lock is the one of the folder that holds the file itself, and
// names that file.
TEST(DirectoryLock, IsTakenOnTheFolderOfTheFileThePathLeadsTo) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "dotfiles/desk");
    std::filesystem::create_directories(dir / "config");
    const std::string file = dir / "dotfiles/desk/inputs.conf";
    writeFile(file, "kb_layout = us\n");
    std::filesystem::create_symlink("../dotfiles/desk/inputs.conf", dir / "config/inputs.conf");
    std::filesystem::create_symlink(dir / "dotfiles/desk", dir / "config/desk");
    std::filesystem::create_symlink(dir / "config/inputs.conf", dir / "config/second-link.conf");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    for (const std::string& path : {dir / "config/inputs.conf", dir / "config/desk/inputs.conf",
                                    dir / "config/second-link.conf", file}) {
        const DirectoryLock lock = lockDirectoryOf(path);
        ASSERT_TRUE(lock.fd.isOpen()) << path;
        EXPECT_TRUE(isLocked(dir / "dotfiles/desk")) << path;
        EXPECT_FALSE(isLocked(dir / "config")) << path;
        EXPECT_TRUE(isLockOf(lock, status.st_dev, status.st_ino)) << path;
        EXPECT_FALSE(isLockOf(lock, status.st_dev, status.st_ino + 1)) << path;
    }
    EXPECT_FALSE(isLockOf(DirectoryLock{}, 0, 0));

    // ".." after a linked folder is its target's parent, as for the open.
    const std::string top = dir / "dotfiles/top.conf";
    writeFile(top, "kb_layout = us\n");
    ASSERT_EQ(::stat(top.c_str(), &status), 0);
    const DirectoryLock lock = lockDirectoryOf(dir / "config/desk/../top.conf");
    ASSERT_TRUE(lock.fd.isOpen());
    EXPECT_TRUE(isLocked(dir / "dotfiles"));
    EXPECT_TRUE(isLockOf(lock, status.st_dev, status.st_ino));
}

// Another program that holds the folder's lock holds a run up for about a
// second, and no longer; one that lets go sooner lets the run take it.
TEST(DirectoryLock, WaitsForAnotherHolderAboutASecond) {
    ScratchDir dir;
    const std::string config = dir / "inputs.conf";
    writeFile(config, "kb_layout = us\n");
    FileDescriptor holder = openDirectory(dir.path());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    auto start = Clock::now();
    const DirectoryLock refused = lockDirectoryOf(config);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(refused.fd.isOpen());
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    std::cout << "[ measured ] gave up on a held folder lock after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";

    start = Clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder = FileDescriptor();
    });
    const DirectoryLock taken = lockDirectoryOf(config);
    const auto waitedForRelease = Clock::now() - start;
    release.join();
    EXPECT_TRUE(taken.fd.isOpen());
    EXPECT_GE(waitedForRelease, std::chrono::milliseconds(50));
    EXPECT_LT(waitedForRelease, std::chrono::milliseconds(500));
}

}  // namespace
