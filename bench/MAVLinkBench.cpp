// MAVLink reception: frames per second and bytes per second for cutting and checking frames out of a
// buffer of mixed messages with garbage between them (all MAVLink 1, or all MAVLink 2), for the whole path from a socket through the
// client thread to the protocol's message handler, and for decoding telemetry into the vehicle state.

#include "Communication.Client.Files.h"
#include "Security.Hash.h"
#include "Velt.MAVLink.Tables.h"
#include "Velt.MAVLink.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace {

// A MAVLink 2 frame of the same message: its payload cut of trailing zeros, as senders leave them out.
std::string MakeFrame2(std::uint8_t Id, std::uint8_t Sequence, size_t Length)
{
    std::string payload(Length, '\0');
    for (size_t i = 0; i < Length; ++i)
        payload[i] = static_cast<char>(i * 7 + Id);
    while (payload.size() > 1 && payload.back() == '\0')
        payload.pop_back();
    std::string f = {static_cast<char>(MAVLINK_STX_MAVLINK2), static_cast<char>(payload.size()), 0, 0, static_cast<char>(Sequence), 1, 1,
                     static_cast<char>(Id), 0, 0};
    f += payload;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
    const std::uint16_t crc = CrcAccumulate(MAVLinkCRCExtra(Id), CalcCRC16CCIT(std::span<const std::uint8_t>(bytes + 1, f.size() - 1)));
    f += static_cast<char>(crc);
    f += static_cast<char>(crc >> 8);
    return f;
}

std::string MakeFrame(std::uint8_t Id, std::uint8_t Sequence, size_t Length, int Round = 0)
{
    std::string f(Length + 8, '\0');
    f[0] = static_cast<char>(MAVLINK_STX);
    f[1] = static_cast<char>(Length);
    f[2] = static_cast<char>(Sequence);
    f[3] = 1;
    f[4] = 1;
    f[5] = static_cast<char>(Id);
    for (size_t i = 0; i < Length; ++i)
        f[6 + i] = static_cast<char>(i * 7 + Id + Round);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
    const std::uint16_t crc = CrcAccumulate(MAVLinkCRCExtra(Id), CalcCRC16CCIT(std::span<const std::uint8_t>(bytes + 1, Length + 5)));
    f[Length + 6] = static_cast<char>(crc);
    f[Length + 7] = static_cast<char>(crc >> 8);
    return f;
}

// A telemetry mix: attitude, position, VFR HUD, status, radio and battery frames, with a little garbage;
// all in MAVLink 1 frames or all in MAVLink 2.
std::pair<std::string, int> Mix(int Rounds, int Version = 1)
{
    const std::pair<std::uint8_t, size_t> ids[] = {{0, 9}, {30, 28}, {33, 28}, {74, 20}, {1, 31}, {24, 30}, {147, 36}, {65, 42}};
    std::mt19937 random(3);
    std::string stream;
    int frames = 0;
    std::uint8_t sequence = 0;
    for (int r = 0; r < Rounds; ++r) {
        for (const auto& [id, length] : ids) {
            stream += Version == 2 ? MakeFrame2(id, sequence++, length) : MakeFrame(id, sequence++, length);
            ++frames;
        }
        for (int g = 0; g < 5; ++g)
            stream += static_cast<char>(random() % 0xFD);
    }
    return {stream, frames};
}

class TCountingProtocol : public TMAVLinkProtocol {
public:
    using TMAVLinkProtocol::TMAVLinkProtocol;
    ~TCountingProtocol() override { Shutdown(); }
    std::atomic<std::int64_t> Frames{0};
    void Analyse(const TBuffer& Buffer, TAnalyseResult& Result, int& Value) { DoAnalyseAnswer(nullptr, Buffer, Result, Value); }

protected:
    bool ProcessMessage(const TMAVFrameView&) override
    {
        ++Frames;
        return true;
    }
};

} // namespace

static void BM_CutAndCheckFrames(benchmark::State& state)
{
    const auto [stream, frames] = Mix(200, static_cast<int>(state.range(0)));
    TCountingProtocol protocol(nullptr);
    std::int64_t cut = 0;
    for (auto _ : state) {
        size_t at = 0;
        while (at < stream.size()) {
            TBuffer rest;
            rest.Assign(stream.data() + at, static_cast<std::int32_t>(stream.size() - at), false);
            TAnalyseResult result = arUndefined;
            int value = 1;
            protocol.Analyse(rest, result, value);
            if (result == arQuery)
                ++cut;
            at += static_cast<size_t>(std::max(value, 1));
        }
    }
    state.SetItemsProcessed(cut);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_CutAndCheckFrames)->ArgName("version")->Arg(1)->Arg(2);

static void BM_ReceivePath(benchmark::State& state)
{
    const auto [stream, frames] = Mix(100, static_cast<int>(state.range(0)));
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    TCountingProtocol protocol(TCustomThread::Create<TDescriptorClientThread>(false, fds[0], std::string("bench")));
    protocol.SetupClient();
    protocol.OpenConnection(false);
    std::int64_t expected = 0;
    for (auto _ : state) {
        size_t at = 0;
        while (at < stream.size()) {
            const ssize_t n = ::write(fds[1], stream.data() + at, stream.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
        }
        expected += frames;
        while (protocol.Frames < expected)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(expected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    ::close(fds[1]);
}
BENCHMARK(BM_ReceivePath)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

// Telemetry into the vehicle state: every frame decoded, its groups compared and their events raised to
// listeners, as on the client thread. Each round changes the values and moves the clocks on.
class TStateProtocol : public TMAVLinkProtocol {
public:
    TStateProtocol() : TMAVLinkProtocol(nullptr) {}
    ~TStateProtocol() override { Shutdown(); }
    void Process(const std::string& Frame)
    {
        TBuffer buffer;
        buffer.Assign(Frame.data(), static_cast<std::int32_t>(Frame.size()), false);
        DoProcessMessage(buffer);
    }

protected:
    HRESULT DoSetupDevice() override { return S_FALSE; }
};

static void BM_VehicleState(benchmark::State& state)
{
    const std::pair<std::uint8_t, size_t> ids[] = {{30, 28}, {33, 28}, {74, 20}, {1, 31}, {24, 30}, {27, 26}, {29, 14}, {62, 26}};
    std::vector<std::string> frames;
    std::uint8_t sequence = 0;
    for (int round = 0; round < 64; ++round)
        for (const auto& [id, length] : ids) {
            std::string f = MakeFrame(id, sequence++, length, round);
            // Device times: 20 ms per round, in the unit of each message's time field.
            const bool micro = id == 24 || id == 27;
            const std::uint64_t time = micro ? 1'000'000ull + round * 20'000ull : 1000ull + round * 20ull;
            for (size_t b = 0; b < (micro ? 8u : 4u) && id != 74 && id != 1 && id != 62; ++b)
                f[6 + b] = static_cast<char>(time >> (8 * b));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
            const std::uint16_t crc = CrcAccumulate(MAVLinkCRCExtra(id), CalcCRC16CCIT(std::span<const std::uint8_t>(bytes + 1, length + 5)));
            f[length + 6] = static_cast<char>(crc);
            f[length + 7] = static_cast<char>(crc >> 8);
            frames.push_back(std::move(f));
        }
    TStateProtocol protocol;
    std::int64_t events = 0;
    const auto count = [&events](TMAVLinkProtocol&, TTimeStamp, std::uint32_t) { ++events; };
    protocol.OnAttitudeChanged = protocol.OnAltitudeChanged = protocol.OnIMUChanged = protocol.OnGPSChanged = count;
    protocol.OnAccelerometerChanged = protocol.OnGyrometerChanged = protocol.OnAbsPressureChanged = count;
    protocol.Process(MakeFrame(0, sequence++, 9));   // the first frame initialises the connection
    for (auto _ : state) {
        // Each pass is a new connection, so that the clocks never run backwards.
        protocol.InitializeConnection();
        for (const auto& f : frames)
            protocol.Process(f);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.counters["events/frame"] = static_cast<double>(events) / static_cast<double>(state.iterations() * frames.size());
}
BENCHMARK(BM_VehicleState);
