/*
 * Holds the single table of every configuration value that QuelmLite reads, with its key, value
 * name, type, optional default, optional accepted range and a meaning for people, plus the helpers
 * that build the per-gauge, per-role, per-power-source and per-engine key paths. BuildDefinitions
 * fills the table once, in a fixed order, and SettingDefinitions keeps it for the life of the
 * program. FindSetting indexes that same vector by a folded key and name, so its pointers rely on
 * the vector never changing. TSettingRange checks a number against either kind of bound and words
 * the bound for warnings, using Number to print its ends.
 */
#include "Quelm.Settings.Keys.h"

#include "Platform.Config.Names.h"

#include <charconv>
#include <cmath>
#include <map>

using namespace QuelmKeys;
namespace N = QuelmKeys::Names;

namespace {

// Prints a range end for a warning. A whole number below 1e15 in magnitude goes through long long,
// so 1000 prints as "1000" and not as to_string's "1000.000000". Any other value goes through
// std::to_chars, which writes the shortest text that reads back as the same double, so 0.5 prints
// as "0.5". The 1e15 bound keeps the cast to long long in range.
std::string Number(double Value)
{
    if (Value == std::trunc(Value) && std::fabs(Value) < 1e15)
        return std::to_string(static_cast<long long>(Value));
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, Value);
    return std::string(text, end);
}

// Keys go into the table as spelled. Only LookupName normalises them, so each definition's Key
// keeps the spelling shown in messages.
std::string Path(std::string_view Key)
{
    return std::string(Key);
}

// Builds the variant at index 0, as Real uses index 1 and Bool index 4. In each add call the Type
// passed beside the default names the same kind of value.
TConfigValue Int(std::int64_t Value)
{
    return TConfigValue(std::in_place_index<0>, Value);
}

TConfigValue Real(float Value)
{
    // The defaults are written as float literals such as 0.8333333f, so each default already is
    // the single-precision value that Checked would keep.
    return TConfigValue(std::in_place_index<1>, FloatValue(Value));
}

TConfigValue Bool(bool Value)
{
    return TConfigValue(std::in_place_index<4>, Value);
}

// Short names so that each add call fits on one line.
constexpr auto Integer = TConfigValueType::Integer;
constexpr auto Float = TConfigValueType::Float;
constexpr auto String = TConfigValueType::String;
constexpr auto Boolean = TConfigValueType::Boolean;

// Both ends are accepted: From(0, 13) takes 0 and 13 and refuses 14.
TSettingRange From(double Min, double Max)
{
    return {Min, Max};
}

// Zero is refused and Max is accepted: AboveZeroUpTo(10) refuses 0, takes 0.001 and takes 10.
TSettingRange AboveZeroUpTo(double Max)
{
    return {0, Max, true, false};
}

// Builds every definition in the order of the calls below, which is the order SettingDefinitions
// returns. The loops expand into 3 entries per gauge, 3 per sensor role, 9 per power source and 16
// per engine.
std::vector<TSettingDefinition> BuildDefinitions()
{
    std::vector<TSettingDefinition> d;
    // Appends one definition. An empty Default means that a missing value leaves the setting
    // unset, and an empty Range means that any value of the right type passes.
    const auto add = [&d](std::string_view Key, std::string_view Name, TConfigValueType Type, std::optional<TConfigValue> Default,
                          std::optional<TSettingRange> Range, std::string Meaning) {
        d.push_back({Path(Key), std::string(Name), Type, std::move(Default), Range, std::move(Meaning)});
    };
    // Adds the entries of one sensor key: the shown name and the two GUIDs, then Min and Max when
    // Bounds is set. None of them has a default or a range, so a missing value stays unset.
    const auto sensor = [&add](const std::string& Key, bool Bounds, std::string What) {
        add(Key, N::Default, String, std::nullopt, std::nullopt, "the name the sensors page showed for " + What);
        add(Key, N::Provider, String, std::nullopt, std::nullopt, "GUID of the provider serving " + What);
        add(Key, N::ID, String, std::nullopt, std::nullopt, "GUID of the sensor serving " + What);
        if (Bounds) {
            add(Key, N::Min, Float, std::nullopt, std::nullopt, "lowest reading of " + What);
            add(Key, N::Max, Float, std::nullopt, std::nullopt, "highest reading of " + What);
        }
    };

    // RecentFiles is the only list of texts. With no default, a missing value reads as nothing and
    // LoadWindowSettings turns that into an empty list.
    add(Root, N::RecentFiles, TConfigValueType::MultiString, std::nullopt, std::nullopt, "sessions opened last");
    add(Root, N::FullScreen, Boolean, Bool(false), std::nullopt, "start in full screen");
    add(Root, N::MinimizedTabs, Boolean, Bool(false), std::nullopt, "the ribbon is minimised");

    add(HUD, N::FrameRate, Integer, Int(40), From(0, 1000), "frames per second; 0 draws as fast as it can");
    add(HUD, N::VSync, Boolean, Bool(false), std::nullopt, "wait for the screen's vertical sync");
    add(HUD, N::VideoAdapter, Integer, Int(0), From(0, 255), "the screen used in full screen");
    add(HUD, N::DisplayFormat, Integer, Int(22), std::nullopt, "pixel format in full screen (22: 32-bit RGB)");
    add(HUD, N::RefreshRate, Integer, std::nullopt, From(0, 1000), "Hz in full screen; the screen's own when missing");
    add(HUD, N::Width, Integer, std::nullopt, From(1, 16384), "pixels in full screen; the screen's own when missing");
    add(HUD, N::Height, Integer, std::nullopt, From(1, 16384), "pixels in full screen; the screen's own when missing");
    add(HUD, N::ShowBatteryLevel, Boolean, Bool(true), std::nullopt, "show the ground station's battery");
    add(HUD, N::IMUEnabled, Boolean, Bool(false), std::nullopt, "use the ground station's own IMU");
    add(HUD, N::QuelmType, Integer, Int(1), From(0, 2), "display: 0 none, 1 digital, 2 analog");
    add(HUD, N::ShowHomeStation, Boolean, Bool(true), std::nullopt, "show the home station");
    add(HUD, N::ShowWaypoints, Boolean, Bool(true), std::nullopt, "show the waypoints");

    add(Digital, N::Alpha, Float, Real(0.75f), From(0, 1), "opacity of the HUD, 0 to 1");
    add(Digital, N::Color, Integer, Int(0x00FF00), From(0, 0xFFFFFF), "colour of the HUD, 0x00BBGGRR");
    // The range {0, 1, false, true} accepts 0 and refuses 1, so one panel alone cannot fill the
    // axis. ReadPanelPair then checks that the two panels of an axis together stay below 1.
    add(Digital, N::LeftPanel, Float, Real(0.2f), TSettingRange{0, 1, false, true}, "share of the width left of the centre panel");
    add(Digital, N::RightPanel, Float, Real(0.2f), TSettingRange{0, 1, false, true}, "share of the width right of the centre panel");
    add(Digital, N::TopPanel, Float, Real(0.1f), TSettingRange{0, 1, false, true}, "share of the height above the centre panel");
    add(Digital, N::BottomPanel, Float, Real(0.1f), TSettingRange{0, 1, false, true}, "share of the height below the centre panel");
    // 0x7FFFF is 2^19 - 1, so the default turns on every bit that the range allows, which is the
    // 19 low bits.
    add(Digital, N::Instruments, Integer, Int(0x7FFFF), From(0, 0x7FFFF), "the instruments shown, one bit each");
    add(Digital, N::SpeedRange, Float, Real(200), AboveZeroUpTo(1000), "m/s shown by the speed tape (200 m/s is 720 km/h)");
    add(Digital, N::VerticalSpeedRange, Float, Real(5), AboveZeroUpTo(100), "m/s of the vertical speed scale");
    add(Digital, N::AltitudeRange, Float, Real(1000), AboveZeroUpTo(100000), "m shown by the altitude tape");

    // 31 is 2^5 - 1: one bit for each of the five entries of GaugeNames.
    add(Analog, N::Gauges, Integer, Int(31), From(0, 31), "the gauges shown, one bit each");
    add(Analog, N::ShowWaypointDirection, Boolean, Bool(true), std::nullopt, "show the waypoint's direction");
    // Each gauge gets its own key through GaugeKey. Scale's range refuses 0, so a stored 0 is
    // rejected rather than taken as a size.
    for (const std::string_view gauge : GaugeNames) {
        const std::string key = GaugeKey(gauge);
        add(key, N::Scale, Float, std::nullopt, AboveZeroUpTo(10), "size of the gauge; the default layout's when missing");
        add(key, N::X, Integer, std::nullopt, std::nullopt, "left of the gauge in pixels");
        add(key, N::Y, Integer, std::nullopt, std::nullopt, "top of the gauge in pixels");
    }

    add(Drone, N::DroneType, Integer, Int(0), From(0, 8), "0 undefined, 1 rover, 2 boat, 3 submarine, 4 aircraft, 5 rocket, 6 airplane, 7 helicopter, 8 multicopter");
    add(Drone, N::AbsoluteCeiling, Float, Real(0), From(0, 100000), "m; 0 when unknown");
    add(Drone, N::StallAirSpeed, Float, Real(0), From(0, 1000), "m/s; 0 when unknown");
    add(Drone, N::MaxAirSpeed, Float, Real(0), From(0, 1000), "m/s; 0 when unknown");

    // 0.8333333 m/s times 3.6 is 3 km/h.
    add(Alarms, N::MinSpeed, Float, Real(0.8333333f), From(0, 1000), "m/s below which the speed alarm sounds");
    add(Alarms, N::MinAltitude, Float, Real(1), From(0, 100000), "m");
    add(Alarms, N::ReactionTime, Float, Real(2), From(0, 3600), "s the pilot needs to react");
    add(Alarms, N::LowAltitude, Float, Real(5), From(0, 100000), "m");
    add(Alarms, N::LowFuel, Float, Real(25), From(0, 100), "% of fuel left");

    add(PilotMedia, N::VideoDevice, String, std::nullopt, std::nullopt, "the capture device's name");
    add(PilotMedia, N::VideoDeviceID, String, std::nullopt, std::nullopt, "the capture device");
    add(PilotMedia, N::AudioDevice, String, std::nullopt, std::nullopt, "the sound device's name");
    add(PilotMedia, N::AudioDeviceID, String, std::nullopt, std::nullopt, "the sound device");
    // Both cameras get the same three optical entries. The device names and the picture controls
    // exist only under PilotMedia.
    for (const std::string_view camera : {PilotMedia, CoPilotMedia}) {
        add(camera, N::OpticalFormat, Integer, Int(5), From(0, 13), "the sensor's size: 0 unknown ... 5 1/3\" ... 13 4/3\"");
        add(camera, N::OverScan, Float, Real(0), TSettingRange{0, 100, false, true}, "% of the picture cut at its edges");
        add(camera, N::Focal, Float, Real(0.0036f), AboveZeroUpTo(1), "m of the lens's focal length (0.0036 is 3.6 mm)");
    }
    add(PilotMedia, N::Auto, Boolean, Bool(false), std::nullopt, "the device sets its picture quality itself");
    add(PilotMedia, N::BacklighCompensation, Boolean, Bool(false), std::nullopt, "backlight compensation");
    add(PilotMedia, N::ColorEnabled, Boolean, Bool(false), std::nullopt, "colour");
    // Eight picture controls. With no default and no range, each one reads as unset when missing
    // and takes any 32-bit integer.
    for (const std::string_view control : {N::Brightness, N::Contrast, N::Hue, N::Saturation, N::Sharpness, N::Gamma, N::WhiteBalance, N::Gain})
        add(PilotMedia, control, Integer, std::nullopt, std::nullopt, "the device's own value when missing");

    add(Encoders, N::VideoEncoder, String, std::nullopt, std::nullopt, "the recorder's video encoder");
    add(Encoders, N::VideoEncoderID, String, std::nullopt, std::nullopt, "the recorder's video encoder");
    add(Encoders, N::EncoderDelay, Integer, Int(0), From(0, 60000), "ms the capture starts late");
    add(Encoders, N::EncoderLatency, Integer, Int(0), From(0, 60000), "ms the encoder lags");

    add(MAVLink, N::Port, String, std::nullopt, std::nullopt, "the link: /dev/ttyUSB0, udp:14550, tcp:HOST:PORT...");
    add(MAVLink, N::BaudRate, Integer, Int(57600), From(50, 4000000), "bits per second of a serial link");
    add(MAVLink, N::MAVID, Integer, Int(1), From(1, 255), "the vehicle's system id");
    add(MAVLink, N::GCSID, Integer, Int(255), From(1, 255), "this station's system id");
    add(MAVLink, N::PacketTimeOut, Integer, Int(300), From(1, 60000), "ms an answer is waited for");
    add(MAVLink, N::PacketRetry, Integer, Int(3), From(0, 100), "times a request is sent again");
    add(MAVLink, N::ConnectionTimeOut, Integer, Int(500), From(0, 600000), "ms between reconnection attempts");
    // With no Range, any 32-bit integer is stored as read. GlobalUpdatePeriod then maps a rate
    // outside 1 to 1000 to 20 ms, which is 1000 / 50.
    add(MAVLink, N::GlobalUpdateRate, Integer, Int(50), std::nullopt, "Hz of the telemetry; outside 1 to 1000, 50");
    add(MAVLink, N::MaxSonarAltitude, Float, Real(0), From(0, 10000), "m the radar altimeter reaches; 0 disables it");

    // 21 roles, each with a name, a provider and an ID but no bounds.
    for (const std::string_view role : SensorRoles)
        sensor(SensorKey(role), false, "the " + std::string(role) + " role");
    // Each power source gets a PowerType, a voltmeter key with Min and Max, and a fuel key without
    // them.
    for (int source = 0; source < PowerSourceCount; ++source) {
        const std::string what = "power source " + std::to_string(source);
        add(PowerSourceKey(source), N::PowerType, Integer, Int(0), From(0, 3), "0 none, 1 electrical, 2 glow, 3 gas");
        sensor(PowerSourceVoltmeterKey(source), true, "the voltmeter of " + what + " (V)");
        sensor(PowerSourceFuelKey(source), false, "the fuel gauge of " + what);
    }
    // Each engine gets a PowerType plus 5 entries for each of its 3 gauges, 16 in all.
    for (int engine = 0; engine < EngineCount; ++engine) {
        add(EngineKey(engine), N::PowerType, Integer, Int(0), From(0, 3), "0 none, 1 electrical, 2 glow, 3 gas");
        for (const std::string_view part : EngineSensors)
            sensor(EngineSensorKey(engine, part), true, "the " + std::string(part) + " of engine " + std::to_string(engine));
    }
    return d;
}

// Builds the index key of FindSetting. The key path is split, joined again and folded, and the
// name is folded too, so that names compare without case. The newline keeps the key and the name
// apart as separate parts of one map key.
std::string LookupName(std::string_view Key, std::string_view Name)
{
    return FoldName(JoinKeyPath(SplitKeyPath(Key))) + "\n" + FoldName(Name);
}

} // namespace

namespace QuelmKeys {

// GaugeKey("Speedometer") gives Gauges + "\Speedometer". BuildDefinitions and ReadGauge both build
// the key here, so the table and the reads agree.
std::string GaugeKey(std::string_view Gauge)
{
    return std::string(Gauges) + "\\" + std::string(Gauge);
}

std::string SensorKey(std::string_view Role)
{
    return std::string(Sensors) + "\\" + std::string(Role);
}

// PowerSourceKey(1) gives Sensors + "\PowerSource1". The voltmeter and fuel keys extend it.
std::string PowerSourceKey(int Index)
{
    return std::string(Sensors) + "\\PowerSource" + std::to_string(Index);
}

std::string PowerSourceVoltmeterKey(int Index)
{
    // The table and LoadDroneSensors both build this key through this function, so they spell it
    // the same way: index 0 gives "...\PowerSource0 \Voltmeter".
    return PowerSourceKey(Index) + " \\Voltmeter";
}

std::string PowerSourceFuelKey(int Index)
{
    return PowerSourceKey(Index) + "\\Fuel";
}

std::string EngineKey(int Index)
{
    return std::string(Sensors) + "\\Engine" + std::to_string(Index);
}

// EngineSensorKey(2, "Tachometer") gives Sensors + "\Engine2\Tachometer".
std::string EngineSensorKey(int Index, std::string_view Sensor)
{
    return EngineKey(Index) + "\\" + std::string(Sensor);
}

} // namespace QuelmKeys

// A NaN fails both comparisons and is never contained. For example, AboveZeroUpTo(1000) refuses 0
// and accepts 1000.
bool TSettingRange::Contains(double Value) const noexcept
{
    return (AboveMin ? Value > Min : Value >= Min) && (BelowMax ? Value < Max : Value <= Max);
}

// Checked places this text after "it must be " in a refusal, and Number formats each end.
std::string TSettingRange::Text() const
{
    // As it reads after "must be": "from 0 to 13", "above 0 and at most 1", "from 0 to below 100".
    if (AboveMin)
        return "above " + Number(Min) + (BelowMax ? " and below " : " and at most ") + Number(Max);
    return "from " + Number(Min) + (BelowMax ? " to below " : " to ") + Number(Max);
}

const std::vector<TSettingDefinition>& SettingDefinitions()
{
    // A function-local static is built once, on the first call, and C++ makes that first build
    // thread-safe. Nothing changes the vector afterwards, so the pointers that FindSetting keeps
    // into it stay valid.
    static const std::vector<TSettingDefinition> definitions = BuildDefinitions();
    return definitions;
}

const TSettingDefinition* FindSetting(std::string_view Key, std::string_view Name)
{
    // The index is built once from the same static vector. When two definitions fold to the same
    // lookup key, emplace keeps the first one.
    static const std::map<std::string, const TSettingDefinition*> index = [] {
        std::map<std::string, const TSettingDefinition*> byName;
        for (const TSettingDefinition& definition : SettingDefinitions())
            byName.emplace(LookupName(definition.Key, definition.Name), &definition);
        return byName;
    }();
    // The lookup folds the query the same way, so FindSetting(HUD, "framerate") finds the
    // FrameRate definition. It returns nullptr for a pair the table lacks.
    const auto found = index.find(LookupName(Key, Name));
    return found == index.end() ? nullptr : found->second;
}
