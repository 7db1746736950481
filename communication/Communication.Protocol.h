#pragma once
// The protocol-neutral half of a device link. A protocol owns one client thread, turns its notifications
// into a small device life cycle (connected, initialised, configured, status), keeps the link alive
// (polling on inactivity, reconnection after loss or errors) and offers two ways to send: post and
// forget, or send and wait for the answer. Concrete protocols fill in the hooks.
//
// Every client handler runs on the client thread with the ready-to-send gate closed: a blocking
// SendMessage made from inside one would wait for an answer its own thread can never deliver, so it
// gives up with E_PENDING instead.

#include "Communication.Client.h"
#include "Diagnostics.Log.h"

#include <atomic>
#include <functional>
#include <string>

enum TDeviceStatus : std::uint8_t { dsUnknown, dsOk, dsFail, dsDisconnected };

class TCustomProtocol;
using TOnProtocolEvent = std::function<void(TCustomProtocol& Protocol)>;

class TCustomProtocol : public TObject {
public:
    explicit TCustomProtocol(TThreadPtr<TCustomClientThread> Client);
    ~TCustomProtocol() override;
    TCustomProtocol(const TCustomProtocol&) = delete;
    TCustomProtocol& operator=(const TCustomProtocol&) = delete;

    HRESULT SetupClient();
    virtual HRESULT OpenConnection(bool Async);
    virtual HRESULT CloseConnection(bool DisableAutomaticReconnection);
    virtual void Reconnect();
    // TimeOut: -1 expects no answer, else the protocol's TimeOut is added; Retry -1 takes DefaultRetry.
    virtual HRESULT PostMessage(TBuffer& Data, bool FreeData, int TimeOut, int Retry);
    virtual HRESULT SendMessage(TBuffer& Data, bool FreeData, TBuffer* Answer, int TimeOut, int Retry);
    HRESULT InitializeConnection();
    HRESULT SetupDevice();

    TCustomClientThread* Client() const noexcept { return FClient.get(); }
    bool ConnectionInitialized() const noexcept { return FConnectionInitialized; }
    bool DeviceConfigured() const noexcept { return FDeviceConfigured; }
    TDeviceStatus DeviceStatus() const noexcept { return FDeviceStatus; }

    std::atomic<std::int32_t> TimeOut{2000};
    std::atomic<std::int32_t> PollingInterval{30000};
    std::atomic<std::int32_t> ConnectionTimeOut{10000};
    std::atomic<std::int32_t> DefaultRetry{0};
    std::atomic<bool> AutomaticReconnection{true};
    std::atomic<bool> RestoreConnectionOnError{true};

    // Raised on the client thread.
    TOnProtocolEvent OnDeviceConnected;
    TOnProtocolEvent OnConnectionInitialized;
    TOnProtocolEvent OnDeviceConfigured;
    TOnProtocolEvent OnDeviceDisconnected;
    TOnProtocolEvent OnDeviceStatusChanged;

    template <class... Args>
    bool Trace(TEventType EventType, std::string_view Format, const Args&... args) const
    {
        const TVarRec recs[sizeof...(Args) + 1] = {TVarRec(args)..., TVarRec(0)};
        return TraceV(EventType, Format, std::span<const TVarRec>(recs, sizeof...(Args)));
    }
    virtual bool TraceV(TEventType EventType, std::string_view Format, std::span<const TVarRec> Args) const;

protected:
    virtual void DoPolling() {}
    virtual void DoConnected() {}
    virtual void DoDisconnected() {}
    virtual void DoErrorHook(int /*Code*/, const std::string& /*Error*/) {}
    virtual void DoAnalyseAnswer(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value) = 0;
    virtual void DoProcessMessage(const TBuffer& Data) = 0;
    virtual void DoTimeOutHook(const TBuffer& /*Transmitted*/, int& /*RetryLeft*/) {}
    // A packet is about to be sent again after a time-out; on the client thread.
    virtual void DoRetransmitHook(TBuffer& /*Data*/) {}
    virtual void DoSetupClient() {}
    virtual HRESULT DoInitializeConnection() { return S_FALSE; }
    virtual HRESULT DoSetupDevice() { return S_FALSE; }
    virtual void DoConnectionLost() {}
    // Whether a request that stays unanswered after its last retry makes the device's status unknown.
    // Protocols whose link state follows the device's own beats say no: one lost answer is not a lost link.
    virtual bool TimeOutsDemoteStatus() const noexcept { return true; }

    void SetDeviceStatus(TDeviceStatus Status);
    // Stops the client thread and every other thread of the protocol, and waits for them. The
    // most-derived destructor calls it first, so that no handler or command thread runs into a
    // half-destroyed protocol; it may be called again.
    virtual void Shutdown() noexcept;
    // The answer time-out for a caller's argument: 0 for a negative one, else argument + TimeOut.
    int AnswerTimeOut(int Argument) const noexcept { return Argument < 0 ? 0 : Argument + TimeOut; }
    int RetryFor(int Argument) const noexcept { return Argument < 0 ? DefaultRetry.load() : Argument; }
    bool SetupInProgress() const noexcept { return FDeviceSetupInProgress; }

    // Closes the ready-to-send gate for a handler's duration (handlers may nest on the client thread). The
    // gate opens again when the client next waits, not after each handler: a burst of frames read at once
    // is handled behind one closing, instead of two system calls for each frame.
    class TBusyGate {
    public:
        explicit TBusyGate(TCustomProtocol& Protocol);
        ~TBusyGate();
        TBusyGate(const TBusyGate&) = delete;
        TBusyGate& operator=(const TBusyGate&) = delete;

    private:
        TCustomProtocol& FProtocol;
    };

private:
    void HandleConnect();
    void HandleDisconnect();
    void HandleError(int Code, const std::string& Error);
    void HandleTimeOut(const TBuffer& Transmitted, int& RetryLeft);
    void HandleInactivity();
    void HandleAnalyse(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value);
    void HandleReceive(const TBuffer& Data);
    void ArmReconnection();
    // Opens the gate closed by the handlers since the client last waited.
    void OpenGate();
    void Fire(const TOnProtocolEvent& Event);

    TThreadPtr<TCustomClientThread> FClient;
    TEvent FReadyToSendEvent{true, true};
    int FBusyDepth = 0;   // client thread only, like the next
    bool FGateClosed = false;   // closed by a handler, to open when the client waits
    std::atomic<bool> FAskForDisconnect{false};
    std::atomic<bool> FDisableConnectionOnInactivity{false};
    std::atomic<bool> FConnectionInitialized{false};
    std::atomic<bool> FDeviceConfigured{false};
    std::atomic<TDeviceStatus> FDeviceStatus{dsUnknown};
    std::atomic<bool> FDeviceSetupInProgress{false};
    std::atomic<bool> FConnectionInitializationInProgress{false};
};

// Runs one blocking protocol operation on a thread of its own, once.
class TCustomAsyncCommandThread : public TCustomThread {
public:
    using THResultThreadProc = std::function<HRESULT()>;
    TCustomAsyncCommandThread(TCustomProtocol& Protocol, THResultThreadProc Proc);
    TCustomProtocol& Protocol() const noexcept { return FProtocol; }

private:
    TCustomProtocol& FProtocol;
    THResultThreadProc FHResultThreadProc;
};
