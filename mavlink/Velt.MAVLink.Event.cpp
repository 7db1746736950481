/*
 * Passes a MAVLink protocol's events on to listeners of the IMAVLinkEvent interface, in two
 * pieces. TMAVLinkEventProxy, built on a provider, fills each of the provider's handler slots with
 * a lambda that hands the event and its arguments to Forward, and its destructor empties those
 * same slots so the provider is left holding no lambda that refers to a destroyed proxy.
 * TMAVLinkEventForwarder implements the interface itself and relays each method, under one lock,
 * to the single target it holds, until Detach drops that target. The events added by TAPMProtocol
 * (free memory, radio, attitude estimator and the rest) are not among the slots set here.
 */
#include "Velt.MAVLink.Event.h"

// A null provider leaves the proxy inert: nothing is installed here, and the destructor, which
// checks the same pointer, clears nothing. FProvider keeps the pointer so the destructor reaches
// the very object whose slots were filled.
TMAVLinkEventProxy::TMAVLinkEventProxy(TMAVLinkProtocol* Provider) : TProtocolEventProxyOf(Provider), FProvider(Provider)
{
    if (!FProvider)
        return;
    // Each assignment below replaces whatever handler the slot held before, so a provider feeds
    // one proxy per slot. If a second proxy is built on the same provider it takes every slot
    // over, and whichever proxy is destroyed first empties the slots for both.
    TMAVLinkProtocol& p = *FProvider;
    // Every lambda captures only this and takes the protocol as P from whoever raises the event,
    // rather than reading FProvider. The inner lambda captures P and the other arguments by
    // reference and passes them on unchanged.
    p.OnSystemStatusChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.SystemStatusChanged(P); }); };
    p.OnOperatingModesChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.OperatingModesChanged(P); }); };
    p.OnAutoPilotModeChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AutoPilotModeChanged(P); }); };
    p.OnAttributesLoaded = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AttributesLoaded(P); }); };
    p.OnMissionLoaded = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.MissionLoaded(P); }); };
    p.OnMissionLoadFailed = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.MissionLoadFailed(P); }); };
    p.OnMissionDeleted = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.MissionDeleted(P); }); };
    p.OnGPSStatusChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.GPSStatusChanged(P); }); };
    p.OnCPULoadChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.CPULoadChanged(P); }); };
    p.OnVoltageBatteryChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.VoltageBatteryChanged(P); }); };
    p.OnCurrentBatteryChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.CurrentBatteryChanged(P); }); };
    p.OnBatteryCapacityChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.BatteryCapacityChanged(P); }); };
    p.OnVerticalSpeedChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.VerticalSpeedChanged(P); }); };
    p.OnAirSpeedChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AirSpeedChanged(P); }); };
    p.OnNavigationSolutionChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.NavigationSolutionChanged(P); }); };
    p.OnLocalRSSIChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.LocalRSSIChanged(P); }); };
    // The three sensor events carry which sensor changed as a TMAVLinkSensor value, copied into
    // the outer lambda and passed by reference to the inner one.
    p.OnSensorAvailableChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorAvailableChanged(P, S); }); };
    p.OnSensorEnabledChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorEnabledChanged(P, S); }); };
    p.OnSensorOperationalChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorOperationalChanged(P, S); }); };
    // The stream events pass a time stamp and a 32-bit value through untouched. The proxy gives
    // neither any meaning, so their sense is whatever the raiser and the listener agree on.
    p.OnRawIMUChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.RawIMUChanged(P, T, D); }); };
    p.OnAccelerometerChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.AccelerometerChanged(P, T, D); }); };
    p.OnGyrometerChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.GyrometerChanged(P, T, D); }); };
    p.OnMagnetometerChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.MagnetometerChanged(P, T, D); }); };
    p.OnAbsPressureChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.AbsPressureChanged(P, T, D); }); };
    p.OnDiffPressureChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.DiffPressureChanged(P, T, D); }); };
    p.OnTemperatureChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.TemperatureChanged(P, T, D); }); };
    p.OnAttitudeChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.AttitudeChanged(P, T, D); }); };
    p.OnAttitudeVelocityChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.AttitudeVelocityChanged(P, T, D); }); };
    p.OnIMUChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.IMUChanged(P, T, D); }); };
    p.OnLinearVelocityChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.LinearVelocityChanged(P, T, D); }); };
    p.OnAltitudeChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.AltitudeChanged(P, T, D); }); };
    p.OnGPSChanged = [this](TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D) { Forward([&](IMAVLinkEvent& s) { s.GPSChanged(P, T, D); }); };
    // The notification text arrives by const reference and is never copied here, so a listener
    // that keeps it beyond the call must take its own copy.
    p.OnNotification = [this](TMAVLinkProtocol& P, TMAVSeverity S, const std::string& T) { Forward([&](IMAVLinkEvent& s) { s.Notification(P, S, T); }); };
    // The attribute is passed by non-const reference, so the listener works on the raiser's object
    // itself rather than on a copy.
    p.OnAttributeChanged = [this](TMAVLinkProtocol& P, TCustomAttribute& A) { Forward([&](IMAVLinkEvent& s) { s.AttributeChanged(P, A); }); };
    p.OnMissionItemChanged = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.MissionItemChanged(P, I); }); };
    p.OnMissionItemActivated = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.MissionItemActivated(P, I); }); };
    p.OnWaypointReached = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.WaypointReached(P, I); }); };
    // SetHome and ResetHome raise this directly once their command has been sent successfully. It
    // can therefore arrive on whichever thread issued that command, with its three values in the
    // order longitude, latitude, altitude.
    p.OnHomeLocationChanged = [this](TMAVLinkProtocol& P, double Longitude, double Latitude, double Altitude) {
        Forward([&](IMAVLinkEvent& s) { s.HomeLocationChanged(P, Longitude, Latitude, Altitude); });
    };
    p.OnUpdateRateChanged = [this](TMAVLinkProtocol& P, TMAVDataStream D) { Forward([&](IMAVLinkEvent& s) { s.UpdateRateChanged(P, D); }); };
}

// Clears every slot the constructor filled, in the same order. Because each slot is cleared to
// whatever it holds at that moment, a handler assigned by other code after this proxy was built is
// removed as well. Events raised after this point find an empty slot.
TMAVLinkEventProxy::~TMAVLinkEventProxy()
{
    if (!FProvider)
        return;
    TMAVLinkProtocol& p = *FProvider;
    p.OnSystemStatusChanged = nullptr;
    p.OnOperatingModesChanged = nullptr;
    p.OnAutoPilotModeChanged = nullptr;
    p.OnAttributesLoaded = nullptr;
    p.OnMissionLoaded = nullptr;
    p.OnMissionLoadFailed = nullptr;
    p.OnMissionDeleted = nullptr;
    p.OnGPSStatusChanged = nullptr;
    p.OnCPULoadChanged = nullptr;
    p.OnVoltageBatteryChanged = nullptr;
    p.OnCurrentBatteryChanged = nullptr;
    p.OnBatteryCapacityChanged = nullptr;
    p.OnVerticalSpeedChanged = nullptr;
    p.OnAirSpeedChanged = nullptr;
    p.OnNavigationSolutionChanged = nullptr;
    p.OnLocalRSSIChanged = nullptr;
    p.OnSensorAvailableChanged = nullptr;
    p.OnSensorEnabledChanged = nullptr;
    p.OnSensorOperationalChanged = nullptr;
    p.OnRawIMUChanged = nullptr;
    p.OnAccelerometerChanged = nullptr;
    p.OnGyrometerChanged = nullptr;
    p.OnMagnetometerChanged = nullptr;
    p.OnAbsPressureChanged = nullptr;
    p.OnDiffPressureChanged = nullptr;
    p.OnTemperatureChanged = nullptr;
    p.OnAttitudeChanged = nullptr;
    p.OnAttitudeVelocityChanged = nullptr;
    p.OnIMUChanged = nullptr;
    p.OnLinearVelocityChanged = nullptr;
    p.OnAltitudeChanged = nullptr;
    p.OnGPSChanged = nullptr;
    p.OnNotification = nullptr;
    p.OnAttributeChanged = nullptr;
    p.OnMissionItemChanged = nullptr;
    p.OnMissionItemActivated = nullptr;
    p.OnWaypointReached = nullptr;
    p.OnHomeLocationChanged = nullptr;
    p.OnUpdateRateChanged = nullptr;
}

// Takes the same lock as Forward, so if an event is being delivered it waits until that call
// returns. Once Detach returns, the former target receives nothing more, and later events are
// dropped.
void TMAVLinkEventForwarder::Detach()
{
    const std::lock_guard guard(FLock);
    FTarget = nullptr;
}

// The lock is held for the whole call, so events raised on different threads reach the target one
// at a time, and Detach cannot take the target away partway through a delivery. With no target
// set, the event is simply discarded. Call runs before Forward returns, which is why the methods
// below can capture their arguments by reference.
template <class TCall>
void TMAVLinkEventForwarder::Forward(const TCall& Call)
{
    const std::lock_guard guard(FLock);
    if (FTarget)
        Call(*FTarget);
}

// The five connection events take the base TCustomProtocol, while every event from
// SystemStatusChanged on takes TMAVLinkProtocol. Apart from that, all share the same shape: each
// argument is handed unchanged to the target's method of the same name.
void TMAVLinkEventForwarder::DeviceConnected(TCustomProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.DeviceConnected(P); });
}

void TMAVLinkEventForwarder::ConnectionInitialized(TCustomProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.ConnectionInitialized(P); });
}

void TMAVLinkEventForwarder::DeviceConfigured(TCustomProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.DeviceConfigured(P); });
}

void TMAVLinkEventForwarder::DeviceDisconnected(TCustomProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.DeviceDisconnected(P); });
}

void TMAVLinkEventForwarder::DeviceStatusChanged(TCustomProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.DeviceStatusChanged(P); });
}

// From here on each method mirrors a lambda installed by the proxy, so a forwarder given to
// listeners as the target of a proxy's calls receives the same set of events.
void TMAVLinkEventForwarder::SystemStatusChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.SystemStatusChanged(P); });
}

void TMAVLinkEventForwarder::OperatingModesChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.OperatingModesChanged(P); });
}

void TMAVLinkEventForwarder::AutoPilotModeChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.AutoPilotModeChanged(P); });
}

void TMAVLinkEventForwarder::AttributesLoaded(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.AttributesLoaded(P); });
}

void TMAVLinkEventForwarder::MissionLoaded(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.MissionLoaded(P); });
}

void TMAVLinkEventForwarder::MissionLoadFailed(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.MissionLoadFailed(P); });
}

void TMAVLinkEventForwarder::MissionDeleted(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.MissionDeleted(P); });
}

void TMAVLinkEventForwarder::GPSStatusChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.GPSStatusChanged(P); });
}

void TMAVLinkEventForwarder::CPULoadChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.CPULoadChanged(P); });
}

void TMAVLinkEventForwarder::VoltageBatteryChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.VoltageBatteryChanged(P); });
}

void TMAVLinkEventForwarder::CurrentBatteryChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.CurrentBatteryChanged(P); });
}

void TMAVLinkEventForwarder::BatteryCapacityChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.BatteryCapacityChanged(P); });
}

void TMAVLinkEventForwarder::VerticalSpeedChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.VerticalSpeedChanged(P); });
}

void TMAVLinkEventForwarder::AirSpeedChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.AirSpeedChanged(P); });
}

void TMAVLinkEventForwarder::NavigationSolutionChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.NavigationSolutionChanged(P); });
}

void TMAVLinkEventForwarder::LocalRSSIChanged(TMAVLinkProtocol& P)
{
    Forward([&](IMAVLinkEvent& t) { t.LocalRSSIChanged(P); });
}

void TMAVLinkEventForwarder::SensorAvailableChanged(TMAVLinkProtocol& P, TMAVLinkSensor S)
{
    Forward([&](IMAVLinkEvent& t) { t.SensorAvailableChanged(P, S); });
}

void TMAVLinkEventForwarder::SensorEnabledChanged(TMAVLinkProtocol& P, TMAVLinkSensor S)
{
    Forward([&](IMAVLinkEvent& t) { t.SensorEnabledChanged(P, S); });
}

void TMAVLinkEventForwarder::SensorOperationalChanged(TMAVLinkProtocol& P, TMAVLinkSensor S)
{
    Forward([&](IMAVLinkEvent& t) { t.SensorOperationalChanged(P, S); });
}

// The stream methods pass the time stamp and the 32-bit value through unchanged, exactly as the
// proxy receives them.
void TMAVLinkEventForwarder::RawIMUChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.RawIMUChanged(P, T, D); });
}

void TMAVLinkEventForwarder::AccelerometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.AccelerometerChanged(P, T, D); });
}

void TMAVLinkEventForwarder::GyrometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.GyrometerChanged(P, T, D); });
}

void TMAVLinkEventForwarder::MagnetometerChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.MagnetometerChanged(P, T, D); });
}

void TMAVLinkEventForwarder::AbsPressureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.AbsPressureChanged(P, T, D); });
}

void TMAVLinkEventForwarder::DiffPressureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.DiffPressureChanged(P, T, D); });
}

void TMAVLinkEventForwarder::TemperatureChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.TemperatureChanged(P, T, D); });
}

void TMAVLinkEventForwarder::AttitudeChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.AttitudeChanged(P, T, D); });
}

void TMAVLinkEventForwarder::AttitudeVelocityChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.AttitudeVelocityChanged(P, T, D); });
}

void TMAVLinkEventForwarder::IMUChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.IMUChanged(P, T, D); });
}

void TMAVLinkEventForwarder::LinearVelocityChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.LinearVelocityChanged(P, T, D); });
}

void TMAVLinkEventForwarder::AltitudeChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.AltitudeChanged(P, T, D); });
}

void TMAVLinkEventForwarder::GPSChanged(TMAVLinkProtocol& P, TTimeStamp T, std::uint32_t D)
{
    Forward([&](IMAVLinkEvent& t) { t.GPSChanged(P, T, D); });
}

// The text stays the caller's string, passed by reference. It is valid only while this call and
// the target's call are running.
void TMAVLinkEventForwarder::Notification(TMAVLinkProtocol& P, TMAVSeverity S, const std::string& T)
{
    Forward([&](IMAVLinkEvent& t) { t.Notification(P, S, T); });
}

// As in the proxy, the attribute reaches the target by non-const reference, so any change the
// target makes is made to the caller's object.
void TMAVLinkEventForwarder::AttributeChanged(TMAVLinkProtocol& P, TCustomAttribute& A)
{
    Forward([&](IMAVLinkEvent& t) { t.AttributeChanged(P, A); });
}

void TMAVLinkEventForwarder::MissionItemChanged(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I)
{
    Forward([&](IMAVLinkEvent& t) { t.MissionItemChanged(P, I); });
}

void TMAVLinkEventForwarder::MissionItemActivated(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I)
{
    Forward([&](IMAVLinkEvent& t) { t.MissionItemActivated(P, I); });
}

void TMAVLinkEventForwarder::WaypointReached(TMAVLinkProtocol& P, const TMAVMissionItemMsg& I)
{
    Forward([&](IMAVLinkEvent& t) { t.WaypointReached(P, I); });
}

// The coordinates keep the order longitude, latitude, altitude all the way from SetHome or
// ResetHome to the target.
void TMAVLinkEventForwarder::HomeLocationChanged(TMAVLinkProtocol& P, double Longitude, double Latitude, double Altitude)
{
    Forward([&](IMAVLinkEvent& t) { t.HomeLocationChanged(P, Longitude, Latitude, Altitude); });
}

// The data stream whose rate changed is passed by value, as the proxy receives it.
void TMAVLinkEventForwarder::UpdateRateChanged(TMAVLinkProtocol& P, TMAVDataStream D)
{
    Forward([&](IMAVLinkEvent& t) { t.UpdateRateChanged(P, D); });
}
