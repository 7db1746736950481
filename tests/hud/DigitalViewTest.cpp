// The digital HUD over the video, through a running render thread off screen: the outlined HUD in the
// settings' colour and transparency, the FLIR look switched on and off, and the flight computer's state and
// the motors' arming shown as warnings as its sensor reports them.

#include "DeviceViewSceneFixture.h"
#include "Quelm.HUD.Digital.h"
#include "Velt.HUD.Warning.h"
#include "Velt.Sensor.FMS.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int Width = 320, Height = 240;
const TRGBA Video{51, 102, 153, 255};   // (0.2, 0.4, 0.6)

TQuelmInformations Digital(THUDInstrumentTypes Instruments, std::uint32_t Color, float Alpha)
{
    TQuelmInformations settings;
    settings.QuelmType = otDigital;
    settings.Digital.Instruments = Instruments;
    settings.Digital.Color = Color;
    settings.Digital.Alpha = Alpha;
    settings.Digital.LeftPanel = settings.Digital.RightPanel = 0.2f;
    settings.Digital.TopPanel = settings.Digital.BottomPanel = 0.1f;
    settings.Digital.SpeedRange = 200;
    settings.Digital.AltitudeRange = 1000;
    settings.Digital.VerticalSpeedRange = 5;
    return settings;
}

TDigitalHUDDeviceView& BuildDigital(TDeviceViewScene& Scene, const TQuelmInformations& Settings)
{
    return Scene.Build<TDigitalHUDDeviceView>([&](TScenery& Scenery, TTestDrone& Drone) {
        return std::make_unique<TDigitalHUDDeviceView>(Scenery, Drone, nullptr, Settings, TQuelmDroneAlarms{});
    });
}

// The reddest pixel round the middle, where the water line is drawn.
TRGBA Reddest(const TPicture& Picture)
{
    TRGBA best{0, 255, 255, 0};
    for (int y = Height / 2 - 30; y < Height / 2 + 30; ++y)
        for (int x = Width / 2 - 40; x < Width / 2 + 40; ++x)
            if (const TRGBA c = Picture.At(x, y); c.R - c.G > best.R - best.G)
                best = c;
    return best;
}

::testing::AssertionResult Near(TRGBA Seen, TRGBA Expected, int Tolerance)
{
    const auto off = [&](int A, int B) { return std::abs(A - B) > Tolerance; };
    if (off(Seen.R, Expected.R) || off(Seen.G, Expected.G) || off(Seen.B, Expected.B))
        return ::testing::AssertionFailure() << "(" << int(Seen.R) << ", " << int(Seen.G) << ", " << int(Seen.B) << ")";
    return ::testing::AssertionSuccess();
}

// Pixels round the middle darker than the video in every colour: the halo.
int Darkened(const TPicture& Picture)
{
    int count = 0;
    for (int y = Height / 2 - 30; y < Height / 2 + 30; ++y)
        for (int x = Width / 2 - 40; x < Width / 2 + 40; ++x)
            if (const TRGBA c = Picture.At(x, y); c.R < Video.R - 8 && c.G < Video.G - 16 && c.B < Video.B - 24)
                ++count;
    return count;
}

} // namespace

TEST(DigitalHUDView, TheOutlinedHUDIsDrawnOverTheVideoAndTheFLIRLookReplacesThePartUnderItsPicture)
{
    // Red in the settings' 0x00BBGGRR order, half transparent; the FLIR picture is the middle 75 % of the
    // HUD: (40, 30) to (280, 210), over a video of half the screen's size.
    TDeviceViewScene scene(Width, Height);
    const THUDInstrumentTypes instruments = 1u << itFLIR | 1u << itWaterLine;
    TDigitalHUDDeviceView& view = BuildDigital(scene, Digital(instruments, 0x000000FF, 0.5f));
    EXPECT_EQ(view.HUDRenderingView().Color(), 0xFFFF0000u);
    ASSERT_NE(view.FLIRPostProcessingView(), nullptr);
    scene.PostVideo(view, Width / 2, Height / 2, Video.R, Video.G, Video.B);
    scene.Frame();
    TPicture screen = scene.Frame();

    EXPECT_TRUE(PixelNear(screen, 60, 50, Video, 2)) << "the video shows: " << KeepFailedPicture(screen);
    // Half red over the video: 128 + 51 / 2. The halo keeps its strength round the symbol.
    EXPECT_TRUE(Near(Reddest(screen), {153, 51, 76, 255}, 6)) << "the symbol at half its alpha";
    EXPECT_GT(Darkened(screen), 20) << "a dark halo round the water line";

    view.ToggleFLIR();
    screen = scene.Frame();
    EXPECT_TRUE(view.FLIROn());
    // Inverted (0.8, 0.6, 0.4): its luminance, (0.8 + 0.4) / 2, in green.
    EXPECT_TRUE(PixelNear(screen, 60, 50, {0, 153, 0, 255}, 2)) << "the FLIR look: " << KeepFailedPicture(screen);
    EXPECT_TRUE(PixelNear(screen, 278, 208, {0, 153, 0, 255}, 2)) << "up to the picture's far corner";
    EXPECT_TRUE(PixelNear(screen, 20, 20, Video, 2)) << "the video outside the FLIR picture";
    EXPECT_TRUE(PixelNear(screen, 300, 225, Video, 2));
    EXPECT_TRUE(Near(Reddest(screen), {255, 0, 0, 255}, 6)) << "the symbols are opaque over the FLIR picture";

    view.ToggleFLIR();
    screen = scene.Frame();
    EXPECT_FALSE(view.FLIROn());
    EXPECT_TRUE(PixelNear(screen, 60, 50, Video, 2)) << "the video again: " << KeepFailedPicture(screen);
    EXPECT_TRUE(Near(Reddest(screen), {153, 51, 76, 255}, 6)) << "the symbols at half their alpha again";
}

TEST(DigitalHUDView, WithoutTheFLIRInstrumentThereIsNoFLIRAndTheToggleDoesNothing)
{
    TDeviceViewScene scene(Width, Height);
    TDigitalHUDDeviceView& view = BuildDigital(scene, Digital(1u << itWaterLine, 0x0000FF00, 1));
    EXPECT_EQ(view.FLIRPostProcessingView(), nullptr);
    EXPECT_EQ(view.HUDRenderingView().Color(), 0xFF00FF00u);
    scene.PostVideo(view, Width, Height, Video.R, Video.G, Video.B);
    view.ToggleFLIR();
    const TPicture screen = scene.Frame();
    EXPECT_FALSE(view.FLIROn());
    EXPECT_TRUE(PixelNear(screen, 60, 50, Video, 2)) << KeepFailedPicture(screen);
}

TEST(DigitalHUDView, TheFLIRPictureTakesThePartOfTheVideoUnderItAtTheVideosScaleOnScreen)
{
    // A video of 720 x 576 in a 1024 x 768 view; the main layer of 614 x 615 at (205, 77), the FLIR picture
    // 75 % of it at (77, 77) in the layer.
    const std::optional<TFLIRFit> fit = FLIRFit({77, 77}, {614, 615}, {282, 154}, {1024, 768}, {720, 576});
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->Scale.x, 1.4222, 1e-4);
    EXPECT_NEAR(fit->Scale.y, 1.3333, 1e-4);
    // 282 / 1.4222, 154 / 1.3333; 460 / 1.4222, 461 / 1.3333.
    EXPECT_EQ(fit->Source, (TRect{198, 116, 198 + 323, 116 + 346}));
    EXPECT_FALSE(FLIRFit({77, 77}, {614, 615}, {282, 154}, {1024, 768}, {0, 0})) << "no video yet";
}

namespace {

constexpr TPropertyKey ComputerStateReading{SensorFamilyComputer, 2};
constexpr TPropertyKey MotorsArmedReading{SensorFamilyComputer, 3};

struct TShown {
    std::string Message;
    bool Cross = false;
    TWarningFlags Flags = 0;
};

TShown Shown(TDeviceViewScene& Scene, TDigitalHUDDeviceView& View)
{
    Scene.Frame();
    return Scene.OnRenderThread([&] {
        const TWarningRequest& shown = View.HUDRenderingView().Main()->MainRenderingView().Warning()->Shown();
        return TShown{shown.Message, shown.ShowCross, shown.Flags};
    });
}

} // namespace

TEST(DigitalHUDView, TheFlightComputersStateAndTheMotorsArmingAreShownAsWarnings)
{
    TSensorDataSet dataSet;
    auto& fms = MakeSensor<TFlightManagementSystemSensor>(dataSet);
    int earlier = 0;   // the handler installed before the view's, which still runs first
    fms.OnComputerStateChanged = [&](TFlightManagementSystemSensor&, TTimeStamp) { ++earlier; };
    ASSERT_NE(dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{0}), 1000), nullptr);
    ASSERT_NE(dataSet.UpdateSensorData(ComputerStateReading, NullPropertyKey, TVariant(std::int32_t{2}), 2000), nullptr);   // boot

    TDeviceViewScene scene(Width, Height);
    scene.Drone->FMS = &fms;
    TDigitalHUDDeviceView& view = BuildDigital(scene, Digital(1u << itWarning, 0x0000FF00, 1));
    EXPECT_EQ(earlier, 1);
    view.SubscribeToDroneSensors();
    EXPECT_EQ(earlier, 2) << "the replaced handler runs when the view shows the state at once";
    TShown shown = Shown(scene, view);
    EXPECT_EQ(shown.Message, "INITIALIZING\nFLIGHT COMPUTER\n\nPlease wait...");
    EXPECT_EQ(shown.Flags, wfBlinking);
    EXPECT_FALSE(shown.Cross);

    // Active with the motors disarmed: the steady cross of "DISARMED".
    dataSet.UpdateSensorData(ComputerStateReading, NullPropertyKey, TVariant(std::int32_t{5}), 3000);
    shown = Shown(scene, view);
    EXPECT_EQ(shown.Message, "DISARMED");
    EXPECT_TRUE(shown.Cross);
    EXPECT_EQ(shown.Flags, 0);
    EXPECT_EQ(earlier, 3);

    dataSet.UpdateSensorData(MotorsArmedReading, NullPropertyKey, TVariant(true), 4000);
    EXPECT_EQ(Shown(scene, view).Message, "") << "armed and active: nothing to say";

    // Standby outranks a disarming; arming in standby leaves the standby.
    dataSet.UpdateSensorData(ComputerStateReading, NullPropertyKey, TVariant(std::int32_t{4}), 5000);
    EXPECT_EQ(Shown(scene, view).Message, "STANDBY");
    dataSet.UpdateSensorData(MotorsArmedReading, NullPropertyKey, TVariant(false), 6000);
    EXPECT_EQ(Shown(scene, view).Message, "STANDBY");
    dataSet.UpdateSensorData(MotorsArmedReading, NullPropertyKey, TVariant(true), 7000);
    shown = Shown(scene, view);
    EXPECT_EQ(shown.Message, "STANDBY");
    EXPECT_EQ(shown.Flags, 0);

    // The link lost: the flight computer is off line, with a steady cross.
    dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{1}), 8000);
    shown = Shown(scene, view);
    EXPECT_EQ(shown.Message, "FLIGHT COMPUTER OFFLINE");
    EXPECT_TRUE(shown.Cross);

    // The sensor outlives the view: its handlers go on without it.
    scene.Stop();
    dataSet.UpdateSensorData(ComputerStateReading, NullPropertyKey, TVariant(std::int32_t{2}), 9000);
    dataSet.UpdateSensorData(SENSOR_PROPERTY_STATE, NullPropertyKey, TVariant(std::int32_t{0}), 9000);
    EXPECT_GE(earlier, 4);
}
