// Telemetry bytes per second through the client engine: frames written into one end of a socket pair,
// cut by a trivial analysis callback (a length byte, like the MAVLink header) and handed to the receive
// handler on the client thread.

#include "Communication.Client.Files.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

static void BM_ClientThroughput(benchmark::State& state)
{
    const int frameSize = static_cast<int>(state.range(0));
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto client = TCustomThread::Create<TDescriptorClientThread>(false, fds[0], std::string("socketpair"));
    client->SetMinPacketLength(2);
    client->OnAnalyse = [](TCustomClientThread&, const TBuffer*, const TBuffer& Received, TAnalyseResult& Result, int& Value) {
        const int length = static_cast<unsigned char>(BufferToString(Received, 1, 1)[0]);
        const int have = GetBufferSize(Received);
        Result = have < length ? arIncomplete : arQuery;
        Value = have < length ? length - have : length;
    };
    std::atomic<std::int64_t> frames{0};
    client->OnReceive = [&](TCustomClientThread&, const TBuffer&) { ++frames; };
    client->Connect();

    std::string frame(static_cast<size_t>(frameSize), 'x');
    frame[0] = static_cast<char>(0xFE);
    frame[1] = static_cast<char>(frameSize);
    std::string burst;
    for (int i = 0; i < 256; ++i)
        burst += frame;
    std::int64_t sent = 0;
    for (auto _ : state) {
        size_t at = 0;
        while (at < burst.size()) {
            const ssize_t n = ::write(fds[1], burst.data() + at, burst.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
        }
        sent += 256;
        while (frames < sent)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(sent * frameSize);
    state.SetItemsProcessed(sent);
    client.reset();
    ::close(fds[1]);
}
BENCHMARK(BM_ClientThroughput)->Arg(32)->Arg(263)->UseRealTime();
