#include "Velt.MAVLink.Event.h"

TMAVLinkEventProxy::TMAVLinkEventProxy(TMAVLinkProtocol* Provider) : TProtocolEventProxyOf(Provider), FProvider(Provider)
{
    if (!FProvider)
        return;
    TMAVLinkProtocol& p = *FProvider;
    p.OnSystemStatusChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.SystemStatusChanged(P); }); };
    p.OnOperatingModesChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.OperatingModesChanged(P); }); };
    p.OnAutoPilotModeChanged = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AutoPilotModeChanged(P); }); };
    p.OnAttributesLoaded = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AttributesLoaded(P); }); };
    p.OnMissionLoaded = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.MissionLoaded(P); }); };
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
    p.OnSensorAvailableChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorAvailableChanged(P, S); }); };
    p.OnSensorEnabledChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorEnabledChanged(P, S); }); };
    p.OnSensorOperationalChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) { Forward([&](IMAVLinkEvent& s) { s.SensorOperationalChanged(P, S); }); };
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
    p.OnNotification = [this](TMAVLinkProtocol& P, TMAVSeverity S, const std::string& T) { Forward([&](IMAVLinkEvent& s) { s.Notification(P, S, T); }); };
    p.OnAttributeChanged = [this](TMAVLinkProtocol& P, TCustomAttribute& A) { Forward([&](IMAVLinkEvent& s) { s.AttributeChanged(P, A); }); };
    p.OnMissionItemChanged = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.MissionItemChanged(P, I); }); };
    p.OnMissionItemActivated = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.MissionItemActivated(P, I); }); };
    p.OnWaypointReached = [this](TMAVLinkProtocol& P, const TMAVMissionItemMsg& I) { Forward([&](IMAVLinkEvent& s) { s.WaypointReached(P, I); }); };
    p.OnHomeLocationChanged = [this](TMAVLinkProtocol& P, double Longitude, double Latitude, double Altitude) {
        Forward([&](IMAVLinkEvent& s) { s.HomeLocationChanged(P, Longitude, Latitude, Altitude); });
    };
    p.OnUpdateRateChanged = [this](TMAVLinkProtocol& P, TMAVDataStream D) { Forward([&](IMAVLinkEvent& s) { s.UpdateRateChanged(P, D); }); };
}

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
