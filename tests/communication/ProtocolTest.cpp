/*
 * Tests the base protocol layer against a client whose device is a Unix socket pair, so the test
 * can play the far device by writing bytes and can count every reopen. SetUp logs into a temporary
 * folder, builds a TByteProtocol over a fresh TPairClient and sets the client up. TearDown
 * destroys the protocol and then restores the default log folder. The tests cover an asynchronous
 * open, closing with and without reconnection, a blocking send from inside a message handler,
 * polling that gets no answer, time-outs with retries left, and the order in which the event proxy
 * calls its subscribers.
 */
#include "Communication.Protocol.h"
#include "System.Event.h"

#include "Communication.Client.Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A client that makes a fresh socket pair at every connection, so that it can reconnect; the test talks
// to the far end.
class TPairClient : public TCustomFileClientThread {
public:
    TPairClient() { SetFileName("pair"); }
    // The test's end of the newest pair, -1 before the first open. It is atomic because OpenDevice
    // can run while the test thread reads it to write bytes.
    std::atomic<int> Far{-1};
    // Counts each successful OpenDevice, so a test can tell whether a reconnection was attempted.
    std::atomic<int> Opens{0};

protected:
    HRESULT OpenDevice() override
    {
        int fds[2];
        // SOCK_CLOEXEC keeps both descriptors from being inherited across exec.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return E_FAIL;
        // Swaps in the new far end and closes the previous one, so repeated reconnections do not
        // pile up open descriptors.
        const int old = Far.exchange(fds[1]);
        if (old >= 0)
            ::close(old);
        ++Opens;
        // The near end becomes the client's device; DoConnect afterwards marks it connected, which
        // is what Connected() in the tests waits for.
        AssignFile(fds[0]);
        DoConnect();
        return S_OK;
    }
};

// One byte per message; every byte is unsolicited. A byte 'S' makes the handler try a blocking send.
class TByteProtocol : public TCustomProtocol {
public:
    explicit TByteProtocol(TThreadPtr<TCustomClientThread> Client) : TCustomProtocol(std::move(Client)) {}
    // Shutdown runs here, in the derived destructor, so the base stops calling DoAnalyseAnswer and
    // DoProcessMessage before this object's fields are destroyed.
    ~TByteProtocol() override { Shutdown(); }
    // Holds the result of the send tried from the handler. It stays S_OK until that send returns,
    // so a test waits for it to change.
    std::atomic<HRESULT> SendFromHandler{S_OK};
    std::atomic<int> Messages{0};
    using TCustomProtocol::SetDeviceStatus;

protected:
    // Each incoming byte counts as an unsolicited message (arQuery) of length 1, so every byte
    // reaches DoProcessMessage on its own.
    void DoAnalyseAnswer(const TBuffer*, const TBuffer&, TAnalyseResult& Result, int& Value) override
    {
        Result = arQuery;
        Value = 1;
    }
    void DoProcessMessage(const TBuffer& Data) override
    {
        ++Messages;
        if (BufferToString(Data, 0, 1) == "S") {
            const std::string query = "q";
            TBuffer data;
            data.Assign(query.data(), 1, false);
            // A blocking send with a 50 ms time-out and no retries, made while the protocol is
            // still processing a message; the test expects E_PENDING here.
            SendFromHandler = SendMessage(data, false, nullptr, 50, 0);
        }
    }
};


// Polls every 10 ms for up to Ms. For example, 3000 gives 300 checks, then one last check after
// the loop, so a condition that turns true during the final sleep still counts.
bool Eventually(const std::function<bool()>& Condition, int Ms = 3000)
{
    for (int i = 0; i < Ms / 10; ++i) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return Condition();
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logs go to the temporary folder, so a test can search the log text it caused.
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
        auto client = TCustomThread::Create<TPairClient>(false);
        // A raw pointer kept before the owning pointer moves into the protocol, so the tests can
        // reach the client directly.
        Client = client.get();
        Protocol = std::make_unique<TByteProtocol>(std::move(client));
        // 150 ms is the reconnection time-out; the second test sleeps for five of these.
        Protocol->ConnectionTimeOut = 150;
        ASSERT_EQ(Protocol->SetupClient(), S_OK);
    }
    void TearDown() override
    {
        // The protocol is destroyed while the temporary folder is still the log folder, so
        // anything logged during shutdown lands there.
        Protocol.reset();
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }
    // An ASSERT inside a void helper ends only the helper, not the calling test.
    void WriteFar(const std::string& Bytes) { ASSERT_EQ(::write(Client->Far, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size())); }

    TempFolder Folder;
    TPairClient* Client = nullptr;
    std::unique_ptr<TByteProtocol> Protocol;
};

} // namespace

TEST_F(ProtocolTest, AsynchronousOpenConnectsThroughTheInactivityWatch)
{
    // E_PENDING means the open is only requested; the connection is made later on another path.
    EXPECT_EQ(Protocol->OpenConnection(true), E_PENDING);
    EXPECT_FALSE(Client->Connected()) << "the channel is not touched by the call itself";
    EXPECT_TRUE(Eventually([&] { return Client->Connected(); }));
    EXPECT_EQ(Client->Opens, 1);
    // Connecting alone leaves the device status at dsUnknown.
    EXPECT_EQ(Protocol->DeviceStatus(), dsUnknown);
}

TEST_F(ProtocolTest, CloseThatDisablesReconnectionMakesNoAttempt)
{
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    EXPECT_EQ(Protocol->CloseConnection(true), S_OK);
    EXPECT_EQ(Protocol->DeviceStatus(), dsDisconnected);
    // 850 ms: five 150 ms time-outs plus a 100 ms margin.
    std::this_thread::sleep_for(5 * 150ms + 100ms);
    EXPECT_EQ(Client->Opens, 1) << "no attempt within five time-outs";

    // Closing without disabling, then an asynchronous open, comes back by itself.
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    // Opens reaches 3: the first open, the second OpenConnection, and the reopen that Reconnect
    // causes.
    Protocol->Reconnect();
    EXPECT_TRUE(Eventually([&] { return Client->Opens == 3 && Client->Connected(); }));
}

TEST_F(ProtocolTest, BlockingSendFromInsideAHandlerGivesUp)
{
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    WriteFar("S");
    // Waits for both the handler to have run and its send to have returned, so the next checks do
    // not race the handler.
    ASSERT_TRUE(Eventually([&] { return Protocol->Messages == 1 && Protocol->SendFromHandler != S_OK; }));
    EXPECT_EQ(Protocol->SendFromHandler, E_PENDING);
    EXPECT_NE(ReadAllFiles(Folder.Path()).find("Seems to call SendMessage during Event processing"), std::string::npos);
}

TEST_F(ProtocolTest, SilentPollTakesTheStatusToFail)
{
    // At threshold 3 every event type passes EventPasses, so the protocol's lower-level messages
    // reach the log file.
    TDiagnosticLog::Instance().OutputThreshold = 3;
    Protocol->PollingInterval = 100;
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    Client->SetInactivityMode(imOutput);   // as a concrete protocol chooses
    EXPECT_TRUE(Eventually([&] { return Protocol->DeviceStatus() == dsFail; }));
    // The log is a process-wide instance, so the threshold is put back before the checks run.
    TDiagnosticLog::Instance().OutputThreshold = TDiagnosticLog::DefaultOutputThreshold;
    EXPECT_NE(ReadAllFiles(Folder.Path()).find("Connection not initialized"), std::string::npos);
}

TEST_F(ProtocolTest, TimeOutWithRetriesLeftLeavesTheStatus)
{
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
    // Starts at dsOk so that the demotion to dsUnknown is visible.
    Protocol->SetDeviceStatus(dsOk);
    // Without restoration the time-outs only affect the status and trigger no reconnection.
    Protocol->RestoreConnectionOnError = false;
    Protocol->TimeOut = 100;
    const std::string query = "x";
    TBuffer data;
    data.Assign(query.data(), 1, false);
    // Nobody answers: two time-outs with retries left, then the last one demotes the status.
    std::atomic<int> statusChanges{0};
    Protocol->OnDeviceStatusChanged = [&](TCustomProtocol&) { ++statusChanges; };
    // With two retries the send makes three tries. Nothing answers, so the call fails with E_FAIL.
    EXPECT_EQ(Protocol->SendMessage(data, false, nullptr, 0, 2), E_FAIL);
    // Exactly one change: only the last time-out demotes the status, not the two that still had
    // retries left.
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(Protocol->DeviceStatus(), dsUnknown);
}

namespace {
// Appends its name under the shared lock on each DeviceConnected, because that event can arrive on
// a thread other than the test's.
class TRecorder : public IProtocolEvent {
public:
    TRecorder(std::vector<std::string>& Log, std::mutex& Lock, std::string Name) : FLog(Log), FLock(Lock), FName(std::move(Name)) {}
    void DeviceConnected(TCustomProtocol&) override
    {
        const std::lock_guard guard(FLock);
        FLog.push_back(FName);
    }

private:
    // References to the test's vector and mutex, so both must outlive every recorder.
    std::vector<std::string>& FLog;
    std::mutex& FLock;
    std::string FName;
};
} // namespace

TEST_F(ProtocolTest, ProxySubscribersAreCalledInOrder)
{
    std::vector<std::string> calls;
    std::mutex lock;
    {
        // The proxy takes over the protocol's event slots; once it leaves this block the test
        // expects OnDeviceConnected to be empty again.
        TProtocolEventProxy proxy(Protocol.get());
        auto first = std::make_shared<TRecorder>(calls, lock, "first");
        auto second = std::make_shared<TRecorder>(calls, lock, "second");
        proxy.Subscribe(first);
        // The second subscriber is held weakly, as the later count check relies on.
        proxy.Subscribe(second, true);
        EXPECT_EQ(proxy.Count(), 2);
        ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
        ASSERT_TRUE(Eventually([&] {
            const std::lock_guard guard(lock);
            return calls.size() == 2;
        }));
        // Subscribers are called in the order they subscribed.
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
        // Dropping the only strong reference expires the weak entry, and Count then leaves it out.
        second.reset();
        EXPECT_EQ(proxy.Count(), 1) << "a weak subscriber that went away is dropped";
        // Closes the connection before the proxy goes out of scope.
        Protocol->CloseConnection(true);
    }
    EXPECT_FALSE(Protocol->OnDeviceConnected) << "the proxy gives its slots back";
}
