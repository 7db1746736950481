/*
 * Runs the UDP and TCP client threads against real loopback sockets opened by the test: a
 * listening UDP client fed datagrams and answering their sender, a UDP client sending to a fixed
 * host, a TCP client reconnecting after its server restarts, and the names given to IPv6 links.
 * The fixture's Listen installs the same frame analysis on each client, collects complete frames
 * under Lock and counts connects. On failure TearDown prints the log files gathered in the
 * temporary folder.
 */
#include "Communication.Network.h"

#include "Diagnostics.Log.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Frames of one length byte (the whole frame) and a payload; every complete frame is unsolicited.
void AnalyseFrames(TCustomClientThread&, const TBuffer*, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    // Here the length byte counts itself and the payload, and every complete frame is unsolicited:
    // Frame("one") is 4 bytes, and after 2 of them the result is arIncomplete with Value 2.
    const std::string bytes = BufferToString(Received);
    const int length = static_cast<unsigned char>(bytes[0]);
    if (static_cast<int>(bytes.size()) < length) {
        Result = arIncomplete;
        Value = length - static_cast<int>(bytes.size());
        return;
    }
    // A zero length byte can never complete, so it is reported invalid and Value is raised to 1 so
    // that one byte is dropped.
    Result = length > 0 ? arQuery : arInvalid;
    Value = std::max(length, 1);
}

std::string Frame(const std::string& Payload)
{
    return std::string(1, static_cast<char>(Payload.size() + 1)) + Payload;
}

sockaddr_in Loopback(std::uint16_t Port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port a socket got after binding to port 0.
std::uint16_t PortOf(int Fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

bool Eventually(const std::function<bool()>& Condition)
{
    // Polls every 10 ms for up to 500 rounds, about 5 s, then checks once more.
    for (int i = 0; i < 500; ++i) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return Condition();
}

// One recv of at most 512 bytes, enough for a whole test datagram; empty on time-out, error or end
// of stream.
std::string ReceiveOn(int Fd, int WaitMs = 2000)
{
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, WaitMs) != 1)
        return {};
    char bytes[512];
    const ssize_t n = ::recv(Fd, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override { TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string()); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << ReadAllFiles(Folder.Path());
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }

    template <class T>
    void Listen(T& Client)
    {
        Client.OnAnalyse = AnalyseFrames;
        // Runs on the client thread; Received() copies the frames under the same lock.
        Client.OnReceive = [this](TCustomClientThread&, const TBuffer& Data) {
            std::lock_guard guard(Lock);
            Frames.push_back(BufferToString(Data));
        };
        Client.OnConnect = [this](TCustomClientThread&) { ++Connects; };
    }
    std::vector<std::string> Received()
    {
        std::lock_guard guard(Lock);
        return Frames;
    }

    TempFolder Folder;
    std::mutex Lock;
    std::vector<std::string> Frames;
    std::atomic<int> Connects{0};
};

} // namespace

TEST_F(NetworkTest, UdpDatagramsAreReadWholeAndTheLastSenderGetsTheAnswer)
{
    // Opened on port 0 on loopback; LocalPort then tells the test where to send.
    auto client = TCustomThread::Create<TUDPClientThread>(false, true, "127.0.0.1", 0);
    Listen(*client);
    ASSERT_EQ(client->Connect(), S_OK);
    const sockaddr_in to = Loopback(client->LocalPort());

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // One datagram holds two frames, then one frame is cut after 5 bytes into two datagrams; the
    // client must deliver three whole frames in order.
    const std::string two = Frame("one") + Frame("two");
    ::sendto(sender, two.data(), two.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const std::string split = Frame("split across");
    ::sendto(sender, split.data(), 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::sendto(sender, split.data() + 5, split.size() - 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(Eventually([&] { return Received().size() == 3; }));
    EXPECT_EQ(Received(), (std::vector<std::string>{Frame("one"), Frame("two"), split}));

    const std::string answer = Frame("ack");
    // Posted without time-out; it must reach the socket that sent the datagrams.
    client->PostPacket(answer.data(), static_cast<int>(answer.size()), 0, 0);
    EXPECT_EQ(ReceiveOn(sender), answer);
    ::close(sender);
}

TEST_F(NetworkTest, UdpOutSendsToItsHostAndReadsTheReplies)
{
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = Loopback(0);
    // Bound to port 0 on loopback, so PortOf gives the port the client must target.
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    auto client = TCustomThread::Create<TUDPClientThread>(false, false, "127.0.0.1", PortOf(server));
    Listen(*client);
    ASSERT_EQ(client->Connect(), S_OK);

    const std::string hello = Frame("hello");
    client->PostPacket(hello.data(), static_cast<int>(hello.size()), 0, 0);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    char bytes[64];
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    const ssize_t n = ::recvfrom(server, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), hello);
    const std::string reply = Frame("reply");
    ::sendto(server, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    ASSERT_TRUE(Eventually([&] { return Received().size() == 1; }));
    EXPECT_EQ(Received()[0], reply);
    ::close(server);
}

TEST_F(NetworkTest, TcpReconnectsAfterTheServerRestarts)
{
    // SO_REUSEADDR lets the restarted server bind the same port right after the old sockets were
    // closed.
    auto startServer = [](std::uint16_t Port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in at = Loopback(Port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        ::listen(fd, 4);
        return fd;
    };
    auto accept = [](int Listener) {
        pollfd p{Listener, POLLIN, 0};
        // Waits up to 5 s for a connection and gives -1 if none comes.
        return ::poll(&p, 1, 5000) == 1 ? ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };
    int listener = startServer(0);
    const std::uint16_t port = PortOf(listener);
    auto client = TCustomThread::Create<TTCPClientThread>(false, "127.0.0.1", port);
    client->ReconnectIntervalMs = 100;
    Listen(*client);
    ASSERT_EQ(client->Connect(), S_OK);
    int link = accept(listener);
    ASSERT_GE(link, 0);
    const std::string first = Frame("first");
    ASSERT_EQ(::write(link, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(Eventually([&] { return Received().size() == 1; }));

    // The server goes away: the client sees the hang-up and keeps trying.
    ::close(link);
    ::close(listener);
    ASSERT_TRUE(Eventually([&] { return !client->Connected(); }));
    // The server stays away 300 ms, three reconnect intervals; the client must then connect again
    // by itself and fire OnConnect a second time.
    std::this_thread::sleep_for(300ms);
    listener = startServer(port);
    link = accept(listener);
    ASSERT_GE(link, 0) << "the client came back by itself";
    ASSERT_TRUE(Eventually([&] { return Connects == 2; }));
    const std::string second = Frame("second");
    ASSERT_EQ(::write(link, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ASSERT_TRUE(Eventually([&] { return Received().size() == 2; }));
    EXPECT_EQ(Received()[1], second);

    // A disconnect asked for by the user stays down.
    EXPECT_EQ(client->Disconnect(), S_OK);
    // A user Disconnect must hold for 400 ms, four reconnect intervals, without a new connection.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(client->Connected());
    ::close(link);
    ::close(listener);
}

TEST_F(NetworkTest, AnIPv6AddressIsEchoedInBrackets)
{
    auto tcp = TCustomThread::Create<TTCPClientThread>(false, "::1", 1);
    std::string error;
    tcp->OnError = [&error](TCustomClientThread&, int, const std::string& Text) { error = Text; };
    // An IPv6 host is written in brackets in FileName and an IPv4 host is not; the same name opens
    // the error reported when Connect fails.
    EXPECT_EQ(tcp->FileName(), "tcp:[::1]:1");
    EXPECT_EQ(tcp->Connect(), E_FAIL) << "nothing serves port 1";
    // rfind from position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("Port \"tcp:[::1]:1\" not available", 0), 0u) << error;
    auto udp = TCustomThread::Create<TUDPClientThread>(false, false, "fe80::1", 14550);
    EXPECT_EQ(udp->FileName(), "udpout:[fe80::1]:14550");
    auto ipv4 = TCustomThread::Create<TUDPClientThread>(false, true, "127.0.0.1", 14550);
    EXPECT_EQ(ipv4->FileName(), "udp:127.0.0.1:14550");
}
