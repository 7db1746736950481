// The gauges: the read-out and lamp rules alone, then gauges drawn by a running render thread from the
// program's own pictures: the hand where the value puts it, a texture drawn again only when the value
// changes, and the error lamp blinking on a clock the test moves.

#include "DrawingSceneFixture.h"
#include "Quelm.HUD.Analog.h"
#include "Velt.Gauge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

TEST(Gauge, TheReadOutHasSevenSignificantDigitsItsDecimalsAndItsWidth)
{
    const struct {
        float Value;
        std::uint8_t Digit, Size;
        const char* Expected;
    } cases[] = {
        {42, 0, 3, "042"}, {1234, 0, 3, "123"}, {0, 0, 3, "000"}, {7.25f, 2, 0, "7.25"}, {12.5f, 1, 0, "12.5"},
        {123456789.0f, 0, 0, "123456800"}, {99.96f, 1, 0, "100.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GaugeLCDText(c.Value, c.Digit, c.Size), c.Expected) << c.Value;
    // The same with a locale whose decimal separator is a comma (ctest makes fr_FR for the tests).
    if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no fr_FR locale here: run the tests through ctest";
    for (const auto& c : cases)
        EXPECT_EQ(GaugeLCDText(c.Value, c.Digit, c.Size), c.Expected) << c.Value << " in fr_FR";
    std::setlocale(LC_NUMERIC, "C");
}

TEST(Gauge, TheLampsFollowTheThresholds)
{
    // Warning 25, error 12.5, ok 0: ok above 25, warning down to 12.5, error at it and below.
    const struct {
        float Value;
        TGaugeLEDState Expected;
    } cases[] = {{30, lsOk}, {25.01f, lsOk}, {25, lsWarning}, {20, lsWarning}, {12.5f, lsError}, {10, lsError}, {0, lsError}};
    for (const auto& c : cases)
        EXPECT_EQ(GaugeLEDState(c.Value, 0, 25, 12.5f), c.Expected) << c.Value;
    // A value between the warning and the ok thresholds shows no lamp.
    EXPECT_EQ(GaugeLEDState(40, 50, 25, 12.5f), lsOff);
}

namespace {

// A speedometer as the analog display makes one: 0 to 160 km/h over 240 degrees.
std::unique_ptr<TGaugeRenderingView> Speedometer(TDrawingScene& Scene)
{
    auto view = std::make_unique<TGaugeRenderingView>(
        *Scene.Scenery,
        [](TCustomView& View) {
            auto gauge = std::make_unique<TLCDGaugeSprite>(View);
            gauge->SetMaxValue(160);
            gauge->SetLCDSize(3);
            return gauge;
        },
        "Speedometer1A",
        [](TGaugeSprite& Gauge) {
            auto hand = std::make_unique<TGaugeHandSprite>(Gauge);
            hand->SetMaxRotation(static_cast<float>(std::numbers::pi * 240 / 180));
            return hand;
        },
        "Speedometer1B");
    return view;
}

// The hand's colour: an orange the dial does not have.
bool Hand(const TPicture& Picture, int X, int Y)
{
    const TRGBA c = Picture.At(X, Y);
    return c.R > 200 && c.G > 80 && c.G < 160 && c.B < 80;
}

} // namespace

TEST(Gauge, TheHandStandsWhereTheValuePutsItAndTheTextureIsDrawnOnlyWhenTheValueChanges)
{
    TDrawingScene scene(353, 353);
    auto owned = Speedometer(scene);
    TGaugeRenderingView& gauge = *owned;
    scene.Views.insert(scene.Views.begin(), std::move(owned));   // drawn before the view that shows it
    scene.Bitmap(scene.Sprite(*scene.View), gauge.TextureData(), {0, 0}).SpriteObject().IncludeDrawOption(sTransparent);
    scene.Frame();
    EXPECT_EQ(scene.OnRenderThread([&] { return gauge.Renders(); }), 1u);
    EXPECT_EQ(scene.OnRenderThread([&] { return static_cast<TLCDGaugeSprite&>(gauge.Gauge()).LCD().Text(); }), "000")
        << "a gauge at its minimum reads it, not nothing";
    // 80 km/h is half the sweep: the hand points straight up from the centre (176.5, 176.5).
    scene.OnRenderThread([&] {
        gauge.SetValue(80);
        return 0;
    });
    const TPicture half = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(half, std::string(keep) + "/gauge-speedometer-80.png", error);
    }
    EXPECT_TRUE(Hand(half, 176, 90)) << "above the hub; " << KeepFailedPicture(half);
    EXPECT_FALSE(Hand(half, 120, 230)) << "no longer at 0; " << KeepFailedPicture(half);
    EXPECT_EQ(scene.OnRenderThread([&] { return gauge.Renders(); }), 2u);
    // The same value, a value that is not a number and one beyond the range clamped to the same maximum
    // twice: one more drawing in all.
    scene.OnRenderThread([&] {
        gauge.SetValue(80);
        gauge.SetValue(std::numeric_limits<float>::quiet_NaN());
        gauge.SetValue(500);
        gauge.SetValue(170);
        return 0;
    });
    scene.Frame();
    EXPECT_EQ(scene.OnRenderThread([&] { return gauge.Renders(); }), 3u);
    EXPECT_EQ(gauge.Value(), 160);
    EXPECT_FLOAT_EQ(static_cast<float>(gauge.Gauge().HandSprite()->Placement().Rotation), static_cast<float>(std::numbers::pi * 240 / 180));
    EXPECT_EQ(scene.OnRenderThread([&] { return static_cast<TLCDGaugeSprite&>(gauge.Gauge()).LCD().Text(); }), "160");
}

TEST(Gauge, TheErrorLampBlinksEveryHalfSecondAndTheWarningLampStays)
{
    std::atomic<std::int64_t> now{0};
    TDrawingScene scene(205, 205, [&now] { return now.load(); });
    auto gauge = std::make_unique<TLEDGaugeSprite>(*scene.View);
    TLEDGaugeSprite& fuel = *gauge;
    fuel.SetMaxValue(100);
    fuel.SetWarningValue(25);
    fuel.SetErrorValue(12.5f);
    fuel.Background().SetTextureData(nullptr);
    scene.View->AddSurfaceObject(false, std::move(gauge));
    scene.Frame();
    const auto at = [&](std::int64_t Time) {
        now = Time;
        scene.Frame();
        return scene.OnRenderThread([&] { return fuel.LEDState(); });
    };
    scene.OnRenderThread([&] {
        fuel.SetValue(10);
        return 0;
    });
    EXPECT_EQ(at(100), lsError);
    EXPECT_EQ(at(500), lsOff) << "dark for half a second";
    EXPECT_EQ(at(1000), lsError) << "lit again";
    EXPECT_EQ(at(1500), lsOff);
    scene.OnRenderThread([&] {
        fuel.SetValue(20);
        return 0;
    });
    EXPECT_EQ(at(2000), lsWarning);
    EXPECT_EQ(at(2500), lsWarning) << "steady";
    EXPECT_EQ(at(3000), lsWarning);
}

TEST(Gauge, InTheEditModeADragMovesTheGaugeItPickedAndTheWheelResizesIt)
{
    TDrawingScene scene(400, 300);
    auto owned = std::make_unique<TGaugeSprite>(*scene.View);
    TGaugeSprite& gauge = *owned;
    gauge.Background().SetTextureData(GaugeTexture(*scene.View, "Amperemeter1A"));
    auto hand = std::make_unique<THUDGaugeHandSprite>(gauge);
    hand->Hand().SetTextureData(GaugeTexture(*scene.View, "Amperemeter1B"));
    gauge.SetHandSprite(std::move(hand));
    gauge.SetPosition({10, 10});
    gauge.SetAffineScale(0.5);   // 172 pixels across
    scene.View->AddSurfaceObject(false, std::move(owned));
    auto input = std::make_shared<TMouseInputState>();
    auto editing = std::make_shared<std::atomic<bool>>(false);
    auto mouse = std::make_unique<TSpriteObjectMouseObject>(scene.Thread->Renderer(), input);
    EditGaugesWith(*mouse, editing);
    ASSERT_TRUE(Succeeded(scene.Thread->Renderer().AddInputDevice(false, std::move(mouse))));
    scene.Frame();
    const auto drag = [&](TPoint From, TPoint To) {
        input->MoveTo(From);
        scene.Frame();
        input->SetButton(0, true);
        scene.Frame();
        input->MoveTo(To);
        scene.Frame();
        input->SetButton(0, false);
        scene.Frame();
    };
    const auto position = [&] { return scene.OnRenderThread([&] { return gauge.Placement().Position; }); };
    drag({60, 60}, {100, 80});
    EXPECT_EQ(position(), (TPoint{10, 10})) << "outside the edit mode nothing moves";
    *editing = true;
    scene.Frame();
    drag({60, 60}, {100, 80});
    EXPECT_EQ(position(), (TPoint{50, 30})) << "moved by the drag, through its hand";
    input->MoveTo({120, 100});
    scene.Frame();
    input->Wheel(120);
    scene.Frame();
    EXPECT_NEAR(scene.OnRenderThread([&] { return gauge.Placement().AffineScale; }), 0.5 * (1 + 1.0 / 6), 1e-9);
}
