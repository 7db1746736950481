#pragma once
// Every key and value name of QuelmLite's configuration, and what each value means when it is missing: the
// one place that spells them. The loaders, the programs and the setup pages name a value through these
// constants; the table below gives its type, default and accepted range.

#include "Platform.Config.Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuelmKeys {

// Paths under the user's store, as the registry's were under the current user.
inline constexpr std::string_view Root = "\\SOFTWARE\\Velt\\QuelmLite";
inline constexpr std::string_view HUD = "\\SOFTWARE\\Velt\\QuelmLite\\HUD";
inline constexpr std::string_view Digital = "\\SOFTWARE\\Velt\\QuelmLite\\HUD\\Digital";
inline constexpr std::string_view Analog = "\\SOFTWARE\\Velt\\QuelmLite\\HUD\\Analog";
inline constexpr std::string_view Gauges = "\\SOFTWARE\\Velt\\QuelmLite\\HUD\\Analog\\Gauges";
inline constexpr std::string_view Drone = "\\SOFTWARE\\Velt\\QuelmLite\\Drone";
inline constexpr std::string_view Alarms = "\\SOFTWARE\\Velt\\QuelmLite\\Alarms";
inline constexpr std::string_view PilotMedia = "\\SOFTWARE\\Velt\\QuelmLite\\Medias\\Pilot";
inline constexpr std::string_view CoPilotMedia = "\\SOFTWARE\\Velt\\QuelmLite\\Medias\\CoPilot";
inline constexpr std::string_view Recorders = "\\SOFTWARE\\Velt\\QuelmLite\\Recorders";
inline constexpr std::string_view Encoders = "\\SOFTWARE\\Velt\\QuelmLite\\Recorders\\Encoders64";
inline constexpr std::string_view MAVLink = "\\SOFTWARE\\Velt\\QuelmLite\\MAVLink";
inline constexpr std::string_view Sensors = "\\SOFTWARE\\Velt\\QuelmLite\\Sensors";

// The gauges of the analog view, in bit order of "Gauges" and as their keys are named.
inline constexpr std::string_view GaugeNames[] = {"Speedometer", "Amperemeter", "Voltmeter", "FuelMeter", "Tachometer"};
// The sensor roles that have a key of their own under Sensors.
inline constexpr std::string_view SensorRoles[] = {
    "GPS", "IMU", "AHRS", "Accelerometer", "Velocimeter", "Gyrometer", "BaroAltimeter", "RadarAltimeter", "Variometer",
    "Compass", "AirSpeed", "Thermometer", "Barometer", "Hygrometer", "DynamicAirPressure", "ImpactAirPressure",
    "MediaRSSI", "LocalDataRSSI", "RemoteDataRSSI", "FMS", "AutoPilot"};
inline constexpr int PowerSourceCount = 2;   // as many as the sensors page sets up
inline constexpr int EngineCount = 8;
// An engine's gauges, each with a key of its own: its tachometer, temperature and amperemeter.
inline constexpr std::string_view EngineSensors[] = {"Tachometer", "Temperature", "Amperemeter"};

std::string GaugeKey(std::string_view Gauge);
std::string SensorKey(std::string_view Role);
std::string PowerSourceKey(int Index);
// "Sensors\PowerSource<n> \Voltmeter": with a space after the number, as it has always been stored.
std::string PowerSourceVoltmeterKey(int Index);
std::string PowerSourceFuelKey(int Index);
std::string EngineKey(int Index);
std::string EngineSensorKey(int Index, std::string_view Sensor);

// Value names.
namespace Names {
inline constexpr std::string_view RecentFiles = "RecentFiles", FullScreen = "FullScreen", MinimizedTabs = "MinimizedTabs";
inline constexpr std::string_view FrameRate = "FrameRate", VSync = "VSync", VideoAdapter = "VideoAdapter",
                                  DisplayFormat = "DisplayFormat", RefreshRate = "RefreshRate", Width = "Width",
                                  Height = "Height", ShowBatteryLevel = "ShowBatteryLevel", IMUEnabled = "IMUEnabled",
                                  QuelmType = "QuelmType", ShowHomeStation = "ShowHomeStation", ShowWaypoints = "ShowWaypoints";
inline constexpr std::string_view Alpha = "Alpha", Color = "Color", LeftPanel = "LeftPanel", RightPanel = "RightPanel",
                                  TopPanel = "TopPanel", BottomPanel = "BottomPanel", Instruments = "Instruments",
                                  SpeedRange = "SpeedRange", VerticalSpeedRange = "VerticalSpeedRange",
                                  AltitudeRange = "AltitudeRange";
inline constexpr std::string_view Gauges = "Gauges", ShowWaypointDirection = "ShowWaypointDirection", Scale = "Scale",
                                  X = "X", Y = "Y";
inline constexpr std::string_view DroneType = "DroneType", AbsoluteCeiling = "AbsoluteCeiling",
                                  StallAirSpeed = "StallAirSpeed", MaxAirSpeed = "MaxAirSpeed";
inline constexpr std::string_view MinSpeed = "MinSpeed", MinAltitude = "MinAltitude", ReactionTime = "ReactionTime",
                                  LowAltitude = "LowAltitude", LowFuel = "LowFuel";
inline constexpr std::string_view VideoDevice = "VideoDevice", VideoDeviceID = "VideoDeviceID", AudioDevice = "AudioDevice",
                                  AudioDeviceID = "AudioDeviceID", OpticalFormat = "OpticalFormat", OverScan = "OverScan",
                                  Focal = "Focal", Auto = "Auto", BacklighCompensation = "BacklighCompensation",
                                  ColorEnabled = "ColorEnabled", Brightness = "Brightness", Contrast = "Contrast", Hue = "Hue",
                                  Saturation = "Saturation", Sharpness = "Sharpness", Gamma = "Gamma",
                                  WhiteBalance = "WhiteBalance", Gain = "Gain";
inline constexpr std::string_view VideoEncoder = "VideoEncoder", VideoEncoderID = "VideoEncoderID",
                                  EncoderDelay = "EncoderDelay", EncoderLatency = "EncoderLatency";
inline constexpr std::string_view Port = "Port", BaudRate = "BaudRate", MAVID = "MAVID", GCSID = "GCSID",
                                  PacketTimeOut = "PacketTimeOut", PacketRetry = "PacketRetry",
                                  ConnectionTimeOut = "ConnectionTimeOut", GlobalUpdateRate = "GlobalUpdateRate",
                                  MaxSonarAltitude = "MaxSonarAltitude";
inline constexpr std::string_view Default = "", Provider = "Provider", ID = "ID", PowerType = "PowerType", Min = "Min", Max = "Max";
} // namespace Names

} // namespace QuelmKeys

// What a number must be for its reader: from Min to Max, each end included or not.
struct TSettingRange {
    double Min, Max;
    bool AboveMin = false, BelowMax = false;   // the end itself is outside
    bool Contains(double Value) const noexcept;
    std::string Text() const;   // "0 to 1", "above 0 up to 1000", "0 up to below 100"
};

struct TSettingDefinition {
    std::string Key, Name;
    TConfigValueType Type;
    std::optional<TConfigValue> Default;   // nothing: a missing value changes nothing or means "not set"
    std::optional<TSettingRange> Range;    // numbers only
    std::string Meaning;                   // the unit and what the value sets, for people
};

// Every value QuelmLite reads, key by key, in the order of the table of keys.
const std::vector<TSettingDefinition>& SettingDefinitions();
// The definition of one value; nothing for a value QuelmLite does not read. Names compare without case.
const TSettingDefinition* FindSetting(std::string_view Key, std::string_view Name);
