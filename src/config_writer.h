// Rewriting the configuration file in place.
#ifndef KBCYCLE_CONFIG_WRITER_H_
#define KBCYCLE_CONFIG_WRITER_H_

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// Writes `newContent` over the file at `configFile` (created with mode 0666
// less the umask when missing). The file keeps its inode, owner and mode, and
// a symbolic link is followed, so that a watch on the file sees the change.
// The new bytes go in as one write request over the old ones, and the file is
// cut only when the new content is shorter. When the write fails part way,
// `oldContent` is put back before the error is returned.
std::optional<Error> writeNewConfig(std::string_view newContent, std::string_view oldContent,
                                    const std::string& configFile);

#endif  // KBCYCLE_CONFIG_WRITER_H_
