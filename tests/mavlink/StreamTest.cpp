/*
 * Feeds hand-built MAVLink v1 frames into the protocol through one end of a Unix socket pair and
 * checks what it counts, logs and sends back. TSender builds each frame with its own sequence
 * counter, so interleaved senders look like separate components. TRecordingProtocol counts
 * processed frames by kind and can hold its device set-up in a send that the far end never
 * answers. Each test writes bytes on the far end and then polls with Eventually, because the
 * protocol handles frames on its own reader thread. The log folder is redirected to a temporary
 * folder so that tests can read back what was logged.
 */
#include "Velt.MAVLink.h"

#include "Communication.Client.Files.h"
#include "Diagnostics.Log.h"
#include "Security.Hash.h"
#include "TempFolder.h"
#include "Velt.MAVLink.Tables.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Frames as senders make them: each sender counts its own sequence.
class TSender {
public:
    TSender(std::uint8_t System, std::uint8_t Component) : FSystem(System), FComponent(Component) {}
    // Lays out a MAVLink v1 frame: start byte, payload length, sequence, system, component,
    // message id, payload, then a little-endian CRC. The CRC covers everything after the start
    // byte and ends with the message's CRC extra. For a 9-byte payload the frame is 17 bytes:
    // bytes 1 to 14 are checksummed, and the CRC goes to bytes 15 and 16.
    std::string Frame(std::uint8_t Id, const std::vector<std::uint8_t>& Payload)
    {
        std::vector<std::uint8_t> f(6 + Payload.size() + 2);
        f[0] = MAVLINK_STX;
        f[1] = static_cast<std::uint8_t>(Payload.size());
        // Post-increment, so the first frame carries 0 and the counter wraps from 255 to 0 as a
        // real sequence does.
        f[2] = FSequence++;
        f[3] = FSystem;
        f[4] = FComponent;
        f[5] = Id;
        std::copy(Payload.begin(), Payload.end(), f.begin() + 6);
        std::uint16_t crc = CrcAccumulate(MAVLinkCRCExtra(Id), CalcCRC16CCIT(std::span<const std::uint8_t>(f).subspan(1, Payload.size() + 5)));
        f[6 + Payload.size()] = static_cast<std::uint8_t>(crc);
        f[7 + Payload.size()] = static_cast<std::uint8_t>(crc >> 8);
        return std::string(f.begin(), f.end());
    }

private:
    std::uint8_t FSystem, FComponent;
    std::uint8_t FSequence = 0;
};

class TRecordingProtocol : public TMAVLinkProtocol {
public:
    using TMAVLinkProtocol::TMAVLinkProtocol;
    // Shutdown runs here, while the counters and overrides of this class still exist; by the time
    // the base destructor runs, they are gone.
    ~TRecordingProtocol() override { Shutdown(); }
    std::atomic<int> VehicleFrames{0}, RadioFrames{0}, OtherFrames{0};
    std::atomic<bool> BlockSetup{false}, SetupEntered{false};
    std::atomic<HRESULT> SetupSend{S_OK};

protected:
    bool ProcessMessage(const TMAVFrameView& Frame) override
    {
        // Frames are sorted first by IsAutopilotFrame, so only the frames it accepts count as the
        // vehicle's, whatever their message id.
        if (IsAutopilotFrame(Frame))
            ++VehicleFrames;
        else if (Frame.MessageID == MAVLINK_MSG_ID_RADIO_STATUS)
            ++RadioFrames;
        else
            ++OtherFrames;
        return true;
    }
    HRESULT DoSetupDevice() override
    {
        SetupEntered = true;
        if (!BlockSetup)
            return S_OK;
        // A parameter download that the vehicle never answers.
        const std::vector<std::uint8_t> request = {1, 1};
        // The 30000 passed here is far beyond the 5 s that the destruction test waits, so that
        // test passes only if destroying the protocol cuts this wait short.
        SetupSend = SendFrame(21, request, nullptr, 30000, 3);
        return SetupSend;
    }
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logs go to the test's temporary folder so that tests can read them back; TearDown
        // restores the default folder.
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Far = fds[1];
        // The client thread gets fds[0]. fds[1] stays here as the vehicle's side: Write sends on
        // it, and tests close it to simulate a hang-up.
        Protocol = std::make_unique<TRecordingProtocol>(TCustomThread::Create<TDescriptorClientThread>(false, fds[0], std::string("link")));
        ASSERT_EQ(Protocol->SetupClient(), S_OK);
        ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    }
    void TearDown() override
    {
        // The protocol is destroyed while the far end is still open; the hang-up test covers the
        // other order.
        Protocol.reset();
        // Tests that already closed Far set it to -1, so it is not closed twice.
        if (Far >= 0)
            ::close(Far);
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }
    // A short write fails the assertion instead of being retried. Because it is a fatal assertion
    // inside a helper, it ends only Write, not the calling test.
    void Write(const std::string& Bytes) { ASSERT_EQ(::write(Far, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size())); }

    TempFolder Folder;
    int Far = -1;
    std::unique_ptr<TRecordingProtocol> Protocol;
};

bool Eventually(const std::function<bool()>& Condition)
{
    // Polls every 10 ms for up to 500 tries, about five seconds, then evaluates the condition once
    // more so that the last state decides the result.
    for (int i = 0; i < 500 && !Condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return Condition();
}

} // namespace

TEST_F(StreamTest, RealWorldStreamLosesNoFrameOfTheVehicle)
{
    TSender vehicle(1, 1), gimbal(1, 154), radio(51, 68), companion(1, 191);
    // The fixed seed gives the same garbage and the same piece sizes on every run.
    std::mt19937 random(7);
    auto garbage = [&](int n) {
        std::string g;
        for (int i = 0; i < n; ++i)
            g += static_cast<char>(random() & 0xFF);
        return g;
    };
    // Heartbeat payloads follow MAVLink order: four bytes of custom mode, then type, autopilot,
    // base mode, system status and version. The gimbal's payload differs in type, autopilot and
    // base mode.
    const std::vector<std::uint8_t> autopilotHeartbeat = {0, 0, 0, 0, 2, 3, 0x51, 4, 3};
    const std::vector<std::uint8_t> gimbalHeartbeat = {0, 0, 0, 0, 26, 8, 0, 4, 3};
    int sentVehicle = 0;
    std::string stream = garbage(40);
    for (int round = 0; round < 50; ++round) {
        stream += vehicle.Frame(0, autopilotHeartbeat);
        // The gimbal shares system 1 but has its own sequence; a loss count that mixed the two
        // senders would see gaps here.
        stream += gimbal.Frame(0, gimbalHeartbeat);
        stream += vehicle.Frame(30, std::vector<std::uint8_t>(28, static_cast<std::uint8_t>(round)));
        stream += vehicle.Frame(241, std::vector<std::uint8_t>(32, 5));     // streamed, not handled
        stream += vehicle.Frame(147, std::vector<std::uint8_t>(36, 9));
        stream += radio.Frame(109, std::vector<std::uint8_t>(9, 200));
        stream += companion.Frame(253, std::vector<std::uint8_t>(51, 'a'));
        stream += garbage(static_cast<int>(random() % 30));
        // Four frames per round come from system 1, component 1 (ids 0, 30, 241 and 147), so 50
        // rounds give 200.
        sentVehicle += 4;
    }
    // Written in pieces of odd sizes, so that frames are split across reads.
    for (size_t at = 0; at < stream.size();) {
        // Piece sizes range from 37 to 86 bytes; the last piece is whatever remains.
        const size_t n = std::min<size_t>(37 + random() % 50, stream.size() - at);
        Write(stream.substr(at, n));
        at += n;
    }
    // The check is exact equality, so it fails both on a frame dropped and on one counted twice
    // out of the garbage.
    ASSERT_TRUE(Eventually([&] { return Protocol->VehicleFrames == sentVehicle; })) << Protocol->VehicleFrames;
    EXPECT_EQ(Protocol->RadioFrames, 50) << "radio status of system 51 is fed";
    EXPECT_EQ(Protocol->PacketsLost(), 0) << "no false loss from other components' sequences";
    EXPECT_EQ(Protocol->AutopilotComponentID(), 1);
    EXPECT_TRUE(Protocol->DeviceConfigured()) << "the first heartbeat started the set-up";
}

TEST_F(StreamTest, LineNoiseAndLostFramesAreSummedUpInALineASecond)
{
    TSender vehicle(1, 1);
    std::mt19937 random(11);
    // Noise counts as such once the vehicle is set up; before, it is what precedes its first frame.
    Write(vehicle.Frame(0, {0, 0, 0, 0, 2, 3, 0x51, 4, 3}));
    ASSERT_TRUE(Eventually([&] { return Protocol->DeviceConfigured(); }));
    std::string stream;
    // Starts at 1 to count the heartbeat already written.
    int sent = 1;
    for (int round = 0; round < 200; ++round) {
        stream += vehicle.Frame(30, std::vector<std::uint8_t>(28, 1));
        ++sent;
        vehicle.Frame(30, {});   // a frame lost on the way: a gap in the sequence
        for (int i = 0; i < 12; ++i)
            stream += static_cast<char>(0x20 + random() % 64);   // no start marker: plain noise
    }
    Write(stream);
    ASSERT_TRUE(Eventually([&] { return Protocol->VehicleFrames == sent; })) << Protocol->VehicleFrames;
    // Each round leaves one sequence gap after its frame. The gap of round 200 is followed by no
    // frame, so only 199 gaps can be seen.
    EXPECT_EQ(Protocol->PacketsLost(), 199) << "every gap is still counted";
    const std::string log = ReadAllFiles(Folder.Path());
    const auto lines = [&log](const std::string& Text) {
        size_t n = 0;
        // Counts every occurrence, restarting the search one byte past each match.
        for (size_t at = log.find(Text); at != std::string::npos; at = log.find(Text, at + 1))
            ++n;
        return n;
    };
    // Written in well under a second (two lines allow for a slow machine), however many stretches and gaps.
    EXPECT_GE(lines("Invalid data received"), 1u) << log;
    EXPECT_LE(lines("Invalid data received"), 2u) << log;
    EXPECT_GE(lines("message(s) missed"), 1u) << log;
    EXPECT_LE(lines("message(s) missed"), 2u) << log;
}

TEST_F(StreamTest, ALinkThatClosesLeavesItsLastValuesMarkedStale)
{
    TSender vehicle(1, 1);
    Write(vehicle.Frame(0, {0, 0, 0, 0, 2, 3, 0x51, 4, 3}));
    ASSERT_TRUE(Eventually([&] { return Protocol->DeviceConfigured(); }));
    EXPECT_FALSE(Protocol->LinkLost());
    ::close(Far);   // a TCP server that stopped, a radio unplugged: no heartbeat time-out needed
    // Marks the descriptor closed so that TearDown does not close it again.
    Far = -1;
    EXPECT_TRUE(Eventually([&] { return Protocol->LinkLost(); }));
    // The state is set before its line is written: the line is waited for, not read at once.
    EXPECT_TRUE(Eventually([&] { return ReadAllFiles(Folder.Path()).find("Link to the vehicle closed") != std::string::npos; }))
        << ReadAllFiles(Folder.Path());
}

TEST_F(StreamTest, DestroyingTheProtocolDuringABlockedSetUpIsClean)
{
    Protocol->BlockSetup = true;
    TSender vehicle(1, 1);
    Write(vehicle.Frame(0, {0, 0, 0, 0, 2, 3, 0x51, 4, 3}));
    ASSERT_TRUE(Eventually([&] { return Protocol->SetupEntered.load(); }));
    std::this_thread::sleep_for(100ms);   // now waiting for an answer that never comes
    // Destruction runs on another thread so that the 5 s bound can be checked with wait_for.
    auto destroyed = std::async(std::launch::async, [&] { Protocol.reset(); });
    EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready) << "the set-up thread is woken and joined";
}

TEST_F(StreamTest, HangUpWhileTheProtocolIsDestroyedIsClean)
{
    // The hang-up's disconnect handler runs on the client thread while the protocol stops it.
    ::close(Far);
    Far = -1;
    // There is no wait between the close and the reset, so the disconnect handling can overlap the
    // destruction; the test passes if neither crashes nor hangs.
    Protocol.reset();
}

TEST_F(StreamTest, PostedFramesGoOutAsBuilt)
{
    const std::vector<std::uint8_t> request = {1, 1};
    ASSERT_EQ(Protocol->PostFrame(21, request), S_OK);
    std::string got;
    // A 2-byte payload makes a 10-byte frame: 6 header bytes, 2 payload bytes and 2 CRC bytes.
    // Reading loops because the frame may arrive in pieces.
    while (got.size() < 10) {
        char bytes[32];
        const ssize_t n = ::read(Far, bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        got.append(bytes, static_cast<size_t>(n));
    }
    // Without a client, the reference protocol can still format frames, which gives the bytes
    // expected on the wire.
    TMAVLinkProtocol reference(nullptr);
    TBuffer expected;
    ASSERT_EQ(reference.FormatPacket(21, request, expected, 190), S_OK);
    EXPECT_EQ(got, BufferToString(expected)) << "the first frame of each protocol carries sequence 1";
    EXPECT_EQ(reference.PostFrame(21, request), E_FAIL) << "no client, nothing sent";
    EXPECT_EQ(reference.SendFrame(21, request, nullptr), E_FAIL);
}
