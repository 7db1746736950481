#pragma once
// The configuration records read from the store at display start, and the settings the programs read
// besides. Each loader starts from the record's defaults and reads only the values that exist. A value that
// its reader could not use (a type that does not convert, NaN, a number outside its range) keeps the
// default and gives one warning naming the key, the value and the range, in the log and in Warnings().

#include "Platform.Config.Store.h"
#include "Quelm.Record.Settings.h"
#include "Quelm.Settings.Keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSettingsReader {
public:
    explicit TSettingsReader(TConfigStore& Store);

    bool KeyExists(std::string_view Key);
    bool Exists(std::string_view Key, std::string_view Name);
    // The stored value when usable, else the table's default (nothing for a value without one).
    std::optional<std::int64_t> Integer(std::string_view Key, std::string_view Name);
    std::optional<double> Float(std::string_view Key, std::string_view Name);
    std::optional<bool> Bool(std::string_view Key, std::string_view Name);
    std::optional<std::string> String(std::string_view Key, std::string_view Name);
    std::optional<std::vector<std::string>> MultiString(std::string_view Key, std::string_view Name);
    std::optional<TGUID> Guid(std::string_view Key, std::string_view Name);

    // One line per value that was stored but could not be used, and per problem of the store itself.
    const std::vector<std::string>& Warnings() const noexcept { return FWarnings; }
    void Warn(std::string Text);

private:
    std::optional<TConfigValue> Stored(std::string_view Key, std::string_view Name);
    const TSettingDefinition& Definition(std::string_view Key, std::string_view Name) const;
    std::optional<double> Checked(std::string_view Key, std::string_view Name, double Value, const TConfigValue& Raw);
    void Refuse(std::string_view Key, std::string_view Name, const std::string& Value, const std::string& Why);

    TConfigStore& FStore;
    std::vector<std::string> FWarnings;
    bool FStoreFailed = false;
};

// The display's settings. DisplayType is the one the window shows, whatever "QuelmType" holds.
TQuelmInformations LoadQuelmInformations(TSettingsReader& Reader, TQuelmType DisplayType);
TQuelmDroneSpecifications LoadAirframe(TSettingsReader& Reader);
// A gauge's place and scale, as the analog display leaves them. Raises EConfigError when the store cannot
// be written.
void SaveGauge(TConfigStore& Store, TQuelmGaugeType Gauge, const TGaugeProperties& Value);
TQuelmDroneAlarms LoadDroneAlarms(TSettingsReader& Reader);
TQuelmDroneMedias LoadDroneMedias(TSettingsReader& Reader);
// A role without a key is served by the MAVLink provider; a role served by a provider without a sensor ID
// gets a new one, which changes at every load until the sensors page saves it.
TQuelmDroneSensors LoadDroneSensors(TSettingsReader& Reader);

// The telemetry link. Values that are missing stay unset: the protocol keeps its own defaults.
struct TMAVLinkSettings {
    bool KeyExists = false;   // without the key, no link is made at display start
    std::optional<std::string> Port;
    std::optional<std::uint32_t> BaudRate;
    std::optional<std::uint8_t> MAVID, GCSID;
    std::optional<int> PacketTimeOut, PacketRetry, ConnectionTimeOut;   // ms, count, ms
    std::optional<std::int64_t> GlobalUpdateRate;                        // Hz, as stored
    float MaxSonarAltitude = 0;                                          // m; 0 disables the radar altitude
};
TMAVLinkSettings LoadMAVLinkSettings(TSettingsReader& Reader);
// The period of the live data sets in ms: 1000 div the rate; a rate that is missing or outside 1 to
// 1000 Hz is taken as 50 Hz (20 ms), as 0 would divide by zero and above 1000 the period would be 0.
int GlobalUpdatePeriod(std::optional<std::int64_t> Rate) noexcept;

// The render thread's settings. Missing full-screen sizes keep the screen's own.
struct THUDSettings {
    int FrameRate = 40;   // 0: as fast as possible
    bool VSync = false;
    int VideoAdapter = 0;
    int DisplayFormat = 22;
    std::optional<int> RefreshRate, Width, Height;
    bool ShowBatteryLevel = true;
};
THUDSettings LoadHUDSettings(TSettingsReader& Reader);

// The main window's own settings.
struct TWindowSettings {
    std::vector<std::string> RecentFiles;
    bool FullScreen = false, MinimizedTabs = false;
    TQuelmType QuelmType = otDigital;
    bool ShowHomeStation = true, ShowWaypoints = true;
};
TWindowSettings LoadWindowSettings(TSettingsReader& Reader);
