#pragma once
// The numbers the digital HUD is drawn by: its scale factor and line widths, where its main layer lies
// between the panels, the colours of its layers, the shapes of the target markers, and the pitch ladder's
// texture and placement. Plain functions of their inputs, so that the render objects stay thin and the
// rules can be checked without a device.
//
// Every conversion of a computed position to whole pixels goes through RoundHalfEven or TruncatePixel,
// which give nothing for NaN, an infinity or a value no pixel can be: a marker then keeps its last place.

#include "Quelm.Record.Settings.h"
#include "System.Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The instruments of the side panels, of the top and bottom panels, and of the main layer.
constexpr THUDInstrumentTypes SidePanelInstruments = 0x1F80;
constexpr THUDInstrumentTypes TopBottomPanelInstruments = 0x3E040;
constexpr THUDInstrumentTypes MainLayerInstruments = 0x4003F;

// Round to the nearest whole number, halves to even (2.5 gives 2, 3.5 gives 4).
std::optional<int> RoundHalfEven(double Value) noexcept;
// Truncate toward zero; nothing beyond a million pixels, where no point can be seen.
std::optional<int> TruncatePixel(double Value) noexcept;

// max(Width / 768, Height / 576), never below 1: the HUD's lines and fonts grow with the picture from the
// 768 x 576 picture they were drawn for.
float HUDScaleFactor(int Width, int Height) noexcept;
// Round(ScaleFactor x K) pixels, at least 1.
int HUDLineWidth(float ScaleFactor, int K) noexcept;

struct THUDPanels {
    float Left = 0.2f, Right = 0.2f, Top = 0.1f, Bottom = 0.1f;   // shares of the HUD's width and height
};

// The main layer: where its sprite sits in the HUD and the size of its texture. The side panels take
// their share only when a side instrument is shown, the top and bottom ones likewise.
struct THUDMainLayout {
    TPoint Position;
    int Width = 0, Height = 0;
    friend bool operator==(const THUDMainLayout&, const THUDMainLayout&) = default;
};
THUDMainLayout HUDMainLayout(int Width, int Height, THUDInstrumentTypes Instruments, const THUDPanels& Panels) noexcept;

// The colours of the layers for a HUD colour (ARGB): the markers and the line of sight at alpha
// 128 + alpha / 2, the pitch ladder at 192 + alpha / 4, so that an opaque HUD stays opaque.
std::uint32_t HUDMarkerColor(std::uint32_t Color) noexcept;
std::uint32_t HUDLadderColor(std::uint32_t Color) noexcept;
constexpr std::uint32_t HUDWarningColor = 0xFFFF0000;
// The HUD's colour from the one the settings keep, which has the user interface's order (the low 24 bits
// 0x00BBGGRR): opaque 0xFFRRGGBB.
constexpr std::uint32_t HUDColorFromSetting(std::uint32_t Setting) noexcept
{
    return 0xFF000000u | (Setting & 0xFFu) << 16 | (Setting & 0xFF00u) | (Setting >> 16 & 0xFFu);
}

// Marker shapes around V, the marker's place in the main layer; sizes from the HUD's width.
std::vector<TPoint> WaterLineShape(TPoint V, int HUDWidth);
std::vector<TPoint> GuidanceMarkerShape(TPoint V, int HUDWidth);
struct TVelocityVectorShape {
    std::array<std::array<TPoint, 2>, 3> Bars;   // left wing, right wing, tail
    TPoint Center;
    int Radius = 0;
};
TVelocityVectorShape VelocityVectorShape(TPoint V, int HUDWidth);

// The pitch ladder's texture: 180 degrees of pitch at the camera picture's own angular scale, so
// Round(HUDHeight / VFOV in degrees x 180) pixels high, at most MaxHeight. A taller texture would be refused
// by the device (a 10 degree view on a 1080 pixel HUD asks for 19,440), so a clamped one keeps the scale and
// covers less than 180 degrees, centred on a pitch that follows the aircraft's (PitchLadderCentre).
struct TLadderSpan {
    int Height = 0;               // pixels
    double PixelsPerRadian = 0;   // of pitch
    bool Clamped = false;         // the texture covers less than 180 degrees
    double CentrePitch = 0;       // radians, nose up: the pitch at the texture's middle row; 0 unless clamped
    friend bool operator==(const TLadderSpan&, const TLadderSpan&) = default;
};
std::optional<TLadderSpan> PitchLadderSpan(int HUDHeight, double VFOV, int MaxHeight) noexcept;

// The pitch (radians, nose up) a clamped ladder's texture must be drawn around again so that Reach pixels
// of ladder show on each side of the rung of Pitch (nose up, within 90 degrees): nothing while its present
// centre serves, or for a ladder of all 180 degrees. The new centre keeps the texture within the ladder's
// ends where it can.
std::optional<double> PitchLadderCentre(const TLadderSpan& Span, double Pitch, double Reach) noexcept;

// Where the ladder sprite goes each frame, from the aircraft's pitch and roll and the nose's place in the
// main layer: the rung of the current pitch on the nose, turned about it by the roll. Beyond 90 degrees of
// pitch it shows the mirrored angle turned by a half turn. Nothing when a value is not finite.
struct TLadderPlacement {
    TPoint Position;         // of the texture's top-left corner
    TPoint RotationCenter;   // in the texture
    double Rotation = 0;     // radians
};
// Pitch as the engine turns the aircraft: positive is nose down, so the horizon rises above the nose.
std::optional<TLadderPlacement> PitchLadderPlacement(double Pitch, double Roll, TPoint Nose, int Width, const TLadderSpan& Span) noexcept;
// The pitch whose rung the ladder puts on the nose for an engine pitch: nose up, within 90 degrees.
double LadderPitch(double Pitch) noexcept;

// The ladder drawn once into its texture (Width x Height; Height spans 180 degrees or what was kept of
// them around CentreDegrees, nose up, PixelsPerDegree the scale): the horizon, 68 rungs of 3 points (two bars 6s long at 12s from each
// side, each with an end tick of 2s towards the horizon, every 5 degrees from 5 to 85 up and down), and the
// labels -85 ... 85 degrees on both sides. s is Width / 40.
struct TPitchLadderLayout {
    std::array<TPoint, 2> Horizon;
    std::vector<std::array<TPoint, 3>> Rungs;   // 4i .. 4i+3 for 5(i+1) degrees: up left, up right, down left, down right
    struct TLabel {
        std::string Text;   // "-45°"
        TRect Left, Right;   // text areas: the left right-aligned, the right left-aligned
    };
    std::vector<TLabel> Labels;   // -17 ... 17: -85 ... 85 degrees
};
// Rungs and labels beyond a clamped texture's rows lie outside it.
TPitchLadderLayout PitchLadderLayout(int Width, int Height, double PixelsPerDegree, double CentreDegrees = 0);

// The line of sight: a segment across the view at the distance of the horizon, seen from the camera's
// height hc above the ground (c = sqrt(hc (2R + hc))), half as wide as tan(VFOV x width / height / 2) x c / 5,
// and never wider than the view there (tan(VFOV / 2) x width / height x c).
// Its ends, in the camera's own frame: (-HalfWidth, 0, Distance) and (HalfWidth, 0, Distance). Nothing at or
// below the ground, where there is no horizon to aim at.
struct TLineOfSight {
    double Distance = 0, HalfWidth = 0;
};
std::optional<TLineOfSight> LineOfSight(double CameraHeight, double VFOV, int ViewWidth, int ViewHeight) noexcept;

// The warning display in the main layer (Width x Height from its top-left corner Origin): the text in a
// centred box of 80 %, in a font a tenth of that box's height, and a cross over the centred rectangle of
// half the size.
struct TWarningLayout {
    TRect TextArea;
    int FontHeight = 0;
    std::array<std::array<TPoint, 2>, 2> Cross;
};
TWarningLayout WarningLayout(TPoint Origin, int Width, int Height) noexcept;
