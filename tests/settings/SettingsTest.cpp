/*
 * Checks the settings loaders against an in-memory store: an empty store must give every record
 * its defaults, and each value a reader cannot use must keep its default and raise exactly one
 * warning naming the key. Decimal commas must be accepted, sensor roles, power sources and engines
 * must come from their own keys, and the link settings must keep only what is stored. Each test
 * builds a TStoreFixture, wraps its store in one TSettingsReader, calls the Load functions on that
 * reader, then inspects the returned records and reader.Warnings(). The last test walks
 * SettingDefinitions() to check that no key and name is spelled twice after FoldName and that no
 * default lies outside its range.
 */
#include "Platform.Config.Names.h"
#include "Quelm.Settings.Loaders.h"
#include "Velt.Sensor.Providers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

namespace N = QuelmKeys::Names;

// A store holding Text as a hand-edited file would.
struct TStoreFixture {
    // The backend is handed over as a unique_ptr, so each fixture's store owns its own text; with
    // the default empty Text it is what the first test calls an empty store.
    explicit TStoreFixture(std::string Text = {}) : Store(std::make_unique<TMemoryConfigBackend>(std::move(Text))) {}
    TConfigStore Store;
};

// True when any warning contains Text as a substring, so a test can look for one refusal without
// depending on the order or full wording of the others; an empty list gives false.
bool Mentions(const std::vector<std::string>& Warnings, const std::string& Text)
{
    for (const std::string& warning : Warnings)
        if (warning.find(Text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Every loader is run on a store with no keys, and each must give its defaults without a single
// warning.
TEST(SettingsLoaders, AnEmptyStoreLoadsEveryRecordWithItsDefaults)
{
    TStoreFixture f;
    TSettingsReader reader(f.Store);

    // The digital and analog records come from the same loader, told apart only by its second
    // argument.
    const TQuelmInformations digital = LoadQuelmInformations(reader, otDigital);
    EXPECT_EQ(digital.QuelmType, otDigital);
    EXPECT_FALSE(digital.IMUEnabled);
    EXPECT_FLOAT_EQ(digital.Digital.Alpha, 0.75f);
    EXPECT_EQ(digital.Digital.Color, 65280u);
    EXPECT_FLOAT_EQ(digital.Digital.LeftPanel, 0.2f);
    EXPECT_FLOAT_EQ(digital.Digital.RightPanel, 0.2f);
    EXPECT_FLOAT_EQ(digital.Digital.TopPanel, 0.1f);
    EXPECT_FLOAT_EQ(digital.Digital.BottomPanel, 0.1f);
    // 0x7FFFF is 524287, the upper bound quoted in the Instruments warning of the next test: the
    // default is the largest value accepted, with the nineteen low bits all set.
    EXPECT_EQ(digital.Digital.Instruments, 0x7FFFFu);
    EXPECT_FLOAT_EQ(digital.Digital.SpeedRange, 200);   // m/s: 720 km/h
    EXPECT_FLOAT_EQ(digital.Digital.VerticalSpeedRange, 5);
    EXPECT_FLOAT_EQ(digital.Digital.AltitudeRange, 1000);

    const TQuelmInformations analog = LoadQuelmInformations(reader, otAnalog);
    EXPECT_EQ(analog.Analog.Gauges, 31);
    EXPECT_TRUE(analog.Analog.ShowWaypointDirection);
    EXPECT_EQ(analog.Analog.Speedometer, TGaugeProperties{});   // the view's default layout

    const TQuelmDroneSpecifications airframe = LoadAirframe(reader);
    EXPECT_EQ(airframe.DroneType, dtUndefined);
    EXPECT_EQ(airframe.AbsoluteCeiling, 0);
    EXPECT_EQ(airframe.StallAirSpeed, 0);
    EXPECT_EQ(airframe.MaxAirSpeed, 0);

    const TQuelmDroneAlarms alarms = LoadDroneAlarms(reader);
    EXPECT_FLOAT_EQ(alarms.MinSpeed, 0.8333333f);
    EXPECT_FLOAT_EQ(alarms.MinAltitude, 1);
    EXPECT_FLOAT_EQ(alarms.ReactionTime, 2);
    EXPECT_FLOAT_EQ(alarms.LowAltitude, 5);
    EXPECT_FLOAT_EQ(alarms.LowFuel, 25);

    const TQuelmDroneMedias medias = LoadDroneMedias(reader);
    for (const TQuelmMediaInformation& camera : {medias.PilotCamera, medias.CopilotCamera}) {
        EXPECT_EQ(camera.OpticalFormat, of1_3);   // the media page's default: a 1/3" sensor behind a 3.6 mm lens
        EXPECT_FLOAT_EQ(camera.Focal, 0.0036f);
        EXPECT_EQ(camera.OverScan, 0);
    }

    const TQuelmDroneSensors sensors = LoadDroneSensors(reader);
    // The IDs are collected in a set: if two roles were given the same generated ID, the set would
    // come out smaller than the number of roles inserted.
    std::set<TGUID> ids;
    for (const TSensorInformation* role : sensors.Roles()) {
        if (role == &sensors.Speedometers.Anemometer) {   // no key of its own: unserved
            EXPECT_EQ(*role, TSensorInformation{});
            continue;
        }
        // Every role other than the anemometer defaults to the MAVLink provider with a non-empty
        // ID generated at load.
        EXPECT_EQ(role->Provider, MAVLinkProviderID);
        EXPECT_FALSE(role->ID.IsEmpty());
        ids.insert(role->ID);
    }
    // With the anemometer skipped, 21 distinct IDs means 21 served roles, none sharing its ID with
    // another.
    EXPECT_EQ(ids.size(), 21u);   // a fresh ID for each
    // Index 0 of the power sources and index 7 of the engines are checked as samples; with no keys
    // they stay value-initialised.
    EXPECT_EQ(sensors.PowerSources[0], TPowerSource{});
    EXPECT_EQ(sensors.Engines[7], TEngine{});
    EXPECT_EQ(sensors.Altimeters.MaxRadarAltimeterAltitude, 0);

    // KeyExists tells whether the MAVLink key is stored at all; with an empty store it is false.
    EXPECT_FALSE(LoadMAVLinkSettings(reader).KeyExists);
    const THUDSettings hud = LoadHUDSettings(reader);
    EXPECT_EQ(hud.FrameRate, 40);
    EXPECT_EQ(hud.DisplayFormat, 22);
    // Width reads as false, so an unset width loads as zero.
    EXPECT_FALSE(hud.Width);
    const TWindowSettings window = LoadWindowSettings(reader);
    EXPECT_EQ(window.QuelmType, otDigital);
    EXPECT_TRUE(window.ShowHomeStation && window.ShowWaypoints);
    // Checked last, after every loader has run on this reader, so none of the defaults above
    // raised a warning.
    EXPECT_TRUE(reader.Warnings().empty());
}

// Each case writes one bad line under one key and checks three things: the field keeps its
// default, exactly one warning is raised, and that warning both quotes the refusal and names the
// full key path.
TEST(SettingsLoaders, AValueItsReaderCannotUseKeepsTheDefaultWithOneWarningNamingIt)
{
    struct Case {
        std::string key, line;
        std::string warning;   // what the one warning says
        // Runs the loader for the field under test and reports whether the default survived; the
        // load happens inside the lambda, so its warning lands on the case's own reader.
        std::function<bool(TSettingsReader&)> keptDefault;
    } cases[] = {
        {"Medias\\Pilot", "OpticalFormat=14", "OpticalFormat = 14 is refused: it must be from 0 to 13; the default 5 is kept",
         [](TSettingsReader& R) { return LoadDroneMedias(R).PilotCamera.OpticalFormat == of1_3; }},
        {"Medias\\Pilot", "Focal=0", "Focal = 0 is refused: it must be above 0 and at most 1",
         [](TSettingsReader& R) { return LoadDroneMedias(R).PilotCamera.Focal == 0.0036f; }},
        {"Medias\\CoPilot", "OverScan=100", "OverScan = 100 is refused: it must be from 0 to below 100",
         [](TSettingsReader& R) { return LoadDroneMedias(R).CopilotCamera.OverScan == 0; }},
        {"HUD\\Digital", "Alpha=nan", "Alpha = \"nan\" is not a finite number",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.Alpha == 0.75f; }},
        {"HUD\\Digital", "Alpha=1.5", "Alpha = 1.5 is refused: it must be from 0 to 1",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.Alpha == 0.75f; }},
        {"HUD\\Digital", "SpeedRange=1e9", "SpeedRange = 1e+09 is refused: it must be above 0 and at most 1000",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.SpeedRange == 200; }},
        {"HUD\\Digital", "VerticalSpeedRange=0", "VerticalSpeedRange = 0 is refused: it must be above 0",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.VerticalSpeedRange == 5; }},
        {"HUD\\Digital", "LeftPanel=0.6\nRightPanel=0.5", "leave no room for the centre panel",
         [](TSettingsReader& R) {
             // 0.6 and 0.5 would each be acceptable alone, but together they leave no centre
             // panel: both sides go back to 0.2, and the pair raises one warning, not two.
             const auto d = LoadQuelmInformations(R, otDigital).Digital;
             return d.LeftPanel == 0.2f && d.RightPanel == 0.2f;
         }},
        {"HUD\\Digital", "Instruments=-1", "Instruments = -1 is refused: it must be from 0 to 524287",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.Instruments == 0x7FFFF; }},
        {"HUD\\Digital", "Color=green", "Color = \"green\" is not an integer",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otDigital).Digital.Color == 0x00FF00; }},
        {"HUD\\Analog\\Gauges\\Voltmeter", "Scale=-2", "Scale = -2 is refused: it must be above 0 and at most 10; it is left unset",
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otAnalog).Analog.Voltmeter.Scale == 0; }},
        {"Medias\\Pilot", "Focal=1e-46", "Focal = 1e-46 is refused: it must be above 0 and at most 1",   // 0 as a float
         [](TSettingsReader& R) { return LoadDroneMedias(R).PilotCamera.Focal == 0.0036f; }},
        {"HUD\\Analog\\Gauges\\Speedometer", "X=4294967396", "X = 4294967396 is beyond a 32-bit integer",   // 100 once wrapped
         [](TSettingsReader& R) { return LoadQuelmInformations(R, otAnalog).Analog.Speedometer.X == 0; }},
        {"Sensors\\Engine1\\Tachometer", "Max=1e300", "Max = 1e+300 is beyond a single-precision number",
         [](TSettingsReader& R) { return LoadDroneSensors(R).Engines[1].TachometerMax == 0; }},
        {"Sensors\\Engine2\\Temperature", "Min=90\nMax=20", "Min 90.0 is not below Max 20.0; both are kept at 0",
         [](TSettingsReader& R) { return LoadDroneSensors(R).Engines[2].TemperatureMin == 0; }},
        {"Sensors\\Engine2\\Amperemeter", "Min=11.1", "Min is stored without Max; both are kept at 0",
         [](TSettingsReader& R) { return LoadDroneSensors(R).Engines[2].AmperemeterMin == 0; }},
        {"Drone", "DroneType=9", "DroneType = 9 is refused: it must be from 0 to 8",
         [](TSettingsReader& R) { return LoadAirframe(R).DroneType == dtUndefined; }},
        {"Alarms", "LowFuel=150", "LowFuel = 150 is refused: it must be from 0 to 100",
         [](TSettingsReader& R) { return LoadDroneAlarms(R).LowFuel == 25; }},
        {"Sensors\\GPS", "Provider=\"not a guid\"", "Provider = \"not a guid\" is not a GUID",
         [](TSettingsReader& R) { return LoadDroneSensors(R).INS.GPS.Provider.IsEmpty(); }},
    };
    // A fresh store and reader for each case, so the warning count of each case starts at zero.
    for (const Case& c : cases) {
        // The store holds only the case's key and line, so the one warning can come only from that
        // line.
        TStoreFixture f("[SOFTWARE\\Velt\\QuelmLite\\" + c.key + "]\n" + c.line + "\n");
        TSettingsReader reader(f.Store);
        EXPECT_TRUE(c.keptDefault(reader)) << c.line;
        // An ASSERT, so that Warnings()[0] below is never read from an empty list.
        ASSERT_EQ(reader.Warnings().size(), 1u) << c.line;
        EXPECT_NE(reader.Warnings()[0].find(c.warning), std::string::npos) << reader.Warnings()[0];
        // The warning must name the key it came from and not only the value name, since names such
        // as Min and Max recur under many keys.
        EXPECT_NE(reader.Warnings()[0].find("QuelmLite\\" + c.key), std::string::npos) << reader.Warnings()[0];
    }
}

// Decimal commas, a quoted number and a negative integer spread over four keys; every value must
// be read with no warning.
TEST(SettingsLoaders, StoredValuesAreReadInTheirUnitsWithHandWrittenDecimalCommas)
{
    TStoreFixture f(
        "[SOFTWARE\\Velt\\QuelmLite\\HUD\\Digital]\nSpeedRange=100\nLeftPanel=0,3\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Medias\\Pilot]\nFocal=0,0028\nOpticalFormat=11\n"
        "[SOFTWARE\\Velt\\QuelmLite\\HUD\\Analog\\Gauges\\Tachometer]\nScale=1.5\nX=20\nY=-4\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Drone]\nDroneType=8\nMaxAirSpeed=\"25,5\"\n");
    TSettingsReader reader(f.Store);
    const auto digital = LoadQuelmInformations(reader, otDigital).Digital;
    EXPECT_FLOAT_EQ(digital.SpeedRange, 100);   // m/s, which the setup page shows as 360 km/h
    EXPECT_FLOAT_EQ(digital.LeftPanel, 0.3f);
    const auto pilot = LoadDroneMedias(reader).PilotCamera;
    EXPECT_FLOAT_EQ(pilot.Focal, 0.0028f);
    // OpticalFormat 11 loads as of2_3; it lies within the 0 to 13 that the previous test quotes
    // when it refuses 14.
    EXPECT_EQ(pilot.OpticalFormat, of2_3);
    // TGaugeProperties takes scale, X and Y in that order, matching Scale, X and Y as stored under
    // the Tachometer key.
    EXPECT_EQ(LoadQuelmInformations(reader, otAnalog).Analog.Tachometer, (TGaugeProperties{1.5f, 20, -4}));
    const auto airframe = LoadAirframe(reader);
    EXPECT_EQ(airframe.DroneType, dtMultiCopter);
    // The quoted "25,5" is still read as a number, with its comma as the decimal mark.
    EXPECT_FLOAT_EQ(airframe.MaxAirSpeed, 25.5f);
    // The streamed message is evaluated only when the check fails, so Warnings()[0] is read only
    // when a warning exists.
    EXPECT_TRUE(reader.Warnings().empty()) << reader.Warnings()[0];
}

// One store covers several shapes of sensor key: provider and ID, a key with neither, a provider
// without an ID, power sources with a sensor subkey, an engine tachometer, and a MAVLink value
// that feeds the altimeters.
TEST(SettingsLoaders, SensorRolesPowerSourcesAndEnginesComeFromTheirKeys)
{
    const std::string id = "{11111111-2222-3333-4444-555555555555}";
    // Min and Max load from the PowerSource0%20\Voltmeter key, so in this text form %20 stands for
    // the space that PowerSourceVoltmeterKey puts before \Voltmeter.
    TStoreFixture f(
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\AHRS]\n@=\"MAVLink\"\nProvider=\"" + MAVLinkProviderID.ToString() + "\"\nID=\"" + id + "\"\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\GPS]\n"   // a key without provider: no one serves the role
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\Compass]\nProvider=\"" + HostSensorProviderID.ToString() + "\"\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0]\nPowerType=1\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0%20\\Voltmeter]\nProvider=\"" + MAVLinkProviderID.ToString() + "\"\nMin=9\nMax=12,6\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource1]\nPowerType=3\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource1\\Fuel]\nProvider=\"" + HostSensorProviderID.ToString() + "\"\nID=\"" + id + "\"\n"
        "[SOFTWARE\\Velt\\QuelmLite\\Sensors\\Engine3\\Tachometer]\nProvider=\"" + MAVLinkProviderID.ToString() + "\"\nMin=0\nMax=9000\n"
        "[SOFTWARE\\Velt\\QuelmLite\\MAVLink]\nMaxSonarAltitude=7\n");
    TSettingsReader reader(f.Store);
    // The sensors are loaded twice from one reader to tell stored values apart from those made
    // fresh at each load.
    const TQuelmDroneSensors first = LoadDroneSensors(reader), second = LoadDroneSensors(reader);
    EXPECT_EQ(first.INS.AHRS, (TSensorInformation{MAVLinkProviderID, *TGUID::TryParse(id)}));
    // A key with no Provider value loads as an empty TSensorInformation, unlike a missing key,
    // which gets the MAVLink default as IMU shows below.
    EXPECT_EQ(first.INS.GPS, TSensorInformation{});
    EXPECT_EQ(first.Compass.Provider, HostSensorProviderID);
    EXPECT_FALSE(first.Compass.ID.IsEmpty());
    EXPECT_NE(first.Compass.ID, second.Compass.ID);   // made anew at each load until it is saved
    EXPECT_EQ(first.INS.IMU.Provider, MAVLinkProviderID);   // no key at all
    const TPowerSource& battery = first.PowerSources[0];
    EXPECT_EQ(battery.PowerType, pstElectrical);
    EXPECT_EQ(battery.Sensor.Provider, MAVLinkProviderID);
    EXPECT_FLOAT_EQ(battery.Min, 9);
    EXPECT_FLOAT_EQ(battery.Max, 12.6f);
    EXPECT_EQ(first.PowerSources[1].PowerType, pstGas);
    // The fuel sensor of source 1 keeps both the stored provider and the stored ID.
    EXPECT_EQ(first.PowerSources[1].Sensor, (TSensorInformation{HostSensorProviderID, *TGUID::TryParse(id)}));
    EXPECT_EQ(first.Engines[3].Tachometer.Provider, MAVLinkProviderID);
    EXPECT_FLOAT_EQ(first.Engines[3].TachometerMax, 9000);
    // Engine 2 has no key, so its tachometer stays empty: absent engine roles do not get the
    // MAVLink default that absent INS roles get.
    EXPECT_EQ(first.Engines[2].Tachometer, TSensorInformation{});
    // MaxRadarAltimeterAltitude comes from MaxSonarAltitude under the MAVLink key, not from any
    // Sensors key.
    EXPECT_FLOAT_EQ(first.Altimeters.MaxRadarAltimeterAltitude, 7);
    EXPECT_TRUE(reader.Warnings().empty());
}

TEST(SettingsLoaders, TheLinkTakesOnlyWhatIsStoredAndAnUpdateRateOutsideItsRangeIs50Hz)
{
    // GCSID=0 is refused by the loader, while GlobalUpdateRate=0 is kept and is judged only by
    // GlobalUpdatePeriod.
    TStoreFixture f("[SOFTWARE\\Velt\\QuelmLite\\MAVLink]\nPort=\"udp:14550\"\nMAVID=7\nGCSID=0\nGlobalUpdateRate=0\n");
    TSettingsReader reader(f.Store);
    const TMAVLinkSettings link = LoadMAVLinkSettings(reader);
    EXPECT_TRUE(link.KeyExists);
    EXPECT_EQ(link.Port, "udp:14550");
    EXPECT_EQ(link.MAVID, 7);
    EXPECT_EQ(link.GCSID, 255);   // 0 is no system id: the default, with a warning
    EXPECT_TRUE(Mentions(reader.Warnings(), "GCSID = 0 is refused: it must be from 1 to 255"));
    // BaudRate and PacketTimeOut are not stored, so they load empty instead of taking a value.
    EXPECT_FALSE(link.BaudRate);
    EXPECT_FALSE(link.PacketTimeOut);
    EXPECT_EQ(link.GlobalUpdateRate, 0);   // kept as stored: its reader decides

    struct Case {
        std::optional<std::int64_t> rate;
        int period;
    } cases[] = {{std::nullopt, 20}, {0, 20}, {-5, 20}, {1, 1000}, {3, 333}, {50, 20}, {1000, 1}, {1001, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(GlobalUpdatePeriod(c.rate), c.period) << c.rate.value_or(-999);
}

// Each definition is visited once: its folded key and name must be new, FindSetting must give back
// that very definition, and a default that has a range must lie inside it.
TEST(SettingsKeys, EveryKeyIsSpelledOnceAndTheVoltmeterKeyKeepsItsSpace)
{
    std::set<std::string> seen;
    for (const TSettingDefinition& d : SettingDefinitions()) {
        // FoldName is applied to the key and name joined by a newline, so two definitions that
        // differ only in what FoldName folds away count as the same spelling.
        EXPECT_TRUE(seen.insert(FoldName(d.Key + "\n" + d.Name)).second) << d.Key << " " << d.Name;
        // Comparing addresses checks that the lookup returns the table's own entry, not another
        // entry with the same name.
        EXPECT_EQ(FindSetting(d.Key, d.Name), &d);
        if (d.Default && d.Range) {
            EXPECT_TRUE(d.Range->Contains(AsFloat(*d.Default))) << d.Key << " " << d.Name;   // no default its reader refuses
        }
    }
    // The space before \Voltmeter is part of the key and must survive; the engine key below has
    // none.
    EXPECT_EQ(QuelmKeys::PowerSourceVoltmeterKey(1), "\\SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource1 \\Voltmeter");
    EXPECT_EQ(QuelmKeys::EngineSensorKey(7, "Temperature"), "\\SOFTWARE\\Velt\\QuelmLite\\Sensors\\Engine7\\Temperature");
    // The path and name are all lowercase here, yet the lookup must still find the definition.
    EXPECT_TRUE(FindSetting("\\software\\velt\\quelmlite\\hud\\digital", "alpha"));
}
