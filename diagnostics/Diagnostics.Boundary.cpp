/*
 * Turns the exception in flight at an operation boundary into a logged warning and an HRESULT,
 * using ExceptionMessage for the text and ExceptionToHResult for the code.
 */
#include "Diagnostics.Boundary.h"

#include "Diagnostics.Log.h"
#include "System.SysUtils.h"

#include <string>

HRESULT ExceptionToHResult(const std::exception_ptr& Error) noexcept
{
    try {
        std::rethrow_exception(Error);
    } catch (const EOleSysError& e) {
        // A non-negative code would read as success, so only a negative one passes through; an
        // EOleSysError carrying 0 gives E_UNEXPECTED.
        return e.ErrorCode() < 0 ? e.ErrorCode() : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

std::string ExceptionMessage(const std::exception_ptr& Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

HRESULT HandleException(const TObject& Sender, std::string_view Operation) noexcept
{
    const std::exception_ptr error = std::current_exception();
    // Outside a catch block nothing is logged.
    if (!error)
        return E_UNEXPECTED;
    try {
        Trace(Sender, TEventType::Warning, std::string(Operation) + " exception: %s", ExceptionMessage(error));
    } catch (...) {
        // Logging must not turn a handled failure into a crash.
    }
    return ExceptionToHResult(error);
}
