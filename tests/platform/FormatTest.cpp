/*
 * Checks Format against a table of format strings and their expected text. It then checks how
 * Format uses the separators in a TFormatSettings and the EConvertError it raises for bad or
 * mismatched specifiers. It also covers how TFormatSettings::Create reads locale data and the
 * EOSError that RaiseOSError builds from an errno value. Each Format call takes the settings
 * first, then the format string, then arguments that may be integers of either width, doubles,
 * floats, pointers, C strings, std::string or chars.
 */
#include "System.Format.h"
#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

namespace {

// Decimal comma with a dot for thousands; %n uses both and %d neither, so 1234567 stays ungrouped.
TFormatSettings CommaSettings()
{
    TFormatSettings s;
    s.DecimalSeparator = ",";
    s.ThousandSeparator = ".";
    return s;
}

} // namespace

// In the table, %1:s takes the second argument and %0:s the first, and the plain %s after them
// takes the argument after index 0, giving b a b. Each * takes the next int argument as width or
// precision, so 4,1 prints three spaces and 1, and .* with 1 prints 0.25 as 0.2.
TEST(Format, PrintsWhatDelphiFormatsPrint)
{
    const TFormatSettings dot;
    // Passed to %u and %x, -1 reads as the 32-bit unsigned 4294967295, FFFFFFFF in hex, while a
    // 64-bit -2 gives sixteen hex digits.
    const int minusOne = -1;
    // %p prints sixteen upper-case hex digits with no prefix; the $ in the format is literal text.
    const void* pointer = reinterpret_cast<const void*>(std::uintptr_t{0xABCDEF});
    // Each got is formatted while the array is built, so one throwing case ends the test before
    // any comparison runs.
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {Format(dot, "%d|%5d|%-5d|%.3d", 42, 42, 42, 7), "42|   42|42   |007"},
        {Format(dot, "%u %u", 7u, minusOne), "7 4294967295"},
        {Format(dot, "%x %x %.4x", 255, minusOne, 10), "FF FFFFFFFF 000A"},
        {Format(dot, "%x", std::int64_t{-2}), "FFFFFFFFFFFFFFFE"},
        {Format(dot, "$%p", pointer), "$0000000000ABCDEF"},
        {Format(dot, "($%p)", static_cast<const void*>(nullptr)), "($0000000000000000)"},
        {Format(dot, "%s|%.2s|%6s|%-6s|", "abc", "abc", "abc", "abc"), "abc|ab|   abc|abc   |"},
        {Format(dot, "%s%s", std::string("st"), 'c'), "stc"},
        {Format(dot, "%f %.0f %.1f %f", 1.5, 12.4, 9.5f, -0.126), "1.50 12 9.5 -0.13"},
        {Format(dot, "%e", 1234.5), "1.23450000000000E+003"},
        {Format(dot, "%.3e", -0.000123), "-1.23E-004"},
        {Format(dot, "%g %g %g", 0.5, 100.0, 1e20), "0.5 100 1E+020"},
        {Format(dot, "%n", 1234567.891), "1,234,567.89"},
        {Format(dot, "%n", -123.0), "-123.00"},
        {Format(dot, "100%% %s", "done"), "100% done"},
        {Format(dot, "%1:s %0:s %s", "a", "b"), "b a b"},
        {Format(dot, "%*d|%-*d|%.*f", 4, 1, 3, 2, 1, 0.25), "   1|2  |0.2"},
        {Format(dot, "%D %X %S", 5, 171, "up"), "5 AB up"},
        {Format(dot, "no conversions"), "no conversions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, UsesTheDecimalSeparatorOfItsSettings)
{
    const TFormatSettings comma = CommaSettings();
    EXPECT_EQ(Format(comma, "%.1f|%f|%.2e", 1.5, 2.0, 1500.0), "1,5|2,00|1,5E+003");
    EXPECT_EQ(Format(comma, "%n", 1234567.5), "1.234.567,50");
    EXPECT_EQ(Format(comma, "%d", 1234567), "1234567");
}

// The mismatches include a string for %d, an int for %f or %s, too few arguments, a lone trailing
// percent, a spec cut off after the point and an oversized width.
TEST(Format, RaisesWhenArgumentsDoNotFit)
{
    const TFormatSettings dot;
    EXPECT_THROW(Format(dot, "%d", "text"), EConvertError);
    EXPECT_THROW(Format(dot, "%x", 1.5), EConvertError);
    EXPECT_THROW(Format(dot, "%p", 1), EConvertError);
    EXPECT_THROW(Format(dot, "%q", 1), EConvertError);
    EXPECT_THROW(Format(dot, "%s", 12), EConvertError);
    EXPECT_THROW(Format(dot, "%f", 12), EConvertError);
    EXPECT_THROW(Format(dot, "%s %s", "only one"), EConvertError);
    EXPECT_THROW(Format(dot, "trailing %"), EConvertError);
    EXPECT_THROW(Format(dot, "%5.", 1), EConvertError);
    EXPECT_THROW(Format(dot, "%999999999d", 1), EConvertError);
    try {
        Format(dot, "%d", "x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}

TEST(FormatSettings, ComeFromTheLocaleData)
{
    // The day/month/year locale is built by the test fixture under $LOCPATH.
    const TFormatSettings fr = TFormatSettings::Create("fr_FR.UTF-8");
    ASSERT_EQ(fr.DecimalSeparator, ",") << "LOCPATH=" << (getenv("LOCPATH") ? getenv("LOCPATH") : "");
    EXPECT_EQ(fr.ShortDateFormat, "%d/%m/%Y");
    // tm_year counts from 1900 and tm_mon from zero; the fields not set stay zero.
    std::tm june4{};
    june4.tm_year = 113;
    june4.tm_mon = 5;
    june4.tm_mday = 4;
    june4.tm_hour = 14;
    june4.tm_min = 5;
    june4.tm_sec = 9;
    EXPECT_EQ(fr.FormatShortDate(june4), "04/06/2013");
    EXPECT_EQ(fr.FormatLongTime(june4), "14:05:09");

    // An unknown locale name does not throw: Create falls back to dot decimals and a short date
    // with the month first and a two-digit year.
    const TFormatSettings missing = TFormatSettings::Create("xx_NOWHERE.UTF-8");
    EXPECT_EQ(missing.DecimalSeparator, ".");
    EXPECT_EQ(missing.FormatShortDate(june4), "06/04/13");
}

TEST(OSError, CarriesErrnoAndTheSystemText)
{
    try {
        RaiseOSError(ENOENT);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}
