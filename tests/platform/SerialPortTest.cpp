/*
 * Tests the termios serial port against a pseudo-terminal: the test holds the master side and
 * plays the device, while the port under test opens the slave path. The helpers poll with a
 * two-second limit and loop reads and writes until a byte count is reached, so a missing byte
 * gives a short result rather than a hang. The framing table pairs each line setting with the
 * termios control bits it maps to, and it serves both the pure conversion checks and the check of
 * what the driver actually keeps. Other tests cover settings that are refused and opens that fail,
 * both leaving no descriptor behind, a port in use that refuses a second open even through a
 * symlink, and data transfer, purge, hang-up and line-error counting.
 */
#include "Platform.SerialPort.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Googletest finds this overload to print TLineSettings in failure messages and SCOPED_TRACE; the
// byte fields are cast to int so they print as numbers and not as characters.
static void PrintTo(const TLineSettings& s, std::ostream* os)
{
    *os << s.BaudRate << ' ' << int(s.ByteSize) << " bits, parity " << int(s.Parity) << ", stop bits " << int(s.StopBits);
}

namespace {

using TBytes = std::vector<std::uint8_t>;

// A pseudo-terminal: the port opens the slave, the test plays the device on the master.
class TPty {
public:
    // Opens a master, grants and unlocks its slave, and records the slave's path; any failing step
    // throws, which ends the test. O_NOCTTY keeps the pseudo-terminal from becoming the test
    // process's controlling terminal.
    TPty()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 || ::ptsname_r(FMaster, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        FSlavePath = name;
    }
    ~TPty() { CloseMaster(); }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    int Master() const { return FMaster; }
    const std::string& SlavePath() const { return FSlavePath; }
    // Resets the descriptor to -1 after closing, so a second call or the destructor does nothing;
    // the hang-up test calls it to make the device vanish while the port stays open.
    void CloseMaster()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

private:
    int FMaster = -1;
    std::string FSlavePath;
};

// The events poll reports within a generous limit; 0 when none came.
short WaitFor(int Fd, short Events)
{
    // poll returns 1 only when this one descriptor has events; on a timeout (0) or an error (-1)
    // the helper returns 0, so callers test a specific bit of the result.
    pollfd p{Fd, Events, 0};
    return ::poll(&p, 1, 2000) == 1 ? p.revents : 0;
}

// Reads until Count bytes have arrived, two seconds pass with nothing to read, or Read returns
// zero or less; each read asks for at most the bytes still missing (and at most 512), so it never
// takes bytes beyond Count. The result can be shorter than Count, and the tests compare it with
// what they expect.
TBytes ReadFromPort(TSerialPort& Port, std::size_t Count)
{
    TBytes got;
    while (got.size() < Count && (WaitFor(Port.Descriptor(), POLLIN) & POLLIN)) {
        std::uint8_t buffer[512];
        const long n = Port.Read(std::span(buffer, std::min(sizeof buffer, Count - got.size())));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// Same loop as ReadFromPort, reading the device side with ::read on the master.
TBytes ReadFromMaster(int Master, std::size_t Count)
{
    TBytes got;
    while (got.size() < Count && (WaitFor(Master, POLLIN) & POLLIN)) {
        std::uint8_t buffer[512];
        const ssize_t n = ::read(Master, buffer, std::min(sizeof buffer, Count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void WriteToMaster(int Master, const TBytes& Bytes)
{
    // A single write that must take every byte; a fatal assertion here ends only this helper, and
    // the calling test goes on.
    ASSERT_EQ(::write(Master, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
}

// Write may accept part of the span, so the loop keeps offering the rest; a return of 0 means
// nothing was accepted, and the loop waits until the port is writable before trying again. A
// negative return fails the test with errno.
void WriteToPort(TSerialPort& Port, const TBytes& Bytes)
{
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const long n = Port.Write(std::span(Bytes).subspan(done));
        ASSERT_GE(n, 0) << "errno " << errno;
        if (n == 0) {
            ASSERT_TRUE(WaitFor(Port.Descriptor(), POLLOUT) & POLLOUT);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::ptrdiff_t OpenDescriptors()
{
    // Counts the entries in /proc/self/fd; the iterator holds a descriptor of its own while it
    // runs, but it does so for every count, so a before-and-after comparison is unaffected.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

constexpr TLineSettings Line(std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t Parity, std::uint8_t StopBits)
{
    return TLineSettings{BaudRate, ByteSize, Parity, StopBits};
}

// Line settings with the termios control flags that carry them, as termios(3) describes the bits: a Bxxx
// code for a standard speed, the kernel's "speed given as a number" code (BOTHER) for any other.
constexpr tcflag_t NumericSpeed = CBAUDEX;
// speedCode is what the CBAUD bits of c_cflag should hold for the speed; flags is the data size,
// parity and stop bits.
struct TFraming {
    TLineSettings settings;
    tcflag_t speedCode, flags;
};
// The first six entries use standard speeds and the last three use speeds without a B constant.
// Mark parity is PARENB with PARODD and CMSPAR, space parity is PARENB with CMSPAR, and 1.5 stop
// bits at 5 data bits is expressed as CSTOPB.
constexpr TFraming Framings[] = {
    {Line(57600, 8, NOPARITY, ONESTOPBIT), B57600, CS8},
    {Line(9600, 7, EVENPARITY, ONESTOPBIT), B9600, CS7 | PARENB},
    {Line(115200, 8, ODDPARITY, TWOSTOPBITS), B115200, CS8 | PARENB | PARODD | CSTOPB},
    {Line(1200, 5, NOPARITY, ONE5STOPBITS), B1200, CS5 | CSTOPB},
    {Line(19200, 8, MARKPARITY, ONESTOPBIT), B19200, CS8 | PARENB | PARODD | CMSPAR},
    {Line(38400, 6, SPACEPARITY, ONESTOPBIT), B38400, CS6 | PARENB | CMSPAR},
    {Line(56000, 8, NOPARITY, ONESTOPBIT), NumericSpeed, CS8},
    {Line(128000, 7, ODDPARITY, TWOSTOPBITS), NumericSpeed, CS7 | PARENB | PARODD | CSTOPB},
    {Line(256000, 8, NOPARITY, ONESTOPBIT), NumericSpeed, CS8},
};

// Both directions: the settings become exactly the expected flags, and those flags plus the baud
// rate come back as the same settings. The speed is passed separately because these flags carry
// none of it.
TEST(SerialPortSettings, FramingTravelsAsTermiosFlagsBothWays)
{
    for (const auto& f : Framings) {
        SCOPED_TRACE(::testing::PrintToString(f.settings));
        EXPECT_EQ(TermiosFraming(f.settings), f.flags);
        EXPECT_EQ(LineSettingsFromTermios(f.flags, f.settings.BaudRate), f.settings);
    }
}

// A pseudo-terminal keeps the speed, stop bits, PARODD and CMSPAR as asked, but always 8 data bits without
// parity; Settings() has to report that rather than echo the request.
TEST(SerialPortSettings, ThePortReportsWhatTheDriverKept)
{
    // Only these bits are compared with the request; the data size and PARENB are left out because
    // the pseudo-terminal replaces them.
    constexpr tcflag_t Kept = PARODD | CMSPAR | CSTOPB;
    TPty pty;
    for (const auto& f : Framings) {
        SCOPED_TRACE(::testing::PrintToString(f.settings));
        // A new port for each framing, always on the same slave.
        auto port = CreateTermiosPort();
        std::string error;
        ASSERT_EQ(port->Open(pty.SlavePath(), f.settings, error), S_OK) << error;

        termios t{};
        ASSERT_EQ(::tcgetattr(port->Descriptor(), &t), 0);
        EXPECT_EQ(t.c_cflag & CBAUD, f.speedCode);
        EXPECT_EQ(t.c_cflag & Kept, f.flags & Kept);
        // CLOCAL and CREAD must be set and CRTSCTS cleared: modem-control lines are ignored, the
        // receiver is enabled, and there is no hardware flow control.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD);

        // The expected report folds every stop-bit setting into one or two stop bits: the
        // 1200-baud entry asks for ONE5STOPBITS, gets CSTOPB, and is therefore reported as
        // TWOSTOPBITS, always at 8 bits with no parity.
        const TLineSettings kept = Line(f.settings.BaudRate, 8, NOPARITY, f.settings.StopBits == ONESTOPBIT ? ONESTOPBIT : TWOSTOPBITS);
        EXPECT_EQ(port->Settings(), kept);
    }
}

// Each case must fail, name the offending field in the error text, and leave the port closed with
// no descriptor and the process's descriptor count unchanged. The cases are a zero speed, data
// sizes of 9 and 4, parity code 7, stop-bit code 3, 1.5 stop bits at 8 bits, and two stop bits at
// 5 bits.
TEST(SerialPortSettings, ImpossibleOnesAreRefusedWithNothingLeftOpen)
{
    struct Case {
        TLineSettings settings;
        const char* named;
    } cases[] = {
        {Line(0, 8, NOPARITY, ONESTOPBIT), "BaudRate"},
        {Line(9600, 9, NOPARITY, ONESTOPBIT), "ByteSize"},
        {Line(9600, 4, NOPARITY, ONESTOPBIT), "ByteSize"},
        {Line(9600, 8, 7, ONESTOPBIT), "Parity"},
        {Line(9600, 8, NOPARITY, 3), "StopBits"},
        {Line(9600, 8, NOPARITY, ONE5STOPBITS), "StopBits"},
        {Line(9600, 5, NOPARITY, TWOSTOPBITS), "StopBits"},
    };
    TPty pty;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.settings));
        auto port = CreateTermiosPort();
        const auto before = OpenDescriptors();
        std::string error;
        EXPECT_TRUE(Failed(port->Open(pty.SlavePath(), c.settings, error)));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->Descriptor(), -1);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    std::string error;
    // After every refusal, default settings still open the same slave.
    EXPECT_EQ(CreateTermiosPort()->Open(pty.SlavePath(), TLineSettings{}, error), S_OK) << error;
}

// The lock sits on the device, so a second path to it (as /dev/serial/by-id gives) is refused as well.
TEST(SerialPortOpen, APortInUseIsRefusedUntilItIsClosed)
{
    TPty pty;
    TempFolder folder;
    const std::string link = folder / "by-id";
    // A symlink to the slave stands for a second name of the same device.
    std::filesystem::create_symlink(pty.SlavePath(), link);

    // The second open is tried once through the slave's own path and once through the link; the
    // error must quote whichever path was used.
    for (const std::string& second : {pty.SlavePath(), link}) {
        SCOPED_TRACE(second);
        auto first = CreateTermiosPort(), other = CreateTermiosPort();
        std::string error;
        ASSERT_EQ(first->Open(pty.SlavePath(), TLineSettings{}, error), S_OK) << error;

        EXPECT_EQ(other->Open(second, TLineSettings{}, error), E_FAIL);
        EXPECT_EQ(error, "Port \"" + second + "\" is in use by another program");
        EXPECT_FALSE(other->IsOpen());
        EXPECT_TRUE(first->IsOpen());

        // Closing twice is allowed and leaves the port closed; once it is closed, the other port
        // can take the device.
        first->Close();
        first->Close();
        EXPECT_FALSE(first->IsOpen());
        EXPECT_EQ(other->Open(second, TLineSettings{}, error), S_OK) << error;
    }
}

TEST(SerialPortOpen, FailuresNameTheCause)
{
    TempFolder folder;
    const std::string file = folder / "plain-file";
    std::ofstream(file) << "not a device";
    // A path that does not exist is reported as not available, and a regular file as not a serial
    // port; neither failure may leave a descriptor open.
    struct Case {
        std::string path, error;
    } cases[] = {
        {folder / "ttyUSB7", "Port \"" + (folder / "ttyUSB7") + "\" not available"},
        {file, "\"" + file + "\" is not a serial port"},
    };
    for (const auto& c : cases) {
        auto port = CreateTermiosPort();
        const auto before = OpenDescriptors();
        std::string error;
        EXPECT_EQ(port->Open(c.path, TLineSettings{}, error), E_FAIL);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(SerialPortOpen, WithoutPermissionPointsToTheDialoutGroup)
{
    // The check depends on file permissions, and a root user is not stopped by them.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any file";
    TempFolder folder;
    const std::string device = folder / "ttyS9";
    std::ofstream(device) << "";
    // Mode 0 makes the open fail with a permission error, and the message must point the user to
    // the dialout group.
    ASSERT_EQ(::chmod(device.c_str(), 0), 0);
    std::string error;
    EXPECT_EQ(CreateTermiosPort()->Open(device, TLineSettings{}, error), E_FAIL);
    EXPECT_EQ(error, "Permission denied opening \"" + device + "\": add your user to the dialout group");
}

// Every byte value, the terminal's control characters among them, arrives as sent in both directions,
// and nothing the device sends comes back to it as an echo.
TEST(SerialPortData, EveryByteValuePassesUntouchedBothWays)
{
    TPty pty;
    auto port = CreateTermiosPort();
    std::string error;
    ASSERT_EQ(port->Open(pty.SlavePath(), Line(115200, 8, NOPARITY, ONESTOPBIT), error), S_OK) << error;

    TBytes all(256);
    // Fills the bytes 0 to 255 in order; the return trip sends them reversed, so an echo of the
    // first block reaching the master would read as 0, 1, 2 and fail the comparison.
    std::iota(all.begin(), all.end(), std::uint8_t{0});
    WriteToMaster(pty.Master(), all);
    EXPECT_EQ(ReadFromPort(*port, all.size()), all);

    const TBytes reversed(all.rbegin(), all.rend());
    WriteToPort(*port, reversed);
    EXPECT_EQ(ReadFromMaster(pty.Master(), reversed.size()), reversed);
}

TEST(SerialPortData, PurgeDropsWhatWasReceived)
{
    TPty pty;
    auto port = CreateTermiosPort();
    std::string error;
    ASSERT_EQ(port->Open(pty.SlavePath(), TLineSettings{}, error), S_OK) << error;

    WriteToMaster(pty.Master(), Text("stale"));
    // Waits until the bytes are readable so that they are queued before QueuedInput counts them as
    // 5.
    ASSERT_TRUE(WaitFor(port->Descriptor(), POLLIN) & POLLIN);
    EXPECT_EQ(port->QueuedInput(), 5u);

    // With these arguments Purge drops the received input only; the later "fresh" read shows that
    // none of "stale" is left in front of it.
    EXPECT_TRUE(port->Purge(false, true));
    EXPECT_EQ(port->QueuedInput(), 0u);
    WriteToMaster(pty.Master(), Text("fresh"));
    EXPECT_EQ(ReadFromPort(*port, 5), Text("fresh"));
}

TEST(SerialPortHangUp, ClosingTheMasterMakesReadFailWithEIO)
{
    TPty pty;
    auto port = CreateTermiosPort();
    std::string error;
    ASSERT_EQ(port->Open(pty.SlavePath(), TLineSettings{}, error), S_OK) << error;

    // Closing the master is the hang-up: poll reports POLLHUP on the slave.
    pty.CloseMaster();
    EXPECT_TRUE(WaitFor(port->Descriptor(), POLLIN) & POLLHUP);
    std::uint8_t buffer[16];
    // errno is cleared first so a value left over from earlier calls cannot satisfy the EIO check.
    errno = 0;
    EXPECT_EQ(port->Read(buffer), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(SerialPortLineErrors, APseudoTerminalCountsNone)
{
    TPty pty;
    auto port = CreateTermiosPort();
    std::string error;
    ASSERT_EQ(port->Open(pty.SlavePath(), TLineSettings{}, error), S_OK) << error;
    // A pseudo-terminal keeps no counters for line errors, so the port reports none at all rather
    // than zero.
    EXPECT_EQ(port->ReadLineErrors(), std::nullopt);
}

} // namespace
