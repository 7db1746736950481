// The analog display's layout: the default places at 768 x 576 and 1920 x 1080 worked out from the shares
// of the height, stored places and scales kept or refused, and the wheel's rule.

#include "Quelm.HUD.Analog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr TQuelmGaugeTypes All = 0x1F;

} // namespace

TEST(AnalogLayout, TheGaugesTakeTheirDefaultPlacesAlongTheBottom)
{
    struct Case {
        int W, H;
        // x of speedometer, amperemeter, tachometer, voltmeter, fuel meter; their heights on screen
        int Speed, Amps, Tacho, Volts, Fuel;
        int SpeedH, SmallH, TinyH;
    } cases[] = {
        // 576: 144 (a quarter), 96 (a sixth), 82 (a seventh, 82.3).
        {768, 576, 768 - 144, 768 - 144 - 96, 768 - 144 - 96 - 96, 0, 82, 144, 96, 82},
        // 1080: 270, 180, 154 (154.3).
        {1920, 1080, 1920 - 270, 1920 - 270 - 180, 1920 - 270 - 180 - 180, 0, 154, 270, 180, 154},
    };
    for (const Case& c : cases) {
        const auto layout = AnalogGaugeLayout(c.W, c.H, All, {});
        ASSERT_TRUE(layout[gtSpeedometer] && layout[gtAmperemeter] && layout[gtTachometer] && layout[gtVoltmeter] && layout[gtFuel]);
        EXPECT_EQ(layout[gtSpeedometer]->Position, (TPoint{c.Speed, c.H - c.SpeedH})) << c.W;
        EXPECT_DOUBLE_EQ(layout[gtSpeedometer]->Scale, c.H / 4.0 / 353);
        EXPECT_EQ(layout[gtAmperemeter]->Position, (TPoint{c.Amps, c.H - c.SmallH})) << c.W;
        EXPECT_EQ(layout[gtTachometer]->Position, (TPoint{c.Tacho, c.H - c.SmallH})) << c.W;
        EXPECT_EQ(layout[gtVoltmeter]->Position, (TPoint{c.Volts, c.H - c.TinyH})) << c.W;
        EXPECT_EQ(layout[gtFuel]->Position, (TPoint{c.Fuel, c.H - c.TinyH})) << c.W;
    }
    // Without a speedometer the amperemeter takes the corner; unselected gauges have no place.
    const auto two = AnalogGaugeLayout(768, 576, (1u << gtAmperemeter) | (1u << gtFuel), {});
    EXPECT_EQ(two[gtAmperemeter]->Position, (TPoint{768 - 96, 576 - 96}));
    EXPECT_EQ(two[gtFuel]->Position, (TPoint{0, 576 - 82}));
    EXPECT_FALSE(two[gtSpeedometer]);
}

TEST(AnalogLayout, StoredPlacesAndScalesAreKeptUnlessTheyCannotBeRight)
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    std::array<TGaugeProperties, 5> stored{};
    stored[gtSpeedometer] = {0.5f, 100, 50};   // kept
    stored[gtAmperemeter] = {-1, -60, 30};     // negative scale, and its middle left of the view: both default
    stored[gtVoltmeter] = {NaN, 5000, 10};     // not a number, beyond the right edge
    stored[gtFuel] = {20, 10, 10};             // twenty times: too large; the place is fine
    stored[gtTachometer] = {0, -20, 494};      // partly past the left edge, as a drag leaves it: kept
    const auto layout = AnalogGaugeLayout(768, 576, All, stored);
    EXPECT_EQ(layout[gtSpeedometer], (TGaugePlacement{{100, 50}, 0.5}));
    EXPECT_EQ(layout[gtTachometer]->Position, (TPoint{-20, 494}));
    EXPECT_FALSE(layout[gtTachometer]->Refused);
    EXPECT_TRUE(layout[gtAmperemeter]->Refused && layout[gtVoltmeter]->Refused && layout[gtFuel]->Refused);
    // The amperemeter's default place is left of where the speedometer stands.
    EXPECT_EQ(layout[gtAmperemeter]->Position, (TPoint{100 - 96, 576 - 96}));
    EXPECT_DOUBLE_EQ(layout[gtAmperemeter]->Scale, 576 / 6.0 / 345);
    EXPECT_EQ(layout[gtVoltmeter]->Position, (TPoint{0, 576 - 82}));
    EXPECT_EQ(layout[gtFuel]->Position, (TPoint{10, 10}));
    EXPECT_DOUBLE_EQ(layout[gtFuel]->Scale, 576 / 7.0 / 205);
}

TEST(AnalogLayout, TheWheelScalesMoreForMoreNotchesAndNeverToNothing)
{
    EXPECT_NEAR(AnalogGaugeWheelScale(1, 120), 1 + 20.0 / 120, 1e-12) << "a notch up, as before";
    EXPECT_NEAR(AnalogGaugeWheelScale(1, -120), 1 - 20.0 / 120, 1e-12) << "a notch down, as before";
    EXPECT_GT(AnalogGaugeWheelScale(1, 240), AnalogGaugeWheelScale(1, 120)) << "two notches enlarge more than one";
    EXPECT_LT(AnalogGaugeWheelScale(1, -240), AnalogGaugeWheelScale(1, -120));
    for (const int delta : {-20, -1, -10000})
        EXPECT_GE(AnalogGaugeWheelScale(1, delta), 0.5) << delta;
    EXPECT_EQ(AnalogGaugeWheelScale(1, 0), 1);
    EXPECT_EQ(AnalogGaugeWheelScale(9.9, 100000), 10);
    EXPECT_EQ(AnalogGaugeWheelScale(0.11, -100000), 0.1);
}
