// The stored fields of the record catalog: short strings in the 8-bit code page, clamped when written and
// when read; fixed UTF-16 file names; and where a stored file name may point.

#include "System.Records.h"
#include "Velt.Record.Catalog.h"

#include <gtest/gtest.h>

TEST(ShortString, IsWrittenInTheCodePageAndClampedBothWays)
{
    struct Case {
        const char* text;
        int capacity;
        std::vector<std::uint8_t> stored;   // the length byte and the characters, before the zero fill
        const char* readBack;
    } cases[] = {
        {"Heron", 8, {5, 'H', 'e', 'r', 'o', 'n'}, "Heron"},
        {"D\xC3\xA9" "collage \xE2\x82\xAC", 16, {11, 'D', 0xE9, 'c', 'o', 'l', 'l', 'a', 'g', 'e', ' ', 0x80}, "D\xC3\xA9" "collage \xE2\x82\xAC"},
        {"ok \xE2\x9C\x93", 8, {4, 'o', 'k', ' ', '?'}, "ok ?"},   // a tick has no place in the code page
        {"abcdefghij", 4, {4, 'a', 'b', 'c', 'd'}, "abcd"},
        {"", 4, {0}, ""},
    };
    for (const auto& c : cases) {
        TMemoryStream s;
        WriteShortString(s, c.text, c.capacity);
        ASSERT_EQ(s.Size(), c.capacity + 1) << c.text;
        auto expected = c.stored;
        expected.resize(static_cast<size_t>(c.capacity) + 1, 0);
        EXPECT_EQ(s.Bytes(), expected) << c.text;
        s.Seek(0);
        EXPECT_EQ(ReadShortString(s, c.capacity), c.readBack) << c.text;
    }
    // A damaged length byte reads no further than the field.
    TMemoryStream damaged(std::vector<std::uint8_t>{200, 'a', 'b', 'c', 'x'});
    EXPECT_EQ(ReadShortString(damaged, 3), "abc");
    EXPECT_EQ(damaged.Position(), 4);
}

TEST(WideChars, AreCutToWholeCharactersAndAlwaysTerminated)
{
    TMemoryStream s;
    WriteWideChars(s, "ab\xF0\x9F\x9A\x81", 4);   // a helicopter needs two units: one unit is left for it
    EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{'a', 0, 'b', 0, 0, 0, 0, 0}));
    s.Seek(0);
    EXPECT_EQ(ReadWideChars(s, 4), "ab");
    TMemoryStream full(std::vector<std::uint8_t>{'x', 0, 'y', 0});   // no terminator: the field ends it
    EXPECT_EQ(ReadWideChars(full, 2), "xy");
}

TEST(SessionFilePath, StaysInTheFolderOfTheCatalog)
{
    struct Case {
        const char* stored;
        std::optional<std::string> path;
    } cases[] = {
        {"session\\gps.idx", "/data/flights/session/gps.idx"},
        {"session/gps.idx", "/data/flights/session/gps.idx"},
        {"camera.avi", "/data/flights/camera.avi"},
        {"session\\..\\camera.avi", "/data/flights/camera.avi"},
        {"..\\other\\camera.avi", std::nullopt},
        {"session\\..\\..\\camera.avi", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"C:\\Flights\\camera.avi", std::nullopt},
        {"\\\\server\\share\\camera.avi", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionFilePath("/data/flights/flight.rec", c.stored), c.path) << c.stored;
}
