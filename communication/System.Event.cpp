/*
 * Hooks the proxy into a protocol's five single-slot events while the proxy lives. The constructor
 * stores one lambda per slot, each passing the raised event to the current subscribers through
 * Forward. The destructor clears the same five slots. A null provider skips both steps.
 */
#include "System.Event.h"

TProtocolEventProxy::TProtocolEventProxy(TCustomProtocol* Provider) : FProvider(Provider)
{
    if (FProvider)
        RegisterToEventProvider(*FProvider);
}

TProtocolEventProxy::~TProtocolEventProxy()
{
    if (FProvider)
        UnRegisterFromEventProvider(*FProvider);
}

void TProtocolEventProxy::RegisterToEventProvider(TCustomProtocol& Provider)
{
    // Each lambda captures this, so the slots must be cleared before the proxy is destroyed. The
    // inner by-reference capture of P is enough because Forward runs synchronously.
    Provider.OnDeviceConnected = [this](TCustomProtocol& P) { Forward([&](IProtocolEvent& s) { s.DeviceConnected(P); }); };
    Provider.OnConnectionInitialized = [this](TCustomProtocol& P) {
        Forward([&](IProtocolEvent& s) { s.ConnectionInitialized(P); });
    };
    Provider.OnDeviceConfigured = [this](TCustomProtocol& P) { Forward([&](IProtocolEvent& s) { s.DeviceConfigured(P); }); };
    Provider.OnDeviceDisconnected = [this](TCustomProtocol& P) { Forward([&](IProtocolEvent& s) { s.DeviceDisconnected(P); }); };
    Provider.OnDeviceStatusChanged = [this](TCustomProtocol& P) {
        Forward([&](IProtocolEvent& s) { s.DeviceStatusChanged(P); });
    };
}

void TProtocolEventProxy::UnRegisterFromEventProvider(TCustomProtocol& Provider)
{
    Provider.OnDeviceConnected = nullptr;
    Provider.OnConnectionInitialized = nullptr;
    Provider.OnDeviceConfigured = nullptr;
    Provider.OnDeviceDisconnected = nullptr;
    Provider.OnDeviceStatusChanged = nullptr;
}
