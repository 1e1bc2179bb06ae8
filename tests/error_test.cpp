#include "error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

TEST(SystemReason, LowerCaseDescriptions) {
    EXPECT_EQ(systemReason(ENOENT), "no such file or directory");
    EXPECT_EQ(systemReason(EISDIR), "is a directory");
    EXPECT_EQ(systemReason(EACCES), "permission denied");
    EXPECT_EQ(systemReason(EFBIG), "file too large");
    EXPECT_EQ(systemReason(ERANGE), "numerical result out of range");
    EXPECT_EQ(systemReason(ENOTDIR), "not a directory");
}

TEST(SystemReason, NumberWithoutDescription) {
    EXPECT_EQ(systemReason(9999), "errno 9999");
    EXPECT_EQ(systemReason(-3), "errno -3");
}

TEST(SystemReason, IgnoresLocale) {
    // Only meaningful where a translated locale is installed.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        const std::string translated = std::strerror(ENOENT);
        const std::string reason = systemReason(ENOENT);
        std::setlocale(LC_ALL, "C");
        if (translated == "No such file or directory") {
            continue;
        }
        EXPECT_EQ(reason, "no such file or directory") << "locale " << name;
        return;
    }
    GTEST_SKIP() << "no translated locale is installed";
}

TEST(FileError, OperationPathReason) {
    EXPECT_EQ(fileError("open", "/x/inputs.conf", ENOENT).text,
              "open /x/inputs.conf: no such file or directory");
    EXPECT_EQ(fileError("write", "", ENOSPC).text, "write : no space left on device");
}

}  // namespace
