/*
 * Drives a device link's life cycle through one client thread. SetupClient, which must run before
 * connecting, routes each client notification to a Handle method on the client thread that catches
 * every exception. The reading handlers, time-outs and polling close the ready-to-send gate, and
 * OnIdle opens it again. The client's inactivity timer does two jobs: with a link it is the
 * polling interval, and without one it is the delay before the next open. InitializeConnection and
 * SetupDevice each run one call at a time, then set their flag, raise their event or mark the
 * device failed.
 */
#include "Communication.Protocol.h"

#include "Diagnostics.Boundary.h"

#include <utility>

TCustomProtocol::TCustomProtocol(TThreadPtr<TCustomClientThread> Client) : FClient(std::move(Client))
{
    // Its handlers call into this protocol: it must never outlive it, however long a stop takes.
    if (FClient)
        FClient->DestroyTimeoutMs = INFINITE_WAIT;
}

TCustomProtocol::~TCustomProtocol()
{
    // When a derived Shutdown has already stopped the client, the pointer is null by now and this
    // call does nothing.
    TCustomProtocol::Shutdown();
}

void TCustomProtocol::Shutdown() noexcept
{
    // Not FClient.reset(): that clears the pointer before the thread has ended, while its last handlers
    // (a hang-up's disconnect, say) still reach the client through it.
    if (TCustomClientThread* client = FClient.get()) {
        // The thread is stopped and waited for while FClient still points at it, so its last
        // handlers can use it; release then leaves nothing for TThreadPtr to destroy a second
        // time.
        TThreadDestroyer()(client);
        FClient.release();
    }
}

bool TCustomProtocol::TraceV(TEventType EventType, std::string_view Format, std::span<const TVarRec> Args) const
{
    // Each line is logged with the class name and this object as its source.
    return TDiagnosticLog::Instance().WriteLogEvent(ClassName(), this, EventType, Format, Args);
}

TCustomProtocol::TBusyGate::TBusyGate(TCustomProtocol& Protocol) : FProtocol(Protocol)
{
    // Only the outermost gate closes, and the event is reset only if the gate was open. For
    // example, two handlers before the next idle: the first takes depth 0 to 1 and resets the
    // event, and the second finds FGateClosed already true and makes no call.
    if (FProtocol.FBusyDepth++ == 0 && !std::exchange(FProtocol.FGateClosed, true))
        FProtocol.FReadyToSendEvent.ResetEvent();
}

TCustomProtocol::TBusyGate::~TBusyGate()
{
    // The gate is not reopened here; OpenGate does that once the client is idle.
    --FProtocol.FBusyDepth;
}

void TCustomProtocol::OpenGate()
{
    // The gate opens only with no handler running and only if one had closed it, so an idle loop
    // makes no system call.
    if (FBusyDepth == 0 && std::exchange(FGateClosed, false))
        FReadyToSendEvent.SetEvent();
}

void TCustomProtocol::Fire(const TOnProtocolEvent& Event)
{
    if (Event)
        Event(*this);
}

void TCustomProtocol::SetDeviceStatus(TDeviceStatus Status)
{
    // exchange checks for a change and stores the new status in one step, so only a real change
    // fires the event.
    if (FDeviceStatus.exchange(Status) != Status)
        Fire(OnDeviceStatusChanged);
}

HRESULT TCustomProtocol::SetupClient()
{
    try {
        if (!FClient) {
            Trace(TEventType::Warning, "No client to configure");
            return E_FAIL;
        }
        Trace(TEventType::Information, "Configuring Client");
        // The watch stays off until HandleConnect or ArmReconnection sets a mode.
        FClient->SetInactivityMode(imNone);
        FClient->SetInactivityTimeOut(ConnectionTimeOut);
        FClient->OnError = [this](TCustomClientThread&, int Code, const std::string& Error) { HandleError(Code, Error); };
        FClient->OnConnect = [this](TCustomClientThread&) { HandleConnect(); };
        FClient->OnDisconnect = [this](TCustomClientThread&) { HandleDisconnect(); };
        FClient->OnTimeOut = [this](TCustomClientThread&, const TBuffer& Transmitted, int& RetryLeft) {
            HandleTimeOut(Transmitted, RetryLeft);
        };
        FClient->OnInactivity = [this](TCustomClientThread&) { HandleInactivity(); };
        FClient->OnAnalyse = [this](TCustomClientThread&, const TBuffer* Transmitted, const TBuffer& Received,
                                    TAnalyseResult& Result, int& Value) { HandleAnalyse(Transmitted, Received, Result, Value); };
        FClient->OnReceive = [this](TCustomClientThread&, const TBuffer& Data) { HandleReceive(Data); };
        // The client is about to wait, so the gates closed by handlers since its last wait are
        // opened here.
        FClient->OnIdle = [this](TCustomClientThread&) { OpenGate(); };
        FClient->OnRetransmit = [this](TCustomClientThread&, TBuffer& Data) {
            try {
                // A throwing retransmit hook is only logged, so the packet still goes out again.
                DoRetransmitHook(Data);
            } catch (...) {
                Trace(TEventType::Warning, "DoRetransmit exception: %s", ExceptionMessage(std::current_exception()));
            }
        };
        DoSetupClient();
        return S_OK;
    } catch (...) {
        Trace(TEventType::Warning, "SetupClient Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

void TCustomProtocol::ArmReconnection()
{
    // The value is read once, so that time-out and mode agree. 10000 gives a 10 s watch in
    // connection mode; 0 turns the watch off, and nothing retries.
    const std::int32_t interval = ConnectionTimeOut;
    FClient->SetInactivityTimeOut(interval);
    FClient->SetInactivityMode(interval > 0 ? imConnection : imNone);
}

HRESULT TCustomProtocol::OpenConnection(bool Async)
{
    try {
        if (!FClient)
            return E_FAIL;
        // A new open allows the inactivity reopening again, which an earlier close may have turned
        // off.
        FDisableConnectionOnInactivity = false;
        HRESULT result;
        if (Async) {
            // E_PENDING counts as a failure, so an asynchronous open only arms the watch, and the
            // inactivity handler connects later.
            result = E_PENDING;
        } else if (FClient->Connected()) {
            // S_FALSE is a success, so an existing link arms no reconnection.
            result = S_FALSE;
        } else {
            SetDeviceStatus(dsUnknown);
            result = FClient->Connect();
        }
        // A failed or deferred open is retried by the client's inactivity watch.
        if (Failed(result))
            ArmReconnection();
        // Cleared after the attempt, so Reconnect works again from here on.
        FAskForDisconnect = false;
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "OpenConnection exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomProtocol::CloseConnection(bool DisableAutomaticReconnection)
{
    try {
        // Set first, so that Reconnect calls from handlers raised during this disconnect return at
        // once.
        FAskForDisconnect = true;
        FDisableConnectionOnInactivity = DisableAutomaticReconnection;
        if (!FClient)
            return S_FALSE;
        // The watch is turned off before the link closes, so that it cannot open it again.
        if (DisableAutomaticReconnection)
            FClient->SetInactivityMode(imNone);
        FClient->ClearTransmissionStack();
        FClient->ClearReceptionStack();
        const HRESULT result = FClient->Disconnect(DisableAutomaticReconnection);
        // A failed disconnect leaves the status unknown, not disconnected.
        SetDeviceStatus(Failed(result) ? dsUnknown : dsDisconnected);
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "CloseConnection exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

void TCustomProtocol::Reconnect()
{
    // An explicit CloseConnection wins over automatic reconnection.
    if (FAskForDisconnect)
        return;
    // The close keeps reconnection allowed, and the asynchronous open leaves the connect to the
    // inactivity watch, ConnectionTimeOut later.
    CloseConnection(false);
    OpenConnection(true);
}

HRESULT TCustomProtocol::PostMessage(TBuffer& Data, bool FreeData, int TimeOutArgument, int Retry)
{
    try {
        // Without a link the packet is dropped, and destroyed only if this call owns it.
        if (!FClient || !FClient->Connected()) {
            if (FreeData)
                Data.Destroy();
            return E_FAIL;
        }
        // With TimeOut 2000, an argument of 500 waits 2500 ms and -1 waits 0; a Retry of -1 takes
        // DefaultRetry.
        FClient->PostPacket(Data, FreeData, AnswerTimeOut(TimeOutArgument), RetryFor(Retry));
        return S_OK;
    } catch (...) {
        Trace(TEventType::Warning, "PostMessage exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomProtocol::SendMessage(TBuffer& Data, bool FreeData, TBuffer* Answer, int TimeOutArgument, int Retry)
{
    try {
        if (!FClient || !FClient->Connected()) {
            if (FreeData)
                Data.Destroy();
            return E_FAIL;
        }
        const int timeOut = AnswerTimeOut(TimeOutArgument);
        if (GetCurrentThreadId() == FClient->ThreadID()) {
            // From a handler on the client thread: the answer could never be read, do not even wait.
            Trace(TEventType::Warning, "Seems to call SendMessage during Event processing");
            if (FreeData)
                Data.Destroy();
            return E_PENDING;
        }
        // The gate stays closed while a handler runs on the client thread; the wait is bounded by
        // the answer time-out.
        const TWaitResult gate = MsgWaitForEvent(FReadyToSendEvent, timeOut);
        if (gate != TWaitResult::Signaled) {
            if (gate == TWaitResult::Timeout)
                Trace(TEventType::Warning, "Seems to call SendMessage during Event processing");
            else
                Trace(TEventType::Warning, "ReadyToSend Event Error (TimeOut=%d mSec): %s", timeOut, "wait failed");
            if (FreeData)
                Data.Destroy();
            return E_PENDING;
        }
        return FClient->SendPacket(Data, FreeData, timeOut, RetryFor(Retry), Answer);
    } catch (...) {
        Trace(TEventType::Warning, "SendMessage exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomProtocol::InitializeConnection()
{
    try {
        Trace(TEventType::Information, "Initializing connection");
        // Configuration is reset before the in-progress check, even when this call then returns
        // E_PENDING.
        FDeviceConfigured = false;
        // A second call made while one runs returns E_PENDING without running the hook.
        if (FConnectionInitializationInProgress.exchange(true))
            return E_PENDING;
        // The guard clears the flag on every exit, a thrown exception included.
        struct TGuard {
            std::atomic<bool>& Flag;
            ~TGuard() { Flag = false; }
        } guard{FConnectionInitializationInProgress};
        const HRESULT result = DoInitializeConnection();
        // The default hook returns S_FALSE, which sets no flag here; in SetupDevice the same
        // result marks the device configured without raising the event.
        if (result == S_OK) {
            Trace(TEventType::Information, "Connection initialized");
            FConnectionInitialized = true;
            Fire(OnConnectionInitialized);
        } else if (Failed(result)) {
            Trace(TEventType::Warning, "Failed to initialize connection");
            SetDeviceStatus(dsFail);
        }
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "InitializeConnection Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

HRESULT TCustomProtocol::SetupDevice()
{
    try {
        if (FDeviceSetupInProgress.exchange(true))
            return E_PENDING;
        struct TGuard {
            std::atomic<bool>& Flag;
            ~TGuard() { Flag = false; }
        } guard{FDeviceSetupInProgress};
        const HRESULT result = DoSetupDevice();
        if (result == S_OK) {
            Trace(TEventType::Information, "Device properly configured");
            FDeviceConfigured = true;
            Fire(OnDeviceConfigured);
        } else if (Failed(result)) {
            Trace(TEventType::Warning, "Failed to setup device");
            SetDeviceStatus(dsFail);
        } else {
            FDeviceConfigured = true;
        }
        return result;
    } catch (...) {
        Trace(TEventType::Warning, "SetupDevice Exception: %s", ExceptionMessage(std::current_exception()));
        return ExceptionToHResult(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------------------
// Client handlers, on the client thread

void TCustomProtocol::HandleConnect()
{
    try {
        Trace(TEventType::Information, "Connection successfull");
        // A new link starts with the gate open and every stage flag reset.
        FReadyToSendEvent.SetEvent();
        FGateClosed = false;
        FConnectionInitialized = false;
        FDeviceConfigured = false;
        SetDeviceStatus(dsUnknown);
        const std::int32_t polling = PollingInterval;
        // When connected, the watch fires every PollingInterval; an interval below 1 turns polling
        // off.
        FClient->SetInactivityTimeOut(polling);
        if (polling < 1)
            FClient->SetInactivityMode(imNone);
        DoConnected();
        Fire(OnDeviceConnected);
    } catch (...) {
        Trace(TEventType::Warning, "DoConnect exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TCustomProtocol::HandleDisconnect()
{
    try {
        Trace(TEventType::Information, "Connection lost");
        // Reopening the gate releases any caller waiting in SendMessage.
        FReadyToSendEvent.SetEvent();
        FGateClosed = false;
        DoConnectionLost();
        FClient->ClearTransmissionStack();
        FClient->ClearReceptionStack();
        Fire(OnDeviceDisconnected);
        DoDisconnected();
        // A link whose reads kept failing would only fail again.
        if (FClient->ReadFailed())
            FDisableConnectionOnInactivity = true;
        else if (AutomaticReconnection)
            Reconnect();
    } catch (...) {
        Trace(TEventType::Warning, "DoDisconnect exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TCustomProtocol::HandleError(int Code, const std::string& Error)
{
    try {
        Trace(TEventType::Information, "Communication Error #%d (%s)", Code, Error);
        DoErrorHook(Code, Error);
        if (RestoreConnectionOnError)
            Reconnect();
    } catch (...) {
        Trace(TEventType::Warning, "DoError exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TCustomProtocol::HandleTimeOut(const TBuffer& Transmitted, int& RetryLeft)
{
    try {
        DoTimeOutHook(Transmitted, RetryLeft);
        // While retries remain, the hook alone runs.
        if (RetryLeft > 0)
            return;
        const TBusyGate busy(*this);
        // Only an OK status is demoted, and only when the protocol allows it.
        if (FDeviceStatus == dsOk && TimeOutsDemoteStatus())
            SetDeviceStatus(dsUnknown);
        Trace(TEventType::Warning, "Communication Timeout");
        if (RestoreConnectionOnError)
            Reconnect();
    } catch (...) {
        Trace(TEventType::Warning, "DoTimeOut exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TCustomProtocol::HandleInactivity()
{
    try {
        // Without a link the inactivity tick is the reconnection timer, unless a close turned it
        // off.
        if (!FClient || !FClient->Connected()) {
            if (!FDisableConnectionOnInactivity)
                OpenConnection(false);
            return;
        }
        {
            const TBusyGate busy(*this);
            DoPolling();
        }
        // A status still unknown after a poll becomes dsFail, and a later tick that still finds
        // dsFail reconnects, if RestoreConnectionOnError is set.
        switch (FDeviceStatus.load()) {
        case dsUnknown:
            if (!FConnectionInitialized)
                Trace(TEventType::Information, "Connection not initialized");
            else if (FDeviceConfigured)
                Trace(TEventType::Information, "Device is not responding");
            else
                Trace(TEventType::Information, "Device not configured");
            SetDeviceStatus(dsFail);
            break;
        case dsFail:
            Trace(TEventType::Warning, "Client seems to be dead.");
            if (RestoreConnectionOnError)
                Reconnect();
            break;
        case dsDisconnected:
            if (AutomaticReconnection)
                Reconnect();
            break;
        case dsOk:
            break;
        }
    } catch (...) {
        Trace(TEventType::Warning, "DoPolling exception: %s", ExceptionMessage(std::current_exception()));
    }
}

void TCustomProtocol::HandleAnalyse(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value)
{
    try {
        const TBusyGate busy(*this);
        DoAnalyseAnswer(Transmitted, Received, Result, Value);
    } catch (...) {
        Trace(TEventType::Warning, "Packet analysis exception: %s", ExceptionMessage(std::current_exception()));
        // Both outputs are overwritten, so the client gets set values even when the hook threw
        // partway through.
        Result = arUndefined;
        Value = 1;
    }
}

void TCustomProtocol::HandleReceive(const TBuffer& Data)
{
    try {
        const TBusyGate busy(*this);
        DoProcessMessage(Data);
    } catch (...) {
        Trace(TEventType::Warning, "Packet processing exception: %s", ExceptionMessage(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------------

TCustomAsyncCommandThread::TCustomAsyncCommandThread(TCustomProtocol& Protocol, THResultThreadProc Proc)
    : FProtocol(Protocol), FHResultThreadProc(std::move(Proc))
{
    // The HRESULT becomes the thread's integer exit code.
    FThreadProc = [this] { return static_cast<int>(FHResultThreadProc()); };
}
