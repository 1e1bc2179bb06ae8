/*
 * Walks the arguments once, left to right, and matches each option name against a table that also
 * feeds the usage text. The member pointer in a row tells the loop which string of Options to
 * assign, so a new row needs no change to the loop. A repeated option overwrites its earlier
 * value. Help and errors return at once, with the usage text in the message.
 */
#include "options.h"

#include <algorithm>
#include <array>

namespace {

// The declared options, in the order the usage text lists them.
struct DeclaredOption {
    std::string_view name;
    std::string_view usage;
    // Only shown in the usage text; the value in effect comes from the initialisers of Options, so
    // both must use the same constant.
    std::string_view defaultValue;
    std::string Options::*value;
};

constexpr std::array<DeclaredOption, 2> declaredOptions = {{
    {"c", "Path to the configuration file", defaultConfigFile, &Options::configFile},
    {"l", "Path to the keyboard layout file", defaultLayoutFile, &Options::layoutFile},
}};

// Starts from a fresh result, so options read before the error are back at their defaults.
ParsedOptions failure(std::string_view invocationPath, std::string line) {
    ParsedOptions parsed;
    parsed.outcome = ParseOutcome::error;
    parsed.message = std::move(line);
    parsed.message.push_back('\n');
    parsed.message.append(usageText(invocationPath));
    return parsed;
}

}  // namespace

std::string usageText(std::string_view invocationPath) {
    std::string text = "Usage of ";
    text.append(invocationPath).append(":\n");
    for (const DeclaredOption& option : declaredOptions) {
        // The defaults hold nothing that quoting would escape.
        text.append("  -").append(option.name).append(" string\n");
        text.append("    \t").append(option.usage);
        text.append(" (default \"").append(option.defaultValue).append("\")\n");
    }
    return text;
}

ParsedOptions parseOptions(std::string_view invocationPath,
                           std::span<const std::string_view> arguments) {
    ParsedOptions parsed;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string_view argument = arguments[next];
        if (argument.size() < 2 || argument[0] != '-') {
            break;
        }
        std::size_t dashes = 1;
        if (argument[1] == '-') {
            dashes = 2;
            if (argument.size() == 2) {
                break;
            }
        }
        std::string_view name = argument.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return failure(invocationPath, "bad flag syntax: " + std::string(argument));
        }
        // Steps past the option here, so that a separate value is looked for in the argument after
        // it.
        ++next;

        // Only the first equals sign splits; it cannot be the first byte of
        // the name, which was ruled out above.
        bool hasValue = false;
        std::string_view value;
        // "-c=a=b" gives the name "c" and the value "a=b"; "-c=" gives an empty value and leaves
        // the next argument alone.
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            hasValue = true;
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }

        // Help is asked for by a name that no option has.
        if (name == "h" || name == "help") {
            parsed.outcome = ParseOutcome::help;
            parsed.message = usageText(invocationPath);
            return parsed;
        }
        const auto* const option =
            std::find_if(declaredOptions.begin(), declaredOptions.end(),
                         [name](const DeclaredOption& declared) { return declared.name == name; });
        if (option == declaredOptions.end()) {
            return failure(invocationPath, "flag provided but not defined: -" + std::string(name));
        }

        if (!hasValue) {
            if (next == arguments.size()) {
                return failure(invocationPath, "flag needs an argument: -" + std::string(name));
            }
            // Taken whatever it looks like: "-c -l" sets the configuration file to "-l".
            value = arguments[next];
            ++next;
        }
        (parsed.options.*option->value).assign(value);
    }
    return parsed;
}
