// The fake vehicle as an autopilot: commands acted on and acknowledged, modes in the heartbeat, missions
// uploaded and downloaded, and parameter lists of a realistic length, some of them lost on the way.

#include "FakeGroundStation.h"
#include "FakeVehicle.h"
#include "VehicleSimulator.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// These are passed as VehicleType; the custom mode numbers in the tests below depend on which of
// the three is chosen.
constexpr uint8_t Copter = 2, Plane = 1, Rover = 10;   // MAV_TYPE
// The two differ only in bit 0x80, the bit the tests mask to check arming.
constexpr uint8_t Disarmed = 0x51, Armed = 0xD1;        // base modes: custom, stabilised, manual input (, armed)

// COMMAND_LONG: params 1..7, command, target system and component, confirmation.
std::vector<uint8_t> CommandLong(uint16_t Command, std::vector<float> Params, uint8_t TargetSys = 1,
                                 uint8_t TargetComp = 1)
{
    // Missing params are padded with zeros up to seven, so callers list only the leading ones: {1}
    // becomes 1, 0, 0, 0, 0, 0, 0.
    Params.resize(7);
    TFakeWriter w;
    for (float p : Params)
        w.F32(p);
    // The confirmation byte is always 0.
    return w.U16(Command).U8(TargetSys).U8(TargetComp).U8(0).Take();
}

// SET_MODE: custom mode, target system, base mode.
std::vector<uint8_t> SetMode(uint32_t CustomMode, uint8_t BaseMode)
{
    // The target system is fixed at 1, the system the vehicle acts on in these tests.
    return TFakeWriter().U32(CustomMode).U8(1).U8(BaseMode).Take();
}

struct THeartbeat {
    uint32_t CustomMode = 0;
    uint8_t BaseMode = 0, SystemStatus = 0;
};
// Only the fields the tests compare are kept; type and autopilot are read past so that the later
// bytes line up.
THeartbeat DecodeHeartbeat(const TFakeFrame& F)
{
    TFakeReader r(F.Payload);
    THeartbeat h;
    h.CustomMode = r.U32();
    r.U8();   // type
    r.U8();   // autopilot
    h.BaseMode = r.U8();
    h.SystemStatus = r.U8();
    return h;
}

// Keeps the heartbeats (message 0) of a run of frames, in order, so a test can count how many were
// announced before an answer.
std::vector<THeartbeat> Heartbeats(const std::vector<TFakeFrame>& Frames)
{
    std::vector<THeartbeat> beats;
    for (const TFakeFrame& f : Frames)
        if (f.MsgID == 0)
            beats.push_back(DecodeHeartbeat(f));
    return beats;
}

// COMMAND_ACK: command, result.
std::pair<uint16_t, uint8_t> DecodeAck(const TFakeFrame& F)
{
    EXPECT_EQ(F.Payload.size(), 3u);
    // The command is in the first two bytes, low byte first, followed by the result byte.
    return {U16At(F.Payload, 0), F.Payload.at(2)};
}

// A quiet vehicle sends heartbeats only when its state changes, which lets the tests count them.
TFakeVehicleOptions QuietVehicleOf(uint8_t MavType, uint8_t BaseMode = Disarmed)
{
    TFakeVehicleOptions o = QuietVehicle();
    o.VehicleType = MavType;
    o.BaseMode = BaseMode;
    o.CustomMode = 0;   // STABILIZE or MANUAL
    return o;
}

// MISSION_ITEM in wire order: params 1-4, x, y, z, seq, command, target, frame, current, autocontinue.
std::vector<uint8_t> MissionItemPayload(const TFakeMissionItem& I, uint16_t Seq)
{
    // The target system and component are both written as 1, the vehicle's own address.
    TFakeWriter w;
    w.F32(I.Param1).F32(I.Param2).F32(I.Param3).F32(I.Param4).F32(I.X).F32(I.Y).F32(I.Z);
    return w.U16(Seq).U16(I.Command).U8(1).U8(1).U8(I.Frame).U8(I.Current).U8(I.AutoContinue).Take();
}

// The sequence number goes out through Seq, kept apart from the item so that decoded items compare
// equal to those built by SomeMission.
TFakeMissionItem DecodeMissionItem(const std::vector<uint8_t>& P, uint16_t& Seq)
{
    EXPECT_EQ(P.size(), 37u);
    TFakeReader r(P);
    TFakeMissionItem i;
    i.Param1 = r.F32();
    i.Param2 = r.F32();
    i.Param3 = r.F32();
    i.Param4 = r.F32();
    i.X = r.F32();
    i.Y = r.F32();
    i.Z = r.F32();
    Seq = r.U16();
    i.Command = r.U16();
    // Items sent by the vehicle must be addressed back to this ground station.
    EXPECT_EQ(r.U8(), GCSSys);
    EXPECT_EQ(r.U8(), GCSComp);
    i.Frame = r.U8();
    i.Current = r.U8();
    i.AutoContinue = r.U8();
    return i;
}

// Every field depends on i, so a swapped or repeated item fails the comparison. Item 0 is the only
// current one, and the last has AutoContinue 0. For Count 5 the commands are 22, 16, 16, 19, 16.
std::vector<TFakeMissionItem> SomeMission(size_t Count)
{
    std::vector<TFakeMissionItem> items;
    for (size_t i = 0; i < Count; ++i) {
        TFakeMissionItem item;
        item.Command = i == 0 ? 22 : i % 7 == 3 ? 19 : 16;   // takeoff, then waypoints and a loiter
        item.Frame = i == 0 ? 0 : 3;
        item.Current = i == 0 ? 1 : 0;
        item.AutoContinue = i + 1 < Count ? 1 : 0;
        item.Param1 = static_cast<float>(i % 4);
        item.Param4 = 0.5f * static_cast<float>(i);
        item.X = 45.5f + 0.001f * static_cast<float>(i);
        item.Y = 5.9f - 0.002f * static_cast<float>(i);
        item.Z = 30 + static_cast<float>(i);
        items.push_back(item);
    }
    return items;
}

// MISSION_REQUEST from the vehicle: the sequence number asked for, checked to be addressed to us.
uint16_t RequestedSeq(const TFakeFrame& F)
{
    // Two bytes of seq, then the target system and component.
    EXPECT_EQ(F.Payload.size(), 4u);
    EXPECT_EQ(F.Payload.at(2), GCSSys);
    EXPECT_EQ(F.Payload.at(3), GCSComp);
    return U16At(F.Payload, 0);
}

// PARAM_REQUEST_READ: index, target system and component, id.
std::vector<uint8_t> ParamRead(int16_t Index, std::string_view Name)
{
    // The name fills a fixed 16-byte field; with an empty name, the index alone selects the
    // parameter.
    return TFakeWriter().I16(Index).U8(1).U8(1).Chars(Name, 16).Take();
}

struct TParamValue {
    float Value = 0;
    uint16_t Count = 0, Index = 0;
    std::string Name;
    uint8_t Type = 0;
};
TParamValue DecodeParamValue(const TFakeFrame& F)
{
    // 25 bytes: a 4-byte value, a 2-byte count, a 2-byte index, a 16-byte name and a 1-byte type.
    EXPECT_EQ(F.Payload.size(), 25u);
    TFakeReader r(F.Payload);
    TParamValue p;
    p.Value = r.F32();
    p.Count = r.U16();
    p.Index = r.U16();
    p.Name = r.Chars(16);
    p.Type = r.U8();
    return p;
}

} // namespace

// Arms, disarms and arms again on one vehicle, so each step starts from the state the previous one
// left.
TEST(FakeVehicleCommands, ArmingAndDisarmingShowAtOnceInTheHeartbeat)
{
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(Copter));
    TGroundStation gcs(link.Ground);
    struct Case {
        float Param1;
        uint8_t BaseMode, SystemStatus;
    } cases[] = {{1, Armed, 4}, {0, Disarmed, 3}, {1, Armed, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Param1);
        // Param1 1 arms and 0 disarms; the ack (message 77) ends the run that Until collects.
        gcs.Send(76, CommandLong(400, {c.Param1}));
        // No heartbeat runs on its own here: the one before the answer is the announcement of the change.
        const auto frames = gcs.Until(77);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(DecodeAck(frames.back()), std::make_pair(uint16_t{400}, uint8_t{0}));
        const auto beats = Heartbeats(frames);
        // Exactly one heartbeat is expected, because the quiet vehicle sends none on a timer.
        ASSERT_EQ(beats.size(), 1u);
        EXPECT_EQ(beats[0].BaseMode, c.BaseMode);
        EXPECT_EQ(beats[0].SystemStatus, c.SystemStatus);
        // Arming leaves the custom mode at the 0 the vehicle was built with.
        EXPECT_EQ(beats[0].CustomMode, 0u);
    }
}

TEST(FakeVehicleCommands, EachTypeActsOnCommandsWithItsOwnModes)
{
    struct Case {
        uint8_t MavType;
        uint8_t BaseMode;
        uint16_t Command;
        std::vector<float> Params;
        uint8_t Result;       // MAV_RESULT
        uint32_t ModeAfter;   // custom mode in the heartbeat; 0 where nothing changed
    } cases[] = {
        {Copter, Disarmed, 176, {1, 4}, 0, 4},    // DO_SET_MODE: GUIDED in param2
        {Copter, Disarmed, 176, {0x59, 16}, 0, 16},  // POSHOLD, other base flags taken as given
        {Copter, Disarmed, 176, {1, 8}, 4, 0},    // no such copter mode
        {Copter, Disarmed, 176, {0, 4}, 2, 0},    // base flags without a custom mode
        {Copter, Disarmed, 20, {}, 0, 6},         // RTL
        {Copter, Disarmed, 21, {}, 0, 9},         // LAND
        {Copter, Disarmed, 17, {}, 0, 5},         // LOITER
        {Copter, Disarmed, 300, {}, 0, 3},        // AUTO
        {Copter, Disarmed, 22, {0, 0, 0, 0, 0, 0, 10}, 4, 0},   // takeoff needs the motors armed
        {Copter, Armed, 22, {0, 0, 0, 0, 0, 0, 10}, 0, 4},      // ... and climbs in GUIDED
        {Copter, Disarmed, 179, {1}, 0, 0},       // DO_SET_HOME
        {Copter, Disarmed, 241, {0, 0, 1}, 0, 0},   // PREFLIGHT_CALIBRATION
        {Copter, Disarmed, 400, {2}, 3, 0},       // arming asked with a meaningless parameter
        {Plane, Disarmed, 176, {1, 12}, 0, 12},   // LOITER
        {Plane, Disarmed, 176, {1, 9}, 4, 0},
        {Plane, Disarmed, 20, {}, 0, 11},
        {Plane, Disarmed, 21, {}, 3, 0},          // a plane lands through its mission
        {Plane, Armed, 22, {}, 3, 0},             // ... and takes off through it
        {Plane, Disarmed, 17, {}, 0, 12},
        {Plane, Disarmed, 300, {}, 0, 10},
        {Rover, Disarmed, 176, {1, 4}, 0, 4},     // HOLD
        {Rover, Disarmed, 176, {1, 2}, 4, 0},
        {Rover, Disarmed, 20, {}, 0, 11},
        {Rover, Disarmed, 17, {}, 3, 0},
        {Rover, Disarmed, 21, {}, 3, 0},
        {Rover, Armed, 22, {}, 3, 0},
        {Rover, Disarmed, 300, {}, 0, 10},
    };
    // Each case builds its own link and vehicle, so a mode change in one case cannot leak into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.MavType) << " command " << c.Command << " base "
                                        << int(c.BaseMode));
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(c.MavType, c.BaseMode));
        TGroundStation gcs(link.Ground);

        gcs.Send(76, CommandLong(c.Command, c.Params));
        const auto frames = gcs.Until(77);
        ASSERT_FALSE(frames.empty());
        // The ack always echoes the command number, whatever the result.
        EXPECT_EQ(DecodeAck(frames.back()), std::make_pair(c.Command, c.Result));
        const auto beats = Heartbeats(frames);
        // A nonzero ModeAfter means the mode changed, so exactly one heartbeat announcing it must
        // come before the ack; a zero means none may come.
        if (c.ModeAfter != 0) {
            ASSERT_EQ(beats.size(), 1u);
            EXPECT_EQ(beats[0].CustomMode, c.ModeAfter);
            EXPECT_EQ(beats[0].BaseMode & 0x80, c.BaseMode & 0x80) << "only arming arms";
        } else {
            EXPECT_TRUE(beats.empty()) << "nothing changed, nothing to announce";
        }
        // The vehicle's own state must agree with the heartbeat; with no change it stays at the 0
        // set by QuietVehicleOf.
        EXPECT_EQ(vehicle.CustomMode(), c.ModeAfter);
        EXPECT_EQ(vehicle.BaseMode() & 0x80, c.BaseMode & 0x80);
    }
}

// SET_MODE is answered with a heartbeat, not an ack, so the test waits for message 0; even a
// refused mode brings one, which shows the unchanged mode 0.
TEST(FakeVehicleCommands, SetModeChangesTheHeartbeatAndRefusesModesTheTypeLacks)
{
    struct Case {
        uint8_t MavType;
        uint32_t CustomMode;
        uint8_t BaseMode;
        uint32_t Shown;   // custom mode of the heartbeat that answers
    } cases[] = {
        {Copter, 6, 0x01, 6}, {Copter, 16, 0xD9, 16}, {Copter, 8, 0x01, 0}, {Copter, 6, 0x00, 0},
        {Plane, 15, 0x01, 15}, {Plane, 9, 0x01, 0},   {Rover, 15, 0x01, 15}, {Rover, 2, 0x01, 0},
        {Plane, 1, 0x01, 1},   {Plane, 13, 0x01, 13}, {Rover, 5, 0x01, 5},   // CIRCLE, TAKEOFF, LOITER
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.MavType) << " mode " << c.CustomMode);
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(c.MavType));
        TGroundStation gcs(link.Ground);

        gcs.Send(11, SetMode(c.CustomMode, c.BaseMode));
        const auto beat = gcs.Next(0);
        ASSERT_TRUE(beat);
        const THeartbeat h = DecodeHeartbeat(*beat);
        EXPECT_EQ(h.CustomMode, c.Shown);
        EXPECT_EQ(h.BaseMode & 0x80, 0) << "SET_MODE does not arm";
        EXPECT_EQ(vehicle.CustomMode(), c.Shown);
    }
}

// System 0 and component 0 address everyone; another component or another system is ignored, with
// no answer at all.
TEST(FakeVehicleCommands, OnlyCommandsToItsSystemAndToTheAutopilotOrEveryComponentAreActedOn)
{
    struct Case {
        uint8_t System, Component;
        bool ActedOn;
    } cases[] = {{1, 1, true}, {1, 0, true}, {0, 0, true}, {1, 250, false}, {1, 100, false}, {2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.System) << "/" << int(c.Component));
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(Copter));
        TGroundStation gcs(link.Ground);

        gcs.Send(76, CommandLong(400, {1}, c.System, c.Component));
        gcs.Send(76, CommandLong(179, {1}));   // to the autopilot: its answer comes after any to the first
        std::vector<uint16_t> answered;
        // Acks are read until the marker's arrives; an ignored arm command adds nothing, so the
        // list is then just {179}.
        while (answered.empty() || answered.back() != 179) {
            const auto ack = gcs.Next(77);
            ASSERT_TRUE(ack);
            answered.push_back(DecodeAck(*ack).first);
        }
        const std::vector<uint16_t> expected = c.ActedOn ? std::vector<uint16_t>{400, 179} : std::vector<uint16_t>{179};
        EXPECT_EQ(answered, expected);
        // The vehicle is armed only when the first command was acted on: an ignored command must
        // change no state and send no ack.
        EXPECT_EQ(vehicle.BaseMode(), c.ActedOn ? Armed : Disarmed);
    }
}

// The per-command results take precedence over the default, which covers every other command, the
// 179 marker included.
TEST(FakeVehicleCommands, ScriptedResultsReplaceWhatTheVehicleWouldDo)
{
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(Copter));
    TGroundStation gcs(link.Ground);
    vehicle.SetCommandResult(400, 4);              // arming fails
    vehicle.SetCommandResult(20, std::nullopt);    // return is never answered
    vehicle.SetDefaultCommandResult(1);            // everything else temporarily rejected

    struct Case {
        uint16_t Command;
        std::vector<float> Params;
        std::optional<uint8_t> Result;
    } cases[] = {{400, {1}, 4}, {20, {}, std::nullopt}, {176, {1, 4}, 1}, {300, {}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        gcs.Send(76, CommandLong(c.Command, c.Params));
        gcs.Send(76, CommandLong(179, {}));   // a marker after it
        const auto frames = gcs.Until(77);
        ASSERT_FALSE(frames.empty());
        // With no answer, the first ack seen is the marker's, so Until stops there. With an
        // answer, the marker's ack is still pending and is read off here, so that it does not end
        // the next case's Until early.
        if (c.Result) {
            EXPECT_EQ(DecodeAck(frames.back()), std::make_pair(c.Command, *c.Result));
            ASSERT_TRUE(gcs.Next(77));   // the marker's
        } else {
            EXPECT_EQ(DecodeAck(frames.back()).first, 179);
        }
        // With scripted results the vehicle does not act, so no heartbeat is announced and, below,
        // it is still disarmed in mode 0.
        EXPECT_TRUE(Heartbeats(frames).empty());
    }
    EXPECT_EQ(vehicle.BaseMode(), Disarmed);
    EXPECT_EQ(vehicle.CustomMode(), 0u);
}

// With TakeoffProgressMs set, the takeoff is first answered with result 5, then with result 0 once
// that delay has passed.
TEST(FakeVehicleCommands, TakeoffCanBeReportedInProgressThenAcceptedAndClimbs)
{
    TFakeVehicleOptions options = QuietVehicleOf(Copter, Armed);
    options.TakeoffProgressMs = 50;
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    gcs.Send(76, CommandLong(22, {0, 0, 0, 0, 0, 0, 10}));
    const auto first = gcs.Next(77);
    ASSERT_TRUE(first);
    EXPECT_EQ(DecodeAck(*first), std::make_pair(uint16_t{22}, uint8_t{5}));
    const auto second = gcs.Next(77);
    ASSERT_TRUE(second);
    EXPECT_EQ(DecodeAck(*second), std::make_pair(uint16_t{22}, uint8_t{0}));
    // The takeoff leaves the copter in custom mode 4, the GUIDED of the command cases.
    EXPECT_EQ(vehicle.CustomMode(), 4u);

    gcs.Send(66, {10, 0, 1, 0, 11, 1});   // VFR_HUD at 10 Hz
    const auto hud = gcs.Next(74);
    ASSERT_TRUE(hud);
    // Three floats are read past to reach the fourth, which must be above zero once the takeoff
    // has begun.
    TFakeReader r(hud->Payload);
    r.F32();
    r.F32();
    r.F32();
    EXPECT_GT(r.F32(), 0.0f) << "climb";
}

// For 0, 1 and 50 items, the upload replaces a three-item mission even when it is empty, and the
// download must give back the same items in order.
TEST(FakeVehicleMissions, UploadThenDownloadOfNoneOneAndFiftyItems)
{
    for (size_t n : {0u, 1u, 50u}) {
        SCOPED_TRACE(n);
        TFakeVehicleOptions options = QuietVehicle();
        options.Mission = SomeMission(3);   // replaced by the upload, even by an empty one
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);
        const std::vector<TFakeMissionItem> items = SomeMission(n);

        // The count is written low byte first: 50 becomes {50, 0}.
        gcs.Send(44, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 1, 1});   // MISSION_COUNT
        for (size_t i = 0; i < n; ++i) {
            const auto request = gcs.Next(40);
            ASSERT_TRUE(request) << i;
            // The vehicle asks for the items strictly in order, one request per item.
            ASSERT_EQ(RequestedSeq(*request), i);
            gcs.Send(39, MissionItemPayload(items[i], static_cast<uint16_t>(i)));
        }
        const auto ack = gcs.Next(47);
        ASSERT_TRUE(ack);
        // Target system, target component, then result 0.
        EXPECT_EQ(ack->Payload, (std::vector<uint8_t>{GCSSys, GCSComp, 0}));
        EXPECT_EQ(vehicle.Mission(), items);

        gcs.Send(43, {1, 1});   // MISSION_REQUEST_LIST
        const auto count = gcs.Next(44);
        ASSERT_TRUE(count);
        // The count comes back low byte first; n is at most 50 here, so the high byte is 0.
        EXPECT_EQ(count->Payload, (std::vector<uint8_t>{static_cast<uint8_t>(n), 0, GCSSys, GCSComp}));
        for (size_t i = 0; i < n; ++i) {
            // Asks for item i; i fits in one byte for any n used here.
            gcs.Send(40, {static_cast<uint8_t>(i), 0, 1, 1});
            const auto item = gcs.Next(39);
            ASSERT_TRUE(item) << i;
            uint16_t seq = 0;
            EXPECT_EQ(DecodeMissionItem(item->Payload, seq), items[i]) << i;
            EXPECT_EQ(seq, i);
        }
    }
}

TEST(FakeVehicleMissions, UploadAsksAgainForALostItemAndRefusesOneBeyondTheCount)
{
    const std::vector<TFakeMissionItem> items = SomeMission(3);
    {
        SCOPED_TRACE("a lost item is asked for again after the time-out");
        TFakeVehicleOptions options = QuietVehicle();
        // The 200 ms time-out falls well within the three seconds that Next waits, so the repeated
        // request arrives while the test is still waiting.
        options.MissionItemTimeoutMs = 200;
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);

        // Two items are announced, so only the first two of the three built are ever sent.
        gcs.Send(44, {2, 0, 1, 1});
        for (int ask = 0; ask < 2; ++ask) {   // the first request goes unanswered
            const auto request = gcs.Next(40);
            ASSERT_TRUE(request);
            EXPECT_EQ(RequestedSeq(*request), 0);
        }
        gcs.Send(39, MissionItemPayload(items[0], 0));
        std::optional<TFakeFrame> request;
        do   // a repeat of the request may have crossed the item
            request = gcs.Next(40);
        while (request && RequestedSeq(*request) == 0);
        ASSERT_TRUE(request);
        EXPECT_EQ(RequestedSeq(*request), 1);
        gcs.Send(39, MissionItemPayload(items[1], 1));
        const auto ack = gcs.Next(47);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->Payload.at(2), 0);
        const std::vector<TFakeMissionItem> firstTwo(items.begin(), items.begin() + 2);
        // Only two items were announced, so the stored mission holds exactly the first two.
        EXPECT_EQ(vehicle.Mission(), firstTwo);
    }
    {
        SCOPED_TRACE("items out of sequence");
        TFakeVehicleOptions options = QuietVehicle();
        options.Mission = SomeMission(5);
        options.MissionItemTimeoutMs = 600'000;   // every request seen here answers an item at once
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);
        // Returns the seq of the next request, or -1 when none arrives in time, so a missing
        // request fails the comparison instead of dereferencing an empty optional.
        const auto nextRequest = [&] {
            const auto request = gcs.Next(40);
            return request ? int{RequestedSeq(*request)} : -1;
        };

        gcs.Send(44, {3, 0, 1, 1});
        EXPECT_EQ(nextRequest(), 0);
        gcs.Send(39, MissionItemPayload(items[1], 1));   // one ahead: asked again at once
        EXPECT_EQ(nextRequest(), 0);
        gcs.Send(39, MissionItemPayload(items[0], 0));
        EXPECT_EQ(nextRequest(), 1);
        gcs.Send(39, MissionItemPayload(items[0], 0));   // a late repeat: passed over
        gcs.Send(39, MissionItemPayload(items[1], 1));
        EXPECT_EQ(nextRequest(), 2);
        gcs.Send(39, MissionItemPayload(items[2], 7));   // beyond the count: the upload ends
        // Until gathers every frame up to the ack, so the check below can see that no further
        // request came before it.
        const auto ack = gcs.Until(47);
        ASSERT_FALSE(ack.empty());
        // The upload ends with result 13 rather than the 0 of a completed one.
        EXPECT_EQ(ack.back().Payload, (std::vector<uint8_t>{GCSSys, GCSComp, 13}));
        EXPECT_EQ(std::count_if(ack.begin(), ack.end(), [](const TFakeFrame& f) { return f.MsgID == 40; }), 0);
        EXPECT_EQ(vehicle.Mission(), SomeMission(5)) << "the old mission stays";
    }
}

TEST(FakeVehicleMissions, PartialListsAndSetCurrentAlwaysGetAnAnswer)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Mission = SomeMission(5);   // item 0 is current
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    // MISSION_REQUEST_PARTIAL_LIST: start, end (-1: to the last), target. The items, or MISSION_ACK ERROR.
    struct Partial {
        int16_t Start, End;
        std::vector<uint16_t> Items;
    } partials[] = {{1, 3, {1, 2, 3}}, {3, -1, {3, 4}}, {2, 2, {2}}, {3, 9, {3, 4}}, {4, 2, {}}, {7, -1, {}}, {-2, 1, {}}};
    // With five items, an end past the last item stops at the last one, so {3, 9} gives 3 and 4. A
    // start after the end, past the mission or below zero gives no items, only one MISSION_ACK
    // with result 1.
    for (const Partial& c : partials) {
        SCOPED_TRACE(testing::Message() << c.Start << ".." << c.End);
        gcs.Send(37, TFakeWriter().I16(c.Start).I16(c.End).U8(1).U8(1).Take());
        gcs.Send(43, {1, 1});   // MISSION_COUNT marks the end of the answer
        const auto frames = gcs.Until(44);
        ASSERT_FALSE(frames.empty());
        std::vector<uint16_t> items;
        std::vector<std::vector<uint8_t>> acks;
        for (const TFakeFrame& f : frames) {
            if (f.MsgID == 39) {
                uint16_t seq = 0;
                const TFakeMissionItem item = DecodeMissionItem(f.Payload, seq);
                // Each item sent must be the stored item for its seq, so a wrong seq or a wrong
                // field shows up here.
                EXPECT_EQ(item, options.Mission.at(seq)) << seq;
                items.push_back(seq);
            }
            if (f.MsgID == 47)
                acks.push_back(f.Payload);
        }
        EXPECT_EQ(items, c.Items);
        const std::vector<std::vector<uint8_t>> wantAcks{{GCSSys, GCSComp, 1}};
        // An ack appears only when no item is sent; a valid range is answered with items alone.
        EXPECT_EQ(acks, c.Items.empty() ? wantAcks : std::vector<std::vector<uint8_t>>{});
    }

    // MISSION_SET_CURRENT: seq, target. An item beyond the mission leaves the current one.
    struct Current {
        uint16_t Asked, Answered;
    } currents[] = {{2, 2}, {9, 2}, {4, 4}, {0, 0}, {5, 0}};
    for (const Current& c : currents) {
        SCOPED_TRACE(c.Asked);
        gcs.Send(41, {static_cast<uint8_t>(c.Asked), 0, 1, 1});
        const auto f = gcs.Next(42);
        ASSERT_TRUE(f);
        EXPECT_EQ(U16At(f->Payload, 0), c.Answered);
        const auto mission = vehicle.Mission();
        // Exactly one item is current after every set, refused ones included.
        EXPECT_EQ(std::count_if(mission.begin(), mission.end(), [](const auto& I) { return I.Current == 1; }), 1);
        EXPECT_EQ(mission.at(c.Answered).Current, 1);
    }
}

TEST(FakeVehicleParameters, AListWithLostFramesCompletesByReadingTheMissingIndexesOneByOne)
{
    // Runs once with no loss and once with every 20th PARAM_VALUE dropped; the second run recovers
    // the gaps by reading each missing index.
    for (size_t dropEvery : {size_t{0}, size_t{20}}) {
        SCOPED_TRACE(dropEvery);
        TFakeVehicleOptions options = QuietVehicle();
        // The simulator's list gives a realistic length, sent 1 ms apart to keep the test quick.
        options.Params = SimVehicleOptions({}).Params;
        options.ParamIntervalMs = 1;
        options.DropParamValueEvery = dropEvery;
        const size_t count = options.Params.size();
        TSocketPair link;
        TFakeVehicle vehicle(link.Vehicle, options);
        TGroundStation gcs(link.Ground);

        std::map<uint16_t, TParamValue> received;
        // Every PARAM_VALUE must report the full count; the map keyed by index takes repeats
        // without growing.
        const auto take = [&](const TFakeFrame& F) {
            const TParamValue p = DecodeParamValue(F);
            EXPECT_EQ(p.Count, count);
            received[p.Index] = p;
        };
        gcs.Send(21, {1, 1});
        // Until every frame of the list was either sent and read here or left out.
        ASSERT_TRUE(Eventually([&] {
            // Drains the frames that have arrived, waiting 1 ms for each, before the total is
            // checked.
            while (const auto f = gcs.Next(22, 1ms))
                take(*f);
            // The vehicle counts the frames it drops, so received plus dropped reaching count
            // means the list is finished.
            return received.size() + vehicle.ParamValuesDropped() >= count;
        })) << received.size() << " read, " << vehicle.ParamValuesDropped() << " left out of " << count;
        EXPECT_EQ(received.size() + vehicle.ParamValuesDropped(), count);
        // Integer division: with 400 parameters and every 20th dropped, 20 are left out.
        EXPECT_EQ(vehicle.ParamValuesDropped(), dropEvery ? count / dropEvery : 0);

        std::vector<uint16_t> missing;
        for (uint16_t i = 0; i < count; ++i)
            if (!received.contains(i))
                missing.push_back(i);
        EXPECT_EQ(missing.size(), vehicle.ParamValuesDropped());
        for (uint16_t index : missing) {
            // An index with an empty name makes a read by index.
            gcs.Send(20, ParamRead(static_cast<int16_t>(index), ""));
            const auto f = gcs.Next(22);
            ASSERT_TRUE(f) << index;
            take(*f);
            EXPECT_EQ(DecodeParamValue(*f).Index, index);
        }
        ASSERT_EQ(received.size(), count);
        for (const auto& [index, p] : received) {
            // Values are compared exactly: the float travels as its four bytes, unchanged.
            const TFakeParam& want = options.Params[index];
            EXPECT_EQ(p.Name, want.Name);
            EXPECT_EQ(p.Value, want.Value) << want.Name;
            EXPECT_EQ(p.Type, want.Type) << want.Name;
        }
    }
}

TEST(FakeVehicleParameters, ReadsByIndexOrByNameAndSetsAreAnsweredEvenWhenTheListIsLost)
{
    TFakeVehicleOptions options = QuietVehicle();
    options.Params = SimVehicleOptions({}).Params;
    options.DropParamValueEvery = 1;   // every frame of a list download
    // The position of a name in the option list, which is the index the vehicle uses; a name that
    // is not in the list gives the list size.
    const auto indexOf = [&](std::string_view Name) {
        const auto it = std::find_if(options.Params.begin(), options.Params.end(),
                                     [&](const TFakeParam& p) { return p.Name == Name; });
        return static_cast<uint16_t>(it - options.Params.begin());
    };
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);

    gcs.Send(21, {1, 1});
    // Waits until the whole list download has been dropped, so no list frame can be mistaken for
    // an answer to the reads below.
    ASSERT_TRUE(Eventually([&] { return vehicle.ParamValuesDropped() == options.Params.size(); }));

    struct Case {
        int16_t Index;
        std::string Name;
        uint16_t Answered;
    } cases[] = {
        {-1, "SERVO16_FUNCTION", indexOf("SERVO16_FUNCTION")},
        {-1, "SYSID_THISMAV", indexOf("SYSID_THISMAV")},
        {-1, "INS_GYR3OFFS_Z", indexOf("INS_GYR3OFFS_Z")},
        {7, "", 7},
        {7, "SYSID_THISMAV", 7},   // an index of 0 or more wins over the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        gcs.Send(20, ParamRead(c.Index, c.Name));
        const auto f = gcs.Next(22);
        ASSERT_TRUE(f);
        const TParamValue p = DecodeParamValue(*f);
        EXPECT_EQ(p.Index, c.Answered);
        EXPECT_EQ(p.Name, options.Params[c.Answered].Name);
        EXPECT_EQ(p.Count, options.Params.size());
    }

    // PARAM_SET: value, target system and component, id, type; the echo carries the stored value.
    gcs.Send(23, TFakeWriter().F32(1234).U8(1).U8(1).Chars("RC16_TRIM", 16).U8(4).Take());
    const auto f = gcs.Next(22);
    ASSERT_TRUE(f);
    const TParamValue p = DecodeParamValue(*f);
    EXPECT_EQ(p.Name, "RC16_TRIM");
    EXPECT_EQ(p.Value, 1234.0f);
    EXPECT_EQ(p.Index, indexOf("RC16_TRIM"));
    // The vehicle's own table holds the new value at the index the echo reported.
    EXPECT_EQ(vehicle.Params()[p.Index].Value, 1234.0f);
}

// For each type: 300 to 500 parameters, each name unique, non-empty, at most 16 characters (the
// width of the id field), and made only of capital letters, digits and underscores.
TEST(VehicleSimulator, EachTypeHasAFewHundredUniqueParametersThatFitTheirField)
{
    for (TSimVehicleType type : {TSimVehicleType::Copter, TSimVehicleType::Plane, TSimVehicleType::Rover}) {
        SCOPED_TRACE(static_cast<int>(type));
        const TFakeVehicleOptions options = SimVehicleOptions({.Type = type});
        EXPECT_GE(options.Params.size(), 300u);
        EXPECT_LE(options.Params.size(), 500u);
        std::set<std::string> names;
        for (const TFakeParam& p : options.Params) {
            EXPECT_TRUE(names.insert(p.Name).second) << "twice: " << p.Name;
            EXPECT_FALSE(p.Name.empty());
            EXPECT_LE(p.Name.size(), 16u) << p.Name;
            EXPECT_TRUE(std::all_of(p.Name.begin(), p.Name.end(),
                                    [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'; }))
                << p.Name;
        }
        EXPECT_GT(options.ParamIntervalMs, 0) << "paced for a radio link";
    }
}

TEST(FakeVehicleVersions, AVersionTwoVehicleSendsEverythingInTwoWithTheExtensionsFilledIn)
{
    TFakeVehicleOptions options = QuietVehicleOf(Copter, Armed);
    options.MAVLinkVersion = 2;
    options.TakeoffProgressMs = 20;
    options.RadioPeriodMs = 50;
    options.Mission = SomeMission(1);
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, options);
    TGroundStation gcs(link.Ground);   // speaks MAVLink 1, which moves the vehicle nowhere

    // Answers in order; no request: one comes later of itself. Trailing zeros are cut on the wire.
    struct Case {
        uint8_t MsgID;
        std::vector<uint8_t> Request;
        uint8_t AnswerID;
        std::vector<uint8_t> Answer;
    } cases[] = {
        // COMMAND_ACK: command, result, progress, result_param2, then the command's sender.
        {76, CommandLong(22, {0, 0, 0, 0, 0, 0, 10}), 77, {22, 0, 5, 0, 0, 0, 0, 0, GCSSys, GCSComp}},
        {0, {}, 77, {22, 0, 0, 0, 0, 0, 0, 0, GCSSys, GCSComp}},
        {43, {1, 0}, 44, {1, 0, GCSSys, GCSComp}},   // MISSION_COUNT; mission_type 0 is cut
        {45, {1, 0}, 47, {GCSSys, GCSComp}},         // MISSION_ACK ACCEPTED: type and mission_type cut
    };
    std::set<uint8_t> ids;
    // Checks that every frame of a run is in MAVLink 2 and records its id, so the final set shows
    // which messages were covered.
    auto allInTwo = [&](const std::vector<TFakeFrame>& Frames) {
        // An ASSERT inside the lambda returns only from the lambda; the ASSERT after each call is
        // what stops the case itself.
        ASSERT_FALSE(Frames.empty());
        for (const TFakeFrame& f : Frames) {
            EXPECT_EQ(f.Version, 2) << "message " << int{f.MsgID};
            ids.insert(f.MsgID);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << int{c.AnswerID});
        if (!c.Request.empty())
            gcs.Send(c.MsgID, c.Request);
        const auto frames = gcs.Until(c.AnswerID);
        allInTwo(frames);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().Payload, c.Answer);
    }
    // Asks for streams at 10 Hz, then waits for message 30 and for message 109, so that messages
    // the vehicle sends unasked are checked too.
    gcs.Send(66, {10, 0, 1, 0, 10, 1});   // attitude at 10 Hz
    allInTwo(gcs.Until(30));
    allInTwo(gcs.Until(109));
    // With the heartbeat of the takeoff's mode change: nothing escaped the check.
    EXPECT_EQ(ids, (std::set<uint8_t>{0, 30, 44, 47, 77, 109}));
    EXPECT_EQ(vehicle.MAVLinkVersion(), 2);

    // Versions 0 and 3 are refused with invalid_argument when the vehicle is constructed.
    for (uint8_t wrong : {0, 3}) {
        options.MAVLinkVersion = wrong;
        // The vehicle is built as a temporary inside EXPECT_THROW, so the throw is caught by the
        // check while the socket stays open.
        EXPECT_THROW(TFakeVehicle(link.Vehicle, options), std::invalid_argument) << int{wrong};
    }
}

// One vehicle serves every case: a version 1 frame keeps it at 1, a broken version 2 frame changes
// nothing, a good one moves it to 2, and a later version 1 frame does not move it back.
TEST(FakeVehicleVersions, AVersionOneVehicleMovesToTwoForGoodOnItsFirstGoodFrameInTwo)
{
    TSocketPair link;
    TFakeVehicle vehicle(link.Vehicle, QuietVehicleOf(Copter));
    TGroundStation gcs(link.Ground);
    struct Case {
        uint8_t Version;
        bool Broken;   // a bad checksum: not a frame, so it changes nothing
        uint8_t After;
    } cases[] = {{1, false, 1}, {2, true, 1}, {2, false, 2}, {1, false, 2}};
    uint8_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int{c.Version} << (c.Broken ? ", broken" : ""));
        // Each frame takes the next sequence number; the last field picks the wire version.
        std::vector<uint8_t> arm = FakeEncodeFrame({seq++, GCSSys, GCSComp, 76, CommandLong(400, {1}), c.Version});
        // Flipping the low bit of the last byte spoils the checksum at the end of the frame.
        if (c.Broken)
            arm.back() ^= 0x01;
        // Read before the write, so the wait below sees this frame's rejection and not an earlier
        // one.
        const uint64_t bad = vehicle.BadChecksums();
        gcs.Write(arm);
        if (c.Broken) {
            // A rejected frame gets no answer, so the test waits on the counter instead of an ack.
            ASSERT_TRUE(Eventually([&] { return vehicle.BadChecksums() > bad; }));
        } else {
            const auto ack = gcs.Next(77);
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->Version, c.After);
            EXPECT_EQ(ack->Payload.size(), c.After == 2 ? 10u : 3u) << "extensions only in MAVLink 2";
        }
        EXPECT_EQ(vehicle.MAVLinkVersion(), c.After);
    }
}
