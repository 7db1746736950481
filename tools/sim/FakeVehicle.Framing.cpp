// The simulated vehicle's own framing: MAVLink 1 and 2 frames built and cut apart, their checksums, and
// the little-endian writer and reader of payloads.

#include "FakeVehicle.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace {

// CRC_EXTRA seed of every message id 0..255 in the public common and ardupilotmega definitions: the low
// byte xor the high byte of the X.25 of the name and the base fields in wire order.
constexpr std::pair<uint8_t, uint8_t> CrcExtraSeeds[] = {
    {0, 50}, {1, 124}, {2, 137}, {4, 237}, {5, 217}, {6, 104}, {7, 119}, {8, 117}, {11, 89}, {20, 214},
    {21, 159}, {22, 220}, {23, 168}, {24, 24}, {25, 23}, {26, 170}, {27, 144}, {28, 67}, {29, 115}, {30, 39},
    {31, 246}, {32, 185}, {33, 104}, {34, 237}, {35, 244}, {36, 222}, {37, 212}, {38, 9}, {39, 254}, {40, 230},
    {41, 28}, {42, 28}, {43, 132}, {44, 221}, {45, 232}, {46, 11}, {47, 153}, {48, 41}, {49, 39}, {50, 78},
    {51, 196}, {54, 15}, {55, 3}, {61, 167}, {62, 183}, {63, 119}, {64, 191}, {65, 118}, {66, 148}, {67, 21},
    {69, 243}, {70, 124}, {73, 38}, {74, 20}, {75, 158}, {76, 152}, {77, 143}, {80, 14}, {81, 106}, {82, 49},
    {83, 22}, {84, 143}, {85, 140}, {86, 5}, {87, 150}, {89, 231}, {90, 183}, {91, 63}, {92, 54}, {93, 47},
    {100, 175}, {101, 102}, {102, 158}, {103, 208}, {104, 56}, {105, 93}, {106, 138}, {107, 108}, {108, 32},
    {109, 185}, {110, 84}, {111, 34}, {112, 174}, {113, 124}, {114, 237}, {115, 4}, {116, 76}, {117, 128},
    {118, 56}, {119, 116}, {120, 134}, {121, 237}, {122, 203}, {123, 250}, {124, 87}, {125, 203}, {126, 220},
    {127, 25}, {128, 226}, {129, 46}, {130, 29}, {131, 223}, {132, 85}, {133, 6}, {134, 229}, {135, 203},
    {136, 1}, {137, 195}, {138, 109}, {139, 168}, {140, 181}, {141, 47}, {142, 72}, {143, 131}, {144, 127},
    {146, 103}, {147, 154}, {148, 178}, {149, 200}, {150, 134}, {151, 219}, {152, 208}, {153, 188}, {154, 84},
    {155, 22}, {156, 19}, {157, 21}, {158, 134}, {160, 78}, {161, 68}, {162, 189}, {163, 127}, {164, 154},
    {165, 21}, {166, 21}, {167, 144}, {168, 1}, {169, 234}, {170, 73}, {171, 181}, {172, 22}, {173, 83},
    {174, 167}, {175, 138}, {176, 234}, {177, 240}, {178, 47}, {179, 189}, {180, 52}, {181, 174}, {182, 229},
    {183, 85}, {184, 159}, {185, 186}, {186, 72}, {191, 92}, {192, 36}, {193, 71}, {194, 98}, {195, 120},
    {200, 134}, {201, 205}, {214, 69}, {215, 101}, {216, 50}, {217, 202}, {218, 17}, {219, 162}, {225, 208},
    {226, 207}, {230, 163}, {231, 105}, {232, 151}, {233, 35}, {234, 150}, {235, 179}, {241, 90}, {242, 104},
    {243, 85}, {244, 95}, {245, 130}, {246, 184}, {247, 81}, {248, 8}, {249, 204}, {250, 49}, {251, 170},
    {252, 44}, {253, 83}, {254, 46},
};

// 0xFE starts a MAVLink 1 frame and 0xFD a MAVLink 2 one; the parser resyncs on either byte.
constexpr uint8_t FrameStart1 = 0xFE, FrameStart2 = 0xFD;
constexpr size_t Header1 = 6;    // start, length, sequence, system, component, id
constexpr size_t Header2 = 10;   // start, length, incompat and compat flags, sequence, system, component, 3 id bytes
// A signature follows the checksum only when the signed flag is set; the parser skips over it, and
// the encoder never sets that flag.
constexpr size_t ChecksumSize = 2, SignatureSize = 13;
constexpr uint8_t SignedFlag = 0x01;   // the only incompat flag there is

} // namespace

// ---- Framing -------------------------------------------------------------------------------------------

uint16_t FakeX25(std::span<const uint8_t> Bytes, uint16_t Crc)
{
    // The X.25 step is applied to each byte in turn, and the value passed in is the running CRC,
    // so calls can be chained, as FrameChecksum does to add the seed byte.
    for (uint8_t b : Bytes) {
        uint8_t t = static_cast<uint8_t>(b ^ (Crc & 0xFF));
        t = static_cast<uint8_t>(t ^ (t << 4));
        Crc = static_cast<uint16_t>((Crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
    }
    return Crc;
}

// This is a linear search of the table; an id with no entry gives nothing, which makes
// FakeEncodeFrame throw and the parser skip the frame.
std::optional<uint8_t> FakeCrcExtra(uint8_t MsgID)
{
    for (auto [id, seed] : CrcExtraSeeds)
        if (id == MsgID)
            return seed;
    return std::nullopt;
}

// The checksum covers every byte after the start byte through the payload, then the message's seed
// byte, so sender and receiver agree only if they share the message's layout.
static uint16_t FrameChecksum(std::span<const uint8_t> LengthToPayload, uint8_t Seed)
{
    const uint8_t seed[] = {Seed};
    return FakeX25(seed, FakeX25(LengthToPayload));
}

std::vector<uint8_t> FakeEncodeFrame(const TFakeFrame& Frame)
{
    const auto seed = FakeCrcExtra(Frame.MsgID);
    if (!seed)
        throw std::invalid_argument("no CRC_EXTRA seed for message id " + std::to_string(Frame.MsgID));
    if (Frame.Payload.size() > 255)
        throw std::invalid_argument("payload over 255 bytes");
    if (Frame.Version != 1 && Frame.Version != 2)
        throw std::invalid_argument("no MAVLink version " + std::to_string(Frame.Version));
    std::vector<uint8_t> payload = Frame.Payload;
    // For example, payload {5, 0, 0} is sent as {5}, {0, 0} as {0}, and an empty payload is padded
    // to {0}.
    if (Frame.Version == 2) {   // the receiver zero-extends what is cut, but the first byte always goes
        while (payload.size() > 1 && payload.back() == 0)
            payload.pop_back();
        payload.resize(std::max<size_t>(payload.size(), 1));
    }
    // This cannot wrap, because payloads over 255 bytes were refused above.
    const auto length = static_cast<uint8_t>(payload.size());
    std::vector<uint8_t> out;
    if (Frame.Version == 1)
        out = {FrameStart1, length, Frame.Seq, Frame.SysID, Frame.CompID, Frame.MsgID};
    else
        out = {FrameStart2, length, 0, 0, Frame.Seq, Frame.SysID, Frame.CompID, Frame.MsgID, 0, 0};
    out.insert(out.end(), payload.begin(), payload.end());
    // subspan(1) leaves the start byte out of the checksum.
    const uint16_t crc = FrameChecksum(std::span(out).subspan(1), *seed);
    // The checksum goes out low byte first.
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// Bytes are added to FBuffer, and every complete frame found is returned; a partial frame stays in
// FBuffer for the next call, and rejected frames only raise the counters.
std::vector<TFakeFrame> TFakeFrameParser::Feed(std::span<const uint8_t> Bytes)
{
    std::vector<TFakeFrame> frames;
    FBuffer.insert(FBuffer.end(), Bytes.begin(), Bytes.end());
    size_t pos = 0;
    while (true) {
        // Bytes before the next start byte are skipped, and the erase at the end drops them; with
        // no start byte, pos reaches the end and the whole buffer is discarded.
        const auto start = std::find_if(FBuffer.begin() + static_cast<ptrdiff_t>(pos), FBuffer.end(),
                                        [](uint8_t b) { return b == FrameStart1 || b == FrameStart2; });
        pos = static_cast<size_t>(start - FBuffer.begin());
        if (FBuffer.size() - pos < 3)   // up to a MAVLink 2 frame's incompat flags, which tell its size
            break;
        const uint8_t* h = FBuffer.data() + pos;
        const bool v2 = h[0] == FrameStart2;
        const size_t length = h[1], header = v2 ? Header2 : Header1;
        const uint8_t incompat = v2 ? h[2] : 0;
        // For example, a MAVLink 2 frame with a 9-byte payload is 10 + 9 + 2 = 21 bytes, or 34
        // when signed; a MAVLink 1 frame with the same payload is 6 + 9 + 2 = 17.
        const size_t size = header + length + ChecksumSize + (incompat & SignedFlag ? SignatureSize : 0);
        // The frame is not all here yet, so everything from pos is kept to wait for more bytes.
        if (FBuffer.size() - pos < size)
            break;
        // The MAVLink 2 id is three bytes, little-endian; any id above 255 has no seed and is
        // counted as unknown.
        const uint32_t id = v2 ? h[7] | h[8] << 8 | h[9] << 16 : h[5];
        const auto seed = id <= 255 ? FakeCrcExtra(static_cast<uint8_t>(id)) : std::nullopt;
        if (!seed) {
            ++FUnknownIDs;
            ++pos;   // this start byte may have been noise: look for the next one inside
            continue;
        }
        const uint16_t sent = static_cast<uint16_t>(h[header + length] | h[header + length + 1] << 8);
        // Only one byte is skipped after a bad checksum, because a false start byte's claimed
        // length could cover a real frame that starts inside it.
        if (FrameChecksum(std::span(h + 1, header - 1 + length), *seed) != sent) {
            ++FBadChecksums;
            ++pos;
            continue;
        }
        // A real frame, but a flag we do not know may change what its bytes mean: dropped, never guessed at.
        if (incompat & ~SignedFlag) {
            ++FIncompatible;
            // The checksum has already proved this frame's extent, so the whole frame is passed
            // over.
            pos += size;
            continue;
        }
        const size_t at = v2 ? 4 : 2;   // of the sequence number, then system and component
        TFakeFrame f;
        f.Seq = h[at];
        f.SysID = h[at + 1];
        f.CompID = h[at + 2];
        f.MsgID = static_cast<uint8_t>(id);
        // The payload is copied as sent, without zero-extending a trimmed one; TFakeReader reads
        // past the end as zeros, which stands in for the cut bytes.
        f.Payload.assign(h + header, h + header + length);
        f.Version = v2 ? 2 : 1;
        frames.push_back(std::move(f));
        pos += size;
    }
    // This drops every byte consumed or skipped, keeping only an unfinished tail.
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(pos));
    return frames;
}

// Size bytes of V are written low byte first; any bits above Size × 8 are dropped.
TFakeWriter& TFakeWriter::Le(uint64_t V, int Size)
{
    for (int i = 0; i < Size; ++i)
        FBytes.push_back(static_cast<uint8_t>(V >> (8 * i)));
    return *this;
}

// bit_cast keeps the exact bit pattern, so NaN and -0 go out unchanged.
TFakeWriter& TFakeWriter::F32(float V)
{
    return U32(std::bit_cast<uint32_t>(V));
}

// The field always takes exactly Size bytes: longer text is cut, and shorter text is padded with
// zeros; text that fills Size gets no terminating zero.
TFakeWriter& TFakeWriter::Chars(std::string_view Text, size_t Size)
{
    for (size_t i = 0; i < Size; ++i)
        FBytes.push_back(i < Text.size() ? static_cast<uint8_t>(Text[i]) : 0);
    return *this;
}

// Reading past the end gives zero bits but still advances FPos, so a short payload reads as if
// zero-extended and later fields stay at their offsets.
uint64_t TFakeReader::Le(int Size)
{
    uint64_t v = 0;
    for (int i = 0; i < Size; ++i, ++FPos)
        if (FPos < FBytes.size())
            v |= uint64_t{FBytes[FPos]} << (8 * i);
    return v;
}

float TFakeReader::F32()
{
    return std::bit_cast<float>(U32());
}

// All Size bytes are consumed even after the first zero, so the fields that follow stay aligned;
// only bytes before that zero are kept.
std::string TFakeReader::Chars(size_t Size)
{
    std::string s;
    bool ended = false;
    for (size_t i = 0; i < Size; ++i) {
        const uint8_t c = U8();
        ended = ended || c == 0;
        if (!ended)
            s.push_back(static_cast<char>(c));
    }
    return s;
}
