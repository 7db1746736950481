/*
 * Turns errno values into text and EOSError exceptions, and compares strings regardless of ASCII
 * letter case.
 */
#include "System.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

std::string SysErrorMessage(int ErrorCode)
{
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not live in buffer.
    return strerror_r(ErrorCode, buffer, sizeof buffer);
}

void RaiseOSError(int ErrorCode)
{
    throw EOSError(ErrorCode, "System Error.  Code: " + std::to_string(ErrorCode) + ".\n" + SysErrorMessage(ErrorCode));
}

void RaiseLastOSError()
{
    RaiseOSError(errno);
}

bool SameText(std::string_view A, std::string_view B) noexcept
{
    // Lengths are compared first, so std::equal never reads past B; bytes go through unsigned char
    // because tolower takes only such values or EOF.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}
