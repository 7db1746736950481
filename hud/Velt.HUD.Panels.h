#pragma once
// The numbers and texts of the HUD's panel instruments (the speed, altitude and heading tapes, the camera's
// field-of-view box and the corner texts), kept apart from the render objects so that they can be checked
// alone. Pixels are integers, y grows downwards; s is an instrument's unit (a fraction of its panel).
//
// A value that is not a number (no fix, no sensor, a reading lost) never reaches a text as "nan" or a
// garbage number: it shows as "---", and no marker or arrow is placed from it.

#include "System.Time.h"
#include "System.Types.h"
#include "Velt.Sensor.Device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What an unknown number shows as.
inline constexpr const char* HUDNoValue = "---";

// ---- The corner texts --------------------------------------------------------------------------------

// The satellites and the fix: "70%-93D fix" (10 usable, 7 used, 9 in view), or "7/9 3D fix" without a count
// of usable ones. More satellites in use than usable show as 100 %.
std::string SatellitesText(std::uint8_t Usable, std::uint8_t Used, std::uint8_t InView, TGPSFixType Fix);
// Date and time, the position (degrees) and the satellites, on four lines.
std::string GPSInfoText(const std::optional<TSystemTime>& Time, double Longitude, double Latitude, const std::string& Satellites);
// The mode, Mach number, load factor, bank and angle of attack (degrees).
std::string OperatingModeText(double Mach, double G, double Bank, double AoA);
// Fuel (percent, negative unknown), the next waypoint's name and distance (metres; none without a
// waypoint) and the arrival in seconds (negative unknown, 0 none).
std::string FlightModeText(double Fuel, const std::optional<std::string>& Waypoint, std::optional<double> Distance, std::int32_t ETA);
// The signal strengths (percent, negative unknown), heading and course (degrees) and the autopilot's mode.
std::string CompassInfoText(double MediaRSSI, double DataRSSI, double Heading, double Course, const std::string& AutoPilotMode);
// The boxes beside the tapes: the speed (km/h of Speed in m/s) and the altitude in whole units,
// "IAS 72", "GS 70", "RALT 12.5" (or "RALT XXXXXX" without a radar altimeter), "VSI +1.5".
std::string SpeedBoxText(double Speed);
std::string AltitudeBoxText(double Altitude);
std::string AirSpeedText(double IndicatedAirSpeed);
std::string GroundSpeedText(double GroundSpeed);
std::string RadarAltitudeText(double RadarAltitude);
std::string VariometerText(double VerticalSpeed);
// The camera's field of view across its diagonal, in degrees.
std::string FieldOfViewText(double VFOV, int Width, int Height);

// ---- The speed and altitude tapes ----------------------------------------------------------------------

struct TTapeSteps {
    int Small = 1, Big = 5, Pages = 1;
    friend bool operator==(const TTapeSteps&, const TTapeSteps&) = default;
};
// The steps for a range (km/h, m) set by the display: the last row whose threshold the range passes wins;
// without a drone at initialization the first row stays.
TTapeSteps SpeedTapeSteps(double SpeedRange, bool HasDrone) noexcept;
TTapeSteps AltitudeTapeSteps(double AltitudeRange, bool HasDrone) noexcept;
// The span shown along the tape: Big x Ceil(Range / (Pages x Big)), at least Big.
int TapeSpan(double Range, const TTapeSteps& Steps) noexcept;

enum class TTapeSide : std::uint8_t { Left, Right };   // the speed tape's ticks point left, the altitude's right

// A tape's fixed geometry: First at the bottom end (the value Centre - Span / 2), Last at the top.
struct TTapeGeometry {
    TTapeSide Side = TTapeSide::Left;
    TPoint First, Last;
    int TicksHeight = 0, S = 0;
    int Span = 0;
    TTapeSteps Steps;
    TRect Box;   // the value's box: labels behind it are hidden or cut at its edge
    // Values below 0 graduated and labelled, as an altitude below the take-off's is; a speed's have none.
    bool Negatives = false;
};

struct TTapeLabel {
    bool Enabled = false;
    std::string Text;
    TRect Area;
    std::uint32_t Format = 0;
};
struct TTapeLayout {
    std::vector<std::array<TPoint, 2>> Lines;   // Span / Small lines
    std::vector<TTapeLabel> Labels;             // Round(Span / Big) labels
};
// The graduations and labels for the value at the tape's centre (km/h or m); nothing for a value that is
// not a number, so that the tape keeps its last layout.
std::optional<TTapeLayout> LayOutTape(const TTapeGeometry& Tape, double Value);
// Where a value stands on the tape laid out for Centre: clamped to its ends; nothing when either is not a
// number.
std::optional<TPoint> TapeTick(const TTapeGeometry& Tape, double Centre, double Value) noexcept;

// The vertical-speed arrow from Tail (the tape's centre less s): its tip, or nothing when it would be
// shorter than s. A range of 0 or less is taken as 5 m/s.
struct TVerticalSpeedArrow {
    TPoint Tip;
    std::array<TPoint, 3> Head;
};
std::optional<TVerticalSpeedArrow> VerticalSpeedArrow(TPoint Tail, double VerticalSpeed, double Range, int TicksHeight, int S) noexcept;

// ---- The heading tape ----------------------------------------------------------------------------------

struct TCompassGeometry {
    TPoint First, Center, Last;
    int TicksWidth = 0, S = 0;
    int Small = 2, Big = 10, Range = 90;   // degrees
};
// Range / Small lines and Round(Range / Big) labels: "N", "E", "S", "W" or the degrees.
using TCompassLayout = TTapeLayout;
// The graduations for a heading (degrees); nothing for a heading that is not a number.
std::optional<TCompassLayout> LayOutCompass(const TCompassGeometry& Compass, double Heading);
// Where a bearing stands on the tape laid out for Heading, clamped to its ends.
std::optional<TPoint> CompassTick(const TCompassGeometry& Compass, double Heading, double Bearing) noexcept;

// ---- The camera's field-of-view box --------------------------------------------------------------------

// Where the camera looks, relative to the aircraft (radians), as a box within Area (the static box): its
// height the share of the field of view in a full turn, its centre by yaw across and pitch down the area.
std::optional<TRect> CameraSpaceBox(const TRect& Area, double VFOV, int Width, int Height, double Pitch, double Yaw) noexcept;
