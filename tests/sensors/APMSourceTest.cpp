// The autopilot's dialect and the data source on it: frames made by the fake vehicle's encoders go into
// a protocol without a link. Memory, sensor offsets, the radio (under its own system id), the dynamic air
// pressure, waypoints left, and the attitude estimator's state kept away from the attitude readings.

#include "Velt.Sensor.APM.h"

#include "Communication.Port.h"
#include "FakeVehicle.h"
#include "FeedProtocol.h"
#include "Velt.MAVLink.Event.h"
#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Feeds frames straight into the APM protocol. Takes encodes a frame under system 1 and component
// 1 with a rising sequence number and returns whether ProcessMessage accepted it. AirSpeed puts
// the speed in the first float of message 74 and zeros in the rest; Radio sends message 166 under
// system id 51 with RSSI and Remote in its third and fourth bytes.
class TFeedAPM : public TFeedProtocolOf<TAPMProtocol> {
public:
    // Whether the dispatcher takes the frame: a known id of the right length, or an id it does not handle.
    bool Takes(std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload)
    {
        const auto bytes = FakeEncodeFrame({FSequence++, 1, 1, MsgID, Payload});
        return ProcessMessage(*TMAVFrameView::View(bytes));
    }
    void Heartbeat(std::uint8_t Type = 2) { TFeedProtocolOf::Heartbeat(Type); }   // a quadrotor
    void AirSpeed(float MetresPerSecond)
    {
        Send(74, TFakeWriter().F32(MetresPerSecond).F32(0).F32(0).F32(0).U16(0).U16(0).Take());
    }
    void Radio(std::uint8_t RSSI, std::uint8_t Remote) { Send(166, TFakeWriter().U16(0).U16(0).U8(RSSI).U8(Remote).U8(100).U8(0).U8(0).Take(), 51); }
};

// Builds a message 163 payload of seven floats (28 bytes): Omega in the first three, two fixed
// values, then the roll-pitch and yaw errors.
std::vector<std::uint8_t> AHRS(float Omega, float ErrorRollPitch, float ErrorYaw)
{
    TFakeWriter w;
    w.F32(Omega).F32(Omega).F32(Omega).F32(0.5f).F32(1.0f).F32(ErrorRollPitch).F32(ErrorYaw);
    return w.Take();
}

} // namespace

TEST(APMDialect, MemoryOffsetsAndLengths)
{
    TFeedAPM p;
    std::map<std::string, int> raised;
    p.OnFreeMemoryChanged = [&](TAPMProtocol&) { ++raised["memory"]; };
    p.OnMagneticDeclinationChanged = [&](TAPMProtocol&) { ++raised["declination"]; };
    p.OnSensorCalibrationsChanged = [&](TAPMProtocol&) { ++raised["calibration"]; };
    // Free memory is a byte count.
    p.Send(152, TFakeWriter().U16(4000).U16(1500).Take());
    // The identical frame is sent again: in the final tally, memory has three events from four
    // frames, so a repeat with unchanged values raises nothing.
    p.Send(152, TFakeWriter().U16(4000).U16(1500).Take());
    EXPECT_EQ(p.FreeMemory(), 1500u);
    // An autopilot with more memory fills in freemem32.
    p.Send(152, TFakeWriter().U16(4000).U16(0xFFFF).U32(180'000).Take());
    EXPECT_EQ(p.FreeMemory(), 180'000u);
    // Back to 1500: the third memory event.
    p.Send(152, TFakeWriter().U16(4000).U16(1500).Take());
    // Declination, two 32-bit values, six offsets and three 16-bit values; the last of these, 3,
    // is the one read back as MagOfsZ.
    TFakeWriter offsets;
    offsets.F32(0.25f).U32(1000).U32(250);
    for (int i = 0; i < 6; ++i)
        offsets.F32(0.5f * static_cast<float>(i));
    offsets.U16(1).U16(2).U16(3);
    const auto payload = offsets.Take();
    p.Send(150, payload);
    // Sent twice, and yet calibration and declination each show one event in the tally.
    p.Send(150, payload);
    EXPECT_FLOAT_EQ(p.MagneticDeclination(), 0.25f);
    EXPECT_EQ(p.SensorOffsets().Calibration.MagOfsZ, 3);
    EXPECT_EQ(raised, (std::map<std::string, int>{{"calibration", 1}, {"declination", 1}, {"memory", 3}}));
    // A dialect message of another length is refused; the ones carried for nobody are accepted.
    EXPECT_FALSE(p.Takes(152, {1, 2, 3}));
    // 27 bytes is one short of the 28 that AHRS builds for message 163.
    EXPECT_FALSE(p.Takes(163, std::vector<std::uint8_t>(27)));
    EXPECT_TRUE(p.Takes(165, {0, 0, 0}));
    EXPECT_TRUE(p.Takes(168, std::vector<std::uint8_t>(12)));
}

TEST(APMDialect, DynamicAirPressureIsTheAutopilotsOwnRelationInverted)
{
    TFeedAPM p;
    p.Heartbeat();
    // Without ARSPD_RATIO: 10 m/s with the default ratio is 100 / 1.9936 Pa, the order of ½ρv² (61 Pa).
    p.AirSpeed(10);
    EXPECT_NEAR(p.DynamicAirPressure(), 50.16, 0.01);
    // Once the ratio is 2 and the download is loaded, 20 m/s gives 400 / 2 = 200 Pa.
    p.Param("ARSPD_RATIO", 2.0f);
    p.Loaded();
    p.AirSpeed(20);
    EXPECT_NEAR(p.DynamicAirPressure(), 200.0, 1e-3);
    // A ratio of 0 yields a pressure of 0 rather than a division by it.
    p.Param("ARSPD_RATIO", 0.0f);
    p.Loaded();
    p.AirSpeed(21);
    EXPECT_EQ(p.DynamicAirPressure(), 0.0f);
    // Set again later, without a new download: the next speed uses it.
    p.Param("ARSPD_RATIO", 4.0f);
    // The ratio of 4 applies without Loaded: 400 / 4 = 100 Pa.
    p.AirSpeed(20);
    EXPECT_NEAR(p.DynamicAirPressure(), 100.0, 1e-3);
}

TEST(APMDialect, AnItemLeftCountsAsReached)
{
    TFeedAPM p;
    p.Heartbeat();
    std::vector<int> reached;
    p.OnWaypointReached = [&](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) { reached.push_back(Item.Sequence); };
    // Five navigation waypoints, 0 to 4, are loaded into the protocol as mission items.
    for (std::uint16_t i = 0; i < 5; ++i) {
        TMAVMissionItemMsg item;
        item.Sequence = i;
        item.Command = MAV_CMD_NAV_WAYPOINT;
        item.TargetSystem = 255;
        p.Send(39, item.Encode());
    }
    p.Send(42, TFakeWriter().U16(3).Take());   // the first item active: none was left
    EXPECT_TRUE(reached.empty());
    p.Send(46, TFakeWriter().U16(2).Take());   // the vehicle says 2 was reached
    // The active item moving from 3 to 4 counts 3 as reached, so the list holds 2 from the
    // explicit report and then 3.
    p.Send(42, TFakeWriter().U16(4).Take());   // it leaves 3 for 4
    EXPECT_EQ(reached, (std::vector<int>{2, 3}));
    EXPECT_EQ(p.LastWaypointReached(), 3);
    EXPECT_EQ(p.ActiveMissionItem(), 4);
}

TEST(APMSource, RadioQualityAndStateFromTheRadiosOwnSystemID)
{
    TFeedAPM p;
    p.Heartbeat();
    TMAVLinkEventProxy proxy(&p);
    TSensorDataSet radio;
    // The source is built for the radio reading only, with a proxy passing on the protocol's
    // events.
    auto source = MakeDataSource<TAPMSensorDataSource>(radio, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{}, TAPMSensors{apmsRadio}, p, &proxy);
    p.SetStatus(dsOk);
    radio.ConnectSensor();
    // After connecting, capacity reading 3 holds the integer 1.
    EXPECT_EQ(radio.GetDataValue(TPropertyKey{SensorFamilyCapacity, 3}), TVariant(std::int32_t{1}));
    struct Case {
        std::uint8_t rssi, remote;
        double quality;
        std::uint32_t state;
    } cases[] = {{200, 120, 47.06, SENSOR_STATE_READY}, {0, 120, 0, SENSOR_STATE_NO_DATA}, {255, 255, 100, SENSOR_STATE_READY},
                 {200, 0, 0, SENSOR_STATE_NO_DATA}};
    for (const auto& c : cases) {
        p.Radio(c.rssi, c.remote);   // under the radio's own system id
        EXPECT_NEAR(radio.GetDataValue(TPropertyKey{SensorFamilyCapacity, 2}).AsDouble(), c.quality, 0.01) << int{c.rssi};
        EXPECT_EQ(radio.State(), c.state) << int{c.rssi};
    }
    EXPECT_EQ(source->GetProviderID(), APMProviderID);
    // A 200 ms interval is 5 frames a second, asked for on stream 12.
    radio.SetReportInterval(200);   // the radio's frames come with the third extra stream
    EXPECT_EQ(p.GetUpdateRate(12), 5);
    // A heartbeat under the radio's id is not the vehicle's.
    p.Send(0, TFakeWriter().U32(0).U8(1).U8(3).U8(0).U8(4).U8(3).Take(), 51);
    EXPECT_EQ(p.DroneType(), MAV_TYPE_QUADROTOR);
}

TEST(APMSource, PressureFollowsTheAirSpeedSensorsEnable)
{
    TFeedAPM p;
    p.Heartbeat(1);
    TMAVLinkEventProxy proxy(&p);
    TSensorDataSet air;
    auto source = MakeDataSource<TAPMSensorDataSource>(air, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{}, TAPMSensors{apmsDynamicAirPressure},
                                                      p, &proxy);
    p.SetStatus(dsOk);
    air.ConnectSensor();
    // With the air-speed sensor disabled by parameter, the reading is denied and stays empty even
    // while speeds arrive.
    p.Param("ARSPD_ENABLE", 0);
    p.Loaded();
    p.AirSpeed(10);
    EXPECT_EQ(air.State(), SENSOR_STATE_ACCESS_DENIED);
    EXPECT_TRUE(air.GetDataValue(TPropertyKey{SensorFamilyMechanical, 6}).IsEmpty());
    p.Param("ARSPD_ENABLE", 1);
    p.Loaded();
    p.AirSpeed(12);
    EXPECT_EQ(source->GetState(), SENSOR_STATE_READY);
    // 12 m/s gives 144 / 1.9936 = 72.23 Pa.
    EXPECT_NEAR(air.GetDataValue(TPropertyKey{SensorFamilyMechanical, 6}).AsDouble(), 144 / 1.9936, 0.01);
    // The pressure comes with the air speed, on the second extra stream.
    air.SetReportInterval(100);
    // A 100 ms interval is 10 frames a second on stream 11.
    EXPECT_EQ(p.GetUpdateRate(11), 10);
}

TEST(APMSource, TheEstimatorsStateNeverPassesForTheAttitude)
{
    TFeedAPM p;
    p.Heartbeat();
    TMAVLinkEventProxy proxy(&p);
    TSensorDataSet attitude;
    auto source = MakeDataSource<TAPMSensorDataSource>(attitude, TGUID{}, TGUID{}, TGUID{},
                                                      TMAVSensors{mavsAttitude, mavsAngularVelocity, mavsAttitudeVelocity}, TAPMSensors{},
                                                      p, &proxy);
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    TAttitudeSensor& sensor = MakeSensor<TAttitudeSensor>(attitude, axes, axes);
    p.SetStatus(dsOk);
    attitude.ConnectSensor();
    int ahrs = 0;
    p.OnAHRSChanged = [&](TAPMProtocol&) { ++ahrs; };
    for (int i = 0; i < 3; ++i) {
        // Message 30 carries a roll of 0.1 and a pitch of -0.2 after the time field; the AHRS
        // frame that follows must not overwrite them.
        p.Send(30, TFakeWriter().U32(1000 + 100 * i).F32(0.1f).F32(-0.2f).F32(1.5f).F32(0).F32(0).F32(0).Take());
        // Omega differs on each pass, so each AHRS frame is a change and raises its event, three
        // in all.
        p.Send(163, AHRS(0.0001f * static_cast<float>(i + 1), 0.002f, 0.01f));
        EXPECT_NEAR(sensor.Roll(), 0.1, 1e-6);
        EXPECT_NEAR(sensor.Pitch(), -0.2, 1e-6);
    }
    EXPECT_EQ(ahrs, 3);
    EXPECT_FLOAT_EQ(p.AHRS().ErrorYaw, 0.01f);
}

TEST(APMDialect, ASerialPortIsSetToEightDataBitsNoParityAndOneStopBit)
{
    auto client = TCustomThread::Create<TCommunicationPortClientThread>(false);
    TCommunicationPortClientThread& port = *client;
    port.ByteSize = 7;
    port.Parity = EVENPARITY;
    port.StopBits = TWOSTOPBITS;
    // SetupClient must force the client to 8 data bits, no parity and one stop bit, whatever
    // framing it held before, and pass the protocol's baud rate on.
    TAPMProtocol protocol(std::move(client));
    protocol.BaudRate = 57600;
    ASSERT_EQ(protocol.SetupClient(), S_OK);
    EXPECT_EQ(port.ByteSize, 8);
    EXPECT_EQ(port.Parity, NOPARITY);
    EXPECT_EQ(port.StopBits, ONESTOPBIT);
    EXPECT_EQ(port.BaudRate, 57600u);
}

namespace {

// Counts the attitude events that reach it.
class TCountingSource final : public TAPMSensorDataSource {
public:
    using TAPMSensorDataSource::TAPMSensorDataSource;
    // Counts the event, then hands it to the base class so the source still stores the attitude.
    void AttitudeChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override
    {
        ++Attitudes;
        TAPMSensorDataSource::AttitudeChanged(MAVLink, TimeStamp, Duration);
    }
    std::atomic<int> Attitudes{0};
};

} // namespace

TEST(APMSource, WithAProxyEachEventReachesTheSourceOnce)
{
    TFeedAPM p;
    p.Heartbeat();
    TMAVLinkEventProxy proxy(&p);
    TSensorDataSet attitude;
    auto source = MakeDataSource<TCountingSource>(attitude, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{mavsAttitude}, TAPMSensors{apmsRadio},
                                                 p, &proxy);
    p.SetStatus(dsOk);
    attitude.ConnectSensor();
    // Connecting publishes the current values as well, so the count starts after it.
    source->Attitudes = 0;   // the connection's own publication of the current values
    for (int i = 0; i < 3; ++i)
        p.Send(30, TFakeWriter().U32(1000 + 100 * i).F32(0.1f * static_cast<float>(i + 1)).F32(0).F32(0).F32(0).F32(0).F32(0).Take());
    EXPECT_EQ(source->Attitudes, 3);
}

TEST(APMSource, WithTheDialectsProxyEveryListenerHearsTheRadioAndThePressure)
{
    TFeedAPM p;
    p.Heartbeat(1);
    TMAVLinkEventProxy proxy(&p);
    TAPMEventProxy dialect(&p);
    int memoryEvents = 0;
    // A listener on the dialect proxy that counts free-memory events.
    struct TMemory : IAPMEvent {
        int& Count;
        explicit TMemory(int& C) : Count(C) {}
        void FreeMemoryChanged(TAPMProtocol&) override { ++Count; }
    };
    dialect.Subscribe(std::make_shared<TMemory>(memoryEvents));
    TSensorDataSet first, second, pressure;
    // Two radio sources and a pressure source share both proxies; each must keep its own
    // subscription.
    auto a = MakeDataSource<TAPMSensorDataSource>(first, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{}, TAPMSensors{apmsRadio}, p, &proxy, &dialect);
    auto b = MakeDataSource<TAPMSensorDataSource>(second, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{}, TAPMSensors{apmsRadio}, p, &proxy, &dialect);
    auto c = MakeDataSource<TAPMSensorDataSource>(pressure, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{},
                                                  TAPMSensors{apmsDynamicAirPressure}, p, &proxy, &dialect);
    p.SetStatus(dsOk);
    for (TSensorDataSet* set : {&first, &second, &pressure})
        set->ConnectSensor();
    p.Param("ARSPD_ENABLE", 1);
    p.Loaded();
    p.Radio(255, 255);
    p.AirSpeed(10);
    const TPropertyKey quality{SensorFamilyCapacity, 2};
    EXPECT_NEAR(first.GetDataValue(quality).AsDouble(), 100.0, 0.01) << "the first listener is not displaced by the second";
    EXPECT_NEAR(second.GetDataValue(quality).AsDouble(), 100.0, 0.01);
    EXPECT_TRUE(pressure.GetDataValue(quality).IsEmpty()) << "a source hears only the events of its own readings";
    // 10 m/s at the default ratio: 100 / 1.9936 = 50.16 Pa.
    EXPECT_NEAR(pressure.GetDataValue(TPropertyKey{SensorFamilyMechanical, 6}).AsDouble(), 100 / 1.9936, 0.01);
    p.Send(MAVLINK_MSG_ID_MEMINFO, TFakeWriter().U16(0).U16(2048).Take());
    EXPECT_EQ(memoryEvents, 1);

    // A source that goes stops listening; the others go on.
    b.reset();
    p.Radio(0, 0);
    EXPECT_NEAR(first.GetDataValue(quality).AsDouble(), 0.0, 0.01);
}
