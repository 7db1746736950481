// MAVLink reception: frames per second and bytes per second for cutting and checking frames out of a
// buffer of mixed messages with garbage between them (all MAVLink 1, or all MAVLink 2), for the whole path
// from a socket pair or loopback UDP through the client thread to the protocol's message handler beside a
// plain reader thread on the same bytes, the time from a connect to the first frame, and decoding
// telemetry into the vehicle state.

#include "Communication.Client.Files.h"
#include "Communication.Network.h"
#include "Security.Hash.h"
#include "Velt.MAVLink.Tables.h"
#include "Velt.MAVLink.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
    void Deliver(const TBuffer& Frame) { DoProcessMessage(Frame); }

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

namespace {

// What the link path is held against: a plain thread reading what has arrived, a few kilobytes at a
// time, and handing every frame to the same parser and handler, with nothing else around it.
class TPlainReader {
public:
    TPlainReader(int Fd, bool Datagrams) : FFd(Fd), FDatagrams(Datagrams), FThread([this] { Run(); }) {}
    ~TPlainReader()
    {
        FStop = true;
        FThread.join();
    }
    TPlainReader(const TPlainReader&) = delete;
    TPlainReader& operator=(const TPlainReader&) = delete;
    std::int64_t Frames() const { return FParser.Frames; }

private:
    void Run()
    {
        std::string pending;
        char chunk[65536];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = FDatagrams ? ::recv(FFd, chunk, sizeof chunk, 0) : ::read(FFd, chunk, 4096);
            if (n <= 0)
                continue;
            pending.append(chunk, static_cast<size_t>(n));
            size_t at = 0;
            while (at < pending.size()) {
                TBuffer rest;
                rest.Assign(pending.data() + at, static_cast<std::int32_t>(pending.size() - at), false);
                TAnalyseResult result = arUndefined;
                int value = 1;
                FParser.Analyse(rest, result, value);
                if (result == arIncomplete)
                    break;
                if (result == arQuery) {
                    TBuffer frame;
                    frame.Assign(pending.data() + at, value, false);
                    FParser.Deliver(frame);
                }
                at += static_cast<size_t>(std::max(value, 1));
            }
            pending.erase(0, at);
        }
    }

    int FFd;
    bool FDatagrams;
    TCountingProtocol FParser{nullptr};
    std::atomic<bool> FStop{false};
    std::thread FThread;   // last: starts once everything above is ready
};

// A loopback UDP pair: Receiver bound to a free port, Sender connected to it.
struct TUdpPair {
    int Receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int Sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    TUdpPair()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(Receiver, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::getsockname(Receiver, reinterpret_cast<sockaddr*>(&a), &size);
        ::connect(Sender, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    ~TUdpPair()
    {
        ::close(Receiver);
        ::close(Sender);
    }
};

// Writes the stream whole: on a stream socket as the kernel takes it, on UDP in datagrams of a radio's size.
void WriteAll(int Fd, const std::string& Stream, bool Datagrams)
{
    constexpr size_t Datagram = 1024;
    for (size_t at = 0; at < Stream.size();) {
        const size_t size = Datagrams ? std::min(Datagram, Stream.size() - at) : Stream.size() - at;
        const ssize_t n = ::send(Fd, Stream.data() + at, size, MSG_NOSIGNAL);
        if (n > 0)
            at += static_cast<size_t>(n);
    }
}

// Waits until Frames() reaches Expected; false after a second without (a datagram was dropped).
template <class TCount>
bool AwaitFrames(const TCount& Frames, std::int64_t Expected)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (Frames() < Expected)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::yield();
    return true;
}

enum TTransport : std::int64_t { SocketPair, LoopbackUdp };

} // namespace

// The same bytes as BM_ReceivePath through the plain reader: over a socket pair, and over loopback UDP.
static void BM_PlainReader(benchmark::State& state)
{
    const bool udp = state.range(0) == LoopbackUdp;
    const auto [stream, frames] = Mix(100, 1);
    TUdpPair pair;
    int fds[2] = {pair.Receiver, pair.Sender};
    if (!udp)
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::int64_t expected = 0;
    {
        TPlainReader reader(fds[0], udp);
        for (auto _ : state) {
            WriteAll(fds[1], stream, udp);
            expected += frames;
            if (!AwaitFrames([&] { return reader.Frames(); }, expected)) {
                state.SkipWithError("frames lost on the way");
                break;
            }
        }
    }
    state.SetItemsProcessed(expected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    if (!udp) {
        ::close(fds[0]);
        ::close(fds[1]);
    }
}
BENCHMARK(BM_PlainReader)->ArgName("udp")->Arg(SocketPair)->Arg(LoopbackUdp)->UseRealTime();

// The whole receive path over loopback UDP: a listening UDP client, the protocol, its handler.
static void BM_ReceivePathUdp(benchmark::State& state)
{
    const auto [stream, frames] = Mix(100, 1);
    auto client = TCustomThread::Create<TUDPClientThread>(false, true, std::string("127.0.0.1"), std::uint16_t{0});
    TUDPClientThread* udp = client.get();
    TCountingProtocol protocol(std::move(client));
    protocol.SetupClient();
    protocol.OpenConnection(false);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp->LocalPort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(sender, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    std::int64_t expected = 0;
    for (auto _ : state) {
        WriteAll(sender, stream, true);
        expected += frames;
        if (!AwaitFrames([&] { return protocol.Frames.load(); }, expected)) {
            state.SkipWithError("frames lost on the way");
            break;
        }
    }
    state.SetItemsProcessed(expected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    ::close(sender);
}
BENCHMARK(BM_ReceivePathUdp)->UseRealTime();

// From Connect to the first frame handled, a heartbeat already waiting on the socket: how soon a
// station shows a vehicle whose link is opened.
static void BM_ConnectToFirstFrame(benchmark::State& state)
{
    const std::string heartbeat = MakeFrame(0, 0, 9);
    for (auto _ : state) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        WriteAll(fds[1], heartbeat, false);
        TCountingProtocol protocol(TCustomThread::Create<TDescriptorClientThread>(false, fds[0], std::string("bench")));
        protocol.SetupClient();
        const auto start = std::chrono::steady_clock::now();
        protocol.OpenConnection(false);
        while (protocol.Frames == 0)
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ::close(fds[1]);
    }
}
BENCHMARK(BM_ConnectToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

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
