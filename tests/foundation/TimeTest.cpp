/*
 * Checks the conversions between calendar fields (TSystemTime) and 64-bit time stamps in both
 * directions, the rejection of out-of-range fields with an EOSError carrying EINVAL, and that the
 * current stamp agrees with the standard system clock. As the assertions read them, the brace
 * lists hold year, month, day of week, day, hour, minute, second and millisecond. One second
 * stamps as 10000000, so a tick is 100 ns.
 */
#include "System.Time.h"

#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

TEST(TimeStamp, UnixEpochConvertsBothWays)
{
    // The day of week is left 0, yet the stamp must still come out exact, so SystemTimeToTimeStamp
    // neither rejects nor uses that field, while the way back must compute it.
    const TSystemTime epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    // At 10000000 ticks per second this is 11644473600 seconds from the start of the stamp scale
    // to the Unix epoch.
    EXPECT_EQ(SystemTimeToTimeStamp(epoch), 116444736000000000ull);
    const TSystemTime back = TimeStampToSystemTime(116444736000000000ull);
    EXPECT_EQ(back.wYear, 1970);
    EXPECT_EQ(back.wMonth, 1);
    EXPECT_EQ(back.wDay, 1);
    EXPECT_EQ(back.wDayOfWeek, 4);   // a Thursday
    EXPECT_EQ(back.wHour + back.wMinute + back.wSecond + back.wMilliseconds, 0);
}

TEST(TimeStamp, CalendarFieldsRoundTrip)
{
    // Each case carries its true day of week because the round trip compares it too. The cases
    // cover the start of the scale, a leap day in a year divisible by 400, the century year 2100,
    // and the last millisecond of the largest accepted year, 30827.
    const TSystemTime cases[] = {
        {1601, 1, 1, 1, 0, 0, 0, 0},       {2013, 6, 2, 4, 10, 20, 30, 456}, {2000, 2, 2, 29, 23, 59, 59, 999},
        {2100, 12, 5, 31, 12, 0, 0, 1},     {30827, 12, 5, 31, 23, 59, 59, 999},
    };
    for (const TSystemTime& t : cases) {
        const TSystemTime back = TimeStampToSystemTime(SystemTimeToTimeStamp(t));
        EXPECT_EQ(back.wYear, t.wYear);
        EXPECT_EQ(back.wMonth, t.wMonth);
        EXPECT_EQ(back.wDay, t.wDay);
        // Streaming the year names the failing case, since the loop gives no index.
        EXPECT_EQ(back.wDayOfWeek, t.wDayOfWeek) << t.wYear;
        EXPECT_EQ(back.wHour, t.wHour);
        EXPECT_EQ(back.wMinute, t.wMinute);
        EXPECT_EQ(back.wSecond, t.wSecond);
        EXPECT_EQ(back.wMilliseconds, t.wMilliseconds);
    }
    // The start of the scale is stamp 0 and one second later is 10000000, which fixes the tick
    // size.
    EXPECT_EQ(SystemTimeToTimeStamp({1601, 1, 1, 1, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(SystemTimeToTimeStamp({1601, 1, 1, 1, 0, 0, 1, 0}), 10000000u);
}

TEST(TimeStamp, FieldsOutOfRangeRaiseEINVAL)
{
    // Each case has one field out of range: month 13 and 0, year 1600 just before the scale, April
    // 31, February 29 in a common year, day 0, hour 24, minute 60, second 60, millisecond 1000,
    // and year 30828 just past the largest accepted one.
    const TSystemTime bad[] = {
        {2013, 13, 0, 1, 0, 0, 0, 0}, {2013, 0, 0, 1, 0, 0, 0, 0},   {1600, 12, 0, 31, 0, 0, 0, 0},
        {2013, 4, 0, 31, 0, 0, 0, 0}, {2013, 2, 0, 29, 0, 0, 0, 0},  {2013, 1, 0, 0, 0, 0, 0, 0},
        {2013, 1, 0, 1, 24, 0, 0, 0}, {2013, 1, 0, 1, 0, 60, 0, 0},  {2013, 1, 0, 1, 0, 0, 60, 0},
        {2013, 1, 0, 1, 0, 0, 0, 1000}, {30828, 1, 0, 1, 0, 0, 0, 0},
    };
    for (const TSystemTime& t : bad) {
        try {
            SystemTimeToTimeStamp(t);
            // Reached only when no exception was thrown; the message names the case by its date.
            ADD_FAILURE() << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        } catch (const EOSError& e) {
            // An exception of any other type escapes the catch, and the test framework reports it
            // as a failure.
            EXPECT_EQ(e.ErrorCode(), EINVAL);
        }
    }
}

TEST(TimeStamp, CurrentTimeIsTheSystemClockInUTC)
{
    // The clock is read before the stamp; the 2-second tolerance covers the moment between the two
    // reads and the truncation of both to whole seconds.
    const auto before = std::chrono::system_clock::now();
    const TTimeStamp now = CurrentTimeStamp();
    const std::int64_t unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // Subtracting the epoch stamp and dividing by 10000000 ticks per second turns the stamp into
    // Unix seconds.
    const std::int64_t stampSeconds = static_cast<std::int64_t>((now - UnixEpochTimeStamp) / 10000000);
    EXPECT_LE(std::abs(stampSeconds - unixSeconds), 2);
    EXPECT_GE(GetSystemTime().wYear, 2024);
}
