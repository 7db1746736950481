#pragma once
// The MAVLink protocol's event proxy: every event of the protocol, forwarded to every subscriber in the
// order they subscribed. Several listeners share the protocol's events (one sensor source per role, each
// following the events its readings need), and a protocol event slot holds one callback only: with a
// proxy, subscribe to it rather than setting a slot.

#include "System.Event.h"
#include "Velt.MAVLink.h"

// What a subscriber hears; every method does nothing unless overridden.
class IMAVLinkEvent : public IProtocolEvent {
public:
    virtual void SystemStatusChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void OperatingModesChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void AutoPilotModeChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void AttributesLoaded(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void MissionLoaded(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void MissionDeleted(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void GPSStatusChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void CPULoadChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void VoltageBatteryChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void CurrentBatteryChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void BatteryCapacityChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void VerticalSpeedChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void AirSpeedChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void NavigationSolutionChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void LocalRSSIChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void SensorAvailableChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void SensorEnabledChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void SensorOperationalChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVLinkSensor /*Sensor*/) {}
    virtual void RawIMUChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void AccelerometerChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void GyrometerChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void MagnetometerChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void AbsPressureChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void DiffPressureChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void TemperatureChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void AttitudeChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void AttitudeVelocityChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void IMUChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void LinearVelocityChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void AltitudeChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void GPSChanged(TMAVLinkProtocol& /*MAVLink*/, TTimeStamp /*TimeStamp*/, std::uint32_t /*Duration*/) {}
    virtual void Notification(TMAVLinkProtocol& /*MAVLink*/, TMAVSeverity /*Severity*/, const std::string& /*Text*/) {}
    virtual void AttributeChanged(TMAVLinkProtocol& /*MAVLink*/, TCustomAttribute& /*Attribute*/) {}
    virtual void MissionItemChanged(TMAVLinkProtocol& /*MAVLink*/, const TMAVMissionItemMsg& /*MissionItem*/) {}
    virtual void MissionItemActivated(TMAVLinkProtocol& /*MAVLink*/, const TMAVMissionItemMsg& /*MissionItem*/) {}
    virtual void WaypointReached(TMAVLinkProtocol& /*MAVLink*/, const TMAVMissionItemMsg& /*MissionItem*/) {}
    virtual void HomeLocationChanged(TMAVLinkProtocol& /*MAVLink*/, double /*Longitude*/, double /*Latitude*/, double /*Altitude*/) {}
    virtual void UpdateRateChanged(TMAVLinkProtocol& /*MAVLink*/, TMAVDataStream /*DataStream*/) {}
};

// Takes every slot over while it lives; the protocol must outlive it, and its client should be stopped
// while the proxy comes and goes (the slots are plain callbacks).
class TMAVLinkEventProxy : public TProtocolEventProxyOf<IMAVLinkEvent> {
public:
    explicit TMAVLinkEventProxy(TMAVLinkProtocol* Provider);
    ~TMAVLinkEventProxy() override;
    TMAVLinkProtocol* Provider() const noexcept { return FProvider; }

private:
    TMAVLinkProtocol* FProvider;
};
