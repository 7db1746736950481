#pragma once
// The exception classes of the system. Exceptions carry programming errors and file-format errors;
// operation boundaries turn them into HRESULT codes (see HandleException in diagnostics/).

#include "System.HResult.h"

#include <stdexcept>
#include <string>
#include <string_view>

// A plain error with a formatted message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
    std::string Message() const { return what(); }
};

// A list index or list operation out of its rules.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A Format call whose arguments do not fit its format string.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A failed assertion; raised after the failure was logged.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// An operating-system call failed; ErrorCode is the errno value.
class EOSError : public Exception {
public:
    EOSError(int ErrorCode, const std::string& Message) : Exception(Message), FErrorCode(ErrorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// A failure that already carries an HRESULT code.
class EOleSysError : public Exception {
public:
    EOleSysError(const std::string& Message, HRESULT ErrorCode) : Exception(Message), FErrorCode(ErrorCode) {}
    HRESULT ErrorCode() const noexcept { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

// A and B equal but for the case of ASCII letters, as names of files, faces and resources are matched.
bool SameText(std::string_view A, std::string_view B) noexcept;

// The text of an errno value, thread-safe.
std::string SysErrorMessage(int ErrorCode);

// Raises EOSError for ErrorCode: "System Error.  Code: %d.\n%s" with the system's text.
[[noreturn]] void RaiseOSError(int ErrorCode);

// Raises EOSError for the calling thread's errno.
[[noreturn]] void RaiseLastOSError();
