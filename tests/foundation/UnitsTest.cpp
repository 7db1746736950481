/*
 * Checks the formatters for distances, durations and sizes. Each test is a table of inputs and
 * expected text, and the input is streamed into any failure so the failing row can be found.
 */
#include "System.Units.h"

#include <gtest/gtest.h>

#include <limits>

TEST(FormatDistance, ChoosesTheUnitByTheFirstRuleThatApplies)
{
    // A default TFormatSettings must use a dot, since its column expects "1.5Km".
    TFormatSettings dot;
    TFormatSettings comma;
    comma.DecimalSeparator = ",";
    // The first matching rule picks the form: from 10 km, whole kilometres; from 1 km, one
    // decimal; from 10 m, whole metres; from 1 m, one decimal; then decimetres, centimetres and
    // millimetres with one decimal. Below 1 mm, and for zero, negative, NaN or infinite input, the
    // result is empty.
    struct Case {
        float metres;
        const char* withDot;
        const char* withComma;
    } cases[] = {
        {12400.0f, "12Km", "12Km"},
        {10000.0f, "10Km", "10Km"},
        {1500.0f, "1.5Km", "1,5Km"},
        {1000.0f, "1.0Km", "1,0Km"},
        {999.0f, "999m", "999m"},
        {10.0f, "10m", "10m"},
        {9.5f, "9.5m", "9,5m"},
        {1.0f, "1.0m", "1,0m"},
        {0.5f, "5.0dm", "5,0dm"},
        {0.05f, "5.0cm", "5,0cm"},
        {0.005f, "5.0mm", "5,0mm"},
        {0.0005f, "", ""},
        {0.0f, "", ""},
        {-3.0f, "", ""},
        {std::numeric_limits<float>::quiet_NaN(), "", ""},
        {std::numeric_limits<float>::infinity(), "", ""},
    };
    for (const Case& c : cases) {
        // Every row is checked with both settings, so the separator can differ only in the
        // one-decimal forms.
        EXPECT_EQ(FormatDistance(c.metres, dot), c.withDot) << c.metres;
        EXPECT_EQ(FormatDistance(c.metres, comma), c.withComma) << c.metres;
    }
}

TEST(FormatDuration, UsesTheLargestWholeUnit)
{
    // A unit is used as soon as the value reaches one whole unit, and the count is truncated, not
    // rounded. 86399999 ms is 1 ms short of a day and gives 23 Hr. 90061000 ms is 1 day, 1 h, 1
    // min and 1 s, and gives 1 Jr. Zero and negative values fall through to milliseconds.
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {90061000, "1 Jr"}, {86400000, "1 Jr"}, {86399999, "23 Hr"}, {3600000, "1 Hr"}, {3599999, "59 Min"},
        {60000, "1 Min"},   {59999, "59 Sec"},  {1000, "1 Sec"},     {999, "999 mSec"}, {0, "0 mSec"},
        {-5000, "-5000 mSec"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
}

TEST(FormatSize, UsesTheLargestWholeUnit)
{
    // Units step by 1024 and counts are truncated: 1048575 bytes gives 1023 Ko, and 2^40 - 1 bytes
    // gives 1023 Go. To is the top unit and has no cap, so 5000 << 40 gives 5000 To. Zero and
    // negative values stay in bytes.
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {1023, "1023 byte(s)"}, {1024, "1 Ko"},           {1048575, "1023 Ko"},
        {1048576, "1 Mo"},      {3LL << 30, "3 Go"},      {(1LL << 40) - 1, "1023 Go"},
        {1LL << 40, "1 To"},    {5000LL << 40, "5000 To"}, {0, "0 byte(s)"},
        {-1, "-1 byte(s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}
