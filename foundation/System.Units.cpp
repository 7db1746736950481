/*
 * Turns a distance, a duration or a byte count into short text in the largest unit worth at least
 * one whole unit. Durations and sizes divide by fixed unit lengths and print the whole quotient.
 * Distances walk a table of scaled tests and format through the given settings.
 */
#include "System.Units.h"

#include <cmath>

std::string FormatDistance(float Metres, const TFormatSettings& Settings)
{
    const double d = Metres;
    if (!std::isfinite(d))
        return {};
    // The first rule whose truncated test value is above zero decides the unit.
    struct Rule {
        double TestScale;
        double ShownScale;
        const char* Format;
    };
    // Rules run from kilometres down to millimetres. For 1500 m, 1500/10000 truncates to 0 and
    // 1500/1000 to 1, so the second rule prints 1.5Km.
    static constexpr Rule rules[] = {
        {1.0 / 10000, 1.0 / 1000, "%.0fKm"},
        {1.0 / 1000, 1.0 / 1000, "%.1fKm"},
        {1.0 / 10, 1.0, "%.0fm"},
        {1.0, 1.0, "%.1fm"},
        {10.0, 10.0, "%.1fdm"},
        {100.0, 100.0, "%.1fcm"},
        {1000.0, 1000.0, "%.1fmm"},
    };
    for (const Rule& r : rules)
        if (std::trunc(d * r.TestScale) > 0)
            return Format(Settings, r.Format, d * r.ShownScale);
    // Reached for zero, for negatives and for anything under 1 mm, where every test truncates to 0
    // or below.
    return {};
}

std::string FormatDuration(std::int64_t Milliseconds)
{
    if (const auto days = Milliseconds / 86400000; days > 0)
        return Format("%d Jr", days);
    if (const auto hours = Milliseconds / 3600000; hours > 0)
        return Format("%d Hr", hours);
    if (const auto minutes = Milliseconds / 60000; minutes > 0)
        return Format("%d Min", minutes);
    if (const auto seconds = Milliseconds / 1000; seconds > 0)
        return Format("%d Sec", seconds);
    return Format("%d mSec", Milliseconds);
}

std::string FormatSize(std::int64_t Bytes)
{
    if (const auto tera = Bytes / (std::int64_t(1) << 40); tera > 0)
        return Format("%d To", tera);
    if (const auto giga = Bytes / (std::int64_t(1) << 30); giga > 0)
        return Format("%d Go", giga);
    if (const auto mega = Bytes / (std::int64_t(1) << 20); mega > 0)
        return Format("%d Mo", mega);
    if (const auto kilo = Bytes / 1024; kilo > 0)
        return Format("%d Ko", kilo);
    return Format("%d byte(s)", Bytes);
}
