// The configuration file held open for one cycle, and its rewrite in place.
#ifndef KBCYCLE_CONFIG_WRITER_H_
#define KBCYCLE_CONFIG_WRITER_H_

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "file_descriptor.h"

struct ConfigFile {
    FileDescriptor fd;
    // Why the file could not be opened for writing, 0 when it could; reported
    // only once it has been read, so that a read error comes first.
    int writeErrno = 0;
};

// Opens the configuration file for reading and, where allowed, writing, so
// that the new bytes go to the very file that was read and locked, even when
// the path is renamed over meanwhile. A missing file is not created.
Result<ConfigFile> openConfigFile(const std::string& configFile);

// Writes `newContent` over the file in place, the part that differs from
// `oldContent` as one write request, so that the file keeps its inode, owner
// and mode and a watch on it sees the whole change in its first event. A
// regular file that was longer is first filled up to its old length with LF,
// then cut: in between, a reader sees the new lines and empty ones, never the
// tail of an old line. When the write fails part way, `oldContent` is put
// back before the error is returned.
std::optional<Error> writeNewConfig(const ConfigFile& config, std::string newContent,
                                    std::string_view oldContent, const std::string& configFile);

#endif  // KBCYCLE_CONFIG_WRITER_H_
