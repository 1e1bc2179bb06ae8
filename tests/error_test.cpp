/*
 * Checks the wording of error texts: systemReason turns an errno value into a lower-case
 * description, and fileError puts an operation and a path in front of such a reason. Strings are
 * compared whole, so any change of wording fails here.
 */
#include "error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <array>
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
    const std::array<const char*, 3> locales = {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8"};
    for (const char* name : locales) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        const std::string translated = std::strerror(ENOENT);
        const std::string reason = systemReason(ENOENT);
        // Back to "C" before the branches below, so that neither the continue nor the return
        // leaves a foreign locale to later tests.
        std::setlocale(LC_ALL, "C");
        // A locale can be set without its message catalogue; strerror then stays English and the
        // comparison would prove nothing.
        if (translated == "No such file or directory") {
            continue;
        }
        EXPECT_EQ(reason, "no such file or directory") << "locale " << name;
        return;
    }
    std::string tried;
    for (const char* name : locales) {
        tried += (tried.empty() ? "" : ", ") + std::string(name);
    }
    GTEST_SKIP() << "no translated locale is installed (tried " << tried
                 << "); on Debian, install locales, put the line 'de_DE.UTF-8 UTF-8' in "
                    "/etc/locale.gen and run locale-gen";
}

TEST(FileError, OperationPathReason) {
    EXPECT_EQ(fileError("open", "/x/inputs.conf", ENOENT).text,
              "open /x/inputs.conf: no such file or directory");
    // An empty path is not left out: both separators stay, which gives "write : ".
    EXPECT_EQ(fileError("write", "", ENOSPC).text, "write : no space left on device");
}

}  // namespace
