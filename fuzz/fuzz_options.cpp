// The option parser. The input is an argument vector, its elements separated
// by NUL bytes; the first one is the invocation path. The parser's outcome is
// compared with the rules worked out here on their own, and it must never
// write to standard output.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

namespace {

// The defaults stand for any flag the arguments leave out. The two file names are compared only
// when the outcome is run, and errorLine only when it is error.
struct Expected {
    ParseOutcome outcome = ParseOutcome::run;
    std::string configFile = "inputs.conf";
    std::string layoutFile = "kb_layouts.txt";
    std::string errorLine;
};

// Walks the arguments left to right and stops at the first one that settles the outcome, so in "-h
// -x" help wins and the undefined -x is not reached.
Expected expectedOutcome(const std::vector<std::string_view>& arguments) {
    Expected expected;
    const auto fail = [&](std::string line) {
        expected.outcome = ParseOutcome::error;
        expected.errorLine = std::move(line);
        return expected;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // The first argument that is not a flag ends parsing, and what follows it is ignored.
        // Ruling out "-" and "--" here also guarantees that afterDashes below has a first
        // character to index.
        if (argument.empty() || argument[0] != '-' || argument == "-" || argument == "--") {
            break;
        }
        // One or two dashes mean the same, so "-c" and "--c" both give "c". A third dash stays in
        // front, so "---c" is bad syntax.
        const std::string_view afterDashes = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (afterDashes[0] == '-' || afterDashes[0] == '=') {
            return fail("bad flag syntax: " + std::string(argument));
        }
        const std::size_t equals = afterDashes.find('=');
        // Without an equals sign, find gives npos and substr takes the whole rest as the name.
        const std::string_view name = afterDashes.substr(0, equals);
        if (name == "h" || name == "help") {
            expected.outcome = ParseOutcome::help;
            return expected;
        }
        if (name != "c" && name != "l") {
            return fail("flag provided but not defined: -" + std::string(name));
        }
        std::string_view value;
        // "-c=a=b" splits at the first equals sign and gives "a=b", while "-c=" gives an empty
        // value and does not take the next argument.
        if (equals != std::string_view::npos) {
            value = afterDashes.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, so "-c -l" sets configFile to
            // "-l". The increment keeps it from being read again as a flag.
            value = arguments[++i];
        } else {
            return fail("flag needs an argument: -" + std::string(name));
        }
        (name == "c" ? expected.configFile : expected.layoutFile) = std::string(value);
    }
    return expected;
}

// Standard output goes to a memory file while the parser runs.
int capturedOutput() {
    // Opened once and shared by all later calls in the process.
    static const int fd = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> argv;
    // Using <= makes empty input yield one empty element, so argv.front() is valid, and a trailing
    // NUL yield an empty last one. Elements past the 64th are dropped.
    for (std::size_t begin = 0; begin <= input.size() && argv.size() < 64;) {
        const std::size_t end = std::min(input.find('\0', begin), input.size());
        argv.push_back(input.substr(begin, end - begin));
        begin = end + 1;
    }
    const std::string_view invocationPath = argv.front();
    const std::vector<std::string_view> arguments(argv.begin() + 1, argv.end());

    const int output = capturedOutput();
    FUZZ_CHECK(output >= 0);
    // Text already buffered must leave before the switch, or it would land in the memory file and
    // be blamed on the parser.
    std::fflush(stdout);
    const int savedOutput = ::dup(1);
    FUZZ_CHECK(savedOutput >= 0 && ::dup2(output, 1) == 1);
    const ParsedOptions parsed = parseOptions(invocationPath, arguments);
    // Pushes out what the parser left in the stdio buffer while descriptor 1 still points to the
    // memory file.
    std::fflush(stdout);
    FUZZ_CHECK(::dup2(savedOutput, 1) == 1);
    ::close(savedOutput);
    struct stat written {};
    FUZZ_CHECK(::fstat(output, &written) == 0 && written.st_size == 0);

    const Expected expected = expectedOutcome(arguments);
    FUZZ_CHECK(parsed.outcome == expected.outcome);
    switch (parsed.outcome) {
        case ParseOutcome::run:
            FUZZ_CHECK(parsed.message.empty());
            FUZZ_CHECK(parsed.options.configFile == expected.configFile);
            FUZZ_CHECK(parsed.options.layoutFile == expected.layoutFile);
            break;
        case ParseOutcome::help:
            FUZZ_CHECK(parsed.message == usageText(invocationPath));
            break;
        case ParseOutcome::error: {
            // Exactly one error line, one of the three kinds, then the usage.
            FUZZ_CHECK(parsed.message == expected.errorLine + "\n" + usageText(invocationPath));
            constexpr std::array<std::string_view, 3> kinds = {"flag provided but not defined: -",
                                                               "flag needs an argument: -",
                                                               "bad flag syntax: "};
            int matches = 0;
            for (const std::string_view kind : kinds) {
                matches += parsed.message.starts_with(kind) ? 1 : 0;
            }
            FUZZ_CHECK(matches == 1);
            break;
        }
    }
    return 0;
}
