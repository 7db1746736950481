// MAVLink 2 beside MAVLink 1: golden frames of both versions from the independent generator
// (tests/data/mavlink/make_golden_frames.py), each MAVLink 2 stream against its MAVLink 1 twin down to the
// vehicle state and the events, and the frames this station builds in either version.

#include "Velt.MAVLink.APM.h"
#include "Velt.MAVLink.h"

#include "FakeVehicle.h"
#include "MAVLinkFeed.h"
#include "System.List.Buffer.h"
#include "Velt.MAVLink.Tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes, so "fe0a" gives {0xFE, 0x0A}. The loop runs only while two
// characters remain, so the lone last character of an odd-length string is dropped, and an empty
// string gives no bytes.
Bytes FromHex(const std::string& Hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One MAVLink 2 frame from a "frame" line of the golden file, together with the header values the
// generator says it wrote, so the parsed view can be checked against them field by field.
struct TGoldenFrame {
    std::string Kind;
    std::uint32_t MessageID = 0;
    int Sequence = 0, SystemID = 0, ComponentID = 0;
    Bytes Data;
};

// The same message stream encoded once in each version. Each is fed to its own protocol, and the
// two must end in equal State() text.
struct TGoldenTwins {
    Bytes V1, V2;
};

struct TGolden {
    std::vector<TGoldenFrame> Frames;
    std::map<std::string, TGoldenTwins> Twins;
};

// Reads the golden file once, on first use, into a function-local static whose initialisation the
// language runs only once. A line is "frame <kind> <id> <sequence> <system> <component> <hex>" or
// "twin <name> <v1|v2> <hex>", and a line with any other first word is skipped. A missing file
// leaves both collections empty, and the first test's size check then fails rather than passing
// silently.
const TGolden& Golden()
{
    static const TGolden golden = [] {
        TGolden g;
        std::ifstream in(std::string(QUELM_TEST_DATA) + "/mavlink/golden_frames_v2.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "frame") {
                TGoldenFrame f;
                std::string hex;
                fields >> f.Kind >> f.MessageID >> f.Sequence >> f.SystemID >> f.ComponentID >> hex;
                f.Data = FromHex(hex);
                g.Frames.push_back(std::move(f));
            } else if (kind == "twin") {
                std::string name, version, hex;
                // Any version other than "v1" fills V2. A repeated name and version replaces the
                // earlier hex.
                fields >> name >> version >> hex;
                (version == "v1" ? g.Twins[name].V1 : g.Twins[name].V2) = FromHex(hex);
            }
        }
        return g;
    }();
    return golden;
}

// A protocol without a link whose vehicle state and events are written down as text, so that two of them
// compare whole.
class TStateProtocol : public TMAVLinkProtocol {
public:
    // Every callback appends one line to Events, so two protocols fed equivalent streams must
    // record the same lines in the same order. note builds handlers that record only a name.
    // sensor also records the timestamp and duration passed to the callback, so a timing
    // difference between versions shows up in the comparison. Both factories take Name by value
    // and the handlers capture it by value, so each handler owns its label.
    TStateProtocol() : TMAVLinkProtocol(nullptr)
    {
        const auto note = [this](std::string Name) { return [this, Name](TMAVLinkProtocol&) { Events.push_back(Name); }; };
        const auto sensor = [this](std::string Name) {
            return [this, Name](TMAVLinkProtocol&, TTimeStamp Time, std::uint32_t Duration) {
                Events.push_back(Name + " " + std::to_string(Time) + " " + std::to_string(Duration));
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
        OnRawIMUChanged = sensor("RawIMU");
        OnAbsPressureChanged = sensor("AbsPressure");
        OnDiffPressureChanged = sensor("DiffPressure");
        OnTemperatureChanged = sensor("Temperature");
        OnAttitudeChanged = sensor("Attitude");
        OnAttitudeVelocityChanged = sensor("AttitudeVelocity");
        OnAltitudeChanged = sensor("Altitude");
        OnIMUChanged = sensor("Position");
        OnLinearVelocityChanged = sensor("Velocity");
        OnGPSChanged = sensor("GPS");
        OnSensorOperationalChanged = [this](TMAVLinkProtocol&, TMAVLinkSensor S) { Events.push_back("Operational " + std::to_string(S)); };
        OnNotification = [this](TMAVLinkProtocol&, TMAVSeverity Severity, const std::string& Text) {
            Events.push_back("Notification " + std::to_string(Severity) + " " + Text);
        };
        // Only the attribute's first value is written, as a double, so a difference in later
        // values would not show.
        OnAttributeChanged = [this](TMAVLinkProtocol&, TCustomAttribute& A) {
            Events.push_back("Attribute " + A.GetName() + " " + std::to_string(A.GetValue(0).AsDouble()));
        };
        OnMissionItemChanged = [this](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) {
            Events.push_back("Item " + std::to_string(Item.Sequence) + " " + std::to_string(Item.X));
        };
        OnMissionItemActivated = [this](TMAVLinkProtocol&, const TMAVMissionItemMsg& Item) {
            Events.push_back("Activated " + std::to_string(Item.Sequence));
        };
    }
    // Shutdown runs in the derived destructor, before this class's members, Events and FPending,
    // are destroyed.
    ~TStateProtocol() override { Shutdown(); }

    std::vector<std::string> Events;

    // Splits Stream into slices of Piece bytes with a shorter last slice, so 10 bytes in pieces of
    // 7 are fed as 7 and then 3. FPending is a member, so the same pending buffer is passed to
    // every FeedLikeClient call of this and every later Feed. Processed and Skipped are summed
    // over all slices. Piece must be above zero, or at never advances.
    TFeedCounts Feed(const Bytes& Stream, size_t Piece)
    {
        TFeedCounts total;
        for (size_t at = 0; at < Stream.size(); at += Piece) {
            const auto counts = FeedLikeClient(
                FPending, std::span(Stream).subspan(at, std::min(Piece, Stream.size() - at)),
                [this](const TBuffer& B, TAnalyseResult& R, int& V) { DoAnalyseAnswer(nullptr, B, R, V); },
                [this](const TBuffer& B) { DoProcessMessage(B); });
            total.Processed += counts.Processed;
            total.Skipped += counts.Skipped;
        }
        return total;
    }
    // Runs the analysis step alone on one frame, with Sent as the request it may answer; no Sent
    // means nothing was asked. The result starts at arUndefined and the value at 1, and the pair
    // comes back as DoAnalyseAnswer leaves it, for example arIncomplete and 1.
    std::pair<TAnalyseResult, int> Analyse(const Bytes& Frame, const Bytes* Sent = nullptr)
    {
        TBuffer received, transmitted;
        received.Assign(Frame.data(), static_cast<std::int32_t>(Frame.size()), false);
        if (Sent)
            transmitted.Assign(Sent->data(), static_cast<std::int32_t>(Sent->size()), false);
        TAnalyseResult result = arUndefined;
        int value = 1;
        DoAnalyseAnswer(Sent ? &transmitted : nullptr, received, result, value);
        return {result, value};
    }

    // Every value of the vehicle state, one per line.
    std::string State()
    {
        // Values are written in a fixed order, a group per line, then one line per mission item
        // and one per recorded event. Equal text therefore means equal state and an equal event
        // history. Byte-sized and enum values go through int{} so they print as numbers rather
        // than characters.
        std::ostringstream s;
        s << "type " << int{DroneType()} << " autopilot " << int{AutopilotModel()} << " modes " << int{OperatingModes().Bits()}
          << " mode " << AutopilotMode() << " status " << int{SystemStatus()} << " version " << int{MAVLinkVersion()} << '\n'
          << "sensors " << AvailableSensors().Bits() << ' ' << EnabledSensors().Bits() << ' ' << OperationalSensors().Bits()
          << " load " << CPULoad() << " battery " << VoltageBattery() << ' ' << CurrentBattery() << ' ' << int{BatteryRemaining()}
          << " comm " << CommunicationDropRate() << ' ' << CommunicationErrors() << '\n'
          << "imu " << AccelerometerX() << ' ' << AccelerometerY() << ' ' << AccelerometerZ() << ' ' << GyrometerX() << ' '
          << GyrometerY() << ' ' << GyrometerZ() << ' ' << MagneticFieldsX() << ' ' << MagneticFieldsY() << ' ' << MagneticFieldsZ()
          << '\n'
          << "pressure " << Pressure() << ' ' << DifferentialPressure() << ' ' << Temperature() << '\n'
          << "attitude " << Roll() << ' ' << Pitch() << ' ' << Yaw() << ' ' << RollVelocity() << ' ' << PitchVelocity() << ' '
          << YawVelocity() << '\n'
          << "position " << Latitude() << ' ' << Longitude() << ' ' << AbsoluteAltitude() << ' ' << RelativeAltitude() << ' '
          << VelocityX() << ' ' << VelocityY() << ' ' << VelocityZ() << ' ' << Heading() << '\n'
          << "gps " << GPSLatitude() << ' ' << GPSLongitude() << ' ' << GPSAltitude() << ' ' << HDOP() << ' ' << VDOP() << ' '
          << GPSGroundSpeed() << ' ' << GPSCourse() << ' ' << int{GPSValidData().Bits()} << ' ' << int{GPSFixType()} << ' '
          << int{GPSSatellitesVisible()} << ' ' << int{GPSStatus().SatellitesVisible} << '\n'
          << "hud " << AirSpeed() << ' ' << GroundSpeed() << ' ' << VerticalSpeed() << ' ' << InstrumentAltitude() << ' '
          << InstrumentHeading() << ' ' << Throttle() << '\n'
          << "fms " << FMSRoll() << ' ' << FMSPitch() << ' ' << FMSAltitudeError() << ' ' << FMSAirspeedError() << ' '
          << FMSXTrackError() << ' ' << FMSBearing() << ' ' << FMSTargetBearing() << ' ' << FMSWaypointDistance() << '\n'
          << "home " << HomeLongitude() << ' ' << HomeLatitude() << ' ' << HomeAltitude() << " rssi " << LocalRSSI() << " mission "
          << ActiveMissionItem() << ' ' << LastWaypointReached() << " lost " << PacketsLost() << '\n';
        // The init-statement keeps i inside the loop, which ends at the first index for which
        // ItemAt gives no item.
        for (int i = 0; const auto item = MissionItems().ItemAt(i); ++i)
            s << "item " << i << ' ' << item->X << ' ' << item->Y << ' ' << item->Z << ' ' << item->Command << '\n';
        s << "params " << Attributes().Count() << '\n';
        for (const auto& e : Events)
            s << "event " << e << '\n';
        return s.str();
    }

protected:
    // A fixed ground clock, so every instance sees the same time and nothing derived from it can
    // differ between two protocols under comparison.
    TTimeStamp GroundTime() const override { return 134000000000000000ull; }
    HRESULT DoSetupDevice() override { return S_FALSE; }

private:
    Bytes FPending;
};

// Copies the buffer's contents into a byte vector by way of BufferToString.
Bytes BytesOf(const TBuffer& Buffer)
{
    const std::string s = BufferToString(Buffer);
    return Bytes(s.begin(), s.end());
}

// Our own frame of Payload, built in the version the protocol picks.
Bytes Built(TMAVLinkProtocol& Protocol, std::uint32_t MessageID, const Bytes& Payload, std::uint8_t Component = 190)
{
    // EXPECT rather than ASSERT, so a failing FormatPacket is reported and the caller still gets
    // whatever the buffer holds. The default component 190 is the one the parser checks expect
    // back.
    TBuffer frame;
    EXPECT_EQ(Protocol.FormatPacket(MessageID, Payload, frame, Component), S_OK);
    return BytesOf(frame);
}

} // namespace

TEST(MAVLink2Framing, GoldenFramesAreCutWholeAndOnlyTheIncompatibleOneIsDropped)
{
    const auto& frames = Golden().Frames;
    ASSERT_GE(frames.size(), 6u) << "tests/data/mavlink/golden_frames_v2.txt missing or cut short";
    std::map<std::string, int> kinds;
    for (const TGoldenFrame& g : frames) {
        SCOPED_TRACE(g.Kind + " #" + std::to_string(g.MessageID));
        ++kinds[g.Kind];
        // A fresh protocol per frame keeps the incompatible and signed counters at zero before the
        // frame under test.
        TStateProtocol p;
        const auto view = TMAVFrameView::View(g.Data);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->Version, 2);
        EXPECT_EQ(view->MessageID, g.MessageID);
        EXPECT_EQ(view->Sequence, g.Sequence);
        EXPECT_EQ(view->SystemID, g.SystemID);
        EXPECT_EQ(view->ComponentID, g.ComponentID);
        EXPECT_EQ(view->Bytes.size(), g.Data.size());
        // The generator also signs one of its incompatible frames.
        EXPECT_EQ(view->Signed(), (g.Data[2] & MAVLINK_IFLAG_SIGNED) != 0);
        EXPECT_TRUE(view->Signed() || g.Kind != "signed");
        // A prefix of a whole frame asks for exactly what is missing.
        const Bytes head(g.Data.begin(), g.Data.end() - 1);
        EXPECT_EQ(p.Analyse(head), (std::pair{arIncomplete, 1}));

        // Only frames from system 1 belong to this vehicle. A frame from any other system, or one
        // with incompatibility flags, is ignored, but its value is still the whole frame length,
        // so it is consumed in one piece.
        const bool ours = g.SystemID == 1;
        const TAnalyseResult expected = g.Kind == "incompatible" || !ours ? arIgnore : arQuery;
        EXPECT_EQ(p.Analyse(g.Data), (std::pair{expected, static_cast<int>(g.Data.size())}));
        EXPECT_EQ(p.IncompatiblePackets(), g.Kind == "incompatible" ? 1u : 0u);
        EXPECT_EQ(p.SignedPackets(), view->Signed() ? 1u : 0u);
    }
    // Every kind the generator writes must occur, so a shortened golden file cannot pass by
    // leaving a case out.
    for (const char* kind : {"plain", "truncated", "extended", "signed", "incompatible", "id24"})
        EXPECT_GT(kinds[kind], 0) << kind;
}

TEST(MAVLink2Framing, TruncatedPayloadsAreZeroExtendedToTheWholeMessage)
{
    for (const TGoldenFrame& g : Golden().Frames) {
        if (g.Kind != "truncated")
            continue;
        SCOPED_TRACE(g.MessageID);
        const auto view = *TMAVFrameView::View(g.Data);
        std::array<std::uint8_t, 255> storage;
        storage.fill(0xAA);   // what the stack held before
        // WithFullPayload fills storage, so the earlier 0xAA fill shows whether the bytes past the
        // received length were really cleared to zero.
        const auto full = view.WithFullPayload(storage);
        const auto* info = MAVLinkMessageInfo(g.MessageID);
        ASSERT_NE(info, nullptr);
        // A payload shorter than MinLength shows the cut of trailing zeros reached into the base
        // fields. After extension it must reach MaxLength, extensions included, and
        // Holds(MinLength) must accept it.
        ASSERT_LT(view.Length, info->MinLength) << "the generator trims this payload";
        EXPECT_EQ(full.Length, info->MaxLength);
        EXPECT_TRUE(std::equal(view.Payload.begin(), view.Payload.end(), full.Payload.begin()));
        EXPECT_TRUE(std::all_of(full.Payload.begin() + view.Length, full.Payload.end(), [](auto b) { return b == 0; }));
        EXPECT_TRUE(full.Holds(info->MinLength));
    }
}

TEST(MAVLink2Framing, EachStreamReachesTheSameStateAsItsMAVLink1Twin)
{
    const auto& twins = Golden().Twins;
    for (const char* name : {"truncated", "extensions", "signed", "incompatible", "interleaved"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(twins.count(name)) << "no twin streams for this case";
        const TGoldenTwins& t = twins.at(name);
        // Pieces of odd sizes split frames across reads, as a serial port does.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, t.V2.size()}) {
            TStateProtocol v1, v2;
            v1.Feed(t.V1, piece);
            v2.Feed(t.V2, piece);
            // State() includes the events, so this compares the values and the order of callbacks
            // together.
            const std::string state = v1.State();
            EXPECT_EQ(v2.State(), state) << "in pieces of " << piece;
            // The check requires each stream to end with a severity 6 notification "END <name>".
            // Finding it proves both protocols read to the end, and did not merely stop at the
            // same place.
            const std::string end = std::string("event Notification 6 END ") + name;
            EXPECT_NE(state.find(end), std::string::npos) << state;
            // The stream's sequence numbers run on without gaps, so any loss counted here would
            // come from frames that were misread.
            EXPECT_EQ(v2.PacketsLost(), 0);
            EXPECT_EQ(v2.IncompatiblePackets() > 0, std::string(name) == "incompatible");
            EXPECT_EQ(v2.SignedPackets() > 0, std::string(name) == "signed");
        }
    }
}

TEST(MAVLink2Sending, TheVersionFollowsTheVehicleUnlessTheSettingForcesOne)
{
    TStateProtocol p;
    const Bytes request = {1, 1};
    EXPECT_EQ(p.SendVersion(), 1) << "before the vehicle is heard, a frame every vehicle reads";
    // Byte 0 of a frame is its start marker, which tells the version.
    EXPECT_EQ(Built(p, 21, request)[0], MAVLINK_STX);
    TFakeFrame heartbeat{0, 1, 1, 0, {0, 0, 0, 0, 2, 3, 0x51, 4, 3}};
    heartbeat.Version = 2;
    // One version 2 heartbeat from system 1 switches the automatic choice to version 2.
    p.Feed(FakeEncodeFrame(heartbeat), 64);
    EXPECT_EQ(p.VehicleVersion(), 2);
    EXPECT_EQ(Built(p, 21, request)[0], MAVLINK_STX_MAVLINK2);
    // A forced version overrides whatever the vehicle speaks.
    p.Version = TMAVLinkVersion::MAVLink1;
    EXPECT_EQ(Built(p, 21, request)[0], MAVLINK_STX);
    TBuffer frame;
    // Id 300 does not fit the single id byte of MAVLink 1, so formatting refuses it. MAVLink 2
    // carries three id bytes and accepts it.
    EXPECT_EQ(p.FormatPacket(300, request, frame, 190), E_INVALIDARG) << "a MAVLink 1 frame has one byte of id";
    p.Version = TMAVLinkVersion::MAVLink2;
    EXPECT_EQ(p.FormatPacket(300, request, frame, 190), S_OK);
    // Back on Auto, the latest heartbeat's version rules again. Seq 1 follows the first
    // heartbeat's 0.
    p.Version = TMAVLinkVersion::Auto;
    heartbeat.Version = 1;
    heartbeat.Seq = 1;
    p.Feed(FakeEncodeFrame(heartbeat), 64);
    EXPECT_EQ(p.VehicleVersion(), 1) << "a vehicle that went back to MAVLink 1 is answered in it";
    EXPECT_EQ(Built(p, 21, request)[0], MAVLINK_STX);
}

TEST(MAVLink2Sending, FramesAreCutOfTrailingZerosAndReadByAnIndependentParser)
{
    TStateProtocol p;
    p.Version = TMAVLinkVersion::MAVLink2;
    struct Case {
        const char* what;
        std::uint8_t id;
        Bytes payload;
        size_t sent;   // payload bytes on the wire
    } cases[] = {
        {"nothing to cut", MAVLINK_MSG_ID_PARAM_REQUEST_LIST, {1, 1}, 2},
        {"the base mode 0 cut", MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(4, 1, 0), 5},
        {"all zeros keep one byte", MAVLINK_MSG_ID_MISSION_SET_CURRENT, EncodeMissionSetCurrent(0, 0, 0), 1},
        {"a name padded with zeros", MAVLINK_MSG_ID_PARAM_REQUEST_READ, EncodeParamRequestRead(-1, 1, 0, "RTL_ALT"), 11},
        {"a command", MAVLINK_MSG_ID_COMMAND_LONG, EncodeCommandLong({1, 0, 0, 0, 0, 0, 0}, 400, 1, 1, 0), 32},
    };
    // Sizes worked out: SET_MODE's 6-byte payload ends with base mode 0, which leaves 5.
    // PARAM_REQUEST_READ keeps a 2-byte index, two target bytes and the 7 characters of RTL_ALT,
    // so 2+1+1+7 = 11. COMMAND_LONG's 33 bytes end with a zero confirmation, which leaves 32. A
    // payload of all zeros still keeps 1 byte.
    TFakeFrameParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = Built(p, c.id, c.payload);
        // MAVLINK2_FRAME_OVERHEAD covers the header and checksum of an unsigned frame, so the
        // frame is the cut payload plus that constant. Byte 1 carries the cut length, not the full
        // one.
        ASSERT_EQ(frame.size(), c.sent + MAVLINK2_FRAME_OVERHEAD);
        EXPECT_EQ(frame[1], c.sent);
        EXPECT_EQ(frame[2], 0) << "no incompatibility flags";
        // A separate parser must accept the frame, including its checksum, which is computed over
        // the cut payload.
        const auto parsed = parser.Feed(frame);
        ASSERT_EQ(parsed.size(), 1u) << "the fake vehicle's own parser accepts it";
        EXPECT_EQ(parsed[0].Version, 2);
        EXPECT_EQ(parsed[0].MsgID, c.id);
        // 255 is the system id this station sends with unless GCSSystemID is changed; 190 comes
        // from Built.
        EXPECT_EQ(parsed[0].SysID, 255);
        EXPECT_EQ(parsed[0].CompID, 190);
        EXPECT_EQ(parsed[0].Payload, Bytes(c.payload.begin(), c.payload.begin() + static_cast<std::ptrdiff_t>(c.sent)));
    }
    EXPECT_EQ(parser.BadChecksums(), 0u);
}

TEST(MAVLink2Sending, AnAnswerIsMatchedToARequestSentCutOfItsZeros)
{
    // SET_MODE to base mode 0 leaves its last byte off the wire; the request is read back whole.
    TStateProtocol p;
    p.Version = TMAVLinkVersion::MAVLink2;
    // This frame carries 5 payload bytes, because base mode 0 is cut.
    const Bytes sent = Built(p, MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(4, 1, 0));
    TFakeFrame heartbeat{3, 1, 1, 0, {4, 0, 0, 0, 2, 3, 0x00, 4, 3}};
    heartbeat.Version = 2;
    // The heartbeat's custom mode, its first payload field, is 4 here and equals the requested
    // mode, so it answers the request. With 5 it no longer matches and is taken as an unrequested
    // message.
    EXPECT_EQ(p.Analyse(FakeEncodeFrame(heartbeat), &sent).first, arAnswer);
    heartbeat.Payload[0] = 5;
    EXPECT_EQ(p.Analyse(FakeEncodeFrame(heartbeat), &sent).first, arQuery);
}

TEST(MAVLink2Framing, MessageIdsAboveTheFirstByteAreCheckedAndLoggedButChangeNothing)
{
    TStateProtocol p;
    const auto* info = MAVLinkMessageInfo(11030);
    ASSERT_NE(info, nullptr) << "ESC_TELEMETRY_1_TO_4, from the dialect";
    EXPECT_EQ(std::string(info->Name), "ESC_TELEMETRY_1_TO_4");
    // A neighbouring id and the largest 24-bit id are both unknown, so the lookup matches the
    // exact id only.
    EXPECT_EQ(MAVLinkMessageInfo(11029), nullptr);
    EXPECT_EQ(MAVLinkMessageInfo(0xFFFFFF), nullptr);
    p.Version = TMAVLinkVersion::MAVLink2;
    p.GCSSystemID = 1;   // frames of our own making, from the vehicle's system
    const std::string before = p.State();
    // 44 bytes of 7 for a message the table knows. The frame counts as processed, yet State(),
    // events included, must not change.
    const auto counts = p.Feed(Built(p, 11030, Bytes(44, 7), 1), 64);
    EXPECT_EQ(counts.Processed, 1);
    EXPECT_EQ(p.State(), before);
    // Byte 8 is the middle byte of the id. 11030 is 0x2B16, and flipping bit 0 of 0x2B gives
    // 0x2A16, which is 10774.
    Bytes damaged = Built(p, 11030, Bytes(44, 7), 1);
    damaged[8] ^= 1;   // another id: the checksum no longer closes
    EXPECT_EQ(p.Feed(damaged, 64).Processed, 0);
}

TEST(MAVLink2Framing, TheDialectsMessagesReadTheSameInBothVersions)
{
    // Payloads whose last fields are zero, so that the MAVLink 2 frames are cut short.
    TFakeSensorOffsets offsets;
    offsets.MagDeclination = 0.21f;
    offsets.RawPress = 101325;
    offsets.GyroCalX = 0.01f;
    offsets.AccelCalZ = -0.3f;
    offsets.MagOfsX = 12;
    TFakeAHRS ahrs;
    ahrs.OmegaIx = 0.002f;
    ahrs.RenormVal = 1.5f;
    TFakeRadioStatus radio;
    radio.RemNoise = 0;
    const std::vector<TFakeFrame> frames = {
        {0, 1, 1, 150, FakeEncode(offsets)},
        {1, 1, 1, 152, FakeEncode(TFakeMemInfo{0x1234, 16})},
        {2, 1, 1, 163, FakeEncode(ahrs)},
        {0, 51, 68, 109, FakeEncode(radio)},
    };
    // A local subclass reaches the protected steps. Each frame is analysed and then processed, in
    // the order a link would use.
    class TAPMState : public TAPMProtocol {
    public:
        TAPMState() : TAPMProtocol(nullptr) {}
        ~TAPMState() override { Shutdown(); }
        TAnalyseResult Receive(const Bytes& Frame)
        {
            TBuffer buffer;
            buffer.Assign(Frame.data(), static_cast<std::int32_t>(Frame.size()), false);
            TAnalyseResult result = arUndefined;
            int value = 0;
            DoAnalyseAnswer(nullptr, buffer, result, value);
            DoProcessMessage(buffer);
            return result;
        }
    };
    // Builds a fresh protocol for each version, feeds it the same four frames, and prints the
    // decoded fields into one string, so the two versions compare whole.
    const auto read = [&](std::uint8_t Version) {
        TAPMState p;
        for (TFakeFrame f : frames) {
            f.Version = Version;
            const Bytes bytes = FakeEncodeFrame(f);
            if (Version == 2) {
                // In version 2 each of these payloads ends in zero fields, so the encoder must
                // have cut it below its full size.
                EXPECT_LT(bytes.size(), f.Payload.size() + MAVLINK2_FRAME_OVERHEAD) << "message " << int{f.MsgID} << " is cut";
            }
            EXPECT_EQ(p.Receive(bytes), arQuery);
        }
        const auto o = p.SensorOffsets();
        const auto a = p.AHRS();
        const auto r = p.Radio();
        std::ostringstream s;
        s << o.MagDeclination << ' ' << o.RawPress << ' ' << o.Calibration.Gyro.X << ' ' << o.Calibration.Accel.Z << ' '
          << o.Calibration.MagOfsX << ' ' << o.Calibration.MagOfsZ << " | " << p.FreeMemory() << " | " << a.OmegaIX << ' '
          << a.RenormVal << ' ' << a.ErrorYaw << " | " << int{r.RSSI} << ' ' << int{r.RemoteRSSI} << ' ' << int{r.RemoteNoise};
        return s.str();
    };
    const std::string v1 = read(1);
    EXPECT_EQ(read(2), v1);
    // Fields never set here, such as MagOfsZ, ErrorYaw and the remote noise, must read back as 0
    // in both versions. The other values, such as 200 and 120 in the radio part, come from the
    // fake structures themselves.
    EXPECT_EQ(v1, "0.21 101325 0.01 -0.3 12 0 | 16 | 0.002 1.5 0 | 200 120 0");
}

TEST(MAVLink2Sending, AComponentBesideTheAutopilotDoesNotChooseTheVersion)
{
    TStateProtocol p;
    // A version 2 heartbeat from system 1, component 1, sets the sending version to 2.
    TFakeFrame heartbeat{0, 1, 1, 0, {0, 0, 0, 0, 2, 3, 0x51, 4, 3}};
    heartbeat.Version = 2;
    p.Feed(FakeEncodeFrame(heartbeat), 64);
    ASSERT_EQ(p.SendVersion(), 2);
    // A gimbal of the same vehicle that speaks MAVLink 1.
    p.Feed(FakeEncodeFrame({0, 1, 154, 0, {0, 0, 0, 0, 26, 8, 0, 4, 3}}), 64);
    p.Feed(FakeEncodeFrame({1, 1, 154, 30, Bytes(28, 1)}), 64);
    // Only the autopilot's frames set the vehicle version. The MAVLink 1 frames of component 154
    // leave both versions at 2.
    EXPECT_EQ(p.VehicleVersion(), 2);
    EXPECT_EQ(p.SendVersion(), 2);
}

TEST(MAVLink2Framing, ATextSentInChunksIsShownWhole)
{
    // STATUSTEXT: severity, 50 characters, then the extensions id and chunk_seq.
    const auto text = [](std::string_view Text, std::uint16_t ID, std::uint8_t Chunk, std::uint8_t Severity = 4) {
        // Builds a 54-byte payload: severity, then 50 text bytes padded with zeros, then the
        // 16-bit id low byte first, then the chunk number.
        Bytes payload{Severity};
        for (size_t i = 0; i < 50; ++i)
            payload.push_back(i < Text.size() ? static_cast<std::uint8_t>(Text[i]) : 0);
        payload.push_back(static_cast<std::uint8_t>(ID));
        payload.push_back(static_cast<std::uint8_t>(ID >> 8));
        payload.push_back(Chunk);
        return payload;
    };
    const std::string a(50, 'a'), b(50, 'b');
    // Id 0 marks a text that stands alone. Chunks of one id are joined. A gap in the chunk
    // numbers, a text with another id or a new id ends what has been gathered so far and shows it.
    struct Case {
        const char* what;
        std::vector<Bytes> texts;
        std::vector<std::string> shown;
    } cases[] = {
        {"one text in three chunks", {text(a, 7, 0), text(b, 7, 1), text("end", 7, 2)}, {a + b + "end"}},
        {"a text that fills its chunks ends with an empty one", {text(a, 7, 0), text("", 7, 1)}, {a}},
        {"texts without an id stand alone", {text("one", 0, 0), text("two", 0, 0)}, {"one", "two"}},
        {"a lost chunk: each part is shown", {text(a, 9, 0), text("end", 9, 2)}, {a, "end"}},
        {"another text cuts in", {text(a, 9, 0), text("plain", 0, 0), text("end", 9, 1)}, {a, "plain", "end"}},
        {"the next text's first chunk", {text(a, 9, 0), text(b, 10, 0), text("x", 10, 1)}, {a, b + "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStateProtocol p;
        // Sequence numbers rise by one per frame, so no frame looks lost. Lost chunks appear only
        // in the chunk numbers themselves.
        std::uint8_t sequence = 0;
        for (const Bytes& payload : c.texts) {
            TFakeFrame f{sequence++, 1, 1, 253, payload};
            f.Version = 2;
            p.Feed(FakeEncodeFrame(f), 64);
        }
        std::vector<std::string> shown;
        // rfind at position 0 tests for the prefix. Only severity 4 notifications are kept, and
        // the 15-character "Notification 4 " is dropped, so shown holds the texts as displayed.
        for (const std::string& e : p.Events)
            if (e.rfind("Notification 4 ", 0) == 0)
                shown.push_back(e.substr(15));
        EXPECT_EQ(shown, c.shown);
    }
}
