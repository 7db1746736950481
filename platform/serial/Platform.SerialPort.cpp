#include "Platform.SerialPort.h"

#include "System.SysUtils.h"

#include <fmt/format.h>

// The kernel's termios headers and never glibc's <termios.h>: only these declare termios2, which carries the
// speed as a number (BOTHER) for 56000, 128000 and 256000, and the two define struct termios differently.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <cerrno>

namespace {

struct TSpeedCode {
    std::uint32_t Rate;
    tcflag_t Code;
};

constexpr TSpeedCode StandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The Bxxx code of a standard speed; any other speed goes to the driver as a number.
tcflag_t SpeedCode(std::uint32_t Rate)
{
    for (const auto& s : StandardSpeeds)
        if (s.Rate == Rate)
            return s.Code;
    return BOTHER;
}

constexpr tcflag_t DataBitCodes[] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t FramingMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// What is wrong with Settings, or an empty text when the driver may be asked for them.
std::string InvalidSetting(const TLineSettings& Settings)
{
    // B0 is no speed: it tells the driver to drop the modem lines.
    if (Settings.BaudRate == 0)
        return "BaudRate 0";
    if (Settings.ByteSize < 5 || Settings.ByteSize > 8)
        return fmt::format("ByteSize {} (5 to 8)", Settings.ByteSize);
    if (Settings.Parity > SPACEPARITY)
        return fmt::format("Parity {}", Settings.Parity);
    if (Settings.StopBits > TWOSTOPBITS)
        return fmt::format("StopBits {}", Settings.StopBits);
    // CSTOPB means 1.5 stop bits at 5 data bits and 2 otherwise, so each of these has no encoding
    // (Windows refuses both as well).
    if (Settings.StopBits == ONE5STOPBITS && Settings.ByteSize != 5)
        return fmt::format("StopBits 1.5 with ByteSize {} (only with 5)", Settings.ByteSize);
    if (Settings.StopBits == TWOSTOPBITS && Settings.ByteSize == 5)
        return "StopBits 2 with ByteSize 5 (1 or 1.5 only)";
    return {};
}

std::string OpenErrorText(const std::string& Path, int Error)
{
    switch (Error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return fmt::format("Port \"{}\" not available", Path);
    case EACCES:
    case EPERM:
        return fmt::format("Permission denied opening \"{}\": add your user to the dialout group", Path);
    case EBUSY:   // TIOCEXCL set by another program
    case EWOULDBLOCK:
        return fmt::format("Port \"{}\" is in use by another program", Path);
    default:
        return fmt::format("Cannot open port \"{}\": {}", Path, SysErrorMessage(Error));
    }
}

// The driver's error counters that ReadLineErrors reports on.
struct TErrorCounts {
    int Frame = 0, Overrun = 0, Parity = 0, Break = 0, BufferOverrun = 0;
};

std::optional<TErrorCounts> ReadErrorCounts(int Fd)
{
    serial_icounter_struct c{};
    if (::ioctl(Fd, TIOCGICOUNT, &c) != 0)
        return std::nullopt;
    return TErrorCounts{c.frame, c.overrun, c.parity, c.brk, c.buf_overrun};
}

// Read and written by one client thread, which also closes it on a hang-up; purged, drained and asked for its
// queues and errors from others (a protocol closing its connection). Those calls and Close take the lock, so
// that none uses a descriptor closed, or already reused, under it.
class TTermiosPort final : public TSerialPort {
public:
    ~TTermiosPort() override { Close(); }

    HRESULT Open(const std::string& Path, const TLineSettings& Settings, std::string& Error) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return FFd >= 0; }
    int Descriptor() const noexcept override { return FFd; }
    TLineSettings Settings() const override;
    long Read(std::span<std::uint8_t> Into) noexcept override;
    long Write(std::span<const std::uint8_t> Bytes) noexcept override;
    bool Purge(bool Transmit, bool Receive) noexcept override;
    bool Drain(int TimeOutMs) noexcept override;
    std::uint32_t QueuedInput() const noexcept override;
    std::uint32_t QueuedOutput() const noexcept override;
    std::optional<TLineErrors> ReadLineErrors() noexcept override;

private:
    HRESULT Fail(std::string& Error, std::string Text) noexcept;

    mutable std::recursive_mutex FLock;
    std::atomic<int> FFd{-1};
    std::optional<TErrorCounts> FCounts;   // as of Open or the last ReadLineErrors
};

HRESULT TTermiosPort::Fail(std::string& Error, std::string Text) noexcept
{
    Close();
    Error = std::move(Text);
    return E_FAIL;
}

HRESULT TTermiosPort::Open(const std::string& Path, const TLineSettings& Settings, std::string& Error)
{
    const std::lock_guard guard(FLock);
    Close();
    if (const std::string bad = InvalidSetting(Settings); !bad.empty()) {
        Error = fmt::format("Invalid line settings for port \"{}\": {}", Path, bad);
        return E_INVALIDARG;
    }

    FFd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0)
        return Fail(Error, OpenErrorText(Path, errno));
    // flock is what keeps a second Open out, also within this process and for root; TIOCEXCL only
    // turns away other programs that open the device without locking, and root passes it anyway.
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0)
        return Fail(Error, OpenErrorText(Path, errno));
    (void)::ioctl(FFd, TIOCEXCL);

    termios2 term{};
    if (::ioctl(FFd, TCGETS2, &term) != 0) {
        const int error = errno;
        return Fail(Error, error == ENOTTY || error == EINVAL
                               ? fmt::format("\"{}\" is not a serial port", Path)
                               : fmt::format("Cannot read the settings of port \"{}\": {}", Path, SysErrorMessage(error)));
    }

    // Raw: bytes pass untouched both ways, nothing is echoed, no control character acts, no flow control.
    // A break is ignored in the data (it shows in the line-error counters instead of as a NUL byte), and
    // bytes with parity or framing errors are delivered as received.
    term.c_iflag = IGNBRK;
    term.c_oflag = 0;
    term.c_lflag = 0;
    term.c_cflag &= ~(CBAUD | CIBAUD | FramingMask | CRTSCTS | ADDRB);
    term.c_cflag |= CLOCAL | CREAD | TermiosFraming(Settings) | SpeedCode(Settings.BaudRate);
    term.c_ispeed = term.c_ospeed = Settings.BaudRate;
    term.c_cc[VMIN] = 0;
    term.c_cc[VTIME] = 0;
    if (::ioctl(FFd, TCSETS2, &term) != 0)
        return Fail(Error, fmt::format("Cannot set the line settings of port \"{}\": {}", Path, SysErrorMessage(errno)));
    // A driver quietly adjusts what its hardware lacks (a pseudo-terminal always keeps 8 data bits without
    // parity) instead of failing; Settings() reports what it took.

    FCounts = ReadErrorCounts(FFd);
    return S_OK;
}

void TTermiosPort::Close() noexcept
{
    const std::lock_guard guard(FLock);
    if (FFd < 0)
        return;
    // A pseudo-terminal keeps its flags while the master is open: left set, TIOCEXCL would refuse the next Open.
    (void)::ioctl(FFd, TIOCNXCL);
    (void)::flock(FFd, LOCK_UN);
    ::close(FFd);
    FFd = -1;
    FCounts.reset();
}

TLineSettings TTermiosPort::Settings() const
{
    const std::lock_guard guard(FLock);
    termios2 term{};
    if (::ioctl(FFd, TCGETS2, &term) != 0)
        RaiseLastOSError();
    return LineSettingsFromTermios(term.c_cflag, term.c_ospeed);
}

// After a hang-up (a USB adapter unplugged, the master of a pseudo-terminal closed) the kernel makes read
// give 0, which in raw mode also means "no bytes yet", and poll report POLLHUP. Read turns that into -1
// with errno EIO so that a client which only reads after poll still sees the port is gone.
long TTermiosPort::Read(std::span<std::uint8_t> Into) noexcept
{
    if (Into.empty())
        return 0;
    for (;;) {
        const ssize_t n = ::read(FFd, Into.data(), Into.size());
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

long TTermiosPort::Write(std::span<const std::uint8_t> Bytes) noexcept
{
    if (Bytes.empty())
        return 0;
    for (;;) {
        const ssize_t n = ::write(FFd, Bytes.data(), Bytes.size());
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

bool TTermiosPort::Purge(bool Transmit, bool Receive) noexcept
{
    const std::lock_guard guard(FLock);
    if (FFd < 0)
        return false;
    if (!Transmit && !Receive)
        return true;
    const int queue = Transmit && Receive ? TCIOFLUSH : Transmit ? TCOFLUSH : TCIFLUSH;
    return ::ioctl(FFd, TCFLSH, queue) == 0;
}

bool TTermiosPort::Drain(int TimeOutMs) noexcept
{
    const std::lock_guard guard(FLock);
    if (FFd < 0)
        return false;
    // tcdrain alone could wait for ever on a line that never empties: the queue is watched up to the
    // time-out, and tcdrain waits only for the last character once the queue is empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeOutMs, 0));
    while (QueuedOutput() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::ioctl(FFd, TCSBRK, 1) == 0;   // tcdrain: the last character out
}

std::uint32_t TTermiosPort::QueuedInput() const noexcept
{
    const std::lock_guard guard(FLock);
    int n = 0;
    return ::ioctl(FFd, TIOCINQ, &n) == 0 && n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint32_t TTermiosPort::QueuedOutput() const noexcept
{
    const std::lock_guard guard(FLock);
    int n = 0;
    return ::ioctl(FFd, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::optional<TLineErrors> TTermiosPort::ReadLineErrors() noexcept
{
    const std::lock_guard guard(FLock);
    const auto now = ReadErrorCounts(FFd);
    if (!now)
        return std::nullopt;
    const TErrorCounts before = FCounts.value_or(*now);
    FCounts = now;
    // The counters only grow, so any change is a rise, also when one wraps around.
    TLineErrors e;
    e.Framing = now->Frame != before.Frame;
    e.Overrun = now->Overrun != before.Overrun;
    e.Parity = now->Parity != before.Parity;
    e.Break = now->Break != before.Break;
    e.InputOverflow = now->BufferOverrun != before.BufferOverrun;
    e.InQueue = QueuedInput();
    e.OutQueue = QueuedOutput();
    return e;
}

} // namespace

std::uint32_t TermiosFraming(const TLineSettings& Settings)
{
    tcflag_t flags = DataBitCodes[std::clamp<int>(Settings.ByteSize, 5, 8) - 5];
    switch (Settings.Parity) {
    case ODDPARITY: flags |= PARENB | PARODD; break;
    case EVENPARITY: flags |= PARENB; break;
    case MARKPARITY: flags |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: flags |= PARENB | CMSPAR; break;
    default: break;
    }
    if (Settings.StopBits != ONESTOPBIT)
        flags |= CSTOPB;
    return flags;
}

TLineSettings LineSettingsFromTermios(std::uint32_t ControlFlags, std::uint32_t BaudRate)
{
    TLineSettings s;
    s.BaudRate = BaudRate;
    const tcflag_t size = ControlFlags & CSIZE;
    s.ByteSize = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    if (!(ControlFlags & PARENB))
        s.Parity = NOPARITY;
    else if (ControlFlags & CMSPAR)
        s.Parity = (ControlFlags & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        s.Parity = (ControlFlags & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(ControlFlags & CSTOPB))
        s.StopBits = ONESTOPBIT;
    else
        s.StopBits = s.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    return s;
}

std::unique_ptr<TSerialPort> CreateTermiosPort()
{
    return std::make_unique<TTermiosPort>();
}
