#pragma once
// Last-chance error reports routed into the log at error level, with no source and no sender:
// uncaught exceptions (std::terminate), calls of pure virtual functions, fatal signals, failed
// assertions and failed checked calls. Each hook calls the handler it replaced after logging.

#include "System.HResult.h"

#include <string_view>

// Installs the hooks for the life of the object; the previous handlers come back when it is destroyed.
class TErrorHooks {
public:
    TErrorHooks();
    ~TErrorHooks();
    TErrorHooks(const TErrorHooks&) = delete;
    TErrorHooks& operator=(const TErrorHooks&) = delete;
};

// Logs "Assertion (%s:%d) failed at $%p: %s" and raises EAssertionFailed.
[[noreturn]] void AssertionFailed(const char* File, int Line, std::string_view Message);

// A failed code from a call that must succeed: logs "SafeCall Error HRESULT($%x) at $%p." and raises
// EOleSysError with the code. Does nothing for a success code.
void SafeCallCheck(HRESULT Code);

#define QUELM_ASSERT(Condition, Message)                                  \
    do {                                                                  \
        if (!(Condition))                                                 \
            ::AssertionFailed(__FILE__, __LINE__, (Message));             \
    } while (false)
