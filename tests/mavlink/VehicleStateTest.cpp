// The vehicle state without a link: frames made by the fake vehicle's own encoders are handed to the
// protocol one by one, on a ground clock the test sets.

#include "Velt.MAVLink.Event.h"
#include "Velt.MAVLink.h"

#include "Diagnostics.Log.h"
#include "FakeVehicle.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr TTimeStamp Ground = 134000000000000000ull;   // a fixed "now" in 2025

class TStateProtocol : public TMAVLinkProtocol {
public:
    TStateProtocol() : TMAVLinkProtocol(nullptr)
    {
        // Two factories for the callbacks. A plain event only appends its name to Events, in the
        // order the protocol raises it. A sensor event also records the ground time and duration
        // it was given, which lets the timing tests read the spacing back from Times.
        const auto note = [this](std::string Name) { return [this, Name](TMAVLinkProtocol&) { Events.push_back(Name); }; };
        const auto sensor = [this](std::string Name) {
            return [this, Name](TMAVLinkProtocol&, TTimeStamp Time, std::uint32_t Duration) {
                Events.push_back(Name);
                Times.push_back({Name, Time, Duration});
            };
        };
        OnOperatingModesChanged = note("Modes");
        OnAutoPilotModeChanged = note("AutopilotMode");
        OnSystemStatusChanged = note("Status");
        OnCPULoadChanged = note("CPULoad");
        OnVoltageBatteryChanged = note("Voltage");
        OnCurrentBatteryChanged = note("Current");
        OnBatteryCapacityChanged = note("Capacity");
        OnGPSStatusChanged = note("GPSStatus");
        OnNavigationSolutionChanged = note("Navigation");
        OnAirSpeedChanged = note("AirSpeed");
        OnVerticalSpeedChanged = note("VerticalSpeed");
        OnMissionLoaded = note("MissionLoaded");
        OnAttributesLoaded = note("AttributesLoaded");
        OnRawIMUChanged = sensor("RawIMU");
        OnMagnetometerChanged = sensor("Magnetometer");
        OnGyrometerChanged = sensor("Gyrometer");
        OnAccelerometerChanged = sensor("Accelerometer");
        OnAbsPressureChanged = sensor("AbsPressure");
        OnDiffPressureChanged = sensor("DiffPressure");
        OnTemperatureChanged = sensor("Temperature");
        OnAttitudeChanged = sensor("Attitude");
        OnAttitudeVelocityChanged = sensor("AttitudeVelocity");
        OnAltitudeChanged = sensor("Altitude");
        // The position callback is logged as "Position", so the expected event lists use that name
        // and not the callback's.
        OnIMUChanged = sensor("Position");
        OnLinearVelocityChanged = sensor("Velocity");
        OnGPSChanged = sensor("GPS");
        // Operational events carry the sensor's bit number, so one status message with several
        // changed bits yields one "Operational n" entry per bit.
        OnSensorOperationalChanged = [this](TMAVLinkProtocol&, TMAVLinkSensor Sensor) {
            Events.push_back("Operational " + std::to_string(Sensor));
        };
        // Home arrives as longitude, latitude, altitude, and is stored in that order; the home
        // test compares the array in the same order.
        OnHomeLocationChanged = [this](TMAVLinkProtocol&, double Longitude, double Latitude, double Altitude) {
            Events.push_back("Home");
            Home = {Longitude, Latitude, Altitude};
        };
        OnNotification = [this](TMAVLinkProtocol&, TMAVSeverity Severity, const std::string& Text) {
            Notifications.push_back({Severity, Text});
        };
        OnAttributeChanged = [this](TMAVLinkProtocol&, TCustomAttribute& Attribute) { Events.push_back("Attribute " + Attribute.GetName()); };
        OnMissionItemChanged = [this](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) {
            Events.push_back("Item " + std::to_string(Item.Sequence));
        };
        OnMissionItemActivated = [this](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) {
            Events.push_back("Activated " + std::to_string(Item.Sequence));
        };
        OnWaypointReached = [this](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) {
            Events.push_back("Reached " + std::to_string(Item.Sequence));
        };
        OnUpdateRateChanged = [this](TMAVLinkProtocol&, TMAVDataStream Stream) { Events.push_back("Rate " + std::to_string(Stream)); };
    }
    // Shutdown runs in the derived destructor, while the overrides and the vectors the callbacks
    // write to still exist.
    ~TStateProtocol() override { Shutdown(); }

    struct TSensorTime {
        std::string Name;
        TTimeStamp Time;
        std::uint32_t Duration;
    };
    // Each test reads these directly, after the protocol has raised its callbacks. TakeEvents
    // empties Events so that the next check sees only the new events.
    std::vector<std::string> Events;
    std::vector<TSensorTime> Times;
    std::vector<std::pair<TMAVSeverity, std::string>> Notifications;
    std::array<double, 3> Home{};
    // Ground-clock ticks: the tests treat 5'000'000 as half a second, so one tick is 100 ns. Tests
    // move Now by hand to place each frame on the ground clock.
    TTimeStamp Now = Ground;

    // A frame from the vehicle's autopilot (system 1, component 1), as the fake vehicle frames it.
    void Send(std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload, std::uint8_t CompID = 1)
    {
        // The sequence byte rises by one per frame and wraps at 256. System 1 stands for the
        // vehicle, and CompID picks the sending component.
        const auto bytes = FakeEncodeFrame({FSequence++, 1, CompID, MsgID, Payload});
        TBuffer buffer;
        // The buffer wraps the encoded bytes for a synchronous DoProcessMessage, which parses and
        // dispatches the frame before Send returns.
        buffer.Assign(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        DoProcessMessage(buffer);
    }
    void Heartbeat(std::uint8_t BaseMode = 0x51, std::uint32_t CustomMode = 0, std::uint8_t Status = 3, std::uint8_t Type = 2,
                   std::uint8_t CompID = 1)
    {
        // The heartbeat payload is the custom mode, the vehicle type, autopilot 3, the base mode,
        // the status and protocol version 3. The first test reads autopilot 3 back as
        // ArduPilotMega and the version as 3.
        Send(0, TFakeWriter().U32(CustomMode).U8(Type).U8(3).U8(BaseMode).U8(Status).U8(3).Take(), CompID);
    }
    // Returns the events seen so far and leaves Events empty.
    std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }

protected:
    // Every device time is mapped onto this clock, so the test, not the wall clock, decides when
    // each frame arrived.
    TTimeStamp GroundTime() const override { return Now; }
    // The set-up needs a link; these tests look at the messages only.
    HRESULT DoSetupDevice() override { return S_FALSE; }

private:
    std::uint8_t FSequence = 0;
};

// The process log, moved to a folder of the test's own for its lifetime.
class TLogCapture {
public:
    // Log threshold 3 is set so that the lines these tests search for, such as reboots, retries,
    // unknown IDs and status texts, get written to the captured folder.
    TLogCapture()
    {
        TDiagnosticLog::Instance().SetLogFolder(FFolder.Path().string());
        TDiagnosticLog::Instance().OutputThreshold = 3;
    }
    // Restores the global log's defaults, because TDiagnosticLog is a process-wide instance shared
    // by later tests.
    ~TLogCapture()
    {
        TDiagnosticLog::Instance().OutputThreshold = TDiagnosticLog::DefaultOutputThreshold;
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }
    // Reads every file in the folder, so a check sees the whole log however it was split into
    // files.
    std::string Text() const { return ReadAllFiles(FFolder.Path()); }

private:
    TempFolder FFolder;
};

using Events = std::vector<std::string>;

} // namespace

TEST(MAVLinkVehicleState, HeartbeatsOfTheAutopilotSetModesAndRaiseOneEventPerChange)
{
    TStateProtocol p;
    p.Heartbeat(0x51, 0, 3);
    // The first heartbeat changes the modes, the autopilot mode and the status from their start
    // values, so it raises all three events, once each.
    EXPECT_EQ(p.TakeEvents(), (Events{"Modes", "AutopilotMode", "Status"}));   // custom mode starts at 16
    EXPECT_EQ(p.OperatingModes(), (TMAVModes{mCustom, mStabilize, mManualInput}));
    EXPECT_EQ(p.DroneType(), MAV_TYPE_QUADROTOR);
    EXPECT_EQ(p.AutopilotModel(), MAV_AUTOPILOT_ARDUPILOTMEGA);
    EXPECT_EQ(p.MAVLinkVersion(), 3);

    // An identical heartbeat raises nothing. 0xD1 adds the 0x80 bit to 0x51, which shows up as
    // mSafety, together with a new custom mode (5) and status (4), so all three events fire again.
    p.Heartbeat(0x51, 0, 3);
    EXPECT_EQ(p.TakeEvents(), Events{});
    p.Heartbeat(0xD1, 5, 4);
    EXPECT_EQ(p.TakeEvents(), (Events{"Modes", "AutopilotMode", "Status"}));
    EXPECT_TRUE(p.OperatingModes().Contains(mSafety));
    EXPECT_EQ(p.AutopilotMode(), 5u);
    EXPECT_EQ(p.SystemStatus(), MAV_STATE_ACTIVE);

    // A gimbal's heartbeat changes nothing; a vehicle type newer than the tables is kept as sent.
    p.Heartbeat(0x00, 9, 0, 26, 154);
    // The heartbeat from component 154 leaves the autopilot mode at 5. Only the autopilot
    // component updates the vehicle's modes.
    EXPECT_EQ(p.TakeEvents(), Events{});
    EXPECT_EQ(p.AutopilotMode(), 5u);
    // Type 21 comes from the autopilot component, so it is stored and read back as the raw number.
    p.Heartbeat(0xD1, 5, 4, 21);
    EXPECT_EQ(static_cast<int>(p.DroneType()), 21);
}

TEST(MAVLinkVehicleState, SensorWordsRaiseOneEventPerChangedBitLowestFirst)
{
    TStateProtocol p;
    TFakeSysStatus s;
    // All 17 named bits are present and enabled. Health 0x1FFDE clears bits 0 and 5, so the first
    // message leaves those two sensors not operational.
    s.SensorsPresent = s.SensorsEnabled = 0x1FFFF;
    s.SensorsHealth = 0x1FFDE;   // bits 0 and 5 down
    s.Load = 456;
    s.VoltageBattery = 12600;
    s.CurrentBattery = -1;
    s.DropRateComm = 7;
    s.ErrorsComm = 9;
    s.BatteryRemaining = 87;
    p.Send(1, FakeEncode(s));
    // The first status message also raises load, voltage and other events from the start values;
    // they are dropped here because only the later messages are checked.
    p.TakeEvents();
    EXPECT_EQ(p.AvailableSensors().Bits(), 0x1FFFFu);
    EXPECT_EQ(p.OperationalSensors().Bits(), 0x1FFDEu);
    EXPECT_EQ(p.CPULoad(), 456);
    EXPECT_EQ(p.VoltageBattery(), 12600);
    EXPECT_EQ(p.CurrentBattery(), -1);
    EXPECT_EQ(p.BatteryRemaining(), 87);
    EXPECT_EQ(p.CommunicationDropRate(), 7);
    EXPECT_EQ(p.CommunicationErrors(), 9);

    s.SensorsHealth = 0x1FFFF;   // bits 0 and 5 back
    p.Send(1, FakeEncode(s));
    // Only health changed, so only its bits raise events, lowest bit first. Voltage and the other
    // fields are equal and stay silent.
    EXPECT_EQ(p.TakeEvents(), (Events{"Operational 0", "Operational 5"}));
    EXPECT_TRUE(p.OperationalSensors().Contains(sGPS));

    // Bit 16 is the RC receiver; bits beyond the named ones are kept without events.
    s.SensorsHealth = 0x0FFFF | 0x80000000u;
    s.Load = 457;
    p.Send(1, FakeEncode(s));
    // The load goes from 456 to 457, so CPULoad follows the sensor events of the same message.
    EXPECT_EQ(p.TakeEvents(), (Events{"Operational 16", "CPULoad"}));
    EXPECT_EQ(p.OperationalSensors().Bits(), 0x8000FFFFu);
    EXPECT_EQ(sRCReceiver, 16);
    EXPECT_EQ(s3DAngularRateControl, 10);
}

TEST(MAVLinkVehicleState, EachSensorGroupRaisesItsEventOnlyWhenItsOwnValuesChange)
{
    // Each case sends one message id twice to a fresh protocol. The first send raises every group
    // of that message; the second differs only in some fields and must raise just the groups those
    // fields belong to.
    struct Case {
        const char* what;
        std::uint8_t id;
        std::vector<std::uint8_t> first, second;
        Events firstEvents, secondEvents;
    } cases[] = {
        {"pressure, differential unchanged", 29, FakeEncode(TFakeScaledPressure{1000, 1013.25f, 0.5f, 2150}),
         FakeEncode(TFakeScaledPressure{1100, 1013.5f, 0.5f, 2150}), Events{"AbsPressure", "DiffPressure", "Temperature"},
         Events{"AbsPressure"}},
        {"raw IMU, gyro only", 27, FakeEncode(TFakeRawIMU{1000000, 10, 20, -1000, 1, 2, 3, 100, 200, 300}),
         FakeEncode(TFakeRawIMU{1020000, 10, 20, -1000, 1, 2, 4, 100, 200, 300}),
         Events{"RawIMU", "Magnetometer", "Gyrometer", "Accelerometer"}, Events{"RawIMU", "Gyrometer"}},
        {"attitude, rates only", 30, FakeEncode(TFakeAttitude{1000, 0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f}),
         FakeEncode(TFakeAttitude{1100, 0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.04f}), Events{"Attitude", "AttitudeVelocity"},
         Events{"AttitudeVelocity"}},
        {"position, speeds only", 33, FakeEncode(TFakeGlobalPosition{1000, 451234567, 51234567, 152000, 2000, 100, -50, 10, 9000}),
         FakeEncode(TFakeGlobalPosition{1200, 451234567, 51234567, 152000, 2000, 101, -50, 10, 9100}),
         Events{"Altitude", "Position", "Home", "Velocity"}, Events{"Velocity"}},
        {"identical GPS", 24, FakeEncode(TFakeGPSRaw{5000000, 451234567, 51234567, 152000, 120, 180, 550, 9000, 3, 9}),
         FakeEncode(TFakeGPSRaw{5200000, 451234567, 51234567, 152000, 120, 180, 550, 9000, 3, 9}), Events{"Home", "GPS"}, Events{}},
        {"VFR HUD, ground speed only", 74, FakeEncode(TFakeVFRHud{12.5f, 11.0f, 30.0f, -0.5f, 270, 55}),
         FakeEncode(TFakeVFRHud{12.5f, 11.5f, 30.0f, -0.5f, 270, 55}), Events{"AirSpeed", "VerticalSpeed"}, Events{}},
        {"navigation output", 62, FakeEncode(TFakeNavControllerOutput{1.5f, -2.5f, 3.0f, 0.5f, 4.0f, 90, 95, 250}),
         FakeEncode(TFakeNavControllerOutput{1.5f, -2.5f, 3.0f, 0.5f, 4.0f, 90, 95, 250}), Events{"Navigation"}, Events{}},
    };
    // Each case gets a new protocol, so the first position or GPS message also sets Home, and
    // earlier cases cannot affect later ones.
    for (const auto& c : cases) {
        TStateProtocol p;
        p.Send(c.id, c.first);
        EXPECT_EQ(p.TakeEvents(), c.firstEvents) << c.what;
        p.Send(c.id, c.second);
        EXPECT_EQ(p.TakeEvents(), c.secondEvents) << c.what;
    }
}

TEST(MAVLinkVehicleState, AListenerOfOnePartOfAMessageReadsTheWholeMessage)
{
    TStateProtocol p;
    TMAVAttitude seenAttitude;
    TMAVPosition seenPosition;
    // Each listener copies a whole message's worth of state at the moment its event fires.
    p.OnAttitudeChanged = [&](TMAVLinkProtocol& P, TTimeStamp, std::uint32_t) { seenAttitude = P.Attitude(); };
    p.OnAltitudeChanged = [&](TMAVLinkProtocol& P, TTimeStamp, std::uint32_t) { seenPosition = P.Position(); };
    // The angles' event comes first, the position's altitude first: the rest of each message is in already.
    p.Send(30, FakeEncode(TFakeAttitude{1000, 0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f}));
    p.Send(33, FakeEncode(TFakeGlobalPosition{1000, 451234567, 51234567, 152000, 2000, 100, -50, 10, 9000}));
    // Yaw velocity is a rate raised after the angles' event, yet the attitude listener already
    // sees it. Latitude 451234567 reads as 45.1234567 degrees, speed 100 as 1.0, and heading 9000
    // as 90.
    EXPECT_FLOAT_EQ(seenAttitude.YawVelocity, 0.03f);
    EXPECT_DOUBLE_EQ(seenPosition.Latitude, 45.1234567);
    EXPECT_FLOAT_EQ(seenPosition.Velocity[0], 1.0f);
    EXPECT_FLOAT_EQ(seenPosition.Heading, 90.0f);
}

TEST(MAVLinkVehicleState, AReaderOnAnotherThreadNeverGetsHalfOfOneMessageAndHalfOfTheNext)
{
    TStateProtocol p;
    // Every message carries three equal angles and equal coordinates; a torn read would show two values.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    // Busy-polls both snapshots until done. Attitude compares roll, pitch, yaw and roll velocity,
    // which each message sets equal, and position compares latitude with longitude, which are also
    // sent equal.
    std::thread reader([&] {
        while (!done) {
            const TMAVAttitude a = p.Attitude();
            const TMAVPosition q = p.Position();
            if (a.Roll != a.Pitch || a.Pitch != a.Yaw || a.Yaw != a.RollVelocity || q.Latitude != q.Longitude)
                ++torn;
            ++reads;
        }
    });
    // At least 20000 rounds, and more until the reader has made 1000 reads, so a slow reader
    // thread is still overlapped by the writer.
    for (int i = 1; i <= 20000 || reads < 1000; ++i) {
        // i % 300 / 100 ranges over 0.00 to 2.99, so consecutive messages differ and a torn read
        // would show two different values.
        const float angle = static_cast<float>(i % 300) / 100.0f;
        p.Send(30, FakeEncode(TFakeAttitude{static_cast<std::uint32_t>(i), angle, angle, angle, angle, 0, 0}));
        // Latitude and longitude get the same raw value, (i % 1000) * 10000, so the two
        // coordinates are equal in every message.
        const auto degrees = static_cast<std::int32_t>(i % 1000) * 10000;
        p.Send(33, FakeEncode(TFakeGlobalPosition{static_cast<std::uint32_t>(i), degrees, degrees, 0, 0, 0, 0, 0, 0}));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(MAVLinkVehicleState, UnknownGPSValuesClearTheirFlagsAndKeepTheLastValue)
{
    TStateProtocol p;
    // Raw values: eph 120, epv 180, speed 550, course 9000, fix 3, 9 satellites. All five optional
    // fields are known, so all five flags are set, and HDOP reads 120 / 100 = 1.2.
    p.Send(24, FakeEncode(TFakeGPSRaw{1000000, 451234567, 51234567, 152000, 120, 180, 550, 9000, 3, 9}));
    EXPECT_EQ(p.GPSValidData(), (TMAVLinkGPSValidData{mavGPSHDOP, mavGPSVDOP, mavGPSGroundSpeed, mavGPSCourse, mavGPSSatellitesVisible}));
    EXPECT_FLOAT_EQ(p.HDOP(), 1.2f);

    // 0xFFFF eph, 0xFFFF course and 255 satellites mean unknown, so those flags clear while HDOP
    // stays 1.2 and course stays 9000 / 100 = 90. Only VDOP and ground speed remain valid.
    p.Send(24, FakeEncode(TFakeGPSRaw{1200000, 451234567, 51234567, 152000, 0xFFFF, 180, 550, 0xFFFF, 6, 255}));
    EXPECT_EQ(p.GPSValidData(), (TMAVLinkGPSValidData{mavGPSVDOP, mavGPSGroundSpeed}));
    EXPECT_FLOAT_EQ(p.HDOP(), 1.2f);
    EXPECT_FLOAT_EQ(p.GPSCourse(), 90.0f);
    // RTK fixed, as sent, and a 3D fix or better.
    EXPECT_EQ(p.GPSFixType(), MAV_GPS_RTK_FIXED);
    // Fix types 3 to 7 count as 3D; 0 to 2 do not.
    for (int fix : {3, 4, 5, 6, 7})
        EXPECT_TRUE(GPSFixHas3D(static_cast<TMAVLinkGPSFixType>(fix))) << fix;
    for (int fix : {0, 1, 2})
        EXPECT_FALSE(GPSFixHas3D(static_cast<TMAVLinkGPSFixType>(fix))) << fix;
}

TEST(MAVLinkVehicleState, TheFirstPositionSetsHomeOnceAndLaterOnesDoNotMoveIt)
{
    TStateProtocol p;
    // The first global position sets home: 451234567 gives latitude 45.1234567, 51234567 gives
    // longitude 5.1234567, and 152000 mm gives 152 m.
    p.Send(33, FakeEncode(TFakeGlobalPosition{1000, 451234567, 51234567, 152000, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(p.HomeLatitude(), 45.1234567);
    EXPECT_DOUBLE_EQ(p.HomeLongitude(), 5.1234567);
    EXPECT_DOUBLE_EQ(p.HomeAltitude(), 152.0);
    EXPECT_EQ(p.Home, (std::array<double, 3>{5.1234567, 45.1234567, 152.0}));
    p.TakeEvents();

    // A later position and a GPS fix both report other places, yet home keeps its first value and
    // raises no further Home event.
    p.Send(33, FakeEncode(TFakeGlobalPosition{2000, 451300000, 51300000, 170000, 18000, 0, 0, 0, 0}));
    p.Send(24, FakeEncode(TFakeGPSRaw{3000000, 451400000, 51400000, 171000, 120, 180, 550, 9000, 3, 9}));
    EXPECT_DOUBLE_EQ(p.HomeLatitude(), 45.1234567);
    EXPECT_DOUBLE_EQ(p.HomeAltitude(), 152.0);
    EXPECT_EQ(std::count(p.Events.begin(), p.Events.end(), "Home"), 0);
    // The altitude offset is the absolute altitude minus the relative one: 170000 mm - 18000 mm =
    // 170 - 18 = 152 m.
    EXPECT_FLOAT_EQ(p.AltitudeOffset(), 170.0f - 18.0f);
}

TEST(MAVLinkVehicleState, DeviceTimesKeepTheVehiclesSpacingOnTheGroundClockAndRestartAfterAReboot)
{
    TStateProtocol p;
    TLogCapture log;
    // The first attitude at 60000 ms device time maps to the current ground time, Ground.
    p.Send(30, FakeEncode(TFakeAttitude{60000, 0.1f, 0, 0, 0, 0, 0}));
    p.Now = Ground + 5'000'000;   // half a second later on the ground
    // The ground clock has moved 0.5 s, but the device's 60100 ms lies 100 ms after its first
    // time. The second time is therefore Ground + 1'000'000 (100 ms), keeping the vehicle's
    // spacing rather than the ground's.
    p.Send(30, FakeEncode(TFakeAttitude{60100, 0.2f, 0, 0, 0, 0, 0}));
    // A new kind follows the latest time already handed out.
    p.Send(27, FakeEncode(TFakeRawIMU{60'150'000, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    p.Send(27, FakeEncode(TFakeRawIMU{60'170'000, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The vehicle restarts: its clock goes back to 2 s.
    p.Now = Ground + 90'000'000;
    p.Send(30, FakeEncode(TFakeAttitude{2000, 0.3f, 0, 0, 0, 0, 0}));
    p.Send(30, FakeEncode(TFakeAttitude{2050, 0.4f, 0, 0, 0, 0, 0}));

    std::vector<std::pair<std::string, TTimeStamp>> seen;
    for (const auto& t : p.Times)
        seen.push_back({t.Name, t.Time});
    const std::vector<std::pair<std::string, TTimeStamp>> expected = {
        {"Attitude", Ground},
        {"Attitude", Ground + 1'000'000},   // 100 ms of device time
        {"RawIMU", Ground + 1'000'000},
        {"Accelerometer", Ground + 1'000'000},
        {"RawIMU", Ground + 1'200'000},
        {"Attitude", Ground + 90'000'000},
        {"Attitude", Ground + 90'500'000},
    };
    EXPECT_EQ(seen, expected);
    // The second attitude's duration is the 100 ms since the previous attitude.
    EXPECT_EQ(p.Times[1].Duration, 1'000'000u);
    EXPECT_EQ(p.Times[4].Duration, 200'000u);   // RAW_IMU: since the previous message
    EXPECT_NE(log.Text().find("Late TimeStamp (-58100 mSec). Device seems to have been rebooted"), std::string::npos);
}

// GPS_RAW_INT's time may be 0 (no fix yet), boot time, or UNIX time (bridges, companion computers): every
// sensor's time stays on the ground clock, and none of it counts as a reboot.
TEST(MAVLinkVehicleState, GPSTimeFromNothingToBootToUnixTimeStaysOnTheGroundClock)
{
    TStateProtocol p;
    TLogCapture log;
    // A UNIX-epoch time in microseconds, far above any boot time the other steps use.
    const std::uint64_t unixNow = 1'765'000'000'000'000;   // µs, December 2025
    struct Step {
        std::uint64_t gpsUSec;
        std::uint32_t attitudeMs;
    } steps[] = {{0, 60'000}, {0, 60'200}, {60'300'000, 60'400}, {60'500'000, 60'600}, {unixNow, 60'800}, {unixNow + 200'000, 61'000},
                 {60'900'000, 61'200}};
    std::int32_t lat = 451234560;
    for (const auto& s : steps) {
        // The ground clock moves 200 ms a step, the same as the attitude's device time, so both
        // sensors should stay near Now.
        p.Now += 2'000'000;   // 200 ms a step on the ground
        const size_t seen = p.Times.size();
        // The roll is derived from the time, so each attitude differs from the previous one and
        // raises its event.
        p.Send(30, FakeEncode(TFakeAttitude{s.attitudeMs, 0.1f * static_cast<float>(s.attitudeMs), 0, 0, 0, 0, 0}));
        // The latitude is raised by one each step so the GPS message differs even when its time
        // does not, and raises a GPS event.
        p.Send(24, FakeEncode(TFakeGPSRaw{s.gpsUSec, ++lat, 51234567, 152000, 120, 180, 550, 9000, 3, 9}));
        ASSERT_EQ(p.Times.size(), seen + 2);
        for (size_t i = seen; i < p.Times.size(); ++i) {
            // off is in ground ticks: the bound of 10'000'000 is one second, and off / 10'000
            // turns it into milliseconds for the message.
            const auto off = static_cast<std::int64_t>(p.Times[i].Time - p.Now);
            EXPECT_LT(std::abs(off), 10'000'000) << p.Times[i].Name << " is " << off / 10'000 << " ms off the ground clock at GPS time "
                                                 << s.gpsUSec;
        }
    }
    EXPECT_EQ(log.Text().find("rebooted"), std::string::npos);
}

// A gimbal (154), a camera (100) or a companion computer (191) of the same vehicle sends its own attitude
// and position: the vehicle's are the autopilot's.
TEST(MAVLinkVehicleState, OnlyTheAutopilotsComponentTellsTheVehiclesState)
{
    TStateProtocol p;
    TLogCapture log;
    // The default heartbeat comes from component 1, the autopilot. The gimbal's heartbeat that
    // follows must not take that role.
    p.Heartbeat();
    p.Heartbeat(0x00, 0, 4, 26, 154);   // the gimbal's own heartbeat names no vehicle
    p.Send(30, FakeEncode(TFakeAttitude{1000, 0.3f, 0, 0, 0, 0, 0}));
    for (std::uint8_t component : {154, 100, 191}) {
        // Attitude and position from the other components carry a later device time, 1100. They
        // change neither the vehicle's state nor its clock: the autopilot's next time, 1200,
        // raises no reboot.
        p.Send(30, FakeEncode(TFakeAttitude{1100, -1.2f, 0.5f, 0, 0, 0, 0}), component);
        p.Send(33, FakeEncode(TFakeGlobalPosition{1100, 1, 2, 3, 4, 0, 0, 0, 0}), component);
        EXPECT_FLOAT_EQ(p.Roll(), 0.3f) << int{component};
        EXPECT_EQ(p.Latitude(), 0.0) << int{component};
    }
    p.Send(30, FakeEncode(TFakeAttitude{1200, 0.4f, 0, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(p.Roll(), 0.4f);
    EXPECT_EQ(p.AutopilotComponentID(), 1);
    EXPECT_EQ(log.Text().find("rebooted"), std::string::npos);
}

// Some autopilots speak as component 0: still the autopilot, and its frames still the vehicle's.
TEST(MAVLinkVehicleState, AnAutopilotOfComponentZeroIsTheVehicle)
{
    TStateProtocol p;
    // Component 0 sends an autopilot heartbeat with custom mode 5. It becomes the autopilot, so
    // its later frames set the vehicle's state.
    p.Heartbeat(0x51, 5, 4, 2, 0);
    EXPECT_TRUE(p.AutopilotKnown());
    EXPECT_EQ(p.AutopilotComponentID(), 0);
    EXPECT_EQ(p.AutopilotMode(), 5u);
    p.Send(30, FakeEncode(TFakeAttitude{1000, 0.3f, 0, 0, 0, 0, 0}), 0);
    EXPECT_FLOAT_EQ(p.Roll(), 0.3f);
}

TEST(MAVLinkVehicleState, StatusTextsAreLoggedBySeverityAsVehiclesNumberThem)
{
    struct Case {
        std::uint8_t severity;
        const char* label;
        const char* line;
    } cases[] = {
        {0, "Audit Failure", "CRITICAL: Crash: disarming"},   {1, "Audit Failure", "CRITICAL: Crash: disarming"},
        {2, "Audit Failure", "CRITICAL: Crash: disarming"},   {3, "Audit Failure", "HIGH: Crash: disarming"},
        {4, "WARNING", "\tMEDIUM: Crash: disarming"},        {5, "INFO", "\tLOW: Crash: disarming"},
        {6, "INFO", "\tCrash: disarming"},                   {7, "INFO", "\tCrash: disarming"},
        {9, "WARNING", "\tCrash: disarming"},
    };
    for (const auto& c : cases) {
        TStateProtocol p;
        TLogCapture log;
        // STATUSTEXT payload: one severity byte, then the text padded to 50 characters.
        p.Send(253, TFakeWriter().U8(c.severity).Chars("Crash: disarming", 50).Take());
        const std::string text = log.Text();
        const auto at = text.find("Crash: disarming");
        ASSERT_NE(at, std::string::npos) << int(c.severity);
        // Cuts out the log line holding the text: from just after the newline before it, or from 0
        // when rfind finds none (npos + 1 wraps to 0), up to the next newline.
        const std::string line = text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at));
        EXPECT_NE(line.find(c.label), std::string::npos) << int(c.severity) << ": " << line;
        EXPECT_NE(line.find(c.line), std::string::npos) << int(c.severity) << ": " << line;
        ASSERT_EQ(p.Notifications.size(), 1u);
        // The notification hands on the raw severity and the text without its padding.
        EXPECT_EQ(p.Notifications[0], (std::pair<TMAVSeverity, std::string>{static_cast<TMAVSeverity>(c.severity), "Crash: disarming"}));
    }
    // A text that fills all 50 characters has no terminator.
    TStateProtocol p;
    const std::string full(50, 'x');
    // Exactly 50 characters with no terminator must still give the full string back.
    p.Send(253, TFakeWriter().U8(6).Chars(full, 50).Take());
    EXPECT_EQ(p.Notifications.at(0).second, full);
}

TEST(MAVLinkVehicleState, ParametersBecomeAttributesWithTypeCountAndIndexInTheirIdentifier)
{
    TStateProtocol p;
    TLogCapture log;
    // PARAM_VALUE payload: the value as a float, the count, the index, a 16-character name, and
    // the type byte.
    const auto param = [](const char* Name, float Value, std::uint16_t Count, std::uint16_t Index, std::uint8_t Type) {
        return TFakeWriter().F32(Value).U16(Count).U16(Index).Chars(Name, 16).U8(Type).Take();
    };
    p.Send(22, param("RC1_MIN", 1100, 3, 0, 4));
    // Type 9 gives a variant attribute holding 12.5 as a double. The name fills all 16 bytes, so
    // its end comes from the field length.
    p.Send(22, param("WPNAV_SPEED_MAX1", 12.5f, 3, 2, 9));   // 16 characters, no terminator
    EXPECT_EQ(p.TakeEvents(), (Events{"Attribute RC1_MIN", "Attribute WPNAV_SPEED_MAX1"}));

    TCustomAttribute* rc = p.Attributes().GetAttribute("RC1_MIN", smNone);
    ASSERT_NE(rc, nullptr);
    // Type 4 gives an integer attribute, and the float 1100 is stored as an int32.
    EXPECT_NE(dynamic_cast<TIntegerAttribute*>(rc), nullptr);
    EXPECT_EQ(rc->GetValue(0), TVariant(std::int32_t{1100}));
    // The 16-byte ID holds the type (4), the count (3) and the index (0) in three little-endian
    // 4-byte slots, with the rest zero. The speed parameter gives 9, 3, 2.
    const std::array<std::uint8_t, 16> id = {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rc->GetID().ToBytes(), id);

    TCustomAttribute* speed = p.Attributes().GetAttribute("WPNAV_SPEED_MAX1", smNone);
    ASSERT_NE(speed, nullptr);
    EXPECT_NE(dynamic_cast<TVariantAttribute*>(speed), nullptr);
    EXPECT_EQ(speed->GetValue(0), TVariant(12.5));
    EXPECT_EQ(speed->GetID().ToBytes(), (std::array<std::uint8_t, 16>{9, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    // The same value again is no change; a new one is, and neither is echoed to the vehicle.
    p.Send(22, param("RC1_MIN", 1100, 3, 0, 4));
    EXPECT_EQ(p.TakeEvents(), Events{});
    p.Send(22, param("RC1_MIN", 1050, 3, 0, 4));
    EXPECT_EQ(p.TakeEvents(), Events{"Attribute RC1_MIN"});
    EXPECT_EQ(rc->GetValue(0), TVariant(std::int32_t{1050}));
    // A value taken from the vehicle is applied without a write back, so no failed-set line
    // appears.
    EXPECT_EQ(log.Text().find("Failed to set Attribute"), std::string::npos);
    // An unknown name is refused, and setting the value the attribute already has returns S_FALSE.
    EXPECT_EQ(p.SetParam("NO_SUCH_PARAM", TVariant(1.0)), E_INVALIDARG);
    EXPECT_EQ(p.SetParam("RC1_MIN", TVariant(std::int32_t{1050})), S_FALSE);
}

TEST(MAVLinkVehicleState, MissionItemsAreStoredBySequenceAndGapsAreAskedForAgain)
{
    TStateProtocol p;
    TLogCapture log;
    // MISSION_ITEM payload: params 1 to 4, x 45.5, y 5.5, z 30, then sequence, command, target
    // system, target component 0, frame 3, current 0 and autocontinue 1.
    const auto item = [](std::uint16_t Seq, std::uint16_t Command, std::uint8_t Target = 255) {
        TFakeWriter w;
        w.F32(0).F32(0).F32(0).F32(0).F32(45.5f).F32(5.5f).F32(30);
        return w.U16(Seq).U16(Command).U8(Target).U8(0).U8(3).U8(0).U8(1).Take();
    };
    // MISSION_COUNT of 4, addressed to system 255, starts a download of sequences 0 to 3.
    p.Send(44, TFakeWriter().U16(4).U8(255).U8(0).Take());   // a download of 4 items
    p.Send(39, item(0, 22));
    p.Send(39, item(3, 16));
    // Target 254 belongs to another ground station, and sequence 4 lies beyond the count. Both are
    // dropped without events.
    p.Send(39, item(2, 16, 254));   // for another ground station
    p.Send(39, item(4, 16));        // beyond the count
    EXPECT_EQ(p.TakeEvents(), (Events{"Item 0", "Item 3"}));
    EXPECT_EQ(p.MissionItems().Count(), 4);
    EXPECT_FALSE(p.MissionItems().ItemAt(1));
    EXPECT_FALSE(p.MissionItems().ItemAt(2));
    const std::string text = log.Text();
    // After item 3 arrives, the gaps at 2 and 1 are asked for again, highest first. Item 0
    // arrived, so it is never asked for.
    const auto two = text.find("Mission item #2 not received. Retrying");
    const auto one = text.find("Mission item #1 not received. Retrying");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(one, std::string::npos);
    EXPECT_LT(two, one);
    EXPECT_EQ(text.find("Mission item #0 not received"), std::string::npos);

    const auto stored = p.MissionItems().ItemAt(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Command, 16);
    EXPECT_FLOAT_EQ(stored->X, 45.5f);
    // Frame byte 3 is stored as MAV_FRAME_GLOBAL_RELATIVE_ALT.
    EXPECT_EQ(stored->Frame, MAV_FRAME_GLOBAL_RELATIVE_ALT);

    // The download ends when the items asked for again have come, whatever their order.
    p.Send(39, item(2, 16));
    EXPECT_EQ(p.TakeEvents(), Events{"Item 2"});
    p.Send(39, item(1, 16));
    // The download completes once the last missing item arrives, so MissionLoaded follows Item 1
    // in the same message.
    EXPECT_EQ(p.TakeEvents(), (Events{"Item 1", "MissionLoaded"}));

    // The active item and reached waypoints: only a navigation waypoint counts as reached.
    p.Send(42, TFakeWriter().U16(3).Take());
    p.Send(42, TFakeWriter().U16(3).Take());
    p.Send(46, TFakeWriter().U16(0).Take());
    p.Send(46, TFakeWriter().U16(3).Take());
    EXPECT_EQ(p.TakeEvents(), (Events{"Activated 3", "Reached 3"}));
    EXPECT_EQ(p.ActiveMissionItem(), 3);
    EXPECT_EQ(p.LastWaypointReached(), 3);

    // An empty mission ends its download at once.
    p.Send(44, TFakeWriter().U16(0).U8(255).U8(0).Take());
    EXPECT_EQ(p.TakeEvents(), Events{"MissionLoaded"});
    EXPECT_EQ(p.MissionItems().Count(), 0);
}

TEST(MAVLinkVehicleState, UpdateRatesAreCutTo50AndAnnouncedOncePerChange)
{
    TStateProtocol p;
    // -1 means no rate has been set yet.
    EXPECT_EQ(p.AttitudeUpdateRate(), -1);
    // A request of 80 is capped to 50 and stored on stream 10. Asking for 50 again changes nothing
    // and returns S_FALSE.
    EXPECT_EQ(p.SetAttitudeUpdateRate(80), S_OK);
    EXPECT_EQ(p.AttitudeUpdateRate(), 50);
    EXPECT_EQ(p.GetUpdateRate(10), 50);
    EXPECT_EQ(p.SetUpdateRate(10, 50), S_FALSE);
    // The position rate is on stream 6; 0 is accepted and announced. Stream 13 is refused.
    EXPECT_EQ(p.SetPositionUpdateRate(0), S_OK);
    EXPECT_EQ(p.SetUpdateRate(13, 5), E_INVALIDARG);
    // Only the two accepted changes are announced, each once.
    EXPECT_EQ(p.TakeEvents(), (Events{"Rate 10", "Rate 6"}));
}

TEST(MAVLinkVehicleState, WrongLengthsAreRefusedAndUnknownIdsLoggedOncePerConnection)
{
    TStateProtocol p;
    TLogCapture log;
    // ATTITUDE needs 28 bytes, so 27 is refused before decoding, leaves no sensor time, and is
    // logged with its id and length.
    p.Send(30, std::vector<std::uint8_t>(27, 0));   // ATTITUDE one byte short
    p.Send(26, std::vector<std::uint8_t>(22, 0));   // SCALED_IMU: not handled
    p.Send(26, std::vector<std::uint8_t>(22, 0));
    p.Send(163, std::vector<std::uint8_t>(28, 0));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Invalid message #30 (27 byte)"), std::string::npos);
    EXPECT_EQ(p.Times.size(), 0u);
    const auto first = text.find("Unknown Message ID #26");
    ASSERT_NE(first, std::string::npos);
    // The second SCALED_IMU frame is not logged again.
    EXPECT_EQ(text.find("Unknown Message ID #26", first + 1), std::string::npos);
    // Id 163 is logged under a separate message for custom ids.
    EXPECT_NE(text.find("Unknown custom Message ID #163"), std::string::npos);
}

TEST(MAVLinkVehicleState, TheGroundStationHeartbeatSaysGroundStationWithoutAutopilot)
{
    TMAVHeartBeatMsg beat;
    beat._Type = MAV_TYPE_GCS;
    beat.Autopilot = MAV_AUTOPILOT_INVALID;
    beat.SystemStatus = MAV_STATE_ACTIVE;
    beat.MAVLinkVersion = 3;
    // Encoded bytes: custom mode 0 in four bytes, type 6, autopilot 8, base mode 0, status 4,
    // version 3.
    EXPECT_EQ(beat.Encode(), (std::vector<std::uint8_t>{0, 0, 0, 0, 6, 8, 0, 4, 3}));
    // Decoding keeps bytes beyond the tables.
    const auto decoded = TMAVHeartBeatMsg::Decode(std::vector<std::uint8_t>{1, 2, 0, 0, 35, 19, 0xFF, 9, 3});
    EXPECT_EQ(decoded.CustomMode, 0x0201u);
    EXPECT_EQ(static_cast<int>(decoded._Type), 35);
    EXPECT_EQ(static_cast<int>(decoded.Autopilot), 19);
    EXPECT_EQ(decoded.BaseMode.Bits(), 0xFF);
    EXPECT_EQ(static_cast<int>(decoded.SystemStatus), 9);
}

namespace {

// Records each forwarded event with its name into a vector owned by the test, which has to outlive
// the subscriber.
class TSubscriber : public IMAVLinkEvent {
public:
    TSubscriber(std::string Name, std::vector<std::string>& Seen) : FName(std::move(Name)), FSeen(Seen) {}
    void ConnectionInitialized(TCustomProtocol&) override { FSeen.push_back(FName + " initialised"); }
    void SensorOperationalChanged(TMAVLinkProtocol&, TMAVLinkSensor Sensor) override
    {
        FSeen.push_back(FName + " operational " + std::to_string(Sensor));
    }
    void HomeLocationChanged(TMAVLinkProtocol&, double, double Latitude, double) override
    {
        // Latitude is cut to an int, so 45.1234567 shows as "home 45".
        FSeen.push_back(FName + " home " + std::to_string(static_cast<int>(Latitude)));
    }
    void UpdateRateChanged(TMAVLinkProtocol&, TMAVDataStream DataStream) override
    {
        FSeen.push_back(FName + " rate " + std::to_string(DataStream));
    }

private:
    std::string FName;
    std::vector<std::string>& FSeen;
};

} // namespace

TEST(MAVLinkEventProxy, ForwardsItsEventsToEverySubscriberInOrderAndGivesTheSlotsBack)
{
    TStateProtocol p;
    std::vector<std::string> seen;
    {
        // The proxy takes the protocol's callback slots while it lives; the subscribers then
        // receive events in the order they subscribed.
        TMAVLinkEventProxy proxy(&p);
        proxy.Subscribe(std::make_shared<TSubscriber>("a", seen));
        proxy.Subscribe(std::make_shared<TSubscriber>("b", seen));
        // The first heartbeat from the autopilot raises the connection's initialised event.
        p.Heartbeat();
        TFakeSysStatus s;
        // Only the GPS bit (5) is healthy, so the status message raises a single operational
        // event.
        s.SensorsHealth = 1u << sGPS;
        p.Send(1, FakeEncode(s));
        p.Send(33, FakeEncode(TFakeGlobalPosition{1000, 451234567, 51234567, 152000, 0, 0, 0, 0, 0}));
        // The attitude rate is on stream 10, so each subscriber records "rate 10".
        p.SetAttitudeUpdateRate(4);
        EXPECT_EQ(seen, (std::vector<std::string>{"a initialised", "b initialised", "a operational 5", "b operational 5", "a home 45",
                                                  "b home 45", "a rate 10", "b rate 10"}));
    }
    // Once the proxy is gone, the slots it used are left empty, not set back to the test
    // protocol's own callbacks.
    EXPECT_FALSE(p.OnSensorOperationalChanged);
    EXPECT_FALSE(p.OnUpdateRateChanged);
    EXPECT_FALSE(p.OnConnectionInitialized);
    EXPECT_FALSE(p.OnAttitudeChanged);
}
