// The stored records of a sensor recording: their byte layout, the index search, and bounded reading.

#include "Velt.Sensor.Catalog.h"
#include "Velt.Sensor.Names.h"

#include <gtest/gtest.h>

// Encodes a filled properties record, reads single fields from their fixed offsets in its 188
// bytes, decodes it back, and expects one byte short of 188 to throw.
TEST(RecordingFormat, PropertiesLieAtTheirOffsets)
{
    TSensorProperties p;
    p.SensorCategory = SensorFamilyMotion;
    p.ProviderID = SensorFamilyLocation;
    p.Name = std::string(70, 'n');   // cut to 64
    p.StartTime = {2026, 12, 6, 12, 17, 58, 30, 250};
    p.ReportInterval = 100;
    p.Flags = 1;
    p.DataTypeIDType = dt16Bits;
    p.DataTypeCount = 300;
    p.ISamplesInterval = 100000000;
    p.ISamplesCount = 7;
    p.PSamplesCount = 4321;
    const auto bytes = p.Encode();
    ASSERT_EQ(bytes.size(), 188u);
    TMemoryStream s(bytes);
    s.Seek(64);
    EXPECT_EQ(s.ReadU8(), 64);
    s.Seek(130);
    EXPECT_EQ(s.ReadU16(), 2026);
    s.Seek(146);
    EXPECT_EQ(s.ReadU16(), 0);   // no end time yet
    s.Seek(164);
    EXPECT_EQ(s.ReadU32(), 100u);
    // Reads run on from 164: the flags byte at 168, the identifier width at 169, then from 172
    // four 32-bit counts back to back.
    EXPECT_EQ(s.ReadU8(), 1);
    EXPECT_EQ(s.ReadU8(), dt16Bits);
    s.Seek(172);
    EXPECT_EQ(s.ReadU32(), 300u);
    EXPECT_EQ(s.ReadU32(), 100000000u);
    EXPECT_EQ(s.ReadU32(), 7u);
    EXPECT_EQ(s.ReadU32(), 4321u);

    const TSensorProperties back = TSensorProperties::Decode(bytes);
    EXPECT_EQ(back.Name, std::string(64, 'n'));
    EXPECT_EQ(back.ProviderID, SensorFamilyLocation);
    EXPECT_EQ(back.StartTime.wMilliseconds, 250);
    EXPECT_EQ(back.PSamplesCount, 4321u);
    // Decoding needs the whole 188 bytes; 187 is rejected rather than read with a zero tail.
    EXPECT_THROW(TSensorProperties::Decode(std::span(bytes).first(187)), Exception);

    const TSensorDataType t{{SensorFamilyMotion, 8}, {SensorFamilyCapacity, 2}, varDouble};
    const auto typeBytes = t.Encode();
    ASSERT_EQ(typeBytes.size(), 44u);
    // A data type record is 44 bytes, with its variant type at offset 40.
    EXPECT_EQ(typeBytes[40], varDouble);
    const TSensorDataType typeBack = TSensorDataType::Decode(typeBytes);
    EXPECT_EQ(typeBack.PropertySubKey, (TPropertyKey{SensorFamilyCapacity, 2}));
    // An index record with a time stamp wider than 32 bits must come back unchanged.
    EXPECT_EQ(TSensorISample::Decode(TSensorISample{123456789012, 77, 5, 9}.Encode()), (TSensorISample{123456789012, 77, 5, 9}));
}

TEST(RecordingFormat, TheIndexSearchTakesTheLastRecordAtOrBeforeThePosition)
{
    // As a recording writes it: the first snapshot once provisionally, once with its final count, then one
    // record per later snapshot, 100 units apart.
    for (size_t length = 2; length <= 8; ++length) {
        // Both records are at time 0: the provisional one counts 0 samples, the final one 11.
        std::vector<TSensorISample> index = {{0, 0, 3, 0}, {0, 0, 3, 11}};
        // For length 5 this adds {100, 1000}, {200, 2000} and {300, 3000}.
        for (size_t i = 1; index.size() < length; ++i)
            index.push_back({100 * i, static_cast<std::uint32_t>(1000 * i), 3, 11});
        const auto first = FindISample(index, 0);
        ASSERT_TRUE(first) << length;
        EXPECT_EQ(first->PSampleCount, 11u) << length;   // the final record, never the provisional one
        for (size_t i = 1; i + 1 < length; ++i) {
            EXPECT_EQ(FindISample(index, 100 * i)->DataPosition, 1000 * i) << length;       // at its time
            EXPECT_EQ(FindISample(index, 100 * i + 99)->DataPosition, 1000 * i) << length;  // within it
            // One unit before a record's time falls back to the record before; for i = 1, time 99
            // gives position 0.
            EXPECT_EQ(FindISample(index, 100 * i - 1)->DataPosition, 1000 * (i - 1)) << length;
        }
        // Any position past the last record takes the last record.
        EXPECT_EQ(FindISample(index, 1'000'000)->TimeStamp, index.back().TimeStamp) << length;
    }
    // No result for an empty index, or for a position before the first record's time.
    EXPECT_FALSE(FindISample({}, 0));
    const std::vector<TSensorISample> late = {{50, 0, 1, 0}};
    EXPECT_FALSE(FindISample(late, 49));
}

TEST(RecordingFormat, DamagedDataIsBoundedByWhatTheFileHolds)
{
    // An index cut by a crash keeps its whole records.
    std::vector<std::uint8_t> index;
    // Three encoded index records laid end to end.
    for (std::uint64_t t : {0u, 100u, 200u}) {
        const auto r = TSensorISample{t, 0, 1, 0}.Encode();
        index.insert(index.end(), r.begin(), r.end());
    }
    // Five bytes off the end leave the third record partial, so only the two whole ones decode.
    index.resize(index.size() - 5);
    EXPECT_EQ(DecodeISamples(index).size(), 2u);

    TMemoryStream data;
    const std::uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Identifier 300 needs the 16-bit width; the relative times 25 and 30 come back from the
    // headers.
    WriteSample(data, dt16Bits, 25, 300, value);
    WriteSample(data, dt16Bits, 30, 301, value);
    data.Seek(0);
    const auto h = ReadSampleHeader(data, dt16Bits);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->RelativeTime, 25);
    EXPECT_EQ(h->ValueSize, 8u);
    EXPECT_EQ(h->DataTypeID, 300u);
    // Skips the 8-byte value so that the next header read lands on the second sample.
    data.Seek(data.Position() + 8);
    EXPECT_TRUE(ReadSampleHeader(data, dt16Bits));
    // Three bytes are too few for a header, so the read gives no header rather than throwing.
    data.Seek(data.Size() - 3);
    EXPECT_FALSE(ReadSampleHeader(data, dt16Bits));   // the end, or a header cut short

    // A value size from a damaged file that runs past its end.
    TMemoryStream huge;
    WriteSample(huge, dt8Bits, 0, 1, value);
    // Offset 4 holds the value size; 0xFFFFFFF0 is 4294967280, which the message reports with the
    // sample's offset 0.
    huge.Seek(4);
    huge.WriteU32(0xFFFFFFF0u);
    huge.Seek(0);
    try {
        ReadSampleHeader(huge, dt8Bits);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid sample size 4294967280 at 0");
    }
    EXPECT_THROW(DataTypeIDSize(static_cast<TSensorDataTypeIDType>(3)), Exception);   // "Unsupported DataType"
}

// Each key is named from its family and pid; a sub-key adds its own name after a dash.
TEST(DataTypeNames, SayWhatEachReadingHoldsAndKeepUnknownKeys)
{
    // A family with no names is printed as its GUID in braces, with the pid after a slash.
    constexpr TGUID Unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // In these cases the item, parameter and value numbers are the pid minus 2: item pid 5 is item
    // 3, and parameter pid 2 is parameter 0. A known family with an unknown pid such as 99 also
    // falls back to the GUID form.
    const struct Case {
        TPropertyKey key, subKey;
        const char* name;
    } cases[] = {
        {{SensorFamilyOrientation, 2}, NullPropertyKey, "Orientation: roll (°)"},
        {{SensorFamilyLocation, 2}, NullPropertyKey, "Location: latitude (°)"},
        {SENSOR_PROPERTY_RANGE_MAXIMUM, {SensorFamilyElectrical, 2}, "Sensor: range maximum — Electrical: voltage (V)"},
        {{SensorFamilyItem, 5}, {SensorFamilyAltitude, 2}, "Mission: item 3 — Altitude: altitude (m)"},
        {{SensorFamilyRegister, 2}, {SensorFamilyRegisterValue, 3}, "Flight computer: parameter 0 — Parameter: value 1"},
        {{Unknown, 7}, NullPropertyKey, "{12345678-1234-1234-0102-030405060708}/7"},
        {{SensorFamilyElectrical, 99}, NullPropertyKey, "{BBB246D1-E242-4780-A2D3-CDED84F35842}/99"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataTypeName(c.key, c.subKey), c.name);
}
