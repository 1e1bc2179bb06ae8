// The command line: two options that name the files, and the help request.
#ifndef KBCYCLE_OPTIONS_H_
#define KBCYCLE_OPTIONS_H_

#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view defaultConfigFile = "inputs.conf";
inline constexpr std::string_view defaultLayoutFile = "kb_layouts.txt";

struct Options {
    std::string configFile{defaultConfigFile};
    std::string layoutFile{defaultLayoutFile};
};

enum class ParseOutcome { run, help, error };

struct ParsedOptions {
    ParseOutcome outcome = ParseOutcome::run;
    Options options;
    // What goes to standard error for help and errors: the error line, if
    // any, then the usage text.
    std::string message;
};

// Parses the arguments that follow the invocation path. Parsing stops at the
// first argument that is not an option, at a lone "-", and after "--".
ParsedOptions parseOptions(std::string_view invocationPath,
                           std::span<const std::string_view> arguments);

std::string usageText(std::string_view invocationPath);

#endif  // KBCYCLE_OPTIONS_H_
