#include "error.h"

#include <string.h>

std::string systemReason(int errnum) {
    // strerrordesc_np ignores the locale, so messages read the same for
    // every user and every test run.
    const char* description = strerrordesc_np(errnum);
    if (description == nullptr || *description == '\0') {
        return "errno " + std::to_string(errnum);
    }
    std::string reason(description);
    if (reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return reason;
}

Error fileError(std::string_view operation, std::string_view path, int errnum) {
    std::string text;
    text.append(operation).append(" ").append(path).append(": ").append(systemReason(errnum));
    return Error{std::move(text), errnum};
}
