#pragma once
// Event proxies: a provider's events are single callbacks with one owner; a proxy takes some of them over
// and forwards each, synchronously, on the raising thread and in subscription order, to any number of
// subscribers. Subscribers are shared objects implementing the proxy's interface; the proxy keeps them
// alive (or not, when subscribed weakly) and drops those that went away.

#include "Communication.Protocol.h"
#include "System.List.Interfaces.h"

#include <memory>
#include <type_traits>
#include <mutex>

class IEvent {
public:
    virtual ~IEvent() = default;
};

class IProtocolEvent : public IEvent {
public:
    virtual void DeviceConnected(TCustomProtocol& /*Protocol*/) {}
    virtual void ConnectionInitialized(TCustomProtocol& /*Protocol*/) {}
    virtual void DeviceConfigured(TCustomProtocol& /*Protocol*/) {}
    virtual void DeviceDisconnected(TCustomProtocol& /*Protocol*/) {}
    virtual void DeviceStatusChanged(TCustomProtocol& /*Protocol*/) {}
};

// The subscriber list and its forwarding; I is the interface the subscribers implement.
template <class I>
class TCustomEventProxy : public TObject {
public:
    void Subscribe(std::shared_ptr<I> Subscriber, bool Weak = false)
    {
        const std::lock_guard guard(FLock);
        FSubscribers.Add(std::move(Subscriber), Weak ? iiWeakRef : 0);
    }
    void UnSubscribe(const std::shared_ptr<I>& Subscriber)
    {
        const std::lock_guard guard(FLock);
        FSubscribers.Remove(Subscriber);
    }
    int Count()
    {
        const std::lock_guard guard(FLock);
        return static_cast<int>(FSubscribers.Items().size());
    }

protected:
    // Calls Method on every live subscriber in order; the list may change meanwhile (a subscriber may
    // unsubscribe from inside its handler).
    template <class TMethod>
    void Forward(const TMethod& Method)
    {
        std::vector<std::shared_ptr<I>> subscribers;
        {
            const std::lock_guard guard(FLock);
            subscribers = FSubscribers.Items();
        }
        for (const auto& s : subscribers)
            Method(*s);
    }

private:
    std::mutex FLock;
    TInterfaceDataList<I> FSubscribers;
};

// Takes over the five events of a protocol while it lives; the protocol must outlive it. I is the
// subscribers' interface: IProtocolEvent, or one derived from it for a proxy that also takes over the
// events of a derived protocol (each level registers its own slots in its own constructor).
template <class I = IProtocolEvent>
class TProtocolEventProxyOf : public TCustomEventProxy<I> {
    static_assert(std::is_base_of_v<IProtocolEvent, I>);

public:
    explicit TProtocolEventProxyOf(TCustomProtocol* Provider) : FProvider(Provider)
    {
        if (!FProvider)
            return;
        FProvider->OnDeviceConnected = [this](TCustomProtocol& P) { this->Forward([&](I& s) { s.DeviceConnected(P); }); };
        FProvider->OnConnectionInitialized = [this](TCustomProtocol& P) { this->Forward([&](I& s) { s.ConnectionInitialized(P); }); };
        FProvider->OnDeviceConfigured = [this](TCustomProtocol& P) { this->Forward([&](I& s) { s.DeviceConfigured(P); }); };
        FProvider->OnDeviceDisconnected = [this](TCustomProtocol& P) { this->Forward([&](I& s) { s.DeviceDisconnected(P); }); };
        FProvider->OnDeviceStatusChanged = [this](TCustomProtocol& P) { this->Forward([&](I& s) { s.DeviceStatusChanged(P); }); };
    }
    ~TProtocolEventProxyOf() override
    {
        if (!FProvider)
            return;
        FProvider->OnDeviceConnected = nullptr;
        FProvider->OnConnectionInitialized = nullptr;
        FProvider->OnDeviceConfigured = nullptr;
        FProvider->OnDeviceDisconnected = nullptr;
        FProvider->OnDeviceStatusChanged = nullptr;
    }
    TCustomProtocol* Provider() const noexcept { return FProvider; }

private:
    TCustomProtocol* FProvider;
};

using TProtocolEventProxy = TProtocolEventProxyOf<IProtocolEvent>;
