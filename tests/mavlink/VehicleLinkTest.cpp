// The protocol on a serial port, with the fake vehicle at the far end of a pseudo-terminal: the set-up as
// the vehicle sees it, telemetry into the vehicle state, missions, reboots and a silent vehicle.

#include "Velt.MAVLink.h"

#include "Communication.Port.h"
#include "Diagnostics.Log.h"
#include "FakeVehicle.h"
#include "TempFolder.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs the protocol against TFakeVehicle over a pseudo-terminal. The vehicle holds the master
// side, and the protocol opens the slave path as its serial port.
class VehicleLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(::grantpt(Master), 0);
        ASSERT_EQ(::unlockpt(Master), 0);
        // ptsname returns a pointer into a shared static buffer, so its text is copied into Slave
        // at once.
        Slave = ::ptsname(Master);
    }
    void TearDown() override
    {
        // The protocol goes first, so the vehicle is still attached to the master while the
        // protocol shuts down its port.
        Protocol.reset();
        Vehicle.reset();
        if (Master >= 0)
            ::close(Master);
        TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    }

    // Connects a protocol configured by Configure to a vehicle made with Options, and waits for the set-up.
    void Connect(TFakeVehicleOptions Options, const std::function<void(TMAVLinkProtocol&)>& Configure = {})
    {
        // Options is a copy, so these defaults never change the caller's. Every vehicle sends a
        // heartbeat each 100 ms, which keeps the waits short.
        Options.HeartbeatPeriodMs = 100;
        if (Options.Params.empty())
            Options.Params = {{"SYSID_THISMAV", 1, 2}};   // the set-up waits for the parameter list
        Vehicle = std::make_unique<TFakeVehicle>(Master, Options);
        // Reads through a serial-port client thread, on the slave path set next.
        Protocol = std::make_unique<TMAVLinkProtocol>(TCustomThread::Create<TCommunicationPortClientThread>(false));
        Protocol->SetPort(Slave);
        Protocol->PollingInterval = 300;
        Protocol->OnAttributesLoaded = [this](TMAVLinkProtocol&) { ++AttributesLoaded; };
        // Configure runs before SetupClient, so handlers and stream rates are in place before the
        // first frame is read.
        if (Configure)
            Configure(*Protocol);
        ASSERT_EQ(Protocol->SetupClient(), S_OK);
        ASSERT_EQ(Protocol->OpenConnection(false), S_OK);
        // Connect returns only once set-up has finished and the status is dsOk.
        ASSERT_TRUE(Eventually([this] { return Protocol->DeviceConfigured() && Protocol->DeviceStatus() == dsOk; }));
    }

    TempFolder Folder;
    int Master = -1;
    std::string Slave;
    std::unique_ptr<TFakeVehicle> Vehicle;
    std::unique_ptr<TMAVLinkProtocol> Protocol;
    // Counts OnAttributesLoaded calls. The test reads it while the protocol may still be running.
    std::atomic<int> AttributesLoaded{0};
};

// Keeps the ids of the wanted kinds in arrival order, duplicates included, so a test can check
// both order and count.
std::vector<std::uint8_t> Ids(const std::vector<TFakeFrame>& Frames, std::initializer_list<std::uint8_t> Wanted)
{
    std::vector<std::uint8_t> ids;
    for (const auto& f : Frames)
        if (std::find(Wanted.begin(), Wanted.end(), f.MsgID) != Wanted.end())
            ids.push_back(f.MsgID);
    return ids;
}

} // namespace

TEST_F(VehicleLink, SetUpAsksForTheStreamsLoadsParametersAndPolls)
{
    TFakeVehicleOptions options;
    options.Params = {{"RC1_MIN", 1100, 4}, {"WPNAV_SPEED", 500, 9}, {"SYSID_THISMAV", 1, 2}};
    options.Telemetry.Attitude.Roll = 0.25f;
    options.Telemetry.GlobalPosition.Lat = 451234567;
    Connect(options, [](TMAVLinkProtocol& p) {
        // Attitude at 10 and position at 0 produce the two stream requests checked below: stream
        // 10 started at rate 10, and stream 6 stopped.
        p.SetAttitudeUpdateRate(10);
        p.SetPositionUpdateRate(0);
    });
    ASSERT_TRUE(Vehicle->WaitForCount(0, 2, 3000ms));   // two ground-station heartbeats

    // The chosen streams (never all of them stopped: a vehicle that does not answer the parameter list
    // must go on streaming), the parameters, then heartbeats.
    const auto frames = Vehicle->Received();
    const auto ids = Ids(frames, {0, 21, 66});
    ASSERT_GE(ids.size(), 5u);
    // Two stream requests (66), the parameter list request (21), then a heartbeat (0), in that
    // order.
    EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.begin() + 4), (std::vector<std::uint8_t>{66, 66, 21, 0}));
    const auto requests = Vehicle->StreamRequests();
    ASSERT_EQ(requests.size(), 2u);
    const auto stream = [](const TFakeStreamRequest& r) { return std::tuple{r.StreamID, r.Rate, r.StartStop, r.TargetSystem, r.TargetComponent}; };
    // Tuple order: stream id, rate, start/stop, target system, target component.
    EXPECT_EQ(stream(requests[0]), std::make_tuple(std::uint8_t{6}, std::uint16_t{0}, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{1}));
    EXPECT_EQ(stream(requests[1]), std::make_tuple(std::uint8_t{10}, std::uint16_t{10}, std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{1}));
    // Every frame comes from the station itself: its system id and a ground station's component.
    for (const auto& f : frames) {
        EXPECT_EQ(f.SysID, 255) << int{f.MsgID};
        EXPECT_EQ(f.CompID, 190) << int{f.MsgID};
    }

    // Two heartbeats have already arrived, so a short wait is enough to read one back.
    const auto beat = Vehicle->WaitFor(0, 10ms);
    ASSERT_TRUE(beat);
    // Per the MAVLink heartbeat layout: four bytes of custom mode, then type, autopilot, base
    // mode, status and version.
    EXPECT_EQ(*beat, (std::vector<std::uint8_t>{0, 0, 0, 0, 6, 8, 0, 4, 3}));

    // The parameters, each with its type, count and index.
    EXPECT_EQ(AttributesLoaded, 1);
    ASSERT_EQ(Protocol->Attributes().Count(), 3);
    TCustomAttribute* sysid = Protocol->Attributes().GetAttribute("SYSID_THISMAV", smNone);
    ASSERT_NE(sysid, nullptr);
    EXPECT_EQ(sysid->GetValue(0), TVariant(std::int32_t{1}));
    // Type, count and index are stored as little-endian 32-bit words. SYSID_THISMAV has type 2, is
    // one of 3 parameters, and sits at index 2 as the third in the list.
    EXPECT_EQ(sysid->GetID().ToBytes(), (std::array<std::uint8_t, 16>{2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    // Type 9 comes back as a double, while the type 2 parameter above came back as a 32-bit
    // integer.
    EXPECT_EQ(Protocol->Attributes().GetAttribute("WPNAV_SPEED", smNone)->GetValue(0), TVariant(500.0));

    // The vehicle streams what was asked for, and only that.
    EXPECT_TRUE(Eventually([this] { return Protocol->Roll() == 0.25f; }));
    EXPECT_EQ(Vehicle->StreamRate(10), 10);
    EXPECT_EQ(Vehicle->StreamRate(6), 0);
    // Still 0 although the fake vehicle's latitude was set, because the position stream was
    // stopped.
    EXPECT_EQ(Protocol->Latitude(), 0.0f);

    // A live link measures itself as whole.
    EXPECT_TRUE(Eventually([this] { return Protocol->LocalRSSI() == 100.0f; }));

    // Writing 80 asks for 50 Hz.
    Vehicle->ClearReceived();
    EXPECT_EQ(Protocol->SetAttitudeUpdateRate(80), S_OK);
    // ClearReceived emptied the record first, so this waits for the request sent after the write,
    // which carries 50.
    ASSERT_TRUE(Vehicle->WaitFor(66, 2000ms));
    EXPECT_EQ(stream(Vehicle->StreamRequests().back()),
              std::make_tuple(std::uint8_t{10}, std::uint16_t{50}, std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{1}));
}

TEST_F(VehicleLink, WritingAParameterAttributeSendsItAndTheVehicleEchoes)
{
    TFakeVehicleOptions options;
    options.Params = {{"RC1_MIN", 1100, 4}};
    Connect(options);
    TCustomAttribute* rc = Protocol->Attributes().GetAttribute("RC1_MIN", smNone);
    ASSERT_NE(rc, nullptr);
    rc->SetValue(0, TVariant(std::int32_t{1000}));   // waits for the echo
    // The vehicle keeps values as floats, so the int32 1000 reads back as 1000.0f.
    ASSERT_EQ(Vehicle->Params().at(0).Value, 1000.0f);
    // S_FALSE when the value is already the vehicle's; S_OK when a new value was sent and applied.
    EXPECT_EQ(Protocol->SetParam("RC1_MIN", TVariant(std::int32_t{1000})), S_FALSE);
    EXPECT_EQ(Protocol->SetParam("RC1_MIN", TVariant(std::int32_t{1200})), S_OK);
    EXPECT_EQ(Vehicle->Params().at(0).Value, 1200.0f);
    EXPECT_EQ(rc->GetValue(0), TVariant(std::int32_t{1200}));
}

TEST_F(VehicleLink, TelemetryReachesTheVehicleStateWithExactValues)
{
    std::atomic<int> navigation{0};
    std::string notification;   // written before the navigation count, which is atomic
    Connect({}, [&](TMAVLinkProtocol& p) {
        // The status text is sent before the navigation output, so once the atomic count reaches
        // 1, the string written before it is visible to the test thread.
        p.OnNotification = [&](TMAVLinkProtocol&, TMAVSeverity, const std::string& Text) { notification = Text; };
        p.OnNavigationSolutionChanged = [&](TMAVLinkProtocol&) { ++navigation; };
    });

    Vehicle->SendSysStatus({0x2F, 0x2F, 0x0F, 456, 12600, -150, 7, 9, {}, 87});
    Vehicle->SendRawIMU({1000000, 100, -200, -1000, 10, -20, 30, 150, -250, 350});
    Vehicle->SendScaledPressure({1000, 1013.25f, 0.75f, 2150});
    Vehicle->SendAttitude({1000, 0.1f, -0.2f, 1.5f, 0.01f, -0.02f, 0.03f});
    Vehicle->SendGlobalPosition({1000, 451234567, 51234567, 152000, 2000, 100, -50, 10, 27050});
    Vehicle->SendGPSRaw({1000000, 451234000, 51234000, 151000, 120, 180, 550, 9000, 5, 14});
    // GPS_STATUS payload: the satellite count at byte 0, then five arrays of 20 bytes, so the PRNs
    // start at byte 1 and the SNRs at byte 81.
    std::vector<std::uint8_t> status(101, 0);
    status[0] = 3;
    status[1] = 17;    // first PRN
    status[81] = 42;   // first SNR
    Vehicle->SendRaw(25, status);
    Vehicle->SendRCChannelsRaw({1000, {1500, 1500, 1000, 1500, 0, 0, 0, 0}, 0, 255});
    Vehicle->SendVFRHud({12.5f, 11.25f, 999.0f, -0.5f, 271, 55});
    Vehicle->SendStatusText(4, "PreArm: check");
    Vehicle->SendNavControllerOutput({1.5f, -2.5f, 3.0f, 0.5f, 4.0f, 90, 95, 250});
    ASSERT_TRUE(Eventually([&] { return navigation == 1; }));

    const TMAVLinkProtocol& p = *Protocol;
    EXPECT_EQ(p.DroneType(), MAV_TYPE_QUADROTOR);
    EXPECT_EQ(p.OperatingModes().Bits(), 0x51);
    EXPECT_EQ(p.SystemStatus(), MAV_STATE_STANDBY);
    EXPECT_EQ(p.AvailableSensors().Bits(), 0x2Fu);
    EXPECT_EQ(p.OperationalSensors().Bits(), 0x0Fu);
    EXPECT_EQ(p.CPULoad(), 456);
    EXPECT_EQ(p.VoltageBattery(), 12600);
    EXPECT_EQ(p.CurrentBattery(), -150);
    EXPECT_EQ(p.BatteryRemaining(), 87);
    EXPECT_EQ(p.CommunicationDropRate(), 7);
    EXPECT_EQ(p.CommunicationErrors(), 9);

    // Raw IMU values are scaled: accelerometer 100 becomes 0.981, gyro 10 becomes 0.010, and
    // magnetometer 150 becomes 0.150.
    EXPECT_FLOAT_EQ(p.AccelerometerX(), 100 * 0.00981f);
    EXPECT_FLOAT_EQ(p.AccelerometerY(), -200 * 0.00981f);
    EXPECT_FLOAT_EQ(p.AccelerometerZ(), -1000 * 0.00981f);
    EXPECT_FLOAT_EQ(p.GyrometerX(), 0.010f);
    EXPECT_FLOAT_EQ(p.GyrometerY(), -0.020f);
    EXPECT_FLOAT_EQ(p.GyrometerZ(), 0.030f);
    EXPECT_FLOAT_EQ(p.MagneticFieldsX(), 0.150f);
    EXPECT_FLOAT_EQ(p.MagneticFieldsY(), -0.250f);
    EXPECT_FLOAT_EQ(p.MagneticFieldsZ(), 0.350f);

    // 1013.25 becomes 101325, 0.75 becomes 75, and 2150 becomes 21.5.
    EXPECT_FLOAT_EQ(p.Pressure(), 101325.0f);
    EXPECT_FLOAT_EQ(p.DifferentialPressure(), 75.0f);
    EXPECT_FLOAT_EQ(p.Temperature(), 21.5f);

    EXPECT_FLOAT_EQ(p.Roll(), 0.1f);
    EXPECT_FLOAT_EQ(p.Pitch(), -0.2f);
    EXPECT_FLOAT_EQ(p.Yaw(), 1.5f);
    EXPECT_FLOAT_EQ(p.RollVelocity(), 0.01f);
    EXPECT_FLOAT_EQ(p.PitchVelocity(), -0.02f);
    EXPECT_FLOAT_EQ(p.YawVelocity(), 0.03f);

    // Latitude is a 1e-7 degree integer, so 451234567 gives 45.1234567. Altitude 152000 in
    // millimetres gives 152.0, velocity 100 in centimetres per second gives 1.0, and 27050 gives a
    // heading of 270.5.
    EXPECT_FLOAT_EQ(p.Latitude(), 45.1234567f);
    EXPECT_FLOAT_EQ(p.Longitude(), 5.1234567f);
    EXPECT_FLOAT_EQ(p.AbsoluteAltitude(), 152.0f);
    EXPECT_FLOAT_EQ(p.RelativeAltitude(), 2.0f);
    EXPECT_FLOAT_EQ(p.VelocityX(), 1.0f);
    EXPECT_FLOAT_EQ(p.VelocityY(), -0.5f);
    EXPECT_FLOAT_EQ(p.VelocityZ(), 0.1f);
    EXPECT_FLOAT_EQ(p.Heading(), 270.5f);
    // The home position is taken from the same global position frame.
    EXPECT_DOUBLE_EQ(p.HomeLatitude(), 45.1234567);
    EXPECT_DOUBLE_EQ(p.HomeLongitude(), 5.1234567);
    EXPECT_DOUBLE_EQ(p.HomeAltitude(), 152.0);

    EXPECT_FLOAT_EQ(p.GPSLatitude(), 45.1234f);
    EXPECT_FLOAT_EQ(p.GPSLongitude(), 5.1234f);
    EXPECT_FLOAT_EQ(p.GPSAltitude(), 151.0f);
    // Centi-units again: 120 and 180 give dilutions of 1.2 and 1.8, 550 gives a speed of 5.5, and
    // 9000 gives a course of 90.
    EXPECT_FLOAT_EQ(p.HDOP(), 1.2f);
    EXPECT_FLOAT_EQ(p.VDOP(), 1.8f);
    EXPECT_FLOAT_EQ(p.GPSGroundSpeed(), 5.5f);
    EXPECT_FLOAT_EQ(p.GPSCourse(), 90.0f);
    EXPECT_EQ(p.GPSFixType(), MAV_GPS_RTK_FLOAT);
    EXPECT_EQ(p.GPSSatellitesVisible(), 14);
    EXPECT_EQ(p.GPSValidData().Bits(), 0x1F);
    const TMAVGPSStatusMsg gps = p.GPSStatus();
    EXPECT_EQ(gps.SatellitesVisible, 3);
    EXPECT_EQ(gps.SatellitePrn[0], 17);
    EXPECT_EQ(gps.SatelliteSNR[0], 42);

    EXPECT_FLOAT_EQ(p.AirSpeed(), 12.5f);
    EXPECT_FLOAT_EQ(p.GroundSpeed(), 11.25f);
    EXPECT_FLOAT_EQ(p.VerticalSpeed(), -0.5f);
    // 152 comes from the global position frame, not the 999 that the VFR_HUD frame carries.
    EXPECT_FLOAT_EQ(p.InstrumentAltitude(), 152.0f);
    EXPECT_EQ(p.InstrumentHeading(), 271);
    EXPECT_EQ(p.Throttle(), 55);

    EXPECT_FLOAT_EQ(p.FMSRoll(), 1.5f);
    EXPECT_FLOAT_EQ(p.FMSPitch(), -2.5f);
    EXPECT_FLOAT_EQ(p.FMSAltitudeError(), 3.0f);
    EXPECT_FLOAT_EQ(p.FMSAirspeedError(), 0.5f);
    EXPECT_FLOAT_EQ(p.FMSXTrackError(), 4.0f);
    EXPECT_EQ(p.FMSBearing(), 90);
    EXPECT_EQ(p.FMSTargetBearing(), 95);
    EXPECT_EQ(p.FMSWaypointDistance(), 250);
    EXPECT_EQ(notification, "PreArm: check");
}

TEST_F(VehicleLink, MissionDownloadsOfThreeAndOfNoItemsEndWithAnAcknowledgement)
{
    TFakeVehicleOptions options;
    // Each item lists command, frame, current, auto-continue, four parameters, then x, y and z, as
    // the checks on the last one below show.
    options.Mission = {{16, 3, 1, 1, 0, 0, 0, 0, 45.5f, 5.5f, 30}, {22, 3, 0, 1, 15, 0, 0, 0, 0, 0, 20}, {16, 3, 0, 0, 0, 2, 0, 90, 45.6f, 5.6f, 40}};
    std::atomic<int> loaded{0};
    Connect(options, [&](TMAVLinkProtocol& p) { p.OnMissionLoaded = [&](TMAVLinkProtocol&) { ++loaded; }; });
    // Target system 1 and target component 0.
    const std::vector<std::uint8_t> requestList = {1, 0};

    ASSERT_EQ(Protocol->PostFrame(MAVLINK_MSG_ID_MISSION_REQUEST_LIST, requestList), S_OK);
    ASSERT_TRUE(Eventually([&] { return loaded == 1; }));
    ASSERT_EQ(Protocol->MissionItems().Count(), 3);
    const auto last = Protocol->MissionItems().ItemAt(2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Sequence, 2);
    EXPECT_EQ(last->Command, 16);
    EXPECT_EQ(last->Frame, MAV_FRAME_GLOBAL_RELATIVE_ALT);
    EXPECT_EQ(last->AutoContinue, 0);
    EXPECT_FLOAT_EQ(last->Param2, 2.0f);
    EXPECT_FLOAT_EQ(last->Param4, 90.0f);
    EXPECT_FLOAT_EQ(last->X, 45.6f);
    EXPECT_FLOAT_EQ(last->Z, 40.0f);
    EXPECT_EQ(Protocol->MissionItems().ItemAt(1)->Command, 22);
    EXPECT_EQ(Protocol->MissionItems().ItemAt(0)->Current, 1);
    ASSERT_TRUE(Vehicle->WaitFor(47, 2000ms));
    // The acknowledgement goes to system 1, component 1, with result 0.
    EXPECT_EQ(*Vehicle->WaitFor(47, 10ms), (std::vector<std::uint8_t>{1, 1, 0}));
    // Today's form of the request, answered in it.
    EXPECT_EQ(Ids(Vehicle->Received(), {40, 51, 47}), (std::vector<std::uint8_t>{51, 51, 51, 47}));

    Vehicle->SetMission({});
    ASSERT_EQ(Protocol->PostFrame(MAVLINK_MSG_ID_MISSION_REQUEST_LIST, requestList), S_OK);
    ASSERT_TRUE(Eventually([&] { return loaded == 2; }));
    EXPECT_EQ(Protocol->MissionItems().Count(), 0);
    // The empty mission also ends with an acknowledgement, the second one recorded.
    EXPECT_TRUE(Vehicle->WaitForCount(47, 2, 2000ms));
}

TEST_F(VehicleLink, AMissionItemNeverAnsweredEndsTheDownloadWithAFailure)
{
    TFakeVehicleOptions options;
    options.Mission = {{16, 3, 1, 1, 0, 0, 0, 0, 45.5f, 5.5f, 30}, {22, 3, 0, 1, 15, 0, 0, 0, 0, 0, 20}, {16, 3, 0, 0, 0, 2, 0, 90, 45.6f, 5.6f, 40}};
    options.LoseMissionItemsFrom = 1;   // items 1 and 2
    std::atomic<int> loaded{0}, failed{0};
    Connect(options, [&](TMAVLinkProtocol& p) {
        p.OnMissionLoaded = [&](TMAVLinkProtocol&) { ++loaded; };
        p.OnMissionLoadFailed = [&](TMAVLinkProtocol&) { ++failed; };
    });
    // LoadMission only starts the download; the failure arrives later through OnMissionLoadFailed.
    ASSERT_EQ(Protocol->LoadMission(), S_OK);
    ASSERT_TRUE(Eventually([&] { return failed == 1; }));
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(Protocol->MissionDownloadsFailed(), 1u);
    // Item 1 is the first item the vehicle drops.
    EXPECT_EQ(Protocol->LastMissionItemMissing(), 1);
    // The vehicle is told that the transfer is over (MAV_MISSION_OPERATION_CANCELLED), and the link stays up.
    const auto ack = Vehicle->WaitFor(MAVLINK_MSG_ID_MISSION_ACK, 2000ms);
    ASSERT_TRUE(ack);
    // Byte 2 of MISSION_ACK is the result; 15 is the cancellation named above.
    EXPECT_EQ((*ack)[2], 15);
    EXPECT_EQ(Protocol->DeviceStatus(), dsOk);
    const std::string log = ReadAllFiles(Folder.Path());
    EXPECT_NE(log.find("Mission download failed: item #1 not received"), std::string::npos);
    // Item 0 once, item 1 four times in all, then given up; item 2, still queued, is never asked for.
    std::this_thread::sleep_for(700ms);
    // The wait above lets any late retry arrive before the requests are counted.
    std::vector<int> asked(3, 0);
    for (const auto& frame : Vehicle->Received())
        if (frame.MsgID == MAVLINK_MSG_ID_MISSION_REQUEST_INT)
            ++asked.at(frame.Payload[0] | frame.Payload[1] << 8);
    EXPECT_EQ(asked, (std::vector<int>{1, 4, 0}));
}

namespace {

// COMMAND_LONG's parameters, command and targets as the vehicle received them.
struct TCommandLong {
    std::array<float, 7> Params{};
    std::uint16_t Command = 0;
    std::uint8_t TargetSystem = 0, TargetComponent = 0;
};

// Follows COMMAND_LONG's wire order: seven floats, the command, then the targets. The confirmation
// byte that follows, at offset 32, is read directly where it is needed.
TCommandLong DecodeCommandLong(const std::vector<std::uint8_t>& Payload)
{
    TFakeReader r(Payload);
    TCommandLong c;
    for (float& p : c.Params)
        p = r.F32();
    c.Command = r.U16();
    c.TargetSystem = r.U8();
    c.TargetComponent = r.U8();
    return c;
}

} // namespace

TEST_F(VehicleLink, CommandsGoToTheAutopilotAndTheirRefusalsEndThem)
{
    std::atomic<int> homes{0};
    Connect({}, [&](TMAVLinkProtocol& p) { p.OnHomeLocationChanged = [&](TMAVLinkProtocol&, double, double, double) { ++homes; }; });
    // Arming is addressed to the autopilot's component, which is the one that acts on it and answers.
    ASSERT_EQ(Protocol->ArmMotors(true), S_OK);
    // ArmMotors has returned with S_OK, so the frame is already recorded and 10 ms is enough.
    const auto arm = DecodeCommandLong(*Vehicle->WaitFor(MAVLINK_MSG_ID_COMMAND_LONG, 10ms));
    EXPECT_EQ(arm.Command, MAV_CMD_COMPONENT_ARM_DISARM);
    EXPECT_EQ(arm.TargetComponent, 1);
    EXPECT_EQ(arm.Params[0], 1.0f);

    const float eight[8] = {};
    // Refused with E_INVALIDARG, and nothing is sent, as the count of three below shows.
    EXPECT_EQ(Protocol->SendCommand(MAV_CMD_NAV_LAND, eight, 0, 0, -1), E_INVALIDARG);

    const int homesBefore = homes;
    // Longitude is passed first and latitude second. The frame carries them the other way round:
    // latitude in parameter 5 and longitude in parameter 6.
    ASSERT_EQ(Protocol->SetHome(5.25, 45.5, 120), S_OK);
    EXPECT_EQ(Protocol->HomeLatitude(), 45.5);
    EXPECT_EQ(Protocol->HomeLongitude(), 5.25);
    EXPECT_EQ(homes, homesBefore + 1);
    // The trailing argument picks among the recorded COMMAND_LONG frames, counted from 0.
    const auto home = DecodeCommandLong(*Vehicle->WaitFor(MAVLINK_MSG_ID_COMMAND_LONG, 10ms, 1));
    EXPECT_EQ(home.Params, (std::array<float, 7>{0, 0, 0, 0, 45.5f, 5.25f, 120}));

    ASSERT_EQ(Protocol->PreflightCalibration(true, false, true, false, false), S_OK);
    const auto calibration = DecodeCommandLong(*Vehicle->WaitFor(MAVLINK_MSG_ID_COMMAND_LONG, 10ms, 2));
    EXPECT_EQ(calibration.Params, (std::array<float, 7>{1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG), 3u);   // nothing for the eight parameters

    // Refused for now: sent again while retries remain (3); denied, unsupported or failed, which MAVLink
    // makes final: once.
    struct Case {
        std::uint8_t result;
        HRESULT expected;
        size_t sent;
    } cases[] = {{1, E_FAIL, 4}, {2, E_FAIL, 1}, {3, E_FAIL, 1}, {4, E_FAIL, 1}, {0, S_OK, 1}};
    for (const auto& c : cases) {
        Vehicle->SetCommandResult(MAV_CMD_NAV_RETURN_TO_LAUNCH, c.result);
        const size_t before = Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG);
        const std::uint32_t refusals = Protocol->CommandRefusals();
        EXPECT_EQ(Protocol->ReturnToLaunch(), c.expected) << int{c.result};
        EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG) - before, c.sent) << int{c.result};
        EXPECT_EQ(Protocol->CommandRefusals() - refusals, c.result == 0 ? 0u : c.sent) << int{c.result};
        EXPECT_EQ(Protocol->LastCommandResult(), c.result);
    }
    // The refusals' own frames are counted in the sequence: a refusal is no lost frame.
    Vehicle->SendAttitude({5000, 0.1f, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Eventually([this] { return Protocol->Roll() == 0.1f; }));
    // The refusals' frames keep the vehicle's sequence continuous, so no loss is counted.
    EXPECT_EQ(Protocol->PacketsLost(), 0);

    // Unanswered: sent again after each time-out, its confirmation field counting the tries.
    Vehicle->SetCommandResult(MAV_CMD_NAV_LAND, std::nullopt);
    const size_t before = Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG);
    EXPECT_EQ(Protocol->Land(), E_FAIL);
    // One send plus three retries; the confirmation byte of the four frames reads 0, 1, 2 and 3.
    ASSERT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG) - before, 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto land = *Vehicle->WaitFor(MAVLINK_MSG_ID_COMMAND_LONG, 10ms, before + i);
        EXPECT_EQ(DecodeCommandLong(land).Command, MAV_CMD_NAV_LAND);
        EXPECT_EQ(land.at(32), i) << "confirmation";
    }
}

TEST_F(VehicleLink, ModesAreSetWithTheCustomModeInBothMessages)
{
    TFakeVehicleOptions options;
    options.BaseMode = 0x51;
    options.CustomMode = 0;
    Connect(options);
    ASSERT_TRUE(Eventually([&] { return Protocol->OperatingModes().Bits() == 0x51; }));

    // Nothing changes, so the call returns S_FALSE and sends no frame of either kind.
    EXPECT_EQ(Protocol->SetModes(TMAVModes(0x51), 0), S_FALSE);
    EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG) + Vehicle->Count(MAVLINK_MSG_ID_SET_MODE), 0u);

    // A new custom mode only: SET_MODE alone, answered by the heartbeat that shows it.
    EXPECT_EQ(Protocol->SetModes(TMAVModes(0x51), 6), S_OK);
    EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG), 0u);
    EXPECT_EQ(*Vehicle->WaitFor(MAVLINK_MSG_ID_SET_MODE, 10ms), EncodeSetMode(6, 1, 0x51));
    // The protocol takes the new mode from the vehicle's next heartbeat, which already shows it.
    EXPECT_EQ(Protocol->AutopilotMode(), 6u);

    // A new base mode: DO_SET_MODE carries the custom mode in parameter 2, never 0.
    EXPECT_EQ(Protocol->SetModes(TMAVModes(0x59), 4), S_OK);
    const auto doSetMode = DecodeCommandLong(*Vehicle->WaitFor(MAVLINK_MSG_ID_COMMAND_LONG, 10ms));
    EXPECT_EQ(doSetMode.Command, MAV_CMD_DO_SET_MODE);
    // 0x59 is 89, sent as parameter 1.
    EXPECT_EQ(doSetMode.Params[0], 89.0f);
    EXPECT_EQ(doSetMode.Params[1], 4.0f);
    // Both the new custom mode and the new base mode appear only once the vehicle reports them.
    EXPECT_TRUE(Eventually([&] { return Protocol->AutopilotMode() == 4 && Protocol->OperatingModes().Bits() == 0x59; }));
}

TEST_F(VehicleLink, ParametersAreReadByNameAndMissionsManaged)
{
    TFakeVehicleOptions options;
    options.Params = {{"SYSID_THISMAV", 1, 2}, {"RTL_ALT", 1500, 9}};
    options.Mission = {{16, 3, 1, 1, 0, 0, 0, 0, 45.5f, 5.5f, 30}, {16, 3, 0, 1, 0, 0, 0, 0, 45.6f, 5.6f, 35},
                       {21, 3, 0, 1, 0, 0, 0, 0, 45.7f, 5.7f, 0}};
    std::atomic<int> deleted{0};
    Connect(options, [&](TMAVLinkProtocol& p) { p.OnMissionDeleted = [&](TMAVLinkProtocol&) { ++deleted; }; });

    TVariant value;
    EXPECT_EQ(Protocol->GetParam("NO_SUCH_PARAM", value), E_INVALIDARG);
    ASSERT_EQ(Protocol->GetParam("RTL_ALT", value), S_OK);
    EXPECT_EQ(value, TVariant(1500.0));
    const auto request = *Vehicle->WaitFor(MAVLINK_MSG_ID_PARAM_REQUEST_READ, 10ms);
    EXPECT_EQ(TFakeReader(request).I16(), -1);   // by name: indexes shift when the vehicle's features change

    ASSERT_EQ(Protocol->LoadMission(), S_OK);
    ASSERT_TRUE(Eventually([&] { return Protocol->MissionItems().ItemAt(2).has_value(); }));
    EXPECT_EQ(Protocol->GetMissionItems(1, -1), S_OK);   // to the end
    EXPECT_EQ(Protocol->ActivateMissionItem(2), S_OK);
    EXPECT_EQ(Protocol->EraseMission(), S_OK);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(Protocol->MissionItems().Count(), 0);
}

TEST_F(VehicleLink, AParameterListWithLostValuesCompletesByAskingForThemOneByOne)
{
    TFakeVehicleOptions options;
    for (int i = 0; i < 500; ++i)
        options.Params.push_back({"PARAM_" + std::to_string(i), static_cast<float>(i), 9});
    // Dropping every 20th value loses indexes 19, 39 and so on up to 499: 25 values in all.
    options.DropParamValueEvery = 20;   // 5 % of the list, the last value among them
    options.ParamIntervalMs = 1;
    Connect(options);
    EXPECT_EQ(AttributesLoaded, 1);
    EXPECT_EQ(Protocol->Attributes().Count(), 500);
    EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_PARAM_REQUEST_LIST), 1u);   // never started over
    EXPECT_EQ(Vehicle->ParamValuesDropped(), 25u);
    // The missing ones, by index, each once.
    const auto reads = Vehicle->Received(MAVLINK_MSG_ID_PARAM_REQUEST_READ);
    ASSERT_EQ(reads.size(), 25u);
    for (size_t k = 0; k < reads.size(); ++k)
        EXPECT_EQ(TFakeReader(reads[k].Payload).I16(), static_cast<std::int16_t>(20 * k + 19));
    TVariant last;
    ASSERT_EQ(Protocol->GetParam("PARAM_499", last), S_OK);
    EXPECT_EQ(last, TVariant(499.0));

    // One download at a time: a second one while the first runs is refused.
    std::thread first([&] { EXPECT_EQ(Protocol->LoadAttributes(), S_OK); });
    // Waits until the first call's list request is out, so that the second call overlaps it.
    EXPECT_TRUE(Eventually([&] { return Vehicle->Count(MAVLINK_MSG_ID_PARAM_REQUEST_LIST) == 2; }));
    EXPECT_EQ(Protocol->LoadAttributes(), E_PENDING);
    first.join();
    EXPECT_EQ(AttributesLoaded, 2);
}

TEST_F(VehicleLink, EachModeOfACopterShowsInItsHeartbeatAndTakeoffWaitsForItsFinalResult)
{
    TFakeVehicleOptions options;
    options.TakeoffProgressMs = 200;   // "in progress" at once, accepted 200 ms later
    Connect(options);
    ASSERT_EQ(Protocol->ArmMotors(true), S_OK);
    // Bit 0x80 of the base mode is the armed flag, which the vehicle sets once it acts on the arm
    // command.
    ASSERT_TRUE(Eventually([&] { return (Vehicle->BaseMode() & 0x80) != 0; }));
    for (const std::uint32_t mode : {2u, 3u, 4u, 5u, 6u, 7u, 9u, 16u, 0u}) {
        ASSERT_EQ(Protocol->SetModes(Protocol->OperatingModes(), mode), S_OK) << mode;
        EXPECT_EQ(Vehicle->CustomMode(), mode);
        // Each mode is checked both on the vehicle and as reported back through its heartbeat.
        EXPECT_TRUE(Eventually([&] { return Protocol->AutopilotMode() == mode; })) << mode;
    }
    const size_t sent = Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG);
    EXPECT_EQ(Protocol->TakeOff(12), S_OK);
    EXPECT_EQ(Vehicle->Count(MAVLINK_MSG_ID_COMMAND_LONG) - sent, 1u);   // waited, not sent again
    EXPECT_EQ(Protocol->ReturnToLaunch(), S_OK);
    // After ReturnToLaunch, the vehicle reports custom mode 6.
    EXPECT_TRUE(Eventually([&] { return Protocol->AutopilotMode() == 6; }));
    ASSERT_EQ(Protocol->ArmMotors(false), S_OK);
    EXPECT_TRUE(Eventually([&] { return !Protocol->OperatingModes().Contains(mSafety); }));
}

TEST_F(VehicleLink, MissionsOfNoneOneAndFiftyItemsDownloadWhole)
{
    std::atomic<int> loaded{0};
    Connect({}, [&](TMAVLinkProtocol& p) { p.OnMissionLoaded = [&](TMAVLinkProtocol&) { ++loaded; }; });
    for (const int count : {0, 1, 50}) {
        std::vector<TFakeMissionItem> mission;
        for (int i = 0; i < count; ++i)
            mission.push_back({16, 3, 0, 1, 0, 0, 0, 0, 45.0f + 0.001f * static_cast<float>(i), 5.0f, static_cast<float>(10 + i)});
        Vehicle->SetMission(mission);
        const int before = loaded;
        ASSERT_EQ(Protocol->LoadMission(), S_OK) << count;
        ASSERT_TRUE(Eventually([&] { return loaded == before + 1; })) << count;
        // The counts are 0, 1 and 50, so both the empty list and a single item go through the same
        // path as a long one.
        ASSERT_EQ(Protocol->MissionItems().Count(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_FLOAT_EQ(Protocol->MissionItems().ItemAt(i)->Z, static_cast<float>(10 + i)) << count << " " << i;
    }
}

TEST_F(VehicleLink, AVehicleRebootRestartsTheClockMappingAndTheStreams)
{
    std::mutex sync;
    std::vector<TTimeStamp> times;
    Connect({}, [&](TMAVLinkProtocol& p) {
        p.SetRCChannelsUpdateRate(5);   // a stream that leaves the attitude to the test
        p.OnAttitudeChanged = [&](TMAVLinkProtocol&, TTimeStamp Time, std::uint32_t) {
            const std::lock_guard guard(sync);
            times.push_back(Time);
        };
    });
    const auto count = [&] {
        const std::lock_guard guard(sync);
        return times.size();
    };
    Vehicle->SendAttitude({120000, 0.1f, 0, 0, 0, 0, 0});
    Vehicle->SendAttitude({120500, 0.2f, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Eventually([&] { return count() == 2; }));
    Vehicle->ClearReceived();
    Vehicle->Reboot();
    // A boot time of 300 ms is far below the 120500 seen before the reboot.
    Vehicle->SendAttitude({300, 0.3f, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Eventually([&] { return count() == 3; }));
    const TTimeStamp now = CurrentTimeStamp();

    const std::lock_guard guard(sync);
    // The vehicle's 500 ms between the two attitudes gives 5,000,000, so TTimeStamp counts 100 ns
    // units here.
    EXPECT_EQ(times[1] - times[0], 5'000'000u);   // the vehicle's own 500 ms
    // 20,000,000 units is 2 s.
    EXPECT_LT(now - times[2], 20'000'000u);          // placed at its arrival
    EXPECT_TRUE(Vehicle->WaitFor(66, 2000ms));       // streams asked for again
    EXPECT_EQ(Vehicle->StreamRequests().back().StreamID, 3);
    EXPECT_NE(ReadAllFiles(Folder.Path()).find("Device seems to have been rebooted"), std::string::npos);
}

TEST_F(VehicleLink, ASilentVehicleDropsTheLinkQualityToZeroAndDemotesItsStatus)
{
    Connect({});
    ASSERT_TRUE(Eventually([this] { return Protocol->LocalRSSI() == 100.0f; }));
    Vehicle->SendAttitude({1000, 0.25f, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Eventually([this] { return Protocol->Roll() == 0.25f; }));
    EXPECT_FALSE(Protocol->LinkLost());
    Vehicle->StopHeartbeats();
    EXPECT_TRUE(Eventually([this] { return Protocol->LocalRSSI() == 0.0f && Protocol->DeviceStatus() != dsOk; }));
    // The last values stay, marked as such.
    EXPECT_TRUE(Protocol->LinkLost());
    // The roll keeps the last value received before the heartbeats stopped.
    EXPECT_EQ(Protocol->Roll(), 0.25f);
    // It comes back with its next heartbeat.
    Vehicle->ResumeHeartbeats();
    EXPECT_TRUE(Eventually([this] { return Protocol->DeviceStatus() == dsOk; }));
    EXPECT_FALSE(Protocol->LinkLost());
    const std::string log = ReadAllFiles(Folder.Path());
    EXPECT_NE(log.find("link lost"), std::string::npos);
    EXPECT_NE(log.find("Link to the vehicle restored"), std::string::npos);
}

TEST_F(VehicleLink, AParameterListNeverAnsweredIsAskedForLessAndLessOftenWhileTheTelemetryGoesOn)
{
    TFakeVehicleOptions options;
    options.Params = {{"SYSID_THISMAV", 1, 2}};
    options.DropParamValueEvery = 1;   // every value of the list is lost
    options.HeartbeatPeriodMs = 100;
    Vehicle = std::make_unique<TFakeVehicle>(Master, options);
    Protocol = std::make_unique<TMAVLinkProtocol>(TCustomThread::Create<TCommunicationPortClientThread>(false));
    Protocol->SetPort(Slave);
    Protocol->TimeOut = 100;   // no answer within 1 s fails the download
    Protocol->ParamRetryFirstDelay = 300;
    Protocol->ParamRetryLastDelay = 1200;
    ASSERT_EQ(Protocol->SetupClient(), S_OK);
    ASSERT_EQ(Protocol->OpenConnection(false), S_OK);

    // When each request for the list arrives.
    std::vector<std::chrono::steady_clock::time_point> asked;
    const auto requests = [this] { return Ids(Vehicle->Received(), {MAVLINK_MSG_ID_PARAM_REQUEST_LIST}).size(); };
    // Each pass waits for one new list request and timestamps it. The check that follows fails if
    // two requests arrived between polls, which would blur the gaps.
    while (asked.size() < 4) {
        ASSERT_TRUE(Eventually([&] { return requests() > asked.size(); })) << asked.size() << " requests";
        asked.push_back(std::chrono::steady_clock::now());
        ASSERT_EQ(requests(), asked.size());
    }
    // Each request waits for the last one's failure (1 s) and then the doubled delay: 300, 600, 1200 ms.
    const auto gap = [&](size_t I) { return std::chrono::duration_cast<std::chrono::milliseconds>(asked[I] - asked[I - 1]).count(); };
    // Each gap is the 1000 ms failure plus the current delay: 1300, 1600 and 2200 ms, each with 50
    // ms of slack.
    EXPECT_GE(gap(1), 1300 - 50);
    EXPECT_GE(gap(2), 1600 - 50);
    EXPECT_GE(gap(3), 2200 - 50);
    EXPECT_EQ(Protocol->ParamRetryDelay(), 1200) << "doubled up to the last delay";
    // The vehicle is configured and streaming all the while: never told to stop its streams.
    EXPECT_EQ(Protocol->DeviceStatus(), dsOk);
    EXPECT_FALSE(Protocol->ParametersLoaded());
    // Every stream request, from the set-up onward, must have started its stream.
    for (const auto& request : Vehicle->StreamRequests())
        EXPECT_NE(request.StartStop, 0) << "stream " << int{request.StreamID} << " stopped";
    EXPECT_NE(ReadAllFiles(Folder.Path()).find("Parameter download failed: asking again in 0.3 s"), std::string::npos);
}
