#pragma once
// The one place where an exception caught at an operation boundary becomes a warning and a code.

#include "System.HResult.h"
#include "System.Object.h"

#include <exception>
#include <string_view>

// The code an exception maps to: its OLE code when it carries a negative one, else E_UNEXPECTED.
HRESULT ExceptionToHResult(const std::exception_ptr& Error) noexcept;

// The message an exception carries ("Unknown exception" when it is not a std::exception).
std::string ExceptionMessage(const std::exception_ptr& Error);

// Call from a catch block: logs "<Operation> exception: <message>" as a warning of Sender and returns
// the exception's code.
HRESULT HandleException(const TObject& Sender, std::string_view Operation) noexcept;
