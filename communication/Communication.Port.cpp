/*
 * Runs a serial line under the file client's engine. OpenDevice opens the port object made at
 * construction with the baud rate, byte size, parity and stop bits, then lends its descriptor to
 * the file client and raises the connect notification. The port alone closes that descriptor, both
 * through ReleaseHandle and in the destructor. Flushing drains the transmit queue, each queue
 * clear also purges the driver, and every error report made while connected is preceded by a
 * warning that lists the driver's line errors.
 */
#include "Communication.Port.h"

#include "System.Format.h"
#include "System.SysUtils.h"

#include <cerrno>

// The port object is created once here and lives as long as the thread, so every later method can
// reach it.
TCommunicationPortClientThread::TCommunicationPortClientThread() : TCustomFileClientThread(btRawBuffer), FPort(CreateTermiosPort()) {}

TCommunicationPortClientThread::~TCommunicationPortClientThread()
{
    // The port closes its own descriptor: the file client must not close it a second time.
    AssignFile(-1, false);
    FPort->Close();
}

HRESULT TCommunicationPortClientThread::OpenDevice()
{
    const TLineSettings settings{BaudRate, ByteSize, Parity, StopBits};
    std::string error;
    const std::string name = FileName();
    // errno is cleared so that the code read after a failed Open comes from that call alone; 0
    // means Open set no system error.
    errno = 0;
    const HRESULT result = FPort->Open(name, settings, error);
    if (Failed(result)) {
        const int code = errno;
        // A message from Open wins; without one, a generic text that names the port is reported.
        ReportError(code, error.empty() ? Format("Port \"%s\" not available", name) : error);
        return result;
    }
    // The descriptor is lent, not given: the false keeps the file client from closing what the
    // port owns.
    AssignFile(FPort->Descriptor(), false);
    DoConnect();
    return S_OK;
}

// The file client's descriptor is ignored, because the port closes the one it already holds.
void TCommunicationPortClientThread::ReleaseHandle(int /*Fd*/)
{
    FPort->Close();
}

bool TCommunicationPortClientThread::FlushDevice(int TimeOut)
{
    if (!IsConnected())
        return false;
    errno = 0;
    // A TimeOut of 0 or below becomes 1000 ms.
    if (FPort->Drain(TimeOut > 0 ? TimeOut : 1000))
        return true;
    // errno still 0 means the drain ran out of time with bytes queued, not that a system call
    // failed.
    Trace(TEventType::Warning, "Flush failed: %s", errno != 0 ? SysErrorMessage(errno) : std::string("bytes still queued"));
    return false;
}

TLineSettings TCommunicationPortClientThread::CurrentSettings() const
{
    return FPort->Settings();
}

void TCommunicationPortClientThread::ReportError(int Code, const std::string& Error)
{
    if (IsConnected()) {
        // Drivers without line-error counters (pseudo-terminals, some USB adapters) answer nothing.
        if (const auto errors = FPort->ReadLineErrors()) {
            std::string list;
            // Each name starts with ", " so that substr(2) drops the leading separator: break and
            // parity give "break condition, parity error".
            const std::pair<bool, const char*> names[] = {{errors->Break, ", break condition"},
                                                          {errors->Framing, ", framing error"},
                                                          {errors->Overrun, ", buffer overrun"},
                                                          {errors->InputOverflow, ", input buffer overflow"},
                                                          {errors->Parity, ", parity error"}};
            for (const auto& [set, name] : names)
                if (set)
                    list += name;
            if (!list.empty())
                Trace(TEventType::Warning, "Communication Port errors: %s (bIn=%d bytes bOut=%d bytes)", list.substr(2),
                      errors->InQueue, errors->OutQueue);
        }
    }
    // The line errors are logged first, then the base class reports the error itself.
    TCustomFileClientThread::ReportError(Code, Error);
}

HRESULT TCommunicationPortClientThread::ClearTransmissionStack()
{
    // The base queue is cleared first; its result is returned unless the driver purge then fails.
    const HRESULT result = TCustomFileClientThread::ClearTransmissionStack();
    if (IsConnected() && !FPort->Purge(true, false)) {
        ReportError(errno, "Failed to purge TX");
        return E_FAIL;
    }
    return result;
}

HRESULT TCommunicationPortClientThread::ClearReceptionStack()
{
    const HRESULT result = TCustomFileClientThread::ClearReceptionStack();
    if (IsConnected() && !FPort->Purge(false, true)) {
        ReportError(errno, "Failed to purge RX");
        return E_FAIL;
    }
    return result;
}
