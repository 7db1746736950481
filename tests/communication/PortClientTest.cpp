/*
 * Runs the serial port client on the slave side of a pseudo-terminal whose master the test holds,
 * checking line settings, refusal of a second client, read time-outs with retries, hang-up
 * handling and Flush. The master plays the device: what the client writes is read there, and
 * closing it makes the port vanish under the client. Each test sends logs to a temporary folder
 * and restores the default afterwards.
 */
#include "Communication.Links.h"
#include "Communication.Port.h"

#include "Diagnostics.Log.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A pseudo-terminal: the client opens the slave as its serial port, the test holds the master.
class TPty {
public:
    TPty()
    {
        // The slave name stays empty if opening, granting or unlocking fails, and SetUp then stops
        // the test.
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0)
            FSlave = ::ptsname(FMaster);
    }
    ~TPty() { Close(); }
    void Close()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }
    int Master() const { return FMaster; }
    const std::string& Slave() const { return FSlave; }

private:
    int FMaster = -1;
    std::string FSlave;
};

// User plus system CPU time of the whole process in milliseconds, sampled around a sleep to detect
// busy looping.
long CpuMs()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
}

class PortClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
        ASSERT_FALSE(Pty.Slave().empty());
    }
    void TearDown() override { TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder()); }
    TempFolder Folder;
    TPty Pty;
};

} // namespace

TEST_F(PortClientTest, OpensWithItsLineSettings)
{
    struct Case {
        std::uint32_t baud;
        std::uint8_t bits, parity, stop;
    // A pseudo-terminal keeps speed and stop bits but forces 8 bits without parity; the framing of other
    // settings is covered by the serial port's own tests.
    } cases[] = {{57600, 8, NOPARITY, ONESTOPBIT}, {256000, 8, NOPARITY, ONESTOPBIT}, {56000, 8, NOPARITY, TWOSTOPBITS}};
    for (const Case& c : cases) {
        // Each case opens a fresh client on the same slave; the previous one is destroyed at the
        // end of its iteration, before the next one connects.
        auto client = TCustomThread::Create<TCommunicationPortClientThread>(false);
        client->SetFileName(Pty.Slave());
        client->BaudRate = c.baud;
        client->ByteSize = c.bits;
        client->Parity = c.parity;
        client->StopBits = c.stop;
        ASSERT_EQ(client->Connect(), S_OK) << c.baud;
        EXPECT_EQ(client->CurrentSettings(), (TLineSettings{c.baud, c.bits, c.parity, c.stop})) << c.baud;
        // The remote identifier is the class name, a slash and the device path.
        EXPECT_EQ(client->RemoteIdentifier(), "TCommunicationPortClientThread/" + Pty.Slave());
    }
}

TEST_F(PortClientTest, SecondClientOnTheSamePortIsRefused)
{
    auto first = TCustomThread::Create<TCommunicationPortClientThread>(false);
    first->SetFileName(Pty.Slave());
    ASSERT_EQ(first->Connect(), S_OK);
    // Built from the port string, so CreateClientThread must pick a client for a plain device
    // path; its Connect must fail and report the port as in use.
    auto second = CreateClientThread(Pty.Slave());
    std::string error;
    second->OnError = [&](TCustomClientThread&, int, const std::string& Text) { error = Text; };
    EXPECT_EQ(second->Connect(), E_FAIL);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST_F(PortClientTest, ReadTimeOutIsHonouredAndHangUpDisconnectsOnce)
{
    auto client = TCustomThread::Create<TCommunicationPortClientThread>(false);
    client->SetFileName(Pty.Slave());
    client->BaudRate = 57600;
    std::atomic<int> errors{0}, disconnects{0};
    // Every read counts as unsolicited, so no packet is ever answered.
    client->OnAnalyse = [](TCustomClientThread&, const TBuffer*, const TBuffer&, TAnalyseResult& Result, int&) { Result = arQuery; };
    client->OnError = [&](TCustomClientThread&, int, const std::string&) { ++errors; };
    client->OnDisconnect = [&](TCustomClientThread&) { ++disconnects; };
    ASSERT_EQ(client->Connect(), S_OK);

    // Nobody answers: the call returns after its time-out and its single retry.
    const std::string query = "PING";
    const auto start = std::chrono::steady_clock::now();
    // A 100 ms time-out and one retry mean two transmissions, so at least 200 ms pass and the
    // master reads "PING" twice, 8 bytes.
    EXPECT_EQ(client->SendPacket(query.data(), 4, 100, 1), E_FAIL);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    char echo[16] = {};
    pollfd p{Pty.Master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::read(Pty.Master(), echo, sizeof echo), 8) << "sent twice";

    // Closing the master hangs up the slave; the client must notice within 3 s, stay below 300 ms
    // of CPU during one second, and report one error and one disconnect.
    Pty.Close();
    for (int i = 0; i < 300 && client->Connected(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client->Connected());
    const long before = CpuMs();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(CpuMs() - before, 300) << "a vanished port must not spin";
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(errors, 1);
}

// Flush drains the transmit queue: when it says so, what was written has left the port; a closed port
// has nothing to drain and says so.
TEST_F(PortClientTest, FlushDrainsTheTransmitQueue)
{
    auto client = TCustomThread::Create<TCommunicationPortClientThread>(false);
    client->SetFileName(Pty.Slave());
    client->OnAnalyse = [](TCustomClientThread&, const TBuffer*, const TBuffer&, TAnalyseResult& Result, int&) { Result = arQuery; };
    ASSERT_EQ(client->Connect(), S_OK);
    const std::string bytes = "QUEUED";
    client->PostPacket(bytes.data(), static_cast<int>(bytes.size()), 0, 0);
    pollfd p{Pty.Master(), POLLIN, 0};
    // The master turns readable once the bytes were written; Flush must then return true within 2
    // s and the master reads all 6 bytes.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(client->Flush(2000));
    char got[16] = {};
    EXPECT_EQ(std::string(got, static_cast<size_t>(::read(Pty.Master(), got, sizeof got))), bytes);
    ASSERT_EQ(client->Disconnect(), S_OK);
    // After Disconnect there is no port to drain, so Flush returns false.
    EXPECT_FALSE(client->Flush(100));
}
