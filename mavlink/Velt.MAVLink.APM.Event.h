#pragma once
// The autopilot dialect's event proxy: the six events of the dialect, forwarded to every subscriber.
// A dialect slot holds one callback, so two listeners (two roles following the radio, say) would take it
// from each other; with the proxy each of them hears every event.

#include "System.Event.h"
#include "Velt.MAVLink.APM.h"

// What a subscriber hears; every method does nothing unless overridden.
class IAPMEvent : public IEvent {
public:
    virtual void FreeMemoryChanged(TAPMProtocol& /*APM*/) {}
    virtual void SensorCalibrationsChanged(TAPMProtocol& /*APM*/) {}
    virtual void MagneticDeclinationChanged(TAPMProtocol& /*APM*/) {}
    virtual void AHRSChanged(TAPMProtocol& /*APM*/) {}
    virtual void DynamicAirPressureChanged(TAPMProtocol& /*APM*/) {}
    virtual void RadioChanged(TAPMProtocol& /*APM*/) {}
};

// Takes the dialect's slots over while it lives; the protocol must outlive it, and its client should be
// stopped while the proxy comes and goes (the slots are plain callbacks). The MAVLink events keep their
// own proxy, TMAVLinkEventProxy.
class TAPMEventProxy : public TCustomEventProxy<IAPMEvent> {
public:
    explicit TAPMEventProxy(TAPMProtocol* Provider);
    ~TAPMEventProxy() override;
    TAPMEventProxy(const TAPMEventProxy&) = delete;
    TAPMEventProxy& operator=(const TAPMEventProxy&) = delete;
    TAPMProtocol* Provider() const noexcept { return FProvider; }

private:
    TAPMProtocol* FProvider;
};
