// The outgoing side: which vehicle frames answer which request (a table over every acknowledgement), the
// exact payloads of the requests, and the commands, modes and parameters against the fake vehicle.

#include "Velt.MAVLink.h"

#include "FakeVehicle.h"

#include <gtest/gtest.h>

#include <optional>


namespace {

// Built with nullptr for the protocol's constructor argument; it exists so that each test can hand
// AnalyseAnswer a sent and a received frame made from nothing but message IDs and payloads.
class TAnswers : public TMAVLinkProtocol {
public:
    TAnswers() : TMAVLinkProtocol(nullptr) {}
    // Both payloads are wrapped by FakeEncodeFrame and viewed before AnalyseAnswer compares them.
    // The sent frame carries 255 and 190, the same two bytes the acknowledgement cases write as
    // their target when they mean this station, so {..., 255, 190} answers and {..., 254, 190}
    // does not.
    TAnalyseResult Analyse(std::uint8_t SentID, const std::vector<std::uint8_t>& SentPayload, std::uint8_t ReceivedID,
                           const std::vector<std::uint8_t>& ReceivedPayload)
    {
        const auto sent = FakeEncodeFrame({0, 255, 190, SentID, SentPayload});
        const auto received = FakeEncodeFrame({0, 1, 1, ReceivedID, ReceivedPayload});
        return AnalyseAnswer(*TMAVFrameView::View(sent), *TMAVFrameView::View(received));
    }
};

// The arm request every command acknowledgement below is matched against: command 400 (0x90 0x01
// on the wire), first parameter 1, and the trailing 1, 1, 0 written after the command, as the
// payload test spells out byte by byte.
std::vector<std::uint8_t> Arm()
{
    return EncodeCommandLong({1, 0, 0, 0, 0, 0, 0}, MAV_CMD_COMPONENT_ARM_DISARM, 1, 1, 0);
}

// Little-endian command, then result: the three leading bytes of an acknowledgement, so
// CommandAck(400, 0) gives {0x90, 0x01, 0}.
std::vector<std::uint8_t> CommandAck(std::uint16_t Command, std::uint8_t Result)
{
    return {static_cast<std::uint8_t>(Command), static_cast<std::uint8_t>(Command >> 8), Result};
}

// Only the sequence is set. With MissionType the extra byte follows the encoded item; without it
// the item names no list, and an open-ended partial request still takes it as its answer.
std::vector<std::uint8_t> MissionItem(std::uint16_t Sequence, std::optional<std::uint8_t> MissionType = std::nullopt)
{
    TMAVMissionItemMsg item;
    item.Sequence = Sequence;
    auto payload = item.Encode();
    if (MissionType)
        payload.push_back(*MissionType);   // the extension field
    return payload;
}

// Value 1.5f, count, index, the name padded to 16 chars and type 9: 4 + 2 + 2 + 16 + 1 = 25 bytes.
// A 24-byte payload is refused as a parameter write's answer. A list request ends when the index
// reaches count - 1, so 299 of 300.
std::vector<std::uint8_t> ParamValue(std::string_view Name, std::uint16_t Count, std::uint16_t Index)
{
    TWireWriter w;
    w.F32(1.5f).U16(Count).U16(Index).Chars(Name, 16).U8(9);
    return w.Bytes();
}

} // namespace

// Results 0 to 6 and one unknown, then payload lengths. Three bytes are the plain form, ten bytes
// carry the station the acknowledgement is for, and two or eleven are refused. An acknowledgement
// of another command is dropped when accepted but still processed when refused.
TEST(AnswerMatching, CommandAcknowledgements)
{
    TAnswers p;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> ack;
        TAnalyseResult result;
    } cases[] = {
        {"accepted", CommandAck(400, 0), arAnswer},
        {"temporarily rejected: sent again", CommandAck(400, 1), arFailed},
        {"denied", CommandAck(400, 2), arDenied},
        {"unsupported", CommandAck(400, 3), arDenied},
        {"failed: final, never sent again", CommandAck(400, 4), arDenied},
        {"cancelled: final", CommandAck(400, 6), arDenied},
        {"in progress: accepted, the final result awaited", CommandAck(400, 5), arQuery},
        {"an unknown result", CommandAck(400, 9), arFailed},
        {"two bytes", {0x90, 0x01}, arDenied},
        {"eleven bytes: beyond every extension", {0x90, 0x01, 0, 0, 0, 0, 0, 0, 255, 190, 0}, arDenied},
        // Today's autopilots add the station the command came from; 0 when they do not say.
        {"with the extensions, to this station", {0x90, 0x01, 0, 0, 0, 0, 0, 0, 255, 190}, arAnswer},
        {"with the extensions, to no station in particular", {0x90, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, arAnswer},
        {"with the extensions, to another station", {0x90, 0x01, 0, 0, 0, 0, 0, 0, 254, 190}, arQuery},
        {"another command, accepted: dropped", CommandAck(176, 0), arIgnore},
        {"another command, refused: processed", CommandAck(176, 4), arQuery},
    };
    // Every case answers the same arm request, so only the acknowledgement's bytes vary.
    for (const auto& c : cases)
        EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_COMMAND_LONG, Arm(), MAVLINK_MSG_ID_COMMAND_ACK, c.ack), c.result) << c.what;
    // A frame of an unrelated message leaves the request waiting (arQuery) rather than failing it.
    EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_COMMAND_LONG, Arm(), MAVLINK_MSG_ID_HEARTBEAT, std::vector<std::uint8_t>(9)), arQuery);
}

// Mission acknowledgements are laid out target first, then type: {255, 190, type}.
TEST(AnswerMatching, MissionAcknowledgements)
{
    TAnswers p;
    // Type 0 answers, 1 and 15 fail, and 2 to 14 are refused.
    const TAnalyseResult expected[16] = {arAnswer, arFailed, arDenied, arDenied, arDenied, arDenied, arDenied, arDenied,
                                         arDenied, arDenied, arDenied, arDenied, arDenied, arDenied, arDenied, arFailed};
    for (std::uint8_t type = 0; type < 16; ++type)
        EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(1, 0), MAVLINK_MSG_ID_MISSION_ACK, {255, 190, type}),
                  expected[type])
            << int{type};
    // Without a type byte the acknowledgement is refused outright.
    EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(1, 0), MAVLINK_MSG_ID_MISSION_ACK, {255, 190}), arDenied);
    // The acknowledgement of another list (geofence 1, rally points 2) is not this station's.
    EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(1, 0), MAVLINK_MSG_ID_MISSION_ACK, {255, 190, 0, 1}), arQuery);
    // An explicit list byte of 0, the flight plan, answers like a missing one.
    EXPECT_EQ(p.Analyse(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(1, 0), MAVLINK_MSG_ID_MISSION_ACK, {255, 190, 0, 0}), arAnswer);
}

TEST(AnswerMatching, ModesParametersAndMissions)
{
    TAnswers p;
    // Only the two modes are set, so the cases differ in nothing but BaseMode and CustomMode.
    const auto heartbeat = [](std::uint8_t Base, std::uint32_t Custom) {
        TMAVHeartBeatMsg h;
        h.BaseMode = TMAVModes(Base);
        h.CustomMode = Custom;
        return h.Encode();
    };
    struct Case {
        const char* what;
        std::uint8_t sentID;
        std::vector<std::uint8_t> sent;
        std::uint8_t receivedID;
        std::vector<std::uint8_t> received;
        TAnalyseResult result;
    } cases[] = {
        {"the heartbeat that shows both modes", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(6, 1, 0x81), 0, heartbeat(0x81, 6), arAnswer},
        {"a heartbeat of the old mode", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(6, 1, 0x81), 0, heartbeat(0x81, 5), arQuery},
        {"a custom mode: the vehicle's own flags and arming do not count", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(3, 1, 0x81), 0,
         heartbeat(0x1D, 3), arAnswer},
        {"a custom mode the vehicle does not show as custom", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(3, 1, 0x81), 0,
         heartbeat(0x1C, 3), arQuery},
        {"a base mode alone: arming does not count", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(0, 1, 0x50), 0, heartbeat(0xD0, 0), arAnswer},
        {"a base mode alone: another flag does", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(0, 1, 0x50), 0, heartbeat(0x58, 0), arQuery},
        {"the mode change acknowledged", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(6, 1, 0x81), 77, CommandAck(11, 0), arAnswer},
        {"the mode change refused", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(6, 1, 0x81), 77, CommandAck(11, 4), arDenied},
        {"another command's acknowledgement", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(6, 1, 0x81), 77, CommandAck(400, 0), arQuery},
        {"a read by name, any case", MAVLINK_MSG_ID_PARAM_REQUEST_READ, EncodeParamRequestRead(-1, 1, 0, "rc1_min"), 22,
         ParamValue("RC1_MIN", 300, 7), arAnswer},
        {"a read by name, another name", MAVLINK_MSG_ID_PARAM_REQUEST_READ, EncodeParamRequestRead(-1, 1, 0, "RC1_MIN"), 22,
         ParamValue("RC1_MAX", 300, 8), arQuery},
        {"a read by index", MAVLINK_MSG_ID_PARAM_REQUEST_READ, EncodeParamRequestRead(8, 1, 0, ""), 22, ParamValue("RC1_MAX", 300, 8),
         arAnswer},
        {"a read by index, another index", MAVLINK_MSG_ID_PARAM_REQUEST_READ, EncodeParamRequestRead(8, 1, 0, ""), 22,
         ParamValue("RC1_MIN", 300, 7), arQuery},
        {"a write echoed", MAVLINK_MSG_ID_PARAM_SET, EncodeParamSet(2, 1, 0, "RC1_MIN", 9), 22, ParamValue("RC1_MIN", 300, 7), arAnswer},
        {"a parameter of 24 bytes", MAVLINK_MSG_ID_PARAM_SET, EncodeParamSet(2, 1, 0, "RC1_MIN", 9), 22,
         std::vector<std::uint8_t>(24), arDenied},
        {"the list: not the last", MAVLINK_MSG_ID_PARAM_REQUEST_LIST, EncodeTargets(1, 0), 22, ParamValue("A", 300, 298), arQuery},
        {"the list: the last", MAVLINK_MSG_ID_PARAM_REQUEST_LIST, EncodeTargets(1, 0), 22, ParamValue("A", 300, 299), arAnswer},
        {"items to the end: any item", MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(2, -1, 1, 0), 39,
         MissionItem(3), arAnswer},
        {"items to 5: item 4", MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(2, 5, 1, 0), 39,
         MissionItem(4), arQuery},
        {"items to 5: item 5", MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(2, 5, 1, 0), 39,
         MissionItem(5), arAnswer},
        {"items to 5: item 5 of the flight plan", MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(2, 5, 1, 0),
         39, MissionItem(5, 0), arAnswer},
        {"items to 5: a rally point", MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(2, 5, 1, 0), 39,
         MissionItem(5, 2), arQuery},
        {"item 4: a geofence item", MAVLINK_MSG_ID_MISSION_REQUEST, EncodeMissionRequest(4, 1, 0), 39, MissionItem(4, 1), arQuery},
        {"item 4", MAVLINK_MSG_ID_MISSION_REQUEST, EncodeMissionRequest(4, 1, 0), 39, MissionItem(4, 0), arAnswer},
        {"the current item", MAVLINK_MSG_ID_MISSION_SET_CURRENT, EncodeMissionSetCurrent(3, 1, 0), 42, {3, 0}, arAnswer},
        {"another current item", MAVLINK_MSG_ID_MISSION_SET_CURRENT, EncodeMissionSetCurrent(3, 1, 0), 42, {2, 0}, arQuery},
        {"the item count", MAVLINK_MSG_ID_MISSION_REQUEST_LIST, EncodeTargets(1, 0), 44, {5, 0, 255, 190}, arAnswer},
        {"an item count of 3 bytes", MAVLINK_MSG_ID_MISSION_REQUEST_LIST, EncodeTargets(1, 0), 44, {5, 0, 255}, arDenied},
        {"the geofence's item count", MAVLINK_MSG_ID_MISSION_REQUEST_LIST, EncodeTargets(1, 0), 44, {5, 0, 255, 190, 1}, arQuery},
    };
    // Each case pairs its own request with its own candidate answer, unlike the acknowledgement
    // tables, which keep one request.
    for (const auto& c : cases)
        EXPECT_EQ(p.Analyse(c.sentID, c.sent, c.receivedID, c.received), c.result) << c.what;
}

TEST(RequestPayloads, AreThoseOfTheMessageDefinitions)
{
    // Written out from the message definitions' field order and sizes, byte by byte.
    const std::vector<std::uint8_t> arm = {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x90, 0x01, 1, 1, 0};
    EXPECT_EQ(Arm(), arm);
    // The custom mode is written first as a little-endian 32-bit value (0x01020304 becomes 4, 3,
    // 2, 1), then the target 7, then the base mode.
    EXPECT_EQ(EncodeSetMode(0x01020304, 7, 0x81), (std::vector<std::uint8_t>{4, 3, 2, 1, 7, 0x81}));
    // An index of -1 goes out as 0xFFFF, then target 1 and component 0, then the name.
    auto read = std::vector<std::uint8_t>{0xFF, 0xFF, 1, 0, 'R', 'C', '1', '_', 'M', 'I', 'N'};
    // The name field is zero-padded to 16 chars, making 20 bytes in all.
    read.resize(20, 0);
    EXPECT_EQ(EncodeParamRequestRead(-1, 1, 0, "RC1_MIN"), read);
    // Start 2, then the end -1 as 0xFFFF: to the end of the list.
    EXPECT_EQ(EncodeMissionRequestPartialList(2, -1, 1, 0), (std::vector<std::uint8_t>{2, 0, 0xFF, 0xFF, 1, 0}));
    // The 16-bit sequence goes low byte first: 0x0102 becomes 2, 1.
    EXPECT_EQ(EncodeMissionSetCurrent(0x0102, 1, 0), (std::vector<std::uint8_t>{2, 1, 1, 0}));
    EXPECT_EQ(EncodeTargets(1, 0), (std::vector<std::uint8_t>{1, 0}));
}
