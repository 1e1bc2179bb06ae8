// Full disks: tmpfs, ext4 and btrfs images filled to the last block, where
// the run must fail before it writes, and must still write where there is
// room.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A full disk on three kinds of file system: tmpfs and ext4, which reserve
// space ahead, and btrfs, which writes every change to fresh space. The
// config has a hole before its target line (a restore of the whole old file
// would need space for it) and ends on a block boundary, so that the longer
// name needs a new block. The run must fail before it writes anything.
TEST(ProgramFault, AFullDiskFailsTheWriteBeforeItStarts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting test file systems needs root";
    }
    struct FileSystem {
        std::string type;
        std::string makeImage;  // empty for a memory file system; "@" is the image
    };
    const std::vector<FileSystem> fileSystems = {
        {"tmpfs", ""},
        {"ext4", "mkfs.ext4 -q -F -b 4096 @"},
        {"btrfs", "mkfs.btrfs -q -f --mixed @"},
    };
    constexpr std::size_t block = 4096;
    const std::string tail = "kb_layout = us # main\n";
    std::vector<std::string> skipped;
    for (const FileSystem& fs : fileSystems) {
        ScratchDir dir;
        writeFile(dir / "kb_layouts.txt", "us\nlonger-name\n");
        const std::string image = dir / "image";
        std::string source = fs.type;
        std::string options = "size=1m";
        if (!fs.makeImage.empty()) {
            writeFile(image, "");
            ASSERT_EQ(::truncate(image.c_str(), off_t{32} << 20), 0);
            const std::string make = withPath(fs.makeImage, image) + " >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) {
                skipped.push_back(fs.type + ": its mkfs is not installed or failed");
                continue;
            }
            source = image;
            options = "loop";
        }
        const TestMount mount(fs.type, source, dir / "disk", options);
        if (!mount.mounted()) {
            skipped.push_back(fs.type + ": " + mount.reason());
            continue;
        }
        // A first line, two blocks of hole in a line of NUL bytes, and the
        // target line with a padding line up to the end of the fourth block.
        const std::string config = dir / "disk/inputs.conf";
        std::string ending = tail + "# " + std::string(block - tail.size() - 3, 'p') + "\n";
        {
            const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "# head\n", 7, 0), 7);
            ASSERT_EQ(::pwrite(fd, "\n", 1, 3 * block - 1), 1);
            ASSERT_EQ(::pwrite(fd, ending.data(), ending.size(), 3 * block),
                      static_cast<ssize_t>(ending.size()));
            ::fsync(fd);
            ::close(fd);
        }
        const std::string before = readFile(config);
        ASSERT_EQ(before.size(), 4 * block);
        fillUp(dir / "disk");

        const ProgramRun run = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        EXPECT_EQ(run.exitStatus, 1) << fs.type;
        EXPECT_EQ(run.out, cycleError + "write " + config + ": no space left on device\n")
            << fs.type;
        EXPECT_TRUE(readFile(config) == before) << fs.type << ": the file changed";

        // A longer first name moves every byte of a 256 KiB config, with
        // 128 KiB free: enough to overwrite in place, too little where every
        // overwrite takes fresh space, and a write that stops part way there
        // could not be undone.
        std::filesystem::remove(config);
        std::filesystem::remove(dir / "disk/filler");
        std::string large = tail;
        while (large.size() < 256 * 1024) {
            large += "setting = " + std::to_string(large.size()) + "\n";
        }
        writeFile(config, large);
        writeFile(dir / "disk/spare", std::string(128 * 1024, 's'));
        ::sync();
        fillUp(dir / "disk");
        std::filesystem::remove(dir / "disk/spare");
        ::sync();
        const ProgramRun moved = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        if (fs.type == "btrfs") {
            EXPECT_EQ(moved.exitStatus, 1) << fs.type;
            EXPECT_EQ(moved.out, cycleError + "write " + config + ": no space left on device\n")
                << fs.type;
            EXPECT_TRUE(readFile(config) == large) << fs.type << ": the large file changed";
        } else {
            EXPECT_EQ(moved.exitStatus, 0) << fs.type << ": " << moved.out;
            EXPECT_TRUE(readFile(config) == withName(large, "= us #", "= longer-name #"))
                << fs.type << ": the large file is not the new content";
        }
    }
    for (const std::string& reason : skipped) {
        std::cout << "[ skipped  ] " << reason << "\n";
    }
    if (skipped.size() == fileSystems.size()) {
        GTEST_SKIP() << "no test file system could be made: " << skipped.front();
    }
}

// The free space that statfs reports under `directory`, in bytes.
std::uint64_t freeBytes(const std::string& directory) {
    struct statfs status {};
    if (::statfs(directory.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_bsize);
}

// A btrfs whose data and metadata share block groups, filled to the last
// block, reports its global reserve and a little more as free; the reserve
// grows with the data written (to 7 MiB on 8 GiB filled by writing). The
// run must fail before the write there, on a small disk and a large one, and
// must still write where there is room. The checksums of 32 bytes grow the
// reserve eight times faster per byte written than the default's 4, so a
// second of writing stands for a disk full of data.
TEST(ProgramFault, AFullCopyOnWriteDiskFailsTheWriteOnEverySize) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting test file systems needs root";
    }
    if (std::system("command -v mkfs.btrfs >/dev/null && command -v losetup >/dev/null") != 0) {
        GTEST_SKIP() << "mkfs.btrfs or losetup is not installed";
    }
    {
        // The images are sparse, but the data written into them is real.
        const ScratchDir probe;
        if (freeBytes(probe.path()) < (std::uint64_t{3} << 30)) {
            GTEST_SKIP() << "the images need 3 GiB free where the scratch folders are";
        }
    }
    struct Disk {
        std::string name;
        off_t gibibytes;
        std::size_t writtenMebibytes;   // real data, before the rest is filled
        std::size_t leftFreeMebibytes;  // 0: filled to the last block
    };
    const std::vector<Disk> disks = {
        {"1 GiB, full", 1, 850, 0},
        {"8 GiB, full", 8, 1024, 0},
        {"16 GiB with 1 GiB free", 16, 0, 1024},
    };
    // A longer name moves every byte after it: a write of 3 MiB, more than
    // the 2 MiB that btrfs takes at a time. Once the disk is full, a spare
    // file of 2.7 MiB is removed: its space takes the first part of such a
    // write, and the rest fails, as does a restore over fresh space.
    std::string text = "input {\n    kb_layout = us # main\n";
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        text += "    setting_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    text += "}\n";
    for (const Disk& disk : disks) {
        ScratchDir dir;
        const std::string image = dir / "image";
        writeFile(image, "");
        ASSERT_EQ(::truncate(image.c_str(), disk.gibibytes << 30), 0);
        const std::string make =
            "mkfs.btrfs -q -f --mixed --csum sha256 " + image + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "mkfs.btrfs cannot make a mixed image with sha256 checksums here";
        }
        const TestMount mount("btrfs", image, dir / "disk", "loop");
        if (!mount.mounted()) {
            GTEST_SKIP() << mount.reason();
        }
        const std::string config = dir / "disk/inputs.conf";
        writeFile(config, text);
        writeFile(dir / "kb_layouts.txt", "us\nlonger-name\n");
        {
            const int fd =
                ::open((dir / "disk/data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            const std::string chunk(std::size_t{1} << 20, 'd');
            for (std::size_t i = 0; i < disk.writtenMebibytes; ++i) {
                ASSERT_EQ(::write(fd, chunk.data(), chunk.size()),
                          static_cast<ssize_t>(chunk.size()));
            }
            ::close(fd);
        }
        writeFile(dir / "disk/spare", std::string(2800 * 1024, 's'));
        ::sync();
        // Most of the space goes at once; on a full disk, what is left is
        // written, so that nothing the file system could give out remains.
        const bool full = disk.leftFreeMebibytes == 0;
        const std::uint64_t keep = std::uint64_t{full ? 300 : disk.leftFreeMebibytes} << 20;
        const std::uint64_t available = freeBytes(dir / "disk");
        ASSERT_TRUE(full || available > keep) << disk.name;
        if (available > keep) {
            const int fd =
                ::open((dir / "disk/bulk").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(available - keep)), 0) << disk.name;
            ::close(fd);
        }
        ::sync();
        for (int round = 0; full && round < 3; ++round) {
            fillUp(dir / "disk");
            ::sync();
        }
        std::filesystem::remove(dir / "disk/spare");
        ::sync();
        const std::uint64_t reported = freeBytes(dir / "disk");
        const ProgramRun run = runProgram(
            {.argv = {dir / "kbcycle", "-c", "disk/inputs.conf"}, .workingDirectory = "/"});
        std::cout << "[ measured ] " << disk.name << ": " << reported / 1024
                  << " KiB reported free, exit status " << run.exitStatus << "\n";
        if (full) {
            EXPECT_EQ(run.exitStatus, 1) << disk.name;
            EXPECT_EQ(run.out, cycleError + "write " + config + ": no space left on device\n")
                << disk.name;
            EXPECT_TRUE(readFile(config) == text) << disk.name << ": the file changed";
        } else {
            EXPECT_GE(reported, std::uint64_t{900} << 20) << disk.name;
            EXPECT_LE(reported, std::uint64_t{1100} << 20) << disk.name;
            EXPECT_EQ(run.exitStatus, 0) << disk.name << ": " << run.out;
            EXPECT_TRUE(readFile(config) == withName(text, "= us #", "= longer-name #"))
                << disk.name << ": the file is not the new content";
        }
    }
}

}  // namespace
