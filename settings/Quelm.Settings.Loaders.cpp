/*
 * Reads typed settings from a TConfigStore through the table of keys and fills the program's
 * settings structures with them. Each typed read of TSettingsReader finds the definition of the
 * value, takes the table default as its fallback, reads the store, and checks the value as its
 * reader will keep it. A refused value falls back to the default and leaves a warning, which is
 * both logged and kept. The first store error sets FStoreFailed, and from then on every read
 * returns nothing without touching the store. The Load functions combine these reads, apply
 * cross-value checks such as panel sums and gauge bounds, and choose provider fallbacks for sensor
 * roles. SaveGauge writes one gauge's layout back.
 */
#include "Quelm.Settings.Loaders.h"

#include "Diagnostics.Log.h"
#include "Velt.Sensor.Providers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace QuelmKeys;
namespace N = QuelmKeys::Names;

namespace {

// Names a value in warnings: Where(MAVLink, "Port") gives MAVLink + "\Port", and an empty name, as
// used by the sensor keys' Default entries, shows as "\(default)".
std::string Where(std::string_view Key, std::string_view Name)
{
    return std::string(Key) + "\\" + (Name.empty() ? std::string("(default)") : std::string(Name));
}

} // namespace

// Reports each problem the store lists as a warning. If the store throws EConfigError at this
// point, it is marked failed, so every later read returns nothing and each setting takes its
// fallback.
TSettingsReader::TSettingsReader(TConfigStore& Store) : FStore(Store)
{
    try {
        for (const std::string& problem : FStore.Problems())
            Warn(problem);
    } catch (const EConfigError& e) {
        FStoreFailed = true;
        Warn(std::string(e.what()) + "; every setting keeps its default");
    }
}

// Every warning goes both to the log, under the "Settings" source, and into FWarnings in the order
// it was raised. The loaders also call Warn for checks that span several values.
void TSettingsReader::Warn(std::string Text)
{
    const TVarRec args[] = {TVarRec(Text)};
    WriteLogEvent("Settings", nullptr, TEventType::Warning, "%s", args);
    FWarnings.push_back(std::move(Text));
}

// A pair missing from the table is an error in the calling code rather than in the stored data, so
// it throws logic_error instead of warning.
const TSettingDefinition& TSettingsReader::Definition(std::string_view Key, std::string_view Name) const
{
    if (const TSettingDefinition* definition = FindSetting(Key, Name))
        return *definition;
    throw std::logic_error("No setting " + Where(Key, Name) + " in the table of keys");
}

// After the first EConfigError from the store, this and Stored both return "absent" without
// calling the store again, so a broken store yields a single warning.
bool TSettingsReader::KeyExists(std::string_view Key)
{
    if (FStoreFailed)
        return false;
    try {
        return FStore.KeyExists(Key);
    } catch (const EConfigError& e) {
        FStoreFailed = true;
        Warn(std::string(e.what()) + "; every setting keeps its default");
        return false;
    }
}

// Every typed read goes through here. nullopt means either that the value is absent or that the
// store has failed.
std::optional<TConfigValue> TSettingsReader::Stored(std::string_view Key, std::string_view Name)
{
    if (FStoreFailed)
        return std::nullopt;
    try {
        return FStore.ReadValue(Key, Name);
    } catch (const EConfigError& e) {
        FStoreFailed = true;
        Warn(std::string(e.what()) + "; every setting keeps its default");
        return std::nullopt;
    }
}

// Reads the whole value. A value stored with the wrong type still counts as existing, and the
// typed read that follows then refuses it.
bool TSettingsReader::Exists(std::string_view Key, std::string_view Name)
{
    return Stored(Key, Name).has_value();
}

// Explains a refusal and what replaces the value. For example, a BaudRate of 10 reads "must be
// from 50 to 4000000; the default 57600 is kept", while a value with no default reads "it is left
// unset". The name must be in the table, because Definition throws otherwise.
void TSettingsReader::Refuse(std::string_view Key, std::string_view Name, const std::string& Value, const std::string& Why)
{
    const TSettingDefinition& definition = Definition(Key, Name);
    Warn(Where(Key, Name) + " = " + Value + " " + Why + "; " +
         (definition.Default ? "the default " + FormatConfigValue(*definition.Default) + " is kept" : std::string("it is left unset")));
}

// Numbers are checked as their readers keep them, single-precision floats and 32-bit integers: 1e-46 is
// above 0 as a double but 0 as a float, and 4294967396 would wrap to 100.
std::optional<double> TSettingsReader::Checked(std::string_view Key, std::string_view Name, double Value, const TConfigValue& Raw)
{
    // Value arrives as a double for both integers and floats, and Raw is used only to print the
    // value in warnings.
    const TSettingDefinition& definition = Definition(Key, Name);
    const bool integer = definition.Type == TConfigValueType::Integer;
    // Floats are bounded by FLT_MAX, about 3.4e38, so 1e39 is refused. Integers are bounded by the
    // int32 limits.
    const double limit = integer ? 2147483647.0 : std::numeric_limits<float>::max();
    // fabs covers both signs up to the float limit. The second test adds the integer's own lower
    // end, so -2147483648 passes while -2147483649 and 3000000000 are refused.
    if (std::fabs(Value) > limit || (integer && Value < -2147483648.0)) {
        Refuse(Key, Name, FormatConfigValue(Raw), integer ? "is beyond a 32-bit integer" : "is beyond a single-precision number");
        return std::nullopt;
    }
    // A float is rounded to single precision before the range test. 0.1, for example, is tested as
    // 0.100000001490116, which is the value the reader will hold.
    const double kept = integer ? Value : static_cast<double>(static_cast<float>(Value));
    if (definition.Range && !definition.Range->Contains(kept)) {
        Refuse(Key, Name, FormatConfigValue(Raw), "is refused: it must be " + definition.Range->Text());
        return std::nullopt;
    }
    return kept;
}

// Returns the stored integer if it passes Checked. Otherwise it returns the table default, or
// nothing when the table has none.
std::optional<std::int64_t> TSettingsReader::Integer(std::string_view Key, std::string_view Name)
{
    const TSettingDefinition& definition = Definition(Key, Name);
    // The fallback comes from the table default: MAVID gives 1, and RefreshRate gives nothing.
    const std::optional<std::int64_t> fallback = definition.Default ? std::optional(AsInteger(*definition.Default)) : std::nullopt;
    const std::optional<TConfigValue> raw = Stored(Key, Name);
    if (!raw)
        return fallback;
    try {
        const std::int64_t value = AsInteger(*raw);
        // Checked only decides whether the value passes. The original int64 is returned, not its
        // double.
        return Checked(Key, Name, static_cast<double>(value), *raw) ? std::optional(value) : fallback;
    } catch (const EConfigError&) {
        Refuse(Key, Name, FormatConfigValue(*raw), "is not an integer");
        return fallback;
    }
}

// Same flow as Integer, but the result is the float-rounded value from Checked, so the caller gets
// exactly what a float will hold.
std::optional<double> TSettingsReader::Float(std::string_view Key, std::string_view Name)
{
    const TSettingDefinition& definition = Definition(Key, Name);
    const std::optional<double> fallback = definition.Default ? std::optional(AsFloat(*definition.Default)) : std::nullopt;
    const std::optional<TConfigValue> raw = Stored(Key, Name);
    if (!raw)
        return fallback;
    try {
        // AsFloat throws EConfigError for a value it cannot read as a number, and the catch below
        // turns that into a refusal.
        const std::optional<double> value = Checked(Key, Name, AsFloat(*raw), *raw);
        return value ? value : fallback;
    } catch (const EConfigError&) {
        Refuse(Key, Name, FormatConfigValue(*raw), "is not a finite number");
        return fallback;
    }
}

// Booleans have no range, so any value that AsBoolean accepts is returned as it is.
std::optional<bool> TSettingsReader::Bool(std::string_view Key, std::string_view Name)
{
    const TSettingDefinition& definition = Definition(Key, Name);
    const std::optional<bool> fallback = definition.Default ? std::optional(AsBoolean(*definition.Default)) : std::nullopt;
    const std::optional<TConfigValue> raw = Stored(Key, Name);
    if (!raw)
        return fallback;
    try {
        return AsBoolean(*raw);
    } catch (const EConfigError&) {
        Refuse(Key, Name, FormatConfigValue(*raw), "is not true or false");
        return fallback;
    }
}

// Texts have no table default, so the table is consulted only if a refusal has to be worded. A
// missing or refused text is nothing.
std::optional<std::string> TSettingsReader::String(std::string_view Key, std::string_view Name)
{
    const std::optional<TConfigValue> raw = Stored(Key, Name);
    if (!raw)
        return std::nullopt;
    try {
        return AsString(*raw);
    } catch (const EConfigError&) {
        Refuse(Key, Name, FormatConfigValue(*raw), "is not a text");
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> TSettingsReader::MultiString(std::string_view Key, std::string_view Name)
{
    const std::optional<TConfigValue> raw = Stored(Key, Name);
    if (!raw)
        return std::nullopt;
    try {
        return AsMultiString(*raw);
    } catch (const EConfigError&) {
        Refuse(Key, Name, FormatConfigValue(*raw), "is not a list of texts");
        return std::nullopt;
    }
}

// A stored text that does not parse as a GUID is refused with the expected form shown. A missing
// text gives nothing without a warning.
std::optional<TGUID> TSettingsReader::Guid(std::string_view Key, std::string_view Name)
{
    const std::optional<std::string> text = String(Key, Name);
    if (!text)
        return std::nullopt;
    if (const std::optional<TGUID> guid = TGUID::TryParse(*text))
        return guid;
    Refuse(Key, Name, "\"" + *text + "\"", "is not a GUID such as {D904E278-8343-4E1C-8DBB-FFC0E7DE07F9}");
    return std::nullopt;
}

// The loaders ---------------------------------------------------------------------------------------------

namespace {

float ReadFloat(TSettingsReader& Reader, std::string_view Key, std::string_view Name)
{
    // A value that is refused or missing already has its table default here. 0 is used only when
    // the table has no default either.
    return static_cast<float>(Reader.Float(Key, Name).value_or(0));
}

// Two panels of one axis must leave room for the centre one.
void ReadPanelPair(TSettingsReader& Reader, std::string_view FirstName, float& First, std::string_view SecondName, float& Second)
{
    // Each panel has already passed its own range check, so only the sum is left to test here.
    const float first = ReadFloat(Reader, Digital, FirstName), second = ReadFloat(Reader, Digital, SecondName);
    // For example, Left 0.2 and Right 0.3 make 0.5 and are kept, while Left 0.6 and Right 0.5 make
    // 1.1 and both go back to 0.2.
    if (first + second < 1) {
        First = first;
        Second = second;
        return;
    }
    Reader.Warn(std::string(FirstName) + " " + FormatConfigValue(TConfigValue(std::in_place_index<1>, FloatValue(first))) + " and " +
                std::string(SecondName) + " " + FormatConfigValue(TConfigValue(std::in_place_index<1>, FloatValue(second))) +
                " of " + std::string(Digital) + " leave no room for the centre panel (their sum must be below 1); the defaults are kept");
    // Every panel name has a default in the table, so FindSetting finds a definition with a
    // Default here. Both panels are reset together, even when only their sum was at fault.
    First = static_cast<float>(AsFloat(*FindSetting(Digital, FirstName)->Default));
    Second = static_cast<float>(AsFloat(*FindSetting(Digital, SecondName)->Default));
}

TGaugeProperties ReadGauge(TSettingsReader& Reader, std::string_view Gauge)
{
    // A missing Scale, X or Y becomes 0. Since Scale's range refuses a stored 0, a Scale of 0 here
    // means that no valid value was stored.
    const std::string key = GaugeKey(Gauge);
    TGaugeProperties gauge;
    gauge.Scale = static_cast<float>(Reader.Float(key, N::Scale).value_or(0));
    gauge.X = static_cast<std::int32_t>(Reader.Integer(key, N::X).value_or(0));
    gauge.Y = static_cast<std::int32_t>(Reader.Integer(key, N::Y).value_or(0));
    return gauge;
}

// A role's provider and sensor from its key; without the key, WithoutKey serves it.
TSensorInformation ReadRole(TSettingsReader& Reader, const std::string& Key, const TGUID& WithoutKey)
{
    // Provider and ID begin as empty GUIDs and stay empty if their values are missing or refused.
    TSensorInformation role;
    // When the key exists, its values win, and an empty Provider then stays empty. Without the
    // key, WithoutKey becomes the provider: MAVLinkProviderID for the sensor roles, and an empty
    // GUID for fuel and bounded gauges.
    if (Reader.KeyExists(Key)) {
        role.Provider = Reader.Guid(Key, N::Provider).value_or(TGUID{});
        role.ID = Reader.Guid(Key, N::ID).value_or(TGUID{});
    } else {
        role.Provider = WithoutKey;
    }
    // A role that has a provider but no sensor ID gets a new ID from TGUID::Create. The ID is not
    // written back, so it can differ on each load.
    if (!role.Provider.IsEmpty() && role.ID.IsEmpty())
        role.ID = TGUID::Create();
    return role;
}

// A power source's or an engine's gauge with its bounds: read only when its key exists.
TSensorInformation ReadBoundedSensor(TSettingsReader& Reader, const std::string& Key, float& Min, float& Max)
{
    // Without the key, the sensor is empty and Min and Max are not written.
    if (!Reader.KeyExists(Key))
        return {};
    // A gauge's bounds go together: one alone, or a range upside down, would draw a gauge that lies.
    const std::optional<double> min = Reader.Float(Key, N::Min), max = Reader.Float(Key, N::Max);
    const auto text = [](double Value) { return FormatConfigValue(TConfigValue(std::in_place_index<1>, Value)); };
    // Both bounds must be present with Min strictly below Max: Min 0 and Max 12 are taken, while
    // Min 12 and Max 12 are refused. In the other cases Min and Max are not written and keep what
    // the caller's structure held.
    if (min && max && *min < *max) {
        Min = static_cast<float>(*min);
        Max = static_cast<float>(*max);
    } else if (min && max) {
        Reader.Warn(Key + ": Min " + text(*min) + " is not below Max " + text(*max) + "; both are kept at 0");
    } else if (min || max) {
        Reader.Warn(Key + ": " + (min ? "Min" : "Max") + " is stored without " + (min ? "Max" : "Min") + "; both are kept at 0");
    }
    // The key exists at this point, so ReadRole reads the stored GUIDs. The empty fallback
    // provider is never used here.
    return ReadRole(Reader, Key, TGUID{});
}

TPowerSourceType ReadPowerType(TSettingsReader& Reader, const std::string& Key)
{
    // PowerType's range 0 to 3 is enforced by Integer, so only those values reach the cast. A
    // missing or refused value gives the table default 0.
    return static_cast<TPowerSourceType>(Reader.Integer(Key, N::PowerType).value_or(pstNone));
}

} // namespace

TQuelmInformations LoadQuelmInformations(TSettingsReader& Reader, TQuelmType DisplayType)
{
    // Only the section of the display type given by the caller is read. The other section keeps
    // its default-constructed values.
    TQuelmInformations info;
    info.QuelmType = DisplayType;
    info.IMUEnabled = Reader.Bool(HUD, N::IMUEnabled).value_or(false);
    if (DisplayType == otDigital) {
        auto& d = info.Digital;
        d.Alpha = ReadFloat(Reader, Digital, N::Alpha);
        d.Color = static_cast<std::uint32_t>(Reader.Integer(Digital, N::Color).value_or(0));
        ReadPanelPair(Reader, N::LeftPanel, d.LeftPanel, N::RightPanel, d.RightPanel);
        ReadPanelPair(Reader, N::TopPanel, d.TopPanel, N::BottomPanel, d.BottomPanel);
        d.Instruments = static_cast<THUDInstrumentTypes>(Reader.Integer(Digital, N::Instruments).value_or(0));
        d.SpeedRange = ReadFloat(Reader, Digital, N::SpeedRange);
        d.VerticalSpeedRange = ReadFloat(Reader, Digital, N::VerticalSpeedRange);
        d.AltitudeRange = ReadFloat(Reader, Digital, N::AltitudeRange);
    } else if (DisplayType == otAnalog) {
        auto& a = info.Analog;
        a.Gauges = static_cast<TQuelmGaugeTypes>(Reader.Integer(Analog, N::Gauges).value_or(0));
        a.ShowWaypointDirection = Reader.Bool(Analog, N::ShowWaypointDirection).value_or(true);
        // Each gauge is read by its own entry of GaugeNames, indexed through the gauge
        // enumeration, and so ends up under the key that GaugeKey builds.
        a.Speedometer = ReadGauge(Reader, GaugeNames[gtSpeedometer]);
        a.Amperemeter = ReadGauge(Reader, GaugeNames[gtAmperemeter]);
        a.Tachometer = ReadGauge(Reader, GaugeNames[gtTachometer]);
        a.Voltmeter = ReadGauge(Reader, GaugeNames[gtVoltmeter]);
        a.FuelMeter = ReadGauge(Reader, GaugeNames[gtFuel]);
    }
    return info;
}

void SaveGauge(TConfigStore& Store, TQuelmGaugeType Gauge, const TGaugeProperties& Value)
{
    // Writes the layout that ReadGauge reads, to the same key and names. The values are written
    // without Checked, so they are range-checked only when they are read again.
    TConfigKey key = Store.OpenKey(GaugeKey(GaugeNames[Gauge]));
    key.WriteInteger(N::X, Value.X);
    key.WriteInteger(N::Y, Value.Y);
    key.WriteFloat(N::Scale, FloatValue(Value.Scale));
}

TQuelmDroneSpecifications LoadAirframe(TSettingsReader& Reader)
{
    TQuelmDroneSpecifications airframe;
    // All four values have table defaults, so each one falls back to its default when missing or
    // refused.
    airframe.AbsoluteCeiling = ReadFloat(Reader, Drone, N::AbsoluteCeiling);
    airframe.DroneType = static_cast<TDroneType>(Reader.Integer(Drone, N::DroneType).value_or(dtUndefined));
    airframe.MaxAirSpeed = ReadFloat(Reader, Drone, N::MaxAirSpeed);
    airframe.StallAirSpeed = ReadFloat(Reader, Drone, N::StallAirSpeed);
    return airframe;
}

TQuelmDroneAlarms LoadDroneAlarms(TSettingsReader& Reader)
{
    TQuelmDroneAlarms alarms;
    // All five values have table defaults, so a refused alarm threshold keeps its default rather
    // than falling to 0.
    alarms.MinSpeed = ReadFloat(Reader, Alarms, N::MinSpeed);
    alarms.MinAltitude = ReadFloat(Reader, Alarms, N::MinAltitude);
    alarms.ReactionTime = ReadFloat(Reader, Alarms, N::ReactionTime);
    alarms.LowAltitude = ReadFloat(Reader, Alarms, N::LowAltitude);
    alarms.LowFuel = ReadFloat(Reader, Alarms, N::LowFuel);
    return alarms;
}

TQuelmDroneMedias LoadDroneMedias(TSettingsReader& Reader)
{
    // The same three optical values are read for each camera, each from that camera's own key.
    const auto camera = [&Reader](std::string_view Key) {
        TQuelmMediaInformation media;
        media.OpticalFormat = static_cast<TOpticalFormat>(Reader.Integer(Key, N::OpticalFormat).value_or(ofUnknown));
        media.OverScan = ReadFloat(Reader, Key, N::OverScan);
        media.Focal = ReadFloat(Reader, Key, N::Focal);
        return media;
    };
    TQuelmDroneMedias medias;
    medias.PilotCamera = camera(PilotMedia);
    medias.CopilotCamera = camera(CoPilotMedia);
    return medias;
}

TQuelmDroneSensors LoadDroneSensors(TSettingsReader& Reader)
{
    TQuelmDroneSensors sensors;
    // This order must match SensorRoles entry for entry, because entry i is read from the key of
    // SensorRoles[i]. The static_assert checks only that the two counts match.
    TSensorInformation* const roles[] = {
        &sensors.INS.GPS, &sensors.INS.IMU, &sensors.INS.AHRS, &sensors.INS.Accelerometer, &sensors.INS.Velocimeter,
        &sensors.INS.Gyrometer, &sensors.Altimeters.BaroAltimeter, &sensors.Altimeters.RadarAltimeter,
        &sensors.Speedometers.Variometer, &sensors.Compass, &sensors.Speedometers.AirSpeed, &sensors.Altimeters.Thermometer,
        &sensors.Barometer, &sensors.Altimeters.Hygrometer, &sensors.Speedometers.DynamicAirPressure,
        &sensors.Speedometers.ImpactAirPressure, &sensors.Communications.MediaRSSI, &sensors.Communications.LocalDataRSSI,
        &sensors.Communications.RemoteDataRSSI, &sensors.FMS, &sensors.AutoPilot};
    static_assert(std::size(roles) == std::size(SensorRoles));
    for (size_t i = 0; i < std::size(roles); ++i)
        *roles[i] = ReadRole(Reader, SensorKey(SensorRoles[i]), MAVLinkProviderID);
    // Read from the MAVLink key, as LoadMAVLinkSettings also does. The table default 0 applies
    // when the value is missing.
    sensors.Altimeters.MaxRadarAltimeterAltitude = ReadFloat(Reader, MAVLink, N::MaxSonarAltitude);

    for (int i = 0; i < PowerSourceCount; ++i) {
        TPowerSource& source = sensors.PowerSources[static_cast<size_t>(i)];
        source.PowerType = ReadPowerType(Reader, PowerSourceKey(i));
        // An electrical source reads its voltmeter with bounds, and glow or gas reads its fuel
        // gauge without them. Any other power type leaves Sensor as it was built.
        if (source.PowerType == pstElectrical)
            source.Sensor = ReadBoundedSensor(Reader, PowerSourceVoltmeterKey(i), source.Min, source.Max);
        else if (source.PowerType == pstGlow || source.PowerType == pstGas)
            source.Sensor = Reader.KeyExists(PowerSourceFuelKey(i)) ? ReadRole(Reader, PowerSourceFuelKey(i), TGUID{}) : TSensorInformation{};
    }
    // All three gauges of every engine are read whatever its PowerType. Each of them stays empty
    // when its key is absent.
    for (int i = 0; i < EngineCount; ++i) {
        TEngine& engine = sensors.Engines[static_cast<size_t>(i)];
        engine.PowerType = ReadPowerType(Reader, EngineKey(i));
        engine.Tachometer = ReadBoundedSensor(Reader, EngineSensorKey(i, EngineSensors[0]), engine.TachometerMin, engine.TachometerMax);
        engine.Temperature = ReadBoundedSensor(Reader, EngineSensorKey(i, EngineSensors[1]), engine.TemperatureMin, engine.TemperatureMax);
        engine.Amperemeter = ReadBoundedSensor(Reader, EngineSensorKey(i, EngineSensors[2]), engine.AmperemeterMin, engine.AmperemeterMax);
    }
    return sensors;
}

TMAVLinkSettings LoadMAVLinkSettings(TSettingsReader& Reader)
{
    TMAVLinkSettings settings;
    // Without the MAVLink key, only KeyExists is set, to false, and every other field keeps the
    // structure's own defaults.
    settings.KeyExists = Reader.KeyExists(MAVLink);
    if (!settings.KeyExists)
        return settings;
    // Only what is stored: the link's own defaults stay for the rest.
    const auto stored = [&Reader](std::string_view Name) {
        // Exists is checked before Integer, so a missing value gives nothing instead of the table
        // default, and the field keeps the link's own default. A stored value that is refused also
        // gives nothing, because Integer's fallback is then the table default only if a value
        // exists.
        return Reader.Exists(MAVLink, Name) ? Reader.Integer(MAVLink, Name) : std::nullopt;
    };
    // A stored Port that is not text still assigns nothing to Port, since String returns nothing
    // after its refusal.
    if (Reader.Exists(MAVLink, N::Port))
        settings.Port = Reader.String(MAVLink, N::Port);
    if (const auto baud = stored(N::BaudRate))
        settings.BaudRate = static_cast<std::uint32_t>(*baud);
    if (const auto id = stored(N::MAVID))
        settings.MAVID = static_cast<std::uint8_t>(*id);
    if (const auto id = stored(N::GCSID))
        settings.GCSID = static_cast<std::uint8_t>(*id);
    if (const auto value = stored(N::PacketTimeOut))
        settings.PacketTimeOut = static_cast<int>(*value);
    if (const auto value = stored(N::PacketRetry))
        settings.PacketRetry = static_cast<int>(*value);
    if (const auto value = stored(N::ConnectionTimeOut))
        settings.ConnectionTimeOut = static_cast<int>(*value);
    // Kept as optional, so a missing value gives nothing rather than 50. GlobalUpdatePeriod still
    // turns nothing into 20 ms, the same period as 50 Hz.
    settings.GlobalUpdateRate = stored(N::GlobalUpdateRate);
    settings.MaxSonarAltitude = ReadFloat(Reader, MAVLink, N::MaxSonarAltitude);
    return settings;
}

int GlobalUpdatePeriod(std::optional<std::int64_t> Rate) noexcept
{
    // Rate 50 gives 1000 / 50 = 20 ms, and rate 3 gives 333 after integer division. A missing
    // rate, 0, -5 or 2000 gives 20.
    if (!Rate || *Rate < 1 || *Rate > 1000)
        return 20;
    return static_cast<int>(1000 / *Rate);
}

THUDSettings LoadHUDSettings(TSettingsReader& Reader)
{
    THUDSettings settings;
    // Without the HUD key, the structure's own defaults stand rather than the table's.
    if (!Reader.KeyExists(HUD))
        return settings;
    // Integer has already held the value within 32 bits, so the narrowing to int keeps it.
    const auto optionalInt = [&Reader](std::string_view Name) {
        const auto value = Reader.Integer(HUD, Name);
        return value ? std::optional(static_cast<int>(*value)) : std::nullopt;
    };
    // FrameRate, VideoAdapter, DisplayFormat, VSync and ShowBatteryLevel have table defaults, so a
    // missing value gets the table's, such as FrameRate 40. value_or adds nothing for them.
    settings.FrameRate = optionalInt(N::FrameRate).value_or(settings.FrameRate);
    settings.VSync = Reader.Bool(HUD, N::VSync).value_or(settings.VSync);
    settings.VideoAdapter = optionalInt(N::VideoAdapter).value_or(settings.VideoAdapter);
    settings.DisplayFormat = optionalInt(N::DisplayFormat).value_or(settings.DisplayFormat);
    // RefreshRate, Width and Height have no default. A missing or refused value stays empty, and
    // the meanings in the table say the screen's own is then used.
    settings.RefreshRate = optionalInt(N::RefreshRate);
    settings.Width = optionalInt(N::Width);
    settings.Height = optionalInt(N::Height);
    settings.ShowBatteryLevel = Reader.Bool(HUD, N::ShowBatteryLevel).value_or(settings.ShowBatteryLevel);
    return settings;
}

TWindowSettings LoadWindowSettings(TSettingsReader& Reader)
{
    TWindowSettings settings;
    // A missing or refused list gives an empty list.
    settings.RecentFiles = Reader.MultiString(Root, N::RecentFiles).value_or(std::vector<std::string>());
    settings.FullScreen = Reader.Bool(Root, N::FullScreen).value_or(false);
    settings.MinimizedTabs = Reader.Bool(Root, N::MinimizedTabs).value_or(false);
    // The range 0 to 2 is checked by Integer, and a missing or refused value gives the table
    // default 1. The caller passes this value to LoadQuelmInformations to choose which section it
    // reads.
    settings.QuelmType = static_cast<TQuelmType>(Reader.Integer(HUD, N::QuelmType).value_or(otDigital));
    settings.ShowHomeStation = Reader.Bool(HUD, N::ShowHomeStation).value_or(true);
    settings.ShowWaypoints = Reader.Bool(HUD, N::ShowWaypoints).value_or(true);
    return settings;
}
