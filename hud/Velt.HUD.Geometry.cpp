#include "Velt.HUD.Geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

bool FitsPixel(double Value) noexcept
{
    return std::isfinite(Value) && Value > INT_MIN && Value < INT_MAX;
}

// A projected position: a point nearly 90 degrees off the camera's axis lands millions of pixels away,
// where the sums that place a marker would overflow. Nothing that far off can be seen.
constexpr double FarthestPixel = 1e6;

TPoint operator+(TPoint A, TPoint B) noexcept
{
    return {A.X + B.X, A.Y + B.Y};
}

std::uint32_t WithAlpha(std::uint32_t Color, std::uint32_t Alpha) noexcept
{
    return (Color & 0x00FFFFFFu) | (Alpha << 24);
}

} // namespace

std::optional<int> RoundHalfEven(double Value) noexcept
{
    if (!FitsPixel(Value))
        return std::nullopt;
    // By hand rather than std::nearbyint, whose result depends on the thread's rounding mode.
    const double lower = std::floor(Value), fraction = Value - lower;
    double rounded = fraction > 0.5 ? lower + 1 : fraction < 0.5 ? lower : (std::fmod(lower, 2.0) == 0 ? lower : lower + 1);
    return static_cast<int>(rounded);
}

std::optional<int> TruncatePixel(double Value) noexcept
{
    if (!std::isfinite(Value) || std::fabs(Value) > FarthestPixel)
        return std::nullopt;
    return static_cast<int>(std::trunc(Value));
}

float HUDScaleFactor(int Width, int Height) noexcept
{
    const float factor = static_cast<float>(std::max(Width / 768.0, Height / 576.0));
    return factor < 1.0f || !std::isfinite(factor) ? 1.0f : factor;
}

int HUDLineWidth(float ScaleFactor, int K) noexcept
{
    return std::max(1, RoundHalfEven(static_cast<double>(ScaleFactor) * K).value_or(1));
}

THUDMainLayout HUDMainLayout(int Width, int Height, THUDInstrumentTypes Instruments, const THUDPanels& Panels) noexcept
{
    const bool side = (Instruments & SidePanelInstruments) != 0, topBottom = (Instruments & TopBottomPanelInstruments) != 0;
    THUDMainLayout layout{{0, 0}, Width, Height};
    if (side) {
        layout.Position.X = RoundHalfEven(Width * static_cast<double>(Panels.Left)).value_or(0);
        layout.Width = RoundHalfEven(Width * (1.0 - (static_cast<double>(Panels.Left) + Panels.Right))).value_or(Width);
    }
    if (topBottom) {
        layout.Position.Y = RoundHalfEven(Height * static_cast<double>(Panels.Top)).value_or(0);
        layout.Height = RoundHalfEven(Height * (1.0 - (static_cast<double>(Panels.Top) + Panels.Bottom))).value_or(Height);
    }
    return layout;
}

std::uint32_t HUDMarkerColor(std::uint32_t Color) noexcept
{
    return WithAlpha(Color, 128 + (Color >> 24) / 2);
}

std::uint32_t HUDLadderColor(std::uint32_t Color) noexcept
{
    return WithAlpha(Color, 192 + (Color >> 24) / 4);
}

std::vector<TPoint> WaterLineShape(TPoint V, int HUDWidth)
{
    const int s = HUDWidth / 64;
    return {V + TPoint{-4 * s, 0}, V + TPoint{-2 * s, 0}, V + TPoint{-s, s}, V, V + TPoint{s, s}, V + TPoint{2 * s, 0}, V + TPoint{4 * s, 0}};
}

std::vector<TPoint> GuidanceMarkerShape(TPoint V, int HUDWidth)
{
    const int h = HUDWidth / 30 / 2;
    return {V + TPoint{0, -h}, V + TPoint{h, 0}, V + TPoint{0, h}, V + TPoint{-h, 0}, V + TPoint{0, -h}};
}

TVelocityVectorShape VelocityVectorShape(TPoint V, int HUDWidth)
{
    const int size = HUDWidth / 16, h = size / 2, q = size / 4;
    TVelocityVectorShape shape;
    shape.Bars = {{{V + TPoint{-h, 0}, V + TPoint{-h + q, 0}}, {V + TPoint{h, 0}, V + TPoint{h - q, 0}}, {V + TPoint{0, -h}, V + TPoint{0, -h + q}}}};
    shape.Center = V;
    shape.Radius = q;
    return shape;
}

std::optional<TLadderSpan> PitchLadderSpan(int HUDHeight, double VFOV, int MaxHeight) noexcept
{
    double degrees = std::fmod(VFOV * 57.29577951308232, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    // The quotient in single precision, as the layout has always been computed.
    const float perDegree = static_cast<float>(HUDHeight) / static_cast<float>(degrees);
    const double full = static_cast<double>(perDegree) * 180.0;
    if (!std::isfinite(full) || full < 0.5 || MaxHeight <= 0)
        return std::nullopt;
    // Clamped before it is rounded: a tiny field of view asks for more pixels than an int holds.
    if (full > MaxHeight)
        return TLadderSpan{MaxHeight, full / std::numbers::pi, true, 0};
    const int height = *RoundHalfEven(full);
    return TLadderSpan{height, height / std::numbers::pi, false, 0};
}

std::optional<double> PitchLadderCentre(const TLadderSpan& Span, double Pitch, double Reach) noexcept
{
    if (!Span.Clamped || !(Span.PixelsPerRadian > 0) || !std::isfinite(Pitch) || !std::isfinite(Reach))
        return std::nullopt;
    // A pixel more than asked, for the rounding of the rows.
    const double half = Span.Height / 2.0 / Span.PixelsPerRadian, reach = (std::max(Reach, 0.0) + 1) / Span.PixelsPerRadian;
    if (std::abs(Pitch - Span.CentrePitch) + reach <= half)
        return std::nullopt;
    // Centred on the pitch, but no further out than needed to reach the ladder's end with Reach to spare.
    const double bound = std::max(std::numbers::pi / 2 + reach - half, 0.0);
    const double centre = std::clamp(Pitch, -bound, bound);
    return centre == Span.CentrePitch ? std::nullopt : std::optional(centre);
}

namespace {

// An engine pitch (nose down) within [-pi, pi), and whether the ladder shows it turned by a half turn.
std::pair<double, bool> WrappedPitch(double Pitch) noexcept
{
    constexpr double pi = std::numbers::pi;
    double a = std::fmod(Pitch + pi, 2 * pi);
    a = (a < 0 ? a + 2 * pi : a) - pi;
    return {a, a > pi / 2 || a < -pi / 2};
}

} // namespace

double LadderPitch(double Pitch) noexcept
{
    constexpr double pi = std::numbers::pi;
    const auto [a, turned] = WrappedPitch(Pitch);
    // Beyond the vertical the mirrored angle: 100 degrees nose down shows as 80.
    const double nosedown = !turned ? a : a > 0 ? pi - a : -pi - a;
    return -nosedown;
}

std::optional<TLadderPlacement> PitchLadderPlacement(double Pitch, double Roll, TPoint Nose, int Width, const TLadderSpan& Span) noexcept
{
    if (!std::isfinite(Pitch) || !std::isfinite(Roll))
        return std::nullopt;
    // The rung of the pitch shown lies h pixels below the texture's middle row.
    const std::optional<int> h = RoundHalfEven((Span.CentrePitch - LadderPitch(Pitch)) * Span.PixelsPerRadian);
    if (!h)
        return std::nullopt;
    TLadderPlacement placement;
    placement.Position = {Nose.X - Width / 2, Nose.Y - Span.Height / 2 - *h};
    placement.RotationCenter = {Width / 2, Span.Height / 2 + *h};
    placement.Rotation = WrappedPitch(Pitch).second ? Roll + std::numbers::pi : Roll;
    return placement;
}

TPitchLadderLayout PitchLadderLayout(int Width, int Height, double PixelsPerDegree, double CentreDegrees)
{
    const int s = Width / 40;
    // The horizon's row: the middle one, moved down by the centre's pitch.
    const int cy = RoundHalfEven(Height / 2 + CentreDegrees * static_cast<float>(PixelsPerDegree)).value_or(Height / 2);
    TPitchLadderLayout layout;
    layout.Horizon = {TPoint{3 * s, cy}, TPoint{Width - 3 * s, cy}};
    const float perDegree = static_cast<float>(PixelsPerDegree);   // the factor in single precision
    for (int i = 0; i <= 16; ++i) {
        const double off = 5.0 * (i + 1) * perDegree;
        const int d = RoundHalfEven(cy - off).value_or(cy), l = RoundHalfEven(cy + off).value_or(cy);
        layout.Rungs.push_back({TPoint{12 * s, d + 2 * s}, TPoint{12 * s, d}, TPoint{18 * s, d}});
        layout.Rungs.push_back({TPoint{Width - 12 * s, d + 2 * s}, TPoint{Width - 12 * s, d}, TPoint{Width - 18 * s, d}});
        layout.Rungs.push_back({TPoint{12 * s, l - 2 * s}, TPoint{12 * s, l}, TPoint{18 * s, l}});
        layout.Rungs.push_back({TPoint{Width - 12 * s, l - 2 * s}, TPoint{Width - 12 * s, l}, TPoint{Width - 18 * s, l}});
    }
    for (int i = -17; i <= 17; ++i) {
        const int b = RoundHalfEven(cy - 5.0 * i * perDegree).value_or(cy);
        TPitchLadderLayout::TLabel label;
        label.Text = std::to_string(5 * i) + "\u00b0";
        if (i < 0) {
            label.Left = {0, b - 2 * s, 11 * s, b};
            label.Right = {Width - 11 * s, b - 2 * s, Width, b};
        } else if (i == 0) {
            label.Left = {0, b - s, 2 * s, b + s};
            label.Right = {Width - 2 * s, b - s, Width, b + s};
        } else {
            label.Left = {0, b, 11 * s, b + 2 * s};
            label.Right = {Width - 11 * s, b, Width, b + 2 * s};
        }
        layout.Labels.push_back(std::move(label));
    }
    return layout;
}

std::optional<TLineOfSight> LineOfSight(double CameraHeight, double VFOV, int ViewWidth, int ViewHeight) noexcept
{
    constexpr double EarthMeanRadius = 6371008.771415059;
    if (!(CameraHeight > 0) || !std::isfinite(CameraHeight) || ViewHeight <= 0)
        return std::nullopt;
    const double distance = std::sqrt(CameraHeight * (2 * EarthMeanRadius + CameraHeight));
    // A fifth of the horizontal field, taken as the vertical one scaled by the picture's shape. On a picture
    // wide enough for that angle to reach 90 degrees its tangent would be infinite or turn the segment inside
    // out: there, and wherever the fifth would pass the picture's edges, the segment spans the picture.
    const float aspect = static_cast<float>(ViewWidth) / static_cast<float>(ViewHeight);
    const float half = static_cast<float>(VFOV) * aspect / 2;
    const float whole = std::tan(static_cast<float>(VFOV / 2)) * aspect * static_cast<float>(distance);
    const float halfWidth = half < std::numbers::pi_v<float> / 2 ? std::min(std::tan(half) * static_cast<float>(distance) / 5, whole) : whole;
    if (!std::isfinite(halfWidth))
        return std::nullopt;
    return TLineOfSight{distance, halfWidth};
}

TWarningLayout WarningLayout(TPoint Origin, int Width, int Height) noexcept
{
    TWarningLayout layout;
    const int boxWidth = RoundHalfEven(Width * 0.8).value_or(0), boxHeight = RoundHalfEven(Height * 0.8).value_or(0);
    const int left = (Width - boxWidth) / 2, top = (Height - boxHeight) / 2;
    layout.TextArea = {left, top, left + boxWidth, top + boxHeight};
    layout.FontHeight = boxHeight / 10;
    const TPoint p{Width / 4 + Origin.X, Height / 4 + Origin.Y};
    const TPoint q{p.X + Width / 2, p.Y + Height / 2};
    layout.Cross = {{{p, q}, {TPoint{p.X, q.Y}, TPoint{q.X, p.Y}}}};
    return layout;
}
