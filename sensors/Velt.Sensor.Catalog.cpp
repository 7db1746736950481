/*
 * Encodes and decodes the fixed-layout records of stored sensor data: the sensor's properties, its
 * data types, and the index records that tie time stamps to data positions. Each record goes
 * through a TMemoryStream field by field, so Encode and Decode must keep the same order.
 * Zero-filled padding is written and then skipped or left unread. A sample is a 4-byte relative
 * time, a 4-byte value length and a data-type ID whose width comes from DataTypeIDType, then the
 * value bytes.
 */
#include "Velt.Sensor.Catalog.h"

#include "System.Format.h"
#include "System.Records.h"

#include <algorithm>
#include <array>

// The width of a data-type ID in a sample record; any value outside the three cases throws.
int DataTypeIDSize(TSensorDataTypeIDType Type)
{
    switch (Type) {
    case dt8Bits: return 1;
    case dt16Bits: return 2;
    case dt32Bits: return 4;
    }
    throw Exception("Unsupported DataType");
}

// The largest ID that fits that width, for example 0xFFFF for dt16Bits.
std::uint32_t DataTypeHighID(TSensorDataTypeIDType Type)
{
    switch (Type) {
    case dt8Bits: return 0xFF;
    case dt16Bits: return 0xFFFF;
    case dt32Bits: return 0xFFFFFFFF;
    }
    throw Exception("Unsupported DataType");
}

namespace {

// A key is stored as its GUID followed by its 32-bit pid; ReadKey reads them back in the same
// order.
void WriteKey(TStream& S, const TPropertyKey& K)
{
    WriteGuid(S, K.fmtid);
    S.WriteU32(K.pid);
}

TPropertyKey ReadKey(TStream& S)
{
    TPropertyKey k;
    k.fmtid = ReadGuid(S);
    k.pid = S.ReadU32();
    return k;
}

} // namespace

std::vector<std::uint8_t> TSensorProperties::Encode() const
{
    TMemoryStream s;
    for (const TGUID* g : {&SensorCategory, &SensorType, &SensorID, &ProviderID})
        WriteGuid(s, *g);
    WriteShortString(s, Name, 65, 64);
    WriteSystemTime(s, StartTime);
    WriteSystemTime(s, EndTime);
    // Padding that Decode reads and discards, as is the U16 after DataTypeIDType.
    s.WriteU16(0);
    s.WriteU32(static_cast<std::uint32_t>(ReportInterval));
    s.WriteU8(Flags);
    s.WriteU8(DataTypeIDType);
    s.WriteU16(0);
    s.WriteU32(DataTypeCount);
    s.WriteU32(ISamplesInterval);
    s.WriteU32(ISamplesCount);
    s.WriteU32(PSamplesCount);
    return s.Bytes();
}

TSensorProperties TSensorProperties::Decode(std::span<const std::uint8_t> Bytes)
{
    // Shorter input throws; longer input is accepted, and anything past Size is ignored.
    if (Bytes.size() < static_cast<size_t>(Size))
        throw Exception("Invalid sensor properties");
    TMemoryStream s(std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + Size));
    TSensorProperties p;
    for (TGUID* g : {&p.SensorCategory, &p.SensorType, &p.SensorID, &p.ProviderID})
        *g = ReadGuid(s);
    p.Name = ReadShortString(s, 65);
    p.StartTime = ReadSystemTime(s);
    p.EndTime = ReadSystemTime(s);
    s.ReadU16();
    // ReportInterval is stored unsigned, and this cast restores a negative value written by
    // Encode.
    p.ReportInterval = static_cast<std::int32_t>(s.ReadU32());
    p.Flags = s.ReadU8();
    p.DataTypeIDType = static_cast<TSensorDataTypeIDType>(s.ReadU8());
    s.ReadU16();
    p.DataTypeCount = s.ReadU32();
    p.ISamplesInterval = s.ReadU32();
    p.ISamplesCount = s.ReadU32();
    p.PSamplesCount = s.ReadU32();
    return p;
}

std::vector<std::uint8_t> TSensorDataType::Encode() const
{
    TMemoryStream s;
    WriteKey(s, PropertyKey);
    WriteKey(s, PropertySubKey);
    s.WriteU16(VarType);
    // Trailing padding that Decode does not read.
    s.WriteU16(0);
    return s.Bytes();
}

TSensorDataType TSensorDataType::Decode(std::span<const std::uint8_t> Bytes)
{
    TMemoryStream s(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    TSensorDataType t;
    t.PropertyKey = ReadKey(s);
    t.PropertySubKey = ReadKey(s);
    t.VarType = s.ReadU16();
    return t;
}

std::vector<std::uint8_t> TSensorISample::Encode() const
{
    TMemoryStream s;
    s.WriteU64(TimeStamp);
    s.WriteU32(DataPosition);
    s.WriteU32(SampleCount);
    s.WriteU32(PSampleCount);
    // Trailing padding that Decode does not read.
    s.WriteU32(0);
    return s.Bytes();
}

TSensorISample TSensorISample::Decode(std::span<const std::uint8_t> Bytes)
{
    TMemoryStream s(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    TSensorISample r;
    r.TimeStamp = s.ReadU64();
    r.DataPosition = s.ReadU32();
    r.SampleCount = s.ReadU32();
    r.PSampleCount = s.ReadU32();
    return r;
}

std::vector<TSensorISample> DecodeISamples(std::span<const std::uint8_t> Bytes)
{
    std::vector<TSensorISample> index;
    // Only whole records are decoded, so a trailing partial record is dropped. For example, bytes
    // for two and a half records give two entries.
    for (size_t at = 0; at + TSensorISample::Size <= Bytes.size(); at += TSensorISample::Size)
        index.push_back(TSensorISample::Decode(Bytes.subspan(at, TSensorISample::Size)));
    return index;
}

std::optional<TTimeStamp> StoredTimeStamp(const TSystemTime& Time)
{
    // A zero year marks a time never set. A time that the conversion rejects also gives nullopt
    // instead of an exception.
    if (Time.wYear == 0)
        return std::nullopt;
    try {
        return SystemTimeToTimeStamp(Time);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::size_t> FindISampleIndex(std::span<const TSensorISample> Index, std::uint64_t Position)
{
    // The first record after Position; the one before it is the last at or before Position. A provisional
    // record and the final one of the same snapshot share a time and a data position: the final one comes
    // later in the index, so it is the one taken.
    const auto after = std::upper_bound(Index.begin(), Index.end(), Position,
                                        [](std::uint64_t P, const TSensorISample& R) { return P < R.TimeStamp; });
    // The index is empty or Position is before every time stamp. For time stamps 10, 20, 20 and
    // 30, Position 20 finds 30 at index 3 and returns 2, the later 20, while Position 5 gives
    // nullopt.
    if (after == Index.begin())
        return std::nullopt;
    return static_cast<std::size_t>(std::prev(after) - Index.begin());
}

std::optional<TSensorISample> FindISample(std::span<const TSensorISample> Index, std::uint64_t Position)
{
    const auto found = FindISampleIndex(Index, Position);
    return found ? std::optional(Index[*found]) : std::nullopt;
}

void EncodeSample(std::vector<std::uint8_t>& Bytes, TSensorDataTypeIDType IDType, std::int32_t RelativeTime,
                  std::uint32_t DataTypeID, std::span<const std::uint8_t> Value)
{
    // Writes Field little-endian in Size bytes, so 0x0102 with Size 2 gives 02 01. Wider values
    // lose their high bytes.
    const auto put = [&Bytes](std::uint32_t Field, int Size) {
        for (int i = 0; i < Size; ++i)
            Bytes.push_back(static_cast<std::uint8_t>(Field >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(RelativeTime), 4);
    put(static_cast<std::uint32_t>(Value.size()), 4);
    put(DataTypeID, DataTypeIDSize(IDType));
    Bytes.insert(Bytes.end(), Value.begin(), Value.end());
}

void WriteSample(TStream& Stream, TSensorDataTypeIDType IDType, std::int32_t RelativeTime, std::uint32_t DataTypeID,
                 std::span<const std::uint8_t> Value)
{
    std::vector<std::uint8_t> bytes;
    EncodeSample(bytes, IDType, RelativeTime, DataTypeID, Value);
    Stream.Write(bytes);
}

std::optional<TSampleHeader> ReadSampleHeader(TStream& Stream, TSensorDataTypeIDType IDType)
{
    const int idSize = DataTypeIDSize(IDType);
    // The header needs 8 bytes plus the ID width, for example 10 with dt16Bits. A shorter
    // remainder is treated as the end of the data.
    if (Stream.Remaining() < 8 + idSize)
        return std::nullopt;   // the end of the data, or a record cut by a crash
    const std::int64_t at = Stream.Position();
    TSampleHeader h;
    h.RelativeTime = static_cast<std::int32_t>(Stream.ReadU32());
    h.ValueSize = Stream.ReadU32();
    h.DataTypeID = idSize == 1 ? Stream.ReadU8() : idSize == 2 ? Stream.ReadU16() : Stream.ReadU32();
    // The header has already been read at this point, and the value stays unread for the caller.
    // The error reports at, the offset where the header starts.
    if (h.ValueSize > Stream.Remaining())
        throw Exception(Format("Invalid sample size %u at %d", h.ValueSize, at));
    return h;
}
