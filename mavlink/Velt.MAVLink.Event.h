#pragma once
// The MAVLink protocol's event proxy: every event of the protocol, forwarded to every subscriber in the
// order they subscribed. Several listeners share the protocol's events (one sensor source per role, each
// following the events its readings need), and a protocol event slot holds one callback only: with a
// proxy, subscribe to it rather than setting a slot.

#include "System.Event.h"
#include "Velt.MAVLink.h"

#include <mutex>

// What a subscriber hears; every method does nothing unless overridden.
class IMAVLinkEvent : public IProtocolEvent {
public:
    virtual void SystemStatusChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void OperatingModesChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void AutoPilotModeChanged(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void AttributesLoaded(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void MissionLoaded(TMAVLinkProtocol& /*MAVLink*/) {}
    virtual void MissionLoadFailed(TMAVLinkProtocol& /*MAVLink*/) {}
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

// Stands between a proxy (or a protocol's slots) and a listener that may go away while events are under
// way: the proxy holds the forwarder, which outlives any event in flight, and Detach waits for such an
// event to finish before the listener is gone. A listener's handler may raise another event on its own
// thread: the lock is reentrant.
class TMAVLinkEventForwarder final : public IMAVLinkEvent {
public:
    explicit TMAVLinkEventForwarder(IMAVLinkEvent& Target) : FTarget(&Target) {}
    // No event reaches the target after this returns.
    void Detach();

    void DeviceConnected(TCustomProtocol& P) override;
    void ConnectionInitialized(TCustomProtocol& P) override;
    void DeviceConfigured(TCustomProtocol& P) override;
    void DeviceDisconnected(TCustomProtocol& P) override;
    void DeviceStatusChanged(TCustomProtocol& P) override;
    void SystemStatusChanged(TMAVLinkProtocol& P) override;
    void OperatingModesChanged(TMAVLinkProtocol& P) override;
    void AutoPilotModeChanged(TMAVLinkProtocol& P) override;
    void AttributesLoaded(TMAVLinkProtocol& P) override;
    void MissionLoaded(TMAVLinkProtocol& P) override;
    void MissionLoadFailed(TMAVLinkProtocol& P) override;
    void MissionDeleted(TMAVLinkProtocol& P) override;
    void GPSStatusChanged(TMAVLinkProtocol& P) override;
    void CPULoadChanged(TMAVLinkProtocol& P) override;
    void VoltageBatteryChanged(TMAVLinkProtocol& P) override;
    void CurrentBatteryChanged(TMAVLinkProtocol& P) override;
    void BatteryCapacityChanged(TMAVLinkProtocol& P) override;
    void VerticalSpeedChanged(TMAVLinkProtocol& P) override;
    void AirSpeedChanged(TMAVLinkProtocol& P) override;
    void NavigationSolutionChanged(TMAVLinkProtocol& P) override;
    void LocalRSSIChanged(TMAVLinkProtocol& P) override;
    void SensorAvailableChanged(TMAVLinkProtocol& P, TMAVLinkSensor S) override;
    void SensorEnabledChanged(TMAVLinkProtocol& P, TMAVLinkSensor S) override;
    void SensorOperationalChanged(TMAVLinkProtocol& P, TMAVLinkSensor S) override;
    void RawIMUChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void AccelerometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void GyrometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void MagnetometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void AbsPressureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void DiffPressureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void TemperatureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void AttitudeChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void AttitudeVelocityChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void IMUChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void LinearVelocityChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void AltitudeChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void GPSChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) override;
    void Notification(TMAVLinkProtocol& P, TMAVSeverity S, const std::string& T) override;
    void AttributeChanged(TMAVLinkProtocol& P, TCustomAttribute& A) override;
    void MissionItemChanged(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) override;
    void MissionItemActivated(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) override;
    void WaypointReached(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) override;
    void HomeLocationChanged(TMAVLinkProtocol& P, double Longitude, double Latitude, double Altitude) override;
    void UpdateRateChanged(TMAVLinkProtocol& P, TMAVDataStream D) override;

private:
    template <class TCall>
    void Forward(const TCall& Call);
    std::recursive_mutex FLock;
    IMAVLinkEvent* FTarget;
};
