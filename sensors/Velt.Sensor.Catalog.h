#pragma once
// The stored form of a sensor recording: the records of the sensor catalog file (properties, data types,
// the I-sample index) and of the sample data file, each read and written field by field. Everything read
// from a file is bounded by what the file holds: a damaged recording gives a clear error, never a huge
// allocation or a read past its end.

#include "System.Catalog.h"
#include "System.Time.h"
#include "System.Variants2.h"
#include "Velt.Sensor.Keys.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr TGUID SensorCatalogType{0xAF89A1A6, 0xD3F9, 0x4D0F, {0x85, 0xF0, 0xA8, 0x9B, 0x23, 0x7D, 0x98, 0xC1}};
constexpr std::uint32_t SensorCatalogVersion = 3, SensorCatalogCompatibleVersion = 3;
constexpr TGUID SensorPropertiesID{0x1D4AC7CA, 0x8D51, 0x4710, {0xB6, 0xA8, 0xE0, 0xAF, 0x14, 0xB3, 0xE3, 0xE0}};
constexpr TGUID SensorDataTypesID{0xD6AF2A5A, 0xF750, 0x4B7B, {0xA6, 0x2B, 0xC8, 0x72, 0x94, 0x01, 0xAE, 0xCB}};
constexpr TGUID SensorISamplesID{0x92938622, 0xF632, 0x48F7, {0xA6, 0x69, 0x0F, 0x83, 0x74, 0x12, 0x5D, 0xD4}};

enum TSensorDataTypeIDType : std::uint8_t { dt8Bits = 0, dt16Bits = 1, dt32Bits = 2 };
enum TRecordingOption : std::uint8_t { roPSampleOptimization = 0 };

// The width in bytes of a data-type id, and the highest id it holds.
int DataTypeIDSize(TSensorDataTypeIDType Type);
std::uint32_t DataTypeHighID(TSensorDataTypeIDType Type);

struct TSensorProperties {
    static constexpr int Size = 188;
    TGUID SensorCategory, SensorType, SensorID, ProviderID;
    std::string Name;   // at most 64 characters are stored
    TSystemTime StartTime{0, 0, 0, 0, 0, 0, 0, 0}, EndTime{0, 0, 0, 0, 0, 0, 0, 0};   // UTC; all zero while unset
    std::int32_t ReportInterval = 0;
    std::uint8_t Flags = 0;
    TSensorDataTypeIDType DataTypeIDType = dt8Bits;
    std::uint32_t DataTypeCount = 0;
    std::uint32_t ISamplesInterval = 0;   // 100 ns units
    std::uint32_t ISamplesCount = 0;
    std::uint32_t PSamplesCount = 0;

    std::vector<std::uint8_t> Encode() const;
    // Exception "Invalid sensor properties" for fewer than Size bytes.
    static TSensorProperties Decode(std::span<const std::uint8_t> Bytes);
};

// The time stamp of a stored start or end time; nothing for one unset (all zero) or one that is no date (a
// damaged file).
std::optional<TTimeStamp> StoredTimeStamp(const TSystemTime& Time);

struct TSensorDataType {
    static constexpr int Size = 44;
    TPropertyKey PropertyKey, PropertySubKey;
    TVarType VarType = varEmpty;
    std::vector<std::uint8_t> Encode() const;
    static TSensorDataType Decode(std::span<const std::uint8_t> Bytes);
};

struct TSensorISample {
    static constexpr int Size = 24;
    std::uint64_t TimeStamp = 0;      // relative, 100 ns units
    std::uint32_t DataPosition = 0;   // of its first record in the sample data file
    std::uint32_t SampleCount = 0;
    std::uint32_t PSampleCount = 0;
    std::vector<std::uint8_t> Encode() const;
    static TSensorISample Decode(std::span<const std::uint8_t> Bytes);
    friend bool operator==(const TSensorISample&, const TSensorISample&) = default;
};

// The index record to play from for Position: the last one whose time is at or before it and, among
// records of one snapshot (a provisional record and its final one share a data position), the last.
// Nothing for an empty index or a position before the first record.
std::optional<TSensorISample> FindISample(std::span<const TSensorISample> Index, std::uint64_t Position);
// The same as a position in the index.
std::optional<std::size_t> FindISampleIndex(std::span<const TSensorISample> Index, std::uint64_t Position);

// The whole records of an index block; a partial last one (left by a crash) is dropped.
std::vector<TSensorISample> DecodeISamples(std::span<const std::uint8_t> Bytes);

// One sample record of the sample data file.
struct TSampleHeader {
    std::int32_t RelativeTime = 0;
    std::uint32_t ValueSize = 0;
    std::uint32_t DataTypeID = 0;
};
void WriteSample(TStream& Stream, TSensorDataTypeIDType IDType, std::int32_t RelativeTime, std::uint32_t DataTypeID,
                 std::span<const std::uint8_t> Value);
// The same record appended to Bytes.
void EncodeSample(std::vector<std::uint8_t>& Bytes, TSensorDataTypeIDType IDType, std::int32_t RelativeTime,
                  std::uint32_t DataTypeID, std::span<const std::uint8_t> Value);
// The next header, or nothing at the end of the data. Exception "Invalid sample size %u at %d" when the
// value it announces runs past the end of the file.
std::optional<TSampleHeader> ReadSampleHeader(TStream& Stream, TSensorDataTypeIDType IDType);
