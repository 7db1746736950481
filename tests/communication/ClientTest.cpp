/*
 * Drives a client thread against a scripted far end over a local socket pair, checking framing,
 * answers, retries, time-outs, queue clearing, hang-ups, byte and packet counters, serialized
 * queries, inactivity reports and a file link whose reads fail. Each test gets a fresh fixture:
 * SetUp points the diagnostic log at a temporary folder, connects the client to one end of the
 * pair and hands the other end to a TPeer. Handlers on the client thread count time-outs, errors
 * and disconnects and record every frame given to OnReceive. Test threads play the peer with
 * ReadFrame and Write, and check what the client sent through Seen.
 */
#include "Communication.Client.Files.h"

#include "Diagnostics.Log.h"
#include "Eventually.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A client over one end of a socket pair.
class TSocketClient : public TDescriptorClientThread {
public:
    explicit TSocketClient(int Fd) : TDescriptorClientThread(Fd, "socketpair") {}
};

// Frames of the test protocol: one length byte (the whole frame), a kind letter, a payload.
// 'A' answers, 'F' fails, 'D' denies, 'Q' is unsolicited, anything else is invalid.
void AnalyseFrames(TCustomClientThread&, const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    // For example Frame('A', "42") arrives as the bytes 4, 'A', '4', '2'; if only the first two
    // have been read, the size test below reports arIncomplete with Value 2, the number of bytes
    // still missing.
    const std::string bytes = BufferToString(Received);
    const int length = static_cast<unsigned char>(bytes[0]);
    // A length below 2 cannot even hold the length byte and the kind letter, so the byte is
    // reported invalid with Value 1; the stray-byte test expects exactly one lost byte for a
    // leading 0x01.
    if (length < 2) {
        Result = arInvalid;
        Value = 1;
        return;
    }
    if (static_cast<int>(bytes.size()) < length) {
        Result = arIncomplete;
        Value = length - static_cast<int>(bytes.size());
        return;
    }
    // A complete frame is consumed whole: Value is its full length whatever kind letter follows.
    Value = length;
    switch (bytes[1]) {
    case 'A':
        // An 'A' only counts as an answer while a packet is outstanding; with nothing transmitted
        // it is ignored.
        Result = Transmitted ? arAnswer : arIgnore;
        break;
    case 'F':
        Result = arFailed;
        break;
    case 'D':
        Result = arDenied;
        break;
    case 'Q':
        Result = arQuery;
        break;
    default:
        Result = arInvalid;
        break;
    }
}

std::string Frame(char Kind, const std::string& Payload)
{
    // The first byte is the whole frame length, payload plus the length byte and the kind, so
    // Frame('R', "get") is 5 bytes starting with the value 5.
    return std::string(1, static_cast<char>(Payload.size() + 2)) + Kind + Payload;
}

// The far end: reads whole frames and answers each by a script.
class TPeer {
public:
    explicit TPeer(int Fd) : FFd(Fd) {}
    ~TPeer()
    {
        // Close sets the descriptor to -1, so the destructor does not close it a second time.
        if (FFd >= 0)
            ::close(FFd);
    }
    // The next frame written by the client, or empty after WaitMs without one.
    std::string ReadFrame(int WaitMs = 2000)
    {
        std::string frame;
        // Reads one byte at a time until the frame holds as many bytes as its first byte says;
        // each byte gets its own wait of WaitMs, so a slow frame may take longer than WaitMs in
        // total, and a partial frame is dropped on time-out or end of stream.
        while (frame.empty() || static_cast<int>(frame.size()) < static_cast<unsigned char>(frame[0])) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, WaitMs) != 1)
                return {};
            char c;
            if (::read(FFd, &c, 1) != 1)
                return {};
            frame += c;
        }
        // Seen shares Lock with the fixture's Received, so frames recorded here and in the
        // client's OnReceive handler are guarded by one mutex.
        std::lock_guard guard(Lock);
        Seen.push_back(frame);
        return frame;
    }
    // ASSERT_EQ inside a void helper only leaves this helper on a short write; the calling test
    // goes on, marked as failed.
    void Write(const std::string& Bytes) { ASSERT_EQ(::write(FFd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size())); }
    void Close()
    {
        ::close(FFd);
        FFd = -1;
    }
    std::mutex Lock;
    std::vector<std::string> Seen;

private:
    int FFd;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logs go to this test's temporary folder while the fixture lives; TearDown restores the
        // default folder.
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
        int fds[2];
        // The client owns fds[0] and the peer fds[1]; both are stream sockets, so frames may be
        // split or joined across reads and the analysis has to reassemble them.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Peer = std::make_unique<TPeer>(fds[1]);
        Client = TCustomThread::Create<TSocketClient>(false, fds[0]);
        Client->OnAnalyse = AnalyseFrames;
        // Runs on the client thread, so it takes the peer's lock before touching Received.
        Client->OnReceive = [this](TCustomClientThread&, const TBuffer& Data) {
            std::lock_guard guard(Peer->Lock);
            Received.push_back(BufferToString(Data));
        };
        Client->OnTimeOut = [this](TCustomClientThread&, const TBuffer&, int&) { ++TimeOuts; };
        Client->OnError = [this](TCustomClientThread&, int, const std::string&) { ++Errors; };
        Client->OnDisconnect = [this](TCustomClientThread&) { ++Disconnects; };
        // Every test starts from a connected client; a failure here stops the test in SetUp.
        ASSERT_EQ(Client->Connect(), S_OK);
        EXPECT_TRUE(Client->Connected());
    }
    void TearDown() override
    {
        Client.reset();   // its handlers use the members below
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }

    HRESULT Send(const std::string& Bytes, int TimeOut, int Retry, TBuffer* Answer = nullptr)
    {
        return Send(*Client, Bytes, TimeOut, Retry, Answer);
    }
    // The static form lets std::async tasks send through a captured raw client pointer without
    // touching the fixture's Client, which some tests reset while those tasks still run.
    static HRESULT Send(TCustomClientThread& To, const std::string& Bytes, int TimeOut, int Retry, TBuffer* Answer = nullptr)
    {
        return To.SendPacket(Bytes.data(), static_cast<int>(Bytes.size()), TimeOut, Retry, Answer);
    }

    TempFolder Folder;
    std::unique_ptr<TPeer> Peer;
    TThreadPtr<TSocketClient> Client;
    // Frames seen by OnReceive in arrival order, guarded by Peer->Lock.
    std::vector<std::string> Received;
    // Incremented on the client thread and read on the test thread, hence atomic.
    std::atomic<int> TimeOuts{0}, Errors{0}, Disconnects{0};
};

} // namespace

// A posted packet with time-out 0 and 3 retries is written once: the second read waits 200 ms and
// must find nothing, and the counters show one packet of 7 bytes for Frame('P', "hello").
TEST_F(ClientTest, PostedPacketGoesOutOnceAndIsCounted)
{
    const std::string query = Frame('P', "hello");
    Client->PostPacket(query.data(), static_cast<int>(query.size()), 0, 3);
    EXPECT_EQ(Peer->ReadFrame(), query);
    EXPECT_EQ(Peer->ReadFrame(200), "") << "a packet with no time-out is written once";
    EXPECT_EQ(Client->BytesTransmitted(), query.size());
    EXPECT_EQ(Client->PacketsTransmitted(), 1u);
}

TEST_F(ClientTest, SendWaitsForTheAnswerAndCopiesIt)
{
    const std::string query = Frame('R', "get");
    // The peer answers with an unsolicited 'Q' frame and the 'A' frame in one write; Send must
    // skip the first and return S_OK with the answer copied, while OnReceive sees both, so
    // BytesReceived is 7 + 4 = 11 and every received byte counts as processed.
    std::thread peer([&] {
        if (Peer->ReadFrame() == query)
            Peer->Write(Frame('Q', "noise") + Frame('A', "42"));
    });
    TBuffer answer;
    EXPECT_EQ(Send(query, 2000, 2, &answer), S_OK);
    peer.join();
    EXPECT_EQ(BufferToString(answer), Frame('A', "42"));
    EXPECT_EQ(Received, (std::vector<std::string>{Frame('Q', "noise"), Frame('A', "42")}))
        << "the engine reads what the analysis asks for, one message at a time";
    EXPECT_EQ(Client->BytesReceived(), Frame('Q', "noise").size() + Frame('A', "42").size());
    EXPECT_EQ(Client->BytesProcessed(), Client->BytesReceived());
    EXPECT_EQ(Client->PacketsReceived(), 2u);
}

TEST_F(ClientTest, FailedAnswerIsRetriedAndDenialStopsAtOnce)
{
    const std::string query = Frame('R', "arm");
    // An 'F' answer makes the client transmit again within its 3 retries and the following 'A'
    // ends the call with S_OK, so Seen holds the query twice.
    std::thread peer([&] {
        Peer->ReadFrame();
        Peer->Write(Frame('F', ""));
        Peer->ReadFrame();
        Peer->Write(Frame('A', ""));
    });
    EXPECT_EQ(Send(query, 2000, 3), S_OK);
    peer.join();
    EXPECT_EQ(Peer->Seen, (std::vector<std::string>{query, query}));

    // Cleared only after the first peer thread has joined, so no ReadFrame is appending to Seen at
    // the same time.
    Peer->Seen.clear();
    // A 'D' answer must end the call with E_FAIL at once, and nothing more reaches the peer in the
    // next 300 ms.
    std::thread denying([&] {
        Peer->ReadFrame();
        Peer->Write(Frame('D', ""));
    });
    EXPECT_EQ(Send(query, 2000, 3), E_FAIL);
    denying.join();
    EXPECT_EQ(Peer->ReadFrame(300), "") << "a denied packet is not sent again";
    EXPECT_EQ(Peer->Seen.size(), 1u);
}

// With a 50 ms time-out and 2 retries the query goes out three times and each transmission ends in
// OnTimeOut, so BytesTransmitted is 3 × 6 = 18 bytes for Frame('R', "ping"); the peer thread stops
// after a full second of silence.
TEST_F(ClientTest, UnansweredPacketIsSentAgainUntilItsRetriesRunOut)
{
    const std::string query = Frame('R', "ping");
    std::atomic<int> seen{0};
    std::thread peer([&] {
        while (!Peer->ReadFrame(1000).empty())
            ++seen;
    });
    EXPECT_EQ(Send(query, 50, 2), E_FAIL);
    peer.join();
    EXPECT_EQ(seen, 3) << "the first transmission and two retries";
    EXPECT_EQ(TimeOuts, 3);
    EXPECT_EQ(Client->BytesTransmitted(), 3 * query.size());
}

TEST_F(ClientTest, SendWithoutTimeOutIsRefusedAndFreesItsData)
{
    TBuffer data;
    data.Create(btRawBuffer, 4);
    // With time-out 0 SendPacket returns E_INVALIDARG, and with the flag set the refused buffer
    // comes back emptied and without memory; an empty buffer is refused even with a time-out of
    // 100.
    EXPECT_EQ(Client->SendPacket(data, true, 0, 1), E_INVALIDARG);
    EXPECT_EQ(GetBufferSize(data), 0);
    EXPECT_FALSE(data.MemAllocated());
    TBuffer empty;
    EXPECT_EQ(Client->SendPacket(empty, false, 100, 1), E_INVALIDARG);
}

TEST_F(ClientTest, ClearingTheQueueAndDestroyingTheClientWakeEverySender)
{
    // The peer never answers: one packet waits in flight, the others in the queue.
    TCustomClientThread* client = Client.get();
    // The first send is confirmed on the wire before the second starts, so exactly one packet is
    // in flight and one is queued; ClearTransmissionStack must then wake the queued caller with
    // E_FAIL within 5 s.
    auto inFlight = std::async(std::launch::async, [=] { return Send(*client, Frame('R', "1"), 30000, 0); });
    ASSERT_FALSE(Peer->ReadFrame().empty());
    auto queued = std::async(std::launch::async, [=] { return Send(*client, Frame('R', "2"), 30000, 0); });
    ASSERT_TRUE(Eventually([&] { return Client->PacketsQueued() == 1; }));
    EXPECT_EQ(Client->ClearTransmissionStack(), S_OK);
    ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(queued.get(), E_FAIL);

    auto another = std::async(std::launch::async, [=] { return Send(*client, Frame('R', "3"), 30000, 0); });
    ASSERT_TRUE(Eventually([&] { return Client->PacketsQueued() == 1; }));   // queued before the client goes
    // Destroying the client must release both the packet in flight and the one queued after the
    // clear, each with E_FAIL instead of waiting out its 30 s time-out.
    Client.reset();
    ASSERT_EQ(inFlight.wait_for(5s), std::future_status::ready) << "the packet in hand wakes its caller too";
    EXPECT_EQ(inFlight.get(), E_FAIL);
    ASSERT_EQ(another.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(another.get(), E_FAIL);
}

TEST_F(ClientTest, HangUpIsReportedOnceWithoutSpinning)
{
    Peer->Close();
    // Waits up to 200 × 10 ms for the client to notice the hang-up.
    for (int i = 0; i < 200 && Client->Connected(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Client->Connected());
    // After the disconnect, the process CPU time over one second of sleep must stay below 300 ms,
    // and the hang-up must yield exactly one OnError and one OnDisconnect.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    getrusage(RUSAGE_SELF, &after);
    // Sums user and system time in milliseconds: seconds times 1000 plus microseconds divided by
    // 1000.
    const auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300) << "a closed link must not spin";
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(Disconnects, 1);
}

TEST_F(ClientTest, InvalidAndUnsolicitedBytesAreCountedAsTheyGo)
{
    // The leading 0x01 is a length below 2, so AnalyseFrames drops it as one invalid byte; the
    // 4-byte 'Q' frame after it is one received packet, and BytesProcessed counts only those 4
    // bytes.
    Peer->Write(std::string(1, '\x01') + Frame('Q', "hi"));
    for (int i = 0; i < 200 && Client->PacketsReceived() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Client->BytesLost(), 1u);
    EXPECT_EQ(Client->PacketsReceived(), 1u);
    EXPECT_EQ(Client->BytesProcessed(), Frame('Q', "hi").size());
}

TEST_F(ClientTest, SerializedClientsTakeTurnsOnTheSameRemote)
{
    // Points the runtime directory variable at the temporary folder before any serialized query is
    // made.
    setenv("XDG_RUNTIME_DIR", Folder.Path().c_str(), 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A second client and peer on their own socket pair; both links must report the same
    // RemoteIdentifier, from which the lock path checked at the end is derived.
    TPeer otherPeer(fds[1]);
    auto other = TCustomThread::Create<TSocketClient>(false, fds[0]);
    other->OnAnalyse = AnalyseFrames;
    ASSERT_EQ(other->Connect(), S_OK);
    ASSERT_EQ(other->RemoteIdentifier(), Client->RemoteIdentifier());
    Client->SetSerializeMultiClientsQuery(true);
    other->SetSerializeMultiClientsQuery(true);

    std::atomic<bool> answered{false}, arrived{false};
    // The peer holds the first exchange open for 300 ms after its query arrives and sets answered
    // just before replying, so a second query reaching otherPeer only after the first exchange
    // ended finds answered already true.
    std::thread peer([&] {
        Peer->ReadFrame();
        arrived = true;                        // the first client holds the lock from here
        std::this_thread::sleep_for(300ms);   // and the exchange stays open
        answered = true;
        Peer->Write(Frame('A', ""));
    });
    auto first = std::async(std::launch::async, [&] { return Send(Frame('R', "1"), 5000, 0); });
    while (!arrived)
        std::this_thread::sleep_for(1ms);
    // Started only once the first query has arrived; 21 transmissions of 200 ms each give the
    // second client about 4 s to get its turn, far more than the 300 ms hold.
    auto second = std::async(std::launch::async, [&] {
        const std::string query = Frame('R', "2");
        return other->SendPacket(query.data(), static_cast<int>(query.size()), 200, 20);
    });
    EXPECT_FALSE(otherPeer.ReadFrame(5000).empty());
    EXPECT_TRUE(answered) << "the second client waited for the first exchange to end";
    EXPECT_EQ(first.get(), S_OK);
    peer.join();
    // The second query is answered only after it was read, and the lock file for the shared
    // identifier must exist afterwards.
    otherPeer.Write(Frame('A', ""));
    EXPECT_EQ(second.get(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(TCustomClientThread::SerializationLockPath(Client->RemoteIdentifier())));
}

TEST_F(ClientTest, InactivityOfTheConnectionIsReportedOnlyWhileDisconnected)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TPeer peer(fds[1]);
    // Its own client, connected only later; declared after peer, so it is destroyed first, before
    // the peer closes its end.
    auto client = TCustomThread::Create<TSocketClient>(false, fds[0]);
    std::atomic<int> inactive{0};
    client->OnInactivity = [&](TCustomClientThread&) { ++inactive; };
    // With a 100 ms inactivity time-out in connection mode, the handler must fire repeatedly
    // during one second while down, between 2 and 6 times, and not at all in the 500 ms after
    // Connect.
    client->SetInactivityTimeOut(100);
    client->SetInactivityMode(imConnection);
    std::this_thread::sleep_for(1s);
    const int whileDown = inactive;
    EXPECT_GE(whileDown, 2);
    EXPECT_LE(whileDown, 6) << "about once per time-out";
    ASSERT_EQ(client->Connect(), S_OK);
    const int atConnect = inactive;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(inactive, atConnect) << "never while connected";
}

TEST_F(ClientTest, UnrelatedTrafficDoesNotKeepAPacketAliveForEver)
{
    // Every query is followed by an unsolicited frame (an echo, a heartbeat) and then silence.
    std::atomic<bool> stop{false};
    // The peer answers every query with an unsolicited 'Q' echo; with a 200 ms time-out and one
    // retry the send must still fail with two time-outs within 5 s, because unrelated bytes do not
    // restart a packet's timer.
    std::thread peer([&] {
        while (!stop) {
            if (!Peer->ReadFrame(100).empty())
                Peer->Write(Frame('Q', "echo"));
        }
    });
    TCustomClientThread* client = Client.get();
    auto sent = std::async(std::launch::async, [=] { return Send(*client, Frame('R', "x"), 200, 1); });
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready) << "the time-out counts even after unrelated bytes";
    EXPECT_EQ(sent.get(), E_FAIL);
    EXPECT_EQ(TimeOuts, 2);
    stop = true;
    peer.join();
}

TEST_F(ClientTest, FramesLeftFromBeforeAPacketDoNotTimeItOut)
{
    // A busy link: one read brings several unsolicited frames, and a packet is queued while the first is
    // handled. The rest are handled after the packet went out, before its answer; they must not count as
    // its time-out.
    std::promise<void> firstFrame, queued;
    std::shared_future<void> mayGoOn = queued.get_future().share();
    std::atomic<bool> holding{true};
    // Only the first call blocks, through exchange(false): it signals firstFrame and holds the
    // client thread until the packet is queued, so the other three 'Q' frames from the same write
    // are handled after the packet goes out. Replacing OnReceive also leaves Received empty here.
    Client->OnReceive = [&](TCustomClientThread&, const TBuffer&) {
        if (holding.exchange(false)) {
            firstFrame.set_value();
            mayGoOn.wait();
        }
    };
    Peer->Write(Frame('Q', "one") + Frame('Q', "two") + Frame('Q', "three") + Frame('Q', "four"));
    firstFrame.get_future().wait();
    const std::string query = Frame('R', "arm");
    TCustomClientThread* client = Client.get();
    // Time-out 3000 with no retry, so a single time-out would fail the call; the answer comes 50
    // ms after the query is read, and the send must return S_OK with no time-out counted.
    auto sent = std::async(std::launch::async, [=] { return Send(*client, query, 3000, 0); });
    std::this_thread::sleep_for(100ms);   // the packet is in the queue before the handler returns
    queued.set_value();
    ASSERT_EQ(Peer->ReadFrame(), query);
    std::this_thread::sleep_for(50ms);
    Peer->Write(Frame('A', "ok"));
    EXPECT_EQ(sent.get(), S_OK);
    EXPECT_EQ(TimeOuts, 0);
}

TEST_F(ClientTest, PacketsForALostLinkFailAtOnce)
{
    // Once the link is lost, a send with a 30 s time-out and 3 retries must fail within 5 s rather
    // than waiting through its time-outs.
    Peer->Close();
    ASSERT_TRUE([&] {
        for (int i = 0; i < 300 && Client->Connected(); ++i)
            std::this_thread::sleep_for(10ms);
        return !Client->Connected();
    }());
    TCustomClientThread* client = Client.get();
    auto sent = std::async(std::launch::async, [=] { return Send(*client, Frame('R', "x"), 30000, 3); });
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sent.get(), E_FAIL);
}

TEST_F(ClientTest, WritingToAClosedPeerIsAnErrorNotASignal)
{
    // Whether the write or the read meets the closed socket first, the process lives on.
    Peer->Close();
    const std::string query = Frame('P', "late");
    // Twenty posts without time-out to a closed peer; on POSIX a write on a socket whose other end
    // is closed can raise SIGPIPE, so the process must survive and see exactly one disconnect.
    for (int i = 0; i < 20; ++i)
        Client->PostPacket(query.data(), static_cast<int>(query.size()), 0, 0);
    for (int i = 0; i < 300 && Client->Connected(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(Disconnects, 1);
}

TEST(FileClient, AFileThatCannotBeReadEndsTheLinkWithOneError)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder / "log");
    std::atomic<int> errors{0}, disconnects{0};
    std::string error;
    std::mutex lock;
    {
        // The inner scope destroys the client before the counts are checked, so callbacks made
        // while it shuts down are counted too.
        auto client = TCustomThread::Create<TFileClientThread>(false);
        client->SetFileName(folder.Path().string());   // a folder opens, but every read of it fails
        client->ReadOnly = true;
        client->OnAnalyse = AnalyseFrames;
        client->OnError = [&](TCustomClientThread&, int, const std::string& Text) {
            const std::lock_guard guard(lock);
            error = Text;
            ++errors;
        };
        client->OnDisconnect = [&](TCustomClientThread&) { ++disconnects; };
        ASSERT_EQ(client->Connect(), S_OK);
        for (int i = 0; i < 200 && client->Connected(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(client->Connected());
        EXPECT_TRUE(client->ReadFailed());
        // The extra 200 ms gives a repeated error or disconnect time to show up before the client
        // is destroyed.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(disconnects, 1);
    // The error text carries the system message for reading a directory.
    EXPECT_EQ(error, "ReadFile failed (Is a directory)");
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
}
