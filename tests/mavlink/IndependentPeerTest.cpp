// The ground station's protocol against a small autopilot written here from the MAVLink definitions alone,
// sharing no code with the station or with the simulated vehicle: MAVLink 2 frames with their trailing
// zeros cut, GPS time in UNIX epoch microseconds (as bridges and companion computers send it), no
// GPS_STATUS, a gimbal on component 154 sending its own ATTITUDE, and a take-off refused with FAILED.

#include "Communication.Network.h"
#include "Diagnostics.Log.h"
#include "System.Time.h"
#include "TempFolder.h"
#include "Velt.MAVLink.APM.h"
#include "Velt.MAVLink.Event.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// CRC-16/MCRF4XX, as the MAVLink definition gives it.
std::uint16_t X25(const std::uint8_t* Bytes, size_t Size, std::uint16_t Crc = 0xFFFF)
{
    // Bitwise form of the CRC update, one byte per step. Passing an earlier result as Crc
    // continues that sum, which is how Send adds the seed.
    for (size_t i = 0; i < Size; ++i) {
        std::uint8_t t = Bytes[i] ^ static_cast<std::uint8_t>(Crc & 0xFF);
        t ^= static_cast<std::uint8_t>(t << 4);
        Crc = static_cast<std::uint16_t>((Crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
    }
    return Crc;
}

// The CRC_EXTRA seeds of common.xml for the messages this autopilot sends.
std::uint8_t CrcExtra(std::uint32_t Id)
{
    // Covers only the five IDs sent here; any other ID gets 0.
    switch (Id) {
    case 0: return 50;     // HEARTBEAT
    case 22: return 220;   // PARAM_VALUE
    case 24: return 24;    // GPS_RAW_INT
    case 30: return 39;    // ATTITUDE
    case 77: return 143;   // COMMAND_ACK
    }
    return 0;
}

// Builds a payload field by field in call order; each chained call returns the same builder.
class TPayload {
public:
    template <class T>
    TPayload& Put(T Value)
    {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &Value, sizeof(T));   // little-endian, as MAVLink's wire
        FBytes.insert(FBytes.end(), bytes, bytes + sizeof(T));
        return *this;
    }
    // Writes exactly Size bytes: the text, cut if it is longer, then zeros. "SYSID_THISMAV" in 16
    // bytes gives 13 characters and 3 zeros.
    TPayload& Text(const char* Value, size_t Size)
    {
        for (size_t i = 0; i < Size; ++i)
            FBytes.push_back(i < std::strlen(Value) ? static_cast<std::uint8_t>(Value[i]) : 0);
        return *this;
    }
    // Moves the bytes out, so each builder serves one payload.
    std::vector<std::uint8_t> Take() { return std::move(FBytes); }

private:
    std::vector<std::uint8_t> FBytes;
};

// One frame as the station sent it; Read pads the payload to at least 64 bytes.
struct TSeen {
    std::uint8_t System, Component;
    std::uint32_t Id;
    std::vector<std::uint8_t> Payload;
};

// The autopilot (system 1, component 1) and its gimbal (component 154), over loopback UDP to a station.
class TIndependentAutopilot {
public:
    // connect makes the station the only peer, so send needs no address and recv takes datagrams
    // only from that port. The worker thread starts last, once the socket is connected.
    explicit TIndependentAutopilot(std::uint16_t StationPort)
    {
        sockaddr_in station{};
        station.sin_family = AF_INET;
        station.sin_port = htons(StationPort);
        station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(FSocket, reinterpret_cast<const sockaddr*>(&station), sizeof station);
        FThread = std::thread([this] { Run(); });
    }
    // The worker is stopped and joined before the socket is closed, so Run never polls a closed
    // descriptor.
    ~TIndependentAutopilot()
    {
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }
    // Returns a copy taken under the lock, because the worker keeps appending.
    std::vector<TSeen> Seen()
    {
        const std::lock_guard guard(FLock);
        return FSeen;
    }
    int TakeOffs() const { return FTakeOffs; }

    // The vehicle and the gimbal use different rolls, so the test can tell whose attitude the
    // station kept.
    static constexpr float AutopilotRoll = 0.1f, GimbalRoll = -0.7f;
    static constexpr std::uint8_t Satellites = 11;

private:
    // Sequence is passed by reference, so the autopilot and the gimbal each keep their own
    // counter. Every Send call comes from the worker thread, so the counters need no lock.
    void Send(std::uint8_t Component, std::uint32_t Id, std::vector<std::uint8_t> Payload, std::uint8_t& Sequence)
    {
        // At least one byte is kept. A 28-byte ATTITUDE payload loses its last three zero floats
        // and goes out as 16 bytes.
        while (Payload.size() > 1 && Payload.back() == 0)
            Payload.pop_back();   // MAVLink 2 leaves trailing zeros out
        // MAVLink 2 header: marker 0xFD, length, two flag bytes left at 0 so the frame is
        // unsigned, sequence, system 1, component, then the 24-bit message ID low byte first.
        std::vector<std::uint8_t> f = {0xFD, static_cast<std::uint8_t>(Payload.size()), 0, 0, Sequence++, 1, Component,
                                       static_cast<std::uint8_t>(Id), static_cast<std::uint8_t>(Id >> 8), static_cast<std::uint8_t>(Id >> 16)};
        f.insert(f.end(), Payload.begin(), Payload.end());
        // The checksum skips the marker and covers the rest of the header and the payload, and
        // then the seed is added.
        std::uint16_t crc = X25(f.data() + 1, f.size() - 1);
        const std::uint8_t extra = CrcExtra(Id);
        crc = X25(&extra, 1, crc);
        f.push_back(static_cast<std::uint8_t>(crc));
        f.push_back(static_cast<std::uint8_t>(crc >> 8));
        ::send(FSocket, f.data(), f.size(), MSG_NOSIGNAL);
    }
    // Every 100 ms; the GPS climbs a millimetre each time, so that each fix is news.
    void SendTelemetry(std::uint32_t BootMs)
    {
        // Heartbeats from the autopilot and the gimbal, each on its own sequence.
        Send(1, 0, TPayload().Put<std::uint32_t>(0).Put<std::uint8_t>(2).Put<std::uint8_t>(3).Put<std::uint8_t>(0x51).Put<std::uint8_t>(3).Put<std::uint8_t>(3).Take(), FAutopilotSequence);
        Send(154, 0, TPayload().Put<std::uint32_t>(0).Put<std::uint8_t>(26).Put<std::uint8_t>(8).Put<std::uint8_t>(0).Put<std::uint8_t>(4).Put<std::uint8_t>(3).Take(), FGimbalSequence);
        const auto attitude = [&](float Roll) {
            return TPayload().Put(BootMs).Put(Roll).Put(0.05f).Put(1.0f).Put(0.0f).Put(0.0f).Put(0.0f).Take();
        };
        Send(1, 30, attitude(AutopilotRoll), FAutopilotSequence);
        Send(154, 30, attitude(GimbalRoll), FGimbalSequence);
        // GPS time is wall-clock microseconds since the UNIX epoch, not time since boot.
        const auto epochUs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        // Latitude and longitude are in 1e-7 degrees, which the test reads back as -33.8688 and
        // 151.2093. The third field grows by one each 100 ms tick.
        Send(1, 24,
             TPayload().Put(epochUs).Put<std::int32_t>(-338688000).Put<std::int32_t>(1512093000).Put<std::int32_t>(52000 + static_cast<std::int32_t>(BootMs / 100)).Put<std::uint16_t>(90)
                 .Put<std::uint16_t>(150).Put<std::uint16_t>(0).Put<std::uint16_t>(0).Put<std::uint8_t>(3).Put<std::uint8_t>(Satellites).Take(),
             FAutopilotSequence);
    }
    void Answer(const TSeen& Frame)
    {
        if (Frame.Id == 21)   // PARAM_REQUEST_LIST: a list of one
            Send(1, 22, TPayload().Put(1.0f).Put<std::uint16_t>(1).Put<std::uint16_t>(0).Text("SYSID_THISMAV", 16).Put<std::uint8_t>(9).Take(),
                 FAutopilotSequence);
        if (Frame.Id == 76 && Frame.Payload.size() >= 30) {   // COMMAND_LONG: the take-off fails, the rest is accepted
            // The command ID follows seven 4-byte parameters, at payload bytes 28 and 29, low byte
            // first.
            const auto command = static_cast<std::uint16_t>(Frame.Payload[28] | Frame.Payload[29] << 8);
            // Command 22 is answered with result 4 and counted; any other command gets 0.
            const std::uint8_t result = command == 22 ? 4 : 0;
            if (command == 22)
                ++FTakeOffs;
            // The acknowledgement names the sender's system and component as its target.
            Send(1, 77, TPayload().Put(command).Put(result).Put<std::uint8_t>(0).Put<std::int32_t>(0).Put(Frame.System).Put(Frame.Component).Take(),
                 FAutopilotSequence);
        }
    }
    // The frames the station sent: version 1 or 2, checked only as far as their headers.
    void Read()
    {
        // Reads one datagram per call. MSG_DONTWAIT returns at once when nothing is queued, and n
        // <= 0 ends the loop before it starts.
        std::uint8_t datagram[2048];
        const ssize_t n = ::recv(FSocket, datagram, sizeof datagram, MSG_DONTWAIT);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const bool v2 = datagram[at] == 0xFD;
            // Bytes that are not a start marker are stepped over one at a time.
            if (datagram[at] != 0xFE && !v2) {
                ++at;
                continue;
            }
            const size_t header = v2 ? 10 : 6;
            // A header cut off by the datagram's end stops the scan.
            if (at + static_cast<ssize_t>(header) > n)
                break;
            const std::uint8_t length = datagram[at + 1];
            TSeen seen;
            seen.System = datagram[at + (v2 ? 5 : 3)];
            seen.Component = datagram[at + (v2 ? 6 : 4)];
            seen.Id = v2 ? (datagram[at + 7] | datagram[at + 8] << 8 | datagram[at + 9] << 16) : datagram[at + 5];
            // The payload is clamped to the datagram's end when the length byte claims more.
            seen.Payload.assign(datagram + at + header, datagram + std::min<ssize_t>(n, at + static_cast<ssize_t>(header) + length));
            seen.Payload.resize(std::max<size_t>(seen.Payload.size(), 64), 0);   // the zeros a MAVLink 2 sender cut
            Answer(seen);
            {
                const std::lock_guard guard(FLock);
                FSeen.push_back(std::move(seen));
            }
            // Skips the header, the payload and the 2-byte checksum. When bit 0 of the first
            // MAVLink 2 flag byte is set, the 13-byte signature is skipped as well. The checksum
            // itself is never verified.
            at += static_cast<ssize_t>(header) + length + 2 + (v2 && (datagram[at + 2] & 1) ? 13 : 0);
        }
    }
    // Telemetry runs on a fixed 100 ms grid: next advances by exactly 100 ms per send, so late
    // rounds catch up instead of drifting, and BootMs reads 0, 100, 200 and so on. The 10 ms poll
    // bounds how long a stop request or a due send waits.
    void Run()
    {
        const auto boot = std::chrono::steady_clock::now();
        auto next = boot;
        while (!FStop) {
            if (std::chrono::steady_clock::now() >= next) {
                SendTelemetry(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(next - boot).count()));
                next += 100ms;
            }
            pollfd p{FSocket, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1)
                Read();
        }
    }

    // The socket is created at member initialization, before the constructor body connects it.
    int FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::uint8_t FAutopilotSequence = 0, FGimbalSequence = 0;
    // Guards FSeen, which the worker appends to and Seen copies.
    std::mutex FLock;
    std::vector<TSeen> FSeen;
    // Atomic because the test thread reads it while the worker counts.
    std::atomic<int> FTakeOffs{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Every roll the station took and how far its time stamps were from the ground clock.
class TWatch : public IMAVLinkEvent {
public:
    // Note takes the roll the station holds at the time of the event.
    void AttitudeChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t) override { Note(P.Roll(), TimeStamp); }
    void GPSChanged(TMAVLinkProtocol&, TTimeStamp TimeStamp, std::uint32_t) override
    {
        ++GPSEvents;
        // NaN marks a GPS event, for which only the time-stamp offset is recorded.
        Note(std::nanf(""), TimeStamp);
    }
    std::atomic<int> GPSEvents{0};
    // Guards Rolls and WorstOffset; GPSEvents is atomic and read without the lock.
    std::mutex Lock;
    std::vector<float> Rolls;
    std::int64_t WorstOffset = 0;   // in 100 ns

private:
    void Note(float Roll, TTimeStamp TimeStamp)
    {
        // The distance between the event's time stamp and the current ground clock; only the
        // largest one is kept.
        const auto offset = std::llabs(static_cast<std::int64_t>(TimeStamp - CurrentTimeStamp()));
        const std::lock_guard guard(Lock);
        if (!std::isnan(Roll))
            Rolls.push_back(Roll);
        WorstOffset = std::max<std::int64_t>(WorstOffset, offset);
    }
};

// The application's protocol, whose threads can be stopped before its event proxy goes.
class TStation final : public TAPMProtocol {
public:
    using TAPMProtocol::TAPMProtocol;
    using TAPMProtocol::Shutdown;
    // Stops the protocol's threads here, while the derived object is still whole.
    ~TStation() override { Shutdown(); }
};

} // namespace

TEST(IndependentPeer, TheStationFollowsTheAutopilotAloneAndSpeaksAsItsOwnComponent)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder / "log");
    // Port 0 lets the system pick a free local port, which is read later through LocalPort.
    auto client = TCustomThread::Create<TUDPClientThread>(false, true, std::string("127.0.0.1"), std::uint16_t{0});
    // A raw pointer is kept before ownership moves into the protocol, so the port can still be
    // asked for.
    TUDPClientThread* udp = client.get();
    auto protocol = std::make_unique<TStation>(std::move(client));
    protocol->TimeOut = 200;
    // The proxy is given the protocol and delivers its events to subscribers such as watch.
    auto proxy = std::make_unique<TMAVLinkEventProxy>(protocol.get());
    const auto watch = std::make_shared<TWatch>();
    proxy->Subscribe(watch);
    ASSERT_EQ(protocol->SetupClient(), S_OK);
    ASSERT_EQ(protocol->OpenConnection(false), S_OK);
    {
        // The autopilot lives only in this block, so its thread has stopped and its socket is
        // closed before the log is read.
        TIndependentAutopilot autopilot(udp->LocalPort());
        // Waits for an OK status and a loaded parameter list, and prints the log if that never
        // happens.
        ASSERT_TRUE(Eventually([&] { return protocol->DeviceStatus() == dsOk && protocol->ParametersLoaded(); }))
            << "status " << int{protocol->DeviceStatus()} << ", parameters " << protocol->ParametersLoaded() << "\n"
            << ReadAllFiles(folder / "log");
        // Waiting for five GPS events means several time-stamp offsets are measured, not just one.
        ASSERT_TRUE(Eventually([&] { return watch->GPSEvents >= 5; }));

        // The gimbal also sends ATTITUDE with another roll; only the autopilot's may be kept.
        EXPECT_FLOAT_EQ(protocol->Roll(), TIndependentAutopilot::AutopilotRoll);
        EXPECT_EQ(protocol->GPSSatellitesVisible(), TIndependentAutopilot::Satellites) << "from GPS_RAW_INT, with no GPS_STATUS";
        EXPECT_NEAR(protocol->GPSLatitude(), -33.8688, 1e-7);
        EXPECT_NEAR(protocol->GPSLongitude(), 151.2093, 1e-7);
        {
            const std::lock_guard guard(watch->Lock);
            for (const float roll : watch->Rolls)
                ASSERT_FLOAT_EQ(roll, TIndependentAutopilot::AutopilotRoll) << "the gimbal's attitude is not the vehicle's";
            EXPECT_LT(watch->WorstOffset, TimeStampTicksPerSecond) << "epoch GPS time is placed on the ground clock";
        }

        // A refused take-off is final: sent once, not again.
        EXPECT_TRUE(Failed(protocol->TakeOff(10)));
        // A second after the failed take-off, the autopilot must have seen exactly one request.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(autopilot.TakeOffs(), 1);

        const auto seen = autopilot.Seen();
        ASSERT_FALSE(seen.empty());
        // Every frame the station sent, MAVLink 1 or 2, must come from system 255, component 190.
        for (const TSeen& frame : seen) {
            EXPECT_EQ(frame.System, 255) << "message " << frame.Id;
            EXPECT_EQ(frame.Component, 190) << "message " << frame.Id;
        }
    }
    const std::string log = ReadAllFiles(folder / "log");
    EXPECT_EQ(log.find("rebooted"), std::string::npos) << log;
    protocol->Shutdown();   // no event is raised while the proxy lets the slots go
    proxy.reset();
    // The protocol is destroyed after the proxy, which was given a pointer to it.
    protocol.reset();
    // Restores the default log folder for later tests.
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
}
