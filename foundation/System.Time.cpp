/*
 * Converts between calendar fields and 100 ns time stamps counted from 1601-01-01, using the
 * std::chrono civil calendar to count days; the current time shifts the clock's Unix-based count
 * by UnixEpochTimeStamp.
 */
#include "System.Time.h"

#include "System.SysUtils.h"

#include <cerrno>
#include <chrono>

namespace {

using namespace std::chrono;

constexpr year_month_day FirstDay{year{1601}, January, day{1}};
// 24 * 3600 seconds of 10,000,000 ticks each.
constexpr std::int64_t TicksPerDay = 864000000000;

} // namespace

TTimeStamp SystemTimeToTimeStamp(const TSystemTime& Time)
{
    // The largest year whose time stamps still fit the signed tick counts that durations use.
    const year_month_day date{year{Time.wYear}, month{Time.wMonth}, day{Time.wDay}};
    // date.ok() refuses a day past its month's end, such as 31 April or 29 February 1900;
    // wDayOfWeek is not read.
    if (Time.wYear < 1601 || Time.wYear > 30827 || !date.ok() || Time.wHour > 23 || Time.wMinute > 59 ||
        Time.wSecond > 59 || Time.wMilliseconds > 999)
        RaiseOSError(EINVAL);
    // 1970-01-01 lies 134774 days later, and 134774 * TicksPerDay equals UnixEpochTimeStamp.
    const std::int64_t days = (sys_days{date} - sys_days{FirstDay}).count();
    const std::int64_t ticks = days * TicksPerDay +
                               ((Time.wHour * 60 + Time.wMinute) * 60 + Time.wSecond) * TimeStampTicksPerSecond +
                               Time.wMilliseconds * TimeStampTicksPerMillisecond;
    return static_cast<TTimeStamp>(ticks);
}

TSystemTime TimeStampToSystemTime(TTimeStamp Stamp)
{
    // The stamp is unsigned, so the remainder is never negative and always a time of day.
    const auto dayCount = static_cast<std::int64_t>(Stamp / TicksPerDay);
    const std::int64_t ticksOfDay = static_cast<std::int64_t>(Stamp % TicksPerDay);
    const sys_days dayPoint = sys_days{FirstDay} + days{dayCount};
    const year_month_day date{dayPoint};
    TSystemTime t;
    t.wYear = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    t.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
    t.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
    // c_encoding counts 0 for Sunday, as the field does.
    t.wDayOfWeek = static_cast<std::uint16_t>(weekday{dayPoint}.c_encoding());
    // Ticks below a millisecond are dropped.
    const std::int64_t ms = ticksOfDay / TimeStampTicksPerMillisecond;
    t.wHour = static_cast<std::uint16_t>(ms / 3600000);
    t.wMinute = static_cast<std::uint16_t>(ms / 60000 % 60);
    t.wSecond = static_cast<std::uint16_t>(ms / 1000 % 60);
    t.wMilliseconds = static_cast<std::uint16_t>(ms % 1000);
    return t;
}

TTimeStamp CurrentTimeStamp()
{
    // Converts the clock's time since 1970 into 100 ns ticks, dropping any finer precision.
    const auto sinceUnix = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch());
    return UnixEpochTimeStamp + static_cast<TTimeStamp>(sinceUnix.count());
}

TSystemTime GetSystemTime()
{
    return TimeStampToSystemTime(CurrentTimeStamp());
}
