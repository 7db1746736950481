#include "System.SysUtils.h"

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
