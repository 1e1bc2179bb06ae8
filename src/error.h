// Errors as values: one line of text, built once where the failure happens
// and passed up unchanged to the entry point, which prints it.
#ifndef KBCYCLE_ERROR_H_
#define KBCYCLE_ERROR_H_

#include <optional>
#include <string>
#include <string_view>

struct Error {
    std::string text;
    // The system's error number behind it, for a caller that tells causes
    // apart; 0 when the system reported none.
    int errnum = 0;
    // The failure came after the configuration file was changed, so that it
    // is no longer as it was; the text says what it holds.
    bool fileChanged = false;
};

// A value and the error that stopped it from being made; `value` is
// meaningful only when `error` is empty.
template <typename T>
struct Result {
    T value{};
    std::optional<Error> error;
};

// The system's description of `errnum` with its first letter in lower case,
// independent of the process locale; "errno N" when it has none.
std::string systemReason(int errnum);

// "OPERATION PATH: reason", the text of every failed file operation.
Error fileError(std::string_view operation, std::string_view path, int errnum);

#endif  // KBCYCLE_ERROR_H_
