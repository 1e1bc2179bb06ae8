// kbcycle: moves the keyboard layout named in a configuration file to the
// next name of a list.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base_dir.h"
#include "cycle.h"
#include "lexical_path.h"
#include "options.h"

namespace {

constexpr int exitSuccess = 0;
constexpr int exitCycleFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitFileChanged = 3;

// Written by length, since a string_view need not end in a NUL.
void printLine(std::FILE* stream, std::string_view prefix, std::string_view text) {
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Without even an invocation path, the working directory is the base.
    const std::string_view invocationPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    // The views point into argv, which lasts for the whole run.
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }

    const ParsedOptions parsed = parseOptions(invocationPath, arguments);
    // Help and usage errors both print to stderr; the exit status tells them apart, 0 for help and
    // 2 otherwise.
    if (parsed.outcome != ParseOutcome::run) {
        std::fwrite(parsed.message.data(), 1, parsed.message.size(), stderr);
        return parsed.outcome == ParseOutcome::help ? exitSuccess : exitUsage;
    }

    const Result<std::string> baseDir = findBaseDir(invocationPath);
    // This failure is reported but does not end the run: the paths below are joined to the value
    // that came with it, and an empty base leaves them as given, cleaned.
    if (baseDir.error) {
        printLine(stdout, "Error getting directory: ", baseDir.error->text);
    }

    const std::optional<Error> error =
        cycleKbLayout(joinPath(baseDir.value, parsed.options.configFile),
                      joinPath(baseDir.value, parsed.options.layoutFile));
    if (error) {
        printLine(stdout, "Error cycling keyboard layout: ", error->text);
        // Status 3 sets apart a failure whose error has fileChanged set; other failures give 1.
        return error->fileChanged ? exitFileChanged : exitCycleFailed;
    }
    return exitSuccess;
}
