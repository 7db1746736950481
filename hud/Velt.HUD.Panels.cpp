/*
 * Turns sensor readings into the HUD panels' texts and pixel layouts: the corner and box texts,
 * the tick lines and labels of the speed, altitude and heading tapes, markers placed on those
 * tapes, the vertical-speed arrow and the camera's box. The tapes share one scheme. Steps are
 * chosen by range, TapeSpan turns them into a span, and that span sits in a TTapeGeometry that
 * both LayOutTape and TapeTick read, so a tick lines up with the graduations laid out for the same
 * centre. Every function is free of state. Non-finite or impossible input yields HUDNoValue text
 * or an empty optional instead of a drawing.
 */
#include "Velt.HUD.Panels.h"

#include "Geodesy.h"
#include "System.Format.h"
#include "System.Math2.h"
#include "System.Units.h"
#include "Velt.HUD.Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Degree = std::numbers::pi / 180;

// Value formatted alone by Fmt (one number), or the no-value text.
std::string Number(const char* Fmt, double Value)
{
    // NaN and infinities never reach Format; Number("%.0f", NAN) gives HUDNoValue.
    return std::isfinite(Value) ? Format(Fmt, Value) : std::string(HUDNoValue);
}

int Round(double Value) noexcept
{
    // A value that RoundHalfEven cannot give collapses to 0, so callers bound their inputs first,
    // as LayOutTape does with its 1e9 limit.
    return RoundHalfEven(Value).value_or(0);
}

struct TStepRow {
    double Above;
    TTapeSteps Steps;
};

// Rows must be in ascending threshold order, since each row that Range strictly exceeds overwrites
// the result. A speed range of 150 passes 10, 50 and 100 but not 200, giving {1, 10, 5}; exactly
// 100 stays on the 50 row. A NaN range passes no row and keeps Default, as does any range without
// a drone.
TTapeSteps StepsFor(double Range, bool HasDrone, TTapeSteps Default, std::initializer_list<TStepRow> Rows) noexcept
{
    TTapeSteps steps = Default;
    if (HasDrone)
        for (const TStepRow& row : Rows)
            if (Range > row.Above)
                steps = row.Steps;
    return steps;
}

// A label's area pulled back inside the tape's ends and out from under the value's box, its alignment
// turned away from what cut it; disabled when the box hides it whole.
void Fit(TTapeLabel& Label, const TTapeGeometry& Tape)
{
    const bool left = Tape.Side == TTapeSide::Left;
    const std::uint32_t top = left ? 10 : 8, bottom = left ? 2 : 0;   // right or left, then bottom or top
    TRect& a = Label.Area;
    // Last is the top end and y grows downwards, so a label reaching above it has a smaller Top;
    // it is clamped to that end and given the top format.
    if (a.Top < Tape.Last.Y) {
        a.Top = Tape.Last.Y;
        Label.Format = top;
    }
    if (a.Bottom > Tape.First.Y) {
        a.Bottom = Tape.First.Y;
        Label.Format = bottom;
    }
    // The overlap of the label with the value's box; when it is empty the label stays as it is.
    const TRect cut{std::max(a.Left, Tape.Box.Left), std::max(a.Top, Tape.Box.Top), std::min(a.Right, Tape.Box.Right),
                    std::min(a.Bottom, Tape.Box.Bottom)};
    if (cut.IsEmpty())
        return;
    // A box covering the label's whole height hides it; otherwise the label keeps the side the box
    // leaves free. With an area of 100..120 and a box of 110..140, cut is 110..120 and cut.Top
    // differs from a.Top, so Bottom becomes 110.
    if (cut.Height() >= a.Height()) {
        Label.Enabled = false;
    } else if (cut.Top == a.Top) {
        a.Top = cut.Bottom;
        Label.Format = top;
    } else {
        a.Bottom = cut.Top;
        Label.Format = bottom;
    }
}

} // namespace

// ---- The corner texts --------------------------------------------------------------------------------

std::string SatellitesText(std::uint8_t Usable, std::uint8_t Used, std::uint8_t InView, TGPSFixType Fix)
{
    std::string s;
    if (Usable != 0) {
        // With a usable count the share in use is a percentage capped at 100: 7 of 10 gives "70%",
        // and "70%-9" with 9 in view.
        s = Format("%.0f%%", std::min(Used * 100.0 / Usable, 100.0));
        // The in-view count is appended only when it is at least the used count.
        if (InView >= Used)
            s = Format("%s-%d", s, InView);
    } else {
        // Without a usable count the raw count is used, "7" then "7/9 ", with a space before the
        // fix text.
        s = Format("%d", Used);
        if (InView >= Used)
            s = Format("%s/%d ", s, InView);
    }
    switch (Fix) {
    case ftNoFix: return s + "\u2736";
    case ft2DFix: return s + "2D fix";
    case ft3DFix: return s + "3D fix";
    }
    // A fix value outside the three cases falls out of the switch to "?".
    return s + "?";
}

std::string GPSInfoText(const std::optional<TSystemTime>& Time, double Longitude, double Latitude, const std::string& Satellites)
{
    // Day, two-digit month and four-digit year; with no time, both fields show dashes of the same
    // shape.
    const std::string date = Time ? Format("%d/%.2d/%.4d", Time->wDay, Time->wMonth, Time->wYear) : "--/--/----";
    const std::string time = Time ? Format("%d:%.2d:%.2d", Time->wHour, Time->wMinute, Time->wSecond) : "--:--:--";
    // The inputs are degrees, but FormatLongitude and FormatLatitude are given radians.
    const std::string longitude = std::isfinite(Longitude) ? FormatLongitude(Longitude * Degree) : HUDNoValue;
    const std::string latitude = std::isfinite(Latitude) ? FormatLatitude(Latitude * Degree) : HUDNoValue;
    return Format("%s-%s\n%s\n%s\nSAT: %s", date, time, longitude, latitude, Satellites);
}

std::string OperatingModeText(double Mach, double G, double Bank, double AoA)
{
    // Each reading goes through Number, so a lost one shows HUDNoValue inside the fixed layout,
    // for example "---Ma".
    return "MODE: NAV\n" + Number("%.2f", Mach) + "Ma  " + Number("%.1f", G) + "G\nBNK: " + Number("%.0f", Bank) + "\u00b0  \u03b1 " +
           Number("%.0f", AoA) + "\u00b0";
}

std::string FlightModeText(double Fuel, const std::optional<std::string>& Waypoint, std::optional<double> Distance, std::int32_t ETA)
{
    // Unknown is negative, or not a number at all.
    std::string t = Fuel >= 0 && std::isfinite(Fuel) ? Format("FUEL: %.0f%%\n", Fuel) : std::string();
    // The waypoint line appears whenever a name is given, even with no distance.
    if (Waypoint)
        t = Format("%sWPT: %s\n", t, *Waypoint);
    if (!Distance || !std::isfinite(*Distance))
        return t + "NO WPT";
    // At 10 or less the range and ETA give way to the arrival text.
    if (*Distance <= 10)
        return t + "DESTINATION REACHED";
    t = Format("%sRNG: %s", t, FormatDistance(static_cast<float>(*Distance)));
    // Seconds become milliseconds in 64 bits, so a large int32 cannot overflow; 90 gives
    // FormatDuration(90000). Zero gives an empty text that drops the ETA part, and a negative
    // value shows N/A.
    const std::string e = ETA < 0 ? "N/A" : ETA == 0 ? "" : FormatDuration(static_cast<std::int64_t>(ETA) * 1000);
    return e.empty() ? t : Format("%s ETA: %s", t, e);
}

std::string CompassInfoText(double MediaRSSI, double DataRSSI, double Heading, double Course, const std::string& AutoPilotMode)
{
    // A strength is known when it is a number of 0 or more.
    const auto known = [](double Value) { return Value >= 0 && std::isfinite(Value); };
    std::string p;
    // The RSSI line is written only when at least one strength is known and lists only the known
    // ones: media 90 with data unknown gives "RSSI: V=90%".
    if (known(MediaRSSI) || known(DataRSSI)) {
        p = "RSSI:";
        if (known(MediaRSSI))
            p = Format("%s V=%.0f%%", p, MediaRSSI);
        if (known(DataRSSI))
            p = Format("%s D=%.0f%%", p, DataRSSI);
        p += "\n";
    }
    // Heading and course go through WrapAngle into 0..360 before rounding.
    const std::string text = p + "HDG:" + Number("%.0f", WrapAngle(Heading, 0, 360)) + "\u00b0 CRS:" + Number("%.0f", WrapAngle(Course, 0, 360)) + "\u00b0\n";
    return Format("%sA/P: %s\n", text, AutoPilotMode);
}

namespace {

// A whole number, or the no-value text for one beyond any pixel's reach.
std::string Whole(double Value)
{
    const std::optional<int> v = RoundHalfEven(Value);
    // Unlike Round, a value that cannot be rounded shows HUDNoValue instead of 0.
    return v ? std::to_string(*v) : std::string(HUDNoValue);
}

} // namespace

std::string SpeedBoxText(double Speed)
{
    // m/s times 3.6 is km/h, so 20 m/s shows "72".
    return Whole(Speed * 3.6);
}

std::string AltitudeBoxText(double Altitude)
{
    return Whole(Altitude);
}

std::string AirSpeedText(double IndicatedAirSpeed)
{
    return "IAS " + Number("%.0f", IndicatedAirSpeed * 3.6);
}

std::string GroundSpeedText(double GroundSpeed)
{
    // The same m/s to km/h conversion; NaN shows "GS ---".
    return "GS " + Number("%.0f", GroundSpeed * 3.6);
}

std::string RadarAltitudeText(double RadarAltitude)
{
    // A negative or non-finite radar altitude shows the fixed XXXXXX text, not HUDNoValue.
    return RadarAltitude >= 0 && std::isfinite(RadarAltitude) ? Format("RALT %.1f", RadarAltitude) : "RALT XXXXXX";
}

std::string VariometerText(double VerticalSpeed)
{
    // Only positive values get an explicit sign, as negatives carry their own: 1.5 gives "VSI
    // +1.5" and -2 gives "VSI -2.0".
    if (!std::isfinite(VerticalSpeed))
        return std::string("VSI ") + HUDNoValue;
    // + 0 makes a -0 from the link a 0, which would read "+-0.0".
    return Format(VerticalSpeed >= 0 ? "VSI +%.1f" : "VSI %.1f", VerticalSpeed + 0.0);
}

std::string FieldOfViewText(double VFOV, int Width, int Height)
{
    // The horizontal angle is VFOV scaled by the aspect ratio, and the diagonal is their
    // Pythagorean sum in radians. VFOV 0.6 at 1600x900 gives about 1.067 horizontally and 1.224
    // diagonally, about 70°. A height of 0 or less gives NaN, which shows HUDNoValue.
    const double diagonal = Height > 0 ? std::sqrt(VFOV * VFOV + std::pow(VFOV * Width / Height, 2)) : NAN;
    return "FOV: " + Number("%.0f", diagonal / Degree) + "\u00b0";
}

// ---- The speed and altitude tapes ----------------------------------------------------------------------

TTapeSteps SpeedTapeSteps(double SpeedRange, bool HasDrone) noexcept
{
    // Each triple is {Small, Big, Pages}. With a drone, a range of 300 passes 200 but not 500 and
    // picks {2, 10, 10}.
    return StepsFor(SpeedRange, HasDrone, {1, 5, 1},
                    {{10, {1, 5, 2}}, {50, {1, 5, 5}}, {100, {1, 10, 5}}, {200, {2, 10, 10}}, {500, {5, 25, 10}}, {1000, {5, 25, 20}}});
}

TTapeSteps AltitudeTapeSteps(double AltitudeRange, bool HasDrone) noexcept
{
    // A range of 1500 passes 1000 but not 2000, giving {1, 10, 40}.
    return StepsFor(AltitudeRange, HasDrone, {1, 5, 10},
                    {{200, {1, 5, 20}}, {500, {1, 10, 20}}, {1000, {1, 10, 40}}, {2000, {2, 10, 100}}, {5000, {5, 25, 200}}});
}

int TapeSpan(double Range, const TTapeSteps& Steps) noexcept
{
    // A range of 0 or less, or a non-finite one, falls back to one Big step.
    if (!(Range > 0) || !std::isfinite(Range))
        return Steps.Big;
    // Whole pages of Pages × Big cover the range: 300 with {2, 10, 10} needs ceil(300 / 100) = 3
    // pages and a span of 30. The page count is capped at a million before the int cast.
    const double pages = std::ceil(Range / (Steps.Pages * Steps.Big));
    return std::max(Steps.Big, static_cast<int>(std::min(pages, 1e6)) * Steps.Big);
}

std::optional<TTapeLayout> LayOutTape(const TTapeGeometry& Tape, double Value)
{
    // Beyond a billion the graduations' values would not fit an int: no tape reads that far.
    if (!std::isfinite(Value) || std::abs(Value) > 1e9 || Tape.Span <= 0 || Tape.Steps.Small <= 0 || Tape.Steps.Big <= 0)
        return std::nullopt;
    const bool left = Tape.Side == TTapeSide::Left;
    const int s = Tape.S, small = Tape.Steps.Small, big = Tape.Steps.Big;
    // Pixels per value unit: TicksHeight pixels cover Span units.
    const float unit = static_cast<float>(Tape.TicksHeight) / static_cast<float>(Tape.Span);
    // x is the value at First, the bottom end, and a is the first multiple of Small at or above
    // it. Value 57.5 with Span 30 and Small 2 gives x = 42.5 and a = 44, so the first line sits
    // 1.5 units above First.
    const float x = static_cast<float>(Value - Tape.Span / 2.0);
    const int a = static_cast<int>(std::ceil(x / small)) * small;
    TTapeLayout layout;
    // One slot per major, Round(Span / Big). A major below zero on a tape without negatives uses
    // its slot but leaves it disabled, and majors beyond the slots get no label.
    layout.Labels.resize(static_cast<size_t>(Round(static_cast<double>(Tape.Span) / big)));
    size_t label = 0;
    int v = a;
    for (int j = 0; j < Tape.Span / small; ++j, v += small) {
        const TPoint base{Tape.First.X, Tape.First.Y - Round((small * j + (a - x)) * unit)};
        // C++'s % gives 0 for negative multiples too, so -10 is major; a hidden value still gets a
        // zero-length line, keeping one line per step.
        const bool major = v % big == 0, shown = v >= 0 || Tape.Negatives;
        const int length = !shown ? 0 : major ? 2 * s : s;
        layout.Lines.push_back({base, TPoint{base.X + (left ? -length : length), base.Y}});
        if (!major || label >= layout.Labels.size())
            continue;
        TTapeLabel& l = layout.Labels[label++];
        if (!shown)
            continue;   // left disabled
        l.Enabled = true;
        l.Text = std::to_string(v);
        // Left-tape labels run from x 0 to 3s short of the tick, right-tape labels from 3s to 8s
        // beyond it; both are 2s tall and centred on the tick.
        l.Area = left ? TRect{0, base.Y - s, base.X - 3 * s, base.Y + s} : TRect{base.X + 3 * s, base.Y - s, base.X + 8 * s, base.Y + s};
        l.Format = left ? 6 : 4;
        Fit(l, Tape);
    }
    return layout;
}

std::optional<TPoint> TapeTick(const TTapeGeometry& Tape, double Centre, double Value) noexcept
{
    if (!std::isfinite(Centre) || !std::isfinite(Value) || Tape.Span <= 0)
        return std::nullopt;
    // c is the value at First, and values off either end are pinned to that end. With Centre 100,
    // Span 40 and TicksHeight 200, Value 110 is 30 above c = 80, so y = First.Y - 150.
    const double c = Centre - Tape.Span / 2.0;
    if (Value < c)
        return Tape.First;
    if (Value > c + Tape.Span)
        return Tape.Last;
    return TPoint{Tape.First.X, Tape.First.Y - Round(Tape.TicksHeight * (Value - c) / Tape.Span)};
}

std::optional<TVerticalSpeedArrow> VerticalSpeedArrow(TPoint Tail, double VerticalSpeed, double Range, int TicksHeight, int S) noexcept
{
    if (!std::isfinite(VerticalSpeed))
        return std::nullopt;
    // A missing or non-positive range is taken as 5.
    const double range = Range > 0 && std::isfinite(Range) ? Range : 5.0;
    // Range maps to half the tape height, and the 1e9 cap keeps the rounding within int.
    // TicksHeight 200, Range 5 and a speed of 2 give 2 / 5 × 100 = 40 px.
    const std::optional<int> length = RoundHalfEven(std::min(std::abs(VerticalSpeed / range * TicksHeight / 2), 1e9));
    // Arrows shorter than S are dropped, and so is a speed of zero.
    if (!length || *length < S)
        return std::nullopt;
    // Beyond Range the arrow stops at half the tape height.
    const int n = std::min(*length, TicksHeight / 2);
    const bool up = VerticalSpeed > 0;
    TVerticalSpeedArrow arrow;
    // Up means a smaller y, and the head's two barbs sit S back from the tip and S to either side.
    arrow.Tip = {Tail.X, Tail.Y + (up ? -n : n)};
    const int back = up ? S : -S;
    arrow.Head = {TPoint{arrow.Tip.X - S, arrow.Tip.Y + back}, arrow.Tip, TPoint{arrow.Tip.X + S, arrow.Tip.Y + back}};
    return arrow;
}

// ---- The heading tape ----------------------------------------------------------------------------------

std::optional<TCompassLayout> LayOutCompass(const TCompassGeometry& Compass, double Heading)
{
    if (!std::isfinite(Heading) || Compass.Range <= 0 || Compass.Small <= 0 || Compass.Big <= 0)
        return std::nullopt;
    const int s = Compass.S, small = Compass.Small, big = Compass.Big;
    const float unit = static_cast<float>(Compass.TicksWidth) / static_cast<float>(Compass.Range);
    // x is the heading at the left end First, wrapped into 0..360, and a is the first multiple of
    // Small at or after it.
    const float x = static_cast<float>(WrapAngle(Heading - Compass.Range / 2.0, 0, 360));
    const int a = static_cast<int>(std::ceil(x / small)) * small;
    TCompassLayout layout;
    layout.Labels.resize(static_cast<size_t>(Round(static_cast<double>(Compass.Range) / big)));
    size_t label = 0;
    int v = a;
    for (int j = 0; j < Compass.Range / small; ++j, v += small) {
        // Lines run rightwards from First; minor ticks are s high and major ones 2s, both drawn
        // upwards.
        const TPoint base{Compass.First.X + Round((small * j + (a - x)) * unit), Compass.First.Y};
        if (v % big != 0) {
            layout.Lines.push_back({base, TPoint{base.X, base.Y - s}});
            continue;
        }
        layout.Lines.push_back({base, TPoint{base.X, base.Y - 2 * s}});
        // v is wrapped back into 0..360 only at majors, and the following steps continue from
        // there: with Big 10, 360 becomes 0 and reads "N".
        v = Round(WrapAngle(v, 0, 360));
        const int bearing = v;
        if (label >= layout.Labels.size())
            continue;
        TTapeLabel& l = layout.Labels[label++];
        l.Enabled = true;
        l.Text = bearing == 0 ? "N" : bearing == 90 ? "E" : bearing == 180 ? "S" : bearing == 270 ? "W" : std::to_string(bearing);
        const int n = static_cast<int>(l.Text.size());
        // The area is n·s wide, centred on the tick, and 4s to 2s above its base. Where it
        // overhangs an end it is cut at that end and its format changed.
        l.Area = {base.X - (n * s) / 2, base.Y - 4 * s, base.X - (n * s) / 2 + n * s, base.Y - 2 * s};
        l.Format = 1;
        if (l.Area.Left < Compass.First.X) {
            l.Area.Left = Compass.First.X;
            l.Format = 2;
        }
        if (l.Area.Right > Compass.Last.X) {
            l.Area.Right = Compass.Last.X;
            l.Format = 0;
        }
    }
    return layout;
}

std::optional<TPoint> CompassTick(const TCompassGeometry& Compass, double Heading, double Bearing) noexcept
{
    if (!std::isfinite(Heading) || !std::isfinite(Bearing) || Compass.Range <= 0)
        return std::nullopt;
    const double unit = static_cast<double>(Compass.TicksWidth) / Compass.Range;
    // The offset from the heading is wrapped into -180..180, so the marker goes the short way
    // round. Heading 350 with bearing 10 is +20, right of Center. Bearings off the tape are
    // clamped to its ends.
    const int x = Compass.Center.X + Round(WrapAngle(Bearing - Heading, -180, 180) * unit);
    return TPoint{std::clamp(x, Compass.First.X, Compass.Last.X), Compass.Center.Y};
}

// ---- The camera's field-of-view box --------------------------------------------------------------------

std::optional<TRect> CameraSpaceBox(const TRect& Area, double VFOV, int Width, int Height, double Pitch, double Yaw) noexcept
{
    if (!std::isfinite(VFOV) || !std::isfinite(Pitch) || !std::isfinite(Yaw) || Height <= 0 || Area.IsEmpty())
        return std::nullopt;
    constexpr double turn = 2 * std::numbers::pi;
    const int cx = Area.Width(), cy = Area.Height();
    // The height is the field of view's share of a turn, doubled, times the area's height: π/4 in
    // a 400-high area gives 1/8 × 2 × 400 = 100 px.
    const int h = Round(cy * WrapAngle(VFOV / turn, 0, 1) * 2);
    // The width keeps the camera's aspect ratio.
    const int w = Round(static_cast<double>(h) * Width / Height);
    // Yaw and pitch, as fractions of a turn in -0.5..0.5, place the centre across and down the
    // area, with 0 at the middle.
    const TPoint centre{Area.Left + Round(cx * (WrapAngle(Yaw / turn, -0.5, 0.5) + 0.5)), Area.Top + Round(cy * (WrapAngle(Pitch / turn, -0.5, 0.5) + 0.5))};
    const TRect box{centre.X - w / 2, centre.Y - h / 2, centre.X - w / 2 + w, centre.Y - h / 2 + h};
    // Clipped to Area, so near an edge the box is smaller than w × h.
    return TRect{std::max(box.Left, Area.Left), std::max(box.Top, Area.Top), std::min(box.Right, Area.Right), std::min(box.Bottom, Area.Bottom)};
}
