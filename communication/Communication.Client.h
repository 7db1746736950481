#pragma once
// The client engine: a worker thread that owns one byte channel and does all its input and output.
// Callers queue packets on its transmission stack (PostPacket), or queue one and wait for the matching
// answer (SendPacket); every incoming chunk is cut and judged by the analysis callback of the protocol
// above (OnAnalyse), whose verdict decides what the engine does with the bytes and the packet in flight.
// The engine knows no protocol.
//
// Connect, Disconnect and ClearReceptionStack run on the client thread itself (a call sent to it), so
// that the channel and the reception buffer are only ever touched by that thread.

#include "Platform.Event.h"
#include "System.List.Buffer.h"
#include "System.List.h"
#include "System.Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Where a synchronous caller waits for the answer to its packet; lives during SendPacket only.
struct TPacketAnswer {
    // Held by the client while it writes the answer and signals: once the caller has taken it after the
    // wait, the client no longer touches this record, and the caller never touches the client again.
    std::mutex Lock;
    TEvent NotifyEvent{true, false};
    std::atomic<bool> Received{false};
    TBuffer* Data = nullptr;   // when set, the answer's bytes are copied here
};

struct TPacket {
    TBuffer Query;
    TPacketAnswer* Reply = nullptr;   // guarded by the client's reply lock, then by the answer's own
    std::int32_t TimeOut = 0;         // ms to wait for an answer; 0 or less: none expected, sent once
    std::int32_t Retry = 0;           // retransmissions left; finished below 0
    std::int64_t TransmittedAt = 0;   // ms on the monotonic clock, when the last transmission ended
};
using PPacket = TPacket*;

enum TInactivityMode : std::uint8_t { imNone, imInput, imOutput, imIO, imConnection, imAll };
enum TAnalyseResult : std::uint8_t { arUndefined, arAnswer, arIncomplete, arInvalid, arQuery, arFailed, arDenied, arIgnore };

class TCustomClientThread;

using TOnClientError = std::function<void(TCustomClientThread& Client, int Code, const std::string& Error)>;
using TOnClientEvent = std::function<void(TCustomClientThread& Client)>;
using TOnClientSend = std::function<void(TCustomClientThread& Client, const TBuffer& Data)>;
using TOnClientTimeOut = std::function<void(TCustomClientThread& Client, const TBuffer& Transmitted, int& RetryLeft)>;
using TOnClientAnalyse = std::function<void(TCustomClientThread& Client, const TBuffer* Transmitted, const TBuffer& Received,
                                            TAnalyseResult& Result, int& Value)>;
using TOnClientReceive = std::function<void(TCustomClientThread& Client, const TBuffer& Data)>;
// Before a packet goes out again after a time-out: the protocol may rewrite it (a new sequence number, a
// confirmation count).
using TOnClientRetransmit = std::function<void(TCustomClientThread& Client, TBuffer& Data)>;

// The owning packet list: releasing a packet wakes its synchronous caller first.
class TPacketDataList : public TDataList<TPacket> {
public:
    explicit TPacketDataList(TCustomClientThread& Client) : TDataList(dlFreePointers), FClient(Client) {}
    ~TPacketDataList() override { Clear(); }

protected:
    void Notify(TPacket* Item, TListNotification Action) override;

private:
    TCustomClientThread& FClient;
};

using TPacketStack = TFIFOBuffer<TPacket>;

// Milliseconds on a 64-bit monotonic clock: time-outs compare elapsed time, which never wraps.
std::int64_t MonotonicMs() noexcept;

class TCustomClientThread : public TCustomThread {
public:
    ~TCustomClientThread() override;

    // Queues a copy of Data (or takes Data over with FreeData) and returns at once.
    void PostPacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry);
    void PostPacket(const void* Data, int Size, int AnswerTimeOut, int Retry);
    // Queues Data and waits until the client has finished with it: S_OK when an answer came (copied into
    // Answer when given), E_FAIL when none did or the client stopped, E_INVALIDARG for empty data or a
    // time-out of 0 or less.
    HRESULT SendPacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry, TBuffer* Answer = nullptr);
    HRESULT SendPacket(const void* Data, int Size, int AnswerTimeOut, int Retry, TBuffer* Answer = nullptr);

    HRESULT Connect();
    // UserRequest: the link stays down (links that reconnect by themselves do not); an internal
    // reconnection passes false.
    HRESULT Disconnect(bool UserRequest = true);
    virtual HRESULT ClearTransmissionStack();
    // Drops the queued packets that Unwanted picks (not the one in flight); their synchronous callers are
    // woken. The number dropped.
    int DiscardPackets(const std::function<bool(const TBuffer& Query)>& Unwanted);
    virtual HRESULT ClearReceptionStack();
    bool Flush(int TimeOut);
    void Terminate() override;

    bool Connected() { return IsConnected(); }
    // The link was ended because its reads kept failing (a folder named as a file, a device in error): it
    // is not reopened by itself, since it would only fail again.
    bool ReadFailed() const noexcept { return FReadFailed; }
    std::string RemoteIdentifier();
    TBufferType InternalBufferType() const noexcept { return FInternalBufferType; }

    std::uint32_t PacketsTransmitted() const noexcept { return FPacketsTransmitted; }
    std::uint32_t PacketsReceived() const noexcept { return FPacketsReceived; }
    // Packets waiting in the transmission stack, not yet taken for sending.
    int PacketsQueued() const;
    std::uint32_t BytesTransmitted() { return GetBytesTransmitted(); }
    std::uint32_t BytesReceived() { return GetBytesReceived(); }
    std::uint32_t BytesProcessed() const noexcept { return FBytesProcessed; }
    std::uint32_t BytesLost() { return GetBytesLost(); }

    std::uint32_t InterPacketDelay() const noexcept { return FInterPacketDelay; }
    void SetInterPacketDelay(std::uint32_t Value) noexcept { FInterPacketDelay = Value; }
    std::uint32_t MinPacketLength() const noexcept { return FMinPacketLength; }
    void SetMinPacketLength(std::uint32_t Value) noexcept { FMinPacketLength = Value; }
    std::int32_t InactivityTimeOut() const noexcept { return FInactivityTimeOut; }
    void SetInactivityTimeOut(std::int32_t Value) noexcept;
    TInactivityMode InactivityMode() const noexcept { return FInactivityMode; }
    void SetInactivityMode(TInactivityMode Value) noexcept;
    // Serialises question and answer exchanges with every client, in any process, on the same remote
    // name: a lock file per remote name, held from a packet's transmission to its answer.
    bool SerializeMultiClientsQuery() const noexcept { return FSerializeMultiClientsQuery; }
    void SetSerializeMultiClientsQuery(bool Value) noexcept { FSerializeMultiClientsQuery = Value; }
    // The lock file that serialises exchanges on RemoteName.
    static std::string SerializationLockPath(const std::string& RemoteIdentifier);

    // Set before Connect; they run on the client thread.
    TOnClientError OnError;
    TOnClientEvent OnConnect;
    TOnClientEvent OnDisconnect;
    TOnClientSend OnSend;
    TOnClientTimeOut OnTimeOut;
    TOnClientEvent OnInactivity;
    TOnClientAnalyse OnAnalyse;
    TOnClientReceive OnReceive;
    TOnClientRetransmit OnRetransmit;
    // Before the client thread waits (for data, for room, for a pause): what was held for the length of a
    // burst of packets may be let go.
    TOnClientEvent OnIdle;

    // The bytes of a packet as the log shows them: printable characters as they are, others as <$XX>.
    static std::string DumpBytes(const TBuffer& Data, std::int32_t Count = -1);

protected:
    explicit TCustomClientThread(TBufferType InternalBufferType);

    virtual bool IsConnected() = 0;
    virtual std::string GetRemoteName() = 0;
    // Opens the channel and, on success, calls DoConnect.
    virtual HRESULT OpenDevice() = 0;
    virtual HRESULT CloseDevice() = 0;
    virtual bool FlushDevice(int /*TimeOut*/) { return true; }
    virtual std::uint32_t GetBytesTransmitted() { return FBytesTransmitted; }
    virtual std::uint32_t GetBytesReceived() { return FBytesReceived; }
    virtual std::uint32_t GetBytesLost() { return FBytesLost; }
    virtual void ReportError(int Code, const std::string& Error);
    virtual void DoConnect();
    virtual void DoDisconnect();
    virtual void DoError(int Code, const std::string& Error);
    virtual void DoSend(const TBuffer& Data);
    virtual void DoTimeOut(const TBuffer& Transmitted, int& RetryLeft);
    virtual void DoInactivity();
    virtual void DoAnalyse(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value);
    virtual void DoReceive(const TBuffer& Data);
    // Whether data can be read now or arrives within TimeOut ms; returns early when the client is terminated.
    virtual bool WaitForDeviceData(int TimeOut) = 0;
    // Bytes written from the front of Data, or read and appended to Data (at most Count).
    virtual int WriteDevice(TBuffer& Data, int TimeOut) = 0;
    virtual int ReadDevice(TBuffer& Data, int Count, int TimeOut) = 0;
    // While not connected the loop calls this every turn: network clients reconnect from here.
    virtual void IdleWhileDisconnected() {}

    // Readable when the client is asked to stop: device waits poll it beside the channel.
    int WakeDescriptor() const noexcept { return FWake.Descriptor(); }
    // While the client waits for unsolicited data only, readable when a packet is queued; -1 (which poll
    // skips) while a packet is in flight, whose answer wait must not be cut short.
    int WorkDescriptor() const noexcept { return FIdleReception ? FWork.Descriptor() : -1; }
    // Waits up to Ms for a stop request, serving calls sent to this thread.
    void Pause(int Ms);
    void DoIdle();
    // Whether the last request of the client's user was Disconnect: links that reconnect by themselves
    // stay down then.
    bool DisconnectRequested() const noexcept { return FDisconnectRequested; }
    void SetReadFailed(bool Value) noexcept { FReadFailed = Value; }

private:
    friend class TPacketDataList;

    int ClientLoop();
    void HandlePacket(TPacket& Packet);
    void ProcessReception(TPacket& Packet);
    bool AnswerTimedOut(TPacket& Packet, std::int64_t AnsweredAt);
    bool WaitForData(int TimeOut);
    int Receive(TBuffer& Buffer, int Count, int TimeOut);
    int Send(TPacket& Packet, int TimeOut);
    void Consume(int Value);
    void CheckInactivity(bool ForConnection);
    // Counts a stretch of bytes that is no packet; logs at most one line a second for all of them.
    void NoteInvalidData(int Count);
    // Wakes and forgets the synchronous caller of Packet, if any.
    void ReleaseReply(TPacket& Packet) noexcept;
    std::unique_ptr<TPacket> MakePacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry);
    bool QueuePacket(std::unique_ptr<TPacket> Packet);
    // Runs Call on the client thread and returns its result.
    HRESULT OnClientThread(const std::function<HRESULT()>& Call);
    HRESULT DoConnectRequest();
    HRESULT DoDisconnectRequest(bool UserRequest);
    bool AcquireSerialization(int TimeOut);
    void ReleaseSerialization();

    TBufferType FInternalBufferType;
    std::unique_ptr<TPacketStack> FTransmissionStack;
    TBuffer FReceptionBuffer;
    std::mutex FReplyLock;
    bool FAccepting = true;   // under the stack's lock: packets are refused once the loop has ended
    TEvent FWake{true, false};
    TEvent FWork{true, false};   // set when a packet is queued
    std::atomic<bool> FIdleReception{false};
    std::atomic<bool> FPacketQueued{false};   // a hint: a packet may wait in the transmission stack
    std::atomic<bool> FDisconnectRequested{false};
    std::atomic<bool> FReadFailed{false};
    std::atomic<bool> FSerializeMultiClientsQuery{false};
    int FSerializationFd = -1;   // the open lock file, on the client thread only
    bool FSerializationHeld = false;
    std::atomic<std::int64_t> FLastActivityTime, FLastOutputTime, FLastInputTime, FLastConnexionTime;
    std::atomic<std::uint32_t> FBytesTransmitted{0}, FBytesReceived{0}, FBytesProcessed{0}, FBytesLost{0};
    std::atomic<std::uint32_t> FPacketsTransmitted{0}, FPacketsReceived{0};
    std::atomic<std::uint32_t> FInterPacketDelay{1};
    std::atomic<std::uint32_t> FMinPacketLength{1};
    std::atomic<std::int32_t> FInactivityTimeOut{-1};
    std::atomic<TInactivityMode> FInactivityMode{imNone};
    std::int64_t FNoiseReportedAt = 0;   // client thread only, like the two counts below
    std::uint32_t FNoiseBytes = 0, FNoiseStretches = 0;
    bool FLogInformation = false;   // read once: hex dumps are built only when they would be logged
};
