#include "base_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lexical_path.h"

namespace {

Result<std::string> askSystemForWorkingDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return {std::string(buffer.data()), std::nullopt};
        }
        if (errno == ERANGE) {
            buffer.resize(buffer.size() * 2);
        } else if (errno != EINTR) {
            return {{}, Error{"getwd: " + systemReason(errno)}};
        }
    }
}

// The current working directory: $PWD when it is absolute and names the
// same file as ".", otherwise what the system reports.
Result<std::string> workingDirectory() {
    struct stat dot {};
    if (::stat(".", &dot) != 0) {
        return {{}, Error{"stat .: " + systemReason(errno)}};
    }
    // $PWD keeps the path the user took, symbolic links and all.
    const char* pwd = std::getenv("PWD");
    if (pwd != nullptr && pwd[0] == '/') {
        struct stat named {};
        if (::stat(pwd, &named) == 0 && named.st_dev == dot.st_dev && named.st_ino == dot.st_ino) {
            return {std::string(pwd), std::nullopt};
        }
    }
    return askSystemForWorkingDirectory();
}

}  // namespace

Result<std::string> findBaseDir(std::string_view invocationPath) {
    std::string directory = directoryPart(invocationPath);
    if (directory[0] == '/') {
        return {std::move(directory), std::nullopt};
    }
    Result<std::string> cwd = workingDirectory();
    if (cwd.error) {
        return cwd;
    }
    return {joinPath(cwd.value, directory), std::nullopt};
}
