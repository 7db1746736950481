/*
 * Checks the CRC-16 routine and the MAVLink message tables against values produced outside the
 * code under test. CalcCRC16CCIT is tested on the standard check string, chained in pieces, byte
 * by byte through CrcAccumulate, and over many start and count combinations on TBuffer. The golden
 * file, parsed once by Golden, supplies frames, per-ID seeds, and per-ID names with length limits.
 * Frames must close with the table seed. MAVLinkMessageInfo, MAVLinkCRCExtra and
 * MAVLinkCRCExtraMatches must agree with the file for every ID from 0 to 0xFFFF.
 */
#include "Security.Hash.h"
#include "System.List.Buffer.h"
#include "Velt.MAVLink.Tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters as raw bytes, with no terminator.
Bytes BytesOf(std::string_view Text)
{
    return Bytes(Text.begin(), Text.end());
}

// Line keeps the source text, so SCOPED_TRACE can show which frame failed.
struct TGoldenFrame {
    int MessageID, Seq, SysID, CompID;
    Bytes Data;
    std::string Line;
};

struct TGoldenMessage {
    std::string Name;
    // Payload length limits in bytes, compared with the table's MinLength and MaxLength.
    int MinLength, MaxLength;
};

// golden_frames.txt, written by tests/data/mavlink/make_golden_frames.py from the public definitions
// without any of the code under test.
struct TGoldenFile {
    std::vector<TGoldenFrame> Frames;
    // Message ID to CRC_EXTRA seed.
    std::map<int, int> Seeds;
    // Message ID to name and length limits; the tables test expects one entry for each seed.
    std::map<int, TGoldenMessage> Messages;
};

Bytes FromHex(const std::string& Hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(std::uint8_t(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Parses the file once, on first use; a static local is initialized only once, even if several
// threads arrive together.
const TGoldenFile& Golden()
{
    static const TGoldenFile golden = [] {
        TGoldenFile file;
        std::ifstream in(QUELM_TEST_DATA "/mavlink/golden_frames.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // Handles lines of the form "# seed <id> <seed>": the first two words are read only to
            // be skipped. A later line for the same ID overwrites the earlier one.
            if (line.rfind("# seed ", 0) == 0) {
                std::string hash, kind;
                int id = -1, seed = -1;
                fields >> hash >> kind >> id >> seed;
                file.Seeds[id] = seed;
            } else if (line.rfind("# message ", 0) == 0) {
                std::string hash, kind;
                int id = -1;
                TGoldenMessage message{};
                fields >> hash >> kind >> id >> message.Name >> message.MinLength >> message.MaxLength;
                file.Messages[id] = message;
            } else if (!line.empty() && line[0] != '#') {
                TGoldenFrame frame{};
                std::string hex;
                fields >> frame.MessageID >> frame.Seq >> frame.SysID >> frame.CompID >> hex;
                frame.Data = FromHex(hex);
                frame.Line = line;
                file.Frames.push_back(std::move(frame));
            }
        }
        return file;
    }();
    return golden;
}

TBuffer Make(TBufferType Kind, const Bytes& Values)
{
    TBuffer b;
    // Create sizes the buffer first, then the bytes are copied between AcquireData and
    // ReleaseData, which this helper always pairs.
    b.Create(Kind, std::int32_t(Values.size()));
    std::memcpy(b.AcquireData(), Values.data(), Values.size());
    b.ReleaseData();
    return b;
}

} // namespace

TEST(CalcCRC16CCIT, GivesTheCheckValueWholeOrInPieces)
{
    const Bytes digits = BytesOf("123456789");
    const std::span<const std::uint8_t> all(digits);

    // 0x6F91 is the standard check value of CRC-16/MCRF4XX for "123456789", the same algorithm the
    // peer test's X25 implements.
    EXPECT_EQ(CalcCRC16CCIT(all), 0x6F91);
    // Passing the sum of the first four bytes as the starting value for the last five gives the
    // same result. This chaining is what lets a frame's sum be continued with its seed.
    EXPECT_EQ(CalcCRC16CCIT(all.subspan(4), CalcCRC16CCIT(all.first(4))), 0x6F91);
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : digits)
        crc = CrcAccumulate(b, crc);
    EXPECT_EQ(crc, 0x6F91);
    // With no bytes, the 0xFFFF start comes back.
    EXPECT_EQ(CalcCRC16CCIT(all.first(0)), 0xFFFF);
}

TEST(CalcCRC16CCIT, TakesTheBufferRangeItIsGivenAndNothingOutsideIt)
{
    // The buffer holds "123456789"; each row expects the checksum of Taken carried on from Initial, so an
    // empty Taken means Initial comes back untouched.
    struct Case {
        std::int32_t Start, Count;
        std::uint16_t Initial;
        const char* Taken;
    } cases[] = {
        {0, -1, 0xFFFF, "123456789"},
        {0, 9, 0xFFFF, "123456789"},
        {0, 1000, 0xFFFF, "123456789"},   // cut at the end
        {3, -1, 0xFFFF, "456789"},
        {3, 2, 0x1234, "45"},
        {8, 5, 0xFFFF, "9"},
        {0, 0, 0xFFFF, ""},
        {9, 1, 0x1234, ""},                // at the end
        {9, -1, 0xFFFF, ""},
        {20, 3, 0xFFFF, ""},
        {-1, 3, 0x1234, ""},
        {-1, -1, 0xFFFF, ""},
        {2, -2, 0xFFFF, ""},
    };
    // Both buffer kinds must clip the same way. Count -1 means up to the end, and a count past the
    // end stops there. A negative start, a start at or past the end, or any other negative count
    // takes nothing.
    for (TBufferType kind : {btRawBuffer, btDynamicBuffer}) {
        const TBuffer buffer = Make(kind, BytesOf("123456789"));
        for (const Case& c : cases)
            EXPECT_EQ(CalcCRC16CCIT(buffer, c.Initial, c.Start, c.Count),
                      CalcCRC16CCIT(BytesOf(c.Taken), c.Initial))
                << "kind " << int(kind) << ", start " << c.Start << ", count " << c.Count;
    }
    // An empty TBuffer returns the initial value unchanged.
    EXPECT_EQ(CalcCRC16CCIT(TBuffer(), 0xABCD, 0, -1), 0xABCD);
}

TEST(MAVLinkFrames, GoldenFramesCloseWithTheTableSeedAndHaveAPermittedLength)
{
    const auto& frames = Golden().Frames;
    ASSERT_GE(frames.size(), 20u) << "tests/data/mavlink/golden_frames.txt missing or cut short";
    for (const TGoldenFrame& f : frames) {
        SCOPED_TRACE(f.Line);
        const Bytes& d = f.Data;
        // At least the 6-byte header and the 2-byte checksum.
        ASSERT_GE(d.size(), 8u);
        const std::size_t length = d[1];
        // The length byte counts only the payload, so the frame is 8 bytes longer.
        ASSERT_EQ(d.size(), length + 8);
        EXPECT_EQ(d[0], 0xFE);
        EXPECT_EQ(d[2], f.Seq);
        EXPECT_EQ(d[3], f.SysID);
        EXPECT_EQ(d[4], f.CompID);
        EXPECT_EQ(d[5], f.MessageID);

        const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(d[5]);
        ASSERT_NE(info, nullptr);
        EXPECT_GE(length, info->MinLength);
        EXPECT_LE(length, info->MaxLength);

        // Header and payload, without the start marker, then the seed.
        const std::uint16_t sum = CalcCRC16CCIT(std::span(d).subspan(1, length + 5));
        // The TBuffer overload over the same range must give the same sum.
        EXPECT_EQ(CalcCRC16CCIT(Make(btRawBuffer, d), 0xFFFF, 1, std::int32_t(length + 5)), sum);
        // The checksum is sent low byte first.
        const std::uint16_t sent = std::uint16_t(d[length + 6] | d[length + 7] << 8);
        EXPECT_EQ(CrcAccumulate(MAVLinkCRCExtra(d[5]), sum), sent);
    }
}

TEST(MAVLinkTables, AgreeWithTheIndependentGeneratorOnEveryId)
{
    const TGoldenFile& golden = Golden();
    ASSERT_FALSE(golden.Seeds.empty()) << "tests/data/mavlink/golden_frames.txt has no seeds";
    // The counts must be equal; Messages.at below throws if an ID with a seed has no message line.
    ASSERT_EQ(golden.Messages.size(), golden.Seeds.size());
    for (int id = 0; id <= 255; ++id) {
        const auto id8 = std::uint8_t(id);
        const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(id8);
        const auto seed = golden.Seeds.find(id);
        if (seed == golden.Seeds.end()) {
            // No definition: no entry, no seed, and no frame of it passes.
            EXPECT_EQ(info, nullptr) << id;
            EXPECT_EQ(MAVLinkCRCExtra(id8), 0) << id;
            // A zero seed is rejected too, so an unknown ID cannot pass just because its seed
            // reads as 0.
            EXPECT_FALSE(MAVLinkCRCExtraMatches(id8, 0)) << id;
            continue;
        }
        ASSERT_NE(info, nullptr) << id;
        const TGoldenMessage& message = golden.Messages.at(id);
        EXPECT_EQ(info->CRCExtra, seed->second) << id;
        EXPECT_EQ(MAVLinkCRCExtra(id8), seed->second) << id;
        EXPECT_TRUE(MAVLinkCRCExtraMatches(id8, std::uint8_t(seed->second))) << id;
        EXPECT_EQ(info->MinLength, message.MinLength) << id;
        EXPECT_EQ(info->MaxLength, message.MaxLength) << id;
        EXPECT_STREQ(info->Name, message.Name.c_str()) << id;
    }
}

TEST(MAVLinkTables, AgreeWithTheIndependentGeneratorOnTheIdsOfMAVLink2Frames)
{
    const TGoldenFile& golden = Golden();
    // Seeds is ordered by ID, so its last key is the largest; a key above 255 shows the file
    // covers MAVLink 2 IDs.
    ASSERT_GT(golden.Seeds.rbegin()->first, 255) << "tests/data/mavlink/golden_frames.txt has no ids above 255";
    // Every id up to the 16-bit range, so that an id the table has and the definitions do not is found too.
    for (std::uint32_t id = 256; id <= 0xFFFF; ++id) {
        const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(id);
        const auto seed = golden.Seeds.find(static_cast<int>(id));
        if (seed == golden.Seeds.end()) {
            EXPECT_EQ(info, nullptr) << id;
            continue;
        }
        ASSERT_NE(info, nullptr) << id;
        const TGoldenMessage& message = golden.Messages.at(static_cast<int>(id));
        EXPECT_EQ(info->CRCExtra, seed->second) << id;
        EXPECT_TRUE(MAVLinkCRCExtraMatches(id, static_cast<std::uint8_t>(seed->second))) << id;
        EXPECT_EQ(info->MinLength, message.MinLength) << id;
        EXPECT_EQ(info->MaxLength, message.MaxLength) << id;
        EXPECT_STREQ(info->Name, message.Name.c_str()) << id;
    }
    // IDs beyond 16 bits have no entry.
    EXPECT_EQ(MAVLinkMessageInfo(0xFFFFFF), nullptr);
    EXPECT_EQ(MAVLinkMessageInfo(0xFFFFFFFF), nullptr);
}

TEST(MAVLinkTables, OnlySimStateAcceptsAnOlderSeed)
{
    EXPECT_EQ(MAVLinkCRCExtra(164), 154);
    for (int id = 0; id <= 255; ++id) {
        const TMAVLinkMessageInfo* info = MAVLinkMessageInfo(std::uint8_t(id));
        for (int seed = 0; seed <= 255; ++seed) {
            // For ID 164, both 154 and 111 match. For every other ID only its table seed matches,
            // and an ID without an entry matches no seed at all.
            const bool expected = id == 164 ? seed == 154 || seed == 111 : info && seed == info->CRCExtra;
            EXPECT_EQ(MAVLinkCRCExtraMatches(std::uint8_t(id), std::uint8_t(seed)), expected)
                << "id " << id << ", seed " << seed;
        }
    }
}

TEST(MAVLinkTables, GivesSeedsForStreamedIdsThatOldTablesLeftAtZero)
{
    // Each listed ID needs a table entry with a nonzero seed, and 0 must not be accepted for it.
    for (std::uint8_t id : {65, 87, 111, 116, 125, 136, 147, 241, 242, 253}) {
        ASSERT_NE(MAVLinkMessageInfo(id), nullptr) << int(id);
        EXPECT_NE(MAVLinkCRCExtra(id), 0) << int(id);
        EXPECT_FALSE(MAVLinkCRCExtraMatches(id, 0)) << int(id);
    }
}
