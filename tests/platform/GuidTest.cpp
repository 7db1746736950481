/*
 * Checks TGUID's byte layout and its two 64-bit halves, its braced upper-case text and the
 * parser's rejects, and that Create yields distinct version-4 values.
 */
#include "System.Guid.h"
#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <set>

namespace {
const TGUID Sample = TGUID::Parse("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST(Guid, StoresTheFirstThreeFieldsLittleEndian)
{
    const std::array<std::uint8_t, 16> want = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                               0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    EXPECT_EQ(Sample.ToBytes(), want);
    EXPECT_EQ(TGUID::FromBytes(want), Sample);
    EXPECT_EQ(Sample.D1, 0x6B29FC40u);
    // GuidLow packs bytes 0 to 7 of ToBytes little-endian, so 40 FC 29 6B 47 CA 67 10 reads as
    // 0x1067CA476B29FC40; GuidHigh does the same for bytes 8 to 15.
    EXPECT_EQ(GuidLow(Sample), 0x1067CA476B29FC40ull);
    EXPECT_EQ(GuidHigh(Sample), 0xDA620601DD001DB3ull);
    EXPECT_EQ(MakeGuid(GuidLow(Sample), GuidHigh(Sample)), Sample);
}

TEST(Guid, TextIsUpperCaseInBracesAndParsesInEitherCase)
{
    EXPECT_EQ(Sample.ToString(), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(TGUID::Parse("{6b29fc40-ca47-1067-b31d-00dd010662da}"), Sample);
    EXPECT_EQ(TGUID{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
    // Rejected: empty text, no braces, a short last group, a missing hyphen, a non-hex digit and
    // text after the closing brace.
    const char* bad[] = {"", "6B29FC40-CA47-1067-B31D-00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662D}",
                         "{6B29FC40CCA47-1067-B31D-00DD010662DA}", "{6B29FC40-CA47-1067-B31D-00DD010662DG}",
                         "{6B29FC40-CA47-1067-B31D-00DD010662DA}x"};
    for (const char* text : bad) {
        EXPECT_FALSE(TGUID::TryParse(text).has_value()) << text;
        EXPECT_THROW(TGUID::Parse(text), EConvertError) << text;
    }
}

TEST(Guid, CreateMakesDistinctVersion4Guids)
{
    std::set<TGUID> seen;
    for (int i = 0; i < 100; ++i) {
        const TGUID g = TGUID::Create();
        // The top nibble of D3 holds the version, and the two top bits of D4[0] must be 10, the
        // RFC 4122 variant.
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
        // insert returns false in second for a repeat, so any duplicate among the 100 fails.
        EXPECT_TRUE(seen.insert(g).second);
    }
}
