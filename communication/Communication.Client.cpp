#include "Communication.Client.h"

#include "Diagnostics.Boundary.h"
#include "Platform.Clock.h"
#include "Platform.Messages.h"
#include "System.Format.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
constexpr std::int32_t IdleWaitMs = 100;
constexpr int ReadChunk = 4096;   // bytes read at most at once
}

std::int64_t MonotonicMs() noexcept
{
    return PerformanceCounter() / (PerformanceFrequency / 1000);
}

void TPacketDataList::Notify(TPacket* Item, TListNotification Action)
{
    if (Action == lnDeleted && Item)
        FClient.ReleaseReply(*Item);
    TDataList::Notify(Item, Action);
}

TCustomClientThread::TCustomClientThread(TBufferType InternalBufferType)
    : FInternalBufferType(InternalBufferType),
      FTransmissionStack(std::make_unique<TPacketStack>(std::make_unique<TPacketDataList>(*this))),
      FLastActivityTime(MonotonicMs()), FLastOutputTime(MonotonicMs()), FLastInputTime(MonotonicMs()),
      FLastConnexionTime(MonotonicMs())
{
    FReceptionBuffer.Create(InternalBufferType, 0);
    SetSync(FastSynchronizerClass.Create());
    FLogInformation = EventPasses(TEventType::Information, TDiagnosticLog::Instance().OutputThreshold);
    FThreadProc = [this] { return ClientLoop(); };
}

TCustomClientThread::~TCustomClientThread()
{
    if (FSerializationFd >= 0)
        ::close(FSerializationFd);
    // Wakes every caller still waiting in SendPacket.
    FTransmissionStack.reset();
}

std::string TCustomClientThread::RemoteIdentifier()
{
    std::string remote = GetRemoteName();
    std::replace(remote.begin(), remote.end(), '\\', '_');
    return Format("%s/%s", Name(), remote);
}

void TCustomClientThread::SetInactivityTimeOut(std::int32_t Value) noexcept
{
    FInactivityTimeOut = Value;
    FLastActivityTime = MonotonicMs();
}

void TCustomClientThread::SetInactivityMode(TInactivityMode Value) noexcept
{
    FInactivityMode = Value;
    FLastActivityTime = MonotonicMs();
}

std::string TCustomClientThread::DumpBytes(const TBuffer& Data, std::int32_t Count)
{
    const std::string bytes = BufferToString(Data, 0, Count);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127)
            text += c;
        else
            text += Format("<$%.2x>", u);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Callers' side

std::unique_ptr<TPacket> TCustomClientThread::MakePacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry)
{
    // With FreeData the packet takes the caller's bytes over; otherwise it copies them.
    auto packet = std::make_unique<TPacket>();
    if (FreeData)
        packet->Query = std::move(Data);
    else
        ConvertBuffer(Data, FInternalBufferType, packet->Query);
    packet->TimeOut = AnswerTimeOut;
    packet->Retry = Retry;
    return packet;
}

bool TCustomClientThread::QueuePacket(std::unique_ptr<TPacket> Packet)
{
    TDataList<TPacket>& list = FTransmissionStack->LockList();
    const bool accepted = FAccepting;
    if (accepted) {
        list.Add(std::move(Packet));
        FPacketQueued = true;
    }
    FTransmissionStack->UnlockList();
    if (accepted)
        FWork.SetEvent();
    if (!accepted && Packet)
        ReleaseReply(*Packet);
    return accepted;
}

int TCustomClientThread::PacketsQueued() const
{
    const TDataList<TPacket>& list = FTransmissionStack->LockList();
    const int count = list.Count();
    FTransmissionStack->UnlockList();
    return count;
}

void TCustomClientThread::PostPacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry)
{
    try {
        if (GetBufferSize(Data) == 0)
            throw Exception("Empty packet");
        QueuePacket(MakePacket(Data, FreeData, AnswerTimeOut, Retry));
    } catch (...) {
        Trace(TEventType::Warning, "PostPacket Exception: %s", ExceptionMessage(std::current_exception()));
    }
    if (FreeData)
        Data.Destroy();
}

void TCustomClientThread::PostPacket(const void* Data, int Size, int AnswerTimeOut, int Retry)
{
    TBuffer view;
    try {
        view.Assign(Data, Size, false);
    } catch (...) {
        Trace(TEventType::Warning, "PostPacket Exception: %s", ExceptionMessage(std::current_exception()));
        return;
    }
    PostPacket(view, false, AnswerTimeOut, Retry);
}

HRESULT TCustomClientThread::SendPacket(TBuffer& Data, bool FreeData, int AnswerTimeOut, int Retry, TBuffer* Answer)
{
    try {
        if (GetBufferSize(Data) == 0 || AnswerTimeOut <= 0) {
            if (FreeData)
                Data.Destroy();
            return E_INVALIDARG;
        }
        if (GetCurrentThreadId() == ThreadID()) {
            // Only this thread could deliver the answer it would wait for.
            if (FreeData)
                Data.Destroy();
            return E_PENDING;
        }
        TPacketAnswer reply;
        reply.Data = Answer;
        auto packet = MakePacket(Data, FreeData, AnswerTimeOut, Retry);
        packet->Reply = &reply;
        QueuePacket(std::move(packet));
        // Every way a packet leaves the client signals its reply, so this wait ends. From here on the
        // client object may already be gone (destroying it wakes its callers): only reply is used.
        // The packet points at reply until it is signalled: a failed wait must not end this call.
        while (MsgWaitForEvent(reply.NotifyEvent, INFINITE_WAIT) != TWaitResult::Signaled)
            ;
        {
            const std::lock_guard guard(reply.Lock);
        }
        return reply.Received ? S_OK : E_FAIL;
    } catch (...) {
        Trace(TEventType::Warning, "SendPacket Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomClientThread::SendPacket(const void* Data, int Size, int AnswerTimeOut, int Retry, TBuffer* Answer)
{
    TBuffer view;
    try {
        view.Assign(Data, Size, false);
    } catch (...) {
        Trace(TEventType::Warning, "SendPacket Exception: %s", ExceptionMessage(std::current_exception()));
        return E_INVALIDARG;
    }
    return SendPacket(view, false, AnswerTimeOut, Retry, Answer);
}

void TCustomClientThread::ReleaseReply(TPacket& Packet) noexcept
{
    const std::lock_guard guard(FReplyLock);
    if (TPacketAnswer* reply = Packet.Reply) {
        Packet.Reply = nullptr;
        const std::lock_guard answer(reply->Lock);
        reply->NotifyEvent.SetEvent();
    }
}

HRESULT TCustomClientThread::OnClientThread(const std::function<HRESULT()>& Call)
{
    if (GetCurrentThreadId() == ThreadID() || Finished() || Suspended())
        return Call();
    const auto result = SendThreadCall(ThreadID(), [&Call]() -> std::intptr_t { return Call(); });
    // The thread ended before it could take the call: nothing runs there any more.
    return result ? static_cast<HRESULT>(*result) : Call();
}

HRESULT TCustomClientThread::Connect()
{
    return OnClientThread([this] { return DoConnectRequest(); });
}

HRESULT TCustomClientThread::DoConnectRequest()
{
    try {
        FDisconnectRequested = false;
        if (IsConnected())
            return S_FALSE;
        const std::int64_t now = MonotonicMs();
        FLastActivityTime = now;
        FLastOutputTime = now;
        FLastInputTime = now;
        FLastConnexionTime = now;
        FBytesTransmitted = 0;
        FBytesReceived = 0;
        FPacketsTransmitted = 0;
        FPacketsReceived = 0;
        const HRESULT result = OpenDevice();
        FWork.SetEvent();   // the loop leaves its idle wait and reads at once
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "Connect Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomClientThread::Disconnect(bool UserRequest)
{
    return OnClientThread([this, UserRequest] { return DoDisconnectRequest(UserRequest); });
}

HRESULT TCustomClientThread::DoDisconnectRequest(bool UserRequest)
{
    try {
        FLastConnexionTime = MonotonicMs();
        FDisconnectRequested = UserRequest;
        if (!IsConnected())
            return S_FALSE;
        return CloseDevice();
    } catch (...) {
        Trace(TEventType::Warning, "Connect Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomClientThread::ClearTransmissionStack()
{
    try {
        FTransmissionStack->Clear();
        return S_OK;
    } catch (...) {
        Trace(TEventType::Warning, "ClearTransmissionStack Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

int TCustomClientThread::DiscardPackets(const std::function<bool(const TBuffer& Query)>& Unwanted)
{
    std::vector<std::unique_ptr<TPacket>> dropped;
    TDataList<TPacket>& list = FTransmissionStack->LockList();
    for (int i = list.Count() - 1; i >= 0; --i)
        if (TPacket* packet = list.Get(i); packet && Unwanted(packet->Query))
            dropped.emplace_back(list.Extract(packet));
    FTransmissionStack->UnlockList();
    for (const auto& packet : dropped)
        ReleaseReply(*packet);
    return static_cast<int>(dropped.size());
}

HRESULT TCustomClientThread::ClearReceptionStack()
{
    return OnClientThread([this]() -> HRESULT {
        try {
            SetBufferSize(FReceptionBuffer, 0);
            return S_OK;
        } catch (...) {
            Trace(TEventType::Warning, "ClearReceptionStack exception: %s", ExceptionMessage(std::current_exception()));
            return ExceptionToHResult(std::current_exception());
        }
    });
}

bool TCustomClientThread::Flush(int TimeOut)
{
    try {
        return FlushDevice(TimeOut);
    } catch (...) {
        Trace(TEventType::Warning, "Flush exception: %s", ExceptionMessage(std::current_exception()));
        return false;
    }
}

void TCustomClientThread::Terminate()
{
    TCustomThread::Terminate();
    FWake.SetEvent();
}

void TCustomClientThread::DoIdle()
{
    if (OnIdle)
        OnIdle(*this);
}

void TCustomClientThread::Pause(int Ms)
{
    DoIdle();
    pollfd wake{FWake.Descriptor(), POLLIN, 0};
    MsgPoll(std::span<pollfd>(&wake, 1), Ms);
}

// ---------------------------------------------------------------------------------------------------
// The loop

int TCustomClientThread::ClientLoop()
{
    Trace(TEventType::Information, "Running Client Thread");
    // One step below normal, so that the display keeps its frames when a link floods; on Linux the
    // nice value of a thread id is that thread's alone.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        setpriority(PRIO_PROCESS, self, std::min(nice + 1, 19));
    std::unique_ptr<TPacket> current;
    TPacket idle;
    idle.Retry = -1;
    try {
        while (!Terminated()) {
            if (IsConnected()) {
                DoIdle();   // only while connected: the handlers are set before Connect, not before the loop
                if (!current) {
                    // Reset before looking: a packet queued from now on wakes the idle wait below.
                    FPacketQueued = false;
                    FWork.ResetEvent();
                    TDataList<TPacket>& list = FTransmissionStack->LockList();
                    if (list.Count() > 0)
                        current.reset(list.Extract(list.First()));
                    if (list.Count() > 0)
                        FPacketQueued = true;
                    FTransmissionStack->UnlockList();
                }
                // A packet that does not get the serialization lock stays in hand for the next turn.
                if (current && AcquireSerialization(current->TimeOut)) {
                    HandlePacket(*current);
                    ReleaseReply(*current);
                    current.reset();
                    ReleaseSerialization();
                } else {
                    if (current)
                        FWork.ResetEvent();   // the packet in hand waits for the lock, not for new packets
                    // Unsolicited data, a queued packet or a stop request ends this wait at once; its
                    // length only paces the inactivity checks.
                    idle.TimeOut = std::max<std::int32_t>(static_cast<std::int32_t>(FInterPacketDelay.load()), IdleWaitMs);
                    FIdleReception = true;
                    ProcessReception(idle);
                    FIdleReception = false;
                }
            } else {
                // Nothing can go out while disconnected: callers learn it now instead of waiting for a
                // connection that may never come.
                if (current) {
                    ReleaseReply(*current);
                    current.reset();
                }
                if (FTransmissionStack->Count() > 0)
                    FTransmissionStack->Clear();
                // A Connect served meanwhile ends the wait at once: the first frame is read without delay.
                FWork.ResetEvent();
                if (!IsConnected()) {
                    pollfd fds[2] = {{FWake.Descriptor(), POLLIN, 0}, {FWork.Descriptor(), POLLIN, 0}};
                    MsgPoll(fds, 200);
                }
                CheckInactivity(true);
                // A Connect served during the pause may have connected meanwhile.
                if (!Terminated() && !IsConnected())
                    IdleWhileDisconnected();
            }
        }
    } catch (...) {
        Trace(TEventType::Warning, "Client loop exception: %s", ExceptionMessage(std::current_exception()));
    }
    // The packet in hand and every queued one wake their callers, who see Received false; later packets
    // are refused at once.
    if (current)
        ReleaseReply(*current);
    current.reset();
    FTransmissionStack->LockList();
    FAccepting = false;
    FTransmissionStack->UnlockList();
    FTransmissionStack->Clear();
    return 0;
}

void TCustomClientThread::HandlePacket(TPacket& Packet)
{
    if (GetBufferSize(Packet.Query) > 0) {
        bool first = true;
        do {
            if (!std::exchange(first, false) && OnRetransmit)
                OnRetransmit(*this, Packet.Query);
            if (Send(Packet, Packet.TimeOut) == GetBufferSize(Packet.Query)) {
                Packet.TransmittedAt = MonotonicMs();
                if (Packet.TimeOut > 0)
                    ProcessReception(Packet);
            } else {
                Trace(TEventType::Warning, "Failed to send packet");
                --Packet.Retry;
            }
            Pause(static_cast<int>(FInterPacketDelay.load()));
        } while (Packet.TimeOut > 0 && Packet.Retry >= 0 && !Terminated());
    }
}

void TCustomClientThread::ProcessReception(TPacket& Packet)
{
    TPacket* expecting = GetBufferSize(Packet.Query) > 0 ? &Packet : nullptr;
    auto neededBytes = [this] {
        return std::max<int>(0, static_cast<int>(FMinPacketLength.load()) - GetBufferSize(FReceptionBuffer));
    };
    int needed = neededBytes();
    std::int64_t answeredAt = 0;
    for (;;) {
        if (Terminated())
            return;
        // An awaited answer gets what is left of its time-out since the transmission, not a fresh one.
        // One millisecond more: both ends of the elapsed time are whole milliseconds cut short, which
        // could cut the wait short of its time-out.
        const int wait = expecting ? static_cast<int>(std::max<std::int64_t>(0, Packet.TimeOut - (MonotonicMs() - Packet.TransmittedAt)) + 1)
                                   : Packet.TimeOut;
        if (!IsConnected() || (needed > 0 && !WaitForData(wait))) {
            // Nothing more came in time: a time-out, whatever unrelated bytes arrived before, or the packet
            // would be sent again for ever.
            if (!Terminated())
                AnswerTimedOut(Packet, 0);
            return;
        }
        if (needed > 0) {
            // Whatever has arrived, up to a chunk: the frames in it are then cut from memory, one read
            // serving many of them, instead of a read for each header and each payload.
            needed -= Receive(FReceptionBuffer, std::max(needed, ReadChunk), Packet.TimeOut);
            if (needed > 0)
                continue;
            if (expecting)
                answeredAt = MonotonicMs();
        }
        TAnalyseResult result = arUndefined;
        int value = 1;
        DoAnalyse(expecting ? &expecting->Query : nullptr, FReceptionBuffer, result, value);
        const int size = GetBufferSize(FReceptionBuffer);
        value = std::clamp(value, 0, size);
        switch (result) {
        case arAnswer:
            if (FLogInformation && expecting)
                Trace(TEventType::Information, " Valid answer Received (cmd succeed): %s for %s. Durations: Tx=%d mSec ",
                      DumpBytes(FReceptionBuffer, value), DumpBytes(Packet.Query), answeredAt - Packet.TransmittedAt);
            {
                const std::lock_guard guard(FReplyLock);
                if (Packet.Reply) {
                    const std::lock_guard answerLock(Packet.Reply->Lock);
                    if (Packet.Reply->Data) {
                        TBuffer answer;
                        answer.Create(FInternalBufferType, 0);
                        CopyBuffer(FReceptionBuffer, answer, value, 0, 0);
                        *Packet.Reply->Data = std::move(answer);
                    }
                    Packet.Reply->Received = true;
                }
            }
            Consume(value);
            Packet.Retry = -1;
            return;
        case arIncomplete:
            needed = std::max(1, value);
            continue;
        case arInvalid:
            NoteInvalidData(value);
            FBytesLost += static_cast<std::uint32_t>(value);
            DeleteBuffer(FReceptionBuffer, 0, value);
            break;
        case arQuery:
            if (FLogInformation)
                Trace(TEventType::Information, "Query Received: %s", DumpBytes(FReceptionBuffer, value));
            Consume(value);
            break;
        case arFailed:
        case arDenied:
            if (FLogInformation)
                Trace(TEventType::Information,
                      result == arFailed ? " Valid answer Received (cmd failed): %s for %s. Durations: Rx=%d mSec"
                                         : " Valid answer Received (cmd denied): %s for %s. Durations: Rx=%d mSec",
                      DumpBytes(FReceptionBuffer, value), DumpBytes(Packet.Query), answeredAt - Packet.TransmittedAt);
            FBytesProcessed += static_cast<std::uint32_t>(value);
            DeleteBuffer(FReceptionBuffer, 0, value);
            if (result == arFailed)
                --Packet.Retry;
            else
                Packet.Retry = -1;
            return;
        case arIgnore:
            if (FLogInformation)
                Trace(TEventType::Information, "Data ignored: %s", DumpBytes(FReceptionBuffer, value));
            DeleteBuffer(FReceptionBuffer, 0, value);
            break;
        default:
            Trace(TEventType::Warning, "Undefined packet: %s", DumpBytes(FReceptionBuffer));
            FBytesLost += static_cast<std::uint32_t>(size);
            SetBufferSize(FReceptionBuffer, 0);
            break;
        }
        if (!expecting) {
            // Unsolicited data: the frames already read are handled from memory, one after the other; back
            // to the loop once they are used up or a packet waits to go out.
            if (FPacketQueued || GetBufferSize(FReceptionBuffer) == 0)
                return;
            needed = neededBytes();
            continue;
        }
        // Frames left in the buffer from before the transmission were handled without a read: the time
        // since the transmission is what counts for them, not "no answer at all".
        if (AnswerTimedOut(Packet, answeredAt != 0 ? answeredAt : MonotonicMs()))
            return;
        needed = neededBytes();
    }
}

void TCustomClientThread::NoteInvalidData(int Count)
{
    // Noise on a radio link comes in bursts all day long: a line per stretch would fill the disk.
    FNoiseBytes += static_cast<std::uint32_t>(Count);
    ++FNoiseStretches;
    const std::int64_t now = MonotonicMs();
    if (FNoiseReportedAt != 0 && now - FNoiseReportedAt < 1000)
        return;
    constexpr int DumpLimit = 32;
    const std::string summary = Format("%u byte(s) in %u stretch(es) since the last report, the last: %s", FNoiseBytes,
                                       FNoiseStretches, DumpBytes(FReceptionBuffer, std::min(Count, DumpLimit)));
    Trace(TEventType::Warning, "Invalid data received: %s", summary);
    FNoiseReportedAt = now;
    FNoiseBytes = 0;
    FNoiseStretches = 0;
}

bool TCustomClientThread::AnswerTimedOut(TPacket& Packet, std::int64_t AnsweredAt)
{
    if (GetBufferSize(Packet.Query) == 0)
        return false;
    if (AnsweredAt != 0 && AnsweredAt - Packet.TransmittedAt <= Packet.TimeOut)
        return false;
    if (FLogInformation) {
        if (AnsweredAt != 0)
            Trace(TEventType::Information, "No response for packet (%s) after %d mSec. Retry left= %d", DumpBytes(Packet.Query),
                  AnsweredAt - Packet.TransmittedAt, Packet.Retry);
        else
            Trace(TEventType::Information, "No response for packet (%s). Retry left= %d", DumpBytes(Packet.Query), Packet.Retry);
    }
    int retry = Packet.Retry;
    DoTimeOut(Packet.Query, retry);
    Packet.Retry = IsConnected() ? retry - 1 : -1;
    return true;
}

bool TCustomClientThread::WaitForData(int TimeOut)
{
    try {
        DoIdle();
        const bool result = WaitForDeviceData(TimeOut);
        CheckInactivity(false);
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "WaitForData Exception: %s", ExceptionMessage(std::current_exception()));
        return false;
    }
}

void TCustomClientThread::CheckInactivity(bool ForConnection)
{
    const std::int32_t timeOut = FInactivityTimeOut;
    const std::int64_t now = MonotonicMs();
    if (timeOut <= 0 || now - FLastActivityTime <= timeOut)
        return;
    const TInactivityMode mode = FInactivityMode;
    bool inactive = false;
    if (ForConnection) {
        // A Connect served during the pause before this check makes the link active.
        inactive = (mode == imConnection || mode == imAll) && !IsConnected() && now - FLastConnexionTime > timeOut;
    } else {
        if (!IsConnected())
            return;
        const bool noInput = now - FLastInputTime > timeOut;
        const bool noOutput = now - FLastOutputTime > timeOut;
        inactive = (mode == imInput && noInput) || (mode == imOutput && noOutput) ||
                   ((mode == imIO || mode == imAll) && noInput && noOutput);
    }
    if (inactive)
        DoInactivity();
    FLastActivityTime = now;
}

int TCustomClientThread::Receive(TBuffer& Buffer, int Count, int TimeOut)
{
    try {
        TBuffer chunk;
        chunk.Create(FInternalBufferType, 0);
        const int read = ReadDevice(chunk, Count, TimeOut);
        if (read > 0) {
            CopyBuffer(chunk, Buffer, read, 0, -1);
            FBytesReceived += static_cast<std::uint32_t>(read);
            FLastInputTime = MonotonicMs();
        }
        return std::max(read, 0);
    } catch (...) {
        Trace(TEventType::Warning, "Receive Exception: %s", ExceptionMessage(std::current_exception()));
        return 0;
    }
}

int TCustomClientThread::Send(TPacket& Packet, int TimeOut)
{
    try {
        const int size = GetBufferSize(Packet.Query);
        int total = 0;
        while (total < size && !Terminated()) {
            // Only the bytes not yet written; the packet stays whole for a retransmission.
            TBuffer pending;
            pending.Create(FInternalBufferType, 0);
            CopyBuffer(Packet.Query, pending, size - total, total, 0);
            const int written = WriteDevice(pending, TimeOut);
            if (written <= 0)
                break;
            total += written;
            if (total < size)
                sched_yield();
        }
        if (total > 0) {
            FLastOutputTime = MonotonicMs();
            FBytesTransmitted += static_cast<std::uint32_t>(total);
            if (total == size)
                DoSend(Packet.Query);
        }
        return total;
    } catch (...) {
        Trace(TEventType::Warning, "Send Exception: %s", ExceptionMessage(std::current_exception()));
        return 0;
    }
}

void TCustomClientThread::Consume(int Value)
{
    FBytesProcessed += static_cast<std::uint32_t>(Value);
    // A copy of the message: a handler that waits serves calls sent to this thread, and one of them may
    // clear the reception buffer under it.
    TBuffer message;
    message.Create(FInternalBufferType, 0);
    CopyBuffer(FReceptionBuffer, message, Value, 0, 0);
    DoReceive(message);
    DeleteBuffer(FReceptionBuffer, 0, Value);
}

// ---------------------------------------------------------------------------------------------------
// Serialization across clients and processes

std::string TCustomClientThread::SerializationLockPath(const std::string& RemoteIdentifier)
{
    std::string folder = "/run/lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folder = runtime;
    std::string name = RemoteIdentifier;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return folder + "/QuelmLite-" + name + ".lock";
}

bool TCustomClientThread::AcquireSerialization(int TimeOut)
{
    if (!FSerializeMultiClientsQuery) {
        if (FSerializationFd >= 0) {
            Trace(TEventType::Information, "UnSerializing communication");
            ::close(FSerializationFd);
            FSerializationFd = -1;
        }
        return true;
    }
    if (FSerializationFd < 0) {
        const std::string path = SerializationLockPath(RemoteIdentifier());
        FSerializationFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (FSerializationFd < 0) {
            // Without a lock file the exchange goes out unserialised rather than never.
            Trace(TEventType::Warning, "Failed to create serialization mutex: %s", SysErrorMessage(errno));
            return true;
        }
    }
    // flock has no time-out: try, and wait in short steps that still answer a stop request.
    const TDeadline deadline(std::max(TimeOut, 5));
    for (;;) {
        if (::flock(FSerializationFd, LOCK_EX | LOCK_NB) == 0) {
            FSerializationHeld = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Trace(TEventType::Warning, "Failed to take serialization mutex: %s", SysErrorMessage(errno));
            return true;   // unserialised rather than never
        }
        const int left = deadline.RemainingMs();
        if (left == 0 || Terminated())
            return false;
        Pause(std::min(left, 5));
    }
}

void TCustomClientThread::ReleaseSerialization()
{
    if (!FSerializationHeld)
        return;
    FSerializationHeld = false;
    if (::flock(FSerializationFd, LOCK_UN) != 0)
        Trace(TEventType::Warning, "Failed to release serialization Mutex");
}

// ---------------------------------------------------------------------------------------------------
// Notifications

void TCustomClientThread::ReportError(int Code, const std::string& Error)
{
    const std::string text = Format("%s (%s)", Error, SysErrorMessage(Code));
    Trace(TEventType::Warning, "Communication error #%d: %s", Code, text);
    DoError(Code, text);
}

void TCustomClientThread::DoConnect()
{
    Trace(TEventType::Information, "Client: connected");
    FLastConnexionTime = MonotonicMs();
    if (OnConnect)
        OnConnect(*this);
}

void TCustomClientThread::DoDisconnect()
{
    Trace(TEventType::Information, "Client: disconnected");
    FLastConnexionTime = MonotonicMs();
    if (OnDisconnect)
        OnDisconnect(*this);
}

void TCustomClientThread::DoError(int Code, const std::string& Error)
{
    if (OnError)
        OnError(*this, Code, Error);
}

void TCustomClientThread::DoSend(const TBuffer& Data)
{
    ++FPacketsTransmitted;
    if (OnSend)
        OnSend(*this, Data);
}

void TCustomClientThread::DoTimeOut(const TBuffer& Transmitted, int& RetryLeft)
{
    if (OnTimeOut)
        OnTimeOut(*this, Transmitted, RetryLeft);
}

void TCustomClientThread::DoInactivity()
{
    if (OnInactivity)
        OnInactivity(*this);
}

void TCustomClientThread::DoAnalyse(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    if (OnAnalyse)
        OnAnalyse(*this, Transmitted, Received, Result, Value);
}

void TCustomClientThread::DoReceive(const TBuffer& Data)
{
    ++FPacketsReceived;
    if (OnReceive)
        OnReceive(*this, Data);
}
