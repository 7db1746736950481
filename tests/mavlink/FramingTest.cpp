/*
 * Exercises the MAVLink version 1 framing of TMAVLinkProtocol with no link attached: cutting
 * frames out of a byte stream, formatting outgoing packets, counting lost frames and choosing the
 * autopilot component. Reference frames come from golden_frames.txt under QUELM_TEST_DATA, and
 * Frame and Heartbeat build further frames in the test itself. TBareProtocol feeds byte vectors
 * straight into DoAnalyseAnswer and DoProcessMessage and records each message ID that reaches
 * ProcessMessage. TPlainProtocol feeds bytes the same way but does not override ProcessMessage, so
 * the base handling and its logging run. Each test builds its own protocol, and both classes shut
 * the protocol down in their destructors.
 */
#include "Velt.MAVLink.h"

#include "Communication.Client.Files.h"
#include "Diagnostics.Log.h"
#include "Security.Hash.h"
#include "TempFolder.h"
#include "Velt.MAVLink.Tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Turns each pair of hex digits into one byte, so "FE09" gives {0xFE, 0x09}. The loop condition
// drops a trailing odd digit, and std::stoi throws on a pair that is not hex.
std::vector<std::uint8_t> FromHex(const std::string& Hex)
{
    std::vector<std::uint8_t> bytes;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct TGoldenFrame {
    int MessageID, Sequence, SystemID, ComponentID;
    std::vector<std::uint8_t> Bytes;
};

// Reads one frame per line as message ID, sequence, system ID, component ID and the frame in hex,
// and skips blank lines and lines starting with '#'. A missing file yields an empty list, which
// the first test catches with its size assertion.
std::vector<TGoldenFrame> GoldenFrames()
{
    std::ifstream in(std::string(QUELM_TEST_DATA) + "/mavlink/golden_frames.txt");
    std::vector<TGoldenFrame> frames;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        TGoldenFrame f;
        std::string hex;
        fields >> f.MessageID >> f.Sequence >> f.SystemID >> f.ComponentID >> hex;
        f.Bytes = FromHex(hex);
        frames.push_back(f);
    }
    return frames;
}

// A protocol without a link, to drive the analysis and the processing by hand.
class TBareProtocol : public TMAVLinkProtocol {
public:
    // No link is given to the base, so frames arrive only through Analyse and Process below.
    TBareProtocol() : TMAVLinkProtocol(nullptr) {}
    // Shutdown runs here, while the derived object and its Processed vector still exist.
    ~TBareProtocol() override { Shutdown(); }
    // Message IDs in the order ProcessMessage received them.
    std::vector<std::uint8_t> Processed;

    // Returns what DoAnalyseAnswer reports for the bytes as the head of the receive buffer. As the
    // tests read it, that is the verdict plus either the number of bytes to cut or the number
    // still awaited.
    std::pair<TAnalyseResult, int> Analyse(const std::vector<std::uint8_t>& Bytes)
    {
        TBuffer buffer;
        buffer.Assign(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), false);
        TAnalyseResult result = arUndefined;
        // The outputs are seeded, so a call that leaves them alone shows up as arUndefined with 1.
        int value = 1;
        DoAnalyseAnswer(nullptr, buffer, result, value);
        return {result, value};
    }
    void Process(const std::vector<std::uint8_t>& Bytes)
    {
        TBuffer buffer;
        buffer.Assign(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), false);
        DoProcessMessage(buffer);
    }

protected:
    // Records the ID instead of acting on the message, and returns true for every frame.
    bool ProcessMessage(const TMAVFrameView& Frame) override
    {
        Processed.push_back(Frame.MessageID);
        return true;
    }
};

// A frame of our own making for the sequence tests (the checksums are tested against the golden frames).
std::vector<std::uint8_t> Frame(std::uint8_t Id, std::uint8_t Sequence, std::vector<std::uint8_t> Payload,
                                std::uint8_t System = 1, std::uint8_t Component = 1)
{
    // Allocates room for the header, payload and checksum. The resize below then drops the two
    // checksum slots, so the CRC covers only byte 1 to the end of the payload and skips the start
    // marker. For a 9-byte payload the CRC covers 14 bytes, and the finished frame has 17.
    std::vector<std::uint8_t> f(6 + Payload.size() + 2);
    f[0] = MAVLINK_STX;
    f[1] = static_cast<std::uint8_t>(Payload.size());
    f[2] = Sequence;
    f[3] = System;
    f[4] = Component;
    f[5] = Id;
    std::copy(Payload.begin(), Payload.end(), f.begin() + 6);
    f.resize(6 + Payload.size());
    // The message's CRC_EXTRA seed is folded in after the payload, the same sum HashTest checks
    // the golden frames' sent checksums against.
    std::uint16_t crc = CalcCRC16CCIT(std::span<const std::uint8_t>(f).subspan(1));
    crc = CrcAccumulate(MAVLinkCRCExtra(Id), crc);
    // Low byte first.
    f.push_back(static_cast<std::uint8_t>(crc));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// Builds message 0 from system 1 with a 9-byte payload whose sixth byte is Autopilot, the byte the
// autopilot-choice test varies. The frame is 17 bytes long.
std::vector<std::uint8_t> Heartbeat(std::uint8_t Sequence, std::uint8_t Component = 1, std::uint8_t Autopilot = 3)
{
    return Frame(0, Sequence, {0, 0, 0, 0, 2, Autopilot, 0x51, 4, 3}, 1, Component);
}

} // namespace

TEST(MAVLinkFraming, GoldenFramesAreCutWholeAndAccepted)
{
    const auto golden = GoldenFrames();
    // Requiring at least 20 frames makes a missing or truncated data file fail here, instead of
    // passing with no checks.
    ASSERT_GE(golden.size(), 20u);
    TBareProtocol protocol;
    for (const TGoldenFrame& g : golden) {
        const auto [result, value] = protocol.Analyse(g.Bytes);
        // Frames from system 1, and the two radio messages from any system, are expected to be
        // taken; every other frame is skipped.
        const bool ours = g.SystemID == 1 || g.MessageID == MAVLINK_MSG_ID_RADIO || g.MessageID == MAVLINK_MSG_ID_RADIO_STATUS;
        EXPECT_EQ(result, ours ? arQuery : arIgnore) << "message " << g.MessageID;
        // In both cases the expected value is the full frame length, so no frame may be cut only
        // in part.
        EXPECT_EQ(value, static_cast<int>(g.Bytes.size())) << "message " << g.MessageID;
    }
}

TEST(MAVLinkFraming, GroundStationFramesAreReproducedByteForByte)
{
    // Only ground-station frames are compared, because FormatPacket writes system 255, as the
    // header test below shows.
    for (const TGoldenFrame& g : GoldenFrames()) {
        if (g.SystemID != 255)
            continue;
        // A fresh protocol for each frame, so its sequence counter starts over.
        TBareProtocol protocol;
        const auto golden = TMAVFrameView::View(g.Bytes);
        ASSERT_TRUE(golden.has_value());
        TBuffer frame;
        // The first packet of a fresh protocol carries sequence 1, and each call replaces the
        // buffer's contents. Calling FormatPacket Sequence times therefore leaves the packet
        // numbered Sequence; for a golden sequence of 3, the third call's frame is compared.
        for (int i = 0; i < g.Sequence; ++i)
            ASSERT_EQ(protocol.FormatPacket(static_cast<std::uint8_t>(g.MessageID), golden->Payload, frame,
                                            static_cast<std::uint8_t>(g.ComponentID)),
                      S_OK);
        EXPECT_EQ(BufferToString(frame), std::string(g.Bytes.begin(), g.Bytes.end())) << "message " << g.MessageID;
    }
}

TEST(MAVLinkFraming, FormatPacketWritesTheHeaderAndRefusesLongPayloads)
{
    TBareProtocol protocol;
    TBuffer frame;
    const std::vector<std::uint8_t> nine(9, 0);
    ASSERT_EQ(protocol.FormatPacket(0, nine, frame, 0), S_OK);
    // Start marker 0xFE, length 9, sequence 1 for the first packet, system 255, then the component
    // and message ID passed in, both 0.
    EXPECT_EQ(BufferToString(frame, 0, 6), std::string("\xFE\x09\x01\xFF\x00\x00", 6));
    // 6 header bytes, 9 payload bytes and 2 checksum bytes.
    EXPECT_EQ(GetBufferSize(frame), 17);
    // The same buffer is reused, and the new packet replaces the old one: 6 + 0 + 2 = 8 bytes.
    ASSERT_EQ(protocol.FormatPacket(0, {}, frame, 0), S_OK);
    EXPECT_EQ(GetBufferSize(frame), 8) << "a zero-length payload";
    const std::vector<std::uint8_t> tooLong(256, 1);
    // 256 bytes cannot be stated in the one-byte length field, so the packet is refused.
    EXPECT_EQ(protocol.FormatPacket(0, tooLong, frame, 0), E_INVALIDARG);
}

TEST(MAVLinkFraming, AnalysisCutsTheHeadOfTheBuffer)
{
    TBareProtocol protocol;
    const auto heartbeat = Heartbeat(1);
    // Each heartbeat is 17 bytes. A split frame of 10 bytes awaits 7 more, and 3 bytes, which
    // already include the length byte, await 14. For complete frames the value is the number of
    // bytes cut: 28 + 8 = 36 for the other system, 9 + 8 = 17 for message 109 from system 51,
    // taken although the system differs, and 0 + 8 = 8 for the empty payload.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        TAnalyseResult result;
        int value;
    } cases[] = {
        // Before the first set-up, garbage is skipped without being counted as lost.
        {"garbage then a frame", [&] { auto b = heartbeat; b.insert(b.begin(), 0x42); return b; }(), arIgnore, 1},
        {"split frame", std::vector<std::uint8_t>(heartbeat.begin(), heartbeat.begin() + 10), arIncomplete, 7},
        {"header only", std::vector<std::uint8_t>(heartbeat.begin(), heartbeat.begin() + 3), arIncomplete, 14},
        {"other system", Frame(30, 1, std::vector<std::uint8_t>(28, 7), 2, 1), arIgnore, 36},
        {"radio of another system", Frame(109, 1, std::vector<std::uint8_t>(9, 7), 51, 68), arQuery, 17},
        {"zero-length payload", Frame(21, 1, {}), arQuery, 8},   // lengths are the message handlers' business
    };
    for (const Case& c : cases) {
        const auto [result, value] = protocol.Analyse(c.bytes);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }

    // A dialect message with a wrong checksum is skipped to the next start marker, never counted as lost.
    auto custom = Frame(163, 1, std::vector<std::uint8_t>(28, 3));
    // Byte 10 is the fifth payload byte, so the frame stays 36 bytes long but its checksum no
    // longer matches.
    custom[10] ^= 0xFF;
    // A second start marker at offset 36 gives the analysis a place to resume.
    custom.push_back(MAVLINK_STX);
    // The expected cut of 36 stops just before the appended marker.
    EXPECT_EQ(protocol.Analyse(custom), (std::pair{arIgnore, static_cast<int>(custom.size()) - 1}));
}

TEST(MAVLinkFraming, SequenceGapsAreCountedPerSender)
{
    TBareProtocol protocol;
    // Sequence 17 starts the count for system 1, component 1.
    protocol.Process(Heartbeat(17));
    EXPECT_EQ(protocol.PacketsLost(), 0) << "the first frame sets the count";
    // 19 after 17 misses only 18.
    protocol.Process(Heartbeat(19));
    EXPECT_EQ(protocol.PacketsLost(), 1);
    // Sequence 200 from component 154 is counted apart, so it neither adds to the loss nor breaks
    // component 1's run, and 20 then follows 19.
    protocol.Process(Frame(0, 200, {0, 0, 0, 0, 26, 8, 0, 4, 3}, 1, 154));   // a gimbal: its own count
    protocol.Process(Heartbeat(20));
    EXPECT_EQ(protocol.PacketsLost(), 1);
    // From 20 to 255 the numbers 21 to 254 are missing, 234 of them, so the total becomes 1 + 234
    // = 235.
    protocol.Process(Heartbeat(255));
    EXPECT_EQ(protocol.PacketsLost(), 235);
    protocol.Process(Heartbeat(0));
    EXPECT_EQ(protocol.PacketsLost(), 235) << "255 then 0 is no gap";
    // Component 1's heartbeats carry autopilot 3, so that component is chosen.
    EXPECT_EQ(protocol.AutopilotComponentID(), 1);
}

TEST(MAVLinkFraming, TheVehicleIsTheComponentWithARealAutopilot)
{
    TBareProtocol protocol;
    protocol.Process(Heartbeat(1, 154, MAV_AUTOPILOT_INVALID));   // a gimbal speaks first
    // 0 means no vehicle component has been chosen yet; a heartbeat with MAV_AUTOPILOT_INVALID
    // does not pick one.
    EXPECT_EQ(protocol.AutopilotComponentID(), 0);
    protocol.Process(Heartbeat(1, 1, 3));
    EXPECT_EQ(protocol.AutopilotComponentID(), 1);
    protocol.Process(Heartbeat(2, 154, 3));
    EXPECT_EQ(protocol.AutopilotComponentID(), 1) << "the first real autopilot stays the vehicle";
}

TEST(MAVLinkFraming, ConcurrentFramesGetUniqueSequenceNumbers)
{
    TBareProtocol protocol;
    std::vector<int> seen(256, 0);
    std::mutex lock;
    std::vector<std::thread> threads;
    // 4 threads of 64 packets make exactly 256, one full cycle of the one-byte counter, so any
    // duplicate or skipped number shows up.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 64; ++i) {
                TBuffer frame;
                protocol.FormatPacket(0, std::vector<std::uint8_t>(9, 0), frame, 0);
                // The mutex guards only seen; FormatPacket runs unguarded, so its own sequencing
                // is what gets tested.
                const std::lock_guard guard(lock);
                // Byte 2 of each packet is its sequence number.
                ++seen[static_cast<std::uint8_t>(BufferToString(frame, 2, 1)[0])];
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256) << "each of the 256 numbers exactly once";
}

namespace {
// Without a ProcessMessage override, frames reach the base class's own handling, whose logging the
// next test reads.
class TPlainProtocol : public TMAVLinkProtocol {
public:
    TPlainProtocol() : TMAVLinkProtocol(nullptr) {}
    ~TPlainProtocol() override { Shutdown(); }
    void Process(const std::vector<std::uint8_t>& Bytes)
    {
        TBuffer buffer;
        buffer.Assign(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), false);
        DoProcessMessage(buffer);
    }
};
} // namespace

TEST(MAVLinkFraming, UnknownMessageIsLoggedOncePerId)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    // The threshold is set to 3 only for the frames below, and the default is put back afterwards
    // so other tests log as usual.
    TDiagnosticLog::Instance().OutputThreshold = 3;
    TPlainProtocol protocol;
    for (std::uint8_t sequence = 0; sequence < 5; ++sequence) {
        // Five frames each of IDs 241 and 147, while the expectations allow one log line per ID,
        // not five.
        protocol.Process(Frame(241, sequence, std::vector<std::uint8_t>(32, 1)));
        protocol.Process(Frame(147, sequence, std::vector<std::uint8_t>(36, 1), 1, 1));
    }
    TDiagnosticLog::Instance().OutputThreshold = TDiagnosticLog::DefaultOutputThreshold;
    // The files are read before the log folder is reset, while the temporary folder still exists.
    const std::string log = ReadAllFiles(folder.Path());
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
    auto count = [&](const std::string& Text) {
        size_t n = 0;
        // Each search resumes one character past the last hit. The newline in the searched text
        // makes a match end right at the ID.
        for (size_t at = log.find(Text); at != std::string::npos; at = log.find(Text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Unknown Message ID #241\n"), 1u);
    EXPECT_EQ(count("Unknown Message ID #147\n"), 1u);
}
