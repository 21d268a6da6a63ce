#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace hostprep {

// An error as the user reads it: one text, already worded for the log, the system's error number
// when the system refused something (0 otherwise), so that a caller can tell a missing file from
// other failures, and the line and column of a problem in a text.
struct Error {
    std::string Message;
    int Errno = 0;
    // Where the problem stands in the text that was read, 1-based, for an error that has a place
    // (the Message names it too); 0 for one that has none.
    int Line = 0;
    int Column = 0;
};

// A value or an error. Member names follow std::expected so that a later switch is mechanical.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// The system's text for `errnum`, lower-cased at the front as in "no such file or directory".
std::string errnoText(int errnum);

// "op path: reason", the system's own wording for a failed file operation, carrying `errnum`.
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace hostprep
