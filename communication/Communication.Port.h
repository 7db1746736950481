#pragma once
// A client on a serial port: the port is opened for exclusive use with the line settings below, read and
// written through the file client's poll loop, purged with the queues, and its line errors are logged
// with every error report.

#include "Communication.Client.Files.h"
#include "Platform.SerialPort.h"

#include <memory>

class TCommunicationPortClientThread : public TCustomFileClientThread {
public:
    TCommunicationPortClientThread();
    ~TCommunicationPortClientThread() override;

    // Applied at the next Connect.
    std::uint32_t BaudRate = 115200;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = NOPARITY;
    std::uint8_t StopBits = ONESTOPBIT;

    HRESULT ClearTransmissionStack() override;
    HRESULT ClearReceptionStack() override;
    // The settings the driver holds now, for checks.
    TLineSettings CurrentSettings() const;

protected:
    HRESULT OpenDevice() override;
    void ReleaseHandle(int Fd) override;
    // Drains the transmit queue: what was written has left the port when this returns true.
    bool FlushDevice(int TimeOut) override;
    void ReportError(int Code, const std::string& Error) override;

private:
    std::unique_ptr<TSerialPort> FPort;
};
