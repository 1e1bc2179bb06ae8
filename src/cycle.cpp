#include "cycle.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "config_writer.h"
#include "file_io.h"
#include "line_reader.h"
#include "page_prefault.h"
#include "toggle_line.h"
#include "unicode_space.h"

namespace {

// The start of the line that holds text[at], or `at` when it is the end.
std::size_t lineStartOf(std::string_view text, std::size_t from, std::size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    const void* lineFeed = ::memrchr(text.data() + from, '\n', at - from);
    return lineFeed == nullptr
               ? from
               : static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) + 1;
}

}  // namespace

Result<std::vector<std::string>> readLayouts(const std::string& layoutFile) {
    const FileDescriptor file = openFile(layoutFile, O_RDONLY);
    if (!file.isOpen()) {
        return {{}, fileError("open", layoutFile, errno)};
    }
    Result<std::string> text = readBoundedText(file.get(), layoutFile);
    if (text.error) {
        return {{}, std::move(text.error)};
    }
    Result<std::vector<std::string>> layouts;
    for (std::size_t pos = 0; pos < text.value.size();) {
        const std::string_view name = trimSpace(nextLine(text.value, pos));
        if (!name.empty()) {
            layouts.value.emplace_back(name);
        }
    }
    return layouts;
}

Result<std::string> readCurrentConfig(int fd, const std::string& configFile) {
    return readBoundedText(fd, configFile);
}

Result<std::string> rewriteConfig(std::string_view configText,
                                  std::span<const std::string> layouts) {
    // Every line ends in LF, and a rewritten line is rarely longer than it
    // was, so this is almost always the one allocation.
    Result<std::string> result;
    std::string& newContent = result.value;
    newContent.reserve(configText.size() + 64);
    prefaultPages(newContent.data(), newContent.capacity());

    // A line with no CR and no target comes out byte for byte as it went in,
    // so the runs of such lines between two lines that need a look are
    // copied whole. Both searches move forward only, so each byte is
    // searched once.
    std::size_t nextCr = configText.find('\r');
    std::size_t nextTarget = configText.find(settingKey);
    for (std::size_t pos = 0; pos < configText.size();) {
        if (nextCr < pos) {
            nextCr = configText.find('\r', pos);
        }
        if (nextTarget < pos) {
            nextTarget = configText.find(settingKey, pos);
        }
        const std::size_t special = lineStartOf(configText, pos, std::min(nextCr, nextTarget));
        newContent.append(configText.substr(pos, special - pos));
        pos = special;
        if (pos == configText.size()) {
            if (configText.back() != '\n') {
                newContent.push_back('\n');
            }
            break;
        }
        const std::string_view line = nextLine(configText, pos);
        if (isTargetLine(line)) {
            const std::string rewritten = toggleLine(line, layouts);
            if (rewritten.size() > maxLineLength) {
                return {{}, lineTooLongError()};
            }
            newContent.append(rewritten);
        } else {
            newContent.append(line);
        }
        newContent.push_back('\n');
    }
    return result;
}

std::optional<Error> cycleKbLayout(const std::string& configFile, const std::string& layoutFile) {
    Result<std::vector<std::string>> layouts = readLayouts(layoutFile);
    if (layouts.error) {
        return layouts.error;
    }
    if (layouts.value.empty()) {
        return Error{"no layout names in " + layoutFile};
    }
    // Written into a line, a "#" would start a comment there, and the name
    // would never move on again.
    for (const std::string& name : layouts.value) {
        if (name.find('#') != std::string::npos) {
            std::string text = "layout name \"";
            text.append(name).append("\" in ").append(layoutFile);
            text.append(" holds \"#\", which starts a comment");
            return Error{std::move(text)};
        }
    }

    // The lock lives on this descriptor until the end of the cycle, after the
    // write, so that runs started at once take their steps one by one.
    Result<ConfigFile> config = openConfigFile(configFile);
    if (config.error) {
        return config.error;
    }
    const int fd = config.value.fd.get();
    // Where the system cannot give a lock, the run goes on without it.
    (void)lockExclusive(fd);

    // An editor does not take the lock: one that saves in place between the
    // read and the write changes the file's size or times, and the step
    // starts again from its content.
    constexpr int maxReads = 4;
    for (int reads = 1;; ++reads) {
        const Result<ConfigState> before = readConfigState(fd, configFile);
        if (before.error) {
            return before.error;
        }
        Result<std::string> current = readCurrentConfig(fd, configFile);
        if (current.error) {
            return current.error;
        }
        Result<std::string> newContent;
        try {
            newContent = rewriteConfig(current.value, layouts.value);
        } catch (const std::bad_alloc&) {
            return fileError("write", configFile, ENOMEM);
        }
        if (newContent.error) {
            return newContent.error;
        }
        const Result<ConfigState> now = readConfigState(fd, configFile);
        if (now.error) {
            return now.error;
        }
        if (isUnchanged(before.value, now.value)) {
            return writeNewConfig(config.value, std::move(newContent.value), current.value,
                                  before.value, configFile);
        }
        if (reads == maxReads) {
            return Error{"write " + configFile +
                         ": another program kept changing the file during the run; it was "
                         "left as that program wrote it"};
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            return fileError("read", configFile, errno);
        }
    }
}
