#pragma once
// A serial port as the communication clients need it: opened for exclusive use, raw, with the line
// settings of the system, non-blocking reads and writes that the client drives with poll on Descriptor(),
// purging, queued-byte counts and line-error counts.

#include "System.HResult.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Parity and stop-bit codes as the stored settings use them.
constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct TLineSettings {
    std::uint32_t BaudRate = 115200;
    std::uint8_t ByteSize = 8;   // 5..8
    std::uint8_t Parity = NOPARITY;
    std::uint8_t StopBits = ONESTOPBIT;
    friend bool operator==(const TLineSettings&, const TLineSettings&) = default;
};

// Line errors counted by the driver since the last call, and the bytes waiting in each direction.
struct TLineErrors {
    bool Break = false, Framing = false, Overrun = false, InputOverflow = false, Parity = false;
    std::uint32_t InQueue = 0, OutQueue = 0;
};

class TSerialPort {
public:
    virtual ~TSerialPort() = default;
    // S_OK, or E_FAIL with Error naming the port and the cause.
    virtual HRESULT Open(const std::string& Path, const TLineSettings& Settings, std::string& Error) = 0;
    virtual void Close() noexcept = 0;
    virtual bool IsOpen() const noexcept = 0;
    virtual int Descriptor() const noexcept = 0;
    virtual TLineSettings Settings() const = 0;     // read back from the driver
    // Non-blocking: bytes moved, 0 when nothing could move now, -1 on an error (errno set).
    // Once the device is gone or the far end hung up, Read gives -1 with errno EIO.
    virtual long Read(std::span<std::uint8_t> Into) noexcept = 0;
    virtual long Write(std::span<const std::uint8_t> Bytes) noexcept = 0;
    virtual bool Purge(bool Transmit, bool Receive) noexcept = 0;
    // Waits until every byte written has left the driver, at most TimeOutMs: false when some are still
    // queued then (a far end that does not read, flow control holding the line) or on an error.
    virtual bool Drain(int TimeOutMs) noexcept = 0;
    virtual std::uint32_t QueuedInput() const noexcept = 0;
    virtual std::uint32_t QueuedOutput() const noexcept = 0;
    // nullopt when the driver counts no line errors (a pseudo-terminal).
    virtual std::optional<TLineErrors> ReadLineErrors() noexcept = 0;
};

std::unique_ptr<TSerialPort> CreateTermiosPort();

// The termios control-flag bits that carry the framing of Settings (CSIZE, PARENB, PARODD, CMSPAR, CSTOPB), and
// the settings such bits and a speed stand for. A pseudo-terminal always keeps 8 data bits without parity, so
// the tests check the other framings here.
std::uint32_t TermiosFraming(const TLineSettings& Settings);
TLineSettings LineSettingsFromTermios(std::uint32_t ControlFlags, std::uint32_t BaudRate);
