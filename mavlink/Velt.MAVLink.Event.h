#pragma once
// The MAVLink protocol's event proxy: the five protocol events plus the six a sensor source shares with
// others (sensor states, parameters loaded, home position, update rates), forwarded to every subscriber.
// Every other MAVLink event keeps its single owner.

#include "System.Event.h"
#include "Velt.MAVLink.h"

class IMAVLinkEvent : public IProtocolEvent {
public:
    virtual void SensorAvailableChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void SensorEnabledChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void SensorOperationalChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void AttributesLoaded(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void HomeLocationChanged(TMAVLinkProtocol& /*MAVLink*/, double /*Longitude*/, double /*Latitude*/, double /*Altitude*/) {}
    virtual void UpdateRateChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVDataStream /*DataStream*/) {}
};

// Takes the slots over while it lives; the protocol must outlive it, and its client should be stopped
// while the proxy comes and goes (the slots are plain callbacks).
class TMAVLinkEventProxy : public TProtocolEventProxyOf<IMAVLinkEvent> {
public:
    explicit TMAVLinkEventProxy(TMAVLinkProtocol* Provider);
    ~TMAVLinkEventProxy() override;
    TMAVLinkProtocol* Provider() const noexcept { return FProvider; }

private:
    TMAVLinkProtocol* FProvider;
};
