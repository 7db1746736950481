// The fake vehicle, and the simulator built on it, against a hand-written ground station: the bytes they
// answer with, read at their wire offsets, and the framing against frames made by an independent generator.

#include "FakeGroundStation.h"
#include "FakeVehicle.h"
#include "VehicleSimulator.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// CRC-16/MCRF4XX one bit at a time, as the public definition states it: the frames below are checked against
// this rather than against the vehicle's own byte-at-a-time formula.
uint16_t BitwiseX25(const std::vector<uint8_t>& Bytes)
{
    // CRC-16/MCRF4XX starts from 0xFFFF, shifts right, and XORs in the reflected polynomial 0x8408
    // whenever the bit shifted out is set. There is no final XOR, so the register is returned as
    // it stands.
    uint16_t crc = 0xFFFF;
    // Each byte is XORed into the low eight bits, then all eight of its bits are shifted out
    // before the next byte comes in.
    for (uint8_t b : Bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

// Appends the checksum over everything after the start byte, with the message's seed after it.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> Frame, uint8_t Seed)
{
    // Frame must hold at least the start byte. The checksum covers the header after it and the
    // payload, but never the start byte itself.
    std::vector<uint8_t> covered(Frame.begin() + 1, Frame.end());
    // The seed is fed in as though it were one more byte after the payload, but it is never
    // written to the frame.
    covered.push_back(Seed);
    const uint16_t crc = BitwiseX25(covered);
    // The checksum goes on the wire low byte first. For the catalogue value 0x6F91, that is 0x91
    // then 0x6F.
    Frame.insert(Frame.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    return Frame;
}

// A MAVLink 2 frame from system 1, component 200, put together by hand: any flags, a 24-bit id, a signature.
// Without a seed the checksum is left zero, as for an id nobody can check.
std::vector<uint8_t> HandFrame2(uint8_t Incompat, uint8_t Seq, uint32_t MsgID, const std::vector<uint8_t>& Payload,
                                std::optional<uint8_t> Seed, const std::vector<uint8_t>& Signature = {})
{
    // Header in MAVLink 2 order: start 0xFD, payload length, incompatible flags, compatible flags
    // (always 0 here), sequence, system 1, component 200. The length is stored in one byte, so
    // Payload must stay within 255 bytes.
    std::vector<uint8_t> f{0xFD, static_cast<uint8_t>(Payload.size()), Incompat, 0, Seq, 1, 200};
    // Only the low 24 bits of MsgID are kept. For example, 0x012345 goes out as 0x45, 0x23, 0x01.
    for (int shift : {0, 8, 16})   // the id, little-endian
        f.push_back(static_cast<uint8_t>(MsgID >> shift));
    f.insert(f.end(), Payload.begin(), Payload.end());
    if (Seed)
        f = WithChecksum(f, *Seed);
    else
        f.insert(f.end(), {0, 0});
    // The signature follows the checksum and is not covered by it. The parser only expects it when
    // Incompat carries the signing flag 0x01, so callers pass both together.
    f.insert(f.end(), Signature.begin(), Signature.end());
    return f;
}

} // namespace

// One PARAM_REQUEST_LIST must bring one answer per stored parameter, in list order, each carrying
// its float bytes unchanged.
TEST(FakeVehicle, ParameterListSendsEveryValueWithCountIndexAndExactBytes)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Params = {
        {"RC1_MIN", 1100.0f, 4},              // INT16
        {"SYSID_SW_MREV", -0.1f, 9},          // a float with no exact decimal form
        {"SERVO_BLH_TRATE", 1.0e-30f, 9},
        {"COMPASS_OFS_XYZW", 65535.5f, 9},    // 16 characters: no NUL on the wire
    };
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // The payload is just the target system and component, one byte each.
    gcs.Send(21, {1, 0});   // PARAM_REQUEST_LIST: target system 1, component 0
    // Answers are expected in the order of options.Params, so the index in frame i must be i and
    // the count must be the list size, 4.
    for (size_t i = 0; i < options.Params.size(); ++i) {
        const auto f = gcs.Next(22);
        ASSERT_TRUE(f) << i;
        EXPECT_EQ(f->SysID, 1);
        EXPECT_EQ(f->CompID, 1);
        const std::vector<uint8_t>& p = f->Payload;
        // 25 bytes: a 4-byte float value, a uint16 count, a uint16 index, a 16-byte id and a type
        // byte.
        ASSERT_EQ(p.size(), 25u);
        const TFakeParam& want = options.Params[i];
        // The value is compared as raw bytes rather than as a float. A value like -0.1f or
        // 1.0e-30f only passes if nothing on the way rounds or converts it.
        EXPECT_EQ(Slice(p, 0, 4), FloatBytes(want.Value)) << want.Name;
        EXPECT_EQ(U16At(p, 4), 4) << "count";
        EXPECT_EQ(U16At(p, 6), i) << "index";
        // The expected id is the name padded with NULs to 16 bytes. A 16-character name fills
        // every byte and leaves no terminator.
        std::string id(16, '\0');
        std::copy(want.Name.begin(), want.Name.end(), id.begin());
        EXPECT_EQ(std::string(p.begin() + 8, p.begin() + 24), id);
        EXPECT_EQ(p[24], want.Type);
    }
    // The vehicle records each request's payload. By the time all four answers have arrived, the
    // request is already on record, so the wait returns at once.
    const auto request = vehicle.WaitFor(21, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (std::vector<uint8_t>{1, 0}));
}

TEST(FakeVehicle, ParameterReadAndSetAnswerWithTheStoredValue)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Params = {{"RC1_MIN", 1100.0f, 4}, {"ARMING_CHECK", 1.0f, 2}};
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);
    // Builds a 20-byte PARAM_REQUEST_READ payload: an int16 index (low byte first), target system
    // 1 and component 0, then a 16-byte name padded with zeros. An index of -1 goes out as 0xFF
    // 0xFF.
    auto read = [](int16_t Index, std::string_view Name) {
        std::vector<uint8_t> p{static_cast<uint8_t>(Index), static_cast<uint8_t>(Index >> 8), 1, 0};
        p.resize(20);
        std::copy(Name.begin(), Name.end(), p.begin() + 4);
        return p;
    };

    // Empty name and index 1, so the lookup is by position and must find the second parameter.
    gcs.Send(20, read(1, ""));   // by index
    auto f = gcs.Next(22);
    ASSERT_TRUE(f);
    // The id is read as a C string. This works because the name is shorter than 16 bytes and is
    // followed by a NUL inside the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f->Payload[8])), "ARMING_CHECK");
    EXPECT_EQ(U16At(f->Payload, 6), 1);

    // Index -1 with a name makes the vehicle look the parameter up by its id. The answer must
    // carry that parameter's stored value and its own index, 0.
    gcs.Send(20, read(-1, "RC1_MIN"));   // by name
    f = gcs.Next(22);
    ASSERT_TRUE(f);
    EXPECT_EQ(Slice(f->Payload, 0, 4), FloatBytes(1100.0f));
    EXPECT_EQ(U16At(f->Payload, 6), 0);

    // PARAM_SET: value, target system, component, id, type. The echo keeps the vehicle's own type.
    std::vector<uint8_t> set = FloatBytes(1234.5f);
    // After the 4-byte value come the target system and component, which puts the id at offset 6.
    set.insert(set.end(), {1, 0});
    // Resizing to 22 zero-fills the 16-byte id field that starts at offset 6.
    set.resize(22);
    std::copy_n("RC1_MIN", 7, set.begin() + 6);
    // The type byte, 9, makes the payload 23 bytes. It differs from the stored type on purpose, so
    // that the echo shows which type wins.
    set.push_back(9);
    gcs.Send(23, set);
    f = gcs.Next(22);
    ASSERT_TRUE(f);
    EXPECT_EQ(Slice(f->Payload, 0, 4), FloatBytes(1234.5f));
    // The echo still reports the full count of 2 and the index of the parameter that was set.
    EXPECT_EQ(U16At(f->Payload, 4), 2);
    EXPECT_EQ(U16At(f->Payload, 6), 0);
    // The type is 4, the stored type of RC1_MIN, not the 9 that was sent.
    EXPECT_EQ(f->Payload[24], 4);
    // The store itself now holds the new value, not only the echo.
    EXPECT_EQ(vehicle.Params()[0].Value, 1234.5f);
}

TEST(FakeVehicle, MissionDownloadOfThreeAndOfNoItems)
{
    // The same exchange runs for a mission of three items and for an empty one. With zero items
    // the item loop is skipped, but the count and the final acknowledgement must still work.
    for (size_t n : {3u, 0u}) {
        SCOPED_TRACE(n);
        TFakeVehicleOptions options = QuietVehicle();
        for (size_t i = 0; i < n; ++i) {
            TFakeMissionItem item;
            item.Command = static_cast<uint16_t>(i == 0 ? 22 : 16);
            // Each item lies 0.01 further in X and one unit higher in Z, so a mix-up of items
            // shows in the compared bytes.
            item.X = -35.36f + 0.01f * static_cast<float>(i);
            item.Y = 149.16f;
            item.Z = 50.0f + static_cast<float>(i);
            options.Mission.push_back(item);
        }
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);

        gcs.Send(43, {1, 0});   // MISSION_REQUEST_LIST
        const auto count = gcs.Next(44);
        ASSERT_TRUE(count);
        // The count payload is a uint16 count followed by the ground station's system and
        // component as targets. Casting n to one byte holds here because n is at most 3.
        EXPECT_EQ(count->Payload, (std::vector<uint8_t>{static_cast<uint8_t>(n), 0, GCSSys, GCSComp}));

        for (size_t i = 0; i < n; ++i) {
            // Request payload: uint16 sequence (the high byte is 0 here), then target system 1 and
            // component 0.
            gcs.Send(40, {static_cast<uint8_t>(i), 0, 1, 0});   // MISSION_REQUEST
            const auto item = gcs.Next(39);
            ASSERT_TRUE(item) << i;
            const std::vector<uint8_t>& p = item->Payload;
            // 37 bytes: four float parameters at 0–15, then x, y and z at 16, 20 and 24, seq at
            // 28, command at 30, the two targets at 32 and 33, frame at 34, current at 35 and
            // autocontinue at 36. Byte 35 is not checked.
            ASSERT_EQ(p.size(), 37u);
            EXPECT_EQ(Slice(p, 16, 4), FloatBytes(options.Mission[i].X));
            EXPECT_EQ(Slice(p, 20, 4), FloatBytes(options.Mission[i].Y));
            EXPECT_EQ(Slice(p, 24, 4), FloatBytes(options.Mission[i].Z));
            EXPECT_EQ(U16At(p, 28), i) << "seq";
            EXPECT_EQ(U16At(p, 30), options.Mission[i].Command);
            EXPECT_EQ(p[32], GCSSys);
            EXPECT_EQ(p[33], GCSComp);
            EXPECT_EQ(p[34], 3) << "frame";
            EXPECT_EQ(p[36], 1) << "autocontinue";
        }
        // Payload: target system 1, component 0, result type 0.
        gcs.Send(47, {1, 0, 0});   // MISSION_ACK accepted
        const auto ack = vehicle.WaitFor(47, 2s);
        ASSERT_TRUE(ack);
        EXPECT_EQ(*ack, (std::vector<uint8_t>{1, 0, 0}));
        // The vehicle counts one request per item it served, so an empty mission must record none.
        EXPECT_EQ(vehicle.Count(40), n);
    }
}

TEST(FakeVehicle, BadChecksumIsCountedAndIgnored)
{
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicle());
    // From here on the vehicle answers command 400 with result 4.
    vehicle.SetCommandResult(400, 4);   // MAV_RESULT_FAILED
    TGroundStation gcs(link.Ground);

    // Stray bytes ahead of the first frame; the parser has to skip them to find the start byte.
    std::vector<uint8_t> bytes{0x55, 0x00, 0x13};   // noise before the frame
    std::vector<uint8_t> broken = gcs.Frame(21, {1, 0});
    // Flipping the lowest bit of the last byte, the checksum's high byte, breaks a frame that is
    // otherwise well formed.
    broken.back() ^= 0x01;
    bytes.insert(bytes.end(), broken.begin(), broken.end());
    // Seven 4-byte float parameters take 28 bytes. All of them stay zero except the first.
    std::vector<uint8_t> command(28);   // parameters 1..7: only parameter 1 = 1.0 (arm)
    const auto one = FloatBytes(1.0f);
    std::copy(one.begin(), one.end(), command.begin());
    // 0x90 0x01 is 0x0190, which is 400, low byte first. It is followed by target system 1,
    // component 1 and confirmation 0.
    command.insert(command.end(), {0x90, 0x01, 1, 1, 0});   // command 400, target 1/1, confirmation
    const auto good = gcs.Frame(76, command);
    bytes.insert(bytes.end(), good.begin(), good.end());
    // Noise, the broken frame and the good one go out in a single write, so the parser sees them
    // back to back in one read.
    gcs.Write(bytes);

    // The answer to the good frame comes after whatever the broken one could have caused.
    const auto ack = gcs.Next(77);
    ASSERT_TRUE(ack);
    // The acknowledgement echoes command 400 and carries the result set above, 4.
    EXPECT_EQ(ack->Payload, (std::vector<uint8_t>{0x90, 0x01, 4}));
    // The broken frame shows up only in the bad-checksum count. It is never handled as a parameter
    // request, and the noise adds to no counter.
    EXPECT_EQ(vehicle.BadChecksums(), 1u);
    EXPECT_EQ(vehicle.Count(21), 0u);
    EXPECT_EQ(vehicle.FramesReceived(), 1u);
    ASSERT_EQ(vehicle.Received(76).size(), 1u);
    EXPECT_EQ(vehicle.Received(76)[0].Payload, command);
}

TEST(FakeVehicle, RecordsTheSetUpSequenceAsItArrives)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Params = {{"RC1_MIN", 1100.0f, 4}};
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // REQUEST_DATA_STREAM payload: a uint16 rate first, then target system and component, stream
    // id, and start/stop.
    gcs.Send(66, {0, 0, 1, 0, 0, 0});   // REQUEST_DATA_STREAM: rate 0, all streams, stop
    gcs.Send(21, {1, 0});
    // Waiting for the parameter answer puts a step between the two stream requests, so the record
    // has to keep all three frames in arrival order.
    ASSERT_TRUE(gcs.Next(22));
    gcs.Send(66, {10, 0, 1, 0, 10, 1});   // stream 10 (EXTRA1) at 10 Hz, start
    // Returns once two stream requests have been recorded, which means all three frames have been
    // handled.
    ASSERT_TRUE(vehicle.WaitForCount(66, 2, 2s));

    std::vector<uint8_t> ids;
    // Received() with no id gives every frame in the order it arrived.
    for (const TFakeFrame& f : vehicle.Received())
        ids.push_back(f.MsgID);
    EXPECT_EQ(ids, (std::vector<uint8_t>{66, 21, 66}));
    const auto requests = vehicle.StreamRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].StreamID, 0);
    EXPECT_EQ(requests[0].Rate, 0);
    EXPECT_EQ(requests[0].StartStop, 0);
    EXPECT_EQ(requests[1].StreamID, 10);
    EXPECT_EQ(requests[1].Rate, 10);
    EXPECT_EQ(requests[1].StartStop, 1);
    // Each recorded stream request keeps the sender's system id as well as its fields.
    EXPECT_EQ(requests[1].SysID, GCSSys);
}

TEST(FakeVehicle, StreamsItsTelemetryWhileAskedToAndStopsWhenTold)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Telemetry.Attitude.Roll = 0.25f;
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // Stream 10 at a rate of 50, started.
    gcs.Send(66, {50, 0, 1, 0, 10, 1});   // attitude at 50 Hz
    const auto first = gcs.Next(30);
    ASSERT_TRUE(first);
    const auto second = gcs.Next(30);
    ASSERT_TRUE(second);
    // TFakeReader reads little-endian fields in wire order. The attitude payload starts with its
    // boot time and then the roll.
    TFakeReader a(first->Payload), b(second->Payload);
    const uint32_t t1 = a.U32(), t2 = b.U32();
    // Two frames in a row must carry strictly rising boot times. The roll in the first must be
    // exactly the value set in the options.
    EXPECT_GT(t2, t1);   // the vehicle's own clock
    EXPECT_EQ(a.F32(), 0.25f);
    EXPECT_EQ(vehicle.StreamRate(10), 50);
    // Stream 6 was never asked for, so its rate stays 0.
    EXPECT_EQ(vehicle.StreamRate(6), 0);

    // Stream 0 at rate 0 stops everything.
    gcs.Send(66, {0, 0, 1, 0, 0, 0});
    // The second stream request has been handled once the count of 66 reaches 2.
    ASSERT_TRUE(vehicle.WaitForCount(66, 2, 2s));
    EXPECT_EQ(vehicle.StreamRate(10), 0);
    // Drains attitude frames that were already in flight. The loop ends after 100 ms go by without
    // one.
    while (gcs.Next(30, 100ms)) {
    }
    // A further 300 ms of silence shows that the stream really stopped. At 50 Hz it would have
    // sent about fifteen frames in that time.
    EXPECT_FALSE(gcs.Next(30, 300ms));

    // Stream 0 started runs every stream the vehicle has.
    gcs.Send(66, {20, 0, 1, 0, 0, 1});
    // Each of these ids belongs to a stream other than 10, so seeing all three shows that stream 0
    // started them all.
    EXPECT_TRUE(gcs.Next(33));
    EXPECT_TRUE(gcs.Next(74));
    EXPECT_TRUE(gcs.Next(27));
}

TEST(FakeVehicle, ExtendedStatusCarriesTheSatellitesRightAfterTheRawFixWhenAsked)
{
    TFakeVehicleOptions options = QuietVehicle();
    // GPS_STATUS is only sent when this is set; the next test checks that it stays off otherwise.
    options.SendGPSStatus = true;
    TFakeGPSStatus& sky = options.Telemetry.GPSStatus;
    sky.SatellitesVisible = 3;
    sky.Prn = {7, 13, 30};
    sky.Used = {1, 1, 0};
    sky.Elevation = {62, 35, 4};
    sky.Azimuth = {28, 255, 128};
    sky.Snr = {44, 39, 12};
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // Stream 2 at 2 Hz, started.
    gcs.Send(66, {2, 0, 1, 0, 2, 1});   // stream 2 (extended status) at 2 Hz
    const auto raw = gcs.Next(24);
    ASSERT_TRUE(raw);
    const auto status = gcs.Next(25);
    ASSERT_TRUE(status);
    // GPS_STATUS must be the very next frame after GPS_RAW_INT. The uint8 cast keeps the check
    // right when the sequence wraps from 255 to 0.
    EXPECT_EQ(status->Seq, static_cast<uint8_t>(raw->Seq + 1));
    const std::vector<uint8_t>& p = status->Payload;
    // 101 bytes: the satellite count, then five arrays of 20 entries each (prn, used, elevation,
    // azimuth, snr).
    ASSERT_EQ(p.size(), 101u);
    EXPECT_EQ(p[0], 3);
    // Pads a column to 20 entries with zeros. Only the first three satellites are set, so the rest
    // of every array must stay zero.
    auto column = [](std::vector<uint8_t> First) {
        First.resize(20);
        return First;
    };
    EXPECT_EQ(Slice(p, 1, 20), column({7, 13, 30})) << "prn";
    EXPECT_EQ(Slice(p, 21, 20), column({1, 1, 0})) << "used";
    EXPECT_EQ(Slice(p, 41, 20), column({62, 35, 4})) << "elevation";
    EXPECT_EQ(Slice(p, 61, 20), column({28, 255, 128})) << "azimuth";
    EXPECT_EQ(Slice(p, 81, 20), column({44, 39, 12})) << "snr";
}

// As ArduPilot: no GPS_STATUS, the count of satellites in GPS_RAW_INT, stamped with the last fix's boot
// time (0 before a fix); or with UNIX time, as bridges and companion computers stamp it.
TEST(FakeVehicle, TheRawFixCarriesTheSatellitesAndItsTimeAsArduPilotSendsIt)
{
    // least and most bound the time stamp in microseconds for each case.
    struct Case {
        uint8_t fix;
        bool unix;
        uint64_t least, most;   // µs
    } cases[] = {{3, false, 1, 60'000'000}, {0, false, 0, 0}, {3, true, 1'600'000'000'000'000, 4'000'000'000'000'000}};
    for (const auto& c : cases) {
        TFakeVehicleOptions options = QuietVehicle();
        options.Telemetry.GPSRaw.FixType = c.fix;
        options.Telemetry.GPSRaw.SatellitesVisible = 11;
        options.GPSUnixTime = c.unix;
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);
        gcs.Send(66, {2, 0, 1, 0, 2, 1});   // stream 2 (extended status) at 2 Hz
        const auto raw = gcs.Next(24);
        ASSERT_TRUE(raw);
        TFakeReader r(raw->Payload);
        // time_usec is the first field, 8 bytes.
        const uint64_t time = r.U64();
        EXPECT_GE(time, c.least) << int{c.fix} << c.unix;
        EXPECT_LE(time, c.most) << int{c.fix} << c.unix;
        // at() throws rather than reading past the end if the payload is shorter than 30 bytes.
        EXPECT_EQ(raw->Payload.at(29), 11) << "satellites_visible";
        // 700 ms is longer than one 500 ms period at 2 Hz, so a GPS_STATUS sent with each fix
        // would have shown up.
        EXPECT_FALSE(gcs.Next(25, std::chrono::milliseconds(700))) << "no GPS_STATUS unless asked";
    }
}

TEST(FakeVehicle, TheAutopilotsOwnMessagesGoOutOnTheirStreamsWithEveryFieldAtItsWireOffset)
{
    TFakeVehicleOptions options = QuietVehicle();
    TFakeTelemetry& t = options.Telemetry;
    // Values in the struct's field order. They are checked against the offsets in the cases below.
    t.SensorOffsets = {0.0436f, 96'512, 2'150, 0.001f, -0.002f, 0.003f, 0.02f, -0.03f, 0.04f, -12, 345, 7};
    t.MemInfo = {.BrkVal = 0x1234, .FreeMem = 45'000};
    t.AHRS = {1.2e-4f, -0.8e-4f, 0.5e-4f, 0.25f, 0.75f, 0.002f, 0.01f};
    t.HWStatus = {.Vcc = 5'020, .I2CErr = 9};
    t.Wind = {.Direction = 250, .Speed = 0.4f, .SpeedZ = -0.1f};
    // Turns a signed value into its two's-complement bytes. For example, -12 becomes 0xF4 0xFF.
    const auto i16 = [](int16_t V) { return Le16(static_cast<uint16_t>(V)); };
    struct Field {
        size_t At;
        std::vector<uint8_t> Bytes;
    };
    // Offsets from the public definitions: fields ordered by size, then as declared.
    struct Case {
        uint8_t Stream, MsgID;
        size_t Length;
        std::vector<Field> Fields;
    } cases[] = {
        {1, 150, 42, {{0, FloatBytes(0.0436f)}, {4, Le32(96'512)}, {8, Le32(2'150)}, {12, FloatBytes(0.001f)},
                      {16, FloatBytes(-0.002f)}, {20, FloatBytes(0.003f)}, {24, FloatBytes(0.02f)},
                      {28, FloatBytes(-0.03f)}, {32, FloatBytes(0.04f)}, {36, i16(-12)}, {38, i16(345)}, {40, i16(7)}}},
        {2, 152, 4, {{0, Le16(0x1234)}, {2, Le16(45'000)}}},
        {12, 163, 28, {{0, FloatBytes(1.2e-4f)}, {4, FloatBytes(-0.8e-4f)}, {8, FloatBytes(0.5e-4f)},
                       {12, FloatBytes(0.25f)}, {16, FloatBytes(0.75f)}, {20, FloatBytes(0.002f)}, {24, FloatBytes(0.01f)}}},
        {12, 165, 3, {{0, Le16(5'020)}, {2, {9}}}},
        {12, 168, 12, {{0, FloatBytes(250)}, {4, FloatBytes(0.4f)}, {8, FloatBytes(-0.1f)}}},
    };
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);
    // One vehicle serves every case in turn. Stream 12 carries three of the messages, so each case
    // starts its stream and stops it again before the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << int{c.MsgID} << " on stream " << int{c.Stream});
        // Rate 10, target system 1 and component 0, this case's stream, start.
        gcs.Send(66, {10, 0, 1, 0, c.Stream, 1});   // this stream alone at 10 Hz
        const auto f = gcs.Next(c.MsgID);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->SysID, 1);
        // Every case's last field is nonzero. So the full length arrives even when version 2 cuts
        // trailing zeros, because the parser hands the payload on as it arrived.
        ASSERT_EQ(f->Payload.size(), c.Length);
        for (const Field& field : c.Fields)
            EXPECT_EQ(Slice(f->Payload, field.At, field.Bytes.size()), field.Bytes) << "at " << field.At;
        gcs.Send(66, {0, 0, 1, 0, c.Stream, 0});
        // Waits until the stop has taken effect, so the next case starts from a vehicle with every
        // stream at rate 0.
        ASSERT_TRUE(Eventually([&] { return vehicle.StreamRate(c.Stream) == 0; }));
    }
}

// A radio on the link reports unasked, under its own ids, with sequence numbers of its own: the vehicle's
// stay whole, so that a ground station counting per sender sees no loss.
TEST(FakeVehicle, ARadioReportsUnaskedUnderItsOwnIdsAndSequenceNumbers)
{
    // Rssi and RemRssi are the bytes expected on the wire. With an empty Radio these are the
    // defaults.
    struct Case {
        uint8_t SysID;
        std::vector<uint8_t> MsgIDs;
        TFakeRadioStatus Radio;
        uint8_t Rssi, RemRssi;   // on the wire
    } cases[] = {
        {51, {109}, {}, 200, 120},   // the defaults
        {52, {109, 166}, {.Rssi = 187, .RemRssi = 90}, 187, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.SysID});
        TFakeVehicleOptions options = QuietVehicle();
        // A radio report every 20 ms, so four rounds arrive quickly.
        options.RadioPeriodMs = 20;
        options.RadioSysID = c.SysID;
        options.RadioMsgIDs = c.MsgIDs;
        options.Telemetry.Radio = c.Radio;
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);

        // Until returns every frame up to and including the one with the given id, so no frame
        // between reports is lost.
        std::vector<TFakeFrame> frames;   // every one in order: a report, then a vehicle's frame, four times
        for (int i = 0; i < 4; ++i) {
            // Waiting for the last id of the list makes sure each collected round is complete.
            const auto report = gcs.Until(c.MsgIDs.back());
            ASSERT_FALSE(report.empty());
            // A vehicle frame in between interleaves the two senders. Their sequences are only
            // whole if each sender keeps its own counter.
            vehicle.SendStatusText(6, "between two reports");
            const auto text = gcs.Until(253);
            ASSERT_FALSE(text.empty());
            frames.insert(frames.end(), report.begin(), report.end());
            frames.insert(frames.end(), text.begin(), text.end());
        }
        std::map<uint8_t, std::vector<uint8_t>> seqs;   // by sender
        std::vector<uint8_t> radioIDs;
        for (const TFakeFrame& f : frames) {
            seqs[f.SysID].push_back(f.Seq);
            if (f.SysID != c.SysID)
                continue;
            EXPECT_EQ(f.CompID, 68);
            radioIDs.push_back(f.MsgID);
            // Both radio ids use the same 9-byte layout, with rssi at offset 4 and remrssi at
            // offset 5.
            ASSERT_EQ(f.Payload.size(), 9u);
            EXPECT_EQ(f.Payload[4], c.Rssi);
            EXPECT_EQ(f.Payload[5], c.RemRssi);
        }
        // Exactly two senders appear: the vehicle as system 1 and the radio under its own id.
        ASSERT_EQ(seqs.size(), 2u);
        for (const auto& [sys, s] : seqs)
            for (size_t i = 1; i < s.size(); ++i)
                EXPECT_EQ(s[i], static_cast<uint8_t>(s[i - 1] + 1)) << "sender " << int{sys} << " frame " << i;
        // The vehicle's only frames are the four status texts.
        EXPECT_EQ(seqs[1].size(), 4u);
        // Radio ids come in whole rounds of the configured list, and the first round follows the
        // list's order.
        EXPECT_EQ(radioIDs.size() % c.MsgIDs.size(), 0u);
        EXPECT_EQ(std::vector<uint8_t>(radioIDs.begin(), radioIDs.begin() + static_cast<ptrdiff_t>(c.MsgIDs.size())),
                  c.MsgIDs);
        // The ground station never asked for a stream, so every radio report was unasked.
        EXPECT_TRUE(vehicle.StreamRequests().empty());
    }
    TSocketPair link;
    TFakeVehicleOptions wrong = QuietVehicle();
    wrong.RadioMsgIDs = {30};
    // A radio id list holding 30 is rejected when the vehicle is built.
    EXPECT_THROW(TFakeVehicle(link.Vehicle, wrong), std::invalid_argument);
}

TEST(FakeVehicle, ScriptedTelemetryCarriesTheGivenFieldsAndSenders)
{
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicle());
    TGroundStation gcs(link.Ground);

    // Only the named fields are set; the rest keep their defaults.
    vehicle.SendAttitude({.TimeBootMs = 0x01020304, .Roll = 0.5f, .YawSpeed = -2.0f});
    vehicle.SendRadioStatus({.Rssi = 187, .RemRssi = 179});
    vehicle.SendStatusText(4, "PreArm: RC not calibrated");

    const auto attitude = gcs.Next(30);
    ASSERT_TRUE(attitude);
    EXPECT_EQ(attitude->SysID, 1);
    ASSERT_EQ(attitude->Payload.size(), 28u);
    EXPECT_EQ(Slice(attitude->Payload, 0, 4), Le32(0x01020304));
    EXPECT_EQ(Slice(attitude->Payload, 4, 4), FloatBytes(0.5f));
    // yawspeed is the last field, at offset 24.
    EXPECT_EQ(Slice(attitude->Payload, 24, 4), FloatBytes(-2.0f));
    const auto radio = gcs.Next(109);
    ASSERT_TRUE(radio);
    EXPECT_EQ(radio->SysID, 51);
    // A radio status sent by script goes out under system 51. Even so, its sequence follows the
    // attitude frame's.
    EXPECT_EQ(radio->Seq, static_cast<uint8_t>(attitude->Seq + 1));
    const auto text = gcs.Next(253);
    ASSERT_TRUE(text);
    // 51 bytes: a severity byte, then 50 characters of text padded with NULs.
    ASSERT_EQ(text->Payload.size(), 51u);
    EXPECT_EQ(text->Payload[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&text->Payload[1])), "PreArm: RC not calibrated");
}

TEST(FakeVehicle, HeartbeatsArriveOverAPseudoTerminalAndRestartAfterReboot)
{
    // A pseudo terminal stands in for a serial line: the vehicle gets the master side and the
    // ground station the slave.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // Raw mode turns off echo and line processing, so frame bytes pass through unchanged.
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    {
        // Plain default options rather than QuietVehicle, so heartbeats are sent.
        TFakeVehicleOptions options;
        options.Params = {{"RC1_MIN", 1100.0f, 4}};
        TFakeVehicle vehicle(master, options);
        TGroundStation gcs(slave);

        std::vector<TFakeFrame> beats;
        // Collects heartbeats for 2.5 s. Each Next waits only for the time that is left, and the
        // loop ends when it returns nothing.
        const auto until = std::chrono::steady_clock::now() + 2500ms;
        while (auto f = gcs.Next(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())))
            beats.push_back(*f);
        // At least two heartbeats in 2.5 s, consecutive in sequence.
        ASSERT_GE(beats.size(), 2u);
        EXPECT_EQ(beats[0].Payload, (std::vector<uint8_t>{0, 0, 0, 0, 2, 3, 0x51, 3, 3}));
        EXPECT_EQ(beats[1].Seq, static_cast<uint8_t>(beats[0].Seq + 1));

        // A 20-byte read of parameter 0: index 0, target system 1, component 0, and an empty name.
        gcs.Send(20, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});   // read index 0
        // The answer shows that the link works in both directions before the reboot.
        ASSERT_TRUE(gcs.Next(22));

        // A heartbeat already on its way may come first; the sequence only wraps after 256 frames.
        vehicle.Reboot();
        std::optional<TFakeFrame> after;
        // Takes up to three heartbeats until one carries sequence 0. This allows for one that was
        // already sent before the reboot.
        for (int i = 0; i < 3 && (!after || after->Seq != 0); ++i)
            after = gcs.Next(0);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->Seq, 0);
        // The boot clock also starts again after the reboot.
        EXPECT_LT(vehicle.TimeBootMs(), 60'000u);
    }
    // Both descriptors are closed only after the vehicle and the ground station have gone out of
    // scope.
    close(slave);
    close(master);
}

TEST(FakeVehicle, AgreesWithGoldenFramesOfAnIndependentGenerator)
{
    // QUELM_TEST_DATA is the data directory given to the build.
    std::ifstream file(QUELM_TEST_DATA "/mavlink/golden_frames.txt");
    ASSERT_TRUE(file) << "golden_frames.txt";
    // emplace keeps the first frame and payload seen for each id and ignores later ones.
    std::map<uint8_t, std::vector<uint8_t>> firstFrame, firstPayload;   // by id
    size_t frames = 0, seeds = 0;
    for (std::string line; std::getline(file, line);) {
        std::istringstream in(line);
        // Lines of the form "# seed <id> <seed>" give the generator's seed for each id.
        if (line.rfind("# seed ", 0) == 0) {
            std::string hash, word;
            int id = 0, seed = 0;
            in >> hash >> word >> id >> seed;
            if (id > 255)
                continue;   // only MAVLink 2 carries such ids, and the fake knows none of them
            // Every id up to 255 that the file lists must have the same seed in the fake.
            EXPECT_EQ(FakeCrcExtra(static_cast<uint8_t>(id)), static_cast<uint8_t>(seed)) << "seed of " << id;
            ++seeds;
            continue;
        }
        // Blank lines and other comment lines are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        int id = 0, seq = 0, sys = 0, comp = 0;
        std::string hex;
        in >> id >> seq >> sys >> comp >> hex;
        std::vector<uint8_t> bytes;
        // Two hex digits make one byte; an odd digit left over at the end is dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // A seed of 0 from FakeCrcExtra marks an id the fake cannot check, so its frames are
        // skipped.
        if (!FakeCrcExtra(static_cast<uint8_t>(id)))
            continue;
        TFakeFrameParser parser;
        const auto decoded = parser.Feed(bytes);
        // Exactly one frame must come out of each line's bytes.
        ASSERT_EQ(decoded.size(), 1u) << line;
        EXPECT_EQ(decoded[0].MsgID, id);
        EXPECT_EQ(decoded[0].Seq, seq);
        EXPECT_EQ(decoded[0].SysID, sys);
        EXPECT_EQ(decoded[0].CompID, comp);
        // Re-encoding the decoded frame must give the same bytes, including any zeros cut from the
        // end and the checksum.
        EXPECT_EQ(FakeEncodeFrame(decoded[0]), bytes) << line;
        firstFrame.emplace(static_cast<uint8_t>(id), bytes);
        firstPayload.emplace(static_cast<uint8_t>(id), decoded[0].Payload);
        ++frames;
    }
    // The lower bounds make the test fail if the file is missing most of its content.
    EXPECT_GT(frames, 20u);
    EXPECT_GT(seeds, 150u);

    // Payloads whose every field the generator was given: the vehicle's encoders must match byte for byte.
    TFakeVFRHud hud{.Airspeed = 12.5f, .Groundspeed = 11.75f, .Alt = 584.07f, .Climb = -0.5f, .Heading = 271,
                    .Throttle = 46};
    EXPECT_EQ(FakeEncode(hud), firstPayload[74]);
    TFakeRadioStatus radio{.RxErrors = 3, .Fixed = 1, .Rssi = 187, .RemRssi = 179, .TxBuf = 96, .Noise = 61,
                           .RemNoise = 58};
    EXPECT_EQ(FakeEncode(radio), firstPayload[109]);
    // Ids 109 and 166 carry the same payload, so one encoding must match both.
    EXPECT_EQ(FakeEncode(radio), firstPayload[166]);
    // The generator's own values for AHRS: ((37 id + 11 field + 3) mod 400 - 200) / 16 + 0.375.
    TFakeAHRS ahrs{-10, -9.3125f, -8.625f, -7.9375f, -7.25f, -6.5625f, -5.875f};
    EXPECT_EQ(FakeEncode(ahrs), firstPayload[163]);
    // The heartbeat's first fields in wire order: a uint32, then three single bytes.
    TFakeReader heartbeat(firstPayload[0]);
    EXPECT_EQ(heartbeat.U32(), 5u);
    EXPECT_EQ(heartbeat.U8(), 2);
    EXPECT_EQ(heartbeat.U8(), 3);
    EXPECT_EQ(heartbeat.U8(), 0x51);
    // The parameter payload in wire order: value, count, index, id and type.
    TFakeReader param(firstPayload[22]);
    EXPECT_EQ(param.F32(), 1100.0f);
    EXPECT_EQ(param.U16(), 1234);
    EXPECT_EQ(param.U16(), 567);
    EXPECT_EQ(param.Chars(16), "RC1_MIN");
    EXPECT_EQ(param.U8(), 9);

    // The generator's COMMAND_LONG, as a ground station sent it, reaches the vehicle and is acknowledged.
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicle());
    TGroundStation gcs(link.Ground);
    // The generator's COMMAND_LONG bytes go to the vehicle exactly as written in the file.
    gcs.Write(firstFrame[76]);
    const auto ack = gcs.Next(77);
    ASSERT_TRUE(ack);
    // Without a result set by SetCommandResult, command 400 is acknowledged with result 0.
    EXPECT_EQ(ack->Payload, (std::vector<uint8_t>{0x90, 0x01, 0}));
}

TEST(FakeFraming, VersionTwoCutsTrailingZerosButKeepsOneByte)
{
    // The standard check value over "123456789" confirms the bitwise CRC before any frame relies
    // on it.
    ASSERT_EQ(BitwiseX25({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x6F91) << "the catalogue's check value";
    struct Case {
        uint8_t Version, MsgID, Seed;   // seeds from the public definitions
        std::vector<uint8_t> Payload;   // then zeros up to Size
        size_t Size;
        std::vector<uint8_t> Wire;      // up to the checksum
    } cases[] = {
        // HEARTBEAT of a disarmed quadrotor: ends in mavlink_version 3, nothing to cut.
        {2, 0, 50, {0, 0, 0, 0, 2, 3, 0x51, 3, 3}, 9,
         {0xFD, 9, 0, 0, 7, 1, 1, 0, 0, 0, /**/ 0, 0, 0, 0, 2, 3, 0x51, 3, 3}},
        // ATTITUDE with a time and a roll of 0.5 only: the zeros inside stay, the 20 after the roll go.
        {2, 30, 39, {4, 3, 2, 1, 0, 0, 0, 0x3F}, 28,
         {0xFD, 8, 0, 0, 7, 1, 1, 30, 0, 0, /**/ 4, 3, 2, 1, 0, 0, 0, 0x3F}},
        // MISSION_CURRENT of item 0: all zeros, one byte stays.
        {2, 42, 28, {}, 2, {0xFD, 1, 0, 0, 7, 1, 1, 42, 0, 0, /**/ 0}},
        // The same in MAVLink 1, which cuts nothing.
        {1, 42, 28, {}, 2, {0xFE, 2, 7, 1, 1, 42, /**/ 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << int{c.MsgID} << " in version " << int{c.Version});
        std::vector<uint8_t> payload = c.Payload;
        // The payload is padded with zeros to its full size before encoding, so any cutting is
        // left to the encoder.
        payload.resize(c.Size);
        const std::vector<uint8_t> want = WithChecksum(c.Wire, c.Seed);
        // The fields are seq, sys, comp, id, payload and version. The encoder must produce the
        // header, the cut payload and the checksum over the seed.
        EXPECT_EQ(FakeEncodeFrame({7, 1, 1, c.MsgID, payload, c.Version}), want);
        TFakeFrameParser parser;
        const auto back = parser.Feed(want);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].Version, c.Version);
        // The parser does not put back zeros that were cut, so the payload length equals the
        // length byte on the wire.
        EXPECT_EQ(back[0].Payload.size(), c.Wire[1]) << "handed on as it arrived";
    }
    // Version 3 is rejected.
    EXPECT_THROW(FakeEncodeFrame({.MsgID = 0, .Payload = {1}, .Version = 3}), std::invalid_argument);
}

// Both versions in one stream with noise, a signed frame, one with a flag nobody knows, an id beyond 255 and a
// broken checksum, fed whole and in pieces that cut headers, flags, payloads and signatures.
TEST(FakeFraming, ParserCutsBothVersionsFromOneStreamInPiecesOfAnySize)
{
    const std::vector<uint8_t> heartbeat{0, 0, 0, 0, 2, 3, 0x51, 3, 3};
    // The signature holds what looks like a whole MAVLink 1 frame: it must be skipped, not read.
    std::vector<uint8_t> signature = FakeEncodeFrame({0, 1, 1, 0, {}});
    signature.insert(signature.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
    ASSERT_EQ(signature.size(), 13u);
    // MISSION_CURRENT with sequence 6 and a correct checksum.
    std::vector<uint8_t> broken = HandFrame2(0, 6, 42, {6}, 28);
    // Byte 10 is the first payload byte after the 10-byte header. Changing it makes the checksum
    // wrong.
    broken[10] ^= 0x40;   // the payload, under an unchanged checksum
    // In order: noise, a version 1 heartbeat, an attitude frame, one noise byte, a signed frame, a
    // frame with unknown flag 0x02, an id beyond 255 with no checksum, the broken frame, a version
    // 1 frame ending in a zero, and a final heartbeat.
    const std::vector<std::vector<uint8_t>> pieces = {
        {0x55, 0x00, 0x13},
        FakeEncodeFrame({1, 1, 1, 0, heartbeat}),
        HandFrame2(0, 2, 30, {4, 3, 2, 1, 0, 0, 0, 0x3F}, 39),
        {0xA5},
        HandFrame2(0x01, 3, 42, {5}, 28, signature),
        HandFrame2(0x02, 4, 0, heartbeat, 50),
        HandFrame2(0, 5, 0x012345, {1, 2, 3}, std::nullopt),
        broken,
        FakeEncodeFrame({7, 1, 1, 42, {7, 0}}),
        HandFrame2(0, 8, 0, heartbeat, 50),
    };
    std::vector<uint8_t> stream;
    for (const auto& p : pieces)
        stream.insert(stream.end(), p.begin(), p.end());
    using TSeen = std::tuple<int, int, int, int, int, std::vector<uint8_t>>;   // version, seq, sys, comp, id, payload
    // Only five frames survive. The frames with the unknown flag, the unknown id and the broken
    // checksum are dropped, and the version 1 payload keeps its trailing zero.
    const std::vector<TSeen> want = {
        {1, 1, 1, 1, 0, heartbeat},
        {2, 2, 1, 200, 30, {4, 3, 2, 1, 0, 0, 0, 0x3F}},
        {2, 3, 1, 200, 42, {5}},
        {1, 7, 1, 1, 42, {7, 0}},
        {2, 8, 1, 200, 0, heartbeat},
    };
    // The whole stream at once, then pieces of 1, 2, 5 and 13 bytes. Pieces of 13 match the
    // signature's length.
    for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{5}, size_t{13}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        TFakeFrameParser parser;
        std::vector<TSeen> seen;
        // The last piece is shorter when the stream length is not a multiple of the piece size.
        for (size_t at = 0; at < stream.size(); at += piece)
            for (const TFakeFrame& f : parser.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at))))
                seen.emplace_back(f.Version, f.Seq, f.SysID, f.CompID, f.MsgID, f.Payload);
        EXPECT_EQ(seen, want);
        // Each rejected frame is counted exactly once, however the stream was cut into pieces.
        EXPECT_EQ(parser.Incompatible(), 1u);
        EXPECT_EQ(parser.UnknownIDs(), 1u);
        EXPECT_EQ(parser.BadChecksums(), 1u);
    }
}

TEST(VehicleSimulator, StreamsAttitudeWhenAskedAndListsItsParameters)
{
    struct Case {
        TSimVehicleType Type;
        uint8_t MavType;
        float AirspeedSensor;
        uint8_t MAVLinkVersion;
    } cases[] = {
        {TSimVehicleType::Copter, 2, 0, 1},
        {TSimVehicleType::Plane, 1, 1, 2},
        {TSimVehicleType::Rover, 10, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.MavType));
        TSocketPair link;
        // Only the vehicle type and the MAVLink version are set; the rest keep their defaults.
        TVehicleSimulator simulator(link.Vehicle, {.Type = c.Type, .MAVLinkVersion = c.MAVLinkVersion});
        TGroundStation gcs(link.Ground);

        // The first heartbeat shows the chosen version and a vehicle type that matches the
        // simulator's type.
        const auto heartbeat = gcs.Next(0);
        ASSERT_TRUE(heartbeat);
        EXPECT_EQ(heartbeat->Version, c.MAVLinkVersion);
        ASSERT_EQ(heartbeat->Payload.size(), 9u);
        EXPECT_EQ(heartbeat->Payload[4], c.MavType);
        EXPECT_EQ(heartbeat->Payload[5], 3) << "autopilot";

        gcs.Send(66, {10, 0, 1, 0, 10, 1});   // attitude at 10 Hz
        const auto attitude = gcs.Next(30);
        ASSERT_TRUE(attitude);
        TFakeReader a(attitude->Payload);
        // Skips the boot time to reach roll, pitch and yaw.
        a.U32();
        const float roll = a.F32(), pitch = a.F32(), yaw = a.F32();
        EXPECT_GE(roll, 0) << "a clockwise circuit banks right, if at all";
        EXPECT_LT(roll, 0.6f);
        EXPECT_LT(std::abs(pitch), 0.5f);
        // 3.1416 is just above pi, so any yaw within plus or minus pi passes.
        EXPECT_LE(std::abs(yaw), 3.1416f);

        gcs.Send(21, {1, 0});   // PARAM_REQUEST_LIST
        std::map<std::string, float> values;
        std::vector<bool> seen;
        // Each answer carries the total count, which sizes seen. The loop ends once there are as
        // many distinct names as the count.
        do {
            const auto f = gcs.Next(22);
            ASSERT_TRUE(f) << values.size();
            TFakeReader r(f->Payload);
            const float value = r.F32();
            const uint16_t count = r.U16(), index = r.U16();
            seen.resize(count);
            // Every index must lie below the count, or writing to seen would go out of range.
            ASSERT_LT(index, count);
            seen[index] = true;
            values[r.Chars(16)] = value;
        } while (values.size() < seen.size());
        // Every index from 0 to count minus 1 must have arrived.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<ptrdiff_t>(seen.size()));
        EXPECT_EQ(values.size(), simulator.Vehicle().Params().size());
        EXPECT_GE(values.size(), 15u);
        EXPECT_EQ(values["SYSID_THISMAV"], 1);
        EXPECT_EQ(values["MAG_ENABLE"], 1);
        EXPECT_EQ(values["SONAR_ENABLE"], 0);
        // The expected value is 1 only for the plane case, which has an airspeed sensor.
        EXPECT_EQ(values["ARSPD_ENABLE"], c.AirspeedSensor);
    }
}

TEST(VehicleSimulator, ItsRadioReportsUnaskedAndExtraThreeCarriesTheEstimatorsHealth)
{
    TSimOptions options;
    options.RadioSysID = 60;
    options.Radio.RemRssi = 99;
    TSocketPair link;
    TVehicleSimulator simulator(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // The radio report arrives before any request is sent.
    const auto radio = gcs.Next(109);
    ASSERT_TRUE(radio);
    EXPECT_EQ(radio->SysID, 60);
    EXPECT_EQ(radio->CompID, 68);
    ASSERT_EQ(radio->Payload.size(), 9u);
    // RemRssi was set in the options; Rssi keeps its default of 200.
    EXPECT_EQ(radio->Payload[4], 200) << "the default";
    EXPECT_EQ(radio->Payload[5], 99);
    EXPECT_TRUE(simulator.Vehicle().StreamRequests().empty());

    // Stream 12 at 10 Hz, started.
    gcs.Send(66, {10, 0, 1, 0, 12, 1});   // EXTRA3 at 10 Hz
    const auto ahrs = gcs.Next(163);
    ASSERT_TRUE(ahrs);
    // The AHRS payload must match the encoding of the simulator's telemetry.
    EXPECT_EQ(ahrs->Payload, FakeEncode(simulator.Telemetry().AHRS));
    // Stream 12 also carries ids 165 and 168.
    EXPECT_TRUE(gcs.Next(165));
    EXPECT_TRUE(gcs.Next(168));
}
