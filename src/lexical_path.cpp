#include "lexical_path.h"

#include <algorithm>

namespace {

// A ".." element removes the element before it, down to `floor`; at the start
// of a relative path it stays, and raises `floor` past itself.
void applyParent(std::string& out, std::size_t& floor, bool rooted) {
    if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') {
            --w;
        }
        out.resize(w);
    } else if (!rooted) {
        if (!out.empty()) {
            out.push_back('/');
        }
        out.append("..");
        floor = out.size();
    }
}

}  // namespace

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path[0] == '/';
    std::string out;
    out.reserve(path.size());
    // Elements before `floor` are the root or leading ".." elements, which a
    // later ".." must not remove.
    std::size_t floor = 0;
    if (rooted) {
        out.push_back('/');
        floor = 1;
    }
    for (std::size_t r = 0; r < path.size();) {
        const std::size_t end = std::min(path.find('/', r), path.size());
        const std::string_view element = path.substr(r, end - r);
        r = end + 1;
        if (element.empty() || element == ".") {
            continue;
        }
        if (element == "..") {
            applyParent(out, floor, rooted);
        } else {
            if (out.size() != (rooted ? 1U : 0U)) {
                out.push_back('/');
            }
            out.append(element);
        }
    }
    if (out.empty()) {
        return ".";
    }
    return out;
}

std::string directoryPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return cleanPath(path.substr(0, slash + 1));
}

std::string joinPath(std::string_view base, std::string_view value) {
    if (base.empty() && value.empty()) {
        return "";
    }
    if (base.empty()) {
        return cleanPath(value);
    }
    if (value.empty()) {
        return cleanPath(base);
    }
    std::string joined;
    joined.reserve(base.size() + 1 + value.size());
    joined.append(base).append("/").append(value);
    return cleanPath(joined);
}
