// The IIO host-sensor provider over a fake sysfs tree in a temporary folder: devices live under
// <tmp>/devices/<parent>/iio:deviceN and <tmp>/bus/iio:deviceN links to them, as /sys/bus/iio/devices does.

#include "Platform.HostSensors.IIO.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Each FakeIIO has its own temporary folder, so tests and loop iterations that build one apiece
// never share files.
class FakeIIO {
public:
    fs::path Bus() const { return FTemp.Path() / "bus"; }

    // Creates the device folder below Parent and its link in the bus folder; returns the real folder.
    fs::path Add(const std::string& Parent, const std::string& Device, const Files& F)
    {
        // Parent may span several levels, such as i2c-1/1-0053, and all of them are created here.
        const fs::path folder = FTemp.Path() / "devices" / Parent / Device;
        fs::create_directories(folder);
        fs::create_directories(Bus());
        // Every value gets a trailing newline, as sysfs attributes have; a text of "" still writes
        // that newline.
        for (const auto& [name, text] : F)
            WriteWholeFile(folder / name, text + "\n");
        // The link is absolute, to the real folder, and creating it throws if a link of that name
        // already exists.
        fs::create_directory_symlink(folder, Bus() / Device);
        return folder;
    }

    // Renames a device as the kernel might at the next boot: the folder and its link.
    void Renumber(const std::string& Parent, const std::string& From, const std::string& To)
    {
        const fs::path parent = FTemp.Path() / "devices" / Parent;
        // Only the device folder moves; its parent stays put, which is what lets IDs built from
        // the parent survive.
        fs::rename(parent / From, parent / To);
        fs::remove(Bus() / From);
        fs::create_directory_symlink(parent / To, Bus() / To);
    }

    // canonical resolves every link and returns an absolute path, the form the provider's IDs are
    // compared against.
    std::string Real(const std::string& Parent) const { return fs::canonical(FTemp.Path() / "devices" / Parent); }

private:
    TempFolder FTemp;
};

const Files Accelerometer{
    {"name", "adxl345"},
    {"in_accel_x_raw", "100"},
    {"in_accel_y_raw", "-50"},
    {"in_accel_z_raw", "256"},
    {"in_accel_x_offset", "4"},         // own offset, before the shared one
    {"in_accel_offset", "-6"},          // shared: y and z
    {"in_accel_y_scale", "0.196133"},   // own scale: 0.02 g per count
    {"in_accel_scale", "0.0980665"},    // shared: 0.01 g per count
};
// Worked: 1000 × 0.1 = 100 degrees per second for x, and z gives (0 + 10) × 0.1 = 1; x and y have
// no offset at all.
const Files Gyrometer{
    {"name", "itg3200"},
    {"in_anglvel_x_raw", "1000"},
    {"in_anglvel_y_raw", "-500"},
    {"in_anglvel_z_raw", "0"},
    {"in_anglvel_z_offset", "10"},
    {"in_anglvel_scale", "0.0017453292519943296"},   // pi / 1800 rad/s: 0.1 degree per second per count
};
// x: 1234 × 0.01 = 12.34 degrees; y: (-250 + 50) × 0.01 = -2; there is no z file, so there is no z
// tilt.
const Files Inclinometer{
    {"name", "sca103t"},
    {"in_incli_x_raw", "1234"},
    {"in_incli_y_raw", "-250"},
    {"in_incli_y_offset", "50"},
    {"in_incli_scale", "0.01"},
};
// 25331 × 0.004 = 101.324 kPa, which the sensor reports as 1.01324 bar.
const Files Barometer{
    {"name", "bmp280"},
    {"in_pressure_raw", "25331"},
    {"in_pressure_scale", "0.004"},   // kPa per count
};
// An _input value is already in kPa and is only converted: 101.325 kPa gives 1.01325 bar.
const Files ProcessedBarometer{
    {"name", "ms5611"},
    {"in_pressure_input", "101.325"},   // kPa, no scale
};

// Five devices, each under its own parent, giving five sensors: one each of accelerometer,
// gyrometer and inclinometer, plus a raw and a processed barometer.
struct Rig {
    FakeIIO iio;
    Rig()
    {
        iio.Add("i2c-1/1-0053", "iio:device0", Accelerometer);
        iio.Add("i2c-1/1-0068", "iio:device1", Gyrometer);
        iio.Add("spi0/spi0.0", "iio:device2", Inclinometer);
        iio.Add("i2c-1/1-0076", "iio:device3", Barometer);
        iio.Add("i2c-2/2-0077", "iio:device4", ProcessedBarometer);
    }
};

// A null GUID lists every sensor whatever its type. Friendly names are the device name and a kind
// word, such as adxl345 accelerometer. Returns null when no name matches or the sensor is not a
// TIIOHostSensor.
std::shared_ptr<TIIOHostSensor> Find(TIIOHostSensorProvider& Provider, const std::string& FriendlyName)
{
    THostSensorList all;
    Provider.GetSensorsByType(TGUID{}, all);
    for (const auto& s : all) {
        std::string name;
        if (s->GetFriendlyName(name) == S_OK && name == FriendlyName)
            return std::dynamic_pointer_cast<TIIOHostSensor>(s);
    }
    return nullptr;
}

// A later sensor with the same name overwrites an earlier one, so sizes taken from this map count
// distinct names.
std::map<std::string, TGUID> IDsByName(TIIOHostSensorProvider& Provider)
{
    THostSensorList all;
    Provider.GetSensorsByType(TGUID{}, all);
    std::map<std::string, TGUID> ids;
    for (const auto& s : all) {
        std::string name;
        s->GetFriendlyName(name);
        ids[name] = s->GetID();
    }
    return ids;
}

// Empty when the key is missing or holds a non-double, so a wrongly typed value fails the same way
// as a missing one.
std::optional<double> ValueOf(const THostDataReport& Report, const THostPropertyKey& Key)
{
    const THostValue* v = FindHostValue(Report.Values, Key);
    if (!v || !std::holds_alternative<double>(*v))
        return std::nullopt;
    return std::get<double>(*v);
}

TEST(IIOHostSensors, ReadingsAreInTheUnitsTheDeviceSensorsExpect)
{
    Rig rig;
    TIIOHostSensorProvider provider(rig.iio.Bus());
    struct Case {
        const char* sensor;
        THostPropertyKey key;
        double expected;
    } cases[] = {
        {"adxl345 accelerometer", HostKeys::AccelerationXG, (100 + 4) * 0.01},   // own offset
        {"adxl345 accelerometer", HostKeys::AccelerationYG, (-50 - 6) * 0.02},   // shared offset, own scale
        {"adxl345 accelerometer", HostKeys::AccelerationZG, (256 - 6) * 0.01},   // both shared
        {"itg3200 gyrometer", HostKeys::AngularVelocityXDegreesPerSecond, 100},
        {"itg3200 gyrometer", HostKeys::AngularVelocityYDegreesPerSecond, -50},
        {"itg3200 gyrometer", HostKeys::AngularVelocityZDegreesPerSecond, 1},
        {"sca103t inclinometer", HostKeys::TiltXDegrees, 12.34},
        {"sca103t inclinometer", HostKeys::TiltYDegrees, -2},
        {"bmp280 barometer", HostKeys::AtmosphericPressureBar, 1.01324},   // 101.324 kPa
        {"ms5611 barometer", HostKeys::AtmosphericPressureBar, 1.01325},
    };
    for (const auto& c : cases) {
        auto sensor = Find(provider, c.sensor);
        ASSERT_NE(sensor, nullptr) << c.sensor;
        THostDataReport report;
        // LastError is printed on failure to show which file went wrong.
        ASSERT_EQ(sensor->GetData(report), S_OK) << c.sensor << ": " << sensor->LastError();
        const auto value = ValueOf(report, c.key);
        ASSERT_TRUE(value) << c.sensor << " pid " << c.key.pid;
        EXPECT_NEAR(*value, c.expected, 1e-9) << c.sensor << " pid " << c.key.pid;
        // Every successful read here must leave LastError empty.
        EXPECT_EQ(sensor->LastError(), "") << c.sensor;
    }
    // An axis the device does not have gives no reading.
    THostDataReport incli;
    ASSERT_EQ(Find(provider, "sca103t inclinometer")->GetData(incli), S_OK);
    // Only x and y exist for this device, so the report holds just two values.
    EXPECT_EQ(incli.Values.size(), 2u);
    EXPECT_FALSE(ValueOf(incli, HostKeys::TiltZDegrees));
}

TEST(IIOHostSensors, TypesCategoriesAndProperties)
{
    Rig rig;
    TIIOHostSensorProvider provider(rig.iio.Bus());
    struct Case {
        const char* sensor;
        TGUID type, category;
    } cases[] = {
        {"adxl345 accelerometer", HostKeys::TypeAccelerometer3D, HostKeys::CategoryMotion},
        {"itg3200 gyrometer", HostKeys::TypeGyrometer3D, HostKeys::CategoryMotion},
        {"sca103t inclinometer", HostKeys::TypeInclinometer3D, HostKeys::CategoryOrientation},
        {"bmp280 barometer", HostKeys::TypeBarometer, HostKeys::CategoryEnvironmental},
    };
    for (const auto& c : cases) {
        auto sensor = Find(provider, c.sensor);
        ASSERT_NE(sensor, nullptr) << c.sensor;
        EXPECT_EQ(sensor->GetType(), c.type) << c.sensor;
        EXPECT_EQ(sensor->GetCategory(), c.category) << c.sensor;
        THostValue value;
        ASSERT_EQ(sensor->GetProperty(HostKeys::Type, value), S_OK);
        // The Type property is the type GUID's text form, and PersistentUniqueID is the text form
        // of the sensor's ID.
        EXPECT_EQ(value, THostValue(c.type.ToString())) << c.sensor;
        ASSERT_EQ(sensor->GetProperty(HostKeys::PersistentUniqueID, value), S_OK);
        EXPECT_EQ(value, THostValue(sensor->GetID().ToString())) << c.sensor;
        ASSERT_EQ(sensor->GetProperty(HostKeys::FriendlyName, value), S_OK);
        EXPECT_EQ(value, THostValue(std::string(c.sensor)));
    }
    THostSensorList barometers;
    ASSERT_EQ(provider.GetSensorsByType(HostKeys::TypeBarometer, barometers), S_OK);
    // Both barometers, raw and processed, share the barometer type.
    EXPECT_EQ(barometers.size(), 2u);
}

TEST(IIOHostSensors, AreNeverEventSourcesAndKeepTheirReportInterval)
{
    Rig rig;
    TIIOHostSensorProvider provider(rig.iio.Bus());
    auto sensor = Find(provider, "adxl345 accelerometer");
    ASSERT_NE(sensor, nullptr);
    // IIO sensors raise no events: each kind is reported unsupported and any interest in it is
    // refused, while an interest of 0 is accepted.
    for (auto kind :
         {THostSensorEvent::DataUpdated, THostSensorEvent::StateChanged, THostSensorEvent::PropertyChanged}) {
        bool supported = true;
        ASSERT_EQ(sensor->SupportsEvent(kind, supported), S_OK);
        EXPECT_FALSE(supported) << int(kind);
        EXPECT_EQ(sensor->SetEventInterest(HostEventBit(kind)), E_INVALIDARG) << int(kind);
    }
    EXPECT_EQ(sensor->SetEventInterest(0), S_OK);

    // The interval is stored and read back even though no events are ever sent.
    ASSERT_EQ(sensor->SetProperties({{HostKeys::CurrentReportInterval, std::uint64_t(20)}}), S_OK);
    THostValue interval;
    ASSERT_EQ(sensor->GetProperty(HostKeys::CurrentReportInterval, interval), S_OK);
    EXPECT_EQ(interval, THostValue(std::uint64_t(20)));
    EXPECT_EQ(sensor->SetProperties({{HostKeys::FriendlyName, std::string("x")}}), E_INVALIDARG);
}

TEST(IIOHostSensors, ReportsAreStampedWithTheHostClock)
{
    Rig rig;
    TIIOHostSensorProvider provider(rig.iio.Bus());
    THostDataReport report;
    // before and after bracket the read, so the stamp must be taken from the same host clock
    // during GetData.
    const std::uint64_t before = HostTimeStampNow();
    ASSERT_EQ(Find(provider, "bmp280 barometer")->GetData(report), S_OK);
    const std::uint64_t after = HostTimeStampNow();
    EXPECT_GE(report.TimeStamp, before);
    EXPECT_LE(report.TimeStamp, after);
}

TEST(IIOSensorID, IsAVersion5UUIDOverNameParentAndKind)
{
    // Expected values from Python's uuid.uuid5 with the same namespace and name.
    struct Case {
        const char *name, *parent, *kind, *id;
    } cases[] = {
        {"bmi160", "/sys/devices/platform/i2c-1/1-0068", "accel", "{3A55C42B-52D7-5029-B22B-54B849F12889}"},
        {"bmp280", "/sys/devices/platform/i2c-1/1-0076", "pressure", "{63010428-0668-57B5-8AC1-094B8B897D41}"},
    };
    for (const auto& c : cases) {
        const TGUID id = IIOSensorID(c.name, c.parent, c.kind);
        EXPECT_EQ(id.ToString(), c.id) << c.name;
        // Version 5 in the top nibble of D3, and the RFC 4122 variant bits in D4[0].
        EXPECT_EQ(id.D3 >> 12, 5) << c.name;
        EXPECT_EQ(id.D4[0] & 0xC0, 0x80) << c.name;
    }
}

TEST(IIOHostSensors, IDsSurviveRenumberingAndANewProvider)
{
    Rig rig;
    TIIOHostSensorProvider provider(rig.iio.Bus());
    const auto ids = IDsByName(provider);
    ASSERT_EQ(ids.size(), 5u);
    // The ID is built from the device name, the canonical parent folder and the kind word, not
    // from the iio:deviceN number.
    EXPECT_EQ(ids.at("adxl345 accelerometer"), IIOSensorID("adxl345", rig.iio.Real("i2c-1/1-0053"), "accel"));
    auto accelerometer = Find(provider, "adxl345 accelerometer");

    // A second provider over the same tree derives the same IDs.
    EXPECT_EQ(IDsByName(*std::make_unique<TIIOHostSensorProvider>(rig.iio.Bus())), ids);

    // iio:device0 <-> iio:device1
    rig.iio.Renumber("i2c-1/1-0053", "iio:device0", "iio:device9");
    // Swaps device0 and device1 through the spare name device9, since a new link cannot take a
    // name still in use.
    rig.iio.Renumber("i2c-1/1-0068", "iio:device1", "iio:device0");
    rig.iio.Renumber("i2c-1/1-0053", "iio:device9", "iio:device1");
    EXPECT_EQ(IDsByName(*std::make_unique<TIIOHostSensorProvider>(rig.iio.Bus())), ids);

    // The running provider keeps the sensor object, which follows its new folder.
    provider.Rescan();
    EXPECT_EQ(IDsByName(provider), ids);
    EXPECT_EQ(Find(provider, "adxl345 accelerometer"), accelerometer);
    EXPECT_EQ(accelerometer->Folder().filename(), "iio:device1");
    THostDataReport report;
    ASSERT_EQ(accelerometer->GetData(report), S_OK);
    // Still 1.04 g, (100 + 4) × 0.01, now read from iio:device1.
    EXPECT_NEAR(ValueOf(report, HostKeys::AccelerationXG).value_or(0), 1.04, 1e-9);
}

TEST(IIOHostSensors, DevicesOfOneNameOnTwoParentsHaveTwoIDs)
{
    FakeIIO iio;
    iio.Add("i2c-1/1-0076", "iio:device0", Barometer);
    // Same name, two parents: the parent in the ID keeps the two sensors apart.
    iio.Add("i2c-2/2-0076", "iio:device1", Barometer);
    TIIOHostSensorProvider provider(iio.Bus());
    THostSensorList all;
    ASSERT_EQ(provider.GetSensorsByType(TGUID{}, all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0]->GetID(), all[1]->GetID());
}

TEST(IIOHostSensors, ADeviceWithSeveralKindsGivesOneSensorPerKind)
{
    FakeIIO iio;
    Files imu = Accelerometer;
    // std::map::insert keeps existing keys, so name stays adxl345 until the next line overwrites
    // it; the channel files of both devices are kept.
    imu.insert(Gyrometer.begin(), Gyrometer.end());
    imu["name"] = "mpu6050";
    iio.Add("i2c-1/1-0068", "iio:device0", imu);
    TIIOHostSensorProvider provider(iio.Bus());
    const auto ids = IDsByName(provider);
    // One device with two kinds gives two sensors, named with the device name and each kind word.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids.at("mpu6050 accelerometer"), ids.at("mpu6050 gyrometer"));
}

TEST(IIOHostSensors, TheDeviceLinkNamesTheParentWhenPresent)
{
    FakeIIO iio;
    // The tree is devices/virtual/iio/iio:device0, with a device link to
    // devices/virtual/real-parent; the ID must use the linked folder, not the folder the device
    // sits in.
    const fs::path folder = iio.Add("virtual/iio", "iio:device0", Barometer);
    fs::create_directories(folder.parent_path().parent_path() / "real-parent");
    fs::create_directory_symlink(folder.parent_path().parent_path() / "real-parent", folder / "device");
    TIIOHostSensorProvider provider(iio.Bus());
    const auto ids = IDsByName(provider);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.at("bmp280 barometer"), IIOSensorID("bmp280", iio.Real("virtual/real-parent"), "pressure"));
}

TEST(IIOHostSensors, BadFilesGiveNoReadingAndAClearError)
{
    // Each case damages or removes one accelerometer file and lists, in report order, the axes
    // that must still be read.
    struct Case {
        const char* file;
        const char* text;   // nullptr: the file is removed
        HRESULT result;
        std::vector<THostPropertyKey> read;   // the axes still read
        const char* error;                    // in LastError; "" when there must be none
    } cases[] = {
        {"in_accel_x_raw", "abc", S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, "in_accel_x_raw"},
        {"in_accel_x_raw", "12abc", S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, "\"12abc\""},
        {"in_accel_x_raw", "nan", S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, "in_accel_x_raw"},
        {"in_accel_x_raw", "", S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, "in_accel_x_raw"},
        {"in_accel_x_raw", nullptr, S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, ""},
        {"in_accel_scale", "1.5xyz", S_OK, {HostKeys::AccelerationYG}, "in_accel_scale"},
        {"in_accel_x_offset", "-", S_OK, {HostKeys::AccelerationYG, HostKeys::AccelerationZG}, "in_accel_x_offset"},
        {"in_accel_y_scale", nullptr, S_OK,   // falls back to the shared scale
         {HostKeys::AccelerationXG, HostKeys::AccelerationYG, HostKeys::AccelerationZG}, ""},
        {"in_accel_offset", nullptr, S_OK,   // no offset at all is 0
         {HostKeys::AccelerationXG, HostKeys::AccelerationYG, HostKeys::AccelerationZG}, ""},
    };
    // A fresh tree per case. Text that is not wholly a number, nan or empty drops that axis and
    // names the file, and 12abc is quoted in the error. A removed raw file drops its axis without
    // an error. A bad shared scale drops x and z, which use it, but not y with its own scale. A
    // bad x offset drops only x.
    for (const auto& c : cases) {
        FakeIIO iio;
        const fs::path folder = iio.Add("i2c-1/1-0053", "iio:device0", Accelerometer);
        if (c.text)
            WriteWholeFile(folder / c.file, c.text);
        else
            fs::remove(folder / c.file);
        TIIOHostSensorProvider provider(iio.Bus());
        auto sensor = Find(provider, "adxl345 accelerometer");
        ASSERT_NE(sensor, nullptr) << c.file;
        THostDataReport report;
        // GetData still returns S_OK as long as at least one axis reads.
        EXPECT_EQ(sensor->GetData(report), c.result) << c.file;
        std::vector<THostPropertyKey> read;
        for (const auto& v : report.Values)
            read.push_back(v.Key);
        EXPECT_EQ(read, c.read) << c.file << " " << (c.text ? c.text : "(removed)");
        if (*c.error) {
            EXPECT_NE(sensor->LastError().find(c.error), std::string::npos) << sensor->LastError();
        } else {
            EXPECT_EQ(sensor->LastError(), "") << c.file;
        }
    }
}

TEST(IIOHostSensors, ADefaultedValueUsesTheSharedScale)
{
    FakeIIO iio;
    const fs::path folder = iio.Add("i2c-1/1-0053", "iio:device0", Accelerometer);
    // Without its own scale, y takes the shared one: (-50 - 6) × 0.01 = -0.56 g.
    fs::remove(folder / "in_accel_y_scale");
    TIIOHostSensorProvider provider(iio.Bus());
    THostDataReport report;
    ASSERT_EQ(Find(provider, "adxl345 accelerometer")->GetData(report), S_OK);
    EXPECT_NEAR(ValueOf(report, HostKeys::AccelerationYG).value_or(0), (-50 - 6) * 0.01, 1e-9);
}

TEST(IIOHostSensors, ASensorWithNothingReadableFails)
{
    FakeIIO iio;
    const fs::path folder = iio.Add("i2c-1/1-0076", "iio:device0", Barometer);
    TIIOHostSensorProvider provider(iio.Bus());
    auto sensor = Find(provider, "bmp280 barometer");
    ASSERT_NE(sensor, nullptr);

    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"garbage", "in_pressure_raw"},
        {nullptr, "no pressure channel"},
    };
    // The same sensor object is read after each change, so it must reread the file on every
    // GetData. Unparsable text names the file, a missing file reports the missing channel, and
    // either leaves the state Error.
    for (const auto& c : cases) {
        if (c.text)
            WriteWholeFile(folder / "in_pressure_raw", c.text);
        else
            fs::remove(folder / "in_pressure_raw");
        THostDataReport report;
        EXPECT_EQ(sensor->GetData(report), E_FAIL) << c.error;
        EXPECT_TRUE(report.Values.empty());
        EXPECT_NE(sensor->LastError().find(c.error), std::string::npos) << sensor->LastError();
        THostSensorState state{};
        ASSERT_EQ(sensor->GetState(state), S_OK);
        EXPECT_EQ(state, THostSensorState::Error);
    }
    // Restoring a good value turns the same sensor back to Ready on its next read.
    WriteWholeFile(folder / "in_pressure_raw", "25331");
    THostDataReport report;
    EXPECT_EQ(sensor->GetData(report), S_OK);
    THostSensorState state{};
    ASSERT_EQ(sensor->GetState(state), S_OK);
    EXPECT_EQ(state, THostSensorState::Ready);
}

TEST(IIOHostSensors, OddTreesGiveNoSensorsAndNoCrash)
{
    struct Case {
        const char* what;
        Files files;
    } cases[] = {
        {"no name", {{"in_accel_x_raw", "1"}}},
        {"empty name", {{"name", ""}, {"in_accel_x_raw", "1"}}},
        {"no channels", {{"name", "adxl345"}}},
        {"other channels only", {{"name", "ina219"}, {"in_voltage0_raw", "1"}}},
    };
    // There is no sensor when the name file is missing or empty, when there are no channels, or
    // when the only channels are kinds with no sensor type, such as voltage.
    for (const auto& c : cases) {
        FakeIIO iio;
        iio.Add("i2c-1/1-0040", "iio:device0", c.files);
        TIIOHostSensorProvider provider(iio.Bus());
        EXPECT_TRUE(IDsByName(provider).empty()) << c.what;
    }
    // A bus folder that does not exist gives an empty list rather than an exception.
    TIIOHostSensorProvider missingRoot("/nonexistent/quelm/iio");
    EXPECT_TRUE(IDsByName(missingRoot).empty());
}

// Records each call as a string in arrival order, without locking; the test reads Calls right
// after Rescan returns.
class Sink : public IHostSensorEvents, public IHostSensorManagerEvents {
public:
    void OnDataUpdated(IHostSensor&, const THostDataReport&) override { Calls.push_back("data"); }
    void OnStateChanged(IHostSensor&, THostSensorState) override { Calls.push_back("state"); }
    void OnPropertyChanged(IHostSensor&, const THostValueList&) override { Calls.push_back("property"); }
    void OnLeave(const TGUID& ID) override { Calls.push_back("leave " + ID.ToString()); }
    void OnSensorEnter(const std::shared_ptr<IHostSensor>& S, THostSensorState) override
    {
        Calls.push_back("enter " + S->GetID().ToString());
    }
    std::vector<std::string> Calls;
};

TEST(IIOHostSensors, RescanTellsWhoEntersAndWhoLeaves)
{
    FakeIIO iio;
    iio.Add("i2c-1/1-0053", "iio:device0", Accelerometer);
    TIIOHostSensorProvider provider(iio.Bus());
    auto managerSink = std::make_shared<Sink>();
    auto sensorSink = std::make_shared<Sink>();
    ASSERT_EQ(provider.SetEventSink(managerSink), S_OK);
    auto accelerometer = Find(provider, "adxl345 accelerometer");
    ASSERT_NE(accelerometer, nullptr);
    ASSERT_EQ(accelerometer->SetEventSink(sensorSink), S_OK);

    // Only the new barometer is announced, through the provider's sink; the accelerometer's own
    // sink hears nothing.
    iio.Add("i2c-1/1-0076", "iio:device1", Barometer);
    provider.Rescan();
    const TGUID barometer = IIOSensorID("bmp280", iio.Real("i2c-1/1-0076"), "pressure");
    EXPECT_EQ(managerSink->Calls, (std::vector<std::string>{"enter " + barometer.ToString()}));
    EXPECT_TRUE(sensorSink->Calls.empty());

    // Removing just the bus link is enough for Rescan to treat the device as gone.
    fs::remove(iio.Bus() / "iio:device0");
    provider.Rescan();
    // The leave event goes to the sensor's own sink, and the provider's sink still holds only the
    // enter.
    EXPECT_EQ(sensorSink->Calls, (std::vector<std::string>{"leave " + accelerometer->GetID().ToString()}));
    EXPECT_EQ(managerSink->Calls.size(), 1u);
    THostDataReport report;
    // The removed sensor's object stays callable but answers E_HOSTSENSOR_DISCONNECTED, and the
    // provider no longer finds its ID.
    EXPECT_EQ(accelerometer->GetData(report), E_HOSTSENSOR_DISCONNECTED);
    std::shared_ptr<IHostSensor> found;
    EXPECT_EQ(provider.GetSensorByID(accelerometer->GetID(), found), E_HOSTSENSOR_NOT_FOUND);
    EXPECT_EQ(provider.GetSensorByID(barometer, found), S_OK);
}

}   // namespace
