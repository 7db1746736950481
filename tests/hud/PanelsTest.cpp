// The panel instruments' texts and tapes, worked out from their rules: exact texts for a table of inputs,
// unknown values shown as dashes, the tapes' steps and graduations, the compass across north.

#include "Velt.HUD.Panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double Degree = std::numbers::pi / 180;

// The speed tape of a 1024 x 768 HUD with the left panel at 0.2 (s = 18), the tape line at x = 169, 400
// pixels high, showing 40 km/h.
TTapeGeometry SpeedTape()
{
    TTapeGeometry tape;
    tape.Side = TTapeSide::Left;
    tape.S = 18;
    tape.First = {169, 600};
    tape.Last = {169, 200};
    tape.TicksHeight = 400;
    tape.Steps = SpeedTapeSteps(180, true);
    tape.Span = TapeSpan(180, tape.Steps);
    tape.Box = {1, 400 - 36, 169 - 54, 400 + 36};
    return tape;
}

} // namespace

TEST(HUDPanels, TextsAreExactlyTheInstrumentsOwn)
{
    struct Case {
        std::string Got, Expected;
    } cases[] = {
        {SatellitesText(10, 7, 9, ft3DFix), "70%-93D fix"},
        {SatellitesText(10, 7, 5, ft2DFix), "70%2D fix"},
        {SatellitesText(10, 14, 20, ft3DFix), "100%-203D fix"},   // more in use than the 10 counted usable
        {SatellitesText(0, 7, 9, ft3DFix), "7/9 3D fix"},
        {SatellitesText(0, 0, 0, ftNoFix), "0/0 \u2736"},
        {SatellitesText(0, 3, 2, static_cast<TGPSFixType>(7)), "3?"},
        {GPSInfoText(TSystemTime{2026, 3, 0, 5, 9, 7, 3, 0}, 0.1 / Degree, -0.5 / Degree, "70%-93D fix"),
         "5/03/2026-9:07:03\nE-5\u00b043'46.481''\nS-28\u00b038'52.403''\nSAT: 70%-93D fix"},
        {GPSInfoText(TSystemTime{2026, 3, 0, 5, 9, 7, 3, 0}, NaN, Inf, "0/0 \u2736"), "5/03/2026-9:07:03\n---\n---\nSAT: 0/0 \u2736"},
        {GPSInfoText(std::nullopt, NaN, NaN, "0/0 \u2736"), "--/--/-------:--:--\n---\n---\nSAT: 0/0 \u2736"},   // no time known
        {OperatingModeText(0.0612, 1.04, -12.4, 3.5), "MODE: NAV\n0.06Ma  1.0G\nBNK: -12\u00b0  \u03b1 4\u00b0"},
        {OperatingModeText(NaN, Inf, NaN, -Inf), "MODE: NAV\n---Ma  ---G\nBNK: ---\u00b0  \u03b1 ---\u00b0"},
        {FlightModeText(-1, "WP3", 12400, 250), "WPT: WP3\nRNG: 12Km ETA: 4 Min"},
        {FlightModeText(55.4, "WP3", 8, 3), "FUEL: 55%\nWPT: WP3\nDESTINATION REACHED"},
        {FlightModeText(55.4, std::nullopt, std::nullopt, 3), "FUEL: 55%\nNO WPT"},
        {FlightModeText(NaN, "HOME", 420, -1), "WPT: HOME\nRNG: 420m ETA: N/A"},
        {FlightModeText(-1, "HOME", 420, 0), "WPT: HOME\nRNG: 420m"},
        {FlightModeText(-1, "HOME", NaN, 0), "WPT: HOME\nNO WPT"},
        {CompassInfoText(80, -1, 361.2, -10, "AUTO"), "RSSI: V=80%\nHDG:1\u00b0 CRS:350\u00b0\nA/P: AUTO\n"},
        {CompassInfoText(-1, 55, 90, 90, "RTL"), "RSSI: D=55%\nHDG:90\u00b0 CRS:90\u00b0\nA/P: RTL\n"},
        {CompassInfoText(-1, -1, NaN, Inf, "MANUAL"), "HDG:---\u00b0 CRS:---\u00b0\nA/P: MANUAL\n"},
        {SpeedBoxText(20), "72"},
        {SpeedBoxText(NaN), "---"},
        {SpeedBoxText(1e12), "---"},
        {AltitudeBoxText(99.5), "100"},
        {AirSpeedText(20), "IAS 72"},
        {AirSpeedText(NaN), "IAS ---"},
        {GroundSpeedText(19.5), "GS 70"},
        {RadarAltitudeText(12.46), "RALT 12.5"},
        {RadarAltitudeText(-1), "RALT XXXXXX"},
        {RadarAltitudeText(NaN), "RALT XXXXXX"},
        {VariometerText(1.52), "VSI +1.5"},
        {VariometerText(0), "VSI +0.0"},
        {VariometerText(-2.04), "VSI -2.0"},
        {VariometerText(-Inf), "VSI ---"},
        {VariometerText(-0.0), "VSI +0.0"},
        {FlightModeText(Inf, std::nullopt, std::nullopt, 0), "NO WPT"},
        {CompassInfoText(Inf, NaN, 0, 0, "AUTO"), "HDG:0\u00b0 CRS:0\u00b0\nA/P: AUTO\n"},
        {AltitudeBoxText(-3e9), "---"},
        {FieldOfViewText(45 * Degree, 768, 576), "FOV: 75\u00b0"},
        {FieldOfViewText(45 * Degree, 768, 0), "FOV: ---\u00b0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Got, c.Expected);
}

TEST(HUDPanels, TheTapesTakeTheirStepsFromTheRangeTheDisplaySet)
{
    // 180 km/h (a setting of 50 m/s): 1, 10, 5, a span of 40 km/h; without a drone the first row stays and
    // the tape spans the whole range.
    EXPECT_EQ(SpeedTapeSteps(180, true), (TTapeSteps{1, 10, 5}));
    EXPECT_EQ(TapeSpan(180, SpeedTapeSteps(180, true)), 40);
    EXPECT_EQ(SpeedTapeSteps(180, false), (TTapeSteps{1, 5, 1}));
    EXPECT_EQ(TapeSpan(180, SpeedTapeSteps(180, false)), 180);
    EXPECT_EQ(SpeedTapeSteps(2000, true), (TTapeSteps{5, 25, 20}));
    EXPECT_EQ(AltitudeTapeSteps(1000, true), (TTapeSteps{1, 10, 20}));   // above 500, not above 1000
    EXPECT_EQ(TapeSpan(1000, AltitudeTapeSteps(1000, true)), 50);
    EXPECT_EQ(TapeSpan(0, {1, 5, 1}), 5) << "never less than one big step";
    EXPECT_EQ(TapeSpan(NaN, {1, 5, 1}), 5);

    const TTapeGeometry tape = SpeedTape();
    const auto at180 = LayOutTape(tape, 100);
    ASSERT_TRUE(at180);
    EXPECT_EQ(at180->Lines.size(), 40u);
    EXPECT_EQ(at180->Labels.size(), 4u);
    // 100 km/h in the middle: 80 at the bottom, 10 pixels a km/h; 90 and 110 long ticks with their labels,
    // 100 behind the speed box.
    EXPECT_EQ(at180->Lines[0], (std::array<TPoint, 2>{TPoint{169, 600}, TPoint{169 - 36, 600}}));
    EXPECT_EQ(at180->Lines[1], (std::array<TPoint, 2>{TPoint{169, 590}, TPoint{169 - 18, 590}}));
    EXPECT_EQ(at180->Labels[0].Text, "80");
    EXPECT_EQ(at180->Labels[0].Format, 2u) << "cut at the tape's bottom end";
    EXPECT_EQ(at180->Labels[1].Text, "90");
    EXPECT_EQ(at180->Labels[1].Area, (TRect{0, 500 - 18, 169 - 54, 500 + 18}));
    EXPECT_EQ(at180->Labels[1].Format, 6u);
    EXPECT_FALSE(at180->Labels[2].Enabled) << "100 lies behind the box";
    EXPECT_TRUE(at180->Labels[3].Enabled);
    EXPECT_FALSE(LayOutTape(tape, NaN));
    EXPECT_FALSE(LayOutTape(tape, 1e30)) << "no graduation value beyond an int";

    // 2 km/h: the negative values below have no ticks and no labels.
    const auto slow = LayOutTape(tape, 2);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->Lines[0][0], slow->Lines[0][1]) << "-18 km/h";
    EXPECT_FALSE(slow->Labels[0].Enabled) << "-10";
    EXPECT_EQ(slow->Labels[1].Text, "0");

    // An altitude tape graduates below 0: the take-off's altitude is no floor.
    TTapeGeometry altitude = tape;
    altitude.Side = TTapeSide::Right;
    altitude.Negatives = true;
    const auto below = LayOutTape(altitude, 2);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->Lines[0][1].X, 169 + 18) << "-18 m";
    EXPECT_TRUE(below->Labels[0].Enabled);
    EXPECT_EQ(below->Labels[0].Text, "-10");

    // A label partly behind the box is cut at its edge and aligned away from it.
    const auto partly = LayOutTape(tape, 102.5);   // 100 stands 25 pixels below the middle
    ASSERT_TRUE(partly);
    ASSERT_EQ(partly->Labels[1].Text, "100");
    EXPECT_TRUE(partly->Labels[1].Enabled);
    EXPECT_EQ(partly->Labels[1].Area.Top, 400 + 36);
    EXPECT_EQ(partly->Labels[1].Format, 10u);

    EXPECT_EQ(TapeTick(tape, 100, 95), (TPoint{169, 450}));
    EXPECT_EQ(TapeTick(tape, 100, 500), tape.Last);
    EXPECT_EQ(TapeTick(tape, 100, -5), tape.First);
    EXPECT_FALSE(TapeTick(tape, 100, NaN)) << "no stall marker from an unknown stall speed";
}

TEST(HUDPanels, TheVerticalSpeedArrowShowsOnlyWhenLongerThanItsUnit)
{
    // +0.2 m/s on a 400-pixel tape with a range of 5 m/s: 8 pixels, shorter than s = 18.
    EXPECT_FALSE(VerticalSpeedArrow({800, 400}, 0.2, 5, 400, 18));
    const auto up = VerticalSpeedArrow({800, 400}, 1, 5, 400, 18);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Tip, (TPoint{800, 360}));
    EXPECT_EQ(up->Head, (std::array<TPoint, 3>{TPoint{782, 378}, TPoint{800, 360}, TPoint{818, 378}}));
    const auto down = VerticalSpeedArrow({800, 400}, -50, 5, 400, 18);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->Tip, (TPoint{800, 600})) << "no longer than half the tape";
    // A stored range of 0 or less is 5 m/s, never a division by zero.
    for (const double range : {0.0, -3.0, NaN})
        EXPECT_EQ(VerticalSpeedArrow({800, 400}, 1, range, 400, 18)->Tip, (TPoint{800, 360})) << range;
    EXPECT_FALSE(VerticalSpeedArrow({800, 400}, NaN, 5, 400, 18));
}

TEST(HUDPanels, TheHeadingTapeRunsAcrossNorth)
{
    TCompassGeometry compass;
    compass.S = 16;
    compass.First = {100, 64};
    compass.Center = {460, 64};
    compass.Last = {820, 64};
    compass.TicksWidth = 720;   // 8 pixels a degree
    const auto layout = LayOutCompass(compass, 350);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->Lines.size(), 45u);
    ASSERT_EQ(layout->Labels.size(), 9u);
    // 350 degrees: from 305 at the left end; the first line at 306, the last at 34.
    EXPECT_EQ(layout->Lines.front()[0].X, 108);
    EXPECT_EQ(layout->Lines.back()[0].X, 100 + 89 * 8);
    std::vector<std::string> texts;
    for (const TTapeLabel& l : layout->Labels)
        texts.push_back(l.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"310", "320", "330", "340", "350", "N", "10", "20", "30"}));
    EXPECT_EQ(layout->Labels[5].Area.Left, 100 + 55 * 8 - 8) << "N stands at 0 degrees";
    // Labels at the ends are pulled inside and aligned away from the end.
    const auto atEnd = LayOutCompass(compass, 45);   // 0 at the left end: "N" cut at First.x
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(atEnd->Labels[0].Text, "N");
    EXPECT_EQ(atEnd->Labels[0].Area.Left, 100);
    EXPECT_EQ(atEnd->Labels[0].Format, 2u);
    EXPECT_FALSE(LayOutCompass(compass, NaN));

    EXPECT_EQ(CompassTick(compass, 350, 10), (TPoint{460 + 160, 64})) << "20 degrees right, across north";
    EXPECT_EQ(CompassTick(compass, 350, 170), (TPoint{100, 64})) << "clamped";
    EXPECT_FALSE(CompassTick(compass, 350, NaN));
}

TEST(HUDPanels, TheCameraBoxStandsWhereTheCameraLooks)
{
    const TRect area{100, 500, 500, 560};   // 400 x 60
    const auto ahead = CameraSpaceBox(area, 45 * Degree, 768, 576, 0, 0);
    ASSERT_TRUE(ahead);
    // 45 degrees is an eighth of a turn: 60 x 1/8 x 2 = 15 high, 20 wide, in the middle.
    EXPECT_EQ(*ahead, (TRect{300 - 10, 530 - 7, 300 + 10, 530 + 8}));
    const auto right = CameraSpaceBox(area, 45 * Degree, 768, 576, 0, 90 * Degree);
    EXPECT_EQ((right->Left + right->Right) / 2, 100 + 300) << "three quarters along";
    const auto behind = CameraSpaceBox(area, 45 * Degree, 768, 576, 0, 180 * Degree);
    EXPECT_EQ(behind->Left, 100) << "clipped to the static box";
    EXPECT_FALSE(CameraSpaceBox(area, NaN, 768, 576, 0, 0));
}
