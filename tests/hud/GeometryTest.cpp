#include "Velt.HUD.Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double Degree = std::numbers::pi / 180;

} // namespace

TEST(HUDGeometry, PixelsAreRoundedHalvesToEvenAndNeverFromNaN)
{
    struct Case {
        double value;
        std::optional<int> rounded, truncated;
    } cases[] = {
        {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -2}, {-3.5, -4, -3}, {12.4999, 12, 12}, {-0.4, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
        {1e10, std::nullopt, std::nullopt},
        {2e6, 2000000, std::nullopt},   // no projected point is that far off
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
        EXPECT_EQ(TruncatePixel(c.value), c.truncated) << c.value;
    }
}

TEST(HUDGeometry, TheScaleFactorFollowsThePictureFrom768By576AndNeverShrinks)
{
    EXPECT_EQ(HUDScaleFactor(640, 480), 1.0f);
    EXPECT_EQ(HUDScaleFactor(1920, 1080), 2.5f);
    EXPECT_EQ(HUDScaleFactor(0, 0), 1.0f);
    EXPECT_EQ(HUDLineWidth(2.5f, 5), 12);   // the water line: 12.5, halves to even
    EXPECT_EQ(HUDLineWidth(2.5f, 3), 8);    // the velocity vector: 7.5
    EXPECT_EQ(HUDLineWidth(1.0f, 1), 1);
}

TEST(HUDGeometry, TheMainLayerTakesThePanelsOnlyForTheInstrumentsInThem)
{
    const THUDPanels panels;   // 0.2, 0.2, 0.1, 0.1
    struct Case {
        THUDInstrumentTypes instruments;
        THUDMainLayout layout;
    } cases[] = {
        {0x7FFFF, {{154, 58}, 461, 461}},            // 768 x 0.2 = 153.6; 768 x 0.6 = 460.8; 576 x 0.8 = 460.8
        {MainLayerInstruments, {{0, 0}, 768, 576}},   // no panel instrument: the whole HUD
        {1u << itSpeedIndicator, {{154, 0}, 461, 576}},
        {1u << itCompas, {{0, 58}, 768, 461}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HUDMainLayout(768, 576, c.instruments, panels), c.layout) << std::hex << c.instruments;
}

TEST(HUDGeometry, MarkersAndTheLadderAreDrawnInTheHUDColourMoreOpaque)
{
    EXPECT_EQ(HUDMarkerColor(0x8000FF00), 0xC000FF00u);
    EXPECT_EQ(HUDLadderColor(0x8000FF00), 0xE000FF00u);
    EXPECT_EQ(HUDMarkerColor(0xFF00FF00), 0xFF00FF00u);   // opaque stays opaque
    EXPECT_EQ(HUDLadderColor(0xFF00FF00), 0xFF00FF00u);
    EXPECT_EQ(HUDMarkerColor(0x0012FF34), 0x8012FF34u);
    // The settings keep the user interface's order: green stays green, red is the low byte.
    EXPECT_EQ(HUDColorFromSetting(0x0000FF00), 0xFF00FF00u);
    EXPECT_EQ(HUDColorFromSetting(0x000000FF), 0xFFFF0000u);
    EXPECT_EQ(HUDColorFromSetting(0x7F123456), 0xFF563412u) << "the high byte is no alpha";
}

TEST(HUDGeometry, MarkerShapesAreSizedFromTheHUDWidth)
{
    const TPoint v{100, 50};
    // 768 wide: the water line's unit is 12, the velocity vector's size 48, the guidance marker's 25.
    EXPECT_EQ(WaterLineShape(v, 768), (std::vector<TPoint>{{52, 50}, {76, 50}, {88, 62}, {100, 50}, {112, 62}, {124, 50}, {148, 50}}));
    EXPECT_EQ(GuidanceMarkerShape(v, 768), (std::vector<TPoint>{{100, 38}, {112, 50}, {100, 62}, {88, 50}, {100, 38}}));
    const TVelocityVectorShape velocity = VelocityVectorShape(v, 768);
    EXPECT_EQ(velocity.Bars[0], (std::array<TPoint, 2>{TPoint{76, 50}, TPoint{88, 50}}));
    EXPECT_EQ(velocity.Bars[1], (std::array<TPoint, 2>{TPoint{124, 50}, TPoint{112, 50}}));
    EXPECT_EQ(velocity.Bars[2], (std::array<TPoint, 2>{TPoint{100, 26}, TPoint{100, 38}}));
    EXPECT_EQ(velocity.Radius, 12);
}

TEST(HUDGeometry, TheLadderSpans180DegreesAtThePicturesScaleWithinTheDevicesLimit)
{
    const auto span = PitchLadderSpan(576, 45 * Degree, 16384);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->Height, 2304);   // 12.8 pixels a degree
    EXPECT_NEAR(span->PixelsPerRadian * Degree, 12.8, 1e-9);

    // A 10 degree view on a 1080 pixel HUD would need 19,440 pixels: the texture is clamped, the scale kept.
    const auto narrow = PitchLadderSpan(1080, 10 * Degree, 16384);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->Height, 16384);
    EXPECT_NEAR(narrow->PixelsPerRadian * Degree, 108, 1e-3);

    EXPECT_FALSE(PitchLadderSpan(576, 0, 16384));   // a view of no angle divides by zero
    const auto tiny = PitchLadderSpan(576, 1e-6 * Degree, 16384);   // more pixels than an int holds: clamped
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->Height, 16384);
    EXPECT_FALSE(PitchLadderSpan(576, std::numeric_limits<double>::quiet_NaN(), 16384));
}

TEST(HUDGeometry, TheLadderPutsThePitchsRungOnTheNoseAndTurnsBeyondTheVertical)
{
    const TLadderSpan span{2304, 2304 / std::numbers::pi};   // 12.8 pixels a degree
    const TPoint nose{300, 200};
    const auto level = PitchLadderPlacement(0, 0.1, nose, 400, span);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Position, (TPoint{100, 200 - 1152}));   // the horizon, the texture's middle, on the nose
    EXPECT_EQ(level->RotationCenter, (TPoint{200, 1152}));
    EXPECT_DOUBLE_EQ(level->Rotation, 0.1);

    const auto ten = PitchLadderPlacement(10 * Degree, 0, nose, 400, span);
    EXPECT_EQ(ten->Position.Y, 200 - 1152 - 128);
    EXPECT_EQ(ten->RotationCenter.Y, 1152 + 128);

    struct Case {
        double pitch, asPitch;
    } turned[] = {{100, 80}, {-100, -80}, {180, 0}, {-170, -10}};
    for (const Case& c : turned) {
        const auto placement = PitchLadderPlacement(c.pitch * Degree, 0.2, nose, 400, span);
        const auto as = PitchLadderPlacement(c.asPitch * Degree, 0.2, nose, 400, span);
        ASSERT_TRUE(placement && as) << c.pitch;
        EXPECT_EQ(placement->Position, as->Position) << c.pitch;
        EXPECT_NEAR(placement->Rotation, 0.2 + std::numbers::pi, 1e-12) << c.pitch;
    }
    EXPECT_FALSE(PitchLadderPlacement(std::numeric_limits<double>::quiet_NaN(), 0, nose, 400, span));
    EXPECT_FALSE(PitchLadderPlacement(0, std::numeric_limits<double>::infinity(), nose, 400, span));
}

TEST(HUDGeometry, AClampedLadderIsDrawnAgainAroundThePitchBeforeItsRungLeavesTheTexture)
{
    // The case: a 10 degree view on a 1080 pixel HUD, 108 pixels a degree, 16,384 pixels for
    // +-75.9 degrees. A 1920 x 1080 main layer shows 1,101 pixels (10.2 degrees) about the nose at most.
    TLadderSpan span = *PitchLadderSpan(1080, 10 * Degree, 16384);
    ASSERT_TRUE(span.Clamped);
    const double reach = std::hypot(1920, 1080) / 2;
    int redrawn = 0;
    for (const double sweep : {1.0, -1.0})
        for (int i = 0; i <= 180; ++i) {
            const double pitch = sweep * (i - 90) * Degree;   // nose up, from one end to the other and back
            if (const auto centre = PitchLadderCentre(span, pitch, reach)) {
                span.CentrePitch = *centre;
                ++redrawn;
            }
            // The rung of the pitch, and the reach about it, in the texture, where the layout puts it.
            const auto placement = PitchLadderPlacement(-pitch, 0, {960, 540}, 1920, span);
            ASSERT_TRUE(placement);
            const int row = placement->RotationCenter.Y;
            EXPECT_GE(row - reach, 0) << i;
            EXPECT_LE(row + reach, span.Height) << i;
            const TPitchLadderLayout ladder = PitchLadderLayout(1920, span.Height, 108, span.CentrePitch / Degree);
            const long degrees = std::lround(pitch / Degree);
            if (degrees == 0)
                EXPECT_NEAR(ladder.Horizon[0].Y, row, 1) << "the horizon on the nose";
            else if (degrees % 5 == 0 && std::abs(degrees) <= 85) {
                const auto& rung = ladder.Rungs[static_cast<size_t>(4 * (std::abs(degrees) / 5 - 1) + (degrees > 0 ? 0 : 2))];
                EXPECT_NEAR(rung[1].Y, row, 1) << "the rung of " << degrees << " degrees on the nose";
            }
        }
    // Drawn again only near the ends: a few times a sweep, never for small moves.
    EXPECT_GE(redrawn, 2);
    EXPECT_LE(redrawn, 12);
    span.CentrePitch = 0;
    EXPECT_FALSE(PitchLadderCentre(span, 60 * Degree, reach)) << "60 degrees and 10 about it fit in 75.9";
    EXPECT_FALSE(PitchLadderCentre(*PitchLadderSpan(576, 45 * Degree, 16384), 90 * Degree, reach)) << "a whole ladder";
}

TEST(HUDGeometry, TheLadderIsLaidOutEveryFiveDegreesWithItsLabels)
{
    const TPitchLadderLayout ladder = PitchLadderLayout(400, 2304, 12.8);   // s = 10, the horizon at 1152
    EXPECT_EQ(ladder.Horizon, (std::array<TPoint, 2>{TPoint{30, 1152}, TPoint{370, 1152}}));
    ASSERT_EQ(ladder.Rungs.size(), 68u);
    // 5 degrees: 64 pixels above and below; the ticks point towards the horizon.
    EXPECT_EQ(ladder.Rungs[0], (std::array<TPoint, 3>{TPoint{120, 1108}, TPoint{120, 1088}, TPoint{180, 1088}}));
    EXPECT_EQ(ladder.Rungs[1], (std::array<TPoint, 3>{TPoint{280, 1108}, TPoint{280, 1088}, TPoint{220, 1088}}));
    EXPECT_EQ(ladder.Rungs[2], (std::array<TPoint, 3>{TPoint{120, 1196}, TPoint{120, 1216}, TPoint{180, 1216}}));
    EXPECT_EQ(ladder.Rungs[67][1].Y, 1152 + 1088);   // 85 degrees down
    ASSERT_EQ(ladder.Labels.size(), 35u);
    EXPECT_EQ(ladder.Labels[0].Text, "-85\u00b0");
    EXPECT_EQ(ladder.Labels[17].Text, "0\u00b0");
    EXPECT_EQ(ladder.Labels[17].Left, (TRect{0, 1142, 20, 1162}));
    EXPECT_EQ(ladder.Labels[18].Text, "5\u00b0");
    EXPECT_EQ(ladder.Labels[18].Left, (TRect{0, 1088, 110, 1108}));   // above the horizon: below its rung's line
    EXPECT_EQ(ladder.Labels[16].Right, (TRect{290, 1196, 400, 1216}));
}

TEST(HUDGeometry, TheLineOfSightLiesAtTheHorizonAndNotBelowTheGround)
{
    const auto sight = LineOfSight(100, 45 * Degree, 768, 576);
    ASSERT_TRUE(sight);
    EXPECT_NEAR(sight->Distance, std::sqrt(100 * (2 * 6371008.771415059 + 100)), 1e-6);   // 35.7 km
    // 45 degrees scaled by 4 / 3 is 60: a fifth of tan 30 degrees, 80.3 pixels of the 768 seen 288 / tan 22.5
    // degrees away.
    EXPECT_NEAR(sight->HalfWidth, std::tan(30 * Degree) * sight->Distance / 5, 1);
    EXPECT_NEAR(sight->HalfWidth / sight->Distance * 288 / std::tan(22.5 * Degree), 80.3, 0.05);
    // Pictures so wide that the scaled angle nears or passes 90 degrees: the segment spans the picture.
    for (const int width : {1500, 1600, 4000}) {
        const auto wide = LineOfSight(100, 45 * Degree, width, 400);
        ASSERT_TRUE(wide) << width;
        EXPECT_NEAR(wide->HalfWidth, std::tan(22.5 * Degree) * width / 400 * wide->Distance, 1) << width;
    }
    for (const double height : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(LineOfSight(height, 45 * Degree, 768, 576)) << height;
    EXPECT_FALSE(LineOfSight(100, 45 * Degree, 768, 0));
}

TEST(HUDGeometry, TheWarningTakesTheMiddleOfTheMainLayer)
{
    const TWarningLayout w = WarningLayout({0, 0}, 461, 461);
    EXPECT_EQ(w.TextArea, (TRect{46, 46, 415, 415}));   // 80 %: 368.8 rounds to 369
    EXPECT_EQ(w.FontHeight, 36);
    EXPECT_EQ(w.Cross[0], (std::array<TPoint, 2>{TPoint{115, 115}, TPoint{345, 345}}));
    EXPECT_EQ(w.Cross[1], (std::array<TPoint, 2>{TPoint{115, 345}, TPoint{345, 115}}));
}
