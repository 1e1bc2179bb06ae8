// Lexical path cleaning. The input is a path; split at its first NUL it is
// also a base directory and an option value to join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lexical_path.h"

namespace {

std::vector<std::string_view> elements(std::string_view path) {
    std::vector<std::string_view> result;
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        result.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

// Clean as the cleaning promises: cleaning again changes nothing, never
// empty, no "." element, no double slash, no trailing slash but the root,
// and ".." only at the start of a relative path.
void checkClean(const std::string& path) {
    FUZZ_CHECK(!path.empty());
    FUZZ_CHECK(cleanPath(path) == path);
    FUZZ_CHECK(path.find("//") == std::string::npos);
    FUZZ_CHECK(path == "/" || path.back() != '/');
    if (path == "." || path == "/") {
        return;
    }
    const std::string_view view = path;
    const std::vector<std::string_view> parts = elements(path[0] == '/' ? view.substr(1) : view);
    bool pastParents = path[0] == '/';
    for (const std::string_view part : parts) {
        FUZZ_CHECK(part != "." && !part.empty());
        if (part != "..") {
            pastParents = true;
        }
        FUZZ_CHECK(part != ".." || !pastParents);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = cleanPath(input);
    checkClean(cleaned);
    FUZZ_CHECK((cleaned[0] == '/') == (!input.empty() && input[0] == '/'));

    const std::size_t nul = input.find('\0');
    const std::string_view base = input.substr(0, nul);
    const std::string_view value = nul == std::string_view::npos ? "" : input.substr(nul + 1);

    const std::string directory = directoryPart(base);
    checkClean(directory);
    if (base.find('/') == std::string_view::npos) {
        FUZZ_CHECK(directory == ".");
    }

    const std::string joined = joinPath(base, value);
    if (base.empty() && value.empty()) {
        FUZZ_CHECK(joined.empty());
        return 0;
    }
    checkClean(joined);
    // Without ".." in the value, the result stays under the cleaned base.
    bool climbs = false;
    for (const std::string_view part : elements(value)) {
        climbs = climbs || part == "..";
    }
    if (!base.empty() && !climbs) {
        const std::string cleanBase = cleanPath(base);
        FUZZ_CHECK(joined == cleanBase || cleanBase == "." || cleanBase == "/" ||
                   joined.starts_with(cleanBase + "/"));
        if (cleanBase == "/") {
            FUZZ_CHECK(joined[0] == '/');
        }
    }
    return 0;
}
